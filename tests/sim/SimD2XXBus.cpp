/*
 * Implements a simulated FTDI bus. The bus owns its devices and a map from handle numbers to the
 * device and the plug generation it was opened in. Every call on a handle passes through enter,
 * which logs the call, applies injected failures (the device's first, then the bus's) and rejects
 * handles whose device was unplugged or replugged since the open. write logs each chunk and hands
 * it to the attached models, which answer through sendToHost. Answers wait in pending until the
 * bus clock reaches their due time, then move into rx, where read takes them.
 */
#include "sim/SimD2XXBus.h"

#include <algorithm>

// Returns the D2XX function name for each call, and "?" for a value outside the enumerators.
const char* simD2XXCallName (SimD2XXCall call)
{
    switch (call)
    {
        case SimD2XXCall::ListDevices:            return "FT_ListDevices";
        case SimD2XXCall::OpenEx:                 return "FT_OpenEx";
        case SimD2XXCall::GetDeviceInfo:          return "FT_GetDeviceInfo";
        case SimD2XXCall::ResetDevice:            return "FT_ResetDevice";
        case SimD2XXCall::SetDivisor:             return "FT_SetDivisor";
        case SimD2XXCall::SetDataCharacteristics: return "FT_SetDataCharacteristics";
        case SimD2XXCall::SetFlowControl:         return "FT_SetFlowControl";
        case SimD2XXCall::SetTimeouts:            return "FT_SetTimeouts";
        case SimD2XXCall::Purge:                  return "FT_Purge";
        case SimD2XXCall::GetStatus:              return "FT_GetStatus";
        case SimD2XXCall::Read:                   return "FT_Read";
        case SimD2XXCall::Write:                  return "FT_Write";
        case SimD2XXCall::Close:                  return "FT_Close";
    }
    return "?";
}

std::ostream& operator<< (std::ostream& os, SimD2XXCall call)
{
    return os << simD2XXCallName (call);
}

//==============================================================================
void SimFailurePlan::failOnce (SimD2XXCall call, FT_STATUS status)
{
    // Calls add up: failOnce twice makes the next two takes fail. The status of the latest call
    // applies to all of them.
    auto& plan = plans[call];
    ++plan.remaining;
    plan.status = status;
}

void SimFailurePlan::failAlways (SimD2XXCall call, FT_STATUS status)
{
    auto& plan = plans[call];
    plan.always = true;
    plan.status = status;
}

void SimFailurePlan::clear()
{
    plans.clear();
}

// always is checked before the count, so a failAlways plan never uses up its failOnce count. After
// failOnce twice, take returns the status twice, then nullopt.
std::optional<FT_STATUS> SimFailurePlan::take (SimD2XXCall call)
{
    const auto it = plans.find (call);
    if (it == plans.end())
        return std::nullopt;

    auto& plan = it->second;
    if (plan.always)
        return plan.status;
    if (plan.remaining > 0)
    {
        --plan.remaining;
        return plan.status;
    }
    return std::nullopt;
}

//==============================================================================
SimD2XXDevice::SimD2XXDevice (SimD2XXBus& b, std::string serialNumber)
    : bus (b), serial (std::move (serialNumber))
{
}

uint32_t SimD2XXDevice::nowMs() const
{
    return bus.nowMs();
}

void SimD2XXDevice::sendToHost (const std::vector<uint8_t>& bytes, uint32_t delayMs)
{
    // Bytes sent while unplugged are dropped and are not logged in hostLog either.
    if (! plugged)
        return;

    pending.push_back ({ bus.nowMs() + delayMs, bytes });
    hostLog.push_back ({ bytes, 0, bus.nowMs() + delayMs });
    // Delivered at once, so with delay 0 the bytes are in rx before this returns.
    deliverDue();
}

void SimD2XXDevice::deliverDue()
{
    // Stable, so replies due at the same time arrive in the order they were sent.
    std::stable_sort (pending.begin(), pending.end(),
                      [] (const Pending& a, const Pending& b) { return a.dueMs < b.dueMs; });

    // Moves every due entry into rx in order and keeps the rest. With now 10 and entries due at 5
    // and 12, the first is delivered and the second waits until advanceMs brings the clock to 12.
    const uint32_t now = bus.nowMs();
    auto it = pending.begin();
    for (; it != pending.end() && it->dueMs <= now; ++it)
        rx.insert (rx.end(), it->bytes.begin(), it->bytes.end());
    pending.erase (pending.begin(), it);
}

void SimD2XXDevice::attach (SimLineDevice& model)
{
    // Attaching a model twice makes it see each write twice; detach removes every copy.
    models.push_back (&model);
}

void SimD2XXDevice::detach (SimLineDevice& model)
{
    models.erase (std::remove (models.begin(), models.end(), &model), models.end());
}

