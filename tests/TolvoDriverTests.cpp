// The Tolvo USB driver on the simulated bus: listing, opening, reading and writing lines,
// and what it does when a device or a call fails.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "WireSupport.h"

using namespace wire;
using Call = SimD2XXCall;

namespace
{
// These are the calls, in order, that opening and configuring a line makes on the simulated D2XX
// layer. Tests compare a device's recorded calls with this list, with a prefix of it, or with it
// followed by the calls of the first send.
const std::vector<Call> openSequence { Call::OpenEx, Call::ResetDevice, Call::SetDivisor, Call::SetDataCharacteristics,
                                       Call::SetFlowControl, Call::SetTimeouts, Call::Purge };

// The first vector is taken by value, so the copy is the one extended and returned and the
// caller's vector is left as it was.
std::vector<Call> concat (std::vector<Call> a, const std::vector<Call>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Puts a frame into the port's transmit frame, as a state of the port would.
void stageFrame (QKRDMPort& port, const Bytes& bytes)
{
    // The transmit handler sends txFrame.length bytes from this buffer; later tests compare the
    // written bytes with what was staged here.
    std::memcpy (port.txFrame.bytes(), bytes.data(), bytes.size());
    port.txFrame.length = bytes.size();
    port.txFrame.frameState = 0;
}

// Makes the next FT_SetDivisor fail once the break has gone out.
class FailDivisorAfterBreak : public SimLineDevice
{
public:
    // The first write of the single byte 0x00 at divisor 30 is the one this class takes as the
    // break. It arms one SetDivisor failure on the line, so the speed change for the frame that
    // follows that break fails.
    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override
    {
        if (armed && divisor == 30 && bytes == Bytes { 0x00 })
        {
            // It disarms before arming the failure, so only the first break triggers it. The fresh
            // break sent before the retry passes through untouched.
            armed = false;
            line.failOnce (SimD2XXCall::SetDivisor);
        }
    }
    bool armed = true;
};
} // namespace

// Six lines are plugged, but only the first five get interfaces that are opened and logged. The
// log still reports the listing's count of six, and the sixth line sees no call at all.
TEST (TolvoDriver, SixDevicesGiveFiveInterfacesAndTheCountSix)
{
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    // The capture is created before the search, so the lines it logs are caught for the contains
    // and count checks below.
    qktest::LogCapture log;
    for (int i = 1; i <= 6; ++i)
        bench.bus.plug ("TLV" + std::to_string (i));

    bench.findInterfaces();

    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 6"));
    ASSERT_EQ (appDB->rdmInterfaces->size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        // Serials run from TLV1 to TLV5 in plug order, matching interface index i.
        const String serial = "TLV" + String (i + 1);
        auto* intf = bench.tolvoAt (i);
        ASSERT_NE (intf, nullptr);
        EXPECT_EQ (intf->serialNumber, serial);
        EXPECT_TRUE (log.contains ("Added Tolvo Interface: " + serial));
        EXPECT_TRUE (log.contains (serial + ": Connected"));
        EXPECT_NE (intf->ftHandle, nullptr);
    }
    EXPECT_FALSE (bench.bus.find ("TLV6")->isOpen());
    EXPECT_TRUE (bench.bus.find ("TLV6")->calls().empty());

    // A second search adds nothing and finds the open lines alive.
    bench.findInterfaces();
    EXPECT_EQ (appDB->rdmInterfaces->size(), 5);
    // TLV1 logs Connected once per search, while its Added line stays at one. A second search
    // therefore re-checks the existing interface rather than adding it again.
    EXPECT_EQ (log.count ("TLV1: Connected"), 2);
    EXPECT_EQ (log.count ("Added Tolvo Interface: TLV1"), 1);
}

TEST (TolvoDriver, LineIsOpenedBySerialNumberAndConfiguredForRdm)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());

    // Comparing the whole vector also shows that nothing else, such as a write, happened during
    // the open.
    EXPECT_EQ (rig.device->calls(), openSequence);
    const auto& s = rig.device->settings();
    // The settings the simulated device recorded give the line setup: one reset, divisor 12, 8
    // data bits, 2 stop bits, no parity, no flow control, a 1 ms read time-out, a 50 ms write
    // time-out and a single purge with mask 3.
    EXPECT_EQ (s.resets, 1);
    EXPECT_EQ (s.divisor, std::optional<uint16_t> (12));
    EXPECT_EQ (s.wordLength, std::optional<uint8_t> (8));
    EXPECT_EQ (s.stopBits, std::optional<uint8_t> (2));
    EXPECT_EQ (s.parity, std::optional<uint8_t> (0));
    EXPECT_EQ (s.flowControl, std::optional<uint16_t> (0));
    EXPECT_EQ (s.xon, 0);
    EXPECT_EQ (s.xoff, 0);
    EXPECT_EQ (s.readTimeoutMs, std::optional<uint32_t> (1));
    EXPECT_EQ (s.writeTimeoutMs, std::optional<uint32_t> (50));
    EXPECT_EQ (s.purges, std::vector<uint32_t> { 3 });
    EXPECT_TRUE (rig.log.contains ("TLV1: Connected"));
    EXPECT_TRUE (rig.device->writes().empty());

    // A live line is only asked whether it is still there.
    rig.device->clearCalls();
    rig.bench.findInterfaces();
    EXPECT_EQ (rig.device->calls(), std::vector<Call> { Call::GetDeviceInfo });
}

