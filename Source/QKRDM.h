#pragma once

#include <JuceHeader.h>

// Default names of the Mervane setup parameters, in parameter order.
extern const StringArray defParName;

// Name of setup parameter i (from 0): the default names, then P8, P9, ...
String qkSetupParName (int index);

// The UID text: six lower-case hex bytes joined by colons, ".n" for sub-device n.
String qkUidString (const uint8* uid, uint16 subDevice);

class QKDMXPersonality
{
public:
    QKDMXPersonality (uint16 slotCount, const String& text) : slots (slotCount), description (text) {}

    uint16 slots = 0;
    String description;
};

class QKMVSetupPar
{
public:
    QKMVSetupPar (const String& parName, uint8 parValue) : name (parName), value (parValue) {}

    String name;
    uint8 value = 0;
};

// What the system knows of one RDM responder (a root device or a sub-device).
class QKRDMDevice
{
public:
    QKRDMDevice (uint8 u0, uint8 u1, uint8 u2, uint8 u3, uint8 u4, uint8 u5, uint16 control,
                 uint8 b0, uint8 b1, uint8 b2, uint8 b3, uint8 b4, uint8 b5);
    ~QKRDMDevice();

    String getUidString() const;
    String getSWVerString() const;

    uint8 uid[6] {};
    uint16 subDevice = 0;
    uint16 controlField = 0;
    uint8 bindingUid[6] {};
    uint16 protocolVersion = 0;
    uint16 deviceModelId = 0;
    uint16 productCategory = 0;
    uint8 softwareVersion[4] {};
    uint16 dmxFootprint = 0;
    uint8 currentPersonality = 0;
    uint8 personalityCount = 0;
    uint16 dmxStartAddress = 0;
    uint16 subDeviceCount = 0;
    uint8 sensorCount = 0;
    int16 sensorPresent = 0;
    int16 sensorLowest = 0;
    int16 sensorHighest = 0;
    int16 sensorRecorded = 0;
    uint32 redHours = 0;
    uint32 greenHours = 0;
    uint32 blueHours = 0;
    uint32 whiteHours = 0;
    uint32 lampHours = 0;
    uint8 sdOutPolarity = 0;
    uint16 noDmxMode = 0;
    uint16 redBalance = 0;
    uint16 greenBalance = 0;
    uint16 blueBalance = 0;
    String modelDescription;
    bool subDevicesExpanded = false;
    bool selected = false;
    OwnedArray<QKDMXPersonality, CriticalSection> personalities;
    OwnedArray<QKMVSetupPar, CriticalSection> setupPars;

private:
    JUCE_DECLARE_NON_COPYABLE (QKRDMDevice)
};
