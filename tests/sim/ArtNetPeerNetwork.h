#pragma once

#include <JuceHeader.h>
#include "TestNetwork.h"

// The tool's namespace joined by a veth to one peer namespace, 198.18.<net>.1 on the tool's
// side and .2 on the peer's, with the limited broadcast routed through the link on both sides.
// Everything is removed again when the object goes.
class PeerNetwork
{
public:
    explicit PeerNetwork (int net);
    ~PeerNetwork();

    bool ok() const { return built; }
    // For the benchmark programs: built, and the process is in a private network; says why not.
    bool readyForBench() const;
    const std::string& error() const { return topology.error(); }

    std::string peerNamespace;
    String toolAddress, peerAddress;

    // Runs a command inside the peer namespace; returns its exit code and output.
    int runInPeer (const String& command, String* output = nullptr) const;

    // Runs fn on the calling thread inside the peer namespace with a socket bound to the peer's
    // address, handing it the tool's address; false when the namespace or the bind failed.
    bool asPeer (const std::function<void (testnet::UDPPeer& peer, const std::string& tool)>& fn) const;

private:
    testnet::Topology topology;
    bool built = false;
};

// Debian's olad as a real Art-Net node inside the peer namespace, on Art-Net net 0 and the
// given sub-net.
class OlaNode
{
public:
    explicit OlaNode (const PeerNetwork& network, int subnet = 0);
    ~OlaNode();

    bool ok() const { return started; }
    String log() const;

    // First values of an OLA universe (input port 0 is patched to universe 2).
    String fetch (int universe, int count) const;
    // Sets values on OLA universe 1, which its output port 0 sends as Art-Net port address
    // sub-net x 16 + 1 (olad takes the port's universe from the low bits of the OLA universe number).
    bool setDmx (const String& commaSeparatedValues) const;

private:
    const PeerNetwork& net;
    TemporaryFile dir;
    bool started = false;
};
