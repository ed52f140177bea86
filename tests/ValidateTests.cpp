/*
 * Table-driven checks of the qkParse validators: integer fields (DMX address 1 to 512, setup value
 * 0 to 255, universe up to 32767), IPv4 text with its host-address and netmask variants, a decimal
 * within given bounds, and a lenient time of day. Each case feeds one text and compares the
 * returned flag and the value written. The DMX, decimal and time tests also seed the output with a
 * marker, which shows that a rejected text leaves it untouched.
 */
#include <gtest/gtest.h>
#include "QKValidate.h"

namespace
{
    struct IntCase { const char* text; bool ok; int value; };

    TEST (Validate, DmxAddressAcceptsOnlyDigitsFrom1To512)
    {
        // Blanks at either end are allowed and leading zeros are read as decimal, so "007" is 7; a
        // sign, a fraction or an inner blank rejects the text. 4294967306 is 2^32 + 10, so a
        // parser that wrapped in 32 bits would wrongly accept it as 10.
        const IntCase cases[] = {
            { "1", true, 1 }, { "512", true, 512 }, { " 17 ", true, 17 }, { "007", true, 7 },
            { "0", false, 0 }, { "513", false, 0 }, { "600", false, 0 }, { "", false, 0 },
            { "-1", false, 0 }, { "+5", false, 0 }, { "12a", false, 0 }, { "1.5", false, 0 },
            { "4294967306", false, 0 }, { "99999999999", false, 0 }, { "1 2", false, 0 },
        };
        for (auto& c : cases)
        {
            // -99 lies outside every valid result, so it shows that a rejected text writes
            // nothing.
            int v = -99;
            EXPECT_EQ (qkParseDmxAddress (c.text, v), c.ok) << c.text;
            if (c.ok)
                EXPECT_EQ (v, c.value) << c.text;
            else
                EXPECT_EQ (v, -99) << c.text;
        }
    }

    TEST (Validate, SetupValueAndUniverseRanges)
    {
        int v = -1;
        EXPECT_TRUE (qkParseSetupValue ("0", v));   EXPECT_EQ (v, 0);
        EXPECT_TRUE (qkParseSetupValue ("255", v)); EXPECT_EQ (v, 255);
        // 256 is just past the setup value's upper bound of 255, as 32768 is for the universe
        // below.
        EXPECT_FALSE (qkParseSetupValue ("256", v));
        EXPECT_FALSE (qkParseSetupValue ("300", v));
        EXPECT_TRUE (qkParseUniverse ("32767", v)); EXPECT_EQ (v, 32767);
        EXPECT_FALSE (qkParseUniverse ("32768", v));
    }

    TEST (Validate, AddressesAndMasks)
    {
        struct Case { const char* text; bool ip, host, mask; };
        const Case cases[] = {
            { "198.18.0.10", true, true, false },
            { "255.255.255.0", true, true, true },
            { "255.255.0.255", true, true, false },
            { "255.255.255.255", true, false, true },
            { "0.0.0.0", true, false, true },
            { "127.0.0.1", true, false, false },
            { "224.0.0.1", true, false, false },
            { "239.255.255.250", true, false, false },
            { "255.128.0.0", true, true, true },
            { "256.1.1.1", false, false, false },
            { "1.2.3", false, false, false },
            { "1.2.3.4.5", false, false, false },
            { "1..3.4", false, false, false },
            { "1.2.3.-4", false, false, false },
            { "1.2.3.0004", false, false, false },
            { "a.b.c.d", false, false, false },
            { "1. 2.3.4", true, true, false },
            { " 192.168.001.010 ", true, true, false },
            { "1.2.3. ", false, false, false },
            { "1.2 .3.4x", false, false, false },
        };
        for (auto& c : cases)
        {
            uint8 b[4] { 9, 9, 9, 9 };
            EXPECT_EQ (qkParseIPv4 (c.text, b), c.ip) << c.text;
            EXPECT_EQ (qkParseHostAddress (c.text, b), c.host) << c.text;
            EXPECT_EQ (qkParseNetmask (c.text, b), c.mask) << c.text;
        }
        uint8 b[4] {};
        ASSERT_TRUE (qkParseHostAddress (" 198.18.7.200 ", b));
        EXPECT_EQ (b[0], 198); EXPECT_EQ (b[1], 18); EXPECT_EQ (b[2], 7); EXPECT_EQ (b[3], 200);
    }
    TEST (Validate, DecimalNeedsDigitsAndOnePointWithinTheRange)
    {
        struct Case { const char* text; bool ok; double value; };
        const Case cases[] = {
            { "0.5", true, 0.5 }, { "9.75", true, 9.75 }, { ".5", true, 0.5 }, { "5.", true, 5.0 },
            { " 3 ", true, 3.0 }, { "007.250", true, 7.25 },
            { "0.4", false, 0 }, { "10", false, 0 }, { "9.7500001", false, 0 }, { "", false, 0 },
            { ".", false, 0 }, { "1.2.3", false, 0 }, { "-1", false, 0 }, { "1e3", false, 0 },
            { "1,5", false, 0 }, { "nan", false, 0 }, { "99999999999999999999999", false, 0 },
        };
        for (auto& c : cases)
        {
            double v = -99.0;
            // The bounds 0.5 and 9.75 are inclusive; exponents, commas and "nan" are rejected
            // along with values outside them.
            EXPECT_EQ (qkParseDecimal (c.text, 0.5, 9.75, v), c.ok) << c.text;
            EXPECT_EQ (v, c.ok ? c.value : -99.0) << c.text;
        }
    }

    TEST (Validate, TimeOfDayReadsTheLenientFormsAndOnlyDigitsAndColons)
    {
        struct Case { const char* text; bool ok; const char* time; };
        // Parts past their range read as zero, as in "7:75:80", an empty text gives midnight, and
        // a fourth part is dropped.
        const Case cases[] = {
            { "930", true, "09:30:00" }, { "1230", true, "12:30:00" }, { "2", true, "02:00:00" },
            { "9:5", true, "09:05:00" }, { "123045", true, "12:30:45" }, { " 245 ", true, "00:50:00" },
            { "7:75:80", true, "07:00:00" }, { "", true, "00:00:00" }, { "12:34:56:78", true, "12:34:56" },
            { "9h30", false, "" }, { "-1:00", false, "" }, { "9.30", false, "" }, { "12 30", false, "" },
        };
        for (auto& c : cases)
        {
            QKTime t;
            // Ten seconds shows as "00:00:10", the expected text when a rejected input leaves the
            // time as it was.
            t.seconds = 10;
            EXPECT_EQ (qkParseTimeOfDay (c.text, t), c.ok) << c.text;
            EXPECT_EQ (t.getTimeDescription(), c.ok ? String (c.time) : String ("00:00:10")) << c.text;
        }
    }
}
