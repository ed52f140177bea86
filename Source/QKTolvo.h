#pragma once

#include <JuceHeader.h>
#include "QKD2XX.h"

class QKRDMPort;

// Driver of the Tolvo USB DMX/RDM interfaces. It keeps no line state of its own: the handle,
// break flag and divisor live in the interface and are handed in on every call.
class QKTolvo
{
public:
    static constexpr int maxDevices = 5;
    static constexpr int serialBufferSize = 64;
    // The pass tries to reopen a line that is gone at most this often.
    static constexpr uint32 reopenIntervalMs = 1000;

    QKTolvo() = default;

    void findInterfaces();
    bool ftVaild (FT_HANDLE& handle, const String& serialNumber, uint16 divisor);
    bool rxHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, uint16 divisor);
    // With a break, one call writes the break and a later one (once it has left) the frame;
    // true when the frame was written.
    bool txHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, bool sendBreak, uint16 divisor);

private:
    char serialBuffers[maxDevices][serialBufferSize] {};
    char* serialList[maxDevices + 1] {};

    JUCE_DECLARE_NON_COPYABLE (QKTolvo)
};
