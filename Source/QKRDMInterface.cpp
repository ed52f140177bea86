/*
 * Keeps the RDM ports of each interface, forwards discovery, GET and SET requests to them by port
 * index or device UID, and drives EFM8 firmware updates through the port's efm8 state.
 * QKRDMInterfaces holds every interface; it finds or creates Tolvo and network nodes from the data
 * that finds them and limits how many nodes exist. Its stateHandler is the periodic pass: it polls
 * each interface's function queue, sends marked network universes, and for ports that have work
 * sets the Tolvo line mode, reads the line, runs the port's state machine and writes its frame.
 * Port and node state is changed under the array's or node's CriticalSection.
 */
#include "QKRDMInterface.h"
#include "QKArtNet.h"
#include "QKFirmware.h"
#include "QKLog.h"
#include "QKTime.h"
#include "QKTolvo.h"
#include "UXAppDB.h"

//==============================================================================
QKRDMInterface::QKRDMInterface (QKRDMInterfaceType kind)
    : type (kind)
{
}

QKRDMInterface::~QKRDMInterface()
{
    {
        const ScopedLock sl (ports.getLock());
        ports.clear();
    }
    functionHandler.reset();
}

// Every port gets device index 0 and value 0; the bool each port returns is dropped here.
void QKRDMInterface::requestEveryPort (uint32 now, QKRDMState state, bool allDevices, bool force)
{
    const ScopedLock sl (ports.getLock());
    for (auto* p : ports)
        p->requestCmd (now, state, 0, 0, allDevices, force);
}

// Discovery asks each port once, the GET requests set allDevices so each port covers all its
// devices, and only the stop is forced.
void QKRDMInterface::discoveryStart (uint32 now)                   { requestEveryPort (now, RDM_DISC_START, false, false); }
void QKRDMInterface::discoveryStop (uint32 now)                    { requestEveryPort (now, RDM_DISC_STOP, false, true); }
void QKRDMInterface::getCmd_DeviceInfo (uint32 now)                { requestEveryPort (now, RDM_GET_DEVICE_INFO, true, false); }
void QKRDMInterface::getCmd_DeviceModelDescription (uint32 now)    { requestEveryPort (now, RDM_GET_MODEL_DESC, true, false); }
void QKRDMInterface::getCmd_DMXPersonalityDescription (uint32 now) { requestEveryPort (now, RDM_GET_PERS_START, true, false); }
void QKRDMInterface::getCmd_SensorValue (uint32 now)               { requestEveryPort (now, RDM_GET_SENSOR, true, false); }
void QKRDMInterface::getCmd_MVSDOutPolarity (uint32 now)           { requestEveryPort (now, RDM_GET_MV_SD_OUTPOL, true, false); }
void QKRDMInterface::getCmd_MVSetup (uint32 now)                   { requestEveryPort (now, RDM_GET_MV_SETUP, true, false); }
void QKRDMInterface::getCmd_MVNoDMXMode (uint32 now)               { requestEveryPort (now, RDM_GET_MV_NODMX, true, false); }

void QKRDMInterface::setCmd_DMXAddress (uint32 now, int portIndex, int deviceIndex, uint16 address)
{
    requestCmd (now, RDM_SET_DMX_ADDRESS, address, portIndex, deviceIndex, false);
}

void QKRDMInterface::setCmd_DMXAddress (uint32 now, const String& uid, uint16 address)
{
    requestCmd (now, RDM_SET_DMX_ADDRESS, address, uid, false);
}

void QKRDMInterface::setCmd_DMXPersonality (uint32 now, const String& uid, uint8 personality)
{
    requestCmd (now, RDM_SET_PERSONALITY, personality, uid, false);
}

// The new value is stored in the device's setup list before the request, which itself carries 0,
// so the port can take the value only from that list; value & 0xff keeps the low byte, so 300
// becomes 44.
void QKRDMInterface::setCmd_MVSetup_Par (uint32 now, const String& uid, int parameter, int value)
{
    auto* device = getDeviceWithUid (uid);
    if (device == nullptr || ! isPositiveAndBelow (parameter, device->setupPars.size()))
        return;

    device->setupPars[parameter]->value = (uint8) (value & 0xff);
    requestCmd (now, RDM_SET_MV_SETUP, 0, uid, false);
}

