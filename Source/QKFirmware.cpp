/*
 * Loads a firmware file into a list of address-plus-bytes records. The first byte decides the
 * format. A '$' means back-to-back boot records (type 1, "FM8"); anything else is read as Motorola
 * S-records (type 0, "MOT"), whose S1/S2 data become records and whose 'A' record supplies a CRC
 * mode and value. Any malformed record leaves the list empty. In boot images, marker records carry
 * a 16-bit device id and split the list into per-device ranges, which getEFM8RecordRange returns.
 * QKFirmwares holds shared images looked up by device model under a lock.
 */
#include "QKFirmware.h"
#include "QKLog.h"

namespace
{
    using RecordList = std::vector<std::unique_ptr<QKFWRecord>>;

    // A default-built image has ok false, so each `return {}` in the parsers means failure and
    // throws away the records gathered so far.
    struct ParsedImage
    {
        bool ok = false;
        RecordList records;
        uint8 crcMode = 0;
        uint32 crc = 0;
        bool hasCrc = false;
    };

    constexpr uint8 bootRecordStart = 0x24; // '$'
    constexpr uint8 bootMarkerCommand = 0xFF;

    bool isMarker (const QKFWRecord* record)
    {
        // Five bytes at least, so that bytes 3 and 4, the device id read by getEFM8RecordRange,
        // exist.
        return record != nullptr
            && record->bytes.getSize() >= 5
            && static_cast<const uint8*> (record->bytes.getData())[2] == bootMarkerCommand;
    }

    // Records back to back: '$', N, then N bytes. Any stray byte spoils the whole file.
    ParsedImage parseBootRecords (const uint8* data, size_t size)
    {
        ParsedImage image;
        size_t pos = 0;

        while (pos < size)
        {
            const size_t left = size - pos;

            // A record needs '$', its length byte and at least one more byte.
            if (left < 3 || data[pos] != bootRecordStart)
                return {};

            const size_t n = data[pos + 1];

            // Example: 24 03 FF 12 34 gives n = 3. A five-byte record is stored with its '$' and
            // length at address 0, pos advances by 5, and the record is a marker for id 0x1234.
            if (n == 0 || left < n + 2)
                return {};

            image.records.push_back (std::make_unique<QKFWRecord> (0, data + pos, n + 2));
            pos += n + 2;
        }

        image.ok = true;
        return image;
    }

    bool isHexDigit (uint8 c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }

    // Motorola S-records. A record that fails its checksum, holds a non-digit, is cut short
    // or carries data we cannot load (S3) refuses the file rather than leave a hole in it.
    class SRecordReader
    {
    public:
        SRecordReader (const uint8* bytes, size_t length) : data (bytes), size (length) {}

        ParsedImage read()
        {
            ParsedImage image;
            size_t pos = 0;

            for (;;)
            {
                // Everything between records, line ends included, is skipped up to the next 'S'.
                while (pos < size && data[pos] != 'S')
                    ++pos;

                // A trailing 'S' with no type character ends the file normally.
                if (pos + 1 >= size)
                    break;

                const uint8 type = data[pos + 1];

                if (type == '1' || type == '2')
                {
                    if (! readDataRecord (pos, type == '1' ? 2 : 3, image.records))
                        return {};
                }
                else if (type == '3')
                {
                    return {};
                }
                else if (type == 'A' && size - (pos + 2) >= 12 && data[pos + 2] == '0' && data[pos + 3] == '6')
                {
                    uint8 b[5] {};

                    for (size_t i = 0; i < 5; ++i)
                        if (! byteAt (pos + 4 + 2 * i, b[i]))
                            return {};

                    image.crcMode = b[0];
                    // The CRC is big-endian: bytes 00 00 01 02 give 0x102 = 258.
                    image.crc = (uint32) b[1] << 24 | (uint32) b[2] << 16 | (uint32) b[3] << 8 | b[4];
                    image.hasCrc = true;
                    pos += 14;
                }
                else
                {
                    // Other record types (S0, S5, S9 and so on) skip only "S" and the type; their
                    // digits are passed over by the search for the next 'S'.
                    pos += 2;
                }
            }

            image.ok = true;
            return image;
        }

