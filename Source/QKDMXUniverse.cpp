/*
 * DMXMarks keeps one bit per universe index plus a count of set bits. DMXMarkFlag flips its bit
 * through note whenever its bool changes, and bind moves an existing mark to another list or
 * index. DMXUniverse clamps every channel write to 0..255 and copies its channels, scaled by a
 * level, into a caller's buffer. DMXUniverses creates all 512 universes up front and guards
 * lookups with the array's own lock.
 */
#include "QKDMXUniverse.h"

#include <cmath>

void DMXMarks::note (int index, bool marked) noexcept
{
    // Indices outside 0..511 are ignored. A note that matches the bit's current state returns
    // early, so repeated notes never count twice. The count changes by a plain load and store, so
    // callers must hold the owning list's lock.
    if (! isPositiveAndBelow (index, numWords * 64))
        return;
    auto& word = words[index >> 6];
    const uint64 bit = (uint64) 1 << (index & 63);
    if (((word & bit) != 0) == marked)
        return;
    word ^= bit;
    count.store (count.load (std::memory_order_relaxed) + (marked ? 1 : -1), std::memory_order_relaxed);
}

void DMXMarkFlag::bind (DMXMarks* list, int listIndex) noexcept
{
    // A set flag first takes its mark off the old list and then puts it on the new one, so neither
    // list keeps a stale count.
    if (marks != nullptr && on)
        marks->note (index, false);
    marks = list;
    index = listIndex;
    if (marks != nullptr && on)
        marks->note (index, true);
}

DMXUniverse::DMXUniverse() = default;

DMXUniverse& DMXUniverse::operator= (const DMXUniverse& other)
{
    // Only the channel bytes are copied; dirty, lastRxMs, fps and the source fields keep their own
    // values.
    if (this != &other)
        std::memcpy (channels, other.channels, sizeof (channels));
    return *this;
}

int DMXUniverse::getChannelValue (int index) const
{
    return isPositiveAndBelow (index, numChannels) ? (int) channels[index] : 0;
}

void DMXUniverse::setChannelValue (int index, double value)
{
    if (! isPositiveAndBelow (index, numChannels))
        return;
    if (std::isnan (value))
        value = 0.0;
    // NaN becomes 0. Other values are clamped and then truncated: 300.7 gives 255, -3 gives 0,
    // 127.9 gives 127.
    channels[index] = (uint8) (int) jlimit (0.0, 255.0, value);
}

void DMXUniverse::setChannelValue (int index, int value)
{
    if (isPositiveAndBelow (index, numChannels))
        channels[index] = (uint8) jlimit (0, 255, value);
}

void DMXUniverse::fillWith (uint8 value)
{
    std::memset (channels, value, sizeof (channels));
}

void DMXUniverse::copyTo (uint8* dest, int destSize, int offset, uint8 level) const
{
    if (dest == nullptr || offset < 0 || offset >= destSize)
        return;

    // With destSize 600 and offset 100, 500 channels fit and are written.
    const int count = jmin (numChannels, destSize - offset);
    for (int j = 0; j < count; ++j)
        dest[offset + j] = (uint8) ((int) channels[j] * (int) level / 255);
}

void DMXUniverse::copyTo (MemoryBlock& dest, int offset, uint8 level) const
{
    copyTo (static_cast<uint8*> (dest.getData()), (int) dest.getSize(), offset, level);
}

DMXUniverses::DMXUniverses()
{
    ensureStorageAllocated (numUniverses);
    for (int i = 0; i < numUniverses; ++i)
        add (new DMXUniverse());
}

DMXUniverses::~DMXUniverses()
{
    const ScopedLock sl (getLock());
    clear();
}

DMXUniverse* DMXUniverses::getDMXUniverseBuff (int index)
{
    const ScopedLock sl (getLock());
    return isPositiveAndBelow (index, size()) ? getUnchecked (index) : nullptr;
}
