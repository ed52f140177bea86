// Prints the simulated line time and the requests that discovery takes for lines of 1 to 128
// fixtures. A table to read, not a test: it asserts nothing.
#include <JuceHeader.h>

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
};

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
    for (auto& f : b.frames())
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

    std::printf ("%-12s %-12s %9s %7s %11s %9s %9s %7s\n", "UIDs", "collisions", "fixtures", "found",
                 "line ms", "requests", "branches", "mutes");
    for (const char* kind : { "random", "consecutive" })
    {
        for (auto mode : { SimCollision::BadChecksum, SimCollision::WiredAnd })
        {
            for (size_t n : { 1, 8, 32, 128 })
            {
                const auto uids = String (kind) == "random" ? randomUids (n, 20240601) : consecutiveUids (n);
                const auto r = discover (uids, mode);
                std::printf ("%-12s %-12s %9zu %7zu %11u %9zu %9zu %7zu%s\n", kind,
                             mode == SimCollision::WiredAnd ? "wired-AND" : "bad sum", n, r.found,
                             (unsigned) r.lineMs, r.requests, r.branches, r.mutes,
                             r.ended ? "" : "  (did not end)");
                std::fflush (stdout);
            }
        }
    }

    DeletedAtShutdown::deleteAll();
    return 0;
}
