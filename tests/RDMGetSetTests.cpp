// RDM GET and SET commands through the interface operations and the 5 ms pass, against
// simulated fixtures. Requests are ANSI E1.20 messages from the controller 4D56:FF000000:
// CC 01 len | dest UID | src UID | TN 00 | port 00 | count 00 | sub-device | CC (20 GET, 30 SET) |
// PID | PDL | data | checksum.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "sim/RdmLineBench.h"
#include "sim/SimBytes.h"

namespace
{
// Drives RDM GET and SET commands of QKRDMInterface against simulated fixtures on an RdmLineBench.
// It checks the bytes each request puts on the line, how replies fill the port's device records,
// and how lost, late, refused or malformed replies are retried or skipped. GetSetBench wraps the
// bench: start discovers the fixtures and clears the captured frames, and run issues one operation
// at the bench clock and then runs the bench until the interface is idle. Its lookups read records
// and captured requests back. Each test builds a fresh bench, adds fixtures, sets their values or
// faults, runs operations in a fixed order and compares.
const SimRdmUid uidA { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 };
const SimRdmUid uidB { 0x9A, 0x00, 0x00, 0x00, 0x00, 0x02 };
// uidA written as lower-case hex text; the SET operations take a UID text like this to pick their
// target, and the last test shows upper and lower letters both reach the fixture.
const String textA = "4d:56:12:34:56:78";

using Operation = std::function<void (QKRDMInterface&, uint32)>;

// A bench whose line carries the given fixtures, discovered and listed before each test.
struct GetSetBench
{
    // The bench owns the simulated line, the port with its device records, the interface, the
    // captured frames, the log and the clock.
    RdmLineBench b;

    // Returns false if the bench did not start or discovery failed, so tests can assert on it
    // before anything else runs.
    bool start()
    {
        if (! b.start() || ! b.discover())
            return false;
        // Dropping discovery's frames here means every later frame count covers only the commands
        // a test issues itself.
        b.clearFrames();
        return true;
    }

    // The default budget of 60000 is raised by a caller that expects many requests, such as the
    // 512 sub-device sweep.
    bool run (const Operation& op, uint32 maxMs = 60000)
    {
        // The operation gets the interface and the bench's current time, the same clock value
        // every interface call here is handed.
        op (*b.intf, b.bench.now);
        // The result is what runUntilIdle returns; the tests assert it true, so a sweep that never
        // goes idle within maxMs fails the test.
        return b.runUntilIdle (maxMs);
    }

    // Matches both the six UID bytes and the sub-device number, because a root and its sub-device
    // records share one UID; returns null when none matches.
    QKRDMDevice* device (const SimRdmUid& uid, uint16 subDevice = 0) const
    {
        // Walks the port's record list in order and returns the first match.
        for (auto* d : b.port->devices)
            if (std::equal (uid.begin(), uid.end(), d->uid) && d->subDevice == subDevice)
                return d;
        return nullptr;
    }

    // Requests sent to a UID, in order.
    std::vector<std::vector<uint8_t>> requestsTo (const SimRdmUid& uid) const
    {
        std::vector<std::vector<uint8_t>> out;
        // 26 bytes is the shortest request in the layout above: 24 bytes from the start code
        // through PDL plus two checksum bytes with no data. The destination UID sits at offsets 3
        // to 8, so this keeps requests addressed to the UID and skips anything shorter.
        for (auto& f : b.frames())
            if (f.size() >= 26 && std::equal (uid.begin(), uid.end(), f.begin() + 3))
                out.push_back (f);
        return out;
    }

    // Sub-device numbers of the records, in list order.
    std::vector<int> order() const
    {
        // Reads the records in list order; placement of sub-device records is checked against
        // this.
        std::vector<int> out;
        for (auto* d : b.port->devices)
            out.push_back (d->subDevice);
        return out;
    }
};

// Reads the sub-device field at offsets 18 and 19 of the layout above, high byte first; callers
// pass frames from requestsTo, which are at least 26 bytes long.
uint16_t subDeviceOf (const std::vector<uint8_t>& frame) { return (uint16_t) ((frame[18] << 8) | frame[19]); }
} // namespace

// Each case runs one operation against a lone fixture at uidA and compares the single frame sent
// with the expected bytes.
TEST (RDMGetSet, RequestsAreE120Frames)
{
    const struct
    {
        const char* name;
        Operation op;
        // Written as spaced hex and turned into bytes by simHex before comparing. The SET setup
        // case expects index 1 set to 25 while the record's other values, 10 and 30, are sent
        // unchanged.
        const char* frame;
    } cases[] = {
        { "GET DEVICE_INFO", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); },
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BE" },
        { "GET DEVICE_MODEL_DESCRIPTION", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); },
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 80 00 04 DE" },
        { "GET DMX_PERSONALITY_DESCRIPTION 1", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 E1 01 01 05 42" },
        { "GET SENSOR_VALUE 0", [] (QKRDMInterface& i, uint32 t) { i.getCmd_SensorValue (t); },
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 02 01 01 00 04 63" },
        { "GET output polarity", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSDOutPolarity (t); },
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 80 04 00 04 E2" },
        { "GET setup parameters", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 C6 14 00 05 38" },
        { "GET no-DMX mode", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); },
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 C6 00 00 05 24" },
        { "SET DMX_START_ADDRESS 513", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, textA, 513); },
          "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 02 01 05 65" },
        { "SET DMX_PERSONALITY 2", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXPersonality (t, textA, 2); },
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 E0 01 02 05 52" },
        { "SET setup parameters 10 25 30", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVSetup_Par (t, textA, 1, 25); },
          "CC 01 1E 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 C6 14 06 0A 0A 19 19 1E 1E 05 D6" },
        { "SET no-DMX mode 3", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVNoDMXMode (t, textA, 3); },
          "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 C6 00 02 00 03 05 3B" },
        { "SET IDENTIFY_DEVICE on", [] (QKRDMInterface& i, uint32 t) { i.setCmd_Identify (t, textA, 1); },
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 01 04 81" },
        { "SET IDENTIFY_DEVICE off", [] (QKRDMInterface& i, uint32 t) { i.setCmd_Identify (t, textA, 0); },
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 00 04 80" },
    };

    // A fresh bench per case keeps frames, faults and records from one case out of the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        auto& f = g.b.line.add (uidA);
        // Three setup values give the setup GET something to return and the setup SET a list to
        // resend.
        f.setupValues = { 10, 20, 30 };
        ASSERT_TRUE (g.start());
        // The setup SET sends the record's list, so read it first.
        if (String (c.name).startsWith ("SET setup"))
        {
            ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); }));
            // Cleared after the GET so that only the SET frame is compared below.
            g.b.clearFrames();
        }

        // The operation runs to idle before the frames are read, so any retries would show up in
        // the count.
        ASSERT_TRUE (g.run (c.op));

        const auto frames = g.b.frames();
        // Exactly one frame means the request was answered at its first sending, with no retry.
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_EQ (frames[0], simHex (c.frame));
    }
}

