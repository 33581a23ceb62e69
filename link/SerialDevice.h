#pragma once
// The serial device under CSerial: the few things the port does with the line
// (open by path, queue sizes, time-outs, purge, line settings, modem lines,
// event wait, reading and writing), each in the terms CSerial speaks. The
// POSIX implementation runs on a tty with termios/ioctl; tests put a fake
// behind it to make line errors and event words that a pseudo-terminal
// cannot.
//
// Thread rules: CSerial's reader thread calls setEventMask, waitEvent,
// clearError and modemStatus while the loop thread reads, writes, purges and
// sets the line; an implementation must allow that. Everything else from one
// thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace nw {

// Event bits of the event word.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// Line-error word bits, as ClearCommError hands them out.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Modem status bits.
inline constexpr std::uint32_t MS_CTS_ON = 0x0010;
inline constexpr std::uint32_t MS_DSR_ON = 0x0020;
inline constexpr std::uint32_t MS_RING_ON = 0x0040;
inline constexpr std::uint32_t MS_RLSD_ON = 0x0080;

// Functions of EscapeCommFunction.
inline constexpr int SETXOFF = 1;
inline constexpr int SETXON = 2;
inline constexpr int SETRTS = 3;
inline constexpr int CLRRTS = 4;
inline constexpr int SETDTR = 5;
inline constexpr int CLRDTR = 6;
inline constexpr int SETBREAK = 8;
inline constexpr int CLRBREAK = 9;

inline constexpr std::uint8_t ONE5STOPBITS = 1;
inline constexpr std::uint8_t TWOSTOPBITS = 2;

// Milliseconds; a total write time-out is multiplier * bytes + constant, and
// both 0 mean no limit.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// The part of the line state CSerial reads and writes back (the rest, flow
// control and special characters, stays as the driver has it).
struct LineState {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;   // NOPARITY..SPACEPARITY
    std::uint8_t StopBits = 0; // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    bool fParity = false;      // check parity of received bytes
};

struct CommStatus {
    std::uint32_t cbInQue = 0;
    std::uint32_t cbOutQue = 0;
};

class SerialDevice {
public:
    enum class Wait {
        Event,   // `events` holds the event word
        Stopped, // the stop token was stopped
        HungUp,  // the other end is gone (adapter pulled, pty master closed)
        Failed,  // the wait itself failed
    };
    struct WaitResult {
        Wait status = Wait::Failed;
        std::uint32_t events = 0;
    };

    virtual ~SerialDevice() = default;

    virtual bool setupQueues(std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual bool getTimeouts(CommTimeouts &t) = 0;
    virtual bool setTimeouts(const CommTimeouts &t) = 0;
    virtual bool purge(std::uint32_t flags) = 0;
    virtual bool getLine(LineState &s) = 0;
    virtual bool setLine(const LineState &s) = 0;
    // Hands out the line errors gathered since the last call and clears them;
    // either pointer may be null.
    virtual bool clearError(std::uint32_t *errors, CommStatus *status) = 0;
    virtual bool modemStatus(std::uint32_t &status) = 0;
    virtual bool escape(int function) = 0;
    // Reads up to count bytes, waiting at most waitMs for the rest of them;
    // bytes read, or -1 when the read failed with nothing read.
    virtual long read(void *buf, std::uint32_t count, std::uint32_t waitMs) = 0;
    // Writes within the write time-outs; bytes written, or -1 when the write
    // failed with nothing written.
    virtual long write(const void *buf, std::uint32_t count) = 0;

    virtual bool setEventMask(std::uint32_t mask) = 0;
    // Blocks until an event of the mask, a hang-up, a failure or `stop`.
    virtual WaitResult waitEvent(std::stop_token stop) = 0;
};

// Opens the device at path; null when it cannot (absent, not a tty, in use).
using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>(const std::string &path)>;

// The tty implementation: opened O_RDWR | O_NOCTTY | O_NONBLOCK, held
// exclusively (TIOCEXCL and an flock that other serial programs honour too),
// raw mode with the receiver on and modem control lines ignored.
std::unique_ptr<SerialDevice> openPosixSerialDevice(const std::string &path);

// The line state in a tty's c_cflag and c_iflag words, the rate apart (it
// travels in the speed fields). Separate so that tests can check the bits: a
// pty keeps 8 bits without parity whatever it is told. lineStateToTty fails
// on values no tty can take, rate 0 among them.
struct TtyFlags {
    std::uint32_t cflag = 0;
    std::uint32_t iflag = 0;
};
bool lineStateToTty(const LineState &s, TtyFlags &f);
LineState lineStateFromTty(const TtyFlags &f, std::uint32_t baud);

} // namespace nw
