#pragma once

#include <JuceHeader.h>
#include <cstddef>
#include <cstdint>
#include <vector>

class AppDB;

namespace qkfuzz
{
    // The sender every datagram comes from.
    inline const char* const senderAddress = "198.18.0.2";

    // JUCE's message manager and a database as the program makes it at start, its endpoints
    // unbound again: datagrams reach them only through the fuzz target. Made once per process,
    // with the home folder moved to a fresh temporary one.
    AppDB& database();

    // Datagrams with other addresses and MACs in them add nodes and boards, up to the list's
    // bound; beyond a few the list is emptied, so each input runs as fast as the first.
    void trimInterfaces (AppDB& db);

    // Splits the input into chunks, each led by a 2-byte big-endian size; the last chunk
    // takes what is left when its size runs past the end.
    std::vector<std::vector<uint8_t>> chunks (const uint8_t* data, size_t size, size_t maxChunks);
}
