/*
 * Checks text typed by the user for integers, DMX addresses, setup values, universes, IPv4 host
 * addresses, net masks, decimals and times of day, and reads fade times leniently. Every check
 * hands back a value only when the whole trimmed text passes, and writes its output only on
 * success, so a failed parse leaves the caller's variable as it was. The integer checks share
 * qkParseInteger and its digit test, and the address checks build on qkParseIPv4 before testing
 * its four bytes. qkReadFadeTime scans the number itself before passing it to JUCE's reader, and
 * clamps the result with qkLimitFadeTime.
 */
#include "QKValidate.h"

#include <cmath>
#include <limits>

namespace
{
    // True only for one to maxDigits characters, each an ASCII digit; a sign, blank or point
    // fails, so negative numbers never pass any integer check here.
    bool allDigits (const String& t, int maxDigits)
    {
        if (t.isEmpty() || t.length() > maxDigits)
            return false;
        for (auto c : t)
            if (c < '0' || c > '9')
                return false;
        return true;
    }
}

bool qkParseInteger (const String& text, int64 min, int64 max, int64& value)
{
    const auto t = text.trim();
    // At most ten digits keeps the value below 10^10, well inside int64, so getLargeIntValue
    // cannot overflow before the range test.
    if (! allDigits (t, 10))
        return false;
    const int64 v = t.getLargeIntValue();
    // Both bounds are inclusive: with min 1 and max 512, "1" and "512" pass and "0" and "513"
    // fail.
    if (v < min || v > max)
        return false;
    value = v;
    return true;
}

namespace
{
    // Each caller's range fits in int, so narrowing the checked int64 loses nothing.
    bool parseInt (const String& text, int64 min, int64 max, int& out)
    {
        int64 v = 0;
        if (! qkParseInteger (text, min, max, v))
            return false;
        out = (int) v;
        return true;
    }
}

bool qkParseDmxAddress (const String& text, int& address) { return parseInt (text, 1, 512, address); }
bool qkParseSetupValue (const String& text, int& value)   { return parseInt (text, 0, 255, value); }
bool qkParseUniverse (const String& text, int& universe)  { return parseInt (text, 0, 32767, universe); }

bool qkParseIPv4 (const String& text, uint8 (&bytes)[4])
{
    StringArray parts;
    parts.addTokens (text.trim(), ".", {});
    // Exactly four dot-separated pieces are needed; each piece is then checked on its own.
    if (parts.size() != 4)
        return false;

    // The pieces are gathered in a local array so that bytes is untouched when a later piece
    // fails.
    uint8 b[4] {};
    for (int i = 0; i < 4; ++i)
    {
        const auto part = parts[i].trim();   // "1. 2.3.4" is as good as "1.2.3.4"
        // One to three digits: "0255" fails on length though its value is in range, while "010"
        // reads as 10.
        if (! allDigits (part, 3))
            return false;
        const int v = part.getIntValue();
        if (v > 255)
            return false;
        b[i] = (uint8) v;
    }
    std::copy (b, b + 4, bytes);
    return true;
}

bool qkParseHostAddress (const String& text, uint8 (&bytes)[4])
{
    uint8 b[4] {};
    if (! qkParseIPv4 (text, b))
        return false;
    const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    const bool all = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    const bool loopback = b[0] == 127;
    // A top nibble of 1110 covers first bytes 224 to 239.
    const bool multicast = (b[0] & 0xf0) == 0xe0;
    if (any || all || loopback || multicast)
        return false;
    std::copy (b, b + 4, bytes);
    return true;
}

bool qkParseNetmask (const String& text, uint8 (&bytes)[4])
{
    uint8 b[4] {};
    if (! qkParseIPv4 (text, b))
        return false;
    const uint32 m = ((uint32) b[0] << 24) | ((uint32) b[1] << 16) | ((uint32) b[2] << 8) | b[3];
    // Contiguous from the top: the inverted mask plus one is a power of two (or zero).
    const uint32 inv = ~m;
    if ((inv & (inv + 1u)) != 0u)
        return false;
    std::copy (b, b + 4, bytes);
    return true;
}

bool qkParseDecimal (const String& text, double min, double max, double& value)
{
    const auto t = text.trim();
    int digits = 0, points = 0;
    for (auto c : t)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // ".5" and "5." pass, while "." (no digit) and "1.2.3" (two points) fail. A sign is never
    // accepted.
    if (digits == 0 || points > 1)
        return false;

    const double v = t.getDoubleValue();
    if (! (v >= min && v <= max))
        return false;
    value = v;
    return true;
}

bool qkParseTimeOfDay (const String& text, QKTime& time)
{
    // Only the trimmed text is checked, but QKTime is built from the text as given, blanks
    // included.
    for (auto c : text.trim())
        if (! ((c >= '0' && c <= '9') || c == ':'))
            return false;

    time = QKTime (text);
    return true;
}

double qkLimitFadeTime (double seconds)
{
    // jlimit only compares, and every comparison with NaN is false, so NaN would come through
    // unchanged; it is caught first.
    if (std::isnan (seconds))
        return 0.0;
    // Infinities compare normally, so they saturate to the nearest bound.
    return jlimit (-qkMaxFadeSeconds, qkMaxFadeSeconds, seconds);
}

double qkReadFadeTime (const String& text)
{
    // JUCE's reader adds the exponent's digits, and then the mantissa's digits past its
    // precision, into an int without a bound (an overflow: undefined). Numbers that long are
    // out of any range: the sign of their power of ten decides, without the reader.
    constexpr int64 safe = std::numeric_limits<int>::max() / 2;
    // Leading blanks and one sign are skipped, so " -2.5" reads as negative.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // power is the count of integer digits from the first non-zero one, or minus the zeros after
    // the point before the first non-zero digit: "123.4" gives 3 and "0.005" gives -2. It is
    // clamped one past safe so it cannot run away.
    bool digits = false, nonZero = false, point = false;
    int64 power = 0;   // of the leading digit, near enough
    for (;; ++p)
    {
        if (p.isDigit())
        {
            digits = true;
            nonZero = nonZero || *p != '0';
            if (nonZero && ! point)
                power = jmin (safe + 1, power + 1);
            else if (! nonZero && point)
                power = jmax (-safe - 1, power - 1);
        }
        else if (*p == '.' && ! point)
        {
            point = true;
        }
        else
        {
            break;
        }
    }
    int64 exponent = 0;
    // An exponent is read only after at least one mantissa digit, so text starting with "e" is
    // left to the reader.
    if (digits && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        for (; p.isDigit(); ++p)
            exponent = jmin (safe + 1, exponent * 10 + (*p - '0'));
        exponent = negativeExponent ? -exponent : exponent;
    }
    // Only a power or exponent beyond safe takes this path. For "1e9999999999" the exponent
    // saturates, power + exponent is positive, and the result is +qkMaxFadeSeconds.
    if (std::abs (power) > safe || std::abs (exponent) > safe)
    {
        // An all-zero mantissa such as "0e99999999999" is zero whatever the exponent.
        if (! nonZero)
            return 0.0;
        // A hugely negative power of ten is below any representable fade, so it gives zero that
        // keeps the sign.
        if (power + exponent <= 0)
            return negative ? -0.0 : 0.0;
        return negative ? -qkMaxFadeSeconds : qkMaxFadeSeconds;
    }
    // Ordinary lengths go to JUCE's reader, and the result is then limited; text with no number
    // reads as 0.
    return qkLimitFadeTime (text.getDoubleValue());
}
