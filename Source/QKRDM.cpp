/*
 * Helpers for RDM devices and messages: names for setup parameters, UID text, the device record,
 * and the packing and matching of RDM frames. qkRdmBuildRequest writes a complete request with the
 * controller UID as its source. qkRdmFindReply checks a received buffer against that same request,
 * so both depend on the QKRDMPacket offsets.
 */
#include "QKRDM.h"

const StringArray defParName { "Gamma", "IPL", "MaxCurrent", "RedCal", "GreenCal", "BlueCal", "WhiteCal" };

// Indexes 0 to 6 get their fixed names; any other index gets P and its one-based number, e.g. 7
// gives P8 and -1 gives P0.
String qkSetupParName (int index)
{
    if (isPositiveAndBelow (index, defParName.size()))
        return defParName[index];
    return "P" + String (index + 1);
}

// uid must point at six bytes; a nonzero subdevice is appended in decimal, e.g. subdevice 3 adds
// ".3".
String qkUidString (const uint8* uid, uint16 subDevice)
{
    auto text = String::formatted ("%02x:%02x:%02x:%02x:%02x:%02x",
                                   uid[0], uid[1], uid[2], uid[3], uid[4], uid[5]);
    if (subDevice != 0)
        text << "." << String ((unsigned int) subDevice);
    return text;
}

QKRDMDevice::QKRDMDevice (uint8 u0, uint8 u1, uint8 u2, uint8 u3, uint8 u4, uint8 u5, uint16 control,
                          uint8 b0, uint8 b1, uint8 b2, uint8 b3, uint8 b4, uint8 b5)
    : uid { u0, u1, u2, u3, u4, u5 },
      controlField (control),
      bindingUid { b0, b1, b2, b3, b4, b5 }
{
}

QKRDMDevice::~QKRDMDevice()
{
    {
        // The personality list is emptied under its own lock, so this waits for any code holding
        // that lock.
        const ScopedLock sl (personalities.getLock());
        personalities.clear();
    }
    setupPars.clear();
}

String QKRDMDevice::getUidString() const
{
    return qkUidString (uid, subDevice);
}

String QKRDMDevice::getSWVerString() const
{
    return String::formatted ("%i.%i.%i.%i", softwareVersion[0], softwareVersion[1],
                              softwareVersion[2], softwareVersion[3]);
}

uint16 qkRdmChecksum (const uint8* bytes, size_t count) noexcept
{
    // A plain byte sum kept in 16 bits, so it wraps modulo 65536.
    uint16 sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = (uint16) (sum + bytes[i]);
    return sum;
}

size_t qkRdmBuildRequest (uint8* dest, size_t destSize, const uint8* toUid, uint16 subDevice,
                          uint8 commandClass, uint16 parameterId, const uint8* data, uint8 dataLength) noexcept
{
    using P = QKRDMPacket;
    const size_t total = (size_t) (P::headerSize + dataLength + P::checksumSize);

    // Returns 0 and writes nothing when the buffer is too small, the data is too long, or data is
    // missing for a nonzero length.
    if (dest == nullptr || toUid == nullptr || total > destSize || dataLength > P::maxParameterData
        || (dataLength > 0 && data == nullptr))
        return 0;

    dest[P::startCode] = E120::SC_RDM;
    dest[P::subStartCode] = E120::SC_SUB_MESSAGE;
    // The message length counts the header and the data but not the checksum that follows them.
    dest[P::messageLength] = (uint8) (P::headerSize + dataLength);
    std::memcpy (dest + P::destUid, toUid, 6);
    std::memcpy (dest + P::srcUid, qkControllerUid, 6);
    dest[P::transactionNumber] = 0;
    dest[P::portIdOrResponseType] = 0;
    dest[P::messageCount] = 0;
    // Two-byte fields are written high byte first, e.g. subdevice 0x0102 is written as 0x01, 0x02.
    dest[P::subDevice] = (uint8) (subDevice >> 8);
    dest[P::subDevice + 1] = (uint8) subDevice;
    dest[P::commandClass] = commandClass;
    dest[P::parameterId] = (uint8) (parameterId >> 8);
    dest[P::parameterId + 1] = (uint8) parameterId;
    dest[P::parameterDataLength] = dataLength;
    if (dataLength > 0)
        std::memcpy (dest + P::parameterData, data, dataLength);

    const size_t sumAt = (size_t) (P::headerSize + dataLength);
    // The checksum covers every byte before it and is stored high byte first.
    const uint16 sum = qkRdmChecksum (dest, sumAt);
    dest[sumAt] = (uint8) (sum >> 8);
    dest[sumAt + 1] = (uint8) sum;
    return total;
}

int qkRdmFindReply (const uint8* rx, size_t rxLength, const uint8* request, int minDataLength) noexcept
{
    using P = QKRDMPacket;
    if (rx == nullptr || request == nullptr)
        return -1;

    // Bytes before the first start code are skipped, and only that first start code is tried. With
    // no start code, start is the end of the buffer and available is 0.
    const auto* start = std::find (rx, rx + rxLength, E120::SC_RDM);
    const size_t available = (size_t) (rx + rxLength - start);
    // A negative minimum is taken as 0.
    const size_t minData = (size_t) jmax (0, minDataLength);

    if (available < (size_t) (P::headerSize + P::checksumSize) + minData)
        return -1;

    const uint8* r = start;
    if (r[P::subStartCode] != 0x01 && r[P::subStartCode] != 0x02)
        return -1;

    const size_t dataLength = r[P::parameterDataLength];
    if (dataLength > (size_t) P::maxParameterData || dataLength < minData)
        return -1;

    const size_t sumAt = (size_t) P::headerSize + dataLength;
    // The declared data length must fit within what was received, so the checksum is never read
    // past the buffer.
    if (sumAt + (size_t) P::checksumSize > available)
        return -1;
    if (qkRdmChecksum (r, sumAt) != (uint16) ((r[sumAt] << 8) | r[sumAt + 1]))
        return -1;

    // The reply must come from the UID the request was sent to, for the same subdevice and
    // parameter, with a command class one above the request's.
    if (! std::equal (r + P::srcUid, r + P::srcUid + 6, request + P::destUid)
        || r[P::subDevice] != request[P::subDevice] || r[P::subDevice + 1] != request[P::subDevice + 1]
        || r[P::commandClass] != (uint8) (request[P::commandClass] + 1)
        || r[P::parameterId] != request[P::parameterId] || r[P::parameterId + 1] != request[P::parameterId + 1])
        return -1;

    // The offset of the reply's start code within rx.
    return (int) (start - rx);
}
