/*
 * Drives the EFM8 firmware update over a bench RDM line and checks what each fixture's bootloader
 * received, what ended up in its flash, and the state, error text and progress the interface
 * reports. Efm8Rig adds fixtures with a chosen MCU ID and registers them with the port under one
 * model. It then stores the sectioned image for that model and runs enter-boot, bootloader port
 * setup, programming and reboot in that order, advancing bench time between steps. DispatchRig
 * runs the same update from queued command strings, polling the queue every 5 ms and recording
 * each fixture's progress and final state. Several tests also check that the line ends with a
 * break at divisor 12.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "QKFirmware.h"
#include "QKFunction.h"
#include "UXAppDB.h"
#include "sim/RdmLineBench.h"

#include <algorithm>

namespace
{
    using Bytes = std::vector<uint8_t>;

    // These match the marker records in sectionedImage, whose bytes after 0xFF are 0x2A,0x00 and
    // 0x3B,0x00, so each fixture picks its own section.
    constexpr uint16_t mcuA = 0x2A00;
    constexpr uint16_t mcuB = 0x3B00;

    // Two sections: the marker, a lock and the records after the run-application record never go out.
    const Bytes sectionedImage {
        0x24, 0x03, 0xFF, 0x2A, 0x00,                   // marker MCU A
        0x24, 0x03, 0x31, 0xA5, 0xF1,                   // setup
        0x24, 0x04, 0x33, 0x00, 0x00, 0x5A,             // first byte: held back
        0x24, 0x06, 0x33, 0x00, 0x10, 0x11, 0x22, 0x33, // write 0x0010
        0x24, 0x03, 0x35, 0x00, 0x00,                   // lock: skipped
        0x24, 0x05, 0x33, 0x00, 0x20, 0x44, 0x55,       // write 0x0020
        0x24, 0x03, 0x36, 0x00, 0x00,                   // run application: ends the section
        0x24, 0x05, 0x33, 0x00, 0x30, 0xEE, 0xEE,       // after it: never sent
        0x24, 0x03, 0xFF, 0x3B, 0x00,                   // marker MCU B
        0x24, 0x03, 0x31, 0xA5, 0xF1,
        0x24, 0x04, 0x33, 0x00, 0x00, 0x6B,
        0x24, 0x05, 0x33, 0x00, 0x10, 0x77, 0x88,
    };

    // Builds a 64 KiB flash filled with 0xFF and copies each write at its address. Each address
    // plus its data length must stay within 0x10000, and a later write overwrites an earlier one.
    Bytes flashOf (std::initializer_list<std::pair<uint16_t, Bytes>> writes)
    {
        Bytes flash (0x10000, 0xFF);
        for (auto& [address, data] : writes)
            std::copy (data.begin(), data.end(), flash.begin() + address);
        return flash;
    }

    // Section A as written: 0x5A at 0x0000 comes from the held-back record or its replacement
    // frame. Nothing lands at 0x0030 because that record follows run-application.
    const Bytes flashA = flashOf ({ { 0x0000, { 0x5A } }, { 0x0010, { 0x11, 0x22, 0x33 } }, { 0x0020, { 0x44, 0x55 } } });
    const Bytes flashB = flashOf ({ { 0x0000, { 0x6B } }, { 0x0010, { 0x77, 0x88 } } });

    // The first bootloader frame each fixture receives, before any image record.
    const Bytes probe { 0x24, 0x07, 0x34, 0x55, 0xAB, 0x00, 0x00, 0x00, 0x00 };
    // Ends every update; it has the same bytes as the image's run-application record.
    const Bytes runApp { 0x24, 0x03, 0x36, 0x00, 0x00 };
    const Bytes write10A { 0x24, 0x06, 0x33, 0x00, 0x10, 0x11, 0x22, 0x33 };

    // Uppercase, colon-separated hex, the form the tests pass to the interface's update calls.
    String uidText (const SimRdmUid& u)
    {
        return String::formatted ("%02X:%02X:%02X:%02X:%02X:%02X", u[0], u[1], u[2], u[3], u[4], u[5]);
    }

    // Counts exact matches only, so a frame that differs in any byte is not counted.
    int count (const std::vector<Bytes>& frames, const Bytes& frame)
    {
        return (int) std::count (frames.begin(), frames.end(), frame);
    }

    // Streams a byte every 10 ms once it hears a bootloader write, so the receive window never closes.
    struct Babbler : SimLineDevice
    {
        // Makes the stream start only once, on the first matching write.
        bool started = false;
        void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override
        {
            // Waits for a write record (third byte 0x33) at the bootloader divisor, so the probe
            // and setup frames get normal answers.
            if (started || divisor != 52 || bytes.size() < 3 || bytes[2] != 0x33)
                return;
            started = true;
            // Queues 600 zero bytes, with t running from 0 to 5990 in steps of 10.
            for (uint32_t t = 0; t < 6000; t += 10)
                line.sendToHost ({ 0x00 }, t);
        }
    };

    struct Efm8Rig
    {
        RdmLineBench rig;
        // A temporary file with the .fm8 suffix that holds the image whose path is given to the
        // firmware store.
        TemporaryFile imageFile { ".fm8" };
        // These point into fixtures owned by rig.line, so they stay valid only while rig lives.
        std::vector<SimRdmFixture*> fixtures;

        // Gives UID 4D:56:00:00:00:last and sets the MCU ID the fixture reports. Call it before
        // start, which registers only the fixtures listed at that time.
        SimRdmFixture& add (uint8_t last, uint16_t mcu)
        {
            auto& f = rig.line.add (SimRdmUid { 0x4D, 0x56, 0x00, 0x00, 0x00, last });
            f.mcuDeviceId = mcu;
            fixtures.push_back (&f);
            return f;
        }

        // Plugs the line, lists the fixtures as found, and stores the image for their model.
        bool start (const Bytes& image = sectionedImage)
        {
            if (! rig.start())
                return false;
            for (auto* f : fixtures)
            {
                auto& u = f->uid;
                // Lists the fixture on the port as if discovery had found it; the zero arguments
                // are passed as they stand.
                rig.port->addDeviceIfNew (u[0], u[1], u[2], u[3], u[4], u[5], 0, 0, 0, 0, 0, 0, 0);
                // The model must match the one the image is stored under, or enter-boot fails with
                // "No valid EFM8 firmware".
                rig.port->devices.getLast()->modelDescription = "MV Spot";
            }
            imageFile.getFile().replaceWithData (image.data(), image.size());
            // Returns the store's verdict so each test can assert the image was accepted.
            return appDB->firmwares->addFirmwareForDevModel (imageFile.getFile().getFullPathName(), "MV Spot");
        }

        String uid (int i) const { return uidText (fixtures[(size_t) i]->uid); }

        // The four exchanges of one fixture, as the dispatcher runs them.
        int update (const String& u)
        {
            auto* intf = rig.intf;
            intf->setCmd_EnterBoot (rig.bench.now, u);
            rig.runUntilIdle (5000);
            intf->initPortsForFWPrg (u);
            rig.bench.tick (2);
            intf->setCmd_FWPrg (rig.bench.now, u);
            rig.runUntilIdle (120000);
            intf->setCmd_ReBoot (rig.bench.now, u);
            rig.runUntilIdle (10000);
            intf->initPortsForRDM();
            rig.bench.tick (2);
            return intf->getEFM8UpdateState (u);
        }
    };
}

TEST (EFM8Update, OneFixtureGetsOnlyItsSectionAndItsFlashEqualsTheImage)
{
    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    auto& a = r.add (1, mcuA);
    ASSERT_TRUE (r.start());

    EXPECT_EQ (r.update (r.uid (0)), EFM8Completed);
    EXPECT_EQ (a.flash, flashA);
    EXPECT_FALSE (a.inBootloader);
    EXPECT_EQ (a.applicationStarts, 1);
    EXPECT_EQ (r.rig.intf->getEFM8UpdateError (r.uid (0)), "");
    EXPECT_DOUBLE_EQ (r.rig.intf->getEFM8UpdateProgress (r.uid (0)), 1.0);

    // The marker, the lock record and the record after run-application are absent. The first-byte
    // write is replaced by a 0x37 frame carrying its data byte 0x5A.
    const std::vector<Bytes> expected { probe,
                                        { 0x24, 0x03, 0x31, 0xA5, 0xF1 },
                                        { 0x24, 0x03, 0x37, 0x5A, 0xA5 }, // replacement of the first-byte write
                                        write10A,
                                        { 0x24, 0x05, 0x33, 0x00, 0x20, 0x44, 0x55 },
                                        runApp };
    EXPECT_EQ (a.bootFrames, expected);

    // The device-ID request, then the SET with the guard value.
    ASSERT_GE (a.received.size(), 2u);
    EXPECT_EQ (a.received[0].pid, SimRdm::pidMvEfm8DeviceId);
    EXPECT_EQ (a.received[1].pid, SimRdm::pidMvEnterBootloader);
    EXPECT_EQ (a.received[1].data, (Bytes { 0xB0, 0x07 }));

    // Bootloader frames go out without a break at divisor 52; the line ends back at RDM settings.
    for (auto& w : r.rig.usb->writes())
        if (! w.bytes.empty() && w.bytes[0] == 0x24)
            EXPECT_EQ (w.divisor, 52);
    EXPECT_TRUE (r.rig.intf->sendBreak);
    EXPECT_EQ (r.rig.intf->baudDivisor, 12);
}

TEST (EFM8Update, HeldBackRecordIsSentOnlyWhenAskedFor)
{
    const Bytes held { 0x24, 0x04, 0x33, 0x00, 0x00, 0x5A };
    const Bytes replacement { 0x24, 0x03, 0x37, 0x5A, 0xA5 };

    // toReplacement is the answer scripted for the replacement frame; recordSends is how often the
    // held-back record itself goes out.
    struct Case { const char* name; SimBootAnswer toReplacement; int recordSends; };
    const Case cases[] = { { "asked with 0x91", SimBootAnswer::SendHeldBack, 1 },
                           { "replacement taken", SimBootAnswer::Good, 0 },
                           { "ten silent replacements", SimBootAnswer::Silence, 1 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Efm8Rig r;
        ASSERT_TRUE (r.rig.ready());
        auto& a = r.add (1, mcuA);
        // Returning nullopt lets the fixture answer normally, so only the replacement frame is
        // steered.
        a.bootScript = [&] (const Bytes& frame, int) -> std::optional<SimBootAnswer>
        {
            if (frame == replacement)
                return c.toReplacement;
            return std::nullopt;
        };
        ASSERT_TRUE (r.start());

        EXPECT_EQ (r.update (r.uid (0)), EFM8Completed);
        EXPECT_EQ (count (a.bootFrames, held), c.recordSends);
        // After ten unanswered replacement frames, the held-back record is sent once and the
        // update still completes with the same flash.
        EXPECT_EQ (count (a.bootFrames, replacement), c.toReplacement == SimBootAnswer::Silence ? 10 : 1);
        EXPECT_EQ (a.flash, flashA);
    }
}

// The line hands back every frame the port sends, the bootloader's too, ahead of the answer.
TEST (EFM8Update, AnEchoingLineIsUpdatedAsAQuietOne)
{
    const Bytes replacement { 0x24, 0x03, 0x37, 0x5A, 0xA5 };
    const Bytes held { 0x24, 0x04, 0x33, 0x00, 0x00, 0x5A };

    for (auto toReplacement : { SimBootAnswer::Good, SimBootAnswer::SendHeldBack })
    {
        SCOPED_TRACE (toReplacement == SimBootAnswer::Good ? "replacement taken" : "held-back record asked for");
        Efm8Rig r;
        ASSERT_TRUE (r.rig.ready());
        // With echoes on, every frame the port sends comes back to it before the fixture's answer.
        r.rig.line.echoes = true;
        auto& a = r.add (1, mcuA);
        a.bootScript = [&] (const Bytes& frame, int) -> std::optional<SimBootAnswer>
        {
            if (frame == replacement)
                return toReplacement;
            return std::nullopt;
        };
        ASSERT_TRUE (r.start());

        EXPECT_EQ (r.update (r.uid (0)), EFM8Completed);
        EXPECT_EQ (r.rig.intf->getEFM8UpdateError (r.uid (0)), "");
        EXPECT_EQ (a.flash, flashA);
        EXPECT_EQ (a.applicationStarts, 1);
        // Every frame once: no echo was taken for a refusal and sent again.
        EXPECT_EQ (count (a.bootFrames, probe), 1);
        EXPECT_EQ (count (a.bootFrames, write10A), 1);
        EXPECT_EQ (count (a.bootFrames, runApp), 1);
        EXPECT_EQ (count (a.bootFrames, held), toReplacement == SimBootAnswer::Good ? 0 : 1);
        // The last reply byte taken is 0xA5 from the fixture, not a byte of an echoed frame.
        EXPECT_EQ (r.rig.port->lastReply, 0xA5);
    }
}

TEST (EFM8Update, FaultsEndTheUpdateWithTheirText)
{
    struct Case
    {
        const char* name;
        Bytes frame;         // the frame the answer is scripted for
        SimBootAnswer answer;
        const char* error;
        int sends;           // times that frame went out
    };
    // The sends column shows how often each frame is tried: 3 for the probe and run-application,
    // and 10 for a write record. A CRC error ends the update after the first send.
    const Case cases[] = {
        { "silent probe", probe, SimBootAnswer::Silence, "EFM8 bootloader probe timeout", 3 },
        { "probe refused", probe, SimBootAnswer::RangeError, "Invalid EFM8 bootloader probe reply", 3 },
        { "CRC error", write10A, SimBootAnswer::CrcError, "EFM8 firmware CRC error", 1 },
        { "range error", write10A, SimBootAnswer::RangeError, "EFM8 firmware range error", 10 },
        { "device ID error", write10A, SimBootAnswer::DeviceIdError, "EFM8 firmware device ID error", 10 },
        { "held-back asked twice", write10A, SimBootAnswer::SendHeldBack, "Invalid EFM8 firmware reply", 10 },
        { "silent record", write10A, SimBootAnswer::Silence, "EFM8 firmware record timeout", 10 },
        { "silent run-application", runApp, SimBootAnswer::Silence, "EFM8 RunApp timeout", 3 },
    };

    // Every fault runs once on a quiet line and once on an echoing one, with the same expected
    // text and send count.
    for (bool echoes : { false, true })
    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.name) + (echoes ? ", echoing line" : ""));
        Efm8Rig r;
        ASSERT_TRUE (r.rig.ready());
        r.rig.line.echoes = echoes; // an echo alone is no answer
        auto& a = r.add (1, mcuA);
        a.bootScript = [&] (const Bytes& frame, int) -> std::optional<SimBootAnswer>
        {
            if (frame == c.frame)
                return c.answer;
            return std::nullopt;
        };
        ASSERT_TRUE (r.start());

        EXPECT_EQ (r.update (r.uid (0)), EFM8Failed);
        EXPECT_EQ (r.rig.intf->getEFM8UpdateError (r.uid (0)), c.error);
        EXPECT_EQ (count (a.bootFrames, c.frame), c.sends);
        // After a fault the port is no longer busy, and the application was never started.
        EXPECT_FALSE (r.rig.intf->isRdmBusy());
        EXPECT_EQ (a.applicationStarts, 0);
    }
}

TEST (EFM8Update, FixtureWhoseMcuIsNotInTheImageGetsNoSet)
{
    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    // 0x9999 has no section in the image, and the error text prints it as 9999.
    auto& a = r.add (1, 0x9999);
    ASSERT_TRUE (r.start());

    EXPECT_EQ (r.update (r.uid (0)), EFM8Failed);
    EXPECT_EQ (r.rig.intf->getEFM8UpdateError (r.uid (0)), "No EFM8 firmware for MCU 9999");
    // No fixture message may be the bootloader SET, so the fixture never leaves its application.
    for (auto& m : a.received)
        EXPECT_NE (m.pid, SimRdm::pidMvEnterBootloader);
    EXPECT_FALSE (a.inBootloader);
    EXPECT_TRUE (a.bootFrames.empty());
}

TEST (EFM8Update, ImageWithoutMarkersStartsWithTheSetAndSendsEverything)
{
    // A single write record with no marker, so there is no section to choose.
    const Bytes plain { 0x24, 0x05, 0x33, 0x00, 0x40, 0x01, 0x02 };

    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    auto& a = r.add (1, 0x1234);
    ASSERT_TRUE (r.start (plain));

    EXPECT_EQ (r.update (r.uid (0)), EFM8Completed);
    ASSERT_FALSE (a.received.empty());
    // Without markers there is no MCU to match, so the first message is the SET rather than the ID
    // request.
    EXPECT_EQ (a.received[0].pid, SimRdm::pidMvEnterBootloader);
    EXPECT_EQ (a.flash, flashOf ({ { 0x0040, { 0x01, 0x02 } } }));
    // The whole image goes out, framed by the probe and run-application.
    EXPECT_EQ (a.bootFrames, (std::vector<Bytes> { probe, plain, runApp }));
}

TEST (EFM8Update, QueriesAndRequestsOutsideTheirState)
{
    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    r.add (1, mcuA);
    ASSERT_TRUE (r.start());
    auto* intf = r.rig.intf;

    // This UID belongs to no listed device, so the state is Failed, the progress is 0 and the
    // error says the device was not found.
    EXPECT_EQ (intf->getEFM8UpdateState ("00:00:00:00:00:01"), EFM8Failed);
    EXPECT_EQ (intf->getEFM8UpdateError ("00:00:00:00:00:01"), "EFM8 device not found");
    EXPECT_EQ (intf->getEFM8UpdateProgress ("00:00:00:00:00:01"), 0.0);

    // Neither programming nor the application start leaves the idle state.
    intf->setCmd_FWPrg (r.rig.bench.now, r.uid (0));
    intf->setCmd_ReBoot (r.rig.bench.now, r.uid (0));
    EXPECT_FALSE (intf->isRdmBusy());
    EXPECT_EQ (intf->getEFM8UpdateState (r.uid (0)), EFM8Idle);

    // A model with no image fails at once.
    r.rig.port->devices[0]->modelDescription = "Other";
    // A lowercase UID still reaches the device, and the error text repeats the UID as given.
    intf->setCmd_EnterBoot (r.rig.bench.now, r.uid (0).toLowerCase());
    EXPECT_EQ (intf->getEFM8UpdateState (r.uid (0)), EFM8Failed);
    EXPECT_EQ (intf->getEFM8UpdateError (r.uid (0)), "No valid EFM8 firmware for " + r.uid (0).toLowerCase());
}

TEST (EFM8Update, ImageOutlivesTheStoreEntry)
{
    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    auto& a = r.add (1, mcuA);
    ASSERT_TRUE (r.start());
    auto* intf = r.rig.intf;
    const auto u = r.uid (0);

    intf->setCmd_EnterBoot (r.rig.bench.now, u);
    r.rig.runUntilIdle (5000);
    // Clearing the store between steps must not stop the update, because the image was already
    // taken at enter-boot.
    appDB->firmwares->clear(); // the page loads new files while the update is between steps
    intf->initPortsForFWPrg (u); // nothing stored now: the line stays where it is
    // Switches the port to bootloader settings directly, since initPortsForFWPrg leaves it
    // unchanged when the store is empty.
    intf->initPortsForFM8();
    r.rig.bench.tick (2);
    intf->setCmd_FWPrg (r.rig.bench.now, u);
    r.rig.runUntilIdle (120000);
    intf->setCmd_ReBoot (r.rig.bench.now, u);
    r.rig.runUntilIdle (10000);

    EXPECT_EQ (intf->getEFM8UpdateState (u), EFM8Completed);
    EXPECT_EQ (a.flash, flashA);
}

TEST (EFM8Update, TimeOutOrForcedStopMidExchangeFails)
{
    for (const bool forced : { false, true })
    {
        SCOPED_TRACE (forced ? "forced" : "time-out");
        Efm8Rig r;
        ASSERT_TRUE (r.rig.ready());
        r.add (1, mcuA);
        Babbler babbler;
        ASSERT_TRUE (r.start());
        // The Babbler keeps the receive window open in the time-out case, so the command's own
        // time limit ends it.
        if (! forced)
            r.rig.usb->attach (babbler);
        auto* intf = r.rig.intf;
        const auto u = r.uid (0);

        intf->setCmd_EnterBoot (r.rig.bench.now, u);
        r.rig.runUntilIdle (5000);
        intf->initPortsForFWPrg (u);
        r.rig.bench.tick (2);
        intf->setCmd_FWPrg (r.rig.bench.now, u);
        // Waits until programming has started, so the stop lands mid-exchange.
        ASSERT_TRUE (r.rig.bench.tickUntil ([&] { return intf->getEFM8UpdateState (u) == EFM8Programming; }, 5000));
        if (forced)
            r.rig.port->requestCmd (r.rig.bench.now, RDM_IDLE, 0, 0, false, true);
        // The port must reach idle within 10 s in both cases.
        ASSERT_TRUE (r.rig.runUntilIdle (10000));

        EXPECT_EQ (intf->getEFM8UpdateState (u), EFM8Failed);
        EXPECT_EQ (intf->getEFM8UpdateError (u), forced ? "Rdm cmd forced" : "Rdm cmd timeout");
    }
}

TEST (EFM8Update, CancelLeavesThePortIdleWithNothingPending)
{
    Efm8Rig r;
    ASSERT_TRUE (r.rig.ready());
    r.add (1, mcuA);
    ASSERT_TRUE (r.start());
    auto* intf = r.rig.intf;
    const auto u = r.uid (0);

    intf->setCmd_EnterBoot (r.rig.bench.now, u);
    r.rig.runUntilIdle (5000);
    intf->initPortsForFWPrg (u);
    r.rig.bench.tick (2);
    intf->setCmd_FWPrg (r.rig.bench.now, u);
    // Cancels once some progress has been made, while the record exchange is under way.
    ASSERT_TRUE (r.rig.bench.tickUntil ([&] { return intf->getEFM8UpdateProgress (u) > 0.0; }, 10000));
    intf->cancelEFM8Update (u);

    EXPECT_FALSE (intf->isRdmBusy());
    EXPECT_EQ (r.rig.port->rdmState, RDM_IDLE);
    // Nothing is left to send and receiving is off, so a later RDM command starts clean.
    EXPECT_EQ (r.rig.port->txFrame.length, 0u);
    EXPECT_EQ (r.rig.port->rxMode, 0);
    EXPECT_EQ (intf->getEFM8UpdateState (u), EFM8Cancelled);
    EXPECT_EQ (intf->getEFM8UpdateError (u), "EFM8 firmware update cancelled");
}

//==============================================================================
// The whole update from the command strings the RDM devices page queues.

namespace
{
    struct DispatchRig : Efm8Rig
    {
        // Supplies the executor for the queued commands and owns the progress window the tests
        // inspect.
        std::unique_ptr<MainComponent> mc;
        // The port holds one update at a time: each fixture is read while its command runs.
        std::map<String, std::vector<double>> progress;
        std::map<String, int> finalState;

        bool startAll()
        {
            if (! start())
                return false;
            mc = std::make_unique<MainComponent>();
            // A fresh handler per rig, so commands queued by one test never run in another.
            rig.intf->functionHandler = std::make_unique<QKFunctionHandler>();
            rig.intf->functionHandler->executor = mc->makeExecutor();
            return true;
        }

        void queueUpdate()
        {
            auto& q = *rig.intf->functionHandler;
            // One opening command, a line per fixture with its UID quoted as the last parameter,
            // then a closing command that also refreshes the device table.
            q.addFunctionFromString ("RDM_DEVICES_FW_UD:");
            for (size_t i = 0; i < fixtures.size(); ++i)
                q.addFunctionFromString ("RDM_DEVICES_FW_UD_ENTER_BOOT,WAIT_TO,RDM_DEVICES_FW_UD_PORT_INIT,WAIT_TO,"
                                         "RDM_DEVICES_FW_UD_PRG,RDM_DEVICES_FW_UD_REBOOT,WAIT_TO:200,\""
                                         + uid ((int) i) + "\"");
            q.addFunctionFromString ("RDM_DEVICES_FW_UD_END," + String (RDM_REFRESH_CMD) + "RDM_DEVICES_TABLE_REFRESH:");
        }

        // The 5 ms tick: the queue's step, then the pass, until the queue is empty.
        bool run (uint32 maxMs, const std::function<void()>& eachTick = {})
        {
            for (uint32 t = 0; t < maxMs; t += 5)
            {
                if (rig.intf->functionHandler->queue.isEmpty())
                    return true;
                // The UID is read before the poll, since the poll may finish and remove the head
                // command.
                auto* current = rig.intf->functionHandler->queue.getFirst();
                // The UID is the second parameter of the head command; commands with fewer
                // parameters record nothing.
                const String u = current != nullptr && current->parameters.size() >= 2
                                     ? current->parameters[1]->value.toString() : String();
                rig.intf->functionHandler->functionQueuePoll (rig.bench.now, rig.intf);
                rig.bench.tick();
                if (u.isNotEmpty())
                {
                    // Read right after each tick, so every sample lies inside that fixture's own
                    // command.
                    progress[u].push_back (rig.intf->getEFM8UpdateProgress (u));
                    finalState[u] = rig.intf->getEFM8UpdateState (u);
                }
                if (eachTick)
                    eachTick();
            }
            // False means time ran out with commands still queued.
            return false;
        }

        bool lineBackAtRdm() const
        {
            const auto& w = rig.usb->writes();
            // The line counts as back at RDM only if its last two writes are a break and then a
            // frame at divisor 12.
            return rig.intf->sendBreak && rig.intf->baudDivisor == 12 && w.size() >= 2
                && w.back().divisor == 12 && w[w.size() - 2].isBreak();
        }
    };
}

TEST (EFM8Dispatch, ThreeFixturesOnOneLineAreUpdatedFromTheCommandStrings)
{
    DispatchRig r;
    ASSERT_TRUE (r.rig.ready());
    auto& a = r.add (1, mcuA);
    auto& b = r.add (2, mcuB);
    auto& c = r.add (3, mcuA);
    // The third asks for the held-back record.
    c.bootScript = [] (const Bytes& frame, int) -> std::optional<SimBootAnswer>
    {
        // Any 0x37 frame, that is the replacement of the first-byte write, gets the request for
        // the held-back record.
        if (frame.size() > 2 && frame[2] == 0x37)
            return SimBootAnswer::SendHeldBack;
        return std::nullopt;
    };
    ASSERT_TRUE (r.startAll());
    r.queueUpdate();

    bool windowSeen = false;
    // Records whether a progress window appeared at any tick, since it is gone once the queue
    // finishes.
    ASSERT_TRUE (r.run (600000, [&] { windowSeen |= r.mc->getProgressWindow() != nullptr; }));

    EXPECT_TRUE (windowSeen);
    EXPECT_EQ (r.mc->getProgressWindow(), nullptr);
    EXPECT_EQ (a.flash, flashA);
    EXPECT_EQ (b.flash, flashB);
    EXPECT_EQ (c.flash, flashA);
    EXPECT_EQ (count (c.bootFrames, { 0x24, 0x04, 0x33, 0x00, 0x00, 0x5A }), 1);

    for (auto* f : { &a, &b, &c })
    {
        EXPECT_FALSE (f->inBootloader);
        EXPECT_EQ (f->applicationStarts, 1);
        for (auto& frame : f->bootFrames)
        {
            EXPECT_NE (frame[2], 0xFF); // no marker
            EXPECT_NE (frame[2], 0x35); // no lock record
            EXPECT_NE (frame, (Bytes { 0x24, 0x05, 0x33, 0x00, 0x30, 0xEE, 0xEE }));
        }
    }
    // Only the other MCU's section reaches the second fixture.
    EXPECT_EQ (count (b.bootFrames, write10A), 0);
    EXPECT_EQ (count (a.bootFrames, { 0x24, 0x05, 0x33, 0x00, 0x10, 0x77, 0x88 }), 0);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (r.finalState[r.uid (i)], EFM8Completed);
        const auto& p = r.progress[r.uid (i)];
        // Progress may repeat but never falls, and it ends at exactly 1.0 for every fixture.
        EXPECT_TRUE (std::is_sorted (p.begin(), p.end()));
        EXPECT_DOUBLE_EQ (p.back(), 1.0);
    }
    EXPECT_TRUE (r.lineBackAtRdm());
}

TEST (EFM8Dispatch, CancelDuringTheFirstFixtureEndsOnlyThatOne)
{
    DispatchRig r;
    ASSERT_TRUE (r.rig.ready());
    r.add (1, mcuA);
    r.add (2, mcuA);
    r.add (3, mcuA);
    ASSERT_TRUE (r.startAll());
    r.queueUpdate();

    bool cancelled = false;
    ASSERT_TRUE (r.run (600000, [&]
    {
        // The user presses Cancel: the window's thread ends.
        if (! cancelled && r.rig.intf->getEFM8UpdateState (r.uid (0)) == EFM8Programming
            && r.rig.intf->getEFM8UpdateProgress (r.uid (0)) > 0.3)
        {
            auto* w = r.mc->getProgressWindow();
            ASSERT_NE (w, nullptr);
            w->signalThreadShouldExit();
            ASSERT_TRUE (w->waitForThreadToExit (2000));
            cancelled = true;
        }
    }));

    ASSERT_TRUE (cancelled);
    EXPECT_EQ (r.finalState[r.uid (0)], EFM8Cancelled);
    // Cancelling ends only the first fixture, and the queue goes on to update the other two.
    EXPECT_EQ (r.finalState[r.uid (1)], EFM8Completed);
    EXPECT_EQ (r.finalState[r.uid (2)], EFM8Completed);
    EXPECT_EQ (r.mc->getProgressWindow(), nullptr);
    EXPECT_EQ (r.rig.usb->writes().empty(), false);
    EXPECT_TRUE (r.lineBackAtRdm());
}

TEST (EFM8Dispatch, TimeOutInTheBootloaderEndsTheRebootStep)
{
    DispatchRig r;
    ASSERT_TRUE (r.rig.ready());
    r.add (1, mcuA);
    Babbler babbler;
    ASSERT_TRUE (r.startAll());
    // Attached after startAll, so it reacts only to the update's own write records.
    r.rig.usb->attach (babbler);
    r.queueUpdate();

    // The queue still drains: the time-out ends the reboot step, and the closing commands run.
    ASSERT_TRUE (r.run (120000));
    EXPECT_EQ (r.rig.intf->getEFM8UpdateState (r.uid (0)), EFM8Failed);
    EXPECT_EQ (r.rig.intf->getEFM8UpdateError (r.uid (0)), "Rdm cmd timeout");
    EXPECT_EQ (r.mc->getProgressWindow(), nullptr);
    EXPECT_TRUE (r.rig.intf->sendBreak);
    EXPECT_EQ (r.rig.intf->baudDivisor, 12);
}

TEST (EFM8Dispatch, SecondJobNeverTakesAnotherJobsWindow)
{
    DispatchRig r;
    ASSERT_TRUE (r.rig.ready());
    r.add (1, mcuA);
    ASSERT_TRUE (r.startAll());

    // A job of another queue (the main queue here) holds the window.
    appDB->functionHandler->addFunctionFromString ("RDM_DEVICES_FW_UD:");
    // Polling the main queue with no interface starts that job and opens its window.
    appDB->functionHandler->functionQueuePoll (r.rig.bench.now, nullptr);
    auto* other = r.mc->getProgressWindow();
    ASSERT_NE (other, nullptr);

    r.queueUpdate();
    ASSERT_TRUE (r.run (60000));

    // The second update is refused and logged, and it leaves the other window and its thread
    // alone.
    EXPECT_TRUE (r.rig.log.contains ("Firmware update refused: another firmware update is running"));
    EXPECT_EQ (r.mc->getProgressWindow(), other);
    EXPECT_TRUE (other->isThreadRunning());
    EXPECT_EQ (r.rig.intf->getEFM8UpdateState (r.uid (0)), EFM8Idle);
    // Stops the other job's thread so it does not outlive the test.
    other->signalThreadShouldExit();
}
