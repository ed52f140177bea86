// The dispatcher driven through real queues with explicit times, on a simulated USB bus,
// with a main component built headless after the database.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "UXAppDB.h"
#include "UXSetUp.h"
#include "UXRDMDetailComponent.h"
#include "UXZDaxDetailComponent.h"
#include "TestSupport.h"
#include "DevicesTableProbe.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/SimRdmFixture.h"
#include "sim/TestNetwork.h"
#include "sim/TolvoBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace
{
    // This is the Find command as the main queue runs it. It lists the USB lines and broadcasts an
    // ArtPoll, waits while replies add interfaces, queries each network interface and waits again.
    // Then it refreshes the interfaces table and gives every interface a queue. The value after
    // the colon belongs to the command; the first test sees its WAIT_TO step take 500 ms.
    const char* const findChain =
        "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ARTNET_INTFCS_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH,RDM_INTFCS_FCALL_UD:500";

    // Art-Net OpCodes, as read from bytes 8 and 9 of a datagram.
    constexpr uint16 opPoll = 0x2000, opIpProg = 0xf800, opAddress = 0x6000;

    // Everything that reaches UDP port 6454 in a peer namespace, with the address each
    // datagram was sent to, so that the order of queries to several nodes can be read
    // from one socket.
    class PeerArtNetCapture
    {
    public:
        // One received datagram, with the destination address it was sent to.
        struct Packet
        {
            std::vector<uint8> bytes;
            String to;

            // The OpCode is little-endian at bytes 8 and 9. A datagram too short to hold one gives
            // 0, which matches none of the codes checked here.
            uint16 opCode() const { return bytes.size() >= 10 ? (uint16) (bytes[8] | (bytes[9] << 8)) : 0; }
        };

        // The socket is made inside the peer's namespace, so it sees what the application sends
        // over the test network. IP_PKTINFO makes each datagram carry its destination address.
        // Binding INADDR_ANY takes broadcasts and every address added to the peer alike.
        explicit PeerArtNetCapture (const PeerNetwork& net, int port = 6454)
        {
            testnet::runInNamespace (net.peerNamespace, [this, port]
            {
                fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const int on = 1;
                sockaddr_in addr {};
                addr.sin_family = AF_INET;
                addr.sin_port = htons ((uint16_t) port);
                addr.sin_addr.s_addr = htonl (INADDR_ANY);
                // The && chain stops at the first call that fails, which leaves bound false.
                bound = fd >= 0
                     && setsockopt (fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof (on)) == 0
                     && ::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) == 0;
            });
        }

        ~PeerArtNetCapture()
        {
            if (fd >= 0)
                close (fd);
        }

        bool ok() const { return bound; }

        // The next datagram whose OpCode is not ArtPoll's (or any, when polls are wanted).
        std::optional<Packet> next (int timeoutMs, bool includePolls = false)
        {
            // The deadline is on the 32-bit millisecond counter. end minus now, taken as int,
            // stays correct across the counter's wrap.
            const auto end = Time::getMillisecondCounter() + (uint32) timeoutMs;
            for (;;)
            {
                // The time left is recomputed each round, so skipped datagrams do not stretch the
                // total wait beyond timeoutMs.
                const int left = (int) (end - Time::getMillisecondCounter());
                if (left <= 0)
                    return std::nullopt;
                auto p = receive (left);
                // ArtPolls are passed over unless asked for, so a caller waiting for a query gets
                // the next other datagram.
                if (p.has_value() && (includePolls || p->opCode() != opPoll))
                    return p;
            }
        }

    private:
        std::optional<Packet> receive (int timeoutMs)
        {
            pollfd pfd { fd, POLLIN, 0 };
            // Anything but one ready descriptor, whether a timeout or an error, gives no packet.
            if (poll (&pfd, 1, timeoutMs) != 1)
                return std::nullopt;

            uint8 data[2048];
            char control[256];
            iovec iov { data, sizeof (data) };
            msghdr msg {};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof (control);
            const auto n = recvmsg (fd, &msg, 0);
            if (n < 0)
                return std::nullopt;

            Packet p;
            p.bytes.assign (data, data + n);
            // Walks the ancillary messages for the packet info; without one, to stays empty.
            for (auto* c = CMSG_FIRSTHDR (&msg); c != nullptr; c = CMSG_NXTHDR (&msg, c))
            {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                {
                    in_pktinfo info {};
                    std::memcpy (&info, CMSG_DATA (c), sizeof (info));
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop (AF_INET, &info.ipi_addr, text, sizeof (text));
                    p.to = text;
                }
            }
            return p;
        }

        // Stays -1 until a socket is made, and the destructor closes it.
        int fd = -1;
        // True only when the socket, the option and the bind all succeeded.
        bool bound = false;
    };

    // One fixture UID for every line, in bytes and in the text form that the commands take quoted.
    const SimRdmUid fixtureUid { 0x4d, 0x56, 0x12, 0x34, 0x56, 0x78 };
    const char* const fixtureUidText = "4d:56:12:34:56:78";

    // Each test gets a simulated bench and a main component built after it. TearDown resets the
    // component before the bench goes.
    struct DispatcherTest : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (bench.ready());
            mc = std::make_unique<MainComponent>();
        }

        void TearDown() override
        {
            mc.reset();
        }

        // Makes the first step at `at` a refresh tick whatever earlier tests of this process
        // left behind: half the counter away first, then 1000 ms before `at`.
        void primeRefreshTick (uint32 at)
        {
            // With polls every 5 ms, the refresh ticks then fall every 105 ms from `at`, as the
            // find-chain test counts.
            QKFunction none (NONE, true);
            uint32 lastDone = 0;
            mc->mainFunctionExecute (NONE, &none, at + 0x80000000u, nullptr, &lastDone, nullptr);
            mc->mainFunctionExecute (NONE, &none, at - 1000, nullptr, &lastDone, nullptr);
        }

        // One tick of the queues as the main component runs it (the main queue, then each
        // interface's own with the interface as context), leaving the ports alone so that
        // a busy flag set by the test holds.
        void pollQueues (uint32 now)
        {
            // The main queue gets no context, and an interface without a queue is skipped.
            appDB->functionHandler->functionQueuePoll (now, nullptr);
            auto& list = *appDB->rdmInterfaces;
            for (int i = 0; i < list.size(); ++i)
                if (auto* intf = list.getInterfaceAtIndex (i); intf->functionHandler != nullptr)
                    intf->functionHandler->functionQueuePoll (now, intf);
        }

        // The whole tick, ports and simulated lines included, 5 ms after the last.
        void fullTick()
        {
            // The bench clock and the simulated bus move 5 ms together, so the lines' timing
            // matches the times handed to the queues.
            bench.now += 5;
            bench.bus.advanceMs (5);
            appDB->functionHandler->functionQueuePoll (bench.now, nullptr);
            // stateHandler drives the interfaces' ports with the database's tolvo and artNet
            // objects.
            appDB->rdmInterfaces->stateHandler (bench.now, appDB->tolvo.get(), appDB->artNet.get());
        }

        // RDM_INTFCS_FCALL_UD must finish within one poll. Afterwards every listed interface has
        // its own functionHandler for the tests to fill.
        void giveEveryInterfaceAQueue()
        {
            appDB->functionHandler->addFunctionFromString ("RDM_INTFCS_FCALL_UD");
            bench.now += 5;
            appDB->functionHandler->functionQueuePoll (bench.now, nullptr);
            ASSERT_TRUE (appDB->functionHandler->queue.isEmpty());
        }

        UXSetUp& page() { return *mc->getSetUpPage(); }

        // Column 3 of the interfaces table holds a TLBTextButtons whose "discovery" button caption
        // follows the busy flag at each refresh, which tableRefreshedBy relies on. Returns an
        // empty string when the cell or the button is missing.
        String discoveryCaption (int row)
        {
            auto& table = page().getInterfacesList()->getTable();
            if (auto* holder = dynamic_cast<TLBTextButtons*> (table.getCellComponent (3, row)))
                if (auto* button = holder->buttonWithName ("discovery"))
                    return button->getButtonText();
            return {};
        }

        // Whether `step` refreshed the interfaces table: interface 0's busy flag is first set
        // against what row 0's discovery caption shows, and the caption follows it only at a refresh.
        bool tableRefreshedBy (const std::function<void()>& step)
        {
            auto* port = appDB->rdmInterfaces->getInterfaceAtIndex (0)->ports[0];
            // For example, with "Discovery Start" showing, busy is set to true, and only a refresh
            // during step can then make the caption read "Discovery Stop".
            port->busy = discoveryCaption (0) != "Discovery Stop";
            step();
            return discoveryCaption (0) == (port->busy ? "Discovery Stop" : "Discovery Start");
        }

        static QKFunctionType front (QKFunctionHandler& q)
        {
            // NONE stands for an empty queue.
            return q.queue.isEmpty() ? NONE : q.queue[0]->getFunction();
        }

        // Declared before mc, so it outlives the main component.
        TolvoBench bench;
        std::unique_ptr<MainComponent> mc;
    };
}

