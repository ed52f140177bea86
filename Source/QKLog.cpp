/*
 * Sends each line to JUCE's debug output and then, under a function-local lock, to the optional
 * tap, which qkSetLogTap swaps under that same lock.
 */
#include "QKLog.h"

namespace
{
    CriticalSection& tapLock()
    {
        static CriticalSection lock;
        return lock;
    }

    QKLogTap& tapFunction()
    {
        static QKLogTap tap;
        return tap;
    }
}

void qkLog (const String& line)
{
    Logger::outputDebugString (line);

    const ScopedLock sl (tapLock());
    if (auto& tap = tapFunction())
        tap (line);
}

void qkSetLogTap (QKLogTap tap)
{
    const ScopedLock sl (tapLock());
    tapFunction() = std::move (tap);
}
