#pragma once

#include <JuceHeader.h>
#include <atomic>
#include "QKD2XX.h"
#include "QKDMXUniverse.h"
#include "QKFunctionHandler.h"
#include "QKRDM.h"
#include "QKRDMPort.h"

class QKArtNet;
class QKTolvo;

enum QKRDMInterfaceType : int32
{
    RDMIntfTolvo = 0,
    RDMIntfHV = 1,
    RDMIntfArtNet = 2,
    RDMIntfZDax = 3,
    RDMIntfSPI = 4
};

// Anything through which the system reaches DMX512 lines. Every RDM operation becomes a
// request to one or all ports; the ports' state machines do the work on later passes.
class QKRDMInterface
{
public:
    explicit QKRDMInterface (QKRDMInterfaceType kind);
    virtual ~QKRDMInterface();

    virtual void discoveryStart (uint32 now);
    virtual void discoveryStop (uint32 now);
    virtual void getCmd_DeviceInfo (uint32 now);
    virtual void getCmd_DeviceModelDescription (uint32 now);
    virtual void getCmd_DMXPersonalityDescription (uint32 now);
    virtual void getCmd_SensorValue (uint32 now);
    virtual void getCmd_MVSDOutPolarity (uint32 now);
    virtual void getCmd_MVSetup (uint32 now);
    virtual void getCmd_MVNoDMXMode (uint32 now);
    virtual void setCmd_DMXAddress (uint32 now, int portIndex, int deviceIndex, uint16 address);
    virtual void setCmd_DMXAddress (uint32 now, const String& uid, uint16 address);
    virtual void setCmd_DMXPersonality (uint32 now, const String& uid, uint8 personality);
    virtual void setCmd_MVSetup_Par (uint32 now, const String& uid, int parameter, int value);
    virtual void setCmd_MVNoDMXMode (uint32 now, const String& uid, uint8 mode);
    virtual void setCmd_Identify (uint32 now, const String& uid, uint8 on);
    virtual void setCmd_EnterBoot (uint32 now, const String& uid);
    virtual void setCmd_FWPrg (uint32 now, const String& uid);
    virtual void setCmd_ReBoot (uint32 now, const String& uid);
    virtual String getDescription();
    virtual String getStep();
    virtual void initPortsForRDM();
    virtual void initPortsForFM8();
    virtual void initPortsForFWPrg (const String& uid);

    // The fixture firmware update of the port that holds the UID.
    int getEFM8UpdateState (const String& uid);
    double getEFM8UpdateProgress (const String& uid);
    String getEFM8UpdateError (const String& uid);
    void cancelEFM8Update (const String& uid);

    void requestCmd (uint32 now, QKRDMState state, int value, int portIndex, int deviceIndex, bool allDevices);
    void requestCmd (uint32 now, QKRDMState state, int value, const String& uid, bool allDevices);
    QKRDMDevice* getDeviceWithUid (const String& uid);
    QKRDMPort* getPortWithDeviceUid (const String& uid);
    void addRDMPort (QKRDMPort* port);
    bool isRdmBusy();
    void selectAllDevices();
    void invertDevicesSelection();
    int getSelectedDevicesCount();

    // Written by a receive thread (a node becoming a board), read on the message thread.
    std::atomic<QKRDMInterfaceType> type;
    OwnedArray<QKRDMPort, CriticalSection> ports;
    std::unique_ptr<QKFunctionHandler> functionHandler;
    bool initRDMPending = false;
    bool initFM8Pending = false;
    bool dmxEngaged = false;
    // What the pass must visit the ports for: portsWork is set when a port is added or takes a
    // request and cleared by the pass when it leaves every port with nothing to do; the marks
    // follow the ports' dmxOut flags. With neither, a pass over the ports would change nothing.
    std::atomic<bool> portsWork { true };
    DMXMarks portDmxMarks;

private:
    void requestEveryPort (uint32 now, QKRDMState state, bool allDevices, bool force);

    JUCE_DECLARE_NON_COPYABLE (QKRDMInterface)
};

