/*
 * Runs the Art-Net side of the UDP endpoint. Each send builds a packet with the QKArtNetPackets
 * builders and queues it as a frame, addressed either to a broadcast address or to a node's stored
 * IP. Incoming datagrams are sorted by OpCode: ArtPollReply updates the interface list, and ArtDmx
 * fills the received universes. A one-second timer marks universes that have gone quiet. Node
 * address fields are read under the board's nodeLock, and universe data is written under the
 * universes' lock.
 */
#include "QKArtNet.h"
#include "QKArtNetPackets.h"
#include "QKDMXUniverse.h"
#include "QKLog.h"
#include "QKRDMInterface.h"
#include "QKTime.h"
#include "UXAppDB.h"

using namespace QKArtNetPackets;

QKArtNet::QKArtNet (DMXUniverses* received, int port)
    : QKUDP (port), localPort (port), receivedUniverses (received)
{
    // The one-second period matches the 1000 ms silence limit in ageUniverses, so a silent
    // universe is marked within roughly two seconds of its last frame.
    startTimer (1000);
}

QKArtNet::~QKArtNet()
{
    stopTimer();
    disconnect(); // no analyser may run while this endpoint's fields go away
}

void QKArtNet::queueTo (MemoryBlock packet, const String& address, int port)
{
    auto* frame = new QKComFrame (0, false);
    frame->data = std::move (packet);
    frame->destAddress = address;
    frame->destPort = port;
    addToTXQueue (frame);
}

void QKArtNet::queueToNode (QKArtNetRDMInterface* node, MemoryBlock packet, bool toNodePort)
{
    if (node == nullptr)
        return;

    String address;
    // Packets go to the standard Art-Net port unless toNodePort selects the port stored for the
    // node, so ArtIpProg always goes to 6454.
    int port = artNetPort;
    {
        // Every node object is a board object; its lock guards the address fields.
        auto* board = static_cast<QKZDaxRDMInterface*> (node);
        // The address and port are copied while the lock is held, and the packet is queued only
        // after the lock is released, so queueing never runs under nodeLock.
        const ScopedLock nl (board->nodeLock);
        address = node->nodeIP.toString();
        if (toNodePort)
            port = node->nodePort;
    }
    queueTo (std::move (packet), address, port);
}

void QKArtNet::findInterfaces()
{
    if (appDB == nullptr)
        return;
    for (auto& record : appDB->nicBCastCnfs)
        addOpPollToTXQueue (record.bcAdr);
}

void QKArtNet::addOpPollToTXQueue (const IPAddress& address)
{
    queueTo (buildOpPoll(), address.toString(), artNetPort);
}

void QKArtNet::addOpIpProgToTXQueue (QKArtNetRDMInterface* node, uint8 command)
{
    queueToNode (node, buildOpIpProg (command), false);
}

void QKArtNet::addOpAddressToTXQueue (QKArtNetRDMInterface* node, uint16 portAddress)
{
    queueToNode (node, buildOpAddress (portAddress), true);
}

void QKArtNet::addOpTodRequestToTXQueue (QKArtNetRDMInterface* node)
{
    queueToNode (node, buildOpTodRequest(), true);
}

void QKArtNet::addOpOutputToTXQueue (QKArtNetRDMInterface* node, int portAddress, DMXUniverse* universe, uint8 level)
{
    // A port address has 15 bits; anything above would put a stray bit into Net.
    if (node == nullptr || universe == nullptr || portAddress < 0 || portAddress > 0x7fff)
        return;
    // dmxSequence is a uint8, so after 255 the next packet carries 0.
    queueToNode (node, buildOpOutput (dmxSequence++, portAddress, *universe, level), true);
}

void QKArtNet::addOpTodControlToTXQueue (QKArtNetRDMInterface* node)
{
    queueToNode (node, buildOpTodControl(), true);
}