TEST (TolvoDriver, LinesThatCannotBeOpenedOrHaveGoneAreNotConnectedButStayListed)
{
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    qktest::LogCapture log;
    bench.bus.plug ("TLV1");
    // TLV2's open fails on every attempt, so it is listed and added as an interface but keeps a
    // null handle.
    bench.bus.plug ("TLV2").failAlways (Call::OpenEx);

    bench.findInterfaces();
    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 2"));
    EXPECT_TRUE (log.contains ("TLV1: Connected"));
    EXPECT_TRUE (log.contains ("TLV2: NOT Connected"));
    ASSERT_EQ (appDB->rdmInterfaces->size(), 2);
    // Index 1 is TLV2, the second line plugged.
    EXPECT_EQ (bench.tolvoAt (1)->ftHandle, nullptr);

    // Once TLV1 is unplugged, the listing has one entry. TLV1's interface still stays at index 0
    // with its serial, now with a null handle, and the list keeps both interfaces.
    bench.bus.unplug ("TLV1");
    bench.findInterfaces();
    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 1"));
    EXPECT_TRUE (log.contains ("TLV1: NOT Connected"));
    EXPECT_EQ (appDB->rdmInterfaces->size(), 2);
    EXPECT_EQ (bench.tolvoAt (0)->serialNumber, "TLV1");
    EXPECT_EQ (bench.tolvoAt (0)->ftHandle, nullptr);
    EXPECT_EQ (bench.bus.openHandleCount(), 0u); // the dead handle was closed

    // Nothing listed: nothing added, the count is what the listing said.
    bench.bus.unplug ("TLV2");
    // The listing call fails once here, so the search logs a count of 0 and neither adds nor drops
    // an interface.
    bench.bus.failures.failOnce (Call::ListDevices);
    bench.findInterfaces();
    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 0"));
    EXPECT_EQ (appDB->rdmInterfaces->size(), 2);
}

