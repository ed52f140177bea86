/*
 * Tests for the QK COM packet helpers, checked byte for byte, plus a simulated Z-Dax board that
 * answers them. The first group builds requests and frames and checks the CRC-32. It then checks
 * the length check and each reply parser on hand-made datagrams, often copied into heap blocks of
 * exactly their own size. The second group drives a SimZDaxBoard through the same helpers, so each
 * query or setting must survive both encoding and parsing. The last test feeds the board's Art-Net
 * side poll, address and DMX packets built by local helpers.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKCOMPackets.h"
#include "sim/SimZDaxBoard.h"

#include <cstring>
#include <functional>

namespace
{
    using Bytes = std::vector<uint8>;

    // Turns bytes into the spaced hex text from JUCE's String::toHexString, for example "00 01
    // 99". Comparing these strings instead of vectors makes a failure print readable bytes.
    std::string hex (const Bytes& b)
    {
        return String::toHexString (b.data(), (int) b.size()).toStdString();
    }

    // Appends exactly length bytes of text to head, so text can hold an embedded zero byte or a
    // cut UTF-8 sequence.
    Bytes withText (Bytes head, const char* text, size_t length)
    {
        head.insert (head.end(), text, text + length);
        return head;
    }

    // Convenience form that stops at the first zero byte; for text with a zero inside, use the
    // form that takes a length.
    Bytes withText (Bytes head, const char* text) { return withText (std::move (head), text, std::strlen (text)); }

    // Concatenates two byte vectors; nested calls build a header, a MAC and an address in one
    // expression.
    Bytes cat (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    const Bytes boardMacBytes { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 };
    // The MAC that fullStatus and the hand-made discover replies carry at bytes 3 to 8 after the
    // header.
    const MACAddress boardMac (boardMacBytes.data());
    // The eleven zero bytes that every show-control request is expected to end with.
    const Bytes zeros11 (11, 0x00);

    // A full 46-byte status reply; every field has a value of its own, unread bytes are 0xE_.
    const Bytes fullStatus {
        0x00, 0x2C, 0xCD,
        0x20,                                   //  3 statusFlags: RGB-aligned
        0x44,                                   //  4 statusByte4
        0x34, 0x12,                             //  5 statusWord5 0x1234
        0x02, 0x5A, 0x44, 0x41, 0x58, 0x01,     //  7 MAC
        0xE1, 0xE2, 0xE3, 0xE4,                 // 13 not read
        0xFF, 0xFF, 0xFE, 0x00,                 // 17 nodeNetMask
        0x0A, 0x00, 0x00, 0x15,                 // 21 statusAddress21
        0x36, 0x19,                             // 25 nodePort 6454
        0xE5, 0xE6, 0xE7,                       // 27 not read
        0x30,                                   // 30 statusByte30
        0x19,                                   // 31 spiClockSpeed 2.5 MHz
        0xE8, 0xE9,                             // 32 not read
        0x05,                                   // 34 universesPerPort
        0x0A, 0x00, 0x00, 0x23,                 // 35 statusAddress35
        0x0A, 0x00, 0x00, 0x27,                 // 39 statusAddress39
        0x43,                                   // 43 statusByte43
        0xCD, 0xAB,                             // 44 statusWord44 0xABCD
    };

    // Where the status reply's parts start to be read, by datagram length.
    struct StatusPresence
    {
        bool netMaskGroup, spiGroup, universes, extended, byte43, word44;
    };

    // Each flag is true once the datagram holds the last byte of its group. The net mask, address
    // 21 and port end at byte 26, so they need 27 bytes. Bytes 30 and 31 need 32, byte 34 needs
    // 35, addresses 35 and 39 need 43, byte 43 needs 44, and word 44 needs 46. For example, n = 40
    // gives true for the first three flags and false for the rest.
    StatusPresence expectedPresence (size_t n)
    {
        return { n >= 27, n >= 32, n >= 35, n >= 43, n >= 44, n >= 46 };
    }

    // Checks the fields that every accepted reply holds, then checks that each optional group is
    // present exactly when expectedPresence says so. Where a group is present, its values must
    // match fullStatus.
    void expectStatusFields (const QKCOMStatusReply& r, size_t n)
    {
        const auto want = expectedPresence (n);
        EXPECT_EQ (r.mac, boardMac);
        EXPECT_EQ (r.statusFlags, 0x20);
        EXPECT_TRUE (r.rgbAlignedUniverses());
        EXPECT_EQ (r.statusByte4, 0x44);
        EXPECT_EQ (r.statusWord5, 0x1234);

        // ASSERT rather than EXPECT, so a wrong presence flag ends the helper before the code
        // below reads an empty optional.
        ASSERT_EQ (r.nodeNetMask.has_value(), want.netMaskGroup);
        ASSERT_EQ (r.statusAddress21.has_value(), want.netMaskGroup);
        ASSERT_EQ (r.nodePort.has_value(), want.netMaskGroup);
        if (want.netMaskGroup)
        {
            // The port bytes 0x36 0x19 are read low byte first, so 0x1936 gives 6454; word 5 (0x34
            // 0x12 giving 0x1234) is read the same way.
            EXPECT_EQ (*r.nodeNetMask, IPAddress (255, 255, 254, 0));
            EXPECT_EQ (*r.statusAddress21, IPAddress (10, 0, 0, 21));
            EXPECT_EQ (*r.nodePort, 6454);
        }

        ASSERT_EQ (r.statusByte30.has_value(), want.spiGroup);
        ASSERT_EQ (r.spiClockSpeed.has_value(), want.spiGroup);
        if (want.spiGroup)
        {
            EXPECT_EQ (*r.statusByte30, 0x30);
            EXPECT_EQ (*r.spiClockSpeed, 25);
        }

        ASSERT_EQ (r.universesPerPort.has_value(), want.universes);
        if (want.universes)
        {
            EXPECT_EQ (*r.universesPerPort, 5);
        }

        ASSERT_EQ (r.statusAddress35.has_value(), want.extended);
        ASSERT_EQ (r.statusAddress39.has_value(), want.extended);
        EXPECT_EQ (r.extendedStatusValid, want.extended);
        if (want.extended)
        {
            EXPECT_EQ (*r.statusAddress35, IPAddress (10, 0, 0, 35));
            EXPECT_EQ (*r.statusAddress39, IPAddress (10, 0, 0, 39));
        }

        ASSERT_EQ (r.statusByte43.has_value(), want.byte43);
        if (want.byte43)
        {
            EXPECT_EQ (*r.statusByte43, 0x43);
        }

        ASSERT_EQ (r.statusWord44.has_value(), want.word44);
        if (want.word44)
        {
            EXPECT_EQ (*r.statusWord44, 0xABCD);
        }
    }

    // The datagram cut (or zero-padded) to n bytes, copied so that the heap block is exactly n.
    Bytes statusOfLength (size_t n, std::optional<uint16> headerL = std::nullopt)
    {
        Bytes b (fullStatus);
        // Growing past 46 pads with zeros, so n up to 60 still produces a datagram; shrinking cuts
        // the tail.
        b.resize (n, 0x00);
        // With no spare capacity, a parser that reads past byte n - 1 leaves the heap block, and
        // the address sanitizer can report it.
        b.shrink_to_fit();
        // The override writes the length field high byte first. Without one, the header keeps
        // fullStatus's 0x002C, which is 44, and 44 plus the two length bytes matches the full
        // 46-byte datagram.
        if (headerL && n >= 2)
        {
            b[0] = (uint8) (*headerL >> 8);
            b[1] = (uint8) *headerL;
        }
        return b;
    }
}

//==============================================================================
TEST (COMPackets, RequestsAreByteExact)
{
    struct Case { const char* name; Bytes built; Bytes expected; };
    // The first two bytes are expected to hold the length counted from the job byte on. Set IP
    // gives 0x0B = job + 6 MAC bytes + 4 address bytes. Show control gives 0x0F = job + command +
    // two show-number bytes, high first (258 gives 0x01 0x02), + 11 zeros. An IPv6 address is
    // expected to produce an empty request.
    const Case cases[] = {
        { "discover",            qkComDiscoverRequest(),     { 0x00, 0x01, 0xBE } },
        { "status",              qkComStatusRequest(),       { 0x00, 0x01, 0xCC } },
        { "description",         qkComDescriptionRequest(),  { 0x00, 0x01, 0xD6 } },
        { "device models",       qkComDeviceModelsRequest(), { 0x00, 0x04, 0xD2, 0x08, 0x00, 0x00 } },
        { "set IP 192.168.1.77", qkComSetIPRequest (boardMac, IPAddress (192, 168, 1, 77)),
          cat ({ 0x00, 0x0B, 0xC0 }, cat (boardMacBytes, { 0xC0, 0xA8, 0x01, 0x4D })) },
        { "set mask 255.255.252.0", qkComSetNetMaskRequest (boardMac, IPAddress (255, 255, 252, 0)),
          cat ({ 0x00, 0x0B, 0xC2 }, cat (boardMacBytes, { 0xFF, 0xFF, 0xFC, 0x00 })) },
        { "set IP, IPv6",        qkComSetIPRequest (boardMac, IPAddress ("fe80::1")), {} },
        { "set mask, IPv6",      qkComSetNetMaskRequest (boardMac, IPAddress ("::1")), {} },
        { "universes per port",  qkComUniversesPerPortRequest (6),      { 0x00, 0x03, 0xD2, 0x05, 0x06 } },
        { "SPI clock 2.5 MHz",   qkComSPIClockSpeedRequest (25),        { 0x00, 0x03, 0xD2, 0x07, 0x19 } },
        { "RGB-aligned on",      qkComRGBAlignedUniversesRequest (true),  { 0x00, 0x03, 0xD2, 0x0E, 0x01 } },
        { "RGB-aligned off",     qkComRGBAlignedUniversesRequest (false), { 0x00, 0x03, 0xD2, 0x0E, 0x00 } },
        { "device model 3",      qkComSetDeviceModelRequest (3),        { 0x00, 0x04, 0xD2, 0x08, 0x55, 0x03 } },
        { "play show 258",       qkComShowControlRequest (ART_REMOTE_PLAY, 258),
          cat ({ 0x00, 0x0F, 0xCA, 0x01, 0x01, 0x02 }, zeros11) },
        { "stop show 0",         qkComShowControlRequest (ART_REMOTE_STOP, 0),
          cat ({ 0x00, 0x0F, 0xCA, 0x00, 0x00, 0x00 }, zeros11) },
        { "record show 65535",   qkComShowControlRequest (ART_REMOTE_RECORD, 0xFFFF),
          cat ({ 0x00, 0x0F, 0xCA, 0x02, 0xFF, 0xFF }, zeros11) },
    };

    for (auto& c : cases)
        EXPECT_EQ (hex (c.built), hex (c.expected)) << c.name;
}

// The length field L counts the payload plus the job byte, and the frame is L + 2 bytes long. A
// null payload with a nonzero length is expected to come out as zeros. With length 0, nothing is
// read from the pointer.
TEST (COMPackets, FrameCountsPayloadPlusJobAndCopiesOnlyRealPayload)
{
    const uint8 payload[] = { 0xA9, 0x10, 0x20 };
    const Bytes big (0xFFFE, 0x5A);

    struct Case { const char* name; QKCOMJob job; const uint8* data; size_t length; Bytes expectedHead; size_t size; };
    // The largest case uses a payload of 0xFFFE bytes, giving L = 0xFFFF and 0x10001 bytes in all.
    // One more payload byte would need L = 0x10000, which does not fit in the 16-bit field, so the
    // frame is expected to be empty.
    const Case cases[] = {
        { "no payload",          COM_STATUS,   nullptr, 0, { 0x00, 0x01, 0xCC }, 3 },
        { "payload copied",      COM_FIRMWARE, payload, 3, { 0x00, 0x04, 0xD4, 0xA9, 0x10, 0x20 }, 6 },
        { "null payload: zeros", COM_CONFIG,   nullptr, 4, { 0x00, 0x05, 0xD2, 0x00, 0x00, 0x00, 0x00 }, 7 },
        { "length 0 copies nothing", COM_DISCOVER, payload, 0, { 0x00, 0x01, 0xBE }, 3 },
        { "largest L",           COM_FIRMWARE, big.data(), 0xFFFE, { 0xFF, 0xFF, 0xD4, 0x5A }, 0x10001 },
        { "L would overflow",    COM_FIRMWARE, nullptr, 0xFFFF, {}, 0 },
    };

    for (auto& c : cases)
    {
        const auto built = qkComFrame (c.job, c.data, c.length);
        ASSERT_EQ (built.size(), c.size) << c.name;
        // Only the leading bytes are compared, so the 65537-byte case does not print its whole
        // payload on failure.
        EXPECT_EQ (hex (Bytes (built.begin(), built.begin() + (std::ptrdiff_t) c.expectedHead.size())),
                   hex (c.expectedHead)) << c.name;
    }
}

// The expected values are the widely published CRC-32 check values, including 0xCBF43926 for
// "123456789". The empty input must give zero.
TEST (COMPackets, Crc32MatchesTheStandardCheckValues)
{
    struct Case { const char* text; uint32 crc; };
    const Case cases[] = {
        { "", 0x00000000u },
        { "a", 0xE8B7BE43u },
        { "123456789", 0xCBF43926u },
        { "The quick brown fox jumps over the lazy dog", 0x414FA339u },
    };

    for (auto& c : cases)
        EXPECT_EQ (qkCrc32 (reinterpret_cast<const uint8*> (c.text), std::strlen (c.text)), c.crc) << c.text;

    // Hashing the same eight bytes from two buffers must give the same result, which fails if the
    // function carries state from one call to the next.
    const uint8 enableHead[] = { 0x00, 0x0A, 0xD4, 0xA9, 0x00, 0x0C, 0x00, 0x00 };
    EXPECT_EQ (qkCrc32 (enableHead, sizeof (enableHead)),
               qkCrc32 (Bytes (enableHead, enableHead + 8).data(), 8)) << "no state kept between calls";
}

//==============================================================================
TEST (COMPackets, LengthRulesDecideAndWordTheLogLine)
{
    // The log line reports the header length as L + 2 against the received size. A discover reply
    // of 13 bytes is read when L + 2 is 12 or 13. At L + 2 = 14 it is dropped, because the header
    // claims more than arrived. A status reply claiming 62 bytes over 13 is still read, while a
    // config reply claiming 10 over 7 is dropped. Under three bytes, the datagram is ignored with
    // no log line.
    const Bytes discoverBody = cat (boardMacBytes, { 0xC0, 0xA8, 0x01, 0x32 });
    using D = QKCOMLengthDecision;

    struct Case { const char* name; Bytes datagram; D decision; const char* logLine; };
    const Case cases[] = {
        { "empty",                     {}, D::ignore, "" },
        { "2 bytes",                   { 0x00, 0x01 }, D::ignore, "" },
        { "discover reply L=10",       cat ({ 0x00, 0x0A, 0xBF }, discoverBody), D::read,
          "COM job 191 length mismatch: header=12 rx=13" },
        { "discover reply L=11",       cat ({ 0x00, 0x0B, 0xBF }, discoverBody), D::read, "" },
        { "discover reply L=12",       cat ({ 0x00, 0x0C, 0xBF }, discoverBody), D::drop,
          "COM job 191 length mismatch: header=14 rx=13" },
        { "status 13 bytes, L=60",     statusOfLength (13, 60), D::read,
          "COM job 205 length mismatch: header=62 rx=13" },
        { "status 46 bytes, L=44",     statusOfLength (46), D::read, "" },
        { "description 20 bytes, L=6", withText ({ 0x00, 0x06, 0xD7 }, "ABCDEFGHIJKLMNOPQ"), D::read,
          "COM job 215 length mismatch: header=8 rx=20" },
        { "config reply short",        { 0x00, 0x08, 0xD3, 0x08, 0x01, 0x00, 0x41 }, D::drop,
          "COM job 211 length mismatch: header=10 rx=7" },
        { "ok",                        { 0x00, 0x01, 0x97 }, D::read, "" },
        { "L=0",                       { 0x00, 0x00, 0x99 }, D::read, "COM job 153 length mismatch: header=2 rx=3" },
        { "L=65535 on 3 bytes",        { 0xFF, 0xFF, 0xD5 }, D::drop, "COM job 213 length mismatch: header=65537 rx=3" },
    };

    for (auto& c : cases)
    {
        const auto check = qkComCheckLength (c.datagram.data(), c.datagram.size());
        EXPECT_EQ (check.decision, c.decision) << c.name;
        EXPECT_EQ (check.logLine, String (c.logLine)) << c.name;
        EXPECT_EQ (check.rxLength, c.datagram.size()) << c.name;
        // Ignored datagrams can be shorter than three bytes, so byte 2 is only compared when it
        // exists.
        if (c.decision != D::ignore)
        {
            EXPECT_EQ (check.job, c.datagram[2]) << c.name;
        }
    }
}

// Replies that the length check lets through with a mismatch log must still parse fully from the
// bytes that arrived.
TEST (COMPackets, MismatchedRepliesThatAreReadStillParse)
{
    const Bytes discoverBody = cat (boardMacBytes, { 0xC0, 0xA8, 0x01, 0x32 });
    for (uint8 l : { 0x0A, 0x0B })
    {
        const auto datagram = cat ({ 0x00, l, 0xBF }, discoverBody);
        ASSERT_EQ (qkComCheckLength (datagram.data(), datagram.size()).decision, QKCOMLengthDecision::read);
        const auto reply = qkComParseDiscoverReply (datagram.data(), datagram.size());
        ASSERT_TRUE (reply.has_value()) << "L=" << (int) l;
        EXPECT_EQ (reply->mac, boardMac);
        EXPECT_EQ (reply->address, IPAddress (192, 168, 1, 50));
        EXPECT_EQ (reply->portCount, 1);
    }

    const auto status = statusOfLength (13, 60);
    ASSERT_EQ (qkComCheckLength (status.data(), status.size()).decision, QKCOMLengthDecision::read);
    const auto reply = qkComParseStatusReply (status.data(), status.size());
    ASSERT_TRUE (reply.has_value());
    // Shows that a header claiming 62 bytes does not make the parser read past the 13 received.
    expectStatusFields (*reply, 13);   // flags, byte 4, word 5 and the MAC; nothing past byte 12
}

//==============================================================================
TEST (COMPackets, DiscoverReplyNeedsThirteenBytesOfItsJob)
{
    // A discover reply is accepted only when its job byte is 0xBF and it holds all 13 bytes
    // through the last address byte. Extra bytes after that are ignored.
    const Bytes body = cat (boardMacBytes, { 0x0A, 0x01, 0x02, 0x03 });

    struct Case { const char* name; Bytes datagram; bool accepted; };
    const Case cases[] = {
        { "13 bytes",           cat ({ 0x00, 0x0B, 0xBF }, body), true },
        { "longer: rest unread", cat (cat ({ 0x00, 0x0E, 0xBF }, body), { 0xEE, 0xEE, 0xEE }), true },
        { "12 bytes",           Bytes { 0x00, 0x0A, 0xBF, 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01, 0x0A, 0x01, 0x02 }, false },
        { "3 bytes",            { 0x00, 0x01, 0xBF }, false },
        { "another job",        cat ({ 0x00, 0x0B, 0xCD }, body), false },
    };

    for (auto& c : cases)
    {
        auto datagram = c.datagram;
        // Trims the copy to its size so that an overread by the parser leaves the heap block and
        // can be reported.
        datagram.shrink_to_fit();
        const auto reply = qkComParseDiscoverReply (datagram.data(), datagram.size());
        ASSERT_EQ (reply.has_value(), c.accepted) << c.name;
        if (reply)
        {
            EXPECT_EQ (reply->mac, boardMac) << c.name;
            EXPECT_EQ (reply->address.toString(), "10.1.2.3") << c.name;
        }
    }
}

// Each length from 0 to 60 is tried. Below 13 bytes the MAC is incomplete and the reply must be
// rejected. From 13 on, only the groups that fit may be set.
TEST (COMPackets, StatusReplyHonoursEveryLengthThreshold)
{
    for (size_t n = 0; n <= 60; ++n)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        const auto datagram = statusOfLength (n);
        const auto reply = qkComParseStatusReply (datagram.data(), datagram.size());
        ASSERT_EQ (reply.has_value(), n >= 13);
        if (reply)
            expectStatusFields (*reply, n);
    }

    auto rgbOff = fullStatus;
    // 0xDF clears only bit 0x20, which is the bit that rgbAlignedUniverses is expected to report.
    rgbOff[3] = 0xDF;
    EXPECT_FALSE (qkComParseStatusReply (rgbOff.data(), rgbOff.size())->rgbAlignedUniverses());

    auto otherJob = fullStatus;
    // Giving the reply the status request's job code must make the parser refuse it, even though
    // the rest of the bytes are valid.
    otherJob[2] = COM_STATUS;
    EXPECT_FALSE (qkComParseStatusReply (otherJob.data(), otherJob.size()).has_value());
}

TEST (COMPackets, DeviceModelListIsTakenWholeOrNotAtAll)
{
    struct Case { const char* name; Bytes datagram; bool accepted; bool carries; StringArray models; int current; };
    // With item 0x08, byte 4 is the name count and byte 5 the current model, followed by
    // newline-terminated names. Trailing blanks and a CR are dropped, and the text is read as
    // UTF-8. If fewer names than the count arrive, or the last one has no newline, the whole reply
    // is refused. Names beyond the count are ignored. Other items are accepted without a list, but
    // a reply that stops before the current-model byte is refused.
    const Case cases[] = {
        { "two names, trailing blanks", withText ({ 0x00, 0x14, 0xD3, 0x08, 0x02, 0x01 }, "WS2811  \nAPA102\n"),
          true, true, { "WS2811", "APA102" }, 1 },
        { "count 2, one name",          withText ({ 0x00, 0x0B, 0xD3, 0x08, 0x02, 0x00 }, "WS2811\n"),
          false, false, {}, 0 },
        { "count 0",                    { 0x00, 0x04, 0xD3, 0x08, 0x00, 0x03 }, true, true, {}, 3 },
        { "bytes after the list",       withText ({ 0x00, 0x08, 0xD3, 0x08, 0x01, 0x00 }, "A\nB\n"),
          true, true, { "A" }, 0 },
        { "CR LF and UTF-8",            withText ({ 0x00, 0x0E, 0xD3, 0x08, 0x01, 0x00 }, "Pixel \xC3\x9C\r\n"),
          true, true, { String::fromUTF8 ("Pixel \xC3\x9C") }, 0 },
        { "empty name",                 { 0x00, 0x05, 0xD3, 0x08, 0x01, 0x00, 0x0A }, true, true, { "" }, 0 },
        { "last name unterminated",     withText ({ 0x00, 0x07, 0xD3, 0x08, 0x01, 0x00 }, "ABC"),
          false, false, {}, 0 },
        { "sub-command 5",              { 0x00, 0x03, 0xD3, 0x05, 0x04 }, true, false, {}, 0 },
        { "no sub-command",             { 0x00, 0x01, 0xD3 }, false, false, {}, 0 },
        { "models without current",     { 0x00, 0x03, 0xD3, 0x08, 0x00 }, false, false, {}, 0 },
        { "another job",                { 0x00, 0x04, 0xD2, 0x08, 0x00, 0x00 }, false, false, {}, 0 },
    };

    for (auto& c : cases)
    {
        auto datagram = c.datagram;
        datagram.shrink_to_fit();
        const auto reply = qkComParseConfigReply (datagram.data(), datagram.size());
        ASSERT_EQ (reply.has_value(), c.accepted) << c.name;
        if (! reply)
            continue;
        // The item is expected to be byte 3 of the datagram as received.
        EXPECT_EQ (reply->item, datagram[3]) << c.name;
        EXPECT_EQ (reply->carriesDeviceModels, c.carries) << c.name;
        EXPECT_EQ (reply->deviceModels, c.models) << c.name;
        EXPECT_EQ ((int) reply->currentDeviceModel, c.current) << c.name;
    }
}

TEST (COMPackets, DescriptionTextIsBoundedByBothLengths)
{
    struct Case { const char* name; Bytes datagram; bool accepted; String text; };
    // The text stops at the first of three limits: the L - 1 bytes the header counts after the job
    // byte, the end of the datagram, or a zero byte. Trailing blanks are then trimmed. For
    // example, L = 6 over 17 letters keeps "ABCDE". A UTF-8 sequence cut at the end becomes
    // replacement characters rather than failing the parse.
    const Case cases[] = {
        { "text, blanks, zero, junk", withText ({ 0x00, 0x13, 0xD7 }, "Z-Dax Hall A  \0xyz", 18),
          true, "Z-Dax Hall A" },
        { "20 bytes, L=6",            withText ({ 0x00, 0x06, 0xD7 }, "ABCDEFGHIJKLMNOPQ"), true, "ABCDE" },
        { "header longer than data",  withText ({ 0x00, 0x64, 0xD7 }, "ABCDE"), true, "ABCDE" },
        { "L=0",                      withText ({ 0x00, 0x00, 0xD7 }, "ABCDE"), true, "" },
        { "only a zero byte",         { 0x00, 0x02, 0xD7, 0x00 }, true, "" },
        { "UTF-8",                    withText ({ 0x00, 0x07, 0xD7 }, "B\xC3\xBChne"), true, String::fromUTF8 ("B\xC3\xBChne") },
        { "cut UTF-8 at the end",     withText ({ 0x00, 0x08, 0xD7 }, "Hall \xE2\x82"), true,
          String::fromUTF8 ("Hall \xEF\xBF\xBD\xEF\xBF\xBD") },
        { "3 bytes",                  { 0x00, 0x01, 0xD7 }, false, "" },
        { "another job",              withText ({ 0x00, 0x04, 0xD6 }, "abc"), false, "" },
    };

    for (auto& c : cases)
    {
        auto datagram = c.datagram;
        datagram.shrink_to_fit();   // a read past the end shows under the address sanitizer
        const auto text = qkComParseDescriptionReply (datagram.data(), datagram.size());
        ASSERT_EQ (text.has_value(), c.accepted) << c.name;
        if (text)
        {
            EXPECT_EQ (*text, c.text) << c.name;
        }
    }
}

TEST (COMPackets, FirmwareReplyCarriesTypeAndBlockOffset)
{
    struct Case { const char* name; Bytes datagram; bool accepted; uint8 type; bool hasOffset; uint32 offset; };
    // Byte 5 is the frame type. In the block ack, the offset 0x00010400 matches bytes 8 to 11 read
    // low byte first. Only the 12-byte 0xA5 ack is expected to carry an offset; an 11-byte 0xA5
    // ack and a 12-byte 0xA7 ack must come back without one.
    const Case cases[] = {
        { "enable ack",        { 0x00, 0x04, 0xD5, 0x11, 0x22, 0xA9 }, true, 0xA9, false, 0 },
        { "block ack",         { 0x00, 0x0A, 0xD5, 0x11, 0x22, 0xA5, 0x33, 0x44, 0x00, 0x04, 0x01, 0x00 },
          true, 0xA5, true, 0x00010400u },
        { "block ack, 11 bytes", { 0x00, 0x09, 0xD5, 0x00, 0x00, 0xA5, 0x00, 0x00, 0x00, 0x04, 0x00 },
          true, 0xA5, false, 0 },
        { "final CRC ack",     { 0x00, 0x0A, 0xD5, 0x00, 0x00, 0xA7, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00 },
          true, 0xA7, false, 0 },
        { "5 bytes",           { 0x00, 0x03, 0xD5, 0x00, 0x00 }, false, 0, false, 0 },
        { "another job",       { 0x00, 0x04, 0xD7, 0x00, 0x00, 0xA9 }, false, 0, false, 0 },
    };

    for (auto& c : cases)
    {
        auto datagram = c.datagram;
        datagram.shrink_to_fit();
        const auto reply = qkComParseFirmwareReply (datagram.data(), datagram.size());
        ASSERT_EQ (reply.has_value(), c.accepted) << c.name;
        if (! reply)
            continue;
        EXPECT_EQ (reply->frameType, c.type) << c.name;
        ASSERT_EQ (reply->ackedOffset.has_value(), c.hasOffset) << c.name;
        if (c.hasOffset)
        {
            EXPECT_EQ (*reply->ackedOffset, c.offset) << c.name;
        }
    }
}

//==============================================================================
namespace
{
    // The reply the board is expected to send when it accepts a request.
    const Bytes comOk { 0x00, 0x01, 0x97 };

    // Turn the board state's raw arrays into the JUCE types that the parsers return, so the two
    // can be compared directly.
    IPAddress ipOf (const std::array<uint8, 4>& a) { return IPAddress (a[0], a[1], a[2], a[3]); }
    MACAddress macOf (const std::array<uint8, 6>& a) { return MACAddress (a.data()); }

    // The one reply the board sends, after the length rules let it through silently.
    Bytes onlyReply (SimZDaxBoard& board, const Bytes& request)
    {
        auto replies = board.handleComRequest (request);
        // Any reply count other than one is recorded as a failure, and an empty vector is returned
        // so the caller can continue.
        if (replies.size() != 1)
        {
            ADD_FAILURE() << "expected one reply to " << hex (request) << ", got " << replies.size();
            return {};
        }
        // Every reply the board sends here must pass the length check with no log line, which
        // holds the board to the same rules as the parser.
        const auto check = qkComCheckLength (replies[0].data(), replies[0].size());
        EXPECT_EQ (check.decision, QKCOMLengthDecision::read) << hex (replies[0]);
        EXPECT_TRUE (check.logLine.isEmpty()) << check.logLine;
        return replies[0];
    }

    QKCOMStatusReply statusOf (SimZDaxBoard& board)
    {
        const auto reply = onlyReply (board, qkComStatusRequest());
        auto status = qkComParseStatusReply (reply.data(), reply.size());
        // After a failure, returns a default-built reply so the caller's later EXPECTs run and
        // report too, instead of reading an empty optional.
        if (! status)
        {
            ADD_FAILURE() << "status reply not parsed: " << hex (reply);
            return {};
        }
        return *status;
    }
}

TEST (COMSimBoard, QueriesRoundTripThroughTheBoard)
{
    SimZDaxBoard board;
    // A reference to the live state, so the comparisons below use whatever values the board was
    // built with.
    const auto& s = board.state;

    // Each query goes to the board and is parsed back, and the result must match the state field
    // for field. A 46-byte status reply sets every optional group, including extendedStatusValid.
    const auto discover = onlyReply (board, qkComDiscoverRequest());
    const auto found = qkComParseDiscoverReply (discover.data(), discover.size());
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->mac, macOf (s.mac));
    EXPECT_EQ (found->address, ipOf (s.ip));

    const auto status = statusOf (board);
    EXPECT_EQ (status.mac, macOf (s.mac));
    EXPECT_EQ (status.statusFlags, s.statusFlags);
    EXPECT_EQ (status.statusByte4, s.statusByte4);
    EXPECT_EQ (status.statusWord5, s.statusWord5);
    EXPECT_EQ (status.nodeNetMask, ipOf (s.netMask));
    EXPECT_EQ (status.statusAddress21, ipOf (s.statusAddress21));
    EXPECT_EQ (status.nodePort, s.artNetPort);
    EXPECT_EQ (status.statusByte30, s.statusByte30);
    EXPECT_EQ (status.spiClockSpeed, s.spiClockSpeed);
    EXPECT_EQ (status.universesPerPort, s.universesPerPort);
    EXPECT_EQ (status.statusAddress35, ipOf (s.statusAddress35));
    EXPECT_EQ (status.statusAddress39, ipOf (s.statusAddress39));
    EXPECT_TRUE (status.extendedStatusValid);
    EXPECT_EQ (status.statusByte43, s.statusByte43);
    EXPECT_EQ (status.statusWord44, s.statusWord44);

    const auto description = onlyReply (board, qkComDescriptionRequest());
    EXPECT_EQ (qkComParseDescriptionReply (description.data(), description.size()),
               String (s.description));

    const auto models = onlyReply (board, qkComDeviceModelsRequest());
    const auto list = qkComParseConfigReply (models.data(), models.size());
    ASSERT_TRUE (list.has_value());
    ASSERT_TRUE (list->carriesDeviceModels);
    // The list is compared in order. currentDeviceModel must match the state, which also sets the
    // index that a set-model request may use.
    EXPECT_EQ (list->deviceModels, StringArray ("WS2811", "WS2812B", "SK6812 RGBW", "APA102"));
    EXPECT_EQ (list->currentDeviceModel, s.currentDeviceModel);
}

TEST (COMSimBoard, SettingsRoundTripThroughTheBoard)
{
    const std::array<uint8, 6> otherMac { 0x02, 0x00, 0x00, 0x00, 0x00, 0x99 };

    struct Case
    {
        const char* name;
        // Takes the board, so requests that must name this board's MAC can read it from the state.
        std::function<Bytes (const SimZDaxBoard&)> request;
        bool answered;
        std::function<void (SimZDaxBoard&)> check;
    };

    const Case cases[] = {
        { "universes per port", [] (auto&) { return qkComUniversesPerPortRequest (6); }, true,
          [] (auto& b) { EXPECT_EQ (statusOf (b).universesPerPort, 6); } },
        { "SPI clock", [] (auto&) { return qkComSPIClockSpeedRequest (120); }, true,
          [] (auto& b) { EXPECT_EQ (statusOf (b).spiClockSpeed, 120); } },
        { "RGB-aligned on", [] (auto&) { return qkComRGBAlignedUniversesRequest (true); }, true,
          [] (auto& b) { EXPECT_EQ (statusOf (b).statusFlags, 0x21); } },
        { "net mask", [] (auto& b) { return qkComSetNetMaskRequest (macOf (b.state.mac), IPAddress (255, 255, 0, 0)); }, true,
          [] (auto& b) { EXPECT_EQ (statusOf (b).nodeNetMask, IPAddress (255, 255, 0, 0)); } },
        { "net mask for another board", [&] (auto&) { return qkComSetNetMaskRequest (macOf (otherMac), IPAddress (255, 0, 0, 0)); }, false,
          [] (auto& b) { EXPECT_EQ (statusOf (b).nodeNetMask, IPAddress (255, 255, 255, 0)); } },
        { "IP", [] (auto& b) { return qkComSetIPRequest (macOf (b.state.mac), IPAddress (10, 0, 0, 77)); }, true,
          [] (auto& b) {
              // Reads the IP back through a discover reply, since a status reply carries no board
              // IP field.
              const auto reply = onlyReply (b, qkComDiscoverRequest());
              EXPECT_EQ (qkComParseDiscoverReply (reply.data(), reply.size())->address, IPAddress (10, 0, 0, 77));
          } },
        { "IP for another board", [&] (auto&) { return qkComSetIPRequest (macOf (otherMac), IPAddress (10, 0, 0, 88)); }, false,
          [] (auto& b) { EXPECT_EQ (ipOf (b.state.ip), IPAddress (10, 0, 0, 50)); } },
        { "device model", [] (auto&) { return qkComSetDeviceModelRequest (3); }, true,
          [] (auto& b) {
              const auto reply = onlyReply (b, qkComDeviceModelsRequest());
              EXPECT_EQ (qkComParseConfigReply (reply.data(), reply.size())->currentDeviceModel, 3);
          } },
        { "play show 258", [] (auto&) { return qkComShowControlRequest (ART_REMOTE_PLAY, 258); }, true,
          [] (auto& b) { EXPECT_EQ (b.state.show, SimZDaxBoard::Show::playing); EXPECT_EQ (b.state.showNumber, 258); } },
        { "record show 7", [] (auto&) { return qkComShowControlRequest (ART_REMOTE_RECORD, 7); }, true,
          [] (auto& b) { EXPECT_EQ (b.state.show, SimZDaxBoard::Show::recording); EXPECT_EQ (b.state.showNumber, 7); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh board per case, so no setting made by one case leaks into the next.
        SimZDaxBoard board;
        const auto replies = board.handleComRequest (c.request (board));
        if (c.answered)
        {
            ASSERT_EQ (replies.size(), 1u);
            EXPECT_EQ (hex (replies[0]), hex (comOk));
        }
        else
        {
            EXPECT_TRUE (replies.empty());
        }
        // A request for another board is ignored silently; it must not count as a rejected
        // request.
        EXPECT_EQ (board.rejectedRequests, 0);
        c.check (board);
    }

    // Turning RGB alignment on and then off must leave the flag clear, and stop must end a show
    // that was playing. The show number passed with stop is not checked.
    SimZDaxBoard board;
    board.state.show = SimZDaxBoard::Show::playing;
    board.handleComRequest (qkComRGBAlignedUniversesRequest (true));
    board.handleComRequest (qkComRGBAlignedUniversesRequest (false));
    board.handleComRequest (qkComShowControlRequest (ART_REMOTE_STOP, 1));
    EXPECT_FALSE (statusOf (board).rgbAlignedUniverses());
    EXPECT_EQ (board.state.show, SimZDaxBoard::Show::stopped);
}

TEST (COMSimBoard, StatusAtEveryReplyLengthParsesWhatItCarries)
{
    for (size_t n = 13; n <= 48; ++n)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        SimZDaxBoard board;
        // Makes the simulated board cut its status reply to n bytes, so the presence of each group
        // can be checked against what expectedPresence predicts for that length.
        board.state.statusReplyLength = n;
        const auto status = statusOf (board);
        const auto want = expectedPresence (n);
        EXPECT_EQ (status.mac, macOf (board.state.mac));
        EXPECT_EQ (status.nodePort.has_value(), want.netMaskGroup);
        EXPECT_EQ (status.spiClockSpeed.has_value(), want.spiGroup);
        EXPECT_EQ (status.universesPerPort.has_value(), want.universes);
        EXPECT_EQ (status.extendedStatusValid, want.extended);
        EXPECT_EQ (status.statusByte43.has_value(), want.byte43);
        EXPECT_EQ (status.statusWord44.has_value(), want.word44);
    }

    SimZDaxBoard board;
    board.state.statusReplyLength = 13;
    // A header claiming 60 over a 13-byte reply must produce the mismatch log line but still be
    // read. Nothing past the MAC may be filled in.
    board.state.statusHeaderLength = 60;
    const auto replies = board.handleComRequest (qkComStatusRequest());
    ASSERT_EQ (replies.size(), 1u);
    const auto check = qkComCheckLength (replies[0].data(), replies[0].size());
    EXPECT_EQ (check.decision, QKCOMLengthDecision::read);
    EXPECT_EQ (check.logLine, "COM job 205 length mismatch: header=62 rx=13");
    const auto status = qkComParseStatusReply (replies[0].data(), replies[0].size());
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->statusByte4, board.state.statusByte4);
    EXPECT_FALSE (status->nodeNetMask.has_value());
}

TEST (COMSimBoard, MalformedRequestsAreRefused)
{
    // Each request is malformed in a single way: the header is longer than the data, a payload
    // that should not be there, an RGB value other than 0 or 1, a model index of 4, an unknown
    // item, an address one byte short, or an unknown job.
    const Bytes cases[] = {
        { 0x00, 0x02, 0xCC },                            // header longer than the datagram
        { 0x00, 0x02, 0xCC, 0x00 },                      // status with a payload
        { 0x00, 0x03, 0xD2, 0x0E, 0x02 },                // RGB-aligned neither on nor off
        { 0x00, 0x04, 0xD2, 0x08, 0x55, 0x04 },          // model index past the list
        { 0x00, 0x03, 0xD2, 0x63, 0x01 },                // unknown item
        { 0x00, 0x0A, 0xC0, 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01, 0x0A, 0x00, 0x00 },  // address cut short
        { 0x00, 0x01, 0x42 },                            // unknown job
    };

    for (auto& request : cases)
    {
        SimZDaxBoard board;
        // Checks that a refused request changes no state; the device model and the RGB flag are
        // compared with a fresh board after the refusal.
        const auto before = board.state.currentDeviceModel;
        const auto replies = board.handleComRequest (request);
        ASSERT_EQ (replies.size(), 1u) << hex (request);
        // Each refusal must produce exactly this three-byte reply and raise rejectedRequests to
        // one.
        EXPECT_EQ (hex (replies[0]), "00 01 99") << hex (request);
        EXPECT_EQ (board.rejectedRequests, 1);
        EXPECT_EQ (board.state.currentDeviceModel, before);
        EXPECT_FALSE (board.rgbAligned());
    }

    SimZDaxBoard board;
    // Two bytes cannot hold a job, so the board must send nothing back rather than a refusal.
    EXPECT_TRUE (board.handleComRequest ({ 0x00, 0x01 }).empty()) << "a runt is not answered";
}

//==============================================================================
namespace
{
    // Builds a zeroed packet starting with the Art-Net ID and its terminating zero, the opcode low
    // byte first, and protocol version 14 at byte 11.
    Bytes artNetHeader (uint16 opCode, size_t size)
    {
        Bytes p (size, 0x00);
        const char id[] = "Art-Net";
        // Copies 8 bytes so the zero after "Art-Net" is part of the ID.
        std::memcpy (p.data(), id, 8);
        p[8] = (uint8) opCode;
        p[9] = (uint8) (opCode >> 8);
        p[11] = 14;
        return p;
    }

    // Builds a 107-byte address packet. NetSwitch goes at 12, SwIn and SwOut at 96 to 103 (all
    // 0x7F, left unchanged), and SubSwitch at 104. SwOut[0] at 100 is then overwritten with the
    // value given.
    Bytes artAddress (uint8 netSwitch, uint8 subSwitch, uint8 swOut0)
    {
        auto p = artNetHeader (0x6000, 107);
        p[12] = netSwitch;
        for (size_t i = 96; i < 104; ++i)
            p[i] = 0x7F;   // SwIn and SwOut unchanged
        p[100] = swOut0;
        p[104] = subSwitch;
        return p;
    }
}

// One board runs through the whole test, so the DMX packet below is routed by the address set
// earlier.
TEST (COMSimBoard, ArtNetSideAnswersPollAppliesAddressAndRecordsDmx)
{
    SimZDaxBoard board;

    const auto polled = board.handleArtNet (artNetHeader (0x2000, 14));
    ASSERT_EQ (polled.size(), 1u);
    const auto& reply = polled[0];
    ASSERT_EQ (reply.size(), 239u);
    EXPECT_EQ (hex (Bytes (reply.begin(), reply.begin() + 16)),
               hex ({ 'A', 'r', 't', '-', 'N', 'e', 't', 0x00, 0x00, 0x21, 10, 0, 0, 50, 0x36, 0x19 }));
    const auto status = statusOf (board);
    // The MAC at byte 201 of the poll reply must match the MAC in the COM status reply.
    EXPECT_EQ (MACAddress (reply.data() + 201), status.mac) << "one MAC on both protocols";
    EXPECT_EQ (hex (Bytes (reply.begin() + 172, reply.begin() + 174)), "00 01");

    // Port address 0x0123: NetSwitch 0x81, SubSwitch 0x82, SwOut[0] 0x83.
    const auto answered = board.handleArtNet (artAddress (0x81, 0x82, 0x83));
    // Values with bit 7 set are applied: 0x81 gives net 1, 0x82 gives sub-net 2 and 0x83 gives
    // universe 3, which together make 0x0123. The reply must echo them at bytes 18, 19 and 190.
    EXPECT_EQ (board.state.artNetUniverse, 0x0123);
    ASSERT_EQ (answered.size(), 1u);
    EXPECT_EQ (answered[0][18], 0x01);
    EXPECT_EQ (answered[0][19], 0x02);
    EXPECT_EQ (answered[0][190], 0x03);

    // 0x7F in every field must leave the address untouched.
    board.handleArtNet (artAddress (0x7F, 0x7F, 0x7F));
    EXPECT_EQ (board.state.artNetUniverse, 0x0123) << "0x7F changes nothing";
    // Changing only the sub-net to 5 turns 0x0123 into 0x0153.
    board.handleArtNet (artAddress (0x7F, 0x85, 0x7F));
    EXPECT_EQ (board.state.artNetUniverse, 0x0153);

    // DMX packet: sequence 7 at byte 12, universe 0x23 and net 0x01 at 14 and 15, and data length
    // 0x0200 = 512, high byte first, at 16 and 17. The data runs from byte 18 to byte 529, so 255
    // and 9 mark its first and last slots.
    auto dmx = artNetHeader (0x5000, 18 + 512);
    dmx[12] = 7;
    dmx[14] = 0x23;
    dmx[15] = 0x01;
    dmx[16] = 0x02;
    dmx[17] = 0x00;
    dmx[18] = 255;
    dmx[529] = 9;
    // DMX gets no reply. The board records the packet with its port address, its sequence and all
    // 512 slots.
    EXPECT_TRUE (board.handleArtNet (dmx).empty());
    ASSERT_EQ (board.receivedDmx.size(), 1u);
    EXPECT_EQ (board.receivedDmx[0].portAddress, 0x0123);
    EXPECT_EQ (board.receivedDmx[0].sequence, 7);
    ASSERT_EQ (board.receivedDmx[0].data.size(), 512u);
    EXPECT_EQ (board.receivedDmx[0].data[0], 255);
    EXPECT_EQ (board.receivedDmx[0].data[511], 9);

    auto notArtNet = artNetHeader (0x2000, 14);
    // Changing one character of the ID must make the board ignore the packet entirely.
    notArtNet[7] = ' ';
    EXPECT_TRUE (board.handleArtNet (notArtNet).empty());
}
