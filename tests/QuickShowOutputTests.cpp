// The Quick Show's DMX output end to end: the page's 40 ms tick and the 5 ms pass, with a
// simulated USB line and with a simulated board on the wire in a namespace of its own.
#include "QuickShowSupport.h"
#include "QKArtNet.h"
#include "QKRDMInterface.h"
#include "ScriptedDialogs.h"
#include "WireSupport.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimBoardPeer.h"

using namespace wire;

namespace
{
    // The page's tick every 40 ms, the pass every 5 ms between, both on the bench's clock.
    void run (UXQuickShow& page, TolvoBench& bench, int pageTicks)
    {
        // Each pass is 5 ms, so the eight bench steps after a page tick fill the 40 ms until the
        // next one; pageTicks ticks span pageTicks × 40 ms of bench time.
        for (int t = 0; t < pageTicks; ++t)
        {
            page.tick (bench.now);
            bench.tick (8);
        }
    }
}

TEST (QuickShowOutput, TheUsbLineCarriesTheFaderValuesOnlyWhileTheOutputIsOn)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    appDB->selectedInterface = 0;
    UXQuickShow page;
    // The page's own timer is stopped so only run() ticks it; an extra tick would add frames and
    // break the exact frame counts below.
    page.stopTimer();

    const auto values = dmxPattern();
    // The values arrive through asynchronous notifications, so the wait below checks that all 512
    // live values have arrived before any frame is counted.
    for (int i = 0; i < 512; ++i)
        page.channelSlider (i).setChannelValue (values[(size_t) i], sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&]
    {
        for (int i = 0; i < 512; ++i)
            if (page.liveValues.getChannelValue (i) != values[(size_t) i])
                return false;
        return true;
    }, 10000));

    // Off: nothing goes out.
    rig.device->clearWrites();
    run (page, rig.bench, 10);
    EXPECT_TRUE (framesOf (*rig.device).empty());

    qktest::clickAndWait (page.getEngageButton());
    ASSERT_TRUE (rig.intf->dmxEngaged);
    rig.device->clearWrites();
    run (page, rig.bench, 10);
    const auto frames = framesOf (*rig.device);
    // Ten page ticks give ten frames, although the bench ran eighty 5 ms steps; the steps between
    // ticks send nothing.
    ASSERT_EQ (frames.size(), 10u);   // one per tick: the page marks the universe every 40 ms
    for (auto& f : frames)
    {
        EXPECT_TRUE (f.afterBreak);
        EXPECT_EQ (f.divisor, 12);
        // Every frame carries the whole pattern, not only the channels that changed.
        ASSERT_EQ (toHex (f.bytes), toHex (dmxFrame (values)));
    }
    // The frame timestamps come from the bench clock, so consecutive ticks are exactly 40 ms
    // apart.
    EXPECT_EQ (frames[1].atMs - frames[0].atMs, 40u);

    // A fader moved: the next frame carries it.
    page.channelSlider (3).setChannelValue (0, sendNotificationAsync);
    ASSERT_TRUE (qktest::pumpUntil ([&] { return page.liveValues.getChannelValue (3) == 0; }, 5000));
    rig.device->clearWrites();
    run (page, rig.bench, 1);
    // Byte 0 of a frame is not a channel, so channel n sits at byte n + 1 and slider 3 is byte 4,
    // as the bytes[1] and bytes[512] checks in the next test also show.
    auto changed = dmxFrame (values);
    changed[4] = 0;
    ASSERT_EQ (framesOf (*rig.device).size(), 1u);
    EXPECT_EQ (toHex (framesOf (*rig.device)[0].bytes), toHex (changed));

    // Off again: no more frames.
    qktest::clickAndWait (page.getEngageButton());
    EXPECT_FALSE (rig.intf->dmxEngaged);
    rig.device->clearWrites();
    run (page, rig.bench, 10);
    EXPECT_TRUE (framesOf (*rig.device).empty());
}

TEST (QuickShowOutput, APlayingSequenceReachesTheLine)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    appDB->selectedInterface = 0;
    // The flag is set directly here, so Play alone decides what goes out, with no click on the
    // engage button.
    rig.intf->dmxEngaged = true;
    UXQuickShow page;
    page.stopTimer();
    page.cue (0).setFadeTime (0.4);
    page.cue (0).cueValues.fillWith (200);
    qktest::clickAndWait (page.getPlayButton());
    rig.device->clearWrites();
    run (page, rig.bench, 6);   // 0, 40 ... 200 ms into the fade
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 6u);
    for (size_t n = 0; n < frames.size(); ++n)
    {
        // The fade runs linearly from 0 to 200 over 0.4 s with integer division, e.g. frame 3 is
        // 200 × 120 / 400 = 60, and frame 0 is 0.
        const int expected = 200 * (int) (n * 40) / 400;
        // Bytes 1 and 512 are the first and last channel; both follow the same fade because every
        // cue value is 200.
        EXPECT_EQ ((int) frames[n].bytes[1], expected) << n;
        EXPECT_EQ ((int) frames[n].bytes[512], expected) << n;
    }
}