void QKRDMInterface::setCmd_MVNoDMXMode (uint32 now, const String& uid, uint8 mode)
{
    requestCmd (now, RDM_SET_MV_NODMX, mode, uid, false);
}

void QKRDMInterface::setCmd_Identify (uint32 now, const String& uid, uint8 on)
{
    requestCmd (now, RDM_SET_IDENTIFY, on, uid, false);
}

String QKRDMInterface::getDescription()
{
    return {};
}

// The number of discovery ranges still held by all ports, as text.
String QKRDMInterface::getStep()
{
    const ScopedLock sl (ports.getLock());
    int total = 0;
    for (auto* p : ports)
        total += p->discoveryRanges.size();
    return String (total);
}

// Acts on the first port that knows the UID and returns there; when no port knows it, nothing
// changes.
void QKRDMInterface::setCmd_EnterBoot (uint32 now, const String& uid)
{
    const ScopedLock sl (ports.getLock());
    for (auto* port : ports)
    {
        const int index = port->getDeviceIndexFromUid (uid);
        if (index < 0)
            continue;

        // The update state is reset before the firmware is checked, so a missing image still
        // leaves a fresh failed state with its message.
        port->resetEFM8Update();
        auto* device = port->getDeviceAtIndex (index);
        auto image = device != nullptr && appDB != nullptr && appDB->firmwares != nullptr
                         ? appDB->firmwares->getSharedFirmwareForDevModel (device->modelDescription)
                         : std::shared_ptr<QKFirmware>();

        if (image != nullptr && image->fwType == 1)
        {
            port->efm8Fw = image;
            port->recFirst = 0;
            // The whole record list is to be sent: from 0 up to the record count.
            port->recEnd = port->recordCount = image->records.size();
            port->efm8State = EFM8BootEntered;
            // An image with EFM8 device IDs starts by asking the device its ID; one without goes
            // straight to entering the bootloader.
            const auto state = image->hasEFM8DeviceIDs() ? RDM_EFM8_GET_ID : RDM_EFM8_ENTER_BOOT;
            if (! port->requestCmd (now, state, 0, index, false, false))
            {
                port->efm8State = EFM8Failed;
                port->efm8Error = "RDM port busy while entering EFM8 bootloader";
            }
        }
        else
        {
            port->efm8State = EFM8Failed;
            port->efm8Error = "No valid EFM8 firmware for " + uid;
        }
        return;
    }
}

// Programming is accepted only after the bootloader was entered, and rebooting only after
// programming, so the calls go enter boot, program, reboot.
void QKRDMInterface::setCmd_FWPrg (uint32 now, const String& uid)
{
    const ScopedLock sl (ports.getLock());
    auto* port = getPortWithDeviceUid (uid);
    if (port == nullptr || port->efm8State != EFM8BootEntered)
        return;

    if (! port->requestCmd (now, RDM_EFM8_PRG_START, 0, port->getDeviceIndexFromUid (uid), false, false))
    {
        port->efm8State = EFM8Failed;
        port->efm8Error = "RDM port busy while starting EFM8 programming";
    }
}

void QKRDMInterface::setCmd_ReBoot (uint32 now, const String& uid)
{
    const ScopedLock sl (ports.getLock());
    auto* port = getPortWithDeviceUid (uid);
    if (port == nullptr || port->efm8State != EFM8Programmed)
        return;

    // A fresh run of the application start begins with no retries counted.
    port->efm8Retry = 0;
    if (! port->requestCmd (now, RDM_EFM8_RUNAPP, 0, port->getDeviceIndexFromUid (uid), false, false))
    {
        port->efm8State = EFM8Failed;
        port->efm8Error = "RDM port busy while starting EFM8 application";
    }
}

