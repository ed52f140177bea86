// The UDP endpoint on real sockets, inside the private test network only.
#include <gtest/gtest.h>

#include "QKLog.h"
#include "QKUDP.h"
#include "sim/TestNetwork.h"
#include "TestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using testnet::UDPPeer;

namespace
{
    // A generous bound for what must happen; never reached when things work.
    constexpr int waitMs = 30000;
    // How long a datagram that must not arrive is given.
    constexpr int quietMs = 300;

    // The result holds the text's characters, without a terminator.
    std::vector<uint8_t> bytesOf (const std::string& text)
    {
        return { text.begin(), text.end() };
    }

    // Holds one datagram as the analyser saw it, with the sender's address and port taken from the
    // frame.
    struct Received
    {
        std::vector<uint8_t> bytes;
        std::string peerAddress;
        int peerPort = 0;
    };

    // An endpoint that records what reaches its analyser; in answer mode it also
    // queues "re:" and the datagram back to its sender from the receive thread. Its
    // address refresh runs on a clock that only the test moves.
    class RecordingEndpoint : public QKUDP
    {
    public:
        // The refresh clock is a lambda reading clockMs, which starts at 50000 and moves only in
        // passRefreshInterval.
        explicit RecordingEndpoint (int port, bool answer = false) : QKUDP (port), answers (answer)
        {
            setClock ([this] { return clockMs.load(); });
        }
        // The thread is stopped here, before this class's members are destroyed, because that
        // thread calls analyzeRXFrame, which uses the mutex and the vector.
        ~RecordingEndpoint() override { disconnect(); }

        // Moves the clock past the refresh interval and waits until the thread has
        // listed the host's addresses anew.
        bool passRefreshInterval()
        {
            if (! waitForRefreshes (1)) // the one at the thread's start
                return false;
            // The count is taken before the clock moves, so a refresh already done is not mistaken
            // for the new one.
            const int before = getAddressRefreshCount();
            clockMs += 1001;
            // Waking the thread makes it read the moved clock now, instead of when its next wait
            // ends.
            wakeThread();
            return waitForRefreshes (before + 1);
        }

        // It polls every 1 ms for up to waitMs and returns false if the count is not reached.
        bool waitForRefreshes (int count)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
            while (getAddressRefreshCount() < count)
            {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return true;
        }

        // This runs on the receive thread. The bytes are copied out of the frame, and in answer
        // mode a new frame holding "re:" plus the payload is addressed to the sender and handed to
        // addToTXQueue.
        bool analyzeRXFrame (QKComFrame* frame) override
        {
            Received r;
            r.bytes.assign (frame->bytes(), frame->bytes() + frame->data.getSize());
            r.peerAddress = frame->peerAddress.toStdString();
            r.peerPort = frame->peerPort;

            if (answers)
            {
                auto reply = bytesOf ("re:");
                reply.insert (reply.end(), r.bytes.begin(), r.bytes.end());
                auto* out = new QKComFrame (reply.size(), false);
                std::memcpy (out->bytes(), reply.data(), reply.size());
                out->destAddress = frame->peerAddress;
                out->destPort = frame->peerPort;
                addToTXQueue (out);
            }

            {
                // The lock guards the list against the test thread's snapshot and waitForCount;
                // the notify follows once the lock is dropped.
                std::lock_guard<std::mutex> lock (mutex);
                received.push_back (std::move (r));
            }
            changed.notify_all();
            return true;
        }

        // The predicate also counts datagrams that arrived before the wait began. The call returns
        // false on a time-out, which the bind-failure test expects with quietMs.
        bool waitForCount (size_t count, int timeoutMs = waitMs)
        {
            std::unique_lock<std::mutex> lock (mutex);
            return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                     [&] { return received.size() >= count; });
        }

