#include "sim/SimRdmFixture.h"

namespace
{
    void put16 (std::vector<uint8_t>& out, uint16_t v)
    {
        out.push_back ((uint8_t) (v >> 8));
        out.push_back ((uint8_t) v);
    }

    uint16_t get16 (const uint8_t* p)
    {
        return (uint16_t) ((p[0] << 8) | p[1]);
    }

    bool isBroadcastDevice (const SimRdmUid& u)
    {
        return u[2] == 0xFF && u[3] == 0xFF && u[4] == 0xFF && u[5] == 0xFF;
    }
}

uint16_t simRdmChecksum (const uint8_t* bytes, size_t size)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = (uint16_t) (sum + bytes[i]);
    return sum;
}

std::vector<uint8_t> simRdmEncode (const SimRdmMessage& m)
{
    if (m.data.size() > SimRdm::maxParameterData)
        return {};

    std::vector<uint8_t> f;
    f.push_back (SimRdm::startCode);
    f.push_back (SimRdm::subStartCode);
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
    put16 (f, simRdmChecksum (f.data(), f.size()));
    return f;
}

std::optional<SimRdmMessage> simRdmDecode (const std::vector<uint8_t>& f)
{
    if (f.size() < 26 || f[0] != SimRdm::startCode || f[1] != SimRdm::subStartCode)
        return std::nullopt;

    const size_t length = f[2];
    if (length < 24 || f[23] != length - 24 || f.size() != length + 2)
        return std::nullopt;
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

//==============================================================================
SimRdmFixture::SimRdmFixture (const SimRdmUid& u) : uid (u)
{
    using namespace SimRdm;
    const auto empty = [] (const SimRdmMessage& r) { return r.data.empty(); };

    setParameter (pidDeviceInfo,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);

                      std::vector<uint8_t> pd;
                      put16 (pd, protocolVersion);
                      put16 (pd, deviceModelId);
                      put16 (pd, productCategory);
                      put16 (pd, (uint16_t) (softwareVersionId >> 16));
                      put16 (pd, (uint16_t) softwareVersionId);
                      put16 (pd, dmxFootprint);
                      pd.push_back (currentPersonality);
                      pd.push_back (personalityCount);
                      put16 (pd, dmxFootprint == 0 ? 0xFFFF : dmxStartAddress);
                      put16 (pd, 0); // sub-device count
                      pd.push_back (sensorCount);
                      return SimRdmReply::ackWith (pd);
                  },
                  {});

    setParameter (pidDmxStartAddress,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      put16 (pd, dmxFootprint == 0 ? 0xFFFF : dmxStartAddress);
                      return SimRdmReply::ackWith (pd);
                  },
                  [this] (const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2)
                          return SimRdmReply::nack (nrFormatError);
                      const uint16_t address = get16 (r.data.data());
                      if (address < 1 || address > 512)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      dmxStartAddress = address;
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidIdentifyDevice,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      return SimRdmReply::ackWith ({ (uint8_t) (identify ? 1 : 0) });
                  },
                  [this] (const SimRdmMessage& r)
                  {
                      if (r.data.size() != 1)
                          return SimRdmReply::nack (nrFormatError);
                      if (r.data[0] > 1)
                          return SimRdmReply::nack (nrDataOutOfRange);
                      identify = r.data[0] == 1;
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidMvSdOutPolarity,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      return SimRdmReply::ackWith ({ sdOutPolarity });
                  },
                  {});

    // Two bytes per setup parameter, the value in the first; the second repeats it,
    // the way the controller sends them.
    setParameter (pidMvSetup,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      for (auto v : setupValues)
                      {
                          pd.push_back (v);
                          pd.push_back (v);
                      }
                      return SimRdmReply::ackWith (pd);
                  },
                  [this] (const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2 * setupValues.size())
                          return SimRdmReply::nack (nrFormatError);
                      for (size_t i = 0; i < setupValues.size(); ++i)
                          setupValues[i] = r.data[2 * i];
                      return SimRdmReply::ackWith ({});
                  });

    setParameter (pidMvNoDmxMode,
                  [this, empty] (const SimRdmMessage& r)
                  {
                      if (! empty (r))
                          return SimRdmReply::nack (nrFormatError);
                      std::vector<uint8_t> pd;
                      put16 (pd, noDmxMode);
                      return SimRdmReply::ackWith (pd);
                  },
                  [this] (const SimRdmMessage& r)
                  {
                      if (r.data.size() != 2)
                          return SimRdmReply::nack (nrFormatError);
                      noDmxMode = get16 (r.data.data());
                      return SimRdmReply::ackWith ({});
                  });
}

void SimRdmFixture::setParameter (uint16_t pid, Handler get, Handler set)
{
    parameters[pid] = { std::move (get), std::move (set) };
}

void SimRdmFixture::onLineWrite (SimD2XXDevice& line, const std::vector<uint8_t>& bytes, uint16_t divisor)
{
    if (divisor == SimRdm::breakDivisor && bytes.size() == 1 && bytes[0] == 0x00)
    {
        breakSeen = true;
        return;
    }

    // Without a break in front, or at another speed, the bytes are not a packet to us.
    const bool packet = breakSeen && divisor == SimRdm::dataDivisor;
    breakSeen = false;
    if (! packet || bytes.empty() || bytes[0] != SimRdm::startCode)
        return;

    if (auto request = simRdmDecode (bytes))
        handleRequest (line, *request);
}

bool SimRdmFixture::isAddressed (const SimRdmUid& d) const
{
    if (d == uid)
        return true;
    if (! isBroadcastDevice (d))
        return false;
    return (d[0] == 0xFF && d[1] == 0xFF) || (d[0] == uid[0] && d[1] == uid[1]);
}

void SimRdmFixture::handleRequest (SimD2XXDevice& line, const SimRdmMessage& request)
{
    if (! isAddressed (request.destination))
        return;

    received.push_back (request);

    if (request.commandClass == SimRdm::discoveryCommand)
    {
        onDiscovery (line, request);
        return;
    }
    if (request.commandClass != SimRdm::getCommand && request.commandClass != SimRdm::setCommand)
        return;

    const auto reply = answer (request);

    // Broadcast and vendorcast requests are carried out but never answered.
    if (isOwnUid (request.destination))
        sendReply (line, request, reply);
}

SimRdmReply SimRdmFixture::answer (const SimRdmMessage& request)
{
    if (request.subDevice != 0)
        return SimRdmReply::nack (SimRdm::nrSubDeviceOutOfRange);

    const auto it = parameters.find (request.pid);
    if (it == parameters.end())
        return SimRdmReply::nack (SimRdm::nrUnknownPid);

    const auto& handler = request.commandClass == SimRdm::getCommand ? it->second.get : it->second.set;
    if (! handler)
        return SimRdmReply::nack (SimRdm::nrUnsupportedCommandClass);

    return handler (request);
}

void SimRdmFixture::onDiscovery (SimD2XXDevice&, const SimRdmMessage&)
{
}

void SimRdmFixture::sendReply (SimD2XXDevice& line, const SimRdmMessage& request, const SimRdmReply& reply)
{
    SimRdmMessage m;
    m.destination = request.source;
    m.source = uid;
    m.transaction = request.transaction;
    m.portIdOrResponseType = reply.type;
    m.messageCount = 0;
    m.subDevice = request.subDevice;
    m.commandClass = (uint8_t) (request.commandClass + 1);
    m.pid = request.pid;
    m.data = reply.data;
    line.sendToHost (simRdmEncode (m), replyDelayMs);
}
