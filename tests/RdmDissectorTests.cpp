// An independent decoder checks the RDM on the line: Wireshark's RDM dissector reads every
// request the port wrote to the simulated bus, and the replies these tests feed the port.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "WireSupport.h"

using namespace wire;

namespace
{
// The shell exits with 0 only when both tshark and text2pcap are found on the PATH.
bool haveWireshark()
{
    return qktest::run ("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") == 0;
}

// The order of the -e options and of the columns tshark prints; dissect maps the values back by
// position, so this order must not change.
const char* const fields[] { "rdm.ssc", "rdm.cc", "rdm.pid", "rdm.checksum.status", "rdm.dst", "rdm.src", "rdm.tn",
                             "rdm.port_id", "rdm.rt", "rdm.mc", "rdm.sd", "rdm.pdl", "rdm.pd.dmx_start_address",
                             "rdm.pd.identify_device", "_ws.malformed", "_ws.expert" };

using Decoded = std::map<String, String>;

// Frames start at the 0xCC start code, which the DMX layer strips before the RDM dissector runs.
std::vector<Decoded> dissect (const std::vector<Bytes>& frames, const File& dir)
{
    // Writes a text2pcap hex dump: each line starts with a 6-digit hex offset and holds up to 16
    // bytes, and a blank line ends each frame so it becomes its own packet.
    String dump;
    for (auto& f : frames)
    {
        // Starting at index 1 skips the 0xCC start code, and the offset counts from the byte after
        // it.
        for (size_t at = 1; at < f.size(); at += 16)
        {
            dump << String::toHexString ((int) (at - 1)).paddedLeft ('0', 6);
            for (size_t i = at; i < std::min (f.size(), at + 16); ++i)
                dump << " " << String::toHexString ((int) f[i]).paddedLeft ('0', 2);
            dump << "\n";
        }
        dump << "\n";
    }

    const auto in = dir.getChildFile ("frames.txt");
    const auto pcap = dir.getChildFile ("frames.pcap");
    const auto out = dir.getChildFile ("fields.txt");
    EXPECT_TRUE (in.replaceWithText (dump));

    // Link type 147 is the first user DLT, and the -o option maps that DLT to the rdm dissector.
    String cmd = "text2pcap -q -l 147 " + in.getFullPathName().quoted() + " " + pcap.getFullPathName().quoted();
    EXPECT_EQ (qktest::run (cmd), 0) << cmd;

    cmd = "tshark -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"rdm\",\"0\",\"\",\"0\",\"\"' -r "
          + pcap.getFullPathName().quoted() + " -T fields -E separator='|'";
    for (auto* f : fields)
        cmd << " -e " << f;
    // tshark's stderr is discarded, so only field lines reach the output file.
    cmd << " > " << out.getFullPathName().quoted() << " 2>/dev/null";
    EXPECT_EQ (qktest::run (cmd), 0) << cmd;

    std::vector<Decoded> decoded;
    StringArray lines;
    lines.addLines (out.loadFileAsString());
    lines.removeEmptyStrings();
    // One output line per packet; a column that tshark leaves empty becomes an empty string in the
    // map.
    for (auto& line : lines)
    {
        StringArray values;
        values.addTokens (line, "|", "");
        Decoded d;
        for (int i = 0; i < (int) std::size (fields); ++i)
            d[fields[i]] = values[i];
        decoded.push_back (d);
    }
    return decoded;
}

// A checksum status of "1" means good; any malformed or expert entry fails the frame.
void expectSound (const Decoded& d)
{
    EXPECT_EQ (d.at ("rdm.checksum.status"), "1") << "checksum not good";
    EXPECT_EQ (d.at ("_ws.malformed"), "") << "malformed";
    EXPECT_EQ (d.at ("_ws.expert"), "");
}
} // namespace

