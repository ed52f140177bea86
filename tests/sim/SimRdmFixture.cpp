/*
 * Simulates one RDM responder on a serial line for tests. hear() takes each host write with its
 * baud divisor: it notes a break sent at the break divisor, decodes the packet that follows at the
 * data divisor, and sends it through handleRequest either to discovery handling or to the per-PID
 * get/set handlers the constructor registers. Replies are framed by sendReply and simRdmEncode,
 * then pass through emit, which applies any fault set for that PID and reply count and queues them
 * with a delay in pendingOutputs. hear returns that queue, and onLineWrite hands it to the line.
 * After an accepted enter-bootloader SET, writes go to a framed bootloader instead, which stores
 * flash bytes until a 0x36 frame leaves it.
 */
#include <algorithm>
#include "sim/SimRdmFixture.h"

namespace
{
    // Writes the high byte first, the order used by every multi-byte field in these frames.
    void put16 (std::vector<uint8_t>& out, uint16_t v)
    {
        out.push_back ((uint8_t) (v >> 8));
        out.push_back ((uint8_t) v);
    }

    // Reads two bytes, high byte first; the caller must make sure both bytes exist.
    uint16_t get16 (const uint8_t* p)
    {
        return (uint16_t) ((p[0] << 8) | p[1]);
    }

    // Checks only the device part, bytes 2 to 5, for all 0xFF; isAddressed checks the manufacturer
    // part separately.
    bool isBroadcastDevice (const SimRdmUid& u)
    {
        return u[2] == 0xFF && u[3] == 0xFF && u[4] == 0xFF && u[5] == 0xFF;
    }

    // Copies at most room bytes and adds no terminator. For example, a 40-character text with room
    // 32 yields 32 bytes.
    void putText (std::vector<uint8_t>& out, const std::string& text, size_t room)
    {
        out.insert (out.end(), text.begin(), text.begin() + (std::ptrdiff_t) std::min (text.size(), room));
    }
}

// Plain byte sum that wraps modulo 65536. For example, bytes 0xFF and 0x02 give 0x0101.
uint16_t simRdmChecksum (const uint8_t* bytes, size_t size)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = (uint16_t) (sum + bytes[i]);
    return sum;
}

std::vector<uint8_t> simRdmEncode (const SimRdmMessage& m)
{
    // Too much parameter data yields an empty vector instead of a frame.
    if (m.data.size() > SimRdm::maxParameterData)
        return {};

    std::vector<uint8_t> f;
    f.push_back (SimRdm::startCode);
    f.push_back (SimRdm::subStartCode);
    // The message length covers the 24 header bytes plus the data but not the checksum. For
    // example, 2 data bytes give 26, and the whole frame is then 28 bytes.
    f.push_back ((uint8_t) (24 + m.data.size()));
    f.insert (f.end(), m.destination.begin(), m.destination.end());
    f.insert (f.end(), m.source.begin(), m.source.end());
    f.push_back (m.transaction);
    f.push_back (m.portIdOrResponseType);
    f.push_back (m.messageCount);
    put16 (f, m.subDevice);
    f.push_back (m.commandClass);
    put16 (f, m.pid);
    f.push_back ((uint8_t) m.data.size());
    f.insert (f.end(), m.data.begin(), m.data.end());
    // The checksum covers every byte before it and is appended high byte first.
    put16 (f, simRdmChecksum (f.data(), f.size()));
    return f;
}

std::optional<SimRdmMessage> simRdmDecode (const std::vector<uint8_t>& f)
{
    // 26 bytes is the smallest possible frame: 24 header bytes and a 2-byte checksum with no data.
    if (f.size() < 26 || f[0] != SimRdm::startCode || f[1] != SimRdm::subStartCode)
        return std::nullopt;

    const size_t length = f[2];
    // The data length byte at offset 23 must agree with the message length, and the frame must be
    // exactly length plus 2 bytes, so any trailing bytes cause a rejection.
    if (length < 24 || f[23] != length - 24 || f.size() != length + 2)
        return std::nullopt;
    // The checksum sits directly after the counted bytes, at offset length.
    if (simRdmChecksum (f.data(), length) != get16 (f.data() + length))
        return std::nullopt;

    SimRdmMessage m;
    std::copy (f.begin() + 3, f.begin() + 9, m.destination.begin());
    std::copy (f.begin() + 9, f.begin() + 15, m.source.begin());
    m.transaction = f[15];
    m.portIdOrResponseType = f[16];
    m.messageCount = f[17];
    m.subDevice = get16 (f.data() + 18);
    m.commandClass = f[20];
    m.pid = get16 (f.data() + 21);
    m.data.assign (f.begin() + 24, f.begin() + (std::ptrdiff_t) length);
    return m;
}

