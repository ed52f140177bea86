// RDM and DMX on the simulated USB line, end to end: interface operations, the 5 ms pass,
// the Tolvo driver and the bus's write log.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "WireSupport.h"
#include "sim/SimRdmFixture.h"

using namespace wire;

namespace
{
// Checks every frame the device logged against the expected list, in order and count; each frame
// must follow a break and go out at divisor 12, the 250 kbaud data rate. Hex strings are compared
// so a mismatch prints the bytes.
void expectFrames (const SimD2XXDevice& device, const std::vector<Bytes>& expected)
{
    const auto frames = framesOf (device);
    // A size mismatch returns from this helper only; the test itself continues.
    ASSERT_EQ (frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ (toHex (frames[i].bytes), toHex (expected[i])) << "frame " << i;
        EXPECT_TRUE (frames[i].afterBreak) << "frame " << i;
        EXPECT_EQ (frames[i].divisor, 12) << "frame " << i;
    }
}

// The values a record must hold after decoding deviceInfoA; the software version is checked by its
// first and last bytes only.
void expectDeviceInfoA (const QKRDMDevice& d)
{
    EXPECT_EQ (d.protocolVersion, 0x0100);
    EXPECT_EQ (d.deviceModelId, 0x1234);
    EXPECT_EQ (d.productCategory, 0x0101);
    EXPECT_EQ (d.softwareVersion[0], 1);
    EXPECT_EQ (d.softwareVersion[3], 4);
    EXPECT_EQ (d.dmxFootprint, 10);
    EXPECT_EQ (d.currentPersonality, 2);
    EXPECT_EQ (d.personalityCount, 5);
    EXPECT_EQ (d.dmxStartAddress, 1);
    EXPECT_EQ (d.subDeviceCount, 0);
    EXPECT_EQ (d.sensorCount, 1);
}
} // namespace