TEST_F (DispatcherTest, FindChainOnTheMainQueueFindsWaitsQueriesAndGivesEveryInterfaceAQueue)
{
    PeerNetwork net (61);
    ASSERT_TRUE (net.ok()) << net.error();
    // Two more node addresses on the peer's side, so each query shows whom it went to.
    ASSERT_EQ (net.runInPeer ("ip addr add 198.18.61.3/24 dev qkb61 && ip addr add 198.18.61.4/24 dev qkb61"), 0);
    PeerArtNetCapture peer (net);
    ASSERT_TRUE (peer.ok());

    auto& usb = bench.bus.plug ("TLV-FIND");
    auto& q = *appDB->functionHandler;
    auto& list = *appDB->rdmInterfaces;
    q.addFunctionFromString (findChain);
    const uint32 t0 = bench.now;
    // t0 becomes a refresh tick, so the ticks during the waiting step are predictable.
    primeRefreshTick (t0);

    // Tick 1: the USB line is listed and opened, and the ArtPoll goes out.
    EXPECT_EQ (list.size(), 0);
    pollQueues (t0);
    ASSERT_EQ (list.size(), 1);
    EXPECT_TRUE (usb.isOpen());
    // Polls are wanted here because the ArtPoll itself is what is checked.
    auto artPoll = peer.next (3000, true);
    ASSERT_TRUE (artPoll.has_value());
    EXPECT_EQ (artPoll->opCode(), opPoll);
    EXPECT_EQ (artPoll->to, "255.255.255.255");
    EXPECT_EQ (front (q), FIND_RDM_INTFCS_W);

    // Replies meanwhile add a node, a board and a node, in that order.
    list.udArtNetInterfaces ("198.18.61.3", MACAddress(), 1, "A", "Node A", 6454, 0, false);
    list.udZDaxInterface ("198.18.61.2", MACAddress(), 1);
    list.udArtNetInterfaces ("198.18.61.4", MACAddress(), 1, "C", "Node C", 6454, 0, false);

    // 1000 ms of waiting, refreshing the table at the refresh ticks only.
    std::vector<uint32> refreshedAt;
    // Every 5 ms up to 995, the step must stay waiting.
    for (uint32 dt = 5; dt < 1000; dt += 5)
    {
        if (tableRefreshedBy ([&] { pollQueues (t0 + dt); }))
            refreshedAt.push_back (dt);
        ASSERT_EQ (front (q), FIND_RDM_INTFCS_W) << dt;
    }
    // The refresh ticks are 105 ms apart from t0. The tick at t0 itself belongs to tick 1 and is
    // not counted here.
    EXPECT_EQ (refreshedAt, (std::vector<uint32> { 105, 210, 315, 420, 525, 630, 735, 840, 945 }));
    // At 1000 ms the wait ends without a refresh, and the query step comes next.
    EXPECT_FALSE (tableRefreshedBy ([&] { pollQueues (t0 + 1000); }));
    EXPECT_EQ (front (q), GET_ARTNET_INTFCS_INFO);

    // One ArtIpProg query per network interface, in collection order; none for the USB line.
    pollQueues (t0 + 1005);
    EXPECT_EQ (front (q), WAIT_TO);
    StringArray queried;
    for (int i = 0; i < 3; ++i)
    {
        auto p = peer.next (3000);
        ASSERT_TRUE (p.has_value()) << i;
        EXPECT_EQ (p->opCode(), opIpProg);
        ASSERT_EQ (p->bytes.size(), 34u);
        EXPECT_EQ (p->bytes[14], 0) << "a query, not a change";
        queried.add (p->to);
    }
    // Node A, the board, node C: the order in which udArtNetInterfaces and udZDaxInterface added
    // them.
    EXPECT_EQ (queried, StringArray ({ "198.18.61.3", "198.18.61.2", "198.18.61.4" }));
    // Exactly one query each, and nothing more within 300 ms.
    EXPECT_FALSE (peer.next (300).has_value());

    // 500 ms from the queries, without refreshing.
    for (uint32 dt = 1010; dt < 1505; dt += 5)
    {
        EXPECT_FALSE (tableRefreshedBy ([&] { pollQueues (t0 + dt); })) << dt;
        ASSERT_EQ (front (q), WAIT_TO) << dt;
    }
    // 500 ms after the query tick at 1005, the wait ends.
    pollQueues (t0 + 1505);
    EXPECT_EQ (front (q), RDM_INTFCS_TABLE_REFRESH);

    // The refresh step refreshes off the tick too.
    EXPECT_TRUE (tableRefreshedBy ([&] { pollQueues (t0 + 1510); }));
    // Until FCALL_UD runs, no interface has a queue.
    for (auto* intf : list)
        EXPECT_EQ (intf->functionHandler, nullptr);

    pollQueues (t0 + 1515);
    EXPECT_TRUE (q.queue.isEmpty());
    // The USB line plus the three network interfaces.
    ASSERT_EQ (list.size(), 4);
    for (auto* intf : list)
        ASSERT_NE (intf->functionHandler, nullptr);

    // The new queues run on the dispatcher.
    list[3]->functionHandler->addFunctionFromString ("SELECT_RDM_DEVICE:7");
    // A step queued on an interface's own queue runs at the next dispatcher tick.
    pollQueues (t0 + 1520);
    EXPECT_EQ (appDB->selectedDevice, 7);
    EXPECT_TRUE (list[3]->functionHandler->queue.isEmpty());
}

