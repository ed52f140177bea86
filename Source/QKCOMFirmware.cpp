/*
 * Builds the COM_FIRMWARE frames (enable, data block and final CRC, each ending in a CRC32) and
 * runs the board firmware transfer as a polled state machine. startFirmwareUpdate flattens the
 * image into fwImage and sends the enable frame. After that, pollFirmwareUpdate, called with the
 * caller's millisecond clock, moves the state on from waiting for the bootloader to programming,
 * validating and completed, or ends it as failed. Reply handlers on the receive thread only set
 * fwEvent and fwAckedOffset under fwLock, and the poller consumes that event on its next call.
 * Every timeout is measured from fwLastSendMs, which is stamped each time a frame is sent.
 */
#include "QKCOM.h"
#include "QKCOMFirmware.h"
#include "QKFirmware.h"
#include "QKLog.h"
#include "QKRDMInterface.h"
#include "QKTime.h"

#include <cstring>

namespace W = QKCOMLayout;

namespace
{
    // With 14 resends at 500 ms each, the first enable frame plus 14 resends means failure comes
    // after 15 timeouts, about 7.5 s. Blocks and the final CRC allow 5 sends each.
    constexpr int enableResends = 14;
    constexpr int frameResends = 4;
    constexpr uint32 enableTimeoutMs = 500;
    constexpr uint32 blockTimeoutMs = 2000;
    constexpr uint32 resendAfterErrorMs = 500;
    constexpr uint32 finalCrcTimeoutMs = 500;
    constexpr int maxErrorReplies = 10;

    void putLE32 (QKCOMBytes& b, size_t at, uint32 v)
    {
        // Writes little-endian, so 0x12345678 becomes the bytes 78 56 34 12.
        for (size_t i = 0; i < 4; ++i)
            b[at + i] = (uint8) (v >> (8 * i));
    }

    // A COM_FIRMWARE frame of the given total length with its type; the CRC is added by sealed().
    QKCOMBytes firmwareFrame (QKCOMFirmwareFrameType type, size_t totalLength)
    {
        auto b = qkComFrame (COM_FIRMWARE, nullptr, totalLength - W::header);
        // The type byte is written only when qkComFrame returned a frame.
        if (! b.empty())
            b[W::fwFrameType.offset] = type;
        return b;
    }

    QKCOMBytes sealed (QKCOMBytes b)
    {
        // The trailing fwCrcWidth bytes receive the CRC32 of every byte before them.
        const size_t body = b.size() - W::fwCrcWidth;
        putLE32 (b, body, qkCrc32 (b.data(), body));
        return b;
    }
}

QKCOMBytes qkComFirmwareEnableFrame (uint32 imageSize)
{
    auto b = firmwareFrame (FW_FRAME_ENABLE, W::enableLength);
    putLE32 (b, W::enableSize.offset, imageSize);
    return sealed (std::move (b));
}

QKCOMBytes qkComFirmwareBlockFrame (uint8 crcMode, uint32 offset, const uint8* data, size_t length)
{
    // Null, empty or oversized data gives an empty frame, which sendFirmwareFrame does not queue.
    if (data == nullptr || length == 0 || length > W::maxBlockData)
        return {};

    auto b = firmwareFrame (FW_FRAME_BLOCK, W::blockOverhead + length);
    b[W::blockSpare.offset] = 0;
    b[W::blockCrcMode.offset] = crcMode;
    putLE32 (b, W::blockOffset.offset, offset);
    std::memcpy (b.data() + W::blockData, data, length);
    return sealed (std::move (b));
}

QKCOMBytes qkComFirmwareFinalCrcFrame (uint32 imageSize, uint32 imageCrc)
{
    auto b = firmwareFrame (FW_FRAME_FINAL_CRC, W::finalLength);
    putLE32 (b, W::finalSize.offset, imageSize);
    putLE32 (b, W::finalCrc.offset, imageCrc);
    return sealed (std::move (b));
}

bool qkComFirmwareIsSectorStart (uint32 offset)
{
    // Boundaries fall every 0x2000 below 0x8000, at 0x8000 itself and every 0x10000 from there on.
    // For example, 0x6000 and 0x20000 are boundaries but 0x9000 is not.
    return offset == 0x8000 || (offset & 0xFFFFu) == 0 || (offset < 0x8000 && (offset & 0x1FFFu) == 0);
}

