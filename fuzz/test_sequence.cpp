// A test-sequence file's bytes, read as the Quick Show page reads a file the user picked:
// over a copy of the page's sequence, with the list of cues the file names. A refused file
// must leave the sequence as it was, and a read one only cues it names changed.
#include "FuzzSupport.h"
#include "QKTestSequence.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto before = []
    {
        auto s = std::make_unique<QKTestSequence>();
        for (auto& cue : s->cues)
        {
            cue.fadeTime = 7.0;
            cue.values.fill (77);
        }
        return s;
    }();
    static const auto sequence = std::make_unique<QKTestSequence>();
    *sequence = *before;
    std::array<bool, QKTestSequence::numCues> named {};
    const auto result = qkReadTestSequence (data, size, *sequence, &named);
    for (size_t i = 0; i < QKTestSequence::numCues; ++i)
    {
        const auto& got = sequence->cues[i];
        const auto& old = before->cues[i];
        const bool same = got.fadeTime == old.fadeTime && got.values == old.values;
        if (! same && (result != QKTestSequenceRead::ok || ! named[i]))
            std::abort();
        if (named[i] && result != QKTestSequenceRead::ok)
            std::abort();
    }
    return 0;
}