        // It returns a copy, so the test reads the list without holding the lock.
        std::vector<Received> snapshot()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return received;
        }

    private:
        const bool answers;
        // The value is atomic because the receive thread reads it through the clock lambda while
        // the test thread moves it.
        std::atomic<uint32> clockMs { 50000 };
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Received> received;
    };

    class LogRecorder
    {
    public:
        LogRecorder()
        {
            // The tap may be called from any thread, so each line is added under the lock. The
            // destructor removes the tap before the recorder is gone.
            qkSetLogTap ([this] (const String& line)
            {
                std::lock_guard<std::mutex> lock (mutex);
                lines.add (line);
            });
        }

        ~LogRecorder() { qkSetLogTap (nullptr); }

        bool contains (const String& line)
        {
            std::lock_guard<std::mutex> lock (mutex);
            return lines.contains (line);
        }

        // It polls every 5 ms until the exact line appears or the time-out passes.
        bool waitFor (const String& line, int timeoutMs = waitMs)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
            while (! contains (line))
            {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            return true;
        }

        StringArray snapshot()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return lines;
        }

    private:
        std::mutex mutex;
        StringArray lines;
    };

    QKComFrame* frameTo (const std::string& address, int port, const std::vector<uint8_t>& bytes)
    {
        auto* frame = new QKComFrame (bytes.size(), false);
        // The copy is skipped for an empty payload, leaving a zero-length frame.
        if (! bytes.empty())
            std::memcpy (frame->bytes(), bytes.data(), bytes.size());
        frame->destAddress = address;
        frame->destPort = port;
        return frame;
    }

    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    class UDPEndpoint : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
           #if ! JUCE_LINUX
            // Tests are skipped off Linux, because they depend on a network namespace of their
            // own.
            GTEST_SKIP() << "socket tests run only in a private Linux network namespace (tools/netns-run.sh)";
           #endif
            // Each test gets a network of its own, so tests running side by side never meet.
            ASSERT_TRUE (qktest::enterPrivateNetwork());
            // An empty reason means the namespace passed the private-network check; anything else
            // fails the test with that reason.
            const auto why = testnet::whyNotPrivateNetwork();
            if (! why.empty())
                FAIL() << why;

            // Each test takes a UDP port that is free in its namespace.
            port = testnet::freeUdpPort();
            ASSERT_GT (port, 0);
        }

        // A peer socket in this namespace, bound to the address.
        static std::unique_ptr<UDPPeer> peerAt (const std::string& address)
        {
            // Port 0 lets the system choose the peer's port. EXPECT is used rather than ASSERT,
            // because a gtest ASSERT cannot be used in a function that returns a value.
            auto peer = std::make_unique<UDPPeer>();
            EXPECT_TRUE (peer->bind (address, 0)) << "cannot bind a peer to " << address;
            return peer;
        }

        int port = 0;
    };
}

TEST_F (UDPEndpoint, DatagramFromLoopbackIsAnalysed)
{
    LogRecorder log;
    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));
    EXPECT_TRUE (log.contains ("UDP RX bound on port " + String (port)));

    auto peer = peerAt ("127.0.0.1");
    // The sender's port is read back below, so the check confirms the analyser sees the true
    // source port.
    ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, bytesOf ("Art-Net")));

    ASSERT_TRUE (endpoint.waitForCount (1));
    const auto got = endpoint.snapshot().at (0);
    EXPECT_EQ (got.bytes, bytesOf ("Art-Net"));
    EXPECT_EQ (got.peerAddress, "127.0.0.1");
    EXPECT_EQ (got.peerPort, peer->localPort());
}

TEST_F (UDPEndpoint, OversizeDatagramIsCutTo1536Bytes)
{
    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    // Each byte is i*7, so the check also shows that the kept 1536 bytes are the first ones, in
    // order.
    std::vector<uint8_t> big (1600);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t) (i * 7);

    auto peer = peerAt ("127.0.0.1");
    ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, big));

    ASSERT_TRUE (endpoint.waitForCount (1));
    const auto got = endpoint.snapshot().at (0).bytes;
    ASSERT_EQ (got.size(), 1536u);
    EXPECT_TRUE (std::equal (got.begin(), got.end(), big.begin()));
}

