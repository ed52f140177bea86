// The simulated RDM fixture, reached through the FT_ calls over the simulated bus.
// Frames are written as in ANSI E1.20 section 6; the controller is 4D56:FF000000,
// the fixture 4D56:12345678.
#include "QKRDMDiscovery.h"
#include "sim/SimBytes.h"
#include "sim/SimRdmFixture.h"
#include "sim/SimRdmLine.h"

#include <gtest/gtest.h>

namespace
{
    const SimRdmUid fixtureUid { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 };
    const SimRdmUid controllerUid { 0x4D, 0x56, 0xFF, 0x00, 0x00, 0x00 };

    const char* getDeviceInfoRequest = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BE";

    class RdmFixtureSim : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // These values are what the DEVICE_INFO reply in the first test carries: model 0x1234
            // becomes 12 34, software version 0x01020304 becomes 01 02 03 04, footprint 10 becomes
            // 00 0A, personality 2 of 5 becomes 02 05 and start address 1 becomes 00 01.
            fixture.deviceModelId = 0x1234;
            fixture.productCategory = 0x0101;
            fixture.softwareVersionId = 0x01020304;
            fixture.dmxFootprint = 10;
            fixture.currentPersonality = 2;
            fixture.personalityCount = 5;
            fixture.dmxStartAddress = 1;
            fixture.sensorCount = 1;
            // Attach after the values are set so every frame the fixture sees is answered from
            // this configuration.
            line.attach (fixture);

            // The serial must match the one given to bus.plug; a failure here stops the test
            // before any frame is sent.
            ASSERT_EQ (FT_OpenEx ("TLV00001", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
        }

        // The divisor is set before every write because the simulated line judges each write by
        // the rate it went out at: the same zero byte is a break at divisor 30 and an ordinary
        // data byte at divisor 12. A failing ASSERT in this helper returns only from the helper,
        // so the calling test keeps running.
        void writeAt (uint16_t divisor, const std::vector<uint8_t>& bytes)
        {
            uint32_t written = 0;
            ASSERT_EQ (FT_SetDivisor (handle, divisor), FT_OK);
            ASSERT_EQ (FT_Write (handle, bytes.data(), (uint32_t) bytes.size(), &written), FT_OK);
        }

        // Break, then the frame at 250 kbaud, as a DMX/RDM line carries it.
        void sendPacket (const std::vector<uint8_t>& frame)
        {
            // Divisor 30 is the 100 kbaud rate (see "frame at 100 kbaud" below), at which a single
            // zero byte counts as a break; divisor 12 is the 250 kbaud data rate.
            writeAt (30, { 0x00 });
            writeAt (12, frame);
        }

        // Reads exactly the byte count FT_GetStatus reports as waiting, so an empty result means
        // the fixture sent nothing; the vector is cut down to what FT_Read returned in case fewer
        // bytes came.
        std::vector<uint8_t> readReply()
        {
            uint32_t rx = 0, tx = 0, events = 0;
            EXPECT_EQ (FT_GetStatus (handle, &rx, &tx, &events), FT_OK);
            std::vector<uint8_t> bytes (rx);
            uint32_t got = 0;
            EXPECT_EQ (FT_Read (handle, bytes.data(), rx, &got), FT_OK);
            bytes.resize (got);
            return bytes;
        }

        // Source is always the controller; transaction, port and sub-device keep SimRdmMessage's
        // defaults unless a test sets them on the returned copy.
        SimRdmMessage request (const SimRdmUid& destination, uint8_t commandClass, uint16_t pid,
                               std::vector<uint8_t> data = {})
        {
            SimRdmMessage m;
            m.destination = destination;
            m.source = controllerUid;
            m.commandClass = commandClass;
            m.pid = pid;
            m.data = std::move (data);
            return m;
        }

        // Sends a request to the fixture and decodes its reply, which must be there.
        SimRdmMessage exchange (const SimRdmMessage& req)
        {
            sendPacket (simRdmEncode (req));
            // The reply must already be waiting when readReply runs, so this helper only suits
            // fixtures without a reply delay.
            const auto reply = simRdmDecode (readReply());
            EXPECT_TRUE (reply.has_value());
            // On a missing reply the EXPECT records the failure and a default message is returned,
            // so the following field checks fail instead of value() throwing.
            return reply.value_or (SimRdmMessage {});
        }

        // Declared first because install and line are built from it; members are constructed in
        // declaration order.
        SimD2XXBus bus;
        SimD2XXInstall install { bus };
        // Plugged under the serial that SetUp opens with FT_OpenEx.
        SimD2XXDevice& line = bus.plug ("TLV00001");
        SimRdmFixture fixture { fixtureUid };
        // Null until SetUp opens the device; every helper uses it.
        FT_HANDLE handle = nullptr;
    };
}

