#pragma once

#include <JuceHeader.h>
#include "QKTime.h"

// One check per kind of value the user types, used by the pages and the input box alike.
// Each takes the text as typed (surrounding white space allowed) and gives the value only
// when the whole text is valid; nothing is clamped or wrapped.

// Only decimal digits, at most ten of them, and min <= value <= max.
bool qkParseInteger (const String& text, int64 min, int64 max, int64& value);

// Digits with at most one decimal point (".5" and "5." count), and min <= value <= max.
bool qkParseDecimal (const String& text, double min, double max, double& value);

bool qkParseDmxAddress (const String& text, int& address);      // 1 to 512
bool qkParseSetupValue (const String& text, int& value);        // 0 to 255
bool qkParseUniverse (const String& text, int& universe);       // 0 to 32767

// Four dotted decimal numbers 0 to 255, one to three digits each, blanks around each allowed.
bool qkParseIPv4 (const String& text, uint8 (&bytes)[4]);

// An address a device may take: not 0.0.0.0, not 255.255.255.255, not loopback
// (127.0.0.0/8), not multicast (224.0.0.0/4).
bool qkParseHostAddress (const String& text, uint8 (&bytes)[4]);

// A net mask whose one bits are contiguous from the top.
bool qkParseNetmask (const String& text, uint8 (&bytes)[4]);

// A time of day in the lenient forms QKTime reads (930, 123045, 9:5, 12:30:45), out-of-range
// fields read as 0; only digits and colons are taken. Gives a fresh time, not a change of one.
bool qkParseTimeOfDay (const String& text, QKTime& time);

// Fade times in seconds, as the cue editor and the sequence file give them. Whole
// milliseconds of a fade must fit in 32 signed bits.
constexpr double qkMaxFadeSeconds = 2147483.647;

// Not a number gives 0; beyond +-qkMaxFadeSeconds (infinities included) saturates.
double qkLimitFadeTime (double seconds);

// Lenient, as typed: the decimal number at the start of the text (none gives 0), limited.
double qkReadFadeTime (const String& text);
