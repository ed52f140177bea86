/*
 * Drives one DMX/RDM line through its state machine on each pass. requestCmd stores a request and
 * raises the interface's work notice; stateHandler applies the busy time-out and forced stops,
 * then calls runState until it returns false. Idle takes the stored request, or copies a changed
 * DMX universe into txFrame. A send state builds an RDM request into txFrame and opens a receive
 * window, and its _RX state reads the reply through cmdAnswerSuccess, which picks resend, next
 * device, success or failure. Discovery, GET/SET and firmware update states are handed to their
 * own run functions.
 */
#include "QKRDMPort.h"
#include "QKLog.h"
#include "QKRDMDiscovery.h"
#include "QKTime.h"

namespace
{
    // Big-endian, as RDM fields are sent: bytes 0x01, 0x2C give 300.
    uint16 readU16 (const uint8* p) noexcept { return (uint16) ((p[0] << 8) | p[1]); }
}

// Both frames are frameSize (513) bytes, which is a start code plus 512 channels as stateIdle
// writes them.
QKRDMPort::QKRDMPort()
    : txFrame (frameSize, true),
      rxFrame (frameSize, true)
{
}

QKRDMPort::~QKRDMPort()
{
    {
        // Emptied under the list's own lock, which the lookups below also take.
        const ScopedLock sl (devices.getLock());
        devices.clear();
    }
    discoveryRanges.clear();
}

// A busy port refuses a new request unless forceIt is set. A forced request replaces the pending
// one, and stateHandler's force branch drops the running command first. With allDevices the range
// runs from first to the last device: 4 devices and first 0 give 0 to 3. Setting lastActivity to
// now starts the busy time-out clock.
bool QKRDMPort::requestCmd (uint32 now, QKRDMState state, int value, int first, bool allDevices, bool forceIt)
{
    if (busy && ! forceIt)
        return false;

    requestedState = state;
    requestedValue = value;
    requestedFirst = first;
    requestedLast = allDevices ? devices.size() - 1 : first;
    busy = true;
    nowMs = now;
    lastActivity = now;
    force = forceIt;
    if (workNotice != nullptr)
        workNotice->store (true, std::memory_order_relaxed);
    return true;
}

bool QKRDMPort::hasWork (bool usbLine) const noexcept
{
    return rdmState != RDM_IDLE || requestedState != RDM_IDLE || busy || force || rxMode != 0 || txBreakSent
        || (usbLine && txFrame.length > 0);
}

void QKRDMPort::stateHandler (uint32 now)
{
    // Every time comparison of the port uses this pass time. The clamp comes before rxFrame.length
    // is read, so a length past capacity never counts as a block.
    nowMs = now;
    clampRXLength();
    rxBlock = rxFrame.frameState == 0 && rxFrame.length > 0;

    // More than busyTimeoutMs (3000) since lastActivity abandons the command. requestCmd,
    // nextDeviceState and txEFM8Packet refresh that stamp.
    if (busy && qkElapsedMs (nowMs, lastActivity) > busyTimeoutMs)
    {
        efm8Abandoned ("Rdm cmd timeout");
        rdmState = RDM_IDLE;
        busy = false;
        qkLog ("Rdm cmd timeout");
    }

    // Only the running command is dropped here. A forced request's requestedState survives, so the
    // idle state below picks it up in the same pass.
    if (force)
    {
        efm8Abandoned ("Rdm cmd forced");
        rdmState = RDM_IDLE;
        busy = false;
        force = false;
        qkLog ("Rdm cmd forced");
    }

    // A state that returns true runs the next state in this pass. Every state in this file returns
    // false, so each of them takes one step per pass.
    while (runState())
    {
    }
}

