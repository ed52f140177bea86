/*
 * Serves a simulated board over UDP from a thread inside the peer's network namespace, with a
 * constructor that waits up to 30 s for that thread to bind or fail. Each datagram reaches the
 * board under the lock, and held replies go out when sendHeldReplies raises releasesAsked and
 * serve later copies that count into releasesDone.
 */
#include "SimZDaxBoardPeer.h"

#include <chrono>

const SimZDaxBoardPeer::Bytes SimZDaxBoardPeer::marker { 0x00, 0x01, 0x97 };

SimZDaxBoardPeer::SimZDaxBoardPeer (const PeerNetwork& network)
    : net (network)
{
    const auto address = IPAddress (net.peerAddress);
    // The board reports the peer's IPv4 address as its own, as the four bytes IPAddress holds.
    std::copy (address.address, address.address + 4, board.state.ip.begin());

    thread = std::thread ([this]
    {
        // serve runs inside runInNamespace's worker, so this thread ends only when serve's loop
        // ends; if the namespace cannot be entered, serve never runs and the state is set here.
        if (! testnet::runInNamespace (net.peerNamespace, [this] { serve(); }))
            state = failed;
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (state == starting && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

SimZDaxBoardPeer::~SimZDaxBoardPeer()
{
    // serve sees stop between receives that wait at most 2 ms, so the join is short.
    stop = true;
    if (thread.joinable())
        thread.join();
}

std::vector<SimZDaxBoardPeer::Bytes> SimZDaxBoardPeer::firmwareFrames() const
{
    const std::lock_guard<std::mutex> l (lock);
    return frames;
}

bool SimZDaxBoardPeer::sendHeldReplies()
{
    const int wanted = ++releasesAsked;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (releasesDone < wanted)
    {
        if (std::chrono::steady_clock::now() > end || state != bound)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void SimZDaxBoardPeer::serve()
{
    testnet::UDPPeer socket;
    if (! socket.bind (net.peerAddress.toStdString(), 4150))
    {
        state = failed;
        return;
    }
    state = bound;

    while (! stop)
    {
        // Held replies go to the sender of the last non-marker datagram; asked is read first, so a
        // request made during the sends stays pending for the next loop.
        if (releasesDone < releasesAsked)
        {
            const int asked = releasesAsked;
            std::vector<Bytes> held;
            std::string to;
            int port;
            {
                const std::lock_guard<std::mutex> l (lock);
                held = board.takeHeldReplies();
                to = lastSender;
                port = lastSenderPort;
            }
            for (auto& reply : held)
                socket.sendTo (to, port, reply);
            releasesDone = asked;
        }

        auto datagram = socket.receive (2);
        if (! datagram)
            continue;

        if (datagram->bytes == marker)
        {
            socket.sendTo (datagram->fromAddress, datagram->fromPort, marker);
            continue;
        }

        std::vector<Bytes> replies;
        {
            const std::lock_guard<std::mutex> l (lock);
            lastSender = datagram->fromAddress;
            lastSenderPort = datagram->fromPort;
            // Only datagrams whose third byte is 0xD4 are kept for firmwareFrames, and shorter
            // ones are never indexed.
            if (datagram->bytes.size() >= 3 && datagram->bytes[2] == 0xD4)
                frames.push_back (datagram->bytes);
            replies = board.handleComRequest (datagram->bytes);
        }

        for (auto& reply : replies)
            socket.sendTo (datagram->fromAddress, datagram->fromPort, reply);
    }
}
