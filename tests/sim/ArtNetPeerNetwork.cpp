/*
 * Builds a veth link between the tool's namespace and a fresh peer namespace, then runs work
 * inside that peer in three ways: shell commands through ip netns exec, an olad node started and
 * stopped by a helper script, and in-process code holding a UDP socket bound to the peer's
 * address. The constructor chains the Topology steps with &&, so the first failing step ends the
 * chain and leaves built false. OlaNode keeps a reference to its PeerNetwork, which must therefore
 * outlive it.
 */
#include "ArtNetPeerNetwork.h"
#include "TestSupport.h"
#include <cstdio>

namespace
{
    String peersFolder()
    {
        return String (QUARVEL_TEST_DATA).upToLastOccurrenceOf ("/", false, false) + "/peers";
    }
}

PeerNetwork::PeerNetwork (int net)
{
    // Net 7 in process 4321 gives the namespace "qkpeer7_4321", so runs in different processes get
    // distinct namespace names.
    const auto id = std::to_string (net) + "_" + std::to_string (getpid());
    peerNamespace = "qkpeer" + id;
    const std::string a = "qka" + std::to_string (net), b = "qkb" + std::to_string (net);
    const std::string base = "198.18." + std::to_string (net) + ".";
    toolAddress = base + "1";
    peerAddress = base + "2";

    built = topology.add ("netns add " + peerNamespace, "netns del " + peerNamespace)
         && topology.add ("link add " + a + " type veth peer name " + b, "link del " + a)
         && topology.run ("link set " + b + " netns " + peerNamespace)
         && topology.run ("addr add " + base + "1/24 brd + dev " + a)
         && topology.run ("link set " + a + " up")
         && topology.run ("route add 255.255.255.255/32 dev " + a)
         && topology.run ("-n " + peerNamespace + " addr add " + base + "2/24 brd + dev " + b)
         && topology.run ("-n " + peerNamespace + " link set " + b + " up")
         && topology.run ("-n " + peerNamespace + " link set lo up")
         && topology.run ("-n " + peerNamespace + " route add 255.255.255.255/32 dev " + b);
}

PeerNetwork::~PeerNetwork() = default;

// Returns -1 when the child could not be started; otherwise the exit code, read after
// readAllProcessOutput has drained the output.
int PeerNetwork::runInPeer (const String& command, String* output) const
{
    ChildProcess p;
    StringArray args { "ip", "netns", "exec", String (peerNamespace), "sh", "-c", command };
    if (! p.start (args))
        return -1;
    const auto text = p.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    return (int) p.getExitCode();
}

OlaNode::OlaNode (const PeerNetwork& network, int subnet)
    : net (network)
{
    // The TemporaryFile's path serves as a working folder; the destructor deletes it recursively.
    dir.getFile().createDirectory();
    // Paths go in single quotes so the shell keeps them whole; started is true only when the
    // script exits with 0.
    started = qktest::run ("bash '" + peersFolder() + "/olad-node.sh' start " + String (net.peerNamespace) + " "
                           + net.peerAddress + " '" + dir.getFile().getFullPathName() + "' " + String (subnet)) == 0;
}

OlaNode::~OlaNode()
{
    // Stop runs even when start failed.
    qktest::run ("bash '" + peersFolder() + "/olad-node.sh' stop '" + dir.getFile().getFullPathName() + "'");
    dir.getFile().deleteRecursively();
}

String OlaNode::log() const
{
    return dir.getFile().getChildFile ("olad.log").loadFileAsString();
}

String OlaNode::fetch (int universe, int count) const
{
    String out;
    // The script's stderr is discarded, so a failing fetch yields whatever it printed to stdout,
    // trimmed, often an empty string.
    net.runInPeer ("/usr/bin/python3 '" + peersFolder() + "/ola-fetch-dmx.py' " + String (universe) + " " + String (count) + " 2>/dev/null", &out);
    return out.trim();
}

bool OlaNode::setDmx (const String& values) const
{
    return net.runInPeer ("ola_set_dmx -u 1 -d " + values) == 0;
}

bool PeerNetwork::asPeer (const std::function<void (testnet::UDPPeer&, const std::string&)>& fn) const
{
    // bound is kept apart from the namespace result: fn is not called when the bind fails, and
    // true needs both. Port 0 lets the system pick a port.
    bool bound = false;
    const bool entered = testnet::runInNamespace (peerNamespace, [&]
    {
        testnet::UDPPeer peer;
        if (! peer.bind (peerAddress.toStdString(), 0))
            return;
        bound = true;
        fn (peer, toolAddress.toStdString());
    });
    return entered && bound;
}

// Prints the reason to stderr before returning false.
bool PeerNetwork::readyForBench() const
{
    if (! built)
    {
        std::fprintf (stderr, "cannot build the peer network: %s\n", error().c_str());
        return false;
    }
    if (const auto why = testnet::whyNotPrivateNetwork(); ! why.empty())
    {
        std::fprintf (stderr, "refusing to open sockets: %s\n", why.c_str());
        return false;
    }
    return true;
}
