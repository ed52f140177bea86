// One Art-Net datagram from a fixed sender, handed to the endpoint as its receive thread does.
#include "FuzzSupport.h"
#include "QKArtNet.h"
#include "UXAppDB.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& db = qkfuzz::database();
    qkfuzz::trimInterfaces (db);
    if (size > (size_t) QKUDP::maxDatagramSize)
        return -1;

    QKComFrame frame (size, false);
    if (size > 0)
        std::memcpy (frame.bytes(), data, size);
    frame.length = size;
    frame.peerAddress = qkfuzz::senderAddress;
    frame.peerPort = 6454;
    db.artNet->analyzeRXFrame (&frame);
    return 0;
}