// The host's own datagrams (its ArtPoll broadcast coming back) never reach the
// analyser, whether the address was there at construction or came later.
TEST_F (UDPEndpoint, DatagramFromOwnAddressIsDropped)
{
    testnet::Topology net;
    // Each add pairs a setup command with the command that removes it again; here the two are the
    // ends of a veth pair.
    ASSERT_TRUE (net.add ("link add qkownA type veth peer name qkownB", "link del qkownA")) << net.error();
    ASSERT_TRUE (net.run ("link set qkownA up") && net.run ("link set qkownB up")) << net.error();

    struct Row { const char* what; const char* address; bool addedBeforeConstruction; };
    const Row rows[] = {
        { "listed at construction", "198.18.21.1", true },
        { "added while running",    "198.18.21.2", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const std::string addAddress = std::string ("addr add ") + row.address + "/24 dev qkownA";

        // The first row adds the address before the endpoint exists. The second adds it after the
        // first refresh and then moves the clock past the interval so the endpoint lists it.
        if (row.addedBeforeConstruction)
        {
            ASSERT_TRUE (net.run (addAddress)) << net.error();
        }

        RecordingEndpoint endpoint (port);
        ASSERT_TRUE (endpoint.connectToPort (port));

        if (! row.addedBeforeConstruction)
        {
            ASSERT_TRUE (endpoint.waitForRefreshes (1));
            ASSERT_TRUE (net.run (addAddress)) << net.error();
            ASSERT_TRUE (endpoint.passRefreshInterval());
        }

        // The datagram from the own address goes first, then a loopback marker. Waiting for one
        // arrival plus quietMs gives a late own datagram time to show up, and only the marker may
        // be seen.
        auto own = peerAt (row.address);
        ASSERT_TRUE (own->sendTo (row.address, port, bytesOf ("own")));
        auto loopback = peerAt ("127.0.0.1");
        ASSERT_TRUE (loopback->sendTo ("127.0.0.1", port, bytesOf ("marker")));

        ASSERT_TRUE (endpoint.waitForCount (1));
        sleepMs (quietMs);
        const auto got = endpoint.snapshot();
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].bytes, bytesOf ("marker"));
    }
}

TEST_F (UDPEndpoint, PeerInOtherNamespaceIsReceivedAndAnswered)
{
    testnet::Topology net;
    ASSERT_TRUE (net.add ("netns add qkpeer1", "netns del qkpeer1")) << net.error();
    ASSERT_TRUE (net.add ("link add qkpeerA type veth peer name qkpeerB", "link del qkpeerA")) << net.error();
    ASSERT_TRUE (net.run ("link set qkpeerB netns qkpeer1")
                 && net.run ("addr add 198.18.22.1/24 dev qkpeerA")
                 && net.run ("link set qkpeerA up")
                 && net.run ("-n qkpeer1 addr add 198.18.22.2/24 dev qkpeerB")
                 && net.run ("-n qkpeer1 link set qkpeerB up")
                 && net.run ("-n qkpeer1 link set lo up")) << net.error();

    // The endpoint runs in answer mode, so it sends back "re:" plus what it got.
    RecordingEndpoint endpoint (port, true);
    ASSERT_TRUE (endpoint.connectToPort (port));

    std::optional<testnet::Datagram> answer;
    int peerPort = 0;
    // The peer binds, sends and waits for the answer, all inside qkpeer1. A failed bind leaves
    // answer empty, which the check below reports.
    ASSERT_TRUE (testnet::runInNamespace ("qkpeer1", [&]
    {
        UDPPeer peer;
        if (! peer.bind ("198.18.22.2", 0))
            return;
        peerPort = peer.localPort();
        if (peer.sendTo ("198.18.22.1", port, bytesOf ("poll")))
            answer = peer.receive (waitMs);
    })) << "cannot enter namespace qkpeer1";

    ASSERT_TRUE (endpoint.waitForCount (1));
    const auto got = endpoint.snapshot().at (0);
    EXPECT_EQ (got.peerAddress, "198.18.22.2");
    EXPECT_EQ (got.peerPort, peerPort);
    EXPECT_EQ (got.bytes, bytesOf ("poll"));

    ASSERT_TRUE (answer.has_value()) << "the peer got no answer";
    EXPECT_EQ (answer->bytes, bytesOf ("re:poll"));
    // The answer comes from the endpoint's own address and bound port.
    EXPECT_EQ (answer->fromAddress, "198.18.22.1");
    EXPECT_EQ (answer->fromPort, port);
}