TEST (TolvoDriver, AConfigurationCallFailingAtOpenClosesTheNewHandle)
{
    const Call failing[] { Call::ResetDevice, Call::SetDivisor, Call::SetDataCharacteristics,
                           Call::SetFlowControl, Call::SetTimeouts, Call::Purge };

    // Each configuration call in turn fails once while the line is opened.
    for (auto call : failing)
    {
        // The trace names the failing call in any failure message, since six cases run inside one
        // test.
        SCOPED_TRACE (simD2XXCallName (call));
        // Each case gets a fresh bench, so one case's one-shot failure and call log never reach
        // the next.
        TolvoBench bench;
        ASSERT_TRUE (bench.ready());
        qktest::LogCapture log;
        auto& device = bench.bus.plug ("TLV1");
        device.failOnce (call);

        bench.findInterfaces();
        EXPECT_TRUE (log.contains ("TLV1: NOT Connected"));
        ASSERT_NE (bench.tolvoAt (0), nullptr);
        EXPECT_EQ (bench.tolvoAt (0)->ftHandle, nullptr);
        EXPECT_EQ (bench.bus.openHandleCount(), 0u);
        EXPECT_FALSE (device.isOpen());

        // The calls stop at the failing one, and the handle is closed.
        auto upTo = std::vector<Call> (openSequence.begin(), std::find (openSequence.begin(), openSequence.end(), call) + 1);
        upTo.push_back (Call::Close);
        EXPECT_EQ (device.calls(), upTo);

        // The next attempt opens it.
        bench.findInterfaces();
        EXPECT_TRUE (log.contains ("TLV1: Connected"));
        EXPECT_NE (bench.tolvoAt (0)->ftHandle, nullptr);
        EXPECT_EQ (bench.bus.openHandleCount(), 1u);
    }
}

TEST (TolvoDriver, UnpluggedLineKeepsItsFrameAndReplugSendsIt)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    // The pattern is written into the port's DMX output. With dmxEngaged set and the output marked
    // dirty, the pass builds a frame from it.
    const auto values = dmxPattern();
    rig.fillDmx (values);
    rig.intf->dmxEngaged = true;

    rig.bench.bus.unplug ("TLV1");
    rig.port->dmxOut.dirty = true;
    // For twenty passes with the line gone, nothing is written and the 513-byte frame is kept. The
    // handle is null, and the interface stays listed.
    rig.bench.tick (20);
    EXPECT_TRUE (rig.device->writes().empty());
    EXPECT_EQ (rig.port->txFrame.length, 513u); // kept for later
    EXPECT_EQ (rig.intf->ftHandle, nullptr);
    EXPECT_EQ (appDB->rdmInterfaces->size(), 1);
    EXPECT_EQ (rig.bench.bus.openHandleCount(), 0u);

    // The pass tried to reopen it once at the first of those passes, and waits a second for the next try.
    const uint32 triedAt = rig.bench.now - 95;
    rig.bench.bus.plug ("TLV1");
    rig.device->clearCalls();
    // The calls are cleared after plugging so the next check sees only the reopen. tickUntil keeps
    // ticking, for up to 2000 ms, until the line is open.
    ASSERT_TRUE (rig.bench.tickUntil ([&] { return rig.device->isOpen(); }, 2000));
    EXPECT_GE (rig.bench.now - triedAt, QKTolvo::reopenIntervalMs);
    EXPECT_LE (rig.bench.now - triedAt, QKTolvo::reopenIntervalMs + 5);

    // Reopened by serial number and configured; the break goes out, and once the line shows it
    // has left, the kept frame follows on the next pass.
    EXPECT_EQ (rig.device->calls(), concat (openSequence, { Call::GetStatus, Call::SetDivisor, Call::Write }));
    rig.device->clearCalls();
    // The next pass checks that the line is alive and reads its status. It then sets the divisor
    // back to 12, purges and writes the kept frame.
    rig.bench.tick();
    EXPECT_EQ (rig.device->calls(),
               (std::vector<Call> { Call::GetDeviceInfo, Call::GetStatus, Call::SetDivisor, Call::Purge, Call::Write }));
    // One reset means only the reopen reset the line; the send path does not.
    EXPECT_EQ (rig.device->settings().resets, 1);
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_TRUE (frames[0].afterBreak);
    EXPECT_EQ (frames[0].divisor, 12);
    EXPECT_EQ (frames[0].bytes, dmxFrame (values));
    EXPECT_EQ (rig.port->txFrame.length, 0u);

    // Ten more passes add no frame, because the output was marked dirty only once.
    rig.bench.tick (10);
    EXPECT_EQ (framesOf (*rig.device).size(), 1u);
}

