/*
 * Sends the board protocol's requests over UDP and applies its replies to the boards held in the
 * application's interface collection. Each request helper builds a byte frame and hands it to
 * queueBytes, which addresses it to the board's IP or a broadcast address on comPort. Incoming
 * frames go through analyzeRXFrame, which checks the length, picks a case by job and writes the
 * parsed fields into the matching board under that board's nodeLock. Firmware replies are only
 * recorded here, under fwLock, and are acted on later by the firmware poller. A discovery reply
 * triggers description, status and device-model requests for the new board.
 */
#include "QKCOM.h"
#include "QKLog.h"
#include "QKRDMInterface.h"
#include "UXAppDB.h"

QKCOM::QKCOM (int port)
    : QKUDP (port), localPort (port)
{
}

QKCOM::~QKCOM()
{
    disconnect(); // the receive thread must be gone before the firmware state is
}

void QKCOM::queueBytes (const QKCOMBytes& bytes, const String& address)
{
    // The packet builders return an empty frame when they refuse their input, so an empty frame or
    // a missing address is dropped here without a log line.
    if (bytes.empty() || address.isEmpty())
        return;
    // The frame is sized to the request exactly, filled by copy and handed to the transmit queue;
    // nothing here keeps a pointer to it.
    auto* frame = new QKComFrame (bytes.size(), false);
    std::memcpy (frame->bytes(), bytes.data(), bytes.size());
    frame->destAddress = address;
    frame->destPort = comPort;
    addToTXQueue (frame);
}

String QKCOM::boardAddress (QKArtNetRDMInterface* node)
{
    if (node == nullptr)
        return {};
    auto* board = static_cast<QKZDaxRDMInterface*> (node); // every node object is a board object
    // Copies nodeIP under the board's nodeLock, the same lock the reply handlers in analyzeRXFrame
    // hold while writing board fields. A null node gives an empty address, which queueBytes then
    // ignores.
    const ScopedLock nl (board->nodeLock);
    return node->nodeIP.toString();
}

void QKCOM::findInterfaces()
{
    if (appDB == nullptr)
        return;
    // Sends one discovery request to each broadcast address in nicBCastCnfs; the boards answer
    // with COM_DISCOVER_REPLY, handled in analyzeRXFrame.
    for (auto& record : appDB->nicBCastCnfs)
        queueBytes (qkComDiscoverRequest(), record.bcAdr.toString());
}

void QKCOM::addJobToTXQueue (QKCOMJob job, const String& address, const uint8* payload, size_t length)
{
    queueBytes (qkComFrame (job, payload, length), address);
}

void QKCOM::addRawFrameToTXQueue (const String& address, const MemoryBlock& block)
{
    // Sends the block exactly as given, with no header or CRC added. The firmware updater uses
    // this path for frames it has already built and sealed.
    if (block.getSize() == 0)
        return;
    auto* frame = new QKComFrame (block.getSize(), false);
    frame->data = block;
    frame->destAddress = address;
    frame->destPort = comPort;
    addToTXQueue (frame);
}

void QKCOM::addNodeStatusReqToTXQueue (const String& address)   { queueBytes (qkComStatusRequest(), address); }
void QKCOM::addNodeDescriptionReqToTXQueue (const String& address) { queueBytes (qkComDescriptionRequest(), address); }

void QKCOM::addNodeStatusReqToTXQueue (QKArtNetRDMInterface* node)
{
    if (node != nullptr)
        addNodeStatusReqToTXQueue (boardAddress (node));
}

void QKCOM::addDeviceModelsReqToTXQueue (QKZDaxRDMInterface* board)
{
    if (board != nullptr)
        queueBytes (qkComDeviceModelsRequest(), boardAddress (board));
}

void QKCOM::programNodeIP (QKZDaxRDMInterface* board, const IPAddress& address)
{
    // The new IP goes to the selected NIC's broadcast address rather than to the board's current
    // IP, and the MAC in the request picks the board. IPv6 addresses are refused.
    if (board == nullptr || address.isIPv6 || appDB == nullptr)
        return;
    MACAddress mac;
    {
        // Copies the MAC under the lock and queues the request after releasing it, so the lock is
        // held only for the copy.
        const ScopedLock nl (board->nodeLock);
        mac = board->nodeMAC;
    }
    queueBytes (qkComSetIPRequest (mac, address), appDB->getSelectedNICBCAdr());
}

