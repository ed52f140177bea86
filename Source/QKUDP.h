#pragma once

#include <JuceHeader.h>
#include "QKComFrame.h"

#include <array>
#include <atomic>
#include <functional>

// Base of the UDP endpoints: one socket and one thread that receives datagrams,
// drops those the host sent itself, hands the rest to analyzeRXFrame and writes
// out the send queue.
//
// Life cycle: the constructor binds nothing. The owner calls connectToPort once the
// endpoint and everything its analyser reaches are complete, so no datagram meets a
// partly built object. A derived endpoint's destructor must call disconnect() before
// its own members go, so no analyser runs on a partly destroyed one.
//
// Stopping never kills the thread: disconnect signals it, wakes it and waits until it
// has ended, however long that takes (logged past a second). So never call disconnect
// while holding a lock that an analyser takes.
//
// Send queue: frames are accepted only while a socket is bound and its thread runs;
// otherwise addToTXQueue deletes the frame at once and returns false, and
// disconnect deletes whatever is still queued. Nothing piles up while unbound, and
// nothing queued for an old socket leaves from a new one.
// Wakes a thread that sleeps in poll: a byte in a pipe. One byte stands for any number
// of signals until the sleeper has consumed it, so a burst costs one write.
class QKWakePipe
{
public:
    QKWakePipe();
    ~QKWakePipe();

    bool ok() const noexcept { return readEnd >= 0; }
    // Poll this for POLLIN.
    int fd() const noexcept { return readEnd; }

    // Any thread: the descriptor becomes readable unless a signal is already waiting.
    void signal();
    // Writes whatever is pending, for a stop that must be seen.
    void forceSignal();

    // The sleeper, before it looks at what the signals were for: every signal from
    // here on makes the descriptor readable again. `inBetween` runs between the
    // drain and the reset, for tests of that interleaving.
    void consume (const std::function<void()>& inBetween = {});

private:
    void write1();

    int readEnd = -1, writeEnd = -1;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE (QKWakePipe)
};

class QKUDP : public Thread
{
public:
    static constexpr int maxDatagramSize = 1536;
    // A full Art-Net input (512 universes x 44 fps) is about 12 MB/s: the 64 KiB that
    // sockets get by default hold 4.5 ms of it, so any pause of the thread lost frames.
    static constexpr int receiveBufferBytes = 4 * 1024 * 1024;
    static constexpr int stopLogMs = 1000;

    explicit QKUDP (int port);
    ~QKUDP() override;

    // Rebinds: stops the thread and closes the old socket first. A port of 0 or
    // less only stops. Call from the message thread.
    bool connectToPort (int port);
    bool disconnect();

    // Takes ownership of a frame with destAddress, destPort and data set, and wakes
    // the thread. Callable from any thread, including the endpoint's own.
    bool addToTXQueue (QKComFrame* frame);

    void run() override;

    // The frame belongs to the thread and is reused after the call; keep nothing of it.
    // The result is ignored.
    virtual bool analyzeRXFrame (QKComFrame* frame);

    // The bound socket (-1 when unbound), for options the endpoint does not set itself.
    int getSocketHandle() const noexcept;
    // The receive buffer as the kernel reports it (0 when unbound).
    int getReceiveBufferSize() const;

protected:
    // The millisecond counter that times the address refresh. Set it only while the
    // thread is not running; after moving it, wakeThread() lets the thread see it.
    void setClock (std::function<uint32()> clock);
    void wakeThread();
    // How often the host's addresses have been listed since the thread last started.
    int getAddressRefreshCount() const noexcept { return addressRefreshes.load(); }

private:
    enum class ReadResult { datagram, nothing, failed };

    void refreshLocalAddresses (uint32 now);
    bool waitForWork (uint32 now, bool& socketReady, bool& socketError);
    ReadResult receiveOne();
    void sendQueued();
    void drainErrorQueue();
    void setReceiveBuffer();
    uint32 nowMs() const;

    struct Sender
    {
        uint32 address = 0; // network order
        bool used = false;
        bool own = false;
        String text;
    };
    Sender& senderFor (uint32 address);
    bool isOwnAddress (uint32 address) const;

    std::unique_ptr<DatagramSocket> socket;
    OwnedArray<QKComFrame, CriticalSection> txQueue;
    int32 udpPort;
    Array<IPAddress> localAddresses;
    uint32 addressRefreshMs = 0;
    bool txOpen = false; // guarded by txQueue's lock

    // The thread sleeps in poll on the socket and this pipe; a byte in it means "look
    // at the send queue or the stop signal".
    QKWakePipe wake;

    // The thread's own: one frame and buffer reused for every datagram, and the text
    // and own-address verdict of recent senders, so a datagram costs no allocation.
    std::unique_ptr<QKComFrame> rxFrame;
    std::array<uint8, maxDatagramSize> rxBuffer {};
    std::array<Sender, 64> senders {};
    bool socketMayHoldMore = false;

    std::function<uint32()> clock;
    std::atomic<int> addressRefreshes { 0 };

    JUCE_DECLARE_NON_COPYABLE (QKUDP)
};