bool QKRDMPort::runState()
{
    switch (rdmState)
    {
        case RDM_IDLE:
            return stateIdle();

        case RDM_GET_DEVICE_INFO:
            return sendToCmdDevice (E120::GET_COMMAND, E120::DEVICE_INFO, 0, nullptr, RDM_GET_DEVICE_INFO_RX);
        case RDM_GET_DEVICE_INFO_RX:
            return stateGetDeviceInfoRx();

        case RDM_SET_DMX_ADDRESS:
        {
            // The address goes high byte first: 300 is sent as 0x01, 0x2C.
            const uint8 data[2] { (uint8) (cmdValue >> 8), (uint8) cmdValue };
            return sendToCmdDevice (E120::SET_COMMAND, E120::DMX_START_ADDRESS, 2, data, RDM_SET_DMX_ADDRESS_RX);
        }
        case RDM_SET_DMX_ADDRESS_RX:
            return stateSetDmxAddressRx();

        case RDM_SET_IDENTIFY:
        {
            const uint8 data[1] { (uint8) cmdValue };
            return sendToCmdDevice (E120::SET_COMMAND, E120::IDENTIFY_DEVICE, 1, data, RDM_SET_IDENTIFY_RX);
        }
        case RDM_SET_IDENTIFY_RX:
            return stateSetIdentifyRx();

        case RDM_DISC_STOP:
        case RDM_DISC_START:
        case RDM_DISC_RESTART:
        case RDM_DISC_UNMUTE:
        case RDM_DISC_UNMUTE_WAIT:
        case RDM_DISC_RANGE_DONE:
        case RDM_DISC_BRANCH:
        case RDM_DISC_BRANCH_RX:
        case RDM_DISC_MUTE:
        case RDM_DISC_MUTE_RX:
        case RDM_DISC_END:
            return runDiscoveryState();

        case RDM_GET_MODEL_DESC:
        case RDM_GET_MODEL_DESC_RX:
        case RDM_GET_PERS_START:
        case RDM_GET_PERS:
        case RDM_GET_PERS_RX:
        case RDM_GET_PERS_NEXT:
        case RDM_GET_SENSOR:
        case RDM_GET_SENSOR_RX:
        case RDM_GET_MV_SD_OUTPOL:
        case RDM_GET_MV_SD_OUTPOL_RX:
        case RDM_GET_MV_SETUP:
        case RDM_GET_MV_SETUP_RX:
        case RDM_GET_MV_NODMX:
        case RDM_GET_MV_NODMX_RX:
        case RDM_SET_PERSONALITY:
        case RDM_SET_PERSONALITY_RX:
        case RDM_SET_MV_SETUP:
        case RDM_SET_MV_SETUP_RX:
        case RDM_SET_MV_NODMX:
        case RDM_SET_MV_NODMX_RX:
            return runGetSetState();

        case RDM_EFM8_GET_ID:
        case RDM_EFM8_GET_ID_RX:
        case RDM_EFM8_ENTER_BOOT:
        case RDM_EFM8_ENTER_BOOT_RX:
        case RDM_EFM8_PRG_START:
        case RDM_EFM8_PROBE:
        case RDM_EFM8_PROBE_RX:
        case RDM_EFM8_RECORD:
        case RDM_EFM8_RECORD_RX:
        case RDM_EFM8_RUNAPP:
        case RDM_EFM8_RUNAPP_RX:
            return runEFM8State();

        default: // values above 48 do nothing
            return false;
    }
}

bool QKRDMPort::stateIdle()
{
    // Taking a request only sets rdmState and returns false, so the command's first state runs on
    // the next pass. txCount restarts so the new command gets its own maxRequests tries.
    if (requestedState != RDM_IDLE)
    {
        rdmState = requestedState;
        cmdValue = requestedValue;
        requestedState = RDM_IDLE;
        cmdDevIndex = requestedFirst;
        cmdLastIndex = requestedLast;
        txCount = 0;
        qkLog ("rdmState: " + String ((int) rdmState));
        return false;
    }

    // busy is cleared only when no request is waiting.
    busy = false;

    // A DMX frame at bootloader settings would reach a fixture's bootloader as garbage.
    if (dmxOut.dirty && ! bootloaderLine)
    {
        uint8* out = txFrame.bytes();
        out[0] = 0; // DMX start code
        std::memcpy (out + 1, dmxOut.channels, (size_t) DMXUniverse::numChannels);
        txFrame.length = frameSize;
        txFrame.frameState = 0;
        txFrame.timeStampMs = nowMs;
        txHoldsDmx = true;
        dmxOut.dirty = false;
    }
    return false;
}

bool QKRDMPort::sendToCmdDevice (uint8 commandClass, uint16 parameterId, uint8 dataLength, const uint8* data,
                                 QKRDMState replyState)
{
    // Gives 0 when cmdDevIndex names no device or no frame could be built. The port then goes back
    // to idle instead of waiting for a reply.
    const size_t sent = txRDMPacket (cmdDevIndex, commandClass, parameterId, dataLength, data, replyTimeoutMs);
    rdmState = sent > 0 ? replyState : RDM_IDLE;
    return false;
}

