// A simulated ZDax board beside the tool, for looking at the program with a board in its
// list: builds a peer namespace joined to this one (198.18.<net>.1 here, .2 the board),
// serves the board there and runs until it is sent SIGTERM or SIGINT. Only ever run inside
// tools/netns-run.sh. Writes "ready" to the file given once the board answers.
//   quarvel_sim_board NET READY-FILE
#include <JuceHeader.h>
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimBoardPeer.h"
#include "sim/TestNetwork.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace
{
    std::atomic<bool> stopRequested { false };
    void requestStop (int) { stopRequested = true; }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s NET READY-FILE\n", argv[0]);
        return 2;
    }
    const auto why = testnet::whyNotPrivateNetwork();
    if (! why.empty())
    {
        std::fprintf (stderr, "quarvel_sim_board: %s\n", why.c_str());
        return 2;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    PeerNetwork net (String (argv[1]).getIntValue());
    if (! net.ok())
    {
        std::fprintf (stderr, "quarvel_sim_board: %s\n", net.error().c_str());
        return 1;
    }
    SimBoardPeer board (net);
    if (! board.ok())
    {
        std::fprintf (stderr, "quarvel_sim_board: the board did not start\n");
        return 1;
    }

    File (argv[2]).replaceWithText ("ready " + net.peerAddress + "\n");
    while (! stopRequested)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return 0;
}
