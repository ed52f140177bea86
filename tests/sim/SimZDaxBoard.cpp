/*
 * Simulates a pixel-controller board at the byte level, with no sockets. handleComRequest checks
 * the length header of a board-protocol datagram, dispatches on the job byte and changes or
 * reports the shared State. Job 0xD4 goes to the bootloader: handleFirmware applies the configured
 * faults (losing, duplicating or holding back frames and replies), and bootloaderReplies checks
 * the CRC-32 framing and writes to a NOR flash model. handleArtNet answers ArtPoll and ArtAddress
 * with an ArtPollReply built from the same State, and records ArtDmx packets.
 */
#include "SimZDaxBoard.h"

#include <algorithm>

// Board protocol: [L hi][L lo][job][payload...], L = payload length + 1.
// Art-Net: "Art-Net\0", OpCode little-endian, then the packet's fields.

namespace
{
    using Bytes = SimZDaxBoard::Bytes;

    template <size_t N>
    void append (Bytes& b, const std::array<uint8, N>& a) { b.insert (b.end(), a.begin(), a.end()); }

    void appendLE16 (Bytes& b, uint16 v) { b.push_back ((uint8) v); b.push_back ((uint8) (v >> 8)); }

    void appendText (Bytes& b, const std::string& s) { b.insert (b.end(), s.begin(), s.end()); }

    bool isArtNet (const Bytes& p)
    {
        static const uint8 id[8] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0 };
        return p.size() >= 12 && std::equal (id, id + 8, p.begin());
    }

    // Reads four bytes starting at at; the caller must make sure at + 3 is inside the buffer.
    uint32 readLE32 (const Bytes& b, size_t at)
    {
        return (uint32) b[at] | (uint32) b[at + 1] << 8 | (uint32) b[at + 2] << 16 | (uint32) b[at + 3] << 24;
    }

    // CRC-32 (ISO-HDLC), by table: a second way of computing it beside the tool's.
    uint32 crc32 (const uint8* data, size_t length)
    {
        // The table is built once, on first use, by shifting each byte value eight times against
        // the reflected polynomial.
        static const auto table = []
        {
            std::array<uint32, 256> t {};
            for (uint32 i = 0; i < 256; ++i)
            {
                uint32 c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
                t[i] = c;
            }
            return t;
        }();

        // The register starts at all ones and is inverted at the end; with both steps the result
        // matches the usual CRC-32, so a test can check a tool's checksum against it.
        uint32 crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < length; ++i)
            crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
        return ~crc;
    }

    // The erase sector that holds an offset: [first, second).
    std::pair<size_t, size_t> sectorOf (uint32 offset)
    {
        // Offsets below 0x8000 lie in 8 KiB sectors, 0x8000 to 0xFFFF is one 32 KiB sector, and
        // higher offsets lie in 64 KiB sectors. For example, 0x2345 gives [0x2000, 0x4000) and
        // 0x12345 gives [0x10000, 0x20000).
        if (offset < 0x8000)
            return { offset / 0x2000 * 0x2000, offset / 0x2000 * 0x2000 + 0x2000 };
        if (offset < 0x10000)
            return { 0x8000, 0x10000 };
        return { offset / 0x10000 * 0x10000, offset / 0x10000 * 0x10000 + 0x10000 };
    }

    // Art-Net switch byte: bit 7 programs the value, 0 resets it, anything else keeps it.
    void applySwitch (uint8 sw, uint16& address, int shift, uint16 mask)
    {
        // Only the bits under mask at shift are touched. For example, sw 0x85 with shift 4 and
        // mask 0x0F turns address 0x0123 into 0x0153.
        if ((sw & 0x80) != 0)
            address = (uint16) ((address & ~(mask << shift)) | ((sw & mask) << shift));
        else if (sw == 0)
            address = (uint16) (address & ~(mask << shift));
    }
}

