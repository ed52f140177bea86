// The RDM port driven as the 5 ms pass drives a USB line, against scripted replies.
// Frames are ANSI E1.20 messages: CC 01 len | dest UID | src UID | TN | port/resp type |
// msg count | sub-device | CC | PID | PDL | data | checksum.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "QKLog.h"
#include "QKRDMPort.h"

namespace
{
using Bytes = std::vector<uint8>;

// Splits the text on spaces, drops the empty tokens that doubled spaces leave, and parses each
// token as hex, so "CC  01" yields two bytes; the cast keeps only the low 8 bits of each value.
Bytes hex (const std::string& text)
{
    Bytes out;
    StringArray tokens;
    tokens.addTokens (String (text), " ", "");
    tokens.removeEmptyStrings();
    for (auto& t : tokens)
        out.push_back ((uint8) t.getHexValue32());
    return out;
}

// The two UIDs differ only in their last byte, which is what the farEnd scripts read at frame[8]
// (the last byte of the destination UID) to pick whose reply to send.
const Bytes uidA { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 };
const Bytes uidB { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x79 };

// Requests from the controller 4D 56 FF 00 00 00.
const char* const getDeviceInfoA = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BE";
const char* const getDeviceInfoB = "CC 01 18 4D 56 12 34 56 79 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BF";
const char* const setAddress513A = "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 02 01 05 65";
const char* const identifyOnA    = "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 01 04 81";

// DEVICE_INFO ACKs: A has protocol 1.0, model 1234, category 0101, software 1.2.3.4, footprint 10,
// personality 2 of 5, address 1, no sub-devices, one sensor; B has address 0x21.
const char* const deviceInfoA = "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
                                "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4B";
const char* const deviceInfoB = "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 79 00 00 00 00 00 21 00 60 13 "
                                "01 00 12 35 01 01 01 02 03 05 00 04 01 01 00 21 00 00 00 05 62";

// A frame taken out of txFrame, stamped with the simulated time of the pass that wrote it so that
// tests can check the spacing between retries against replyTimeoutMs.
struct SentFrame
{
    uint32 at;
    Bytes bytes;
};

// One USB line as the interface pass drives it; farEnd scripts what the line answers.
struct UsbLine
{
    QKRDMPort port;
    // Simulated milliseconds; each pass advances it before anything else, so the first pass runs
    // at 1005.
    uint32 now = 1000;
    // Both are handed to setLineMode on every pass: break on with divisor 12 is the normal line,
    // and break off with divisor 52 is what these tests call bootloader settings.
    bool sendBreak = true;
    uint16 divisor = 12;
    std::vector<SentFrame> sent;
    // A pass moves at most one queued chunk into the port, so a reply split into three chunks
    // takes three passes to arrive.
    std::deque<Bytes> incoming; // one read per pass
    // Called once per written frame with that frame's zero-based index in sent; the chunks it
    // returns are queued for later passes, and an unset farEnd means the line stays silent.
    std::function<std::vector<Bytes> (const Bytes& frame, size_t index)> farEnd;
    StringArray log;

    // Every log line goes into log while this object lives; the tap captures this, and the
    // destructor clears it so no later log call reaches a destroyed object.
    UsbLine() { qkSetLogTap ([this] (const String& line) { log.add (line); }); }
    ~UsbLine() { qkSetLogTap (nullptr); }

    // Adds the UID with a zero control field and a zero binding UID and returns the last entry of
    // devices, which is the new device as long as the UID was not already listed.
    QKRDMDevice& addDevice (const Bytes& uid)
    {
        port.addDeviceIfNew (uid[0], uid[1], uid[2], uid[3], uid[4], uid[5], 0, 0, 0, 0, 0, 0, 0);
        return *port.getDeviceAtIndex (port.devices.size() - 1);
    }

