// Receive cost of the Art-Net endpoint: a peer in a namespace of its own streams ArtDmx for
// 512 universes at 44 frames a second for ten seconds to the tool's endpoint and, datagram
// for datagram, to a bare socket loop that only counts. Prints frames received and lost and
// each receiving thread's CPU time (getrusage of the thread itself, taken when a probe
// datagram arrives before and after the stream), with the goal beside each figure. The bare
// loop gets the same receive buffer as the endpoint, so the CPU ratio is the endpoint's own
// cost. Asserts nothing; the exit code is 0 when every goal is met. Run it through
// tools/bench-artnet.sh, which keeps it inside a private network namespace.

#include <JuceHeader.h>
#include "QKArtNet.h"
#include "QKDMXUniverse.h"
#include "sim/ArtNetPeerNetwork.h"
#include "sim/TestNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
    constexpr int universes = 512;
    constexpr int framesPerSecond = 44;
    constexpr int seconds = 10;
    constexpr int idleSeconds = 2;
    constexpr int toolPort = 6454;
    constexpr int barePort = 6455;
    constexpr int probes = 3;   // before the idle time, at the start and at the end of the stream

    constexpr double goalCpuRatio = 1.2;
    constexpr int goalLost = 0;
    constexpr double goalIdleWakeupsPerSecond = 2.0; // the address refresh once a second

    double cpuSeconds (const rusage& r)
    {
        return (double) (r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (double) (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    }

    rusage threadUsage()
    {
        rusage r {};
        getrusage (RUSAGE_THREAD, &r);
        return r;
    }

    // "QKPROBE" and the probe's number.
    int probeNumber (const uint8* d, size_t n)
    {
        return n == 8 && std::memcmp (d, "QKPROBE", 7) == 0 ? d[7] : -1;
    }

    bool isArtDmx (const uint8* d, size_t n)
    {
        return n >= 18 && std::memcmp (d, "Art-Net", 8) == 0 && d[8] == 0x00 && d[9] == 0x50;
    }

    struct Counts
    {
        std::atomic<int> dmx { 0 };
        rusage at[probes] {};
        std::atomic<int> probesSeen { 0 };

        void probe (int number)
        {
            if (number >= 0 && number < probes)
            {
                at[number] = threadUsage();
                probesSeen = number + 1;
            }
        }
    };

    // The system's endpoint, with a hook that counts and reads its thread's CPU time at probes.
    class MeasuredArtNet : public QKArtNet
    {
    public:
        using QKArtNet::QKArtNet;
        ~MeasuredArtNet() override { disconnect(); }

        bool analyzeRXFrame (QKComFrame* frame) override
        {
            const auto* d = frame->bytes();
            const size_t n = frame->data.getSize();
            if (const int p = probeNumber (d, n); p >= 0)
            {
                counts.probe (p);
                return true;
            }
            if (isArtDmx (d, n))
                ++counts.dmx;
            return QKArtNet::analyzeRXFrame (frame);
        }

        Counts counts;
    };

    // Both receivers run on one CPU, so that whatever else the machine does meets them alike
    // and the ratio of their CPU times measures their own work: the last CPU this process may use.
    int receiverCpu()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (sched_getaffinity (0, sizeof (set), &set) != 0)
            return -1;
        int last = -1;
        for (size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET (c, &set))
                last = (int) c;
        return last;
    }

    void pinCallingThread (int cpu)
    {
        if (cpu < 0)
            return;
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET ((size_t) cpu, &set);
        pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
    }

    // Voluntary context switches of the calling thread: how often it went to sleep.
    long wakeups (const rusage& r) { return r.ru_nvcsw; }

    // The kernel's count of datagrams dropped for a full receive buffer, in this namespace.
    long rcvbufErrors()
    {
        std::ifstream snmp ("/proc/net/snmp");
        std::string header, values;
        while (std::getline (snmp, header) && std::getline (snmp, values))
        {
            if (header.rfind ("Udp:", 0) != 0)
                continue;
            std::istringstream h (header), v (values);
            std::string name, value;
            while (h >> name && v >> value)
                if (name == "RcvbufErrors")
                    return std::stol (value);
        }
        return -1;
    }

    // A plain socket with the receive buffer the endpoint has (Linux reports twice the size set).
    void bareReceiver (const std::string& address, int bufferSize, int cpu, Counts& counts, std::atomic<bool>& stop, std::atomic<bool>& ready)
    {
        pinCallingThread (cpu);
        const int fd = socket (AF_INET, SOCK_DGRAM, 0);
        const int size = bufferSize;
        if (setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof (size)) != 0)
            setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (barePort);
        inet_pton (AF_INET, address.c_str(), &a.sin_addr);
        if (bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
        {
            std::perror ("bare receiver bind");
            close (fd);
            return;
        }
        ready = true;

        uint8 buffer[1536];
        while (! stop)
        {
            pollfd p { fd, POLLIN, 0 };
            if (poll (&p, 1, 100) != 1)
                continue;
            const auto n = recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                continue;
            if (const int number = probeNumber (buffer, (size_t) n); number >= 0)
                counts.probe (number);
            else if (isArtDmx (buffer, (size_t) n))
                ++counts.dmx;
        }
        close (fd);
    }

    std::vector<uint8> artDmx (int universe, int frame)
    {
        std::vector<uint8> p (18 + 512, (uint8) (frame + universe));
        std::memcpy (p.data(), "Art-Net", 8);
        p[8] = 0x00; p[9] = 0x50; p[10] = 0; p[11] = 14;
        p[12] = (uint8) frame; p[13] = 0;
        p[14] = (uint8) universe; p[15] = (uint8) (universe >> 8);
        p[16] = 0x02; p[17] = 0x00;
        return p;
    }

    std::vector<uint8> probe (int number)
    {
        std::vector<uint8> p { 'Q', 'K', 'P', 'R', 'O', 'B', 'E', (uint8) number };
        return p;
    }

    // Evenly spread: datagram k leaves at k / (universes x fps) seconds after the start.
    struct StreamResult
    {
        int sent = 0;
        int sendFailures = 0;
        double seconds = 0;
    };

    StreamResult stream (testnet::UDPPeer& peer, const std::string& tool)
    {
        StreamResult r;
        const int total = universes * framesPerSecond * seconds;
        const double interval = 1.0 / (universes * framesPerSecond);
        const auto start = std::chrono::steady_clock::now();

        for (int k = 0; k < total; ++k)
        {
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                         std::chrono::duration<double> (k * interval));
            std::this_thread::sleep_until (due);
            const auto bytes = artDmx (k % universes, k / universes);
            r.sendFailures += peer.sendTo (tool, toolPort, bytes) ? 0 : 1;
            r.sendFailures += peer.sendTo (tool, barePort, bytes) ? 0 : 1;
            ++r.sent;
        }
        r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return r;
    }

    void pump (int ms)
    {
        MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }
}

