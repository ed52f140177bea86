/*
 * Runs a SimZDaxBoard behind two UDP sockets on a worker thread that has entered the peer
 * namespace. The constructor starts the thread and waits up to 30 s for serve to set ready or
 * failed. serve polls both sockets and hands each datagram to the board under the mutex. It
 * appends the datagram to the log and sends the board's replies back to the sender from the same
 * socket. The test thread reads the log and the board under that mutex, while stop, muted and the
 * counters are atomics. The destructor sets stop and joins.
 */
#include "SimBoardPeer.h"
#include "ArtNetPeerNetwork.h"
#include "TestNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace
{
    constexpr int comPort = 4150;
    constexpr int artNetPort = 6454;

    int openSocket (int port)
    {
        const int fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;

        const int on = 1;
        // IP_PKTINFO makes recvmsg return the destination address, which receive puts into
        // Datagram::to so a test can tell a broadcast from a unicast.
        setsockopt (fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof (on));

        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        // Bound to every local address, so broadcasts reach the socket as well as datagrams sent
        // to the peer's own address.
        addr.sin_addr.s_addr = htonl (INADDR_ANY);
        if (bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0)
        {
            close (fd);
            return -1;
        }
        return fd;
    }

    std::string text (in_addr a)
    {
        char buffer[INET_ADDRSTRLEN] = {};
        inet_ntop (AF_INET, &a, buffer, sizeof (buffer));
        return buffer;
    }

    // One datagram with its sender and destination; false when nothing could be read.
    bool receive (int fd, SimBoardPeer::Datagram& d, sockaddr_in& from)
    {
        // Room for the largest UDP payload; the vector is cut to the received length below.
        d.bytes.resize (65536);
        iovec iov { d.bytes.data(), d.bytes.size() };
        alignas (cmsghdr) char control[256];
        msghdr msg {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof (from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof (control);

        // MSG_DONTWAIT returns at once with false instead of blocking when nothing is waiting.
        const auto n = recvmsg (fd, &msg, MSG_DONTWAIT);
        if (n < 0)
            return false;

        d.bytes.resize ((size_t) n);
        d.from = text (from.sin_addr);
        // Without a pktinfo record, to stays empty.
        for (auto* c = CMSG_FIRSTHDR (&msg); c != nullptr; c = CMSG_NXTHDR (&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                d.to = text (reinterpret_cast<in_pktinfo*> (CMSG_DATA (c))->ipi_addr);
        return true;
    }
}

SimBoardPeer::SimBoardPeer (const PeerNetwork& network, SimZDaxBoard::State initial)
    : board (initial)
{
    const std::string address = network.peerAddress.toStdString();
    in_addr a {};
    inet_pton (AF_INET, address.c_str(), &a);
    std::memcpy (board.state.ip.data(), &a, 4);

    const std::string ns = network.peerNamespace;
    // Only the worker thread enters the namespace, so the sockets belong to the peer side while
    // the caller's thread stays where it was.
    worker = std::thread ([this, ns]
    {
        if (! testnet::runInNamespace (ns, [this] { serve(); }))
            failed = true;
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    // Returns once serve reports ready, serve or the namespace entry fails, or 30 s pass; only the
    // first makes ok() true.
    while (! ready && ! failed && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

SimBoardPeer::~SimBoardPeer()
{
    stop = true;
    if (worker.joinable())
        worker.join();
}

void SimBoardPeer::serve()
{
    // Both sockets are required; if one fails, the other is closed before serve gives up.
    const int fds[2] = { openSocket (comPort), openSocket (artNetPort) };
    if (fds[0] < 0 || fds[1] < 0)
    {
        failed = true;
        for (int fd : fds)
            if (fd >= 0)
                close (fd);
        return;
    }

    ready = true;

    while (! stop)
    {
        pollfd pfd[2] = { { fds[0], POLLIN, 0 }, { fds[1], POLLIN, 0 } };
        // A 2 ms timeout means stop is seen within a few milliseconds; timeouts and poll errors
        // just loop.
        if (poll (pfd, 2, 2) <= 0)
            continue;

        for (int i = 0; i < 2; ++i)
        {
            if ((pfd[i].revents & POLLIN) == 0)
                continue;

            Datagram d;
            sockaddr_in from {};
            if (! receive (fds[i], d, from))
                continue;
            // The port is taken from the socket index: 0 is the board protocol, 1 is Art-Net.
            d.port = i == 0 ? comPort : artNetPort;

            std::vector<SimZDaxBoard::Bytes> replies;
            {
                const std::lock_guard<std::mutex> sl (lock);
                replies = i == 0 ? board.handleComRequest (d.bytes) : board.handleArtNet (d.bytes);
                // d is moved into the log only after the board has handled its bytes.
                log.push_back (std::move (d));
            }

            // A muted board still records and counts the datagram. Replies leave from the
            // receiving socket, so their source port is 4150 or 6454.
            if (! muted)
                for (auto& r : replies)
                    sendto (fds[i], r.data(), r.size(), 0, reinterpret_cast<sockaddr*> (&from), sizeof (from));

            ++handledCount;
        }
    }

    close (fds[0]);
    close (fds[1]);
}

// Returns a copy, so the caller reads it without holding the lock.
std::vector<SimBoardPeer::Datagram> SimBoardPeer::received() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return log;
}

// Filters a copy taken under the lock; the lock is not held during the loop.
std::vector<SimBoardPeer::Datagram> SimBoardPeer::received (int port) const
{
    std::vector<Datagram> result;
    for (auto& d : received())
        if (d.port == port)
            result.push_back (d);
    return result;
}

void SimBoardPeer::clearReceived()
{
    const std::lock_guard<std::mutex> sl (lock);
    log.clear();
}

// The condition is always checked at least once, even with a timeout of 0, then every 2 ms on a
// fresh copy.
bool SimBoardPeer::waitFor (const std::function<bool (const std::vector<Datagram>&)>& condition, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (condition (received()))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

// fn runs with the lock held, which blocks serve meanwhile. fn must not call received,
// clearReceived or withBoard, because std::mutex is not recursive.
void SimBoardPeer::withBoard (const std::function<void (SimZDaxBoard&)>& fn)
{
    const std::lock_guard<std::mutex> sl (lock);
    fn (board);
}