uint32 qkComFirmwareSectorStart (uint32 offset)
{
    // Rounds down to the boundary at or below offset: 0x5200 gives 0x4000, 0x9200 gives 0x8000 and
    // 0x12345 gives 0x10000.
    if (offset < 0x8000)
        return offset & ~0x1FFFu;
    if (offset < 0x10000)
        return 0x8000;
    return offset & ~0xFFFFu;
}

//==============================================================================
uint32 QKCOM::firmwareCRC32 (const uint8* data, size_t length)
{
    return qkCrc32 (data, length);
}

bool QKCOM::prepareFirmwareImage (QKFirmware* image)
{
    if (image == nullptr || image->getFWTypeDescription() != "MOT")
        return false;

    // Holds the records' lock while both passes read them, so the image is copied in one
    // consistent state.
    const ScopedLock rl (image->records.getLock());

    if (image->records.isEmpty())
        return false;

    uint32 end = 0;

    for (auto* record : image->records)
    {
        const size_t length = record != nullptr ? record->bytes.getSize() : 0;

        if (length == 0)
            continue;

        // Written as length > max - address so the sum cannot overflow uint32. Null and empty
        // records are skipped.
        if (record->address > W::maxFirmwareImage || length > W::maxFirmwareImage - record->address)
            return false;

        end = jmax (end, record->address + (uint32) length);
    }

    if (end == 0)
        return false;

    MemoryBlock flat (end, false);
    // Gaps between records stay 0xFF. A byte written by two records must hold the same value in
    // both, or the image is refused.
    flat.fillWith (0xFF);
    std::vector<bool> written (end, false);
    auto* out = static_cast<uint8*> (flat.getData());

    for (auto* record : image->records)
    {
        if (record == nullptr)
            continue;

        const auto* in = static_cast<const uint8*> (record->bytes.getData());

        for (size_t i = 0; i < record->bytes.getSize(); ++i)
        {
            const size_t at = record->address + i;

            if (written[at] && out[at] != in[i])
                return false;   // two records disagree about one byte

            out[at] = in[i];
            written[at] = true;
        }
    }

    size_t size = end;
    // Trailing 0xFF bytes are trimmed, and the rest is padded with 0xFF to a multiple of 4. For
    // example, 1001 bytes become 1004. setSize may move the data, so out is fetched again.
    while (size > 0 && out[size - 1] == 0xFF)
        --size;

    if (size == 0)
        return false;

    const size_t padded = (size + 3) & ~(size_t) 3;
    flat.setSize (padded, false);
    out = static_cast<uint8*> (flat.getData());
    for (size_t i = size; i < padded; ++i)
        out[i] = 0xFF;

    uint32 crc = 0;

    // When the image states its own CRC mode, its stored CRC is required and sent unchanged.
    // Otherwise the CRC32 is computed over the padded bytes.
    if (image->crcMode != 0)
    {
        if (! image->hasCrc)
            return false;
        crc = image->crc;
    }
    else
    {
        crc = firmwareCRC32 (out, padded);
    }

    // The members are assigned only after every check has passed, so a refused image leaves the
    // state that startFirmwareUpdate has just cleared.
    fwImage = std::move (flat);
    fwImageSize = (uint32) padded;
    fwCrcMode = image->crcMode;
    fwImageCrc = crc;
    return true;
}

bool QKCOM::startFirmwareUpdate (QKZDaxRDMInterface* board, QKFirmware* image, uint32 now)
{
    const ScopedLock fl (fwLock);

    // A new transfer is refused while one is active. After completed, failed, cancelled or idle it
    // may start again.
    if (board == nullptr || fwState == fwWaitingForBootloader || fwState == fwProgramming || fwState == fwValidating)
        return false;

    fwImage.reset();
    fwImageSize = fwOffset = fwBlockLen = fwImageCrc = 0;
    fwCrcMode = 0;
    fwEvent = 0;
    fwErrorCount = 0;
    fwStatus.clear();
    fwResendPending = false;

    if (! prepareFirmwareImage (image))
    {
        failFirmwareUpdate ("Invalid or unsupported Z-Dax firmware image");
        return false;
    }

    {
        const ScopedLock nl (board->nodeLock);
        // The reply handlers accept firmware replies only from this address.
        fwTargetAddress = board->nodeIP.toString();
    }

    fwState = fwWaitingForBootloader;
    fwStatus = "Waiting for Z-Dax bootloader ...";
    fwRetriesLeft = enableResends;
    sendFirmwareEnable (now);
    return true;
}

