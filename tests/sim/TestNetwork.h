#pragma once

// A private test network: the guard that keeps socket tests off real networks,
// veth links and namespaces that undo themselves, and a plain UDP peer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testnet
{
    // Empty when this process may open sockets: it runs in a network namespace
    // other than PID 1's and every IPv4 address it has is loopback or in
    // 198.18.0.0/15. Otherwise the reason, for the test to fail with.
    std::string whyNotPrivateNetwork();

    // `ip` commands that build a test topology; each has its undo, run in reverse
    // order on destruction (also when a test fails half way).
    class Topology
    {
    public:
        Topology() = default;
        ~Topology();

        // Runs `ip <args>`, remembering `ip <undo>`; the undo is tried once first,
        // clearing what an earlier, crashed run left. False (with error()) on failure.
        bool add (const std::string& args, const std::string& undo);
        // Runs `ip <args>` without an undo.
        bool run (const std::string& args);

        const std::string& error() const { return lastError; }

    private:
        std::vector<std::string> undos;
        std::string lastError;

        Topology (const Topology&) = delete;
        Topology& operator= (const Topology&) = delete;
    };

    // Runs fn on a thread that has entered the named namespace (ip netns); sockets
    // made in fn live there. False when the namespace could not be entered.
    bool runInNamespace (const std::string& name, const std::function<void()>& fn);

    struct Datagram
    {
        std::vector<uint8_t> bytes;
        std::string fromAddress;
        int fromPort = 0;
    };

    // A plain POSIX UDP socket without address reuse.
    class UDPPeer
    {
    public:
        UDPPeer();
        ~UDPPeer();

        bool bind (const std::string& address, int port);
        int localPort() const;
        bool sendTo (const std::string& address, int port, const std::vector<uint8_t>& bytes);
        std::optional<Datagram> receive (int timeoutMs);

    private:
        int fd = -1;

        UDPPeer (const UDPPeer&) = delete;
        UDPPeer& operator= (const UDPPeer&) = delete;
    };

    // A UDP port that was free a moment ago on all addresses.
    int freeUdpPort();
}
