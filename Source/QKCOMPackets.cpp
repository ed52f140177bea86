/*
 * Builds outgoing board datagrams as byte vectors and parses incoming ones into reply structs, all
 * by the offsets in QKCOMLayout. Every builder goes through qkComFrame, which writes the
 * big-endian L and the job and zero-fills the payload; fields are then written in place, and an
 * empty vector means nothing to send. Receiving takes two steps: qkComCheckLength decides read or
 * drop from the header before any parser runs, then each parser checks the job byte and its own
 * minimum length and returns nullopt when they fail. Text from the board passes through boardText,
 * so invalid UTF-8 never reaches String.
 */
#include "QKCOMPackets.h"

#include <cstring>

namespace W = QKCOMLayout;

namespace
{
    // A status field must lie wholly inside the length from which it is read.
    constexpr bool inside (W::StatusField f) { return f.offset + f.width <= f.readFrom; }

    // Fails the build if a layout edit makes a field reach past its readFrom threshold, which
    // readIf relies on so it never reads beyond n. The last term keeps the MAC, the last
    // unconditional read in qkComParseStatusReply, inside statusReplyMin.
    static_assert (inside (W::statusFlags) && inside (W::statusByte4) && inside (W::statusWord5)
                   && inside (W::statusMac) && inside (W::nodeNetMask) && inside (W::statusAddress21)
                   && inside (W::nodePort) && inside (W::statusByte30) && inside (W::spiClockSpeed)
                   && inside (W::universesPerPort) && inside (W::statusAddress35)
                   && inside (W::statusAddress39) && inside (W::statusByte43) && inside (W::statusWord44)
                   && W::statusMac.readFrom == W::statusReplyMin);

    // The discover and firmware parsers check only a minimum length, so the fixed field each reads
    // last must end exactly there.
    static_assert (W::discoverAddress.end() == W::discoverReplyMin);
    static_assert (W::firmwareType.end() == W::firmwareReplyMin);

    // High byte first; used for L and the show number, the two big-endian fields written here.
    void putBE16 (QKCOMBytes& b, W::Field f, uint16 v)
    {
        b[f.offset]     = (uint8) (v >> 8);
        b[f.offset + 1] = (uint8) v;
    }

    // Copies exactly f.width bytes, so src must hold at least that many.
    void putBytes (QKCOMBytes& b, W::Field f, const uint8* src)
    {
        std::memcpy (b.data() + f.offset, src, f.width);
    }

    // The same two bytes 01 02 read as 0x0102 through getBE16 and 0x0201 through getLE16.
    uint16 getBE16 (const uint8* d, W::Field f) { return (uint16) ((d[f.offset] << 8) | d[f.offset + 1]); }
    uint16 getLE16 (const uint8* d, size_t at)  { return (uint16) (d[at] | (d[at + 1] << 8)); }

    // Bytes 10 00 00 00 read as 16; used for the acknowledged firmware offset.
    uint32 getLE32 (const uint8* d, size_t at)
    {
        return (uint32) d[at] | (uint32) d[at + 1] << 8 | (uint32) d[at + 2] << 16 | (uint32) d[at + 3] << 24;
    }

    // A frame whose payload is written field by field afterwards.
    QKCOMBytes blankFrame (QKCOMJob job, size_t payloadLength)
    {
        // Callers pass small fixed lengths (0, 2, 3, 10, 14), so the frame is never empty and the
        // fields written afterwards are in bounds; anything left unwritten, such as showSpare,
        // goes out as zero.
        return qkComFrame (job, nullptr, payloadLength);
    }

    // Gives a 5-byte datagram: L = 3, the job, the item at offset 3, the value at offset 4.
    QKCOMBytes configRequest (QKCOMConfigItem item, uint8 value)
    {
        auto b = blankFrame (COM_CONFIG, 2);
        b[W::configItem.offset] = item;
        b[W::configValue.offset] = value;
        return b;
    }

