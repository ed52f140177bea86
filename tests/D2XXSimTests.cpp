// The D2XX layer driven through its FT_ calls, with the simulated bus behind it.
#include "sim/SimBytes.h"
#include "sim/SimD2XXBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
    // FT_ListDevices refuses FT_LIST_ALL without FT_OPEN_BY_SERIAL_NUMBER, so every listing here
    // passes both flags.
    constexpr uint32_t listFlags = FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER;

    // Keeps every chunk that reaches the far end of the line.
    class RecordingLineDevice : public SimLineDevice
    {
    public:
        // Called for each chunk that reaches the line; the time field is left 0 because only bytes
        // and divisor are compared against it.
        void onLineWrite (SimD2XXDevice&, const std::vector<uint8_t>& bytes, uint16_t divisor) override
        {
            seen.push_back ({ bytes, divisor, 0 });
        }

        std::vector<SimLineWrite> seen;
    };

    class D2XXSim : public ::testing::Test
    {
    protected:
        // Opens by serial number; a failure is reported through EXPECT, and the handle returned is
        // then null, as FT_OpenEx leaves it unset on failure.
        FT_HANDLE open (const std::string& serial)
        {
            FT_HANDLE h = nullptr;
            EXPECT_EQ (FT_OpenEx (serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << serial;
            return h;
        }

        // The byte count written is dropped; only the status is returned.
        FT_STATUS write (FT_HANDLE h, const std::vector<uint8_t>& bytes)
        {
            uint32_t written = 0;
            return FT_Write (h, bytes.data(), (uint32_t) bytes.size(), &written);
        }

        // Returns the bytes that have arrived and wait to be read; the transmit count and events
        // are discarded.
        uint32_t rxCount (FT_HANDLE h)
        {
            uint32_t rx = 0, tx = 0, events = 0;
            EXPECT_EQ (FT_GetStatus (h, &rx, &tx, &events), FT_OK);
            return rx;
        }

        SimD2XXBus bus;
        // Members are built in declaration order, so install gets a fully built bus and is
        // destroyed before it.
        SimD2XXInstall install { bus };
    };
}

TEST_F (D2XXSim, ListingSixDevicesCountsSixAndWritesOnlyFive)
{
    for (int i = 1; i <= 6; ++i)
        bus.plug ("TLV0000" + std::to_string (i));

    char buffers[6][FT_LIST_BUFFER_SIZE];
    // Every byte is preset to 0xAA so any write into a buffer shows.
    std::memset (buffers, 0xAA, sizeof (buffers));
    char* list[7] = { buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5], nullptr };
    uint32_t count = 0;

    // Six devices are counted, but only the first five buffers receive serials; the sixth stays as
    // preset although its pointer comes before the null entry.
    ASSERT_EQ (FT_ListDevices (list, &count, listFlags), FT_OK);

    EXPECT_EQ (count, 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ (buffers[i], ("TLV0000" + std::to_string (i + 1)).c_str());
    for (char c : buffers[5])
        ASSERT_EQ ((uint8_t) c, 0xAA) << "sixth buffer written";
}

TEST_F (D2XXSim, ListingStopsAtTheNullEntryAndCutsSerialsToTheBuffer)
{
    // Longer than a list buffer, so it must be cut to fit.
    const std::string longSerial (80, 'L');
    bus.plug ("A1");
    bus.plug (longSerial);
    bus.plug ("C3");
    bus.plug ("D4");
    // D4 is plugged and unplugged again, so it is not counted.
    bus.unplug ("D4");

    // Each text buffer is followed by a guard filled with 0x5A; any change in a guard means a
    // serial ran past its buffer.
    struct Slot { char text[FT_LIST_BUFFER_SIZE]; char guard[16]; } slots[2];
    std::memset (slots, 0x5A, sizeof (slots));
    // Only two buffers come before the null entry: C3 is counted but written nowhere.
    char* list[3] = { slots[0].text, slots[1].text, nullptr };
    uint32_t count = 0;

    ASSERT_EQ (FT_ListDevices (list, &count, listFlags), FT_OK);

    EXPECT_EQ (count, 3u); // the unplugged one is not connected
    EXPECT_STREQ (slots[0].text, "A1");
    // The long serial keeps FT_LIST_BUFFER_SIZE - 1 characters, leaving room for the terminator.
    EXPECT_EQ (std::string (slots[1].text), longSerial.substr (0, FT_LIST_BUFFER_SIZE - 1));
    for (const auto& slot : slots)
        for (char c : slot.guard)
            ASSERT_EQ ((uint8_t) c, 0x5A) << "written past a 64-byte buffer";
}

TEST_F (D2XXSim, ListingRefusesBadArgumentsAndReportsInjectedFailures)
{
    bus.plug ("A1");
    char buffer[FT_LIST_BUFFER_SIZE] = {};
    char* list[2] = { buffer, nullptr };
    // 99 is a marker: a refused or failed call must leave count unchanged.
    uint32_t count = 99;

    // Refused in turn: the serial-number flag missing, no count pointer, no list.
    EXPECT_EQ (FT_ListDevices (list, &count, FT_LIST_ALL), FT_INVALID_PARAMETER);
    EXPECT_EQ (FT_ListDevices (list, nullptr, listFlags), FT_INVALID_PARAMETER);
    EXPECT_EQ (FT_ListDevices (nullptr, &count, listFlags), FT_INVALID_PARAMETER);

    // A bus-wide one-shot failure for ListDevices: that call returns FT_IO_ERROR without touching
    // count or buffer, and the next call succeeds.
    bus.failures.failOnce (SimD2XXCall::ListDevices, FT_IO_ERROR);
    EXPECT_EQ (FT_ListDevices (list, &count, listFlags), FT_IO_ERROR);
    EXPECT_EQ (count, 99u);
    EXPECT_EQ (buffer[0], 0);

    EXPECT_EQ (FT_ListDevices (list, &count, listFlags), FT_OK);
    EXPECT_EQ (count, 1u);
    EXPECT_STREQ (buffer, "A1");
}

TEST_F (D2XXSim, LineSettingsAreRecordedAsTheDriverMadeThem)
{
    auto& dev = bus.plug ("A1");
    FT_HANDLE h = open ("A1");

    // Each setting is recorded as the last value set; resets are counted and purges are logged as
    // the mask given, here FT_PURGE_RX | FT_PURGE_TX as 3.
    EXPECT_EQ (FT_ResetDevice (h), FT_OK);
    EXPECT_EQ (FT_SetDivisor (h, 12), FT_OK);
    EXPECT_EQ (FT_SetDataCharacteristics (h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ (FT_SetFlowControl (h, FT_FLOW_NONE, 0, 0), FT_OK);
    EXPECT_EQ (FT_SetTimeouts (h, 1, 50), FT_OK);
    EXPECT_EQ (FT_Purge (h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);

    const auto& s = dev.settings();
    EXPECT_EQ (s.resets, 1);
    EXPECT_EQ (s.divisor, 12);
    EXPECT_EQ (s.wordLength, 8);
    EXPECT_EQ (s.stopBits, 2);
    EXPECT_EQ (s.parity, 0);
    EXPECT_EQ (s.flowControl, 0);
    EXPECT_EQ (s.readTimeoutMs, 1u);
    EXPECT_EQ (s.writeTimeoutMs, 50u);
    EXPECT_EQ (s.purges, std::vector<uint32_t> ({ 3 }));

    using C = SimD2XXCall;
    // The call log starts with the OpenEx made by open and keeps the order of the calls.
    EXPECT_EQ (dev.calls(), std::vector<SimD2XXCall> ({ C::OpenEx, C::ResetDevice, C::SetDivisor, C::SetDataCharacteristics,
                                                         C::SetFlowControl, C::SetTimeouts, C::Purge }));

    // A zero divisor and a purge mask of 4 are refused, and a refused call leaves the recorded
    // divisor at 12.
    EXPECT_EQ (FT_SetDivisor (h, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ (FT_Purge (h, 4), FT_INVALID_PARAMETER);
    EXPECT_EQ (dev.settings().divisor, 12);
}

TEST_F (D2XXSim, UnpluggedDeviceFailsUntilReopenedBySerialNumber)
{
    auto& dev = bus.plug ("A1");
    // FT_GetDeviceInfo returns this description along with the serial; the id is the fixed one the
    // simulation reports.
    dev.description = "Tolvo";
    FT_HANDLE first = open ("A1");
    ASSERT_EQ (FT_SetDivisor (first, 12), FT_OK);

    uint32_t type = 0, id = 0;
    char serial[128] = {}, description[128] = {};
    ASSERT_EQ (FT_GetDeviceInfo (first, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_STREQ (serial, "A1");
    EXPECT_STREQ (description, "Tolvo");
    EXPECT_EQ (id, 0x04036001u);

    // Unplugging invalidates the handle for every call, and the serial can't be opened while the
    // device is absent.
    bus.unplug ("A1");
    EXPECT_NE (FT_GetDeviceInfo (first, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_NE (FT_GetStatus (first, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_NE (write (first, { 0x00 }), FT_OK);
    FT_HANDLE none = nullptr;
    EXPECT_EQ (FT_OpenEx ("A1", FT_OPEN_BY_SERIAL_NUMBER, &none), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ (none, nullptr);

    // Plugging back in doesn't revive the old handle, but closing it still succeeds once; a second
    // close finds no handle.
    bus.plug ("A1");
    EXPECT_NE (FT_GetDeviceInfo (first, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK) << "a handle outlives no unplug";
    EXPECT_EQ (FT_Close (first), FT_OK);
    EXPECT_EQ (FT_Close (first), FT_INVALID_HANDLE);

    // The same device object comes back unconfigured and with an empty write log, and only the new
    // handle is open.
    FT_HANDLE second = open ("A1");
    EXPECT_NE (second, first);
    EXPECT_EQ (FT_GetDeviceInfo (second, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_FALSE (dev.settings().divisor.has_value()) << "a replugged device starts unconfigured";
    EXPECT_TRUE (dev.writes().empty());
    EXPECT_EQ (bus.openHandleCount(), 1u);
}

TEST_F (D2XXSim, OpenRefusesWhatCannotBeOpened)
{
    bus.plug ("A1");
    FT_HANDLE h = nullptr;

    EXPECT_EQ (FT_OpenEx ("B2", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    // Only opening by serial number is accepted; 2 is refused as a flag.
    EXPECT_EQ (FT_OpenEx ("A1", 2, &h), FT_INVALID_PARAMETER);
    EXPECT_EQ (FT_OpenEx ("A1", FT_OPEN_BY_SERIAL_NUMBER, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ (FT_OpenEx (nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_INVALID_PARAMETER);
    // None of the refused opens wrote a handle.
    EXPECT_EQ (h, nullptr);

    h = open ("A1");
    FT_HANDLE again = nullptr;
    // A device that is already open can't be opened a second time.
    EXPECT_EQ (FT_OpenEx ("A1", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_OPENED);

    EXPECT_EQ (FT_Close (h), FT_OK);
    // After close the handle is invalid, as is null, and the device can then be opened again.
    EXPECT_EQ (FT_GetStatus (h, nullptr, nullptr, nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ (FT_GetStatus (nullptr, nullptr, nullptr, nullptr), FT_INVALID_HANDLE);
    EXPECT_NE (open ("A1"), nullptr);
}

TEST_F (D2XXSim, InjectedFailuresHitTheNamedCallOfTheNamedDevice)
{
    uint8_t buf[4] = {};
    uint32_t n = 0, rx = 0, tx = 0, ev = 0;
    // One entry per per-handle call, each invoking that call on a given handle; the Write entry
    // sends one byte from buf.
    const struct { SimD2XXCall call; std::function<FT_STATUS (FT_HANDLE)> invoke; } cases[] = {
        { SimD2XXCall::GetDeviceInfo, [] (FT_HANDLE h) { return FT_GetDeviceInfo (h, nullptr, nullptr, nullptr, nullptr, nullptr); } },
        { SimD2XXCall::ResetDevice, [] (FT_HANDLE h) { return FT_ResetDevice (h); } },
        { SimD2XXCall::SetDivisor, [] (FT_HANDLE h) { return FT_SetDivisor (h, 30); } },
        { SimD2XXCall::SetDataCharacteristics, [] (FT_HANDLE h) { return FT_SetDataCharacteristics (h, 8, 2, 0); } },
        { SimD2XXCall::SetFlowControl, [] (FT_HANDLE h) { return FT_SetFlowControl (h, 0, 0, 0); } },
        { SimD2XXCall::SetTimeouts, [] (FT_HANDLE h) { return FT_SetTimeouts (h, 1, 50); } },
        { SimD2XXCall::Purge, [] (FT_HANDLE h) { return FT_Purge (h, 3); } },
        { SimD2XXCall::GetStatus, [&] (FT_HANDLE h) { return FT_GetStatus (h, &rx, &tx, &ev); } },
        { SimD2XXCall::Read, [&] (FT_HANDLE h) { return FT_Read (h, buf, sizeof (buf), &n); } },
        { SimD2XXCall::Write, [&] (FT_HANDLE h) { return FT_Write (h, buf, 1, &n); } },
    };

    auto& a = bus.plug ("A1");
    auto& b = bus.plug ("B2");
    FT_HANDLE ha = open ("A1");
    FT_HANDLE hb = open ("B2");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (simD2XXCallName (c.call));

        // With a status given, failOnce makes only the next matching call on that device return
        // it; the call after succeeds and the other device is unaffected.
        a.failOnce (c.call, FT_INSUFFICIENT_RESOURCES);
        EXPECT_EQ (c.invoke (ha), FT_INSUFFICIENT_RESOURCES);
        EXPECT_EQ (c.invoke (ha), FT_OK);
        EXPECT_EQ (c.invoke (hb), FT_OK);

        // failAlways without a status fails every matching call with FT_IO_ERROR until
        // clearFailures.
        a.failAlways (c.call);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (c.invoke (ha), FT_IO_ERROR);
        EXPECT_EQ (c.invoke (hb), FT_OK);
        a.clearFailures();
        EXPECT_EQ (c.invoke (ha), FT_OK);

        // A bus-wide one-shot failure hits the next matching call on any device; hb calls first,
        // so it takes the failure and ha is unaffected.
        bus.failures.failOnce (c.call);
        EXPECT_EQ (c.invoke (hb), FT_IO_ERROR);
        EXPECT_EQ (c.invoke (ha), FT_OK);
    }

    // A write that fails never reaches the line.
    a.clearWrites();
    // a's log was just cleared, so it must stay empty after the failed write; b keeps the two
    // writes that succeeded in the loop's Write case, from its first two calls.
    a.failOnce (SimD2XXCall::Write);
    EXPECT_NE (write (ha, { 0x55 }), FT_OK);
    EXPECT_TRUE (a.writes().empty());
    EXPECT_EQ (b.writes().size(), 2u);
}

TEST_F (D2XXSim, InjectedOpenAndCloseFailuresLeaveTheDeviceAsItWas)
{
    auto& dev = bus.plug ("A1");
    FT_HANDLE h = nullptr;

    // A failed open leaves the handle null and the device closed.
    dev.failOnce (SimD2XXCall::OpenEx, FT_DEVICE_NOT_OPENED);
    EXPECT_EQ (FT_OpenEx ("A1", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ (h, nullptr);
    EXPECT_FALSE (dev.isOpen());

    h = open ("A1");
    // A failed close returns FT_IO_ERROR by default and leaves the handle open and usable; the
    // next close succeeds.
    dev.failOnce (SimD2XXCall::Close);
    EXPECT_EQ (FT_Close (h), FT_IO_ERROR);
    EXPECT_TRUE (dev.isOpen());
    EXPECT_EQ (FT_GetStatus (h, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_EQ (FT_Close (h), FT_OK);
    EXPECT_FALSE (dev.isOpen());
    EXPECT_EQ (bus.openHandleCount(), 0u);
}

TEST_F (D2XXSim, WriteLogKeepsTheDivisorEachChunkWentOutAt)
{
    auto& dev = bus.plug ("A1");
    // While attached, the far end sees each chunk the device puts on the line.
    RecordingLineDevice far;
    dev.attach (far);
    FT_HANDLE h = open ("A1");

    // simHex turns the spaced hex text into bytes.
    const auto frame = simHex ("CC 01 18 4D 56 12 34 56 78 4D 56 FF 00 00 00 00 00 00 00 00 20 00 60 00 04 BE");
    // Each write is logged with the divisor in force when it was made and the bus time: the first
    // at 0 ms, the rest after the 1 ms advance. A single 0x00 counts as a break at divisor 30 but
    // not at 52.
    FT_SetDivisor (h, 30);
    write (h, { 0x00 });
    bus.advanceMs (1);
    FT_SetDivisor (h, 12);
    write (h, frame);
    FT_SetDivisor (h, 52);
    write (h, { 0x00 });
    write (h, simHex ("24 05 E0 01"));

    const struct { std::vector<uint8_t> bytes; uint16_t divisor; uint32_t atMs; bool isBreak; } expected[] = {
        { { 0x00 }, 30, 0, true },
        { frame, 12, 1, false },
        { { 0x00 }, 52, 1, false },
        { simHex ("24 05 E0 01"), 52, 1, false },
    };

    ASSERT_EQ (dev.writes().size(), std::size (expected));
    ASSERT_EQ (far.seen.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dev.writes()[i].bytes, expected[i].bytes);
        EXPECT_EQ (dev.writes()[i].divisor, expected[i].divisor);
        EXPECT_EQ (dev.writes()[i].atMs, expected[i].atMs);
        EXPECT_EQ (dev.writes()[i].isBreak(), expected[i].isBreak);
        EXPECT_EQ (far.seen[i].bytes, expected[i].bytes);
        EXPECT_EQ (far.seen[i].divisor, expected[i].divisor);
    }

    // After detach the far end receives nothing more.
    dev.detach (far);
    write (h, { 0x01 });
    EXPECT_EQ (far.seen.size(), std::size (expected));
}

TEST_F (D2XXSim, TransmitQueueReadsBusyUntilEmptied)
{
    auto& dev = bus.plug ("A1");
    FT_HANDLE h = open ("A1");
    // Preset to 9 so a GetStatus that left them untouched would show.
    uint32_t rx = 9, tx = 9;

    ASSERT_EQ (FT_GetStatus (h, &rx, &tx, nullptr), FT_OK);
    EXPECT_EQ (tx, 0u);

    // 513 bytes waiting to go out stay reported until a TX purge; the byte sent to the host counts
    // on the receive side.
    dev.setTxQueueBytes (513);
    dev.sendToHost ({ 0xCC });
    ASSERT_EQ (FT_GetStatus (h, &rx, &tx, nullptr), FT_OK);
    EXPECT_EQ (tx, 513u);
    EXPECT_EQ (rx, 1u);

    // An RX purge empties only the receive queue, and the transmit count stays at 513.
    FT_Purge (h, FT_PURGE_RX);
    ASSERT_EQ (FT_GetStatus (h, &rx, &tx, nullptr), FT_OK);
    EXPECT_EQ (tx, 513u);
    EXPECT_EQ (rx, 0u);

    FT_Purge (h, FT_PURGE_TX);
    ASSERT_EQ (FT_GetStatus (h, &rx, &tx, nullptr), FT_OK);
    EXPECT_EQ (tx, 0u);
}

TEST_F (D2XXSim, ReceivedBytesArriveOnTheBusClockAndAreReadInOrder)
{
    auto& dev = bus.plug ("A1");
    FT_HANDLE h = open ("A1");

    dev.sendToHost ({ 1, 2, 3 });
    // The second chunk is due 10 ms later on the bus clock, so at 9 ms only the first three bytes
    // have arrived.
    dev.sendToHost ({ 4, 5 }, 10);
    EXPECT_EQ (rxCount (h), 3u);
    bus.advanceMs (9);
    EXPECT_EQ (rxCount (h), 3u);
    bus.advanceMs (1);
    EXPECT_EQ (rxCount (h), 5u);

    uint8_t buf[16] = {};
    uint32_t got = 0;
    // A read spans chunk boundaries in arrival order; reading an empty queue returns FT_OK with
    // zero bytes.
    ASSERT_EQ (FT_Read (h, buf, 4, &got), FT_OK);
    EXPECT_EQ (std::vector<uint8_t> (buf, buf + got), std::vector<uint8_t> ({ 1, 2, 3, 4 }));
    ASSERT_EQ (FT_Read (h, buf, sizeof (buf), &got), FT_OK);
    EXPECT_EQ (std::vector<uint8_t> (buf, buf + got), std::vector<uint8_t> ({ 5 }));
    ASSERT_EQ (FT_Read (h, buf, sizeof (buf), &got), FT_OK);
    EXPECT_EQ (got, 0u);

    // A purge drops what has arrived, not what is still on its way.
    dev.sendToHost ({ 8 });
    // Due in 5 ms, so the purge misses it and it is read after the clock advances.
    dev.sendToHost ({ 9 }, 5);
    FT_Purge (h, FT_PURGE_RX | FT_PURGE_TX);
    EXPECT_EQ (rxCount (h), 0u);
    bus.advanceMs (5);
    ASSERT_EQ (FT_Read (h, buf, sizeof (buf), &got), FT_OK);
    EXPECT_EQ (std::vector<uint8_t> (buf, buf + got), std::vector<uint8_t> ({ 9 }));

    // Unplugging loses everything in flight.
    dev.sendToHost ({ 7 }, 5);
    bus.unplug ("A1");
    bus.plug ("A1");
    bus.advanceMs (5);
    EXPECT_EQ (dev.rxWaiting(), 0u);
}