bool QKRDMPort::stateGetDeviceInfoRx()
{
    // DEVICE_INFO needs 19 bytes of data (offsets 0 to 18 below). cmdAnswerSuccess may already
    // have moved cmdDevIndex on, but cmdDevice still points at the device that answered, because
    // only txRDMPacket rebinds it.
    if (cmdAnswerSuccess (19, RDM_GET_DEVICE_INFO, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0
        || cmdDevice == nullptr)
        return false;

    auto& device = *cmdDevice;
    const uint8* pd = rxParamData;
    device.protocolVersion = readU16 (pd + 0);
    device.deviceModelId = readU16 (pd + 2);
    device.productCategory = readU16 (pd + 4);
    std::memcpy (device.softwareVersion, pd + 6, 4);
    device.dmxFootprint = readU16 (pd + 10);
    device.currentPersonality = pd[12];
    device.personalityCount = pd[13];
    device.dmxStartAddress = readU16 (pd + 14);
    device.subDeviceCount = readU16 (pd + 16);
    device.sensorCount = pd[18];

    addSubDeviceRecords (device);
    qkLog ("Subdevices: " + String ((int) device.subDeviceCount));
    return false;
}

bool QKRDMPort::stateSetDmxAddressRx()
{
    // perDevice is false: one device only. The address is stored only after an ACK, so a NACK or a
    // time-out leaves the old value.
    if (cmdAnswerSuccess (0, RDM_SET_DMX_ADDRESS, RDM_IDLE, RDM_IDLE, replyTimeoutMs, false) > 0
        && cmdDevice != nullptr)
        cmdDevice->dmxStartAddress = (uint16) cmdValue;
    return false;
}

bool QKRDMPort::stateSetIdentifyRx()
{
    cmdAnswerSuccess (0, RDM_SET_IDENTIFY, RDM_IDLE, RDM_IDLE, replyTimeoutMs, false);
    return false;
}

bool QKRDMPort::isRXBusy (uint32 now)
{
    clampRXLength();

    // rxMode 0 means no window is open. A positive rxMode waits for that many bytes with no time
    // limit. -1 waits until rxTimeout has passed since rxStartTime.
    if (rxMode == 0)
        return false;
    if (rxMode > 0 && rxFrame.length < (size_t) rxMode)
        return true;
    if (rxMode == -1 && qkElapsedMs (now, rxStartTime) < rxTimeout)
        return true;

    // frameState 0 marks a received block, and 2 marks a window that closed empty.
    rxFrame.frameState = rxFrame.length > 0 ? 0 : 2;
    rxMode = 0;
    return false;
}

QKRDMDevice* QKRDMPort::getDeviceAtIndex (int index) const
{
    // JUCE's checked operator[] gives nullptr for an index out of range, including -1. txRDMPacket
    // treats that as no device.
    return devices[index];
}

int QKRDMPort::getDeviceIndexFromUid (const String& uid) const
{
    const ScopedLock sl (devices.getLock());
    // The UID text is compared ignoring case. Gives -1 when no device matches.
    for (int i = 0; i < devices.size(); ++i)
        if (devices.getUnchecked (i)->getUidString().equalsIgnoreCase (uid))
            return i;
    return -1;
}

String QKRDMPort::devicesToString (const String& separator) const
{
    // Each entry reads "uid.address", and the separator left after the last one is trimmed.
    String text;
    const ScopedLock sl (devices.getLock());
    for (auto* device : devices)
        text << device->getUidString() << "." << String ((int) device->dmxStartAddress) << separator;
    return text.trimCharactersAtEnd (separator);
}

bool QKRDMPort::addDeviceIfNew (uint8 u0, uint8 u1, uint8 u2, uint8 u3, uint8 u4, uint8 u5, uint16 control,
                                uint8 b0, uint8 b1, uint8 b2, uint8 b3, uint8 b4, uint8 b5)
{
    const uint8 uid[6] { u0, u1, u2, u3, u4, u5 };
    // The lock makes the check and the add one step for any other holder of the same lock.
    const ScopedLock sl (devices.getLock());

    for (auto* device : devices)
    {
        // A UID already known keeps its entry: its control field and binding UID are refreshed,
        // and false says nothing was added.
        if (std::equal (uid, uid + 6, device->uid))
        {
            device->controlField = control;
            const uint8 binding[6] { b0, b1, b2, b3, b4, b5 };
            std::memcpy (device->bindingUid, binding, 6);
            return false;
        }
    }

    devices.add (new QKRDMDevice (u0, u1, u2, u3, u4, u5, control, b0, b1, b2, b3, b4, b5));
    return true;
}

void QKRDMPort::startRXWithTO (uint32 timeout)
{
    // Both window kinds discard earlier bytes and start with no block (frameState 2).
    rxFrame.length = 0;
    rxFrame.frameState = 2;
    rxStartTime = nowMs;
    rxTimeout = timeout;
    rxMode = -1;
}

void QKRDMPort::startRXWithChMin (int byteCount)
{
    rxFrame.length = 0;
    rxFrame.frameState = 2;
    // No time limit applies here: only the byte count closes this window in isRXBusy.
    rxMode = byteCount;
}

size_t QKRDMPort::txRDMPacketWithUID (const uint8* destUid, uint16 subDevice, uint8 commandClass, uint16 parameterId,
                                      uint8 dataLength, const uint8* data, uint32 timeout)
{
    const size_t length = qkRdmBuildRequest (txFrame.bytes(), txFrame.capacity(), destUid, subDevice,
                                             commandClass, parameterId, data, dataLength);
    // A zero length means nothing was queued and no receive window was opened.
    if (length == 0)
        return 0;

    txFrame.length = length;
    txFrame.frameState = 0;
    // Stamped with the pass's time, which every comparison of the port uses.
    txFrame.timeStampMs = nowMs;
    txHoldsDmx = false;
    // Each send counts here, resends included, and cmdAnswerSuccess compares the count with
    // maxRequests.
    ++txCount;
    startRXWithTO (timeout);
    return length;
}

size_t QKRDMPort::txRDMPacket (int deviceIndex, uint8 commandClass, uint16 parameterId,
                               uint8 dataLength, const uint8* data, uint32 timeout)
{
    qkLog (String::formatted ("cmdDevIndex: %i cmdLastIndex: %i", (int) cmdDevIndex, (int) cmdLastIndex));

    // Binds the device that the following _RX state reads and stores into.
    cmdDevice = getDeviceAtIndex (deviceIndex);
    if (cmdDevice == nullptr)
        return 0;

    return txRDMPacketWithUID (cmdDevice->uid, cmdDevice->subDevice, commandClass, parameterId,
                               dataLength, data, timeout);
}

size_t QKRDMPort::txEFM8Packet (const uint8* bytes, size_t length, uint32 timeout)
{
    // The frame is refused when it is empty or larger than txFrame.
    if (bytes == nullptr || length == 0 || length > txFrame.capacity())
        return 0;

    std::memcpy (txFrame.bytes(), bytes, length);
    txEFM8Length = length;
    txFrame.length = length;
    txFrame.frameState = 0;
    txFrame.timeStampMs = nowMs;
    txHoldsDmx = false;
    // Refreshing lastActivity on each bootloader frame keeps a long update from reaching the 3000
    // ms busy time-out. txCount is not touched.
    lastActivity = nowMs;
    startRXWithTO (timeout);
    return length;
}

int QKRDMPort::checkRXPacket (int minDataLength)
{
    clampRXLength();
    // A line that echoes hands back the request first; the reply follows it.
    const size_t echo = qkRdmEchoLength (rxFrame.bytes(), rxFrame.length, txFrame.bytes());
    // The search starts past the echo, and the result is turned back into an offset in rxFrame.
    // cmdAnswerSuccess passes 0 here and checks the data length itself.
    const int start = qkRdmFindReply (rxFrame.bytes() + echo, rxFrame.length - echo, txFrame.bytes(), minDataLength);
    return start < 0 ? 0 : (int) echo + start + QKRDMPacket::srcUid;
}

int QKRDMPort::cmdAnswerSuccess (int minDataLength, QKRDMState resendState, QKRDMState successState,
                                 QKRDMState failState, uint32 timeout, bool perDevice)
{
    using P = QKRDMPacket;
    // A positive result is the offset returned on an ACK with enough data. Any other outcome
    // returns 0.
    const int off = checkRXPacket (0);
    rxNack = false;

    if (off > 0)
    {
        const uint8* reply = rxFrame.bytes() + off - P::srcUid;
        const uint8 responseType = reply[P::portIdOrResponseType];
        const int dataLength = reply[P::parameterDataLength];

        // A refusal is an answer: nothing is stored and the request is not sent again.
        if (responseType == E120::RESPONSE_TYPE_NACK_REASON)
        {
            logNack (reply);
            rxNack = true;
            rxPDL = 0;
            rxParamData = nullptr;
            rdmState = nextDeviceState (resendState, failState, perDevice);
            return 0;
        }

        // ACK_TIMER, ACK_OVERFLOW and short data count as no answer.
        if (responseType == E120::RESPONSE_TYPE_ACK && dataLength >= minDataLength)
        {
            rxPDL = (uint8) dataLength;
            rxParamData = rxFrame.bytes() + off - P::srcUid + P::parameterData;

            // An ACK with no device bound to the command is not stored, and the command ends at
            // failState.
            if (cmdDevIndex >= 0 && cmdDevice == nullptr)
            {
                rxPDL = 0;
                rxParamData = nullptr;
                rdmState = failState;
                return 0;
            }

            rdmState = nextDeviceState (resendState, successState, perDevice);
            return off;
        }
    }

    // Before the time-out, rdmState is unchanged, so the _RX state checks again next pass. After
    // it, the request is resent until txCount reaches maxRequests. For example, the third send
    // timing out moves on to the next device or to failState.
    if (qkElapsedMs (nowMs, txFrame.timeStampMs) > timeout)
        rdmState = txCount >= maxRequests ? nextDeviceState (resendState, failState, perDevice) : resendState;
    return 0;
}

QKRDMState QKRDMPort::nextDeviceState (QKRDMState nextDevState, QKRDMState doneState, bool perDevice)
{
    // For example, with first 0 and last 2: after device 0 the index becomes 1 and nextDevState
    // resends for it. After device 2, doneState follows. Each device gets fresh tries and a fresh
    // busy clock.
    if (perDevice && cmdDevIndex < cmdLastIndex)
    {
        ++cmdDevIndex;
        txCount = 0;
        lastActivity = nowMs;
        return nextDevState;
    }
    return doneState;
}

void QKRDMPort::logNack (const uint8* reply) const
{
    using P = QKRDMPacket;
    // The reason code is read only when the reply carries at least its 2 bytes.
    const auto reason = reply[P::parameterDataLength] >= 2
                            ? String::formatted ("%04X", (int) readU16 (reply + P::parameterData))
                            : String ("none");
    qkLog ("Rdm NACK " + qkUidString (reply + P::srcUid, readU16 (reply + P::subDevice))
           + String::formatted (" pid %04X reason ", (int) readU16 (reply + P::parameterId)) + reason);
}

void QKRDMPort::setLineMode (bool sendBreak, uint16 baudDivisor)
{
    // Only a break together with divisor 12 counts as DMX settings. Any other pair is bootloader
    // mode.
    bootloaderLine = ! (sendBreak && baudDivisor == rdmBaudDivisor);

    // The dropped frame's data is not rebuilt. stateIdle already cleared dmxOut.dirty, so DMX goes
    // out again only after the next change.
    if (bootloaderLine && txHoldsDmx && txFrame.length > 0)
    {
        txFrame.length = 0;
        txFrame.frameState = 2;
        txHoldsDmx = false;
    }
}

size_t QKRDMPort::rxRoom() const noexcept
{
    return rxFrame.length < rxFrame.capacity() ? rxFrame.capacity() - rxFrame.length : 0;
}

size_t QKRDMPort::appendRX (const uint8* bytes, size_t count)
{
    clampRXLength();
    // A null pointer takes nothing. Bytes beyond the room left are dropped, and the return value
    // tells the caller how many were kept.
    const size_t taken = bytes == nullptr ? 0 : jmin (count, rxRoom());
    if (taken > 0)
        std::memcpy (rxFrame.bytes() + rxFrame.length, bytes, taken);
    rxFrame.length += taken;
    return taken;
}

void QKRDMPort::clampRXLength() noexcept
{
    // Keeps the length within capacity, so rxRoom and the reply search never read past the block.
    rxFrame.length = jmin (rxFrame.length, rxFrame.capacity());
}
