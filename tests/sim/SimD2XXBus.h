#pragma once

#include "QKD2XX.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A USB bus of simulated FTDI devices behind the D2XX layer. Install it with
// SimD2XXInstall; plug devices by serial number; attach line models (fixtures) to a
// device's line; drive time with advanceMs. Everything runs on the caller's thread.

enum class SimD2XXCall
{
    ListDevices, OpenEx, GetDeviceInfo, ResetDevice, SetDivisor, SetDataCharacteristics,
    SetFlowControl, SetTimeouts, Purge, GetStatus, Read, Write, Close
};

const char* simD2XXCallName (SimD2XXCall call);
std::ostream& operator<< (std::ostream& os, SimD2XXCall call);

// One chunk the host wrote, with the divisor the line ran at.
struct SimLineWrite
{
    std::vector<uint8_t> bytes;
    uint16_t divisor = 0; // 0: never set
    uint32_t atMs = 0;

    // The DMX break of this system: one zero byte at 100 kbaud.
    bool isBreak() const { return divisor == 30 && bytes.size() == 1 && bytes[0] == 0x00; }
};

// What the driver set on the line since the device was last plugged in.
struct SimLineSettings
{
    std::optional<uint16_t> divisor;
    std::optional<uint8_t> wordLength, stopBits, parity;
    std::optional<uint16_t> flowControl;
    uint8_t xon = 0, xoff = 0;
    std::optional<uint32_t> readTimeoutMs, writeTimeoutMs;
    std::vector<uint32_t> purges; // masks, in order
    int resets = 0;
};

// Calls that fail on purpose: once (counted) or always.
class SimFailurePlan
{
public:
    void failOnce (SimD2XXCall call, FT_STATUS status = FT_IO_ERROR);
    void failAlways (SimD2XXCall call, FT_STATUS status = FT_IO_ERROR);
    void clear();
    std::optional<FT_STATUS> take (SimD2XXCall call);

private:
    struct Plan { int remaining = 0; bool always = false; FT_STATUS status = FT_IO_ERROR; };
    std::map<SimD2XXCall, Plan> plans;
};

class SimD2XXBus;
class SimD2XXDevice;

// Whatever sits on the far end of a device's serial line.
class SimLineDevice
{
public:
    virtual ~SimLineDevice() = default;
    // Every chunk the host writes, in order, with the divisor it went out at.
    // Replies go back with line.sendToHost.
    virtual void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) = 0;
};

// One simulated FTDI device and its serial line.
class SimD2XXDevice
{
public:
    SimD2XXDevice (SimD2XXBus& bus, std::string serialNumber);

    const std::string& serialNumber() const { return serial; }
    bool isPlugged() const { return plugged; }
    bool isOpen() const { return openHandle != 0; }

    std::string description = "SIM FTDI";
    uint32_t deviceType = 0;
    uint32_t deviceId = 0x04036001;

    // Failures of calls on this device (FT_OpenEx by its serial number, and calls on its handles).
    void failOnce (SimD2XXCall call, FT_STATUS status = FT_IO_ERROR) { failures.failOnce (call, status); }
    void failAlways (SimD2XXCall call, FT_STATUS status = FT_IO_ERROR) { failures.failAlways (call, status); }
    void clearFailures() { failures.clear(); }

    // FT_GetStatus reports this many bytes waiting to go out until it is changed or a
    // TX purge empties it; written bytes otherwise leave at once.
    void setTxQueueBytes (uint32_t bytes) { txQueued = bytes; }