    // One pass in a fixed order: advance time, reassert the line mode, deliver one queued chunk,
    // run the state machine, then take whatever the port put in txFrame as the write of this pass.
    void pass (uint32 step = 5)
    {
        now += step;
        port.setLineMode (sendBreak, divisor);

        // A chunk is delivered only while the port reports an open receive window; otherwise it
        // stays queued, and the next write clears it.
        if (! incoming.empty() && port.isRXBusy (now))
        {
            const auto chunk = incoming.front();
            incoming.pop_front();
            port.appendRX (chunk.data(), chunk.size());
            // After the append the window is checked again with the bytes in place, and
            // rxStartTime is set to this read's time so the silence window counts from the last
            // read; ReceiveWindowClosesAfterTheLineFallsSilent repeats these three steps.
            port.isRXBusy (now);
            port.rxStartTime = now;
        }

        port.stateHandler (now);

        // A non-zero length means the port built a frame; zeroing it marks the frame as written,
        // so the port can build the next one.
        if (port.txFrame.length > 0)
        {
            Bytes frame (port.txFrame.bytes(), port.txFrame.bytes() + port.txFrame.length);
            port.txFrame.length = 0;
            sent.push_back ({ now, frame });
            incoming.clear(); // the driver purges the line before each write
            if (farEnd)
                for (auto& chunk : farEnd (frame, sent.size() - 1))
                    incoming.push_back (chunk);
        }
    }

    // Runs one pass per started 5 ms step: run(1000) makes 200 passes, one simulated second.
    void run (uint32 ms)
    {
        for (uint32 t = 0; t < ms; t += 5)
            pass();
    }
};

// Channel i holds (i * 7 + 3) modulo 256, e.g. 3, 10, 17, and channel 37 gives 262, which wraps to
// 6; neighbouring channels differ, so a shifted or truncated frame fails the comparison.
Bytes dmxPattern()
{
    Bytes values;
    for (int i = 0; i < 512; ++i)
        values.push_back ((uint8) (i * 7 + 3));
    return values;
}

// Channels are indexed from 0 to 511 here.
void fillDmx (QKRDMPort& port, const Bytes& values)
{
    for (int i = 0; i < 512; ++i)
        port.dmxOut.setChannelValue (i, (int) values[(size_t) i]);
}

// The expected DMX frame is the 0x00 start code followed by the 512 values, 513 bytes in all, the
// same length the bootloader test reads from txFrame.
Bytes dmxFrame (const Bytes& values)
{
    Bytes frame { 0x00 };
    frame.insert (frame.end(), values.begin(), values.end());
    return frame;
}

// The values the deviceInfoA reply must leave in the device, as its comment lists them.
void expectDeviceInfoA (const QKRDMDevice& d)
{
    EXPECT_EQ (d.protocolVersion, 0x0100);
    EXPECT_EQ (d.deviceModelId, 0x1234);
    EXPECT_EQ (d.productCategory, 0x0101);
    EXPECT_EQ (d.getSWVerString(), "1.2.3.4");
    EXPECT_EQ (d.dmxFootprint, 10);
    EXPECT_EQ (d.currentPersonality, 2);
    EXPECT_EQ (d.personalityCount, 5);
    EXPECT_EQ (d.dmxStartAddress, 1);
    EXPECT_EQ (d.subDeviceCount, 0);
    EXPECT_EQ (d.sensorCount, 1);
}

// Three fields that a DEVICE_INFO ACK sets are still zero, which shows that no reply was stored.
void expectUntouched (const QKRDMDevice& d)
{
    EXPECT_EQ (d.protocolVersion, 0);
    EXPECT_EQ (d.dmxStartAddress, 0);
    EXPECT_EQ (d.sensorCount, 0);
}
} // namespace