void QKArtNet::addOpRdmToTXQueue (QKArtNetRDMInterface* node, QKRDMPort* port)
{
    if (node == nullptr)
        return;
    queueToNode (node, buildOpRdm(), true);
    // buildOpRdm takes no data from the port, so the port's pending frame is dropped without its
    // bytes being included in any packet.
    if (port != nullptr)
        port->txFrame.length = 0;
}

bool QKArtNet::analyzeRXFrame (QKComFrame* frame)
{
    const uint32 now = Time::getMillisecondCounter();
    const auto* bytes = frame->bytes();
    const size_t n = frame->data.getSize();

    const auto opCode = readOpCode (bytes, n);
    if (! opCode)
        return true;

    switch (*opCode)
    {
        case OpPollReply:
        {
            const auto info = parseOpPollReply (bytes, n);
            if (! info || appDB == nullptr)
                break;

            // Passes the reply's source address, MAC, port count, names, this endpoint's local
            // port, port address and setBase flag to the interface list, which returns an
            // interface or null.
            auto* intf = appDB->rdmInterfaces->udArtNetInterfaces (frame->peerAddress, info->nodeMAC, info->ports,
                                                                   info->shortName, info->longName,
                                                                   (uint16) localPort, info->portAddress, info->setBase);
            // Only Art-Net and ZDax interfaces are cast to the board type, so only they receive
            // the version bytes.
            if (intf != nullptr && (intf->type == RDMIntfArtNet || intf->type == RDMIntfZDax))
            {
                auto* node = static_cast<QKZDaxRDMInterface*> (intf);
                const ScopedLock nl (node->nodeLock);
                node->versionHigh = info->versionHigh;
                node->versionLow = info->versionLow;
            }
            qkLog ("AN_OpPollReply from " + frame->peerAddress + " " + info->nodeMAC.toString());
            break;
        }

        case OpDmx:
        {
            const auto info = parseOpDmx (bytes, n);
            // The parsed port address keeps all 16 bits, so a value at or above numUniverses, such
            // as one with a large Net byte, is dropped here before indexing.
            if (! info || receivedUniverses == nullptr || info->portAddress >= DMXUniverses::numUniverses)
                break;

            const ScopedLock sl (receivedUniverses->getLock());
            auto* u = receivedUniverses->getUnchecked (info->portAddress);
            if (info->channelCount > 0 && info->channels != nullptr) // Length 0: nothing to copy from
                std::memcpy (u->channels, info->channels, (size_t) info->channelCount);
            const uint32 dt = qkElapsedMs (now, u->lastRxMs);
            // The rate comes from the gap since the previous frame: a 25 ms gap gives 1000 / 25 =
            // 40 fps, and a gap of 0 ms or of 1000 ms or more gives -1.
            u->fps = (dt > 0 && dt < 1000) ? (int32) (1000 / dt) : -1;
            u->lastRxMs = now;
            u->sourceAddress = frame->peerAddress;
            u->sourcePort = frame->peerPort;
            u->dirty = true;
            break;
        }

        case OpIpProgReply:
            qkLog ("AN_OpIpProgReply");
            break;

        default:
            break;
    }
    // Every datagram is reported as handled, whether or not it was Art-Net or a known OpCode.
    return true;
}

bool QKArtNet::rxRestart()
{
    // Reopens the socket on the port given at construction, and always reports success.
    connectToPort (localPort);
    return true;
}

void QKArtNet::ageUniverses (uint32 now)
{
    if (receivedUniverses == nullptr)
        return;

    const ScopedLock sl (receivedUniverses->getLock());
    // A universe whose last frame is more than 1000 ms older than now gets fps -1; its channel
    // values are left as they were.
    for (auto* u : *receivedUniverses)
        if (qkElapsedMs (now, u->lastRxMs) > 1000)
            u->fps = -1;
}

void QKArtNet::timerCallback()
{
    ageUniverses (Time::getMillisecondCounter());
}