// Only picks the line mode: firmware type 0 asks for RDM, any other type for the EFM8 mode; the
// flags take effect in the next state pass.
void QKRDMInterface::initPortsForFWPrg (const String& uid)
{
    auto* device = getDeviceWithUid (uid);
    if (device == nullptr || appDB == nullptr || appDB->firmwares == nullptr)
        return;

    auto* image = appDB->firmwares->getFirmwareForDevModel (device->modelDescription);
    if (image == nullptr)
        return;

    if (image->fwType == 0)
        initPortsForRDM();
    else
        initPortsForFM8();
}

int QKRDMInterface::getEFM8UpdateState (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    auto* port = getPortWithDeviceUid (uid);
    // A UID no port knows reads as failed.
    return port != nullptr ? (int) port->efm8State : (int) EFM8Failed;
}

double QKRDMInterface::getEFM8UpdateProgress (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    auto* port = getPortWithDeviceUid (uid);
    return port != nullptr ? port->getEFM8UpdateProgress() : 0.0;
}

String QKRDMInterface::getEFM8UpdateError (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    auto* port = getPortWithDeviceUid (uid);
    return port != nullptr ? port->efm8Error : String ("EFM8 device not found");
}

void QKRDMInterface::cancelEFM8Update (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    if (auto* port = getPortWithDeviceUid (uid))
        port->cancelEFM8Update();
}

// Both only set flags; stateHandler applies them to a Tolvo interface's line and clears them.
void QKRDMInterface::initPortsForRDM() { initRDMPending = true; }
void QKRDMInterface::initPortsForFM8() { initFM8Pending = true; }

// Out-of-range port or device indices are dropped without a word.
void QKRDMInterface::requestCmd (uint32 now, QKRDMState state, int value, int portIndex, int deviceIndex, bool allDevices)
{
    const ScopedLock sl (ports.getLock());
    if (! isPositiveAndBelow (portIndex, ports.size()) || deviceIndex < 0)
        return;

    auto* port = ports[portIndex];
    if (port == nullptr || deviceIndex >= port->devices.size())
        return;

    port->requestCmd (now, state, value, deviceIndex, allDevices, false);
}

// Only the first port holding the UID gets the request.
void QKRDMInterface::requestCmd (uint32 now, QKRDMState state, int value, const String& uid, bool allDevices)
{
    const ScopedLock sl (ports.getLock());
    for (auto* port : ports)
    {
        const int index = port->getDeviceIndexFromUid (uid);
        if (index >= 0 && index < port->devices.size())
        {
            port->requestCmd (now, state, value, index, allDevices, false);
            return;
        }
    }
}

// getUidString prints lower-case hex, so the case-insensitive compare also matches a caller's
// upper-case text.
QKRDMDevice* QKRDMInterface::getDeviceWithUid (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    for (auto* port : ports)
    {
        const ScopedLock dl (port->devices.getLock());
        for (auto* d : port->devices)
            if (d->getUidString().equalsIgnoreCase (uid))
                return d;
    }
    return nullptr;
}

QKRDMPort* QKRDMInterface::getPortWithDeviceUid (const String& uid)
{
    const ScopedLock sl (ports.getLock());
    for (auto* port : ports)
        if (port->getDeviceIndexFromUid (uid) >= 0)
            return port;
    return nullptr;
}

// The port's index is its position at the time it is added, its work notice is this interface's
// flag, and its DMX dirty flag marks bit portIndex in portDmxMarks; portsWork is set so the next
// pass visits the new port.
void QKRDMInterface::addRDMPort (QKRDMPort* port)
{
    const ScopedLock sl (ports.getLock());
    port->portIndex = ports.size();
    port->workNotice = &portsWork;
    port->dmxOut.dirty.bind (&portDmxMarks, port->portIndex);
    ports.add (port);
    portsWork = true;
}

bool QKRDMInterface::isRdmBusy()
{
    const ScopedLock sl (ports.getLock());
    for (auto* p : ports)
        if (p->busy)
            return true;
    return false;
}

