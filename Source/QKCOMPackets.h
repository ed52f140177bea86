#pragma once

#include <JuceHeader.h>
#include <optional>
#include <vector>

// The ZDax board protocol (UDP 4150): whole datagrams built and parsed over bytes.
// The endpoint only moves what these functions make and acts on what they return.

using QKCOMBytes = std::vector<uint8>;

enum QKCOMJob : uint8
{
    COM_OK                = 0x97,
    COM_ERROR             = 0x99,
    COM_DISCOVER          = 0xBE,
    COM_DISCOVER_REPLY    = 0xBF,
    COM_SET_IP            = 0xC0,
    COM_SET_NETMASK       = 0xC2,
    COM_SHOW_CONTROL      = 0xCA,
    COM_STATUS            = 0xCC,
    COM_STATUS_REPLY      = 0xCD,
    COM_CONFIG            = 0xD2,
    COM_CONFIG_REPLY      = 0xD3,
    COM_FIRMWARE          = 0xD4,
    COM_FIRMWARE_REPLY    = 0xD5,
    COM_DESCRIPTION       = 0xD6,
    COM_DESCRIPTION_REPLY = 0xD7
};

enum QKCOMArtRemoteCommand : uint8
{
    ART_REMOTE_STOP   = 0,
    ART_REMOTE_PLAY   = 1,
    ART_REMOTE_RECORD = 2
};

// Sub-commands of COM_CONFIG and COM_CONFIG_REPLY.
enum QKCOMConfigItem : uint8
{
    COM_CONFIG_UNIVERSES_PER_PORT     = 0x05,
    COM_CONFIG_SPI_CLOCK_SPEED        = 0x07,
    COM_CONFIG_DEVICE_MODEL           = 0x08,
    COM_CONFIG_RGB_ALIGNED_UNIVERSES  = 0x0E
};

// Frame types inside COM_FIRMWARE, repeated by the board in COM_FIRMWARE_REPLY.
enum QKCOMFirmwareFrameType : uint8
{
    FW_FRAME_BLOCK     = 0xA5,
    FW_FRAME_FINAL_CRC = 0xA7,
    FW_FRAME_ENABLE    = 0xA9
};

// Every field of every datagram, in order, as offsets from the start of the datagram.
namespace QKCOMLayout
{
    struct Field
    {
        size_t offset;
        size_t width;
        constexpr size_t end() const { return offset + width; }
    };

    // Frame, both ways: L counts the bytes after itself (payload length + 1).
    constexpr Field  length  { 0, 2 };          // big-endian
    constexpr Field  job     { 2, 1 };
    constexpr size_t payload = 3;
    constexpr size_t header  = payload;
    constexpr size_t maxPayload = 0xFFFF - 1;   // L must fit 16 bits

    // COM_SET_IP and COM_SET_NETMASK
    constexpr Field setMac     { 3, 6 };
    constexpr Field setAddress { 9, 4 };        // first octet first

    // COM_CONFIG: item, then one value; the device-model item carries a verb and an index
    constexpr Field configItem  { 3, 1 };
    constexpr Field configValue { 4, 1 };
    constexpr Field modelVerb   { 4, 1 };       // 0x55 set, 0x00 ask for the list
    constexpr Field modelIndex  { 5, 1 };
    constexpr uint8 modelVerbSet = 0x55;
    constexpr uint8 modelVerbAsk = 0x00;

    // COM_SHOW_CONTROL
    constexpr Field showCommand { 3, 1 };
    constexpr Field showNumber  { 4, 2 };       // big-endian
    constexpr Field showSpare   { 6, 11 };      // zero

    // COM_DISCOVER_REPLY
    constexpr Field discoverMac     { 3, 6 };
    constexpr Field discoverAddress { 9, 4 };   // first octet first
    constexpr size_t discoverReplyMin = 13;

    // COM_STATUS_REPLY: a field is read only when the datagram has at least readFrom bytes.
    struct StatusField
    {
        size_t offset;
        size_t width;
        size_t readFrom;
    };

    constexpr StatusField statusFlags      {  3, 1, 13 };   // bit 5: RGB-aligned universes
    constexpr StatusField statusByte4      {  4, 1, 13 };
    constexpr StatusField statusWord5      {  5, 2, 13 };   // little-endian
    constexpr StatusField statusMac        {  7, 6, 13 };
    //                    not read           13, 4
    constexpr StatusField nodeNetMask      { 17, 4, 27 };   // first octet first
    constexpr StatusField statusAddress21  { 21, 4, 27 };   // first octet first
    constexpr StatusField nodePort         { 25, 2, 27 };   // little-endian
    //                    not read           27, 3
    constexpr StatusField statusByte30     { 30, 1, 32 };
    constexpr StatusField spiClockSpeed    { 31, 1, 32 };   // units of 100 kHz
    //                    not read           32, 2
    constexpr StatusField universesPerPort { 34, 1, 35 };
    constexpr StatusField statusAddress35  { 35, 4, 43 };   // first octet first
    constexpr StatusField statusAddress39  { 39, 4, 43 };   // first octet first
    constexpr StatusField statusByte43     { 43, 1, 44 };
    constexpr StatusField statusWord44     { 44, 2, 46 };   // little-endian
    constexpr size_t statusReplyMin = 13;
    constexpr uint8 rgbAlignedFlag = 0x20;