// Each case builds one request through requestCmd and compares the written frame byte for byte
// with a hand-written E1.20 frame, so a change in any header field or in the checksum fails here
// first.
TEST (RDMPort, RequestFramesAreByteExact)
{
    const struct
    {
        const char* name;
        QKRDMState state;
        int value;
        uint16 subDevice;
        const char* frame;
    } cases[] = {
        { "GET DEVICE_INFO", RDM_GET_DEVICE_INFO, 0, 0, getDeviceInfoA },
        { "GET DEVICE_INFO of sub-device 3", RDM_GET_DEVICE_INFO, 0, 3,
          "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 03 20 00 60 00 04 C1" },
        { "SET DMX_START_ADDRESS 513", RDM_SET_DMX_ADDRESS, 513, 0, setAddress513A },
        { "SET DMX_START_ADDRESS 1", RDM_SET_DMX_ADDRESS, 1, 0,
          "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 00 01 05 63" },
        { "SET IDENTIFY_DEVICE on", RDM_SET_IDENTIFY, 1, 0, identifyOnA },
        { "SET IDENTIFY_DEVICE off", RDM_SET_IDENTIFY, 0, 0,
          "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 00 04 80" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        // The sub-device is set before the request so that it ends up in the frame's sub-device
        // field.
        line.addDevice (uidA).subDevice = c.subDevice;

        ASSERT_TRUE (line.port.requestCmd (line.now, c.state, c.value, 0, false, false));
        EXPECT_TRUE (line.port.busy);

        // The request frame goes out only on the second pass; the first one only moves the port
        // from idle to the requested state and logs "rdmState: " with that state's number.
        line.pass(); // the idle state takes the request
        EXPECT_TRUE (line.sent.empty());
        EXPECT_TRUE (line.log.contains ("rdmState: " + String ((int) c.state)));

        line.pass();
        ASSERT_EQ (line.sent.size(), 1u);
        EXPECT_EQ (line.sent[0].bytes, hex (c.frame));
    }
}

// A DMX frame is written only when the port is idle, the frame is marked dirty and the line has
// normal settings; in each other case nothing is written and the mark is kept for later.
TEST (RDMPort, DmxFrameOnlyWhenIdleAndMarked)
{
    const struct
    {
        const char* name;
        bool marked;
        bool requestWaiting;
        bool bootloaderLine;
        bool frameExpected;
    } cases[] = {
        { "idle and marked", true, false, false, true },
        { "idle, not marked", false, false, false, false },
        { "a request waiting", true, true, false, false },
        { "line at bootloader settings", true, false, true, false },
    };

    const auto values = dmxPattern();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA);
        fillDmx (line.port, values);
        line.port.dmxOut.dirty = c.marked;
        // A waiting command is served first, so the marked DMX frame is held back.
        if (c.requestWaiting)
            line.port.requestCmd (line.now, RDM_SET_IDENTIFY, 1, 0, false, false);
        if (c.bootloaderLine)
        {
            line.sendBreak = false;
            line.divisor = 52;
        }

        line.pass();

        if (c.frameExpected)
        {
            ASSERT_EQ (line.sent.size(), 1u);
            EXPECT_EQ (line.sent[0].bytes, dmxFrame (values));
            EXPECT_FALSE (line.port.dmxOut.dirty);
        }
        else
        {
            EXPECT_TRUE (line.sent.empty());
            // The mark survives unchanged, so the frame is still due once the port can send it.
            EXPECT_EQ (line.port.dmxOut.dirty, c.marked);
        }
    }
}

// The IDENTIFY ACK ends the command, and the marked DMX frame follows it; only one DMX frame goes
// out in 100 ms, because writing clears the mark and nothing sets it again.
TEST (RDMPort, DmxResumesInTheFirstIdlePassAfterACommand)
{
    UsbLine line;
    line.addDevice (uidA);
    line.farEnd = [] (const Bytes&, size_t) {
        return std::vector<Bytes> { hex ("CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 10 00 00 04 7F") };
    };
    const auto values = dmxPattern();
    fillDmx (line.port, values);
    line.port.dmxOut.dirty = true;

    line.port.requestCmd (line.now, RDM_SET_IDENTIFY, 1, 0, false, false);
    line.run (100);

    ASSERT_EQ (line.sent.size(), 2u);
    EXPECT_EQ (line.sent[0].bytes, hex (identifyOnA));
    EXPECT_EQ (line.sent[1].bytes, dmxFrame (values));
    EXPECT_FALSE (line.port.busy);
}

TEST (RDMPort, WaitingDmxFrameIsDroppedWhenTheLineEntersBootloaderMode)
{
    // The port is driven without a UsbLine, so nothing takes txFrame off it and the frame built by
    // the first stateHandler call stays pending.
    QKRDMPort port;
    port.dmxOut.dirty = true;
    port.setLineMode (true, 12);
    port.stateHandler (100);
    ASSERT_EQ (port.txFrame.length, 513u); // not written yet: the line was busy

    // Entering bootloader settings discards the pending frame, and isBootloaderLine reports the
    // new mode.
    port.setLineMode (false, 52);
    EXPECT_TRUE (port.isBootloaderLine());
    EXPECT_EQ (port.txFrame.length, 0u);

    // While the line stays at bootloader settings a marked frame is not built and the mark is
    // kept.
    port.dmxOut.dirty = true;
    port.stateHandler (105);
    EXPECT_EQ (port.txFrame.length, 0u);
    EXPECT_TRUE (port.dmxOut.dirty);

    // Once normal settings are back, the kept mark produces a fresh 513-byte frame starting with
    // the 0x00 start code.
    port.setLineMode (true, 12);
    EXPECT_FALSE (port.isBootloaderLine());
    port.stateHandler (110);
    EXPECT_EQ (port.txFrame.length, 513u);
    EXPECT_EQ (port.txFrame.bytes()[0], 0x00);
}