TEST (TolvoDriver, ReplugReopensAtTheInterfacesCurrentDivisor)
{
    // A line is reopened at the divisor its interface had when it dropped: 12 normally, and 52
    // once initPortsForFM8 has been applied.
    const struct
    {
        const char* name;
        bool bootloader;
        uint16_t divisor;
    } cases[] = {
        { "RDM settings", false, 12 },
        { "bootloader settings", true, 52 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        if (c.bootloader)
            rig.intf->initPortsForFM8();
        // A pass runs before baudDivisor is read, so the value checked is the one the pass leaves.
        rig.bench.tick();
        ASSERT_EQ (rig.intf->baudDivisor, c.divisor);

        rig.bench.bus.unplug ("TLV1");
        rig.bench.findInterfaces();
        EXPECT_TRUE (rig.log.contains ("TLV1: NOT Connected"));

        rig.bench.bus.plug ("TLV1");
        rig.device->clearCalls();
        rig.bench.findInterfaces();
        EXPECT_EQ (rig.log.count ("TLV1: Connected"), 2);
        // The reopen makes exactly the open sequence. In the bootloader case its SetDivisor
        // carries 52, not 12.
        EXPECT_EQ (rig.device->calls(), openSequence);
        EXPECT_EQ (rig.device->settings().divisor, std::optional<uint16_t> (c.divisor));
    }
}

TEST (TolvoDriver, BusyTransmitQueueDelaysTheFrameUnchanged)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    const auto values = dmxPattern();
    rig.fillDmx (values);
    rig.intf->dmxEngaged = true;
    rig.port->dmxOut.dirty = true;

    // With 64 bytes still in the transmit queue, ten passes write nothing and the built 513-byte
    // frame stays in place.
    rig.device->setTxQueueBytes (64);
    rig.bench.tick (10);
    EXPECT_TRUE (rig.device->writes().empty());
    EXPECT_EQ (rig.port->txFrame.length, 513u);

    // Values changed without a new mark do not reach the frame already built.
    rig.port->dmxOut.setChannelValue (0, 255);

    // Once the queue is empty, one frame goes out behind its break. It holds the values from
    // before channel 0 was changed.
    rig.device->setTxQueueBytes (0);
    rig.bench.tick (10);
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_TRUE (frames[0].afterBreak);
    EXPECT_EQ (frames[0].bytes, dmxFrame (values));
}

TEST (TolvoDriver, WithoutABreakTheFrameFollowsAtOnceAtTheGivenDivisor)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    const auto frame = hex ("24 00 00 A5 F1 00 00 00 00 00 00 00");
    stageFrame (*rig.port, frame);

    rig.device->clearCalls();
    // The arguments are the handle, the serial, the port, whether to send a break, and the
    // divisor. With no break, one call purges and writes the staged frame at divisor 52, returns
    // true and clears the length.
    EXPECT_TRUE (appDB->tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, false, 52));

    EXPECT_EQ (rig.device->calls(),
               (std::vector<Call> { Call::GetDeviceInfo, Call::GetStatus, Call::SetDivisor, Call::Purge, Call::Write }));
    const auto& log = rig.device->writes();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].bytes, frame);
    EXPECT_EQ (log[0].divisor, 52);
    EXPECT_EQ (rig.port->txFrame.length, 0u);
}