// One fixture with chosen DEVICE_INFO fields; the record must carry each of them after a single
// GET.
TEST (RDMGetSet, DeviceInfoFillsTheRecord)
{
    GetSetBench g;
    ASSERT_TRUE (g.b.ready());
    // Gives the DEVICE_INFO data 01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01.
    auto& f = g.b.line.add (uidA);
    f.deviceModelId = 0x1234;
    f.productCategory = 0x0101;
    f.softwareVersionId = 0x01020304;
    f.dmxFootprint = 10;
    f.currentPersonality = 2;
    f.personalityCount = 5;
    f.dmxStartAddress = 1;
    f.sensorCount = 1;
    // start only discovers; the record's DEVICE_INFO fields are filled by the GET run below.
    ASSERT_TRUE (g.start());

    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));

    auto* d = g.device (uidA);
    ASSERT_NE (d, nullptr);
    // The fixture's protocol version is not set here, yet the record is expected to read 0x0100
    // from the reply.
    EXPECT_EQ (d->protocolVersion, 0x0100);
    EXPECT_EQ (d->deviceModelId, 0x1234);
    EXPECT_EQ (d->productCategory, 0x0101);
    EXPECT_EQ (d->getSWVerString(), "1.2.3.4");
    EXPECT_EQ (d->dmxFootprint, 10);
    EXPECT_EQ (d->currentPersonality, 2);
    EXPECT_EQ (d->personalityCount, 5);
    EXPECT_EQ (d->dmxStartAddress, 1);
    EXPECT_EQ (d->subDeviceCount, 0);
    EXPECT_EQ (d->sensorCount, 1);
    // With a sub-device count of 0 the list keeps its single record, and the log line reports the
    // count read.
    EXPECT_EQ (g.b.port->devices.size(), 1);
    EXPECT_TRUE (g.b.log.contains ("Subdevices: 0"));
}

// A root fixture R with sub-devices must gain one record per sub-device. Each sub-device record is
// asked for DEVICE_INFO, and R is asked again; the cases pin down where the new records go and in
// what order requests are sent.
TEST (RDMGetSet, SubDeviceRecordsArePlacedAndAsked)
{
    const SimRdmUid r { 0x10, 0x00, 0x00, 0x00, 0x00, 0x01 };
    const SimRdmUid a { 0x50, 0x00, 0x00, 0x00, 0x00, 0x01 };
    const SimRdmUid b { 0x90, 0x00, 0x00, 0x00, 0x00, 0x01 };

    const struct
    {
        const char* name;
        bool withOthers;      // A and B follow R in the list
        // How many sub-devices R's fixture holds, and so reports.
        int subDevices;
        std::vector<int> order; // sub-device numbers of the list afterwards (A and B show as 0)
        std::vector<int> askedOfR; // sub-devices of R asked, in order
        std::vector<int> lostReplies; // DEVICE_INFO replies of R's fixture, from 1
    } cases[] = {
        { "R alone with 3", false, 3, { 3, 2, 0, 1 }, { 0, 3, 2, 0, 1 }, {} },
        { "R before A and B with 2", true, 2, { 0, 2, 1, 0, 0 }, { 0, 2, 1 }, {} },
        // R, asked again where it stays, still has three requests of its own.
        { "R alone with 1, two replies lost", false, 1, { 0, 1 }, { 0, 0, 0, 0, 1 }, { 2, 3 } },
    };

    // Expected traces. With 3 sub-devices alone, the list reads 3, 2, R, 1, and R is asked at 0,
    // then 3 and 2, then 0 again, then 1. With 2 sub-devices ahead of A and B, R keeps first place
    // with 2 and 1 after it and is not asked again. With 1 sub-device and replies 2 and 3 lost,
    // the first reply expands R, then R is asked three times where it stays, only the fourth reply
    // is answered, and then 1 is asked.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        auto& root = g.b.line.add (r);
        for (int n = 1; n <= c.subDevices; ++n)
        {
            SimRdmDevice sub;
            // Start addresses 101, 102 and so on, plus a shared model id, let each sub-device
            // record be told apart and checked below.
            sub.dmxStartAddress = (uint16_t) (100 + n);
            sub.deviceModelId = 0x5500;
            root.subDevices.push_back (sub);
        }
        if (c.withOthers)
        {
            g.b.line.add (a);
            g.b.line.add (b);
        }
        ASSERT_TRUE (g.start());
        // Faults are armed only after discovery has run; each n numbers a DEVICE_INFO reply of R's
        // fixture counted from 1.
        for (int n : c.lostReplies)
            root.fault (SimRdm::pidDeviceInfo, n, SimReplyFault::Drop);

        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));

        // The list compares by sub-device number only, so A and B appear as 0 like R itself.
        EXPECT_EQ (g.order(), c.order);
        std::vector<int> asked;
        // Every request to R's UID counts here, whether it addresses the root or one of its
        // sub-devices, so the order reflects the whole sweep.
        for (auto& f : g.requestsTo (r))
            asked.push_back (subDeviceOf (f));
        EXPECT_EQ (asked, c.askedOfR);

        for (int n = 1; n <= c.subDevices; ++n)
        {
            auto* s = g.device (r, (uint16) n);
            ASSERT_NE (s, nullptr) << n;
            EXPECT_EQ (s->dmxStartAddress, 100 + n);
            EXPECT_EQ (s->deviceModelId, 0x5500);
            // Sub-device records are expected to carry a control field of 0.
            EXPECT_EQ (s->controlField, 0);
            // A sub-device record's UID text is the root's UID, a dot, and the sub-device number,
            // for example 10:00:00:00:00:01.2.
            EXPECT_EQ (s->getUidString(), "10:00:00:00:00:01." + String (n));
        }
        if (c.withOthers)
        {
            // A and B have no sub-devices, so each gets exactly one DEVICE_INFO request during the
            // sweep.
            EXPECT_EQ (g.requestsTo (a).size(), 1u);
            EXPECT_EQ (g.requestsTo (b).size(), 1u);
        }

        // Asked again, nobody is expanded a second time.
        const int size = g.b.port->devices.size();
        // A second sweep over the expanded list must neither add records nor move them.
        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
        EXPECT_EQ (g.b.port->devices.size(), size);
        EXPECT_EQ (g.order(), c.order);
    }
}