TEST_F (RdmFixtureSim, AnswersGetDeviceInfoWithTheE120Reply)
{
    sendPacket (simHex (getDeviceInfoRequest));

    // Message length 43 leaves out the two checksum bytes, so the whole reply is 45 bytes, the
    // size the delay test expects. The 19 data bytes are 2 protocol, 2 model, 2 category, 4
    // software version, 2 footprint, 2 personality, 2 start address, 2 sub-device count and 1
    // sensor count.
    EXPECT_EQ (readReply(), simHex ("CC 01 2B"                   // start code, sub-start code, message length 43
                                    " 4D 56 FF 00 00 00"         // destination: the controller
                                    " 4D 56 12 34 56 78"         // source: the fixture
                                    " 00 00 00 00 00"            // transaction, ACK, message count, sub-device
                                    " 21 00 60 13"               // GET_COMMAND_RESPONSE, DEVICE_INFO, 19 bytes
                                    " 01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01"
                                    " 05 4B"));
}

TEST_F (RdmFixtureSim, AnswersWithNackReasonsAsE120Lists)
{
    // In the first case the request's port byte 01 becomes 02 in the reply, because that position
    // carries the response type in a response; the transaction byte 07 comes back unchanged.
    const struct { const char* request; const char* reply; } cases[] = {
        // GET DEVICE_LABEL, unknown to the model, transaction 7 and port 1: NR_UNKNOWN_PID,
        // transaction echoed.
        { "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 07 01 00 00 00 20 00 82 00 04 E8",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 07 02 00 00 00 21 00 82 02 00 00 04 EE" },
        // SET DMX_START_ADDRESS 513: NR_DATA_OUT_OF_RANGE.
        { "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 02 01 05 65",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 02 00 00 00 31 00 F0 02 00 06 05 6B" },
        // SET DMX_START_ADDRESS 300: ACK without data.
        { "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 01 2C 05 8F",
          "CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 F0 00 05 5F" },
    };

    // All cases run against the same fixture, so the address set by one case is what the next one
    // starts from.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        sendPacket (simHex (c.request));
        EXPECT_EQ (readReply(), simHex (c.reply));
    }
    // Only the SET to 300 took effect; the refused 513 left the SetUp value of 1 in place before
    // it.
    EXPECT_EQ (fixture.dmxStartAddress, 300);
}

TEST_F (RdmFixtureSim, IgnoresFramesThatAreNotSoundRequests)
{
    const auto good = simHex (getDeviceInfoRequest);
    // Rewrites the two trailing checksum bytes, high byte first, over everything before them, so
    // each damaged frame below fails only on the field under test and not on its checksum.
    const auto withChecksum = [] (std::vector<uint8_t> f)
    {
        const auto sum = simRdmChecksum (f.data(), f.size() - 2);
        f[f.size() - 2] = (uint8_t) (sum >> 8);
        f[f.size() - 1] = (uint8_t) sum;
        return f;
    };
    // The original checksum is kept so only the sum is wrong.
    auto badChecksum = good;        badChecksum.back() ^= 0x01;
    auto badStartCode = good;       badStartCode[0] = 0xCD;
    auto badSubStart = good;        badSubStart[1] = 0x02;
    // One more than the frame actually holds, with the checksum recomputed to match the changed
    // byte.
    auto badLength = good;          badLength[2] = 0x19;
    // Index 23 is the parameter data length; it now claims one data byte that the frame does not
    // have.
    auto badDataLength = good;      badDataLength[23] = 0x01;
    // Truncated and trailing keep their original checksum bytes; the frame size itself is the
    // fault.
    auto truncated = good;          truncated.pop_back();
    auto trailing = good;           trailing.push_back (0x00);

    // Each case is the exact sequence of writes with their divisors. In the last case the break is
    // taken by the two-byte frame 00 FF, so the good frame after it has no break of its own.
    const struct { const char* what; std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writes; } cases[] = {
        { "checksum off by one", { { 30, { 0x00 } }, { 12, badChecksum } } },
        { "start code", { { 30, { 0x00 } }, { 12, withChecksum (badStartCode) } } },
        { "sub-start code", { { 30, { 0x00 } }, { 12, withChecksum (badSubStart) } } },
        { "message length", { { 30, { 0x00 } }, { 12, withChecksum (badLength) } } },
        { "parameter data length", { { 30, { 0x00 } }, { 12, withChecksum (badDataLength) } } },
        { "truncated", { { 30, { 0x00 } }, { 12, truncated } } },
        { "bytes after the checksum", { { 30, { 0x00 } }, { 12, trailing } } },
        { "no break", { { 12, good } } },
        { "zero byte at 250 kbaud is no break", { { 12, { 0x00 } }, { 12, good } } },
        { "frame at 100 kbaud", { { 30, { 0x00 } }, { 30, good } } },
        { "break consumed by an earlier frame", { { 30, { 0x00 } }, { 12, simHex ("00 FF") }, { 12, good } } },
    };

    // The fixture is not reset between cases, so a half-read frame left over from one case must
    // not make a later case answer.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& [divisor, bytes] : c.writes)
            writeAt (divisor, bytes);
        EXPECT_TRUE (readReply().empty());
        // received stays empty, so the fixture did not even record these frames as requests,
        // beyond not replying.
        EXPECT_TRUE (fixture.received.empty());
    }

    // A good frame after all the bad ones must still be answered, so none of the cases left the
    // fixture stuck.
    sendPacket (good);
    EXPECT_FALSE (readReply().empty()) << "the fixture still answers afterwards";
}