// A request over all devices (fifth argument true) asks each silent device at most three times,
// each retry more than replyTimeoutMs after the one before, and then moves to the next device.
TEST (RDMPort, UnansweredRequestsAreSentAtMostThreeTimesPerDevice)
{
    const struct
    {
        const char* name;
        int devices;
        // For example, in "first answers its third request" A is silent for requests 0 and 1 and
        // answers request 2, and B answers request 3 at once.
        std::vector<size_t> answered; // indexes of the requests that get a reply
        std::vector<int> targets;     // device addressed by each request
    } cases[] = {
        { "one silent device", 1, {}, { 0, 0, 0 } },
        { "two silent devices", 2, {}, { 0, 0, 0, 1, 1, 1 } },
        { "both answer at once", 2, { 0, 1 }, { 0, 1 } },
        { "first answers its third request", 2, { 2, 3 }, { 0, 0, 0, 1 } },
        { "first answers its second request", 2, { 1 }, { 0, 0, 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA);
        if (c.devices > 1)
            line.addDevice (uidB);

        // Only listed request indexes get a reply, and the reply is chosen by the last byte of the
        // destination UID, so a retry to A is answered with A's DEVICE_INFO.
        line.farEnd = [&c] (const Bytes& frame, size_t index) {
            if (std::find (c.answered.begin(), c.answered.end(), index) == c.answered.end())
                return std::vector<Bytes>();
            return std::vector<Bytes> { hex (frame[8] == 0x78 ? deviceInfoA : deviceInfoB) };
        };

        ASSERT_TRUE (line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false));
        line.run (1000);

        ASSERT_EQ (line.sent.size(), c.targets.size());
        for (size_t i = 0; i < line.sent.size(); ++i)
        {
            EXPECT_EQ (line.sent[i].bytes, hex (c.targets[i] == 0 ? getDeviceInfoA : getDeviceInfoB)) << i;
            // Two consecutive frames to the same device are a retry, so their spacing must exceed
            // the reply timeout.
            if (i > 0 && c.targets[i] == c.targets[i - 1])
            {
                EXPECT_GT (line.sent[i].at - line.sent[i - 1].at, QKRDMPort::replyTimeoutMs) << i;
            }
        }

        EXPECT_FALSE (line.port.busy);
        EXPECT_EQ (line.port.rdmState, RDM_IDLE);

        // A's start address becomes 1, the address in deviceInfoA, only if some listed reply
        // answered a request to A; otherwise it stays 0.
        const bool aAnswered = std::any_of (c.answered.begin(), c.answered.end(),
                                            [&] (size_t i) { return i < c.targets.size() && c.targets[i] == 0; });
        EXPECT_EQ (line.port.getDeviceAtIndex (0)->dmxStartAddress, aAnswered ? 1 : 0);
    }
}

// An accepted reply stops after one request and fills the device; a refused one counts as no
// answer, so the request goes out three times and the device stays untouched.
TEST (RDMPort, InvalidRepliesAreRefusedAndRetried)
{
    const std::string valid = deviceInfoA;
    const struct
    {
        const char* name;
        std::string reply;
        bool accepted;
    } cases[] = {
        { "valid reply", valid, true },
        { "garbage without 0xCC before it", "00 FF 55 AA FE " + valid, true },
        { "sub-start code 0x02",
          "CC 02 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C", true },
        { "0xCC among the garbage", "00 CC 55 " + valid, false },
        { "bad checksum",
          "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C", false },
        { "other source UID",
          "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 79 00 00 00 00 00 21 00 60 13 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C", false },
        { "SET response class to a GET",
          "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 60 13 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 5B", false },
        { "other parameter ID",
          "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 80 13 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 6B", false },
        // 18 data bytes declared, and a trailing byte makes 45 arrive: still too short.
        { "declared data shorter than DEVICE_INFO",
          "CC 01 2A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 12 "
          "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 05 48 00", false },
        { "more data declared than received", valid.substr (0, valid.size() - 3), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        auto& device = line.addDevice (uidA);
        // Only the first request gets the scripted reply, so the two retries after a refused reply
        // meet silence.
        line.farEnd = [&c] (const Bytes&, size_t index) {
            return index == 0 ? std::vector<Bytes> { hex (c.reply) } : std::vector<Bytes>();
        };

        line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false);
        line.run (1000);

        EXPECT_FALSE (line.port.busy);
        if (c.accepted)
        {
            EXPECT_EQ (line.sent.size(), 1u);
            expectDeviceInfoA (device);
            // Accepting a DEVICE_INFO reply also logs the sub-device count.
            EXPECT_TRUE (line.log.contains ("Subdevices: 0"));
        }
        else
        {
            ASSERT_EQ (line.sent.size(), 3u);
            for (auto& s : line.sent)
                EXPECT_EQ (s.bytes, hex (getDeviceInfoA));
            EXPECT_GT (line.sent[1].at - line.sent[0].at, QKRDMPort::replyTimeoutMs);
            expectUntouched (device);
        }
    }
}

