#pragma once

#include <JuceHeader.h>
#include "QKComFrame.h"

// Base of the UDP endpoints: one socket and one thread that receives datagrams,
// drops those the host sent itself, hands the rest to analyzeRXFrame and writes
// out the send queue.
//
// Life cycle: the constructor binds nothing. The owner calls connectToPort once the
// endpoint and everything its analyser reaches are complete, so no datagram meets a
// partly built object. A derived endpoint's destructor must call disconnect() before
// its own members go, so no analyser runs on a partly destroyed one.
//
// Send queue: frames are accepted only while a socket is bound and its thread runs;
// otherwise addToTXQueue deletes the frame at once and returns false, and
// disconnect deletes whatever is still queued. Nothing piles up while unbound, and
// nothing queued for an old socket leaves from a new one.
class QKUDP : public Thread
{
public:
    static constexpr int maxDatagramSize = 1536;

    explicit QKUDP (int port);
    ~QKUDP() override;

    // Rebinds: stops the thread and closes the old socket first. A port of 0 or
    // less only stops. Call from the message thread.
    bool connectToPort (int port);
    bool disconnect();

    // Takes ownership of a frame with destAddress, destPort and data set.
    // Callable from any thread, including the endpoint's own (inside analyzeRXFrame).
    bool addToTXQueue (QKComFrame* frame);

    void run() override;

    // The frame belongs to the thread and is deleted after the call. The result is ignored.
    virtual bool analyzeRXFrame (QKComFrame* frame);

private:
    void refreshLocalAddresses();
    void receiveOne();
    void sendQueued();
    bool isOwnAddress (const String& sender) const;

    std::unique_ptr<DatagramSocket> socket;
    OwnedArray<QKComFrame, CriticalSection> txQueue;
    int32 udpPort;
    Array<IPAddress> localAddresses;
    uint32 addressRefreshMs = 0;
    bool txOpen = false; // guarded by txQueue's lock

    JUCE_DECLARE_NON_COPYABLE (QKUDP)
};