TEST (RdmDissector, EveryRequestThePortSendsDecodesWithAGoodChecksum)
{
    // Skips instead of failing when the tools are missing, so the rest of the suite still runs.
    if (! haveWireshark())
        GTEST_SKIP() << "tshark or text2pcap is not installed: the Wireshark RDM check did not run";

    // Nothing answers, so every request goes out three times whatever a fixture would make of it.
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    rig.addDevice (uidA);
    rig.addDevice (uidB);
    // A third entry with B's UID and sub-device 3 makes the port address a sub-device.
    auto* sub = new QKRDMDevice (0x4D, 0x56, 0x12, 0x34, 0x56, 0x79, 0, 0, 0, 0, 0, 0, 0);
    sub->subDevice = 3;
    rig.port->devices.add (sub);

    // Each request runs until the port is idle again; DEVICE_INFO goes to all three entries and
    // each other request to one, giving the seven rows below.
    const std::function<void()> requests[] {
        [&] { rig.intf->getCmd_DeviceInfo (rig.bench.now); },
        [&] { rig.intf->setCmd_DMXAddress (rig.bench.now, String (uidTextA), (uint16) 42); },
        [&] { rig.intf->setCmd_DMXAddress (rig.bench.now, 0, 0, (uint16) 512); },
        [&] { rig.intf->setCmd_Identify (rig.bench.now, uidTextA, 1); },
        [&] { rig.intf->setCmd_Identify (rig.bench.now, uidTextA, 0); },
    };
    for (auto& r : requests)
    {
        r();
        ASSERT_TRUE (rig.untilIdle());
    }

    struct Expected
    {
        const char* cc;
        const char* pid;
        const char* dst;
        const char* sd;
        const char* pdl;
        const char* address;
        const char* identify;
    };
    const Expected each[] {
        { "0x20", "0x0060", "4d5612345678", "0", "0", "", "" },
        { "0x20", "0x0060", "4d5612345679", "0", "0", "", "" },
        { "0x20", "0x0060", "4d5612345679", "3", "0", "", "" },
        { "0x30", "0x00f0", "4d5612345678", "0", "2", "42", "" },
        { "0x30", "0x00f0", "4d5612345678", "0", "2", "512", "" },
        { "0x30", "0x1000", "4d5612345678", "0", "1", "", "0x01" },
        { "0x30", "0x1000", "4d5612345678", "0", "1", "", "0x00" },
    };
    std::vector<Expected> expected;
    for (auto& e : each)
        expected.insert (expected.end(), 3, e);

    std::vector<Bytes> frames;
    for (auto& f : framesOf (*rig.device))
    {
        // Every request must follow a break with divisor 12, the normal line settings.
        EXPECT_TRUE (f.afterBreak);
        EXPECT_EQ (f.divisor, 12);
        frames.push_back (f.bytes);
    }
    ASSERT_EQ (frames.size(), expected.size());

    // The temporary path is made into a directory for the three work files and removed once they
    // are decoded.
    const auto dir = File::createTempFile ("rdm-dissector");
    ASSERT_TRUE (dir.createDirectory());
    const auto decoded = dissect (frames, dir);
    dir.deleteRecursively();

    ASSERT_EQ (decoded.size(), frames.size());
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        SCOPED_TRACE (toHex (frames[i]));
        const auto& d = decoded[i];
        const auto& e = expected[i];
        expectSound (d);
        EXPECT_EQ (d.at ("rdm.ssc"), "0x01");
        EXPECT_EQ (d.at ("rdm.cc"), e.cc);
        EXPECT_EQ (d.at ("rdm.pid"), e.pid);
        EXPECT_EQ (d.at ("rdm.dst"), e.dst);
        EXPECT_EQ (d.at ("rdm.src"), "4d56ff000000");
        EXPECT_EQ (d.at ("rdm.tn"), "0");
        EXPECT_EQ (d.at ("rdm.port_id"), "0");
        EXPECT_EQ (d.at ("rdm.mc"), "0");
        EXPECT_EQ (d.at ("rdm.sd"), e.sd);
        EXPECT_EQ (d.at ("rdm.pdl"), e.pdl);
        EXPECT_EQ (d.at ("rdm.pd.dmx_start_address"), e.address);
        EXPECT_EQ (d.at ("rdm.pd.identify_device"), e.identify);
    }
}

// Checks that each named test frame decodes as its name says; a checksum status of "" means the
// dissector did not reach the checksum, as for the short frame, which it reports as malformed.
TEST (RdmDissector, FramesOfTheseTestsAreWhatTheirNamesSay)
{
    if (! haveWireshark())
        GTEST_SKIP() << "tshark or text2pcap is not installed: the Wireshark RDM check did not run";

    const struct
    {
        const char* name;
        const char* frame;
        const char* cc;
        const char* pid;
        const char* src;
        const char* checksum; // "1" good, "0" bad, "" not reached
        bool malformed;
    } cases[] {
        { "getDeviceInfoA", getDeviceInfoA, "0x20", "0x0060", "4d56ff000000", "1", false },
        { "getDeviceInfoB", getDeviceInfoB, "0x20", "0x0060", "4d56ff000000", "1", false },
        { "setAddress42A", setAddress42A, "0x30", "0x00f0", "4d56ff000000", "1", false },
        { "setAddress512A", setAddress512A, "0x30", "0x00f0", "4d56ff000000", "1", false },
        { "identifyOnA", identifyOnA, "0x30", "0x1000", "4d56ff000000", "1", false },
        { "identifyOffA", identifyOffA, "0x30", "0x1000", "4d56ff000000", "1", false },
        { "deviceInfoA", deviceInfoA, "0x21", "0x0060", "4d5612345678", "1", false },
        { "deviceInfoB", deviceInfoB, "0x21", "0x0060", "4d5612345679", "1", false },
        { "deviceInfoFromB", deviceInfoFromB, "0x21", "0x0060", "4d5612345679", "1", false },
        { "deviceInfoBadChecksum", deviceInfoBadChecksum, "0x21", "0x0060", "4d5612345678", "0", false },
        { "deviceInfoShort18", deviceInfoShort18, "0x21", "0x0060", "4d5612345678", "", true },
        { "setAddressAckA", setAddressAckA, "0x31", "0x00f0", "4d5612345678", "1", false },
        { "identifyAckA", identifyAckA, "0x31", "0x1000", "4d5612345678", "1", false },
    };

    std::vector<Bytes> frames;
    for (auto& c : cases)
        frames.push_back (hex (c.frame));

    const auto dir = File::createTempFile ("rdm-dissector");
    ASSERT_TRUE (dir.createDirectory());
    const auto decoded = dissect (frames, dir);
    dir.deleteRecursively();

    ASSERT_EQ (decoded.size(), std::size (cases));
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& d = decoded[i];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (d.at ("rdm.cc"), c.cc);
        EXPECT_EQ (d.at ("rdm.pid"), c.pid);
        EXPECT_EQ (d.at ("rdm.src"), c.src);
        EXPECT_EQ (d.at ("rdm.checksum.status"), c.checksum);
        EXPECT_EQ (d.at ("_ws.malformed").isNotEmpty(), c.malformed);
    }
}