bool QKCOM::useFirmwareRetry()
{
    // Returns true while the count before the decrement was positive. A count of 14 therefore
    // allows exactly 14 resends.
    const int r = fwRetriesLeft;
    fwRetriesLeft = r - 1;
    return r > 0;
}

void QKCOM::pollFirmwareUpdate (uint32 now)
{
    const ScopedLock fl (fwLock);
    const uint32 elapsed = qkElapsedMs (now, fwLastSendMs);

    switch (fwState)
    {
        case fwWaitingForBootloader:
            // Event 1 is the enable acknowledgement. Programming starts at offset 0 with a fresh
            // resend count.
            if (fwEvent == 1)
            {
                fwEvent = 0;
                fwState = fwProgramming;
                fwOffset = 0;
                fwRetriesLeft = frameResends;
                fwStatus = "Programming Z-Dax firmware ...";
                sendFirmwareBlock (now);
            }
            else if (elapsed >= enableTimeoutMs)
            {
                if (useFirmwareRetry())
                    sendFirmwareEnable (now);
                else
                    failFirmwareUpdate ("Z-Dax bootloader timeout");
            }
            break;

        case fwProgramming:
            pollProgramming (now);
            break;

        case fwValidating:
            // Event 3 is the final CRC acknowledgement. Failed, cancelled, completed and idle
            // states fall to the default case, so polling them does nothing.
            if (fwEvent == 3)
            {
                fwEvent = 0;
                fwState = fwCompleted;
                fwStatus = "Z-Dax firmware update completed";
            }
            else if (elapsed >= finalCrcTimeoutMs)
            {
                if (useFirmwareRetry())
                    sendFirmwareFinalCRC (now);
                else
                    failFirmwareUpdate ("Z-Dax final CRC timeout");
            }
            break;

        default:
            break;
    }
}

void QKCOM::pollProgramming (uint32 now)
{
    // Event 2 is a block acknowledgement. The offset moves on only when the acknowledged offset
    // equals the current one.
    if (fwEvent == 2)
    {
        fwEvent = 0;

        // After an error reply rewound the transfer no block is in flight until the resend:
        // a late acknowledgement then must not move the transfer past the sector's start.
        if (fwResendPending || fwAckedOffset != fwOffset)
            return;

        fwOffset += fwBlockLen;

        // The error count is reset on reaching each boundary, so maxErrorReplies limits the errors
        // within one sector. For example, 0x7F00 plus a 0x100 block reaches 0x8000 and resets it.
        if (qkComFirmwareIsSectorStart (fwOffset))
            fwErrorCount = 0;

        // A fresh resend count is given for each new block and for the final CRC frame.
        if (fwOffset < fwImageSize)
        {
            fwRetriesLeft = frameResends;
            sendFirmwareBlock (now);
        }
        else
        {
            fwState = fwValidating;
            fwRetriesLeft = frameResends;
            fwStatus = "Validating Z-Dax firmware ...";
            sendFirmwareFinalCRC (now);
        }
        return;
    }

    if (fwEvent == 4)
    {
        fwEvent = 0;

        // Event 4 is an error reply. The 10th error within one sector fails the update.
        if (++fwErrorCount >= maxErrorReplies)
        {
            failFirmwareUpdate ("Z-Dax flash erase/program error");
            return;
        }

        // The transfer rewinds to the sector's start, for example from 0x9200 to 0x8000. No frame
        // is sent yet: the resend happens once resendAfterErrorMs has passed and uses up one
        // retry.
        fwOffset = qkComFirmwareSectorStart (fwOffset);
        fwResendPending = true;
        fwLastSendMs = now;
        return;
    }

    // After an error the resend waits 500 ms; otherwise a block is resent after 2000 ms without an
    // acknowledgement.
    const uint32 timeout = fwResendPending ? resendAfterErrorMs : blockTimeoutMs;

    if (qkElapsedMs (now, fwLastSendMs) >= timeout)
    {
        fwResendPending = false;

        if (useFirmwareRetry())
            sendFirmwareBlock (now);
        else
            failFirmwareUpdate ("Z-Dax firmware block timeout");
    }
}

void QKCOM::sendFirmwareFrame (const QKCOMBytes& frame, uint32 now)
{
    if (! frame.empty())
        addRawFrameToTXQueue (fwTargetAddress, MemoryBlock (frame.data(), frame.size()));
    // The timer is stamped even when the frame was empty and not sent, so the state still times
    // out and retries or fails.
    fwLastSendMs = now;
}