TEST (TolvoDriver, ReadTakesOnlyWhatFitsTheReceiveFrame)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    rig.addDevice (uidA);

    // A request opens the receive window; the far end then sends 100 bytes, later 600.
    rig.intf->getCmd_DeviceInfo (rig.bench.now);
    rig.bench.tick (3); // taken, built with its break, then the frame
    ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);

    // The two payloads use different byte patterns, so the check can tell where each byte came
    // from: the first runs 0 to 0x7F, and the second has the top bit set.
    Bytes first (100), second (600);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = (uint8_t) (i & 0x7F);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = (uint8_t) (0x80 | (i % 0x40));

    rig.device->sendToHost (first);
    rig.bench.tick();
    ASSERT_EQ (rig.port->rxFrame.length, 100u);

    rig.device->sendToHost (second);
    rig.bench.tick();
    // The receive frame holds 513 bytes, so after the first 100 only 413 of the 600 fit. The other
    // 187 (600 − 413) stay waiting on the device.
    ASSERT_EQ (rig.port->rxFrame.length, 513u);
    EXPECT_EQ (rig.device->rxWaiting(), 187u);

    // The frame must hold the whole first payload, followed by the first 413 bytes of the second.
    Bytes expected = first;
    expected.insert (expected.end(), second.begin(), second.begin() + 413);
    EXPECT_EQ (Bytes (rig.port->rxFrame.bytes(), rig.port->rxFrame.bytes() + 513), expected);

    // A full frame reads nothing more but still reports bytes waiting.
    EXPECT_TRUE (appDB->tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, 12));
    EXPECT_EQ (rig.port->rxFrame.length, 513u);
    EXPECT_EQ (rig.device->rxWaiting(), 187u);
}

TEST (TolvoDriver, NothingWaitingOrNoLineReadsNothing)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    auto* tolvo = appDB->tolvo.get();

    // Nothing is waiting, or no port is given, so nothing is read and both handlers return false.
    EXPECT_FALSE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, 12));
    EXPECT_FALSE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, nullptr, 12));
    EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, nullptr, true, 12));

    rig.device->sendToHost ({ 1, 2, 3 });
    // A failing GetStatus makes the read return false and take nothing, although three bytes wait.
    // The next call, with the failure used up, reads all three.
    rig.device->failOnce (Call::GetStatus);
    EXPECT_FALSE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, 12));
    EXPECT_EQ (rig.port->rxFrame.length, 0u);
    EXPECT_TRUE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, 12));
    EXPECT_EQ (rig.port->rxFrame.length, 3u);
}

TEST (TolvoDriver, FailedSpeedChangeAroundAFrameKeepsItUnsent)
{
    const struct
    {
        const char* name;
        bool sendBreak;
        bool failBreakDivisor; // else the divisor of the frame itself fails
        size_t writesOnFailure;
    } cases[] = {
        { "break divisor fails", true, true, 0 },
        { "frame divisor fails after the break", true, false, 1 },
        { "frame divisor fails without a break", false, false, 0 },
    };

    const auto frame = hex (getDeviceInfoA);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FailDivisorAfterBreak failer;
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        auto* tolvo = appDB->tolvo.get();
        stageFrame (*rig.port, frame);

        // When the first SetDivisor is the one to fail, failOnce is enough. In the after-break
        // case the watcher arms the failure only after the break has been written, so it hits the
        // frame's speed change.
        if (c.failBreakDivisor || ! c.sendBreak)
            rig.device->failOnce (Call::SetDivisor);
        else
            rig.device->attach (failer);

        // With a break, the break goes out on one call and the frame on the next.
        if (c.sendBreak && ! c.failBreakDivisor)
            EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, c.sendBreak, 12));
        EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, c.sendBreak, 12));
        // After the failure the frame is kept whole, the write count matches writesOnFailure, and
        // every write so far is a break.
        EXPECT_EQ (rig.port->txFrame.length, frame.size());
        ASSERT_EQ (rig.device->writes().size(), c.writesOnFailure);
        for (auto& w : rig.device->writes())
            EXPECT_TRUE (w.isBreak());

        // The kept frame goes out whole on the next attempt, behind a fresh break.
        if (c.sendBreak)
            EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, c.sendBreak, 12));
        // The final call returns true. The last write is the staged frame at divisor 12, and when
        // breaks are in use a break comes right before it.
        EXPECT_TRUE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, c.sendBreak, 12));
        EXPECT_EQ (rig.port->txFrame.length, 0u);
        const auto& log = rig.device->writes();
        ASSERT_FALSE (log.empty());
        EXPECT_EQ (log.back().bytes, frame);
        EXPECT_EQ (log.back().divisor, 12);
        if (c.sendBreak)
        {
            ASSERT_GE (log.size(), 2u);
            EXPECT_TRUE (log[log.size() - 2].isBreak());
        }
    }
}