    QKCOMBytes addressRequest (QKCOMJob job, const MACAddress& mac, const IPAddress& address)
    {
        if (address.isIPv6)
            return {};

        // Ten payload bytes, the MAC then four address octets, give a 13-byte datagram with L =
        // 11.
        auto b = blankFrame (job, W::setMac.width + W::setAddress.width);
        putBytes (b, W::setMac, mac.getBytes());
        putBytes (b, W::setAddress, address.address);
        return b;
    }

    // Board text is untrusted: malformed UTF-8 becomes U+FFFD. JUCE asserts on malformed text,
    // and its backward walk (trimEnd) can step before the start of a stray continuation byte.
    String boardText (const uint8* p, size_t length)
    {
        // Valid input is copied byte for byte; each replaced byte grows to three, so the output
        // can outgrow this reservation.
        std::string out;
        out.reserve (length);

        for (size_t i = 0; i < length;)
        {
            const uint8 lead = p[i];
            // Sequence length from the lead byte; 0 marks a byte that cannot start one: a stray
            // continuation byte 0x80–0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 upward.
            size_t seq = lead < 0x80 ? 1
                       : (lead >= 0xC2 && lead <= 0xDF) ? 2
                       : (lead >= 0xE0 && lead <= 0xEF) ? 3
                       : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
            // A sequence cut off by the end of the buffer fails here, before any byte past length
            // is read.
            bool ok = seq != 0 && i + seq <= length;

            for (size_t k = 1; ok && k < seq; ++k)
                ok = (p[i + k] & 0xC0) == 0x80;

            // p[i + 1] exists here, because ok already means all four bytes are inside length.
            if (ok && lead == 0xF4)
                ok = p[i + 1] < 0x90;   // beyond U+10FFFF

            if (ok)
            {
                out.append (reinterpret_cast<const char*> (p + i), seq);
                i += seq;
            }
            else
            {
                // Only the lead byte is replaced and the scan resumes at the next byte, so C3 41
                // gives U+FFFD followed by 'A'.
                out.append ("\xEF\xBF\xBD");
                ++i;
            }
        }

        return String::fromUTF8 (out.data(), (int) out.size()).trimEnd();
    }

    bool isJob (const uint8* d, size_t n, QKCOMJob job)
    {
        // Rejects null and anything under the 3-byte header before the job byte is read.
        return d != nullptr && n >= W::header && d[W::job.offset] == job;
    }

    template <typename T>
    std::optional<T> readIf (const uint8* d, size_t n, const W::StatusField& f, T (*get) (const uint8*, size_t))
    {
        // Gated by readFrom, not by the field's own end: with n = 30, nodeNetMask through nodePort
        // (readFrom 27) are read, but statusByte30 stays empty (readFrom 32).
        if (n < f.readFrom)
            return std::nullopt;
        return get (d, f.offset);
    }

    uint8 getByte (const uint8* d, size_t at)       { return d[at]; }
    IPAddress getIPv4 (const uint8* d, size_t at)   { return IPAddress (d + at); }
}

//==============================================================================
QKCOMBytes qkComFrame (QKCOMJob job, const uint8* payload, size_t length)
{
    // Keeps L = length + 1 within 16 bits; length 0xFFFE gives L = 0xFFFF.
    if (length > W::maxPayload)
        return {};

    QKCOMBytes b (W::header + length, 0);
    putBE16 (b, W::length, (uint16) (length + 1));
    b[W::job.offset] = job;

    // With a null payload or length 0 the payload stays zero from the constructor above.
    if (payload != nullptr && length != 0)
        std::memcpy (b.data() + W::payload, payload, length);

    return b;
}

QKCOMBytes qkComDiscoverRequest()     { return blankFrame (COM_DISCOVER, 0); }
QKCOMBytes qkComStatusRequest()       { return blankFrame (COM_STATUS, 0); }
QKCOMBytes qkComDescriptionRequest()  { return blankFrame (COM_DESCRIPTION, 0); }

QKCOMBytes qkComDeviceModelsRequest()
{
    // Three payload bytes: item, verb, index.
    auto b = blankFrame (COM_CONFIG, 3);
    b[W::configItem.offset] = COM_CONFIG_DEVICE_MODEL;
    b[W::modelVerb.offset] = W::modelVerbAsk;
    b[W::modelIndex.offset] = 0;
    return b;
}

