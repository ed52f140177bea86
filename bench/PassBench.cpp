// The 5 ms interface pass on simulated USB lines and a collection of network interfaces,
// through the system's own classes. Prints the median and p99 of each case beside its goal and
// exits with 1 when a goal is missed, with 2 when a case could not measure (the rig did not come
// up, no case ran, or the DMX cases' lines did not send the frames the passes must send). The
// headline cases are paced: one pass every 5 ms, as the program's timer runs them, so caches and
// branch predictors have gone cold in between; the back-to-back cases run the same passes
// without the sleep.
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <string>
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
bool notMeasured = false;
constexpr int pacedPasses = 10000;
constexpr int backToBackPasses = 20000;
constexpr int paceMs = 5;

struct Goal
{
    const char* name;
    const char* clock;
    double median, p99;
};

// The verdict of a case; `sound` is false when the work the case times was not seen to happen,
// and then no goal reads as met.
void report (benchmark::State& state, std::vector<double>& samples, const Goal& goal, bool sound = true)
{
    if (samples.empty())
    {
        notMeasured = true;
        std::printf ("%-56s no passes measured\n", goal.name);
        return;
    }
    std::sort (samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p99 = samples[std::min (samples.size() - 1, (size_t) ((double) samples.size() * 0.99))];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    const auto verdict = [sound] (bool met) { return ! sound ? "NOT MEASURED" : met ? "met" : "MISSED"; };
    if (sound)
        goalMissed = goalMissed || median > goal.median || p99 > goal.p99;
    else
        notMeasured = true;
    std::printf ("%-56s %-5s median %.4f ms (goal <= %.2f) %s   p99 %.4f ms (goal <= %.2f) %s   [%zu passes]\n",
                 goal.name, goal.clock, median, goal.median, verdict (median <= goal.median), p99, goal.p99,
                 verdict (p99 <= goal.p99), samples.size());
    std::fflush (stdout);
}

// Paced: the pass runs 5 ms after the end of the last one, as the tick runs it.
void runIdle (benchmark::State& state, bool paced)
{
    if (rig == nullptr || ! rig->ok())
    {
        notMeasured = true;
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

// The DMX frames each line sent, as the fixtures see them: 513 bytes at the DMX speed, start
// code 0 and every channel at one value, each a new value after the frame before (a frame sent
// again is not a new one).
std::vector<int> newDmxFrames (PassRig& r)
{
    std::vector<int> counts;
    for (auto* t : r.usb)
    {
        int n = 0;
        int last = -1;
        if (auto* d = r.bench.bus.find (t->serialNumber.toStdString()))
            for (auto& w : d->writes())
            {
                if (w.divisor != 12 || w.bytes.size() != 513 || w.bytes[0] != 0)
                    continue;
                const uint8 v = w.bytes[1];
                if (std::all_of (w.bytes.begin() + 1, w.bytes.end(), [v] (uint8_t b) { return b == v; }) && (int) v != last)
                    ++n;
                last = v;
            }
        counts.push_back (n);
    }
    return counts;
}

void runSendingDmx (benchmark::State& state, bool paced)
{
    if (rig == nullptr || ! rig->ok())
    {
        notMeasured = true;
        state.SkipWithError ("the rig did not come up");
        return;
    }
    // Only this case's frames count: a frame the case before left behind its break leaves on
    // this pass, outside the measurement, and the log of the cases before goes.
    rig->timedPass (wallMs);
    for (auto* t : rig->usb)
        if (auto* d = rig->bench.bus.find (t->serialNumber.toStdString()))
            d->clearWrites();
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

    // A marked frame is built on the pass that finds the mark, with its break at the end of that
    // pass; the frame itself leaves at the start of the next pass, once the line shows the break
    // has gone (the simulator drains every write at once), and that pass builds the next frame and
    // sends its break. So each line sends one new frame a pass, all but the first pass. The passes
    // run on the bench's own clock, 5 ms apart whatever the wall clock did, so the count does not
    // depend on the machine's speed and a paced run's jitter cannot lower it; the bound leaves 1 %
    // (the first pass sends only a break), and a line that loses one mark in a hundred falls short.
    const int passes = (int) samples.size();
    const int mustSend = passes - passes / 100;
    const auto frames = newDmxFrames (*rig);
    bool allSent = frames.size() == (size_t) usbLines;
    std::string perLine;
    int total = 0;
    for (auto n : frames)
    {
        allSent = allSent && n >= mustSend;
        perLine += " " + std::to_string (n);
        total += n;
    }
    const char* name = paced ? "paced 5 ms, 5 USB lines sending DMX" : "back to back, 5 USB lines sending DMX";
    std::printf ("%-56s new DMX frames per line:%s over %d passes (must be >= %d each) %s\n", name, perLine.c_str(), passes,
                 mustSend, allSent ? "sent" : "SHORT");
    report (state, samples, { name, "wall", 0.5, 1.5 }, allSent);

    state.counters["dmx_frames"] = (double) total;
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
            std::fprintf (stderr, "rig not ready: %d lines, %d fixtures found; nothing measured\n", (int) r.usb.size(), r.found);
            return 2;
        }
        rig = &r;
        if (benchmark::RunSpecifiedBenchmarks() == 0)
        {
            std::printf ("no case ran\n");
            notMeasured = true;
        }
        rig = nullptr;
    }
    benchmark::Shutdown();

    DeletedAtShutdown::deleteAll();
    if (notMeasured)
        std::printf ("a case could NOT MEASURE: no verdict\n");
    else if (goalMissed)
        std::printf ("a goal was MISSED\n");
    return notMeasured ? 2 : goalMissed ? 1 : 0;
}
