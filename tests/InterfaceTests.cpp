// The interface kinds and the interface collection: finding, matching and re-typing
// interfaces, the 5 ms pass's line settings and marks, requests to ports, and the
// application database's flat view of an interface's fixtures.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "WireSupport.h"
#include "sim/SimRdmFixture.h"

using namespace wire;

namespace
{
MACAddress mac (const char* text)
{
    // An empty text yields a default-constructed MACAddress instead of parsing an empty string.
    return text[0] == 0 ? MACAddress() : MACAddress (StringRef (text));
}

QKRDMDevice& addDevice (QKRDMPort& port, uint8 last)
{
    // Returns the port's last device, which is the one just added as long as addDeviceIfNew
    // appended it. Distinct last bytes give the five distinct devices used by the selection and
    // database tests.
    port.addDeviceIfNew (0x4D, 0x56, 0x00, 0x00, 0x01, last, 0, 0, 0, 0, 0, 0, 0);
    return *port.devices.getLast();
}

QKZDaxRDMInterface* node (QKRDMInterface* i)
{
    // Yields null for a null pointer and for every other kind, so asserting a non-null result also
    // checks that the kind is one of the two network kinds.
    return i != nullptr && (i->type == RDMIntfArtNet || i->type == RDMIntfZDax) ? static_cast<QKZDaxRDMInterface*> (i)
                                                                                 : nullptr;
}

StringArray stateLines (const qktest::LogCapture& log)
{
    // Keeps only state changes and the forced-request marker, so other log traffic cannot upset
    // the exact sequences compared below.
    StringArray out;
    for (auto& l : log.lines())
        if (l.startsWith ("rdmState: ") || l == "Rdm cmd forced")
            out.add (l);
    return out;
}
} // namespace

TEST (InterfaceKinds, NewTolvoInterfaceDefaults)
{
    QKTolvoRDMInterface t ("TLV-0042");
    EXPECT_EQ (t.type, RDMIntfTolvo);
    ASSERT_EQ (t.ports.size(), 1);
    EXPECT_EQ (t.ports[0]->portIndex, 0);
    EXPECT_TRUE (t.sendBreak);
    EXPECT_EQ (t.baudDivisor, 12);
    EXPECT_EQ (t.ftHandle, nullptr);
    EXPECT_EQ (t.functionHandler, nullptr);
    EXPECT_FALSE (t.initRDMPending);
    EXPECT_FALSE (t.initFM8Pending);
    EXPECT_FALSE (t.dmxEngaged);
    EXPECT_FALSE (t.isRdmBusy());
    // A Tolvo interface is described by its serial text; with no discovery ranges its step reads
    // "0".
    EXPECT_EQ (t.getDescription(), "TLV-0042");
    EXPECT_EQ (t.getStep(), "0");
}

