#pragma once
// What the console asks of its serial port. CSerial implements it on a real
// device; core tests put a scripted coordinator behind it.
//
// Thread rules: Open/Close/Read/PurgeAndWrite/Purge on the loop thread (the
// console's only caller); notifications reach the owner on the loop thread.

#include "link/OpenFailure.h"

#include <cstdint>
#include <string>

namespace nw {

// Notification numbers, as the owner receives them.
enum : unsigned {
    WM_COMM_RXCHAR = 1125,
    WM_COMM_CTS = 1126,
    WM_COMM_DSR = 1127,
    WM_COMM_RING = 1128,
    WM_COMM_RLSD = 1130,
    WM_COMM_BREAK = 1131,
    WM_COMM_TXEMPTY = 1132,
    WM_COMM_ERR = 1133,
    // The line is gone (adapter pulled: lParam 0) or the port cannot be
    // waited on any more (lParam 1). Sent once; the port then stays dead
    // until it is closed and opened again.
    WM_COMM_HANGUP = 1134,
};

// Purge flags.
enum : std::uint32_t {
    PURGE_TXABORT = 0x01,
    PURGE_RXABORT = 0x02,
    PURGE_TXCLEAR = 0x04,
    PURGE_RXCLEAR = 0x08,
};

// Parity and stop-bit codes of the line settings.
enum : std::uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : std::uint8_t { ONESTOPBIT = 0 };

class SerialOwner {
public:
    virtual ~SerialOwner() = default;
    // One notification (WM_COMM_*) with its lParam; runs on the loop thread
    // while the reader thread waits for it to return.
    virtual void OnSerialNotify(unsigned message, std::intptr_t lParam) = 0;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Nonzero on success.
    virtual int Open(unsigned port, unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
                     std::uint8_t stopBits) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Bytes placed in buf (0 if none queued); never waits for data to arrive.
    virtual unsigned Read(void* buf, unsigned maxCount, unsigned waitMs) = 0;
    // Purge both directions, then write; bytes written.
    virtual unsigned PurgeAndWrite(const void* buf, unsigned count) = 0;
    // Write without a purge: what was received and not read yet stays
    // queued. Bytes written; a port that cannot write answers 0.
    virtual unsigned Write(const void* /*buf*/, unsigned /*count*/) { return 0; }
    virtual int Purge(std::uint32_t flags) = 0;
    virtual void SetOwner(SerialOwner* owner) = 0;
    // The device COM<port> stands for now (the port map's entry, resolved),
    // or "" when nothing is there: whether a lost adapter has come back, and
    // under which device. Ports without a port map never have one.
    virtual std::string PortDevice(unsigned /*port*/) const { return {}; }
    // What made the last Open fail (port 0 when none failed since the last
    // success).
    virtual OpenFailure LastOpenFailure() const { return {}; }
};

// A port that is never open: for cores that run without a line (benchmarks,
// the fuzzer, tests of the window's rules).
class ClosedSerialPort : public SerialPort {
public:
    int Open(unsigned, unsigned, std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    unsigned Read(void*, unsigned, unsigned) override { return 0; }
    unsigned PurgeAndWrite(const void*, unsigned) override { return 0; }
    int Purge(std::uint32_t) override { return 0; }
    void SetOwner(SerialOwner*) override {}
};

// Line settings as the console converts them from its stored texts.
struct LineSettings {
    unsigned port = 0;
    unsigned baud = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = NOPARITY;
    std::uint8_t stopBits = ONESTOPBIT;
};

} // namespace nw