// checkRXPacket returns where the source UID starts in rxFrame, 0 when the frame is refused: 9 for
// a frame at offset 0 (start code, sub-start code, length and the 6-byte destination UID come
// first), 14 after five bytes of garbage.
TEST (RDMPort, ReplyCheckHonoursTheDeclaredDataLength)
{
    const std::string valid = deviceInfoA;
    const std::string short18 = "CC 01 2A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 12 "
                                "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 05 48 00";
    const struct
    {
        const char* name;
        std::string received;
        // The least parameter data length accepted: the 18-byte reply passes with 18 and fails
        // with 19.
        int minimum;
        int result; // index of the source UID, 0 when refused
    } cases[] = {
        { "full DEVICE_INFO", valid, 19, 9 },
        { "after five bytes of garbage", "00 FF 55 AA FE " + valid, 19, 14 },
        { "18 bytes declared, 19 needed", short18, 19, 0 },
        { "18 bytes declared, 18 needed", short18, 18, 9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA);
        line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false);
        // Two passes get the request written, so the port is waiting for a reply when the bytes
        // are appended by hand.
        line.pass();
        line.pass();
        ASSERT_EQ (line.sent.size(), 1u);

        const auto bytes = hex (c.received);
        line.port.appendRX (bytes.data(), bytes.size());
        EXPECT_EQ (line.port.checkRXPacket (c.minimum), c.result);
    }
}

// The response type of a SET reply decides the outcome: ACK stores the address, NACK_REASON keeps
// the old one, is logged and is not resent, and ACK_TIMER and ACK_OVERFLOW count as no answer and
// are retried up to three times.
TEST (RDMPort, ResponseTypeOfASetReply)
{
    const struct
    {
        const char* name;
        const char* reply;
        size_t requests;
        int addressAfter;
        const char* logLine;
    } cases[] = {
        { "ACK stores the address", "CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 F0 00 05 5F",
          1, 513, nullptr },
        { "NACK_REASON keeps the old address and is not resent",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 02 00 00 00 31 00 F0 02 00 06 05 6B",
          1, 1, "Rdm NACK 4d:56:12:34:56:78 pid 00F0 reason 0006" },
        { "ACK_TIMER counts as no answer",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 01 00 00 00 31 00 F0 02 00 0A 05 6E",
          3, 1, nullptr },
        { "ACK_OVERFLOW counts as no answer",
          "CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 03 00 00 00 31 00 F0 00 05 62",
          3, 1, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA).dmxStartAddress = 1;
        // Every request gets the same reply, so the number of frames sent shows how the port
        // treated that response type.
        line.farEnd = [&c] (const Bytes&, size_t) { return std::vector<Bytes> { hex (c.reply) }; };

        line.port.requestCmd (line.now, RDM_SET_DMX_ADDRESS, 513, 0, false, false);
        line.run (1000);

        EXPECT_EQ (line.sent.size(), c.requests);
        for (auto& s : line.sent)
            EXPECT_EQ (s.bytes, hex (setAddress513A));
        EXPECT_EQ (line.port.getDeviceAtIndex (0)->dmxStartAddress, c.addressAfter);
        EXPECT_FALSE (line.port.busy);
        if (c.logLine != nullptr)
            EXPECT_TRUE (line.log.contains (c.logLine));
        else
            EXPECT_FALSE (line.log.joinIntoString ("\n").contains ("Rdm NACK"));
    }
}

