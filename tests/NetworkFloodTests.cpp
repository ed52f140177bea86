/*
 * Floods the tool's two receive ports from eight addresses inside a peer network namespace while a
 * 5 ms timer on the message thread reads and writes the same interface, node and universe state
 * that the receive side fills. The flood thread stops once enough datagrams have gone out and the
 * timer has run enough ticks, or when it reaches the count or time cap. The message thread
 * meanwhile pumps its loop until the flood thread reports done. Afterwards the endpoint's timer
 * must age every received universe to silence, each sender must appear as exactly one interface,
 * and received universes must carry a peer address as their source.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "sim/ArtNetPeerNetwork.h"

#include <atomic>
#include <thread>

// Both receive threads under a flood from a peer while the message thread does what the
// application does: the 5 ms pass, the Art-Net endpoint's 1 s timer, and pages that mark
// output universes, read board fields and the received universes, and queue requests.
// Meant for ThreadSanitizer as much as for the ordinary run.

namespace
{
    using Bytes = std::vector<uint8>;

    constexpr int floodSenders = 8;
    // The flood goes on until both sides have done enough (the message thread ran its
    // ticks, enough datagrams left), within bounds of count and time.
    constexpr int minDatagrams = 2000;
    // At 5 ms a tick, 50 ticks is about 250 ms of page activity overlapping the flood.
    constexpr int minTicks = 50;
    // The caps end the flood on a slow or lossy machine; the message thread waits up to maxFloodMs
    // plus 30 s for it.
    constexpr int maxDatagrams = 200000;
    constexpr int maxFloodMs = 60000;

    // Returns a zeroed packet of `size` bytes: the 8-byte id with its terminating NUL, the opcode
    // little-endian in bytes 8 and 9, and byte 11 set to 14 as the protocol version's low byte.
    // `size` must be at least 12.
    Bytes artNet (uint16 opCode, size_t size)
    {
        Bytes p (size, 0);
        const char id[] = "Art-Net";
        std::memcpy (p.data(), id, 8);
        p[8] = (uint8) opCode;
        p[9] = (uint8) (opCode >> 8);
        p[11] = 14;
        return p;
    }

    // Every kind of datagram comes from every sender in turn.
    int senderOf (int i) { return (i / 4) % floodSenders; }

    // Datagram i of the flood: poll replies, ArtDmx, board status replies and junk; a
    // sender's MAC ends in its number.
    std::pair<int, Bytes> floodDatagram (int i)
    {
        // Each run of four consecutive i shares one sender: for example, i = 4..7 all come from
        // sender 1, and i = 32 wraps back to sender 0.
        const auto sender = (uint8) senderOf (i);
        // i % 4 picks the kind, so each sender sends all four kinds before the next sender takes
        // over.
        switch (i % 4)
        {
            case 0:
            {
                // A poll reply of 239 to 241 bytes, depending on i % 3. Its short name is "Flood"
                // plus the sender digit, its MAC at bytes 201 to 206 is 02:00:00:00:00:sender, and
                // bytes 173 and 211 vary with i, so one sender's successive replies disagree with
                // each other.
                auto p = artNet (0x2100, 239 + (size_t) (i % 3));
                p[18] = (uint8) (i >> 4);
                p[19] = (uint8) i;
                std::memcpy (p.data() + 26, "Flood", 5);
                p[26 + 5] = (uint8) ('0' + sender);
                p[173] = (uint8) (i % 6);
                p[190] = (uint8) i;
                p[201] = 0x02;
                p[206] = sender;
                p[211] = (uint8) (i % 3);
                return { 6454, p };
            }
            case 1:
            {
                // Carries between 0 and 529 data bytes. For example, i = 5 gives 185 data bytes in
                // a 203-byte packet.
                const size_t data = (size_t) (i * 37) % 530;
                auto p = artNet (0x5000, 18 + data);
                p[12] = (uint8) i;
                // The universe is (i * 7) % 600, stored little-endian in bytes 14 and 15. For
                // example, i = 100 gives 100, and i = 80 gives 560.
                p[14] = (uint8) ((i * 7) % 600);
                p[15] = (uint8) (((i * 7) % 600) >> 8);
                const uint8 lengthHigh[] = { 0x00, 0x02, 0xFF };   // Length 0, 512 and 65280
                // Byte 17 stays zero. The declared length therefore seldom matches the bytes
                // actually carried.
                p[16] = lengthHigh[i % 3];
                for (size_t k = 18; k < p.size(); ++k)
                    p[k] = (uint8) (k + (size_t) i);
                return { 6454, p };
            }
            case 2:
            {
                // The packet is between 13 and 52 bytes long, filled with the byte value of i.
                const size_t n = 13 + (size_t) (i % 40);
                Bytes p (n, (uint8) i);
                p[0] = 0;
                // Byte 1 holds the packet length minus 2, except on every fifth i, where it is
                // 0xFF and overstates the length. For example, i = 6 gives n = 19 and byte 1 = 17,
                // while i = 5 gives 0xFF.
                p[1] = (uint8) ((i % 5) == 0 ? 0xFF : n - 2);
                p[2] = 0xCD;
                // The MAC at bytes 7 to 12 is the same one the poll replies carry, so both
                // protocols must resolve to the same node for each sender.
                const uint8 mac[6] = { 0x02, 0, 0, 0, 0, sender };
                std::memcpy (p.data() + 7, mac, 6);
                return { 4150, p };
            }
            default:
            {
                // Board jobs and their neighbours behind a header that overstates the length.
                Bytes p ((size_t) (i % 97), (uint8) (i * 13));
                // Sizes run from 0 to 96 bytes. Only packets longer than 2 bytes get the 0xFF 0xFF
                // header and a job byte from 0xBF to 0xD7.
                if (p.size() > 2)
                {
                    p[0] = p[1] = 0xFF;
                    p[2] = (uint8) (0xBF + (i % 25));
                }
                // This case only runs when i % 4 == 3, so i % 8 is 3 or 7. The junk therefore
                // alternates between the two ports.
                return { (i % 8) < 4 ? 6454 : 4150, p };
            }
        }
    }

    // What the pages and the monitor do on the message thread, every 5 ms.
    class PageActivity : private Timer
    {
    public:
        // The timer only fires while the message loop is pumped, which here happens inside
        // pumpUntil.
        PageActivity() { startTimer (5); }
        ~PageActivity() override { stopTimer(); }

        // Atomic because the flood thread reads it to decide when to stop.
        std::atomic<int> ticks { 0 };
        // Touched only on the message thread, and read only after the flood thread has been
        // joined.
        int boardsSeen = 0;

    private:
        void timerCallback() override
        {
            const int tick = ++ticks;
            auto& list = *appDB->rdmInterfaces;
            // Holds the interface list's lock for the whole pass, so the list cannot change under
            // the loop.
            const ScopedLock sl (list.getLock());
            for (auto* intf : list)
            {
                // Only these two types are cast to QKZDaxRDMInterface below.
                if (intf->type != RDMIntfArtNet && intf->type != RDMIntfZDax)
                    continue;
                auto* node = static_cast<QKZDaxRDMInterface*> (intf);
                node->dmxEngaged = true;
                {
                    const ScopedLock ul (node->outputUniverses.getLock());
                    // Cycles through the first four output universes, writing the tick's low byte
                    // into channel 0 and marking that universe dirty.
                    node->outputUniverses[tick % 4]->setChannelValue (0, tick & 0xff);
                    node->outputUniverses[tick % 4]->dirty = true;
                }
                {
                    // Reads the status flag and the name strings under nodeLock; the length calls
                    // make the reads actually happen, so a race on them can show up under
                    // ThreadSanitizer.
                    const ScopedLock nl (node->nodeLock);
                    boardsSeen += node->statusValid ? 1 : 0;
                    (void) node->description.length();
                    (void) node->shortName.length();
                }
                (void) node->getDescription();
                // On every tenth tick, about every 50 ms, it queues a node status request and an
                // IP programming request for each node.
                if (tick % 10 == 0)
                {
                    appDB->com->addNodeStatusReqToTXQueue (node);
                    appDB->artNet->addOpIpProgToTXQueue (node, 0);
                }
            }

            // Reads the received universes' rate and first channel under the universe list's lock.
            const ScopedLock ul (appDB->dmxUniverses->getLock());
            for (auto* u : *appDB->dmxUniverses)
                (void) (u->fps + u->getChannelValue (0));
        }
    };

    // Adds nothing to the base fixture.
    struct NetworkFlood : qktest::PrivateNetworkTest
    {

    };
}

TEST_F (NetworkFlood, BothPortsFloodedWhileTheMessageThreadRunsThePassAndTheTimer)
{
    PeerNetwork net (48);
    ASSERT_TRUE (net.ok()) << net.error();
    String addresses;
    for (int k = 1; k < floodSenders; ++k)
        addresses << (k > 1 ? " && " : "") << "ip addr add 198.18.48." << (2 + k) << "/24 dev qkb48";
    ASSERT_EQ (net.runInPeer (addresses), 0);

    // The database must exist before the main component and the page timer start using it.
    db = std::make_unique<AppDB>();
    MainComponent main;   // its 5 ms tick runs the pass
    PageActivity pages;

    std::atomic<bool> done { false };
    std::atomic<int> sent { 0 };
    std::thread flood ([&]
    {
        // The sockets are opened inside the peer namespace, so the datagrams reach the tool across
        // the private link.
        testnet::runInNamespace (net.peerNamespace, [&]
        {
            std::vector<std::unique_ptr<testnet::UDPPeer>> peers;
            for (int k = 0; k < floodSenders; ++k)
            {
                peers.push_back (std::make_unique<testnet::UDPPeer>());
                // If any bind fails, nothing is sent at all; done is still set, so the test fails
                // on the datagram count instead of hanging.
                if (! peers.back()->bind ("198.18.48." + std::to_string (2 + k), 0))
                    return;
            }

            const auto start = Time::getMillisecondCounter();
            const auto tool = net.toolAddress.toStdString();
            // The unsigned subtraction keeps the elapsed time correct even if the millisecond
            // counter wraps.
            for (int i = 0; i < maxDatagrams && Time::getMillisecondCounter() - start < (uint32) maxFloodMs; ++i)
            {
                if (sent.load() >= minDatagrams && pages.ticks.load() >= minTicks)
                    break;
                const auto [port, bytes] = floodDatagram (i);
                // Only successful sends count toward minDatagrams.
                if (peers[(size_t) senderOf (i)]->sendTo (tool, port, bytes))
                    ++sent;
                // Pauses for 500 µs after every 64 datagrams, so the receive threads are busy
                // without being drowned entirely.
                if (i % 64 == 63)
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });
        // Set after the namespace call returns, whether the flood ran or the bind failed.
        done = true;
    });

    // Pumping keeps the main pass, the page timer and the endpoint timer running during the flood.
    // The extra 30 s covers the flood's own time cap.
    const bool finished = qktest::pumpUntil ([&] { return done.load(); }, maxFloodMs + 30000);
    // Joined before any assertion, so the thread never outlives the locals it captures.
    flood.join();
    ASSERT_TRUE (finished);
    EXPECT_GE (sent.load(), minDatagrams);
    EXPECT_GE (pages.ticks.load(), minTicks) << "the message thread kept running under the flood";

    // The endpoint's timer ages what the flood left behind.
    const auto allSilent = []
    {
        // A universe counts as silent once its fps has been aged to -1.
        const ScopedLock ul (appDB->dmxUniverses->getLock());
        for (auto* u : *appDB->dmxUniverses)
            if (u->fps != -1)
                return false;
        return true;
    };
    EXPECT_TRUE (qktest::pumpUntil (allSilent, 30000));

    auto& list = *appDB->rdmInterfaces;
    {
        const ScopedLock sl (list.getLock());
        EXPECT_EQ (list.size(), floodSenders) << "one node per sender: same MAC, same address";
        for (auto* intf : list)
        {
            // The cast is checked against the type on the next lines; each sender's poll replies
            // should have made an Art-Net or ZDax node.
            auto* node = static_cast<QKZDaxRDMInterface*> (intf);
            const ScopedLock nl (node->nodeLock);
            EXPECT_TRUE (intf->type == RDMIntfArtNet || intf->type == RDMIntfZDax);
            EXPECT_GE (node->ports.size(), 1);
            EXPECT_LE (node->ports.size(), 4);
            // Every node's address must be one of the flood senders'.
            EXPECT_TRUE (node->nodeIP.toString().startsWith ("198.18.48."));
        }
    }
    // At least one node showed a valid status during the flood, as the page timer saw it under
    // nodeLock.
    EXPECT_GT (pages.boardsSeen, 0);

    int filled = 0;
    {
        const ScopedLock ul (appDB->dmxUniverses->getLock());
        for (auto* u : *appDB->dmxUniverses)
        {
            if (u->sourceAddress.isNotEmpty())
            {
                ++filled;
                EXPECT_TRUE (u->sourceAddress.startsWith ("198.18.48."));
            }
        }
    }
    // Counts the universes that received a source address; more than ten are expected, because the
    // flood spreads its DMX over many universe numbers.
    EXPECT_GT (filled, 10);
}
