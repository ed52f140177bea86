/*
 * Tests drive the tool's board endpoint and its Art-Net endpoint over a private network, against a
 * simulated board peer that lives in a network namespace of its own. Each test builds a
 * PeerNetwork, starts a SimBoardPeer and builds the database with makeDatabase. It then starts
 * discovery or sends hand-made datagrams from the peer side with sendFromPeer. It checks the bytes
 * the peer received, and the board's fields, which Fields reads under the node lock. Receive
 * threads fill the interface list asynchronously, so tests pump messages until a condition holds,
 * or until a marker datagram of job 0x97 is logged as "COM command success", which shows that
 * everything sent before it was analysed. statusA, statusB and their StatusValues give the
 * expected fields for a status reply of any length.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKArtNet.h"
#include "QKCOM.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimBoardPeer.h"

#include <functional>

// The board endpoint and the Art-Net endpoint against a simulated board that answers on the
// wire from a namespace of its own.

namespace
{
    using Bytes = std::vector<uint8>;
    // The board endpoint's UDP port; artPort below is the standard Art-Net UDP port.
    constexpr int comPort = 4150;
    constexpr int artPort = 6454;

    // loadFromHexString skips characters that aren't hex digits, so spaced text such as "00 01 97"
    // gives three bytes.
    Bytes fromHex (const String& text)
    {
        MemoryBlock block;
        block.loadFromHexString (text);
        return Bytes (static_cast<const uint8*> (block.getData()),
                      static_cast<const uint8*> (block.getData()) + block.getSize());
    }

    // toHexString's default group size puts a space between bytes, so the result reads like "00 01
    // 97", in upper case so it compares equal to norm's output.
    String hex (const Bytes& b)
    {
        return String::toHexString (b.data(), (int) b.size()).toUpperCase();
    }

    // Round-trips expected text through bytes, so literals in any spacing or case compare equal to
    // hex of received bytes.
    String norm (const String& hexText) { return hex (fromHex (hexText)); }

    // Pads with zeros or truncates a copy: resized (statusB, 13) keeps the length field, job byte,
    // flags, byte4, word5 and MAC, and drops the rest.
    Bytes resized (Bytes b, size_t n)
    {
        b.resize (n, 0);
        return b;
    }

    // Overwrites the two leading bytes with a big-endian length, which counts the bytes after it:
    // statusA's "00 2C" is 44 for 46 bytes. The logged header adds the two back, so withLength (…,
    // 60) logs header=62 and 0xFFFF logs 65537. The input needs at least two bytes.
    Bytes withLength (Bytes b, uint16 l)
    {
        b[0] = (uint8) (l >> 8);
        b[1] = (uint8) l;
        return b;
    }

    const String boardMacHex = "02 5A 44 41 58 01";
    // Built from the six bytes of boardMacHex; the temporary vector lives until the end of this
    // full expression.
    const MACAddress boardMac (fromHex (boardMacHex).data());

    // Every field of a board that a reply can touch, read under its lock.
    struct Fields
    {
        // -1 matches no interface kind, so a snapshot that never read a board can't pass as one.
        int kind = -1;
        String ip, mac, netMask, address21, address35, address39, description;
        StringArray models;
        int nodePort = 0, flags = 0, byte4 = 0, word5 = 0, byte30 = 0, spi = 0, universes = 0,
            byte43 = 0, word44 = 0, currentModel = 0;
        // Set by the tool only once a reply of that kind has been stored; text() prints them as
        // four digits in this order.
        bool descriptionValid = false, statusValid = false, extendedValid = false, modelsValid = false;

        // The whole snapshot is taken under nodeLock, so a receive thread storing a reply can't
        // leave it half old and half new; type is atomic and read by load().
        static Fields of (QKZDaxRDMInterface& b)
        {
            const ScopedLock nl (b.nodeLock);
            Fields f;
            f.kind = (int) b.type.load();
            f.ip = b.nodeIP.toString();
            f.mac = b.nodeMAC.toString();
            f.netMask = b.nodeNetMask.toString();
            f.address21 = b.statusAddress21.toString();
            f.address35 = b.statusAddress35.toString();
            f.address39 = b.statusAddress39.toString();
            f.description = b.description;
            f.models = b.deviceModels;
            f.nodePort = b.nodePort;
            f.flags = b.statusFlags;
            f.byte4 = b.statusByte4;
            f.word5 = b.statusWord5;
            f.byte30 = b.statusByte30;
            f.spi = b.spiClockSpeed;
            f.universes = b.universesPerPort;
            f.byte43 = b.statusByte43;
            f.word44 = b.statusWord44;
            f.currentModel = b.currentDeviceModel;
            f.descriptionValid = b.descriptionValid;
            f.statusValid = b.statusValid;
            f.extendedValid = b.extendedStatusValid;
            f.modelsValid = b.deviceModelsValid;
            return f;
        }

        // One line per field, so a failed comparison names the fields that differ.
        std::string text() const
        {
            StringArray l;
            l.add ("kind=" + String (kind));
            l.add ("ip=" + ip);
            l.add ("mac=" + mac);
            l.add ("netMask=" + netMask);
            l.add ("nodePort=" + String (nodePort));
            // Flags and the byte and word fields print in hex, so they match the byte values in
            // the status literals below.
            l.add ("flags=" + String::toHexString (flags));
            l.add ("byte4=" + String::toHexString (byte4));
            l.add ("word5=" + String::toHexString (word5));
            l.add ("address21=" + address21);
            l.add ("byte30=" + String::toHexString (byte30));
            l.add ("spi=" + String (spi));
            l.add ("universes=" + String (universes));
            l.add ("address35=" + address35);
            l.add ("address39=" + address39);
            l.add ("byte43=" + String::toHexString (byte43));
            l.add ("word44=" + String::toHexString (word44));
            l.add ("description=" + description);
            l.add ("models=" + models.joinIntoString ("|"));
            l.add ("currentModel=" + String (currentModel));
            // Four digits for description, status, extended and models validity: "1111" once all
            // four replies have been stored.
            l.add ("valid=" + String ((int) descriptionValid) + String ((int) statusValid)
                   + String ((int) extendedValid) + String ((int) modelsValid));
            return l.joinIntoString ("\n").toStdString();
        }
    };

    // What a status reply carries, field by field, and from which length each part is read.
    struct StatusValues
    {
        int flags, byte4, word5;
        String netMask, address21;
        int nodePort, byte30, spi, universes;
        String address35, address39;
        int byte43, word44;

        // The names give the byte offsets: address21 starts at offset 21, byte30 is offset 30 and
        // word44 offsets 44–45. A part is applied only when n covers its last byte. Under 13 bytes
        // nothing changes; 13 reaches the MAC's end and sets flags, byte4, word5 and statusValid;
        // 27 covers the port at 25–26; 43 covers address39 at 39–42 and sets extendedValid. With n
        // = 32, the fields up to spi come from this reply and the rest keep their earlier values.
        void applyTo (Fields& f, size_t n) const
        {
            if (n < 13)
                return;
            f.flags = flags; f.byte4 = byte4; f.word5 = word5; f.statusValid = true;
            if (n >= 27) { f.netMask = netMask; f.address21 = address21; f.nodePort = nodePort; }
            if (n >= 32) { f.byte30 = byte30; f.spi = spi; }
            if (n >= 35) f.universes = universes;
            if (n >= 43) { f.address35 = address35; f.address39 = address39; f.extendedValid = true; }
            if (n >= 44) f.byte43 = byte43;
            if (n >= 46) f.word44 = word44;
        }
    };

    // Two full status replies of the board whose fields all differ from each other.
    const Bytes statusA = fromHex ("00 2C CD 01 44 05 06" + boardMacHex + "E1 E2 E3 E4 FF FF FF 00 0A 00 00 01 36 19"
                                   "E5 E6 E7 30 28 E8 E9 04 0A 00 00 23 0A 00 00 27 43 44 45");
    // Read from statusA: word5 "05 06" is little-endian 0x0605, the port "36 19" is 0x1936 = 6454,
    // spi 0x28 = 40, and word44 "44 45" is 0x4544.
    const StatusValues valuesA { 0x01, 0x44, 0x0605, "255.255.255.0", "10.0.0.1", 6454, 0x30, 40, 4,
                                 "10.0.0.35", "10.0.0.39", 0x43, 0x4544 };
    const Bytes statusB = fromHex ("00 2C CD 21 55 78 56" + boardMacHex + "E1 E2 E3 E4 FF FF 00 00 0A 01 02 03 37 19"
                                   "E5 E6 E7 31 64 E8 E9 07 0A 01 02 23 0A 01 02 27 53 DC FE");
    // Read from statusB in the same way: "78 56" is 0x5678, "37 19" is 6455 and 0x64 is 100, so
    // each field differs from valuesA and a stored B field is told from A.
    const StatusValues valuesB { 0x21, 0x55, 0x5678, "255.255.0.0", "10.1.2.3", 6455, 0x31, 100, 7,
                                 "10.1.2.35", "10.1.2.39", 0x53, 0xFEDC };

    // The universe 0x0042 gives Art-Net tests a port address that differs from zero.
    SimZDaxBoard::State boardState()
    {
        SimZDaxBoard::State s;   // MAC 02:5A:44:41:58:01, status values as valuesA
        s.artNetUniverse = 0x0042;
        return s;
    }

    // Sends datagrams from an address in the peer namespace, in order, from one socket.
    bool sendFromPeer (const PeerNetwork& net, const String& from, int port, const std::vector<Bytes>& datagrams,
                       int gapMs = 0)
    {
        // sent stays false if the namespace can't be entered or the bind fails. The && sent after
        // each sendTo still attempts every datagram after a failure, but reports it. Binding port
        // 0 takes an ephemeral port, and all datagrams leave from that one socket.
        bool sent = false;
        const bool entered = testnet::runInNamespace (net.peerNamespace, [&]
        {
            testnet::UDPPeer peer;
            if (! peer.bind (from.toStdString(), 0))
                return;
            sent = true;
            for (auto& d : datagrams)
            {
                sent = peer.sendTo (net.toolAddress.toStdString(), port, d) && sent;
                if (gapMs > 0)
                    Thread::sleep (gapMs);
            }
        });
        // Both are needed: entering the namespace can succeed while the bind or a send fails.
        return entered && sent;
    }

    // A fixture on a private network; its helpers read the global appDB that makeDatabase builds.
    struct BoardNetwork : qktest::PrivateNetworkTest
    {


        // Every read of the list holds its lock, as the pages do: receive threads add to it.
        static int interfaceCount()
        {
            // The list's lock is held only for the size; a receive thread may add an entry right
            // after it is released.
            auto& list = *appDB->rdmInterfaces;
            const ScopedLock sl (list.getLock());
            return list.size();
        }

        // Art-Net nodes are QKZDaxRDMInterface objects too, with type telling them apart; the cast
        // gives null for any other entry.
        static QKZDaxRDMInterface* nodeAt (int index)
        {
            return dynamic_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->getInterfaceAtIndex (index));
        }

        // Extended status isn't required, so a board counts as read once its status, description
        // and models replies have been stored and its kind is Z-Dax.
        static bool fullyRead (int index)
        {
            auto* b = nodeAt (index);
            if (b == nullptr)
                return false;
            const auto f = Fields::of (*b);
            return f.kind == RDMIntfZDax && f.statusValid && f.descriptionValid && f.modelsValid;
        }

        static int pollRepliesAnalysed (const qktest::LogCapture& log)
        {
            int n = 0;
            for (auto& line : log.lines())
                if (line.startsWith ("AN_OpPollReply from "))
                    ++n;
            return n;
        }

        // Runs the board endpoint's discovery and pumps messages for up to 5 s until entry 0 is
        // fully read.
        static bool discoverBoard()
        {
            appDB->com->findInterfaces();
            return qktest::pumpUntil ([] { return fullyRead (0); }, 5000);
        }

        // Waits until the peer has handled the requests of discovery (two rounds of four)
        // and the tool has analysed every reply they drew: the peer sent its replies before
        // the marker, on the same link, so the marker's log line comes after them.
        static ::testing::AssertionResult settled (const PeerNetwork& net, const SimBoardPeer& peer,
                                                   const qktest::LogCapture& log, int requests = 8)
        {
            // The deadline covers the wait for the peer's requests only; the marker below has a 30
            // s wait of its own.
            const auto end = Time::getMillisecondCounter() + 30000;
            while (peer.handled() < requests)
            {
                if (Time::getMillisecondCounter() > end)
                    return ::testing::AssertionFailure() << "the peer handled " << peer.handled() << " requests";
                qktest::pumpMessages (5);
            }
            // Counting before the marker is sent keeps earlier successes from satisfying the wait
            // below.
            const int markers = log.count ("COM command success");
            // The marker goes from the board's own address, on the same link as its replies.
            if (! sendFromPeer (net, net.peerAddress, comPort, { fromHex ("00 01 97") }))
                return ::testing::AssertionFailure() << "marker not sent";
            if (! qktest::pumpUntil ([&] { return log.count ("COM command success") > markers; }, 30000))
                return ::testing::AssertionFailure() << "marker not analysed";
            return ::testing::AssertionSuccess();
        }

    };
}

TEST_F (BoardNetwork, DiscoveryAddsTheBoardAndItsRepliesFillEveryField)
{
    PeerNetwork net (41);
    ASSERT_TRUE (net.ok()) << net.error();
    auto state = boardState();
    state.artNetPort = 6455;   // differs from a new node's 6454, so the reply is seen to be read
    SimBoardPeer peer (net, state);
    ASSERT_TRUE (peer.ok());

    qktest::LogCapture log;
    makeDatabase();
    // On failure, prints the fields of whatever entry 0 holds, or says there is none.
    ASSERT_TRUE (discoverBoard()) << (nodeAt (0) ? Fields::of (*nodeAt (0)).text() : "no board");

    // Two discover requests (one per broadcast record); each reply asks for description,
    // status and models, in that order, at the board's own address.
    ASSERT_TRUE (peer.waitFor ([] (auto& d) { return d.size() >= 8; }, 30000));
    // Extra time after eight datagrams arrive lets any ninth one show up before the exact count is
    // checked.
    qktest::pumpMessages (200);
    const auto got = peer.received (comPort);
    // Eight datagrams: two discover broadcasts plus two rounds of three requests.
    ASSERT_EQ (got.size(), 8u);
    StringArray broadcasts, requests;
    for (auto& d : got)
    {
        EXPECT_EQ (d.from, net.toolAddress.toStdString());
        if (hex (d.bytes) == norm ("00 01 BE"))
            broadcasts.add (d.to);
        else
        {
            EXPECT_EQ (d.to, net.peerAddress.toStdString()) << hex (d.bytes);
            requests.add (hex (d.bytes));
        }
    }
    // The broadcasts may be sent in either order; a case-sensitive sort puts "198…" before "255…".
    broadcasts.sort (false);
    EXPECT_EQ (broadcasts, StringArray ("198.18.41.255", "255.255.255.255"));
    // Requests are compared in arrival order, so each round must arrive in the same order.
    const StringArray round { norm ("00 01 D6"), norm ("00 01 CC"), norm ("00 04 D2 08 00 00") };
    StringArray twoRounds (round);
    twoRounds.addArray (round);
    EXPECT_EQ (requests, twoRounds);

    EXPECT_EQ (interfaceCount(), 1);
    auto* board = nodeAt (0);
    {
        const ScopedLock nl (board->nodeLock);
        EXPECT_EQ (board->ports.size(), 1);
        EXPECT_EQ (board->outputUniverses.size(), 512);
    }
    EXPECT_EQ (board->getDescription(), "Z-Dax 4 Port Pixel Controller");

    // The expected snapshot starts from defaults, sets what discovery and the description and
    // models replies give, then applies valuesA at full length.
    Fields want;
    want.kind = RDMIntfZDax;
    want.ip = net.peerAddress;
    want.mac = boardMac.toString();
    want.description = "Z-Dax 4 Port Pixel Controller";
    want.models = StringArray ("WS2811", "WS2812B", "SK6812 RGBW", "APA102");
    want.currentModel = 1;
    want.descriptionValid = want.modelsValid = true;
    valuesA.applyTo (want, 46);
    // The simulated board's reply carries state.artNetPort, so 6455 replaces valuesA's 6454.
    want.nodePort = 6455;
    EXPECT_EQ (Fields::of (*board).text(), want.text());
    // Bit 0x20 is the one the RGB-aligned setting turns on in the settings test, where flags go
    // from 0x01 to 0x21; valuesA's 0x01 leaves it clear.
    EXPECT_FALSE ((Fields::of (*board).flags & 0x20) != 0) << "RGB-aligned universes off";

    const auto mac = boardMac.toString();
    for (auto* line : { "Added Z-Dax Interface: 198.18.41.2", "COM Z-Dax description: Z-Dax 4 Port Pixel Controller",
                        "COM Z-Dax device models: 4 current=1" })
        EXPECT_TRUE (log.contains (line)) << line;
    EXPECT_TRUE (log.contains ("COM Z-Dax discovered: " + mac + " 198.18.41.2"));
    EXPECT_TRUE (log.contains ("COM Z-Dax status: " + mac + " 198.18.41.2"));
}

TEST_F (BoardNetwork, ANodeFoundByArtPollBecomesTheBoardInPlace)
{
    PeerNetwork net (42);
    ASSERT_TRUE (net.ok()) << net.error();
    ASSERT_EQ (net.runInPeer ("ip addr add 198.18.42.3/24 dev qkb42"), 0);

    struct Case { const char* name; bool sameAddress; };
    const Case cases[] = { { "same address, other MAC", true }, { "same MAC, other address", false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own peer and database, so the node found in one case can't carry into
        // the next.
        SimBoardPeer peer (net, boardState());
        ASSERT_TRUE (peer.ok());
        qktest::LogCapture log;
        makeDatabase();

        if (c.sameAddress)
        {
            // The board answers the tool's ArtPoll, for now under another MAC.
            peer.withBoard ([] (auto& b) { b.state.mac[5] = 0x77; });
            appDB->artNet->findInterfaces();
        }
        else
        {
            Bytes reply;
            // The poll reply carries the board's real MAC but comes from .3, so only the MAC links
            // it to the board at .2.
            peer.withBoard ([&] (auto& b) { reply = b.artPollReply(); });
            ASSERT_TRUE (sendFromPeer (net, "198.18.42.3", artPort, { reply }));
        }

        ASSERT_TRUE (qktest::pumpUntil ([&] { return interfaceCount() == 1; }, 30000));
        // Every poll reply the board sent under the old MAC is analysed before it changes: the
        // two endpoints read on threads of their own, so a late one could follow the board's status.
        ASSERT_TRUE (qktest::pumpUntil ([&] {
            // Every datagram the peer received has been handled, and every poll reply drawn from
            // the art port has a logged analysis.
            return peer.handled() == (int) peer.received().size()
                && pollRepliesAnalysed (log) >= (int) peer.received (artPort).size();
        }, 30000));
        auto* node = nodeAt (0);
        ASSERT_NE (node, nullptr);
        ASSERT_EQ ((int) node->type, (int) RDMIntfArtNet);
        {
            const ScopedLock nl (node->nodeLock);
            EXPECT_EQ (node->nodeIP.toString(), c.sameAddress ? "198.18.42.2" : "198.18.42.3");
            EXPECT_EQ (node->artNetUniverse, 0x0042);
            EXPECT_EQ (node->shortName, "Z-Dax");
        }

        // A handler, a channel value and saved pointers to a universe and a port: after discovery,
        // the same objects show the node was changed in place rather than replaced.
        node->functionHandler = std::make_unique<QKFunctionHandler>();
        node->outputUniverses[5]->setChannelValue (0, 99);
        auto* queue = node->functionHandler.get();
        auto* universe = node->outputUniverses[5];
        QKRDMPort* port = nullptr;
        {
            const ScopedLock nl (node->nodeLock);
            port = node->ports[0];
        }

        // Restores the MAC to boardMac, so the board's discover reply matches the Art-Net node: by
        // address in the first case, by MAC in the second.
        peer.withBoard ([] (auto& b) { b.state.mac[5] = 0x01; });
        ASSERT_TRUE (discoverBoard());

        EXPECT_EQ (interfaceCount(), 1);
        EXPECT_EQ (nodeAt (0), node);
        EXPECT_EQ ((int) node->type, (int) RDMIntfZDax);
        EXPECT_EQ (node->functionHandler.get(), queue);
        EXPECT_EQ (node->outputUniverses.size(), 512);
        EXPECT_EQ (node->outputUniverses[5], universe);
        EXPECT_EQ (universe->getChannelValue (0), 99);
        {
            const ScopedLock nl (node->nodeLock);
            EXPECT_EQ (node->ports.size(), 1);
            EXPECT_EQ (node->ports[0], port);
            EXPECT_EQ (node->artNetUniverse, 0x0042);
            EXPECT_EQ (node->shortName, "Z-Dax");
            // In the second case the node moves from .3 to the board's address at .2.
            EXPECT_EQ (node->nodeIP.toString(), "198.18.42.2");
            EXPECT_EQ (node->nodeMAC, boardMac);
        }
        EXPECT_TRUE (log.contains ("Identified Z-Dax Interface: 198.18.42.2"));

        // A later poll reply keeps it a board.
        peer.clearReceived();
        appDB->artNet->findInterfaces();
        // Waits until two datagrams have reached the peer's art port, then pumps so their replies
        // can be analysed before the type is checked.
        ASSERT_TRUE (peer.waitFor ([] (auto& d) { int polls = 0; for (auto& x : d) polls += x.port == artPort; return polls >= 2; }, 30000));
        qktest::pumpMessages (100);
        EXPECT_EQ ((int) node->type, (int) RDMIntfZDax);
        EXPECT_EQ (interfaceCount(), 1);

        // Drops this case's database before the next case builds its own.
        db.reset();
    }
}

TEST_F (BoardNetwork, EverySettingReachesTheBoardByteForByteAndItsNextReplyShowsIt)
{
    PeerNetwork net (43);
    ASSERT_TRUE (net.ok()) << net.error();
    SimBoardPeer peer (net, boardState());
    ASSERT_TRUE (peer.ok());
    qktest::LogCapture log;
    makeDatabase();
    ASSERT_TRUE (discoverBoard());
    auto* board = nodeAt (0);
    auto& com = *appDB->com;
    auto& art = *appDB->artNet;
    // Lets discovery's requests and replies finish, so each case below sees only its own datagram.
    ASSERT_TRUE (settled (net, peer, log));

    // Builds a predicate that checks the simulated board's show mode and number under withBoard.
    const auto show = [&peer] (SimZDaxBoard::Show s, int number)
    {
        return [&peer, s, number]
        {
            bool matches = false;
            peer.withBoard ([&] (auto& b) { matches = b.state.show == s && b.state.showNumber == number; });
            return matches;
        };
    };
    // Builds a predicate over a fresh snapshot of the board's fields, taken each time it is
    // polled.
    const auto field = [board] (std::function<bool (const Fields&)> f) { return [board, f] { return f (Fields::of (*board)); }; };
    // Re-reads after a setting: a status or models request makes the board's next reply show the
    // change.
    const auto status = [&] { com.addNodeStatusReqToTXQueue (board); };
    const auto models = [&] { com.addDeviceModelsReqToTXQueue (board); };
    const auto nothing = [] {};

    struct Case
    {
        const char* name;
        std::function<void()> send;
        int port;
        const char* to;
        String bytes;
        std::function<void()> reread;
        std::function<bool()> shows;
    };

    // Each case gives the action, the one datagram it must send (port, destination, bytes), the
    // request that makes the board report back, and the condition that proves it did.
    const Case cases[] = {
        { "net mask", [&] { com.programNodeNetMask (board, IPAddress ("255.255.0.0")); }, comPort, "198.18.43.2",
          "00 0B C2" + boardMacHex + "FF FF 00 00", status, field ([] (auto& f) { return f.netMask == "255.255.0.0"; }) },
        { "universes per port", [&] { com.setUniversesPerPort (board, 6); }, comPort, "198.18.43.2",
          "00 03 D2 05 06", status, field ([] (auto& f) { return f.universes == 6; }) },
        { "SPI clock", [&] { com.setSPIClockSpeed (board, 120); }, comPort, "198.18.43.2",
          "00 03 D2 07 78", status, field ([] (auto& f) { return f.spi == 120; }) },
        { "RGB-aligned on", [&] { com.setRGBAlignedUniverses (board, true); }, comPort, "198.18.43.2",
          "00 03 D2 0E 01", status, field ([] (auto& f) { return f.flags == 0x21; }) },
        { "RGB-aligned off", [&] { com.setRGBAlignedUniverses (board, false); }, comPort, "198.18.43.2",
          "00 03 D2 0E 00", status, field ([] (auto& f) { return f.flags == 0x01; }) },
        { "device model", [&] { com.setDeviceModel (board, 3); }, comPort, "198.18.43.2",
          "00 04 D2 08 55 03", models, field ([] (auto& f) { return f.currentModel == 3; }) },
        { "play show 258", [&] { com.playShow (board, 258); }, comPort, "198.18.43.2",
          "00 0F CA 01 01 02 00 00 00 00 00 00 00 00 00 00 00", nothing, show (SimZDaxBoard::Show::playing, 258) },
        { "record show 7", [&] { com.recordShow (board, 7); }, comPort, "198.18.43.2",
          "00 0F CA 02 00 07 00 00 00 00 00 00 00 00 00 00 00", nothing, show (SimZDaxBoard::Show::recording, 7) },
        { "stop show", [&] { com.stopShow (board, 0); }, comPort, "198.18.43.2",
          "00 0F CA 00 00 00 00 00 00 00 00 00 00 00 00 00 00", nothing, show (SimZDaxBoard::Show::stopped, 0) },
        // The board answers ArtAddress with its poll reply, which carries the new port address.
        { "ArtAddress 0x0123", [&] { art.addOpAddressToTXQueue (board, 0x0123); }, artPort, "198.18.43.2",
          "41 72 74 2D 4E 65 74 00 00 60 00 0E 81 00" + String::repeatedString ("00 ", 18 + 64)
              + "7F 7F 7F 7F 83 7F 7F 7F 82 00 00",
          nothing, [board] { const ScopedLock nl (board->nodeLock); return board->artNetUniverse == 0x0123; } },
        // Last: the board moves to the new address, which a new discovery reports.
        { "IP address", [&] { com.programNodeIP (board, IPAddress ("198.18.43.77")); }, comPort, "255.255.255.255",
          "00 0B C0" + boardMacHex + "C6 12 2B 4D", [&] { com.findInterfaces(); },
          field ([] (auto& f) { return f.ip == "198.18.43.77"; }) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        peer.clearReceived();
        // Counted before sending, so exactly one new success line can be told from earlier ones.
        const int acknowledged = log.count ("COM command success");

        c.send();
        ASSERT_TRUE (peer.waitFor ([&] (auto& d) { return ! d.empty(); }, 30000));
        qktest::pumpMessages (50);
        const auto got = peer.received();
        // Exactly one datagram: the action must send nothing besides its command.
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].port, c.port);
        EXPECT_EQ (got[0].to, c.to);
        EXPECT_EQ (hex (got[0].bytes), norm (c.bytes));

        c.reread();
        EXPECT_TRUE (qktest::pumpUntil (c.shows, 30000));
        // Only board-endpoint commands draw an OK reply that logs a success line; Art-Net and show
        // cases with "nothing" rely on their own condition.
        if (c.port == comPort)
        {
            EXPECT_EQ (log.count ("COM command success"), acknowledged + 1) << "the board's OK reply is logged";
        }
    }

    EXPECT_EQ (interfaceCount(), 1);
    EXPECT_EQ (nodeAt (0), board);
    EXPECT_EQ ((int) board->type, (int) RDMIntfZDax);
}

// Replies of every shape sent from the peer to the real endpoint: the board's fields change
// only as each reply allows.
TEST_F (BoardNetwork, RepliesOfEveryShapeChangeOnlyWhatTheyMay)
{
    PeerNetwork net (44);
    ASSERT_TRUE (net.ok()) << net.error();
    // Two more peer addresses: .3 is a stranger the tool doesn't list, and .4 later adds a second
    // board.
    ASSERT_EQ (net.runInPeer ("ip addr add 198.18.44.3/24 dev qkb44 && ip addr add 198.18.44.4/24 dev qkb44"), 0);
    SimBoardPeer peer (net, boardState());
    ASSERT_TRUE (peer.ok());
    qktest::LogCapture log;
    makeDatabase();
    ASSERT_TRUE (discoverBoard());
    ASSERT_TRUE (settled (net, peer, log));
    peer.setMuted (true);   // requests that replies provoke stay unanswered
    auto* board = nodeAt (0);

    using Change = std::function<void (Fields&)>;
    const Change none;
    // Start from all of statusA, which each status case sends first to reset the board, then apply
    // statusB up to n bytes. Parts past n keep A's values.
    const auto status = [] (size_t n) { return [n] (Fields& f) { valuesA.applyTo (f, 46); valuesB.applyTo (f, n); }; };
    const String board2 = "198.18.44.2", stranger = "198.18.44.3";

    struct Case
    {
        std::string name;
        String from;
        std::vector<Bytes> datagrams;
        // A default empty String, so cases with {} check that no mismatch is logged.
        String logLine;   // a line the reply must log; empty: no length mismatch is logged
        Change change;
    };

    // Each case sends its datagrams and then the marker, and expects the snapshot taken before
    // sending, changed only by change. The 13-byte B case shows that a length mismatch is logged
    // but the bytes received are still used; the 1600-byte case shows that at most 1536 bytes are
    // read.
    std::vector<Case> cases {
        { "runt of 2 bytes", board2, { fromHex ("00 01") }, {}, none },
        { "status of 3 bytes announcing 65537", board2, { fromHex ("FF FF CD") },
          "COM job 205 length mismatch: header=65537 rx=3", none },
        { "status of 13 bytes announcing 62", board2, { statusA, withLength (resized (statusB, 13), 60) },
          "COM job 205 length mismatch: header=62 rx=13", status (13) },
        { "status announcing 65537", board2, { statusA, withLength (statusB, 0xFFFF) },
          "COM job 205 length mismatch: header=65537 rx=46", status (46) },
        { "status of 1600 bytes, cut to 1536", board2, { statusA, withLength (resized (statusB, 1600), 1598) },
          "COM job 205 length mismatch: header=1600 rx=1536", status (46) },
        { "description from an unknown address", stranger, { fromHex ("00 06 D7 45 76 69 6C 21") }, {}, none },
        { "description announcing 65537", board2, { fromHex ("FF FF D7 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51") },
          "COM job 215 length mismatch: header=65537 rx=20", none },
        { "description of 20 bytes announcing 8", board2, { fromHex ("00 06 D7 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51") },
          "COM job 215 length mismatch: header=8 rx=20", [] (Fields& f) { f.description = "ABCDE"; } },
        { "description of 3 bytes", board2, { fromHex ("00 01 D7") }, {}, none },
        { "description with malformed UTF-8 and a zero byte", board2, { fromHex ("00 08 D7 41 C3 28 42 00 43 20") }, {},
          [] (Fields& f) { f.description = String (CharPointer_UTF8 ("A\xef\xbf\xbd(B")); } },
        { "models that run out before their count", board2, { fromHex ("00 0A D3 08 02 00 41 6C 70 68 61 0A") }, {}, none },
        { "models counting 255 with no names", board2, { fromHex ("00 04 D3 08 FF 00") }, {}, none },
        { "models of 5 bytes", board2, { fromHex ("00 03 D3 08 02") }, {}, none },
        { "configuration reply of 3 bytes", board2, { fromHex ("00 01 D3") }, {}, none },
        { "configuration reply for sub-command 5", board2, { fromHex ("00 04 D3 05 02 00") }, {}, none },
        { "models from an unknown address", stranger, { fromHex ("00 0A D3 08 01 00 45 76 69 6C 21 0A") }, {}, none },
        { "models announcing 65537", board2, { fromHex ("FF FF D3 08 01 00 58 0A") },
          "COM job 211 length mismatch: header=65537 rx=8", none },
        { "models with trailing blanks", board2, { fromHex ("00 11 D3 08 02 01 41 6C 70 68 61 20 20 0A 42 65 74 61 0A") }, {},
          [] (Fields& f) { f.models = StringArray ("Alpha", "Beta"); f.currentModel = 1; } },
        { "an empty model list", board2, { fromHex ("00 04 D3 08 00 09") }, {},
          [] (Fields& f) { f.models.clear(); f.currentModel = 9; } },
        { "discover reply of 13 bytes announcing 12", board2, { fromHex ("00 0A BF" + boardMacHex + "C6 12 2C 02") },
          "COM job 191 length mismatch: header=12 rx=13", none },
        { "discover reply of 13 bytes announcing 14", board2, { fromHex ("00 0C BF" + boardMacHex + "C6 12 2C 02") },
          "COM job 191 length mismatch: header=14 rx=13", none },
        { "discover reply of 12 bytes", board2, { fromHex ("00 0A BF" + boardMacHex + "C6 12 2C") }, {}, none },
        { "error reply", board2, { fromHex ("00 01 99") }, "COM command error", none },
        { "firmware reply of 5 bytes", board2, { fromHex ("00 03 D5 00 00") }, {}, none },
        { "unknown job", board2, { fromHex ("00 01 42") }, {}, none },
    };

    // Around every length from which a part of the status reply is read.
    for (size_t n : { 12u, 13u, 26u, 27u, 31u, 32u, 34u, 35u, 42u, 43u, 44u, 45u, 46u })
        cases.push_back ({ "status of " + std::to_string (n) + " bytes", board2,
                           { statusA, withLength (resized (statusB, n), (uint16) (n - 2)) }, {}, status (n) });

    // Job 0x97 is logged as "COM command success" when analysed; coming last from the same socket,
    // its log line means every datagram before it was analysed.
    const Bytes marker = fromHex ("00 01 97");   // logged when analysed, so everything before it was

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The expectation is built from the board as it is now, so each case checks only its own
        // change.
        auto want = Fields::of (*board);
        if (c.change)
            c.change (want);

        const int markers = log.count ("COM command success");
        // Remembered so only the lines this case caused are searched below.
        const auto linesBefore = log.lines().size();

        auto datagrams = c.datagrams;
        datagrams.push_back (marker);
        // Each case's datagrams go out first, followed by the marker.
        ASSERT_TRUE (sendFromPeer (net, c.from, comPort, datagrams));
        ASSERT_TRUE (qktest::pumpUntil ([&] { return log.count ("COM command success") > markers; }, 30000));

        EXPECT_EQ (Fields::of (*board).text(), want.text());

        StringArray newLines;
        const auto lines = log.lines();
        // Copies the log lines this case added.
        for (int i = linesBefore; i < lines.size(); ++i)
            newLines.add (lines[i]);
        // A case naming a line must log it; any other case must log no length mismatch at all.
        if (c.logLine.isNotEmpty())
            EXPECT_TRUE (newLines.contains (c.logLine)) << newLines.joinIntoString ("\n");
        else
            EXPECT_FALSE (newLines.joinIntoString ("\n").contains ("length mismatch")) << newLines.joinIntoString ("\n");
        EXPECT_EQ (interfaceCount(), 1);
    }

    // A status reply from an address and MAC that nothing lists adds a second board.
    const auto before = Fields::of (*board).text();
    const int markers = log.count ("COM command success");
    // A 13-byte status reply, the shortest with a MAC: flags, byte4 and word5 are zero, and the
    // MAC is 02 00 00 00 00 44.
    ASSERT_TRUE (sendFromPeer (net, "198.18.44.4", comPort,
                               { fromHex ("00 0B CD 00 00 00 00 02 00 00 00 00 44"), marker }));
    // The marker comes after the status reply, so once it is logged the new board's status
    // has been stored, not just the board listed.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return log.count ("COM command success") > markers; }, 30000));
    ASSERT_EQ (interfaceCount(), 2);
    auto* second = nodeAt (1);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ ((int) second->type, (int) RDMIntfZDax);
    {
        const ScopedLock nl (second->nodeLock);
        EXPECT_EQ (second->nodeIP.toString(), "198.18.44.4");
        EXPECT_EQ (second->ports.size(), 1);
    }
    EXPECT_TRUE (Fields::of (*second).statusValid);
    // The first board's fields stay as they were before the new sender's reply.
    EXPECT_EQ (Fields::of (*board).text(), before);
}

// Distinct senders can add at most 256 network nodes: the next one is refused with a log line,
// whether it announces itself with an ArtPollReply or a board status reply.
TEST_F (BoardNetwork, The257thNodeFromADistinctSenderIsNotAdded)
{
    PeerNetwork net (45);
    ASSERT_TRUE (net.ok()) << net.error();

    // 257 sender addresses in 198.19.1.0/24 and 198.19.2.0/24 on the peer's side.
    StringArray senders;
    for (int i = 0; i < 257; ++i)
        senders.add ("198.19." + String (1 + i / 200) + "." + String (1 + i % 200));
    File batch = File::createTempFile (".ip");
    StringArray commands;
    for (auto& s : senders)
        commands.add ("addr add " + s + "/32 dev qkb45");
    ASSERT_TRUE (batch.replaceWithText (commands.joinIntoString ("\n") + "\n"));
    // Adds all 257 addresses in the peer namespace with a single ip batch run.
    ASSERT_EQ (qktest::run ("ip -n " + String (net.peerNamespace) + " -batch '" + batch.getFullPathName() + "'"), 0);
    batch.deleteFile();
    // Routes the 198.19 range through qka45, outside the peer namespace, so the tool can reach
    // those senders.
    ASSERT_EQ (qktest::run ("ip route add 198.19.0.0/16 dev qka45"), 0);

    const auto pollReply = [] (int i)
    {
        // An Art-Net header with opcode bytes "00 21", padded to 239 bytes.
        auto p = fromHex ("41 72 74 2D 4E 65 74 00 00 21");
        p.resize (239, 0);
        p[172] = 0; p[173] = 1;
        // Bytes 201–206 become 02 00 and then i in three bytes, so each sender has its own MAC.
        p[201] = 0x02; p[204] = (uint8) (i >> 16); p[205] = (uint8) (i >> 8); p[206] = (uint8) i;
        return p;
    };
    const auto statusReply = [] (int i)
    {
        // The 13-byte status reply from the end of the previous test, with the MAC 02 00 00
        // followed by i in three bytes.
        auto p = fromHex ("00 0B CD 00 00 00 00 02 00 00");
        p.push_back ((uint8) (i >> 16)); p.push_back ((uint8) (i >> 8)); p.push_back ((uint8) i);
        return p;
    };

    struct Row { const char* name; int port; std::function<Bytes (int)> reply; int kind; const char* analysedLine; };
    const Row rows[] = { { "poll replies", artPort, pollReply, RDMIntfArtNet, "AN_OpPollReply from " },
                         { "status replies", comPort, statusReply, RDMIntfZDax, "COM Z-Dax status: " } };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        qktest::LogCapture log;
        makeDatabase();

        // One reply at a time: adding a node takes the receiver a while, and a flood would
        // overflow its socket buffer instead of reaching the limit.
        const auto analysed = [&]
        {
            int n = 0;
            for (auto& l : log.lines())
                n += l.startsWith (row.analysedLine) || l.startsWith ("Too many network interfaces");
            return n;
        };
        for (int i = 0; i < senders.size(); ++i)
        {
            ASSERT_TRUE (sendFromPeer (net, senders[i], row.port, { row.reply (i + 1) }));
            // Waits up to about 30 s, in 1 ms sleeps, until the reply of sender i has been
            // handled.
            for (int waited = 0; analysed() <= i && waited < 30000; ++waited)
                Thread::sleep (1);
        }

        // senders[256] is the 257th sender, the first past the 256-node limit.
        const String refused = "Too many network interfaces, not added: " + senders[256];
        ASSERT_TRUE (qktest::pumpUntil ([&] { return log.contains (refused); }, 30000))
            << interfaceCount() << " interfaces";
        EXPECT_EQ (interfaceCount(), 256);
        EXPECT_EQ (log.count (refused), 1);
        // The 256th node is senders[255], so nodes are listed in the order their senders arrived.
        EXPECT_EQ (Fields::of (*nodeAt (255)).ip, senders[255]);
        for (int i = 0; i < interfaceCount(); ++i)
            ASSERT_EQ ((int) nodeAt (i)->type, row.kind) << i;

        // A node already listed still answers: its next reply is taken.
        auto update = row.reply (1);
        // Offset 26 is the short name the check below reads; byte 4 is byte4 in a status reply,
        // just as in statusA.
        if (row.port == artPort)
            std::memcpy (update.data() + 26, "Again", 5);
        else
            update[4] = 0x99;
        ASSERT_TRUE (sendFromPeer (net, senders[0], row.port, { update }));
        EXPECT_TRUE (qktest::pumpUntil ([&]
        {
            auto* first = nodeAt (0);
            const ScopedLock nl (first->nodeLock);
            return row.port == artPort ? first->shortName == "Again" : first->statusByte4 == 0x99;
        }, 30000));
        EXPECT_EQ (interfaceCount(), 256);

        db.reset();
    }
}

// The pass sends universe i of a node to the node's universe base + i; Art-Net has 15 bits
// for it, so a port address past 32767 is not sent.
TEST_F (BoardNetwork, ArtDmxPastPortAddress32767IsNotSent)
{
    PeerNetwork net (46);
    ASSERT_TRUE (net.ok()) << net.error();
    auto state = boardState();
    // With a base of 0x7FFE, universes 0, 1 and 2 map to 0x7FFE, 0x7FFF and 0x8000, and the last
    // is past 15 bits.
    state.artNetUniverse = 0x7FFE;
    SimBoardPeer peer (net, state);
    ASSERT_TRUE (peer.ok());
    makeDatabase();

    appDB->artNet->findInterfaces();
    ASSERT_TRUE (qktest::pumpUntil ([] { return nodeAt (0) != nullptr; }, 30000));
    auto* node = nodeAt (0);
    {
        const ScopedLock nl (node->nodeLock);
        EXPECT_EQ (node->artNetUniverse, 0x7FFE);
    }
    peer.clearReceived();

    node->dmxEngaged = true;
    for (int u = 0; u < 3; ++u)
    {
        node->outputUniverses[u]->fillWith ((uint8) (0x10 + u));
        node->outputUniverses[u]->dirty = true;
    }
    // One pass of the interface list's state handler, with the Art-Net endpoint as sender.
    appDB->rdmInterfaces->stateHandler (Time::getMillisecondCounter(), nullptr, appDB->artNet.get());
    // All three marks are cleared, including that of universe 2, which wasn't sent.
    for (int u = 0; u < 3; ++u)
        EXPECT_FALSE (node->outputUniverses[u]->dirty) << u;

    // An ArtIpProg queued after the pass marks the end of what it sent.
    appDB->artNet->addOpIpProgToTXQueue (node, 0);
    // 34 bytes is the ArtIpProg's size here, so a last datagram of that size means the pass's
    // datagrams all arrived before it.
    ASSERT_TRUE (peer.waitFor ([] (auto& d) { return ! d.empty() && d.back().bytes.size() == 34; }, 30000));

    std::vector<int> portAddresses;
    Bytes last;
    for (auto& d : peer.received (artPort))
        if (d.bytes.size() == 530)
        {
            // The port address is little-endian in bytes 14–15.
            portAddresses.push_back (d.bytes[14] | d.bytes[15] << 8);
            last = d.bytes;
        }
    EXPECT_EQ (portAddresses, (std::vector<int> { 0x7FFE, 0x7FFF }));
    ASSERT_EQ (last.size(), 530u);
    // Opcode "00 50", then port address "FF 7F" (0x7FFF little-endian) and length "02 00" (512,
    // high byte first). The data starts "11 11" because universe 1 was filled with 0x11.
    EXPECT_EQ (hex (Bytes (last.begin(), last.begin() + 20)),
               norm ("41 72 74 2D 4E 65 74 00 00 50 00 0E 01 00 FF 7F 02 00 11 11"));
}

// The pass finds the marked universes from the node's marks: only those go out, in index
// order, whatever order they were marked in, and a mark taken back before the pass sends nothing.
TEST_F (BoardNetwork, ThePassSendsTheMarkedUniversesInIndexOrder)
{
    PeerNetwork net (49);
    ASSERT_TRUE (net.ok()) << net.error();
    auto state = boardState();
    state.artNetUniverse = 0x100;
    SimBoardPeer peer (net, state);
    ASSERT_TRUE (peer.ok());
    makeDatabase();

    appDB->artNet->findInterfaces();
    ASSERT_TRUE (qktest::pumpUntil ([] { return nodeAt (0) != nullptr; }, 3000));
    auto* node = nodeAt (0);
    {
        const ScopedLock nl (node->nodeLock);
        ASSERT_EQ (node->artNetUniverse, 0x100);
    }
    peer.clearReceived();

    node->dmxEngaged = true;
    {
        // Marks and fills happen under the universe lock, and 300's mark is taken back before any
        // pass can see it.
        const ScopedLock ul (node->outputUniverses.getLock());
        for (int u : { 511, 300, 3, 42 })
        {
            node->outputUniverses[u]->fillWith ((uint8) u);
            node->outputUniverses[u]->dirty = true;
        }
        node->outputUniverses[300]->dirty = false;
    }
    appDB->rdmInterfaces->stateHandler (Time::getMillisecondCounter(), nullptr, appDB->artNet.get());
    // A second pass finds no marks left, so it adds nothing to the expected list.
    appDB->rdmInterfaces->stateHandler (Time::getMillisecondCounter(), nullptr, appDB->artNet.get());
    for (int u = 0; u < 512; ++u)
        EXPECT_FALSE (node->outputUniverses[u]->dirty) << u;

    appDB->artNet->addOpIpProgToTXQueue (node, 0);
    ASSERT_TRUE (peer.waitFor ([] (auto& d) { return ! d.empty() && d.back().bytes.size() == 34; }, 3000));

    std::vector<int> portAddresses;
    for (auto& d : peer.received (artPort))
        if (d.bytes.size() == 530)
        {
            const int address = d.bytes[14] | d.bytes[15] << 8;
            portAddresses.push_back (address);
            // Each universe was filled with its index, so the first data byte is address − 0x100
            // truncated to a byte: 0x2FF gives 0xFF for universe 511.
            EXPECT_EQ (d.bytes[18], (uint8) (address - 0x100)) << address;
        }
    // 0x103, 0x12A and 0x2FF are universes 3, 42 and 511 at base 0x100, in index order although
    // they were marked 511 first.
    EXPECT_EQ (portAddresses, (std::vector<int> { 0x103, 0x12A, 0x2FF }));
}
