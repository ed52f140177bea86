// Board-protocol datagrams on port 4150 from a fixed sender, handed to the endpoint as its
// receive thread does, while the board firmware updater runs for the board at that address.
// Input: a flag byte (bit 0: start a firmware update first), then datagrams, each led by a
// 2-byte big-endian size; the updater is polled after each, 20 ms later.
#include "FuzzSupport.h"
#include "QKCOM.h"
#include "QKFirmware.h"
#include "QKRDMInterface.h"
#include "UXAppDB.h"

namespace
{
    void receive (QKCOM& com, const std::vector<uint8_t>& bytes)
    {
        if (bytes.empty() || bytes.size() > (size_t) QKUDP::maxDatagramSize)
            return;
        QKComFrame frame (bytes.size(), false);
        std::memcpy (frame.bytes(), bytes.data(), bytes.size());
        frame.length = bytes.size();
        frame.peerAddress = qkfuzz::senderAddress;
        frame.peerPort = 4150;
        com.analyzeRXFrame (&frame);
    }

    // A board image of two blocks, as S1 records of 32 bytes.
    QKFirmware& boardImage()
    {
        static std::unique_ptr<QKFirmware> image = []
        {
            String text;
            for (int address = 0; address < 1120; address += 32)
            {
                uint8 record[35] { 35, (uint8) (address >> 8), (uint8) address };
                unsigned sum = record[0] + record[1] + record[2];
                for (int i = 0; i < 32; ++i)
                    sum += record[3 + i] = (uint8) (address + i);
                text << "S1" << String::toHexString (record, 35, 0).toUpperCase()
                     << String::toHexString ((int) (uint8) ~sum).paddedLeft ('0', 2).toUpperCase() << "\n";
            }
            text << "S9030000FC\n";
            auto made = std::make_unique<QKFirmware> (String(), "ZDax");
            made->readContent (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return made;
        }();
        return *image;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& db = qkfuzz::database();
    auto& com = *db.com;
    qkfuzz::trimInterfaces (db);
    if (size == 0)
        return -1;

    // The board at the sender's address, as its status reply makes it.
    auto* board = db.rdmInterfaces->getZDaxInterfaceWithIP (qkfuzz::senderAddress);
    if (board == nullptr)
    {
        receive (com, { 0x00, 0x0B, 0xCD, 0x20, 0x44, 0x34, 0x12, 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 });
        board = db.rdmInterfaces->getZDaxInterfaceWithIP (qkfuzz::senderAddress);
    }

    static uint32 now = 1000;
    now += 5000;
    com.cancelFirmwareUpdate();
    com.resetFirmwareUpdate();
    if ((data[0] & 1) != 0 && board != nullptr)
        com.startFirmwareUpdate (board, &boardImage(), now);

    for (auto& datagram : qkfuzz::chunks (data + 1, size - 1, 16))
    {
        receive (com, datagram);
        now += 20;
        com.pollFirmwareUpdate (now);
    }
    return 0;
}
