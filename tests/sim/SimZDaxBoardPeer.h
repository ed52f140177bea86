#pragma once

#include "ArtNetPeerNetwork.h"
#include "SimZDaxBoard.h"

#include <atomic>
#include <mutex>
#include <thread>

// A SimZDaxBoard on UDP 4150 at the peer address of a PeerNetwork: each datagram goes to
// the board and its replies go back to the sender. A datagram that is exactly the marker
// (COM_OK, 00 01 97) never reaches the board: it is sent straight back, after the replies
// to everything that came before it, so a test can tell when a round trip is over.
class SimZDaxBoardPeer
{
public:
    using Bytes = SimZDaxBoard::Bytes;

    explicit SimZDaxBoardPeer (const PeerNetwork& network);
    ~SimZDaxBoardPeer();

    bool ok() const { return state == bound; }

    // Runs fn with the board, which the peer's thread then leaves alone.
    template <typename Fn>
    auto withBoard (Fn&& fn)
    {
        const std::lock_guard<std::mutex> l (lock);
        return fn (board);
    }

    // Every COM_FIRMWARE datagram that arrived, in order.
    std::vector<Bytes> firmwareFrames() const;

    // The board's held-back replies go out now; returns once they are sent.
    bool sendHeldReplies();

    static const Bytes marker;

private:
    void serve();

    enum State { starting, bound, failed };

    const PeerNetwork& net;
    mutable std::mutex lock;
    SimZDaxBoard board;
    std::vector<Bytes> frames;
    std::string lastSender;
    int lastSenderPort = 0;
    std::atomic<int> state { starting };
    std::atomic<bool> stop { false };
    std::atomic<int> releasesAsked { 0 }, releasesDone { 0 };
    std::thread thread;
};
