/*
 * Encodes and decodes the Art-Net packets laid out in the header. Compile-time checks pin the
 * field offsets and packet sizes to fixed numbers, so a wrong width anywhere in a layout stops the
 * build. Each builder creates a zero-filled packet of the exact size and writes the common header.
 * It then sets fields through a writer that refuses any write outside the packet. Parsers first
 * check the identifier and OpCode with readOpCode, then a minimum size, and read through a reader
 * that yields zero for any byte past the datagram's end.
 */
#include "QKArtNetPackets.h"
#include "QKDMXUniverse.h"

#include <cstring>

namespace QKArtNetPackets
{
    // Sizes and offsets as the Art-Net 4 document tables them.
    static_assert (Header::size == 12);
    static_assert (Poll::size == 14);
    static_assert (PollReply::versInfoH.offset == 16 && PollReply::shortName.offset == 26
                   && PollReply::longName.offset == 44 && PollReply::numPorts.offset == 172
                   && PollReply::swOut.offset == 190 && PollReply::mac.offset == 201
                   && PollReply::bindIndex.offset == 211 && PollReply::size == 239);
    static_assert (IpProg::command.offset == 14 && IpProg::size == 34);
    static_assert (IpProgReply::status.offset == 26 && IpProgReply::size == 34);
    static_assert (Address::swOut.offset == 100 && Address::subSwitch.offset == 104 && Address::size == 107);
    static_assert (TodRequest::net.offset == 21 && TodRequest::size == 25);
    static_assert (TodControl::net.offset == 21 && TodControl::command.offset == 22 && TodControl::size == 24);
    static_assert (Rdm::rdmVer.offset == 12 && Rdm::net.offset == 21 && Rdm::address.offset == 23 && Rdm::size == 24);
    static_assert (Dmx::data.offset == 18 && Dmx::size == 530);
}

namespace
{
    using namespace QKArtNetPackets;

    // The trailing zero is part of the identifier, and all eight bytes are compared, so "Art-Net"
    // followed by any non-zero byte is rejected.
    const char artNetId[8] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0 };

    // Writes go through a field, so a builder never names an offset.
    class PacketWriter
    {
    public:
        // The block is zero-initialised, so every field a builder does not write goes out as zero.
        explicit PacketWriter (int size) : packet ((size_t) size, true) {}

        void put (QKArtField field, uint8 value)      { jassert (field.width == 1); fill (field, value); }
        // An index outside the field is ignored without an assertion, unlike a field outside the
        // packet.
        void putElement (QKArtField field, int index, uint8 value)
        {
            if (holds (field) && isPositiveAndBelow (index, field.width))
                at (field)[index] = value;
        }
        void fill (QKArtField field, uint8 value)
        {
            if (holds (field))
                std::memset (at (field), value, (size_t) field.width);
        }
        void putBigEndian16 (QKArtField field, uint16 value)
        {
            jassert (field.width == 2);
            if (holds (field))
            {
                at (field)[0] = (uint8) (value >> 8);
                at (field)[1] = (uint8) (value & 0xff);
            }
        }

        MemoryBlock packet;

    private:
        // The whole field must lie inside the packet; a debug build asserts, and a release build
        // skips the write.
        bool holds (QKArtField field) const
        {
            const bool inside = field.offset >= 0 && (size_t) field.end() <= packet.getSize();
            jassert (inside);
            return inside;
        }
        uint8* at (QKArtField field) { return static_cast<uint8*> (packet.getData()) + field.offset; }
    };

    // Every read is checked against the datagram's length; a field past its end reads as zeros.
    class PacketReader
    {
    public:
        // A null datagram is given length 0, so every read from it yields zero instead of touching
        // memory.
        PacketReader (const void* datagram, size_t size)
            : bytes (static_cast<const uint8*> (datagram)), length (datagram != nullptr ? size : 0) {}

        size_t size() const noexcept { return length; }
        bool holds (QKArtField field) const noexcept
        {
            return field.offset >= 0 && (size_t) field.end() <= length;
        }
        uint8 byte (QKArtField field, int index = 0) const noexcept
        {
            return holds (field) && isPositiveAndBelow (index, field.width) ? bytes[field.offset + index] : 0;
        }
        // Bytes 0x02 then 0x00 give 512.
        uint16 bigEndian16 (QKArtField field) const noexcept
        {
            return (uint16) ((byte (field, 0) << 8) | byte (field, 1));
        }
        // The header's opCode bytes 0x00 then 0x50 give 0x5000, OpDmx.
        uint16 littleEndian16 (QKArtField field) const noexcept
        {
            return (uint16) (byte (field, 0) | (byte (field, 1) << 8));
        }
        // Null when the field is not wholly inside the datagram.
        const uint8* at (QKArtField field) const noexcept
        {
            return holds (field) ? bytes + field.offset : nullptr;
        }

        // The field's bytes up to the first zero, as UTF-8; bytes that are not
        // UTF-8 are kept one character each rather than mangled.
        String text (QKArtField field) const
        {
            // 64 is the widest text field (longName); shortName is 18.
            constexpr int maxWidth = 64;
            jassert (field.width <= maxWidth);

            char buffer[maxWidth + 4] = {}; // zeros after the text keep the decoder inside
            int used = 0;
            // Stops at the first zero byte or at the field's width, so a name that fills all 64
            // bytes with no terminator is kept whole.
            while (used < jmin (field.width, maxWidth) && byte (field, used) != 0)
            {
                buffer[used] = (char) byte (field, used);
                ++used;
            }

            if (CharPointer_UTF8::isValidString (buffer, used))
                return String::fromUTF8 (buffer, used);

            // Each byte becomes the code point of the same value, so a lone 0xE9, which is not
            // valid UTF-8, becomes U+00E9.
            String result;
            for (int i = 0; i < used; ++i)
                result += String::charToString ((juce_wchar) (uint8) buffer[i]);
            return result;
        }

    private:
        const uint8* bytes;
        size_t length;
    };
}

