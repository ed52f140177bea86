#pragma once

#include <JuceHeader.h>
#include <array>

// The Quick Show's test sequence as its file holds it: 256 cues (32 pages of 8), each a
// fade-in time and 512 channel values.
struct QKTestSequence
{
    static constexpr int numCues = 256;
    static constexpr int numChannels = 512;

    struct Cue
    {
        double fadeTime = 0.0;
        std::array<uint8, numChannels> values {};
    };

    std::array<Cue, numCues> cues {};
};

enum class QKTestSequenceRead
{
    ok,
    notReadable,   // not well-formed XML (bytes invalid in its encoding included), a document
                   // type, or elements nested far deeper than a sequence
    otherRoot      // well-formed, but not a TEST_SEQ_DATA document
};

// The whole file: XML declaration, two-space indent, CR LF line ends, UTF-8 without a BOM.
MemoryBlock qkWriteTestSequence (const QKTestSequence& sequence);

// Reads the file's bytes over what `sequence` holds (cues and channels the file does not
// name keep their values). `sequence` is changed only when the result is ok, so a caller
// can pass a copy of its state and swap it in afterwards. Any bytes at all may be given.
// When named is given, it tells which cues the file held (set only when the result is ok).
QKTestSequenceRead qkReadTestSequence (const void* data, size_t size, QKTestSequence& sequence,
                                       std::array<bool, QKTestSequence::numCues>* named = nullptr);

// Reads the picked file from one open: a regular file only, looked at before it is opened, at
// most the size bound (anything over it is refused). Never opens what is not a regular file,
// never waits for a writer, never reads without end.
bool qkReadTestSequenceFile (const File& file, MemoryBlock& bytes);

// Replaces the file the path names (through any links) with the bytes, whole or not at all,
// keeping its mode, and its owner and group where the system allows; refuses a file the user
// may not write. False on any failure, a failed sync of the folder after the replacement too.
bool qkReplaceFileWith (const File& file, const MemoryBlock& bytes);
