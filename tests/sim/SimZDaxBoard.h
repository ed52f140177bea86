#pragma once

#include <JuceHeader.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

// A ZDax pixel-controller board as its peers see it: board-protocol requests (UDP 4150) and
// Art-Net packets (UDP 6454) in, reply datagrams out, settings kept in its own state.
// Written from the protocol description alone; it shares no code with the system's parsers.
// No sockets: a test that needs the network wraps it.
class SimZDaxBoard
{
public:
    using Bytes = std::vector<uint8>;

    enum class Show { stopped, playing, recording };

    struct State
    {
        std::array<uint8, 6> mac { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 };
        std::array<uint8, 4> ip { 10, 0, 0, 50 };
        std::array<uint8, 4> netMask { 255, 255, 255, 0 };
        uint16 artNetPort = 6454;

        uint8 statusFlags = 0x01;          // bit 5: RGB-aligned universes
        uint8 spiClockSpeed = 40;          // 100 kHz units
        uint8 universesPerPort = 4;

        // Status bytes the system stores without meaning; distinct values show misplaced reads.
        uint8 statusByte4 = 0x44;
        uint16 statusWord5 = 0x0605;
        std::array<uint8, 4> statusAddress21 { 10, 0, 0, 1 };
        uint8 statusByte30 = 0x30;
        std::array<uint8, 4> statusAddress35 { 10, 0, 0, 35 };
        std::array<uint8, 4> statusAddress39 { 10, 0, 0, 39 };
        uint8 statusByte43 = 0x43;
        uint16 statusWord44 = 0x4544;

        std::string description = "Z-Dax 4 Port Pixel Controller";
        std::vector<std::string> deviceModels { "WS2811", "WS2812B", "SK6812 RGBW", "APA102" };
        uint8 currentDeviceModel = 1;

        Show show = Show::stopped;
        uint16 showNumber = 0;

        // Art-Net side
        uint16 artNetUniverse = 0;         // 15-bit port address of the first output
        uint8 versionHigh = 3;
        uint8 versionLow = 8;
        std::string shortName = "Z-Dax";
        std::string longName = "Z-Dax pixel controller";
        uint16 artNetPorts = 1;

        // Length of the status reply actually sent (3 up); the header normally announces it.
        size_t statusReplyLength = 46;
        std::optional<uint16> statusHeaderLength;
    };

    struct ArtDmxFrame
    {
        uint16 portAddress;
        uint8 sequence;
        Bytes data;
    };

    SimZDaxBoard() = default;
    explicit SimZDaxBoard (const State& initial) : state (initial) {}

    // One board-protocol datagram; returns the datagrams the board sends back (maybe none).
    std::vector<Bytes> handleComRequest (const Bytes& datagram);

    // One Art-Net packet: ArtPoll and ArtAddress are answered with an ArtPollReply,
    // ArtDmx is recorded in receivedDmx; everything else is ignored.
    std::vector<Bytes> handleArtNet (const Bytes& packet);

    // Art-Net 4 ArtPollReply, 239 bytes.
    Bytes artPollReply() const;

    bool rgbAligned() const noexcept { return (state.statusFlags & 0x20) != 0; }

    State state;
    std::vector<ArtDmxFrame> receivedDmx;
    int rejectedRequests = 0;   // answered with COM_ERROR

private:
    Bytes frame (uint8 job, const Bytes& payload) const;
    Bytes statusReply() const;
    Bytes deviceModelsReply() const;
    Bytes ok() const;
    Bytes error();
};
