#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXDMXMonitor.h"
#include "UXAbout.h"
#include "HVDMXUniverseViewer.h"
#include "HVDMXUniverseViewerValues.h"
#include "HVDMXChannelViewer.h"
#include "HVDMXChannelViewerValues.h"
#include "HVDMXChDetailViewer.h"
#include "MainComponent.h"
#include "QuarvelApplication.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "MonitorSupport.h"
#include "sim/ArtNetPeerNetwork.h"

#include <atomic>
#include <thread>

// The monitor fed over the network: by a real Art-Net node, by a flood, and live for a
// screenshot.

using namespace qktest::monitor;

namespace
{
    std::vector<uint8> artDmx (int portAddress, int sequence, int firstValue, int channels = 512)
    {
        std::vector<uint8> p (18 + (size_t) channels);
        std::memcpy (p.data(), "Art-Net", 8);
        p[8] = 0x00; p[9] = 0x50; p[10] = 0; p[11] = 14;
        p[12] = (uint8) sequence; p[13] = 0;
        p[14] = (uint8) portAddress; p[15] = (uint8) (portAddress >> 8);
        p[16] = (uint8) (channels >> 8); p[17] = (uint8) channels;
        for (int k = 0; k < channels; ++k)
            p[18 + (size_t) k] = (uint8) (firstValue + k);
        return p;
    }

    int receivedRate (int universe)
    {
        const ScopedLock sl (appDB->dmxUniverses->getLock());
        return (*appDB->dmxUniverses)[universe]->fps;
    }

    Rectangle<int> cellOf (HVDMXUniverseViewerValues& g, int i) { return *g.getCells()[i]; }
    Rectangle<int> cellOf (HVDMXChannelViewerValues& g, int i) { return *g.getCells()[i]; }

    struct DMXMonitorNetwork : qktest::PrivateNetworkTest {};
    struct DMXMonitorFlood : qktest::PrivateNetworkTest {};
}

