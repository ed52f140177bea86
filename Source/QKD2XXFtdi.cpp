#include "QKD2XXFtdi.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>

namespace
{
    using Clock = std::chrono::steady_clock;

    // The chip hands over what it has received at least this often, so a poll for received
    // bytes returns within about this time even when nothing arrived.
    constexpr unsigned char latencyTimerMs = 1;

    // Bound of one USB transfer. It must stay well above the latency timer: libftdi drops
    // the data of a bulk read that times out.
    constexpr int minUsbReadTimeoutMs = 50;

    // Our own receive buffer; when it is full, further bytes wait in the chip.
    constexpr size_t rxCapacity = 4096;
    // At most this much is fetched per poll, so a poll stays short while the line streams.
    constexpr size_t pollChunk = 512;

    class FtdiLine
    {
    public:
        explicit FtdiLine (ftdi_context* c) : ctx (c) {}

        ~FtdiLine()
        {
            ftdi_usb_close (ctx);
            ftdi_free (ctx);
        }

        // Fetches what the chip has received into our buffer.
        bool poll()
        {
            const size_t room = rxCapacity - rx.size();
            if (room == 0)
                return true;

            unsigned char chunk[pollChunk];
            const int n = ftdi_read_data (ctx, chunk, (int) std::min (room, pollChunk));
            if (n < 0)
                return false;

            rx.insert (rx.end(), chunk, chunk + n);
            return true;
        }

        // The chip accepts a write once the bytes are in its FIFO, not once they are on the
        // line. From the byte count and the line speed we know when the last stop bit leaves.
        void noteWritten (size_t bytes)
        {
            const auto now = Clock::now();
            const double seconds = (double) bytes * bitsPerByte / baud;
            txDrainEnd = std::max (txDrainEnd, now)
                       + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        }

        uint32_t txBytesPending() const
        {
            const auto now = Clock::now();
            if (now >= txDrainEnd)
                return 0;

            const double seconds = std::chrono::duration<double> (txDrainEnd - now).count();
            return (uint32_t) std::max (1.0, std::ceil (seconds * baud / bitsPerByte));
        }

        ftdi_context* const ctx;
        QKD2XXDeviceInfo info;
        std::deque<uint8_t> rx;
        double baud = 9600.0;  // libftdi's speed after opening
        int bitsPerByte = 10;  // start, 8 data, 1 stop until set
        Clock::time_point txDrainEnd = Clock::now();
    };

    bool readSerialNumber (ftdi_context* ctx, libusb_device* dev, std::string& serial)
    {
        char text[128] = {};
        if (ftdi_usb_get_strings (ctx, dev, nullptr, 0, nullptr, 0, text, (int) sizeof (text)) < 0)
            return false;

        serial = text;
        return true;
    }

    std::string readDescription (ftdi_context* ctx, libusb_device* dev)
    {
        char text[128] = {};
        if (ftdi_usb_get_strings (ctx, dev, nullptr, 0, text, (int) sizeof (text), nullptr, 0) < 0)
            return {};
        return text;
    }

    class FtdiBackend : public QKD2XXBackend
    {
    public:
        FT_STATUS listDevices (std::vector<std::string>& serialNumbers) override
        {
            ftdi_context* ctx = ftdi_new();
            if (ctx == nullptr)
                return FT_IO_ERROR;

            ftdi_device_list* list = nullptr;
            const int found = ftdi_usb_find_all (ctx, &list, 0, 0);

            // A device whose serial number cannot be read cannot be opened by it either.
            for (auto* d = list; found > 0 && d != nullptr; d = d->next)
            {
                std::string serial;
                if (readSerialNumber (ctx, d->dev, serial))
                    serialNumbers.push_back (serial);
            }

            ftdi_list_free (&list);
            ftdi_free (ctx);
            return found < 0 ? FT_IO_ERROR : FT_OK;
        }

        FT_STATUS openBySerialNumber (const std::string& serialNumber, FT_HANDLE& handle) override
        {
            ftdi_context* ctx = ftdi_new();
            if (ctx == nullptr)
                return FT_IO_ERROR;

            auto line = std::make_unique<FtdiLine> (ctx);
            ftdi_device_list* list = nullptr;
            bool matched = false;
            int opened = -1;

            if (ftdi_usb_find_all (ctx, &list, 0, 0) > 0)
            {
                for (auto* d = list; d != nullptr; d = d->next)
                {
                    std::string serial;
                    if (! readSerialNumber (ctx, d->dev, serial) || serial != serialNumber)
                        continue;

                    libusb_device_descriptor desc {};
                    if (libusb_get_device_descriptor (d->dev, &desc) == 0)
                        line->info.deviceId = ((uint32_t) desc.idVendor << 16) | desc.idProduct;
                    matched = true;
                    line->info.serialNumber = serial;
                    line->info.description = readDescription (ctx, d->dev);
                    opened = ftdi_usb_open_dev (ctx, d->dev);
                    break;
                }
            }

            ftdi_list_free (&list);

            if (opened < 0)
                return matched ? FT_DEVICE_NOT_OPENED : FT_DEVICE_NOT_FOUND;

            ctx->usb_read_timeout = minUsbReadTimeoutMs;
            if (ftdi_set_latency_timer (ctx, latencyTimerMs) < 0)
                return FT_IO_ERROR;

            line->info.deviceType = (uint32_t) ctx->type;
            const uintptr_t id = nextId++;
            lines[id] = std::move (line);
            handle = reinterpret_cast<FT_HANDLE> (id);
            return FT_OK;
        }