void QKRDMInterface::selectAllDevices()
{
    const ScopedLock sl (ports.getLock());
    for (auto* p : ports)
        for (auto* d : p->devices)
            d->selected = true;
}

void QKRDMInterface::invertDevicesSelection()
{
    const ScopedLock sl (ports.getLock());
    for (auto* p : ports)
        for (auto* d : p->devices)
            d->selected = ! d->selected;
}

int QKRDMInterface::getSelectedDevicesCount()
{
    const ScopedLock sl (ports.getLock());
    int n = 0;
    for (auto* p : ports)
        for (auto* d : p->devices)
            n += d->selected ? 1 : 0;
    return n;
}

//==============================================================================
QKTolvoRDMInterface::QKTolvoRDMInterface (const String& serial)
    : QKRDMInterface (RDMIntfTolvo), serialNumber (serial)
{
    // A Tolvo interface has exactly one port.
    addRDMPort (new QKRDMPort());
}

String QKTolvoRDMInterface::getDescription()
{
    return serialNumber;
}

QKHVRDMInterface::QKHVRDMInterface()
    : QKRDMInterface (RDMIntfHV)
{
}

QKSPIRDMInterface::QKSPIRDMInterface (int portCount)
    : QKRDMInterface (RDMIntfSPI)
{
    // A count of zero or less makes no ports.
    for (int i = 0; i < portCount; ++i)
        addRDMPort (new QKRDMPort());
}

//==============================================================================
QKArtNetRDMInterface::QKArtNetRDMInterface (const String& ipText, int portCount, QKRDMInterfaceType kind)
    : QKRDMInterface (kind), nodeIP (ipText)
{
    for (int i = 0; i < portCount; ++i)
        addRDMPort (new QKRDMPort());
}

void QKArtNetRDMInterface::discoveryStart (uint32)
{
    // RDM on a network node stops at the TOD request; its ports stay idle.
    if (appDB != nullptr && appDB->artNet != nullptr)
        appDB->artNet->addOpTodRequestToTXQueue (this);
}

// A network port's frames never leave, so these two ask nothing of the ports.
void QKArtNetRDMInterface::getCmd_DeviceInfo (uint32) {}
void QKArtNetRDMInterface::setCmd_DMXAddress (uint32, int, int, uint16) {}

String QKArtNetRDMInterface::getDescription()
{
    return nodeIP.toString();
}

QKZDaxRDMInterface::QKZDaxRDMInterface (const String& ipText, int portCount, QKRDMInterfaceType kind)
    : QKArtNetRDMInterface (ipText, portCount, kind)
{
    // Each universe's dirty flag is bound to bit i of outputMarks, so marking a universe is what
    // makes stateHandler send it.
    outputUniverses.ensureStorageAllocated (DMXUniverses::numUniverses);
    for (int i = 0; i < DMXUniverses::numUniverses; ++i)
        outputUniverses.add (new DMXUniverse())->dirty.bind (&outputMarks, i);
}

String QKZDaxRDMInterface::getDescription()
{
    const ScopedLock sl (nodeLock);
    // The stored description when there is one, else the node's IP as text.
    return description.isNotEmpty() ? description : nodeIP.toString();
}

//==============================================================================
QKRDMInterfaces::~QKRDMInterfaces()
{
    const ScopedLock sl (getLock());
    clear();
}

// Matches the serial number ignoring case; when none matches a new interface is added, so the
// result is never null.
QKRDMInterface* QKRDMInterfaces::udTolvoInterfaces (const String& serialNumber)
{
    const ScopedLock sl (getLock());
    for (auto* i : *this)
        if (i->type == RDMIntfTolvo)
            if (auto* t = static_cast<QKTolvoRDMInterface*> (i); t->serialNumber.equalsIgnoreCase (serialNumber))
                return t;

    auto* t = add (new QKTolvoRDMInterface (serialNumber));
    qkLog ("Added Tolvo Interface: " + serialNumber);
    return t;
}

