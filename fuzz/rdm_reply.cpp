// RDM replies on a USB line: a port with one fixture runs GET and SET commands (and
// discovery) for all its records, and the fuzzer's bytes arrive in its receive windows.
// Input: steps of [op][value][2-byte big-endian size][bytes]. op & 0x1F below the table size
// requests that command first (0x1F: none, the bytes answer what runs); bit 0x40 puts the line's echo of the request in front of the
// bytes, bit 0x80 makes their RDM checksum add up. The bytes answer the next request the
// port sends. Then passes run until the port is idle.
#include "RdmLine.h"

namespace
{
    const QKRDMState commands[] = {
        RDM_GET_DEVICE_INFO, RDM_GET_MODEL_DESC, RDM_GET_PERS_START, RDM_GET_SENSOR,
        RDM_GET_MV_SD_OUTPOL, RDM_GET_MV_SETUP, RDM_GET_MV_NODMX, RDM_EFM8_GET_ID,
        RDM_SET_DMX_ADDRESS, RDM_SET_PERSONALITY, RDM_SET_MV_SETUP, RDM_SET_MV_NODMX,
        RDM_SET_IDENTIFY, RDM_DISC_START,
    };
    constexpr size_t numCommands = sizeof (commands) / sizeof (commands[0]);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    qkfuzz::RdmLine line;
    size_t pos = 0;
    int steps = 0;

    while (pos + 4 <= size && steps++ < 16)
    {
        const uint8_t op = data[pos];
        const int value = data[pos + 1];
        const size_t want = (size_t) data[pos + 2] << 8 | data[pos + 3];
        pos += 4;
        std::vector<uint8_t> bytes (data + pos, data + pos + std::min (want, size - pos));
        pos += bytes.size();

        const size_t command = op & 0x1F;
        if (command < numCommands)
        {
            line.settle (60, 20);
            line.port.requestCmd (line.now, commands[command], value, 0, true, false);
            line.unanswered = false;
        }

        if ((op & 0x80) != 0)
            qkfuzz::fixRdmChecksum (bytes);
        if ((op & 0x40) != 0)
            bytes = line.withEcho (bytes);
        line.answer (bytes);
    }

    line.settle (60, 20);
    return 0;
}
