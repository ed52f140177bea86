#pragma once

#include <JuceHeader.h>

// Parameter IDs of the discovery, GET and SET commands (ANSI E1.20), beside those in QKRDM.h.
namespace E120
{
    constexpr uint16 DISC_UNIQUE_BRANCH = 0x0001;
    constexpr uint16 DISC_MUTE = 0x0002;
    constexpr uint16 DISC_UN_MUTE = 0x0003;
    constexpr uint16 DEVICE_MODEL_DESCRIPTION = 0x0080;
    constexpr uint16 DMX_PERSONALITY = 0x00E0;
    constexpr uint16 DMX_PERSONALITY_DESCRIPTION = 0x00E1;
    constexpr uint16 SENSOR_VALUE = 0x0201;
}

// Mervane-specific parameters.
constexpr uint16 PID_MV_SD_OUT_POLARITY = 0x8004;
constexpr uint16 PID_MV_NO_DMX_MODE = 0xC600;
constexpr uint16 PID_MV_SETUP = 0xC614;
constexpr uint16 PID_MV_EFM8_DEVICE_ID = 0xC611;
constexpr uint16 PID_MV_ENTER_BOOTLOADER = 0xCA55;

// Sent with every enter-bootloader request; the fixture firmware ignores the request without it.
constexpr uint16 MV_ENTER_BOOTLOADER_GUARD = 0xB007;