// A fixture reporting 512 or more sub-devices still gets at most 512 records, while its fixture
// holds exactly 512. Counts above that are logged with the number left out: 513 leaves 1, and
// 65535 leaves 65535 - 512 = 65023.
TEST (RDMGetSet, AtMost512SubDeviceRecordsAreMade)
{
    const struct
    {
        uint16_t reported;
        int records;
        const char* logLine;
    } cases[] = {
        { 512, 512, nullptr },
        { 513, 512, "Subdevices over 512 ignored: 1" },
        { 65535, 512, "Subdevices over 512 ignored: 65023" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reported);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        auto& f = g.b.line.add (uidA);
        // The reported count comes from this field, apart from the 512 sub-devices the fixture
        // actually holds.
        f.reportedSubDeviceCount = c.reported;
        f.subDevices.resize (512);
        ASSERT_TRUE (g.start());

        // 120000 gives room for the 514 requests this sweep sends.
        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }, 120000));

        // One root record plus one record for each sub-device kept.
        EXPECT_EQ (g.b.port->devices.size(), 1 + c.records);
        EXPECT_NE (g.device (uidA, 512), nullptr);
        // Sub-device 512 is the last record made, and nothing numbered 513 appears even when 513
        // or more are reported.
        EXPECT_EQ (g.device (uidA, 513), nullptr);
        // The root is asked again where it now stands, after its 512 sub-devices.
        EXPECT_EQ (g.requestsTo (uidA).size(), (size_t) (2 + c.records));
        EXPECT_TRUE (g.b.log.contains ("Subdevices: " + String (c.reported)));
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE (g.b.log.contains (c.logLine));
        }
        else
        {
            // When nothing goes over 512, no log line may contain the word at all; indexOf gives
            // -1 on the joined log.
            EXPECT_EQ (g.b.log.lines().joinIntoString ("\n").indexOf ("ignored"), -1);
        }
    }
}

// Two fixtures with different values; every GET runs once across the port, and each record must
// end up with its own fixture's values.
TEST (RDMGetSet, GetCommandsFillEveryRecordOfThePort)
{
    GetSetBench g;
    ASSERT_TRUE (g.b.ready());

    auto& fa = g.b.line.add (uidA);
    fa.modelDescription = "Quarvel Bar 8";
    fa.personalityCount = 3;
    fa.personalities = { { 8, "Basic" }, { 16, "Extended" }, { 32, "Pixel" } };
    fa.sensorCount = 1;
    fa.sensorPresent = -12;
    fa.sensorLowest = -40;
    fa.sensorHighest = 85;
    fa.sensorRecorded = 300;
    fa.sdOutPolarity = 1;
    fa.noDmxMode = 3;
    // Nine setup values on A, so parameters past the named ones are covered too.
    fa.setupValues = { 10, 20, 30, 40, 50, 60, 70, 80, 90 };

    auto& fb = g.b.line.add (uidB);
    fb.modelDescription = "Vane Spot";
    fb.personalityCount = 1;
    fb.personalities = { { 12, "Only" } };
    fb.sensorCount = 2;
    fb.sensorPresent = 45;
    fb.noDmxMode = 1;
    fb.setupValues = { 7 };

    ASSERT_TRUE (g.start());
    // DEVICE_INFO runs first so the records learn their personality counts before the personality
    // sweep asks numbers 1 up to that count.
    for (Operation op : std::vector<Operation> {
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_SensorValue (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSDOutPolarity (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
             [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); } })
        ASSERT_TRUE (g.run (op));

    auto* a = g.device (uidA);
    auto* b = g.device (uidB);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    EXPECT_EQ (a->modelDescription, "Quarvel Bar 8");
    EXPECT_EQ (b->modelDescription, "Vane Spot");

    ASSERT_EQ (a->personalities.size(), 3);
    const std::pair<int, const char*> persA[] { { 8, "Basic" }, { 16, "Extended" }, { 32, "Pixel" } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (a->personalities[i]->slots, persA[i].first);
        EXPECT_EQ (a->personalities[i]->description, persA[i].second);
    }
    ASSERT_EQ (b->personalities.size(), 1);
    EXPECT_EQ (b->personalities[0]->slots, 12);

    EXPECT_EQ (a->sensorPresent, -12);
    EXPECT_EQ (a->sensorLowest, -40);
    EXPECT_EQ (a->sensorHighest, 85);
    EXPECT_EQ (a->sensorRecorded, 300);
    EXPECT_EQ (b->sensorPresent, 45);

    EXPECT_EQ (a->sdOutPolarity, 1);
    // B's fixture polarity is never set here, and its record is expected at 0.
    EXPECT_EQ (b->sdOutPolarity, 0);
    EXPECT_EQ (a->noDmxMode, 3);
    EXPECT_EQ (b->noDmxMode, 1);

    // The first seven parameters are named and the eighth and ninth appear as P8 and P9, numbered
    // from 1. Their values are 10 times the position, matching setupValues.
    const char* names[] { "Gamma", "IPL", "MaxCurrent", "RedCal", "GreenCal", "BlueCal", "WhiteCal", "P8", "P9" };
    ASSERT_EQ (a->setupPars.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (a->setupPars[i]->name, names[i]);
        EXPECT_EQ (a->setupPars[i]->value, 10 * (i + 1));
    }
    ASSERT_EQ (b->setupPars.size(), 1);
    EXPECT_EQ (b->setupPars[0]->name, "Gamma");
    EXPECT_EQ (b->setupPars[0]->value, 7);

    // Log lines start with the record's model description; the personality line shows
    // current/count, slots and description, here personality 2 of 3.
    for (const char* line : { "Quarvel Bar 8", "Quarvel Bar 8 - Pers: 2/3 Slots: 16 - Extended",
                              "Quarvel Bar 8 sensor:-12 -40 85 300", "Quarvel Bar 8 outpol:1",
                              "Quarvel Bar 8 par:P9 val:90", "Vane Spot par:Gamma val:7",
                              "Quarvel Bar 8 no dmx mode:3" })
        EXPECT_TRUE (g.b.log.contains (line)) << line;

    // Personalities 1 to 3 of A and 1 of B, in order, each asked once.
    std::vector<int> asked;
    // Keeps requests whose PID bytes, offsets 21 and 22, are 00 E1, the personality description
    // requests. Offset 24, the first data byte, is the number asked.
    for (auto& f : g.requestsTo (uidA))
        if (f[21] == 0x00 && f[22] == 0xE1)
            asked.push_back (f[24]);
    EXPECT_EQ (asked, std::vector<int> ({ 1, 2, 3 }));
}

// A refusal answers the number it was asked for: the sweep goes on with the next number
// and then the next fixture.
TEST (RDMGetSet, ANackedPersonalityIsSkippedAndTheNextNumbersAreAsked)
{
    GetSetBench g;
    ASSERT_TRUE (g.b.ready());
    auto& fa = g.b.line.add (uidA);
    fa.personalityCount = 3;
    fa.personalities = { { 8, "Basic" }, { 16, "Extended" }, { 32, "Pixel" } };
    // Replaces the fixture's personality description GET. It reads the one-byte number, refuses 0,
    // anything above the list size, and 2, and otherwise replies with the number, the slot count
    // high byte then low byte, and the description text.
    fa.setParameter (SimRdm::pidDmxPersonalityDescription,
                     [] (SimRdmDevice& d, const SimRdmMessage& r) {
                         const uint8_t n = r.data.size() == 1 ? r.data[0] : 0;
                         if (n < 1 || n > d.personalities.size() || n == 2)
                             return SimRdmReply::nack (SimRdm::nrDataOutOfRange);
                         const auto& p = d.personalities[n - 1u];
                         std::vector<uint8_t> pd { n, (uint8_t) (p.slots >> 8), (uint8_t) p.slots };
                         pd.insert (pd.end(), p.description.begin(), p.description.end());
                         return SimRdmReply::ackWith (pd);
                     },
                     {});
    auto& fb = g.b.line.add (uidB);
    fb.personalityCount = 1;
    fb.personalities = { { 12, "Only" } };
    ASSERT_TRUE (g.start());
    // DEVICE_INFO first so the record holds personalityCount 3; its frames are then cleared so the
    // count below covers only the personality sweep.
    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
    g.b.clearFrames();

    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); }));

    const auto* a = g.device (uidA);
    ASSERT_NE (a, nullptr);
    // The refused number leaves no gap: personalities 1 and 3 land at indexes 0 and 1.
    ASSERT_EQ (a->personalities.size(), 2);
    EXPECT_EQ (a->personalities[0]->slots, 8);
    EXPECT_EQ (a->personalities[0]->description, "Basic");
    EXPECT_EQ (a->personalities[1]->slots, 32);
    EXPECT_EQ (a->personalities[1]->description, "Pixel");

    // Each number once: the refusal is not asked again.
    std::vector<int> asked;
    for (auto& f : g.requestsTo (uidA))
        if (f[21] == 0x00 && f[22] == 0xE1)
            asked.push_back (f[24]);
    // Numbers 1, 2 and 3 are each asked once; a NACK is taken as an answer and not retried, unlike
    // the lost replies in the retry test.
    EXPECT_EQ (asked, std::vector<int> ({ 1, 2, 3 }));
    // The NACK log line carries the target's UID text, the PID and the reason, each of the last
    // two as four hex digits.
    EXPECT_TRUE (g.b.log.contains ("Rdm NACK " + textA + " pid 00E1 reason 0006"));

    // B is still swept after A's refusal and gets its single personality.
    const auto* b = g.device (uidB);
    ASSERT_NE (b, nullptr);
    ASSERT_EQ (b->personalities.size(), 1);
    EXPECT_EQ (b->personalities[0]->description, "Only");
}

