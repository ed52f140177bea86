#pragma once

#include <JuceHeader.h>
#include "QKRDMParams.h"

// Byte-level pieces of RDM discovery (ANSI E1.20 section 7), kept apart from the port's states.

namespace E120
{
    constexpr uint8 DUB_PREAMBLE = 0xFE;
    constexpr uint8 DUB_SEPARATOR = 0xAA;
}

// The highest UID that discovery searches; all ones is the broadcast UID.
constexpr uint64 qkUidSearchMax = 0xFFFFFFFFFFFEull;

// A UID as a 48-bit number, byte 0 (the high byte of the manufacturer ID) most significant.
uint64 qkUidToNumber (const uint8* uid) noexcept;
void qkUidFromNumber (uint64 number, uint8* uid) noexcept;

// The shortest whole DUB answer: no preamble, the separator and 16 encoded bytes. Answers that
// meet keep the line driven at least as long as the shortest of them, so fewer bytes are neither
// an answer nor a collision of answers, only the start of one that was cut off.
constexpr size_t qkDubShortestAnswer = 17;

// The 12 bytes of a DISC_UNIQUE_BRANCH request: lower, then upper, most significant byte first.
void qkRdmBranchData (uint64 lower, uint64 upper, uint8* out) noexcept;

// Decodes one answer to DISC_UNIQUE_BRANCH: any 0xFE preamble bytes, the 0xAA separator, 12 encoded
// UID bytes and 4 encoded checksum bytes; bytes after them are ignored. Writes the UID whenever 16
// encoded bytes are there; true only when the checksum adds up.
bool qkRdmDecodeBranchAnswer (const uint8* bytes, size_t length, uint8* uid) noexcept;

// A DUB answer cut off after its separator: 0xFE bytes, 0xAA, then fewer than 16 bytes and
// nothing more. Whole answers that meet never end like this where a 0 bit wins: all send 0xFE
// until the first separator, 0xAA AND 0xFE is 0xAA, and that answer's 16 bytes follow it.
bool qkRdmBranchAnswerIsCutOff (const uint8* bytes, size_t length) noexcept;

// A DUB answer whose 16 bytes after the separator no answer can make, alone or met with others
// where a 0 bit wins: each of those bytes holds only bits of the answer whose separator came
// first, so the UID and checksum decoded do too. That answer's device ID is never all ones (a
// broadcast), nor is its checksum, 6 x 0xFF plus its UID bytes, above 12 x 0xFF. Bytes after
// the 16 prove nothing.
bool qkRdmBranchAnswerIsImpossible (const uint8* bytes, size_t length) noexcept;

// How many leading bytes of rx are an echo of the request just sent (zero bytes of the break
// included); 0 when rx does not start with the whole request.
size_t qkRdmEchoLength (const uint8* rx, size_t rxLength, const uint8* request) noexcept;