// Over all devices, A's NACK_REASON ends its turn after one request, while its ACK_TIMER is
// retried like silence; B always answers with deviceInfoB, which is stored, and A stays untouched
// in both cases.
TEST (RDMPort, ResponseTypeOfAGetReplyOverDevices)
{
    const struct
    {
        const char* name;
        const char* replyOfA;
        std::vector<int> targets;
    } cases[] = {
        { "NACK_REASON moves on at once",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 02 00 00 00 21 00 60 02 00 00 04 C5", { 0, 1 } },
        { "ACK_TIMER is asked again",
          "CC 01 1A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 01 00 00 00 21 00 60 02 00 0A 04 CE", { 0, 0, 0, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        auto& a = line.addDevice (uidA);
        auto& b = line.addDevice (uidB);
        line.farEnd = [&c] (const Bytes& frame, size_t) {
            return std::vector<Bytes> { hex (frame[8] == 0x78 ? c.replyOfA : deviceInfoB) };
        };

        line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false);
        line.run (1000);

        ASSERT_EQ (line.sent.size(), c.targets.size());
        for (size_t i = 0; i < line.sent.size(); ++i)
            EXPECT_EQ (line.sent[i].bytes, hex (c.targets[i] == 0 ? getDeviceInfoA : getDeviceInfoB)) << i;
        expectUntouched (a);
        EXPECT_EQ (b.dmxStartAddress, 0x21);
        EXPECT_EQ (b.deviceModelId, 0x1235);
        EXPECT_FALSE (line.port.busy);
    }
}

// With no progress, a busy command times out once more than 3000 ms have passed since the request;
// elapsed time is an unsigned difference, so 0xFFFFFF00 + 3001 wraps to 2745 and still gives 3001.
TEST (RDMPort, BusyPortWithoutProgressTimesOutAfter3000ms)
{
    const struct
    {
        uint32 start;
        uint32 elapsed;
        bool stillBusy;
    } cases[] = {
        { 1000, 3000, true },
        { 1000, 3001, false },
        { 0xFFFFFF00u, 3000, true }, // across the counter's wrap
        { 0xFFFFFF00u, 3001, false },
    };

    // A state above the table does nothing, so the command makes no progress.
    const auto stalled = static_cast<QKRDMState> (49);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (String (c.start) + " + " + String (c.elapsed));
        UsbLine line;
        QKRDMPort& port = line.port;

        ASSERT_TRUE (port.requestCmd (c.start, stalled, 0, 0, false, false));
        // The first call moves the port from idle into the stalled state, and from then on nothing
        // changes until the timeout.
        port.stateHandler (c.start + 5);
        ASSERT_EQ (port.rdmState, stalled);

        port.stateHandler (c.start + c.elapsed);
        EXPECT_EQ (port.busy, c.stillBusy);
        EXPECT_EQ (port.rdmState, c.stillBusy ? stalled : RDM_IDLE);
        EXPECT_EQ (line.log.contains ("Rdm cmd timeout"), ! c.stillBusy);
        // A new request is accepted only once the timeout has freed the port.
        EXPECT_EQ (port.requestCmd (c.start + c.elapsed, RDM_SET_IDENTIFY, 1, 0, false, false), ! c.stillBusy);
    }
}

// A second request while busy is refused unless forced; a forced one takes over, so the address
// ACK that arrives afterwards is not stored and the address stays 1.
TEST (RDMPort, RequestOnABusyPort)
{
    const struct
    {
        const char* name;
        bool forced;
        std::vector<const char*> frames;
        int addressAfter;
    } cases[] = {
        { "refused without force", false, { setAddress513A }, 513 },
        { "forced, replaces the running command", true, { setAddress513A, identifyOnA }, 1 },
    };

    const auto addressAck = hex ("CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 F0 00 05 5F");
    const auto identifyAck = hex ("CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 10 00 00 04 7F");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA).dmxStartAddress = 1;
        // Only the IDENTIFY request is answered: frame[21] is the high byte of the PID, 0x10 for
        // IDENTIFY_DEVICE and 0x00 for DMX_START_ADDRESS.
        line.farEnd = [&identifyAck] (const Bytes& frame, size_t) {
            return frame[21] == 0x10 ? std::vector<Bytes> { identifyAck } : std::vector<Bytes>();
        };

        line.port.requestCmd (line.now, RDM_SET_DMX_ADDRESS, 513, 0, false, false);
        line.pass();
        line.pass();
        ASSERT_EQ (line.sent.size(), 1u);

        EXPECT_EQ (line.port.requestCmd (line.now, RDM_SET_IDENTIFY, 1, 0, false, c.forced), c.forced);
        // requestedState holds the request waiting for the idle state, RDM_IDLE when there is
        // none.
        EXPECT_EQ (line.port.requestedState, c.forced ? RDM_SET_IDENTIFY : RDM_IDLE);

        // The address ACK arrives in the next pass: it counts only while its command runs.
        line.incoming.push_back (addressAck);
        line.pass();
        EXPECT_EQ (line.log.contains ("Rdm cmd forced"), c.forced);
        EXPECT_EQ (line.log.contains ("rdmState: 36"), c.forced);

        line.run (1000);
        ASSERT_EQ (line.sent.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ (line.sent[i].bytes, hex (c.frames[i])) << i;
        EXPECT_EQ (line.port.getDeviceAtIndex (0)->dmxStartAddress, c.addressAfter);
        EXPECT_FALSE (line.port.busy);
    }
}

