// Answers to DISC_UNIQUE_BRANCH: the decoder on the bytes alone, then a port's discovery that
// hears each 2-byte big-endian sized chunk of them as the answer to its next request.
#include "QKRDMDiscovery.h"
#include "RdmLine.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    uint8 uid[6] {};
    qkRdmDecodeBranchAnswer (data, size, uid);

    const auto answers = qkfuzz::chunks (data, size, 8);
    if (answers.empty())
        return 0;

    qkfuzz::RdmLine line;
    line.port.requestCmd (line.now, RDM_DISC_START, 0, 0, true, false);

    // Each answer to the next request discovery sends, in a window of its own.
    for (auto& answer : answers)
        line.answer (answer);
    line.settle (60, 20);
    return 0;
}