// Packs the six UID bytes high byte first into a 48-bit number. For example, 01 02 00 00 00 05
// gives 0x010200000005.
uint64_t simUidNumber (const SimRdmUid& uid)
{
    uint64_t n = 0;
    for (auto b : uid)
        n = (n << 8) | b;
    return n;
}

// Reverses simUidNumber; only the low 48 bits survive, and higher bits are dropped.
SimRdmUid simUidFromNumber (uint64_t number)
{
    SimRdmUid uid {};
    for (int i = 5; i >= 0; --i, number >>= 8)
        uid[(size_t) i] = (uint8_t) number;
    return uid;
}

// Builds the preamble from 0xFE bytes, treating a negative count as zero, then adds the 0xAA
// separator. Each UID byte is then sent twice, once ORed with 0xAA and once with 0x55, so ANDing
// the pair gives the byte back. For example, 0x12 becomes 0xBA, 0x57, and 0xBA & 0x57 = 0x12. The
// result is 16 encoded bytes after the separator.
std::vector<uint8_t> simDubAnswer (const SimRdmUid& uid, int preambleBytes)
{
    std::vector<uint8_t> out ((size_t) std::max (0, preambleBytes), 0xFE);
    out.push_back (0xAA);

    std::vector<uint8_t> encoded;
    for (auto b : uid)
    {
        encoded.push_back ((uint8_t) (b | 0xAA));
        encoded.push_back ((uint8_t) (b | 0x55));
    }
    // The checksum is taken over the 12 encoded bytes, not over the raw UID, and is then encoded
    // the same way, high byte first.
    const uint16_t sum = simRdmChecksum (encoded.data(), encoded.size());
    for (uint8_t half : { (uint8_t) (sum >> 8), (uint8_t) sum })
    {
        encoded.push_back ((uint8_t) (half | 0xAA));
        encoded.push_back ((uint8_t) (half | 0x55));
    }
    out.insert (out.end(), encoded.begin(), encoded.end());
    return out;
}

// Handles two shapes. A full RDM frame, with its start code and at least 26 bytes, gets one added
// to the low checksum byte. Anything else is treated as a DUB answer.
void simBreakChecksum (std::vector<uint8_t>& bytes)
{
    if (bytes.size() >= 26 && bytes[0] == SimRdm::startCode)
    {
        // The message length byte is also the offset of the checksum, so sumAt + 1 is its low
        // byte.
        const size_t sumAt = (size_t) bytes[2];
        if (sumAt + 2 <= bytes.size())
            bytes[sumAt + 1] = (uint8_t) (bytes[sumAt + 1] + 1);
        return;
    }

    // Skips the 0xFE preamble. Without an 0xAA separator followed by at least 16 encoded bytes,
    // the bytes are left unchanged.
    size_t p = 0;
    while (p < bytes.size() && bytes[p] == 0xFE)
        ++p;
    if (p >= bytes.size() || bytes[p] != 0xAA || bytes.size() - p - 1 < 16)
        return;

    // Carry the sum of the encoded UID plus one, so the decoded checksum never matches.
    uint8_t* e = bytes.data() + p + 1;
    // e points at the 12 encoded UID bytes; adding one to their sum wraps at 0xFFFF.
    const uint16_t wrong = (uint16_t) (simRdmChecksum (e, 12) + 1);
    e[12] = (uint8_t) ((wrong >> 8) | 0xAA);
    e[13] = (uint8_t) ((wrong >> 8) | 0x55);
    e[14] = (uint8_t) (wrong | 0xAA);
    e[15] = (uint8_t) (wrong | 0x55);
}

