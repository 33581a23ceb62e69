#pragma once
// CSerial: the console's one serial port. Open takes a port number, finds its
// device through the port map, starts a reader thread that waits for line
// events (mask 0x1FD, receive threshold 0 unless changed) and hands each one
// to the owner through Loop::send, so the owner's handler runs on the loop
// thread while the reader waits for it.
//
// Thread rules: every operation on the loop thread. The reader thread calls
// the On* notifications; they reach the owner on the loop thread. Close stops
// the reader's send and its device wait, joins the reader and only then
// closes the device: it never deadlocks, even when called from inside the
// owner's handler, and no descriptor is closed under a thread still using it.
//
// After the other end hangs up (adapter pulled), the reader tells the owner
// once (WM_COMM_HANGUP), stops waiting on the device and waits only for
// Close; reads and writes then return 0.

#include "link/SerialDevice.h"
#include "link/SerialPort.h"
#include "platform/Loop.h"
#include "platform/PortMap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace nw {

class Prompter;

class CSerial : public SerialPort {
public:
    static constexpr std::uint32_t kDefaultEventMask = 0x1FD;
    static constexpr unsigned kMaxPort = 1024;
    static constexpr std::uint32_t kQueueSize = 4096;

    // prompter shows the reader's " SetCommMask failed" and ReadData's
    // failure box; without one they are not shown.
    CSerial(Loop &loop, PortMap ports, SerialDeviceFactory factory = openPosixSerialDevice,
            Prompter *prompter = nullptr);
    ~CSerial() override;
    CSerial(const CSerial &) = delete;
    CSerial &operator=(const CSerial &) = delete;

    // Notifications, called on the reader thread; each sends its message to
    // the owner.
    virtual void OnCTS();
    virtual void OnDSR();
    virtual void OnRing();
    virtual void OnRLSD();
    virtual void OnBreak();
    virtual void OnError();
    virtual void OnReceive();
    virtual void OnTXEmpty();
    // Body of the reader thread; its result is the thread's exit code.
    virtual int EventLoop();

    int Open(unsigned port, unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
             std::uint8_t stopBits) override;
    void Close() override;
    bool IsOpen() const override { return m_hComm != nullptr; }
    unsigned Read(void *buf, unsigned maxCount, unsigned waitMs) override;
    unsigned PurgeAndWrite(const void *buf, unsigned count) override;
    int Purge(std::uint32_t flags) override;
    void SetOwner(SerialOwner *owner) override { m_hOwner = owner; }
    std::string PortDevice(unsigned port) const override;
    OpenFailure LastOpenFailure() const override { return m_openFailure; }

    // Waits (in 10 ms steps of the loop's sleep) until count bytes are
    // queued and reads them; 1 only if all came without a line error.
    int ReadData(void *buf, unsigned count, unsigned waitMs);
    // Read of at most size - 1 bytes, then a terminating zero; returns buf.
    char *ReadString(char *buf, unsigned size, unsigned waitMs);
    unsigned Write(const void *buf, unsigned count) override;
    unsigned WriteString(const char *text);
    int SetBufferSize(std::uint32_t inSize, std::uint32_t outSize);
    int SetTimeouts(const CommTimeouts &timeouts);
    int SetDTR(bool on);
    int SetRTS(bool on);
    int SetBreak(bool on);
    void SetReceiveThreshold(std::uint32_t count) { m_nThreshold = count; }
    // Takes effect at the next Open.
    void SetEventMask(std::uint32_t mask) { m_dwEventMask = mask; }

    // Device path of the open (or last opened) port.
    const std::string &PortPath() const { return m_szPort; }
    // The line state as last read from and written to the device.
    const LineState &LineStateNow() const { return m_dcb; }

    // For tests: how often the reader came back from a wait on the device or
    // for Close, whether it has stopped waiting on a hung-up device, and the
    // exit code of the last reader thread (kStillActive while it runs).
    static constexpr int kStillActive = 259;
    std::uint64_t ReaderWakeups() const { return m_wakeups; }
    bool ReaderHungUp() const { return m_hungUp; }
    int ReaderExitCode() const { return m_exitCode; }
    // The kernel's id of the last reader thread (0 before the first Open).
    int ReaderTid() const { return m_readerTid; }

protected:
    // Sends one notification to the owner; dropped when there is none or
    // when Close abandons it.
    void Notify(unsigned message, std::intptr_t lParam);

private:
    static int ThreadEntry(CSerial *self) { return self->EventLoop(); }
    bool OpenDevice(unsigned port);
    // Records why Open fails (errno of the step that just failed); returns 0.
    int OpenFailed(unsigned port, int error);
    int SetLineState(unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
                     std::uint8_t stopBits);
    void Dispatch(std::uint32_t events);

    Loop &m_loop;
    PortMap m_ports;
    SerialDeviceFactory m_factory;
    Prompter *m_prompter;

    std::unique_ptr<SerialDevice> m_hComm;
    std::stop_source m_bStop; // Close stops the reader with it
    std::stop_token m_readerStop;
    std::thread m_hThread;
    LineState m_dcb;
    std::atomic<std::uint32_t> m_dwEventMask{kDefaultEventMask};
    SerialOwner *m_hOwner = nullptr; // loop thread only
    std::atomic<std::uint32_t> m_nThreshold{0};
    std::string m_szPort;
    OpenFailure m_openFailure;

    std::atomic<std::uint64_t> m_wakeups{0};
    std::atomic<bool> m_hungUp{false};
    std::atomic<int> m_exitCode{kStillActive};
    std::atomic<int> m_readerTid{0};
};

} // namespace nw
