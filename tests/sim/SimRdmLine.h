#pragma once

#include "sim/SimRdmFixture.h"

#include <memory>
#include <type_traits>

// How answers that meet on the line arrive at the controller.
enum class SimCollision
{
    BadChecksum, // they combine into bytes whose checksum fails
    WiredAnd     // their bytes combine bit by bit, a 0 winning; the result can decode cleanly
};

// One DMX/RDM line with any number of fixtures on it. Every fixture hears every frame; when
// several answer the same frame at the same time, the line combines their answers.
class SimRdmLine : public SimLineDevice
{
public:
    explicit SimRdmLine (SimCollision mode = SimCollision::BadChecksum) : collision (mode) {}

    template <typename Fixture = SimRdmFixture, typename... Args>
    Fixture& add (Args&&... args)
    {
        static_assert (std::is_base_of_v<SimRdmFixture, Fixture>);
        auto fixture = std::make_unique<Fixture> (std::forward<Args> (args)...);
        auto& ref = *fixture;
        fixtures.push_back (std::move (fixture));
        return ref;
    }

    SimRdmFixture* find (const SimRdmUid& uid) const;

    SimCollision collision;
    // The controller's receiver hears its own frames (RDM after a break, and bootloader
    // frames), ahead of any answer.
    bool echoes = false;
    // With echoes: the echo comes back with its last byte changed.
    bool garblesEcho = false;
    // Frames whose answers met on the line.
    int collisions = 0;

    std::vector<std::unique_ptr<SimRdmFixture>> fixtures;

    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override;

private:
    bool breakSeen = false;
};

// The bytes of answers sent at the same time on a wired-AND line.
std::vector<uint8_t> simWiredAnd (const std::vector<std::vector<uint8_t>>& answers);
