#pragma once

#include <JuceHeader.h>
#include "QKCOMPackets.h"
#include "QKCOMFirmware.h"
#include "QKUDP.h"

class QKArtNetRDMInterface;
class QKZDaxRDMInterface;
class QKFirmware;

// The ZDax board protocol on port 4150: discovery, status, description, device models,
// settings, show control and the board firmware update. Replies update the boards of the
// interface collection.
class QKCOM : public QKUDP
{
public:
    explicit QKCOM (int port);
    ~QKCOM() override;

    void findInterfaces();
    void addJobToTXQueue (QKCOMJob job, const String& address, const uint8* payload, size_t length);
    void addRawFrameToTXQueue (const String& address, const MemoryBlock& block);

    void addNodeStatusReqToTXQueue (const String& address);
    void addNodeStatusReqToTXQueue (QKArtNetRDMInterface* node);
    void addNodeDescriptionReqToTXQueue (const String& address);
    void addDeviceModelsReqToTXQueue (QKZDaxRDMInterface* board);
    void programNodeIP (QKZDaxRDMInterface* board, const IPAddress& address);
    void programNodeNetMask (QKZDaxRDMInterface* board, const IPAddress& mask);
    void setUniversesPerPort (QKZDaxRDMInterface* board, uint8 universes);
    void setDeviceModel (QKZDaxRDMInterface* board, uint8 model);
    void setSPIClockSpeed (QKZDaxRDMInterface* board, uint8 speed);
    void setRGBAlignedUniverses (QKZDaxRDMInterface* board, bool on);
    void sendShowControl (QKZDaxRDMInterface* board, QKCOMArtRemoteCommand command, uint16 show);
    void playShow (QKZDaxRDMInterface* board, uint16 show);
    void stopShow (QKZDaxRDMInterface* board, uint16 show);
    void recordShow (QKZDaxRDMInterface* board, uint16 show);

    bool analyzeRXFrame (QKComFrame* frame) override;
    bool rxRestart();

    // Board firmware update: one at a time, for one board, driven by the caller's
    // millisecond time (no thread or timer of its own). The image is copied at the start,
    // so the caller's image may go once the start has returned.
    bool startFirmwareUpdate (QKZDaxRDMInterface* board, QKFirmware* image, uint32 now);
    void pollFirmwareUpdate (uint32 now);
    void cancelFirmwareUpdate();
    void resetFirmwareUpdate();
    int getFirmwareUpdateState() const;      // a QKCOMFirmwareState
    bool isFirmwareUpdateActive() const;
    float getFirmwareUpdateProgress() const;
    String getFirmwareUpdateStatus() const;

    static uint32 firmwareCRC32 (const uint8* data, size_t length);

    const int localPort;
    const int comPort = 4150;

    // Guards the board firmware transfer's state, which replies on the receive thread record.
    CriticalSection fwLock;

private:
    // Firmware replies (error and acknowledgements) from a sender, under fwLock.
    void firmwareErrorReply (const String& sender);
    void firmwareAckReply (const String& sender, const QKCOMFirmwareReply& reply, size_t length);

    // The rest of the updater runs with fwLock held by its caller.
    bool prepareFirmwareImage (QKFirmware* image);
    void sendFirmwareFrame (const QKCOMBytes& frame, uint32 now);
    void sendFirmwareEnable (uint32 now);
    void sendFirmwareBlock (uint32 now);
    void sendFirmwareFinalCRC (uint32 now);
    void failFirmwareUpdate (const String& reason);
    bool useFirmwareRetry();
    void pollProgramming (uint32 now);

    void queueBytes (const QKCOMBytes& bytes, const String& address);
    String boardAddress (QKArtNetRDMInterface* node);

    int fwState = fwIdle;
    int fwEvent = 0;                 // 0 none, 1 Enable, 2 Block, 3 FinalCRC acknowledged, 4 error reply
    MemoryBlock fwImage;
    String fwTargetAddress;
    String fwStatus;
    uint32 fwImageSize = 0;
    uint32 fwOffset = 0;
    uint32 fwBlockLen = 0;
    uint32 fwImageCrc = 0;
    uint8 fwCrcMode = 0;
    uint32 fwAckedOffset = 0;
    uint32 fwLastSendMs = 0;
    int fwRetriesLeft = 0;
    int fwErrorCount = 0;
    bool fwResendPending = false;

    JUCE_DECLARE_NON_COPYABLE (QKCOM)
};
