#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <map>
#include <memory>
#include <vector>
#include "QKComFrame.h"
#include "QKDMXUniverse.h"
#include "QKRDM.h"

class QKFirmware;

// The states of a port's state machine. An interface asks for a command by its first state.
enum QKRDMState : int32
{
    RDM_IDLE = 0,
    RDM_DISC_STOP = 1,
    RDM_DISC_START = 2,
    RDM_DISC_RESTART = 3,
    RDM_DISC_UNMUTE = 4,
    RDM_DISC_UNMUTE_WAIT = 5,
    RDM_DISC_RANGE_DONE = 6,
    RDM_DISC_BRANCH = 7,
    RDM_DISC_BRANCH_RX = 8,
    RDM_DISC_MUTE = 9,
    RDM_DISC_MUTE_RX = 10,
    RDM_DISC_END = 11,
    RDM_GET_DEVICE_INFO = 12,
    RDM_GET_DEVICE_INFO_RX = 13,
    RDM_GET_MODEL_DESC = 14,
    RDM_GET_MODEL_DESC_RX = 15,
    RDM_GET_PERS_START = 16,
    RDM_GET_PERS = 17,
    RDM_GET_PERS_RX = 18,
    RDM_GET_PERS_NEXT = 19,
    RDM_GET_SENSOR = 20,
    RDM_GET_SENSOR_RX = 21,
    RDM_GET_MV_SD_OUTPOL = 22,
    RDM_GET_MV_SD_OUTPOL_RX = 23,
    RDM_GET_MV_SETUP = 24,
    RDM_GET_MV_SETUP_RX = 25,
    RDM_GET_MV_NODMX = 26,
    RDM_GET_MV_NODMX_RX = 27,
    RDM_SET_DMX_ADDRESS = 28,
    RDM_SET_DMX_ADDRESS_RX = 29,
    RDM_SET_PERSONALITY = 30,
    RDM_SET_PERSONALITY_RX = 31,
    RDM_SET_MV_SETUP = 32,
    RDM_SET_MV_SETUP_RX = 33,
    RDM_SET_MV_NODMX = 34,
    RDM_SET_MV_NODMX_RX = 35,
    RDM_SET_IDENTIFY = 36,
    RDM_SET_IDENTIFY_RX = 37,
    RDM_EFM8_GET_ID = 38,
    RDM_EFM8_GET_ID_RX = 39,
    RDM_EFM8_ENTER_BOOT = 40,
    RDM_EFM8_ENTER_BOOT_RX = 41,
    RDM_EFM8_PRG_START = 42,
    RDM_EFM8_PROBE = 43,
    RDM_EFM8_PROBE_RX = 44,
    RDM_EFM8_RECORD = 45,
    RDM_EFM8_RECORD_RX = 46,
    RDM_EFM8_RUNAPP = 47,
    RDM_EFM8_RUNAPP_RX = 48
};

// A port's fixture firmware update state.
enum EFM8UpdateState : int32
{
    EFM8Idle = 0,
    EFM8BootEntered = 1,
    EFM8Programming = 2,
    EFM8Programmed = 3,
    EFM8Completed = 4,
    EFM8Failed = 5,
    EFM8Cancelled = 6
};

// One DMX512/RDM line of an interface, driven by the 5 ms pass, message thread only. Each tick,
// for a USB line: setLineMode with the line's settings; while isRXBusy(now), append the received
// bytes to rxFrame (appendRX), then isRXBusy(now) once more and rxStartTime = now; stateHandler(now);
// when txFrame.length > 0 write it (with a break unless the line is in bootloader mode) and set
// its length to 0.
class QKRDMPort
{
public:
    class DiscoveryRange
    {
    public:
        DiscoveryRange (uint64 lowerUid, uint64 upperUid) : lower (lowerUid), upper (upperUid) {}

        uint64 lower = 0;
        uint64 upper = 0;
        // Its parts were pushed above it; when it is on top again they have been searched.
        bool searched = false;
        // A range inside it was given up: it would not fall silent either, so it is not asked again.
        bool abandoned = false;
        // Responders muted while it was on the stack: its own search found them.
        int found = 0;
    };

    static constexpr size_t frameSize = 513;
    static constexpr uint32 busyTimeoutMs = 3000;
    static constexpr int maxRequests = 3;
    static constexpr uint32 replyTimeoutMs = 50; // GET and SET requests
    static constexpr uint16 rdmBaudDivisor = 12;
    static constexpr uint32 discoveryWindowMs = 50;
    static constexpr uint32 discoveryTimeoutMs = 100;
    // One discovery's requests of every kind; a full line of fixtures needs far fewer.
    static constexpr int maxDiscoveryRequests = 4096;
    static constexpr int maxSubDevices = 512;       // E1.20 sub-device numbers 1 to 512
    static constexpr int maxDescriptionLength = 32; // E1.20 text fields
    static constexpr int maxSetupParsSent = 64;

