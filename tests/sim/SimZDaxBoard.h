#pragma once

#include <JuceHeader.h>

#include <array>
#include <map>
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

    // The bootloader behind COM_FIRMWARE (0xD4): Enable announces the image, Blocks are
    // written into a 1 MiB NOR flash model (a Block at the start of an erase sector erases
    // that sector first, programming can only clear bits), FinalCRC checks the flash.
    // Frames with a wrong length or CRC-32, or out of order, are dropped unanswered.
    struct Bootloader
    {
        static constexpr size_t flashSize = 0x100000;

        // Faults to play; the offset maps are used up one entry count at a time.
        bool silent = false;                      // takes and answers nothing
        std::map<uint32, int> loseBlockAt;        // Block at offset: lost this many times
        bool loseFinalCrc = false;                // every FinalCRC is lost
        bool answerTwice = false;                 // every reply goes out twice
        int holdReplies = 0;                      // the replies to the next n frames are held back
        std::map<uint32, int> holdAckAt;          // the reply to the Block at offset is held back
        std::map<uint32, uint32> ackOffsetFor;    // Block at offset: its next ack carries this offset
        std::map<uint32, int> errorsAt;           // Block at offset: refused with COM_ERROR this many
                                                  // times; the refusal spoils the whole sector

        // The flash and what the bootloader took.
        std::vector<uint8> flash = std::vector<uint8> (flashSize, 0xFF);
        bool enabled = false;
        uint32 imageSize = 0;
        uint8 crcMode = 0;
        bool validated = false;

        // What arrived.
        int enableFrames = 0;
        int badFrames = 0;
        int errorReplies = 0;
        std::vector<uint32> blockOffsets;         // of every Block taken or refused, in order
        std::vector<Bytes> held;                  // replies held back, oldest first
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

    // The replies held back so far, to be sent late; they are no longer held.
    std::vector<Bytes> takeHeldReplies();

    bool rgbAligned() const noexcept { return (state.statusFlags & 0x20) != 0; }

    State state;
    Bootloader boot;
    std::vector<ArtDmxFrame> receivedDmx;
    int rejectedRequests = 0;   // answered with COM_ERROR

private:
    Bytes frame (uint8 job, const Bytes& payload) const;
    Bytes statusReply() const;
    Bytes deviceModelsReply() const;
    Bytes ok() const;
    Bytes error();
    std::vector<Bytes> handleFirmware (const Bytes& datagram);
    std::vector<Bytes> bootloaderReplies (const Bytes& datagram);
};
