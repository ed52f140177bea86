/*
 * Checks that each kind of Art-Net packet the tool sends to a simulated board decodes cleanly in
 * tshark and carries the expected field values. Capture starts tshark in the background on one
 * link and only returns once a probe shows in tshark's output. After stop() it reads the file back
 * as one tab-separated line per packet sent from port 6454. The test runs discovery, queues one
 * packet of each kind, stops the capture and builds the field list from tshark's own catalogue. It
 * then checks each decoded packet, in send order, against an expected map and the fields allowed
 * for its opcode.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKArtNet.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimBoardPeer.h"

#include <map>
#include <signal.h>

// What the tool puts on the wire, as an independent decoder (Wireshark's tshark) reads it.

namespace
{
    // Adds nothing of its own: all set-up and tear-down come from qktest::PrivateNetworkTest.
    struct ArtNetWire : qktest::PrivateNetworkTest
    {

    };

    // tshark capturing on one link of this namespace into a file, bounded in time; stopped
    // (by its own process id) when the object goes.
    class Capture
    {
    public:
        // Returns once a probe from `from` to `to` (not from port 6454, so decode leaves it out)
        // shows in tshark's live summary: "Capturing on" comes before packets are really seen.
        Capture (const String& link, int maxSeconds, const String& from, const String& to)
        {
            // The TemporaryFile's path becomes a directory holding the capture file, both logs,
            // the pid file and the decoded fields.
            dir.getFile().createDirectory();
            const auto log = file ("tshark.log");
            // The shell starts tshark in the background. The -f filter keeps only UDP port 6454,
            // and -a duration stops it after maxSeconds even if stop() is never reached. With -P
            // and -l a line-buffered packet summary goes to the log while -w writes the file, and
            // $! stores tshark's process id.
            qktest::run ("tshark -i " + link + " -f 'udp port 6454' -a duration:" + String (maxSeconds) + " -P -l -w '"
                         + file ("wire.pcapng") + "' > '" + log + "' 2>&1 & echo $! > '" + file ("pid") + "'");
            // A missing or unreadable pid file yields 0. That leaves ok() false and makes stop()
            // do nothing.
            pid = File (file ("pid")).loadFileAsString().trim().getIntValue();

            // The probe binds to an ephemeral port on the source address. Its packets pass the
            // capture filter by destination port, but decode's udp.srcport == 6454 filter drops
            // them.
            testnet::UDPPeer probe;
            if (pid <= 0 || ! probe.bind (from.toStdString(), 0))
                return;
            // Up to 300 probes, each followed by a wait of up to 100 ms for the source address to
            // appear in the summary: about 30 s at most. If it never appears, started stays false
            // and ok() reports it.
            for (int i = 0; i < 300 && ! started; ++i)
            {
                probe.sendTo (to.toStdString(), 6454, { 'p', 'r', 'o', 'b', 'e' });
                started = qktest::pumpUntil ([&] { return File (log).loadFileAsString().contains (from); }, 100);
            }
        }

        ~Capture()
        {
            // Stopping first means tshark is no longer writing when the directory is deleted.
            stop();
            dir.getFile().deleteRecursively();
        }

        // Both must hold: a process id was read and a probe was seen in tshark's summary.
        bool ok() const { return started && pid > 0; }
        String log() const { return File (file ("tshark.log")).loadFileAsString(); }

        // Ends the capture and waits until the file is complete.
        void stop()
        {
            // Once stopped, or if tshark never started, nothing is signalled, so the destructor's
            // call after an explicit stop() does nothing.
            if (pid <= 0)
                return;
            // SIGINT lets tshark close its capture file properly. The loop waits up to 500 × 10 ms
            // = 5 s for its /proc entry to vanish, then gives up without reporting.
            kill (pid, SIGINT);
            for (int i = 0; i < 500 && File ("/proc/" + String (pid)).exists(); ++i)
                Thread::sleep (10);
            pid = 0;
        }

        // The packets the tool sent, one line per packet: fields separated by tabs.
        StringArray decode (const String& fromAddress, const StringArray& fields) const
        {
            // -Y keeps only packets from the tool's address and port 6454, which excludes the
            // probes. -T fields prints one line per packet, with one tab-separated column per
            // requested field in request order. occurrence=a with aggregator=, joins repeated
            // occurrences of one field with commas.
            String command = "tshark -r '" + file ("wire.pcapng") + "' -Y 'ip.src == " + fromAddress
                           + " && udp.srcport == 6454' -T fields -E separator=/t -E occurrence=a -E aggregator=,";
            for (auto& f : fields)
                command << " -e " << f;
            command << " > '" << file ("fields.txt") << "' 2> '" << file ("read.log") << "'";
            // On failure the result is a single line with tshark's error text. It fails the
            // caller's packet-count check and appears in its message.
            if (qktest::run (command) != 0)
                return { "tshark -r failed: " + File (file ("read.log")).loadFileAsString() };
            // trimEnd keeps a final newline from producing an extra line, and removeEmptyStrings
            // drops any blank line left.
            auto result = StringArray::fromLines (File (file ("fields.txt")).loadFileAsString().trimEnd());
            result.removeEmptyStrings();
            return result;
        }

    private:
        String file (const String& name) const { return dir.getFile().getChildFile (name).getFullPathName(); }

        // Used as a directory rather than a file: the constructor creates it and the destructor
        // deletes it with all its contents.
        TemporaryFile dir;
        int pid = 0;
        bool started = false;
    };
}

TEST_F (ArtNetWire, TsharkDecodesEveryKindOfPacketTheToolSends)
{
    // Without tshark there is no independent decoder, so the test is skipped rather than failed.
    if (! File ("/usr/bin/tshark").existsAsFile())
        GTEST_SKIP() << "tshark (Debian package tshark) is not installed: the wire decode is not checked";

    PeerNetwork net (47);
    ASSERT_TRUE (net.ok()) << net.error();
    SimZDaxBoard::State state;
    // A universe the tool cannot know in advance: the check after discovery shows the node record
    // took it from the board.
    state.artNetUniverse = 0x0234;
    SimBoardPeer peer (net, state);
    ASSERT_TRUE (peer.ok());
    db = std::make_unique<AppDB>();

    // The 60 s bound ends tshark even if the test stops early and never calls stop().
    Capture capture ("qka47", 60, net.toolAddress, net.peerAddress);
    ASSERT_TRUE (capture.ok()) << capture.log();

    // One of each: ArtPoll (to both broadcast records), then to the node found ArtIpProg,
    // ArtAddress, ArtTodControl, ArtRdm, ArtTodRequest and ArtDmx.
    auto& art = *appDB->artNet;
    art.findInterfaces();
    // Discovery is over once an interface appears at index 0; its ArtPoll packets are the first
    // two expected.
    ASSERT_TRUE (qktest::pumpUntil ([] { return appDB->rdmInterfaces->getInterfaceAtIndex (0) != nullptr; }, 30000));
    auto* node = dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->getInterfaceAtIndex (0));
    ASSERT_NE (node, nullptr);
    {
        const ScopedLock nl (node->nodeLock);
        ASSERT_EQ (node->artNetUniverse, 0x0234);
    }
    // At least two entries must reach the peer before anything else is queued, matching the two
    // ArtPoll packets the expected list starts with.
    ASSERT_TRUE (peer.waitFor ([] (auto& d) { return d.size() >= 2; }, 30000));

    art.addOpIpProgToTXQueue (node, 0);
    // 0x0123 splits into Net 1, Sub-Net 2 and universe 3. The expected ArtAddress shows these as
    // netswitch_net 1, subswitch_sub 2 and swout_1 0x83, which is 3 with the Art-Net program bit
    // 0x80.
    art.addOpAddressToTXQueue (node, 0x0123);
    // The board answers the ArtAddress with a reply that carries its new base; the pass below
    // sends from whatever base the node has, so it waits for that reply first.
    ASSERT_TRUE (qktest::pumpUntil ([node]
    {
        const ScopedLock nl (node->nodeLock);
        return node->artNetUniverse == 0x0123;
    }, 30000));
    art.addOpTodControlToTXQueue (node);
    auto* port = node->ports[0];
    ASSERT_NE (port, nullptr);
    // A non-zero pending length lets the check after addOpRdmToTXQueue show that queueing the
    // ArtRdm clears it.
    port->txFrame.length = 26;
    art.addOpRdmToTXQueue (node, port);
    EXPECT_EQ (port->txFrame.length, 0u) << "the port's pending frame is dropped";
    node->discoveryStart (Time::getMillisecondCounter());
    node->dmxEngaged = true;
    // Index 1 is the universe sent. The expected ArtDmx universe is 292, the new base 0x0123 (291)
    // plus 1, with a full 512-byte length.
    node->outputUniverses[1]->setChannelValue (0, 200);
    node->outputUniverses[1]->dirty = true;
    // One pass of the interfaces' state handler is expected to send the ArtTodRequest started by
    // discoveryStart and the ArtDmx for the dirty universe.
    appDB->rdmInterfaces->stateHandler (Time::getMillisecondCounter(), nullptr, &art);

    // Eight entries are the two polls plus the six node packets. The extra 300 ms of message
    // pumping lets the last packets reach the capture before it stops.
    ASSERT_TRUE (peer.waitFor ([] (auto& d) { return d.size() >= 8; }, 30000));
    qktest::pumpMessages (300);
    // The file is read only after tshark has exited, so the decode sees complete packets.
    capture.stop();

    // Every Art-Net field that this tshark knows, so that any field it decodes shows.
    StringArray fields { "frame.protocols", "_ws.malformed", "_ws.expert", "udp.dstport", "ip.dst" };
    {
        ChildProcess list;
        // tshark -G fields prints one tab-separated line per known field. Lines of type F carry
        // the filter name in column 2, and only the artnet. ones are added.
        ASSERT_TRUE (list.start (StringArray { "tshark", "-G", "fields" }, ChildProcess::wantStdOut));
        for (auto& line : StringArray::fromLines (list.readAllProcessOutput()))
        {
            StringArray columns;
            columns.addTokens (line, "\t", "");
            if (columns.size() > 2 && columns[0] == "F" && columns[2].startsWith ("artnet."))
                fields.add (columns[2]);
        }
        // If the catalogue format changed and no Art-Net fields were found, the test stops here
        // rather than passing vacuously.
        ASSERT_TRUE (fields.contains ("artnet.header.opcode") && fields.contains ("artnet.output.universe"));
    }
    const auto lines = capture.decode (net.toolAddress, fields);

    std::vector<std::map<String, String>> packets;
    for (auto& line : lines)
    {
        StringArray values;
        values.addTokens (line, "\t", "");
        std::map<String, String> packet;
        // Empty columns are left out of the map, so count() can test whether tshark decoded a
        // field at all. An index past the line's last column gives an empty String and is left out
        // too.
        for (int i = 0; i < fields.size(); ++i)
            if (values[i].isNotEmpty())
                packet[fields[i]] = values[i];
        packets.push_back (packet);
    }

    const String nodeAddress = net.peerAddress;
    using Expected = std::map<String, String>;
    // In the order the tool sends them. ip.dst tells the two ArtPoll packets apart: subnet
    // broadcast first, then limited broadcast.
    const std::vector<Expected> expected {
        { { "artnet.header.opcode", "0x2000" }, { "ip.dst", "198.18.47.255" },
          { "artnet.poll.talktome", "0x01" }, { "artnet.poll.diag_priority", "0" } },
        { { "artnet.header.opcode", "0x2000" }, { "ip.dst", "255.255.255.255" },
          { "artnet.poll.talktome", "0x01" }, { "artnet.poll.diag_priority", "0" } },
        { { "artnet.header.opcode", "0xf800" }, { "ip.dst", nodeAddress },
          { "artnet.ip_prog.command", "0x00" }, { "artnet.ip_prog.ip", "0.0.0.0" },
          { "artnet.ip_prog.sm", "0.0.0.0" }, { "artnet.ip_prog.port", "0" } },
        { { "artnet.header.opcode", "0x6000" }, { "ip.dst", nodeAddress },
          { "artnet.address.netswitch_net", "1" }, { "artnet.address.netswitch_write", "1" },
          { "artnet.address.subswitch_sub", "2" }, { "artnet.address.subswitch_write", "1" },
          { "artnet.address.swout_1", "0x83" }, { "artnet.address.swout_2", "0x7f" },
          { "artnet.address.swin_1", "0x7f" }, { "artnet.address.command", "0x00" } },
        { { "artnet.header.opcode", "0x8200" }, { "ip.dst", nodeAddress },
          { "artnet.tod_control.net", "0x00" }, { "artnet.tod_control.command", "0x01" },
          { "artnet.tod_control.address", "0x00" } },
        // No RDM packet follows the address: the dissector reports it cut short (and, reading
        // RdmVer 0 as the older layout, bytes 12 to 21 as filler and spare).
        { { "artnet.header.opcode", "0x8300" }, { "ip.dst", nodeAddress },
          { "artnet.filler", "0000" }, { "artnet.spare", "0000000000000000" },
          { "artnet.rdm.command", "0x01" }, { "artnet.rdm.address", "0x00" },
          { "_ws.malformed", "[Malformed Packet: ARTNET],_ws.malformed" },
          { "_ws.expert", "Expert Info (Error/Malformed): Malformed Packet (Exception occurred)" } },
        { { "artnet.header.opcode", "0x8000" }, { "ip.dst", nodeAddress },
          { "artnet.tod_request.net", "0x00" }, { "artnet.tod_request.command", "0x00" },
          { "artnet.tod_request.ad_count", "1" }, { "artnet.tod_request.address", "00" } },
        { { "artnet.header.opcode", "0x5000" }, { "ip.dst", nodeAddress },
          { "artnet.output.sequence", "0" }, { "artnet.output.physical", "0" },
          { "artnet.output.universe", "292" }, { "artnet.output.length", "512" } }, // 0x0123 + 1
    };

    // On a count mismatch, the raw decoded lines and tshark's capture log go into the failure
    // message.
    ASSERT_EQ (packets.size(), expected.size()) << lines.joinIntoString ("\n") << "\n" << capture.log();
    for (size_t i = 0; i < packets.size(); ++i)
    {
        auto& p = packets[i];
        SCOPED_TRACE ("packet " + std::to_string (i) + ": " + lines[(int) i].toStdString());
        EXPECT_TRUE (p["frame.protocols"].startsWith ("eth:ethertype:ip:udp:artnet"));
        // Malformation and expert info are expected only where the expected map lists them, which
        // is only for the ArtRdm.
        EXPECT_EQ (p.count ("_ws.malformed"), expected[i].count ("_ws.malformed"));
        EXPECT_EQ (p.count ("_ws.expert"), expected[i].count ("_ws.expert"));
        EXPECT_EQ (p.count ("artnet.excess_bytes"), 0u);
        EXPECT_EQ (p["artnet.header.id"], "Art-Net");
        EXPECT_EQ (p["artnet.header.protver"], "14");
        EXPECT_EQ (p["udp.dstport"], "6454");

        // Every decoded field belongs to the header or to this kind of packet.
        static const std::map<String, String> section { { "0x2000", "artnet.poll." }, { "0xf800", "artnet.ip_prog." },
                                                        { "0x6000", "artnet.address." }, { "0x8000", "artnet.tod_request." },
                                                        { "0x8200", "artnet.tod_control." }, { "0x8300", "artnet.rdm." },
                                                        { "0x5000", "artnet.output." } };
        // Every expected opcode is a key of section, so at() finds the field prefix for this
        // packet's kind.
        const auto own = section.at (expected[i].at ("artnet.header.opcode"));
        for (auto& [field, value] : p)
        {
            // A field is allowed if it is outside artnet., in the header, under this kind's
            // prefix, or the field naming the kind itself. For own "artnet.poll." that is
            // "artnet." + "poll." minus its final dot, giving "artnet.poll". Filler, spare, data
            // and the one shared tod_control field are also allowed.
            const bool allowed = ! field.startsWith ("artnet.") || field.startsWith ("artnet.header")
                                 || field.startsWith (own) || field == "artnet." + own.fromFirstOccurrenceOf (".", false, false).dropLastCharacters (1)
                                 || field == "artnet.filler" || field == "artnet.spare" || field == "artnet.data"
                                 || field == "artnet.tod_control.universe"; // shown for ArtRdm too
            EXPECT_TRUE (allowed) << "unexpected field " << field << " = " << value;
        }
        // operator[] yields an empty String for a field tshark did not decode, so a missing field
        // fails with its name in the message.
        for (auto& [field, value] : expected[i])
            EXPECT_EQ (p[field], value) << field;
    }
}