namespace QKArtNetPackets
{
    void addHeaderTo (MemoryBlock& packet, uint16 opCode)
    {
        if (packet.getSize() < (size_t) Header::size)
            return;

        auto* bytes = static_cast<uint8*> (packet.getData());
        std::memcpy (bytes + Header::id.offset, artNetId, sizeof (artNetId));
        // The OpCode is little-endian on the wire: OpPoll 0x2000 is written as 0x00 then 0x20.
        bytes[Header::opCode.offset] = (uint8) (opCode & 0xff);
        bytes[Header::opCode.offset + 1] = (uint8) (opCode >> 8);
        bytes[Header::protVerHi.offset] = 0;
        // Protocol version 14 is split high then low, giving 0 and 14.
        bytes[Header::protVerLo.offset] = protocolVersion;
    }

    MemoryBlock buildOpPoll()
    {
        PacketWriter w (Poll::size);
        addHeaderTo (w.packet, OpPoll);
        w.put (Poll::flags, 0x01);
        w.put (Poll::diagPriority, 0x00);
        return std::move (w.packet);
    }

    MemoryBlock buildOpIpProg (uint8 command)
    {
        PacketWriter w (IpProg::size);
        addHeaderTo (w.packet, OpIpProg);
        w.put (IpProg::command, command);
        return std::move (w.packet);
    }

    MemoryBlock buildOpAddress (uint16 portAddress)
    {
        PacketWriter w (Address::size);
        addHeaderTo (w.packet, OpAddress);
        // Example: port address 0x1234 gives NetSwitch 0x92, SubSwitch 0x83 and SwOut[0] 0x84. The
        // 0x7f mask drops bit 15, and the 0x80 bit tells the node to program each value.
        w.put (Address::netSwitch, (uint8) (0x80 | ((portAddress >> 8) & 0x7f)));
        w.put (Address::bindIndex, 0);
        w.fill (Address::shortName, 0);
        w.fill (Address::longName, 0);
        // SwIn and the three unused SwOut entries are filled with 0x7f, so the node leaves them
        // unchanged.
        w.fill (Address::swIn, 0x7f);
        w.fill (Address::swOut, 0x7f);
        w.putElement (Address::swOut, 0, (uint8) (0x80 | (portAddress & 0x0f)));
        w.put (Address::subSwitch, (uint8) (0x80 | ((portAddress >> 4) & 0x0f)));
        w.put (Address::acnPriority, 0);
        w.put (Address::command, 0);
        return std::move (w.packet);
    }

    MemoryBlock buildOpTodRequest()
    {
        PacketWriter w (TodRequest::size);
        addHeaderTo (w.packet, OpTodRequest);
        w.put (TodRequest::net, 0);
        w.put (TodRequest::command, 0);
        // Asks for a single address, 0, in net 0.
        w.put (TodRequest::adCount, 1);
        w.put (TodRequest::address, 0);
        return std::move (w.packet);
    }

    MemoryBlock buildOpTodControl()
    {
        PacketWriter w (TodControl::size);
        addHeaderTo (w.packet, OpTodControl);
        w.fill (TodControl::filler, 0);
        w.fill (TodControl::spare, 0);
        w.put (TodControl::net, 0);
        w.put (TodControl::command, 0x01);
        // Targets net 0, address 0.
        w.put (TodControl::address, 0);
        return std::move (w.packet);
    }