// Each case replaces the GET reply of one PID on uidA with oversized or malformed data, and checks
// that the record keeps only what fits its limits.
TEST (RDMGetSet, LengthsAndIndexesFromARepliesStayInBounds)
{
    using Reply = std::vector<uint8_t>;
    // 40 bytes, 8 more than the 32 a description keeps.
    const std::string long40 (40, 'x');
    const Reply long40Bytes (long40.begin(), long40.end());

    const struct
    {
        const char* name;
        uint16_t pid;
        std::function<Reply (const SimRdmMessage&)> reply;
        Operation op;
        std::function<void (const QKRDMDevice&)> check;
    } cases[] = {
        { "model description of 40 bytes keeps 32", SimRdm::pidDeviceModelDescription,
          [&] (const SimRdmMessage&) { return long40Bytes; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); },
          [] (const QKRDMDevice& d) { EXPECT_EQ (d.modelDescription, String::repeatedString ("x", 32)); } },
        { "zero bytes in a model description add nothing", SimRdm::pidDeviceModelDescription,
          [] (const SimRdmMessage&) { return Reply { 'A', 0, 'B', 0 }; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); },
          [] (const QKRDMDevice& d) { EXPECT_EQ (d.modelDescription, "AB"); } },
        { "personality description of 40 bytes keeps 32", SimRdm::pidDmxPersonalityDescription,
          [&] (const SimRdmMessage& r) { Reply pd { r.data[0], 0x00, 0x09 }; pd.insert (pd.end(), long40.begin(), long40.end()); return pd; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
          [] (const QKRDMDevice& d) {
              // Numbers 1 to 3 each reply with slot count 9 and 40 x's; the third record shows the
              // cut to 32.
              ASSERT_EQ (d.personalities.size(), 3);
              EXPECT_EQ (d.personalities[2]->slots, 9);
              EXPECT_EQ (d.personalities[2]->description, String::repeatedString ("x", 32));
          } },
        { "personality replies shorter than their header store nothing", SimRdm::pidDmxPersonalityDescription,
          [] (const SimRdmMessage& r) { return Reply { r.data[0], 0x00 }; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
          [] (const QKRDMDevice& d) { EXPECT_EQ (d.personalities.size(), 0); } },
        { "personality numbers 0 and above the count store nothing", SimRdm::pidDmxPersonalityDescription,
          [] (const SimRdmMessage& r) { return Reply { (uint8_t) (r.data[0] == 1 ? 0 : 4), 0x00, 0x01, 'P' }; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
          [] (const QKRDMDevice& d) { EXPECT_EQ (d.personalities.size(), 0); } },
        { "setup reply of 5 bytes gives 2 parameters", SimRdm::pidMvSetup,
          [] (const SimRdmMessage&) { return Reply { 11, 99, 22, 99, 33 }; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
          [] (const QKRDMDevice& d) {
              // The five bytes are read as pairs 11/99 and 22/99 with a lone 33 left over. Only
              // whole pairs make parameters, and the first byte of each pair is its value.
              ASSERT_EQ (d.setupPars.size(), 2);
              EXPECT_EQ (d.setupPars[0]->name, "Gamma");
              EXPECT_EQ (d.setupPars[0]->value, 11);
              EXPECT_EQ (d.setupPars[1]->name, "IPL");
              EXPECT_EQ (d.setupPars[1]->value, 22);
          } },
        { "setup reply of 1 byte gives none", SimRdm::pidMvSetup,
          [] (const SimRdmMessage&) { return Reply { 11 }; },
          [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
          [] (const QKRDMDevice& d) { EXPECT_EQ (d.setupPars.size(), 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        auto& f = g.b.line.add (uidA);
        f.personalityCount = 3;
        // Only the GET side is replaced; ackWith wraps the case's bytes as an acknowledged reply.
        f.setParameter (c.pid,
                        [&c] (SimRdmDevice&, const SimRdmMessage& r) { return SimRdmReply::ackWith (c.reply (r)); },
                        {});
        ASSERT_TRUE (g.start());
        // DEVICE_INFO first, so the record holds personalityCount 3 and the personality cases ask
        // numbers 1 to 3.
        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));

        ASSERT_TRUE (g.run (c.op));

        c.check (*g.device (uidA));
        if (c.pid == SimRdm::pidDmxPersonalityDescription)
        {
            // Malformed personality replies are not asked again: one DEVICE_INFO request plus one
            // request each for numbers 1 to 3.
            EXPECT_EQ (g.requestsTo (uidA).size(), 1u + 3u) << "DEVICE_INFO, then personalities 1 to 3";
        }
    }
}

// A SET is sent, and the fixture's value changes when it accepts it. The record takes the new
// value only if the fixture acknowledges; a NACK leaves the record at its value before and writes
// a NACK log line.
TEST (RDMGetSet, SetCommandsChangeTheRecordOnlyOnAcknowledgement)
{
    const struct
    {
        const char* name;
        Operation op;
        std::function<int (const SimRdmFixture&)> fixtureValue;
        std::function<int (const QKRDMDevice&)> recordValue;
        int before, after;    // in the fixture
        int recordAfter;
    } cases[] = {
        { "DMX start address 300", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, textA, 300); },
          [] (const SimRdmFixture& f) { return f.dmxStartAddress; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          1, 300, 300 },
        { "DMX start address by index", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, 0, 0, 42); },
          [] (const SimRdmFixture& f) { return f.dmxStartAddress; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          1, 42, 42 },
        { "DMX start address 513 is refused", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, textA, 513); },
          [] (const SimRdmFixture& f) { return f.dmxStartAddress; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          1, 1, 1 },
        { "personality 3", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXPersonality (t, textA, 3); },
          [] (const SimRdmFixture& f) { return f.currentPersonality; }, [] (const QKRDMDevice& d) { return d.currentPersonality; },
          1, 3, 3 },
        { "personality 9 is refused", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXPersonality (t, textA, 9); },
          [] (const SimRdmFixture& f) { return f.currentPersonality; }, [] (const QKRDMDevice& d) { return d.currentPersonality; },
          1, 1, 1 },
        { "no-DMX mode 4", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVNoDMXMode (t, textA, 4); },
          [] (const SimRdmFixture& f) { return f.noDmxMode; }, [] (const QKRDMDevice& d) { return d.noDmxMode; },
          0, 4, 4 },
        { "setup parameter IPL 25", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVSetup_Par (t, textA, 1, 25); },
          [] (const SimRdmFixture& f) { return f.setupValues[1]; }, [] (const QKRDMDevice& d) { return d.setupPars[1]->value; },
          20, 25, 25 },
        { "setup parameter above 100 is refused and read back", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVSetup_Par (t, textA, 1, 200); },
          [] (const SimRdmFixture& f) { return f.setupValues[1]; }, [] (const QKRDMDevice& d) { return d.setupPars[1]->value; },
          20, 20, 20 },
        { "identify on changes the fixture only", [] (QKRDMInterface& i, uint32 t) { i.setCmd_Identify (t, textA, 1); },
          [] (const SimRdmFixture& f) { return f.identify ? 1 : 0; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          0, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        auto& f = g.b.line.add (uidA);
        f.personalityCount = 4;
        f.setupValues = { 10, 20, 30 };
        // This model takes setup values up to 100.
        f.setParameter (SimRdm::pidMvSetup,
                        [] (SimRdmDevice& d, const SimRdmMessage&) {
                            // The setup GET replies with each value twice as a pair, the layout
                            // the interface reads setup replies in.
                            std::vector<uint8_t> pd;
                            for (auto v : d.setupValues)
                                pd.insert (pd.end(), { v, v });
                            return SimRdmReply::ackWith (pd);
                        },
                        [] (SimRdmDevice& d, const SimRdmMessage& r) {
                            // The SET refuses the whole request if the first byte of any pair is
                            // above 100. Otherwise it copies the first byte of each pair into the
                            // fixture's values, so 200 for IPL leaves 20 in place.
                            for (size_t i = 0; i < r.data.size(); i += 2)
                                if (r.data[i] > 100)
                                    return SimRdmReply::nack (SimRdm::nrDataOutOfRange);
                            for (size_t i = 0; i < d.setupValues.size(); ++i)
                                d.setupValues[i] = r.data[2 * i];
                            return SimRdmReply::ackWith ({});
                        });
        ASSERT_TRUE (g.start());
        // Fills the record before the SET: DEVICE_INFO for address and personality, the setup GET
        // for setupPars, which the IPL cases index at 1, and the no-DMX GET for its mode.
        for (Operation op : std::vector<Operation> { [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); },
                                                     [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
                                                     [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); } })
            ASSERT_TRUE (g.run (op));
        const auto* d = g.device (uidA);
        ASSERT_NE (d, nullptr);
        // Kept for the identify case, whose record value must not move.
        const int recordBefore = c.recordValue (*d);
        EXPECT_EQ (c.fixtureValue (f), c.before);

        ASSERT_TRUE (g.run (c.op));

        EXPECT_EQ (c.fixtureValue (f), c.after);
        // Identify reads the record's start address only to show that the record is left alone
        // while the fixture's identify flag turns on.
        if (String (c.name).startsWith ("identify"))
        {
            EXPECT_EQ (c.recordValue (*d), recordBefore);
        }
        else
        {
            EXPECT_EQ (c.recordValue (*d), c.recordAfter);
        }
        // Only cases named refused expect a NACK line for uidA. The start address 513 and
        // personality 9 of 4 are refused by the simulated fixture, and setup 200 by the handler
        // above.
        const bool refused = String (c.name).contains ("refused");
        EXPECT_EQ (g.b.log.lines().joinIntoString ("\n").contains ("Rdm NACK " + textA), refused);
    }
}

