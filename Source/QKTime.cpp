/*
 * Reads a typed time of day leniently into hours, minutes and seconds, writes it back as HH:MM:SS,
 * and derives second counts from month, day and time; relative times and millisecond counts are
 * formatted the same way.
 */
#include "QKTime.h"

#include <cstdlib>

namespace
{
    // Leading blanks, an optional minus, then digits up to the first other character.
    int32 leadingInt (const String& text)
    {
        auto p = text.getCharPointer();
        while (! p.isEmpty() && CharacterFunctions::isWhitespace (*p))
            ++p;

        bool negative = false;
        if (*p == '-')
        {
            negative = true;
            ++p;
        }

        int64 value = 0;
        while (! p.isEmpty() && CharacterFunctions::isDigit (*p))
        {
            // Capping at the int32 maximum keeps the later cast from overflowing: eleven nines
            // give 2147483647.
            value = jmin<int64> (value * 10 + (*p - '0'), 0x7fffffff);
            ++p;
        }

        return (int32) (negative ? -value : value);
    }
}

QKTime::QKTime (const String& text)
{
    setTime (text);
}

void QKTime::setTime (const String& text)
{
    const auto trimmed = text.trim();
    StringArray tokens;
    tokens.addTokens (trimmed, ":", "");

    // With colons, "7:5" gives 07:05; with only two fields the seconds keep their previous value.
    if (tokens.size() >= 2)
    {
        hours = leadingInt (tokens[0]);
        minutes = leadingInt (tokens[1]);
        if (tokens.size() >= 3)
            seconds = leadingInt (tokens[2]);
    }
    else
    {
        auto compact = trimmed;
        // A lone digit, or a first digit above 2, is a one-digit hour: "930" becomes "0930",
        // giving 09:30:00, while "1230" gives 12:30:00.
        if (compact.isNotEmpty() && (leadingInt (compact.substring (0, 1)) > 2 || compact.length() == 1))
            compact = "0" + compact;

        // The padding makes missing minutes or seconds read as 0.
        compact += "000000";
        hours = leadingInt (compact.substring (0, 2));
        minutes = leadingInt (compact.substring (2, 4));
        seconds = leadingInt (compact.substring (4, 6));
    }

    if (hours > 23)   hours = 0;
    if (minutes > 59) minutes = 0;
    if (seconds > 59) seconds = 0;
}

String QKTime::getTimeDescription() const
{
    return String::formatted ("%02i:%02i:%02i", hours, minutes, seconds);
}

void QKTime::udSecondsHelpers()
{
    // 2678400 is 31 days of 86400 seconds, and day counts from 1: month 2, day 3 gives 5529600.
    dateSeconds = (int64) month * 2678400 + (int64) (day - 1) * 86400;
    // 32-bit arithmetic, wrapping as the counter type does, then widened.
    timeSeconds = (int64) (int32) ((uint32) hours * 3600u + (uint32) minutes * 60u + (uint32) seconds);
}

String QKRelTime::toHHMMSSString() const
{
    const auto total = (int) inSeconds();
    const auto h = std::div (total, 3600);
    const auto m = std::div (h.rem, 60);
    return String::formatted ("%02i:%02i:%02i", h.quot, m.quot, m.rem);
}

String QKRelTime::msToHHMMSSDDString (int milliseconds)
{
    const auto s = std::div (milliseconds, 1000);
    const auto h = std::div (s.quot, 3600);
    const auto m = std::div (h.rem, 60);
    // s.rem / 100 gives tenths: 3725450 ms shows as 01:02:05.4.
    return String::formatted ("%02i:%02i:%02i.%01i", h.quot, m.quot, m.rem, s.rem / 100);
}
