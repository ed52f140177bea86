#pragma once

#include <JuceHeader.h>
#include <optional>

class DMXUniverse;

// The Art-Net packets that the system sends and reads (Art-Net 4, protocol
// version 14). Every field is named in wire order with its width: each one starts
// where the one before it ends, so a layout cannot skip or overlap a byte.
// Builders return the exact bytes of a packet; parsers read a datagram of any
// length and never past its end.

struct QKArtField
{
    int offset;
    int width;

    constexpr int end() const noexcept { return offset + width; }
};

constexpr QKArtField artFieldAfter (QKArtField previous, int width) noexcept
{
    return { previous.end(), width };
}

namespace QKArtNetPackets
{
    constexpr int artNetPort = 6454;
    constexpr uint8 protocolVersion = 14;

    enum OpCode : uint16
    {
        OpPoll        = 0x2000,
        OpPollReply   = 0x2100,
        OpDmx         = 0x5000,
        OpAddress     = 0x6000,
        OpTodRequest  = 0x8000,
        OpTodData     = 0x8100,
        OpTodControl  = 0x8200,
        OpRdm         = 0x8300,
        OpIpProg      = 0xF800,
        OpIpProgReply = 0xF900
    };

    // Common to every packet; a receiver checks only id and opCode.
    namespace Header
    {
        constexpr QKArtField id        { 0, 8 };                    // "Art-Net" and one zero byte
        constexpr QKArtField opCode    = artFieldAfter (id, 2);     // little-endian
        constexpr QKArtField protVerHi = artFieldAfter (opCode, 1);
        constexpr QKArtField protVerLo = artFieldAfter (protVerHi, 1);
        constexpr int size = protVerLo.end();
    }

    // Shorter datagrams are not taken as Art-Net at all.
    constexpr int minPacketSize = 14;

    namespace Poll
    {
        constexpr QKArtField header       { 0, Header::size };
        constexpr QKArtField flags        = artFieldAfter (header, 1); // TalkToMe
        constexpr QKArtField diagPriority = artFieldAfter (flags, 1);
        constexpr int size = diagPriority.end();
    }

    namespace PollReply
    {
        constexpr QKArtField id           { 0, 8 };
        constexpr QKArtField opCode       = artFieldAfter (id, 2);
        constexpr QKArtField ipAddress    = artFieldAfter (opCode, 4);
        constexpr QKArtField port         = artFieldAfter (ipAddress, 2);    // little-endian
        constexpr QKArtField versInfoH    = artFieldAfter (port, 1);
        constexpr QKArtField versInfoL    = artFieldAfter (versInfoH, 1);
        constexpr QKArtField netSwitch    = artFieldAfter (versInfoL, 1);    // port-address bits 8 to 14
        constexpr QKArtField subSwitch    = artFieldAfter (netSwitch, 1);    // port-address bits 4 to 7
        constexpr QKArtField oem          = artFieldAfter (subSwitch, 2);
        constexpr QKArtField ubeaVersion  = artFieldAfter (oem, 1);
        constexpr QKArtField status1      = artFieldAfter (ubeaVersion, 1);
        constexpr QKArtField estaMan      = artFieldAfter (status1, 2);      // little-endian
        constexpr QKArtField shortName    = artFieldAfter (estaMan, 18);
        constexpr QKArtField longName     = artFieldAfter (shortName, 64);
        constexpr QKArtField nodeReport   = artFieldAfter (longName, 64);
        constexpr QKArtField numPorts     = artFieldAfter (nodeReport, 2);   // big-endian
        constexpr QKArtField portTypes    = artFieldAfter (numPorts, 4);
        constexpr QKArtField goodInput    = artFieldAfter (portTypes, 4);
        constexpr QKArtField goodOutputA  = artFieldAfter (goodInput, 4);
        constexpr QKArtField swIn         = artFieldAfter (goodOutputA, 4);
        constexpr QKArtField swOut        = artFieldAfter (swIn, 4);         // [0]: port-address bits 0 to 3
        constexpr QKArtField acnPriority  = artFieldAfter (swOut, 1);        // formerly SwVideo
        constexpr QKArtField swMacro      = artFieldAfter (acnPriority, 1);
        constexpr QKArtField swRemote     = artFieldAfter (swMacro, 1);
        constexpr QKArtField spare        = artFieldAfter (swRemote, 3);
        constexpr QKArtField style        = artFieldAfter (spare, 1);
        constexpr QKArtField mac          = artFieldAfter (style, 6);        // high byte first
        constexpr QKArtField bindIp       = artFieldAfter (mac, 4);
        constexpr QKArtField bindIndex    = artFieldAfter (bindIp, 1);
        constexpr QKArtField status2      = artFieldAfter (bindIndex, 1);
        constexpr QKArtField goodOutputB  = artFieldAfter (status2, 4);
        constexpr QKArtField status3      = artFieldAfter (goodOutputB, 1);
        constexpr QKArtField defaultRespUid = artFieldAfter (status3, 6);
        constexpr QKArtField user         = artFieldAfter (defaultRespUid, 2);
        constexpr QKArtField refreshRate  = artFieldAfter (user, 2);
        constexpr QKArtField filler       = artFieldAfter (refreshRate, 11);
        constexpr int size = filler.end();

