#include "QKUDP.h"
#include "QKLog.h"
#include "QKTime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    constexpr int idleWaitMs = 5;
    constexpr uint32 addressRefreshIntervalMs = 1000;

   #if JUCE_LINUX || JUCE_ANDROID
    constexpr int reportedBufferFactor = 2; // Linux reports twice the buffer it grants
   #else
    constexpr int reportedBufferFactor = 1;
   #endif

    constexpr uint32 loopbackAddress = 0x7f000001; // host order

    bool makeNonBlocking (int fd)
    {
        const int flags = fcntl (fd, F_GETFL, 0);
        return flags >= 0 && fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl (fd, F_SETFD, FD_CLOEXEC) == 0;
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

QKWakePipe::QKWakePipe()
{
    int fds[2];
    if (pipe (fds) == 0)
    {
        readEnd = fds[0];
        writeEnd = fds[1];
        makeNonBlocking (readEnd);
        makeNonBlocking (writeEnd);
    }
}

QKWakePipe::~QKWakePipe()
{
    if (readEnd >= 0)
        close (readEnd);
    if (writeEnd >= 0)
        close (writeEnd);
}

void QKWakePipe::write1()
{
    // A full pipe is readable already.
    const char b = 1;
    [[maybe_unused]] const auto written = write (writeEnd, &b, 1);
}

void QKWakePipe::signal()
{
    if (! pending.exchange (true))
        write1();
}

void QKWakePipe::forceSignal()
{
    pending = true;
    write1();
}

void QKWakePipe::consume (const std::function<void()>& inBetween)
{
    // Drain first, then reset: a signal that comes after the drain either still finds
    // the flag set (and its cause is seen by the look that follows) or writes a byte
    // that stays. Resetting first let the drain swallow a byte written in between and
    // left the flag set over an empty pipe, so no later signal ever woke the thread.
    char bytes[64];
    while (read (readEnd, bytes, sizeof (bytes)) > 0) {}

    if (inBetween)
        inBetween();

    pending = false;
}

bool QKUDP::connectToPort (int port)
{
    disconnect();

    if (port <= 0)
        return false;

    udpPort = port;

    auto newSocket = std::make_unique<DatagramSocket> (true);
    newSocket->setEnablePortReuse (true);

    if (! wake.ok() || ! newSocket->bindToPort (port))
    {
        qkLog ("UDP RX bind failed on port " + String (port));
        return false;
    }

    qkLog ("UDP RX bound on port " + String (port));
    socket = std::move (newSocket);
    setReceiveBuffer();

    if (rxFrame == nullptr)
        rxFrame = std::make_unique<QKComFrame> ((size_t) maxDatagramSize, false);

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
    if (isThreadRunning())
    {
        // Signal, wake, and wait for the end: a thread killed in the middle of its turn
        // leaves locks held and runs on into freed memory.
        signalThreadShouldExit();
        notify();
        wake.forceSignal();

        const uint32 start = Time::getMillisecondCounter();
        if (! waitForThreadToExit (stopLogMs))
        {
            qkLog ("UDP RX thread on port " + String (udpPort) + " still running "
                   + String (stopLogMs) + " ms after the stop request");
            waitForThreadToExit (-1);
            qkLog ("UDP RX thread on port " + String (udpPort) + " stopped after "
                   + String (Time::getMillisecondCounter() - start) + " ms");
        }
    }

    {
        const ScopedLock sl (txQueue.getLock());
        txOpen = false;
        txQueue.clear (true);
    }

    // Closed only with the thread gone: a descriptor closed under its poll could be
    // handed to another socket and read from.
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

    {
        const ScopedLock sl (txQueue.getLock());

        if (! txOpen)
            return false;

        txQueue.add (owned.release());
    }

    wakeThread();
    return true;
}

void QKUDP::wakeThread()
{
    // The thread's own frames (replies queued by an analyser) leave in the same turn.
    if (getCurrentThreadId() == getThreadId())
        return;

    wake.signal();
}

void QKUDP::setClock (std::function<uint32()> newClock)
{
    jassert (! isThreadRunning());
    clock = std::move (newClock);
}

uint32 QKUDP::nowMs() const
{
    return clock ? clock() : Time::getMillisecondCounter();
}

int QKUDP::getSocketHandle() const noexcept
{
    return socket != nullptr ? socket->getRawSocketHandle() : -1;
}

int QKUDP::getReceiveBufferSize() const
{
    const int fd = getSocketHandle();
    int size = 0;
    socklen_t len = sizeof (size);

    if (fd < 0 || getsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
        return 0;

    return size;
}

void QKUDP::setReceiveBuffer()
{
    const int fd = getSocketHandle();

    // Some systems refuse a size over their limit outright: then ask for less.
    for (int size = receiveBufferBytes; size >= 65536; size /= 2)
        if (setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size)) == 0)
            break;

   #ifdef SO_RCVBUFFORCE
    // Others cap it silently; with the right privilege the cap can be passed.
    if (getReceiveBufferSize() < reportedBufferFactor * receiveBufferBytes)
    {
        const int size = receiveBufferBytes;
        setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof (size));
    }
   #endif

    const int granted = getReceiveBufferSize() / reportedBufferFactor;

    if (granted < receiveBufferBytes)
        qkLog ("UDP RX buffer on port " + String (udpPort) + ": " + String (granted)
               + " bytes granted of " + String (receiveBufferBytes));
}

