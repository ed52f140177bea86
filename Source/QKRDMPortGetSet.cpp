/*
 * Runs the GET and SET exchanges that read and change parameters of the device at cmdDevIndex.
 * Most request states go out through sendToCmdDevice, naming the RX state that follows; each RX
 * handler checks the reply through cmdAnswerSuccess with a minimum data length and copies
 * rxParamData into the cmdDevice record. Personality descriptions are asked number by number, then
 * device by device through nextDeviceState. addSubDeviceRecords inserts a record for each
 * sub-device of a root device and sends the walk back to RDM_GET_DEVICE_INFO.
 */
#include "QKRDMPort.h"
#include "QKLog.h"
#include "QKRDMParams.h"

namespace
{
    // Big-endian: bytes 0x01, 0x02 give 258, and readS16 reads 0xFF, 0xFE as -2.
    uint16 readU16 (const uint8* p) noexcept { return (uint16) ((p[0] << 8) | p[1]); }
    int16 readS16 (const uint8* p) noexcept { return (int16) readU16 (p); }

    // An E1.20 text field: one character per byte, zero bytes add nothing, at most 32 bytes read.
    String rdmText (const uint8* bytes, int count)
    {
        // One slot more than the bytes read holds the terminator; bytes 0x41, 0x00, 0x42 give
        // "AB", each byte becoming the code point of its value.
        juce_wchar chars[QKRDMPort::maxDescriptionLength + 1];
        int n = 0;
        for (int i = 0; i < jmin (count, QKRDMPort::maxDescriptionLength); ++i)
            if (bytes[i] != 0)
                chars[n++] = (juce_wchar) bytes[i];
        chars[n] = 0;
        return String (CharPointer_UTF32 (chars));
    }
}

bool QKRDMPort::runGetSetState()
{
    using namespace E120;

    switch ((int) rdmState) // only this family's states reach here
    {
        case RDM_GET_MODEL_DESC:
            return sendToCmdDevice (GET_COMMAND, DEVICE_MODEL_DESCRIPTION, 0, nullptr, RDM_GET_MODEL_DESC_RX);
        case RDM_GET_MODEL_DESC_RX:
            return stateGetModelDescRx();

        case RDM_GET_PERS_START:
            return stateGetPersStart();
        case RDM_GET_PERS:
        {
            // Personality numbers start at 1 while personalityIndex starts at 0.
            const uint8 data[1] { (uint8) (personalityIndex + 1) };
            txRDMPacket (cmdDevIndex, GET_COMMAND, DMX_PERSONALITY_DESCRIPTION, 1, data, replyTimeoutMs);
            rdmState = RDM_GET_PERS_RX;
            return false;
        }
        case RDM_GET_PERS_RX:
            return stateGetPersRx();
        case RDM_GET_PERS_NEXT:
            rdmState = nextDeviceState (RDM_GET_PERS_START, RDM_IDLE, true);
            return true;

        case RDM_GET_SENSOR:
        {
            const uint8 data[1] { 0 }; // sensor 0
            return sendToCmdDevice (GET_COMMAND, SENSOR_VALUE, 1, data, RDM_GET_SENSOR_RX);
        }
        case RDM_GET_SENSOR_RX:
            return stateGetSensorRx();

        case RDM_GET_MV_SD_OUTPOL:
            return sendToCmdDevice (GET_COMMAND, PID_MV_SD_OUT_POLARITY, 0, nullptr, RDM_GET_MV_SD_OUTPOL_RX);
        case RDM_GET_MV_SD_OUTPOL_RX:
            return stateGetOutPolarityRx();

        case RDM_GET_MV_SETUP:
            return sendToCmdDevice (GET_COMMAND, PID_MV_SETUP, 0, nullptr, RDM_GET_MV_SETUP_RX);
        case RDM_GET_MV_SETUP_RX:
            return stateGetSetupRx();

        case RDM_GET_MV_NODMX:
            return sendToCmdDevice (GET_COMMAND, PID_MV_NO_DMX_MODE, 0, nullptr, RDM_GET_MV_NODMX_RX);
        case RDM_GET_MV_NODMX_RX:
            return stateGetNoDmxRx();

        case RDM_SET_PERSONALITY:
        {
            const uint8 data[1] { (uint8) cmdValue };
            return sendToCmdDevice (SET_COMMAND, DMX_PERSONALITY, 1, data, RDM_SET_PERSONALITY_RX);
        }
        case RDM_SET_PERSONALITY_RX:
            return stateSetPersonalityRx();

        case RDM_SET_MV_SETUP:
            return stateSetSetup();
        case RDM_SET_MV_SETUP_RX:
            return stateSetSetupRx();

        case RDM_SET_MV_NODMX:
        {
            const uint8 data[2] { (uint8) (cmdValue >> 8), (uint8) cmdValue };
            return sendToCmdDevice (SET_COMMAND, PID_MV_NO_DMX_MODE, 2, data, RDM_SET_MV_NODMX_RX);
        }
        case RDM_SET_MV_NODMX_RX:
            return stateSetNoDmxRx();

        default:
            rdmState = RDM_IDLE;
            return false;
    }
}

