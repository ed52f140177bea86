/*
 * Tests the tool's Z-Dax firmware updater against a simulated board bootloader, frame by frame and
 * with controlled times. BoardFirmwareTest builds the namespace, a temporary HOME, the board peer,
 * a log capture and the tool's database with one board interface. Tests then call start() and
 * pollAt() with explicit millisecond times; settle() after each call waits until everything it
 * queued has made its round trip. Helpers build MOT images and S-record files and predict the
 * flash contents. Checks compare exact frames, the board's flash and bootloader counters, and the
 * updater's state, status and progress. BoardFirmwareStepTest adds a MainComponent and runs the
 * update as the ZDAX_FW_UPDATE command with its progress window.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "QKCOM.h"
#include "QKFirmware.h"
#include "QKProgressWindow.h"
#include "UXAppDB.h"
#include "TestSupport.h"
#include "sim/SimBytes.h"
#include "sim/SimZDaxBoardPeer.h"

#include <dlfcn.h>
#include <functional>
#include <optional>

// The board firmware update over UDP: the tool in the test's namespace, the simulated
// board's bootloader in a peer namespace at 198.18.41.2. The updater is driven with
// explicit times; every poll is followed by the round trip of what it sent.

namespace
{
    using Bytes = std::vector<uint8>;

    constexpr int netNumber = 41;
    const uint8 boardMacBytes[6] { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 };

    // Both sides of every frame comparison go through hex(), so the textual format is the same
    // whatever spacing simHex accepted.
    std::string hex (const Bytes& b)
    {
        return String::toHexString (b.data(), (int) b.size()).toUpperCase().toStdString();
    }

    std::string hex (const char* text) { return hex (simHex (text)); }

    // Reads four bytes from `at` as a little-endian value; the caller must make sure at + 3 is
    // inside b. For the Enable frame "00 0A D4 A9 08 00 00 00 ..." le32 at 4 gives 8.
    uint32 le32 (const Bytes& b, size_t at)
    {
        return (uint32) b[at] | (uint32) b[at + 1] << 8 | (uint32) b[at + 2] << 16 | (uint32) b[at + 3] << 24;
    }

    // Bytes that never end in 0xFF, so an image keeps the length it is given.
    Bytes counting (size_t n, uint8 seed = 0)
    {
        // i + seed modulo 251 gives 0 to 250, so no byte is 0xFF. With seed 3 the bytes run 3, 4,
        // … 250, 0, 1, ….
        Bytes b (n);
        for (size_t i = 0; i < n; ++i)
            b[i] = (uint8) ((i + seed) % 251);
        return b;
    }

    struct Rec
    {
        uint32 address;
        Bytes bytes;
    };

    // An image as the file reader leaves it: kind MOT, the records in file order.
    std::unique_ptr<QKFirmware> motImage (const std::vector<Rec>& records, uint8 crcMode = 0,
                                          std::optional<uint32> crc = std::nullopt)
    {
        // Empty path, device model "ZDax"; the records are added in the order given, so tests can
        // supply overlapping or out-of-order records.
        auto fw = std::make_unique<QKFirmware> (String(), "ZDax");
        for (auto& r : records)
            fw->records.add (new QKFWRecord (r.address, r.bytes.data(), r.bytes.size()));
        fw->crcMode = crcMode;
        // hasCrc is set only when a CRC is given, which lets a test build a CRC mode without a
        // CRC.
        if (crc)
        {
            fw->crc = *crc;
            fw->hasCrc = true;
        }
        return fw;
    }

    // What the board's flash must hold: 0xFF with the records over it, `size` bytes.
    Bytes expectedImage (const std::vector<Rec>& records, size_t size)
    {
        // Later records overwrite earlier ones, and bytes at or past `size` are dropped. For the
        // gap case, 1024 bytes of 0x11 at 0 and 1024 bytes at 0x800 with size 3072 leave 0x400 to
        // 0x7FF as 0xFF.
        Bytes image (size, 0xFF);
        for (auto& r : records)
            for (size_t i = 0; i < r.bytes.size() && r.address + i < size; ++i)
                image[r.address + i] = r.bytes[i];
        return image;
    }

    // Motorola S1 records of 16 bytes each, then S9.
    String sRecordFile (const std::vector<Rec>& records)
    {
        // The S0 header line and the S9 terminator are fixed text, and each record is cut into
        // lines of at most 16 bytes.
        String text ("S00600004844521B\r\n");
        for (auto& r : records)
        {
            for (size_t at = 0; at < r.bytes.size(); at += 16)
            {
                const size_t n = jmin ((size_t) 16, r.bytes.size() - at);
                const uint32 address = r.address + (uint32) at;
                // The count byte is n + 3: two address bytes, n data bytes and the checksum. Only
                // the low 16 bits of the address are written, so records must sit below 0x10000.
                Bytes body { (uint8) (n + 3), (uint8) (address >> 8), (uint8) address };
                body.insert (body.end(), r.bytes.begin() + (std::ptrdiff_t) at, r.bytes.begin() + (std::ptrdiff_t) (at + n));
                unsigned sum = 0;
                for (auto b : body)
                    sum += b;
                // The checksum is the ones' complement of the low byte of the sum of count,
                // address and data bytes.
                body.push_back ((uint8) ~sum);
                text << "S1" << String::toHexString (body.data(), (int) body.size(), 0).toUpperCase() << "\r\n";
            }
        }
        return text + "S9030000FC\r\n";
    }

    struct BoardFirmwareTest : ::testing::Test
    {
        void SetUp() override
        {
            // HOME points at the temporary directory for as long as env lives; TearDown deletes
            // that directory afterwards.
            ASSERT_TRUE (qktest::enterPrivateNetwork());
            home.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", home.getFile().getFullPathName());

            net = std::make_unique<PeerNetwork> (netNumber);
            ASSERT_TRUE (net->ok()) << net->error();
            peer = std::make_unique<SimZDaxBoardPeer> (*net);
            ASSERT_TRUE (peer->ok());

            log = std::make_unique<qktest::LogCapture>();
            db = std::make_unique<AppDB>();
            // Registers the board in the tool's interface list at the peer's address with the
            // fixed MAC. The returned pointer is not owned here.
            board = static_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->udZDaxInterface (net->peerAddress, MACAddress (boardMacBytes), 1));
            ASSERT_NE (board, nullptr);
        }

        void TearDown() override
        {
            // The database goes first, then the log capture, the peer and the network, before
            // HOME's directory is deleted.
            db.reset();
            log.reset();
            peer.reset();
            net.reset();
            home.getFile().deleteRecursively();
        }

        QKCOM& com() { return *appDB->com; }

        template <typename Fn>
        auto onBoard (Fn&& fn) { return peer->withBoard (std::forward<Fn> (fn)); }

        // Returns once everything queued so far has reached the board and its replies are in.
        // Once a round trip has been lost the test is over: nothing waits any more.
        void settle()
        {
            // Once a round trip has been lost, a second 30 s wait would only repeat the failure.
            if (HasFatalFailure())
                return;
            const int before = log->count ("COM command success");
            // The marker frame travels after everything already queued. The wait ends when the
            // count of "COM command success" log lines grows past its value from before, up to 30
            // s.
            com().addRawFrameToTXQueue (net->peerAddress, MemoryBlock (SimZDaxBoardPeer::marker.data(), SimZDaxBoardPeer::marker.size()));
            ASSERT_TRUE (qktest::pumpUntil ([&] { return log->count ("COM command success") > before; }, 30000));
        }

        bool start (QKFirmware* fw, uint32 now)
        {
            // settle() runs even when the start was refused, so the following check of frameCount
            // sees every frame that might have gone out.
            const bool started = com().startFirmwareUpdate (board, fw, now);
            settle();
            return started;
        }

        void pollAt (uint32 now)
        {
            com().pollFirmwareUpdate (now);
            settle();
        }

        size_t frameCount() { return peer->firmwareFrames().size(); }
        Bytes lastFrame() { auto f = peer->firmwareFrames(); return f.empty() ? Bytes() : f.back(); }

        // Offset of the last frame when it is a Block, else -1.
        int64 lastBlockOffset()
        {
            // A Block must be longer than 10 bytes with 0xA5 at byte 3, and its offset is the
            // little-endian value at bytes 6 to 9. For the last Block of the 2500-byte image, "01
            // D0 D4 A5 00 00 00 08 00 00", that gives 0x800.
            const auto f = lastFrame();
            return f.size() > 10 && f[3] == 0xA5 ? (int64) le32 (f, 6) : -1;
        }

        // Polls every 5 ms until the condition holds; returns the time of the last poll.
        uint32 pollUntil (uint32 now, const std::function<bool()>& condition, int maxPolls = 5000)
        {
            // Time moves on before each poll, and the returned time is that of the last poll, or
            // `now` unchanged if the condition already held. The default 5000 polls cover 25 s of
            // update time.
            while (! condition() && maxPolls-- > 0 && ! HasFatalFailure())
                pollAt (now += 5);
            EXPECT_TRUE (condition()) << "condition not reached by " << now;
            return now;
        }

        // Runs the update to its end; while nothing is sent, time moves on in 100 ms steps.
        uint32 runToEnd (uint32 now, int maxPolls = 20000)
        {
            // Each poll advances time 5 ms. When it sends nothing, 95 ms more are added, so idle
            // waits such as the 500 ms and 2000 ms resend delays pass in 100 ms steps.
            while (com().isFirmwareUpdateActive() && maxPolls-- > 0 && ! HasFatalFailure())
            {
                const size_t before = frameCount();
                pollAt (now += 5);
                if (frameCount() == before)
                    now += 95;
            }
            EXPECT_FALSE (com().isFirmwareUpdateActive());
            return now;
        }

        Bytes flash (size_t n)
        {
            // Copies only the first n bytes of the simulated flash, for comparison with an image
            // of that size.
            return onBoard ([n] (SimZDaxBoard& b) { return Bytes (b.boot.flash.begin(), b.boot.flash.begin() + (std::ptrdiff_t) n); });
        }

        void expectCompletedWith (const Bytes& image)
        {
            // Besides the state and text, the board must have validated the image, taken the
            // announced size and refused no frame.
            EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwCompleted);
            EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update completed");
            EXPECT_TRUE (flash (image.size()) == image) << "the board's flash differs from the image";
            onBoard ([&] (SimZDaxBoard& b)
            {
                EXPECT_TRUE (b.boot.validated);
                EXPECT_EQ (b.boot.imageSize, image.size());
                EXPECT_EQ (b.boot.badFrames, 0);
            });
        }

        void expectFailed (const String& reason)
        {
            EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwFailed);
            EXPECT_EQ (com().getFirmwareUpdateStatus(), reason);
            // The failure reason must appear both in the status and in the log line that starts
            // with "Z-Dax firmware update failed: ".
            EXPECT_TRUE (log->contains ("Z-Dax firmware update failed: " + reason));
        }

        TemporaryFile home;
        std::unique_ptr<qktest::ScopedEnv> env;
        std::unique_ptr<PeerNetwork> net;
        std::unique_ptr<SimZDaxBoardPeer> peer;
        std::unique_ptr<qktest::LogCapture> log;
        std::unique_ptr<AppDB> db;
        QKZDaxRDMInterface* board = nullptr;
    };
}

TEST_F (BoardFirmwareTest, FramesAreByteExactAndTheFlashTakesTheImage)
{
    // One Block carries all eight bytes, so each case sends exactly Enable, Block and FinalCRC.
    const Bytes data = simHex ("01 02 03 04 05 06 07 08");
    struct Case { uint8 mode; std::optional<uint32> crc; const char* block; const char* finalCrc; };
    const Case cases[] = {
        // Mode 0: the FinalCRC carries the CRC-32 of the image, 0x3FCA88C5.
        { 0, std::nullopt, "00 14 D4 A5 00 00 00 00 00 00 01 02 03 04 05 06 07 08 EA 3F FA EC",
                           "00 0E D4 A7 08 00 00 00 C5 88 CA 3F 3F 70 BF 05" },
        // Another mode: every Block carries it, the FinalCRC carries the file's CRC.
        { 1, 0x12345678u,  "00 14 D4 A5 00 01 00 00 00 00 01 02 03 04 05 06 07 08 6F E6 6C 31",
                           "00 0E D4 A7 08 00 00 00 78 56 34 12 04 6E 50 A2" },
    };

    // Progress reads 0 before any update has started.
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.0f) << "before the first start";
    uint32 t = 1000;

    for (auto& c : cases)
    {
        auto fw = motImage ({ { 0, data } }, c.mode, c.crc);
        const size_t first = frameCount();

        ASSERT_TRUE (start (fw.get(), t));
        EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwWaitingForBootloader);
        EXPECT_EQ (com().getFirmwareUpdateStatus(), "Waiting for Z-Dax bootloader ...");

        // Each 5 ms poll takes in the reply that settle() brought back and sends the next frame.
        // That moves the update from waiting to programming, to validating with progress 1, and
        // then to completed.
        pollAt (t += 5);
        EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwProgramming);
        EXPECT_EQ (com().getFirmwareUpdateStatus(), "Programming Z-Dax firmware ...");
        EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.0f);

        pollAt (t += 5);
        EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwValidating);
        EXPECT_EQ (com().getFirmwareUpdateStatus(), "Validating Z-Dax firmware ...");
        EXPECT_EQ (com().getFirmwareUpdateProgress(), 1.0f);

        pollAt (t += 5);
        expectCompletedWith (data);
        // The bootloader took the CRC mode the image carries.
        EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.crcMode; }), c.mode);

        const auto frames = peer->firmwareFrames();
        ASSERT_EQ (frames.size(), first + 3);
        // Both cases send the same Enable, because the image and its announced size of 8 are the
        // same.
        EXPECT_EQ (hex (frames[first]), hex ("00 0A D4 A9 08 00 00 00 16 0B 7E F0"));
        EXPECT_EQ (hex (frames[first + 1]), hex (c.block));
        EXPECT_EQ (hex (frames[first + 2]), hex (c.finalCrc));

        com().resetFirmwareUpdate();
        EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
        EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update completed") << "reset keeps the text";
        // The next case starts well after this one's times.
        t += 1000;
    }
}

TEST_F (BoardFirmwareTest, TheImageIsFlattenedFromItsRecords)
{
    auto tail = counting (1024, 3);
    // The tail image ends at 0x800 + 1024 = 3072.
    tail.back() = 0x42;
    struct Case { const char* name; std::vector<Rec> records; uint32 size; std::vector<uint32> blocks; };
    // Expected sizes drop trailing 0xFF and round up to a multiple of 4. 0x1000 plus A1 A2 A3 is
    // 0x1003, which becomes 0x1004. Overlapping records at 0 and 2 agree on 30 40 and end at 6,
    // which becomes 8. Blocks start every 0x400 from 0, even across gaps.
    const Case cases[] = {
        { "gap between records", { { 0, Bytes (1024, 0x11) }, { 0x800, tail } }, 3072, { 0, 0x400, 0x800 } },
        { "trailing 0xFF dropped, padded to 4", { { 0x1000, simHex ("A1 A2 A3 FF FF") } }, 0x1004, { 0, 0x400, 0x800, 0xC00, 0x1000 } },
        { "same value twice", { { 0, simHex ("10 20 30 40") }, { 2, simHex ("30 40 50 60") } }, 8, { 0 } },
        { "2500 bytes", { { 0, counting (2500) } }, 2500, { 0, 0x400, 0x800 } },
    };

    uint32 t = 1000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Offsets recorded by earlier cases are cleared, so each case's Block list stands alone.
        onBoard ([] (SimZDaxBoard& b) { b.boot.blockOffsets.clear(); });
        auto fw = motImage (c.records);
        ASSERT_TRUE (start (fw.get(), t));
        // The announced size sits at bytes 4 to 7 of the Enable, the only frame sent by start().
        EXPECT_EQ (le32 (lastFrame(), 4), c.size) << "announced size";
        t = runToEnd (t) + 1000;

        expectCompletedWith (expectedImage (c.records, c.size));
        EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.blockOffsets; }), c.blocks);
    }

    // The last Block of the 2500-byte image: 452 bytes, frame of 466 with L = 464.
    const auto frames = peer->firmwareFrames();
    // The last frame is the FinalCRC, so the one before it is the last Block. It holds 2500 −
    // 0x800 = 452 data bytes, and its L field 0x01D0 is 464.
    const auto& lastBlock = frames[frames.size() - 2];
    EXPECT_EQ (lastBlock.size(), 466u);
    EXPECT_EQ (hex (Bytes (lastBlock.begin(), lastBlock.begin() + 10)), hex ("01 D0 D4 A5 00 00 00 08 00 00"));

    // A 1-byte record at the last address of 1 MiB makes an image of 1 MiB.
    auto top = motImage ({ { 0xFFFFF, simHex ("5A") } });
    ASSERT_TRUE (start (top.get(), t));
    EXPECT_EQ (hex (lastFrame()), hex (qkComFirmwareEnableFrame (0x100000)));
}

TEST_F (BoardFirmwareTest, ImagesThatCannotBeFlashedAreRefused)
{
    struct Case { const char* name; std::function<std::unique_ptr<QKFirmware>()> make; };
    // Refused cases include the ones below. A record at 0x100000 starts past the last flash
    // address, and 0xFFC00 + 0x401 = 0x100001 runs one byte past it. Conflicting bytes disagree at
    // address 1, with 02 against 03. An all-0xFF image is empty once trailing 0xFF is dropped.
    const Case cases[] = {
        { "no image", [] { return std::unique_ptr<QKFirmware>(); } },
        { "an FM8 image", [] { auto fw = motImage ({ { 0, simHex ("24 03 30 11 22") } }); fw->fwType = 1; return fw; } },
        { "no records", [] { return motImage ({}); } },
        { "only an empty record", [] { return motImage ({ { 0, {} } }); } },
        { "a record at 1 MiB", [] { return motImage ({ { 0x100000, simHex ("00") } }); } },
        { "a record running past 1 MiB", [] { return motImage ({ { 0xFFC00, Bytes (0x401, 0) } }); } },
        { "conflicting bytes", [] { return motImage ({ { 0, simHex ("01 02") }, { 1, simHex ("03") } }); } },
        { "all 0xFF", [] { return motImage ({ { 0, Bytes (16, 0xFF) } }); } },
        { "a CRC mode without a CRC", [] { return motImage ({ { 0, simHex ("01 02 03 04") } }, 2); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fw = c.make();
        const size_t before = frameCount();
        // A refused image is reported through the state and status at once, and no frame goes out.
        EXPECT_FALSE (start (fw.get(), 1000));
        expectFailed ("Invalid or unsupported Z-Dax firmware image");
        EXPECT_FALSE (com().isFirmwareUpdateActive());
        EXPECT_EQ (frameCount(), before) << "nothing is sent";
    }

    // A null board changes nothing.
    com().resetFirmwareUpdate();
    auto good = motImage ({ { 0, simHex ("01 02 03 04") } });
    // A null board is refused without moving the state off idle. The status keeps the text left by
    // the last failure.
    EXPECT_FALSE (com().startFirmwareUpdate (nullptr, good.get(), 1000));
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Invalid or unsupported Z-Dax firmware image");

    // After a failure a new start works.
    EXPECT_TRUE (start (good.get(), 2000));
    runToEnd (2000);
    expectCompletedWith (simHex ("01 02 03 04"));
}

// A board that never answers: 15 Enable frames 500 ms apart, across the counter's wrap.
TEST_F (BoardFirmwareTest, TheEnableIsResentEvery500msAndTheBootloaderTimesOut)
{
    // t0 is 4096 ms before the millisecond counter wraps, so the resends from k = 9 (4500 ms)
    // onwards happen after the wrap. The timing must be computed with unsigned wrap-around.
    onBoard ([] (SimZDaxBoard& b) { b.boot.silent = true; });
    auto fw = motImage ({ { 0, counting (64) } });
    const uint32 t0 = 0xFFFFF000u;

    ASSERT_TRUE (start (fw.get(), t0));
    for (uint32 k = 1; k <= 14; ++k)
    {
        // One millisecond early sends nothing; exactly 500 × k after the start sends the k-th
        // resend.
        pollAt (t0 + 500 * k - 1);
        EXPECT_EQ (frameCount(), k) << "no resend before 500 ms";
        pollAt (t0 + 500 * k);
        EXPECT_EQ (frameCount(), k + 1);
    }

    // The timeout falls 7500 ms after the start, after the first Enable plus its 14 resends.
    pollAt (t0 + 7499);
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwWaitingForBootloader);
    pollAt (t0 + 7500);
    expectFailed ("Z-Dax bootloader timeout");

    const auto frames = peer->firmwareFrames();
    ASSERT_EQ (frames.size(), 15u);
    // Every resend is byte-identical to the first Enable for the 64-byte image.
    for (auto& f : frames)
        EXPECT_EQ (hex (f), hex (qkComFirmwareEnableFrame (64)));
}

TEST_F (BoardFirmwareTest, BlocksAndTheFinalCrcGetFourResendsThenTheUpdateFails)
{
    struct Case { const char* name; std::function<void (SimZDaxBoard&)> lose; uint32 interval; uint8 type; const char* reason; };
    // Block resends wait 2000 ms and FinalCRC resends 500 ms. Losing the Block at 0x400 99 times
    // means no resend is ever answered.
    const Case cases[] = {
        { "block", [] (SimZDaxBoard& b) { b.boot.loseBlockAt[0x400] = 99; }, 2000, 0xA5, "Z-Dax firmware block timeout" },
        { "final CRC", [] (SimZDaxBoard& b) { b.boot.loseFinalCrc = true; }, 500, 0xA7, "Z-Dax final CRC timeout" },
    };

    uint32 t = 1000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        onBoard (c.lose);
        auto fw = motImage ({ { 0, counting (2048) } });
        ASSERT_TRUE (start (fw.get(), t));

        // The frame that is lost: the second Block, or the FinalCRC.
        const uint32 ts = pollUntil (t, [&] { auto f = lastFrame(); return f.size() > 3 && f[3] == c.type && (c.type != 0xA5 || le32 (f, 6) == 0x400); });
        const auto lost = lastFrame();
        const size_t sent = frameCount();

        for (uint32 k = 1; k <= 4; ++k)
        {
            // Each of the four resends comes exactly one interval after the previous one, never 1
            // ms early, and repeats the lost frame byte for byte.
            pollAt (ts + c.interval * k - 1);
            EXPECT_EQ (frameCount(), sent + k - 1);
            pollAt (ts + c.interval * k);
            ASSERT_EQ (frameCount(), sent + k);
            EXPECT_EQ (hex (lastFrame()), hex (lost));
        }

        // Five intervals after the first send, with no fifth resend, the update fails: for the
        // Block at ts + 10000, for the FinalCRC at ts + 2500.
        pollAt (ts + c.interval * 5 - 1);
        EXPECT_TRUE (com().isFirmwareUpdateActive());
        pollAt (ts + c.interval * 5);
        expectFailed (c.reason);
        EXPECT_EQ (frameCount(), sent + 4);

        // The losses are removed, so the next case's board answers normally.
        onBoard ([] (SimZDaxBoard& b) { b.boot.loseBlockAt.clear(); b.boot.loseFinalCrc = false; });
        t = ts + 20000;
    }
}

TEST_F (BoardFirmwareTest, AnAcknowledgementOfAnotherOffsetIsIgnored)
{
    // The board acknowledges Block 0 with offset 0x400, which the updater must not take as an
    // acknowledgement of Block 0.
    onBoard ([] (SimZDaxBoard& b) { b.boot.ackOffsetFor[0] = 0x400; });
    const auto data = counting (2048);
    auto fw = motImage ({ { 0, data } });

    ASSERT_TRUE (start (fw.get(), 1000));
    pollAt (1005);                          // Block 0 goes out; its ack names 0x400
    pollAt (1010);
    EXPECT_EQ (frameCount(), 2u) << "the ack moved nothing";
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.0f);
    pollAt (3004);
    EXPECT_EQ (frameCount(), 2u);
    pollAt (3005);                          // 2000 ms after it was sent
    // The Block at 0 is sent again, and the board records offsets 0, 0 and then 0x400.
    EXPECT_EQ (lastBlockOffset(), 0);

    runToEnd (3005);
    expectCompletedWith (data);
    EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.blockOffsets; }), (std::vector<uint32> { 0, 0, 0x400 }));
}

TEST_F (BoardFirmwareTest, RepliesThatDoNotFitAreIgnored)
{
    // A silent board sends no replies, so every reply here is built by hand and fed straight into
    // analyzeRXFrame.
    onBoard ([] (SimZDaxBoard& b) { b.boot.silent = true; });
    auto fw = motImage ({ { 0, counting (2048) } });
    ASSERT_TRUE (start (fw.get(), 1000));

    auto deliver = [&] (const char* bytes, const String& from)
    {
        const auto d = simHex (bytes);
        // The frame gets the sender's address and port 4150, as if it had come over the network.
        QKComFrame f (d.size(), false);
        std::memcpy (f.bytes(), d.data(), d.size());
        f.peerAddress = from;
        f.peerPort = 4150;
        com().analyzeRXFrame (&f);
    };

    // While the Enable is out: a Block ack, a FinalCRC ack, an error reply, and an
    // Enable ack from another address.
    deliver ("00 0A D5 01 00 A5 00 00 00 00 00 00", net->peerAddress);
    deliver ("00 04 D5 01 00 A7", net->peerAddress);
    deliver ("00 01 99", net->peerAddress);
    deliver ("00 04 D5 01 00 A9", "198.18.41.9");
    // None of the four replies fit the outstanding Enable, so the state stays waiting and only the
    // first Enable has been sent.
    pollAt (1005);
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwWaitingForBootloader);
    EXPECT_EQ (frameCount(), 1u);

    // The same Enable acknowledgement, now from the board's own address, moves the update to
    // programming, and the next poll sends Block 0.
    deliver ("00 04 D5 01 00 A9", net->peerAddress);
    pollAt (1010);
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwProgramming);
    EXPECT_EQ (lastBlockOffset(), 0);

    // A Block ack too short to carry its offset, and one from another address.
    deliver ("00 08 D5 01 00 A5 00 00 00 00", net->peerAddress);
    deliver ("00 0A D5 01 00 A5 00 00 00 00 00 00", "198.18.41.9");
    pollAt (1015);
    // Neither acknowledgement advanced the transfer: no Block at 0x400 went out and progress is
    // still 0.
    EXPECT_EQ (frameCount(), 2u);
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.0f);
}

TEST_F (BoardFirmwareTest, AnErrorReplyRewindsToTheStartOfItsEraseSector)
{
    const auto data = counting (0x18400);
    struct Case { uint32 at, back; };
    // 0x5400 and 0x9C00 rewind to 0x4000 and 0x8000, but 0x18000 rewinds to 0x10000 rather than to
    // itself, so the sector holding it starts lower.
    const Case cases[] = { { 0x5400, 0x4000 }, { 0x9C00, 0x8000 }, { 0x18000, 0x10000 } };

    uint32 t = 1000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        // One error reply at the case's offset, with the board's error count reset for this case.
        onBoard ([&] (SimZDaxBoard& b) { b.boot.errorsAt[c.at] = 1; b.boot.errorReplies = 0; });
        auto fw = motImage ({ { 0, data } });
        ASSERT_TRUE (start (fw.get(), t));

        const uint32 te = pollUntil (t, [&] { return onBoard ([] (SimZDaxBoard& b) { return b.boot.errorReplies; }) == 1; });
        EXPECT_EQ (lastBlockOffset(), c.at);
        const size_t sent = frameCount();

        // The poll that takes the error sends nothing. The rewound Block waits 500 ms from then,
        // until te + 505.
        pollAt (te + 5);                    // the error is taken: nothing is sent
        pollAt (te + 504);
        EXPECT_EQ (frameCount(), sent);
        // During the wait, progress has already fallen back to the sector start, for example
        // 0x4000 / 0x18400 ≈ 0.165.
        EXPECT_FLOAT_EQ (com().getFirmwareUpdateProgress(), (float) c.back / (float) data.size());
        pollAt (te + 505);
        ASSERT_EQ (frameCount(), sent + 1);
        EXPECT_EQ (lastBlockOffset(), c.back);

        t = runToEnd (te + 505) + 1000;
        expectCompletedWith (data);
    }
}

TEST_F (BoardFirmwareTest, ErrorRepliesCountUntilTheTransferReachesASectorStart)
{
    const auto data = counting (0x8400);

    // Nine errors in the sector at 0x4000 (two in a row at its start), each followed by an
    // acknowledged resend; reaching 0x6000 clears the count, so nine more there are fine.
    auto nineIn = [] (uint32 sector)
    {
        // Two errors at the sector start plus one at each of the seven later Blocks in the 0x2000
        // range, 0x400 to 0x1C00 past the start: nine in all.
        std::map<uint32, int> errors { { sector, 2 } };
        for (uint32 at = sector + 0x400; at < sector + 0x2000; at += 0x400)
            errors[at] = 1;
        return errors;
    };

    onBoard ([&] (SimZDaxBoard& b)
    {
        b.boot.errorsAt = nineIn (0x4000);
        for (auto& e : nineIn (0x6000))
            b.boot.errorsAt.insert (e);
    });
    auto fw = motImage ({ { 0, data } });
    ASSERT_TRUE (start (fw.get(), 1000));
    const uint32 t = runToEnd (1000);
    expectCompletedWith (data);
    // The 18 error replies are nine in each sector; no limit is reached because the count restarts
    // at 0x6000.
    EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.errorReplies; }), 18);

    // A tenth error before the next sector start ends the update.
    onBoard ([&] (SimZDaxBoard& b)
    {
        b.boot.errorsAt = nineIn (0x4000);
        // Three errors at 0x4000 plus seven more make ten. The tenth is the one at 0x5C00, the
        // last Block of the sector, which is why the transfer ends there.
        b.boot.errorsAt[0x4000] = 3;
        b.boot.errorReplies = 0;
    });
    ASSERT_TRUE (start (fw.get(), t + 1000));
    runToEnd (t + 1000);
    expectFailed ("Z-Dax flash erase/program error");
    EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.errorReplies; }), 10);
    EXPECT_EQ (lastBlockOffset(), 0x5C00);
}

TEST_F (BoardFirmwareTest, LateAndDoubledRepliesAreTakenOnce)
{
    const auto data = counting (2048);
    auto fw = motImage ({ { 0, data } });
    auto offsets = [&] { return onBoard ([] (SimZDaxBoard& b) { return b.boot.blockOffsets; }); };

    // Every reply twice.
    onBoard ([] (SimZDaxBoard& b) { b.boot.answerTwice = true; });
    ASSERT_TRUE (start (fw.get(), 1000));
    uint32 t = runToEnd (1000);
    expectCompletedWith (data);
    EXPECT_EQ (offsets(), (std::vector<uint32> { 0, 0x400 }));
    // The whole bootloader state is reset between scenarios, so held replies and counters do not
    // carry over.
    onBoard ([] (SimZDaxBoard& b) { b.boot = {}; });

    // The Enable answered only after its resend.
    onBoard ([] (SimZDaxBoard& b) { b.boot.holdReplies = 1; });
    t += 1000;
    ASSERT_TRUE (start (fw.get(), t));
    pollAt (t + 500);
    ASSERT_TRUE (peer->sendHeldReplies());
    settle();
    t = runToEnd (t + 500);
    expectCompletedWith (data);
    EXPECT_EQ (offsets(), (std::vector<uint32> { 0, 0x400 }));
    EXPECT_EQ (onBoard ([] (SimZDaxBoard& b) { return b.boot.enableFrames; }), 2);
    onBoard ([] (SimZDaxBoard& b) { b.boot = {}; });

    // The first Block and its resend both answered only after the resend.
    onBoard ([] (SimZDaxBoard& b) { b.boot.holdAckAt[0] = 2; });
    t += 1000;
    ASSERT_TRUE (start (fw.get(), t));
    pollAt (t + 5);
    pollAt (t + 2005);
    ASSERT_TRUE (peer->sendHeldReplies());
    settle();
    pollAt (t + 2010);
    EXPECT_EQ (lastBlockOffset(), 0x400);
    runToEnd (t + 2010);
    expectCompletedWith (data);
    EXPECT_EQ (offsets(), (std::vector<uint32> { 0, 0, 0x400 }));
}

// After an error reply no Block is in flight: a late acknowledgement of the sector's first
// Block must not let the transfer skip it, or the spoilt sector is never erased again.
TEST_F (BoardFirmwareTest, ALateAcknowledgementAfterARewindDoesNotSkipTheSectorStart)
{
    const auto data = counting (0x4800);
    // Data runs to 0x4800, so 0x4000 and 0x4400 are the last two Blocks. The first acknowledgement
    // of 0x4000 is held, and 0x4400 is refused once.
    onBoard ([] (SimZDaxBoard& b) { b.boot.holdAckAt[0x4000] = 1; b.boot.errorsAt[0x4400] = 1; });
    auto fw = motImage ({ { 0, data } });
    ASSERT_TRUE (start (fw.get(), 1000));

    const uint32 ta = pollUntil (1000, [&] { return lastBlockOffset() == 0x4000; });
    pollAt (ta + 2000);                     // resent and acknowledged
    pollAt (ta + 2005);                     // 0x4400 out, refused
    EXPECT_EQ (lastBlockOffset(), 0x4400);
    pollAt (ta + 2010);                     // rewound to 0x4000
    ASSERT_TRUE (peer->sendHeldReplies());  // the first ack of 0x4000 arrives now
    settle();
    const size_t sent = frameCount();
    pollAt (ta + 2015);
    pollAt (ta + 2509);
    // The late acknowledgement of 0x4000 arrives after the rewind, so nothing is sent during the
    // 500 ms wait. At ta + 2510 the Block resent is 0x4000, not the next one.
    EXPECT_EQ (frameCount(), sent);
    pollAt (ta + 2510);
    EXPECT_EQ (lastBlockOffset(), 0x4000);

    runToEnd (ta + 2510);
    expectCompletedWith (data);
}

TEST_F (BoardFirmwareTest, ProgressCancelAndAStartWhileRunning)
{
    const auto data = counting (2048);
    auto fw = motImage ({ { 0, data } });
    auto other = motImage ({ { 0, Bytes (64, 0x00) } });

    ASSERT_TRUE (start (fw.get(), 1000));
    pollAt (1005);
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.0f);
    pollAt (1010);
    // Two 1024-byte Blocks: once Block 0 is acknowledged, progress is 1024 / 2048.
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.5f) << "the first half is acknowledged";

    // Refused while running; the running update goes on untouched.
    const size_t sent = frameCount();
    // Starting while an update runs is refused with no side effect: state, status, progress and
    // frame count are as before.
    EXPECT_FALSE (start (other.get(), 1012));
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwProgramming);
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Programming Z-Dax firmware ...");
    EXPECT_EQ (com().getFirmwareUpdateProgress(), 0.5f);
    EXPECT_EQ (frameCount(), sent);
    runToEnd (1015);
    expectCompletedWith (data);

    // Cancel: nothing more is sent, in any state.
    ASSERT_TRUE (start (fw.get(), 5000));
    pollAt (5005);
    // Cancelling right after the first poll takes effect at once, while the update is still
    // between steps.
    com().cancelFirmwareUpdate();
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwCancelled);
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update cancelled");
    EXPECT_FALSE (com().isFirmwareUpdateActive());
    const size_t atCancel = frameCount();
    // Fourteen polls in 500 ms steps cover more than the Enable, Block and FinalCRC resend delays,
    // and nothing is sent.
    for (uint32 t = 5010; t < 12000; t += 500)
        pollAt (t);
    EXPECT_EQ (frameCount(), atCancel);
    com().resetFirmwareUpdate();
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
    // Reset returns to idle but keeps the cancel text, as it keeps the completion text.
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update cancelled");
}

// The pages empty the store before each update, maybe while one runs: the update keeps its image.
TEST_F (BoardFirmwareTest, TheUpdateOutlivesItsStoreEntry)
{
    // counting (100, 9) ends at 0x1000 + 100 = 0x1064, already a multiple of 4, which is the size
    // expected at the end.
    const std::vector<Rec> records { { 0, counting (3000) }, { 0x1000, counting (100, 9) } };
    auto file = home.getFile().getChildFile ("zdax.mot");
    ASSERT_TRUE (file.replaceWithText (sRecordFile (records)));
    ASSERT_TRUE (appDB->firmwares->addFirmwareForDevModel (file.getFullPathName(), "ZDax"));

    ASSERT_TRUE (start (appDB->firmwares->getFirmwareForDevModel ("ZDax"), 1000));
    pollAt (1005);
    // The store entry the update was started with is removed after the first poll, while the
    // update is still running.
    appDB->firmwares->clear();
    ASSERT_EQ (appDB->firmwares->getFirmwareForDevModel ("ZDax"), nullptr);

    runToEnd (1005);
    expectCompletedWith (expectedImage (records, 0x1064));
}

// The simulated bootloader is the oracle of the tests above: it must refuse damaged frames.
TEST (COMSimBoard, TheBootloaderTakesOnlyWholeFramesInOrder)
{
    // Frames are fed straight to the simulated board's request handler, with no network and no
    // updater.
    SimZDaxBoard board;
    const char* enable = "00 0A D4 A9 08 00 00 00 16 0B 7E F0";
    const char* block  = "00 14 D4 A5 00 00 00 00 00 00 01 02 03 04 05 06 07 08 EA 3F FA EC";
    struct Case { const char* name; const char* frame; const char* reply; };
    const Case cases[] = {
        { "a Block before the Enable", block, nullptr },
        { "an Enable with a wrong CRC", "00 0A D4 A9 08 00 00 00 16 0B 7E F1", nullptr },
        { "an Enable whose L is one short", "00 09 D4 A9 08 00 00 00 16 0B 7E F0", nullptr },
        { "an Enable of 11 bytes", "00 09 D4 A9 08 00 00 18 50 66 F8", nullptr },
        { "the Enable", enable, "00 04 D5 01 00 A9" },
        { "a Block past the announced size", "00 14 D4 A5 00 00 04 00 00 00 01 02 03 04 05 06 07 08 95 04 FC EF", nullptr },
        { "the Block", block, "00 0A D5 01 00 A5 00 00 00 00 00 00" },
        { "the FinalCRC", "00 0E D4 A7 08 00 00 00 C5 88 CA 3F 3F 70 BF 05", "00 04 D5 01 00 A7" },
    };

    int refused = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A refused frame produces no reply and raises badFrames by one, so the refusal count must
        // match the refusals seen so far.
        const auto replies = board.handleComRequest (simHex (c.frame));
        if (c.reply == nullptr)
        {
            EXPECT_TRUE (replies.empty());
            EXPECT_EQ (board.boot.badFrames, ++refused);
        }
        else
        {
            ASSERT_EQ (replies.size(), 1u);
            EXPECT_EQ (hex (replies[0]), hex (c.reply));
        }
    }
    // Only the eight Block bytes were written; the ninth byte is still erased flash.
    EXPECT_EQ (hex (Bytes (board.boot.flash.begin(), board.boot.flash.begin() + 9)), hex ("01 02 03 04 05 06 07 08 FF"));
    EXPECT_TRUE (board.boot.validated);
}

//==============================================================================
// The ZDAX_FW_UPDATE step, run from its command string on the board's queue by the
// main component's 5 ms tick, with the progress window under a real display.

namespace
{
    struct BoardFirmwareStepTest : BoardFirmwareTest
    {
        void SetUp() override
        {
            BoardFirmwareTest::SetUp();
            if (HasFatalFailure())
                return;
            // Skipped rather than failed where there is no display to open the progress window.
            if (Desktop::getInstance().getDisplays().displays.isEmpty())
                GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";

            mc = std::make_unique<MainComponent>();
            // This command on the main queue is what gives the board its own function handler; the
            // wait allows up to 2 s for it.
            appDB->functionHandler->addFunctionFromString ("RDM_INTFCS_FCALL_UD");
            ASSERT_TRUE (qktest::pumpUntil ([&] { return board->functionHandler != nullptr; }, 2000));
        }

        void TearDown() override
        {
            // The main component goes first, then any modal box still open. A short message pump
            // lets their deletion finish before the base tear-down removes the database.
            mc.reset();
            ModalComponentManager::getInstance()->cancelAllModalComponents();
            qktest::pumpMessages (50);
            BoardFirmwareTest::TearDown();
        }

        void loadImage (const std::vector<Rec>& image)
        {
            auto file = home.getFile().getChildFile ("zdax.mot");
            ASSERT_TRUE (file.replaceWithText (sRecordFile (image)));
            // Emptying the store before adding the file means only this image is stored for
            // "ZDax".
            appDB->firmwares->clear();
            ASSERT_TRUE (appDB->firmwares->addFirmwareForDevModel (file.getFullPathName(), "ZDax"));
        }

        // As the board page queues an update.
        void queueUpdate (QKZDaxRDMInterface* target)
        {
            // The update step comes first, then the page's follow-up command that asks the board
            // for its information again.
            target->functionHandler->addFunctionFromString ("ZDAX_FW_UPDATE:");
            target->functionHandler->addFunctionFromString ("WAIT_TO,GET_ZDAX_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH:1000");
        }

        static std::vector<AlertWindow*> boxes()
        {
            // Only visible alert windows on the desktop count, including the progress window's own
            // box.
            std::vector<AlertWindow*> found;
            auto& desktop = Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* w = dynamic_cast<AlertWindow*> (desktop.getComponent (i)))
                    if (w->isVisible())
                        found.push_back (w);
            return found;
        }

        // The box or window showing "title. text".
        static AlertWindow* box (const String& title, const String& text)
        {
            // An alert window's description is its title, ". " and its message, which is what this
            // compares.
            for (auto* w : boxes())
                if (w->getDescription() == title + ". " + text)
                    return w;
            return nullptr;
        }

        double shownProgress() const
        {
            // -1 when there is no progress window, or no progress bar with an accessibility value;
            // otherwise the value the bar shows, 0 to 1.
            auto* window = mc->getProgressWindow();
            if (window == nullptr)
                return -1;
            for (auto* child : window->getAlertWindow()->getChildren())
                if (auto* bar = dynamic_cast<ProgressBar*> (child))
                    if (auto* handler = bar->getAccessibilityHandler())
                        return handler->getValueInterface()->getCurrentValue();
            return -1;
        }

        // The job is held at half way: the Block at 0x1000 of 0x2000 is lost `times` times.
        void startHeldAtHalfWay (int times)
        {
            // 0x1000 of 0x2000 bytes is exactly half, so progress stays at 0.5 while that Block is
            // lost. With `times` of 1 the first resend after 2 s gets through. With 99 it never
            // does, and the update would fail after its four resends.
            loadImage (records);
            onBoard ([times] (SimZDaxBoard& b) { b.boot.loseBlockAt[0x1000] = times; });
            queueUpdate (board);
            ASSERT_TRUE (qktest::pumpUntil ([&]
            {
                return box ("Z-Dax Firmware Update", "Programming Z-Dax firmware ...") != nullptr && shownProgress() == 0.5;
            }, 3000)) << shownProgress();
        }

        const std::vector<Rec> records { { 0, counting (0x2000) } };
        std::unique_ptr<MainComponent> mc;
    };
}

TEST_F (BoardFirmwareStepTest, TheStepDrivesTheUpdateInTheProgressWindow)
{
    // One loss: the update completes once the Block is resent.
    startHeldAtHalfWay (1);
    auto* window = mc->getProgressWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->title, "Z-Dax Firmware Update");
    EXPECT_EQ (window->abortMessage, "Firmware UpDate Aborted!");
    EXPECT_TRUE (window->getAlertWindow()->isCurrentlyModal());

    // The lost Block is resent after 2 s; the step then ends and closes the window.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return mc->getProgressWindow() == nullptr; }, 6000));
    // After the step ends the updater is idle, but the completion text remains.
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update completed");
    EXPECT_TRUE (flash (0x2000) == expectedImage (records, 0x2000));
    EXPECT_TRUE (boxes().empty()) << "no box after a completed update";
    EXPECT_NE (board->functionHandler->lastDoneMs, 0u) << "a completed update stores the time";

    // The page's second command follows: the board is asked for its status again.
    ASSERT_TRUE (qktest::pumpUntil ([&] { return board->functionHandler->queue.isEmpty(); }, 4000));
    const ScopedLock nl (board->nodeLock);
    EXPECT_TRUE (board->statusValid);
}

TEST_F (BoardFirmwareStepTest, CancelEndsTheJobWithTheAbortBox)
{
    startHeldAtHalfWay (99);
    auto* alert = mc->getProgressWindow()->getAlertWindow();
    TextButton* cancel = nullptr;
    // The last TextButton among the progress box's children is the one clicked; it must read
    // "Cancel".
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<TextButton*> (child))
            cancel = b;
    ASSERT_NE (cancel, nullptr);
    EXPECT_EQ (cancel->getButtonText(), "Cancel");
    cancel->triggerClick();

    ASSERT_TRUE (qktest::pumpUntil ([&] { return mc->getProgressWindow() == nullptr; }, 3000));
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update cancelled");
    // After cancelling, another 300 ms of message pumping sends no frame to the board.
    const size_t sent = frameCount();
    qktest::pumpMessages (300);
    EXPECT_EQ (frameCount(), sent) << "nothing more goes to the board";

    const auto shown = boxes();
    // The only box left is the abort message shown under the update's title.
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0], box ("Z-Dax Firmware Update", "Firmware UpDate Aborted!"));
}

TEST_F (BoardFirmwareStepTest, DeletingTheMainComponentDuringAJobDeletesItsWindow)
{
    startHeldAtHalfWay (99);
    ASSERT_EQ (boxes().size(), 1u);
    // Deleting the main component closes the progress box at once, and pumping afterwards opens
    // none.
    mc.reset();
    EXPECT_TRUE (boxes().empty());
    qktest::pumpMessages (200);
    EXPECT_TRUE (boxes().empty());
}

TEST_F (BoardFirmwareStepTest, ASecondJobIsRefusedAndLeavesTheRunningOneAlone)
{
    const uint8 otherMac[6] { 0x02, 0x5A, 0x44, 0x41, 0x58, 0x02 };
    // A second board at another address in the same network, with its own function handler.
    auto* other = static_cast<QKZDaxRDMInterface*> (appDB->rdmInterfaces->udZDaxInterface ("198.18.41.3", MACAddress (otherMac), 1));
    appDB->functionHandler->addFunctionFromString ("RDM_INTFCS_FCALL_UD");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return other->functionHandler != nullptr; }, 2000));

    startHeldAtHalfWay (1);
    auto* window = mc->getProgressWindow();

    other->functionHandler->addFunctionFromString ("ZDAX_FW_UPDATE:");
    ASSERT_TRUE (qktest::pumpUntil ([&] { return other->functionHandler->queue.isEmpty(); }, 2000));
    // The second board's request is refused with a log line and a box. The first update keeps its
    // window, thread and state, and the second board stores no completion time.
    EXPECT_TRUE (log->contains ("Z-Dax firmware update refused: another firmware update is running"));
    EXPECT_NE (box ("Firmware UpDate", "Another firmware update is running"), nullptr);
    EXPECT_EQ (mc->getProgressWindow(), window);
    EXPECT_TRUE (window->isThreadRunning());
    EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwProgramming);
    EXPECT_EQ (other->functionHandler->lastDoneMs, 0u);

    ASSERT_TRUE (qktest::pumpUntil ([&] { return mc->getProgressWindow() == nullptr; }, 6000));
    EXPECT_EQ (com().getFirmwareUpdateStatus(), "Z-Dax firmware update completed");
    EXPECT_TRUE (flash (0x2000) == expectedImage (records, 0x2000));
}

TEST_F (BoardFirmwareStepTest, AFailedOrRefusedStartEndsWithTheUpdatersText)
{
    struct Case { const char* name; std::function<void()> prepare; bool onMainQueue; const char* text; int timeoutMs; };
    // Two cases fail through the updater and show its text in a box: one with no stored image, and
    // one where the FinalCRC is never answered, which needs up to 6 s. The third runs the command
    // on the main queue, which is not a board: it shows no box and sends nothing.
    const Case cases[] = {
        { "no board image", [&] { appDB->firmwares->clear(); }, false, "Invalid or unsupported Z-Dax firmware image", 1000 },
        { "never validated", [&] { loadImage (records); onBoard ([] (SimZDaxBoard& b) { b.boot.loseFinalCrc = true; }); },
          false, "Z-Dax final CRC timeout", 6000 },
        { "not a board", [&] { loadImage (records); }, true, nullptr, 1000 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        auto& q = c.onMainQueue ? *appDB->functionHandler : *board->functionHandler;
        const uint32 lastDone = q.lastDoneMs;
        const size_t sent = frameCount();
        q.addFunctionFromString ("ZDAX_FW_UPDATE:");
        ASSERT_TRUE (qktest::pumpUntil ([&] { return q.queue.isEmpty(); }, c.timeoutMs));

        // A failed or refused start leaves lastDoneMs as it was, unlike the completed update
        // above.
        EXPECT_EQ (q.lastDoneMs, lastDone) << "ended without storing the time";
        EXPECT_EQ (mc->getProgressWindow(), nullptr);
        EXPECT_EQ (com().getFirmwareUpdateState(), (int) fwIdle);
        if (c.text != nullptr)
        {
            ASSERT_EQ (boxes().size(), 1u);
            EXPECT_NE (box ("Firmware UpDate", c.text), nullptr);
        }
        else
        {
            EXPECT_TRUE (boxes().empty());
            EXPECT_EQ (frameCount(), sent);
        }

        // Closing this case's boxes before the next case keeps its box count at one.
        ModalComponentManager::getInstance()->cancelAllModalComponents();
        qktest::pumpUntil ([] { return boxes().empty(); }, 1000);
    }
}
