/*
 * Implements the FT_ calls by checking arguments and forwarding each to the installed back end, or
 * to the libftdi one from qkD2XXFtdiBackend when none is installed. The back end is looked up
 * afresh on every call through an atomic pointer, so installing one redirects later calls, while
 * handles opened earlier still belong to the old one. Output parameters are written only after the
 * back end reports FT_OK, except that FT_OpenEx nulls the handle on failure and FT_Read and
 * FT_Write always report a byte count. Texts are copied here, cut short with a terminating zero.
 */
#include "QKD2XX.h"
#include "QKD2XXFtdi.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
    // Atomic, so installing a back end on one thread and calling on another do not race on the
    // pointer; it holds the back end without owning it.
    std::atomic<QKD2XXBackend*> installedBackend { nullptr };

    // Copies text into a buffer of `size` bytes, cut short so the terminating zero always fits.
    void copyText (char* dest, size_t size, const std::string& text)
    {
        // size must be at least 1; every caller passes a nonzero constant. A 20-character serial
        // in the 16-byte serial buffer keeps 15 characters and the zero.
        const size_t n = std::min (text.size(), size - 1);
        std::memcpy (dest, text.data(), n);
        dest[n] = 0;
    }
}

void qkD2XXSetBackend (QKD2XXBackend* backend)
{
    installedBackend.store (backend);
}

QKD2XXBackend& qkD2XXBackend()
{
    if (auto* b = installedBackend.load())
        return *b;

    // Reached when nothing is installed or null was installed last.
    return qkD2XXFtdiBackend();
}

FT_STATUS FT_ListDevices (char** serialList, uint32_t* deviceCount, uint32_t flags)
{
    // Any other flag combination is refused before the back end is asked.
    if (serialList == nullptr || deviceCount == nullptr || flags != (FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER))
        return FT_INVALID_PARAMETER;

    std::vector<std::string> serials;
    const FT_STATUS status = qkD2XXBackend().listDevices (serials);
    if (status != FT_OK)
        return status;

    // Stops at whichever comes first: serials run out, FT_LIST_MAX_DEVICES are written, or a null
    // entry; a list of three buffers and a null gets at most three names even with five devices
    // connected.
    for (size_t i = 0; i < serials.size() && i < (size_t) FT_LIST_MAX_DEVICES && serialList[i] != nullptr; ++i)
        copyText (serialList[i], FT_LIST_BUFFER_SIZE, serials[i]);

    *deviceCount = (uint32_t) serials.size();
    return FT_OK;
}

FT_STATUS FT_OpenEx (const char* serialNumber, uint32_t flags, FT_HANDLE* handle)
{
    if (serialNumber == nullptr || handle == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER)
        return FT_INVALID_PARAMETER;

    FT_HANDLE opened = nullptr;
    // The back end writes into a local, so the caller's handle is set once, to null on any
    // failure.
    const FT_STATUS status = qkD2XXBackend().openBySerialNumber (serialNumber, opened);
    *handle = status == FT_OK ? opened : nullptr;
    return status;
}

FT_STATUS FT_GetDeviceInfo (FT_HANDLE handle, uint32_t* deviceType, uint32_t* deviceId,
                            char* serialNumber, char* description, void*)
{
    // Outputs stay untouched whenever the call fails.
    if (handle == nullptr)
        return FT_INVALID_HANDLE;

    QKD2XXDeviceInfo info;
    const FT_STATUS status = qkD2XXBackend().getDeviceInfo (handle, info);
    if (status != FT_OK)
        return status;

    if (deviceType != nullptr)
        *deviceType = info.deviceType;
    if (deviceId != nullptr)
        *deviceId = info.deviceId;
    if (serialNumber != nullptr)
        copyText (serialNumber, FT_SERIAL_NUMBER_SIZE, info.serialNumber);
    if (description != nullptr)
        copyText (description, FT_DESCRIPTION_SIZE, info.description);
    return FT_OK;
}

FT_STATUS FT_ResetDevice (FT_HANDLE handle)
{
    return handle == nullptr ? FT_INVALID_HANDLE : qkD2XXBackend().resetDevice (handle);
}

FT_STATUS FT_SetDivisor (FT_HANDLE handle, uint16_t divisor)
{
    if (handle == nullptr)
        return FT_INVALID_HANDLE;
    // Zero would divide FT_DIVISOR_CLOCK by zero; divisor 12 gives 250000 baud.
    if (divisor == 0)
        return FT_INVALID_PARAMETER;
    return qkD2XXBackend().setDivisor (handle, divisor);
}

FT_STATUS FT_SetDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    return handle == nullptr ? FT_INVALID_HANDLE
                             : qkD2XXBackend().setDataCharacteristics (handle, wordLength, stopBits, parity);
}

FT_STATUS FT_SetFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff)
{
    return handle == nullptr ? FT_INVALID_HANDLE : qkD2XXBackend().setFlowControl (handle, flowControl, xon, xoff);
}

FT_STATUS FT_SetTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs)
{
    return handle == nullptr ? FT_INVALID_HANDLE : qkD2XXBackend().setTimeouts (handle, readTimeoutMs, writeTimeoutMs);
}

FT_STATUS FT_Purge (FT_HANDLE handle, uint32_t mask)
{
    if (handle == nullptr)
        return FT_INVALID_HANDLE;
    // Any bit besides the RX and TX purge bits is refused; a mask of 0 still reaches the back end.
    if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0)
        return FT_INVALID_PARAMETER;
    return qkD2XXBackend().purge (handle, mask);
}

FT_STATUS FT_GetStatus (FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* eventStatus)
{
    if (handle == nullptr)
        return FT_INVALID_HANDLE;

    uint32_t rx = 0, tx = 0, events = 0;
    const FT_STATUS status = qkD2XXBackend().getStatus (handle, rx, tx, events);
    if (status != FT_OK)
        return status;

    if (rxBytes != nullptr)
        *rxBytes = rx;
    if (txBytes != nullptr)
        *txBytes = tx;
    if (eventStatus != nullptr)
        *eventStatus = events;
    return FT_OK;
}

FT_STATUS FT_Read (FT_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned)
{
    // Starting at zero means *bytesReturned reports 0 when the call is refused; a null buffer with
    // nothing to read is passed through.
    uint32_t got = 0;
    FT_STATUS status = FT_OK;

    if (handle == nullptr)
        status = FT_INVALID_HANDLE;
    else if (buffer == nullptr && bytesToRead > 0)
        status = FT_INVALID_PARAMETER;
    else
        status = qkD2XXBackend().read (handle, static_cast<uint8_t*> (buffer), bytesToRead, got);

    if (bytesReturned != nullptr)
        *bytesReturned = got;
    return status;
}

FT_STATUS FT_Write (FT_HANDLE handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten)
{
    // As in FT_Read: a refused call reports 0 written, and a null buffer with zero bytes is passed
    // on.
    uint32_t written = 0;
    FT_STATUS status = FT_OK;

    if (handle == nullptr)
        status = FT_INVALID_HANDLE;
    else if (buffer == nullptr && bytesToWrite > 0)
        status = FT_INVALID_PARAMETER;
    else
        status = qkD2XXBackend().write (handle, static_cast<const uint8_t*> (buffer), bytesToWrite, written);

    if (bytesWritten != nullptr)
        *bytesWritten = written;
    return status;
}

FT_STATUS FT_Close (FT_HANDLE handle)
{
    return handle == nullptr ? FT_INVALID_HANDLE : qkD2XXBackend().close (handle);
}