// A reply that is lost, arrives too late, fails its checksum or keeps answering ACK_TIMER costs a
// resend, and each request gets at most three sendings. After three failures the record stays
// unfilled, and the sweep still moves on to B.
TEST (RDMGetSet, LostLateAndBadRepliesAreAskedAtMostThreeTimesPerDevice)
{
    const struct
    {
        const char* name;
        uint16_t pid;
        std::vector<int> faulty; // replies of A (from 1) that go wrong
        SimReplyFault fault;
        bool ackTimer;
        size_t requestsToA;
        bool aFilled;
    } cases[] = {
        { "first reply lost", SimRdm::pidDeviceInfo, { 1 }, SimReplyFault::Drop, false, 2, true },
        { "two replies lost", SimRdm::pidDeviceInfo, { 1, 2 }, SimReplyFault::Drop, false, 3, true },
        { "every reply lost", SimRdm::pidDeviceInfo, { 0 }, SimReplyFault::Drop, false, 3, false },
        { "first reply late", SimRdm::pidDeviceInfo, { 1 }, SimReplyFault::Late, false, 2, true },
        { "every reply late", SimRdm::pidDeviceInfo, { 0 }, SimReplyFault::Late, false, 3, false },
        { "first reply with a bad checksum", SimRdm::pidDeviceInfo, { 1 }, SimReplyFault::BadChecksum, false, 2, true },
        { "every reply with a bad checksum", SimRdm::pidDeviceInfo, { 0 }, SimReplyFault::BadChecksum, false, 3, false },
        { "ACK_TIMER every time", SimRdm::pidDeviceInfo, {}, SimReplyFault::Drop, true, 3, false },
        { "no-DMX mode: every reply lost", SimRdm::pidMvNoDmxMode, { 0 }, SimReplyFault::Drop, false, 3, false },
        { "no-DMX mode: ACK_TIMER every time", SimRdm::pidMvNoDmxMode, {}, SimReplyFault::Drop, true, 3, false },
        // Each personality number has its own three requests.
        { "personality: third reply lost", SimRdm::pidDmxPersonalityDescription, { 3 }, SimReplyFault::Drop, false, 4, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        // A and B get the same values, so the filled check below applies to either.
        for (auto uid : { uidA, uidB })
        {
            auto& f = g.b.line.add (uid);
            f.dmxStartAddress = 77;
            f.noDmxMode = 2;
            f.personalityCount = 3;
            f.personalities = { { 3, "One" }, { 4, "Two" }, { 5, "Three" } };
        }
        ASSERT_TRUE (g.start());
        // Personality description needs the count from DEVICE_INFO, so only that case reads it
        // first; in the other cases the record is still empty before the GET under test.
        if (c.pid == SimRdm::pidDmxPersonalityDescription)
        {
            ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
        }
        // Cleared so requestsToA counts only the GET under test.
        g.b.clearFrames();

        auto& fa = *g.b.line.find (uidA);
        // 200 ms is later than all three request windows, so every late reply counts as missing.
        fa.lateReplyMs = 200; // past the windows of all three requests
        // n counts A's replies for this PID from 1; the cases use 0 to fault every reply.
        for (int n : c.faulty)
            fa.fault (c.pid, n, c.fault);
        // With ACK_TIMER on every reply the device never delivers data; the expectation is three
        // requests and an unfilled record, the same as for lost replies.
        if (c.ackTimer)
            fa.ackTimerPids.insert (c.pid);

        Operation op = [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); };
        if (c.pid == SimRdm::pidMvNoDmxMode)
            op = [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); };
        if (c.pid == SimRdm::pidDmxPersonalityDescription)
            op = [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); };
        ASSERT_TRUE (g.run (op));

        // Traces: one lost reply gives 2 requests, two lost give 3, and every reply lost stops at
        // 3. For personalities, numbers 1, 2 and 3 are asked, then 3 again after its reply is
        // lost, which gives 4.
        EXPECT_EQ (g.requestsTo (uidA).size(), c.requestsToA);
        const auto* a = g.device (uidA);
        const auto* b = g.device (uidB);
        const auto filled = [&c] (const QKRDMDevice& d) {
            if (c.pid == SimRdm::pidMvNoDmxMode)
                return d.noDmxMode == 2;
            if (c.pid == SimRdm::pidDmxPersonalityDescription)
                return d.personalities.size() == 3;
            return d.dmxStartAddress == 77;
        };
        EXPECT_EQ (filled (*a), c.aFilled);
        // B comes after A in the list and must be filled even when A ran out of requests.
        EXPECT_TRUE (filled (*b)) << "the next device is asked all the same";
    }
}