void QKCOM::programNodeNetMask (QKZDaxRDMInterface* board, const IPAddress& mask)
{
    if (board == nullptr || mask.isIPv6)
        return;
    MACAddress mac;
    String address;
    {
        // Unlike programNodeIP, the netmask request is sent to the board's current IP, read under
        // the same lock as its MAC.
        const ScopedLock nl (board->nodeLock);
        mac = board->nodeMAC;
        address = board->nodeIP.toString();
    }
    queueBytes (qkComSetNetMaskRequest (mac, mask), address);
}

void QKCOM::setUniversesPerPort (QKZDaxRDMInterface* board, uint8 universes)
{
    if (board != nullptr)
        queueBytes (qkComUniversesPerPortRequest (universes), boardAddress (board));
}

void QKCOM::setDeviceModel (QKZDaxRDMInterface* board, uint8 model)
{
    if (board != nullptr)
        queueBytes (qkComSetDeviceModelRequest (model), boardAddress (board));
}

void QKCOM::setSPIClockSpeed (QKZDaxRDMInterface* board, uint8 speed)
{
    if (board != nullptr)
        queueBytes (qkComSPIClockSpeedRequest (speed), boardAddress (board));
}

void QKCOM::setRGBAlignedUniverses (QKZDaxRDMInterface* board, bool on)
{
    if (board != nullptr)
        queueBytes (qkComRGBAlignedUniversesRequest (on), boardAddress (board));
}

void QKCOM::sendShowControl (QKZDaxRDMInterface* board, QKCOMArtRemoteCommand command, uint16 show)
{
    if (board != nullptr)
        queueBytes (qkComShowControlRequest (command, show), boardAddress (board));
}

void QKCOM::playShow (QKZDaxRDMInterface* board, uint16 show)   { sendShowControl (board, ART_REMOTE_PLAY, show); }
void QKCOM::stopShow (QKZDaxRDMInterface* board, uint16 show)   { sendShowControl (board, ART_REMOTE_STOP, show); }
void QKCOM::recordShow (QKZDaxRDMInterface* board, uint16 show) { sendShowControl (board, ART_REMOTE_RECORD, show); }