// Counts the polls, 5 ms apart on a fresh queue, that each command needs before the queue is
// empty. A case of -1 means the command was still waiting at the cap of 400.
TEST_F (DispatcherTest, StepsThatCompleteAtOnceOrWaitTheirTime)
{
    auto& list = *appDB->rdmInterfaces;
    auto* usb = list.udTolvoInterfaces ("TLV-EDGE-0");
    auto* node = list.udArtNetInterfaces ("198.18.40.2", MACAddress(), 1, "N", "Node", 6454, 0, false);
    list.udZDaxInterface ("198.18.40.3", MACAddress(), 1);
    usb->ports[0]->busy = true; // the collection is busy, the selection (none) is not

    enum Where { mainQueue, usbQueue, nodeQueue };
    struct Case { const char* command; Where where; uint32 start; int polls; };
    // WAIT_TO as a queue's first step completes at the first poll from any start, 0 included.
    // After NONE, a wait with no value, 0 or a negative value takes the second poll. WAIT_TO:50
    // after NONE takes 11 polls: NONE at poll 1, then ten polls up to +50 ms, also across the wrap
    // from 0xffffffe2. FIND_RDM_INTFCS_W waits 1000 ms, which is 200 polls after NONE, here
    // starting 500 ms before the wrap.
    const Case cases[] = {
        { "WAIT_TO:500",                       mainQueue, 100000,      1 },   // first step: long since done
        { "WAIT_TO:500",                       mainQueue, 0xffff8000u, 1 },   // whatever the counter reads
        { "WAIT_TO:500",                       nodeQueue, 0xfffffff0u, 1 },
        { "WAIT_TO:500",                       mainQueue, 0,           1 },
        { "NONE,WAIT_TO",                      mainQueue, 100000,      2 },
        { "NONE,WAIT_TO:0",                    mainQueue, 100000,      2 },
        { "NONE,WAIT_TO:-20",                  mainQueue, 100000,      2 },
        { "NONE,WAIT_TO:50",                   mainQueue, 100000,      11 },
        { "NONE,WAIT_TO:50",                   nodeQueue, 100000,      11 },
        { "NONE,WAIT_TO:50",                   mainQueue, 0xffffffe2u, 11 },  // across the counter's wrap
        { "NONE,FIND_RDM_INTFCS_W",            mainQueue, 0xfffffe0cu, 201 },
        { "SEL_INTERFACE_CMD_W",               mainQueue, 100000,      1 },
        { "INTERFACES_CMD_W",                  mainQueue, 100000,      -1 },  // waits while any is busy
        { "SELECT_RDM_INTFCE",                 mainQueue, 100000,      1 },
        { "DISCOVERY_RDM_DEVICES:9",           mainQueue, 100000,      1 },
        { "GET_RDM_DEVICES_INFO:9",            mainQueue, 100000,      1 },
        { "SET_RDM_DEVICE_ADDRESS:\"4d:56:00:00:00:01\"", usbQueue, 100000, 1 },
        { "IDENTIFY_ON",                       usbQueue,  100000,      1 },
        { "RDM_DEVICES_SELECT_ALL",            mainQueue, 100000,      1 },
        { "NONE,DELETE_SYNC,DISCOVERY_END",    nodeQueue, 100000,      3 },
    };

    for (auto& c : cases)
    {
        // A fresh queue each time, so that its last-done time starts at 0.
        QKFunctionHandler q;
        // A standalone queue runs its steps through the main component's executor.
        q.executor = mc->makeExecutor();
        q.addFunctionFromString (c.command);
        // The context tells a step which interface's queue it runs on; null means the main queue.
        void* context = c.where == usbQueue ? (void*) usb : c.where == nodeQueue ? (void*) node : nullptr;

        int polls = 0;
        // Stops at an empty queue or after 400 polls, which is 2 s of queue time.
        for (uint32 now = c.start; ! q.queue.isEmpty() && polls < 400; now += 5)
        {
            q.functionQueuePoll (now, context);
            ++polls;
        }
        EXPECT_EQ (polls, c.polls < 0 ? 400 : c.polls) << c.command << " from " << c.start;
        // Every case, SELECT_RDM_INTFCE without a value included, leaves the selection at -1.
        EXPECT_EQ (appDB->selectedInterface, -1) << c.command;
    }
}

