/*
 * Turns six-byte UIDs into 48-bit numbers and back, lays out the bounds of a DISC_UNIQUE_BRANCH
 * request, and judges the raw bytes read after one. The three answer checks share encodedStart, so
 * each judges the same 16 encoded bytes after the separator: one decodes them, one rules out what
 * no responder could send, one spots an answer cut short.
 */
#include "QKRDMDiscovery.h"
#include "QKRDM.h"

namespace
{
    // Where the encoded bytes of a DUB answer start: past any 0xFE bytes and the 0xAA; 0 when
    // no separator follows the preamble.
    size_t encodedStart (const uint8* bytes, size_t length) noexcept
    {
        size_t p = 0;
        // A separator at index 0 yields 1, so 0 can only mean no separator was found.
        while (p < length && bytes[p] == E120::DUB_PREAMBLE)
            ++p;
        return p < length && bytes[p] == E120::DUB_SEPARATOR ? p + 1 : 0;
    }

    // The highest checksum of any answer: 12 encoded bytes of 0xFF.
    constexpr uint16 dubChecksumMax = 12 * 0xFF;
}

uint64 qkUidToNumber (const uint8* uid) noexcept
{
    uint64 n = 0;
    // Example: bytes 4D 56 FF 00 00 00 give 0x4D56FF000000.
    for (int i = 0; i < 6; ++i)
        n = (n << 8) | uid[i];
    return n;
}

void qkUidFromNumber (uint64 number, uint8* uid) noexcept
{
    // Fills from the last byte back, so the low byte of number lands in uid[5]; bits above 48 are
    // dropped.
    for (int i = 5; i >= 0; --i)
    {
        uid[i] = (uint8) number;
        number >>= 8;
    }
}

void qkRdmBranchData (uint64 lower, uint64 upper, uint8* out) noexcept
{
    qkUidFromNumber (lower, out);
    qkUidFromNumber (upper, out + 6);
}

bool qkRdmDecodeBranchAnswer (const uint8* bytes, size_t length, uint8* uid) noexcept
{
    if (bytes == nullptr || uid == nullptr)
        return false;

    const size_t p = encodedStart (bytes, length);
    if (p == 0 || length - p < 16)
        return false;

    const uint8* e = bytes + p;
    // Each UID byte travels as two encoded bytes, the byte ORed with 0xAA and with 0x55, so ANDing
    // the pair restores it.
    for (int k = 0; k < 6; ++k)
        uid[k] = (uint8) (e[2 * k] & e[2 * k + 1]);

    // The checksum covers the 12 encoded bytes, not the decoded UID.
    const uint16 carried = (uint16) (((e[12] & e[13]) << 8) | (e[14] & e[15]));
    return carried == qkRdmChecksum (e, 12);
}

bool qkRdmBranchAnswerIsImpossible (const uint8* bytes, size_t length) noexcept
{
    if (bytes == nullptr)
        return false;

    const size_t p = encodedStart (bytes, length);
    if (p == 0 || length - p < 16)
        return false;

    const uint8* e = bytes + p;
    bool deviceIdAllOnes = true;
    // Bytes 2 to 5 are the device ID; bytes 0 and 1 are the manufacturer.
    for (int k = 2; k < 6; ++k)
        deviceIdAllOnes = deviceIdAllOnes && (e[2 * k] & e[2 * k + 1]) == 0xFF;

    const uint16 carried = (uint16) (((e[12] & e[13]) << 8) | (e[14] & e[15]));
    return deviceIdAllOnes || carried > dubChecksumMax;
}

bool qkRdmBranchAnswerIsCutOff (const uint8* bytes, size_t length) noexcept
{
    if (bytes == nullptr)
        return false;

    const size_t p = encodedStart (bytes, length);
    return p != 0 && length - p < 16;
}

size_t qkRdmEchoLength (const uint8* rx, size_t rxLength, const uint8* request) noexcept
{
    if (rx == nullptr || request == nullptr || request[QKRDMPacket::startCode] != E120::SC_RDM)
        return 0;

    size_t skip = 0;
    while (skip < rxLength && rx[skip] == 0x00)
        ++skip;

    // The length byte counts everything before the checksum: a request without data has 24, so 26
    // bytes are compared.
    const size_t requestLength = (size_t) request[QKRDMPacket::messageLength] + QKRDMPacket::checksumSize;
    if (rxLength - skip < requestLength || ! std::equal (request, request + requestLength, rx + skip))
        return 0;
    return skip + requestLength;
}