int main()
{
    MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    int result = 0;
    {
        PeerNetwork net (60);
        if (! net.readyForBench())
            return 2;

        DMXUniverses received;
        MeasuredArtNet endpoint (&received, toolPort);
        const int cpu = receiverCpu();
        if (cpu >= 0 && cpu < 32)
            endpoint.setAffinityMask ((uint32) 1 << cpu);
        if (! endpoint.connectToPort (toolPort))
        {
            std::fprintf (stderr, "cannot bind the endpoint\n");
            return 2;
        }

        const int endpointBuffer = endpoint.getReceiveBufferSize();
        Counts bare;
        std::atomic<bool> stopBare { false }, bareReady { false };
        std::thread bareThread (bareReceiver, net.toolAddress.toStdString(), endpointBuffer / 2, cpu,
                                std::ref (bare), std::ref (stopBare), std::ref (bareReady));
        while (! bareReady)
            Thread::sleep (1);

        const long dropsBefore = rcvbufErrors();
        std::atomic<bool> streamDone { false };
        StreamResult sent;
        std::thread sender ([&]
        {
            net.asPeer ([&] (testnet::UDPPeer& peer, const std::string& tool)
            {
                const auto probeBoth = [&] (int n) { peer.sendTo (tool, toolPort, probe (n)); peer.sendTo (tool, barePort, probe (n)); };
                probeBoth (0);
                Thread::sleep (idleSeconds * 1000);
                probeBoth (1);
                sent = stream (peer, tool);
                Thread::sleep (200);
                probeBoth (2);
            });
            streamDone = true;
        });

        // The message thread runs as in the program: the endpoint's 1 s timer ages universes.
        while (! streamDone)
            pump (20);
        sender.join();
        pump (300);
        const long drops = rcvbufErrors() - dropsBefore;
        stopBare = true;
        bareThread.join();

        int filled = 0, fps0 = 0;
        {
            const ScopedLock sl (received.getLock());
            for (auto* u : received)
                filled += u->sourceAddress.isNotEmpty() ? 1 : 0;
            fps0 = received[0]->fps;
        }

        if (endpoint.counts.probesSeen < probes || bare.probesSeen < probes)
        {
            std::fprintf (stderr, "probes lost (endpoint %d, bare %d of %d): no CPU figures\n",
                          endpoint.counts.probesSeen.load(), bare.probesSeen.load(), probes);
            result = 1;
        }

        const auto row = [&] (const char* name, Counts& c)
        {
            const double seconds = cpuSeconds (c.at[2]) - cpuSeconds (c.at[1]);
            const int got = c.dmx;
            std::printf ("%-22s %10d %8d %7.3f%% %12.3f %14.2f\n", name, got, sent.sent - got,
                         100.0 * (sent.sent - got) / std::max (1, sent.sent), seconds, 1e6 * seconds / std::max (1, got));
            return seconds;
        };

        std::printf ("Art-Net receive: %d universes x %d frames/s x %d s = %d ArtDmx of 530 bytes to each receiver\n",
                     universes, framesPerSecond, seconds, universes * framesPerSecond * seconds);
        std::printf ("sent %d to each in %.2f s (%.0f datagrams/s each), %d send failures\n",
                     sent.sent, sent.seconds, sent.sent / std::max (0.001, sent.seconds), sent.sendFailures);
        std::printf ("receive buffer (as the kernel reports it): endpoint %d bytes, bare loop the same; both receivers on CPU %d\n",
                     endpointBuffer, cpu);
        std::printf ("%-22s %10s %8s %8s %12s %14s\n", "receiver", "received", "lost", "lost", "thread CPU s", "CPU us/frame");
        const double tool = row ("tool endpoint thread", endpoint.counts);
        const double plain = row ("bare socket loop", bare);
        const int lost = sent.sent - endpoint.counts.dmx;
        const double ratio = tool / std::max (1e-6, plain);
        const double idle = cpuSeconds (endpoint.counts.at[1]) - cpuSeconds (endpoint.counts.at[0]);
        const double idleWakeups = (double) (wakeups (endpoint.counts.at[1]) - wakeups (endpoint.counts.at[0])) / idleSeconds;
        const bool allSent = sent.sendFailures == 0;

        const auto verdict = [] (bool met) { return met ? "met" : "NOT MET"; };
        std::printf ("kernel RcvbufErrors during the stream (both receivers): %ld\n", drops);
        std::printf ("%-44s %10s   %-12s %s\n", "figure", "measured", "goal", "");
        std::printf ("%-44s %10d   %-12s %s\n", "ArtDmx lost by the endpoint", lost, "0", verdict (lost <= goalLost && allSent));
        std::printf ("%-44s %10.2f   %-12s %s\n", "CPU ratio endpoint / bare loop", ratio, "<= 1.20", verdict (ratio <= goalCpuRatio));
        std::printf ("%-44s %10.1f   %-12s %s\n", "endpoint wake-ups a second without traffic", idleWakeups, "<= 2", verdict (idleWakeups <= goalIdleWakeupsPerSecond));
        std::printf ("endpoint thread without traffic: %.3f s CPU in %d s (%.2f%% of a core)\n",
                     idle, idleSeconds, 100.0 * idle / idleSeconds);
        std::printf ("received universes filled: %d of %d; universe 0 rate %d fps (after 300 ms of silence)\n",
                     filled, universes, fps0);

        if (lost > goalLost || ! allSent || ratio > goalCpuRatio || idleWakeups > goalIdleWakeupsPerSecond)
            result = result != 0 ? result : 3;
    }
    DeletedAtShutdown::deleteAll();
    MessageManager::deleteInstance();
    return result;
}
