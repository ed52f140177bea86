/*
 * Checks that QKFirmware reads S-record (MOT) and '$'-framed boot-record (FM8) images into
 * addressed byte records, takes the CRC from SA records, and finds per-MCU record ranges in FM8
 * images. It also checks that a damaged file keeps nothing and is refused with one log line. The
 * QKFirmwares store is tested for adding, looking up by model, clearing and shared ownership.
 * Fixture files come from the QUARVEL_TEST_DATA folder, while FirmwareFiles tests write their
 * content into a fresh temporary folder per test.
 */
#include <gtest/gtest.h>
#include "QKFirmware.h"
#include "QKLog.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
    using Bytes = std::vector<uint8>;

    // Resolves a fixture name against the QUARVEL_TEST_DATA folder, which comes from the build.
    File dataFile (const char* name)
    {
        return File (QUARVEL_TEST_DATA).getChildFile (name);
    }

    // Copies the record's memory block into a vector so gtest compares and prints the bytes one by
    // one.
    Bytes bytesOf (const QKFWRecord& record)
    {
        auto* p = static_cast<const uint8*> (record.bytes.getData());
        return Bytes (p, p + record.bytes.getSize());
    }

    struct ExpectedRecord
    {
        uint32 address;
        Bytes bytes;
    };

    // An ASSERT in a void helper returns only from the helper, so a count mismatch skips the
    // indexing below and the calling test goes on.
    void expectRecords (const QKFirmware& fw, const std::vector<ExpectedRecord>& expected)
    {
        ASSERT_EQ (fw.records.size(), (int) expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            // Tags each failure with the record index, because a failure inside the helper would
            // otherwise point only here.
            SCOPED_TRACE ("record " + std::to_string (i));
            EXPECT_EQ (fw.records[(int) i]->address, expected[i].address);
            EXPECT_EQ (bytesOf (*fw.records[(int) i]), expected[i].bytes);
        }
    }

    // Files written by a test live in a folder of their own, removed afterwards.
    class FirmwareFiles : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // getNonexistentChildFile picks an unused name, so a folder left by an earlier run
            // cannot clash with this one.
            folder = File::getSpecialLocation (File::tempDirectory).getNonexistentChildFile ("quarvel-fw", {});
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            // Clears the log tap before the test's locals are gone, so a tap capturing a local
            // StringArray is not called afterwards.
            qkSetLogTap ({});
            folder.deleteRecursively();
        }

        // Each call overwrites "image.bin" by default, so looping cases reuse one file and need no
        // cleanup between them.
        File write (const std::string& content, const char* name = "image.bin")
        {
            auto f = folder.getChildFile (name);
            f.replaceWithData (content.data(), content.size());
            return f;
        }

        File folder;
    };

    // Records of the MOT fixtures below; checksums worked out by hand.
    const std::string s1At0000 = "S113000000112233445566778899AABBCCDDEEFFF4";
    // The count 0x13 is 19 bytes: 2 address bytes, 16 data bytes and 1 checksum.
    const std::string s1At0010 = "S11300100102030405060708090A0B0C0D0E0F1054";
    const Bytes bytesAt0000 { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF };
    const Bytes bytesAt0010 { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10 };
}

TEST (Firmware, MotFileGivesAddressedRecordsAndCrc)
{
    QKFirmware fw (dataFile ("fw_board.mot").getFullPathName(), "ZDax");

    EXPECT_EQ (fw.fileName, "fw_board.mot");
    EXPECT_EQ (fw.devModel, "ZDax");
    // fwType 0 pairs with the "MOT" description and 1 with "FM8".
    EXPECT_EQ (fw.fwType, 0);
    EXPECT_EQ (fw.getFWTypeDescription(), "MOT");

    // Second S1 is written in lower-case digits; the S2 record keeps its 24-bit address.
    expectRecords (fw, { { 0x0000, bytesAt0000 },
                         { 0x0010, bytesAt0010 },
                         { 0x010000, { 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF,
                                       0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF } } });

    // Mode and value come from the fixture's SA record, laid out as in
    // LaterCrcRecordReplacesEarlierOne.
    EXPECT_TRUE (fw.hasCrc);
    EXPECT_EQ (fw.crcMode, 0x01);
    EXPECT_EQ (fw.crc, 0x12345678u);
}