// A SET whose acknowledgements are all dropped is sent three times. The fixture applies it
// regardless, and the record is left at the value from the earlier DEVICE_INFO.
TEST (RDMGetSet, ASetWithoutAnswerIsSentThreeTimes)
{
    GetSetBench g;
    ASSERT_TRUE (g.b.ready());
    auto& f = g.b.line.add (uidA);
    ASSERT_TRUE (g.start());
    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
    g.b.clearFrames();
    // n of 0 drops every start address reply.
    f.fault (SimRdm::pidDmxStartAddress, 0, SimReplyFault::Drop);

    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, textA, 300); }));

    EXPECT_EQ (g.requestsTo (uidA).size(), 3u);
    EXPECT_EQ (f.dmxStartAddress, 300) << "the fixture took it";
    EXPECT_EQ (g.device (uidA)->dmxStartAddress, 1) << "without an answer the record keeps its value";
}

// A command requested in a state the interface makes no progress in must end through the 3000 ms
// command timeout, leave the interface not busy and log the timeout. A following GET must work as
// before.
TEST (RDMGetSet, AStalledCommandStillTimesOutAfter3000ms)
{
    GetSetBench g;
    ASSERT_TRUE (g.b.ready());
    g.b.line.add (uidA);
    ASSERT_TRUE (g.start());

    // A state above the table makes no progress.
    ASSERT_TRUE (g.b.port->requestCmd (g.b.bench.now, static_cast<QKRDMState> (49), 0, 0, false, false));
    // Time is measured on the bench clock from the moment the stalled request is made.
    const uint32 start = g.b.bench.now;
    // Ticks up to 5000 until the interface reports not busy.
    ASSERT_TRUE (g.b.bench.tickUntil ([&] { return ! g.b.intf->isRdmBusy(); }, 5000));
    // More than 3000 and at most 3010 elapsed allows two 5 ms passes of slack past the timeout.
    EXPECT_GT (g.b.bench.now - start, 3000u);
    EXPECT_LE (g.b.bench.now - start, 3010u);
    EXPECT_TRUE (g.b.log.contains ("Rdm cmd timeout"));

    // The port is usable afterwards.
    ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
    // The port is asked again and this time stores a reply; protocol version 0x0100 shows
    // DEVICE_INFO came through.
    EXPECT_EQ (g.device (uidA)->protocolVersion, 0x0100);
}

namespace
{
// What one fixture holds, and so what its record shows after every GET.
struct FixtureData
{
    // The UID the fixture is added with, and the record is looked up by.
    SimRdmUid uid;
    uint16_t model, category;
    uint32_t software;
    // What the record's software version text must read for the software value.
    const char* softwareText;
    uint16_t footprint, startAddress;
    uint8_t personality;
    std::vector<SimRdmPersonality> personalities;
    uint8_t sensors;
    // Sensor present, lowest, highest and recorded, signed 16-bit as the record compares them.
    int16_t present, lowest, highest, recorded;
    uint8_t polarity;
    // 16-bit so the sweep test can use 65535.
    uint16_t noDmx;
    std::vector<uint8_t> setup;
    const char* description;
};

// Copies one FixtureData onto a simulated fixture before discovery, so that the record can be
// compared field by field afterwards.
void give (SimRdmFixture& f, const FixtureData& d)
{
    f.deviceModelId = d.model;
    f.productCategory = d.category;
    f.softwareVersionId = d.software;
    f.dmxFootprint = d.footprint;
    f.dmxStartAddress = d.startAddress;
    f.currentPersonality = d.personality;
    // The count is taken from the list size, so a fixture's count and its personality list always
    // agree.
    f.personalityCount = (uint8_t) d.personalities.size();
    f.personalities = d.personalities;
    f.sensorCount = d.sensors;
    f.sensorPresent = d.present;
    f.sensorLowest = d.lowest;
    f.sensorHighest = d.highest;
    f.sensorRecorded = d.recorded;
    f.sdOutPolarity = d.polarity;
    f.noDmxMode = d.noDmx;
    f.setupValues = d.setup;
    f.modelDescription = d.description;
}

// Every GET the interface offers, in the order allGetPids lists their PIDs; the expected request
// list below pairs them index by index.
const Operation allGets[] {
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_SensorValue (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSDOutPolarity (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); },
    [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); },
};
const uint16_t allGetPids[] { SimRdm::pidDeviceInfo, SimRdm::pidDeviceModelDescription,
                              SimRdm::pidDmxPersonalityDescription, SimRdm::pidSensorValue,
                              SimRdm::pidMvSdOutPolarity, SimRdm::pidMvSetup, SimRdm::pidMvNoDmxMode };

