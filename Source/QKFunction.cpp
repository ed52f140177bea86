/*
 * Turns command text and XML into QKFunction chains and back. Step names live in QKFunctionNames,
 * where the position of a name is its step value, so findName maps a name to its QKFunctionType by
 * position. fromString splits the text at its first colon into a comma list of step names and a
 * comma list of parameters, and makeParameter turns each parameter token into a NamedValue named
 * "i", "d" or "s". toXML and fromXML carry the current step and the parameter list through a
 * FUNCTION element with PARAMETER children, whose attribute names start with a type letter.
 */
#include "QKFunction.h"

// Holds one name per QKFunctionType in enum order, because the position of a name is the step
// value that fromString and fromXML produce.
const char* const QKFunctionNames[QKFunctionTypeCount] =
{
    "NONE", "DELETE_SYNC", "SELECT_RDM_INTFCE", "SELECT_RDM_DEVICE", "FIND_RDM_INTFCS",
    "FIND_RDM_INTFCS_W", "RDM_INTFCS_TABLE_REFRESH", "RDM_INTFCS_FCALL_UD", "DISCOVERY_STOP",
    "DISCOVERY_RDM_DEVICES", "DISCOVERY_RDM_DEVICES_W", "DISCOVERY_END", "RDM_DEVICES_SELECT_ALL",
    "RDM_DEVICES_INVERT_SELECTION", "RDM_DEVICES_TABLE_REFRESH", "GET_ARTNET_INTFCS_INFO",
    "GET_ZDAX_INFO", "GET_RDM_DEVICES_INFO", "GET_DEVICE_MODEL_DESCRIPTION",
    "GET_DMX_PERSONALITY_DESCRIPTION", "GET_SENSOR_VALUE", "GET_MV_SD_OUTPOLARITY", "GET_MV_SETUP",
    "GET_MV_NODMX_MODE", "SET_RDM_DEVICE_ADDRESS", "SET_DMX_PERSONALITY", "SET_MV_SETUP_PAR",
    "SET_MV_NODMX_MODE", "SET_ZDAX_IP_ADDRESS", "SET_ZDAX_NETMASK", "SET_ZDAX_ARTNET_UNIVERSE",
    "SET_ZDAX_UNIVERSES_PER_PORT", "SET_ZDAX_DEVICE_MODEL", "SET_ZDAX_SPI_CLOCK_SPEED",
    "SET_ZDAX_RGB_ALIGNED_UNIVERSES", "ZDAX_SHOW_PLAY", "ZDAX_SHOW_STOP", "ZDAX_SHOW_RECORD",
    "ZDAX_FW_UPDATE", "IDENTIFY_ON", "IDENTIFY_OFF", "RDM_DEVICES_FW_UD",
    "RDM_DEVICES_FW_UD_ENTER_BOOT", "RDM_DEVICES_FW_UD_PORT_INIT", "RDM_DEVICES_FW_UD_PRG",
    "RDM_DEVICES_FW_UD_REBOOT", "RDM_DEVICES_FW_UD_END", "INTERFACES_CMD_W", "SEL_INTERFACE_CMD_W",
    "WAIT_TO", "QUIT"
};

// The text ends with a comma, so splitAll yields a trailing empty token, which findName drops
// because it matches no name. With no colon, the command carries no parameters.
const char* const RDM_REFRESH_CMD =
    "GET_RDM_DEVICES_INFO,INTERFACES_CMD_W,GET_DEVICE_MODEL_DESCRIPTION,INTERFACES_CMD_W,"
    "GET_DMX_PERSONALITY_DESCRIPTION,INTERFACES_CMD_W,GET_SENSOR_VALUE,INTERFACES_CMD_W,"
    "GET_MV_SD_OUTPOLARITY,INTERFACES_CMD_W,GET_MV_SETUP,INTERFACES_CMD_W,GET_MV_NODMX_MODE,"
    "INTERFACES_CMD_W,";

namespace
{
    // Linear search by exact, case-sensitive comparison; it returns -1 when no name matches,
    // including for an empty token.
    int findName (const String& name)
    {
        for (int i = 0; i < QKFunctionTypeCount; ++i)
            if (name == QKFunctionNames[i])
                return i;
        return -1;
    }

    // Splits at every separator; empty tokens stay, an empty text gives none.
    StringArray splitAll (const String& text, juce_wchar separator)
    {
        StringArray tokens;
        if (text.isEmpty())
            return tokens;

        int start = 0;
        for (;;)
        {
            const int next = text.indexOfChar (start, separator);
            if (next < 0)
            {
                tokens.add (text.substring (start));
                return tokens;
            }
            tokens.add (text.substring (start, next));
            // Example: "a,,b" gives "a", "" and "b"; "a," gives "a" and "".
            start = next + 1;
        }
    }

    // The leading digits as a 32-bit integer; saturates instead of overflowing.
    int leadingDigits (const String& token)
    {
        int64 value = 0;
        // "12ab" stops at 'a' and gives 12. "99999999999" is clamped to 2147483647 at each digit,
        // so the int64 never overflows.
        for (auto p = token.getCharPointer(); ! p.isEmpty() && CharacterFunctions::isDigit (*p); ++p)
            value = jmin<int64> (value * 10 + (*p - '0'), 0x7fffffff);
        return (int) value;
    }

