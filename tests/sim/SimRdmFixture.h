#pragma once

#include "sim/SimD2XXBus.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// An RDM responder (ANSI E1.20) on a simulated line, modelled from the wire: it takes a
// break (one zero byte at divisor 30) followed by a frame at divisor 12, checks it, and
// answers requests to its own UID. Attached alone to a line it answers straight onto it;
// several fixtures share a line through SimRdmLine, which combines their answers.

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
    constexpr uint8_t ackTimer = 0x01;
    constexpr uint8_t nackReason = 0x02;

    constexpr uint16_t nrUnknownPid = 0x0000;
    constexpr uint16_t nrFormatError = 0x0001;
    constexpr uint16_t nrUnsupportedCommandClass = 0x0005;
    constexpr uint16_t nrDataOutOfRange = 0x0006;
    constexpr uint16_t nrSubDeviceOutOfRange = 0x0009;

    constexpr uint16_t pidDiscUniqueBranch = 0x0001;
    constexpr uint16_t pidDiscMute = 0x0002;
    constexpr uint16_t pidDiscUnMute = 0x0003;
    constexpr uint16_t pidDeviceInfo = 0x0060;
    constexpr uint16_t pidDeviceModelDescription = 0x0080;
    constexpr uint16_t pidDmxPersonality = 0x00E0;
    constexpr uint16_t pidDmxPersonalityDescription = 0x00E1;
    constexpr uint16_t pidDmxStartAddress = 0x00F0;
    constexpr uint16_t pidSensorValue = 0x0201;
    constexpr uint16_t pidIdentifyDevice = 0x1000;
    constexpr uint16_t pidMvSdOutPolarity = 0x8004;
    constexpr uint16_t pidMvNoDmxMode = 0xC600;
    constexpr uint16_t pidMvSetup = 0xC614;

    constexpr int dubPreamble = 7;

    // The fixture's bootloader side.
    constexpr uint16_t pidMvEfm8DeviceId = 0xC611;
    constexpr uint16_t pidMvEnterBootloader = 0xCA55;
    constexpr uint16_t bootDivisor = 52;
}

// What the bootloader answers to one frame.
enum class SimBootAnswer
{
    Good,         // 0xA5, the frame is carried out
    SendHeldBack, // 0x91
    RangeError,   // 0xA6
    DeviceIdError,// 0xA7
    CrcError,     // 0xA8
    Silence       // no answer at all
};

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

uint64_t simUidNumber (const SimRdmUid& uid);
SimRdmUid simUidFromNumber (uint64_t number);

// The answer to DISC_UNIQUE_BRANCH (E1.20 table 7-1): preamble 0xFE bytes, 0xAA, each UID byte
// sent twice (OR 0xAA, OR 0x55), then the checksum of those 12 bytes encoded the same way.
std::vector<uint8_t> simDubAnswer (const SimRdmUid& uid, int preambleBytes = SimRdm::dubPreamble);
// Makes the checksum of an RDM frame or a DUB answer fail; other bytes are left as they are.
void simBreakChecksum (std::vector<uint8_t>& bytes);

struct SimRdmReply
{
    uint8_t type = SimRdm::ack;
    std::vector<uint8_t> data;

    static SimRdmReply ackWith (std::vector<uint8_t> data) { return { SimRdm::ack, std::move (data) }; }
    static SimRdmReply nack (uint16_t reason) { return { SimRdm::nackReason, { (uint8_t) (reason >> 8), (uint8_t) reason } }; }
    // Estimated response time in tenths of a second.
    static SimRdmReply ackTimer (uint16_t tenths) { return { SimRdm::ackTimer, { (uint8_t) (tenths >> 8), (uint8_t) tenths } }; }
};

struct SimRdmPersonality
{
    uint16_t slots = 1;
    std::string description;
};

// What GET and SET reach: the root device of a fixture or one of its sub-devices.
struct SimRdmDevice
{
    // DEVICE_INFO
    uint16_t protocolVersion = 0x0100;
    uint16_t deviceModelId = 0;
    uint16_t productCategory = 0;
    uint32_t softwareVersionId = 0;
    uint16_t dmxFootprint = 1;
    uint8_t currentPersonality = 1;
    uint8_t personalityCount = 1;
    uint16_t dmxStartAddress = 1;
    uint8_t sensorCount = 0;

    std::string modelDescription;
    std::vector<SimRdmPersonality> personalities; // entry n-1 describes personality n

    // SENSOR_VALUE of sensor 0
    int16_t sensorPresent = 0;
    int16_t sensorLowest = 0;
    int16_t sensorHighest = 0;
    int16_t sensorRecorded = 0;

    bool identify = false;