// An address the host gives up stays its own: a node that takes it later is ignored.
TEST_F (UDPEndpoint, AddressGivenUpStaysOwn)
{
    testnet::Topology net;
    ASSERT_TRUE (net.add ("netns add qkgone1", "netns del qkgone1")) << net.error();
    ASSERT_TRUE (net.add ("link add qkgoneA type veth peer name qkgoneB", "link del qkgoneA")) << net.error();
    ASSERT_TRUE (net.run ("link set qkgoneB netns qkgone1")
                 && net.run ("addr add 198.18.23.1/24 dev qkgoneA")
                 && net.run ("addr add 198.18.23.3/24 dev qkgoneA")
                 && net.run ("link set qkgoneA up")
                 && net.run ("-n qkgone1 addr add 198.18.23.2/24 dev qkgoneB")
                 && net.run ("-n qkgone1 link set qkgoneB up")) << net.error();

    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    // Listed at the thread's start, then given up before the next refresh.
    ASSERT_TRUE (endpoint.waitForRefreshes (1));
    ASSERT_TRUE (net.run ("addr del 198.18.23.3/24 dev qkgoneA")) << net.error();
    ASSERT_TRUE (endpoint.passRefreshInterval());
    // The given-up address now belongs to the other namespace, where the taker sends from it.
    ASSERT_TRUE (net.run ("-n qkgone1 addr add 198.18.23.3/24 dev qkgoneB")) << net.error();

    bool sent = false;
    ASSERT_TRUE (testnet::runInNamespace ("qkgone1", [&]
    {
        UDPPeer taker, node;
        // The taker sends first, then the node; only the node's datagram may reach the analyser.
        sent = taker.bind ("198.18.23.3", 0) && node.bind ("198.18.23.2", 0)
            && taker.sendTo ("198.18.23.1", port, bytesOf ("taker"))
            && node.sendTo ("198.18.23.1", port, bytesOf ("node"));
    })) << "cannot enter namespace qkgone1";
    ASSERT_TRUE (sent);

    ASSERT_TRUE (endpoint.waitForCount (1));
    sleepMs (quietMs);
    const auto got = endpoint.snapshot();
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].peerAddress, "198.18.23.2");
}

TEST_F (UDPEndpoint, BindFailsWhenPortIsTakenWithoutReuse)
{
    UDPPeer blocker;
    // The blocker holds the port on every address without address reuse, so the endpoint's bind
    // must fail.
    ASSERT_TRUE (blocker.bind ("0.0.0.0", port));

    LogRecorder log;
    RecordingEndpoint endpoint (port);
    EXPECT_FALSE (endpoint.connectToPort (port));
    EXPECT_TRUE (log.contains ("UDP RX bind failed on port " + String (port)));
    EXPECT_FALSE (log.contains ("UDP RX bound on port " + String (port)));
    EXPECT_FALSE (endpoint.isThreadRunning());

    // Neither sends nor receives.
    UDPPeer receiver;
    ASSERT_TRUE (receiver.bind ("127.0.0.1", 0));
    // The queue refuses the frame, and nothing reaches the receiver within quietMs.
    EXPECT_FALSE (endpoint.addToTXQueue (frameTo ("127.0.0.1", receiver.localPort(), bytesOf ("out"))));
    EXPECT_FALSE (receiver.receive (quietMs).has_value());

    auto peer = peerAt ("127.0.0.1");
    ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, bytesOf ("in")));
    // A datagram sent to the port is not analysed either.
    EXPECT_FALSE (endpoint.waitForCount (1, quietMs));
}