// Reads the PID at offsets 21 and 22, high byte first.
uint16_t pidOf (const std::vector<uint8_t>& frame) { return (uint16_t) ((frame[21] << 8) | frame[22]); }
} // namespace

// Three fixtures are discovered, then the middle one drops every reply to every GET. Each GET must
// ask the devices in list order, give up on the silent one after three requests, and fill every
// field of the other two while the silent record keeps only what discovery gave it.
TEST (RDMGetSet, TheGetSweepFillsEveryFieldOfTheAnsweringFixturesAndPassesTheSilentOne)
{
    // The third fixture sits at the edges: start address 509 with footprint 512, sensors at 32767,
    // -32768, 0 and -1, and no-DMX mode 65535.
    const FixtureData data[] {
        { { 0x12, 0x00, 0x00, 0x00, 0x00, 0x01 }, 0x1234, 0x0101, 0x01020304, "1.2.3.4", 10, 1,
          2, { { 8, "Basic" }, { 16, "Extended" } }, 1, -12, -40, 85, 300, 1, 3,
          { 10, 20, 30, 40, 50, 60, 70, 80, 90 }, "Quarvel Bar 8" },
        { { 0x4D, 0x56, 0x00, 0x00, 0x00, 0x07 }, 0x0042, 0x0509, 0x00000009, "0.0.0.9", 4, 200,
          1, { { 4, "Silent" } }, 2, 5, 6, 7, 8, 1, 9, { 1, 2 }, "Never Heard" },
        { { 0x9A, 0x00, 0x00, 0x00, 0x00, 0x02 }, 0xBEEF, 0x0200, 0x0A0B0C0D, "10.11.12.13", 512, 509,
          3, { { 1, "One" }, { 2, "Two" }, { 3, "Three" } }, 3, 32767, -32768, 0, -1, 0, 65535,
          { 255 }, "Vane Spot" },
    };
    const SimRdmUid& silent = data[1].uid;

    GetSetBench g;
    ASSERT_TRUE (g.b.ready());
    for (const auto& d : data)
    {
        auto& f = g.b.line.add (d.uid);
        // Set on every fixture before discovery; all three records must show it afterwards.
        f.controlField = 0x0004;
        give (f, d);
    }
    ASSERT_TRUE (g.start());
    // The list order matches the data order, which the expected request list relies on.
    ASSERT_EQ (g.b.port->devices.size(), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (std::equal (data[i].uid.begin(), data[i].uid.end(), g.b.port->devices[i]->uid)) << i;

    // The middle one was found, then falls silent for every GET.
    for (auto pid : allGetPids)
        g.b.line.find (silent)->fault (pid, 0, SimReplyFault::Drop);

    // Each GET runs to idle before the next starts, so their requests do not interleave.
    for (const auto& op : allGets)
        ASSERT_TRUE (g.run (op));

    // Each GET asks the devices in list order, the silent one three times.
    std::vector<std::pair<uint16_t, int>> asked; // PID, index of the fixture
    // Reduces every captured request addressed to one of the three fixtures to its PID and the
    // fixture's index.
    for (auto& f : g.b.frames())
        for (int i = 0; i < 3; ++i)
            if (std::equal (data[i].uid.begin(), data[i].uid.end(), f.begin() + 3))
                asked.emplace_back (pidOf (f), i);
    std::vector<std::pair<uint16_t, int>> expected;
    for (auto pid : allGetPids)
    {
        const bool perPersonality = pid == SimRdm::pidDmxPersonalityDescription;
        // For the personality description GET, the first fixture is asked once per personality (2
        // times) and the third once per personality (3 times); every other PID asks each once.
        for (size_t n = 0; n < (perPersonality ? data[0].personalities.size() : 1); ++n)
            expected.emplace_back (pid, 0);
        expected.insert (expected.end(), 3, { pid, 1 }); // its record never learns a count: number 1 only
        for (size_t n = 0; n < (perPersonality ? data[2].personalities.size() : 1); ++n)
            expected.emplace_back (pid, 2);
    }
    EXPECT_EQ (asked, expected);

    // Only the answering fixtures are checked field by field; the silent one follows below.
    for (int i : { 0, 2 })
    {
        const auto& d = data[i];
        SCOPED_TRACE (d.description);
        const auto* r = g.device (d.uid);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->subDevice, 0);
        EXPECT_EQ (r->controlField, 0x0004);
        EXPECT_EQ (r->protocolVersion, 0x0100);
        EXPECT_EQ (r->deviceModelId, d.model);
        EXPECT_EQ (r->productCategory, d.category);
        EXPECT_EQ (r->getSWVerString(), d.softwareText);
        EXPECT_EQ (r->dmxFootprint, d.footprint);
        EXPECT_EQ (r->currentPersonality, d.personality);
        EXPECT_EQ (r->personalityCount, d.personalities.size());
        EXPECT_EQ (r->dmxStartAddress, d.startAddress);
        EXPECT_EQ (r->subDeviceCount, 0);
        EXPECT_EQ (r->sensorCount, d.sensors);
        EXPECT_EQ (r->modelDescription, d.description);
        // The number of personality records equals the fixture's list, which give also used for
        // the count.
        ASSERT_EQ (r->personalities.size(), (int) d.personalities.size());
        for (size_t n = 0; n < d.personalities.size(); ++n)
        {
            EXPECT_EQ (r->personalities[(int) n]->slots, d.personalities[n].slots);
            EXPECT_EQ (r->personalities[(int) n]->description, d.personalities[n].description.c_str());
        }
        EXPECT_EQ (r->sensorPresent, d.present);
        EXPECT_EQ (r->sensorLowest, d.lowest);
        EXPECT_EQ (r->sensorHighest, d.highest);
        EXPECT_EQ (r->sensorRecorded, d.recorded);
        EXPECT_EQ (r->sdOutPolarity, d.polarity);
        EXPECT_EQ (r->noDmxMode, d.noDmx);
        ASSERT_EQ (r->setupPars.size(), (int) d.setup.size());
        for (size_t n = 0; n < d.setup.size(); ++n)
            EXPECT_EQ (r->setupPars[(int) n]->value, d.setup[n]);
        // Nothing reads hours or white balance.
        for (auto v : { r->redHours, r->greenHours, r->blueHours, r->whiteHours, r->lampHours })
            EXPECT_EQ (v, 0u);
        for (auto v : { r->redBalance, r->greenBalance, r->blueBalance })
            EXPECT_EQ (v, 0);
    }

    // The silent record keeps its discovery values and nothing from any GET.
    const auto* m = g.device (silent);
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->controlField, 0x0004) << "what discovery stored stays";
    // Every numeric field the GETs would fill is still 0.
    for (int v : { (int) m->protocolVersion, (int) m->deviceModelId, (int) m->productCategory, (int) m->dmxFootprint,
                   (int) m->currentPersonality, (int) m->personalityCount, (int) m->dmxStartAddress,
                   (int) m->sensorCount, (int) m->sensorPresent, (int) m->sensorRecorded, (int) m->sdOutPolarity,
                   (int) m->noDmxMode })
        EXPECT_EQ (v, 0);
    EXPECT_EQ (m->getSWVerString(), "0.0.0.0");
    EXPECT_TRUE (m->modelDescription.isEmpty());
    EXPECT_EQ (m->personalities.size(), 0);
    EXPECT_EQ (m->setupPars.size(), 0);
    // Failed GETs add no records and remove none.
    EXPECT_EQ (g.b.port->devices.size(), 3);
}

