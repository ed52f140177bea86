#pragma once

#include "QKCOMPackets.h"

// The board firmware transfer inside COM_FIRMWARE: Enable, Block and FinalCRC frames.
// Sizes, offsets and CRCs inside the frames are little-endian; L stays big-endian.

enum QKCOMFirmwareState : int
{
    fwIdle                 = 0,
    fwWaitingForBootloader = 1,
    fwProgramming          = 2,
    fwValidating           = 3,
    fwCompleted            = 4,
    fwFailed               = 5,
    fwCancelled            = 6
};

namespace QKCOMLayout
{
    // Every firmware frame: the type after the job, the CRC-32 of all bytes before it last.
    constexpr Field  fwFrameType { 3, 1 };
    constexpr size_t fwCrcWidth = 4;

    constexpr Field  enableSize   { 4, 4 };
    constexpr size_t enableLength = 12;

    constexpr Field  blockSpare    { 4, 1 };     // zero
    constexpr Field  blockCrcMode  { 5, 1 };
    constexpr Field  blockOffset   { 6, 4 };
    constexpr size_t blockData     = 10;
    constexpr size_t blockOverhead = blockData + fwCrcWidth;
    constexpr size_t maxBlockData  = 1024;

    constexpr Field  finalSize   { 4, 4 };
    constexpr Field  finalCrc    { 8, 4 };
    constexpr size_t finalLength = 16;

    // The largest image the board takes.
    constexpr uint32 maxFirmwareImage = 0x100000;
}

QKCOMBytes qkComFirmwareEnableFrame (uint32 imageSize);

// Empty when there is nothing to carry or more than one block's worth.
QKCOMBytes qkComFirmwareBlockFrame (uint8 crcMode, uint32 offset, const uint8* data, size_t length);

QKCOMBytes qkComFirmwareFinalCrcFrame (uint32 imageSize, uint32 imageCrc);

// The board's erase sectors: 8 KiB below 0x8000, one sector 0x8000 to 0xFFFF, 64 KiB above.
bool qkComFirmwareIsSectorStart (uint32 offset);
uint32 qkComFirmwareSectorStart (uint32 offset);
