// The 5 ms interface pass on simulated USB lines and a collection of network interfaces,
// through the system's own classes. Prints the median and p99 of each case beside its goal and
// exits with 1 when a goal is missed. The headline cases are paced: one pass every 5 ms, as the
// program's timer runs them, so caches and branch predictors have gone cold in between; the
// back-to-back cases run the same passes without the sleep.
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <vector>

#include "QKTolvo.h"
#include "QKRDMInterface.h"
#include "sim/SimRdmLine.h"
#include "sim/TolvoBench.h"

namespace
{
constexpr int usbLines = 5;
constexpr int fixturesPerLine = 32;
constexpr int artNetNodes = 64;
constexpr int boards = 8;

double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1e3 + (double) ts.tv_nsec / 1e6;
}

void sleepMs (int ms)
{
    timespec ts { 0, (long) ms * 1000000L };
    while (clock_nanosleep (CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {}
}

double wallMs()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1e3 + (double) ts.tv_nsec / 1e6;
}

// Five Tolvo lines with their fixtures found, and the network interfaces a large show has.
class PassRig
{
public:
    PassRig()
    {
        if (! bench.ready())
            return;

        for (int l = 0; l < usbLines; ++l)
        {
            auto& line = *lines.emplace_back (std::make_unique<SimRdmLine>());
            for (int f = 0; f < fixturesPerLine; ++f)
                line.add (simUidFromNumber (0x4D5600000100ull + (uint64_t) (l * 1000 + f * 7)));
            bench.bus.plug (String::formatted ("TLV%05d", l + 1).toStdString()).attach (line);
        }
        bench.findInterfaces();

        auto& list = *appDB->rdmInterfaces;
        for (int n = 0; n < artNetNodes; ++n)
        {
            uint8 macBytes[6] { 0x02, 0x00, 0x00, 0x00, 0x01, (uint8) n };
            list.udArtNetInterfaces ("198.18.1." + String (n + 1), MACAddress (macBytes), 4,
                                     "node" + String (n), "Art-Net node " + String (n), 6454,
                                     (uint16) (n * 4), true);
        }
        for (int b = 0; b < boards; ++b)
        {
            uint8 macBytes[6] { 0x02, 0x00, 0x00, 0x00, 0x02, (uint8) b };
            list.udZDaxInterface ("198.18.2." + String (b + 1), MACAddress (macBytes), 4);
        }

        // As at the end of "Find": every interface has its own queue.
        {
            const ScopedLock sl (list.getLock());
            for (auto* intf : list)
                intf->functionHandler = std::make_unique<QKFunctionHandler>();
        }

        for (int l = 0; l < usbLines; ++l)
            if (auto* t = bench.tolvoAt (l))
            {
                usb.push_back (t);
                t->discoveryStart (bench.now);
            }
        bench.tick();
        bench.tickUntil ([this] { return ! appDB->rdmInterfaces->isRdmBusy(); }, 3600000);

        found = 0;
        for (auto* t : usb)
            found += t->ports[0]->devices.size();
    }

    bool ok() const { return bench.ready() && (int) usb.size() == usbLines && found == usbLines * fixturesPerLine; }

    // One pass 5 ms after the last; only the pass itself is inside the measurement.
    template <typename Clock>
    double timedPass (Clock clock)
    {
        bench.now += 5;
        bench.bus.advanceMs (5);
        const double t0 = clock();
        appDB->rdmInterfaces->stateHandler (bench.now, appDB->tolvo.get(), appDB->artNet.get());
        return clock() - t0;
    }

    qktest::LogCapture log; // the pass's log lines stay out of the table
    std::vector<std::unique_ptr<SimRdmLine>> lines;
    TolvoBench bench;
    std::vector<QKTolvoRDMInterface*> usb;
    int found = 0;
};

PassRig* rig = nullptr;
bool goalMissed = false;
constexpr int pacedPasses = 10000;
constexpr int backToBackPasses = 20000;
constexpr int paceMs = 5;

struct Goal
{
    const char* name;
    const char* clock;
    double median, p99;
};

void report (benchmark::State& state, std::vector<double>& samples, const Goal& goal)
{
    if (samples.empty())
        return;
    std::sort (samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p99 = samples[std::min (samples.size() - 1, (size_t) ((double) samples.size() * 0.99))];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    const bool met = median <= goal.median && p99 <= goal.p99;
    goalMissed = goalMissed || ! met;
    std::printf ("%-56s %-5s median %.4f ms (goal <= %.2f) %s   p99 %.4f ms (goal <= %.2f) %s   [%zu passes]\n",
                 goal.name, goal.clock, median, goal.median, median <= goal.median ? "met" : "MISSED", p99, goal.p99,
                 p99 <= goal.p99 ? "met" : "MISSED", samples.size());
    std::fflush (stdout);
}

// Paced: the pass runs 5 ms after the end of the last one, as the tick runs it.
void runIdle (benchmark::State& state, bool paced)
{
    if (rig == nullptr || ! rig->ok())
    {
        state.SkipWithError ("the rig did not come up");
        return;
    }
    std::vector<double> samples;
    samples.reserve ((size_t) backToBackPasses);
    for (auto _ : state)
    {
        if (paced)
            sleepMs (paceMs);
        const double ms = rig->timedPass (threadCpuMs);
        state.SetIterationTime (ms / 1e3);
        samples.push_back (ms);
    }
    report (state, samples, { paced ? "paced 5 ms, 5 USB lines x 32 fixtures idle, 72 net"
                                    : "back to back, 5 USB lines x 32 fixtures idle, 72 net",
                              "CPU", 0.05, 0.25 });
}

void runSendingDmx (benchmark::State& state, bool paced)
{
    if (rig == nullptr || ! rig->ok())
    {
        state.SkipWithError ("the rig did not come up");
        return;
    }
    for (auto* t : rig->usb)
        t->dmxEngaged = true;

    std::vector<double> samples;
    samples.reserve ((size_t) backToBackPasses);
    uint8 value = 0;
    for (auto _ : state)
    {
        // Every line has a new frame waiting at every pass, as fast as the pass can send.
        ++value;
        for (auto* t : rig->usb)
        {
            auto& out = t->ports[0]->dmxOut;
            out.fillWith (value);
            out.dirty = true;
        }
        if (paced)
            sleepMs (paceMs);
        const double ms = rig->timedPass (wallMs);
        state.SetIterationTime (ms / 1e3);
        samples.push_back (ms);
    }
    report (state, samples, { paced ? "paced 5 ms, 5 USB lines sending DMX" : "back to back, 5 USB lines sending DMX",
                              "wall", 0.5, 1.5 });

    size_t frames = 0;
    for (auto* t : rig->usb)
        if (auto* d = rig->bench.bus.find (t->serialNumber.toStdString()))
            for (auto& w : d->writes())
                frames += w.divisor == 12 && w.bytes.size() == 513;
    state.counters["dmx_frames"] = (double) frames;
    for (auto* t : rig->usb)
        t->dmxEngaged = false;
}

void BM_PassIdlePaced (benchmark::State& state) { runIdle (state, true); }
void BM_PassSendingDmxPaced (benchmark::State& state) { runSendingDmx (state, true); }
void BM_PassIdleBackToBack (benchmark::State& state) { runIdle (state, false); }
void BM_PassSendingDmxBackToBack (benchmark::State& state) { runSendingDmx (state, false); }

BENCHMARK (BM_PassIdlePaced)->UseManualTime()->Iterations (pacedPasses)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PassSendingDmxPaced)->UseManualTime()->Iterations (pacedPasses)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PassIdleBackToBack)->UseManualTime()->Iterations (backToBackPasses)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PassSendingDmxBackToBack)->UseManualTime()->Iterations (backToBackPasses)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    JUCEApplicationBase::createInstance = [] () -> JUCEApplicationBase* { return nullptr; };
    ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    {
        PassRig r;
        if (! r.ok())
        {
            std::fprintf (stderr, "rig not ready: %d lines, %d fixtures found\n", (int) r.usb.size(), r.found);
            return 1;
        }
        rig = &r;
        benchmark::RunSpecifiedBenchmarks();
        rig = nullptr;
    }
    benchmark::Shutdown();

    DeletedAtShutdown::deleteAll();
    if (goalMissed)
        std::printf ("a goal was MISSED\n");
    return goalMissed ? 1 : 0;
}
