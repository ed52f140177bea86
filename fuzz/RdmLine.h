#pragma once

// A USB line's port driven as the 5 ms pass drives it: line settings, the bytes that arrived
// while the receive window is open (each read restarts it), the state machine, the write.
#include "FuzzSupport.h"
#include "QKRDMPort.h"

#include <cstring>

namespace qkfuzz
{
    struct RdmLine
    {
        QKRDMPort port;
        uint32 now = 1000;
        std::vector<uint8_t> lastRequest;
        bool unanswered = false;   // a request went out and no bytes were handed in since

        RdmLine()
        {
            port.addDeviceIfNew (0x4D, 0x56, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0);
        }

        // One pass, stepMs after the last; bytes (maybe none) are what the line read meanwhile.
        void pass (uint32 stepMs, const std::vector<uint8_t>* bytes)
        {
            now += stepMs;
            port.setLineMode (true, QKRDMPort::rdmBaudDivisor);
            if (port.isRXBusy (now) && bytes != nullptr && ! bytes->empty())
            {
                port.appendRX (bytes->data(), bytes->size());
                port.isRXBusy (now);
                port.rxStartTime = now;
            }
            port.stateHandler (now);
            if (port.txFrame.length > 0)
            {
                const auto n = jmin (port.txFrame.length, port.txFrame.capacity());
                lastRequest.assign (port.txFrame.bytes(), port.txFrame.bytes() + n);
                port.txFrame.length = 0;
                unanswered = true;
            }
        }

        // The bytes answer the port's next request: passes run until it has sent one (unless it
        // is idle, or a while has gone by), the bytes arrive 1 ms later, and the window closes, unless the
        // port has read them at once and sent its next request already.
        void answer (const std::vector<uint8_t>& bytes)
        {
            for (int i = 0; i < 15 && ! unanswered && port.busy; ++i)
                pass (10, nullptr);
            unanswered = false;
            pass (1, &bytes);
            if (! unanswered)
                pass (60, nullptr);
        }

        // Passes until the port is idle again, at most maxPasses of them.
        void settle (uint32 stepMs, int maxPasses)
        {
            for (int i = 0; i < maxPasses && port.busy; ++i)
                pass (stepMs, nullptr);
        }

        // The bytes a line that echoes hands back: the break's zero byte and the request.
        std::vector<uint8_t> withEcho (const std::vector<uint8_t>& reply) const
        {
            std::vector<uint8_t> out { 0 };
            out.insert (out.end(), lastRequest.begin(), lastRequest.end());
            out.insert (out.end(), reply.begin(), reply.end());
            return out;
        }
    };

    // Makes an RDM message's checksum add up, so that the fuzzer reaches what reads the data.
    inline void fixRdmChecksum (std::vector<uint8_t>& m)
    {
        if (m.size() < 3 || m[0] != 0xCC)
            return;
        const size_t length = m[2];
        if (length < 3 || length + 2 > m.size())
            return;
        uint16 sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = (uint16) (sum + m[i]);
        m[length] = (uint8) (sum >> 8);
        m[length + 1] = (uint8) sum;
    }
}