//==============================================================================
SimRdmFixture::SimRdmFixture (const SimRdmUid& u) : uid (u)
{
    using namespace SimRdm;
    // Shared by the GET handlers that accept no parameter data; any data makes them NACK with a
    // format error.
    const auto empty = [] (const SimRdmMessage& r) { return r.data.empty(); };

    // The DEVICE_INFO GET builds 19 bytes of parameter data; no SET handler is registered for it.
    setParameter (pidDeviceInfo,
                  [this, empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);

                      // Root and sub-devices report the same sub-device count (E1.20 10.5.1).
                      const auto subCount = reportedSubDeviceCount.value_or ((uint16_t) subDevices.size());
                      std::vector<uint8_t> pd;
                      put16 (pd, d.protocolVersion);
                      put16 (pd, d.deviceModelId);
                      put16 (pd, d.productCategory);
                      // The 32-bit software version is split into two 16-bit halves, high half
                      // first.
                      put16 (pd, (uint16_t) (d.softwareVersionId >> 16));
                      put16 (pd, (uint16_t) d.softwareVersionId);
                      put16 (pd, d.dmxFootprint);
                      pd.push_back (d.currentPersonality);
                      pd.push_back (d.personalityCount);
                      // A zero footprint reports start address 0xFFFF instead of the stored
                      // address.
                      put16 (pd, d.dmxFootprint == 0 ? 0xFFFF : d.dmxStartAddress);
                      put16 (pd, subCount);
                      pd.push_back (d.sensorCount);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    setParameter (pidDeviceModelDescription,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      putText (pd, d.modelDescription, maxParameterData);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    setParameter (pidDmxPersonality,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      return SimRdmReply::ackWith ({ d.currentPersonality, d.personalityCount });
                  },
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      // The new personality must lie in 1..personalityCount. The footprint changes
                      // only when the personalities list has an entry for it, so a count above the
                      // list size leaves the footprint as it was.
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      const uint8_t n = r.data[0];
                      if (n < 1 || n > d.personalityCount)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      d.currentPersonality = n;
                      if (n <= d.personalities.size())
                          d.dmxFootprint = d.personalities[n - 1u].slots;
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidDmxPersonalityDescription,
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      const uint8_t n = r.data[0];
                      // The range is checked against the size of the personalities list, not
                      // against personalityCount.
                      if (n < 1 || n > d.personalities.size())
                          return SimRdmReply::nack (nrDataOutOfRange);
                      const auto& p = d.personalities[n - 1u];
                      std::vector<uint8_t> pd { n };
                      put16 (pd, p.slots);
                      // Three bytes are already used, by the number and the slot count, so the
                      // text gets whatever room remains.
                      putText (pd, p.description, maxParameterData - 3);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    setParameter (pidDmxStartAddress,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      put16 (pd, d.dmxFootprint == 0 ? 0xFFFF : d.dmxStartAddress);
                      return SimRdmReply::ackWith (pd);
                  },
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2)
                          return SimRdmReply::nack (nrFormatError);
                      const uint16_t address = get16 (r.data.data());
                      // Only addresses 1 to 512 are accepted; anything else NACKs with data out of
                      // range.
                      if (address < 1 || address > 512)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      d.dmxStartAddress = address;
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidSensorValue,
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      const uint8_t n = r.data[0];
                      // The sensor number must be below sensorCount.
                      if (n >= d.sensorCount)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      // Only sensor 0 is modelled; the others read 0.
                      const bool first = n == 0;
                      std::vector<uint8_t> pd { n };
                      for (int16_t v : { d.sensorPresent, d.sensorLowest, d.sensorHighest, d.sensorRecorded })
                          put16 (pd, first ? (uint16_t) v : 0);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    setParameter (pidIdentifyDevice,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      return SimRdmReply::ackWith ({ (uint8_t) (d.identify ? 1 : 0) });
                  },
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      // Only 0 (off) and 1 (on) are accepted.
                      if (r.data[0] > 1)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      d.identify = r.data[0] == 1;
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidMvSdOutPolarity,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      return SimRdmReply::ackWith ({ d.sdOutPolarity });
                  },
                  {});

    // Two bytes per setup parameter, the value in the first; the second repeats it,
    // the way the controller sends them.
    setParameter (pidMvSetup,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      // Each value goes out twice, so the reply is twice as long as setupValues.
                      for (auto v : d.setupValues)
                      {
                          pd.push_back (v);
                          pd.push_back (v);
                      }
                      return SimRdmReply::ackWith (pd);
                  },
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      // A SET needs exactly two bytes per value. Only the first byte of each pair
                      // is stored; the second is never checked.
                      if (r.data.size() != 2 * d.setupValues.size())
                          return SimRdmReply::nack (nrFormatError);
                      for (size_t i = 0; i < d.setupValues.size(); ++i)
                          d.setupValues[i] = r.data[2 * i];
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidMvNoDmxMode,
                  [empty] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      put16 (pd, d.noDmxMode);
                      return SimRdmReply::ackWith (pd);
                  },
                  [] (SimRdmDevice& d, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2)
                          return SimRdmReply::nack (nrFormatError);
                      // Any 16-bit value is accepted as is.
                      d.noDmxMode = get16 (r.data.data());
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidMvEfm8DeviceId,
                  [this] (SimRdmDevice&, const SimRdmMessage& r)
                  {
                      // The single request byte is required but not otherwise read. The reply is
                      // 16 zero bytes, then the device ID high byte first, then the derivative
                      // byte: 19 bytes in all.
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd (16, 0);
                      put16 (pd, mcuDeviceId);
                      pd.push_back (derivativeId);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    // SET only. A wrong length and a wrong guard value both NACK with data out of range.
    setParameter (pidMvEnterBootloader,
                  {},
                  [this] (SimRdmDevice&, const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2 || get16 (r.data.data()) != bootGuard)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      inBootloader = true; // the acknowledgement still goes out first
                      // Drops any bytes left from an earlier bootloader session.
                      bootBuffer.clear();
                      return SimRdmReply::ackWith ({});
                  });
}