bool QKRDMPort::stateGetModelDescRx()
{
    // No minimum length is asked; an empty reply gives an empty description.
    if (cmdAnswerSuccess (0, RDM_GET_MODEL_DESC, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0
        || cmdDevice == nullptr)
        return false;

    cmdDevice->modelDescription = rdmText (rxParamData, rxPDL);
    qkLog (cmdDevice->modelDescription);
    return false;
}

bool QKRDMPort::stateGetPersStart()
{
    personalityIndex = 0;
    // The record is looked up again here; a missing one skips to the next device.
    cmdDevice = getDeviceAtIndex (cmdDevIndex);
    if (cmdDevice == nullptr)
    {
        rdmState = RDM_GET_PERS_NEXT;
        return false;
    }

    {
        const ScopedLock sl (cmdDevice->personalities.getLock());
        // Old descriptions are dropped before asking, so a device that now reports fewer
        // personalities keeps no stale ones.
        cmdDevice->personalities.clear();
    }
    rdmState = RDM_GET_PERS;
    return true;
}

bool QKRDMPort::stateGetPersRx()
{
    const int off = cmdAnswerSuccess (0, RDM_GET_PERS, RDM_GET_PERS_NEXT, RDM_GET_PERS_NEXT, replyTimeoutMs, false);
    // A refusal answers this number too: nothing is stored, the next number is asked.
    if (rxNack && cmdDevice != nullptr)
        return stateGetPersNextNumber (*cmdDevice);
    if (off <= 0 || cmdDevice == nullptr)
        return false;

    auto& device = *cmdDevice;
    const uint8* pd = rxParamData;

    // Number and slots need the three header bytes; a shorter reply stores nothing.
    if (rxPDL >= 3)
    {
        const int number = pd[0];
        const uint16 slots = readU16 (pd + 1);
        const String description = rdmText (pd + 3, rxPDL - 3);

        // Numbers outside 1..personalityCount are logged but not stored; an entry replaces the one
        // at number - 1 when the list already reaches it, otherwise it is appended.
        if (number >= 1 && number <= device.personalityCount)
        {
            const ScopedLock sl (device.personalities.getLock());
            auto* entry = new QKDMXPersonality (slots, description);
            if (number - 1 < device.personalities.size())
                device.personalities.set (number - 1, entry, true);
            else
                device.personalities.add (entry);
        }

        qkLog (device.modelDescription
               + String::formatted (" - Pers: %i/%i Slots: %i - ", number, (int) device.personalityCount, (int) slots)
               + description);
    }

    return stateGetPersNextNumber (device);
}

bool QKRDMPort::stateGetPersNextNumber (const QKRDMDevice& device)
{
    ++personalityIndex;
    txCount = 0; // each number gets its own three requests
    // With personalityCount 3 numbers 1, 2 and 3 are asked, then RDM_GET_PERS_NEXT follows; a
    // count of 0 still asks number 1 once, whose reply is not stored.
    rdmState = personalityIndex < device.personalityCount ? RDM_GET_PERS : RDM_GET_PERS_NEXT;
    return true;
}

bool QKRDMPort::stateGetSensorRx()
{
    // Nine bytes are needed: byte 0 is the sensor number, then present, lowest, highest and
    // recorded values as signed 16-bit numbers.
    if (cmdAnswerSuccess (9, RDM_GET_SENSOR, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0 || cmdDevice == nullptr)
        return false;

    auto& device = *cmdDevice;
    const uint8* pd = rxParamData;
    device.sensorPresent = readS16 (pd + 1);
    device.sensorLowest = readS16 (pd + 3);
    device.sensorHighest = readS16 (pd + 5);
    device.sensorRecorded = readS16 (pd + 7);
    qkLog (device.modelDescription
           + String::formatted (" sensor:%i %i %i %i", (int) device.sensorPresent, (int) device.sensorLowest,
                                (int) device.sensorHighest, (int) device.sensorRecorded));
    return true;
}

bool QKRDMPort::stateGetOutPolarityRx()
{
    if (cmdAnswerSuccess (1, RDM_GET_MV_SD_OUTPOL, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0
        || cmdDevice == nullptr)
        return false;

    cmdDevice->sdOutPolarity = rxParamData[0];
    qkLog (cmdDevice->modelDescription + String::formatted (" outpol:%i", (int) cmdDevice->sdOutPolarity));
    return true;
}

bool QKRDMPort::stateGetSetupRx()
{
    if (cmdAnswerSuccess (0, RDM_GET_MV_SETUP, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0 || cmdDevice == nullptr)
        return false;

    auto& device = *cmdDevice;
    const uint8* pd = rxParamData;
    {
        const ScopedLock sl (device.setupPars.getLock());
        // A 5-byte reply stores two parameters, from bytes 0 and 2, named by qkSetupParName for 0
        // and 1.
        device.setupPars.clear();
        // Two bytes per parameter, the value in the first; an odd last byte is no parameter.
        for (int i = 0; i < rxPDL / 2; ++i)
            device.setupPars.add (new QKMVSetupPar (qkSetupParName (i), pd[2 * i]));
    }

    for (auto* par : device.setupPars)
        qkLog (device.modelDescription + " par:" + par->name + " val:" + String ((int) par->value));
    return true;
}

bool QKRDMPort::stateGetNoDmxRx()
{
    if (cmdAnswerSuccess (2, RDM_GET_MV_NODMX, RDM_IDLE, RDM_IDLE, replyTimeoutMs, true) <= 0 || cmdDevice == nullptr)
        return false;

    cmdDevice->noDmxMode = readU16 (rxParamData);
    qkLog (cmdDevice->modelDescription + String::formatted (" no dmx mode:%i", (int) cmdDevice->noDmxMode));
    return true;
}

bool QKRDMPort::stateSetPersonalityRx()
{
    // The record changes only after the device accepts; cmdValue becomes the current personality.
    if (cmdAnswerSuccess (0, RDM_SET_PERSONALITY, RDM_IDLE, RDM_IDLE, replyTimeoutMs, false) > 0
        && cmdDevice != nullptr)
        cmdDevice->currentPersonality = (uint8) cmdValue;
    return false;
}

bool QKRDMPort::stateSetSetup()
{
    cmdDevice = getDeviceAtIndex (cmdDevIndex);
    if (cmdDevice == nullptr)
    {
        rdmState = RDM_IDLE;
        return false;
    }

    // At most maxSetupParsSent parameters go out, each value written into both bytes of its pair;
    // with none the request carries no data.
    uint8 data[2 * maxSetupParsSent];
    int count = 0;
    {
        const ScopedLock sl (cmdDevice->setupPars.getLock());
        count = jmin (cmdDevice->setupPars.size(), maxSetupParsSent);
        for (int i = 0; i < count; ++i)
            data[2 * i] = data[2 * i + 1] = cmdDevice->setupPars.getUnchecked (i)->value;
    }
    return sendToCmdDevice (E120::SET_COMMAND, PID_MV_SETUP, (uint8) (2 * count), data, RDM_SET_MV_SETUP_RX);
}

bool QKRDMPort::stateSetSetupRx()
{
    // The record took the new values before the request went out; when the fixture refuses them
    // or never answers, read its list back so the record shows what the fixture holds.
    if (cmdAnswerSuccess (0, RDM_SET_MV_SETUP, RDM_IDLE, RDM_GET_MV_SETUP, replyTimeoutMs, false) <= 0
        && rdmState == RDM_GET_MV_SETUP)
        txCount = 0;
    return false;
}

bool QKRDMPort::stateSetNoDmxRx()
{
    if (cmdAnswerSuccess (0, RDM_SET_MV_NODMX, RDM_IDLE, RDM_IDLE, replyTimeoutMs, false) > 0 && cmdDevice != nullptr)
        cmdDevice->noDmxMode = (uint16) cmdValue;
    return false;
}

void QKRDMPort::addSubDeviceRecords (QKRDMDevice& root)
{
    // Only a root record (subDevice 0) that reports sub-devices and has not been expanded yet gets
    // records.
    if (root.subDevice != 0 || root.subDeviceCount == 0 || root.subDevicesExpanded)
        return;

    const int reported = root.subDeviceCount;
    const int count = jmin (reported, maxSubDevices);
    if (reported > count)
        qkLog ("Subdevices over 512 ignored: " + String (reported - count));

    {
        const ScopedLock sl (devices.getLock());
        for (int l = 1; l <= count; ++l)
        {
            auto* record = new QKRDMDevice (root.uid[0], root.uid[1], root.uid[2], root.uid[3], root.uid[4],
                                            root.uid[5], 0, 0, 0, 0, 0, 0, 0);
            record->subDevice = (uint16) l;
            // Each record is inserted at cmdDevIndex ahead of those inserted before it, so three
            // sub-devices end up as 3, 2, 1 from there; when cmdDevIndex is the last index or
            // beyond, they are appended as 1, 2, 3.
            if (cmdDevIndex < devices.size() - 1)
                devices.insert (cmdDevIndex, record);
            else
                devices.add (record);
        }
    }

    cmdLastIndex += count;
    txCount = 0; // the record now at cmdDevIndex gets its own three requests
    rdmState = RDM_GET_DEVICE_INFO;
    // Marked so a later pass over this root adds no second set.
    root.subDevicesExpanded = true;
}
