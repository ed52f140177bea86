// Message-thread cost of the DMX monitor: the program's window under a display, a peer in a
// namespace of its own streaming ArtDmx for 512 universes at 44 frames a second, and the
// message thread's CPU time (getrusage of the thread itself) measured with the DMX Monitor
// tab in front and again with it hidden behind the About tab. Prints the figures beside the
// goal (the monitor's CPU per repaint round under one ArtDmx frame period, over the rounds the
// grids painted) and exits with 1 when it is missed. The figure counts only when the work was
// seen: each phase lasted the time it asked for, every universe live after the warm-up and
// after the shown round and given 90 % of the frames sent to it in the shown round, no send
// failed, the sender kept its rate, and both grids painted at their timer's rate while shown
// and not while hidden; otherwise it says why and exits with 2, as it does when the network or
// the page could not be set up. The bounds come from the times asked for, not the times taken,
// so a phase cut short cannot lower them.
// Run it through tools/bench-monitor.sh (private network, Xvfb).

#include <JuceHeader.h>
#include "MainComponent.h"
#include "QuarvelApplication.h"
#include "UXAppDB.h"
#include "UXDMXMonitor.h"
#include "HVDMXChannelViewer.h"
#include "HVDMXChannelViewerValues.h"
#include "HVDMXUniverseViewer.h"
#include "HVDMXUniverseViewerValues.h"
#include "QKArtNet.h"
#include "QKArtNetPackets.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/TestNetwork.h"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int universes = 512;
    constexpr int framesPerSecond = 44;
    constexpr int warmUpMs = 3000;
    constexpr int phaseMs = 10000;
    constexpr int repaintPeriodMs = 200;   // the grids' timer
    // Of the rounds the grids' timer has in the shown round, at least this share must be seen
    // painted: a busy machine may make a round late, a held timer paints none.
    constexpr double paintedRoundsShare = 0.8;
    // Of the ArtDmx the sender is due to send in the shown round, at least this share must go.
    constexpr double sentShare = 0.9;
    // Of the frames sent to a universe in the shown round, at least this share must arrive.
    constexpr double receivedShare = 0.9;
    // Of the time a phase asks the dispatch loop for, at least this share must pass in it.
    constexpr double phaseShare = 0.95;

    using PerUniverse = std::array<std::atomic<int>, universes>;

    std::array<int, universes> snapshot (const PerUniverse& counts)
    {
        std::array<int, universes> s {};
        for (int u = 0; u < universes; ++u)
            s[(size_t) u] = counts[(size_t) u].load();
        return s;
    }

    // The program's own endpoint, counting the ArtDmx its analyser is handed for each universe;
    // the counting runs on the endpoint's thread, not on the measured message thread.
    class CountingArtNet : public QKArtNet
    {
    public:
        using QKArtNet::QKArtNet;
        ~CountingArtNet() override { disconnect(); }

        bool analyzeRXFrame (QKComFrame* frame) override
        {
            if (const auto dmx = QKArtNetPackets::parseOpDmx (frame->bytes(), frame->data.getSize());
                dmx && dmx->portAddress < universes)
                ++received[dmx->portAddress];
            return QKArtNet::analyzeRXFrame (frame);
        }

        PerUniverse received {};
    };

    // Counts the paints of one component: JUCE hands a component's painting to its cached
    // image when it has one; this one paints the component as JUCE would without it.
    class PaintCounter : public CachedComponentImage
    {
    public:
        explicit PaintCounter (Component& c) : owner (c) {}

        void paint (Graphics& g) override
        {
            ++paints;
            owner.paintEntireComponent (g, false);
        }
        bool invalidateAll() override { return true; }
        bool invalidate (const Rectangle<int>&) override { return true; }
        void releaseResources() override {}

        int paints = 0;

    private:
        Component& owner;
    };

    PaintCounter* countPaints (Component* c)
    {
        if (c == nullptr)
            return nullptr;
        auto* counter = new PaintCounter (*c);
        c->setCachedComponentImage (counter); // the component owns it
        return counter;
    }

    int liveUniverses()
    {
        int live = 0;
        const ScopedLock sl (appDB->dmxUniverses->getLock());
        for (auto* u : *appDB->dmxUniverses)
            live += u->fps > 0 ? 1 : 0;
        return live;
    }

    double threadCpuSeconds()
    {
        rusage r {};
        getrusage (RUSAGE_THREAD, &r);
        return (double) (r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (double) (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    }

    std::vector<uint8> artDmx (int universe, int frame)
    {
        std::vector<uint8> p (18 + 512);
        std::memcpy (p.data(), "Art-Net", 8);
        p[8] = 0x00; p[9] = 0x50; p[10] = 0; p[11] = 14;
        p[12] = (uint8) frame; p[13] = 0;
        p[14] = (uint8) universe; p[15] = (uint8) (universe >> 8);
        p[16] = 0x02; p[17] = 0x00;
        for (int k = 0; k < 512; ++k)
            p[18 + (size_t) k] = (uint8) (frame + universe + k);
        return p;
    }

    struct Phase
    {
        double cpu = 0, wall = 0;
        int sentDuring = 0;
        int universePaints = 0, channelPaints = 0;
        // The universe that got the smallest share of the frames sent to it.
        int worstUniverse = 0, worstSent = 0, worstReceived = 0;
        double worstShare = 1;
    };

    struct Grids
    {
        PaintCounter* universes = nullptr;
        PaintCounter* channels = nullptr;
    };

    // Pumps the message loop for a while; the message thread's CPU time over it.
    Phase measure (std::atomic<int>& sent, const PerUniverse& sentTo, const PerUniverse& received, const Grids& grids, int ms)
    {
        const int sent0 = sent;
        const auto s0 = snapshot (sentTo), r0 = snapshot (received);
        const int u0 = grids.universes->paints, ch0 = grids.channels->paints;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        MessageManager::getInstance()->runDispatchLoopUntil (ms);
        Phase p;
        p.cpu = threadCpuSeconds() - c0;
        p.wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        p.sentDuring = sent - sent0;
        p.universePaints = grids.universes->paints - u0;
        p.channelPaints = grids.channels->paints - ch0;
        const auto s1 = snapshot (sentTo), r1 = snapshot (received);
        for (size_t u = 0; u < (size_t) universes; ++u)
        {
            const int got = r1[u] - r0[u], due = s1[u] - s0[u];
            const double share = due > 0 ? (double) got / due : 0.0;
            if (u == 0 || share < p.worstShare)
            {
                p.worstShare = share;
                p.worstUniverse = (int) u;
                p.worstSent = due;
                p.worstReceived = got;
            }
        }
        return p;
    }
}

int main()
{
    JUCEApplicationBase::createInstance = [] () -> JUCEApplicationBase* { return nullptr; };
    int result = 0;
    {
        ScopedJuceInitialiser_GUI juce;
        TemporaryFile home;
        home.getFile().createDirectory();
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

        PeerNetwork net (160);
        if (! net.readyForBench())
        {
            std::printf ("could not measure: the peer network did not come up\n");
            return 2;
        }

        auto db = std::make_unique<AppDB>();
        // The same endpoint on the same port, counting what reaches it.
        db->artNet.reset();
        auto counting = std::make_unique<CountingArtNet> (db->dmxUniverses.get(), 6454);
        auto* endpoint = counting.get();
        db->artNet = std::move (counting);
        if (! endpoint->connectToPort (6454))
        {
            std::printf ("could not measure: the Art-Net endpoint could not bind port 6454\n");
            return 2;
        }
        auto window = std::make_unique<QuarvelApplication::MainWindow> ("MerVane Quarvel Tool");
        auto* mc = dynamic_cast<MainComponent*> (window->getContentComponent());
        auto* tabs = mc->getTabbedComponent();
        auto* monitor = dynamic_cast<UXDMXMonitor*> (tabs->getTabContentComponent (2));
        Grids grids;
        if (monitor != nullptr)
        {
            grids.universes = countPaints (monitor->getUniverseViewer()->getValues());
            grids.channels = countPaints (monitor->getChannelViewer()->getValues());
        }
        if (grids.universes == nullptr || grids.channels == nullptr)
        {
            std::printf ("could not measure: the DMX Monitor tab and its grids were not found\n");
            return 2;
        }

        std::atomic<bool> stop { false };
        std::atomic<int> sent { 0 }, failures { 0 };
        PerUniverse sentTo {};
        std::thread sender ([&]
        {
            net.asPeer ([&] (testnet::UDPPeer& peer, const std::string& tool)
            {
                const double interval = 1.0 / (universes * framesPerSecond);
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; ! stop; ++k)
                {
                    std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                               std::chrono::duration<double> (k * interval)));
                    if (peer.sendTo (tool, 6454, artDmx (k % universes, k / universes)))
                    {
                        ++sentTo[(size_t) (k % universes)];
                        ++sent;
                    }
                    else
                        ++failures;
                }
            });
        });

        tabs->setCurrentTabIndex (2);
        const auto warmUp = measure (sent, sentTo, endpoint->received, grids, warmUpMs);

        const int live = liveUniverses();

        tabs->setCurrentTabIndex (2);
        const bool shownShowing = tabs->getTabContentComponent (2)->isShowing();
        const auto shown = measure (sent, sentTo, endpoint->received, grids, phaseMs);
        const int liveAfterShown = liveUniverses();
        tabs->setCurrentTabIndex (3);
        const bool hiddenShowing = tabs->getTabContentComponent (2)->isShowing();
        const auto hidden = measure (sent, sentTo, endpoint->received, grids, phaseMs);
        stop = true;
        sender.join();

        const auto share = [] (const Phase& p) { return 100.0 * p.cpu / std::max (1e-6, p.wall); };
        // A round is one paint of both grids: the cost per round counts only the rounds painted.
        const int paintedRounds = std::min (shown.universePaints, shown.channelPaints);
        const double extraPerRepaintMs = 1000.0 * (shown.cpu - hidden.cpu) / std::max (1, paintedRounds);
        const double framePeriodMs = 1000.0 / framesPerSecond;
        const double mustLast = phaseShare * phaseMs / 1000.0, warmUpMustLast = phaseShare * warmUpMs / 1000.0;

        std::printf ("DMX monitor, message thread: %d universes x %d frames/s of ArtDmx from a peer\n", universes, framesPerSecond);
        std::printf ("universes with a live rate after %d ms: %d of %d; after the shown round: %d of %d; send failures %d\n",
                     warmUpMs, live, universes, liveAfterShown, universes, failures.load());
        std::printf ("%-26s %8s %10s %12s %12s\n", "phase", "wall s", "CPU s", "CPU share", "ArtDmx/s");
        std::printf ("%-26s %8.2f %10.3f %11.2f%% %12.0f%s\n", "monitor shown", shown.wall, shown.cpu, share (shown),
                     shown.sentDuring / std::max (0.001, shown.wall), shownShowing ? "" : "  (page not showing!)");
        std::printf ("%-26s %8.2f %10.3f %11.2f%% %12.0f%s\n", "monitor hidden (About tab)", hidden.wall, hidden.cpu, share (hidden),
                     hidden.sentDuring / std::max (0.001, hidden.wall), hiddenShowing ? "  (page still showing!)" : "");
        std::printf ("phase lengths: warm-up %.2f s (goal >= %.2f s), shown %.2f s and hidden %.2f s (goal >= %.2f s each)\n",
                     warmUp.wall, warmUpMustLast, shown.wall, hidden.wall, mustLast);
        const int rounds = phaseMs / repaintPeriodMs;
        const int mustPaint = std::max (1, (int) (rounds * paintedRoundsShare));
        std::printf ("grid paints: universes %d, channels %d shown (must be >= %d each, of %d rounds); %d and %d hidden (must be 0)\n",
                     shown.universePaints, shown.channelPaints, mustPaint, rounds, hidden.universePaints, hidden.channelPaints);
        std::printf ("frames received in the shown round, worst universe %d: %d of %d sent to it, %.1f%% (goal >= %.0f%% for each universe)\n",
                     shown.worstUniverse, shown.worstReceived, shown.worstSent, 100.0 * shown.worstShare, 100.0 * receivedShare);
        std::printf ("monitor's share: %.2f%% of the message thread; %.2f ms of CPU per %d ms repaint round, over %d rounds painted\n",
                     share (shown) - share (hidden), extraPerRepaintMs, repaintPeriodMs, paintedRounds);

        // What must have happened for the difference to be the monitor's work.
        const int mustSend = (int) (sentShare * universes * framesPerSecond * phaseMs / 1000.0);
        std::vector<std::string> unseen;
        if (warmUp.wall < warmUpMustLast || shown.wall < mustLast || hidden.wall < mustLast)
            unseen.push_back ("a phase ended before its time: the message loop stopped early");
        if (live < universes || liveAfterShown < universes)
            unseen.push_back ("not every universe was live");
        if (shown.worstShare < receivedShare)
            unseen.push_back ("universe " + std::to_string (shown.worstUniverse) + " received " + std::to_string (shown.worstReceived)
                              + " of the " + std::to_string (shown.worstSent) + " frames sent to it in the shown round");
        if (failures > 0)
            unseen.push_back ("sends failed");
        if (shown.sentDuring < mustSend)
            unseen.push_back ("the sender sent " + std::to_string (shown.sentDuring) + " ArtDmx in the shown round, fewer than "
                              + std::to_string (mustSend));
        if (! shownShowing || hiddenShowing)
            unseen.push_back ("the page was not shown and hidden in turn");
        if (shown.universePaints < mustPaint || shown.channelPaints < mustPaint)
            unseen.push_back ("the grids did not paint at their timer's rate while shown");
        if (paintedRounds < 1)
            unseen.push_back ("a grid did not paint at all while shown");
        if (hidden.universePaints > 0 || hidden.channelPaints > 0)
            unseen.push_back ("the grids painted while hidden");

        const bool met = extraPerRepaintMs < framePeriodMs;
        std::printf ("monitor's CPU per repaint round %.2f ms (goal < %.1f ms, one ArtDmx frame period; repaint period %d ms) %s\n",
                     extraPerRepaintMs, framePeriodMs, repaintPeriodMs, ! unseen.empty() ? "NOT MEASURED" : met ? "met" : "MISSED");
        for (auto& why : unseen)
            std::printf ("could not measure: %s\n", why.c_str());
        result = ! unseen.empty() ? 2 : met ? 0 : 1;

        window.reset();
        db.reset();
        home.getFile().deleteRecursively();
        DeletedAtShutdown::deleteAll();
    }
    return result;
}