// Walks selections in order, each case starting from what the last one left. It checks which
// detail page shows, whether the devices table lost its selected row (deselects) and whether it
// recounted its rows (refreshes); both counts are running totals.
TEST_F (DispatcherTest, SelectingAnInterfaceShowsItsDetailPageAndAnIndexPastTheEndShowsNothing)
{
    auto& list = *appDB->rdmInterfaces;
    list.udTolvoInterfaces ("TLV-SEL");
    list.udArtNetInterfaces ("198.18.41.2", MACAddress(), 1, "N", "Node", 6454, 0, false);
    auto* board = list.udZDaxInterface ("198.18.41.3", MACAddress(), 1);
    uint8 serial = 0;
    // Every port already has one device before the first case.
    qktest::addDeviceEverywhere (++serial);
    auto& rdm = *page().getRDMDetail();
    auto& devicesTable = rdm.getDevicesList()->getTable();
    auto& zdax = *page().getZDaxDetail();
    EXPECT_FALSE (rdm.isVisible() || zdax.isVisible());

    // hideFirst: both pages hidden before the step, to see whether it shows one.
    struct Case { const char* command; bool hideFirst; int selected; bool selectedExists, rdmShown, zdaxShown; int deselects, refreshes; };
    // Index 0 is the USB line and shows the RDM page, and index 2 is the board and shows the board
    // page. Index 5 is past the end: the selection is taken, but no page changes and the table is
    // neither cleared nor recounted. A select without a value keeps 5, and a quoted "0" selects
    // like 0. Only steps that refresh the devices table recount it.
    const Case cases[] = {
        { "SELECT_RDM_INTFCE:0",                           false, 0, true,  true,  false, 1, 0 },
        { "SELECT_RDM_INTFCE,RDM_DEVICES_TABLE_REFRESH:2", false, 2, true,  false, true,  2, 1 },
        { "SELECT_RDM_INTFCE:5",                           false, 5, false, false, true,  2, 1 },  // the page stays
        { "SELECT_RDM_INTFCE",                             false, 5, false, false, true,  2, 1 },
        { "RDM_INTFCS_TABLE_REFRESH",                      true,  5, false, false, false, 2, 1 },
        { "SELECT_RDM_INTFCE:1",                           false, 1, true,  false, false, 3, 1 },
        { "SELECT_RDM_INTFCE:\"0\"",                       false, 0, true,  true,  false, 4, 1 },
        { "RDM_INTFCS_TABLE_REFRESH",                      true,  0, true,  true,  false, 4, 1 },
    };

    auto& q = *appDB->functionHandler;
    int deselects = 0, refreshes = 0;
    for (auto& c : cases)
    {
        // The devices table holds a selected row, and every port a device it has not counted yet.
        qktest::holdRowZeroSelected (rdm, 0);
        ASSERT_EQ (devicesTable.getSelectedRow(), 0);
        qktest::addDeviceEverywhere (++serial);

        if (c.hideFirst)
        {
            rdm.setVisible (false);
            zdax.setVisible (false);
        }
        q.addFunctionFromString (c.command);
        // Polls until the command is gone, advancing bench.now by hand.
        while (! q.queue.isEmpty())
            pollQueues (bench.now += 5);

        EXPECT_EQ (appDB->selectedInterface, c.selected) << c.command;
        EXPECT_EQ (appDB->getSelectedInterface() != nullptr, c.selectedExists) << c.command;
        EXPECT_EQ (rdm.isVisible(), c.rdmShown) << c.command;
        EXPECT_EQ (zdax.isVisible(), c.zdaxShown) << c.command;
        deselects += devicesTable.getSelectedRow() == -1 ? 1 : 0;
        // The row count matches the device count only if the step recounted after the new device
        // was added.
        refreshes += qktest::countedRows (rdm) == appDB->getSelectedIntfceDevicesCount() ? 1 : 0;
        EXPECT_EQ (deselects, c.deselects) << c.command;
        EXPECT_EQ (refreshes, c.refreshes) << c.command;
    }
    // The board page still holds the board from the second case, though later selections went
    // elsewhere.
    EXPECT_EQ (zdax.shownInterface, board);
}