namespace
{
// The simulated bus, with every FT_OpenEx held until the test lets it go.
class HeldOpenBus : public QKD2XXBackend
{
public:
    // It holds only a reference, so the bus must outlive this backend, as the bench does in the
    // test below.
    explicit HeldOpenBus (SimD2XXBus& b) : bus (b) {}

    // Both events are manual-reset, so once signalled they stay signalled for any later wait.
    WaitableEvent openEntered { true }, openReleased { true };

    // It signals entry, then blocks for up to 60 s until released, before forwarding the open.
    // This lets the test act while findInterfaces is inside the open.
    FT_STATUS openBySerialNumber (const std::string& serial, FT_HANDLE& handle) override
    {
        openEntered.signal();
        openReleased.wait (60000);
        return bus.openBySerialNumber (serial, handle);
    }

    // Every other call is forwarded unchanged to the simulated bus.
    FT_STATUS listDevices (std::vector<std::string>& s) override { return bus.listDevices (s); }
    FT_STATUS getDeviceInfo (FT_HANDLE h, QKD2XXDeviceInfo& i) override { return bus.getDeviceInfo (h, i); }
    FT_STATUS resetDevice (FT_HANDLE h) override { return bus.resetDevice (h); }
    FT_STATUS setDivisor (FT_HANDLE h, uint16_t d) override { return bus.setDivisor (h, d); }
    FT_STATUS setDataCharacteristics (FT_HANDLE h, uint8_t w, uint8_t s, uint8_t p) override { return bus.setDataCharacteristics (h, w, s, p); }
    FT_STATUS setFlowControl (FT_HANDLE h, uint16_t f, uint8_t on, uint8_t off) override { return bus.setFlowControl (h, f, on, off); }
    FT_STATUS setTimeouts (FT_HANDLE h, uint32_t r, uint32_t w) override { return bus.setTimeouts (h, r, w); }
    FT_STATUS purge (FT_HANDLE h, uint32_t m) override { return bus.purge (h, m); }
    FT_STATUS getStatus (FT_HANDLE h, uint32_t& r, uint32_t& t, uint32_t& e) override { return bus.getStatus (h, r, t, e); }
    FT_STATUS read (FT_HANDLE h, uint8_t* b, uint32_t n, uint32_t& got) override { return bus.read (h, b, n, got); }
    FT_STATUS write (FT_HANDLE h, const uint8_t* b, uint32_t n, uint32_t& put) override { return bus.write (h, b, n, put); }
    FT_STATUS close (FT_HANDLE h) override { return bus.close (h); }

private:
    SimD2XXBus& bus;
};
} // namespace

TEST (TolvoDriver, AReplyTakesTheCollectionWhileALineIsBeingOpened)
{
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    qktest::LogCapture log;
    bench.bus.plug ("TLV1");

    HeldOpenBus held (bench.bus);
    // The held backend stands in for the bus until both threads are joined, and then the bench's
    // bus is restored.
    qkD2XXSetBackend (&held);

    // findInterfaces runs on its own thread and stops inside the held open.
    std::thread finder ([&] { bench.findInterfaces(); });
    // The results are kept and asserted only after cleanup, so both threads are always released
    // and joined. Destroying a joinable std::thread would terminate the program.
    const bool opening = held.openEntered.wait (30000);

    // What a receive thread does for an ArtPollReply, while the open still hangs.
    WaitableEvent replyDone;
    std::thread receiver ([&]
    {
        // Adding an Art-Net interface here must finish within 20 s while the USB open still hangs,
        // so it must not wait for the search to finish.
        appDB->rdmInterfaces->udArtNetInterfaces ("198.18.0.9", MACAddress(), 1, "node", "Art-Net node", 6454, 0, false);
        replyDone.signal();
    });
    const bool replyInTime = replyDone.wait (20000);

    // The open is released before the join; otherwise the finder would sit out the full 60 s.
    held.openReleased.signal();
    finder.join();
    receiver.join();
    qkD2XXSetBackend (&bench.bus);

    ASSERT_TRUE (opening);
    EXPECT_TRUE (replyInTime) << "the reply waited for the USB open";
    EXPECT_TRUE (log.contains ("TLV1: Connected"));
    EXPECT_TRUE (log.contains ("Added ArtNet Interface: 198.18.0.9"));
    // The list ends up with two interfaces: the Tolvo line and the Art-Net node.
    EXPECT_EQ (appDB->rdmInterfaces->size(), 2);
}