Bytes SimZDaxBoard::frame (uint8 job, const Bytes& payload) const
{
    // L counts the job byte as well as the payload, so the whole frame is L + 2 bytes; ok() is 00
    // 01 97.
    const size_t l = payload.size() + 1;
    Bytes b { (uint8) (l >> 8), (uint8) l, job };
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

Bytes SimZDaxBoard::ok() const { return frame (0x97, {}); }

Bytes SimZDaxBoard::error()
{
    // Counts board-protocol refusals only; the bootloader's refusals are counted in errorReplies.
    ++rejectedRequests;
    return frame (0x99, {});
}

Bytes SimZDaxBoard::statusReply() const
{
    const auto& s = state;
    Bytes p;
    p.push_back (s.statusFlags);                         //  3
    p.push_back (s.statusByte4);                         //  4
    appendLE16 (p, s.statusWord5);                       //  5..6
    append (p, s.mac);                                   //  7..12
    p.insert (p.end(), { 0xE1, 0xE2, 0xE3, 0xE4 });      // 13..16 unread
    append (p, s.netMask);                               // 17..20
    append (p, s.statusAddress21);                       // 21..24
    appendLE16 (p, s.artNetPort);                        // 25..26
    p.insert (p.end(), { 0xE5, 0xE6, 0xE7 });            // 27..29 unread
    p.push_back (s.statusByte30);                        // 30
    p.push_back (s.spiClockSpeed);                       // 31
    p.insert (p.end(), { 0xE8, 0xE9 });                  // 32..33 unread
    p.push_back (s.universesPerPort);                    // 34
    append (p, s.statusAddress35);                       // 35..38
    append (p, s.statusAddress39);                       // 39..42
    p.push_back (s.statusByte43);                        // 43
    appendLE16 (p, s.statusWord44);                      // 44..45

    auto b = frame (0xCD, p);
    // Pads with zeros or cuts the frame to statusReplyLength, so that short or long replies can be
    // simulated. The payload above is 43 bytes, so the default of 46 sends it exactly, and the
    // header gives 44.
    b.resize (std::max<size_t> (3, s.statusReplyLength), 0);
    // A set statusHeaderLength makes the header disagree with the bytes actually sent.
    const uint16 l = s.statusHeaderLength.value_or ((uint16) (b.size() - 2));
    b[0] = (uint8) (l >> 8);
    b[1] = (uint8) l;
    return b;
}

Bytes SimZDaxBoard::deviceModelsReply() const
{
    // The model count is cast to one byte, and each name is followed by a newline byte.
    Bytes p { 0x08, (uint8) state.deviceModels.size(), state.currentDeviceModel };
    for (auto& name : state.deviceModels)
    {
        appendText (p, name);
        p.push_back (0x0A);
    }
    return frame (0xD3, p);
}

std::vector<Bytes> SimZDaxBoard::handleComRequest (const Bytes& rq)
{
    // A datagram too short to hold a length and a job gets no answer at all, not an error.
    if (rq.size() < 3)
        return {};

    // Firmware frames are passed on before the length check here, because the bootloader does its
    // own framing checks and drops bad frames silently.
    if (rq[2] == 0xD4)
        return handleFirmware (rq);

    const size_t l = (size_t) rq[0] << 8 | rq[1];
    if (l + 2 != rq.size())
        return { error() };

    const uint8 job = rq[2];
    const size_t payload = l - 1;
    // Compares rq[3..8] with the board's MAC; it is only called once the payload is known to be 10
    // bytes.
    auto macMatches = [&] { return std::equal (state.mac.begin(), state.mac.end(), rq.begin() + 3); };

    switch (job)
    {
        case 0xBE: // discover
        case 0xCC: // status
        case 0xD6: // description
            if (payload != 0)
                return { error() };
            if (job == 0xCC)
                return { statusReply() };
            if (job == 0xD6)
            {
                Bytes text (state.description.begin(), state.description.end());
                return { frame (0xD7, text) };
            }
            {
                Bytes p;
                append (p, state.mac);
                append (p, state.ip);
                return { frame (0xBF, p) };
            }

        case 0xC0: // set IP: MAC, address; boards that are not meant stay silent
        case 0xC2: // set net mask: MAC, mask
        {
            if (payload != 10)
                return { error() };
            if (! macMatches())
                return {};
            auto& target = job == 0xC0 ? state.ip : state.netMask;
            // After the 6-byte MAC, bytes 9..12 hold the new address or mask.
            std::copy (rq.begin() + 9, rq.begin() + 13, target.begin());
            return { ok() };
        }

        case 0xD2: // configuration: item, value(s)
        {
            if (payload < 2)
                return { error() };

            const uint8 item = rq[3];
            if (item == 0x08)
            {
                if (payload != 3)
                    return { error() };
                // Item 0x08 has two values: 00 00 asks for the model list, and 0x55 followed by an
                // index below the model count selects that model.
                if (rq[4] == 0x00 && rq[5] == 0x00)
                    return { deviceModelsReply() };
                if (rq[4] == 0x55 && rq[5] < state.deviceModels.size())
                {
                    state.currentDeviceModel = rq[5];
                    return { ok() };
                }
                return { error() };
            }

            if (payload != 2)
                return { error() };

            const uint8 v = rq[4];
            switch (item)
            {
                case 0x05: state.universesPerPort = v; return { ok() };
                case 0x07: state.spiClockSpeed = v; return { ok() };
                case 0x0E:
                    if (v > 1)
                        return { error() };
                    // Only bit 5 changes, so the other status flags are kept; rgbAligned() reads
                    // this bit.
                    state.statusFlags = (uint8) (v != 0 ? state.statusFlags | 0x20 : state.statusFlags & ~0x20);
                    return { ok() };
                default:
                    return { error() };
            }
        }

        case 0xCA: // show control: command, show number (big-endian), 11 spare bytes
        {
            // The payload is exactly 14 bytes: one command byte, two bytes of show number and 11
            // spare bytes. Commands above 2 are refused.
            if (payload != 14 || rq[3] > 2)
                return { error() };
            state.show = rq[3] == 1 ? Show::playing : rq[3] == 2 ? Show::recording : Show::stopped;
            state.showNumber = (uint16) (rq[4] << 8 | rq[5]);
            return { ok() };
        }

        default:
            return { error() };
    }
}

//==============================================================================
// Bootloader. Enable: L=10, D4 A9, size(4 LE), CRC(4 LE). Block: L=n+12, D4 A5 00 mode,
// offset(4 LE), n bytes, CRC. FinalCRC: L=14, D4 A7, size, image CRC, CRC.
// Acknowledgement: D5 with the frame type in byte 5; a Block's carries its offset in 8..11.

std::vector<Bytes> SimZDaxBoard::handleFirmware (const Bytes& rq)
{
    auto& b = boot;

    if (b.silent)
        return {};

    // The offset is read only for Block frames long enough to hold it; it keys the per-offset
    // fault maps.
    const bool isBlock = rq.size() >= 10 && rq[3] == 0xA5;
    const uint32 offset = isBlock ? readLE32 (rq, 6) : 0;

    // Takes one from a positive count and reports whether it did. Each fault entry therefore fires
    // as many times as its count, and then never again.
    auto useUp = [] (std::map<uint32, int>& m, uint32 key)
    {
        auto it = m.find (key);
        if (it == m.end() || it->second <= 0)
            return false;
        --it->second;
        return true;
    };

    // A lost frame never reaches bootloaderReplies, so it changes no flash, counters or
    // blockOffsets.
    if ((isBlock && useUp (b.loseBlockAt, offset)) || (b.loseFinalCrc && rq.size() >= 4 && rq[3] == 0xA7))
        return {};

    auto replies = bootloaderReplies (rq);

    // Frames that were dropped as bad use up no hold and are not sent twice.
    if (replies.empty())
        return {};

    if (b.answerTwice)
        replies.push_back (replies.front());

    // The per-offset hold is tried first. The holdReplies counter is used up only when no
    // per-offset hold fires, and it applies to any frame type.
    bool hold = isBlock && useUp (b.holdAckAt, offset);
    if (! hold && b.holdReplies > 0)
    {
        --b.holdReplies;
        hold = true;
    }

    if (hold)
    {
        // Held replies still change the bootloader's state; only their delivery waits for
        // takeHeldReplies.
        b.held.insert (b.held.end(), replies.begin(), replies.end());
        return {};
    }

    return replies;
}

std::vector<Bytes> SimZDaxBoard::bootloaderReplies (const Bytes& rq)
{
    auto& b = boot;
    const size_t n = rq.size();

    auto bad = [&b] { ++b.badFrames; return std::vector<Bytes> {}; };
    auto refuse = [this, &b] { ++b.errorReplies; return std::vector<Bytes> { frame (0x99, {}) }; };
    // Bytes 3 and 4 of an acknowledgement are a status the tool does not read.
    auto ack = [this] (uint8 type) { return std::vector<Bytes> { frame (0xD5, { 0x01, 0x00, type }) }; };

    // Every frame needs at least 8 bytes, a length header that matches its size, and a CRC-32 over
    // all but the last four bytes equal to those bytes read little-endian.
    if (n < 8 || ((size_t) rq[0] << 8 | rq[1]) + 2 != n || crc32 (rq.data(), n - 4) != readLE32 (rq, n - 4))
        return bad();

    switch (rq[3])
    {
        case 0xA9:
        {
            // Enable is L hi, L lo, D4, A9, then size (4 bytes) and CRC (4 bytes), so exactly 12
            // bytes. A new Enable clears validated.
            if (n != 12)
                return bad();
            const uint32 size = readLE32 (rq, 4);
            if (size == 0 || size > Bootloader::flashSize)
                return bad();
            ++b.enableFrames;
            b.enabled = true;
            b.imageSize = size;
            b.validated = false;
            return ack (0xA9);
        }

        case 0xA5:
        {
            // A Block has 10 bytes of header with the offset and 4 bytes of CRC around the data,
            // so n = 14 + length, with length from 1 to 1024. It is taken only after an Enable,
            // and only when byte 4 is zero.
            if (n < 15 || n > 14 + 1024 || rq[4] != 0 || ! b.enabled)
                return bad();
            const uint32 offset = readLE32 (rq, 6);
            const size_t length = n - 14;
            // Testing length against imageSize - offset after offset has been checked keeps the
            // bound from overflowing. For example, with imageSize 0x1000, a 0x100-byte Block at
            // offset 0xF80 is dropped.
            if (offset > b.imageSize || length > b.imageSize - offset)
                return bad();

            b.blockOffsets.push_back (offset);
            b.crcMode = rq[5];
            const auto sector = sectorOf (offset);

            // An injected error zeros the whole sector and refuses the Block, so it must be sent
            // again starting from the sector's first offset to erase it once more.
            if (auto it = b.errorsAt.find (offset); it != b.errorsAt.end() && it->second > 0)
            {
                --it->second;
                std::fill (b.flash.begin() + (std::ptrdiff_t) sector.first,
                           b.flash.begin() + (std::ptrdiff_t) std::min (sector.second, b.flash.size()), 0x00);
                return refuse();
            }

            // Only a Block that starts at a sector boundary erases; later Blocks in the same
            // sector rely on that earlier erase.
            if (offset == sector.first)
                std::fill (b.flash.begin() + (std::ptrdiff_t) sector.first,
                           b.flash.begin() + (std::ptrdiff_t) std::min (sector.second, b.flash.size()), 0xFF);

            // Writing can only clear bits, as in NOR flash, so data written without an erase comes
            // out ANDed with what was there.
            for (size_t i = 0; i < length; ++i)
                b.flash[offset + i] &= rq[10 + i];

            uint32 acked = offset;
            // A replacement offset is used for one acknowledgement and then removed.
            if (auto it = b.ackOffsetFor.find (offset); it != b.ackOffsetFor.end())
            {
                acked = it->second;
                b.ackOffsetFor.erase (it);
            }

            // Five status bytes come first, so the acknowledged offset lands little-endian in
            // bytes 8..11 of the frame.
            Bytes p { 0x01, 0x00, 0xA5, 0x00, 0x00 };
            for (int i = 0; i < 4; ++i)
                p.push_back ((uint8) (acked >> (8 * i)));
            return { frame (0xD5, p) };
        }

        case 0xA7:
        {
            if (n != 16 || ! b.enabled)
                return bad();
            const uint32 size = readLE32 (rq, 4);
            const uint32 crc = readLE32 (rq, 8);
            // The flash is checked only when the last Block's mode byte was zero; with any other
            // mode a FinalCRC whose size matches is accepted unchecked.
            if (size != b.imageSize || (b.crcMode == 0 && crc32 (b.flash.data(), size) != crc))
                return refuse();
            b.validated = true;
            return ack (0xA7);
        }

        default:
            return bad();
    }
}

std::vector<Bytes> SimZDaxBoard::takeHeldReplies()
{
    std::vector<Bytes> out;
    // Swapping hands over the held replies and leaves the held list empty.
    out.swap (boot.held);
    return out;
}

//==============================================================================
Bytes SimZDaxBoard::artPollReply() const
{
    const auto& s = state;
    Bytes b (239, 0);
    const uint8 id[8] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0 };
    std::copy (id, id + 8, b.begin());
    b[8] = 0x00;                                        // OpPollReply 0x2100, little-endian
    b[9] = 0x21;
    std::copy (s.ip.begin(), s.ip.end(), b.begin() + 10);
    b[14] = 0x36;                                       // port 0x1936, little-endian
    b[15] = 0x19;
    b[16] = s.versionHigh;
    b[17] = s.versionLow;
    // The 15-bit universe is split up: NetSwitch is bits 8..14, SubSwitch is bits 4..7, and each
    // SwOut is a low nibble. For example, universe 0x0123 gives NetSwitch 0x01, SubSwitch 0x02 and
    // SwOut 3 for the first port.
    b[18] = (uint8) ((s.artNetUniverse >> 8) & 0x7F);   // NetSwitch
    b[19] = (uint8) ((s.artNetUniverse >> 4) & 0x0F);   // SubSwitch
    // 20..21 OEM, 22 UBEA version, 23 Status1, 24..25 ESTA code: zero
    std::copy_n (s.shortName.begin(), std::min<size_t> (s.shortName.size(), 17), b.begin() + 26);
    std::copy_n (s.longName.begin(), std::min<size_t> (s.longName.size(), 63), b.begin() + 44);
    // 108..171 NodeReport: zero
    b[172] = (uint8) (s.artNetPorts >> 8);
    b[173] = (uint8) s.artNetPorts;
    // At most four ports are described; port i reports the low nibble of universe + i.
    for (int i = 0; i < 4 && i < s.artNetPorts; ++i)
    {
        b[(size_t) (174 + i)] = 0x80;                   // PortTypes: DMX512 output
        b[(size_t) (182 + i)] = 0x80;                   // GoodOutput: data transmitted
        b[(size_t) (190 + i)] = (uint8) ((s.artNetUniverse + i) & 0x0F);   // SwOut
    }
    // 186..189 SwIn, 194 AcnPriority, 195 SwMacro, 196 SwRemote, 197..199 spare: zero
    b[200] = 0x00;                                      // Style: StNode
    std::copy (s.mac.begin(), s.mac.end(), b.begin() + 201);
    std::copy (s.ip.begin(), s.ip.end(), b.begin() + 207);   // BindIp: the root device
    b[211] = 1;                                         // BindIndex
    b[212] = 0x08;                                      // Status2: 15-bit port addresses
    // 213..216 GoodOutputB, 217 Status3, 218..223 default responder UID, 224..227 User and
    // RefreshRate, 228..238 filler: zero
    return b;
}

