/*
 * Joins the fixtures of one simulated RDM line. Each chunk the host writes is offered to every
 * fixture, after an optional echo of the host's own frame. The fixtures' outputs are then grouped
 * by delay: a lone answer goes to the host unchanged, while answers that start together are merged
 * by wired AND, with the checksum spoiled in BadChecksum mode, and counted as one collision.
 */
#include "sim/SimRdmLine.h"

#include <algorithm>

// The result is as long as the longest answer. Each byte starts at 0xFF, which AND leaves
// unchanged, so the tail of a longer answer passes through as it is; for example, 0xFE over 0xAA
// gives 0xAA.
std::vector<uint8_t> simWiredAnd (const std::vector<std::vector<uint8_t>>& answers)
{
    size_t length = 0;
    for (auto& a : answers)
        length = std::max (length, a.size());

    std::vector<uint8_t> out (length, 0xFF);
    for (auto& a : answers)
        for (size_t i = 0; i < a.size(); ++i)
            out[i] &= a[i];
    return out;
}

SimRdmFixture* SimRdmLine::find (const SimRdmUid& uid) const
{
    for (auto& f : fixtures)
        if (f->uid == uid)
            return f.get();
    return nullptr;
}

void SimRdmLine::onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor)
{
    const bool isBreak = divisor == SimRdm::breakDivisor && bytes.size() == 1 && bytes[0] == 0x00;
    const bool frameAfterBreak = breakSeen && divisor == SimRdm::dataDivisor;
    // Only the write straight after a break counts as an RDM frame; any other write clears the
    // flag.
    breakSeen = isBreak;
    // Bootloader frames go out at their own speed without a break; they echo the same way.
    if (echoes && (frameAfterBreak || (divisor == SimRdm::bootDivisor && ! bytes.empty())))
    {
        auto echo = bytes;
        if (garblesEcho)
            echo.back() ^= 0x01;
        line.sendToHost (echo);
    }

    // Answers that start together overlap; later ones arrive on their own.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> byDelay;
    for (auto& f : fixtures)
        for (auto& out : f->hear (bytes, divisor))
            byDelay[out.delayMs].push_back (std::move (out.bytes));

    // The map is ordered by delay, so outputs reach the host in ascending delay order.
    for (auto& [delay, answers] : byDelay)
    {
        if (answers.size() == 1)
        {
            line.sendToHost (answers.front(), delay);
            continue;
        }

        ++collisions;
        auto combined = simWiredAnd (answers);
        if (collision == SimCollision::BadChecksum)
            simBreakChecksum (combined);
        line.sendToHost (combined, delay);
    }
}
