#pragma once

#include "sim/SimD2XXBus.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// An RDM responder (ANSI E1.20) on a simulated line, modelled from the wire: it takes a
// break (one zero byte at divisor 30) followed by a frame at divisor 12, checks it, and
// answers requests to its own UID. Several fixtures can share one line.

using SimRdmUid = std::array<uint8_t, 6>;

namespace SimRdm
{
    constexpr uint8_t startCode = 0xCC;
    constexpr uint8_t subStartCode = 0x01;
    constexpr uint16_t breakDivisor = 30;
    constexpr uint16_t dataDivisor = 12;
    constexpr size_t maxParameterData = 231;

    constexpr uint8_t discoveryCommand = 0x10;
    constexpr uint8_t getCommand = 0x20;
    constexpr uint8_t setCommand = 0x30;

    constexpr uint8_t ack = 0x00;
    constexpr uint8_t nackReason = 0x02;

    constexpr uint16_t nrUnknownPid = 0x0000;
    constexpr uint16_t nrFormatError = 0x0001;
    constexpr uint16_t nrUnsupportedCommandClass = 0x0005;
    constexpr uint16_t nrDataOutOfRange = 0x0006;
    constexpr uint16_t nrSubDeviceOutOfRange = 0x0009;

    constexpr uint16_t pidDeviceInfo = 0x0060;
    constexpr uint16_t pidDmxStartAddress = 0x00F0;
    constexpr uint16_t pidIdentifyDevice = 0x1000;
    constexpr uint16_t pidMvSdOutPolarity = 0x8004;
    constexpr uint16_t pidMvNoDmxMode = 0xC600;
    constexpr uint16_t pidMvSetup = 0xC614;
}

// One RDM message, request or response. Byte 16 is the port ID of a request and the
// response type of a response.
struct SimRdmMessage
{
    SimRdmUid destination {};
    SimRdmUid source {};
    uint8_t transaction = 0;
    uint8_t portIdOrResponseType = 0;
    uint8_t messageCount = 0;
    uint16_t subDevice = 0;
    uint8_t commandClass = 0;
    uint16_t pid = 0;
    std::vector<uint8_t> data;
};

// The 16-bit sum of the bytes, carry dropped.
uint16_t simRdmChecksum (const uint8_t* bytes, size_t size);
// The whole frame with message length and checksum; empty when the data is too long.
std::vector<uint8_t> simRdmEncode (const SimRdmMessage& message);
// A frame with start codes, length fields and checksum in order and nothing after the checksum.
std::optional<SimRdmMessage> simRdmDecode (const std::vector<uint8_t>& frame);

struct SimRdmReply
{
    uint8_t type = SimRdm::ack;
    std::vector<uint8_t> data;

    static SimRdmReply ackWith (std::vector<uint8_t> data) { return { SimRdm::ack, std::move (data) }; }
    static SimRdmReply nack (uint16_t reason) { return { SimRdm::nackReason, { (uint8_t) (reason >> 8), (uint8_t) reason } }; }
};

class SimRdmFixture : public SimLineDevice
{
public:
    explicit SimRdmFixture (const SimRdmUid& uid);
    SimRdmFixture (const SimRdmFixture&) = delete;
    SimRdmFixture& operator= (const SimRdmFixture&) = delete;

    const SimRdmUid uid;

    // DEVICE_INFO; the model has no sub-devices.
    uint16_t protocolVersion = 0x0100;
    uint16_t deviceModelId = 0;
    uint16_t productCategory = 0;
    uint32_t softwareVersionId = 0;
    uint16_t dmxFootprint = 1;
    uint8_t currentPersonality = 1;
    uint8_t personalityCount = 1;
    uint16_t dmxStartAddress = 1;
    uint8_t sensorCount = 0;

    bool identify = false;

    // Mervane parameters
    uint8_t sdOutPolarity = 0;
    uint16_t noDmxMode = 0;
    std::vector<uint8_t> setupValues;

    // Time on the bus clock between a request and its reply.
    uint32_t replyDelayMs = 0;

    // Well-formed requests addressed to this fixture (its UID, broadcast or vendorcast).
    std::vector<SimRdmMessage> received;

    // Adds or replaces the GET and SET handling of a parameter; an empty handler answers
    // that command class with NR_UNSUPPORTED_COMMAND_CLASS.
    using Handler = std::function<SimRdmReply (const SimRdmMessage& request)>;
    void setParameter (uint16_t pid, Handler get, Handler set);

    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override;

protected:
    // Discovery requests addressed to this fixture; not answered yet.
    virtual void onDiscovery (SimD2XXDevice& line, const SimRdmMessage& request);
    void sendReply (SimD2XXDevice& line, const SimRdmMessage& request, const SimRdmReply& reply);

    bool isAddressed (const SimRdmUid& destination) const;
    bool isOwnUid (const SimRdmUid& destination) const { return destination == uid; }

private:
    struct Parameter { Handler get, set; };

    void handleRequest (SimD2XXDevice& line, const SimRdmMessage& request);
    SimRdmReply answer (const SimRdmMessage& request);

    std::map<uint16_t, Parameter> parameters;
    bool breakSeen = false;
};