// Takes no collection lock; both callers hold it. Every ArtNet or Z-Dax interface in this file is
// built as QKZDaxRDMInterface, which the cast relies on. A known MAC matches first, otherwise the
// IP text does.
QKZDaxRDMInterface* QKRDMInterfaces::findNode (const String& ipText, const MACAddress& mac)
{
    for (auto* i : *this)
    {
        if (i->type != RDMIntfArtNet && i->type != RDMIntfZDax)
            continue;

        auto* node = static_cast<QKZDaxRDMInterface*> (i);
        const ScopedLock nl (node->nodeLock);
        if ((! mac.isNull() && mac == node->nodeMAC) || node->nodeIP.toString().equalsIgnoreCase (ipText))
            return node;
    }
    return nullptr;
}

QKRDMInterface* QKRDMInterfaces::udArtNetInterfaces (const String& ipText, const MACAddress& mac, int portCount,
                                                     const String& shortName, const String& longName,
                                                     uint16 nodePort, uint16 universeBase, bool setBase)
{
    const ScopedLock sl (getLock());

    // What a poll reply carries, for a known node and a new one alike.
    QKZDaxRDMInterface* node = findNode (ipText, mac);
    // Captures node by reference, so it fills whichever node the variable points at when called.
    auto storeReplyFields = [&]
    {
        node->shortName = shortName;
        node->longName = longName;
        node->nodePort = nodePort;
        if (setBase)
            node->artNetUniverse = universeBase;
    };

    if (node != nullptr)
    {
        const ScopedLock nl (node->nodeLock);
        node->nodeIP = IPAddress (ipText);
        if (! mac.isNull())
            node->nodeMAC = mac;
        storeReplyFields();
        // Ports are added when a reply reports more, never removed when it reports fewer.
        while (node->ports.size() < portCount)
            node->addRDMPort (new QKRDMPort());
        return node;
    }

    // A new node must stay within the node limit; past it the reply is logged and null is
    // returned.
    if (! mayAddNode (ipText))
        return nullptr;

    node = new QKZDaxRDMInterface (ipText, portCount, RDMIntfArtNet);
    node->nodeMAC = mac;
    // The new node is not yet in the list, so no other thread can reach it and its lock is not
    // taken.
    storeReplyFields();
    add (node);
    qkLog ("Added ArtNet Interface: " + ipText);
    return node;
}

QKRDMInterface* QKRDMInterfaces::udZDaxInterface (const String& ipText, const MACAddress& mac, int portCount)
{
    const ScopedLock sl (getLock());

    // A known node, ArtNet or Z-Dax, is marked Z-Dax; its port count is left as it was.
    if (auto* node = findNode (ipText, mac))
    {
        const ScopedLock nl (node->nodeLock);
        node->type = RDMIntfZDax;
        node->nodeIP = IPAddress (ipText);
        if (! mac.isNull())
            node->nodeMAC = mac;
        qkLog ("Identified Z-Dax Interface: " + ipText);
        return node;
    }

    if (! mayAddNode (ipText))
        return nullptr;

    auto* node = new QKZDaxRDMInterface (ipText, portCount, RDMIntfZDax);
    node->nodeMAC = mac;
    add (node);
    qkLog ("Added Z-Dax Interface: " + ipText);
    return node;
}

// Counts only ArtNet and Z-Dax interfaces; Tolvo, HV and SPI interfaces never count toward the
// limit.
bool QKRDMInterfaces::mayAddNode (const String& ipText)
{
    int nodes = 0;
    for (auto* i : *this)
        if (i->type == RDMIntfArtNet || i->type == RDMIntfZDax)
            ++nodes;

    if (nodes < maxNetworkNodes)
        return true;

    qkLog ("Too many network interfaces, not added: " + ipText);
    return false;
}

QKZDaxRDMInterface* QKRDMInterfaces::getZDaxInterfaceWithIP (const String& ipText)
{
    const ScopedLock sl (getLock());
    for (auto* i : *this)
    {
        if (i->type != RDMIntfZDax)
            continue;
        auto* node = static_cast<QKZDaxRDMInterface*> (i);
        const ScopedLock nl (node->nodeLock);
        if (node->nodeIP.toString().equalsIgnoreCase (ipText))
            return node;
    }
    return nullptr;
}