    QKRDMPort();
    ~QKRDMPort();

    bool requestCmd (uint32 now, QKRDMState state, int value, int first, bool allDevices, bool force);
    void stateHandler (uint32 now);
    // Whether the next pass may do anything on this port: a request, a state, a receive window
    // or a frame still to go (frames go out on USB lines only). The DMX mark is told apart.
    bool hasWork (bool usbLine) const noexcept;
    bool isRXBusy (uint32 now);

    QKRDMDevice* getDeviceAtIndex (int index) const;
    int getDeviceIndexFromUid (const String& uid) const;
    String devicesToString (const String& separator) const;
    bool addDeviceIfNew (uint8 u0, uint8 u1, uint8 u2, uint8 u3, uint8 u4, uint8 u5, uint16 control,
                         uint8 b0, uint8 b1, uint8 b2, uint8 b3, uint8 b4, uint8 b5);

    void startRXWithTO (uint32 timeout);
    void startRXWithChMin (int byteCount);
    size_t txRDMPacketWithUID (const uint8* destUid, uint16 subDevice, uint8 commandClass, uint16 parameterId,
                               uint8 dataLength, const uint8* data, uint32 timeout);
    size_t txRDMPacket (int deviceIndex, uint8 commandClass, uint16 parameterId,
                        uint8 dataLength, const uint8* data, uint32 timeout);
    size_t txEFM8Packet (const uint8* bytes, size_t length, uint32 timeout);

    int checkRXPacket (int minDataLength);
    int cmdAnswerSuccess (int minDataLength, QKRDMState resendState, QKRDMState successState,
                          QKRDMState failState, uint32 timeout, bool perDevice);
    QKRDMState nextDeviceState (QKRDMState nextDevState, QKRDMState doneState, bool perDevice);

    // The line's current settings, told by the pass. DMX goes out only at the DMX settings
    // (break, divisor 12); a DMX frame still waiting is dropped when the line leaves them.
    void setLineMode (bool sendBreak, uint16 baudDivisor);
    bool isBootloaderLine() const noexcept { return bootloaderLine; }

    // Room left in rxFrame, and an append that never passes its block.
    size_t rxRoom() const noexcept;
    size_t appendRX (const uint8* bytes, size_t count);

    // Fixture firmware update, QKRDMPortEFM8.cpp.
    void resetEFM8Update();
    double getEFM8UpdateProgress() const;
    void cancelEFM8Update();
    static constexpr uint32 efm8GetIdTimeoutMs = 200;
    static constexpr uint32 efm8EnterBootTimeoutMs = 100;
    static constexpr uint32 efm8ProbeWindowMs = 100;
    static constexpr uint32 efm8RecordWindowMs = 500;
    static constexpr uint32 efm8RunAppWindowMs = 800;
    static constexpr int efm8MaxProbes = 3;
    static constexpr int efm8MaxRecordSends = 10;

    int32 portIndex = 0;
    QKRDMState rdmState = RDM_IDLE;
    int32 cmdValue = 0;
    QKRDMState requestedState = RDM_IDLE;
    int32 requestedValue = 0;
    int32 requestedFirst = 0;
    int32 requestedLast = 0;
    uint32 lastActivity = 0;
    int32 txCount = 0;
    int32 cmdDevIndex = 0;
    int32 cmdLastIndex = 0;
    uint32 discoveryStart = 0;
    int32 rxMode = 0;
    uint32 rxStartTime = 0;
    uint32 rxTimeout = 0;
    uint32 nowMs = 0;
    QKComFrame txFrame;
    // The break in front of txFrame is on the line; the frame itself follows on a later pass.
    bool txBreakSent = false;
    QKComFrame rxFrame;
    DMXUniverse dmxOut;
    OwnedArray<QKRDMDevice, CriticalSection> devices;
    OwnedArray<DiscoveryRange, CriticalSection> discoveryRanges;
    bool busy = false;
    bool force = false;
    // Set by an accepted request: the pass skips the ports of an interface with nothing to do.
    std::atomic<bool>* workNotice = nullptr;
    uint8 discoveryUid[6] {};
    QKRDMDevice* cmdDevice = nullptr;
    uint8* rxParamData = nullptr;
    uint8 rxPDL = 0;
    int32 rangeIndex = -1;
    uint8 personalityIndex = 0;
    EFM8UpdateState efm8State = EFM8Idle;
    // Shared with the store: a store emptied mid-update must not free the image in use.
    std::shared_ptr<QKFirmware> efm8Fw;
    int32 recIndex = 0;
    int32 recordCount = 0;
    int32 recFirst = 0;
    int32 recEnd = 0;
    int32 efm8Retry = 0;
    uint8 lastReply = 0;
    uint16 mcuDeviceId = 0;
    uint8 derivativeId = 0;
    String efm8Error;
    MemoryBlock pendingRecord;
    bool pendingSent = false;

private:
    // Runs rdmState once; true asks for another round in the same pass.
    bool runState();
    bool stateIdle();
    bool sendToCmdDevice (uint8 commandClass, uint16 parameterId, uint8 dataLength, const uint8* data,
                          QKRDMState replyState);
    bool stateGetDeviceInfoRx();
    bool stateSetDmxAddressRx();
    bool stateSetIdentifyRx();