TEST (InterfaceKinds, NewNetworkNodeDefaults)
{
    const struct
    {
        QKRDMInterfaceType kind;
        int ports;
    } cases[] = { { RDMIntfArtNet, 1 }, { RDMIntfArtNet, 4 }, { RDMIntfZDax, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (String ((int) c.kind) + " with " + String (c.ports) + " ports");
        QKZDaxRDMInterface n ("10.0.0.7", c.ports, c.kind);
        EXPECT_EQ (n.type, c.kind);
        EXPECT_EQ (n.nodeIP.toString(), "10.0.0.7");
        EXPECT_EQ (n.nodeNetMask.toString(), "0.0.0.0");
        EXPECT_EQ (n.nodePort, 6454);
        EXPECT_EQ (n.artNetUniverse, 0);
        EXPECT_TRUE (n.nodeMAC.isNull());
        ASSERT_EQ (n.ports.size(), c.ports);
        for (int i = 0; i < c.ports; ++i)
            EXPECT_EQ (n.ports[i]->portIndex, i);
        // Each node gets 512 output universes whatever its port count, and the pass clears their
        // dirty marks.
        ASSERT_EQ (n.outputUniverses.size(), 512);
        for (auto* u : n.outputUniverses)
            EXPECT_FALSE (u->dirty);
        EXPECT_FALSE (n.statusValid);
        EXPECT_EQ (n.getStep(), "0");

        // The description falls back to the address until description is set.
        EXPECT_EQ (n.getDescription(), "10.0.0.7");
        n.description = "Board North";
        EXPECT_EQ (n.getDescription(), "Board North");
    }
}

TEST (InterfaceCollection, NetworkNodesAreMatchedByMacThenByAddress)
{
    struct Reply
    {
        bool board; // a board-protocol reply, else an ArtPollReply
        const char* ip;
        const char* mac;
        int ports;
        uint16 base = 0;
        bool setBase = true;
        const char* shortName = "";
        uint16 nodePort = 6454;
    };
    // Two MACs that differ only in the last byte, used to tell matching by MAC from matching by
    // address.
    const char* const m1 = "02:00:00:00:00:01";
    const char* const m2 = "02:00:00:00:00:02";

    const struct
    {
        const char* name;
        std::vector<Reply> replies;
        int count;
        int at; // the interface checked
        QKRDMInterfaceType kind;
        const char* ip;
        const char* mac;
        int ports;
        uint16 base;
        const char* shortName;
        uint16 nodePort;
        // Compared with the whole capture, so any extra collection line also fails the case.
        std::vector<const char*> logs; // exactly these collection lines, in order
    } cases[] = {
        { "same MAC, new address: one node with the new address",
          { { false, "10.0.0.5", m1, 1, 0, true, "one", 6454 }, { false, "10.0.0.9", m1, 1, 0, true, "two", 6455 } },
          1, 0, RDMIntfArtNet, "10.0.0.9", m1, 1, 0, "two", 6455, { "Added ArtNet Interface: 10.0.0.5" } },
        { "all-zero MAC matches by address and keeps the stored MAC",
          { { false, "10.0.0.5", m1, 1 }, { false, "10.0.0.5", "", 1 } },
          1, 0, RDMIntfArtNet, "10.0.0.5", m1, 1, 0, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "new node with an all-zero MAC keeps it null",
          { { false, "10.0.0.5", "", 1 } },
          1, 0, RDMIntfArtNet, "10.0.0.5", "", 1, 0, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "other MAC at a known address matches by address and takes the MAC",
          { { false, "10.0.0.5", m1, 1 }, { false, "10.0.0.5", m2, 1 } },
          1, 0, RDMIntfArtNet, "10.0.0.5", m2, 1, 0, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "other MAC and address: a second node",
          { { false, "10.0.0.5", m1, 1 }, { false, "10.0.0.6", m2, 3 } },
          2, 1, RDMIntfArtNet, "10.0.0.6", m2, 3, 0, "", 6454,
          { "Added ArtNet Interface: 10.0.0.5", "Added ArtNet Interface: 10.0.0.6" } },
        { "ports are only ever added",
          { { false, "10.0.0.5", m1, 1 }, { false, "10.0.0.5", m1, 4 }, { false, "10.0.0.5", m1, 2 } },
          1, 0, RDMIntfArtNet, "10.0.0.5", m1, 4, 0, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "set base false keeps the universe base",
          { { false, "10.0.0.5", m1, 1, 16, true }, { false, "10.0.0.5", m1, 1, 99, false } },
          1, 0, RDMIntfArtNet, "10.0.0.5", m1, 1, 16, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "new node with set base false stays at 0",
          { { false, "10.0.0.5", m1, 1, 7, false } },
          1, 0, RDMIntfArtNet, "10.0.0.5", m1, 1, 0, "", 6454, { "Added ArtNet Interface: 10.0.0.5" } },
        { "board at a node's address: kind 3 in place, and an ArtPollReply keeps it",
          { { false, "10.0.0.5", m1, 2, 5, true, "node" }, { true, "10.0.0.5", "", 1 }, { false, "10.0.0.5", m1, 2, 5, true, "node" } },
          1, 0, RDMIntfZDax, "10.0.0.5", m1, 2, 5, "node", 6454,
          { "Added ArtNet Interface: 10.0.0.5", "Identified Z-Dax Interface: 10.0.0.5" } },
        { "board identified by its MAC at a new address",
          { { false, "10.0.0.5", m1, 1 }, { true, "10.0.0.6", m1, 4 } },
          1, 0, RDMIntfZDax, "10.0.0.6", m1, 1, 0, "", 6454,
          { "Added ArtNet Interface: 10.0.0.5", "Identified Z-Dax Interface: 10.0.0.6" } },
        { "board that nothing listed is added at the end",
          { { false, "10.0.0.5", m1, 1 }, { true, "10.0.0.7", m2, 4 } },
          2, 1, RDMIntfZDax, "10.0.0.7", m2, 4, 0, "", 6454,
          { "Added ArtNet Interface: 10.0.0.5", "Added Z-Dax Interface: 10.0.0.7" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qktest::LogCapture log;
        QKRDMInterfaces list;
        for (const auto& r : c.replies)
        {
            // Board replies go through udZDaxInterface, the rest through udArtNetInterfaces;
            // either way the returned interface must be a network node at the reply's address.
            auto* got = r.board ? list.udZDaxInterface (r.ip, mac (r.mac), r.ports)
                                : list.udArtNetInterfaces (r.ip, mac (r.mac), r.ports, r.shortName, "long",
                                                           r.nodePort, r.base, r.setBase);
            ASSERT_NE (node (got), nullptr);
            EXPECT_EQ (node (got)->nodeIP.toString(), r.ip);
        }

        ASSERT_EQ (list.size(), c.count);
        auto* n = node (list.getInterfaceAtIndex (c.at));
        ASSERT_NE (n, nullptr);
        EXPECT_EQ (n->type, c.kind);
        EXPECT_EQ (n->nodeIP.toString(), c.ip);
        EXPECT_EQ (n->nodeMAC, mac (c.mac));
        EXPECT_EQ (n->ports.size(), c.ports);
        EXPECT_EQ (n->artNetUniverse, c.base);
        EXPECT_EQ (n->shortName, c.shortName);
        EXPECT_EQ (n->nodePort, c.nodePort);
        EXPECT_EQ (n->outputUniverses.size(), 512);

        StringArray expected;
        for (auto* l : c.logs)
            expected.add (l);
        EXPECT_EQ (log.lines(), expected);
    }
}

TEST (InterfaceCollection, NodeBecomesABoardInPlaceKeepingWhatItHas)
{
    QKRDMInterfaces list;
    // A Tolvo interface first, so the node sits at index 1 and the test can see that it stays
    // there.
    list.udTolvoInterfaces ("TLV1");
    auto* n = node (list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 2, "s", "l", 6454, 0, true));
    ASSERT_NE (n, nullptr);
    n->functionHandler = std::make_unique<QKFunctionHandler>();
    n->functionHandler->addFunction (WAIT_TO);
    auto* queue = n->functionHandler.get();
    auto* port0 = n->ports[0];
    auto* port1 = n->ports[1];
    auto* universe = n->outputUniverses[511];
    addDevice (*port1, 1);
    // A plain ArtNet node is not found by the board lookup, however its address matches.
    EXPECT_EQ (list.getZDaxInterfaceWithIP ("10.0.0.5"), nullptr);

    // Reported with four ports, yet the same object comes back and keeps its own two; the queue,
    // ports, the device on port 1 and universe 511 are all the same pointers afterwards.
    EXPECT_EQ (list.udZDaxInterface ("10.0.0.5", MACAddress(), 4), n);

    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list.getInterfaceAtIndex (1), n);
    EXPECT_EQ (n->type, RDMIntfZDax);
    EXPECT_EQ (n->functionHandler.get(), queue);
    EXPECT_EQ (queue->queue.size(), 1);
    ASSERT_EQ (n->ports.size(), 2); // the board's port count is not used
    EXPECT_EQ (n->ports[0], port0);
    EXPECT_EQ (n->ports[1], port1);
    EXPECT_EQ (port1->devices.size(), 1);
    EXPECT_EQ (n->outputUniverses[511], universe);
    EXPECT_EQ (list.getZDaxInterfaceWithIP ("10.0.0.5"), n);

    // A later ArtNet reply returns the same object and leaves it a board.
    EXPECT_EQ (list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 1, "s", "l", 6454, 0, true), n);
    EXPECT_EQ (n->type, RDMIntfZDax);
}

