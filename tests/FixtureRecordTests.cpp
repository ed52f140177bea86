/*
 * Checks that a new QKRDMDevice starts with zeroed and empty fields, and that its UID and software
 * version text forms and the setup parameter names come out as expected.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKRDM.h"

TEST (FixtureRecord, NewRecordIsEmpty)
{
    // The seventh argument lands in controlField and the last in bindingUid[5].
    QKRDMDevice d (0x4d, 0x56, 0x12, 0x34, 0x56, 0x78, 0x0102, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ (d.controlField, 0x0102);
    EXPECT_EQ (d.bindingUid[5], 6);
    EXPECT_EQ (d.subDevice, 0);
    EXPECT_EQ (d.dmxStartAddress, 0);
    EXPECT_EQ (d.dmxFootprint, 0);
    EXPECT_EQ (d.sensorPresent, 0);
    EXPECT_EQ (d.noDmxMode, 0);
    EXPECT_TRUE (d.modelDescription.isEmpty());
    EXPECT_FALSE (d.selected);
    EXPECT_FALSE (d.subDevicesExpanded);
    EXPECT_TRUE (d.personalities.isEmpty());
    EXPECT_TRUE (d.setupPars.isEmpty());
    EXPECT_EQ (d.getSWVerString(), "0.0.0.0");
}

TEST (FixtureRecord, TextForms)
{
    struct Case { uint8 uid[6]; uint16 sub; const char* text; };
    // Each UID byte is printed as two lower-case hex digits joined by colons. A non-zero subDevice
    // is appended in decimal after a dot, for example 512 gives ".512".
    const Case cases[] = {
        { { 0x4d, 0x56, 0x12, 0x34, 0x56, 0x78 }, 0, "4d:56:12:34:56:78" },
        { { 0x4d, 0x56, 0x12, 0x34, 0x56, 0x78 }, 3, "4d:56:12:34:56:78.3" },
        { { 0x00, 0x01, 0x0a, 0xff, 0x00, 0x10 }, 0, "00:01:0a:ff:00:10" },
        { { 0x00, 0x01, 0x0a, 0xff, 0x00, 0x10 }, 512, "00:01:0a:ff:00:10.512" },
        { { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }, 65535, "ff:ff:ff:ff:ff:ff.65535" },
    };
    for (auto& c : cases)
    {
        QKRDMDevice d (c.uid[0], c.uid[1], c.uid[2], c.uid[3], c.uid[4], c.uid[5], 0, 0, 0, 0, 0, 0, 0);
        d.subDevice = c.sub;
        EXPECT_EQ (d.getUidString(), c.text);
    }

    QKRDMDevice d (1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0);
    const uint8 version[4] = { 1, 2, 3, 200 };
    // The four version bytes print in decimal, so 200 stays "200".
    std::memcpy (d.softwareVersion, version, 4);
    EXPECT_EQ (d.getSWVerString(), "1.2.3.200");
}

TEST (FixtureRecord, SetupParameterNames)
{
    const char* expected[] = { "Gamma", "IPL", "MaxCurrent", "RedCal", "GreenCal", "BlueCal", "WhiteCal", "P8", "P9" };
    // Indices 0 to 6 come from defParName, which has 7 entries. Past that the name is "P" plus
    // index + 1, so 7 gives "P8" and 99 gives "P100".
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (qkSetupParName (i), expected[i]) << i;
    EXPECT_EQ (defParName.size(), 7);
    EXPECT_EQ (qkSetupParName (99), "P100");
}