    // Discovery, QKRDMPortDiscovery.cpp.
    DiscoveryRange* topRange() const;
    void discoveryClearRanges();
    void discoveryNewSearch();
    bool discoveryBranch();
    bool discoveryBranchRx();
    bool discoveryAnswered (uint64 uid);
    bool discoveryCollision (const uint8* answer, size_t length);
    void discoveryNoteNoise (const uint8* answer, size_t length);
    bool discoveryIsNoise (const uint8* answer, size_t length) const;
    bool discoveryHeardNothing (const uint8* answer, size_t length);
    bool discoveryOverBudget();
    bool discoveryUnmutable (uint64 uid);
    bool discoveryMuteRx();
    bool discoveryMuteFailed();
    bool discoverySplit (DiscoveryRange& range);
    bool discoveryGiveUpTop();

    // GET and SET states, QKRDMPortGetSet.cpp.
    bool stateGetModelDescRx();
    bool stateGetPersStart();
    bool stateGetPersRx();
    bool stateGetPersNextNumber (const QKRDMDevice& device);
    bool stateGetSensorRx();
    bool stateGetOutPolarityRx();
    bool stateGetSetupRx();
    bool stateGetNoDmxRx();
    bool stateSetPersonalityRx();
    bool stateSetSetup();
    bool stateSetSetupRx();
    bool stateSetNoDmxRx();

    // States of the later command families, each in a file of its own.
    bool runDiscoveryState();                  // QKRDMPortDiscovery.cpp, states 1 to 11
    bool runGetSetState();                     // QKRDMPortGetSet.cpp, states 14 to 27 and 30 to 35
    bool runEFM8State();                       // QKRDMPortEFM8.cpp, states 38 to 48
    bool efm8Fail (const String& text);
    bool efm8GetIdRx();
    bool efm8EnterBoot();
    bool efm8PrgStart();
    // The first byte the bootloader answered, past the echo of the frame just sent on a line
    // that echoes; -1 when the block holds no more than that echo.
    int efm8AnswerByte() const;
    bool efm8ProbeRx();
    bool efm8Record();
    bool efm8RecordRx();
    bool efm8RecordRetry (const String& failText);
    bool efm8RunApp();
    bool efm8RunAppRx();
    // A time-out or a forced stop in the middle of a bootloader exchange ends the update.
    void efm8Abandoned (const String& reason);
    void addSubDeviceRecords (QKRDMDevice& root); // QKRDMPortGetSet.cpp, after a DEVICE_INFO is stored

    void logNack (const uint8* reply) const;
    void clampRXLength() noexcept;

    // The last cmdAnswerSuccess took a NACK_REASON reply as the answer.
    bool rxNack = false;
    // The pass's received block: the window closed with bytes in rxFrame; noted once per pass.
    bool rxBlock = false;
    bool bootloaderLine = false;
    bool txHoldsDmx = false;
    size_t txEFM8Length = 0; // bytes of the last bootloader frame sent

    // One discovery command's view of the UIDs it met.
    std::vector<uint64> discoveryMuted;        // muted by this command
    std::vector<uint64> discoveryIgnored;      // no longer muted: gave up, or answers while muted
    std::map<uint64, int> discoveryMuteRounds; // failed mute rounds (three requests each) per UID
    int discoveryRequests = 0;                 // sent by this command, of every kind
    // What a range given up with nothing found in it heard; once a second such range heard the
    // same bytes they are noise, which counts as no answer.
    std::vector<uint8> discoveryNoiseHeard;
    std::vector<uint8> discoveryNoise;
    // Ranges given up with nothing found in them that heard an answer cut off after its
    // separator; from the second on such answers come from outside and count as no answer.
    int discoveryCutOffRanges = 0;
    // An answer no collision of answers can make was heard and counted as none.
    bool discoveryImpossibleHeard = false;

    JUCE_DECLARE_NON_COPYABLE (QKRDMPort)
};