void QKCOM::sendFirmwareEnable (uint32 now)
{
    sendFirmwareFrame (qkComFirmwareEnableFrame (fwImageSize), now);
}

void QKCOM::sendFirmwareBlock (uint32 now)
{
    // fwImage holds exactly fwImageSize bytes and fwOffset stays below it while programming.
    const uint32 n = fwOffset < fwImageSize ? jmin ((uint32) W::maxBlockData, fwImageSize - fwOffset) : 0;
    const auto* image = static_cast<const uint8*> (fwImage.getData());

    if (n == 0)
        return;

    // fwBlockLen is set only when a block is sent, and pollProgramming adds it to fwOffset on the
    // acknowledgement.
    sendFirmwareFrame (qkComFirmwareBlockFrame (fwCrcMode, fwOffset, image + fwOffset, n), now);
    fwBlockLen = n;
}

void QKCOM::sendFirmwareFinalCRC (uint32 now)
{
    sendFirmwareFrame (qkComFirmwareFinalCrcFrame (fwImageSize, fwImageCrc), now);
}

void QKCOM::failFirmwareUpdate (const String& reason)
{
    // Setting fwFailed stops the poller, and the reply handlers stop recording events because
    // their state checks no longer match.
    fwState = fwFailed;
    fwStatus = reason;
    fwEvent = 0;
    qkLog ("Z-Dax firmware update failed: " + reason);
}

void QKCOM::cancelFirmwareUpdate()
{
    const ScopedLock fl (fwLock);
    // Nothing is sent to the board. The transfer just stops being polled, and later replies are
    // ignored.
    fwState = fwCancelled;
    fwStatus = "Z-Dax firmware update cancelled";
    fwEvent = 0;
}

void QKCOM::resetFirmwareUpdate()
{
    const ScopedLock fl (fwLock);
    fwState = fwIdle;
    fwEvent = 0;
    // Clearing the target makes both reply handlers return early until the next start.
    fwImage.reset();
    fwTargetAddress.clear();
}

int QKCOM::getFirmwareUpdateState() const
{
    const ScopedLock fl (fwLock);
    return fwState;
}

bool QKCOM::isFirmwareUpdateActive() const
{
    const ScopedLock fl (fwLock);
    return fwState == fwWaitingForBootloader || fwState == fwProgramming || fwState == fwValidating;
}

float QKCOM::getFirmwareUpdateProgress() const
{
    const ScopedLock fl (fwLock);

    if (fwImageSize == 0)
        return 0.0f;

    // The result is the fraction of the image sent so far, for example 0x4000 of 0x10000 gives
    // 0.25. During validation fwOffset equals fwImageSize, giving 1.0.
    return jlimit (0.0f, 1.0f, (float) ((double) fwOffset / (double) fwImageSize));
}

String QKCOM::getFirmwareUpdateStatus() const
{
    const ScopedLock fl (fwLock);
    return fwStatus;
}

//==============================================================================
// Receive thread, fwLock held by analyzeRXFrame.

void QKCOM::firmwareErrorReply (const String& sender)
{
    // COM_ERROR replies outside programming, or from other senders, are not counted.
    if (fwState == fwProgramming && fwTargetAddress.isNotEmpty() && sender == fwTargetAddress)
        fwEvent = 4;
}

void QKCOM::firmwareAckReply (const String& sender, const QKCOMFirmwareReply& reply, size_t)
{
    // Each acknowledgement counts only in the state that waits for it. A late or repeated
    // acknowledgement in another state is dropped.
    if (fwTargetAddress.isEmpty() || sender != fwTargetAddress)
        return;

    switch (reply.frameType)
    {
        case FW_FRAME_ENABLE:
            if (fwState == fwWaitingForBootloader)
                fwEvent = 1;
            break;

        case FW_FRAME_BLOCK:
            if (fwState == fwProgramming && reply.ackedOffset.has_value())
            {
                // The acknowledged offset is kept so that pollProgramming can match it against the
                // block in flight.
                fwAckedOffset = *reply.ackedOffset;
                fwEvent = 2;
            }
            break;

        case FW_FRAME_FINAL_CRC:
            if (fwState == fwValidating)
                fwEvent = 3;
            break;

        default:
            break;
    }
}