// Debian's olad as the node, in a namespace beside the tool's, on sub-net 2: its output
// port 0 sends OLA universe 1 as port address 0x21.
TEST_F (DMXMonitorNetwork, ARealNodesRateAndValuesThenSilence)
{
    if (! File ("/usr/bin/olad").existsAsFile())
        GTEST_SKIP() << "olad (Debian package ola) is not installed";

    PeerNetwork net (157);
    ASSERT_TRUE (net.ok()) << net.error();
    OlaNode ola (net, 2);
    ASSERT_TRUE (ola.ok()) << ola.log();
    makeDatabase();
    appDB->artNet->findInterfaces();
    ASSERT_TRUE (qktest::pumpUntil ([&] { return appDB->rdmInterfaces->getInterfaceAtIndex (0) != nullptr; }, 20000)) << ola.log();

    constexpr int universe = 0x21;
    appDB->selectedUniverse = universe;
    appDB->selectedChannel = 1;
    UXDMXMonitor page;
    page.setSize (830, 600);
    auto& universes = *page.getUniverseViewer()->getValues();
    auto& channels = *page.getChannelViewer()->getValues();
    auto& detail = *page.getDetailViewer();

    // Frames keep coming until the page shows the rate the endpoint holds (a frame that lands
    // between reading the rate and drawing it only means another round).
    int shownRate = -1;
    const bool live = qktest::pumpUntil ([&]
    {
        if (! ola.setDmx ("12,34,56"))
            return false;
        const int rate = receivedRate (universe);
        const auto shot = snapshot (universes);
        if (rate <= 0 || rate != receivedRate (universe)
            || ! shows (shot, cellOf (universes, universe).getPosition(), cell (darkGreen, 30, Colours::white, threeDigits (rate))))
            return false;
        shownRate = rate;
        return true;
    }, 30000);
    ASSERT_TRUE (live) << "rate " << receivedRate (universe) << "; " << ola.log();
    EXPECT_GT (shownRate, 0);
    EXPECT_LT (shownRate, 1000);

    auto shot = snapshot (universes);
    const auto noRate = cell (darkGrey, 30, Colours::black, "---");
    EXPECT_TRUE (shows (shot, cellOf (universes, universe - 1).getPosition(), noRate));
    EXPECT_TRUE (shows (shot, cellOf (universes, universe + 1).getPosition(), noRate));
    EXPECT_TRUE (shows (shot, cellOf (universes, 1).getPosition(), noRate)) << "nothing for the bare universe number";

    // The values sent, on green bars while the rate is live (the next silence check waits for it).
    if (receivedRate (universe) > 0)
    {
        shot = snapshot (channels);
        EXPECT_TRUE (shows (shot, cellOf (channels, 0).getPosition(), cell (darkGreen, 1, blanchedAlmond, "012")));
        EXPECT_TRUE (shows (shot, cellOf (channels, 1).getPosition(), cell (darkGreen, 4, blanchedAlmond, "034")));
        EXPECT_TRUE (shows (shot, cellOf (channels, 2).getPosition(), cell (darkGreen, 6, blanchedAlmond, "056")));
        EXPECT_TRUE (shows (shot, cellOf (channels, 3).getPosition(), cell (darkGreen, 0, blanchedAlmond, "000")));
    }
    const auto detailValue = [&] (int y, const char* text)
    {
        return shows (snapshot (detail), { 88, y }, qktest::monitor::text (text, detail.getWidth() - 88, 16, Justification::centredLeft));
    };
    EXPECT_TRUE (detailValue (40, "033"));
    EXPECT_TRUE (detailValue (68, "002"));
    EXPECT_TRUE (detailValue (96, "034"));

    // Silence: once more than a second has passed the endpoint's timer drops the rate and the
    // grid shows "---"; the values stay, on grey.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return shows (snapshot (universes), cellOf (universes, universe).getPosition(), noRate); }, 30000));
    {
        const ScopedLock sl (appDB->dmxUniverses->getLock());
        EXPECT_GT (Time::getMillisecondCounter() - (*appDB->dmxUniverses)[universe]->lastRxMs, 1000u);
    }
    shot = snapshot (channels);
    EXPECT_TRUE (shows (shot, cellOf (channels, 0).getPosition(), cell (darkGrey, 1, grey, "012")));
    EXPECT_TRUE (shows (shot, cellOf (channels, 1).getPosition(), cell (darkGrey, 4, grey, "034")));
    EXPECT_TRUE (detailValue (96, "034"));
}

// A flood of ArtDmx for every universe while the page is shown and repaints, and the
// message thread draws it besides: meant for ThreadSanitizer as much as for the ordinary run.
TEST_F (DMXMonitorFlood, ThePageReadsUniversesWhileTheyAreWritten)
{
    PeerNetwork net (158);
    ASSERT_TRUE (net.ok()) << net.error();
    makeDatabase();
    appDB->selectedUniverse = 7;
    appDB->selectedChannel = 3;

    UXDMXMonitor page;
    page.setSize (830, 600);
    page.addToDesktop (0);
    page.setVisible (true);
    auto& universes = *page.getUniverseViewer()->getValues();

    constexpr int minDatagrams = 5000, minDraws = 10, maxFloodMs = 60000;
    std::atomic<bool> stop { false }, done { false };
    std::atomic<int> sent { 0 };
    std::thread flood ([&]
    {
        net.asPeer ([&] (testnet::UDPPeer& peer, const std::string& tool)
        {
            for (int i = 0; ! stop; ++i)
            {
                if (peer.sendTo (tool, 6454, artDmx (i % 512, i, i, i % 3 == 0 ? 512 : 2 + i % 300)))
                    ++sent;
                if (i % 64 == 63)
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });
        done = true;
    });

    int draws = 0;
    const auto start = Time::getMillisecondCounter();
    const bool enough = qktest::pumpUntil ([&]
    {
        (void) snapshot (page);
        ++draws;
        return (sent >= minDatagrams && draws >= minDraws) || done || Time::getMillisecondCounter() - start > (uint32) maxFloodMs;
    }, maxFloodMs + 10000);
    const auto green = [&]
    {
        const auto shot = snapshot (universes);
        int n = 0;
        for (int i = 0; i < 512; ++i)
            n += shot.getPixelAt (cellOf (universes, i).getX(), cellOf (universes, i).getY()) == darkGreen ? 1 : 0;
        return n;
    };
    const int greenWhileFlooded = green();
    stop = true;
    flood.join();
    ASSERT_TRUE (enough);
    EXPECT_GE (sent.load(), minDatagrams);
    EXPECT_GE (draws, minDraws);
    EXPECT_GT (greenWhileFlooded, 100);

    // Silent again: every universe goes back to "---".
    const auto noRate = cell (darkGrey, 30, Colours::black, "---");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return green() == 0; }, 30000));
    const auto shot = snapshot (universes);
    for (int i : { 0, 7, 255, 511 })
        EXPECT_TRUE (shows (shot, cellOf (universes, i).getPosition(), noRate)) << i;
    page.removeFromDesktop();
}