TEST (InterfaceCollection, LookupsByAddressSerialKindAndIndex)
{
    qktest::LogCapture log;
    QKRDMInterfaces list;
    auto* tolvo = list.udTolvoInterfaces ("TLV1");
    auto* artNet = list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 1, "", "", 6454, 0, true);
    auto* board = list.udZDaxInterface ("10.0.0.6", MACAddress(), 1);

    // The serial is matched ignoring case, and the log shows "Added" only once for three calls.
    EXPECT_EQ (list.udTolvoInterfaces ("tlv1"), tolvo);
    EXPECT_EQ (list.udTolvoInterfaces ("TLV1"), tolvo);
    EXPECT_EQ (list.size(), 3);
    EXPECT_EQ (log.count ("Added Tolvo Interface: TLV1"), 1);

    const struct
    {
        const char* ip;
        QKRDMInterface* expected;
    } byIp[] = { { "10.0.0.5", nullptr }, { "10.0.0.6", board }, { "10.0.0.7", nullptr }, { "", nullptr } };
    for (const auto& c : byIp)
        EXPECT_EQ (list.getZDaxInterfaceWithIP (c.ip), c.expected) << c.ip;

    const struct
    {
        int index;
        QKRDMInterface* expected;
    } byIndex[] = { { -1, nullptr }, { 0, tolvo }, { 1, artNet }, { 2, board }, { 3, nullptr } };
    for (const auto& c : byIndex)
        EXPECT_EQ (list.getInterfaceAtIndex (c.index), c.expected) << c.index;

    EXPECT_EQ (list.getFirstInterfaceType (RDMIntfArtNet), artNet);
    EXPECT_EQ (list.getFirstInterfaceType (RDMIntfZDax), board);
    EXPECT_EQ (list.getFirstInterfaceType (RDMIntfSPI), nullptr);
}

