#pragma once

#include <JuceHeader.h>
#include "QKUDP.h"

class DMXUniverses;
class DMXUniverse;
class QKArtNetRDMInterface;
class QKRDMPort;

// The Art-Net endpoint on port 6454: finds nodes with ArtPoll, queries and addresses them,
// sends output universes as ArtDmx and fills the received universes from incoming ArtDmx.
class QKArtNet : public QKUDP,
                 private Timer
{
public:
    QKArtNet (DMXUniverses* received, int port);
    ~QKArtNet() override;

    void findInterfaces();
    void addOpPollToTXQueue (const IPAddress& address);
    void addOpIpProgToTXQueue (QKArtNetRDMInterface* node, uint8 command);
    void addOpAddressToTXQueue (QKArtNetRDMInterface* node, uint16 portAddress);
    void addOpTodRequestToTXQueue (QKArtNetRDMInterface* node);
    void addOpOutputToTXQueue (QKArtNetRDMInterface* node, int portAddress, DMXUniverse* universe, uint8 level);
    void addOpTodControlToTXQueue (QKArtNetRDMInterface* node);
    // Queues an ArtRdm without RDM data, then drops the port's pending frame.
    void addOpRdmToTXQueue (QKArtNetRDMInterface* node, QKRDMPort* port);

    bool analyzeRXFrame (QKComFrame* frame) override;
    bool rxRestart();

    // Ages the received universes; public so tests can run it at a chosen time.
    void ageUniverses (uint32 now);

    const int localPort;
    const int artNetPort = 6454;
    uint8 dmxSequence = 0;
    DMXUniverses* receivedUniverses;

private:
    void timerCallback() override;
    void queueTo (MemoryBlock packet, const String& address, int port);
    void queueToNode (QKArtNetRDMInterface* node, MemoryBlock packet, bool toNodePort);

    JUCE_DECLARE_NON_COPYABLE (QKArtNet)
};