TEST_F (UDPEndpoint, FailedWriteIsLoggedAndLaterFramesStillGo)
{
    UDPPeer receiver;
    ASSERT_TRUE (receiver.bind ("127.0.0.1", 0));

    struct Row { const char* what; std::string address; int port; size_t size; };
    // The first row is 8 bytes to an address with no route. The second is 70000 bytes, over the
    // 65535-byte limit of an IPv4 datagram.
    const Row rows[] = {
        { "no route to the address", "198.19.255.1", 9, 8 },
        { "larger than any datagram", "127.0.0.1", receiver.localPort(), 70000 },
    };

    LogRecorder log;
    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A failing frame is queued before a good one. Receiving the good one shows the loop went
        // on after the failure.
        ASSERT_TRUE (endpoint.addToTXQueue (frameTo (row.address, row.port, std::vector<uint8_t> (row.size, 0x55))));
        ASSERT_TRUE (endpoint.addToTXQueue (frameTo ("127.0.0.1", receiver.localPort(), bytesOf (row.what))));

        const auto next = receiver.receive (waitMs);
        ASSERT_TRUE (next.has_value());
        EXPECT_EQ (next->bytes, bytesOf (row.what));
        // The good frame comes from the endpoint's bound port.
        EXPECT_EQ (next->fromPort, port);
        EXPECT_TRUE (log.waitFor ("UDP TX failed to " + String (row.address) + ":" + String (row.port)));
    }
}

TEST_F (UDPEndpoint, ConnectToPortZeroOnlyStops)
{
    UDPPeer receiver;
    ASSERT_TRUE (receiver.bind ("127.0.0.1", 0));

    LogRecorder log;
    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    const auto linesBefore = log.snapshot().size();
    // Port 0 stops the thread, returns false and logs nothing.
    EXPECT_FALSE (endpoint.connectToPort (0));
    EXPECT_FALSE (endpoint.isThreadRunning());
    EXPECT_EQ (log.snapshot().size(), linesBefore) << "stopping logs nothing";

    // The socket is closed: a socket without address reuse can take the port.
    {
        // The taker sits in its own scope, so it closes before the endpoint binds the port again.
        UDPPeer taker;
        EXPECT_TRUE (taker.bind ("0.0.0.0", port));
    }

    // Frames queued while unbound are dropped at once, not sent after a later bind.
    EXPECT_FALSE (endpoint.addToTXQueue (frameTo ("127.0.0.1", receiver.localPort(), bytesOf ("stale"))));
    ASSERT_TRUE (endpoint.connectToPort (port));
    // Nothing arrives after the rebind, so the refused frame was not kept.
    EXPECT_FALSE (receiver.receive (quietMs).has_value());

    ASSERT_TRUE (endpoint.addToTXQueue (frameTo ("127.0.0.1", receiver.localPort(), bytesOf ("fresh"))));
    const auto got = receiver.receive (waitMs);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->bytes, bytesOf ("fresh"));
}

namespace
{
    // What JUCE itself logs, such as its line for a thread it kills.
    class JuceLogRecorder : public Logger
    {
    public:
        // The recorder becomes JUCE's current logger for its lifetime and restores the previous
        // logger when destroyed.
        JuceLogRecorder() : previous (Logger::getCurrentLogger()) { Logger::setCurrentLogger (this); }
        ~JuceLogRecorder() override { Logger::setCurrentLogger (previous); }

        bool contains (const String& line)
        {
            std::lock_guard<std::mutex> lock (mutex);
            return lines.contains (line);
        }

    private:
        void logMessage (const String& message) override
        {
            // JUCE may log from any thread, so each line is added under the lock.
            std::lock_guard<std::mutex> lock (mutex);
            lines.add (message);
        }

        Logger* previous;
        std::mutex mutex;
        StringArray lines;
    };

    // An analyser that, given "hold", stays inside until the test lets it go: a turn of
    // the loop that outlasts any time-out a stop might have.
    class HoldingEndpoint : public QKUDP
    {
    public:
        using QKUDP::QKUDP;
        // release comes first, so an analyser still held returns and disconnect does not wait out
        // its 120 s hold.
        ~HoldingEndpoint() override { release(); disconnect(); }