TEST (TolvoDriver, AGoneLineWithDmxWaitingIsTriedAtMostOnceASecond)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    rig.intf->dmxEngaged = true;
    rig.bench.bus.unplug ("TLV1");
    rig.device->clearCalls();

    // Three and a half seconds of passes with a frame waiting all along; the times of the opens.
    std::vector<uint32> tries;
    size_t seen = 0;
    // There are 700 passes of 5 ms, three and a half seconds in all, and the output is marked
    // dirty before each one so a frame is always waiting.
    for (int i = 0; i < 700; ++i)
    {
        rig.port->dmxOut.dirty = true;
        rig.bench.tick();
        const auto& calls = rig.device->calls();
        for (; seen < calls.size(); ++seen)
            if (calls[seen] == Call::OpenEx)
                tries.push_back (rig.bench.now);
    }

    // Four tries fit in that time, each exactly reopenIntervalMs after the one before, and nothing
    // is written.
    ASSERT_EQ (tries.size(), 4u);
    for (size_t i = 1; i < tries.size(); ++i)
        EXPECT_EQ (tries[i] - tries[i - 1], QKTolvo::reopenIntervalMs) << i;
    EXPECT_TRUE (rig.device->writes().empty());

    // "Find" tries at once, whatever the pass waits for.
    rig.bench.findInterfaces();
    // The search adds a fifth OpenEx at once.
    EXPECT_EQ (std::count (rig.device->calls().begin(), rig.device->calls().end(), Call::OpenEx), 5);

    // Plugged in again: the next try opens it and the waiting values go out.
    rig.bench.bus.plug ("TLV1");
    const auto values = dmxPattern();
    rig.fillDmx (values);
    rig.port->dmxOut.dirty = true;
    rig.bench.tick (2);
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_TRUE (frames[0].afterBreak);
    EXPECT_EQ (frames[0].bytes, dmxFrame (values));
}

TEST (TolvoDriver, TheFrameFollowsItsBreakOnceTheLineShowsTheBreakHasLeft)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());
    const auto values = dmxPattern();
    rig.fillDmx (values);
    rig.intf->dmxEngaged = true;
    rig.port->dmxOut.dirty = true;

    // The first pass writes only the break and keeps the 513-byte frame.
    rig.bench.tick();
    ASSERT_EQ (rig.device->writes().size(), 1u);
    EXPECT_TRUE (rig.device->writes()[0].isBreak());
    EXPECT_EQ (rig.port->txFrame.length, 513u);

    // The break still in the transmit queue: the speed stays, the frame waits.
    rig.device->setTxQueueBytes (1);
    rig.device->clearCalls();
    rig.bench.tick (3);
    EXPECT_EQ (rig.device->writes().size(), 1u);
    // No SetDivisor call is made while the break is still queued, so the line's speed is left
    // alone.
    EXPECT_EQ (std::count (rig.device->calls().begin(), rig.device->calls().end(), Call::SetDivisor), 0);

    // Once the queue is empty, the next pass sends the frame at divisor 12 and clears the length.
    rig.device->setTxQueueBytes (0);
    rig.bench.tick();
    const auto& w = rig.device->writes();
    ASSERT_EQ (w.size(), 2u);
    EXPECT_TRUE (w[0].isBreak());
    EXPECT_EQ (w[1].divisor, 12);
    EXPECT_EQ (w[1].bytes, dmxFrame (values));
    EXPECT_EQ (rig.port->txFrame.length, 0u);

    // The next frame gets a break of its own.
    rig.port->dmxOut.dirty = true;
    rig.bench.tick (2);
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_TRUE (frames[1].afterBreak);
}
