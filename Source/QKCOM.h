#pragma once

#include <JuceHeader.h>
#include "QKCOMPackets.h"
#include "QKUDP.h"

class QKArtNetRDMInterface;
class QKZDaxRDMInterface;

// The ZDax board protocol on port 4150: discovery, status, description, device models,
// settings and show control. Replies update the boards of the interface collection.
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

    const int localPort;
    const int comPort = 4150;

    // Guards the board firmware transfer's state, which replies on the receive thread record.
    CriticalSection fwLock;

protected:
    // Firmware replies (error and acknowledgements) from a sender, under fwLock.
    virtual void firmwareErrorReply (const String& sender);
    virtual void firmwareAckReply (const String& sender, const QKCOMFirmwareReply& reply, size_t length);

private:
    void queueBytes (const QKCOMBytes& bytes, const String& address);
    String boardAddress (QKArtNetRDMInterface* node);

    JUCE_DECLARE_NON_COPYABLE (QKCOM)
};
