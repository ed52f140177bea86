/*
 * Updates the firmware of an EFM8 microcontroller reached through an RDM device. runEFM8State
 * handles one state per call: an RDM GET reads the MCU device ID, which picks the firmware's
 * record range, and an RDM SET asks the device to enter its bootloader. Raw bootloader frames
 * follow: a probe, each record in turn, then a RunApp frame, each waiting for one reply byte read
 * past any echo by efm8AnswerByte, with efm8Retry counting sends. efm8State carries the outcome
 * across calls and gates each phase: probing needs EFM8BootEntered, records need EFM8Programming,
 * RunApp needs EFM8Programmed; efm8Fail and cancelEFM8Update end a run.
 */
#include "QKRDMPort.h"
#include "QKFirmware.h"
#include "QKLog.h"
#include "QKRDMParams.h"
#include "QKTime.h"

#include <algorithm>

namespace
{
    constexpr uint8 efm8Ack = 0xA5;
    constexpr uint8 efm8SendHeldBack = 0x91;
    constexpr uint8 efm8RangeError = 0xA6;
    constexpr uint8 efm8DeviceIdError = 0xA7;
    constexpr uint8 efm8CrcError = 0xA8;

    constexpr uint8 cmdMarker = 0xFF;
    constexpr uint8 cmdLock = 0x35;
    constexpr uint8 cmdRunApp = 0x36;
    constexpr uint8 cmdWriteFirstByte = 0x37;

    const uint8 probeFrame[] { 0x24, 0x07, 0x34, 0x55, 0xAB, 0x00, 0x00, 0x00, 0x00 };
    const uint8 runAppFrame[] { 0x24, 0x03, 0x36, 0x00, 0x00 };

    // Only an image with fwType 1 passes; a missing image fails the same way.
    bool isFM8 (const std::shared_ptr<QKFirmware>& fw) { return fw != nullptr && fw->fwType == 1; }

    // A write of one byte at address 0: the bootloader takes it last, so a broken
    // update never leaves a runnable half image.
    bool isFirstByteWrite (const MemoryBlock& r)
    {
        const auto* b = static_cast<const uint8*> (r.getData());
        return r.getSize() == 6 && b[0] == 0x24 && b[1] == 0x04 && b[2] == 0x33 && b[3] == 0 && b[4] == 0;
    }
}

void QKRDMPort::resetEFM8Update()
{
    // After this getEFM8UpdateProgress reads 0, since recordCount is 0.
    efm8State = EFM8Idle;
    efm8Fw.reset();
    recIndex = recordCount = recFirst = recEnd = efm8Retry = 0;
    lastReply = 0;
    mcuDeviceId = 0;
    derivativeId = 0;
    efm8Error.clear();
    pendingRecord.reset();
    pendingSent = false;
}

double QKRDMPort::getEFM8UpdateProgress() const
{
    // recFirst 10, recordCount 40 and recIndex 30 give 0.5; the result is clamped to 0..1 and is 0
    // before the record range is known.
    if (recordCount <= 0)
        return 0.0;
    return jlimit (0.0, 1.0, (double) (recIndex - recFirst) / (double) recordCount);
}

void QKRDMPort::cancelEFM8Update()
{
    // Stops in any state: the pending frame is dropped by zeroing txFrame.length and the port goes
    // idle.
    efm8State = EFM8Cancelled;
    efm8Error = "EFM8 firmware update cancelled";
    rdmState = RDM_IDLE;
    requestedState = RDM_IDLE;
    busy = false;
    txFrame.length = 0;
    rxMode = 0;
}

void QKRDMPort::efm8Abandoned (const String& reason)
{
    // Acts only while an EFM8 state is running, which relies on those states lying between
    // RDM_EFM8_GET_ID and RDM_EFM8_RUNAPP_RX in the enum; a finished, failed or cancelled update
    // keeps its result.
    if (rdmState < RDM_EFM8_GET_ID || rdmState > RDM_EFM8_RUNAPP_RX)
        return;
    if (efm8State == EFM8Completed || efm8State == EFM8Failed || efm8State == EFM8Cancelled)
        return;

    efm8State = EFM8Failed;
    efm8Error = reason;
}

