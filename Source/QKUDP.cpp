#include "QKUDP.h"
#include "QKLog.h"
#include "QKTime.h"

namespace
{
    constexpr int receiveWaitMs = 1;
    constexpr int idleWaitMs = 5;
    constexpr int stopWaitMs = 1000;
    constexpr uint32 addressRefreshIntervalMs = 1000;

    // JUCE's read names the sender through inet_ntoa, whose buffer is one for the
    // whole process on macOS; the endpoints' threads take turns.
    CriticalSection& senderTextLock()
    {
        static CriticalSection lock;
        return lock;
    }
}

QKUDP::QKUDP (int port)
    : Thread ("Quarvel UDP Receiver"),
      udpPort (port)
{
    IPAddress::findAllAddresses (localAddresses, false);
}

QKUDP::~QKUDP()
{
    disconnect();
}

bool QKUDP::connectToPort (int port)
{
    disconnect();

    if (port <= 0)
        return false;

    udpPort = port;

    auto newSocket = std::make_unique<DatagramSocket> (true);
    newSocket->setEnablePortReuse (true);

    if (! newSocket->bindToPort (port))
    {
        qkLog ("UDP RX bind failed on port " + String (port));
        return false;
    }

    qkLog ("UDP RX bound on port " + String (port));
    socket = std::move (newSocket);

    {
        const ScopedLock sl (txQueue.getLock());
        txOpen = true;
    }

    if (! startThread())
    {
        disconnect();
        return false;
    }

    return true;
}

bool QKUDP::disconnect()
{
    // The socket is shut down only once the thread has ended: JUCE's shutdown
    // writes state that a concurrent read uses unguarded. The thread waits on the
    // socket for 1 ms at a time, so it ends promptly anyway.
    stopThread (stopWaitMs);

    {
        const ScopedLock sl (txQueue.getLock());
        txOpen = false;
        txQueue.clear (true);
    }

    if (socket != nullptr)
    {
        socket->shutdown();
        socket.reset();
    }

    return true;
}

bool QKUDP::addToTXQueue (QKComFrame* frame)
{
    std::unique_ptr<QKComFrame> owned (frame);

    if (owned == nullptr)
        return false;

    const ScopedLock sl (txQueue.getLock());

    if (! txOpen)
        return false;

    txQueue.add (owned.release());
    return true;
}

bool QKUDP::analyzeRXFrame (QKComFrame*)
{
    return true;
}

void QKUDP::run()
{
    // Addresses may have changed while no thread ran.
    refreshLocalAddresses();

    while (! threadShouldExit())
    {
        if (qkElapsedMs (Time::getMillisecondCounter(), addressRefreshMs) > addressRefreshIntervalMs)
            refreshLocalAddresses();

        if (socket != nullptr)
        {
            const int ready = socket->waitUntilReady (true, receiveWaitMs);

            if (ready > 0)
            {
                receiveOne();
            }
            else if (ready < 0)
            {
                if (! threadShouldExit())
                    qkLog ("UDP RX wait failed on port " + String (udpPort));

                wait (idleWaitMs);
            }
        }
        else
        {
            wait (idleWaitMs);
        }

        sendQueued();
    }
}

void QKUDP::refreshLocalAddresses()
{
    IPAddress::findAllAddresses (localAddresses, false);
    addressRefreshMs = Time::getMillisecondCounter();
}

void QKUDP::receiveOne()
{
    auto frame = std::make_unique<QKComFrame> ((size_t) maxDatagramSize, false);
    String sender;
    int senderPort = 0;
    int bytesRead;

    {
        const ScopedLock sl (senderTextLock());
        bytesRead = socket->read (frame->bytes(), (int) frame->capacity(), false, sender, senderPort);
    }

    if (bytesRead < 0)
    {
        if (! threadShouldExit())
            qkLog ("UDP RX read failed on port " + String (udpPort));
        return;
    }

    if (bytesRead == 0)
        return;

    frame->data.setSize ((size_t) bytesRead);
    frame->peerAddress = sender;
    frame->peerPort = senderPort;

    if (! isOwnAddress (sender))
        analyzeRXFrame (frame.get());
}

bool QKUDP::isOwnAddress (const String& sender) const
{
    if (sender == "127.0.0.1")
        return false;

    return localAddresses.contains (IPAddress (sender));
}

void QKUDP::sendQueued()
{
    while (! threadShouldExit())
    {
        QKComFrame* frame = nullptr;

        {
            const ScopedLock sl (txQueue.getLock());
            if (txQueue.isEmpty())
                return;
            frame = txQueue.getFirst();
        }

        // Only this thread removes frames, so the first one stays valid unlocked.
        if (socket != nullptr)
        {
            const int size = (int) frame->data.getSize();
            const int written = socket->write (frame->destAddress, frame->destPort, frame->data.getData(), size);

            if (written != size)
                qkLog ("UDP TX failed to " + frame->destAddress + ":" + String (frame->destPort));
        }

        const ScopedLock sl (txQueue.getLock());
        txQueue.remove (0, true);
    }
}