// Three fixtures share the line, and a SET names the middle one by UID text in upper or lower
// letters. Only that fixture receives a frame, it answers at once with an ACK or a NACK, and only
// its record changes, and only on an ACK.
TEST (RDMGetSet, ASetReachesOnlyTheFixtureWithItsUidInEitherCase)
{
    const SimRdmUid uidC { 0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01 };
    // The middle position means a match on first or last place alone would not find it.
    const SimRdmUid target = uidB; // the middle of A, B, C

    const struct
    {
        const char* name;
        uint16_t pid;
        std::function<void (QKRDMInterface&, uint32, const String&)> op;
        const char* uidText;
        bool nack;
        std::function<int (const SimRdmFixture&)> fixtureValue;
        std::function<int (const QKRDMDevice&)> recordValue;
        int fixtureAfter, recordAfter; // before: fixture 7 / record 7 (identify 0)
    } cases[] = {
        { "DMX address, upper case", SimRdm::pidDmxStartAddress,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_DMXAddress (t, u, 300); }, "9A:00:00:00:00:02", false,
          [] (const SimRdmFixture& f) { return f.dmxStartAddress; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          300, 300 },
        { "DMX address, lower case, refused", SimRdm::pidDmxStartAddress,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_DMXAddress (t, u, 300); }, "9a:00:00:00:00:02", true,
          [] (const SimRdmFixture& f) { return f.dmxStartAddress; }, [] (const QKRDMDevice& d) { return d.dmxStartAddress; },
          7, 7 },
        { "personality, upper case", SimRdm::pidDmxPersonality,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_DMXPersonality (t, u, 3); }, "9A:00:00:00:00:02", false,
          [] (const SimRdmFixture& f) { return f.currentPersonality; }, [] (const QKRDMDevice& d) { return d.currentPersonality; },
          3, 3 },
        { "personality, upper case, refused", SimRdm::pidDmxPersonality,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_DMXPersonality (t, u, 3); }, "9A:00:00:00:00:02", true,
          [] (const SimRdmFixture& f) { return f.currentPersonality; }, [] (const QKRDMDevice& d) { return d.currentPersonality; },
          7, 7 },
        { "no-DMX mode, lower case", SimRdm::pidMvNoDmxMode,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_MVNoDMXMode (t, u, 2); }, "9a:00:00:00:00:02", false,
          [] (const SimRdmFixture& f) { return f.noDmxMode; }, [] (const QKRDMDevice& d) { return d.noDmxMode; },
          2, 2 },
        { "no-DMX mode, upper case, refused", SimRdm::pidMvNoDmxMode,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_MVNoDMXMode (t, u, 2); }, "9A:00:00:00:00:02", true,
          [] (const SimRdmFixture& f) { return f.noDmxMode; }, [] (const QKRDMDevice& d) { return d.noDmxMode; },
          7, 7 },
        { "identify, upper case", SimRdm::pidIdentifyDevice,
          [] (QKRDMInterface& i, uint32 t, const String& u) { i.setCmd_Identify (t, u, 1); }, "9A:00:00:00:00:02", false,
          [] (const SimRdmFixture& f) { return f.identify ? 1 : 0; }, [] (const QKRDMDevice&) { return 0; },
          1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GetSetBench g;
        ASSERT_TRUE (g.b.ready());
        // All three start with 7 in every value a case checks, so an unwanted change on any
        // fixture shows.
        for (auto uid : { uidA, target, uidC })
        {
            auto& f = g.b.line.add (uid);
            f.dmxStartAddress = 7;
            f.personalityCount = 8;
            f.currentPersonality = 7;
            f.noDmxMode = 7;
        }
        ASSERT_TRUE (g.start());
        // Records read 7 before the SET: DEVICE_INFO gives the address and personality, and the
        // no-DMX GET gives the mode.
        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }));
        ASSERT_TRUE (g.run ([] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); }));
        auto& ft = *g.b.line.find (target);
        // Only the SET side is replaced with a refusal; the target's GET handling was already used
        // above.
        if (c.nack)
            ft.setParameter (c.pid, {}, [] (SimRdmDevice&, const SimRdmMessage&) {
                return SimRdmReply::nack (SimRdm::nrDataOutOfRange);
            });
        // Clearing what each fixture has received lets the check below see only the SET under
        // test.
        for (auto& f : g.b.line.fixtures)
            f->received.clear();
        g.b.clearFrames();

        // The case's UID text, with its letter case, is the only thing that picks the target.
        ASSERT_TRUE (g.run ([&] (QKRDMInterface& i, uint32 t) { c.op (i, t, c.uidText); }));

        const auto frames = g.b.frames();
        // One frame in total, across all fixtures, shows that nothing was retried.
        ASSERT_EQ (frames.size(), 1u) << "answered at once, ACK or NACK";
        EXPECT_EQ (g.requestsTo (target).size(), 1u);
        // Offset 20 holds the command class; 0x30 is SET in the layout above.
        EXPECT_EQ (frames[0][20], 0x30);
        EXPECT_EQ (pidOf (frames[0]), c.pid);

        for (auto uid : { uidA, uidC })
        {
            const auto& other = *g.b.line.find (uid);
            EXPECT_TRUE (other.received.empty()) << "nothing reaches another fixture";
            // Identify has nothing in the record, so the other fixtures are expected at 0 on both
            // sides; every other case expects them at 7.
            EXPECT_EQ (c.fixtureValue (other), c.pid == SimRdm::pidIdentifyDevice ? 0 : 7);
            EXPECT_EQ (c.recordValue (*g.device (uid)), c.pid == SimRdm::pidIdentifyDevice ? 0 : 7);
        }
        // An ACK moves both the fixture and the record to the new value; a NACK leaves both at 7.
        // For identify, the fixture turns on and the record value stays 0.
        EXPECT_EQ (c.fixtureValue (ft), c.fixtureAfter);
        EXPECT_EQ (c.recordValue (*g.device (target)), c.recordAfter);
    }
}
