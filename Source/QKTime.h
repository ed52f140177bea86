#pragma once

#include <JuceHeader.h>

// Milliseconds from start to now on the 32-bit counter, correct across its wrap.
// A start that lies slightly after now (a frame stamped after the tick read the
// counter) counts as no time elapsed. "Slightly" is kept to about a minute, so that a
// start of 0 (a queue that never completed a step) still reads as long ago on a
// machine that has been up for weeks.
inline uint32 qkElapsedMs (uint32 now, uint32 start) noexcept
{
    constexpr uint32 aheadWindow = 0x10000u;
    const uint32 d = now - start;
    return d >= 0u - aheadWindow ? 0u : d;
}

// A time of day, read leniently from what the user typed.
class QKTime
{
public:
    QKTime() = default;
    explicit QKTime (const String& text);

    void setTime (const String& text);
    String getTimeDescription() const;
    void udSecondsHelpers();

    int32 hours = 0;
    int32 minutes = 0;
    int32 seconds = 0;
    int32 month = 0;
    int32 day = 1;
    int64 dateSeconds = 0;
    int64 timeSeconds = 0;
};

class QKRelTime : public RelativeTime
{
public:
    using RelativeTime::RelativeTime;
    QKRelTime (const RelativeTime& other) : RelativeTime (other) {}

    String toHHMMSSString() const;
    static String msToHHMMSSDDString (int milliseconds);
};