        // Any datagram other than exactly "hold" returns at once. "hold" waits up to 4 × waitMs =
        // 120 s, and left records whether a release, not the time-out, ended the wait.
        bool analyzeRXFrame (QKComFrame* frame) override
        {
            if (frame->data.getSize() != 4 || std::memcmp (frame->bytes(), "hold", 4) != 0)
                return true;
            std::unique_lock<std::mutex> lock (mutex);
            entered = true;
            changed.notify_all();
            // The predicate form also catches a release that came before the wait started.
            changed.wait_for (lock, std::chrono::milliseconds (4 * waitMs), [this] { return released; });
            left = released;
            return true;
        }

        bool waitUntilEntered()
        {
            std::unique_lock<std::mutex> lock (mutex);
            return changed.wait_for (lock, std::chrono::milliseconds (waitMs), [this] { return entered; });
        }

        void release()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                released = true;
            }
            changed.notify_all();
        }

        bool leftWhenReleased()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return left;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, left = false;
    };
}

// A stop while the thread is held inside its turn for longer than a second waits for
// the turn to end, says so in the log, and kills nothing.
TEST_F (UDPEndpoint, StopWaitsForATurnThatOutlastsASecond)
{
    LogRecorder log;
    JuceLogRecorder juceLog;
    HoldingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    auto peer = peerAt ("127.0.0.1");
    ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, bytesOf ("hold")));
    ASSERT_TRUE (endpoint.waitUntilEntered());

    // This is the exact line the stop must log while the turn is still running.
    const String stillRunning = "UDP RX thread on port " + String (port) + " still running 1000 ms after the stop request";
    // The releaser lets the turn end only once the line is logged, so the stop is still waiting
    // past 1000 ms. If the line never comes, the release still happens after 60 s so the stop can
    // return.
    std::thread releaser ([&]
    {
        log.waitFor (stillRunning, 2 * waitMs);
        endpoint.release();
    });

    // disconnect blocks on the test thread until the held turn ends.
    EXPECT_TRUE (endpoint.disconnect());
    releaser.join();

    EXPECT_FALSE (endpoint.isThreadRunning());
    EXPECT_TRUE (endpoint.leftWhenReleased()) << "the analyser ran to its end";
    EXPECT_TRUE (log.contains (stillRunning));
    EXPECT_TRUE (log.snapshot().joinIntoString ("\n").contains ("UDP RX thread on port " + String (port) + " stopped after "));
    EXPECT_FALSE (juceLog.contains ("!! killing thread by force !!"));

    // The endpoint works again after such a stop.
    RecordingEndpoint again (port);
    // A new endpoint on the same port binds and receives, so the stopped one let the port go.
    ASSERT_TRUE (again.connectToPort (port));
    ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, bytesOf ("after")));
    ASSERT_TRUE (again.waitForCount (1));
}

// A read that fails is logged as one and the loop goes on; an empty datagram is no
// failure and reaches no analyser.
TEST_F (UDPEndpoint, FailedReadIsLoggedAndToldApartFromAnEmptyDatagram)
{
    // The read-failed line must appear only in the socket-error row, and the wait-failed line in
    // neither.
    const String readFailed = "UDP RX read failed on port " + String (port);
    const String waitFailed = "UDP RX wait failed on port " + String (port);

    struct Row { const char* what; bool socketError; };
    const Row rows[] = {
        { "an empty datagram", false },
        { "a socket error pending", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        LogRecorder log;
        RecordingEndpoint endpoint (port);
        ASSERT_TRUE (endpoint.connectToPort (port));
        auto peer = peerAt ("127.0.0.1");

        if (row.socketError)
        {
            // With IP_RECVERR the "port unreachable" for a datagram the endpoint sent
            // becomes an error of its socket, which the next read returns.
            const int on = 1;
            ASSERT_EQ (setsockopt (endpoint.getSocketHandle(), IPPROTO_IP, IP_RECVERR, &on, sizeof (on)), 0);
            // A freshly found free port has no listener, so a datagram sent to it draws the
            // unreachable error.
            const int closedPort = testnet::freeUdpPort();
            ASSERT_TRUE (endpoint.addToTXQueue (frameTo ("127.0.0.1", closedPort, bytesOf ("anyone?"))));
            // The failure is awaited before "next" is sent, so the error is read before the good
            // datagram.
            ASSERT_TRUE (log.waitFor (readFailed));
        }
        else
        {
            // A zero-length datagram.
            ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, {}));
        }

        // In both rows only "next" may reach the analyser; the empty datagram must not.
        ASSERT_TRUE (peer->sendTo ("127.0.0.1", port, bytesOf ("next")));
        ASSERT_TRUE (endpoint.waitForCount (1));
        const auto got = endpoint.snapshot();
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].bytes, bytesOf ("next"));
        EXPECT_EQ (log.contains (readFailed), row.socketError);
        EXPECT_FALSE (log.contains (waitFailed));
    }
}