// The reply arrives in chunks of 10, 20 and 15 bytes on three passes; only after the last chunk is
// the frame checked and stored, and rxFrame then holds the whole reply.
TEST (RDMPort, ReplySplitOverReadsArrivesAsOneBlock)
{
    UsbLine line;
    auto& device = line.addDevice (uidA);
    const auto reply = hex (deviceInfoA);
    line.farEnd = [&reply] (const Bytes&, size_t index) {
        if (index > 0)
            return std::vector<Bytes>();
        return std::vector<Bytes> { Bytes (reply.begin(), reply.begin() + 10),
                                    Bytes (reply.begin() + 10, reply.begin() + 30),
                                    Bytes (reply.begin() + 30, reply.end()) };
    };

    line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false);
    line.pass();
    line.pass();
    ASSERT_EQ (line.sent.size(), 1u);

    for (int read = 1; read <= 2; ++read)
    {
        line.pass();
        EXPECT_TRUE (line.port.isRXBusy (line.now)) << read;
        expectUntouched (device);
    }

    line.pass();
    expectDeviceInfoA (device);
    ASSERT_EQ (line.port.rxFrame.length, reply.size());
    EXPECT_EQ (Bytes (line.port.rxFrame.bytes(), line.port.rxFrame.bytes() + reply.size()), reply);

    // An accepted reply ends the command, so no retry follows.
    line.run (500);
    EXPECT_EQ (line.sent.size(), 1u);
}

// The receive window opens when the request is written and closes 50 ms after the last read: with
// no reads it closes at 50, and with reads up to 80 it closes at 80 + 50 = 130.
TEST (RDMPort, ReceiveWindowClosesAfterTheLineFallsSilent)
{
    const struct
    {
        const char* name;
        std::vector<uint32> readsAt; // ms after the request
        uint32 closesAt;
        int frameState;
    } cases[] = {
        { "nothing arrives", {}, 50, 2 },
        { "bytes 20 ms apart, longer than the window", { 20, 40, 60, 80 }, 130, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UsbLine line;
        line.addDevice (uidA);
        QKRDMPort& port = line.port;

        port.requestCmd (1000, RDM_SET_IDENTIFY, 1, 0, false, false);
        port.stateHandler (1005);
        port.stateHandler (1010); // request sent, 50 ms window from here
        const uint32 t0 = 1010;

        const Bytes chunk { 0x11, 0x22, 0x33 };
        for (auto at : c.readsAt)
        {
            // Each read lands while the window is still open, because it comes 20 ms after the
            // previous read.
            ASSERT_TRUE (port.isRXBusy (t0 + at)) << at;
            port.appendRX (chunk.data(), chunk.size());
            port.isRXBusy (t0 + at);
            port.rxStartTime = t0 + at;
        }

        // One millisecond before the expected close the port is still receiving, so the close time
        // is exact.
        EXPECT_TRUE (port.isRXBusy (t0 + c.closesAt - 1));
        EXPECT_FALSE (port.isRXBusy (t0 + c.closesAt));
        EXPECT_EQ (port.rxFrame.frameState, c.frameState);
        EXPECT_EQ (port.rxFrame.length, c.readsAt.size() * chunk.size());
        EXPECT_EQ (port.rxMode, 0);
    }
}

// rxFrame holds at most 513 bytes; appendRX returns how many bytes it took, so 600 offered bytes
// give 513 and a full frame takes none.
TEST (RDMPort, ReceiveFrameNeverPassesItsBlock)
{
    UsbLine line;
    auto& device = line.addDevice (uidA);
    QKRDMPort& port = line.port;

    const Bytes flood (600, 0x55);
    EXPECT_EQ (port.appendRX (flood.data(), flood.size()), 513u);
    EXPECT_EQ (port.rxFrame.length, 513u);
    EXPECT_EQ (port.rxRoom(), 0u);
    EXPECT_EQ (port.appendRX (flood.data(), 1), 0u);

    // A filler that overstates the length while a reply is awaited.
    port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false);
    line.pass();
    line.pass();
    ASSERT_EQ (port.rdmState, RDM_GET_DEVICE_INFO_RX);
    // Filling the whole capacity and overstating the length to 4000 checks that the pass clamps
    // the length back to 513 and stores nothing.
    std::fill (port.rxFrame.bytes(), port.rxFrame.bytes() + port.rxFrame.capacity(), (uint8) 0x55);
    port.rxFrame.length = 4000;

    line.pass();
    EXPECT_EQ (port.rxFrame.length, 513u);
    EXPECT_EQ (port.rxRoom(), 0u);
    expectUntouched (device);
}