bool QKRDMPort::efm8Fail (const String& text)
{
    // Records, logs and idles; returning false lets callers return its result directly.
    efm8State = EFM8Failed;
    efm8Error = text;
    rdmState = RDM_IDLE;
    qkLog (text);
    return false;
}

bool QKRDMPort::runEFM8State()
{
    switch ((int) rdmState) // only this family's states reach here
    {
        case RDM_EFM8_GET_ID:
        {
            const uint8 data[1] { 0 };
            if (txRDMPacket (cmdDevIndex, E120::GET_COMMAND, PID_MV_EFM8_DEVICE_ID, 1, data, efm8GetIdTimeoutMs) == 0)
                return efm8Fail ("Unable to request EFM8 device ID");
            rdmState = RDM_EFM8_GET_ID_RX;
            return false;
        }
        case RDM_EFM8_GET_ID_RX:     return efm8GetIdRx();
        case RDM_EFM8_ENTER_BOOT:    return efm8EnterBoot();
        case RDM_EFM8_ENTER_BOOT_RX:
            // Any reply or the timeout only sends the port idle; probing needs a separate
            // RDM_EFM8_PRG_START with efm8State at EFM8BootEntered.
            if (checkRXPacket (0) > 0 || qkElapsedMs (nowMs, txFrame.timeStampMs) > efm8EnterBootTimeoutMs)
                rdmState = RDM_IDLE;
            return false;
        case RDM_EFM8_PRG_START:     return efm8PrgStart();
        case RDM_EFM8_PROBE:
            if (txEFM8Packet (probeFrame, sizeof (probeFrame), efm8ProbeWindowMs) == 0)
                return efm8Fail ("Unable to send EFM8 bootloader probe");
            // efm8Retry counts probes sent; the RX handler fails once it reaches efm8MaxProbes.
            ++efm8Retry;
            rdmState = RDM_EFM8_PROBE_RX;
            return false;
        case RDM_EFM8_PROBE_RX:      return efm8ProbeRx();
        case RDM_EFM8_RECORD:        return efm8Record();
        case RDM_EFM8_RECORD_RX:     return efm8RecordRx();
        case RDM_EFM8_RUNAPP:        return efm8RunApp();
        case RDM_EFM8_RUNAPP_RX:     return efm8RunAppRx();
        default:
            rdmState = RDM_IDLE;
            return false;
    }
}

bool QKRDMPort::efm8GetIdRx()
{
    // The reply must carry at least 19 bytes of parameter data.
    const int off = cmdAnswerSuccess (19, RDM_EFM8_GET_ID, RDM_EFM8_ENTER_BOOT, RDM_IDLE, efm8GetIdTimeoutMs, false);

    if (off > 0)
    {
        // The device ID is big-endian in bytes 16 and 17, the derivative in byte 18.
        mcuDeviceId = (uint16) ((rxParamData[16] << 8) | rxParamData[17]);
        derivativeId = rxParamData[18];

        int first = 0, end = 0;
        // The firmware must hold records for this MCU; recordCount is the half-open span end -
        // first.
        if (efm8Fw == nullptr || ! efm8Fw->getEFM8RecordRange (mcuDeviceId, first, end))
            return efm8Fail (String::formatted ("No EFM8 firmware for MCU %04X", (int) mcuDeviceId));

        recFirst = first;
        recEnd = end;
        recordCount = end - first;
        return false; // the enter-bootloader request follows at the next pass
    }

    if (rdmState == RDM_IDLE)
        return efm8Fail ("Unable to read EFM8 device ID");
    return false;
}

bool QKRDMPort::efm8EnterBoot()
{
    if (! isFM8 (efm8Fw))
        return efm8Fail ("Invalid EFM8 firmware");

    const uint8 data[2] { (uint8) (MV_ENTER_BOOTLOADER_GUARD >> 8), (uint8) MV_ENTER_BOOTLOADER_GUARD };
    if (txRDMPacket (cmdDevIndex, E120::SET_COMMAND, PID_MV_ENTER_BOOTLOADER, 2, data, efm8EnterBootTimeoutMs) == 0)
        return efm8Fail ("Unable to send EFM8 bootloader request");

    rdmState = RDM_EFM8_ENTER_BOOT_RX;
    return false;
}