QKCOMBytes qkComSetIPRequest (const MACAddress& boardMac, const IPAddress& newAddress)
{
    return addressRequest (COM_SET_IP, boardMac, newAddress);
}

QKCOMBytes qkComSetNetMaskRequest (const MACAddress& boardMac, const IPAddress& newMask)
{
    return addressRequest (COM_SET_NETMASK, boardMac, newMask);
}

QKCOMBytes qkComUniversesPerPortRequest (uint8 universesPerPort)
{
    return configRequest (COM_CONFIG_UNIVERSES_PER_PORT, universesPerPort);
}

QKCOMBytes qkComSPIClockSpeedRequest (uint8 speedIn100kHz)
{
    return configRequest (COM_CONFIG_SPI_CLOCK_SPEED, speedIn100kHz);
}

QKCOMBytes qkComRGBAlignedUniversesRequest (bool on)
{
    return configRequest (COM_CONFIG_RGB_ALIGNED_UNIVERSES, on ? 1 : 0);
}

QKCOMBytes qkComSetDeviceModelRequest (uint8 modelIndex)
{
    auto b = blankFrame (COM_CONFIG, 3);
    b[W::configItem.offset] = COM_CONFIG_DEVICE_MODEL;
    b[W::modelVerb.offset] = W::modelVerbSet;
    b[W::modelIndex.offset] = modelIndex;
    return b;
}

QKCOMBytes qkComShowControlRequest (QKCOMArtRemoteCommand command, uint16 showNumber)
{
    // 14 payload bytes (command, two-byte show number, 11 spare zeros), so a 17-byte datagram.
    auto b = blankFrame (COM_SHOW_CONTROL, W::showSpare.end() - W::payload);
    b[W::showCommand.offset] = command;
    putBE16 (b, W::showNumber, showNumber);
    return b;
}

// Bitwise, with no table: each byte takes eight shift-and-conditional-XOR steps.
uint32 qkCrc32 (const uint8* data, size_t length)
{
    uint32 crc = 0xFFFFFFFFu;

    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }

    return crc ^ 0xFFFFFFFFu;
}

//==============================================================================
QKCOMLengthCheck qkComCheckLength (const uint8* datagram, size_t n)
{
    // Stays ignore for null or under 3 bytes, with job and headerLength 0 and no log line.
    QKCOMLengthCheck check;
    check.rxLength = n;

    if (datagram == nullptr || n < W::header)
        return check;

    check.job = datagram[W::job.offset];
    // L = 11 announces a 13-byte datagram.
    check.headerLength = (size_t) getBE16 (datagram, W::length) + W::length.width;
    check.decision = QKCOMLengthDecision::read;

    // Every mismatch gets a log line, but only a short datagram is dropped; a longer one is still
    // read, since parsers take only the bytes they need.
    if (n != check.headerLength)
    {
        check.logLine = "COM job " + String ((int) check.job) + " length mismatch: header="
                      + String ((int) check.headerLength) + " rx=" + String ((int64) n);

        // The status reply alone is read by what arrived.
        if (n < check.headerLength && check.job != COM_STATUS_REPLY)
            check.decision = QKCOMLengthDecision::drop;
    }

    return check;
}

std::optional<QKCOMDiscoverReply> qkComParseDiscoverReply (const uint8* d, size_t n)
{
    // Longer datagrams are accepted and their extra bytes ignored; portCount keeps its default.
    if (! isJob (d, n, COM_DISCOVER_REPLY) || n < W::discoverReplyMin)
        return std::nullopt;

    QKCOMDiscoverReply r;
    r.mac = MACAddress (d + W::discoverMac.offset);
    r.address = IPAddress (d + W::discoverAddress.offset);
    return r;
}