    MemoryBlock buildOpRdm()
    {
        PacketWriter w (Rdm::size);
        addHeaderTo (w.packet, OpRdm);
        w.put (Rdm::rdmVer, 0);
        w.put (Rdm::filler, 0);
        w.fill (Rdm::spare, 0);
        w.put (Rdm::net, 0);
        // The 24-byte packet ends at the address field, with no RDM payload behind it.
        w.put (Rdm::command, 0x01);
        w.put (Rdm::address, 0);
        return std::move (w.packet);
    }

    MemoryBlock buildOpOutput (uint8 sequence, int portAddress, const DMXUniverse& universe, uint8 level)
    {
        PacketWriter w (Dmx::size);
        addHeaderTo (w.packet, OpDmx);
        w.put (Dmx::sequence, sequence);
        w.put (Dmx::physical, 0);
        // Example: port address 0x0105 gives SubUni 0x05 and Net 0x01.
        w.put (Dmx::subUni, (uint8) (portAddress & 0xff));
        w.put (Dmx::net, (uint8) ((portAddress >> 8) & 0xff));
        // The length is always stated as 512 (bytes 0x02, 0x00), whatever the universe holds.
        w.putBigEndian16 (Dmx::length, (uint16) Dmx::data.width);
        // The universe writes its channels into the packet starting at offset 18, the start of the
        // data field.
        universe.copyTo (w.packet, Dmx::data.offset, level);
        return std::move (w.packet);
    }

    std::optional<uint16> readOpCode (const void* datagram, size_t size)
    {
        const PacketReader r (datagram, size);

        // The size test runs first, so at (Header::id) is never null when memcmp reads eight bytes
        // from it.
        if (r.size() < (size_t) minPacketSize || std::memcmp (r.at (Header::id), artNetId, sizeof (artNetId)) != 0)
            return std::nullopt;

        return r.littleEndian16 (Header::opCode);
    }

    std::optional<PollReplyInfo> parseOpPollReply (const void* datagram, size_t size)
    {
        const PacketReader r (datagram, size);

        // The reply must be the full 239 bytes; any shorter ArtPollReply is rejected.
        if (readOpCode (datagram, size) != std::optional<uint16> (OpPollReply) || r.size() < (size_t) PollReply::minSize)
            return std::nullopt;

        PollReplyInfo info;
        info.versionHigh = r.byte (PollReply::versInfoH);
        info.versionLow = r.byte (PollReply::versInfoL);
        // NumPorts is read big-endian and clamped, so 0 becomes 1 and 8 becomes 4.
        info.ports = jlimit (1, PollReply::maxPorts, (int) r.bigEndian16 (PollReply::numPorts));
        // Example: NetSwitch 0x01, SubSwitch 0x02 and SwOut[0] 0x03 give port address 0x123.
        info.portAddress = (uint16) (((r.byte (PollReply::netSwitch) & 0x7f) << 8)
                                     | ((r.byte (PollReply::subSwitch) & 0x0f) << 4)
                                     | (r.byte (PollReply::swOut, 0) & 0x0f));
        info.shortName = r.text (PollReply::shortName);
        info.longName = r.text (PollReply::longName);

        uint8 mac[6];
        // The MAC is copied in wire order, high byte first.
        for (int i = 0; i < 6; ++i)
            mac[i] = r.byte (PollReply::mac, i);
        info.nodeMAC = MACAddress (mac);

        info.bindIndex = r.byte (PollReply::bindIndex);
        info.setBase = info.bindIndex <= 1;
        return info;
    }

    std::optional<DmxInfo> parseOpDmx (const void* datagram, size_t size)
    {
        const PacketReader r (datagram, size);

        if (readOpCode (datagram, size) != std::optional<uint16> (OpDmx) || r.size() < (size_t) Dmx::minSize)
            return std::nullopt;

        DmxInfo info;
        info.sequence = r.byte (Dmx::sequence);
        info.physical = r.byte (Dmx::physical);
        // Unlike the other parsers, no bits are masked here, so Net 0x80 gives 0x8000 and up;
        // callers must range-check the result.
        info.portAddress = (uint16) (r.byte (Dmx::subUni) | (r.byte (Dmx::net) << 8));
        info.length = r.bigEndian16 (Dmx::length);

        // The size test above guarantees at least 18 bytes, so this subtraction cannot wrap.
        const size_t present = r.size() - (size_t) Dmx::data.offset;
        // Example: a 118-byte datagram stating length 512 has 100 bytes present, giving 100
        // channels. An exactly 18-byte datagram gives 0 channels and a null pointer.
        info.channelCount = (int) jmin ((size_t) info.length, present, (size_t) Dmx::data.width);
        info.channels = info.channelCount > 0 ? static_cast<const uint8*> (datagram) + Dmx::data.offset : nullptr;
        return info;
    }
}
