#pragma once

#include <JuceHeader.h>

// One unit of transfer: a UDP datagram, or an RDM, DMX or bootloader frame of a USB line.
class QKComFrame
{
public:
    QKComFrame (size_t size, bool zeroFill);

    uint8* bytes() noexcept { return static_cast<uint8*> (data.getData()); }
    const uint8* bytes() const noexcept { return static_cast<const uint8*> (data.getData()); }
    size_t capacity() const noexcept { return data.getSize(); }

    int32 frameState = 2; // port frames: 0 complete, 2 pending or empty
    String peerAddress;
    int32 peerPort = 0;
    String destAddress;
    int32 destPort = 0;
    MemoryBlock data;
    uint32 timeStampMs;
    size_t length = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (QKComFrame)
};
