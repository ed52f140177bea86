#pragma once

#include "SimZDaxBoard.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PeerNetwork;

// A SimZDaxBoard on the wire: inside the peer namespace, bound to 0.0.0.0 on 4150 (board
// protocol) and 6454 (Art-Net), answering on a thread of its own. Every datagram that
// arrives is recorded with its sender and destination address, so a test sees what reached
// the board and whether it came by broadcast.
class SimBoardPeer
{
public:
    struct Datagram
    {
        int port = 0;               // the board's port it arrived on
        std::string from;
        std::string to;             // destination address (unicast or broadcast)
        SimZDaxBoard::Bytes bytes;
    };

    // The board's address is the peer's address of the network.
    SimBoardPeer (const PeerNetwork& network, SimZDaxBoard::State initial = {});
    ~SimBoardPeer();

    bool ok() const { return ready; }

    std::vector<Datagram> received() const;
    std::vector<Datagram> received (int port) const;
    void clearReceived();

    // Waits (plain sleep, no message loop) until the predicate over what arrived holds.
    bool waitFor (const std::function<bool (const std::vector<Datagram>&)>& condition, int timeoutMs) const;

    // Reads or changes the board under its lock.
    void withBoard (const std::function<void (SimZDaxBoard&)>& fn);

    // Datagrams handled so far: each is recorded and its replies (if any) are sent.
    int handled() const { return handledCount; }

    // A muted board records what arrives but answers nothing.
    void setMuted (bool shouldBeMuted) { muted = shouldBeMuted; }

private:
    void serve();

    mutable std::mutex lock;
    SimZDaxBoard board;
    std::vector<Datagram> log;
    std::atomic<bool> stop { false }, ready { false }, failed { false }, muted { false };
    std::atomic<int> handledCount { 0 };
    std::thread worker;
};
