/*
 * Holds the application's shared state behind the global appDB: its network interfaces with their
 * broadcast settings, folder paths and the DMX, Art-Net, RDM and COM subsystems. The constructor
 * logs, gathers network details, settles the folders, builds the subsystems, then publishes itself
 * and opens the two ports. The selection getters read the chosen NIC, RDM interface and device by
 * index, locking the interface list and then the chosen interface's ports.
 */
#include "UXAppDB.h"
#include "QKLog.h"

AppDB* appDB = nullptr;

const char* const confName = "hv_cnf.xml";
const char* const prefName = "hv_pref.xml";
const char* const HV_PREF_TAG = "HV_PREF";
const char* const HV_PATHS_TAG = "PATHS";
const char* const HV_WORKF_TAG = "WORKING_FOLDER";

namespace
{
    const char* const appVersion = "3.0.8";
}

NICBCastCnf::NICBCastCnf (const IPAddress& address)
    : ipAdr (address), netMask (0, 0, 0, 0), bcAdr (0, 0, 0, 0)
{
    if (address == IPAddress (0, 0, 0, 0))
    {
        bcAdr = IPAddress (255, 255, 255, 255);
    }
    else
    {
        bcAdr = IPAddress::getInterfaceBroadcastAddress (address);
        if (bcAdr.isNull() || bcAdr == IPAddress (0, 0, 0, 0))
            bcAdr = IPAddress (255, 255, 255, 255);
    }

    uint8 mask[4];
    for (int i = 0; i < 4; ++i)
    {
        const uint8 b = bcAdr.address[i];
        if (b == 0)
            mask[i] = 255;
        else if (b == 255)
            mask[i] = 0;
        else
            mask[i] = (uint8) ~(ipAdr.address[i] ^ b);
    }
    netMask = IPAddress (mask[0], mask[1], mask[2], mask[3]);
}

AppDB::AppDB()
{
    qkLog ("Quarvel - Ver " + String (appVersion));
    qkLog ("Free disk space: "
           + String (File::getSpecialLocation (File::userHomeDirectory).getBytesFreeOnVolume()));

    getNetworkInfo();

    workingFolder = File::getSpecialLocation (File::currentApplicationFile).getParentDirectory().getFullPathName();
    prefFolder = File::getSpecialLocation (File::userApplicationDataDirectory).getFullPathName()
                 + "/Application Support/Quarvel";

    if (prefFolder.isNotEmpty())
    {
        const File pref (prefFolder);
        // An existing folder supplies the preferences; a newly made one becomes the working folder
        // and gets a fresh preference file.
        if (pref.isDirectory())
        {
            prefPath = prefFolder + "/" + prefName;
            prefLoad();
        }
        else if (pref.createDirectory().wasOk() && pref.isDirectory())
        {
            prefPath = prefFolder + "/" + prefName;
            workingFolder = prefFolder;
            prefSave();
        }
        else
        {
            qkLog ("pref folder error");
        }
    }

    qkLog ("Working    folder: " + workingFolder);
    qkLog ("Prefereces folder: " + prefFolder);

    initWorkingSession();

    dmxUniverses = std::make_unique<DMXUniverses>();
    dmxUniverses2 = std::make_unique<DMXUniverses>();
    rdmInterfaces = std::make_unique<QKRDMInterfaces>();
    // The Art-Net endpoint is handed the first universe set, so that set must outlive it; the
    // destructor removes Art-Net first.
    artNet = std::make_unique<QKArtNet> (dmxUniverses.get(), 6454);
    tolvo = std::make_unique<QKTolvo>();
    com = std::make_unique<QKCOM> (4150);
    firmwares = std::make_unique<QKFirmwares>();
    functionHandler = std::make_unique<QKFunctionHandler>();

    // Receive threads reach the database through the global: publish it only once
    // everything they can touch exists, then let the endpoints start receiving.
    appDB = this;
    artNet->connectToPort (6454);
    com->connectToPort (4150);
}