        FT_STATUS getDeviceInfo (FT_HANDLE handle, QKD2XXDeviceInfo& info) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            // A control request that a device gone from the bus cannot answer.
            unsigned short modemStatus = 0;
            if (ftdi_poll_modem_status (line->ctx, &modemStatus) < 0)
                return FT_IO_ERROR;

            info = line->info;
            return FT_OK;
        }

        FT_STATUS resetDevice (FT_HANDLE handle) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            if (ftdi_usb_reset (line->ctx) < 0 || ftdi_set_latency_timer (line->ctx, latencyTimerMs) < 0)
                return FT_IO_ERROR;

            line->rx.clear();
            line->txDrainEnd = Clock::now();
            return FT_OK;
        }

        FT_STATUS setDivisor (FT_HANDLE handle, uint16_t divisor) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            // On the 3 MHz base clock libftdi turns these speeds back into exactly the divisor
            // (12, 30 and 52 come out with no fraction); H chips reach the same speeds from 12 MHz.
            const int baud = (int) (FT_DIVISOR_CLOCK / divisor);
            if (ftdi_set_baudrate (line->ctx, baud) < 0)
                return FT_IO_ERROR;

            line->baud = (double) FT_DIVISOR_CLOCK / divisor;
            return FT_OK;
        }

        FT_STATUS setDataCharacteristics (FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            // DMX512 framing is the only one the system uses.
            if (wordLength != FT_BITS_8 || stopBits != FT_STOP_BITS_2 || parity != FT_PARITY_NONE)
                return FT_INVALID_PARAMETER;

            if (ftdi_set_line_property (line->ctx, BITS_8, STOP_BIT_2, NONE) < 0)
                return FT_IO_ERROR;

            line->bitsPerByte = 1 + 8 + 2;
            return FT_OK;
        }

        FT_STATUS setFlowControl (FT_HANDLE handle, uint16_t flowControl, uint8_t, uint8_t) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;
            if (flowControl != FT_FLOW_NONE)
                return FT_INVALID_PARAMETER;

            return ftdi_setflowctrl (line->ctx, SIO_DISABLE_FLOW_CTRL) < 0 ? FT_IO_ERROR : FT_OK;
        }

        FT_STATUS setTimeouts (FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            // Reads never wait for bytes (they take what has arrived), so the read time-out
            // only bounds the USB transfer.
            line->ctx->usb_read_timeout = (int) std::max<uint32_t> (readTimeoutMs, minUsbReadTimeoutMs);
            line->ctx->usb_write_timeout = (int) writeTimeoutMs;
            return FT_OK;
        }

        FT_STATUS purge (FT_HANDLE handle, uint32_t mask) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            const bool purgeRx = (mask & FT_PURGE_RX) != 0;
            const bool purgeTx = (mask & FT_PURGE_TX) != 0;
            int rc = 0;
            if (purgeRx && purgeTx)
                rc = ftdi_tcioflush (line->ctx);
            else if (purgeRx)
                rc = ftdi_tciflush (line->ctx);
            else if (purgeTx)
                rc = ftdi_tcoflush (line->ctx);

            if (rc < 0)
                return FT_IO_ERROR;

            if (purgeRx)
                line->rx.clear();
            if (purgeTx)
                line->txDrainEnd = Clock::now();
            return FT_OK;
        }

        FT_STATUS getStatus (FT_HANDLE handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;
            if (! line->poll())
                return FT_IO_ERROR;

            rxBytes = (uint32_t) line->rx.size();
            txBytes = line->txBytesPending();
            eventStatus = 0;
            return FT_OK;
        }

        FT_STATUS read (FT_HANDLE handle, uint8_t* buffer, uint32_t bytesToRead, uint32_t& bytesReturned) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            if (line->rx.size() < bytesToRead && ! line->poll() && line->rx.empty())
                return FT_IO_ERROR;

            const size_t n = std::min<size_t> (bytesToRead, line->rx.size());
            std::copy_n (line->rx.begin(), n, buffer);
            line->rx.erase (line->rx.begin(), line->rx.begin() + (std::ptrdiff_t) n);
            bytesReturned = (uint32_t) n;
            return FT_OK;
        }

        FT_STATUS write (FT_HANDLE handle, const uint8_t* buffer, uint32_t bytesToWrite, uint32_t& bytesWritten) override
        {
            auto* line = find (handle);
            if (line == nullptr)
                return FT_INVALID_HANDLE;

            const int n = ftdi_write_data (line->ctx, buffer, (int) bytesToWrite);

            // A failed transfer may still have left part of the bytes in the chip: count
            // them all, so the line is not taken for free too early.
            line->noteWritten (n < 0 ? bytesToWrite : (size_t) n);
            if (n < 0)
                return FT_IO_ERROR;

            bytesWritten = (uint32_t) n;
            return FT_OK;
        }

        FT_STATUS close (FT_HANDLE handle) override
        {
            const auto it = lines.find (reinterpret_cast<uintptr_t> (handle));
            if (it == lines.end())
                return FT_INVALID_HANDLE;

            lines.erase (it);
            return FT_OK;
        }

    private:
        FtdiLine* find (FT_HANDLE handle) const
        {
            const auto it = lines.find (reinterpret_cast<uintptr_t> (handle));
            return it == lines.end() ? nullptr : it->second.get();
        }

        // Handles are numbers that are never reused, so a stale handle is refused, not misread.
        std::map<uintptr_t, std::unique_ptr<FtdiLine>> lines;
        uintptr_t nextId = 1;
    };
}

QKD2XXBackend& qkD2XXFtdiBackend()
{
    static FtdiBackend backend;
    return backend;
}