TEST (InterfaceCollection, PassPollsEachOwnQueueWithItsInterface)
{
    QKRDMInterfaces list;
    auto* tolvo = list.udTolvoInterfaces ("TLV1");
    auto* board = list.udZDaxInterface ("10.0.0.6", MACAddress(), 1);
    // This node has no function handler; the pass must skip it, and only two polls are expected.
    list.udArtNetInterfaces ("10.0.0.7", MACAddress(), 1, "", "", 6454, 0, true); // no queue of its own

    std::vector<std::pair<void*, uint32>> polls;
    for (auto* intf : { tolvo, board })
    {
        intf->functionHandler = std::make_unique<QKFunctionHandler>();
        // Records the context and the pass time of each poll, so the test can see the interface
        // passed in and the order of the list.
        intf->functionHandler->executor = [&polls] (QKFunctionType, QKFunction*, uint32 now, bool*, uint32*, void* context) {
            polls.emplace_back (context, now);
            return 0;
        };
        intf->functionHandler->addFunction (WAIT_TO);
    }

    // One pass polls every queue with the same time, in list order: the Tolvo interface, then the
    // board.
    list.stateHandler (4321, nullptr, nullptr);
    ASSERT_EQ (polls.size(), 2u);
    EXPECT_EQ (polls[0], std::make_pair ((void*) tolvo, (uint32) 4321));
    EXPECT_EQ (polls[1], std::make_pair ((void*) board, (uint32) 4321));
}

TEST (InterfaceCollection, PendingLineSettingsOfATolvoLine)
{
    const struct
    {
        const char* name;
        bool breakBefore;
        uint16 divisorBefore;
        bool rdm, fm8;
        bool breakAfter;
        uint16 divisorAfter;
    } cases[] = {
        { "nothing pending", true, 12, false, false, true, 12 },
        { "back to RDM", false, 52, true, false, true, 12 },
        { "into the bootloader", true, 12, false, true, false, 52 },
        { "both pending: bootloader settings win", true, 12, true, true, false, 52 },
        { "both pending from the bootloader", false, 52, true, true, false, 52 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.intf->sendBreak = c.breakBefore;
        rig.intf->baudDivisor = c.divisorBefore;
        if (c.rdm)
            rig.intf->initPortsForRDM();
        if (c.fm8)
            rig.intf->initPortsForFM8();
        // Asking only raises the flags; the line settings change on the next tick, which also
        // clears both flags.
        EXPECT_EQ (rig.intf->initRDMPending, c.rdm);
        EXPECT_EQ (rig.intf->initFM8Pending, c.fm8);

        rig.bench.tick();
        EXPECT_EQ (rig.intf->sendBreak, c.breakAfter);
        EXPECT_EQ (rig.intf->baudDivisor, c.divisorAfter);
        EXPECT_FALSE (rig.intf->initRDMPending);
        EXPECT_FALSE (rig.intf->initFM8Pending);
    }
}

TEST (InterfaceCollection, PendingLineSettingsStaySetOnNetworkKinds)
{
    QKRDMInterfaces list;
    auto* n = list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 1, "", "", 6454, 0, true);
    n->initPortsForRDM();
    n->initPortsForFM8();
    // On a network kind the pass applies neither request, so both flags stay raised.
    list.stateHandler (1000, nullptr, nullptr);
    EXPECT_TRUE (n->initRDMPending);
    EXPECT_TRUE (n->initFM8Pending);
}

TEST (InterfaceCollection, MarksOfANetworkNodeAreClearedByThePass)
{
    const struct
    {
        const char* name;
        bool engaged;
        size_t portFrame; // length of the port frame after the pass: built, and never written
    } cases[] = {
        { "DMX output off", false, 0 },
        { "DMX output on", true, 513 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QKRDMInterfaces list;
        auto* n = node (list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 2, "", "", 6454, 0, true));
        n->dmxEngaged = c.engaged;
        for (int u : { 0, 7, 511 })
            n->outputUniverses[u]->dirty = true;
        n->ports[1]->dmxOut.dirty = true;

        // One pass at 1000 clears every universe mark and the port mark, whether DMX output is on
        // or off.
        list.stateHandler (1000, nullptr, nullptr);
        for (int u = 0; u < 512; ++u)
            EXPECT_FALSE (n->outputUniverses[u]->dirty) << u;
        EXPECT_FALSE (n->ports[1]->dmxOut.dirty);

        // The frame length is read after a second pass 5 later: 513 with output on, 0 with it off.
        // Port 0 was never marked and stays at 0.
        list.stateHandler (1005, nullptr, nullptr);
        EXPECT_EQ (n->ports[1]->txFrame.length, c.portFrame);
        EXPECT_EQ (n->ports[0]->txFrame.length, 0u);
    }
}