//==============================================================================
SimD2XXDevice& SimD2XXBus::plug (const std::string& serialNumber)
{
    auto* device = find (serialNumber);
    if (device == nullptr)
    {
        devices.push_back (std::make_unique<SimD2XXDevice> (*this, serialNumber));
        device = devices.back().get();
    }

    // Plugging in an already plugged device changes nothing. A new plug-in bumps the generation,
    // so handles from an earlier plug-in fail in enter. rx and pending are not cleared here;
    // unplug empties them.
    if (! device->plugged)
    {
        device->plugged = true;
        ++device->generation;
        device->lineSettings = {};
        device->txQueued = 0;
    }
    return *device;
}

void SimD2XXBus::unplug (const std::string& serialNumber)
{
    auto* device = find (serialNumber);
    if (device == nullptr || ! device->plugged)
        return;

    // Open handles stay registered but dead: only FT_Close still works on them.
    device->plugged = false;
    // Clearing openHandle lets a fresh open succeed while the old handle stays in handles until it
    // is closed.
    device->openHandle = 0;
    device->rx.clear();
    device->pending.clear();
    device->txQueued = 0;
}

SimD2XXDevice* SimD2XXBus::find (const std::string& serialNumber) const
{
    for (auto& d : devices)
        if (d->serial == serialNumber)
            return d.get();
    return nullptr;
}

void SimD2XXBus::advanceMs (uint32_t ms)
{
    // The clock moves first, then each device delivers whatever is now due.
    clockMs += ms;
    for (auto& d : devices)
        d->deliverDue();
}

std::optional<FT_STATUS> SimD2XXBus::injected (SimD2XXDevice& device, SimD2XXCall call)
{
    // The device's plan is asked first. The bus plan is asked only when the device has no failure
    // due, so one call uses up at most one planned failure.
    if (auto status = device.failures.take (call))
        return status;
    return failures.take (call);
}

SimD2XXDevice* SimD2XXBus::enter (FT_HANDLE handle, SimD2XXCall call, FT_STATUS& status)
{
    // A handle is only the number from nextHandle, cast to a pointer.
    const auto it = handles.find (reinterpret_cast<uintptr_t> (handle));
    if (it == handles.end())
    {
        status = FT_INVALID_HANDLE;
        return nullptr;
    }

    auto& device = *it->second.device;
    // The call is logged before any check, so calls that fail still appear in calls().
    device.callLog.push_back (call);

    if (auto failure = injected (device, call))
    {
        status = *failure;
        return nullptr;
    }

    // An injected failure wins over a dead handle. Opened in generation 1, then unplugged and
    // replugged into generation 2, the handle yields FT_DEVICE_NOT_FOUND for GetDeviceInfo and
    // FT_IO_ERROR for every other call.
    if (! device.plugged || device.generation != it->second.plugGeneration)
    {
        status = call == SimD2XXCall::GetDeviceInfo ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
        return nullptr;
    }

    status = FT_OK;
    return &device;
}

FT_STATUS SimD2XXBus::listDevices (std::vector<std::string>& serialNumbers)
{
    // The device list belongs to no device, so only the bus plan can fail this call.
    if (auto failure = failures.take (SimD2XXCall::ListDevices))
        return *failure;

    for (auto& d : devices)
        if (d->plugged)
            serialNumbers.push_back (d->serial);
    return FT_OK;
}

FT_STATUS SimD2XXBus::openBySerialNumber (const std::string& serialNumber, FT_HANDLE& handle)
{
    auto* device = find (serialNumber);
    // An unknown serial returns without logging. A known but unplugged device logs the call, and
    // its injected failures can still apply before FT_DEVICE_NOT_FOUND.
    if (device == nullptr)
        return FT_DEVICE_NOT_FOUND;

    device->callLog.push_back (SimD2XXCall::OpenEx);
    if (auto failure = injected (*device, SimD2XXCall::OpenEx))
        return *failure;
    if (! device->plugged)
        return FT_DEVICE_NOT_FOUND;
    // Only one open handle per device at a time; a second open gets FT_DEVICE_NOT_OPENED.
    if (device->openHandle != 0)
        return FT_DEVICE_NOT_OPENED;

    // Numbers start at 1 and are never reused, so 0 in openHandle always means none.
    const uintptr_t id = nextHandle++;
    handles[id] = { device, device->generation };
    device->openHandle = id;
    handle = reinterpret_cast<FT_HANDLE> (id);
    return FT_OK;
}

FT_STATUS SimD2XXBus::getDeviceInfo (FT_HANDLE handle, QKD2XXDeviceInfo& info)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::GetDeviceInfo, status);
    if (device == nullptr)
        return status;

    info.deviceType = device->deviceType;
    info.deviceId = device->deviceId;
    info.serialNumber = device->serial;
    info.description = device->description;
    return FT_OK;
}

