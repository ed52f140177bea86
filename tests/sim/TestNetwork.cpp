/*
 * Keeps socket tests inside a private Linux network namespace and gives them a few helpers.
 * whyNotPrivateNetwork checks the namespace, the IPv4 addresses and the routing table. Topology
 * runs `ip` commands and replays their undos in reverse when destroyed. runInNamespace moves one
 * worker thread into a named namespace, and UDPPeer wraps a blocking POSIX datagram socket whose
 * receive polls with a timeout.
 */
#include "TestNetwork.h"

#include <JuceHeader.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace testnet
{
    namespace
    {
        bool isAllowedAddress (in_addr_t networkOrder)
        {
            const uint32_t a = ntohl (networkOrder);
            const bool loopback = (a >> 24) == 127;
            const bool benchmarking = (a & 0xfffe0000u) == 0xc6120000u; // 198.18.0.0/15
            return loopback || benchmarking;
        }

        bool runIp (const std::string& args, std::string& output)
        {
            // Arguments are split on single spaces with no quoting, so no argument can hold a
            // space.
            StringArray command;
            command.add ("ip");
            command.addTokens (String (args), " ", "");
            command.removeEmptyStrings();

            ChildProcess process;
            if (! process.start (command, ChildProcess::wantStdOut | ChildProcess::wantStdErr))
            {
                output = "cannot start ip";
                return false;
            }

            // Output is read until the pipe closes, then the process gets up to 10 s to exit;
            // stdout and stderr together become the error text for Topology.
            output = process.readAllProcessOutput().toStdString();
            process.waitForProcessToFinish (10000);
            return process.getExitCode() == 0;
        }
    }

    std::string whyNotPrivateNetwork()
    {
       #if JUCE_LINUX
        struct stat own {};
        if (stat ("/proc/self/ns/net", &own) != 0)
            return "cannot read this process's network namespace; run the tests through tools/netns-run.sh as root";

        // The first namespace of the kernel always has this inode number.
        constexpr ino_t initialNetNamespace = 0xEFFFFFF9;
        // Namespaces are compared by the inode of their /proc link.
        if (own.st_ino == initialNetNamespace)
            return "this process runs in the host's network namespace; socket tests run only through tools/netns-run.sh";

        struct stat init {};
        // Both inode and device must match for the two namespaces to be the same; if PID 1 cannot
        // be read, this check is skipped.
        if (stat ("/proc/1/ns/net", &init) == 0 && own.st_ino == init.st_ino && own.st_dev == init.st_dev)
            return "this process shares PID 1's network namespace; socket tests run only through tools/netns-run.sh";

        struct ifaddrs* list = nullptr;
        if (getifaddrs (&list) != 0)
            return "cannot list network addresses";

        std::string foreign;
        // Entries without an IPv4 address are skipped, and foreign ends up with the last interface
        // that fails the check.
        for (auto* i = list; i != nullptr; i = i->ifa_next)
            if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
                if (! isAllowedAddress (reinterpret_cast<sockaddr_in*> (i->ifa_addr)->sin_addr.s_addr))
                    foreign = i->ifa_name;

        freeifaddrs (list);

        if (! foreign.empty())
            return "interface " + foreign + " holds an address outside 127/8 and 198.18.0.0/15; refusing to open sockets";

        // A default route could lead out of the namespace.
        const auto routes = StringArray::fromLines (File ("/proc/net/route").loadFileAsString());
        // Row 0 is the header, and column 1 is the destination in hex, so 00000000 marks a default
        // route.
        for (int i = 1; i < routes.size(); ++i)
        {
            auto columns = StringArray::fromTokens (routes[i], true);
            if (columns.size() > 2 && columns[1] == "00000000")
                return "this network namespace has a default route; refusing to open sockets";
        }

        return {};
       #else
        return "socket tests need Linux network namespaces (tools/netns-run.sh)";
       #endif
    }

    Topology::~Topology()
    {
        std::string ignored;
        // Undos run newest first, and a failing undo does not stop the rest.
        for (auto it = undos.rbegin(); it != undos.rend(); ++it)
            runIp (*it, ignored);
    }

    bool Topology::add (const std::string& args, const std::string& undo)
    {
        std::string ignored;
        // The undo's result is ignored, since it fails whenever nothing is left over.
        runIp (undo, ignored);

        if (! run (args))
            return false;

        // The undo is recorded only once args succeeded, so a failed step is never undone.
        undos.push_back (undo);
        return true;
    }

    bool Topology::run (const std::string& args)
    {
        std::string output;
        if (runIp (args, output))
            return true;

        lastError = "ip " + args + " failed: " + output;
        return false;
    }

    bool runInNamespace (const std::string& name, const std::function<void()>& fn)
    {
       #if JUCE_LINUX
        bool entered = false;

        // entered is written by the worker and read only after the join, so the reference stays
        // valid and needs no lock.
        std::thread worker ([&]
        {
            const int nsFd = open (("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0)
                return;

            // Only this thread moves; the rest of the process stays where it is.
            entered = setns (nsFd, CLONE_NEWNET) == 0;
            // Closing the descriptor after setns leaves the thread in the namespace.
            close (nsFd);

            if (entered)
                fn();
        });

        // This blocks for the whole of fn, so the caller's thread waits as long as fn runs.
        worker.join();
        return entered;
       #else
        (void) name;
        (void) fn;
        return false;
       #endif
    }

    // fd stays -1 when socket fails, and each method then returns its failure value.
    UDPPeer::UDPPeer() : fd (socket (AF_INET, SOCK_DGRAM, 0)) {}

    UDPPeer::~UDPPeer()
    {
        if (fd >= 0)
            close (fd);
    }

    bool UDPPeer::bind (const std::string& address, int port)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        // Only numeric IPv4 addresses parse; a host name makes bind return false.
        if (inet_pton (AF_INET, address.c_str(), &addr.sin_addr) != 1)
            return false;

        return fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) == 0;
    }

    int UDPPeer::localPort() const
    {
        sockaddr_in addr {};
        socklen_t len = sizeof (addr);
        if (fd < 0 || getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len) != 0)
            return -1;
        return ntohs (addr.sin_port);
    }

    bool UDPPeer::sendTo (const std::string& address, int port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        if (fd < 0 || inet_pton (AF_INET, address.c_str(), &addr.sin_addr) != 1)
            return false;

        const auto sent = sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
        // A send shorter than the vector counts as failure.
        return sent == (ssize_t) bytes.size();
    }

    std::optional<Datagram> UDPPeer::receive (int timeoutMs)
    {
        pollfd pfd { fd, POLLIN, 0 };
        // A timeout or poll error both give nullopt.
        if (fd < 0 || poll (&pfd, 1, timeoutMs) != 1)
            return std::nullopt;

        Datagram d;
        // 65536 bytes fits any UDP payload; the vector is trimmed to the received length below.
        d.bytes.resize (65536);
        sockaddr_in from {};
        socklen_t len = sizeof (from);
        const auto n = recvfrom (fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*> (&from), &len);
        if (n < 0)
            return std::nullopt;

        char text[INET_ADDRSTRLEN] = {};
        inet_ntop (AF_INET, &from.sin_addr, text, sizeof (text));
        d.bytes.resize ((size_t) n);
        d.fromAddress = text;
        d.fromPort = ntohs (from.sin_port);
        return d;
    }

    int freeUdpPort()
    {
        UDPPeer probe;
        // Port 0 lets the kernel choose a port; the probe closes on return, so the port may be
        // taken again before use.
        return probe.bind ("0.0.0.0", 0) ? probe.localPort() : -1;
    }
}
