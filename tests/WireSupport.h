#pragma once

// Reading and scripting the simulated USB line for end-to-end tests of the driver and port.
// RDM frames are ANSI E1.20 messages: CC 01 len | dest UID | src UID | TN | port/resp type |
// msg count | sub-device | CC | PID | PDL | data | checksum (16-bit sum, high byte first).

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/SimD2XXBus.h"
#include "sim/TolvoBench.h"
#include "TestSupport.h"

namespace wire
{
using Bytes = std::vector<uint8_t>;

inline Bytes hex (const std::string& text)
{
    Bytes out;
    StringArray tokens;
    tokens.addTokens (String (text), " ", "");
    tokens.removeEmptyStrings();
    for (auto& t : tokens)
        out.push_back ((uint8_t) t.getHexValue32());
    return out;
}

inline std::string toHex (const Bytes& bytes)
{
    String s;
    for (auto b : bytes)
        s << String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase() << " ";
    return s.trimEnd().toStdString();
}

// Fixture 4D 56 12 34 56 78 and a second one ending in 79; the controller is 4D 56 FF 00 00 00.
inline constexpr uint8_t uidA[6] { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 };
inline constexpr uint8_t uidB[6] { 0x4D, 0x56, 0x12, 0x34, 0x56, 0x79 };
inline const char* const uidTextA = "4d:56:12:34:56:78";

// Requests.
inline const char* const getDeviceInfoA   = "CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BE";
inline const char* const getDeviceInfoB   = "CC 01 18 4D 56 12 34 56 79 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BF";
inline const char* const setAddress42A    = "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 00 2A 05 8C";
inline const char* const setAddress512A   = "CC 01 1A 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 00 F0 02 02 00 05 64";
inline const char* const identifyOnA      = "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 01 04 81";
inline const char* const identifyOffA     = "CC 01 19 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 30 10 00 01 00 04 80";

// Replies of fixture A. DEVICE_INFO: protocol 1.0, model 1234, category 0101, software 1.2.3.4,
// footprint 10, personality 2 of 5, start address 1, no sub-devices, one sensor.
inline const char* const deviceInfoA =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4B";
// The same with one flaw each (checksums recomputed unless the checksum is the flaw).
inline const char* const deviceInfoBadChecksum =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C";
inline const char* const deviceInfoFromB =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 79 00 00 00 00 00 21 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C";
inline const char* const deviceInfoSetClass =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 5B";
inline const char* const deviceInfoRequestClass =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 20 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4A";
inline const char* const deviceInfoShort18 =
    "CC 01 2A 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 12 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 05 48";
inline const char* const deviceInfoSubStart02 =
    "CC 02 2B 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 21 00 60 13 "
    "01 00 12 34 01 01 01 02 03 04 00 0A 02 05 00 01 00 00 01 05 4C";
// DEVICE_INFO of fixture B: model 1235, software 1.2.3.5, footprint 4, start address 0x21, no sensor.
inline const char* const deviceInfoB =
    "CC 01 2B 4D 56 FF 00 00 00 4D 56 12 34 56 79 00 00 00 00 00 21 00 60 13 "
    "01 00 12 35 01 01 01 02 03 05 00 04 01 01 00 21 00 00 00 05 62";
inline const char* const setAddressAckA  = "CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 00 F0 00 05 5F";
inline const char* const identifyAckA    = "CC 01 18 4D 56 FF 00 00 00 4D 56 12 34 56 78 00 00 00 00 00 31 10 00 00 04 7F";

// One frame as the line saw it: the chunk, its divisor, and whether a break came just before.
struct LineFrame
{
    Bytes bytes;
    uint16_t divisor = 0;
    bool afterBreak = false;
    uint32_t atMs = 0;
};

// The frames of a device's write log from entry `from` on; breaks fold into the next frame.
inline std::vector<LineFrame> framesOf (const SimD2XXDevice& device, size_t from = 0)
{
    std::vector<LineFrame> frames;
    bool pendingBreak = false;
    const auto& log = device.writes();
    for (size_t i = from; i < log.size(); ++i)
    {
        if (log[i].isBreak())
        {
            pendingBreak = true;
            continue;
        }
        frames.push_back ({ log[i].bytes, log[i].divisor, pendingBreak, log[i].atMs });
        pendingBreak = false;
    }
    return frames;
}

inline std::vector<LineFrame> rdmFramesOf (const SimD2XXDevice& device)
{
    std::vector<LineFrame> rdm;
    for (auto& f : framesOf (device))
        if (! f.bytes.empty() && f.bytes[0] == 0xCC)
            rdm.push_back (f);
    return rdm;
}

// A far end that answers each request (a break, then a 0xCC frame at divisor 12) with the chunks
// its script gives, each arriving after its delay on the bus clock.
class ScriptedLine : public SimLineDevice
{
public:
    struct Chunk
    {
        Bytes bytes;
        uint32_t delayMs = 0;
    };
    using Script = std::function<std::vector<Chunk> (const Bytes& request, size_t index)>;

    explicit ScriptedLine (Script s = {}) : script (std::move (s)) {}

    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override
    {
        if (divisor == 30 && bytes.size() == 1 && bytes[0] == 0x00)
        {
            breakSeen = true;
            return;
        }
        const bool request = breakSeen && divisor == 12 && ! bytes.empty() && bytes[0] == 0xCC;
        breakSeen = false;
        if (! request)
            return;

        requests.push_back (bytes);
        if (script)
            for (auto& chunk : script (bytes, requests.size() - 1))
                line.sendToHost (chunk.bytes, chunk.delayMs);
    }

    Script script;
    std::vector<Bytes> requests;

private:
    bool breakSeen = false;
};

// 512 distinct-looking channel values.
inline Bytes dmxPattern()
{
    Bytes values;
    for (int i = 0; i < 512; ++i)
        values.push_back ((uint8_t) (i * 7 + 3));
    return values;
}

inline Bytes dmxFrame (const Bytes& values)
{
    Bytes frame { 0x00 };
    frame.insert (frame.end(), values.begin(), values.end());
    return frame;
}
// A bench with one plugged Tolvo device, found and opened, and the log captured.
struct TolvoRig
{
    TolvoBench bench;
    qktest::LogCapture log;
    SimD2XXDevice* device = nullptr;
    QKTolvoRDMInterface* intf = nullptr;
    QKRDMPort* port = nullptr;

    ::testing::AssertionResult open (const std::string& serial = "TLV1")
    {
        if (! bench.ready())
            return bench.ready();
        device = &bench.bus.plug (serial);
        bench.findInterfaces();
        intf = bench.tolvoAt (0);
        if (intf == nullptr)
            return ::testing::AssertionFailure() << "no Tolvo interface was listed";
        port = intf->ports[0];
        return ::testing::AssertionSuccess();
    }

    QKRDMDevice& addDevice (const uint8_t* uid)
    {
        port->addDeviceIfNew (uid[0], uid[1], uid[2], uid[3], uid[4], uid[5], 0, 0, 0, 0, 0, 0, 0);
        return *port->devices.getLast();
    }

    bool untilIdle (uint32 maxMs = 2000)
    {
        return bench.tickUntil ([this] { return ! intf->isRdmBusy(); }, maxMs);
    }

    void fillDmx (const Bytes& values)
    {
        for (int i = 0; i < 512; ++i)
            port->dmxOut.setChannelValue (i, (int) values[(size_t) i]);
    }
};
} // namespace wire