TEST (RdmWire, RequestsGoOutAfterABreakAtTheRdmSpeed)
{
    const struct
    {
        const char* name;
        std::function<void (TolvoRig&)> request;
        const char* frame;
        std::function<void (const SimRdmFixture&, const QKRDMDevice&)> check;
    } cases[] = {
        { "GET DEVICE_INFO", [] (TolvoRig& r) { r.intf->getCmd_DeviceInfo (r.bench.now); }, getDeviceInfoA,
          [] (const SimRdmFixture&, const QKRDMDevice& d) {
              EXPECT_EQ (d.deviceModelId, 0x1234);
              EXPECT_EQ (d.dmxFootprint, 10);
              EXPECT_EQ (d.dmxStartAddress, 0x0123);
              EXPECT_EQ (d.softwareVersion[0], 1);
              EXPECT_EQ (d.softwareVersion[3], 4);
          } },
        { "SET DMX_START_ADDRESS 42 by UID",
          [] (TolvoRig& r) { r.intf->setCmd_DMXAddress (r.bench.now, String (uidTextA), (uint16) 42); }, setAddress42A,
          [] (const SimRdmFixture& f, const QKRDMDevice& d) {
              EXPECT_EQ (f.dmxStartAddress, 42);
              EXPECT_EQ (d.dmxStartAddress, 42);
          } },
        { "SET DMX_START_ADDRESS 512 by port and device index",
          [] (TolvoRig& r) { r.intf->setCmd_DMXAddress (r.bench.now, 0, 0, (uint16) 512); }, setAddress512A,
          [] (const SimRdmFixture& f, const QKRDMDevice& d) {
              EXPECT_EQ (f.dmxStartAddress, 512);
              EXPECT_EQ (d.dmxStartAddress, 512);
          } },
        { "IDENTIFY_DEVICE on", [] (TolvoRig& r) { r.intf->setCmd_Identify (r.bench.now, uidTextA, 1); }, identifyOnA,
          [] (const SimRdmFixture& f, const QKRDMDevice&) { EXPECT_TRUE (f.identify); } },
        { "IDENTIFY_DEVICE off", [] (TolvoRig& r) { r.intf->setCmd_Identify (r.bench.now, uidTextA, 0); }, identifyOffA,
          [] (const SimRdmFixture& f, const QKRDMDevice&) { EXPECT_FALSE (f.identify); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SimRdmFixture fixture ({ 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 });
        fixture.deviceModelId = 0x1234;
        fixture.dmxFootprint = 10;
        fixture.dmxStartAddress = 0x0123;
        fixture.softwareVersionId = 0x01020304;
        // Identify starts on so the off case has to change it.
        fixture.identify = true;

        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (fixture);
        // The record is checked after the exchange to see what the reply wrote into it.
        auto& record = rig.addDevice (uidA);

        c.request (rig);
        ASSERT_TRUE (rig.untilIdle());
        // 40 more passes, 200 ms at 5 ms each, after the port went idle, so a resend would show up
        // in the log.
        rig.bench.tick (40);

        const auto& log = rig.device->writes();
        // Exactly a break and one frame: the fixture answered, so nothing was sent again.
        ASSERT_EQ (log.size(), 2u);
        EXPECT_TRUE (log[0].isBreak());
        EXPECT_EQ (toHex (log[1].bytes), toHex (hex (c.frame)));
        EXPECT_EQ (log[1].divisor, 12);
        // The frame follows its break on the next pass, once the line shows the break has left.
        EXPECT_EQ (log[1].atMs, log[0].atMs + 5);
        // The fixture saw exactly one request in every case.
        EXPECT_EQ (fixture.received.size(), 1u);
        c.check (fixture, record);
    }
}

TEST (RdmWire, DmxFrameLeavesOnlyAnIdlePortWithAMarkedUniverseWhileEngaged)
{
    const struct
    {
        const char* name;
        bool engaged;
        bool marked;
        bool commandRunning; // an IDENTIFY to a fixture that never answers
        int identifyFrames;
        bool dmxFrame;
    } cases[] = {
        { "engaged, marked, idle", true, true, false, 0, true },
        { "engaged, not marked", true, false, false, 0, false },
        { "marked, not engaged", false, true, false, 0, false },
        { "engaged, marked, command running", true, true, true, 3, true },
        { "command running, not engaged", false, true, true, 3, false },
    };

    const auto values = dmxPattern();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.addDevice (uidA);
        rig.fillDmx (values);
        // Engaged and marked are set directly so each combination can be tried.
        rig.intf->dmxEngaged = c.engaged;
        rig.port->dmxOut.dirty = c.marked;
        // Nothing is attached to the line in this test, so this IDENTIFY is never answered.
        if (c.commandRunning)
            rig.intf->setCmd_Identify (rig.bench.now, uidTextA, 1);

        // 100 passes, 500 ms on the bench clock.
        rig.bench.tick (100);

        // The DMX frame is expected after all three IDENTIFY frames, so it waits until the
        // unanswered command has given up.
        std::vector<Bytes> expected ((size_t) c.identifyFrames, hex (identifyOnA));
        if (c.dmxFrame)
            expected.push_back (dmxFrame (values));
        expectFrames (*rig.device, expected);
        if (c.dmxFrame)
        {
            // 513 bytes: a start code followed by 512 channel values.
            EXPECT_EQ (framesOf (*rig.device).back().bytes.size(), 513u);
        }
        // The mark is cleared in every case, including those where no DMX frame left.
        EXPECT_FALSE (rig.port->dmxOut.dirty);
    }
}

TEST (RdmWire, UnansweredRequestsAreSentAtMostThreeTimes)
{
    const struct
    {
        const char* name;
        bool secondDevice;
        bool bAnswers;
        std::function<void (TolvoRig&)> request;
        std::vector<const char*> frames;
    } cases[] = {
        { "GET to one silent device", false, false,
          [] (TolvoRig& r) { r.intf->getCmd_DeviceInfo (r.bench.now); },
          { getDeviceInfoA, getDeviceInfoA, getDeviceInfoA } },
        { "GET to two silent devices", true, false,
          [] (TolvoRig& r) { r.intf->getCmd_DeviceInfo (r.bench.now); },
          { getDeviceInfoA, getDeviceInfoA, getDeviceInfoA, getDeviceInfoB, getDeviceInfoB, getDeviceInfoB } },
        { "GET: the first is silent, the second answers", true, true,
          [] (TolvoRig& r) { r.intf->getCmd_DeviceInfo (r.bench.now); },
          { getDeviceInfoA, getDeviceInfoA, getDeviceInfoA, getDeviceInfoB } },
        { "SET to a silent device", true, false,
          [] (TolvoRig& r) { r.intf->setCmd_Identify (r.bench.now, uidTextA, 1); },
          { identifyOnA, identifyOnA, identifyOnA } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedLine far ([&c] (const Bytes& request, size_t) {
            // Byte 8 is the last byte of the destination UID; only a request whose UID ends in
            // 0x79 gets deviceInfoB, and only when the case allows it.
            if (c.bAnswers && request[8] == 0x79)
                return std::vector<ScriptedLine::Chunk> { { hex (deviceInfoB), 0 } };
            return std::vector<ScriptedLine::Chunk>();
        });
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (far);
        // The order of adding sets the order of requests: a GET DEVICE_INFO tries A three times
        // before moving to B.
        auto& a = rig.addDevice (uidA);
        if (c.secondDevice)
            rig.addDevice (uidB);

        c.request (rig);
        ASSERT_TRUE (rig.untilIdle());
        rig.bench.tick (100); // nothing more follows once the port is idle

        std::vector<Bytes> expected;
        for (auto* f : c.frames)
            expected.push_back (hex (f));
        expectFrames (*rig.device, expected);

        // A request is repeated only after its reply time-out has run out.
        const auto frames = framesOf (*rig.device);
        // Only repeats of the same frame are held to the gap; a frame to the next device may
        // follow sooner.
        for (size_t i = 1; i < frames.size(); ++i)
        {
            if (frames[i].bytes == frames[i - 1].bytes)
            {
                EXPECT_GT (frames[i].atMs - frames[i - 1].atMs, 50u) << i;
            }
        }

        // A never answered, so its record stays at zero.
        EXPECT_EQ (a.dmxStartAddress, 0);
        if (c.bAnswers)
        {
            // 0x21 is what deviceInfoB puts into the second device's record.
            EXPECT_EQ (rig.port->devices[1]->dmxStartAddress, 0x21);
        }
    }
}

TEST (RdmWire, BusyPortWithoutProgressIsResetAfter3000ms)
{
    const struct
    {
        uint32 elapsed;
        bool busyAfter;
    } cases[] = {
        { 3000, true },
        { 3001, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.elapsed);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.addDevice (uidA);

        const uint32 requestedAt = rig.bench.now;
        rig.intf->getCmd_DeviceInfo (requestedAt);
        rig.bench.tick (3); // taken, built with its break, then the frame
        // Exactly one frame must be out before the clock is jumped.
        ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);

        // One pass exactly `elapsed` after the request, with nothing in between.
        rig.bench.now = requestedAt + c.elapsed - 5;
        rig.bench.tick();
        // At 3000 ms the port is still busy and at 3001 ms it is reset, so the limit is strictly
        // more than 3000 ms.
        EXPECT_EQ (rig.intf->isRdmBusy(), c.busyAfter);
        EXPECT_EQ (rig.log.count ("Rdm cmd timeout"), c.busyAfter ? 0 : 1);
        if (! c.busyAfter)
        {
            EXPECT_EQ (rig.port->rdmState, RDM_IDLE);
        }

        // Whichever case ran, later passes end with the port free, one time-out logged and the
        // single frame still the only one sent.
        rig.bench.tick (100);
        EXPECT_FALSE (rig.intf->isRdmBusy());
        EXPECT_EQ (rig.log.count ("Rdm cmd timeout"), 1);
        EXPECT_EQ (rdmFramesOf (*rig.device).size(), 1u); // the abandoned request is not sent again
    }
}

TEST (RdmWire, ForcedRequestReplacesTheRunningCommand)
{
    const struct
    {
        const char* name;
        bool force;
        std::vector<const char*> frames;
    } cases[] = {
        { "without force the running GET goes on", false, { getDeviceInfoA, getDeviceInfoA, getDeviceInfoA } },
        { "forced IDENTIFY replaces the GET", true, { getDeviceInfoA, identifyOnA } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedLine far ([] (const Bytes& request, size_t) {
            // Byte 21 is the high byte of the parameter ID.
            if (request[21] == 0x10) // only IDENTIFY_DEVICE is answered
                return std::vector<ScriptedLine::Chunk> { { hex (identifyAckA), 0 } };
            return std::vector<ScriptedLine::Chunk>();
        });
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (far);
        rig.addDevice (uidA);

        rig.intf->getCmd_DeviceInfo (rig.bench.now);
        // The GET is out and waiting for an answer that never comes when the IDENTIFY is
        // requested.
        rig.bench.tick (3); // taken, built with its break, then the frame
        ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);

        // The port is busy, so the request is taken only when forced.
        EXPECT_EQ (rig.port->requestCmd (rig.bench.now, RDM_SET_IDENTIFY, 1, 0, false, c.force), c.force);
        rig.bench.tick();
        EXPECT_EQ (rig.log.contains ("Rdm cmd forced"), c.force);
        EXPECT_EQ (rig.log.contains ("rdmState: 36"), c.force);

        // Without force the GET runs through its three tries; with force it stops after one frame
        // and the answered IDENTIFY follows.
        rig.bench.tick (200);
        std::vector<Bytes> expected;
        for (auto* f : c.frames)
            expected.push_back (hex (f));
        expectFrames (*rig.device, expected);
        EXPECT_FALSE (rig.intf->isRdmBusy());
    }
}

TEST (RdmWire, RepliesAreCheckedAsTheyArriveOnTheLine)
{
    using Chunks = std::vector<ScriptedLine::Chunk>;
    const auto good = hex (deviceInfoA);
    // Cuts the good reply into the byte range from..to, delivered after the given delay.
    const auto part = [&good] (size_t from, size_t to, uint32_t delay) {
        return ScriptedLine::Chunk { Bytes (good.begin() + (std::ptrdiff_t) from, good.begin() + (std::ptrdiff_t) to), delay };
    };
    // Puts junk bytes in front of the whole good reply.
    auto withPrefix = [&good] (const char* prefix) {
        auto bytes = hex (prefix);
        bytes.insert (bytes.end(), good.begin(), good.end());
        return bytes;
    };

    const struct
    {
        const char* name;
        std::vector<Chunks> replies; // reply to request i; the last one repeats
        size_t requests;
        bool accepted;
        Bytes received; // what the receive frame holds once a reply was taken
    } cases[] = {
        { "whole reply in one read", { { { good, 0 } } }, 1, true, good },
        { "reply split over three reads", { { part (0, 10, 0), part (10, 30, 15), part (30, good.size(), 30) } },
          1, true, good },
        { "garbage without 0xCC before the start code", { { { withPrefix ("00 11 FE 7F 55"), 0 } } },
          1, true, withPrefix ("00 11 FE 7F 55") },
        { "sub-start code 0x02", { { { hex (deviceInfoSubStart02), 0 } } }, 1, true, hex (deviceInfoSubStart02) },
        { "a 0xCC among the garbage", { { { withPrefix ("00 CC 55"), 0 } } }, 3, false, {} },
        { "bad checksum", { { { hex (deviceInfoBadChecksum), 0 } } }, 3, false, {} },
        { "wrong source UID", { { { hex (deviceInfoFromB), 0 } } }, 3, false, {} },
        { "SET response class", { { { hex (deviceInfoSetClass), 0 } } }, 3, false, {} },
        { "request class echoed", { { { hex (deviceInfoRequestClass), 0 } } }, 3, false, {} },
        { "18 bytes of data declared", { { { hex (deviceInfoShort18), 0 } } }, 3, false, {} },
        { "more data declared than arrives", { { part (0, good.size() - 3, 0) } }, 3, false, {} },
        { "bad checksum, then a good reply to the resend",
          { { { hex (deviceInfoBadChecksum), 0 } }, { { good, 0 } } }, 2, true, good },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reply is picked by request number, and the last entry answers every later request.
        ScriptedLine far ([&c] (const Bytes&, size_t index) { return c.replies[std::min (index, c.replies.size() - 1)]; });
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (far);
        auto& record = rig.addDevice (uidA);

        rig.intf->getCmd_DeviceInfo (rig.bench.now);
        ASSERT_TRUE (rig.untilIdle());
        rig.bench.tick (40);

        // Accepted replies stop after one request (two for the resend case); rejected ones are
        // sent three times.
        const std::vector<Bytes> expected (c.requests, hex (getDeviceInfoA));
        expectFrames (*rig.device, expected);

        if (c.accepted)
        {
            expectDeviceInfoA (record);
            EXPECT_TRUE (rig.log.contains ("Subdevices: 0"));
            // The receive frame keeps the raw bytes, including any junk that came before the start
            // code.
            const Bytes held (rig.port->rxFrame.bytes(), rig.port->rxFrame.bytes() + rig.port->rxFrame.length);
            EXPECT_EQ (toHex (held), toHex (c.received));
        }
        else
        {
            EXPECT_EQ (record.protocolVersion, 0);
            EXPECT_EQ (record.deviceModelId, 0);
            EXPECT_EQ (record.dmxStartAddress, 0);
            // The log line appears only when a reply was accepted.
            EXPECT_FALSE (rig.log.contains ("Subdevices: 0"));
        }
    }
}

TEST (RdmWire, ReceiveWindowIsRestartedByEveryRead)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> delays; // of the chunks after the request
        bool openAfter55ms;
    } cases[] = {
        { "one read, then silence", { 0 }, false },
        { "reads 20 ms apart", { 0, 20, 40 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Bytes sent;
        ScriptedLine far ([&c, &sent] (const Bytes&, size_t index) {
            std::vector<ScriptedLine::Chunk> chunks;
            if (index == 0)
            {
                for (size_t i = 0; i < c.delays.size(); ++i)
                {
                    // Bytes 0x10 to 0x12 hold no 0xCC, so no chunk can start a reply.
                    const Bytes bytes ((size_t) 3, (uint8_t) (0x10 + i)); // no 0xCC: never a reply
                    sent.insert (sent.end(), bytes.begin(), bytes.end());
                    chunks.push_back ({ bytes, c.delays[i] });
                }
            }
            return chunks;
        });
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (far);
        rig.addDevice (uidA);

        rig.intf->getCmd_DeviceInfo (rig.bench.now);
        // Frame out on the third pass; later tick counts are measured from it at 5 ms each.
        rig.bench.tick (3); // taken, built with its break, then the frame
        ASSERT_EQ (far.requests.size(), 1u);

        rig.bench.tick (9); // 45 ms after the frame
        // 45 ms after the frame the window is still open in both cases.
        EXPECT_TRUE (rig.port->isRXBusy (rig.bench.now));
        rig.bench.tick (2); // 55 ms after the frame
        // At 55 ms a single read has let the window close, while reads up to 40 ms kept it open
        // because each read started it again.
        EXPECT_EQ (rig.port->isRXBusy (rig.bench.now), c.openAfter55ms);
        EXPECT_EQ (rig.port->rxFrame.frameState, c.openAfter55ms ? 2 : 0);
        // Every byte that arrived is kept in the receive frame whatever the window's state.
        EXPECT_EQ (Bytes (rig.port->rxFrame.bytes(), rig.port->rxFrame.bytes() + rig.port->rxFrame.length), sent);
    }
}

// A message thread held up past the receive window must not turn an answer that was waiting
// on the line into silence.
TEST (RdmWire, AnAnswerThatWaitedThroughAStalledPassIsTaken)
{
    SimRdmFixture fixture ({ 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 });
    fixture.dmxStartAddress = 0x0123;
    fixture.dmxFootprint = 10;
    fixture.replyDelayMs = 2; // arrives after the pass that wrote the request

    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    rig.device->attach (fixture);
    auto& record = rig.addDevice (uidA);

    rig.intf->getCmd_DeviceInfo (rig.bench.now);
    rig.bench.tick (3); // taken, built with its break, then the frame
    ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);
    // The reply is still 2 ms away, so nothing is held yet.
    EXPECT_EQ (rig.port->rxFrame.length, 0u);

    // The next pass comes 60 ms after the frame; the answer has waited on the line since 2 ms after it.
    rig.bench.now += 55;
    rig.bench.tick();
    // The answer waiting on the line is taken instead of the request being treated as timed out,
    // which would have sent it again.
    ASSERT_TRUE (rig.untilIdle());

    EXPECT_EQ (rdmFramesOf (*rig.device).size(), 1u) << "the request was not sent again";
    EXPECT_EQ (record.dmxStartAddress, 0x0123);
    EXPECT_EQ (record.dmxFootprint, 10);
}