std::optional<QKCOMStatusReply> qkComParseStatusReply (const uint8* d, size_t n)
{
    if (! isJob (d, n, COM_STATUS_REPLY) || n < W::statusReplyMin)
        return std::nullopt;

    QKCOMStatusReply r;
    r.statusFlags = d[W::statusFlags.offset];
    r.statusByte4 = d[W::statusByte4.offset];
    r.statusWord5 = getLE16 (d, W::statusWord5.offset);
    r.mac = MACAddress (d + W::statusMac.offset);

    r.nodeNetMask      = readIf (d, n, W::nodeNetMask, getIPv4);
    r.statusAddress21  = readIf (d, n, W::statusAddress21, getIPv4);
    r.nodePort         = readIf (d, n, W::nodePort, getLE16);
    r.statusByte30     = readIf (d, n, W::statusByte30, getByte);
    r.spiClockSpeed    = readIf (d, n, W::spiClockSpeed, getByte);
    r.universesPerPort = readIf (d, n, W::universesPerPort, getByte);
    r.statusAddress35  = readIf (d, n, W::statusAddress35, getIPv4);
    r.statusAddress39  = readIf (d, n, W::statusAddress39, getIPv4);
    // statusAddress35 and statusAddress39 share readFrom 43, so testing one tells whether both are
    // present.
    r.extendedStatusValid = r.statusAddress39.has_value();
    r.statusByte43     = readIf (d, n, W::statusByte43, getByte);
    r.statusWord44     = readIf (d, n, W::statusWord44, getLE16);
    return r;
}

std::optional<QKCOMConfigReply> qkComParseConfigReply (const uint8* d, size_t n)
{
    // Needs the item byte (4 bytes); any item other than the device model returns next with
    // carriesDeviceModels false.
    if (! isJob (d, n, COM_CONFIG_REPLY) || n < W::replyItem.end())
        return std::nullopt;

    QKCOMConfigReply r;
    r.item = d[W::replyItem.offset];

    if (r.item != COM_CONFIG_DEVICE_MODEL)
        return r;

    // A device-model reply must also carry the count and the current index, 6 bytes in all.
    if (n < W::currentModel.end())
        return std::nullopt;

    const int count = d[W::modelCount.offset];
    r.currentDeviceModel = d[W::currentModel.offset];

    size_t pos = W::modelNames;

    // Each name runs to the next line feed, which is skipped; a count of zero gives an empty list
    // that still counts as carried, and bytes after the last counted name are ignored.
    for (int i = 0; i < count; ++i)
    {
        size_t end = pos;
        while (end < n && d[end] != W::nameEnd)
            ++end;

        // A missing line feed drops the whole reply, not just the partial list.
        if (end >= n)
            return std::nullopt;   // the list runs out before its count

        r.deviceModels.add (boardText (d + pos, end - pos));
        pos = end + 1;
    }

    r.carriesDeviceModels = true;
    return r;
}

std::optional<String> qkComParseDescriptionReply (const uint8* d, size_t n)
{
    // At least one byte after the header is needed.
    if (! isJob (d, n, COM_DESCRIPTION_REPLY) || n <= W::descriptionText)
        return std::nullopt;

    const size_t headerL = getBE16 (d, W::length);
    const size_t available = n - W::descriptionText;
    // Bounded both by what arrived and by L − 1, since L also counts the job byte; L = 0 would
    // wrap the subtraction, so it means no text. With n = 20 and L = 10: available 17, length 9.
    size_t length = headerL == 0 ? 0 : jmin (available, headerL - 1);

    const uint8* text = d + W::descriptionText;
    if (auto* zero = static_cast<const uint8*> (std::memchr (text, 0, length)))
        length = (size_t) (zero - text);

    return boardText (text, length);
}

std::optional<QKCOMFirmwareReply> qkComParseFirmwareReply (const uint8* d, size_t n)
{
    if (! isJob (d, n, COM_FIRMWARE_REPLY) || n < W::firmwareReplyMin)
        return std::nullopt;

    QKCOMFirmwareReply r;
    r.frameType = d[W::firmwareType.offset];

    // A reply of another frame type, or a block reply under 12 bytes, leaves ackedOffset empty.
    if (r.frameType == FW_FRAME_BLOCK && n >= W::firmwareOffset.end())
        r.ackedOffset = getLE32 (d, W::firmwareOffset.offset);

    return r;
}