    // Bytes from the line to the host, arriving after delayMs on the bus clock.
    // Lost while the device is unplugged.
    void sendToHost (const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
    size_t rxWaiting() const { return rx.size(); }
    // Everything sent to the host while plugged, with the bus time it was due.
    const std::vector<SimLineWrite>& sentToHost() const { return hostLog; }

    // Not owned; every attached model sees every write, in attach order.
    void attach (SimLineDevice& model);
    void detach (SimLineDevice& model);

    const std::vector<SimLineWrite>& writes() const { return writeLog; }
    void clearWrites() { writeLog.clear(); hostLog.clear(); }
    const SimLineSettings& settings() const { return lineSettings; }
    // Every call that reached this device, failed ones included.
    const std::vector<SimD2XXCall>& calls() const { return callLog; }
    void clearCalls() { callLog.clear(); }

    uint32_t nowMs() const;

private:
    friend class SimD2XXBus;

    struct Pending { uint32_t dueMs; std::vector<uint8_t> bytes; };

    void deliverDue();

    SimD2XXBus& bus;
    std::string serial;
    bool plugged = false;
    uint64_t generation = 0; // counts plug-ins; a handle lives only within one
    uintptr_t openHandle = 0;
    SimFailurePlan failures;
    SimLineSettings lineSettings;
    uint32_t txQueued = 0;
    std::deque<uint8_t> rx;
    std::vector<Pending> pending;
    std::vector<SimLineDevice*> models;
    std::vector<SimLineWrite> writeLog;
    std::vector<SimLineWrite> hostLog;
    std::vector<SimD2XXCall> callLog;
};

class SimD2XXBus : public QKD2XXBackend
{
public:
    // Plugs a device in, creating it on first use; a replugged device keeps its logs and
    // failures but starts with fresh line settings and queues. Devices list in creation order.
    SimD2XXDevice& plug (const std::string& serialNumber);
    void unplug (const std::string& serialNumber);
    SimD2XXDevice* find (const std::string& serialNumber) const;

    // Failures of any device's calls; the only way to make FT_ListDevices fail.
    SimFailurePlan failures;

    uint32_t nowMs() const { return clockMs; }
    void advanceMs (uint32_t ms);

    // Handles handed out and not closed yet, dead ones included.
    size_t openHandleCount() const { return handles.size(); }

    FT_STATUS listDevices (std::vector<std::string>& serialNumbers) override;
    FT_STATUS openBySerialNumber (const std::string& serialNumber, FT_HANDLE& handle) override;
    FT_STATUS getDeviceInfo (FT_HANDLE handle, QKD2XXDeviceInfo& info) override;
    FT_STATUS resetDevice (FT_HANDLE handle) override;
    FT_STATUS setDivisor (FT_HANDLE handle, uint16_t divisor) override;
    FT_STATUS setDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override;
    FT_STATUS setFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff) override;
    FT_STATUS setTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) override;
    FT_STATUS purge (FT_HANDLE handle, uint32_t mask) override;
    FT_STATUS getStatus (FT_HANDLE handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus) override;
    FT_STATUS read (FT_HANDLE handle, uint8_t* buffer, uint32_t bytesToRead, uint32_t& bytesReturned) override;
    FT_STATUS write (FT_HANDLE handle, const uint8_t* buffer, uint32_t bytesToWrite, uint32_t& bytesWritten) override;
    FT_STATUS close (FT_HANDLE handle) override;

private:
    struct HandleRecord { SimD2XXDevice* device; uint64_t plugGeneration; };

    // The device behind a handle after the common checks; status is set when the call
    // must not go on (unknown handle, injected failure, device gone since the open).
    SimD2XXDevice* enter (FT_HANDLE handle, SimD2XXCall call, FT_STATUS& status);
    std::optional<FT_STATUS> injected (SimD2XXDevice& device, SimD2XXCall call);

    std::vector<std::unique_ptr<SimD2XXDevice>> devices;
    std::map<uintptr_t, HandleRecord> handles;
    uintptr_t nextHandle = 1;
    uint32_t clockMs = 0;
};

// Makes the FT_ calls use a back end for the life of this object.
class SimD2XXInstall
{
public:
    explicit SimD2XXInstall (QKD2XXBackend& backend) { qkD2XXSetBackend (&backend); }
    ~SimD2XXInstall() { qkD2XXSetBackend (nullptr); }
    SimD2XXInstall (const SimD2XXInstall&) = delete;
    SimD2XXInstall& operator= (const SimD2XXInstall&) = delete;
};