    // COM_CONFIG_REPLY: item, then for the device-model item the count, the current index
    // and that many names, each ended by a line feed.
    constexpr Field  replyItem     { 3, 1 };
    constexpr Field  modelCount    { 4, 1 };
    constexpr Field  currentModel  { 5, 1 };
    constexpr size_t modelNames    = 6;
    constexpr uint8  nameEnd       = 0x0A;

    // COM_FIRMWARE_REPLY
    constexpr Field  firmwareType   { 5, 1 };
    constexpr Field  firmwareOffset { 8, 4 };   // little-endian, block acknowledgements only
    constexpr size_t firmwareReplyMin = 6;

    // COM_DESCRIPTION_REPLY: text from here to the end of the frame
    constexpr size_t descriptionText = 3;
}

//==============================================================================
// Builders. Each returns the whole datagram; an empty result means nothing is to be sent.

// L = length + 1, the job, then the payload (zeros when payload is null); empty when too long.
QKCOMBytes qkComFrame (QKCOMJob job, const uint8* payload, size_t length);

QKCOMBytes qkComDiscoverRequest();
QKCOMBytes qkComStatusRequest();
QKCOMBytes qkComDescriptionRequest();
QKCOMBytes qkComDeviceModelsRequest();

// Empty for an IPv6 address: the board speaks IPv4 only.
QKCOMBytes qkComSetIPRequest (const MACAddress& boardMac, const IPAddress& newAddress);
QKCOMBytes qkComSetNetMaskRequest (const MACAddress& boardMac, const IPAddress& newMask);

QKCOMBytes qkComUniversesPerPortRequest (uint8 universesPerPort);
QKCOMBytes qkComSPIClockSpeedRequest (uint8 speedIn100kHz);
QKCOMBytes qkComRGBAlignedUniversesRequest (bool on);
QKCOMBytes qkComSetDeviceModelRequest (uint8 modelIndex);
QKCOMBytes qkComShowControlRequest (QKCOMArtRemoteCommand command, uint16 showNumber);

// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF).
uint32 qkCrc32 (const uint8* data, size_t length);

//==============================================================================
// Header length against received length, decided before any reply is read.

enum class QKCOMLengthDecision
{
    ignore,   // under 3 bytes: not a frame, nothing logged
    read,     // read by the received length
    drop      // shorter than its header says: dropped whole
};

struct QKCOMLengthCheck
{
    QKCOMLengthDecision decision = QKCOMLengthDecision::ignore;
    uint8 job = 0;
    size_t headerLength = 0;   // L + 2: the datagram length the header announces
    size_t rxLength = 0;
    String logLine;            // the mismatch line to log; empty when the lengths agree
};

QKCOMLengthCheck qkComCheckLength (const uint8* datagram, size_t n);

//==============================================================================
// Parsers. Each takes the whole datagram; nullopt means malformed, to be dropped whole.

struct QKCOMDiscoverReply
{
    MACAddress mac;
    IPAddress address;   // from the reply's bytes, not the sender
    int portCount = 1;
};

std::optional<QKCOMDiscoverReply> qkComParseDiscoverReply (const uint8* datagram, size_t n);

// Named after the board's status fields; a field the reply is too short to carry is empty.
struct QKCOMStatusReply
{
    MACAddress mac;
    uint8 statusFlags = 0;
    uint8 statusByte4 = 0;
    uint16 statusWord5 = 0;
    std::optional<IPAddress> nodeNetMask;
    std::optional<IPAddress> statusAddress21;
    std::optional<uint16> nodePort;
    std::optional<uint8> statusByte30;
    std::optional<uint8> spiClockSpeed;
    std::optional<uint8> universesPerPort;
    std::optional<IPAddress> statusAddress35;
    std::optional<IPAddress> statusAddress39;
    bool extendedStatusValid = false;   // statusAddress35 and statusAddress39 are carried
    std::optional<uint8> statusByte43;
    std::optional<uint16> statusWord44;

    bool rgbAlignedUniverses() const noexcept { return (statusFlags & QKCOMLayout::rgbAlignedFlag) != 0; }
};

// Read by the received length, whatever the header says.
std::optional<QKCOMStatusReply> qkComParseStatusReply (const uint8* datagram, size_t n);

// A reply for another item is accepted but carries nothing (carriesDeviceModels false).
struct QKCOMConfigReply
{
    uint8 item = 0;
    bool carriesDeviceModels = false;
    StringArray deviceModels;
    uint8 currentDeviceModel = 0;
};

std::optional<QKCOMConfigReply> qkComParseConfigReply (const uint8* datagram, size_t n);

// The text: min(n - 3, L - 1) bytes, up to the first zero byte, trailing white space removed.
std::optional<String> qkComParseDescriptionReply (const uint8* datagram, size_t n);

// ackedOffset is present for a block acknowledgement of at least 12 bytes only.
struct QKCOMFirmwareReply
{
    uint8 frameType = 0;
    std::optional<uint32> ackedOffset;
};

std::optional<QKCOMFirmwareReply> qkComParseFirmwareReply (const uint8* datagram, size_t n);