TEST_F (RdmFixtureSim, AnswersOnlyItsOwnUidAndCarriesOutBroadcastsSilently)
{
    // Differs from the fixture's UID only in its last byte, and shares the line, so both hear
    // every frame.
    SimRdmFixture neighbour { { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x79 } };
    line.attach (neighbour);

    // addressed means the fixture must carry out the SET: broadcast and a vendorcast with its own
    // manufacturer ID count, another UID or another manufacturer's vendorcast do not.
    const struct { const char* what; SimRdmUid destination; bool addressed; } cases[] = {
        { "another fixture's UID", { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x79 }, false },
        { "another maker's vendorcast", { 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF }, false },
        { "broadcast", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, true },
        { "own maker's vendorcast", { 0x4D, 0x56, 0xFF, 0xFF, 0xFF, 0xFF }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Fixture and neighbour persist across cases, so their state is put back before each one.
        fixture.dmxStartAddress = 1;
        fixture.received.clear();
        neighbour.received.clear();

        // Data 00 42 is start address 0x42, which distinguishes a carried-out SET from the reset
        // value 1.
        sendPacket (simRdmEncode (request (c.destination, SimRdm::setCommand, SimRdm::pidDmxStartAddress, { 0x00, 0x42 })));

        const auto reply = readReply();
        EXPECT_EQ (fixture.dmxStartAddress, c.addressed ? 0x42 : 1);
        EXPECT_EQ (fixture.received.size(), c.addressed ? 1u : 0u);
        // Only the case sent to the neighbour's own UID draws a reply, and it must come from the
        // neighbour; broadcasts are carried out without any reply.
        if (c.destination == neighbour.uid)
        {
            const auto decoded = simRdmDecode (reply);
            ASSERT_TRUE (decoded.has_value());
            EXPECT_EQ (decoded->source, neighbour.uid);
        }
        else
        {
            EXPECT_TRUE (reply.empty());
        }
    }
}

TEST_F (RdmFixtureSim, KeepsWhatSetCommandsStoreAndReportsItOnGet)
{
    using namespace SimRdm;
    // Three entries so the six-byte setup SET below matches the list; the refusal test shows a
    // list shorter than the entries is rejected.
    fixture.setupValues = { 10, 20, 30 };
    // Preset because SET of this parameter is refused, so only its GET is checked here.
    fixture.sdOutPolarity = 1;

    const struct { uint16_t pid; std::vector<uint8_t> set; std::vector<uint8_t> get; } cases[] = {
        { pidIdentifyDevice, { 0x01 }, { 0x01 } },
        { pidIdentifyDevice, { 0x00 }, { 0x00 } },
        { pidDmxStartAddress, { 0x01, 0xF4 }, { 0x01, 0xF4 } },
        { pidMvNoDmxMode, { 0x12, 0x34 }, { 0x12, 0x34 } },
        { pidMvSetup, { 0x05, 0x05, 0x06, 0x06, 0x07, 0x07 }, { 0x05, 0x05, 0x06, 0x06, 0x07, 0x07 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pid);
        auto set = request (fixtureUid, setCommand, c.pid, c.set);
        // A non-zero transaction number shows the SET reply echoes it rather than sending a
        // default.
        set.transaction = 0x11;
        const auto setReply = exchange (set);
        // A SET is answered with ACK, response class 0x31 and no data; its GET below uses class
        // 0x21.
        EXPECT_EQ (setReply.portIdOrResponseType, ack);
        EXPECT_EQ (setReply.commandClass, 0x31);
        EXPECT_EQ (setReply.pid, c.pid);
        EXPECT_EQ (setReply.transaction, 0x11);
        EXPECT_TRUE (setReply.data.empty());

        // Each GET follows its SET, so turning identify on and then off checks that both values
        // are stored and not just the first.
        const auto getReply = exchange (request (fixtureUid, getCommand, c.pid));
        EXPECT_EQ (getReply.portIdOrResponseType, ack);
        EXPECT_EQ (getReply.commandClass, 0x21);
        EXPECT_EQ (getReply.data, c.get);
    }
    // After the six-byte setup SET the list holds 5, 6, 7, while the GET returned the six bytes as
    // they were sent.
    EXPECT_EQ (fixture.setupValues, std::vector<uint8_t> ({ 5, 6, 7 }));

    const auto polarity = exchange (request (fixtureUid, getCommand, pidMvSdOutPolarity));
    EXPECT_EQ (polarity.data, std::vector<uint8_t> ({ 0x01 }));
}

TEST_F (RdmFixtureSim, RefusesWhatTheParameterCannotTake)
{
    using namespace SimRdm;
    // Two entries, so the two-byte setup SET below is too short for the list.
    fixture.setupValues = { 10, 20 };
    // NACK_REASON data is the reason code as two bytes, high byte first.
    const auto nack = [] (uint16_t reason) { return std::vector<uint8_t> { (uint8_t) (reason >> 8), (uint8_t) reason }; };

    auto toSubDevice = request (fixtureUid, getCommand, pidDeviceInfo);
    // A valid GET sent to sub-device 1, which this fixture does not have.
    toSubDevice.subDevice = 1;

    const struct { const char* what; SimRdmMessage req; uint16_t reason; } cases[] = {
        { "SET DEVICE_INFO", request (fixtureUid, setCommand, pidDeviceInfo), nrUnsupportedCommandClass },
        { "SET output polarity", request (fixtureUid, setCommand, pidMvSdOutPolarity, { 0x01 }), nrUnsupportedCommandClass },
        { "GET with data", request (fixtureUid, getCommand, pidDeviceInfo, { 0x00 }), nrFormatError },
        { "address of one byte", request (fixtureUid, setCommand, pidDmxStartAddress, { 0x01 }), nrFormatError },
        { "address 0", request (fixtureUid, setCommand, pidDmxStartAddress, { 0x00, 0x00 }), nrDataOutOfRange },
        { "identify 2", request (fixtureUid, setCommand, pidIdentifyDevice, { 0x02 }), nrDataOutOfRange },
        { "setup list too short", request (fixtureUid, setCommand, pidMvSetup, { 0x01, 0x01 }), nrFormatError },
        { "sub-device 1", toSubDevice, nrSubDeviceOutOfRange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = exchange (c.req);
        EXPECT_EQ (reply.portIdOrResponseType, nackReason);
        // The reply echoes the request's sub-device even when that sub-device is the reason for
        // the refusal.
        EXPECT_EQ (reply.subDevice, c.req.subDevice);
        EXPECT_EQ (reply.data, nack (c.reason));
    }
    // None of the refused SETs changed anything: address, identify and setup list keep their
    // starting values.
    EXPECT_EQ (fixture.dmxStartAddress, 1);
    EXPECT_FALSE (fixture.identify);
    EXPECT_EQ (fixture.setupValues, std::vector<uint8_t> ({ 10, 20 }));
}

TEST_F (RdmFixtureSim, ReplyArrivesAfterItsDelayOnTheBusClock)
{
    // The delay runs on the bus clock, so only bus.advanceMs releases the reply.
    fixture.replyDelayMs = 2;
    sendPacket (simHex (getDeviceInfoRequest));

    // Nothing is waiting directly after the request, and still nothing 1 ms later.
    EXPECT_TRUE (readReply().empty());
    bus.advanceMs (1);
    EXPECT_TRUE (readReply().empty());
    bus.advanceMs (1);
    // At 2 ms the whole 45-byte reply arrives at once, not in pieces.
    EXPECT_EQ (readReply().size(), 45u);
}

TEST_F (RdmFixtureSim, AnswersDiscoveryAsE120Describes)
{
    // DISC_UNIQUE_BRANCH over 4D56:00000000 - 4D56:FFFFFFFF, DISC_MUTE and DISC_UN_MUTE to the fixture.
    const char* branch = "CC 01 24 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 01 0C "
                         "4D 56 00 00 00 00 4D 56 FF FF FF FF 0D EC";
    // The fixture's complete answer to a branch covering its UID, compared byte for byte.
    const char* dubAnswer = "FE FE FE FE FE FE FE AA EF 5D FE 57 BA 57 BE 75 FE 57 FA 7D AF 57 BB F5";
    const char* mute = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 10 00 02 00 04 50";
    const char* unMute = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 10 00 03 00 04 51";

    // The control field shows up as the 00 01 data of the mute and un-mute replies.
    fixture.controlField = 0x0001;
    // Steps run in order on one fixture: the mute flag set by one step decides whether the next
    // branch is answered. The last branch starts one above the fixture's UID, so it is outside the
    // range and stays silent.
    const struct { const char* what; const char* request; const char* reply; bool mutedAfter; } steps[] = {
        { "branch over its UID", branch, dubAnswer, false },
        { "mute, control field 0001", mute,
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 11 00 02 02 00 01 04 56", true },
        { "branch while muted", branch, "", true },
        { "un-mute", unMute,
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 11 00 03 02 00 01 04 57", false },
        { "branch over its UID again", branch, dubAnswer, false },
        // 4D56:12345679 - 4D56:FFFFFFFF
        { "branch above its UID",
          "CC 01 24 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 01 0C "
          "4D 56 12 34 56 79 4D 56 FF FF FF FF 0E 3C", "", false },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        sendPacket (simHex (s.request));
        EXPECT_EQ (readReply(), simHex (s.reply));
        EXPECT_EQ (fixture.muted, s.mutedAfter);
    }

    // With a binding UID the mute reply carries 8 data bytes instead of 2: control field then the
    // binding UID, and the message length goes from 0x1A to 0x20.
    fixture.bindingUid = SimRdmUid { 0x4D, 0x56, 0x00, 0x00, 0x00, 0x77 };
    sendPacket (simHex (mute));
    EXPECT_EQ (readReply(), simHex ("CC 01 20 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 11 00 02 08 "
                                    "00 01 4D 56 00 00 00 77 05 7C"));
}

TEST (SimRdmLine, AnswersThatMeetCombineAsTheLineIsWired)
{
    const auto branchAll = simHex ("CC 01 24 FF FF FF FF FF FF 4D 56 FF 00 00 00 00 00 00 00 00 10 00 01 0C "
                                   "00 00 00 00 00 00 FF FF FF FF FF FE 0E A3");
    // a and b differ only in their last byte, 01 against 02.
    const SimRdmUid a { 0x4D, 0x56, 0x00, 0x00, 0x63, 0x01 };
    const SimRdmUid b { 0x4D, 0x56, 0x00, 0x00, 0x63, 0x02 };

    // Both modes decode the same UID bytes; only WiredAnd yields a checksum that holds.
    const struct { SimCollision mode; bool clean; SimRdmUid decoded; } cases[] = {
        // The bits of the two answers AND into 4D56:00006300, whose checksum adds up.
        { SimCollision::WiredAnd, true, { 0x4D, 0x56, 0x00, 0x00, 0x63, 0x00 } },
        { SimCollision::BadChecksum, false, { 0x4D, 0x56, 0x00, 0x00, 0x63, 0x00 } },
    };

    for (const auto& c : cases)
    {
        // The enum is cast to int because SCOPED_TRACE needs a streamable value.
        SCOPED_TRACE ((int) c.mode);
        // Bus, device and line are built anew for each mode so no bytes or collision count carry
        // over.
        SimD2XXBus bus;
        SimD2XXInstall install { bus };
        auto& usb = bus.plug ("TLV00001");
        SimRdmLine line (c.mode);
        line.add (a);
        line.add (b);
        usb.attach (line);

        // Writes go straight to the line, with the break at the break divisor and the frame at the
        // data divisor, without passing through FT_Write.
        line.onLineWrite (usb, { 0x00 }, SimRdm::breakDivisor);
        line.onLineWrite (usb, branchAll, SimRdm::dataDivisor);
        // 24 bytes is the length of one branch answer: the two answers overlap instead of
        // following each other.
        ASSERT_EQ (usb.rxWaiting(), 24u);
        EXPECT_EQ (line.collisions, 1);

        FT_HANDLE handle = nullptr;
        ASSERT_EQ (FT_OpenEx ("TLV00001", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
        std::vector<uint8_t> bytes (24);
        uint32_t got = 0;
        ASSERT_EQ (FT_Read (handle, bytes.data(), 24, &got), FT_OK);

        // Zeroed so the comparison shows what the decoder wrote even when it reports failure.
        uint8 uid[6] {};
        EXPECT_EQ (qkRdmDecodeBranchAnswer (bytes.data(), bytes.size(), uid), c.clean);
        EXPECT_EQ (std::vector<uint8_t> (uid, uid + 6), std::vector<uint8_t> (c.decoded.begin(), c.decoded.end()));
        // The handle is closed each round because its bus goes out of scope at the end of the
        // iteration.
        FT_Close (handle);
    }
}