        // Shorter replies are ignored.
        constexpr int minSize = size;
        constexpr int maxPorts = 4;
    }

    namespace IpProg
    {
        constexpr QKArtField header   { 0, Header::size };
        constexpr QKArtField filler1  = artFieldAfter (header, 1);
        constexpr QKArtField filler2  = artFieldAfter (filler1, 1);
        constexpr QKArtField command  = artFieldAfter (filler2, 1);  // 0: a query that programs nothing
        constexpr QKArtField filler4  = artFieldAfter (command, 1);
        constexpr QKArtField progIp   = artFieldAfter (filler4, 4);
        constexpr QKArtField progSm   = artFieldAfter (progIp, 4);
        constexpr QKArtField progPort = artFieldAfter (progSm, 2);
        constexpr QKArtField progDg   = artFieldAfter (progPort, 4);
        constexpr QKArtField spare    = artFieldAfter (progDg, 4);
        constexpr int size = spare.end();
    }

    // Recognised and logged by OpCode only; nothing of it is read.
    namespace IpProgReply
    {
        constexpr QKArtField header   { 0, Header::size };
        constexpr QKArtField filler   = artFieldAfter (header, 4);
        constexpr QKArtField progIp   = artFieldAfter (filler, 4);
        constexpr QKArtField progSm   = artFieldAfter (progIp, 4);
        constexpr QKArtField progPort = artFieldAfter (progSm, 2);
        constexpr QKArtField status   = artFieldAfter (progPort, 1);
        constexpr QKArtField spare2   = artFieldAfter (status, 1);
        constexpr QKArtField progDg   = artFieldAfter (spare2, 4);
        constexpr QKArtField spare    = artFieldAfter (progDg, 2);
        constexpr int size = spare.end();
    }

    namespace Address
    {
        constexpr QKArtField header      { 0, Header::size };
        constexpr QKArtField netSwitch   = artFieldAfter (header, 1);      // 0x80 | net: program
        constexpr QKArtField bindIndex   = artFieldAfter (netSwitch, 1);
        constexpr QKArtField shortName   = artFieldAfter (bindIndex, 18);  // zeros: unchanged
        constexpr QKArtField longName    = artFieldAfter (shortName, 64);  // zeros: unchanged
        constexpr QKArtField swIn        = artFieldAfter (longName, 4);    // 0x7F: unchanged
        constexpr QKArtField swOut       = artFieldAfter (swIn, 4);        // 0x80 | universe: program
        constexpr QKArtField subSwitch   = artFieldAfter (swOut, 1);       // 0x80 | sub-net: program
        constexpr QKArtField acnPriority = artFieldAfter (subSwitch, 1);   // formerly SwVideo
        constexpr QKArtField command     = artFieldAfter (acnPriority, 1); // 0: no action
        constexpr int size = command.end();
    }

    namespace TodRequest
    {
        constexpr QKArtField header  { 0, Header::size };
        constexpr QKArtField filler  = artFieldAfter (header, 2);
        constexpr QKArtField spare   = artFieldAfter (filler, 7);
        constexpr QKArtField net     = artFieldAfter (spare, 1);
        constexpr QKArtField command = artFieldAfter (net, 1);     // 0: full table
        constexpr QKArtField adCount = artFieldAfter (command, 1);
        constexpr QKArtField address = artFieldAfter (adCount, 1); // one address only
        constexpr int size = address.end();
    }