// Returns false when the length check drops the frame, when a reply does not parse or when no
// board matches it. Ignored frames, frames received while appDB is null and unknown jobs all
// return true.
bool QKCOM::analyzeRXFrame (QKComFrame* frame)
{
    const auto* bytes = frame->bytes();
    const size_t n = frame->data.getSize();
    const auto& sender = frame->peerAddress;

    const auto check = qkComCheckLength (bytes, n);
    // An ignored frame returns before its log line is written; only frames that carry on or are
    // dropped are logged.
    if (check.decision == QKCOMLengthDecision::ignore)
        return true;
    if (check.logLine.isNotEmpty())
        qkLog (check.logLine);
    if (check.decision == QKCOMLengthDecision::drop)
        return false;

    if (appDB == nullptr)
        return true;
    auto& list = *appDB->rdmInterfaces;

    switch (check.job)
    {
        case COM_OK:
            qkLog ("COM command success");
            return true;

        case COM_ERROR:
        {
            {
                // fwLock is held only while the error is recorded, because pollFirmwareUpdate
                // reads fwEvent on the caller's thread. The log line comes after the lock is
                // released.
                const ScopedLock fl (fwLock);
                firmwareErrorReply (sender);
            }
            qkLog ("COM command error");
            return true;
        }

        case COM_DISCOVER_REPLY:
        {
            const auto reply = qkComParseDiscoverReply (bytes, n);
            if (! reply)
                return false;
            const auto address = reply->address.toString();
            // The board is resolved through udZDaxInterface from the reply's address, MAC and port
            // count; a null result drops the frame.
            auto* board = static_cast<QKZDaxRDMInterface*> (list.udZDaxInterface (address, reply->mac, reply->portCount));
            if (board == nullptr)
                return false;
            qkLog ("COM Z-Dax discovered: " + reply->mac.toString() + " " + address);
            // The follow-up requests go to the board's stored nodeIP. Their replies fill
            // description, status and device models through the cases below.
            const auto boardIP = boardAddress (board);
            addNodeDescriptionReqToTXQueue (boardIP);
            addNodeStatusReqToTXQueue (boardIP);
            addDeviceModelsReqToTXQueue (board);
            return true;
        }

        case COM_STATUS_REPLY:
        {
            const auto reply = qkComParseStatusReply (bytes, n);
            if (! reply)
                return false;
            // Status replies identify the board by the sender's address and MAC, with a port count
            // of 1.
            auto* board = static_cast<QKZDaxRDMInterface*> (list.udZDaxInterface (sender, reply->mac, 1));
            if (board == nullptr)
                return false;
            {
                const ScopedLock nl (board->nodeLock);
                board->statusFlags = reply->statusFlags;
                board->statusByte4 = reply->statusByte4;
                board->statusWord5 = reply->statusWord5;
                // Optional fields overwrite the board only when the reply carries them, so a
                // shorter reply keeps values from earlier replies. statusValid is set in every
                // case.
                if (reply->nodeNetMask)      board->nodeNetMask = *reply->nodeNetMask;
                if (reply->statusAddress21)  board->statusAddress21 = *reply->statusAddress21;
                if (reply->nodePort)         board->nodePort = *reply->nodePort;
                if (reply->statusByte30)     board->statusByte30 = *reply->statusByte30;
                if (reply->spiClockSpeed)    board->spiClockSpeed = *reply->spiClockSpeed;
                if (reply->universesPerPort) board->universesPerPort = *reply->universesPerPort;
                if (reply->statusAddress35)  board->statusAddress35 = *reply->statusAddress35;
                if (reply->statusAddress39)  board->statusAddress39 = *reply->statusAddress39;
                if (reply->extendedStatusValid) board->extendedStatusValid = true;
                if (reply->statusByte43)     board->statusByte43 = *reply->statusByte43;
                if (reply->statusWord44)     board->statusWord44 = *reply->statusWord44;
                board->statusValid = true;
            }
            qkLog ("COM Z-Dax status: " + reply->mac.toString() + " " + sender);
            return true;
        }

        case COM_CONFIG_REPLY:
        {
            const auto reply = qkComParseConfigReply (bytes, n);
            if (! reply)
                return false;
            // A config reply without device models is accepted and changes nothing.
            if (! reply->carriesDeviceModels)
                return true;
            // Config and description replies are matched by the sender's IP only, so a reply from
            // a board that has not been discovered is dropped.
            auto* board = list.getZDaxInterfaceWithIP (sender);
            if (board == nullptr)
                return false;
            {
                const ScopedLock nl (board->nodeLock);
                board->deviceModels = reply->deviceModels;
                board->currentDeviceModel = reply->currentDeviceModel;
                board->deviceModelsValid = true;
            }
            qkLog ("COM Z-Dax device models: " + String (reply->deviceModels.size())
                   + " current=" + String ((int) reply->currentDeviceModel));
            return true;
        }

        case COM_FIRMWARE_REPLY:
        {
            const auto reply = qkComParseFirmwareReply (bytes, n);
            if (! reply)
                return false;
            // The lock is held for the whole of firmwareAckReply, which reads and writes the
            // updater's state.
            const ScopedLock fl (fwLock);
            firmwareAckReply (sender, *reply, n);
            return true;
        }

        case COM_DESCRIPTION_REPLY:
        {
            auto* board = list.getZDaxInterfaceWithIP (sender);
            if (board == nullptr)
                return false;
            const auto text = qkComParseDescriptionReply (bytes, n);
            if (! text)
                return false;
            {
                const ScopedLock nl (board->nodeLock);
                board->description = *text;
                board->descriptionValid = true;
            }
            qkLog ("COM Z-Dax description: " + *text);
            return true;
        }

        default:
            return true;
    }
}

bool QKCOM::rxRestart()
{
    // Reconnects the socket to the port given at construction; the result is always reported as
    // true.
    connectToPort (localPort);
    return true;
}
