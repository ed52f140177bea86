/*
 * Declares the step enum, the shared name table and QKFunction, a queued command holding a chain
 * of steps that all read one parameter list. QKFunctionHandler runs the front step, drops it when
 * it is done, and removes the command after its last step.
 */
#pragma once

#include <JuceHeader.h>
#include <functional>

// Index into QKFunctionNames; the value of a step is the index of its name.
enum QKFunctionType : int32
{
    // Each value must equal the position of its name in QKFunctionNames, and QKFunctionTypeCount
    // must stay last because it sizes that table.
    NONE = 0,
    DELETE_SYNC,
    SELECT_RDM_INTFCE,
    SELECT_RDM_DEVICE,
    FIND_RDM_INTFCS,
    FIND_RDM_INTFCS_W,
    RDM_INTFCS_TABLE_REFRESH,
    RDM_INTFCS_FCALL_UD,
    DISCOVERY_STOP,
    DISCOVERY_RDM_DEVICES,
    DISCOVERY_RDM_DEVICES_W,
    DISCOVERY_END,
    RDM_DEVICES_SELECT_ALL,
    RDM_DEVICES_INVERT_SELECTION,
    RDM_DEVICES_TABLE_REFRESH,
    GET_ARTNET_INTFCS_INFO,
    GET_ZDAX_INFO,
    GET_RDM_DEVICES_INFO,
    GET_DEVICE_MODEL_DESCRIPTION,
    GET_DMX_PERSONALITY_DESCRIPTION,
    GET_SENSOR_VALUE,
    GET_MV_SD_OUTPOLARITY,
    GET_MV_SETUP,
    GET_MV_NODMX_MODE,
    SET_RDM_DEVICE_ADDRESS,
    SET_DMX_PERSONALITY,
    SET_MV_SETUP_PAR,
    SET_MV_NODMX_MODE,
    SET_ZDAX_IP_ADDRESS,
    SET_ZDAX_NETMASK,
    SET_ZDAX_ARTNET_UNIVERSE,
    SET_ZDAX_UNIVERSES_PER_PORT,
    SET_ZDAX_DEVICE_MODEL,
    SET_ZDAX_SPI_CLOCK_SPEED,
    SET_ZDAX_RGB_ALIGNED_UNIVERSES,
    ZDAX_SHOW_PLAY,
    ZDAX_SHOW_STOP,
    ZDAX_SHOW_RECORD,
    ZDAX_FW_UPDATE,
    IDENTIFY_ON,
    IDENTIFY_OFF,
    RDM_DEVICES_FW_UD,
    RDM_DEVICES_FW_UD_ENTER_BOOT,
    RDM_DEVICES_FW_UD_PORT_INIT,
    RDM_DEVICES_FW_UD_PRG,
    RDM_DEVICES_FW_UD_REBOOT,
    RDM_DEVICES_FW_UD_END,
    INTERFACES_CMD_W,
    SEL_INTERFACE_CMD_W,
    WAIT_TO,
    QUIT,
    QKFunctionTypeCount
};

extern const char* const QKFunctionNames[QKFunctionTypeCount];
extern const char* const RDM_REFRESH_CMD;

// One queued command: a chain of steps sharing one parameter list.
class QKFunction
{
public:
    QKFunction() = default;
    QKFunction (QKFunctionType type, bool sync);
    QKFunction (const QKFunction& other);
    QKFunction& operator= (const QKFunction& other);
    ~QKFunction() = default;

    QKFunctionType getFunction() const;
    // The new step runs after every step already in the chain.
    void addSubFunction (QKFunctionType type);

    // Null when the text names no known step.
    static QKFunction* fromString (const String& text);

    XmlElement* toXML() const;
    static QKFunction* fromXML (const XmlElement* element);

    // In the handler's poll, a synchronous command that has not finished holds back every later
    // synchronous one, while asynchronous commands run and are removed in that same poll.
    bool sync = false;
    bool started = false;
    Array<QKFunctionType> functions;
    // Names come from makeParameter ("i", "d" or "s") or from XML attribute names after their type
    // letter.
    OwnedArray<NamedValueSet::NamedValue, CriticalSection> parameters;
};