// Two USB interfaces with queues. A DISCOVERY_STOP command run ahead of A's discovery must stop
// its targets and empty the main queue, while each interface queue keeps everything else it held.
TEST_F (DispatcherTest, DiscoveryStopOnAnInterfaceQueueStopsItsTargetsAndEmptiesTheMainQueue)
{
    auto& list = *appDB->rdmInterfaces;
    auto* a = list.udTolvoInterfaces ("TLV-STOP-A");
    auto* b = list.udTolvoInterfaces ("TLV-STOP-B");
    giveEveryInterfaceAQueue();
    auto& mainQ = *appDB->functionHandler;
    // The start command selects, starts and waits, runs the RDM_REFRESH_CMD steps, ends and
    // refreshes both tables. A's queue still holds all 20 of its functions after the stop.
    const String start = "SELECT_RDM_INTFCE,DISCOVERY_RDM_DEVICES,DISCOVERY_RDM_DEVICES_W," + String (RDM_REFRESH_CMD)
                       + "DISCOVERY_END,RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:0";

    struct Case { const char* stop; bool stopsA, stopsB; };
    // The results show the targets. A stop that opens with SELECT targets A and selects index 0.
    // After NONE, the value picks an interface by index, no value means all of them, and 9 names
    // none.
    const Case cases[] = {
        { "SELECT_RDM_INTFCE,DISCOVERY_STOP,DISCOVERY_END,RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:0", true, false },
        { "NONE,DISCOVERY_STOP,DISCOVERY_END:1", false, true },
        { "NONE,DISCOVERY_STOP,DISCOVERY_END",   true,  true },   // every interface
        { "NONE,DISCOVERY_STOP,DISCOVERY_END:9", false, false },  // no interface there
    };

    for (auto& c : cases)
    {
        // Both ports go back to idle and both interface queues are emptied, so every case starts
        // alike.
        for (auto* intf : { a, b })
        {
            auto* port = intf->ports[0];
            port->requestedState = RDM_IDLE;
            port->busy = port->force = false;
            intf->functionHandler->queue.clear();
        }

        // A runs a discovery with the stop in front of it; B waits; the main queue holds a Find.
        a->discoveryStart (bench.now);
        a->functionHandler->addFunctionFromString (start);
        // Inserted at index 0 so that the stop runs before the start already queued.
        a->functionHandler->queue.insert (0, QKFunction::fromString (c.stop));
        b->functionHandler->addFunctionFromString ("INTERFACES_CMD_W");
        mainQ.addFunctionFromString (findChain);
        mainQ.addFunctionFromString ("SELECT_RDM_INTFCE:1");

        pollQueues (bench.now += 5);
        // After one tick the main queue still holds both of its commands.
        ASSERT_EQ (mainQ.queue.size(), 2) << c.stop;
        pollQueues (bench.now += 5);

        EXPECT_TRUE (mainQ.queue.isEmpty()) << c.stop;
        // A stopped port has RDM_DISC_STOP requested with force set.
        EXPECT_EQ (a->ports[0]->requestedState == RDM_DISC_STOP && a->ports[0]->force, c.stopsA) << c.stop;
        EXPECT_EQ (b->ports[0]->requestedState == RDM_DISC_STOP && b->ports[0]->force, c.stopsB) << c.stop;

        // Only the main queue is emptied: the rest of the stop and the old start stay on A.
        ASSERT_EQ (a->functionHandler->queue.size(), 2) << c.stop;
        EXPECT_EQ (front (*a->functionHandler), DISCOVERY_END);
        EXPECT_EQ (a->functionHandler->queue[1]->functions.size(), 20);
        EXPECT_EQ (b->functionHandler->queue.size(), 1);
        // Only a stop that starts with SELECT selects A at index 0. The reset below keeps the next
        // case from inheriting that.
        EXPECT_EQ (appDB->selectedInterface, String (c.stop).startsWith ("SELECT") ? 0 : -1);
        appDB->selectedInterface = -1;
    }
}

// On the main queue the stop drops every later command, the Find and the select alike, but keeps
// the rest of its own command.
TEST_F (DispatcherTest, DiscoveryStopOnTheMainQueueKeepsOnlyTheCommandItRunsIn)
{
    auto* a = appDB->rdmInterfaces->udTolvoInterfaces ("TLV-MAINSTOP");
    auto& q = *appDB->functionHandler;
    q.addFunctionFromString ("DISCOVERY_STOP,SELECT_RDM_DEVICE:0");
    q.addFunctionFromString (findChain);
    q.addFunctionFromString ("SELECT_RDM_INTFCE:0");

    pollQueues (bench.now += 5);
    // The stop reached A's port at the first tick.
    EXPECT_EQ (a->ports[0]->requestedState, RDM_DISC_STOP);
    ASSERT_EQ (q.queue.size(), 1);
    EXPECT_EQ (front (q), SELECT_RDM_DEVICE);

    pollQueues (bench.now += 5);
    EXPECT_EQ (appDB->selectedDevice, 0) << "the command goes on after its stop step";
    EXPECT_TRUE (q.queue.isEmpty());
    // SELECT_RDM_INTFCE:0 was dropped along with the Find, so nothing got selected.
    EXPECT_EQ (appDB->selectedInterface, -1);
}

