// Reading the largest test-sequence file the program writes (every value 255, the longest
// fade text), as the Quick Show page reads a file: over a copy of its sequence. A plain
// program that prints the median and the slowest of its reads beside the goal.
#include <JuceHeader.h>

#include "QKTestSequence.h"
#include "QKValidate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 41;
    // The reading before the parser changed, measured on the same machine; the goal is not
    // to be slower.
    const double goalMs = argc > 2 ? std::atof (argv[2]) : 0.0;

    auto seq = std::make_unique<QKTestSequence>();
    for (auto& cue : seq->cues)
    {
        cue.fadeTime = -qkMaxFadeSeconds;
        cue.values.fill (255);
    }
    const auto file = qkWriteTestSequence (*seq);

    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r)
    {
        auto into = std::make_unique<QKTestSequence>();
        std::array<bool, QKTestSequence::numCues> named {};
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = qkReadTestSequence (file.getData(), file.getSize(), *into, &named);
        const auto t1 = std::chrono::steady_clock::now();
        if (result != QKTestSequenceRead::ok || into->cues[255].values[511] != 255 || ! named[255])
        {
            std::printf ("the file did not read back\n");
            return 1;
        }
        ms.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
    }
    std::sort (ms.begin(), ms.end());
    std::printf ("file %zu bytes, %d reads\n", file.getSize(), rounds);
    std::printf ("%-28s %10s %10s %12s\n", "case", "median ms", "max ms", "goal ms");
    char goal[32] = "-";
    if (goalMs > 0.0)
        std::snprintf (goal, sizeof (goal), "<= %.1f", goalMs);
    std::printf ("%-28s %10.1f %10.1f %12s\n", "read largest sequence file", ms[ms.size() / 2], ms.back(), goal);
    return goalMs > 0.0 && ms[ms.size() / 2] > goalMs ? 2 : 0;
}
