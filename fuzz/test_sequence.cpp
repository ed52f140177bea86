// A test-sequence file's bytes, read as the Quick Show page reads a file the user picked:
// over a copy of the page's sequence, with the list of cues the file names.
#include "FuzzSupport.h"
#include "QKTestSequence.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto empty = std::make_unique<QKTestSequence>();
    static const auto sequence = std::make_unique<QKTestSequence>();
    *sequence = *empty;
    std::array<bool, QKTestSequence::numCues> named {};
    qkReadTestSequence (data, size, *sequence, &named);
    return 0;
}
