#include "QKTolvo.h"
#include "QKLog.h"
#include "QKRDMInterface.h"
#include "QKRDMPort.h"
#include "UXAppDB.h"

namespace
{
    constexpr uint16 breakDivisor = 30; // 100 kbaud: one zero byte holds the line low for 90 us
}

void QKTolvo::findInterfaces()
{
    for (int i = 0; i < maxDevices; ++i)
    {
        serialBuffers[i][0] = 0;
        serialList[i] = serialBuffers[i];
    }
    serialList[maxDevices] = nullptr;

    uint32_t count = 0;
    if (FT_ListDevices (serialList, &count, FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER) == FT_OK && appDB != nullptr)
    {
        for (uint32_t i = 0; i < count && i < (uint32_t) maxDevices; ++i)
        {
            serialBuffers[i][serialBufferSize - 1] = 0;
            appDB->rdmInterfaces->udTolvoInterfaces (String::fromUTF8 (serialBuffers[i]));
        }
    }

    qkLog ("QKTolvo::findInterfaces " + String ((int64) count));

    if (appDB == nullptr)
        return;

    // The lines are opened outside the collection's lock: an open can take long, and the
    // receive threads take that lock for every reply. Tolvo interfaces are only touched on
    // this thread and never removed, so the pointers stay good.
    Array<QKTolvoRDMInterface*> lines;
    {
        auto& list = *appDB->rdmInterfaces;
        const ScopedLock sl (list.getLock());
        for (auto* intf : list)
            if (intf->type == RDMIntfTolvo)
                lines.add (static_cast<QKTolvoRDMInterface*> (intf));
    }

    for (auto* t : lines)
    {
        const bool ok = ftVaild (t->ftHandle, t->serialNumber, t->baudDivisor);
        t->openRetryWait = false;
        qkLog (t->serialNumber + ": " + (ok ? "Connected" : "NOT Connected"));
    }
}

bool QKTolvo::ftVaild (FT_HANDLE& handle, const String& serialNumber, uint16 divisor)
{
    if (handle != nullptr)
    {
        uint32_t type = 0, id = 0;
        char serial[128] {}, description[128] {};
        if (FT_GetDeviceInfo (handle, &type, &id, serial, description, nullptr) == FT_OK)
            return true;

        // The device behind the handle has gone: open it again by its serial number.
        FT_Close (handle);
        handle = nullptr;
    }

    FT_HANDLE fresh = nullptr;
    if (FT_OpenEx (serialNumber.toRawUTF8(), FT_OPEN_BY_SERIAL_NUMBER, &fresh) != FT_OK || fresh == nullptr)
        return false;

    const bool configured = FT_ResetDevice (fresh) == FT_OK
        && FT_SetDivisor (fresh, divisor) == FT_OK
        && FT_SetDataCharacteristics (fresh, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE) == FT_OK
        && FT_SetFlowControl (fresh, FT_FLOW_NONE, 0, 0) == FT_OK
        && FT_SetTimeouts (fresh, 1, 50) == FT_OK
        && FT_Purge (fresh, FT_PURGE_RX | FT_PURGE_TX) == FT_OK;

    if (! configured)
    {
        FT_Close (fresh);
        return false;
    }

    handle = fresh;
    return true;
}

bool QKTolvo::rxHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, uint16 divisor)
{
    if (port == nullptr || ! ftVaild (handle, serialNumber, divisor))
        return false;

    uint32_t rxBytes = 0, txBytes = 0, events = 0;
    if (FT_GetStatus (handle, &rxBytes, &txBytes, &events) != FT_OK || rxBytes == 0)
        return false;

    auto& frame = port->rxFrame;
    const size_t capacity = frame.capacity();
    if (frame.length < capacity)
    {
        const auto room = (uint32_t) (capacity - frame.length);
        uint32_t got = 0;
        FT_Read (handle, frame.bytes() + frame.length, jmin (rxBytes, room), &got);
        // Whatever the driver claims, the frame never grows past its block.
        frame.length += jmin (got, room);
    }
    return true;
}

bool QKTolvo::txHandler (FT_HANDLE& handle, const String& serialNumber, QKRDMPort* port, bool sendBreak, uint16 divisor)
{
    if (port == nullptr)
        return false;

    const FT_HANDLE before = handle;
    if (! ftVaild (handle, serialNumber, divisor))
    {
        port->txBreakSent = false;
        return false;
    }
    if (handle != before)
        port->txBreakSent = false; // a reopened line has not seen the break

    // Also how the break is known to have left: the queue is empty again.
    uint32_t rxBytes = 0, txBytes = 0, events = 0;
    if (FT_GetStatus (handle, &rxBytes, &txBytes, &events) != FT_OK || txBytes > 0)
        return false;

    auto& frame = port->txFrame;
    uint32_t written = 0;

    if (sendBreak && ! port->txBreakSent)
    {
        // Without the speed change there is no real break: keep the frame for a later pass.
        if (FT_SetDivisor (handle, breakDivisor) != FT_OK)
            return false;
        const uint8 zero = 0;
        FT_Write (handle, &zero, 1, &written);
        // The frame follows on a later pass, once the line's status shows the break has left;
        // switching the speed before that would garble it, and waiting here would stall the pass.
        port->txBreakSent = true;
        return false;
    }

    port->txBreakSent = false;

    // A frame sent at the wrong speed is garbage on the line; keep it instead (a fresh break
    // goes in front of it next time).
    if (FT_SetDivisor (handle, divisor) != FT_OK)
        return false;

    FT_Purge (handle, FT_PURGE_RX | FT_PURGE_TX);
    FT_Write (handle, frame.bytes(), (uint32_t) jmin (frame.length, frame.capacity()), &written);
    frame.length = 0;
    return true;
}