    // Mervane parameters
    uint8_t sdOutPolarity = 0;
    uint16_t noDmxMode = 0;
    std::vector<uint8_t> setupValues;
};

// Faults a fixture puts on its own replies, on demand.
enum class SimReplyFault
{
    Drop,        // never sent
    Late,        // sent lateReplyMs after the request, when the controller has stopped listening
    BadChecksum  // sent with a checksum that does not add up
};

struct SimLineOutput
{
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0;
};

class SimRdmFixture : public SimLineDevice, public SimRdmDevice
{
public:
    explicit SimRdmFixture (const SimRdmUid& uid);
    SimRdmFixture (const SimRdmFixture&) = delete;
    SimRdmFixture& operator= (const SimRdmFixture&) = delete;

    const SimRdmUid uid;

    // Discovery
    bool muted = false;
    uint16_t controlField = 0;
    std::optional<SimRdmUid> bindingUid; // sent in the mute reply when set
    int preambleBytes = SimRdm::dubPreamble;

    // Sub-device n is entry n-1. DEVICE_INFO reports their number unless told another.
    std::vector<SimRdmDevice> subDevices;
    std::optional<uint16_t> reportedSubDeviceCount;

    // Time on the bus clock between a request and its reply.
    uint32_t replyDelayMs = 0;
    uint32_t lateReplyMs = 70;

    // GET and SET of these parameters are answered with ACK_TIMER and not carried out.
    std::set<uint16_t> ackTimerPids;

    // EFM8 bootloader, entered by a SET of the enter-bootloader parameter with bootGuard.
    uint16_t mcuDeviceId = 0x2A00;
    uint8_t derivativeId = 0x01;
    uint16_t bootGuard = 0xB007;
    bool inBootloader = false;
    std::vector<uint8_t> flash = std::vector<uint8_t> (0x10000, 0xFF);
    // Every "$" frame the bootloader took, in order; runs of the application.
    std::vector<std::vector<uint8_t>> bootFrames;
    int applicationStarts = 0;
    // The answer to the nth frame (from 1) taken since the fixture was made; Good when empty
    // or when it gives nothing.
    std::function<std::optional<SimBootAnswer> (const std::vector<uint8_t>& frame, int nth)> bootScript;

    // The nth reply (from 1) to a parameter, or every reply to it when nth is 0.
    void fault (uint16_t pid, int nth, SimReplyFault kind);

    // Well-formed requests addressed to this fixture (its UID, broadcast or vendorcast).
    std::vector<SimRdmMessage> received;
    // Replies formed per parameter, faulty ones included.
    std::map<uint16_t, int> repliesFormed;

    // Adds or replaces the GET and SET handling of a parameter; an empty handler answers
    // that command class with NR_UNSUPPORTED_COMMAND_CLASS.
    using Handler = std::function<SimRdmReply (SimRdmDevice& target, const SimRdmMessage& request)>;
    void setParameter (uint16_t pid, Handler get, Handler set);

    // One chunk the host wrote; what this fixture puts on the line in answer.
    std::vector<SimLineOutput> hear (const std::vector<uint8_t>& bytes, uint16_t divisor);

    void onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor) override;

protected:
    // The discovery behaviour; the misbehaving responders change it.
    virtual bool answersBranch() const { return ! muted; }
    // Whether a branch over [lower, upper] is one this responder answers at all.
    virtual bool inBranchRange (uint64_t lower, uint64_t upper) const
    {
        const auto own = simUidNumber (uid);
        return own >= lower && own <= upper;
    }
    virtual std::vector<uint8_t> branchAnswer() { return simDubAnswer (uid, preambleBytes); }
    // A DISC_MUTE to this fixture's UID arrived: true takes it (muted, acknowledged).
    virtual bool takesMute() { return true; }

    bool isAddressed (const SimRdmUid& destination) const;
    bool isOwnUid (const SimRdmUid& destination) const { return destination == uid; }

private:
    struct Parameter { Handler get, set; };

    void handleRequest (const SimRdmMessage& request);
    void hearBootloader (const std::vector<uint8_t>& bytes, uint16_t divisor);
    void bootFrame (const std::vector<uint8_t>& frame);
    void handleDiscovery (const SimRdmMessage& request);
    SimRdmReply answer (const SimRdmMessage& request);
    void emit (uint16_t pid, std::vector<uint8_t> bytes);
    void sendReply (const SimRdmMessage& request, const SimRdmReply& reply);

    std::map<uint16_t, Parameter> parameters;
    std::map<std::pair<uint16_t, int>, SimReplyFault> faults;
    std::vector<SimLineOutput> pendingOutputs;
    bool breakSeen = false;
    std::vector<uint8_t> bootBuffer;
};
