#pragma once

#include <JuceHeader.h>
#include <atomic>

// Which universes of a list are marked, so that a sender finds them without visiting all 512.
// Guarded by the lock of the list that owns the universes; `any` may be read without it, by a
// sender that takes the lock only when there is something to send.
class DMXMarks
{
public:
    static constexpr int numWords = 8; // 512 bits

    bool any() const noexcept { return count.load (std::memory_order_relaxed) > 0; }
    int size() const noexcept { return count.load (std::memory_order_relaxed); }
    void note (int index, bool marked) noexcept;

    // Calls f (index) for every marked universe, lowest index first; f may clear the mark.
    template <typename Fn>
    void forEachMarked (Fn&& f) const
    {
        for (int w = 0; w < numWords; ++w)
        {
            uint64 bits = words[w];
            while (bits != 0)
            {
                const int bit = __builtin_ctzll (bits);
                bits &= bits - 1;
                f (w * 64 + bit);
            }
        }
    }

private:
    std::atomic<int> count { 0 }; // first: the one field an idle sender reads
    uint64 words[numWords] {};
};

// The changed flag of a universe: reads and assigns as a bool, and keeps the marks of the
// list it belongs to (if any) in step.
class DMXMarkFlag
{
public:
    DMXMarkFlag() = default;
    DMXMarkFlag (const DMXMarkFlag&) = delete;

    operator bool() const noexcept { return on; }
    DMXMarkFlag& operator= (bool marked) noexcept
    {
        if (marked != on)
        {
            on = marked;
            if (marks != nullptr)
                marks->note (index, marked);
        }
        return *this;
    }
    DMXMarkFlag& operator= (const DMXMarkFlag& other) noexcept { return *this = (bool) other; }

    // From now on this flag counts as universe `listIndex` of `list`.
    void bind (DMXMarks* list, int listIndex) noexcept;

private:
    bool on = false;
    int index = 0;
    DMXMarks* marks = nullptr;
};

// 512 channel values with the receive bookkeeping of an Art-Net universe.
class DMXUniverse
{
public:
    static constexpr int numChannels = 512;

    DMXUniverse();
    DMXUniverse& operator= (const DMXUniverse& other); // channels only

    int getChannelValue (int index) const;
    void setChannelValue (int index, double value);
    void setChannelValue (int index, int value);
    void fillWith (uint8 value);

    // Writes the channels scaled by level into dest from offset on, never past its end.
    void copyTo (MemoryBlock& dest, int offset, uint8 level) const;
    void copyTo (uint8* dest, int destSize, int offset, uint8 level) const;

    uint32 lastRxMs = 0;
    int32 fps = -1;
    DMXMarkFlag dirty;
    String sourceAddress;
    int32 sourcePort = 0;
    uint8 channels[numChannels] {};

private:
    DMXUniverse (const DMXUniverse&) = delete;
};

// The 512 received Art-Net universes, indexed by port address.
class DMXUniverses : public OwnedArray<DMXUniverse, CriticalSection>
{
public:
    static constexpr int numUniverses = 512;

    DMXUniverses();
    ~DMXUniverses();

    DMXUniverse* getDMXUniverseBuff (int index);
};