    private:
        bool byteAt (size_t at, uint8& value) const
        {
            // Checking `at > size` first keeps `size - at` from wrapping around.
            if (at > size || size - at < 2 || ! isHexDigit (data[at]) || ! isHexDigit (data[at + 1]))
                return false;

            value = QKFirmware::aHex8ToInt (data[at], data[at + 1]);
            return true;
        }

        // Reads the S1/S2 record at pos and moves pos past its checksum digits.
        bool readDataRecord (size_t& pos, size_t addressLength, RecordList& out)
        {
            uint8 count = 0;

            // count covers the address, the data and the checksum byte, so it must be at least
            // addressLength + 1.
            if (! byteAt (pos + 2, count) || count < addressLength + 1)
                return false;

            const size_t body = pos + 4;

            // The record must still hold 2*count hex digits after its count field.
            if (size - body < 2 * (size_t) count)
                return false;

            // count is a uint8, so 255 bytes always suffice.
            uint8 bytes[255] {};

            for (size_t i = 0; i < count; ++i)
                if (! byteAt (body + 2 * i, bytes[i]))
                    return false;

            unsigned sum = count;
            for (size_t i = 0; i + 1 < count; ++i)
                sum += bytes[i];

            // Example: S1 with count 03, address 0000 and checksum FC. The sum is 3, its low byte
            // inverted is 0xFC, so the record passes; it has no data and adds no record.
            if (bytes[count - 1] != (uint8) ~sum)
                return false;

            uint32 address = 0;
            for (size_t i = 0; i < addressLength; ++i)
                address = address << 8 | bytes[i];

            const size_t dataLength = count - addressLength - 1;

            if (dataLength > 0)
                out.push_back (std::make_unique<QKFWRecord> (address, bytes + addressLength, dataLength));

            // Moves pos past the checksum digits, onto whatever follows the record.
            pos = body + 2 * (size_t) count;
            return true;
        }

        const uint8* data;
        size_t size;
    };
}

//==============================================================================
QKFWRecord::QKFWRecord (uint32 recordAddress, const void* data, size_t length)
    : address (recordAddress), bytes (data, length)
{
}

//==============================================================================
QKFirmware::QKFirmware (const String& path, const String& deviceModel)
    : devModel (deviceModel)
{
    // Only full paths: a relative one would depend on the current folder.
    if (! File::isAbsolutePath (path))
        return;

    const File file (path);

    if (! file.existsAsFile())
        return;

    // Set before parsing, so it is kept even when the content turns out to be malformed.
    fileName = file.getFileName();

    MemoryBlock content;

    if (file.loadFileAsData (content))
        readContent (content.getData(), content.getSize());
}

void QKFirmware::readContent (const void* content, size_t size)
{
    // Reset first, so a failed parse leaves no records and hasCrc false.
    records.clear();
    fwType = 0;
    hasCrc = false;

    if (content == nullptr || size == 0)
        return;

    const auto* data = static_cast<const uint8*> (content);
    fwType = data[0] == bootRecordStart ? 1 : 0;

    auto image = fwType == 1 ? parseBootRecords (data, size)
                             : SRecordReader (data, size).read();

    // On failure records stay empty, which addFirmwareForDevModel reports as a load error.
    if (! image.ok)
        return;

    crcMode = image.crcMode;
    crc = image.crc;
    hasCrc = image.hasCrc;

    // release hands each record to records, so the unique_ptr no longer deletes it.
    for (auto& record : image.records)
        records.add (record.release());
}

QKFirmware::~QKFirmware()
{
    records.clear();
}

String QKFirmware::getFWTypeDescription() const
{
    // Any nonzero type is reported as FM8.
    return fwType == 0 ? "MOT" : "FM8";
}