namespace
{
    // The fixture takes its network setup from PrivateNetworkTest and adds nothing.
    struct QuickShowBoardOutput : qktest::PrivateNetworkTest {};

    // Keeps only the datagrams on port 6454 that are 530 bytes long, 18 header bytes plus the 512
    // values read at 18 + k below, and that carry 0x00 0x50 in bytes 8 and 9 as the expected
    // header does; the 34-byte marker is left out.
    std::vector<SimBoardPeer::Datagram> artDmxOf (const SimBoardPeer& peer)
    {
        std::vector<SimBoardPeer::Datagram> out;
        for (auto& d : peer.received (6454))
            if (d.bytes.size() == 530 && d.bytes[8] == 0x00 && d.bytes[9] == 0x50)
                out.push_back (d);
        return out;
    }
}

TEST_F (QuickShowBoardOutput, TheSelectedBoardStreamsItsFirstOutputUniverseWhileTheOutputIsOn)
{
    PeerNetwork net (71);
    ASSERT_TRUE (net.ok()) << net.error();
    SimBoardPeer peer (net);
    ASSERT_TRUE (peer.ok());
    makeDatabase();

    const uint8 mac[6] = { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 };
    // The result is cast to the ZDax type; the next two assertions check that the call made one
    // and that it is of that type.
    auto* board = static_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->udZDaxInterface (net.peerAddress, MACAddress (mac), 1));
    ASSERT_NE (board, nullptr);
    ASSERT_EQ (board->type.load(), RDMIntfZDax);
    appDB->selectedInterface = appDB->rdmInterfaces->indexOf (board);
    {
        // The board's output universes are written under their own lock.
        const ScopedLock ul (board->outputUniverses.getLock());
        for (int k = 0; k < 512; ++k)
            board->outputUniverses[0]->setChannelValue (k, (k * 5 + 1) & 0xff);   // what the board page put there
        // Universe 1 holds a different fill, so streaming the wrong universe would fail the
        // per-byte checks below.
        board->outputUniverses[1]->fillWith (0x77);
    }

    UXQuickShow page;
    page.stopTimer();
    // The page's values differ from universe 0's pattern, so the test can tell the wire carries
    // the universe while the port gets the page's values.
    page.liveValues.fillWith (0x33);
    // The clock starts at the system millisecond counter and advances 40 ms per tick, because this
    // test drives the real state handler rather than the bench.
    uint32 now = Time::getMillisecondCounter();

    // Ticks, then an ArtIpProg on the same queue marks the end of what they sent.
    auto runAndMark = [&] (int ticks)
    {
        peer.clearReceived();
        for (int t = 0; t < ticks; ++t)
        {
            page.tick (now += 40);
            // The state handler runs after each page tick and sends what that tick marked.
            appDB->rdmInterfaces->stateHandler (now, appDB->tolvo.get(), appDB->artNet.get());
        }
        appDB->artNet->addOpIpProgToTXQueue (board, 0);
        // The marker is taken to be the only 34-byte datagram on port 6454; waitFor fails if it
        // has not arrived within 5000 ms.
        return peer.waitFor ([] (auto& d)
        {
            for (auto& x : d)
                if (x.port == 6454 && x.bytes.size() == 34)
                    return true;
            return false;
        }, 5000);
    };

    // Output off: the five ticks send no ArtDmx before the marker.
    ASSERT_TRUE (runAndMark (5));
    EXPECT_TRUE (artDmxOf (peer).empty());

    qktest::clickAndWait (page.getEngageButton());
    ASSERT_TRUE (board->dmxEngaged);
    ASSERT_TRUE (runAndMark (5));
    const auto dmx = artDmxOf (peer);
    // One ArtDmx datagram per tick: five ticks give five.
    ASSERT_EQ (dmx.size(), 5u);
    for (auto& d : dmx)
    {
        // Each datagram goes to the board's own address, not to a broadcast address.
        EXPECT_EQ (d.to, net.peerAddress.toStdString());
        EXPECT_EQ (toHex (Bytes (d.bytes.begin(), d.bytes.begin() + 12)), "41 72 74 2D 4E 65 74 00 00 50 00 0E");
        EXPECT_EQ (toHex (Bytes (d.bytes.begin() + 14, d.bytes.begin() + 18)), "00 00 02 00");   // port address 0, 512 values
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ ((int) d.bytes[(size_t) (18 + k)], (k * 5 + 1) & 0xff) << k;
    }
    EXPECT_EQ (board->ports[0]->dmxOut.getChannelValue (0), 0x33);   // the port got the page's values

    qktest::clickAndWait (page.getEngageButton());
    ASSERT_FALSE (board->dmxEngaged);
    ASSERT_TRUE (runAndMark (5));
    EXPECT_TRUE (artDmxOf (peer).empty());
}