// Frames begin with 0x24, and their second byte gives how many bytes follow the first two. For
// example, 24 03 30 12 34 is one complete 5-byte frame. Bytes before an 0x24 are thrown away, and
// an incomplete frame waits in bootBuffer for later writes.
void SimRdmFixture::hearBootloader (const std::vector<uint8_t>& bytes, uint16_t divisor)
{
    // At another speed the bootloader's UART sees no frames, only noise.
    if (divisor != SimRdm::bootDivisor)
    {
        bootBuffer.clear();
        return;
    }

    bootBuffer.insert (bootBuffer.end(), bytes.begin(), bytes.end());
    for (;;)
    {
        const auto start = std::find (bootBuffer.begin(), bootBuffer.end(), (uint8_t) 0x24);
        bootBuffer.erase (bootBuffer.begin(), start);
        if (bootBuffer.size() < 2 || bootBuffer.size() < (size_t) bootBuffer[1] + 2)
            return;
        const size_t size = (size_t) bootBuffer[1] + 2;
        std::vector<uint8_t> frame (bootBuffer.begin(), bootBuffer.begin() + (std::ptrdiff_t) size);
        bootBuffer.erase (bootBuffer.begin(), bootBuffer.begin() + (std::ptrdiff_t) size);
        // A zero-length frame has no command byte, so it is consumed without an answer.
        if (frame[1] > 0)
            bootFrame (frame);
    }
}

// Logs every frame and passes bootScript the frame with its 1-based count. A returned answer
// replaces Good; an empty result keeps Good.
void SimRdmFixture::bootFrame (const std::vector<uint8_t>& frame)
{
    bootFrames.push_back (frame);
    const uint8_t command = frame[2];

    auto answer = SimBootAnswer::Good;
    if (bootScript)
        if (auto scripted = bootScript (frame, (int) bootFrames.size()))
            answer = *scripted;

    // An identify with another MCU's ID is refused as the real bootloader does.
    if (answer == SimBootAnswer::Good && command == 0x30 && frame.size() >= 5
        && get16 (frame.data() + 3) != mcuDeviceId)
        answer = SimBootAnswer::DeviceIdError;

    if (answer == SimBootAnswer::Good)
    {
        // The address is read from bytes 3 and 4, high byte first; data for erase and write starts
        // at byte 5.
        const uint16_t address = frame.size() >= 5 ? get16 (frame.data() + 3) : 0;
        switch (command)
        {
            case 0x32: // erase, with optional data
            case 0x33: // write
                // Writes stop at the end of flash, and any bytes past it are dropped without an
                // error.
                for (size_t i = 5; i < frame.size() && address + (i - 5) < flash.size(); ++i)
                    flash[address + (i - 5)] = frame[i];
                break;
            case 0x37: // the first byte, written last; its check byte guards it
                // Needs exactly 5 bytes, with byte 4 equal to byte 3 XOR 0xFF. For example, 0x02
                // must come with 0xFD; anything else answers CrcError.
                if (frame.size() == 5 && (uint8_t) (frame[3] ^ 0xFF) == frame[4])
                    flash[0] = frame[3];
                else
                    answer = SimBootAnswer::CrcError;
                break;
            case 0x36:
                // Leaves the bootloader, so the next hear call takes the RDM path again.
                inBootloader = false;
                ++applicationStarts;
                break;
            default: // identify, setup, verify (the probe): nothing to store
                break;
        }
    }

    // Each answer except Silence maps to one status byte. It is queued directly rather than
    // through emit, so reply faults never touch bootloader answers.
    static const std::map<SimBootAnswer, uint8_t> bytes {
        { SimBootAnswer::Good, 0xA5 }, { SimBootAnswer::SendHeldBack, 0x91 }, { SimBootAnswer::RangeError, 0xA6 },
        { SimBootAnswer::DeviceIdError, 0xA7 }, { SimBootAnswer::CrcError, 0xA8 } };
    if (answer != SimBootAnswer::Silence)
        pendingOutputs.push_back ({ { bytes.at (answer) }, replyDelayMs });
}