// The pass skips the ports of an interface that has gone quiet; whatever makes work due on
// such an interface must be done by the next passes all the same.
TEST (InterfaceCollection, WorkMadeDueOnAQuietLineIsDoneByTheNextPasses)
{
    // The UID bytes of the device the rig adds to the line.
    static const uint8_t uid[6] { 0x4D, 0x56, 0x00, 0x00, 0x01, 0x07 };

    // Counts writes at divisor 12 whose first byte is 0xCC.
    const auto rdmRequests = [] (const SimD2XXDevice& d)
    {
        int n = 0;
        for (auto& w : d.writes())
            n += w.divisor == 12 && ! w.bytes.empty() && w.bytes[0] == 0xCC;
        return n;
    };
    // Counts 513-byte writes at divisor 12 that start with 0x00 followed by 0x2A, the value the
    // DMX cases fill the port frame with.
    const auto dmxFrames = [] (const SimD2XXDevice& d)
    {
        int n = 0;
        for (auto& w : d.writes())
            n += w.divisor == 12 && w.bytes.size() == 513 && w.bytes[0] == 0x00 && w.bytes[1] == 0x2A;
        return n;
    };

    const struct
    {
        const char* name;
        std::function<void (TolvoRig&)> act;
        std::function<void (TolvoRig&)> check;
        bool writes; // something goes out on the line
    } cases[] = {
        { "a request to the interface",
          [] (TolvoRig& r) { r.intf->getCmd_DeviceInfo (r.bench.now); },
          [&] (TolvoRig& r) { EXPECT_GE (rdmRequests (*r.device), 1); }, true },
        { "a request to the port",
          [] (TolvoRig& r) { EXPECT_TRUE (r.port->requestCmd (r.bench.now, RDM_GET_DEVICE_INFO, 0, 0, true, false)); },
          [&] (TolvoRig& r) { EXPECT_GE (rdmRequests (*r.device), 1); }, true },
        { "a forced request to the port",
          [] (TolvoRig& r) { r.intf->discoveryStop (r.bench.now); },
          [] (TolvoRig& r) { EXPECT_EQ (r.log.count ("Rdm cmd forced"), 1); EXPECT_FALSE (r.port->force); }, false },
        { "a DMX frame marked with output on",
          [] (TolvoRig& r) { r.intf->dmxEngaged = true; r.port->dmxOut.fillWith (0x2A); r.port->dmxOut.dirty = true; },
          [&] (TolvoRig& r) { EXPECT_EQ (dmxFrames (*r.device), 1); EXPECT_FALSE (r.port->dmxOut.dirty); }, true },
        { "a DMX frame marked with output off",
          [] (TolvoRig& r) { r.port->dmxOut.fillWith (0x2A); r.port->dmxOut.dirty = true; },
          [&] (TolvoRig& r) { EXPECT_EQ (dmxFrames (*r.device), 0); EXPECT_FALSE (r.port->dmxOut.dirty); }, false },
        { "bootloader settings asked for",
          [] (TolvoRig& r) { r.intf->initPortsForFM8(); },
          [] (TolvoRig& r) { EXPECT_FALSE (r.intf->sendBreak); EXPECT_EQ (r.intf->baudDivisor, 52); EXPECT_FALSE (r.intf->initFM8Pending); }, false },
        { "RDM settings asked for",
          [] (TolvoRig& r) { r.intf->sendBreak = false; r.intf->baudDivisor = 52; r.intf->initPortsForRDM(); },
          [] (TolvoRig& r) { EXPECT_TRUE (r.intf->sendBreak); EXPECT_EQ (r.intf->baudDivisor, 12); EXPECT_FALSE (r.intf->initRDMPending); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.addDevice (uid);
        // Twenty ticks with nothing to do let the ports go quiet, which the next assertion
        // requires before each case acts.
        rig.bench.tick (20);
        ASSERT_FALSE (rig.intf->portsWork) << "the line never went quiet";
        ASSERT_EQ (rig.log.count ("Rdm cmd forced"), 0);
        // Counted before the action, so cases that send something must show a write beyond this
        // count within four ticks.
        const size_t writesBefore = rig.device->writes().size();

        c.act (rig);
        rig.bench.tick (4);
        c.check (rig);
        if (c.writes)
            EXPECT_GT (rig.device->writes().size(), writesBefore);
    }
}

TEST (InterfaceCollection, WorkMadeDueOnAQuietNetworkNodeIsDoneByTheNextPass)
{
    QKRDMInterfaces list;
    auto* n = node (list.udArtNetInterfaces ("198.18.0.5", MACAddress(), 2, "", "", 6454, 0, true));
    n->dmxEngaged = true;
    // Two passes 5 apart with nothing to do leave the node quiet.
    list.stateHandler (1000, nullptr, nullptr);
    list.stateHandler (1005, nullptr, nullptr);
    ASSERT_FALSE (n->portsWork);

    // A port frame marked on a quiet node is built (and, on a network node, never written).
    n->ports[1]->dmxOut.dirty = true;
    list.stateHandler (1010, nullptr, nullptr);
    EXPECT_FALSE (n->ports[1]->dmxOut.dirty);
    EXPECT_EQ (n->ports[1]->txFrame.length, 513u);

    // A port that a later reply adds is run by the next pass.
    list.udArtNetInterfaces ("198.18.0.5", MACAddress(), 3, "", "", 6454, 0, true);
    ASSERT_EQ (n->ports.size(), 3);
    EXPECT_TRUE (n->portsWork);
    n->ports[2]->dmxOut.dirty = true;
    list.stateHandler (1015, nullptr, nullptr);
    EXPECT_EQ (n->ports[2]->txFrame.length, 513u);
    EXPECT_FALSE (n->portsWork);
}

TEST (InterfaceCollection, StepQueuedOnAnIdleQueueRunsOnTheNextPass)
{
    QKRDMInterfaces list;
    auto* board = list.udZDaxInterface ("198.18.0.6", MACAddress(), 1);
    board->functionHandler = std::make_unique<QKFunctionHandler>();
    std::vector<uint32> runs;
    board->functionHandler->executor = [&runs] (QKFunctionType, QKFunction*, uint32 now, bool*, uint32*, void*) {
        runs.push_back (now);
        return 1;
    };

    // Twenty passes, from 1000 to 1095, with an empty queue never call the executor.
    for (uint32 t = 1000; t < 1100; t += 5)
        list.stateHandler (t, nullptr, nullptr);
    EXPECT_TRUE (runs.empty());

    board->functionHandler->addFunction (WAIT_TO);
    // The step queued while the queue was idle runs once, at the very next pass time, and the
    // queue is empty afterwards.
    list.stateHandler (1100, nullptr, nullptr);
    EXPECT_EQ (runs, std::vector<uint32> { 1100 });
    EXPECT_TRUE (board->functionHandler->queue.isEmpty());
}

TEST (InterfaceKinds, SetupParameterIsStoredBeforeItsRequest)
{
    const struct
    {
        const char* name;
        const char* uid;
        int parameter;
        int value;
        bool portBusy;
        std::vector<int> values;
        bool requested;
    } cases[] = {
        { "index -1", uidTextA, -1, 5, false, { 10, 20, 30 }, false },
        { "index equal to the count", uidTextA, 3, 5, false, { 10, 20, 30 }, false },
        { "unknown UID", "4d:56:00:00:00:01", 0, 5, false, { 10, 20, 30 }, false },
        { "value 300 keeps its low 8 bits", uidTextA, 1, 300, false, { 10, 44, 30 }, true },
        { "upper-case UID", "4D:56:12:34:56:78", 0, 99, false, { 99, 20, 30 }, true },
        { "busy port stores the value but refuses the request", uidTextA, 2, 7, true, { 10, 20, 7 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        auto& d = rig.addDevice (uidA);
        for (int v : { 10, 20, 30 })
            d.setupPars.add (new QKMVSetupPar ("P", (uint8) v));
        // An identify taken by the port two ticks earlier keeps it busy; on this silent line it
        // appears in three frames, which the count of identifies checks.
        if (c.portBusy)
        {
            rig.intf->setCmd_Identify (rig.bench.now, uidTextA, 1);
            rig.bench.tick (2);
        }
        const bool busyBefore = rig.intf->isRdmBusy();

        rig.intf->setCmd_MVSetup_Par (rig.bench.now, c.uid, c.parameter, c.value);
        // The busy flag is raised by the call only when the request was accepted, and stays raised
        // if it already was.
        EXPECT_EQ (rig.intf->isRdmBusy(), busyBefore || c.requested);
        rig.bench.tick (100);

        std::vector<int> values;
        for (auto* p : d.setupPars)
            values.push_back (p->value);
        EXPECT_EQ (values, c.values);
        EXPECT_EQ (rig.log.contains ("rdmState: 32"), c.requested);
        size_t identifies = 0, setups = 0;
        for (auto& f : rdmFramesOf (*rig.device))
        {
            identifies += f.bytes[21] == 0x10 && f.bytes[22] == 0x00 ? 1u : 0u;
            setups += f.bytes[21] == 0xC6 && f.bytes[22] == 0x14 ? 1u : 0u;
        }
        EXPECT_EQ (identifies, c.portBusy ? 3u : 0u);
        // Only refused cases pin the count of setup frames; an accepted request's frame count is
        // left open here.
        if (! c.requested)
        {
            EXPECT_EQ (setups, 0u);
        }
    }
}

TEST (InterfaceKinds, OnlyDiscoveryStopReachesABusyPort)
{
    const struct
    {
        const char* name;
        std::function<void (QKRDMInterface&, uint32)> op;
        int firstState;
        bool forced;
    } cases[] = {
        { "discoveryStart", [] (QKRDMInterface& i, uint32 t) { i.discoveryStart (t); }, 2, false },
        { "discoveryStop", [] (QKRDMInterface& i, uint32 t) { i.discoveryStop (t); }, 1, true },
        { "getCmd_DeviceInfo", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceInfo (t); }, 12, false },
        { "getCmd_DeviceModelDescription", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DeviceModelDescription (t); }, 14, false },
        { "getCmd_DMXPersonalityDescription", [] (QKRDMInterface& i, uint32 t) { i.getCmd_DMXPersonalityDescription (t); }, 16, false },
        { "getCmd_SensorValue", [] (QKRDMInterface& i, uint32 t) { i.getCmd_SensorValue (t); }, 20, false },
        { "getCmd_MVSDOutPolarity", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSDOutPolarity (t); }, 22, false },
        { "getCmd_MVSetup", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVSetup (t); }, 24, false },
        { "getCmd_MVNoDMXMode", [] (QKRDMInterface& i, uint32 t) { i.getCmd_MVNoDMXMode (t); }, 26, false },
        { "setCmd_DMXAddress", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXAddress (t, String (uidTextA), (uint16) 9); }, 28, false },
        { "setCmd_DMXPersonality", [] (QKRDMInterface& i, uint32 t) { i.setCmd_DMXPersonality (t, uidTextA, 2); }, 30, false },
        { "setCmd_MVNoDMXMode", [] (QKRDMInterface& i, uint32 t) { i.setCmd_MVNoDMXMode (t, uidTextA, 1); }, 34, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each request runs twice, once on an idle port and once on a port busy with an identify.
        for (bool busy : { false, true })
        {
            SCOPED_TRACE (busy ? "busy port" : "idle port");
            TolvoRig rig;
            ASSERT_TRUE (rig.open());
            rig.addDevice (uidA); // on a line that never answers
            if (busy)
            {
                rig.intf->setCmd_Identify (rig.bench.now, uidTextA, 1);
                rig.bench.tick (3); // taken, built with its break, then the frame
                ASSERT_EQ (rdmFramesOf (*rig.device).size(), 1u);
            }

            // Issued while the identify may still be running; the rig then waits until idle and
            // ticks 20 more, so every state line has been logged.
            c.op (*rig.intf, rig.bench.now);
            ASSERT_TRUE (rig.untilIdle());
            rig.bench.tick (20);

            // A forced request abandons whatever runs, so it is logged on an idle port too.
            StringArray expected;
            if (busy)
                expected.add ("rdmState: 36");
            if (c.forced)
                expected.add ("Rdm cmd forced");
            // Worked: discoveryStart on a busy port logs only "rdmState: 36"; discoveryStop on a
            // busy port logs 36, then the forced marker, then "rdmState: 1".
            if (! busy || c.forced)
                expected.add ("rdmState: " + String (c.firstState));
            EXPECT_EQ (stateLines (rig.log), expected);
        }
    }
}

