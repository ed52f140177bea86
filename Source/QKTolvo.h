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

    QKTolvo() = default;

    void findInterfaces();
    bool ftVaild (FT_HANDLE& handle, const String& serialNumber, uint16 divisor);
    bool rxHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, uint16 divisor);
    bool txHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, bool sendBreak, uint16 divisor);

private:
    char serialBuffers[maxDevices][serialBufferSize] {};
    char* serialList[maxDevices + 1] {};

    JUCE_DECLARE_NON_COPYABLE (QKTolvo)
};