// Each FM8 record is '$' (0x24), a length byte counting the bytes after it, then that many bytes,
// kept whole with address 0. For example, 0x03 covers FF 12 34. A record whose third byte is 0xFF
// marks the MCU id in the next two bytes.
TEST (Firmware, Fm8FileGivesWholeBootRecordsAndSections)
{
    QKFirmware fw (dataFile ("fw_sections.fm8").getFullPathName(), "MV Spot");

    EXPECT_EQ (fw.fwType, 1);
    EXPECT_EQ (fw.getFWTypeDescription(), "FM8");
    EXPECT_FALSE (fw.hasCrc);

    expectRecords (fw, { { 0, { 0x24, 0x03, 0xFF, 0x12, 0x34 } },
                         { 0, { 0x24, 0x03, 0x31, 0xA5, 0xF1 } },
                         { 0, { 0x24, 0x06, 0x33, 0x00, 0x00, 0xAA, 0xBB, 0xCC } },
                         { 0, { 0x24, 0x03, 0xFF, 0x56, 0x78 } },
                         { 0, { 0x24, 0x03, 0x31, 0xA5, 0xF1 } },
                         { 0, { 0x24, 0x05, 0x33, 0x00, 0x10, 0xDD, 0xEE } },
                         { 0, { 0x24, 0x01, 0x36 } } });

    EXPECT_TRUE (fw.hasEFM8DeviceIDs());

    // end is exclusive. The 0x1234 marker at index 0 gives records 1 to 3, where index 3 holds the
    // next marker. The 0x5678 marker at 3 gives records 4 up to the count of 7.
    struct Case { uint16 mcu; bool found; int first; int end; };
    const Case cases[] = {
        { 0x1234, true, 1, 3 },   // between the two markers
        { 0x5678, true, 4, 7 },   // after the second marker to the end
        { 0x9999, false, -1, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (String::toHexString ((int) c.mcu).toStdString());
        int first = -1, end = -1;
        EXPECT_EQ (fw.getEFM8RecordRange (c.mcu, first, end), c.found);

        // first and end are checked only on a hit, because nothing here fixes what a miss leaves
        // in them.
        if (c.found)
        {
            EXPECT_EQ (first, c.first);
            EXPECT_EQ (end, c.end);
        }
    }
}

TEST_F (FirmwareFiles, Fm8WithoutMarkersServesEveryMcu)
{
    // The s suffix makes a std::string that keeps the embedded 0x00 bytes. A plain char pointer
    // would end at the first zero.
    QKFirmware fw (write ("$\x03\x30\x11\x22$\x04\x33\x00\x00\x12"s).getFullPathName(), "MV Spot");

    expectRecords (fw, { { 0, { 0x24, 0x03, 0x30, 0x11, 0x22 } },
                         { 0, { 0x24, 0x04, 0x33, 0x00, 0x00, 0x12 } } });
    EXPECT_FALSE (fw.hasEFM8DeviceIDs());

    int first = -1, end = -1;
    // With no 0xFF marker, any MCU id gets the whole image, 0 to the record count of 2.
    EXPECT_TRUE (fw.getEFM8RecordRange (0xABCD, first, end));
    EXPECT_EQ (first, 0);
    EXPECT_EQ (end, 2);
}

TEST_F (FirmwareFiles, SRecordLayoutsThatAreRead)
{
    struct Case { const char* name; std::string text; std::vector<ExpectedRecord> records; };

    std::string lower = s1At0000;
    // Lower-cases the whole record, then puts back the leading 'S', so only the hex digits are
    // lower-case.
    lower = String (lower).toLowerCase().replaceSection (0, 1, "S").toStdString();

    const Case cases[] = {
        { "last record ends the file", s1At0000, { { 0x0000, bytesAt0000 } } },
        { "records back to back", s1At0000 + s1At0010, { { 0x0000, bytesAt0000 }, { 0x0010, bytesAt0010 } } },
        { "lower-case digits", lower + "\n", { { 0x0000, bytesAt0000 } } },
        { "record without data is checked and dropped", "S1030020DC\n" + s1At0010 + "\n", { { 0x0010, bytesAt0010 } } },
        { "header and end records are passed over", "S00600004844521B\n" + s1At0010 + "\nS9030000FC\n", { { 0x0010, bytesAt0010 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QKFirmware fw (write (c.text).getFullPathName(), "ZDax");
        expectRecords (fw, c.records);
    }
}

TEST_F (FirmwareFiles, LaterCrcRecordReplacesEarlierOne)
{
    // The two SA records give mode then CRC. The second one, in lower-case hex, replaces the
    // first, and SA records add nothing to records.
    QKFirmware fw (write ("SA060112345678\n" + s1At0000 + "\nSA0602cafebabe\n").getFullPathName(), "ZDax");

    ASSERT_EQ (fw.records.size(), 1);
    EXPECT_TRUE (fw.hasCrc);
    EXPECT_EQ (fw.crcMode, 0x02);
    EXPECT_EQ (fw.crc, 0xCAFEBABEu);
}

// A damaged file must keep nothing: loading part of it would flash holes and report success.
TEST_F (FirmwareFiles, DamagedFilesKeepNoRecordsAndAreRefused)
{
    struct Case { const char* name; std::string content; };

    // MOT cases use CRLF line ends, and FM8 cases show that any byte outside a record, a line end
    // included, spoils the whole file.
    const Case cases[] = {
        { "checksum off by one", "S113000000112233445566778899AABBCCDDEEFFF5\r\n" + s1At0010 + "\r\n" },
        // 'G' would read as 0 and pass the checksum
        { "non-digit in address", "S113G00000112233445566778899AABBCCDDEEFFF4\r\n" + s1At0010 + "\r\n" },
        { "non-digit in data", s1At0010 + "\r\nS1130000G0112233445566778899AABBCCDDEEFFF4\r\n" },
        { "non-digit in count", "S1g3000000112233445566778899AABBCCDDEEFFF4\r\n" },
        { "non-digit in crc record", s1At0000 + "\r\nSA0601G2345678\r\n" },
        { "S3 record among S1", s1At0000 + "\r\nS3090000000001020304EC\r\n" },
        { "S3 records only", "S3090000000001020304EC\r\nS70500000000FA\r\n" },
        { "last record cut short", s1At0000 + "\r\n" + s1At0010.substr (0, 20) },
        { "short record at the very end", s1At0000 + "\r\nS1130010" },
        { "record cut short before the next line", s1At0000.substr (0, 20) + "\r\n" + s1At0010 + "\r\n" },
        { "count below address and checksum", "S1020000FD\r\n" + s1At0010 + "\r\n" },
        { "no data record", "S00600004844521B\r\nS9030000FC\r\n" },
        { "boot records with a line end after them", "$\x03\x30\x11\x22$\x04\x33\x00\x00\x12\n"s },
        { "boot record of length 0", "$\x03\x30\x11\x22$\x00$\x04\x33\x00\x00\x12"s },
        { "last boot record cut short", "$\x03\x30\x11\x22$\x04\x33\x00"s },
        { "stray byte between boot records", "$\x03\x30\x11\x22\x00$\x04\x33\x00\x00\x12"s },
        { "empty file", "" },
    };

    // One store serves every case, so each refused add must also leave it empty.
    QKFirmwares store;
    StringArray lines;
    qkSetLogTap ([&lines] (const String& line) { lines.add (line); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared per case, so the comparison below sees only this case's log output.
        lines.clear();
        const auto path = write (c.content).getFullPathName();

        QKFirmware fw (path, "ZDax");
        EXPECT_EQ (fw.records.size(), 0);

        EXPECT_FALSE (store.addFirmwareForDevModel (path, "ZDax"));
        // Exactly one error line is expected, with no success line before it.
        EXPECT_EQ (lines.joinIntoString ("\n"), "ZDax: Firmware " + path + " load error!");
        EXPECT_EQ (store.size(), 0);
        EXPECT_EQ (store.getFirmwareForDevModel ("ZDax"), nullptr);
    }
}

TEST_F (FirmwareFiles, PathsWithoutAFileGiveNoImage)
{
    // No file exists behind any of these: a missing name, a folder, a bare name with no folder,
    // and an empty path.
    const String paths[] = { folder.getChildFile ("missing.mot").getFullPathName(),
                             folder.getFullPathName(),
                             "fw_board.mot",
                             {} };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.toStdString());
        QKFirmware fw (path, "ZDax");
        EXPECT_TRUE (fw.fileName.isEmpty());
        EXPECT_EQ (fw.records.size(), 0);
        // The model is kept even though nothing was read.
        EXPECT_EQ (fw.devModel, "ZDax");
    }
}

TEST (FirmwareStore, LooksUpByModelIgnoringCase)
{
    QKFirmwares store;
    StringArray lines;
    qkSetLogTap ([&lines] (const String& line) { lines.add (line); });

    const auto mot = dataFile ("fw_board.mot").getFullPathName();
    const auto fm8 = dataFile ("fw_sections.fm8").getFullPathName();

    // The same file may be added for several models. Each success logs "<model>: Firmware (<type>)
    // <path> loaded successfully!".
    EXPECT_TRUE (store.addFirmwareForDevModel (mot, "ZDax"));
    EXPECT_TRUE (store.addFirmwareForDevModel (fm8, "MV Spot 150"));
    EXPECT_TRUE (store.addFirmwareForDevModel (fm8, "zdax"));
    qkSetLogTap ({});

    EXPECT_EQ (lines.joinIntoString ("\n"),
               "ZDax: Firmware (MOT) " + mot + " loaded successfully!\n"
               "MV Spot 150: Firmware (FM8) " + fm8 + " loaded successfully!\n"
               "zdax: Firmware (FM8) " + fm8 + " loaded successfully!");

    ASSERT_EQ (store.size(), 3);
    auto* board = store[0];
    auto* spot = store[1];

    EXPECT_EQ (store.getFirmwareForDevModel ("ZDax"), board);
    // Lookup ignores case and returns the first match in insertion order, so store[2] is never
    // found by name.
    EXPECT_EQ (store.getFirmwareForDevModel ("ZDAX"), board);   // the later "zdax" image is shadowed
    EXPECT_EQ (store.getFirmwareForDevModel ("mv spot 150"), spot);
    EXPECT_EQ (store.getFirmwareForDevModel ("MV Spot"), nullptr);
    // Names are matched whole: no prefix matching and no trimming of spaces.
    EXPECT_EQ (store.getFirmwareForDevModel ("ZDax "), nullptr);
    EXPECT_EQ (store[3], nullptr);

    std::vector<QKFirmware*> walked;
    for (auto* fw : store)
        walked.push_back (fw);
    EXPECT_EQ (walked, (std::vector<QKFirmware*> { board, spot, store[2] }));

    store.clear();
    EXPECT_EQ (store.size(), 0);
    EXPECT_EQ (store.getFirmwareForDevModel ("ZDax"), nullptr);
}

// A port programming a fixture holds its image while the page may clear the store for another update.
TEST (FirmwareStore, SharedImageOutlivesClear)
{
    std::shared_ptr<QKFirmware> held;

    {
        QKFirmwares store;
        ASSERT_TRUE (store.addFirmwareForDevModel (dataFile ("fw_sections.fm8").getFullPathName(), "MV Spot"));
        // Shared lookup also ignores case and hands out shared ownership of the same object the
        // raw lookup returns.
        held = store.getSharedFirmwareForDevModel ("mv spot");
        ASSERT_NE (held, nullptr);
        EXPECT_EQ (held.get(), store.getFirmwareForDevModel ("MV Spot"));
        store.clear();
        EXPECT_EQ (store.getSharedFirmwareForDevModel ("MV Spot"), nullptr);
    }

    // The store is destroyed by now, yet the held image still has all 7 records.
    ASSERT_EQ (held->records.size(), 7);
    EXPECT_EQ (bytesOf (*held->records[6]), (Bytes { 0x24, 0x01, 0x36 }));
}

TEST (Firmware, HexPairsInEitherCase)
{
    struct Case { char high, low; uint8 value; };
    const Case cases[] = { { '0', '0', 0x00 }, { '9', 'A', 0x9A }, { 'F', 'F', 0xFF },
                           { 'a', 'b', 0xAB }, { 'c', '7', 0xC7 }, { 'f', 'e', 0xFE } };

    // The value is high digit times 16 plus low digit. For example, 'c','7' gives 12 * 16 + 7 =
    // 0xC7.
    for (const auto& c : cases)
        EXPECT_EQ (QKFirmware::aHex8ToInt ((uint8) c.high, (uint8) c.low), c.value) << c.high << c.low;
}

TEST_F (FirmwareFiles, BytesReadInPlaceOfTheImageLeaveNothingOfItBehind)
{
    QKFirmware fw (dataFile ("fw_board.mot").getFullPathName(), "ZDax");
    ASSERT_FALSE (fw.records.isEmpty());
    ASSERT_TRUE (fw.hasCrc);

    // A damaged boot-record file: no records, no CRC of the image before.
    const auto damaged = "$\x03\x30\x11\x22$\x04\x33\x00"s;
    // Reading new content into the same object replaces type, records and CRC. A damaged read
    // leaves it empty rather than keeping the MOT image.
    fw.readContent (damaged.data(), damaged.size());
    EXPECT_EQ (fw.getFWTypeDescription(), "FM8");
    EXPECT_TRUE (fw.records.isEmpty());
    EXPECT_FALSE (fw.hasCrc);

    const auto mot = s1At0000 + "\r\n";
    fw.readContent (mot.data(), mot.size());
    EXPECT_EQ (fw.getFWTypeDescription(), "MOT");
    expectRecords (fw, { { 0x0000, bytesAt0000 } });
}
