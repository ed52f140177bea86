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

// The 12 bytes of a DISC_UNIQUE_BRANCH request: lower, then upper, most significant byte first.
void qkRdmBranchData (uint64 lower, uint64 upper, uint8* out) noexcept;

// Decodes one answer to DISC_UNIQUE_BRANCH: any 0xFE preamble bytes, the 0xAA separator, 12 encoded
// UID bytes and 4 encoded checksum bytes; bytes after them are ignored. Writes the UID whenever 16
// encoded bytes are there; true only when the checksum adds up.
bool qkRdmDecodeBranchAnswer (const uint8* bytes, size_t length, uint8* uid) noexcept;

// How many leading bytes of rx are an echo of the request just sent (zero bytes of the break
// included); 0 when rx does not start with the whole request.
size_t qkRdmEchoLength (const uint8* rx, size_t rxLength, const uint8* request) noexcept;