class QKTolvoRDMInterface : public QKRDMInterface
{
public:
    explicit QKTolvoRDMInterface (const String& serial);

    String getDescription() override;

    String serialNumber;
    FT_HANDLE ftHandle = nullptr;
    bool sendBreak = true;
    uint16 baudDivisor = 12;
    // The pass's last try to open the gone line failed at lastOpenTryMs: wait before the next.
    bool openRetryWait = false;
    uint32 lastOpenTryMs = 0;
};

class QKHVRDMInterface : public QKRDMInterface
{
public:
    QKHVRDMInterface();
};

class QKSPIRDMInterface : public QKRDMInterface
{
public:
    explicit QKSPIRDMInterface (int portCount);
};

class QKArtNetRDMInterface : public QKRDMInterface
{
public:
    QKArtNetRDMInterface (const String& ipText, int portCount, QKRDMInterfaceType kind);

    void discoveryStart (uint32 now) override;
    void getCmd_DeviceInfo (uint32 now) override;
    void setCmd_DMXAddress (uint32 now, int portIndex, int deviceIndex, uint16 address) override;
    using QKRDMInterface::setCmd_DMXAddress;
    String getDescription() override;

    IPAddress nodeIP;
    IPAddress nodeNetMask { 0, 0, 0, 0 };
    uint16 nodePort = 6454;
    uint16 artNetUniverse = 0;
    MACAddress nodeMAC;
    String shortName;
    String longName;
    OwnedArray<DMXUniverse, CriticalSection> outputUniverses;
    // The marked ones of outputUniverses, under the same lock.
    DMXMarks outputMarks;
};

class QKZDaxRDMInterface : public QKArtNetRDMInterface
{
public:
    QKZDaxRDMInterface (const String& ipText, int portCount, QKRDMInterfaceType kind);

    String getDescription() override;

    CriticalSection nodeLock;
    String description;
    StringArray deviceModels;
    IPAddress statusAddress21 { 0, 0, 0, 0 };
    IPAddress statusAddress35 { 0, 0, 0, 0 };
    IPAddress statusAddress39 { 0, 0, 0, 0 };
    uint16 statusWord5 = 0;
    uint16 statusWord44 = 0;
    uint8 statusFlags = 0;
    uint8 statusByte4 = 0;
    uint8 statusByte30 = 0;
    uint8 spiClockSpeed = 0;
    uint8 universesPerPort = 0;
    uint8 statusByte43 = 0;
    uint8 currentDeviceModel = 0;
    uint8 versionLow = 0;
    uint8 versionHigh = 0;
    bool descriptionValid = false;
    bool statusValid = false;
    bool extendedStatusValid = false;
    bool deviceModelsValid = false;
};

// The one list of all interfaces. It only grows, so an index keeps naming one interface.
class QKRDMInterfaces : public OwnedArray<QKRDMInterface, CriticalSection>
{
public:
    // Nodes and boards come from datagrams anyone can send: beyond this many, replies from
    // unknown senders are dropped instead of growing the list without bound.
    static constexpr int maxNetworkNodes = 256;

    QKRDMInterfaces() = default;
    ~QKRDMInterfaces();

    QKRDMInterface* udTolvoInterfaces (const String& serialNumber);
    QKRDMInterface* udArtNetInterfaces (const String& ipText, const MACAddress& mac, int portCount,
                                        const String& shortName, const String& longName,
                                        uint16 nodePort, uint16 universeBase, bool setBase);
    QKRDMInterface* udZDaxInterface (const String& ipText, const MACAddress& mac, int portCount);
    QKZDaxRDMInterface* getZDaxInterfaceWithIP (const String& ipText);
    QKRDMInterface* getInterfaceAtIndex (int index);
    QKRDMInterface* getFirstInterfaceType (QKRDMInterfaceType kind);
    bool isRdmBusy();

    void stateHandler (uint32 now, QKTolvo* tolvo, QKArtNet* artNet);

private:
    QKZDaxRDMInterface* findNode (const String& ipText, const MACAddress& mac);
    bool mayAddNode (const String& ipText);
};