// Two waiting steps, one on the main queue and one on an interface's queue, share the refresh
// ticks. A refresh is seen when the devices table shows the address moved into the records just
// before the poll.
TEST_F (DispatcherTest, AWaitingStepCompletesWhenTheOtherQueueTakesEveryRefreshTick)
{
    auto* a = appDB->rdmInterfaces->udTolvoInterfaces ("TLV-TICK");
    giveEveryInterfaceAQueue();
    a->ports[0]->busy = true;
    auto& rdm = *page().getRDMDetail();
    auto& q = *appDB->functionHandler;
    q.addFunctionFromString ("NONE,WAIT_TO:1000");
    a->functionHandler->addFunctionFromString ("DISCOVERY_RDM_DEVICES_W");
    const uint32 t0 = bench.now + 5;
    // Makes t0 a refresh tick.
    primeRefreshTick (t0);

    // The devices table shows a's one device; a poll refreshed it when the table shows the
    // address the record got just before.
    a->ports[0]->addDeviceIfNew (0x4d, 0x56, 0, 0, 0x42, 0x01, 0, 0, 0, 0, 0, 0, 0);
    // With interface 0 selected, the devices table lists its port's device in row 0.
    appDB->selectedInterface = 0;
    int refreshes = 0;
    uint16 address = 1;
    auto poll = [&] (uint32 now)
    {
        // A new address goes in before every poll, and the table shows it only if that poll
        // refreshed.
        qktest::moveAddresses (++address);
        pollQueues (now);
        refreshes += qktest::shownAddress (rdm, 0) == String (address) ? 1 : 0;
    };

    // The main queue runs first in every tick, so its waiting step takes each refresh tick.
    for (uint32 dt = 0; dt <= 1000; dt += 5)
        poll (t0 + dt);
    // WAIT_TO:1000 after NONE ends at t0 + 1000.
    EXPECT_TRUE (q.queue.isEmpty());
    // A's step got none of the refresh ticks while the main queue was waiting.
    EXPECT_EQ (refreshes, 0);
    EXPECT_EQ (front (*a->functionHandler), DISCOVERY_RDM_DEVICES_W);

    // Alone, it refreshes at the ticks 1050, 1155, ... 1995.
    for (uint32 dt = 1005; dt < 2000; dt += 5)
        poll (t0 + dt);
    // (1995 - 1050) / 105 + 1 = 10 ticks.
    EXPECT_EQ (refreshes, 10);
    // Still busy, so the step is still waiting.
    EXPECT_EQ (front (*a->functionHandler), DISCOVERY_RDM_DEVICES_W);

    // Its end does not wait for a tick.
    a->ports[0]->busy = false;
    poll (t0 + 2000);
    // With busy cleared the step completes at once, off the refresh tick, and without a refresh.
    EXPECT_TRUE (a->functionHandler->queue.isEmpty());
    EXPECT_EQ (refreshes, 10);
}

// Board steps on a queue that is not the board's, the main queue included, complete in one poll
// each. They send nothing to the Art-Net port, although the board is selected.
TEST_F (DispatcherTest, BoardStepsOnTheMainQueueOrAUsbOrNodeQueueDoNothingAndComplete)
{
    PeerNetwork net (63);
    ASSERT_TRUE (net.ok()) << net.error();
    ASSERT_EQ (net.runInPeer ("ip addr add 198.18.63.3/24 dev qkb63"), 0);
    PeerArtNetCapture peer (net);
    ASSERT_TRUE (peer.ok());

    auto& list = *appDB->rdmInterfaces;
    auto* usb = list.udTolvoInterfaces ("TLV-BOARD");
    auto* node = list.udArtNetInterfaces ("198.18.63.3", MACAddress(), 1, "N", "Node", 6454, 0, false);
    list.udZDaxInterface ("198.18.63.2", MACAddress(), 1);
    giveEveryInterfaceAQueue();
    appDB->selectedInterface = 2; // the board: a step that took the selection would reach it

    const char* const steps[] = {
        "GET_ZDAX_INFO", "SET_ZDAX_IP_ADDRESS:\"198.18.63.9\"", "SET_ZDAX_NETMASK:\"255.255.0.0\"",
        "SET_ZDAX_ARTNET_UNIVERSE:5", "SET_ZDAX_UNIVERSES_PER_PORT:2", "SET_ZDAX_DEVICE_MODEL:1",
        "SET_ZDAX_SPI_CLOCK_SPEED:3", "SET_ZDAX_RGB_ALIGNED_UNIVERSES:1", "ZDAX_SHOW_PLAY:4",
        "ZDAX_SHOW_STOP:4", "ZDAX_SHOW_RECORD:4",
    };
    // The main queue, the USB line's queue and the node's queue; each step runs on each of them in
    // turn.
    QKFunctionHandler* const queues[] = { appDB->functionHandler.get(), usb->functionHandler.get(), node->functionHandler.get() };
    for (auto* q : queues)
    {
        for (auto* step : steps)
        {
            q->addFunctionFromString (step);
            pollQueues (bench.now += 5);
            EXPECT_TRUE (q->queue.isEmpty()) << step;
        }
    }

    // Nothing went out before it: the first datagram the peer sees is the query queued now.
    appDB->functionHandler->addFunctionFromString ("GET_ARTNET_INTFCS_INFO");
    pollQueues (bench.now += 5);
    auto first = peer.next (3000);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->opCode(), opIpProg);
    // The node is the first network interface in the list and gets the first query.
    EXPECT_EQ (first->to, "198.18.63.3");
}