    // A token that starts with a digit becomes a number; any other token becomes a string with its
    // surrounding double quotes removed.
    NamedValueSet::NamedValue* makeParameter (const String& token)
    {
        if (token.isNotEmpty() && CharacterFunctions::isDigit (token[0]))
        {
            // Any dot makes the token a double, e.g. "1.5" gives 1.5 named "d".
            if (token.containsChar ('.'))
                return new NamedValueSet::NamedValue ("d", var (token.getDoubleValue()));
            return new NamedValueSet::NamedValue ("i", var ((double) leadingDigits (token)));
        }

        // Strips every leading and trailing quote: "\"on\"" gives on. A token of only quotes gives
        // an empty string, and so does an empty token such as the middle one of "1,,2".
        auto text = token;
        int first = 0;
        while (first < text.length() && text[first] == '"')
            ++first;
        text = text.substring (first);
        int end = text.length();
        while (end > 0 && text[end - 1] == '"')
            --end;
        return new NamedValueSet::NamedValue ("s", var (text.substring (0, end)));
    }
}

QKFunction::QKFunction (QKFunctionType type, bool syncFlag)
    : sync (syncFlag)
{
    // The chain starts with this single step; addSubFunction appends more.
    functions.add (type);
}

QKFunction::QKFunction (const QKFunction& other)
{
    *this = other;
}

// The OwnedArray owns its parameters, so each one is copied into a new NamedValue instead of
// sharing the other command's pointers. The self check keeps clear() from deleting the source.
QKFunction& QKFunction::operator= (const QKFunction& other)
{
    if (this != &other)
    {
        sync = other.sync;
        started = other.started;
        functions = other.functions;
        parameters.clear();
        for (auto* p : other.parameters)
            parameters.add (new NamedValueSet::NamedValue (*p));
    }
    return *this;
}

QKFunctionType QKFunction::getFunction() const
{
    // The front of the chain is the current step; the queue handler removes it once it is done,
    // and an empty chain reads as NONE.
    return functions.isEmpty() ? NONE : functions.getFirst();
}

void QKFunction::addSubFunction (QKFunctionType type)
{
    functions.add (type);
}

QKFunction* QKFunction::fromString (const String& text)
{
    // Only the first colon splits the text, so any later colon stays inside the parameter text.
    const int colon = text.indexOfChar (':');
    const auto names = colon < 0 ? text : text.substring (0, colon);
    const auto params = colon < 0 ? String() : text.substring (colon + 1);

    Array<QKFunctionType> chain;
    // Unknown names are skipped, e.g. "FOO,QUIT" gives a chain of QUIT alone.
    for (auto& token : splitAll (names, ','))
    {
        const int index = findName (token);
        if (index >= 0)
            chain.add ((QKFunctionType) index);
    }

    // The caller gets null rather than an empty command, and addFunction then queues nothing.
    if (chain.isEmpty())
        return nullptr;

    auto* f = new QKFunction();
    // Commands parsed from text are always synchronous, so the handler runs them one at a time,
    // ahead of later synchronous commands.
    f->sync = true;
    f->functions = chain;

    // Example: "SET_DMX_PERSONALITY:3,\"x\"" gives a parameter i holding 3 and a parameter s
    // holding x.
    for (auto& token : splitAll (params, ','))
        f->parameters.add (makeParameter (token));

    return f;
}

XmlElement* QKFunction::toXML() const
{
    auto* e = new XmlElement ("FUNCTION");
    const auto step = getFunction();
    // Only the current step is written as the ID; a step value outside the table gives an empty
    // ID.
    e->setAttribute ("ID", step >= 0 && step < QKFunctionTypeCount ? QKFunctionNames[step] : "");

    for (auto* p : parameters)
    {
        auto* child = e->createNewChildElement ("PARAMETER");
        const auto& v = p->value;
        // The attribute name is the value's type letter followed by the parameter's name, and
        // fromXML splits the two apart again.
        if (v.isInt() || v.isInt64())
            child->setAttribute ("i" + p->name.toString(), (int) v);
        else if (v.isDouble())
            child->setAttribute ("d" + p->name.toString(), (double) v);
        else
            child->setAttribute ("s" + p->name.toString(), v.toString());
    }
    return e;
}

QKFunction* QKFunction::fromXML (const XmlElement* element)
{
    // Returns null for a missing element or for an element with another tag.
    if (element == nullptr || ! element->hasTagName ("FUNCTION"))
        return nullptr;

    // A missing ID attribute reads as NONE.
    const int index = findName (element->getStringAttribute ("ID", "NONE"));
    auto* f = new QKFunction ((QKFunctionType) index, true);

    for (auto* child : element->getChildWithTagNameIterator ("PARAMETER"))
    {
        for (int a = 0; a < child->getNumAttributes(); ++a)
        {
            const auto attrName = child->getAttributeName (a);
            const auto value = child->getAttributeValue (a);
            // The first letter, in either case, picks the type, and the rest of the name is the
            // parameter name, e.g. attribute "iLevel" with value "7" gives Level = 7.
            const auto kind = CharacterFunctions::toLowerCase (attrName[0]);
            const auto rest = attrName.substring (1);

            // i, d and s select an integer, double or text value; any other first letter keeps the
            // whole attribute name with the text value.
            if (kind == 'i')
                f->parameters.add (new NamedValueSet::NamedValue (rest, var (value.getIntValue())));
            else if (kind == 'd')
                f->parameters.add (new NamedValueSet::NamedValue (rest, var (value.getDoubleValue())));
            else if (kind == 's')
                f->parameters.add (new NamedValueSet::NamedValue (rest, var (value)));
            else
                f->parameters.add (new NamedValueSet::NamedValue (attrName, var (value)));
        }
    }
    return f;
}
