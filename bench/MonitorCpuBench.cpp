// Message-thread cost of the DMX monitor: the program's window under a display, a peer in a
// namespace of its own streaming ArtDmx for 512 universes at 44 frames a second, and the
// message thread's CPU time (getrusage of the thread itself) measured with the DMX Monitor
// tab in front and again with it hidden behind the About tab. Prints the figures beside the
// goal (the monitor's CPU per repaint round under one ArtDmx frame period) and exits with 1 when
// it is missed. Run it through tools/bench-monitor.sh (private network, Xvfb).

#include <JuceHeader.h>
#include "MainComponent.h"
#include "QuarvelApplication.h"
#include "UXAppDB.h"
#include "UXDMXMonitor.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/TestNetwork.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    constexpr int universes = 512;
    constexpr int framesPerSecond = 44;
    constexpr int warmUpMs = 3000;
    constexpr int phaseMs = 10000;
    constexpr int repaintPeriodMs = 200;   // the grids' timer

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
    };

    // Pumps the message loop for a while; the message thread's CPU time over it.
    Phase measure (std::atomic<int>& sent, int ms)
    {
        const int sent0 = sent;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        MessageManager::getInstance()->runDispatchLoopUntil (ms);
        Phase p;
        p.cpu = threadCpuSeconds() - c0;
        p.wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        p.sentDuring = sent - sent0;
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
            return 2;

        auto db = std::make_unique<AppDB>();
        auto window = std::make_unique<QuarvelApplication::MainWindow> ("MerVane Quarvel Tool");
        auto* mc = dynamic_cast<MainComponent*> (window->getContentComponent());
        auto* tabs = mc->getTabbedComponent();

        std::atomic<bool> stop { false };
        std::atomic<int> sent { 0 }, failures { 0 };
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
                        ++sent;
                    else
                        ++failures;
                }
            });
        });

        tabs->setCurrentTabIndex (2);
        MessageManager::getInstance()->runDispatchLoopUntil (warmUpMs);

        int live = 0;
        {
            const ScopedLock sl (appDB->dmxUniverses->getLock());
            for (auto* u : *appDB->dmxUniverses)
                live += u->fps > 0 ? 1 : 0;
        }

        tabs->setCurrentTabIndex (2);
        const bool shownShowing = tabs->getTabContentComponent (2)->isShowing();
        const auto shown = measure (sent, phaseMs);
        tabs->setCurrentTabIndex (3);
        const bool hiddenShowing = tabs->getTabContentComponent (2)->isShowing();
        const auto hidden = measure (sent, phaseMs);
        stop = true;
        sender.join();

        const auto share = [] (const Phase& p) { return 100.0 * p.cpu / std::max (1e-6, p.wall); };
        const double extraPerRepaintMs = 1000.0 * (shown.cpu - hidden.cpu) / std::max (1.0, shown.wall * 1000.0 / repaintPeriodMs);
        const double framePeriodMs = 1000.0 / framesPerSecond;

        std::printf ("DMX monitor, message thread: %d universes x %d frames/s of ArtDmx from a peer\n", universes, framesPerSecond);
        std::printf ("universes with a live rate after %d ms: %d of %d; send failures %d\n", warmUpMs, live, universes, failures.load());
        std::printf ("%-26s %8s %10s %12s %12s\n", "phase", "wall s", "CPU s", "CPU share", "ArtDmx/s");
        std::printf ("%-26s %8.2f %10.3f %11.2f%% %12.0f%s\n", "monitor shown", shown.wall, shown.cpu, share (shown),
                     shown.sentDuring / std::max (0.001, shown.wall), shownShowing ? "" : "  (page not showing!)");
        std::printf ("%-26s %8.2f %10.3f %11.2f%% %12.0f%s\n", "monitor hidden (About tab)", hidden.wall, hidden.cpu, share (hidden),
                     hidden.sentDuring / std::max (0.001, hidden.wall), hiddenShowing ? "  (page still showing!)" : "");
        std::printf ("monitor's share: %.2f%% of the message thread; %.2f ms of CPU per %d ms repaint round\n",
                     share (shown) - share (hidden), extraPerRepaintMs, repaintPeriodMs);
        const bool met = extraPerRepaintMs < framePeriodMs;
        std::printf ("monitor's CPU per repaint round %.2f ms (goal < %.1f ms, one ArtDmx frame period; repaint period %d ms) %s\n",
                     extraPerRepaintMs, framePeriodMs, repaintPeriodMs, met ? "met" : "MISSED");
        if (! shownShowing || hiddenShowing || ! met)
            result = 1;

        window.reset();
        db.reset();
        home.getFile().deleteRecursively();
        DeletedAtShutdown::deleteAll();
    }
    return result;
}