TEST (InterfaceKinds, DiscoveryStartOnANetworkNodeLeavesItsPortsIdle)
{
    QKRDMInterfaces list;
    auto* n = list.udZDaxInterface ("10.0.0.6", MACAddress(), 2);
    // On a network node the start neither marks the interface busy nor moves any port out of
    // RDM_IDLE.
    n->discoveryStart (1000);
    EXPECT_FALSE (n->isRdmBusy());
    for (auto* p : n->ports)
        EXPECT_EQ (p->requestedState, RDM_IDLE);
}

TEST (InterfaceKinds, UidIsMatchedIgnoringCaseAndAnUnknownOneSendsNothing)
{
    const struct
    {
        const char* uid;
        bool reaches;
    } cases[] = {
        { "4d:56:12:34:56:78", true },
        { "4D:56:12:34:56:78", true },
        { "4d:56:12:34:56:79", false },
        { "4d:56:12:34:56:78.1", false }, // a sub-device's text names another record
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uid);
        // A fixture that answers, unlike the silent line of other tests, so a reached UID gives
        // exactly one frame and sets its identify.
        SimRdmFixture fixture ({ 0x4D, 0x56, 0x12, 0x34, 0x56, 0x78 });
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.device->attach (fixture);
        rig.addDevice (uidA);

        // A UID with a different last byte or with ".1" appended finds no device and no port,
        // leaves the interface idle and sends nothing.
        rig.intf->setCmd_Identify (rig.bench.now, c.uid, 1);
        EXPECT_EQ (rig.intf->isRdmBusy(), c.reaches);
        EXPECT_EQ (rig.intf->getDeviceWithUid (c.uid) != nullptr, c.reaches);
        EXPECT_EQ (rig.intf->getPortWithDeviceUid (c.uid) == rig.port, c.reaches);
        ASSERT_TRUE (rig.untilIdle());
        rig.bench.tick (20);

        const auto frames = rdmFramesOf (*rig.device);
        ASSERT_EQ (frames.size(), c.reaches ? 1u : 0u);
        if (c.reaches)
        {
            EXPECT_EQ (toHex (frames[0].bytes), toHex (hex (identifyOnA)));
        }
        EXPECT_EQ (fixture.identify, c.reaches);
    }
}