std::vector<Bytes> SimZDaxBoard::handleArtNet (const Bytes& p)
{
    if (! isArtNet (p))
        return {};

    // isArtNet has already made sure there are at least 12 bytes, so the OpCode at 8..9 can be
    // read.
    const uint16 op = (uint16) (p[8] | p[9] << 8);

    switch (op)
    {
        case 0x2000: // ArtPoll
            return { artPollReply() };

        case 0x6000: // ArtAddress: NetSwitch 12, SwOut[0] 100, SubSwitch 104
            if (p.size() < 107)
                return {};
            // The switches are applied Net, then Sub, then the first SwOut. Each one that is not
            // programmed and not zero leaves its bits as they are.
            applySwitch (p[12], state.artNetUniverse, 8, 0x7F);
            applySwitch (p[104], state.artNetUniverse, 4, 0x0F);
            applySwitch (p[100], state.artNetUniverse, 0, 0x0F);
            return { artPollReply() };

        case 0x5000: // ArtDmx: Sequence 12, SubUni 14, Net 15, Length 16..17 big-endian, data 18
        {
            if (p.size() < 18)
                return {};
            // The declared length is capped to the bytes actually present, so 512 declared with
            // 100 data bytes records 100. The port address is SubUni plus Net shifted left by 8.
            const size_t length = std::min<size_t> ((size_t) (p[16] << 8 | p[17]), p.size() - 18);
            receivedDmx.push_back ({ (uint16) (p[14] | p[15] << 8), p[12],
                                     Bytes (p.begin() + 18, p.begin() + 18 + (std::ptrdiff_t) length) });
            return {};
        }

        default:
            return {};
    }
}