// The socket holds a burst of a full Art-Net input: 4 MiB, or the log says what the
// system granted instead.
TEST_F (UDPEndpoint, ReceiveBufferIsFourMebibytesOrTheCapIsLogged)
{
    LogRecorder log;
    RecordingEndpoint endpoint (port);
    ASSERT_TRUE (endpoint.connectToPort (port));

    // Linux reports twice what it grants.
    const int granted = endpoint.getReceiveBufferSize() / 2;
    // For example, a reported 2,097,152 gives 1,048,576 granted, below the 4 MiB target, so the
    // log must name 1048576 bytes granted of the target.
    if (granted >= QKUDP::receiveBufferBytes)
        SUCCEED();
    else
        EXPECT_TRUE (log.contains ("UDP RX buffer on port " + String (port) + ": " + String (granted)
                                   + " bytes granted of " + String (QKUDP::receiveBufferBytes)));
    // Whatever the cap, more than 64 KiB must be granted.
    EXPECT_GT (granted, 65536);
}

namespace
{
    bool readable (const QKWakePipe& pipe)
    {
        // poll with a zero time-out checks for a readable byte without blocking and without
        // reading it.
        pollfd p { pipe.fd(), POLLIN, 0 };
        return poll (&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    }

    int bytesWaiting (const QKWakePipe& pipe)
    {
        // It reads up to 64 bytes, draining the pipe, and returns how many there were; a failed
        // read counts as 0.
        char buffer[64];
        const auto n = read (pipe.fd(), buffer, sizeof (buffer));
        return n > 0 ? (int) n : 0;
    }
}

// A sleeper that has consumed the pipe must be woken by the next signal, whatever came
// before: a signal racing the consume once left the flag set over an empty pipe, and
// from then on every frame waited for the poll's one-second time-out.
TEST (UDPWakePipe, ASignalAfterAnyConsumeWakesTheSleeper)
{
    struct Case
    {
        const char* name;
        std::function<void (QKWakePipe&)> before;
    };

    const Case cases[] = {
        { "a signal consumed",              [] (QKWakePipe& w) { w.signal(); w.consume(); } },
        { "a signal racing the consume",    [] (QKWakePipe& w) { w.signal(); w.consume ([&w] { w.signal(); }); } },
        { "two signals racing the consume", [] (QKWakePipe& w) { w.signal(); w.consume ([&w] { w.signal(); w.signal(); }); } },
        { "a stop signal left over",        [] (QKWakePipe& w) { w.forceSignal(); w.consume(); } },
        { "nothing yet",                    [] (QKWakePipe&) {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QKWakePipe wake;
        ASSERT_TRUE (wake.ok());
        c.before (wake);
        bytesWaiting (wake); // a spare byte only wakes the sleeper once more

        // After the drain, one signal must leave the pipe readable.
        wake.signal();
        EXPECT_TRUE (readable (wake));
    }
}

TEST (UDPWakePipe, ABurstOfSignalsWritesOneByte)
{
    QKWakePipe wake;
    ASSERT_TRUE (wake.ok());
    EXPECT_FALSE (readable (wake));
    // A hundred signals leave one byte. After a consume, the next signal writes exactly one again.
    for (int i = 0; i < 100; ++i)
        wake.signal();
    EXPECT_EQ (bytesWaiting (wake), 1);

    wake.consume();
    wake.signal();
    EXPECT_EQ (bytesWaiting (wake), 1);
}