QKRDMInterface* QKRDMInterfaces::getInterfaceAtIndex (int index)
{
    const ScopedLock sl (getLock());
    // Null for any index outside the list.
    return isPositiveAndBelow (index, size()) ? getUnchecked (index) : nullptr;
}

QKRDMInterface* QKRDMInterfaces::getFirstInterfaceType (QKRDMInterfaceType kind)
{
    const ScopedLock sl (getLock());
    for (auto* i : *this)
        if (i->type == kind)
            return i;
    return nullptr;
}

bool QKRDMInterfaces::isRdmBusy()
{
    const ScopedLock sl (getLock());
    for (auto* i : *this)
        if (i->isRdmBusy())
            return true;
    return false;
}

namespace
{
    // A gone line is reopened by the driver on any read or write; with libftdi each try walks
    // the USB bus, so the pass tries a line that failed to open at most once a second.
    bool lineMayOpen (const QKTolvoRDMInterface& intf, uint32 now)
    {
        // A line may be tried when it is open, when no wait is pending, or once the reopen
        // interval has passed since the last failed try.
        return intf.ftHandle != nullptr || ! intf.openRetryWait
            || qkElapsedMs (now, intf.lastOpenTryMs) >= QKTolvo::reopenIntervalMs;
    }

    void noteOpenTry (QKTolvoRDMInterface& intf, uint32 now)
    {
        // A failed open starts the wait from now; a successful one ends it.
        intf.openRetryWait = intf.ftHandle == nullptr;
        if (intf.openRetryWait)
            intf.lastOpenTryMs = now;
    }
}

