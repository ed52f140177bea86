#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

// "CC 01 18" -> { 0xCC, 0x01, 0x18 }, so byte expectations read like the protocol tables.
inline std::vector<uint8_t> simHex (const std::string& text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text)
    {
        if (! std::isxdigit ((unsigned char) c))
            continue;
        const int v = std::isdigit ((unsigned char) c) ? c - '0' : std::tolower ((unsigned char) c) - 'a' + 10;
        if (high < 0)
            high = v;
        else
        {
            out.push_back ((uint8_t) (high * 16 + v));
            high = -1;
        }
    }
    return out;
}
