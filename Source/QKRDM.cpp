#include "QKRDM.h"

const StringArray defParName { "Gamma", "IPL", "MaxCurrent", "RedCal", "GreenCal", "BlueCal", "WhiteCal" };

String qkSetupParName (int index)
{
    if (isPositiveAndBelow (index, defParName.size()))
        return defParName[index];
    return "P" + String (index + 1);
}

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
