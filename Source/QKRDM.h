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

// ANSI E1.20 values used by the port.
namespace E120
{
    constexpr uint8 SC_RDM = 0xCC;
    constexpr uint8 SC_SUB_MESSAGE = 0x01;

    constexpr uint8 DISCOVERY_COMMAND = 0x10;
    constexpr uint8 GET_COMMAND = 0x20;
    constexpr uint8 SET_COMMAND = 0x30;

    constexpr uint8 RESPONSE_TYPE_ACK = 0x00;
    constexpr uint8 RESPONSE_TYPE_ACK_TIMER = 0x01;
    constexpr uint8 RESPONSE_TYPE_NACK_REASON = 0x02;
    constexpr uint8 RESPONSE_TYPE_ACK_OVERFLOW = 0x03;

    constexpr uint16 DEVICE_INFO = 0x0060;
    constexpr uint16 DMX_START_ADDRESS = 0x00F0;
    constexpr uint16 IDENTIFY_DEVICE = 0x1000;
}

// Byte offsets of an RDM message, in wire order; the checksum follows the parameter data.
struct QKRDMPacket
{
    static constexpr int startCode = 0;
    static constexpr int subStartCode = 1;
    static constexpr int messageLength = 2;
    static constexpr int destUid = 3;
    static constexpr int srcUid = 9;
    static constexpr int transactionNumber = 15;
    static constexpr int portIdOrResponseType = 16;
    static constexpr int messageCount = 17;
    static constexpr int subDevice = 18;
    static constexpr int commandClass = 20;
    static constexpr int parameterId = 21;
    static constexpr int parameterDataLength = 23;
    static constexpr int parameterData = 24;

    static constexpr int headerSize = 24;
    static constexpr int checksumSize = 2;
    static constexpr int maxParameterData = 231; // keeps the message length within its byte
};

// The controller's own UID: manufacturer 0x4D56, device 0xFF000000.
inline constexpr uint8 qkControllerUid[6] { 0x4D, 0x56, 0xFF, 0x00, 0x00, 0x00 };

// The RDM checksum: the 16-bit sum of the bytes, carry dropped.
uint16 qkRdmChecksum (const uint8* bytes, size_t count) noexcept;

// Builds a request from the controller into dest. The frame length, or 0 (nothing written)
// when it would not fit, the data is too long, or data is missing.
size_t qkRdmBuildRequest (uint8* dest, size_t destSize, const uint8* toUid, uint16 subDevice,
                          uint8 commandClass, uint16 parameterId, const uint8* data, uint8 dataLength) noexcept;

// Index in rx of the reply to request, or -1. Only the first 0xCC is tried; the whole message
// must have arrived, its checksum add up, its declared data length be at least minDataLength,
// and its source UID, sub-device, response class and parameter ID answer the request.
int qkRdmFindReply (const uint8* rx, size_t rxLength, const uint8* request, int minDataLength) noexcept;