void QKRDMInterfaces::stateHandler (uint32 now, QKTolvo* tolvo, QKArtNet* artNet)
{
    const ScopedLock sl (getLock());

    // By index: a step run from a queue may find new interfaces, which are appended.
    for (int n = 0; n < size(); ++n)
    {
        // getUnchecked is fine here: n is checked against size() on each turn, which also takes in
        // interfaces appended during the pass.
        auto* intf = getUnchecked (n);

        if (intf->functionHandler != nullptr)
            intf->functionHandler->functionQueuePoll (now, intf);

        const QKRDMInterfaceType kind = intf->type;

        if (kind == RDMIntfArtNet || kind == RDMIntfZDax)
        {
            // Most passes find nothing marked: the locks are taken only when something is.
            auto* node = static_cast<QKZDaxRDMInterface*> (intf);
            if (node->outputMarks.any())
            {
                const ScopedLock nl (node->nodeLock);
                const ScopedLock ul (node->outputUniverses.getLock());
                node->outputMarks.forEachMarked ([&] (int u)
                {
                    // Marks beyond the universes held are skipped and left alone.
                    if (u >= node->outputUniverses.size())
                        return;
                    auto* universe = node->outputUniverses.getUnchecked (u);
                    // A universe goes out only while DMX is engaged and ArtNet exists; its mark is
                    // cleared either way, so a change made while disengaged is not sent later.
                    if (node->dmxEngaged && artNet != nullptr)
                        artNet->addOpOutputToTXQueue (node, node->artNetUniverse + u, universe, 255);
                    universe->dirty = false;
                });
            }
        }

        // Null for every other type, so line mode, reading and sendFrame are Tolvo-only.
        auto* tolvoIntf = kind == RDMIntfTolvo ? static_cast<QKTolvoRDMInterface*> (intf) : nullptr;

        // An idle port would only be told the time again: the ports of an interface are visited
        // only when one of them took a request, has a DMX frame marked or was left with work.
        const bool portsDue = intf->portsWork.load (std::memory_order_relaxed) || intf->portDmxMarks.any()
                           || (tolvoIntf != nullptr && (tolvoIntf->initRDMPending || tolvoIntf->initFM8Pending))
                           || intf->ports.size() > DMXMarks::numWords * 64;
        if (! portsDue)
            continue;
        // Cleared before the ports run, so a request raised during the pass sets it again and is
        // not lost.
        intf->portsWork = false;
        bool workLeft = false;

        // Writes the port's frame (a break first when the line wants one, the frame itself on
        // a later pass); a frame behind a break leaves a pass after it was built, so its
        // time-outs and receive window count from the frame on the line, as they would at once.
        auto sendFrame = [&] (QKRDMPort& port)
        {
            // Nothing is sent without a Tolvo line, a frame, and a line allowed to open.
            if (tolvoIntf == nullptr || tolvo == nullptr || port.txFrame.length == 0 || ! lineMayOpen (*tolvoIntf, now))
                return;
            if (tolvo->txHandler (tolvoIntf->ftHandle, tolvoIntf->serialNumber, &port,
                                  tolvoIntf->sendBreak, tolvoIntf->baudDivisor))
            {
                // Timestamps follow a successful write only; a silence window starts counting from
                // that write.
                port.txFrame.timeStampMs = now;
                if (port.rxMode == -1)
                    port.rxStartTime = now;
            }
            noteOpenTry (*tolvoIntf, now);
        };

        const ScopedLock pl (intf->ports.getLock());
        for (auto* port : intf->ports)
        {
            if (tolvoIntf != nullptr)
            {
                // The flags are applied on the first port and cleared; when both are set, the EFM8
                // mode is applied last and wins.
                if (tolvoIntf->initRDMPending)
                {
                    tolvoIntf->sendBreak = true;
                    tolvoIntf->baudDivisor = 12;
                    tolvoIntf->initRDMPending = false;
                }
                if (tolvoIntf->initFM8Pending)
                {
                    tolvoIntf->sendBreak = false;
                    tolvoIntf->baudDivisor = 52;
                    tolvoIntf->initFM8Pending = false;
                }

                // The port takes the interface's current line mode on every pass it is visited.
                port->setLineMode (tolvoIntf->sendBreak, tolvoIntf->baudDivisor);

                // A frame whose break went out on an earlier pass goes first, so that the state
                // machine below judges its time-outs from the frame on the line.
                if (port->txBreakSent)
                    sendFrame (*port);

                // Nothing is read while a frame still waits behind its break: what the line holds
                // then answers the frame before, and goes with the purge in front of the new one.
                const bool frameBehindBreak = port->txBreakSent && port->txFrame.length > 0;
                // A window of the silence kind is read before it is judged: bytes that arrived
                // while the message thread was held up are an answer, not silence.
                const bool silenceWindow = port->rxMode == -1;
                if (tolvo != nullptr && ! frameBehindBreak && (silenceWindow || port->isRXBusy (now)))
                {
                    bool got = false;
                    if (lineMayOpen (*tolvoIntf, now))
                    {
                        got = tolvo->rxHandler (tolvoIntf->ftHandle, tolvoIntf->serialNumber, port,
                                                tolvoIntf->baudDivisor);
                        noteOpenTry (*tolvoIntf, now);
                    }
                    if (got)
                    {
                        // isRXBusy is run for its effect and its result dropped; after bytes
                        // arrive the receive window restarts at now.
                        port->isRXBusy (now);
                        port->rxStartTime = now;
                    }
                    else if (silenceWindow)
                    {
                        // A silence window is still judged when nothing was read, so its time-out
                        // can run.
                        port->isRXBusy (now);
                    }
                }
            }

            // A frame marked while DMX is disengaged is unmarked, so it is not sent when output is
            // engaged later.
            if (! intf->dmxEngaged)
                port->dmxOut.dirty = false;

            // Runs after reading, so the state machine sees the bytes just taken; the frame it
            // builds goes out next.
            port->stateHandler (now);

            sendFrame (*port);
            if (port->txFrame.length == 0)
                port->txBreakSent = false; // the frame went another way: the next one gets its own break

            // hasWork is told whether the port sits on a Tolvo line.
            workLeft = workLeft || port->hasWork (tolvoIntf != nullptr);
        }

        // Set, not assigned: a request made while the ports ran has set it already.
        if (workLeft)
            intf->portsWork = true;
    }
}
