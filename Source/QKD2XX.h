#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The one seam to the USB serial hardware: the D2XX calls the Tolvo driver makes,
// forwarded to an interchangeable back end (libftdi by default, a simulated bus in tests).
// The driver never knows which back end runs.

struct QKD2XXLine; // never defined: each back end gives its handles its own meaning
using FT_HANDLE = QKD2XXLine*;
using FT_STATUS = uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

inline constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr uint32_t FT_LIST_ALL = 0x20000000;

inline constexpr uint8_t FT_BITS_8 = 8;
inline constexpr uint8_t FT_STOP_BITS_2 = 2;
inline constexpr uint8_t FT_PARITY_NONE = 0;
inline constexpr uint16_t FT_FLOW_NONE = 0;

inline constexpr uint32_t FT_PURGE_RX = 1;
inline constexpr uint32_t FT_PURGE_TX = 2;

// The listing writes at most this many serial numbers, each cut to fit a buffer of this size.
inline constexpr int FT_LIST_MAX_DEVICES = 5;
inline constexpr size_t FT_LIST_BUFFER_SIZE = 64;

// Sizes that FT_GetDeviceInfo's text buffers must have at least.
inline constexpr size_t FT_SERIAL_NUMBER_SIZE = 16;
inline constexpr size_t FT_DESCRIPTION_SIZE = 64;

// baud = FT_DIVISOR_CLOCK / divisor
inline constexpr uint32_t FT_DIVISOR_CLOCK = 3000000;

// Only FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER is supported. serialList points to buffers of
// FT_LIST_BUFFER_SIZE bytes and ends with a null entry; the listing stops at that entry or after
// FT_LIST_MAX_DEVICES, whichever comes first. *deviceCount gets the number of devices connected,
// which can be more than were written.
FT_STATUS FT_ListDevices (char** serialList, uint32_t* deviceCount, uint32_t flags);
// Only FT_OPEN_BY_SERIAL_NUMBER: serialNumber is zero-terminated UTF-8 text.
FT_STATUS FT_OpenEx (const char* serialNumber, uint32_t flags, FT_HANDLE* handle);
// Fails once the device behind the handle has gone. Any output pointer may be null.
FT_STATUS FT_GetDeviceInfo (FT_HANDLE handle, uint32_t* deviceType, uint32_t* deviceId,
                            char* serialNumber, char* description, void* reserved);
FT_STATUS FT_ResetDevice (FT_HANDLE handle);
FT_STATUS FT_SetDivisor (FT_HANDLE handle, uint16_t divisor);
FT_STATUS FT_SetDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
FT_STATUS FT_SetFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff);
FT_STATUS FT_SetTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
FT_STATUS FT_Purge (FT_HANDLE handle, uint32_t mask);
// Bytes waiting to be read, bytes still to go out on the line. Any output pointer may be null.
FT_STATUS FT_GetStatus (FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* eventStatus);
// Never waits for more than what has arrived.
FT_STATUS FT_Read (FT_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned);
FT_STATUS FT_Write (FT_HANDLE handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten);
FT_STATUS FT_Close (FT_HANDLE handle);

struct QKD2XXDeviceInfo
{
    uint32_t deviceType = 0;
    uint32_t deviceId = 0; // USB vendor ID in the high 16 bits, product ID in the low 16
    std::string serialNumber;
    std::string description;
};

// What a back end provides. The FT_ calls check the arguments (null handle, missing buffers,
// flags, divisor 0) and copy texts into the caller's buffers, so a back end gets valid
// references and never writes into caller memory itself.
class QKD2XXBackend
{
public:
    virtual ~QKD2XXBackend() = default;

    virtual FT_STATUS listDevices (std::vector<std::string>& serialNumbers) = 0;
    virtual FT_STATUS openBySerialNumber (const std::string& serialNumber, FT_HANDLE& handle) = 0;
    virtual FT_STATUS getDeviceInfo (FT_HANDLE handle, QKD2XXDeviceInfo& info) = 0;
    virtual FT_STATUS resetDevice (FT_HANDLE handle) = 0;
    virtual FT_STATUS setDivisor (FT_HANDLE handle, uint16_t divisor) = 0;
    virtual FT_STATUS setDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) = 0;
    virtual FT_STATUS setFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff) = 0;
    virtual FT_STATUS setTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) = 0;
    virtual FT_STATUS purge (FT_HANDLE handle, uint32_t mask) = 0;
    virtual FT_STATUS getStatus (FT_HANDLE handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus) = 0;
    virtual FT_STATUS read (FT_HANDLE handle, uint8_t* buffer, uint32_t bytesToRead, uint32_t& bytesReturned) = 0;
    virtual FT_STATUS write (FT_HANDLE handle, const uint8_t* buffer, uint32_t bytesToWrite, uint32_t& bytesWritten) = 0;
    virtual FT_STATUS close (FT_HANDLE handle) = 0;
};

// Installs the back end that the FT_ calls use from now on; null restores the libftdi one.
// Not owned. Handles opened through one back end mean nothing to another.
void qkD2XXSetBackend (QKD2XXBackend* backend);
QKD2XXBackend& qkD2XXBackend();