bool QKRDMPort::efm8PrgStart()
{
    if (! isFM8 (efm8Fw) || efm8State != EFM8BootEntered)
        return efm8Fail ("EFM8 bootloader probe requested in invalid state");

    // Programming restarts from this MCU's first record and drops any record held back by an
    // earlier run.
    recIndex = recFirst;
    efm8Retry = 0;
    lastReply = 0;
    efm8Error.clear();
    pendingRecord.reset();
    pendingSent = false;
    rdmState = RDM_EFM8_PROBE;
    return true;
}

int QKRDMPort::efm8AnswerByte() const
{
    const uint8* rx = rxFrame.bytes();
    const size_t length = jmin (rxFrame.length, rxFrame.capacity());
    const size_t sent = jmin (txEFM8Length, txFrame.capacity());
    // The echo is skipped only when the received bytes begin with the whole frame sent: 5 bytes
    // sent and 6 received starting with them yield the sixth. Returns -1 when nothing follows.
    const bool echoed = sent > 0 && length >= sent && std::equal (rx, rx + sent, txFrame.bytes());
    const size_t skip = echoed ? sent : 0;
    return length > skip ? rx[skip] : -1;
}

bool QKRDMPort::efm8ProbeRx()
{
    const int answer = rxBlock ? efm8AnswerByte() : -1;
    if (answer >= 0)
    {
        lastReply = (uint8) answer;
        // Only the Ack moves on; any other byte re-sends the probe until efm8MaxProbes have gone
        // out.
        if (lastReply == efm8Ack)
        {
            efm8State = EFM8Programming;
            efm8Retry = 0;
            lastActivity = nowMs;
            rdmState = RDM_EFM8_RECORD;
            return true;
        }
        if (efm8Retry >= efm8MaxProbes)
            return efm8Fail ("Invalid EFM8 bootloader probe reply");
        rdmState = RDM_EFM8_PROBE;
        return false;
    }

    // Bytes still coming, or a block the next pass will see; an echo alone is no answer.
    if (! rxBlock && (isRXBusy (nowMs) || rxFrame.length > 0))
        return false;

    if (efm8Retry >= efm8MaxProbes)
        return efm8Fail ("EFM8 bootloader probe timeout");
    rdmState = RDM_EFM8_PROBE;
    return false;
}

bool QKRDMPort::efm8Record()
{
    if (efm8Fw == nullptr || efm8State != EFM8Programming)
        return efm8Fail ("Invalid EFM8 programming state");

    if (recIndex >= recEnd)
    {
        efm8State = EFM8Programmed;
        rdmState = RDM_IDLE;
        return false;
    }

    auto* record = efm8Fw->records[recIndex];
    if (record == nullptr || record->bytes.getSize() < 3)
        return efm8Fail ("Invalid EFM8 firmware record");

    const auto* bytes = static_cast<const uint8*> (record->bytes.getData());
    const uint8 command = bytes[2];

    // Records whose command byte is cmdMarker or cmdLock are skipped without sending; a cmdRunApp
    // record ends programming, the RunApp frame being sent by its own state.
    if (command == cmdMarker || command == cmdLock)
    {
        ++recIndex;
        efm8Retry = 0;
        return true;
    }
    if (command == cmdRunApp)
    {
        recIndex = recEnd;
        efm8Retry = 0;
        efm8State = EFM8Programmed;
        rdmState = RDM_IDLE;
        return false;
    }

    size_t sent = 0;
    // Once pendingSent is set, the held-back original record is sent in place of the replacement.
    if (pendingSent && pendingRecord.getSize() > 0)
    {
        sent = txEFM8Packet (static_cast<const uint8*> (pendingRecord.getData()), pendingRecord.getSize(),
                             efm8RecordWindowMs);
    }
    else if (isFirstByteWrite (record->bytes))
    {
        // The original write is kept in pendingRecord and a cmdWriteFirstByte frame goes out with
        // the byte and its complement: byte 0x12 sends 0x12 then 0xED.
        pendingRecord = record->bytes;
        const uint8 b = bytes[5];
        const uint8 replacement[] { 0x24, 0x03, cmdWriteFirstByte, b, (uint8) (b ^ 0xFF) };
        sent = txEFM8Packet (replacement, sizeof (replacement), efm8RecordWindowMs);
    }
    else
    {
        sent = txEFM8Packet (bytes, record->bytes.getSize(), efm8RecordWindowMs);
    }

    if (sent == 0)
        return efm8Fail ("Unable to send EFM8 firmware record");

    // efm8Retry counts sends of this record; efm8RecordRetry allows up to efm8MaxRecordSends.
    ++efm8Retry;
    rdmState = RDM_EFM8_RECORD_RX;
    return false;
}

