/*
 * Tests the application database's Art-Net endpoint by passing hand-built datagrams to
 * analyzeRXFrame and checking what lands in the RDM interface list and the received DMX universes.
 * The fixture's helpers turn byte vectors into QKComFrame datagrams that carry a sender address
 * and port 6454. pollReply and artDmx write ArtPollReply and ArtDmx fields at fixed offsets, and a
 * test can shorten or alter the result before sending it. Each test calls makeDatabase before it
 * uses appDB. The rate tests rewind lastRxMs or pass explicit times to ageUniverses, so gaps are
 * chosen rather than waited for. The last test pumps the message loop against a real olad peer and
 * is skipped when olad is not installed.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKArtNet.h"
#include "QKArtNetPackets.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "sim/ArtNetPeerNetwork.h"

namespace
{
    // A database in a network of its own, optionally with a peer namespace beside it.
    struct ArtNetTest : qktest::PrivateNetworkTest
    {


        // Copies the bytes into a new frame of the same size and sets the sender address and port
        // 6454; the tests read these back as nodeIP/nodePort or sourceAddress/sourcePort.
        static std::unique_ptr<QKComFrame> datagram (const std::vector<uint8>& bytes, const String& from)
        {
            auto f = std::make_unique<QKComFrame> (bytes.size(), true);
            // An empty vector may return a null data pointer, and memcpy must not be given one
            // even for zero bytes.
            if (! bytes.empty())
                std::memcpy (f->bytes(), bytes.data(), bytes.size());
            f->peerAddress = from;
            f->peerPort = 6454;
            return f;
        }

        // Builds an ArtPollReply of 239 bytes, the shortest one the endpoint accepts; the test
        // below shows that 238 bytes are ignored. The OpCode is at bytes 8-9, the version at
        // 16-17, NetSwitch/SubSwitch at 18-19, the names at 26 and 44, NumPorts at 172, SwOut[0]
        // at 190, the MAC at 201 and BindIndex at 211.
        static std::vector<uint8> pollReply (uint8 net, uint8 sub, uint8 swOut, uint16 numPorts, uint8 bindIndex, uint8 macLast)
        {
            std::vector<uint8> p (239, 0);
            // Eight bytes, so the terminating zero of the identifier is copied too.
            std::memcpy (p.data(), "Art-Net", 8);
            p[8] = 0x00; p[9] = 0x21;
            p[16] = 0x01; p[17] = 0x02;
            p[18] = net; p[19] = sub;
            std::memcpy (p.data() + 26, "Short", 5);
            std::memcpy (p.data() + 44, "A long name", 11);
            // NumPorts is stored high byte first, so 300 is written as 0x01, 0x2c.
            p[172] = (uint8) (numPorts >> 8); p[173] = (uint8) numPorts;
            p[190] = swOut;
            // Only the last MAC byte varies, which lets each loop case appear as a different node.
            const uint8 mac[6] = { 0x02, 0x00, 0x00, 0x00, 0x00, macLast };
            std::memcpy (p.data() + 201, mac, 6);
            p[211] = bindIndex;
            return p;
        }

        // Builds an ArtDmx whose Length field can disagree with the number of data bytes actually
        // appended, so the tests can check truncation handling.
        static std::vector<uint8> artDmx (uint8 subUni, uint8 net, uint16 length, size_t dataBytes, uint8 value)
        {
            // Every byte starts as value, and the first 18 are then overwritten with the header,
            // which leaves dataBytes channels set to value.
            std::vector<uint8> p (18 + dataBytes, value);
            std::memcpy (p.data(), "Art-Net", 8);
            p[8] = 0x00; p[9] = 0x50; p[10] = 0; p[11] = 14; p[12] = 0; p[13] = 0;
            // The port address is built from Net (high byte) and SubUni (low byte); Length is
            // big-endian.
            p[14] = subUni; p[15] = net; p[16] = (uint8) (length >> 8); p[17] = (uint8) length;
            return p;
        }

    };
}

TEST_F (ArtNetTest, PollRepliesBecomeNodes)
{
    makeDatabase();
    auto& art = *appDB->artNet;
    auto& list = *appDB->rdmInterfaces;

    // numPorts and bind are the values sent, and ports and universe are the results expected.
    // NumPorts 0 counts as one port and 300 is capped at four. BindIndex 2 sets no base, so its
    // universe stays 0 even though the switch bytes are the same.
    struct Case { uint16 numPorts; uint8 bind; int ports; int universe; };
    // One node per case (distinct MAC and address); NetSwitch 0x85, SubSwitch 0x13, SwOut 0x24 give 0x534.
    const Case cases[] = { { 0, 0, 1, 0x534 }, { 300, 1, 4, 0x534 }, { 2, 2, 2, 0 } };
    // Each reply comes from its own address and MAC, so case i should create interface i.
    for (int i = 0; i < 3; ++i)
    {
        const auto& c = cases[i];
        const String ip = "198.18.20." + String (i + 2);
        art.analyzeRXFrame (datagram (pollReply (0x85, 0x13, 0x24, c.numPorts, c.bind, (uint8) i), ip).get());
        auto* node = dynamic_cast<QKZDaxRDMInterface*> (list.getInterfaceAtIndex (i));
        ASSERT_NE (node, nullptr) << i;
        EXPECT_EQ ((int) node->type, (int) RDMIntfArtNet);
        EXPECT_EQ (node->ports.size(), c.ports) << i;
        EXPECT_EQ (node->artNetUniverse, c.universe) << i;
        EXPECT_EQ (node->nodeIP.toString(), ip);
        EXPECT_EQ (node->shortName, "Short");
        EXPECT_EQ (node->longName, "A long name");
        EXPECT_EQ (node->nodePort, 6454);
        EXPECT_EQ (node->versionHigh, 1);
        EXPECT_EQ (node->versionLow, 2);
    }

    // 238 bytes: ignored.
    auto shortReply = pollReply (0, 0, 0, 1, 0, 9);
    // One byte short of the minimum, so no fourth interface may appear.
    shortReply.resize (238);
    art.analyzeRXFrame (datagram (shortReply, "198.18.20.9").get());
    EXPECT_EQ (list.size(), 3);

    // A known board keeps its kind and takes the new names.
    list.udZDaxInterface ("198.18.20.2", MACAddress(), 1);
    auto reply = pollReply (0, 0, 0, 1, 0, 0);
    // The zero byte ends the new short name at seven characters.
    std::memcpy (reply.data() + 26, "Renamed\0", 8);
    art.analyzeRXFrame (datagram (reply, "198.18.20.2").get());
    auto* board = dynamic_cast<QKZDaxRDMInterface*> (list.getInterfaceAtIndex (0));
    EXPECT_EQ ((int) board->type, (int) RDMIntfZDax);
    EXPECT_EQ (board->shortName, "Renamed");
}

TEST_F (ArtNetTest, ReceivedDmxFillsTheUniverseByPortAddress)
{
    makeDatabase();
    auto& art = *appDB->artNet;
    auto& rx = *appDB->dmxUniverses;

    // SubUni 0xff with Net 0x01 gives port address 0x1ff, so the frame fills received universe
    // 511.
    art.analyzeRXFrame (datagram (artDmx (0xff, 0x01, 512, 512, 77), "198.18.20.2").get());
    EXPECT_EQ (rx[511]->getChannelValue (0), 77);
    EXPECT_EQ (rx[511]->getChannelValue (511), 77);
    EXPECT_TRUE (rx[511]->dirty);
    EXPECT_EQ (rx[511]->sourceAddress, "198.18.20.2");
    EXPECT_EQ (rx[511]->sourcePort, 6454);

    // Port address 512 is past the received list.
    art.analyzeRXFrame (datagram (artDmx (0x00, 0x02, 512, 512, 5), "198.18.20.2").get());
    // Net 2 with SubUni 0 gives port address 0x200, one past the list; every universe is checked,
    // so a write to any index would be caught.
    for (auto* u : rx)
        ASSERT_NE (u->getChannelValue (0), 5);

    // 118 bytes that claim 512 channels update channels 1 to 100 only.
    rx[3]->fillWith (1);
    // 18 + 100 bytes are sent, so channels 0-99 become 9 and channel 100 keeps the 1 from fillWith
    // even though Length claims 512.
    art.analyzeRXFrame (datagram (artDmx (3, 0, 512, 100, 9), "198.18.20.2").get());
    EXPECT_EQ (rx[3]->getChannelValue (99), 9);
    EXPECT_EQ (rx[3]->getChannelValue (100), 1);

    // 17 bytes: ignored; Length 0 counts as a frame but changes no channel.
    auto tiny = artDmx (4, 0, 0, 0, 0);
    // Shorter than the 18-byte ArtDmx header, so the universe must stay clean.
    tiny.resize (17);
    art.analyzeRXFrame (datagram (tiny, "198.18.20.3").get());
    EXPECT_FALSE (rx[4]->dirty);
    // Length 0 still counts as a received frame: the universe is marked dirty and the sender is
    // recorded.
    art.analyzeRXFrame (datagram (artDmx (4, 0, 0, 0, 0), "198.18.20.3").get());
    EXPECT_TRUE (rx[4]->dirty);
    EXPECT_EQ (rx[4]->sourceAddress, "198.18.20.3");
}

TEST_F (ArtNetTest, FrameRateFromTheGapBetweenFramesAndAgeing)
{
    makeDatabase();
    auto& art = *appDB->artNet;
    auto* u = (*appDB->dmxUniverses)[7];
    const auto frame = artDmx (7, 0, 512, 512, 1);

    struct Case { uint32 gapMs; int lo, hi; };
    // A 25 ms gap works out to 1000 / 25 = 40 fps; the lower bound of 38 allows for the clock
    // moving between setting lastRxMs and handling the frame. A gap of 0 only has to stay within
    // 1000 fps, and gaps of 1000 ms or more must read as -1.
    const Case cases[] = { { 25, 38, 40 }, { 0, -1, 1000 }, { 1000, -1, -1 }, { 5000, -1, -1 } };
    for (auto& c : cases)
    {
        // Rewinds the last-frame time so that the next frame sees the chosen gap.
        u->lastRxMs = Time::getMillisecondCounter() - c.gapMs;
        art.analyzeRXFrame (datagram (frame, "198.18.20.2").get());
        EXPECT_GE (u->fps, c.lo) << c.gapMs;
        EXPECT_LE (u->fps, c.hi) << c.gapMs;
    }

    u->fps = 40;
    u->lastRxMs = 50000;
    // ageUniverses takes the current time in milliseconds; 51000 - 50000 = 1000 is not over the
    // limit, and the 1001 in the next call is.
    art.ageUniverses (51000);
    EXPECT_EQ (u->fps, 40) << "silent for exactly 1000 ms keeps its rate";
    art.ageUniverses (51001);
    EXPECT_EQ (u->fps, -1);
}

TEST_F (ArtNetTest, ForeignAndShortDatagramsAreIgnored)
{
    makeDatabase();
    auto& art = *appDB->artNet;
    auto reply = pollReply (0, 0, 0, 1, 0, 1);
    // The variants are a 13-byte cut, a blank in place of the identifier's zero byte, and a
    // lower-case identifier; none of them may create an interface.
    std::vector<std::vector<uint8>> bad { std::vector<uint8> (reply.begin(), reply.begin() + 13), reply, reply };
    bad[1][7] = ' ';
    std::memcpy (bad[2].data(), "art-net", 7);
    for (auto& b : bad)
        art.analyzeRXFrame (datagram (b, "198.18.20.2").get());
    EXPECT_EQ (appDB->rdmInterfaces->size(), 0);
}

// A real Art-Net node: Debian's olad, in a namespace beside the tool's, on sub-net 3.
TEST_F (ArtNetTest, FindsARealNodeAndExchangesDmxWithIt)
{
    if (! File ("/usr/bin/olad").existsAsFile())
        GTEST_SKIP() << "olad (Debian package ola) is not installed";

    PeerNetwork net (30);
    ASSERT_TRUE (net.ok()) << net.error();
    // 3 is the node's sub-net, which appears as the 3 in the expected port address 0x32 below.
    OlaNode ola (net, 3);
    ASSERT_TRUE (ola.ok()) << ola.log();

    qktest::LogCapture log;
    makeDatabase();
    auto& list = *appDB->rdmInterfaces;
    // Starts discovery; the wait below allows up to 30 s for the first interface to appear.
    appDB->artNet->findInterfaces();

    ASSERT_TRUE (qktest::pumpUntil ([&] { return list.getInterfaceAtIndex (0) != nullptr; }, 30000)) << ola.log();
    auto* node = dynamic_cast<QKZDaxRDMInterface*> (list.getInterfaceAtIndex (0));
    ASSERT_NE (node, nullptr);
    // Keeps the loop running a little longer so that any later packets from the node are handled
    // before checking that index 1 is still empty.
    qktest::pumpMessages (300);
    EXPECT_EQ (list.getInterfaceAtIndex (1), nullptr) << "the node's own polls and TOD data add nothing";
    {
        // The node's fields are read while holding its nodeLock, so they are read together as one
        // state.
        const ScopedLock nl (node->nodeLock);
        EXPECT_EQ ((int) node->type, (int) RDMIntfArtNet);
        EXPECT_EQ (node->nodeIP.toString(), net.peerAddress);
        EXPECT_EQ (node->shortName, "TestNode");
        EXPECT_EQ (node->longName, "Test Art-Net node");
        EXPECT_FALSE (node->nodeMAC.isNull());
        EXPECT_EQ (node->nodePort, 6454);
        // Net 0, sub-net 3, and the node's first Art-Net output is olad's input port 0 on its universe 2.
        EXPECT_EQ (node->artNetUniverse, 0x32);
        EXPECT_EQ (node->ports.size(), 4);
    }
    EXPECT_TRUE (log.contains ("Added ArtNet Interface: " + net.peerAddress));

    // Our output universe 0 reaches the node's input port 0 (its universe 2).
    node->dmxEngaged = true;
    // Output channels 0-3 become 11, 22, 33 and 44, the string that olad's universe 2 is expected
    // to show.
    for (int i = 0; i < 4; ++i)
        node->outputUniverses[0]->setChannelValue (i, 11 * (i + 1));
    node->outputUniverses[0]->dirty = true;
    // With dmxEngaged set and the universe dirty, one stateHandler pass should send it; the dirty
    // flag is cleared afterwards.
    appDB->rdmInterfaces->stateHandler (Time::getMillisecondCounter(), nullptr, appDB->artNet.get());
    EXPECT_FALSE (node->outputUniverses[0]->dirty);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return ola.fetch (2, 4) == "11 22 33 44"; }, 30000)) << ola.fetch (2, 4);

    // The node's output port 0 (its universe 1) arrives as port address 0x31; a few frames in
    // a row give a rate.
    auto* received = (*appDB->dmxUniverses)[0x31];
    // Four frames in a row (first channel 9 to 12) give the endpoint several gaps to compute a
    // rate from; the wait looks for the last one.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (ola.setDmx (String (9 + i) + ",8,7"));
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        // The received universes are read under the list's lock, the same lock every read in this
        // test takes.
        const ScopedLock sl (appDB->dmxUniverses->getLock());
        return received->getChannelValue (0) == 12 && received->getChannelValue (2) == 7;
    }, 30000));
    {
        const ScopedLock sl (appDB->dmxUniverses->getLock());
        EXPECT_EQ (received->sourceAddress, net.peerAddress);
        EXPECT_EQ (received->sourcePort, 6454);
        EXPECT_GT (received->fps, 0);
        EXPECT_LT (received->fps, 1000);
        // Data arrives only under the port address 0x31, never under olad's own universe number.
        EXPECT_EQ ((*appDB->dmxUniverses)[1]->sourceAddress, "") << "nothing for the bare universe number";
    }

    // Silent for more than 1000 ms: the endpoint's own timer marks the rate unknown.
    const auto lastFrame = [&] { const ScopedLock sl (appDB->dmxUniverses->getLock()); return received->lastRxMs; };
    // No frames follow, so this waits for the endpoint's own timer to age the rate to -1; the next
    // check confirms that more than 1000 ms passed after the last frame.
    ASSERT_TRUE (qktest::pumpUntil ([&] { const ScopedLock sl (appDB->dmxUniverses->getLock()); return received->fps == -1; }, 30000));
    EXPECT_GT (Time::getMillisecondCounter() - lastFrame(), 1000u);
}
