// An EFM8 boot-record file's bytes (kind FM8: the first byte is '$'), read into an image, whose
// sections the fixture update then looks up by the MCU's device ID.
#include "FuzzSupport.h"
#include "QKFirmware.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || data[0] != '$')
        return -1;

    QKFirmware image ({}, "Fixture");
    image.readContent (data, size);

    int first = 0, end = 0;
    image.getEFM8RecordRange (0x3000, first, end);
    for (auto* record : image.records)
    {
        const auto* b = static_cast<const uint8*> (record->bytes.getData());
        if (record->bytes.getSize() >= 5)
            image.getEFM8RecordRange ((uint16) (b[3] << 8 | b[4]), first, end);
    }
    return 0;
}
