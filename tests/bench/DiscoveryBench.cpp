// Prints the simulated line time and the requests that discovery takes for lines of 1 to 128
// fixtures. A table to read, not a test: it asserts nothing.
#include <JuceHeader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>

#include "QKRDMDiscovery.h"
#include "sim/RdmLineBench.h"

namespace
{
std::vector<uint64_t> randomUids (size_t count, uint32_t seed)
{
    std::mt19937_64 rng (seed);
    std::set<uint64_t> uids;
    while (uids.size() < count)
        uids.insert (rng() % (qkUidSearchMax + 1));
    return { uids.begin(), uids.end() };
}

std::vector<uint64_t> consecutiveUids (size_t count)
{
    std::vector<uint64_t> uids;
    for (size_t i = 0; i < count; ++i)
        uids.push_back (0x4D5600000001ull + i);
    return uids;
}

struct Result
{
    bool ended = false;
    size_t found = 0;
    uint32 lineMs = 0;
    size_t requests = 0, branches = 0, mutes = 0;
    double minimumMs = 0; // the same exchange at the fastest ANSI E1.20 timing
};

// E1.20 line timing at its fastest: a request is a break, a mark after it and its slots; an
// answer starts a responder turnaround after it (a DISC_UNIQUE_BRANCH answer has no break, any
// other reply does); without an answer the controller must wait out the longest turnaround
// before it may go on, except after a broadcast that nothing answers.
namespace e120
{
constexpr double breakUs = 176, markAfterBreakUs = 12, slotUs = 44;
constexpr double turnaroundUs = 176, lostResponseUs = 2800, broadcastGapUs = 176;
}

double minimumLineUs (const std::vector<uint8_t>& request, const std::vector<std::vector<uint8_t>>& answers)
{
    using namespace e120;
    double us = breakUs + markAfterBreakUs + slotUs * (double) request.size();
    const bool branch = request.size() > 22 && request[20] == 0x10 && request[21] == 0x00 && request[22] == 0x01;
    const bool broadcast = request.size() > 8 && std::all_of (request.begin() + 3, request.begin() + 9,
                                                             [] (uint8_t b) { return b == 0xFF; });
    if (answers.empty())
        return us + (broadcast && ! branch ? broadcastGapUs : lostResponseUs);
    us += turnaroundUs;
    for (auto& a : answers)
        us += (branch ? 0.0 : breakUs + markAfterBreakUs) + slotUs * (double) a.size();
    return us;
}

Result discover (const std::vector<uint64_t>& uids, SimCollision mode)
{
    Result r;
    RdmLineBench b (mode);
    if (! b.ready())
        return r;
    for (auto uid : uids)
        b.line.add (simUidFromNumber (uid));
    if (! b.start())
        return r;
    b.clearFrames();

    const uint32 start = b.bench.now;
    r.ended = b.discover (3600000);
    r.lineMs = b.bench.now - start;
    r.found = (size_t) b.port->devices.size();
    const auto requests = b.frames();
    const auto times = b.frameTimes();
    const auto& answers = b.usb->sentToHost();
    size_t a = 0;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        // The answers due after this request and before the next one.
        const uint32_t until = i + 1 < times.size() ? times[i + 1] : UINT32_MAX;
        std::vector<std::vector<uint8_t>> heard;
        for (; a < answers.size() && answers[a].atMs < until; ++a)
            if (answers[a].atMs >= times[i])
                heard.push_back (answers[a].bytes);
        r.minimumMs += minimumLineUs (requests[i], heard) / 1000.0;
    }

    for (auto& f : requests)
    {
        ++r.requests;
        if (f.size() > 22 && f[20] == 0x10 && f[21] == 0x00)
        {
            r.branches += f[22] == 0x01;
            r.mutes += f[22] == 0x02;
        }
    }
    return r;
}
} // namespace

int main()
{
    JUCEApplicationBase::createInstance = [] () -> JUCEApplicationBase* { return nullptr; };
    ScopedJuceInitialiser_GUI juce;

    std::printf ("%-12s %-12s %9s %7s %11s %9s %9s %7s %12s %7s\n", "UIDs", "collisions", "fixtures", "found",
                 "line ms", "requests", "branches", "mutes", "E1.20 min ms", "ratio");
    for (const char* kind : { "random", "consecutive" })
    {
        for (auto mode : { SimCollision::BadChecksum, SimCollision::WiredAnd })
        {
            for (size_t n : { 1, 8, 32, 128 })
            {
                const auto uids = String (kind) == "random" ? randomUids (n, 20240601) : consecutiveUids (n);
                const auto r = discover (uids, mode);
                std::printf ("%-12s %-12s %9zu %7zu %11u %9zu %9zu %7zu %12.1f %7.1f%s\n", kind,
                             mode == SimCollision::WiredAnd ? "wired-AND" : "bad sum", n, r.found,
                             (unsigned) r.lineMs, r.requests, r.branches, r.mutes, r.minimumMs,
                             r.minimumMs > 0 ? (double) r.lineMs / r.minimumMs : 0.0,
                             r.ended ? "" : "  (did not end)");
                std::fflush (stdout);
            }
        }
    }

    std::printf ("E1.20 min: the same requests and answers with a %.0f us break, %.0f us mark after break, %.0f us a slot,\n"
                 "%.0f us responder turnaround, %.1f ms lost-response wait for an unanswered request (%.0f us after an\n"
                 "unanswered broadcast); ratio = line ms / E1.20 min.\n",
                 e120::breakUs, e120::markAfterBreakUs, e120::slotUs, e120::turnaroundUs, e120::lostResponseUs / 1000.0,
                 e120::broadcastGapUs);

    DeletedAtShutdown::deleteAll();
    return 0;
}
