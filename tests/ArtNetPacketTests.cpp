// Art-Net packets: builders byte for byte, parsers over whole and truncated
// datagrams, and Wireshark's dissector reading what we build.
#include <gtest/gtest.h>

#include "QKArtNetPackets.h"
#include "QKDMXUniverse.h"

#include <algorithm>
#include <map>

using namespace QKArtNetPackets;
using Bytes = std::vector<uint8>;

namespace
{
    // Copies the block's bytes into a vector so EXPECT_EQ can compare them and print both sides.
    Bytes bytesOf (const MemoryBlock& block)
    {
        const auto* p = static_cast<const uint8*> (block.getData());
        return { p, p + block.getSize() };
    }

    // Joins the parts in order into one vector.
    Bytes concat (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    // The fill value lets a field be padded with letters, as with zeros (12, 'y').
    Bytes zeros (size_t n, uint8 value = 0x00) { return Bytes (n, value); }

    // "Art-Net" 0x00, OpCode low byte first, protocol version 0x00 0x0e.
    Bytes headerFor (uint16 opCode)
    {
        // The OpCode is written low byte first, so 0x2100 becomes 0x00, 0x21.
        return { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00,
                 (uint8) (opCode & 0xff), (uint8) (opCode >> 8), 0x00, 0x0e };
    }

    // A peer's ArtPollReply of the given length, with bytes written at Art-Net 4 offsets.
    Bytes pollReply (size_t length, std::map<size_t, Bytes> fields = {})
    {
        // Starts from a full 239-byte reply, then trims it or pads it with zeros to the requested
        // length, so a datagram can be shorter than the minimum.
        Bytes packet = concat ({ headerFor (0x2100), zeros (239 - 12) });
        packet.resize (length, 0x00);
        // Only the field bytes that fit inside the packet are written; anything past the end is
        // dropped, which lets short packets take a field list too.
        for (const auto& [offset, value] : fields)
            for (size_t i = 0; i < value.size() && offset + i < packet.size(); ++i)
                packet[offset + i] = value[i];
        return packet;
    }

    // Builds an ArtDmx with Sequence 0x07 and Physical 0x01. Data byte k (counting from 0) holds k
    // + 1 as a uint8, so a test can tell from the last byte how many channels the parser counted.
    Bytes artDmx (size_t length, uint8 subUni, uint8 net, uint16 lengthField)
    {
        Bytes packet = concat ({ headerFor (0x5000),
                                 { 0x07, 0x01, subUni, net, (uint8) (lengthField >> 8), (uint8) (lengthField & 0xff) } });
        // Resizing can cut into the header (13 or 17 bytes), leave no data (18 bytes) or add more
        // than 512 channels.
        packet.resize (length);
        for (size_t i = 18; i < packet.size(); ++i)
            packet[i] = (uint8) (i - 18 + 1);
        return packet;
    }
}

//==============================================================================
TEST (ArtNetPackets, HeaderIsWrittenIntoThePacketStart)
{
    // The header takes 12 bytes; bytes 12 and 13 of the 14-byte block must stay zero.
    MemoryBlock packet (14, true);
    addHeaderTo (packet, 0xF900);
    EXPECT_EQ (bytesOf (packet), (Bytes { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0xf9, 0x00, 0x0e, 0x00, 0x00 }));

    // A block shorter than the 12-byte header is left untouched.
    MemoryBlock tooShort (11, true);
    addHeaderTo (tooShort, 0x2000);
    EXPECT_EQ (bytesOf (tooShort), zeros (11));
}

TEST (ArtNetPackets, BuildersGiveExactBytes)
{
    // Each row holds a builder's output next to the bytes expected from it, and the trace names
    // the row that fails.
    struct Row { const char* what; MemoryBlock built; Bytes expected; };
    const Row rows[] = {
        { "ArtPoll, TalkToMe 0x01, DiagPriority 0",
          buildOpPoll(),
          { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0x20, 0x00, 0x0e, 0x01, 0x00 } },
        { "ArtIpProg query: Command 0, everything else zero",
          buildOpIpProg (0x00),
          concat ({ { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0xf8, 0x00, 0x0e },
                    zeros (22) }) },
        { "ArtIpProg carries the caller's command at byte 14",
          buildOpIpProg (0x84),
          concat ({ headerFor (0xf800), { 0x00, 0x00, 0x84 }, zeros (19) }) },
        { "ArtTodRequest: Net 0, Command 0 (full), AdCount 1, Address[0] 0",
          buildOpTodRequest(),
          concat ({ { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0x80, 0x00, 0x0e },
                    zeros (9), { 0x00, 0x00, 0x01, 0x00 } }) },
        { "ArtTodControl: Net 0, Command 0x01 (flush), Address 0",
          buildOpTodControl(),
          concat ({ { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0x82, 0x00, 0x0e },
                    zeros (9), { 0x00, 0x01, 0x00 } }) },
        { "ArtRdm without RDM data: RdmVer 0, Net 0, Command 0x01, Address 0",
          buildOpRdm(),
          concat ({ { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0x83, 0x00, 0x0e },
                    zeros (9), { 0x00, 0x01, 0x00 } }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (bytesOf (row.built), row.expected);
    }
}

TEST (ArtNetPackets, ArtAddressProgramsNetSubNetAndFirstOutput)
{
    // Each row gives a port address and the expected NetSwitch, SwOut[0] and SubSwitch bytes.
    // Every part is sent with bit 7 set, which the Wireshark check below reads as the write flag.
    // Example: 0x0123 splits into Net 0x01, sub-net 0x2 and universe 0x3, which become 0x81, 0x82
    // and 0x83.
    struct Row { uint16 portAddress; uint8 netSwitch; uint8 swOut0; uint8 subSwitch; };
    const Row rows[] = {
        { 0x0123, 0x81, 0x83, 0x82 },
        { 0x0000, 0x80, 0x80, 0x80 },
        { 0x7fff, 0xff, 0x8f, 0x8f },
        { 0x8534, 0x85, 0x84, 0x83 }, // bit 15 is not a port-address bit
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "port address 0x" << std::hex << row.portAddress);
        const Bytes expected = concat ({ { 0x41, 0x72, 0x74, 0x2d, 0x4e, 0x65, 0x74, 0x00, 0x00, 0x60, 0x00, 0x0e },
                                         { row.netSwitch, 0x00 },      // NetSwitch, BindIndex
                                         zeros (18), zeros (64),       // ShortName, LongName unchanged
                                         { 0x7f, 0x7f, 0x7f, 0x7f },   // SwIn unchanged
                                         { row.swOut0, 0x7f, 0x7f, 0x7f },
                                         { row.subSwitch, 0x00, 0x00 } }); // SubSwitch, AcnPriority, Command
        // NetSwitch comes right after the header, and SubSwitch comes after the four SwOut bytes;
        // the ShortName, LongName and SwIn fields are left as the row shows.
        EXPECT_EQ (bytesOf (buildOpAddress (row.portAddress)), expected);
    }
}

TEST (ArtNetPackets, ArtDmxCarriesTheScaledUniverse)
{
    DMXUniverse universe;
    universe.setChannelValue (0, 0xff);
    universe.setChannelValue (1, 0x64);
    universe.setChannelValue (511, 0x01);

    // head is Sequence, Physical, the port address low byte first, then Length 512 high byte
    // first. level scales every channel, and ch0, ch1 and ch511 are the scaled values expected.
    struct Row { uint8 sequence; int portAddress; uint8 level; Bytes head; uint8 ch0, ch1, ch511; };
    const Row rows[] = {
        { 0x00, 0x0000, 0xff, { 0x00, 0x00, 0x00, 0x00, 0x02, 0x00 }, 0xff, 0x64, 0x01 },
        { 0xff, 0x01ff, 0xff, { 0xff, 0x00, 0xff, 0x01, 0x02, 0x00 }, 0xff, 0x64, 0x01 },
        { 0x2a, 0x1234, 0x80, { 0x2a, 0x00, 0x34, 0x12, 0x02, 0x00 }, 0x80, 0x32, 0x00 }, // x * 128 / 255, rounded down
        { 0x01, 0x0010, 0x00, { 0x01, 0x00, 0x10, 0x00, 0x02, 0x00 }, 0x00, 0x00, 0x00 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "port address 0x" << std::hex << row.portAddress);
        const auto packet = bytesOf (buildOpOutput (row.sequence, row.portAddress, universe, row.level));
        // 18 header bytes + 512 channels; this is asserted first so that the indexes into expected
        // below are valid.
        ASSERT_EQ (packet.size(), 530u);

        Bytes expected = concat ({ headerFor (0x5000), row.head, zeros (512) });
        // Channel n sits at byte 18 + n.
        expected[18] = row.ch0;
        expected[19] = row.ch1;
        expected[529] = row.ch511;
        EXPECT_EQ (packet, expected);
    }
}

//==============================================================================
TEST (ArtNetPackets, OpCodeOnlyForArtNetDatagramsOfFourteenBytesOrMore)
{
    // A 14-byte ArtPoll, the shortest datagram that readOpCode accepts.
    const Bytes poll = concat ({ headerFor (0x2000), { 0x01, 0x00 } });
    Bytes blank = poll;
    // Byte 7 is the identifier's terminating zero; replacing it with a blank must be enough to
    // reject the datagram.
    blank[7] = 0x20;
    Bytes lowerCase = poll;
    lowerCase[0] = 0x61;
    lowerCase[4] = 0x6e;

    // nullopt in opCode means the datagram must be rejected.
    struct Row { const char* what; Bytes datagram; std::optional<uint16> opCode; };
    const Row rows[] = {
        { "ArtPoll", poll, 0x2000 },
        { "OpCode is little-endian", concat ({ headerFor (0xf900), zeros (2) }), 0xf900 },
        { "13 bytes", Bytes (poll.begin(), poll.begin() + 13), std::nullopt },
        { "blank instead of the zero byte", blank, std::nullopt },
        { "identifier in lower case", lowerCase, std::nullopt },
        { "empty", {}, std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (readOpCode (row.datagram.data(), row.datagram.size()), row.opCode);
    }

    // A null pointer must be rejected even when the size given is large enough.
    EXPECT_EQ (readOpCode (nullptr, 14), std::nullopt);
}

TEST (ArtNetPackets, PollReplyFields)
{
    // 18 bytes, the length of the ShortName field; the zero after "ZDax" ends the name, so the 'x'
    // and 'y' bytes after it are not part of it.
    const Bytes names = concat ({ { 'Z', 'D', 'a', 'x', 0x00, 'x' }, zeros (12, 'y') });

    struct Row
    {
        const char* what;
        Bytes datagram;
        int ports;
        uint16 portAddress;
        bool setBase;
    };
    // NumPorts is read big-endian at 172; 0 counts as one port and 300 is capped at 4. From 0x85,
    // 0x13 and 0x24 only 0x5, 0x3 and 0x4 reach the port address, giving 0x0534. setBase is true
    // for BindIndex 0 and 1 but false for 2, and bytes past 239 are ignored.
    const Row rows[] = {
        { "239 bytes, NumPorts 0 counts as 1", pollReply (239), 1, 0x0000, true },
        { "NumPorts 3", pollReply (239, { { 172, { 0x00, 0x03 } } }), 3, 0x0000, true },
        { "NumPorts 300 counts as 4", pollReply (239, { { 172, { 0x01, 0x2c } } }), 4, 0x0000, true },
        { "port address from NetSwitch 0x85, SubSwitch 0x13, SwOut[0] 0x24",
          pollReply (239, { { 18, { 0x85, 0x13 } }, { 190, { 0x24 } } }), 1, 0x0534, true },
        { "BindIndex 1 is the root", pollReply (239, { { 211, { 0x01 } } }), 1, 0x0000, true },
        { "BindIndex 2 is not", pollReply (239, { { 211, { 0x02 } } }), 1, 0x0000, false },
        { "longer than 239 bytes", pollReply (300, { { 172, { 0x00, 0x02 } } }), 2, 0x0000, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto info = parseOpPollReply (row.datagram.data(), row.datagram.size());
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->ports, row.ports);
        EXPECT_EQ (info->portAddress, row.portAddress);
        EXPECT_EQ (info->setBase, row.setBase);
    }

    // Version bytes, both names, the MAC and BindIndex 0 in one reply, so each field is read from
    // its own offset and not from its neighbour's.
    const auto full = pollReply (239, { { 16, { 0x03, 0x0a } },
                                        { 26, names },
                                        { 44, zeros (64, 'L') },
                                        { 201, { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e } },
                                        { 211, { 0x00 } } });
    const auto info = parseOpPollReply (full.data(), full.size());
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->versionHigh, 0x03);
    EXPECT_EQ (info->versionLow, 0x0a);
    EXPECT_EQ (info->shortName, "ZDax");
    // The long name is 64 'L' bytes with no terminator and must be read as all 64 characters.
    EXPECT_EQ (info->longName, String::repeatedString ("L", 64)) << "a name without a zero byte takes the whole field";
    const uint8 mac[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
    EXPECT_EQ (info->nodeMAC, MACAddress (mac));
}

TEST (ArtNetPackets, PollReplyNamesAreUTF8)
{
    struct Row { const char* what; Bytes shortName; String expected; };
    // The second row shows that when the bytes are not valid UTF-8, each byte becomes the
    // character with that code, so 0xfc comes out equal to the first row. In the third row the
    // last byte of the 18-byte field starts a sequence that the field end cuts off, so that byte
    // also becomes one character.
    const Row rows[] = {
        { "UTF-8", { 'B', 0xc3, 0xbc, 'h', 'n', 'e' }, String (CharPointer_UTF8 ("B\xc3\xbchne")) },
        { "not UTF-8: each byte one character", { 'B', 0xfc, 'h', 'n', 'e' }, String (CharPointer_UTF8 ("B\xc3\xbchne")) },
        { "a sequence cut by the end of the field", concat ({ zeros (17, 'a'), { 0xe2 } }),
          String::repeatedString ("a", 17) + String::charToString ((juce_wchar) 0xe2) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto datagram = pollReply (239, { { 26, row.shortName } });
        const auto info = parseOpPollReply (datagram.data(), datagram.size());
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->shortName, row.expected);
    }
}

TEST (ArtNetPackets, PollReplyRejectsShortOrForeignDatagrams)
{
    Bytes wrongOpCode = pollReply (239);
    // Changing byte 9 makes the OpCode 0x5000, the ArtDmx code used elsewhere in this file, so the
    // reply must be rejected despite its full length.
    wrongOpCode[9] = 0x50;

    const std::pair<const char*, Bytes> rows[] = {
        { "238 bytes", pollReply (238, { { 172, { 0x00, 0x01 } } }) },
        { "header only", pollReply (12) },
        { "13 bytes", pollReply (13) },
        { "not an ArtPollReply", wrongOpCode },
    };

    for (const auto& [what, datagram] : rows)
    {
        SCOPED_TRACE (what);
        EXPECT_FALSE (parseOpPollReply (datagram.data(), datagram.size()).has_value());
    }
}

TEST (ArtNetPackets, DmxCountsOnlyTheChannelsPresent)
{
    struct Row
    {
        const char* what;
        Bytes datagram;
        std::optional<uint16> portAddress;
        uint16 length;
        int channelCount;
    };
    // channelCount is the smallest of Length, the data bytes present and 512. Example: 118 bytes
    // give 118 - 18 = 100 channels although Length says 512, and 700 bytes with Length 600 give
    // 512. All 16 bits of the port address are kept, so 0x85/0x34 gives 0x8534. Datagrams shorter
    // than 18 bytes are rejected.
    const Row rows[] = {
        { "full universe", artDmx (530, 0x00, 0x00, 512), 0x0000, 512, 512 },
        { "118 bytes whose Length says 512", artDmx (118, 0x03, 0x00, 512), 0x0003, 512, 100 },
        { "18 bytes, no data", artDmx (18, 0x00, 0x00, 512), 0x0000, 512, 0 },
        { "Length 0 is a frame with no channel", artDmx (530, 0x00, 0x00, 0), 0x0000, 0, 0 },
        { "Length 2 of 512 present", artDmx (530, 0x00, 0x00, 2), 0x0000, 2, 2 },
        { "more than 512 present and stated", artDmx (700, 0x00, 0x00, 600), 0x0000, 600, 512 },
        { "SubUni 0xff, Net 0x01", artDmx (530, 0xff, 0x01, 512), 0x01ff, 512, 512 },
        { "SubUni 0x00, Net 0x02", artDmx (530, 0x00, 0x02, 512), 0x0200, 512, 512 },
        { "all 16 bits", artDmx (530, 0x34, 0x85, 512), 0x8534, 512, 512 },
        { "17 bytes", artDmx (17, 0x00, 0x00, 512), std::nullopt, 0, 0 },
        { "13 bytes", artDmx (13, 0x00, 0x00, 512), std::nullopt, 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto info = parseOpDmx (row.datagram.data(), row.datagram.size());
        // A row with no port address expects the parse to fail; the other rows must parse.
        ASSERT_EQ (info.has_value(), row.portAddress.has_value());
        if (! info)
            continue;

        EXPECT_EQ (info->portAddress, *row.portAddress);
        EXPECT_EQ (info->length, row.length);
        EXPECT_EQ (info->sequence, 0x07);
        EXPECT_EQ (info->physical, 0x01);
        ASSERT_EQ (info->channelCount, row.channelCount);
        if (row.channelCount > 0)
        {
            // channels must point into the datagram itself at byte 18, not at a copy.
            ASSERT_EQ (info->channels, row.datagram.data() + 18);
            EXPECT_EQ (info->channels[0], 0x01);
            // Because artDmx numbers its data bytes from 1, the last counted channel holds
            // channelCount as a uint8; for 512 both sides wrap to 0.
            EXPECT_EQ (info->channels[row.channelCount - 1], (uint8) row.channelCount);
        }
    }

    // 600 zero bytes after an ArtPoll header: long enough, but the OpCode is wrong.
    const Bytes poll = concat ({ headerFor (0x2000), zeros (600) });
    EXPECT_FALSE (parseOpDmx (poll.data(), poll.size()).has_value()) << "not an ArtDmx";
}

//==============================================================================
// Wireshark's Art-Net dissector reads the packets we build.
namespace
{
    // A UDP payload plus the last octet of its source and destination addresses.
    struct CapturedPacket
    {
        Bytes payload;
        uint8 source;      // 198.18.0.x
        uint8 destination; // 198.18.0.x
    };

    void putBigEndian16 (Bytes& out, int value)
    {
        out.push_back ((uint8) ((value >> 8) & 0xff));
        out.push_back ((uint8) (value & 0xff));
    }

    void putLittleEndian32 (Bytes& out, uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8) ((value >> (8 * i)) & 0xff));
    }

    // One pcap file of raw IPv4 datagrams, UDP 6454 to 6454, within 198.18.0.0/24.
    Bytes pcapOf (const std::vector<CapturedPacket>& packets)
    {
        Bytes file;
        // pcap global header: the magic number written little-endian tells readers the byte order,
        // then version, two zero fields, snapshot length 65535 and link type.
        putLittleEndian32 (file, 0xa1b2c3d4);
        file.insert (file.end(), { 0x02, 0x00, 0x04, 0x00 }); // version 2.4
        putLittleEndian32 (file, 0);
        putLittleEndian32 (file, 0);
        putLittleEndian32 (file, 65535);
        putLittleEndian32 (file, 101); // LINKTYPE_RAW

        // Gives each record its own timestamp, counting whole seconds from 1.
        uint32 second = 1;
        for (const auto& p : packets)
        {
            // A 20-byte IPv4 header whose total length covers itself, the 8-byte UDP header and
            // the payload; the checksum bytes at 10-11 start as zero.
            Bytes ip { 0x45, 0x00 };
            putBigEndian16 (ip, (int) (20 + 8 + p.payload.size()));
            ip.insert (ip.end(), { 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00,
                                   0xc6, 0x12, 0x00, p.source, 0xc6, 0x12, 0x00, p.destination });
            // Ones' complement sum of the header's 16-bit words: carries are folded back until the
            // sum fits in 16 bits, and the inverted sum is stored in bytes 10-11.
            uint32 sum = 0;
            for (size_t i = 0; i < ip.size(); i += 2)
                sum += (uint32) ((ip[i] << 8) | ip[i + 1]);
            while (sum > 0xffff)
                sum = (sum & 0xffff) + (sum >> 16);
            ip[10] = (uint8) ((~sum >> 8) & 0xff);
            ip[11] = (uint8) (~sum & 0xff);

            // UDP header: both ports, the length of header and payload, and a zero checksum.
            putBigEndian16 (ip, 6454);
            putBigEndian16 (ip, 6454);
            putBigEndian16 (ip, (int) (8 + p.payload.size()));
            putBigEndian16 (ip, 0); // no UDP checksum
            ip.insert (ip.end(), p.payload.begin(), p.payload.end());

            // Record header: seconds, zero microseconds, then the captured and original lengths,
            // which are equal because nothing is cut.
            putLittleEndian32 (file, second++);
            putLittleEndian32 (file, 0);
            putLittleEndian32 (file, (uint32) ip.size());
            putLittleEndian32 (file, (uint32) ip.size());
            file.insert (file.end(), ip.begin(), ip.end());
        }
        return file;
    }

    // Searches each PATH entry in order and returns the first existing file with that name;
    // relative entries become an empty File and are skipped, and an empty File is returned when
    // nothing is found.
    File findInPath (const String& name)
    {
        for (const auto& dir : StringArray::fromTokens (SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        {
            const File candidate = File::isAbsolutePath (dir) ? File (dir).getChildFile (name) : File();
            if (candidate.existsAsFile())
                return candidate;
        }
        return {};
    }

    using FieldValues = std::vector<std::pair<std::string, std::string>>;

    // What the dissector reports for a packet it finds short, long or odd.
    const char* const problemFields[] = { "_ws.malformed", "_ws.expert", "artnet.excess_bytes" };
}

TEST (ArtNetPackets, WiresharkDecodesWhatWeBuild)
{
    const File tshark = findInPath ("tshark");
    if (! tshark.existsAsFile())
        GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh installs it); Wireshark cross-check skipped";

    DMXUniverse universe;
    universe.setChannelValue (0, 0xff);

    // A reply as a node sends it; Wireshark confirms where its fields lie, and our
    // parser must read the same values from it.
    const Bytes peerReply = pollReply (239, { { 10, { 0xc6, 0x12, 0x00, 0x0a } },   // IP
                                              { 14, { 0x36, 0x19 } },               // Port 6454, low byte first
                                              { 16, { 0x03, 0x0a } },
                                              { 18, { 0x85, 0x13 } },
                                              { 26, { 'Z', 'D', 'a', 'x' } },
                                              { 44, { 'Z', 'D', 'a', 'x', ' ', 'b', 'o', 'a', 'r', 'd' } },
                                              { 172, { 0x00, 0x02 } },
                                              { 190, { 0x24 } },
                                              { 201, { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e } },
                                              { 211, { 0x01 } } });
    // The same bytes that Wireshark decodes below; our parser must read the same field values from
    // them.
    const auto parsedReply = parseOpPollReply (peerReply.data(), peerReply.size());
    ASSERT_TRUE (parsedReply.has_value());
    const uint8 mac[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
    EXPECT_EQ (parsedReply->versionHigh, 0x03);
    EXPECT_EQ (parsedReply->versionLow, 0x0a);
    EXPECT_EQ (parsedReply->portAddress, 0x0534);
    EXPECT_EQ (parsedReply->shortName, "ZDax");
    EXPECT_EQ (parsedReply->longName, "ZDax board");
    EXPECT_EQ (parsedReply->ports, 2);
    EXPECT_EQ (parsedReply->nodeMAC, MACAddress (mac));
    EXPECT_TRUE (parsedReply->setBase);

    struct Row { const char* what; CapturedPacket packet; FieldValues fields; };
    // Each row carries its packet and the field values tshark must print for it. The ArtRdm row is
    // the only one that expects problem fields.
    const std::vector<Row> rows = {
        { "ArtPoll", { bytesOf (buildOpPoll()), 1, 255 },
          { { "artnet.header.opcode", "0x2000" }, { "artnet.poll.talktome", "0x01" }, { "artnet.poll.diag_priority", "0" } } },
        { "ArtIpProg", { bytesOf (buildOpIpProg (0)), 1, 10 },
          { { "artnet.header.opcode", "0xf800" }, { "artnet.ip_prog.command", "0x00" },
            { "artnet.ip_prog.ip", "0.0.0.0" }, { "artnet.ip_prog.sm", "0.0.0.0" }, { "artnet.ip_prog.port", "0" } } },
        { "ArtAddress", { bytesOf (buildOpAddress (0x0123)), 1, 10 },
          { { "artnet.header.opcode", "0x6000" },
            { "artnet.address.netswitch_net", "1" }, { "artnet.address.netswitch_write", "1" },
            { "artnet.address.subswitch_sub", "2" }, { "artnet.address.subswitch_write", "1" },
            { "artnet.address.swout_1", "0x83" }, { "artnet.address.swout_2", "0x7f" },
            { "artnet.address.swin_1", "0x7f" }, { "artnet.address.command", "0x00" } } },
        { "ArtTodRequest", { bytesOf (buildOpTodRequest()), 1, 10 },
          { { "artnet.header.opcode", "0x8000" }, { "artnet.tod_request.net", "0x00" },
            { "artnet.tod_request.command", "0x00" }, { "artnet.tod_request.ad_count", "1" },
            { "artnet.tod_request.address", "00" } } },
        { "ArtTodControl", { bytesOf (buildOpTodControl()), 1, 10 },
          { { "artnet.header.opcode", "0x8200" }, { "artnet.tod_control.net", "0x00" },
            { "artnet.tod_control.command", "0x01" }, { "artnet.tod_control.address", "0x00" } } },
        // RdmVer 0 reads as the older layout (filler, spare); with no RDM packet after the
        // address the dissector finds the packet cut short, and says so.
        { "ArtRdm", { bytesOf (buildOpRdm()), 1, 10 },
          { { "artnet.header.opcode", "0x8300" }, { "artnet.filler", "0000" }, { "artnet.spare", "0000000000000000" },
            { "artnet.rdm.command", "0x01" }, { "artnet.rdm.address", "0x00" },
            { "_ws.malformed", "[Malformed Packet: ARTNET],_ws.malformed" },
            { "_ws.expert", "Expert Info (Error/Malformed): Malformed Packet (Exception occurred)" } } },
        { "ArtDmx", { bytesOf (buildOpOutput (0x2a, 0x01ff, universe, 0xff)), 1, 10 },
          { { "artnet.header.opcode", "0x5000" }, { "artnet.output.sequence", "42" },
            { "artnet.output.physical", "0" }, { "artnet.output.universe", "511" }, { "artnet.output.length", "512" } } },
        { "a peer's ArtPollReply", { peerReply, 10, 1 },
          { { "artnet.header.opcode", "0x2100" }, { "artnet.poll_reply.versinfo", "0x030a" },
            { "artnet.poll_reply.netswitch", "0x85" }, { "artnet.poll_reply.subswitch", "0x13" },
            { "artnet.poll_reply.swout_1", "0x24" }, { "artnet.poll_reply.short_name", "ZDax" },
            { "artnet.poll_reply.long_name", "ZDax board" }, { "artnet.poll_reply.num_ports", "2" },
            { "artnet.poll_reply.mac", "00:1a:2b:3c:4d:5e" }, { "artnet.poll_reply.bind_index", "0x01" } } },
    };

    // The header of every packet, and what the dissector must not report.
    std::vector<std::string> fieldNames { "frame.number", "artnet.header.id", "artnet.header.protver" };
    // The problem fields are always requested, so the check below can confirm they are empty for
    // every other row.
    for (const auto* f : problemFields)
        fieldNames.push_back (f);
    // Each field name is added only once, so column c of tshark's output belongs to fieldNames[c].
    for (const auto& row : rows)
        for (const auto& [name, value] : row.fields)
            if (std::find (fieldNames.begin(), fieldNames.end(), name) == fieldNames.end())
                fieldNames.push_back (name);

    std::vector<CapturedPacket> packets;
    for (const auto& row : rows)
        packets.push_back (row.packet);

    const TemporaryFile capture (".pcap");
    const auto pcap = pcapOf (packets);
    ASSERT_TRUE (capture.getFile().replaceWithData (pcap.data(), pcap.size()));

    // -n turns off name resolution; -T fields prints one tab-separated line per packet, with
    // repeated values of a field joined by commas.
    StringArray command { tshark.getFullPathName(), "-n", "-r", capture.getFile().getFullPathName(),
                          "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=," };
    for (const auto& name : fieldNames)
        command.addArray ({ "-e", String (name) });

    ChildProcess process;
    ASSERT_TRUE (process.start (command, ChildProcess::wantStdOut));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (30000));
    // A non-zero exit code fails the test and shows tshark's output.
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    // trimEnd removes the final line break, so there is one line per captured packet, in file
    // order.
    auto lines = StringArray::fromLines (output.trimEnd());
    ASSERT_EQ (lines.size(), (int) rows.size()) << output;

    for (size_t r = 0; r < rows.size(); ++r)
    {
        SCOPED_TRACE (rows[r].what);
        StringArray columns;
        columns.addTokens (lines[(int) r], "\t", "");
        // Every requested field must have a column, even an empty one, or the mapping by index
        // below would shift.
        ASSERT_EQ (columns.size(), (int) fieldNames.size()) << lines[(int) r];

        std::map<std::string, std::string> decoded;
        for (size_t c = 0; c < fieldNames.size(); ++c)
            decoded[fieldNames[c]] = columns[(int) c].toStdString();

        EXPECT_EQ (decoded["artnet.header.id"], "Art-Net");
        if (decoded["artnet.header.opcode"] != "0x2100") // the one packet without ProtVer
        {
            EXPECT_EQ (decoded["artnet.header.protver"], "14");
        }
        // A problem field that a row does not list must come out empty, meaning the dissector
        // found nothing wrong with that packet.
        for (const auto* f : problemFields)
        {
            const auto& fields = rows[r].fields;
            if (std::none_of (fields.begin(), fields.end(), [f] (auto& field) { return field.first == f; }))
            {
                EXPECT_EQ (decoded[f], "") << f;
            }
        }
        for (const auto& [name, value] : rows[r].fields)
            EXPECT_EQ (decoded[name], value) << name;
    }
}
