#pragma once

#include "sim/SimRdmLine.h"
#include "sim/TolvoBench.h"

#include <set>

// The core on a simulated bus with one Tolvo interface whose line carries a SimRdmLine.
// Construct, check ready(), add fixtures to `line`, then call start().
class RdmLineBench
{
public:
    explicit RdmLineBench (SimCollision mode = SimCollision::BadChecksum) : line (mode) {}

    ::testing::AssertionResult ready() const { return bench.ready(); }

    // Plugs the interface with the line attached and finds it.
    bool start()
    {
        usb = &bench.bus.plug ("TLV00001");
        usb->attach (line);
        bench.findInterfaces();
        intf = bench.tolvoAt (0);
        port = intf != nullptr ? intf->ports[0] : nullptr;
        return port != nullptr;
    }

    // Runs the pass until the interface is no longer busy; false when maxMs went by first.
    bool runUntilIdle (uint32 maxMs)
    {
        bench.tick(); // the request is taken in the next pass
        return bench.tickUntil ([this] { return ! intf->isRdmBusy(); }, maxMs);
    }

    bool discover (uint32 maxMs = 600000)
    {
        intf->discoveryStart (bench.now);
        return runUntilIdle (maxMs);
    }

    // UIDs of the records of the port, as numbers.
    std::set<uint64_t> foundUids() const
    {
        std::set<uint64_t> uids;
        for (auto* d : port->devices)
            uids.insert (simUidNumber ({ d->uid[0], d->uid[1], d->uid[2], d->uid[3], d->uid[4], d->uid[5] }));
        return uids;
    }

    // The frames the port wrote after a break, in order (the breaks left out).
    std::vector<std::vector<uint8_t>> frames() const
    {
        std::vector<std::vector<uint8_t>> out;
        const auto& w = usb->writes();
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i].isBreak() && w[i + 1].divisor == 12)
                out.push_back (w[i + 1].bytes);
        return out;
    }

    // Times on the bus clock of those frames.
    std::vector<uint32_t> frameTimes() const
    {
        std::vector<uint32_t> out;
        const auto& w = usb->writes();
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i].isBreak() && w[i + 1].divisor == 12)
                out.push_back (w[i + 1].atMs);
        return out;
    }

    void clearFrames() { usb->clearWrites(); }

    qktest::LogCapture log; // first, so that it outlives the bench
    SimRdmLine line;        // outlives the bus that points to it
    TolvoBench bench;
    SimD2XXDevice* usb = nullptr;
    QKTolvoRDMInterface* intf = nullptr;
    QKRDMPort* port = nullptr;
};