bool QKRDMPort::efm8RecordRetry (const String& failText)
{
    if (efm8Retry < efm8MaxRecordSends)
    {
        rdmState = RDM_EFM8_RECORD;
        return false;
    }
    // When sends run out and a held-back record has not gone out yet, one more series is sent with
    // the original record before failing.
    if (pendingRecord.getSize() > 0 && ! pendingSent)
    {
        pendingSent = true;
        efm8Retry = 0;
        rdmState = RDM_EFM8_RECORD;
        return false;
    }
    return efm8Fail (failText);
}

bool QKRDMPort::efm8RecordRx()
{
    const int answer = rxBlock ? efm8AnswerByte() : -1;
    if (answer >= 0)
    {
        lastReply = (uint8) answer;

        if (lastReply == efm8Ack)
        {
            // The Ack moves to the next record and drops the held-back record, which belonged to
            // this one.
            ++recIndex;
            efm8Retry = 0;
            pendingRecord.reset();
            pendingSent = false;
            lastActivity = nowMs;
            rdmState = RDM_EFM8_RECORD;
            return true;
        }
        // An efm8SendHeldBack reply switches to sending the kept original record with a fresh send
        // count.
        if (lastReply == efm8SendHeldBack && pendingRecord.getSize() > 0 && ! pendingSent)
        {
            pendingSent = true;
            efm8Retry = 0;
            rdmState = RDM_EFM8_RECORD;
            return false;
        }
        // A CRC error fails at once; range, device ID and unknown replies are retried.
        if (lastReply == efm8CrcError)
            return efm8Fail ("EFM8 firmware CRC error");

        return efm8RecordRetry (lastReply == efm8RangeError      ? "EFM8 firmware range error"
                                : lastReply == efm8DeviceIdError ? "EFM8 firmware device ID error"
                                                                 : "Invalid EFM8 firmware reply");
    }

    if (! rxBlock && (isRXBusy (nowMs) || rxFrame.length > 0))
        return false;

    return efm8RecordRetry ("EFM8 firmware record timeout");
}

bool QKRDMPort::efm8RunApp()
{
    if (efm8State != EFM8Programmed)
        return efm8Fail ("EFM8 reboot requested in invalid state");

    if (txEFM8Packet (runAppFrame, sizeof (runAppFrame), efm8RunAppWindowMs) == 0)
        return efm8Fail ("Unable to send EFM8 RunApp");

    ++efm8Retry;
    rdmState = RDM_EFM8_RUNAPP_RX;
    return false;
}

bool QKRDMPort::efm8RunAppRx()
{
    const int answer = rxBlock ? efm8AnswerByte() : -1;
    if (answer >= 0)
    {
        lastReply = (uint8) answer;
        // Only the Ack completes the update; other replies or silence resend RunApp until
        // efm8MaxProbes sends.
        if (lastReply == efm8Ack)
        {
            efm8State = EFM8Completed;
            efm8Error.clear();
            rdmState = RDM_IDLE;
            return false;
        }
        if (efm8Retry >= efm8MaxProbes)
            return efm8Fail ("Invalid EFM8 RunApp reply");
        rdmState = RDM_EFM8_RUNAPP;
        return false;
    }

    if (! rxBlock && (isRXBusy (nowMs) || rxFrame.length > 0))
        return false;

    if (efm8Retry >= efm8MaxProbes)
        return efm8Fail ("EFM8 RunApp timeout");
    rdmState = RDM_EFM8_RUNAPP;
    return false;
}
