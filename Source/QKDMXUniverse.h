#pragma once

#include <JuceHeader.h>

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
    bool dirty = false;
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