bool QKFirmware::hasEFM8DeviceIDs() const
{
    const ScopedLock sl (records.getLock());

    for (auto* record : records)
        if (isMarker (record))
            return true;

    return false;
}

bool QKFirmware::getEFM8RecordRange (uint16 mcuDeviceId, int& first, int& end) const
{
    // CriticalSection is re-entrant, so the nested lock taken by hasEFM8DeviceIDs does not
    // deadlock.
    const ScopedLock sl (records.getLock());

    first = 0;
    end = records.size();

    // Without markers the whole list belongs to every device.
    if (! hasEFM8DeviceIDs())
        return true;

    bool found = false;

    // Example: with records [M 0x1234, A, B, M 0x5678, C], id 0x1234 gives first 1, end 3, and id
    // 0x5678 gives first 4, end 5. An unknown id returns false with the full range.
    for (int i = 0; i < records.size(); ++i)
    {
        auto* record = records[i];

        if (! isMarker (record))
            continue;

        if (found)
        {
            end = i;
            return true;
        }

        const auto* b = static_cast<const uint8*> (record->bytes.getData());

        if ((uint16) (b[3] << 8 | b[4]) == mcuDeviceId)
        {
            found = true;
            first = i + 1;
        }
    }

    return found;
}

uint8 QKFirmware::aHex8ToInt (uint8 high, uint8 low)
{
    // 'A' (0x41) minus 7 is 0x3A, whose low nibble is 0xA; 'a' works the same way, and '7' stays
    // 7. So "3F" gives 0x3F.
    auto nibble = [] (uint8 c) { return (uint8) ((c > '9' ? c - 7 : c) & 0x0F); };
    return (uint8) (nibble (high) << 4 | nibble (low));
}

//==============================================================================
QKFirmwares::~QKFirmwares()
{
    clear();
}

bool QKFirmwares::addFirmwareForDevModel (const String& path, const String& deviceModel)
{
    // The file is read before the lock is taken, so loading never blocks other lookups.
    auto image = std::make_shared<QKFirmware> (path, deviceModel);

    // Empty covers every failure: a relative path, a missing or unreadable file, malformed
    // content, or a file with no data records.
    if (image->records.isEmpty())
    {
        qkLog (deviceModel + ": Firmware " + path + " load error!");
        return false;
    }

    {
        const ScopedLock sl (lock);
        images.push_back (image);
    }

    qkLog (deviceModel + ": Firmware (" + image->getFWTypeDescription() + ") " + path + " loaded successfully!");
    return true;
}

std::shared_ptr<QKFirmware> QKFirmwares::getSharedFirmwareForDevModel (const String& deviceModel) const
{
    const ScopedLock sl (lock);

    // The first case-insensitive match wins, so a model added twice keeps its first image.
    for (auto& image : images)
        if (image->devModel.equalsIgnoreCase (deviceModel))
            return image;

    return {};
}

QKFirmware* QKFirmwares::getFirmwareForDevModel (const String& deviceModel) const
{
    // The raw pointer stays valid only while the list still holds the image; clear can destroy it.
    return getSharedFirmwareForDevModel (deviceModel).get();
}

void QKFirmwares::clear()
{
    std::vector<std::shared_ptr<QKFirmware>> old;

    {
        const ScopedLock sl (lock);
        // Images are swapped out under the lock, so any firmware destructors run after it is
        // released. Images still shared elsewhere survive.
        old.swap (images);
    }
}

int QKFirmwares::size() const
{
    const ScopedLock sl (lock);
    return (int) images.size();
}

QKFirmware* QKFirmwares::operator[] (int index) const
{
    const ScopedLock sl (lock);
    // Out-of-range indices give nullptr. The pointer has the same lifetime limit as
    // getFirmwareForDevModel.
    return isPositiveAndBelow (index, (int) images.size()) ? images[(size_t) index].get() : nullptr;
}