bool QKUDP::analyzeRXFrame (QKComFrame*)
{
    return true;
}

void QKUDP::run()
{
    // Addresses may have changed while no thread ran; senders are judged afresh.
    addressRefreshes = 0;
    senders = {};
    refreshLocalAddresses (nowMs());

    // Frames queued before the thread ran had their wake-up drained here: send them now.
    wake.consume();
    sendQueued();

    while (! threadShouldExit())
    {
        const uint32 now = nowMs();

        if (qkElapsedMs (now, addressRefreshMs) > addressRefreshIntervalMs)
            refreshLocalAddresses (now);

        if (socket != nullptr)
        {
            bool ready = false, error = false;

            if (! waitForWork (now, ready, error))
            {
                if (! threadShouldExit())
                    qkLog ("UDP RX wait failed on port " + String (udpPort));

                wait (idleWaitMs);
            }
            else if (ready || error)
            {
                // An error waiting on the error queue alone reads as nothing there.
                if (receiveOne() == ReadResult::nothing && error)
                    drainErrorQueue();
            }
        }
        else
        {
            wait (idleWaitMs);
        }

        sendQueued();
    }
}

// Sleeps until a datagram arrives, a frame is queued, the stop is signalled or the
// address refresh is due. False when the wait itself failed.
bool QKUDP::waitForWork (uint32 now, bool& socketReady, bool& socketError)
{
    const uint32 sinceRefresh = qkElapsedMs (now, addressRefreshMs);
    const int timeoutMs = sinceRefresh > addressRefreshIntervalMs
                            ? 0 : (int) (addressRefreshIntervalMs + 1 - sinceRefresh);

    pollfd fds[2] = { { getSocketHandle(), POLLIN, 0 }, { wake.fd(), POLLIN, 0 } };

    if (poll (fds, 2, timeoutMs) < 0)
        return errno == EINTR;

    if ((fds[0].revents & POLLNVAL) != 0)
        return false;

    if ((fds[1].revents & POLLIN) != 0)
        wake.consume();

    socketReady = (fds[0].revents & POLLIN) != 0;
    socketError = (fds[0].revents & POLLERR) != 0;
    return true;
}

void QKUDP::drainErrorQueue()
{
   #ifdef MSG_ERRQUEUE
    char data[64], control[512];
    for (int i = 0; i < 64; ++i)
    {
        iovec io { data, sizeof (data) };
        msghdr m {};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof (control);
        if (recvmsg (getSocketHandle(), &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
   #endif
}

void QKUDP::refreshLocalAddresses (uint32 now)
{
    const int before = localAddresses.size();
    IPAddress::findAllAddresses (localAddresses, false);
    addressRefreshMs = now;

    if (localAddresses.size() != before)
        for (auto& s : senders)
            if (s.used)
                s.own = isOwnAddress (s.address);

    ++addressRefreshes;
}

QKUDP::Sender& QKUDP::senderFor (uint32 address)
{
    const uint32 h = ntohl (address);
    auto& s = senders[(h ^ (h >> 8) ^ (h >> 16)) % senders.size()];

    if (! s.used || s.address != address)
    {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop (AF_INET, &address, text, sizeof (text));
        s.address = address;
        s.used = true;
        s.text = String (text);
        s.own = isOwnAddress (address);
    }

    return s;
}

bool QKUDP::isOwnAddress (uint32 address) const
{
    // 127.0.0.1 is the host's too, but what comes from it is always kept.
    return ntohl (address) != loopbackAddress
        && localAddresses.contains (IPAddress (reinterpret_cast<const uint8*> (&address)));
}

// Reads one datagram without blocking. A failed read is told apart from an empty
// datagram and from nothing waiting.
QKUDP::ReadResult QKUDP::receiveOne()
{
    sockaddr_in from {};
    socklen_t fromLength = sizeof (from);
    ssize_t n;

    do
    {
        n = recvfrom (getSocketHandle(), rxBuffer.data(), rxBuffer.size(), MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*> (&from), &fromLength);
    }
    while (n < 0 && errno == EINTR);

    if (n < 0)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadResult::nothing;

        if (! threadShouldExit())
            qkLog ("UDP RX read failed on port " + String (udpPort));

        return ReadResult::failed;
    }

    // An empty datagram carries nothing to analyse.
    if (n == 0 || from.sin_family != AF_INET)
        return ReadResult::datagram;

    auto& sender = senderFor (from.sin_addr.s_addr);

    if (sender.own)
        return ReadResult::datagram;

    auto& frame = *rxFrame;
    frame.data.replaceAll (rxBuffer.data(), (size_t) n);
    frame.peerAddress = sender.text;
    frame.peerPort = ntohs (from.sin_port);
    frame.frameState = 2;
    frame.destPort = 0;
    frame.length = 0;
    frame.timeStampMs = Time::getMillisecondCounter();
    if (frame.destAddress.isNotEmpty())
        frame.destAddress.clear();

    analyzeRXFrame (&frame);
    return ReadResult::datagram;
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