FT_STATUS SimD2XXBus::resetDevice (FT_HANDLE handle)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::ResetDevice, status);
    if (device == nullptr)
        return status;

    // A reset empties rx and the TX count but keeps replies still in pending, which arrive later.
    ++device->lineSettings.resets;
    device->rx.clear();
    device->txQueued = 0;
    return FT_OK;
}

FT_STATUS SimD2XXBus::setDivisor (FT_HANDLE handle, uint16_t divisor)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::SetDivisor, status);
    if (device == nullptr)
        return status;

    device->lineSettings.divisor = divisor;
    return FT_OK;
}

FT_STATUS SimD2XXBus::setDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::SetDataCharacteristics, status);
    if (device == nullptr)
        return status;

    device->lineSettings.wordLength = wordLength;
    device->lineSettings.stopBits = stopBits;
    device->lineSettings.parity = parity;
    return FT_OK;
}

FT_STATUS SimD2XXBus::setFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::SetFlowControl, status);
    if (device == nullptr)
        return status;

    device->lineSettings.flowControl = flowControl;
    device->lineSettings.xon = xon;
    device->lineSettings.xoff = xoff;
    return FT_OK;
}

FT_STATUS SimD2XXBus::setTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::SetTimeouts, status);
    if (device == nullptr)
        return status;

    device->lineSettings.readTimeoutMs = readTimeoutMs;
    device->lineSettings.writeTimeoutMs = writeTimeoutMs;
    return FT_OK;
}

FT_STATUS SimD2XXBus::purge (FT_HANDLE handle, uint32_t mask)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::Purge, status);
    if (device == nullptr)
        return status;

    // The mask is recorded even when it has neither bit set.
    device->lineSettings.purges.push_back (mask);
    // Bytes that have arrived go; replies still on their way arrive later.
    if ((mask & FT_PURGE_RX) != 0)
        device->rx.clear();
    if ((mask & FT_PURGE_TX) != 0)
        device->txQueued = 0;
    return FT_OK;
}

FT_STATUS SimD2XXBus::getStatus (FT_HANDLE handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::GetStatus, status);
    if (device == nullptr)
        return status;

    rxBytes = (uint32_t) device->rx.size();
    txBytes = device->txQueued;
    // No events are ever reported.
    eventStatus = 0;
    return FT_OK;
}

FT_STATUS SimD2XXBus::read (FT_HANDLE handle, uint8_t* buffer, uint32_t bytesToRead, uint32_t& bytesReturned)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::Read, status);
    if (device == nullptr)
        return status;

    auto& rx = device->rx;
    // Returns at once with whatever has arrived, up to bytesToRead; an empty rx gives FT_OK with 0
    // bytes.
    const size_t n = std::min<size_t> (bytesToRead, rx.size());
    std::copy_n (rx.begin(), n, buffer);
    rx.erase (rx.begin(), rx.begin() + (std::ptrdiff_t) n);
    bytesReturned = (uint32_t) n;
    return FT_OK;
}

FT_STATUS SimD2XXBus::write (FT_HANDLE handle, const uint8_t* buffer, uint32_t bytesToWrite, uint32_t& bytesWritten)
{
    FT_STATUS status;
    auto* device = enter (handle, SimD2XXCall::Write, status);
    if (device == nullptr)
        return status;

    const std::vector<uint8_t> bytes (buffer, buffer + bytesToWrite);
    // The divisor is 0 when none was ever set, as SimLineWrite expects; atMs is the bus clock.
    const uint16_t divisor = device->lineSettings.divisor.value_or (0);
    device->writeLog.push_back ({ bytes, divisor, clockMs });

    // A copy, so a model may detach itself while it is told.
    const auto models = device->models;
    // Models see the write after it is logged, so a reply with delay 0 is in rx before write
    // returns.
    for (auto* model : models)
        model->onLineWrite (*device, bytes, divisor);

    // Every byte counts as written, and txQueued is left alone.
    bytesWritten = bytesToWrite;
    return FT_OK;
}

FT_STATUS SimD2XXBus::close (FT_HANDLE handle)
{
    // close skips enter, so it works on dead handles and does not check whether the device is
    // plugged.
    const auto it = handles.find (reinterpret_cast<uintptr_t> (handle));
    if (it == handles.end())
        return FT_INVALID_HANDLE;

    auto& device = *it->second.device;
    device.callLog.push_back (SimD2XXCall::Close);

    // A failed close leaves the handle open. A dead handle closes like a live one.
    if (auto failure = injected (device, SimD2XXCall::Close))
        return *failure;

    // openHandle is cleared only when it holds this handle. If dead handle 1 is closed after the
    // device was reopened as handle 2, openHandle stays 2.
    if (device.openHandle == it->first)
        device.openHandle = 0;
    handles.erase (it);
    return FT_OK;
}