    namespace TodControl
    {
        constexpr QKArtField header  { 0, Header::size };
        constexpr QKArtField filler  = artFieldAfter (header, 2);
        constexpr QKArtField spare   = artFieldAfter (filler, 7);
        constexpr QKArtField net     = artFieldAfter (spare, 1);
        constexpr QKArtField command = artFieldAfter (net, 1);     // 0x01: flush the table
        constexpr QKArtField address = artFieldAfter (command, 1);
        constexpr int size = address.end();
    }

    // Sent with no RDM packet after the address.
    namespace Rdm
    {
        constexpr QKArtField header  { 0, Header::size };
        constexpr QKArtField rdmVer  = artFieldAfter (header, 1);
        constexpr QKArtField filler  = artFieldAfter (rdmVer, 1);
        constexpr QKArtField spare   = artFieldAfter (filler, 7);
        constexpr QKArtField net     = artFieldAfter (spare, 1);
        constexpr QKArtField command = artFieldAfter (net, 1);
        constexpr QKArtField address = artFieldAfter (command, 1);
        constexpr int size = address.end();
    }

    namespace Dmx
    {
        constexpr QKArtField header   { 0, Header::size };
        constexpr QKArtField sequence = artFieldAfter (header, 1);
        constexpr QKArtField physical = artFieldAfter (sequence, 1);
        constexpr QKArtField subUni   = artFieldAfter (physical, 1);  // port-address low byte
        constexpr QKArtField net      = artFieldAfter (subUni, 1);    // port-address high byte
        constexpr QKArtField length   = artFieldAfter (net, 2);       // big-endian
        constexpr QKArtField data     = artFieldAfter (length, 512);
        constexpr int size = data.end();

        // Shorter datagrams carry no data field at all and are ignored.
        constexpr int minSize = data.offset;
    }

    // Writes the 12-byte common header into the start of the packet; a packet
    // shorter than the header is left alone.
    void addHeaderTo (MemoryBlock& packet, uint16 opCode);

    MemoryBlock buildOpPoll();
    MemoryBlock buildOpIpProg (uint8 command);
    MemoryBlock buildOpAddress (uint16 portAddress);
    MemoryBlock buildOpTodRequest();
    MemoryBlock buildOpTodControl();
    MemoryBlock buildOpRdm();
    // Channel values scaled by level / 255 as DMXUniverse::copyTo does.
    MemoryBlock buildOpOutput (uint8 sequence, int portAddress, const DMXUniverse& universe, uint8 level);

    // The OpCode of an Art-Net datagram; nothing for a datagram shorter than
    // minPacketSize or whose identifier is not exactly "Art-Net" and a zero byte.
    std::optional<uint16> readOpCode (const void* datagram, size_t size);

    struct PollReplyInfo
    {
        uint8 versionHigh = 0;
        uint8 versionLow = 0;
        int ports = 1;              // NumPorts limited to 1..4
        uint16 portAddress = 0;     // from NetSwitch, SubSwitch and SwOut[0]
        String shortName;
        String longName;
        MACAddress nodeMAC;
        uint8 bindIndex = 0;
        bool setBase = false;       // BindIndex 0 or 1: the node's root
    };

    // Nothing unless the datagram is an ArtPollReply of at least PollReply::minSize bytes.
    std::optional<PollReplyInfo> parseOpPollReply (const void* datagram, size_t size);

    struct DmxInfo
    {
        uint8 sequence = 0;
        uint8 physical = 0;
        uint16 portAddress = 0;        // SubUni + 256 x Net, all 16 bits
        uint16 length = 0;             // as the packet states it
        const uint8* channels = nullptr; // into the datagram
        int channelCount = 0;          // the smallest of length, the bytes present and 512
    };

    // Nothing unless the datagram is an ArtDmx of at least Dmx::minSize bytes.
    std::optional<DmxInfo> parseOpDmx (const void* datagram, size_t size);
}