// Replaces any earlier pair for the PID. An empty handler makes answer NACK that command class as
// unsupported.
void SimRdmFixture::setParameter (uint16_t pid, Handler get, Handler set)
{
    parameters[pid] = { std::move (get), std::move (set) };
}

// nth counts the replies formed for that PID, starting at 1. An entry with nth 0 applies to every
// reply that has no entry of its own, and a later call for the same key overwrites the earlier
// one.
void SimRdmFixture::fault (uint16_t pid, int nth, SimReplyFault kind)
{
    faults[{ pid, nth }] = kind;
}

std::vector<SimLineOutput> SimRdmFixture::hear (const std::vector<uint8_t>& bytes, uint16_t divisor)
{
    // Cleared on each call, so the result holds only the outputs caused by this write.
    pendingOutputs.clear();

    if (inBootloader)
    {
        breakSeen = false;
        hearBootloader (bytes, divisor);
        return std::move (pendingOutputs);
    }

    // A break shows up as a single 0x00 byte written at the break divisor; it produces no output.
    if (divisor == SimRdm::breakDivisor && bytes.size() == 1 && bytes[0] == 0x00)
    {
        breakSeen = true;
        return {};
    }

    // Without a break in front, or at another speed, the bytes are not a packet to us.
    const bool packet = breakSeen && divisor == SimRdm::dataDivisor;
    // The break flag counts only for the very next write; any other write in between clears it,
    // and the packet after it is then ignored.
    breakSeen = false;
    // Bytes that fail to decode are dropped without a reply.
    if (packet && ! bytes.empty() && bytes[0] == SimRdm::startCode)
        if (auto request = simRdmDecode (bytes))
            handleRequest (*request);

    return std::move (pendingOutputs);
}

void SimRdmFixture::onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor)
{
    // Each queued output goes to the host with its own delay.
    for (auto& out : hear (bytes, divisor))
        line.sendToHost (out.bytes, out.delayMs);
}

bool SimRdmFixture::isAddressed (const SimRdmUid& d) const
{
    if (d == uid)
        return true;
    if (! isBroadcastDevice (d))
        return false;
    // Besides the exact UID, a device part of all 0xFF matches when the manufacturer is 0xFFFF or
    // equals this fixture's. For example, for 1234:00000005, the address 1234:FFFFFFFF matches and
    // 4321:FFFFFFFF does not.
    return (d[0] == 0xFF && d[1] == 0xFF) || (d[0] == uid[0] && d[1] == uid[1]);
}

void SimRdmFixture::handleRequest (const SimRdmMessage& request)
{
    if (! isAddressed (request.destination))
        return;

    // Every addressed request is logged, including discovery and broadcasts, before its command
    // class is checked.
    received.push_back (request);

    if (request.commandClass == SimRdm::discoveryCommand)
    {
        handleDiscovery (request);
        return;
    }
    if (request.commandClass != SimRdm::getCommand && request.commandClass != SimRdm::setCommand)
        return;

    // The answer is worked out even for broadcasts, so a broadcast SET still takes effect.
    const auto reply = answer (request);

    // Broadcast and vendorcast requests are carried out but never answered.
    if (isOwnUid (request.destination))
        sendReply (request, reply);
}

