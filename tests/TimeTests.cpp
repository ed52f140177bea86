/*
 * Checks the time helpers: wrap-aware elapsed milliseconds, lenient parsing and formatting of
 * times of day, the derived second counts, and formatting of durations.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKTime.h"

TEST (ElapsedMs, UnsignedDistanceAcrossTheWrap)
{
    struct Case { uint32 now; uint32 start; uint32 expected; };
    // Each case is now minus start modulo 2^32. For example, 5 minus 0xfffffffb gives 10. A start
    // less than 0x10000 ahead of now yields 0, and one step further gives the full wrapped
    // distance.
    const Case cases[] = {
        { 1000, 400, 600 },
        { 5, 0xfffffffbu, 10 },          // the counter wrapped
        { 400, 401, 0 },                 // a stamp slightly after the tick's reading
        { 0x90000000u, 0, 0x90000000u }, // a start of 0 after weeks of uptime is long ago
        { 100, 100 + 0x10000u, 0 },      // up to about a minute ahead counts as now
        { 100, 100 + 0x10001u, 0xfffeffffu },
        { 7, 7, 0 },
    };
    for (auto& c : cases)
        EXPECT_EQ (qkElapsedMs (c.now, c.start), c.expected) << c.now << " - " << c.start;
}

TEST (TimeOfDay, ParsesLeniently)
{
    struct Case { const char* text; const char* expected; };
    // As these expectations show, a field outside its range becomes zero, as with 7:75:80 and
    // 25:10. Text without digits becomes midnight, and fields past the third are dropped.
    const Case cases[] = {
        { "930", "09:30:00" }, { "1230", "12:30:00" }, { "2", "02:00:00" }, { "9:5", "09:05:00" },
        { "123045", "12:30:45" }, { "245", "00:50:00" }, { "7:75:80", "07:00:00" }, { "25:10", "00:10:00" },
        { "", "00:00:00" }, { "   ", "00:00:00" }, { "12:34:56:78", "12:34:56" }, { "  0815 ", "08:15:00" },
        { "12:", "12:00:00" }, { "ab", "00:00:00" },
    };
    for (auto& c : cases)
        EXPECT_EQ (QKTime (c.text).getTimeDescription(), c.expected) << "'" << c.text << "'";
}

TEST (TimeOfDay, MinutesFormKeepsEarlierSeconds)
{
    QKTime t ("10:20:10");
    // Setting only hours and minutes leaves the seconds from the earlier value in place.
    t.setTime ("08:15");
    EXPECT_EQ (t.getTimeDescription(), "08:15:10");
}

TEST (TimeOfDay, NegativeValuesStayAndNothingOverflows)
{
    QKTime t ("-3:-7");
    EXPECT_EQ (t.hours, -3);
    EXPECT_EQ (t.minutes, -7);
    QKTime big ("-99999999999:5");
    big.udSecondsHelpers(); // wraps in 32 bits without undefined behaviour
    SUCCEED();
}

TEST (TimeOfDay, SecondCounts)
{
    QKTime t ("01:02:03");
    t.month = 2;
    t.day = 3;
    t.udSecondsHelpers();
    // 2678400 is 31 × 86400, so this expectation counts whole 31-day months plus two whole days.
    // 3723 is 1 × 3600 + 2 × 60 + 3.
    EXPECT_EQ (t.dateSeconds, 2 * 2678400 + 2 * 86400);
    EXPECT_EQ (t.timeSeconds, 3723);
}

TEST (Durations, Formats)
{
    EXPECT_EQ (QKRelTime (RelativeTime::hours (100)).toHHMMSSString(), "100:00:00");
    // The fractional 0.9 second is cut off, not rounded. The millisecond form keeps one decimal,
    // so 456 ms shows as .4.
    EXPECT_EQ (QKRelTime (3723.9).toHHMMSSString(), "01:02:03");
    EXPECT_EQ (QKRelTime::msToHHMMSSDDString (3723456), "01:02:03.4");
    EXPECT_EQ (QKRelTime::msToHHMMSSDDString (0), "00:00:00.0");
}
