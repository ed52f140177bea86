// The Tolvo USB driver on the simulated bus: listing, opening, reading and writing lines,
// and what it does when a device or a call fails.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "WireSupport.h"

using namespace wire;
using Call = SimD2XXCall;

namespace
{
const std::vector<Call> openSequence { Call::OpenEx, Call::ResetDevice, Call::SetDivisor, Call::SetDataCharacteristics,
                                       Call::SetFlowControl, Call::SetTimeouts, Call::Purge };

std::vector<Call> concat (std::vector<Call> a, const std::vector<Call>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Puts a frame into the port's transmit frame, as a state of the port would.
void stageFrame (QKRDMPort& port, const Bytes& bytes)
{
    std::memcpy (port.txFrame.bytes(), bytes.data(), bytes.size());
    port.txFrame.length = bytes.size();
    port.txFrame.frameState = 0;
}

// Makes the next FT_SetDivisor fail once the break has gone out.
class FailDivisorAfterBreak : public SimLineDevice
{
public:
    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override
    {
        if (armed && divisor == 30 && bytes == Bytes { 0x00 })
        {
            armed = false;
            line.failOnce (SimD2XXCall::SetDivisor);
        }
    }
    bool armed = true;
};
} // namespace

TEST (TolvoDriver, SixDevicesGiveFiveInterfacesAndTheCountSix)
{
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    qktest::LogCapture log;
    for (int i = 1; i <= 6; ++i)
        bench.bus.plug ("TLV" + std::to_string (i));

    bench.findInterfaces();

    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 6"));
    ASSERT_EQ (appDB->rdmInterfaces->size(), 5);
    for (int i = 0; i < 5; ++i)
    {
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
    EXPECT_EQ (log.count ("TLV1: Connected"), 2);
    EXPECT_EQ (log.count ("Added Tolvo Interface: TLV1"), 1);
}

TEST (TolvoDriver, LineIsOpenedBySerialNumberAndConfiguredForRdm)
{
    TolvoRig rig;
    ASSERT_TRUE (rig.open());

    EXPECT_EQ (rig.device->calls(), openSequence);
    const auto& s = rig.device->settings();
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
    bench.bus.plug ("TLV2").failAlways (Call::OpenEx);

    bench.findInterfaces();
    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 2"));
    EXPECT_TRUE (log.contains ("TLV1: Connected"));
    EXPECT_TRUE (log.contains ("TLV2: NOT Connected"));
    ASSERT_EQ (appDB->rdmInterfaces->size(), 2);
    EXPECT_EQ (bench.tolvoAt (1)->ftHandle, nullptr);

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
    bench.bus.failures.failOnce (Call::ListDevices);
    bench.findInterfaces();
    EXPECT_TRUE (log.contains ("QKTolvo::findInterfaces 0"));
    EXPECT_EQ (appDB->rdmInterfaces->size(), 2);
}

TEST (TolvoDriver, AConfigurationCallFailingAtOpenClosesTheNewHandle)
{
    const Call failing[] { Call::ResetDevice, Call::SetDivisor, Call::SetDataCharacteristics,
                           Call::SetFlowControl, Call::SetTimeouts, Call::Purge };

    for (auto call : failing)
    {
        SCOPED_TRACE (simD2XXCallName (call));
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
    const auto values = dmxPattern();
    rig.fillDmx (values);
    rig.intf->dmxEngaged = true;

    rig.bench.bus.unplug ("TLV1");
    rig.port->dmxOut.dirty = true;
    rig.bench.tick (20);
    EXPECT_TRUE (rig.device->writes().empty());
    EXPECT_EQ (rig.port->txFrame.length, 513u); // kept for later
    EXPECT_EQ (rig.intf->ftHandle, nullptr);
    EXPECT_EQ (appDB->rdmInterfaces->size(), 1);
    EXPECT_EQ (rig.bench.bus.openHandleCount(), 0u);

    rig.bench.bus.plug ("TLV1");
    rig.device->clearCalls();
    rig.bench.tick();

    // Reopened by serial number, configured, then the kept frame goes out after its break.
    EXPECT_EQ (rig.device->calls(),
               concat (openSequence, { Call::GetStatus, Call::SetDivisor, Call::Write, Call::SetDivisor, Call::Purge, Call::Write }));
    EXPECT_EQ (rig.device->settings().resets, 1);
    const auto frames = framesOf (*rig.device);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_TRUE (frames[0].afterBreak);
    EXPECT_EQ (frames[0].divisor, 12);
    EXPECT_EQ (frames[0].bytes, dmxFrame (values));
    EXPECT_EQ (rig.port->txFrame.length, 0u);

    rig.bench.tick (10);
    EXPECT_EQ (framesOf (*rig.device).size(), 1u);
}

TEST (TolvoDriver, ReplugReopensAtTheInterfacesCurrentDivisor)
{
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
        rig.bench.tick();
        ASSERT_EQ (rig.intf->baudDivisor, c.divisor);

        rig.bench.bus.unplug ("TLV1");
        rig.bench.findInterfaces();
        EXPECT_TRUE (rig.log.contains ("TLV1: NOT Connected"));

        rig.bench.bus.plug ("TLV1");
        rig.device->clearCalls();
        rig.bench.findInterfaces();
        EXPECT_EQ (rig.log.count ("TLV1: Connected"), 2);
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

    rig.device->setTxQueueBytes (64);
    rig.bench.tick (10);
    EXPECT_TRUE (rig.device->writes().empty());
    EXPECT_EQ (rig.port->txFrame.length, 513u);

    // Values changed without a new mark do not reach the frame already built.
    rig.port->dmxOut.setChannelValue (0, 255);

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
    rig.bench.tick (2);
    ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);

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
    ASSERT_EQ (rig.port->rxFrame.length, 513u);
    EXPECT_EQ (rig.device->rxWaiting(), 187u);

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

    EXPECT_FALSE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, 12));
    EXPECT_FALSE (tolvo->rxHandler (rig.intf->ftHandle, rig.intf->serialNumber, nullptr, 12));
    EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, nullptr, true, 12));

    rig.device->sendToHost ({ 1, 2, 3 });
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

        if (c.failBreakDivisor || ! c.sendBreak)
            rig.device->failOnce (Call::SetDivisor);
        else
            rig.device->attach (failer);

        EXPECT_FALSE (tolvo->txHandler (rig.intf->ftHandle, rig.intf->serialNumber, rig.port, c.sendBreak, 12));
        EXPECT_EQ (rig.port->txFrame.length, frame.size());
        ASSERT_EQ (rig.device->writes().size(), c.writesOnFailure);
        for (auto& w : rig.device->writes())
            EXPECT_TRUE (w.isBreak());

        // The kept frame goes out whole on the next attempt.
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