AppDB::~AppDB()
{
    functionHandler.reset();
    com.reset();
    tolvo.reset();
    artNet.reset();
    rdmInterfaces.reset();
    dmxUniverses2.reset();
    dmxUniverses.reset();
    firmwares.reset();

    // The global is cleared only if it still points to this database.
    if (appDB == this)
        appDB = nullptr;
}

void AppDB::getNetworkInfo()
{
    macAddresses.clear();
    ipAddresses.clear();
    nicBCastCnfs.clear();

    MACAddress::findAllAddresses (macAddresses);
    // Only IPv4 addresses are collected.
    IPAddress::findAllAddresses (ipAddresses, false);

    qkLog ("\nMAC Addresses:");
    for (auto& m : macAddresses)
        qkLog (m.toString());

    qkLog ("\nIP Addresses:");
    for (auto& a : ipAddresses)
        qkLog (a.toString());

    // The loopback address gets no entry, and a final wildcard entry with an all-ones broadcast is
    // always added.
    for (auto& a : ipAddresses)
        if (a != localHost)
            nicBCastCnfs.add (NICBCastCnf (a));
    nicBCastCnfs.add (NICBCastCnf (IPAddress (0, 0, 0, 0)));

    qkLog ("\nNICBCastCnfs");
    for (auto& n : nicBCastCnfs)
        qkLog ("IP:" + n.ipAdr.toString() + " NM:" + n.netMask.toString() + " BC:" + n.bcAdr.toString());

    // The wildcard entry, always last, is the default choice.
    selectedNIC = nicBCastCnfs.size() - 1;
}

void AppDB::initWorkingSession()
{
    confPath = workingFolder + "/" + confName;
    qkLog ("App DB: " + confPath);
}

bool AppDB::prefLoad() { return false; }
bool AppDB::prefSave() { return false; }

String AppDB::getSelectedNICBCAdr() const
{
    // An index outside the list gives the all-ones broadcast text.
    if (isPositiveAndBelow (selectedNIC, nicBCastCnfs.size()))
        return nicBCastCnfs.getReference (selectedNIC).bcAdr.toString();
    return "255.255.255.255";
}

QKRDMInterface* AppDB::getSelectedInterface() const
{
    return rdmInterfaces != nullptr ? rdmInterfaces->getInterfaceAtIndex (selectedInterface) : nullptr;
}

int AppDB::getSelectedIntfceDevicesCount() const
{
    // The interface list is locked before the ports, in the same order as in the device lookup
    // below.
    const ScopedLock sl (rdmInterfaces->getLock());
    auto* intf = getSelectedInterface();
    if (intf == nullptr)
        return 0;

    const ScopedLock pl (intf->ports.getLock());
    int count = 0;
    for (auto* p : intf->ports)
        count += p->devices.size();
    return count;
}

QKRDMDevice* AppDB::getSelectedIntfceDeviceAtIndex (int index) const
{
    const ScopedLock sl (rdmInterfaces->getLock());
    auto* intf = getSelectedInterface();
    if (intf == nullptr || index < 0)
        return nullptr;

    // The index runs across all ports in turn: with ports of 3 and 2 devices, index 4 is the
    // second device of the second port, and 5 or more gives null.
    const ScopedLock pl (intf->ports.getLock());
    for (auto* p : intf->ports)
    {
        if (index < p->devices.size())
            return p->devices[index];
        index -= p->devices.size();
    }
    return nullptr;
}

QKRDMDevice* AppDB::getSelectedDevice() const
{
    return getSelectedIntfceDeviceAtIndex (selectedDevice);
}

bool AppDB::isLocalIPAdr (const String& text) const
{
    const IPAddress a (text);
    // The loopback address never counts as local, even though the machine owns it.
    if (a == localHost)
        return false;
    return ipAddresses.contains (a);
}