// With no devices, a request over all devices sets requestedLast to -1, writes nothing and returns
// to idle within four passes.
TEST (RDMPort, RequestOverAllDevicesOfAnEmptyPortEndsIdle)
{
    UsbLine line;
    ASSERT_TRUE (line.port.requestCmd (line.now, RDM_GET_DEVICE_INFO, 0, 0, true, false));
    EXPECT_EQ (line.port.requestedLast, -1);

    line.run (20);
    EXPECT_TRUE (line.sent.empty());
    EXPECT_FALSE (line.port.busy);
    EXPECT_EQ (line.port.rdmState, RDM_IDLE);
}

// addDeviceIfNew returns true for a new UID; for a known UID it returns false and updates the
// control field and binding UID but keeps the rest, such as the start address.
TEST (RDMPort, DeviceListByUid)
{
    QKRDMPort port;
    EXPECT_TRUE (port.addDeviceIfNew (0x4D, 0x56, 0x12, 0x34, 0x56, 0x78, 0x0001, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE (port.addDeviceIfNew (0x4D, 0x56, 0x12, 0x34, 0x56, 0x79, 0x0000, 0, 0, 0, 0, 0, 0));
    port.getDeviceAtIndex (0)->dmxStartAddress = 17;
    port.getDeviceAtIndex (1)->subDevice = 2;

    EXPECT_FALSE (port.addDeviceIfNew (0x4D, 0x56, 0x12, 0x34, 0x56, 0x78, 0x0100, 1, 2, 3, 4, 5, 6));
    ASSERT_EQ (port.devices.size(), 2);
    const auto* first = port.getDeviceAtIndex (0);
    EXPECT_EQ (first->controlField, 0x0100);
    EXPECT_EQ (first->bindingUid[5], 6);
    EXPECT_EQ (first->dmxStartAddress, 17);

    // UIDs match in either letter case, and a device with a sub-device matches only with its
    // ".sub" suffix, so the bare UID of the second device gives -1.
    EXPECT_EQ (port.getDeviceIndexFromUid ("4D:56:12:34:56:78"), 0);
    EXPECT_EQ (port.getDeviceIndexFromUid ("4d:56:12:34:56:79"), -1);
    EXPECT_EQ (port.getDeviceIndexFromUid ("4d:56:12:34:56:79.2"), 1);
    // Indexes below 0 or at the list size give nullptr.
    EXPECT_EQ (port.getDeviceAtIndex (-1), nullptr);
    EXPECT_EQ (port.getDeviceAtIndex (2), nullptr);
    // Each entry is the lower-case UID, then ".sub" when the sub-device is not 0, then ".address".
    EXPECT_EQ (port.devicesToString (", "), "4d:56:12:34:56:78.17, 4d:56:12:34:56:79.2.0");
}