// On the board's own queue, each setting goes out as a request to port 4150 and is matched byte
// for byte. The one exception is the Art-Net universe, which is sent as an ArtAddress to port
// 6454.
TEST_F (DispatcherTest, BoardStepsOnABoardsQueueSendTheirRequestsByteForByte)
{
    PeerNetwork net (64);
    ASSERT_TRUE (net.ok()) << net.error();
    PeerArtNetCapture artNetPeer (net);
    PeerArtNetCapture boardPeer (net, 4150);
    ASSERT_TRUE (artNetPeer.ok() && boardPeer.ok());

    auto& list = *appDB->rdmInterfaces;
    const uint8 mac[6] = { 0x02, 0x5a, 0x44, 0x00, 0x00, 0x07 };
    auto* board = list.udZDaxInterface ("198.18.64.2", MACAddress (mac), 1);
    giveEveryInterfaceAQueue();
    auto* q = board->functionHandler.get();

    // Turns a string of space-separated hex bytes into a byte vector.
    auto bytes = [] (const char* hex)
    {
        std::vector<uint8> out;
        for (auto& t : StringArray::fromTokens (hex, " ", ""))
            out.push_back ((uint8) t.getHexValue32());
        return out;
    };

    struct Case { const char* command; const char* boardBytes; const char* to; uint16 artNetOp; };
    // The IP address change is broadcast; every other request goes to the board's current address.
    const Case cases[] = {
        { "SET_ZDAX_IP_ADDRESS:\"198.18.64.9\"", "00 0B C0 02 5A 44 00 00 07 C6 12 40 09", "255.255.255.255", 0 },
        { "SET_ZDAX_NETMASK:\"255.255.0.0\"",    "00 0B C2 02 5A 44 00 00 07 FF FF 00 00", "198.18.64.2", 0 },
        { "SET_ZDAX_UNIVERSES_PER_PORT:2",       "00 03 D2 05 02", "198.18.64.2", 0 },
        { "SET_ZDAX_DEVICE_MODEL:3",             "00 04 D2 08 55 03", "198.18.64.2", 0 },
        { "SET_ZDAX_SPI_CLOCK_SPEED:7",          "00 03 D2 07 07", "198.18.64.2", 0 },
        { "SET_ZDAX_RGB_ALIGNED_UNIVERSES:0",    "00 03 D2 0E 00", "198.18.64.2", 0 },
        { "ZDAX_SHOW_PLAY:258",   "00 0F CA 01 01 02 00 00 00 00 00 00 00 00 00 00 00", "198.18.64.2", 0 },
        { "ZDAX_SHOW_STOP:258",   "00 0F CA 00 01 02 00 00 00 00 00 00 00 00 00 00 00", "198.18.64.2", 0 },
        { "ZDAX_SHOW_RECORD:1",   "00 0F CA 02 00 01 00 00 00 00 00 00 00 00 00 00 00", "198.18.64.2", 0 },
        { "SET_ZDAX_ARTNET_UNIVERSE:291", nullptr, nullptr, opAddress },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.command);
        q->addFunctionFromString (c.command);
        pollQueues (bench.now += 5);
        EXPECT_TRUE (q->queue.isEmpty());
        if (c.boardBytes != nullptr)
        {
            // includePolls is set so that no board request is skipped for bytes that happen to
            // read as the ArtPoll code.
            auto p = boardPeer.next (3000, true);
            ASSERT_TRUE (p.has_value());
            EXPECT_EQ (p->bytes, bytes (c.boardBytes));
            EXPECT_EQ (p->to, c.to);
        }
        else
        {
            auto p = artNetPeer.next (3000);
            ASSERT_TRUE (p.has_value());
            EXPECT_EQ (p->opCode(), c.artNetOp);
            // The ArtAddress is 107 bytes long, and three of its bytes are checked.
            ASSERT_EQ (p->bytes.size(), 107u);
            EXPECT_EQ (p->bytes[12], 0x81);
            EXPECT_EQ (p->bytes[100], 0x83);
            EXPECT_EQ (p->bytes[104], 0x82);
        }
    }

    // GET_ZDAX_INFO: the ArtIpProg query, then status, description and the model list.
    q->addFunctionFromString ("GET_ZDAX_INFO");
    pollQueues (bench.now += 5);
    auto ipProg = artNetPeer.next (3000);
    ASSERT_TRUE (ipProg.has_value());
    EXPECT_EQ (ipProg->opCode(), opIpProg);
    for (auto* expected : { "00 01 CC", "00 01 D6", "00 04 D2 08 00 00" })
    {
        auto p = boardPeer.next (3000, true);
        ASSERT_TRUE (p.has_value()) << expected;
        EXPECT_EQ (p->bytes, bytes (expected));
    }

    // GET_ARTNET_INTFCS_INFO on the main queue asks the board the same three things.
    appDB->functionHandler->addFunctionFromString ("GET_ARTNET_INTFCS_INFO");
    // Only the board requests are read here.
    pollQueues (bench.now += 5);
    for (auto* expected : { "00 01 CC", "00 01 D6", "00 04 D2 08 00 00" })
    {
        auto p = boardPeer.next (3000, true);
        ASSERT_TRUE (p.has_value()) << expected;
        EXPECT_EQ (p->bytes, bytes (expected));
    }
}