TEST (InterfaceKinds, DmxAddressByIndexNeedsAPortAndADevice)
{
    const struct
    {
        int port, device;
        bool sent;
    } cases[] = { { 0, 0, true }, { -1, 0, false }, { 1, 0, false }, { 0, -1, false }, { 0, 1, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (String (c.port) + "/" + String (c.device));
        TolvoRig rig;
        ASSERT_TRUE (rig.open());
        rig.addDevice (uidA);
        // Port and device are indexes: with one port holding one device, only (0, 0) sends; -1 or
        // 1 on either side sends nothing.
        rig.intf->setCmd_DMXAddress (rig.bench.now, c.port, c.device, (uint16) 42);
        EXPECT_EQ (rig.intf->isRdmBusy(), c.sent);
        ASSERT_TRUE (rig.untilIdle());
        rig.bench.tick (20);
        const auto frames = rdmFramesOf (*rig.device);
        ASSERT_EQ (frames.size(), c.sent ? 3u : 0u); // nothing answers
        if (c.sent)
        {
            EXPECT_EQ (toHex (frames[0].bytes), toHex (hex (setAddress42A)));
        }
    }
}

TEST (InterfaceKinds, StepCountsTheDiscoveryRangesOfAllPorts)
{
    QKZDaxRDMInterface n ("10.0.0.5", 2, RDMIntfArtNet);
    EXPECT_EQ (n.getStep(), "0");
    // Three ranges over two ports give "3": the step is the count of ranges of all ports, given as
    // text.
    n.ports[0]->discoveryRanges.add (new QKRDMPort::DiscoveryRange (0, 0xFFFFFFFFFFFFull));
    n.ports[0]->discoveryRanges.add (new QKRDMPort::DiscoveryRange (0, 0x7FFFFFFFFFFFull));
    n.ports[1]->discoveryRanges.add (new QKRDMPort::DiscoveryRange (0, 0xFFFFFFFFFFFFull));
    EXPECT_EQ (n.getStep(), "3");
}

TEST (InterfaceKinds, SelectionOperationsCoverEveryPort)
{
    QKZDaxRDMInterface n ("10.0.0.5", 2, RDMIntfArtNet);
    const bool pattern[5] { true, false, true, false, true };
    std::vector<QKRDMDevice*> all;
    for (int i = 0; i < 5; ++i)
    {
        // Devices 0 to 2 go on port 0 and devices 3 and 4 on port 1, so every operation must cross
        // both ports.
        auto& d = addDevice (*n.ports[i < 3 ? 0 : 1], (uint8) i);
        d.selected = pattern[i];
        all.push_back (&d);
    }

    // The pattern selects devices 0, 2 and 4: three; inverting gives two, and a second inversion
    // restores each device.
    EXPECT_EQ (n.getSelectedDevicesCount(), 3);
    n.invertDevicesSelection();
    EXPECT_EQ (n.getSelectedDevicesCount(), 2);
    n.invertDevicesSelection();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (all[(size_t) i]->selected, pattern[i]) << i;

    n.selectAllDevices();
    EXPECT_EQ (n.getSelectedDevicesCount(), 5);
    n.invertDevicesSelection();
    EXPECT_EQ (n.getSelectedDevicesCount(), 0);
}

TEST (InterfaceCollection, DatabaseGivesTheFixturesOfAllPortsAsOneList)
{
    // The bench sets up appDB, whose interface list is used here.
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    auto& list = *appDB->rdmInterfaces;
    list.udTolvoInterfaces ("TLV1");
    auto* n = node (list.udArtNetInterfaces ("10.0.0.5", MACAddress(), 2, "", "", 6454, 0, true));
    ASSERT_NE (n, nullptr);
    std::vector<QKRDMDevice*> fixtures;
    for (int i = 0; i < 5; ++i)
        fixtures.push_back (&addDevice (*n->ports[i < 3 ? 0 : 1], (uint8) i));

    // Index 1 is the node because the Tolvo interface was added first.
    appDB->selectedInterface = 1;
    EXPECT_EQ (appDB->getSelectedInterface(), n);
    EXPECT_EQ (appDB->getSelectedIntfceDevicesCount(), 5);
    const struct
    {
        int index;
        QKRDMDevice* expected;
    } cases[] = { { -1, nullptr }, { 0, fixtures[0] }, { 2, fixtures[2] }, { 3, fixtures[3] },
                  { 4, fixtures[4] }, { 5, nullptr } };
    for (const auto& c : cases)
        EXPECT_EQ (appDB->getSelectedIntfceDeviceAtIndex (c.index), c.expected) << c.index;
    EXPECT_EQ (n->ports[1]->devices[0], fixtures[3]);

    // The selected device uses the same flat index across ports.
    appDB->selectedDevice = 3;
    EXPECT_EQ (appDB->getSelectedDevice(), fixtures[3]);

    for (int selected : { -1, 2 })
    {
        SCOPED_TRACE (selected);
        // An index of -1 or 2 selects no interface, so the count is 0 and no device is given.
        appDB->selectedInterface = selected;
        EXPECT_EQ (appDB->getSelectedInterface(), nullptr);
        EXPECT_EQ (appDB->getSelectedIntfceDevicesCount(), 0);
        EXPECT_EQ (appDB->getSelectedIntfceDeviceAtIndex (0), nullptr);
    }
}
