#pragma once

#include <JuceHeader.h>
#include "QKDMXUniverse.h"
#include "QKFunctionHandler.h"
#include "QKRDM.h"
#include "QKFirmware.h"
#include "QKRDMInterface.h"
#include "QKTolvo.h"
#include "QKArtNet.h"
#include "QKCOM.h"


// One local IPv4 network: its address, the mask derived from it and the discovery broadcast address.
class NICBCastCnf
{
public:
    explicit NICBCastCnf (const IPAddress& address);

    IPAddress ipAdr;
    IPAddress netMask;
    IPAddress bcAdr;
};

extern const char* const confName;
extern const char* const prefName;
extern const char* const HV_PREF_TAG;
extern const char* const HV_PATHS_TAG;
extern const char* const HV_WORKF_TAG;

// The application database: owns every device object and the selection state.
class AppDB
{
public:
    AppDB();
    ~AppDB();

    void getNetworkInfo();
    void initWorkingSession();
    bool prefLoad();
    bool prefSave();

    String getSelectedNICBCAdr() const;
    QKRDMInterface* getSelectedInterface() const;
    int getSelectedIntfceDevicesCount() const;
    QKRDMDevice* getSelectedIntfceDeviceAtIndex (int index) const;
    QKRDMDevice* getSelectedDevice() const;
    bool isLocalIPAdr (const String& text) const;

    String workingFolder;
    String prefFolder;
    String confPath;
    String prefPath;
    Array<MACAddress> macAddresses;
    Array<IPAddress> ipAddresses;
    IPAddress localHost { 127, 0, 0, 1 };
    Array<NICBCastCnf> nicBCastCnfs;
    int selectedNIC = -1;
    std::unique_ptr<DMXUniverses> dmxUniverses;
    std::unique_ptr<DMXUniverses> dmxUniverses2;
    std::unique_ptr<QKRDMInterfaces> rdmInterfaces;
    std::unique_ptr<QKArtNet> artNet;
    std::unique_ptr<QKTolvo> tolvo;
    std::unique_ptr<QKCOM> com;
    std::unique_ptr<QKFirmwares> firmwares;
    std::unique_ptr<QKFunctionHandler> functionHandler;
    int selectedInterface = -1;
    int selectedDevice = -1;
    int selectedUniverse = 0;
    int selectedChannel = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (AppDB)
};

// The one application database; null before start-up and after shutdown.
extern AppDB* appDB;