// Each route queues every setting step and checks which port got the matching requested state and
// value. An interface's own queue acts on that interface whatever is selected. The main queue acts
// on the selection, and with nothing selected it acts on no port.
TEST_F (DispatcherTest, FixtureSettingsActOnTheQueuesOwnInterfaceAndOnTheSelectionOnlyWithoutOne)
{
    auto& list = *appDB->rdmInterfaces;
    auto* a = list.udTolvoInterfaces ("TLV-SET-A");
    auto* b = list.udTolvoInterfaces ("TLV-SET-B");
    for (auto* intf : { a, b })
    {
        // The same fixture UID behind both, as two lines of one rig may well show.
        auto* port = intf->ports[0];
        port->addDeviceIfNew (fixtureUid[0], fixtureUid[1], fixtureUid[2], fixtureUid[3], fixtureUid[4], fixtureUid[5],
                              0, 0, 0, 0, 0, 0, 0);
        // One setup parameter, so that SET_MV_SETUP_PAR has a value to write.
        port->devices[0]->setupPars.add (new QKMVSetupPar ("Par 1", 0));
    }
    giveEveryInterfaceAQueue();

    const String uid = "\"" + String (fixtureUidText) + "\"";
    struct Step { String command; QKRDMState state; int value; };
    // requestedValue is the address, personality, mode or identify flag. For the setup parameter
    // it is the parameter index 0, and the 9 is written into the parameter itself.
    const Step steps[] = {
        { "SET_RDM_DEVICE_ADDRESS:" + uid + ",17", RDM_SET_DMX_ADDRESS, 17 },
        { "SET_DMX_PERSONALITY:" + uid + ",3",     RDM_SET_PERSONALITY, 3 },
        { "SET_MV_SETUP_PAR:" + uid + ",0,9",      RDM_SET_MV_SETUP,    0 },
        { "SET_MV_NODMX_MODE:" + uid + ",2",       RDM_SET_MV_NODMX,    2 },
        { "IDENTIFY_ON:" + uid,                    RDM_SET_IDENTIFY,    1 },
        { "IDENTIFY_OFF:" + uid,                   RDM_SET_IDENTIFY,    0 },
    };

    struct Route { const char* label; QKFunctionHandler* queue; int selected; QKRDMInterface* target; };
    const Route routes[] = {
        { "A's queue, B selected",     a->functionHandler.get(),      1,  a },
        { "B's queue, A selected",     b->functionHandler.get(),      0,  b },
        { "A's queue, none selected",  a->functionHandler.get(),      -1, a },
        { "main queue, B selected",    appDB->functionHandler.get(),  1,  b },
        { "main queue, none selected", appDB->functionHandler.get(),  -1, nullptr },
    };

    for (auto& r : routes)
    {
        for (auto& s : steps)
        {
            // Both ports are idle and free, with the parameter at 0, before every step.
            for (auto* intf : { a, b })
            {
                auto* port = intf->ports[0];
                port->requestedState = RDM_IDLE;
                port->busy = false;
                port->devices[0]->setupPars[0]->value = 0;
            }
            appDB->selectedInterface = r.selected;
            r.queue->addFunctionFromString (s.command);
            pollQueues (bench.now += 5);
            EXPECT_TRUE (r.queue->queue.isEmpty());

            for (auto* intf : { a, b })
            {
                auto* port = intf->ports[0];
                const bool hit = intf == r.target;
                const char* name = intf == a ? "A" : "B";
                EXPECT_EQ (port->requestedState, hit ? s.state : RDM_IDLE) << r.label << ": " << s.command << " on " << name;
                if (hit)
                {
                    EXPECT_EQ (port->requestedValue, s.value) << r.label << ": " << s.command;
                }
                // Only the target's parameter becomes 9, and only for SET_MV_SETUP_PAR.
                EXPECT_EQ (port->devices[0]->setupPars[0]->value, hit && s.state == RDM_SET_MV_SETUP ? 9 : 0)
                    << r.label << ": " << s.command << " on " << name;
            }
        }
    }
}

// Two simulated lines, each with a fixture of the same UID. Commands queued on A's queue while A
// was selected must reach fixture A over its line, even after the main queue moves the selection
// to B.
TEST_F (DispatcherTest, ChangesQueuedForOneLineReachItsFixtureAfterTheSelectionMovedToAnother)
{
    auto& lineA = bench.bus.plug ("TLV-WIRE-A");
    auto& lineB = bench.bus.plug ("TLV-WIRE-B");
    SimRdmFixture fixtureA (fixtureUid), fixtureB (fixtureUid);
    lineA.attach (fixtureA);
    lineB.attach (fixtureB);
    // findInterfaces lists both lines, and tolvoAt returns them by index.
    bench.findInterfaces();
    auto* a = bench.tolvoAt (0);
    auto* b = bench.tolvoAt (1);
    ASSERT_TRUE (a != nullptr && b != nullptr);
    for (auto* intf : { a, b })
        intf->ports[0]->addDeviceIfNew (fixtureUid[0], fixtureUid[1], fixtureUid[2], fixtureUid[3], fixtureUid[4],
                                        fixtureUid[5], 0, 0, 0, 0, 0, 0, 0);
    giveEveryInterfaceAQueue();

    // Queued for A while A was selected; the user then picks B before they run.
    appDB->selectedInterface = 0;
    const String uid = "\"" + String (fixtureUidText) + "\"";
    // Each change is followed by INTERFACES_CMD_W, which holds the queue while any port is busy.
    a->functionHandler->addFunctionFromString ("SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:" + uid + ",17");
    a->functionHandler->addFunctionFromString ("IDENTIFY_ON,INTERFACES_CMD_W:" + uid);
    appDB->functionHandler->addFunctionFromString ("SELECT_RDM_INTFCE:1");

    // Runs full ticks, ports and lines included, until A's queue is empty and A is no longer
    // RDM-busy. There are at most 400 ticks, or 2 s.
    for (int i = 0; i < 400 && ! (a->functionHandler->queue.isEmpty() && ! a->isRdmBusy()); ++i)
        fullTick();
    EXPECT_TRUE (a->functionHandler->queue.isEmpty());
    EXPECT_EQ (appDB->selectedInterface, 1);

    EXPECT_EQ (fixtureA.dmxStartAddress, 17);
    EXPECT_TRUE (fixtureA.identify);
    // Fixture B keeps address 1, has identify off and received nothing at all.
    EXPECT_EQ (fixtureB.dmxStartAddress, 1);
    EXPECT_FALSE (fixtureB.identify);
    EXPECT_TRUE (fixtureB.received.empty());
}
