// A Motorola S-record file's bytes (kind MOT), read into an image, which the board firmware
// updater then lays out flat for a board at the sender's address.
#include "FuzzSupport.h"
#include "QKCOM.h"
#include "QKFirmware.h"
#include "QKRDMInterface.h"
#include "UXAppDB.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& db = qkfuzz::database();
    qkfuzz::trimInterfaces (db);
    if (size == 0 || data[0] == '$')
        return -1;

    QKFirmware image ({}, "ZDax");
    image.readContent (data, size);
    if (image.records.isEmpty())
        return 0;

    auto* board = db.rdmInterfaces->getZDaxInterfaceWithIP (qkfuzz::senderAddress);
    if (board == nullptr)
    {
        const uint8 status[] { 0x00, 0x0B, 0xCD, 0x20, 0x44, 0x34, 0x12, 0x02, 0x5A, 0x44, 0x41, 0x58, 0x01 };
        QKComFrame frame (sizeof (status), false);
        std::memcpy (frame.bytes(), status, sizeof (status));
        frame.peerAddress = qkfuzz::senderAddress;
        db.com->analyzeRXFrame (&frame);
        board = db.rdmInterfaces->getZDaxInterfaceWithIP (qkfuzz::senderAddress);
    }

    db.com->startFirmwareUpdate (board, &image, 1000);
    db.com->cancelFirmwareUpdate();
    db.com->resetFirmwareUpdate();
    return 0;
}
