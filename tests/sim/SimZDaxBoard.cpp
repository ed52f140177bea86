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

    // Art-Net switch byte: bit 7 programs the value, 0 resets it, anything else keeps it.
    void applySwitch (uint8 sw, uint16& address, int shift, uint16 mask)
    {
        if ((sw & 0x80) != 0)
            address = (uint16) ((address & ~(mask << shift)) | ((sw & mask) << shift));
        else if (sw == 0)
            address = (uint16) (address & ~(mask << shift));
    }
}

Bytes SimZDaxBoard::frame (uint8 job, const Bytes& payload) const
{
    const size_t l = payload.size() + 1;
    Bytes b { (uint8) (l >> 8), (uint8) l, job };
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

Bytes SimZDaxBoard::ok() const { return frame (0x97, {}); }

Bytes SimZDaxBoard::error()
{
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
    b.resize (std::max<size_t> (3, s.statusReplyLength), 0);
    const uint16 l = s.statusHeaderLength.value_or ((uint16) (b.size() - 2));
    b[0] = (uint8) (l >> 8);
    b[1] = (uint8) l;
    return b;
}

Bytes SimZDaxBoard::deviceModelsReply() const
{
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
    if (rq.size() < 3)
        return {};

    const size_t l = (size_t) rq[0] << 8 | rq[1];
    if (l + 2 != rq.size())
        return { error() };

    const uint8 job = rq[2];
    const size_t payload = l - 1;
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
                    state.statusFlags = (uint8) (v != 0 ? state.statusFlags | 0x20 : state.statusFlags & ~0x20);
                    return { ok() };
                default:
                    return { error() };
            }
        }

        case 0xCA: // show control: command, show number (big-endian), 11 spare bytes
        {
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
    b[18] = (uint8) ((s.artNetUniverse >> 8) & 0x7F);   // NetSwitch
    b[19] = (uint8) ((s.artNetUniverse >> 4) & 0x0F);   // SubSwitch
    // 20..21 OEM, 22 UBEA version, 23 Status1, 24..25 ESTA code: zero
    std::copy_n (s.shortName.begin(), std::min<size_t> (s.shortName.size(), 17), b.begin() + 26);
    std::copy_n (s.longName.begin(), std::min<size_t> (s.longName.size(), 63), b.begin() + 44);
    // 108..171 NodeReport: zero
    b[172] = (uint8) (s.artNetPorts >> 8);
    b[173] = (uint8) s.artNetPorts;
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

    const uint16 op = (uint16) (p[8] | p[9] << 8);

    switch (op)
    {
        case 0x2000: // ArtPoll
            return { artPollReply() };

        case 0x6000: // ArtAddress: NetSwitch 12, SwOut[0] 100, SubSwitch 104
            if (p.size() < 107)
                return {};
            applySwitch (p[12], state.artNetUniverse, 8, 0x7F);
            applySwitch (p[104], state.artNetUniverse, 4, 0x0F);
            applySwitch (p[100], state.artNetUniverse, 0, 0x0F);
            return { artPollReply() };

        case 0x5000: // ArtDmx: Sequence 12, SubUni 14, Net 15, Length 16..17 big-endian, data 18
        {
            if (p.size() < 18)
                return {};
            const size_t length = std::min<size_t> ((size_t) (p[16] << 8 | p[17]), p.size() - 18);
            receivedDmx.push_back ({ (uint16) (p[14] | p[15] << 8), p[12],
                                     Bytes (p.begin() + 18, p.begin() + 18 + (std::ptrdiff_t) length) });
            return {};
        }

        default:
            return {};
    }
}