// The program's window with the DMX Monitor tab in front while a peer streams 24 universes
// at about 40 frames a second; with QUARVEL_SCREENSHOT set it saves the screen there
// (tools/screenshot.sh --monitor).
TEST (DMXMonitorScreen, LiveDataFromAPeer)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    TemporaryFile home;
    home.getFile().createDirectory();
    qktest::ScopedEnv env ("HOME", home.getFile().getFullPathName());
    PeerNetwork net (159);
    ASSERT_TRUE (net.ok()) << net.error();
    {
        AppDB db;
        appDB->selectedUniverse = 3;
        appDB->selectedChannel = 5;
        QuarvelApplication::MainWindow window ("MerVane Quarvel Tool");
        auto* mc = dynamic_cast<MainComponent*> (window.getContentComponent());
        ASSERT_NE (mc, nullptr);
        mc->getTabbedComponent()->setCurrentTabIndex (2);
        auto* page = dynamic_cast<UXDMXMonitor*> (mc->getTabbedComponent()->getCurrentContentComponent());
        ASSERT_NE (page, nullptr);
        auto& universes = *page->getUniverseViewer()->getValues();

        constexpr int streamed = 24;
        std::atomic<bool> stop { false };
        std::thread sender ([&]
        {
            net.asPeer ([&] (testnet::UDPPeer& peer, const std::string& tool)
            {
                for (int frame = 0; ! stop; ++frame)
                {
                    for (int u = 0; u < streamed; ++u)
                        peer.sendTo (tool, 6454, artDmx (u, frame, frame + 11 * u));
                    std::this_thread::sleep_for (std::chrono::milliseconds (25));
                }
            });
        });

        const bool allLive = qktest::pumpUntil ([&]
        {
            const auto shot = snapshot (universes);
            for (int u = 0; u < streamed; ++u)
                if (shot.getPixelAt (cellOf (universes, u).getX(), cellOf (universes, u).getY()) != darkGreen)
                    return false;
            return true;
        }, 30000);
        EXPECT_TRUE (allLive);
        EXPECT_TRUE (page->isShowing());

        EXPECT_TRUE (qktest::saveScreenIfAsked (window));
        stop = true;
        sender.join();
    }
}

// The program's window with the About tab in front; with QUARVEL_SCREENSHOT set it saves the
// screen there (tools/screenshot.sh --about).
TEST (AboutScreen, TheAboutTab)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    TemporaryFile home;
    home.getFile().createDirectory();
    qktest::ScopedEnv env ("HOME", home.getFile().getFullPathName());
    AppDB db;
    QuarvelApplication::MainWindow window ("MerVane Quarvel Tool");
    auto* mc = dynamic_cast<MainComponent*> (window.getContentComponent());
    ASSERT_NE (mc, nullptr);
    mc->getTabbedComponent()->setCurrentTabIndex (3);
    auto* about = dynamic_cast<UXAbout*> (mc->getTabbedComponent()->getCurrentContentComponent());
    ASSERT_NE (about, nullptr);
    qktest::pumpMessages (300);
    EXPECT_TRUE (about->isShowing());
    EXPECT_TRUE (about->getLink()->isShowing());

    EXPECT_TRUE (qktest::saveScreenIfAsked (window));
}