void SimRdmFixture::handleDiscovery (const SimRdmMessage& request)
{
    using namespace SimRdm;
    // Discovery is handled only for the root device.
    if (request.subDevice != 0)
        return;

    switch (request.pid)
    {
        case pidDiscUniqueBranch:
        {
            // The data must be two 6-byte UIDs, the lower bound followed by the upper bound.
            if (request.data.size() != 12)
                return;
            SimRdmUid lower {}, upper {};
            std::copy (request.data.begin(), request.data.begin() + 6, lower.begin());
            std::copy (request.data.begin() + 6, request.data.end(), upper.begin());
            // Answered without a break; the answer is no RDM message.
            if (inBranchRange (simUidNumber (lower), simUidNumber (upper)) && answersBranch())
                emit (pidDiscUniqueBranch, branchAnswer());
            return;
        }

        case pidDiscMute:
        case pidDiscUnMute:
        {
            // A mute or unmute carrying data is ignored.
            if (! request.data.empty())
                return;

            const bool mute = request.pid == pidDiscMute;
            // A broadcast changes the mute state without consulting takesMute and without
            // replying.
            if (! isOwnUid (request.destination))
            {
                muted = mute; // broadcast: carried out, never answered
                return;
            }
            // When takesMute declines, there is no reply and the mute state stays as it was.
            if (mute && ! takesMute())
                return;

            muted = mute;
            std::vector<uint8_t> pd;
            // The reply data is the 2-byte control field, followed by 6 more bytes when a binding
            // UID is set.
            put16 (pd, controlField);
            if (bindingUid)
                pd.insert (pd.end(), bindingUid->begin(), bindingUid->end());
            sendReply (request, SimRdmReply::ackWith (pd));
            return;
        }

        default:
            return;
    }
}

// Sub-device 0 is the fixture itself, and n selects subDevices[n - 1]. The checks run in this
// order: sub-device range, unknown PID, unsupported command class, then ACK_TIMER. A PID in
// ackTimerPids therefore answers ACK_TIMER without running its handler, so a SET has no effect.
SimRdmReply SimRdmFixture::answer (const SimRdmMessage& request)
{
    SimRdmDevice* target = this;
    if (request.subDevice != 0)
    {
        if (request.subDevice > subDevices.size())
            return SimRdmReply::nack (SimRdm::nrSubDeviceOutOfRange);
        target = &subDevices[request.subDevice - 1u];
    }

    const auto it = parameters.find (request.pid);
    if (it == parameters.end())
        return SimRdmReply::nack (SimRdm::nrUnknownPid);

    // handleRequest passes on only GET and SET, so anything that is not a GET uses the set
    // handler.
    const auto& handler = request.commandClass == SimRdm::getCommand ? it->second.get : it->second.set;
    if (! handler)
        return SimRdmReply::nack (SimRdm::nrUnsupportedCommandClass);

    if (ackTimerPids.count (request.pid) > 0)
        return SimRdmReply::ackTimer (1);

    return handler (*target, request);
}

void SimRdmFixture::emit (uint16_t pid, std::vector<uint8_t> bytes)
{
    // The per-PID count grows even when the reply is then dropped. A fault for this exact count
    // wins over the nth-0 default. For example, with Drop at 2 and Late at 0, replies 1 and 3
    // arrive late and reply 2 never arrives.
    const int nth = ++repliesFormed[pid];
    auto it = faults.find ({ pid, nth });
    if (it == faults.end())
        it = faults.find ({ pid, 0 });

    uint32_t delay = replyDelayMs;
    if (it != faults.end())
    {
        switch (it->second)
        {
            case SimReplyFault::Drop:        return;
            // The late delay is added on top of the normal reply delay.
            case SimReplyFault::Late:        delay += lateReplyMs; break;
            case SimReplyFault::BadChecksum: simBreakChecksum (bytes); break;
        }
    }
    pendingOutputs.push_back ({ std::move (bytes), delay });
}

void SimRdmFixture::sendReply (const SimRdmMessage& request, const SimRdmReply& reply)
{
    SimRdmMessage m;
    m.destination = request.source;
    m.source = uid;
    m.transaction = request.transaction;
    m.portIdOrResponseType = reply.type;
    m.messageCount = 0;
    m.subDevice = request.subDevice;
    // The response command class is the request's class plus one; the transaction number and
    // sub-device are copied from the request.
    m.commandClass = (uint8_t) (request.commandClass + 1);
    m.pid = request.pid;
    m.data = reply.data;
    emit (request.pid, simRdmEncode (m));
}
