#pragma once

#include <JuceHeader.h>
#include <memory>
#include <vector>

// One record of a firmware image: S-record data at its load address, or a whole boot record.
class QKFWRecord
{
public:
    QKFWRecord (uint32 recordAddress, const void* data, size_t length);

    uint32 address = 0;
    MemoryBlock bytes;
};

// A firmware file read into records: Motorola S-records ("MOT") or EFM8 boot records ("FM8").
// A file that is damaged anywhere keeps no records at all, so it can never be flashed with holes.
class QKFirmware
{
public:
    QKFirmware (const String& path, const String& deviceModel);
    ~QKFirmware();

    String getFWTypeDescription() const;
    bool hasEFM8DeviceIDs() const;

    // Records [first, end) serve the MCU; false when a sectioned image has no section for it.
    bool getEFM8RecordRange (uint16 mcuDeviceId, int& first, int& end) const;

    static uint8 aHex8ToInt (uint8 high, uint8 low);

    // Reads a file's bytes as the constructor does once it has loaded them, in place of
    // whatever records the image held.
    void readContent (const void* data, size_t size);

    String fileName;
    int32 fwType = 0;
    String devModel;
    uint8 crcMode = 0;
    uint32 crc = 0;
    bool hasCrc = false;
    OwnedArray<QKFWRecord, CriticalSection> records;

private:
    JUCE_DECLARE_NON_COPYABLE (QKFirmware)
};

// The images read for one update, in loading order, looked up by device model.
// Images are shared: one handed out by getSharedFirmwareForDevModel outlives a clear().
class QKFirmwares
{
public:
    QKFirmwares() = default;
    ~QKFirmwares();

    bool addFirmwareForDevModel (const String& path, const String& deviceModel);
    QKFirmware* getFirmwareForDevModel (const String& deviceModel) const;
    std::shared_ptr<QKFirmware> getSharedFirmwareForDevModel (const String& deviceModel) const;

    void clear();
    int size() const;
    QKFirmware* operator[] (int index) const;
    const CriticalSection& getLock() const noexcept { return lock; }

    class Iterator
    {
    public:
        using Inner = std::vector<std::shared_ptr<QKFirmware>>::const_iterator;
        explicit Iterator (Inner position) : it (position) {}
        QKFirmware* operator*() const { return it->get(); }
        Iterator& operator++() { ++it; return *this; }
        bool operator!= (const Iterator& other) const { return it != other.it; }
        bool operator== (const Iterator& other) const { return it == other.it; }

    private:
        Inner it;
    };

    Iterator begin() const { return Iterator (images.cbegin()); }
    Iterator end() const   { return Iterator (images.cend()); }

private:
    CriticalSection lock;
    std::vector<std::shared_ptr<QKFirmware>> images;

    JUCE_DECLARE_NON_COPYABLE (QKFirmwares)
};
