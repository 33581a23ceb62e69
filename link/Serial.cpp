#include "link/Serial.h"

#include "platform/Prompter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace nw {

CSerial::CSerial(Loop &loop, PortMap ports, SerialDeviceFactory factory, Prompter *prompter)
    : m_loop(loop), m_ports(std::move(ports)), m_factory(std::move(factory)), m_prompter(prompter) {
}

CSerial::~CSerial() {
    Close();
}

// --- notifications (reader thread) ---

void CSerial::Notify(unsigned message, std::intptr_t lParam) {
    // The owner is looked at on the loop thread, where SetOwner changes it.
    m_loop.send(
        [this, message, lParam] {
            if (m_hOwner)
                m_hOwner->OnSerialNotify(message, lParam);
        },
        m_readerStop);
}

void CSerial::OnCTS() {
    std::uint32_t status = 0;
    if (m_hComm->modemStatus(status))
        Notify(WM_COMM_CTS, (status & MS_CTS_ON) ? 1 : 0);
}

void CSerial::OnDSR() {
    std::uint32_t status = 0;
    if (m_hComm->modemStatus(status))
        Notify(WM_COMM_DSR, (status & MS_DSR_ON) ? 1 : 0);
}

void CSerial::OnRing() {
    Notify(WM_COMM_RING, 0);
}

void CSerial::OnRLSD() {
    Notify(WM_COMM_RLSD, 0);
}

void CSerial::OnBreak() {
    Notify(WM_COMM_BREAK, 0);
}

void CSerial::OnError() {
    // Cleared even when nobody listens, so the next read or write is not
    // refused for an error nobody saw.
    std::uint32_t errors = 0;
    m_hComm->clearError(&errors, nullptr);
    Notify(WM_COMM_ERR, static_cast<std::intptr_t>(errors));
}

void CSerial::OnReceive() {
    Notify(WM_COMM_RXCHAR, 0);
}

void CSerial::OnTXEmpty() {
    Notify(WM_COMM_TXEMPTY, 0);
}

void CSerial::Dispatch(std::uint32_t events) {
    // The word is compared as a whole: two events at once dispatch nothing.
    switch (events) {
    case EV_RXCHAR: {
        CommStatus status;
        if (!m_hComm->clearError(nullptr, &status))
            status = {};
        if (status.cbInQue >= m_nThreshold)
            OnReceive();
        break;
    }
    case EV_TXEMPTY:
        OnTXEmpty();
        break;
    case EV_CTS:
        OnCTS();
        break;
    case EV_DSR:
        OnDSR();
        break;
    case EV_RLSD:
        OnRLSD();
        break;
    case EV_BREAK:
        OnBreak();
        break;
    case EV_ERR:
        OnError();
        break;
    case EV_RING:
        OnRing();
        break;
    default:
        break;
    }
}

int CSerial::EventLoop() {
    m_readerTid = static_cast<int>(::gettid());
    SerialDevice &device = *m_hComm;
    const std::stop_token stop = m_readerStop;
    if (!device.setEventMask(m_dwEventMask)) {
        if (m_prompter)
            m_loop.send(
                [this] {
                    m_prompter->show({" SetCommMask failed", "", Buttons::Ok});
                },
                stop);
        return -1;
    }
    while (!stop.stop_requested()) {
        auto result = device.waitEvent(stop);
        ++m_wakeups;
        if (result.status == SerialDevice::Wait::Event) {
            Dispatch(result.events);
            continue;
        }
        if (result.status == SerialDevice::Wait::Stopped)
            break;
        // Hung up or failed: the device will only ever answer at once again
        // (a hung-up tty polls as ready forever), so stop asking it, tell the
        // owner (who may close the port from its handler) and wait for Close,
        // which ends this thread.
        m_hungUp = true;
        Notify(WM_COMM_HANGUP, result.status == SerialDevice::Wait::HungUp ? 0 : 1);
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        ++m_wakeups;
    }
    return 0;
}

// --- opening and closing (loop thread) ---

std::string CSerial::PortDevice(unsigned port) const {
    auto device = m_ports.presentDeviceFor(static_cast<int>(port));
    return device ? *device : std::string();
}

bool CSerial::OpenDevice(unsigned port) {
    if (IsOpen())
        return false;
    auto path = m_ports.pathFor(static_cast<int>(port));
    if (!path)
        return false;
    m_szPort = *path;
    errno = 0;
    m_hComm = m_factory ? m_factory(m_szPort) : nullptr;
    if (!m_hComm)
        return false;
    m_bStop = std::stop_source();
    m_readerStop = m_bStop.get_token();
    m_hungUp = false;
    m_exitCode = kStillActive;
    try {
        m_hThread = std::thread([this] { m_exitCode = ThreadEntry(this); });
    } catch (const std::system_error &e) {
        m_hComm.reset();
        errno = e.code().value();
        return false;
    }
    return true;
}

int CSerial::OpenFailed(unsigned port, int error) {
    std::optional<std::string> path;
    if (port >= 1 && port <= kMaxPort)
        path = m_ports.pathFor(static_cast<int>(port));
    m_openFailure = RecordOpenFailure(port, path.value_or(std::string()), error);
    return 0;
}

int CSerial::SetLineState(unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
                          std::uint8_t stopBits) {
    if (!m_hComm->getLine(m_dcb))
        return 0;
    m_dcb.BaudRate = baud;
    m_dcb.ByteSize = byteSize;
    m_dcb.Parity = parity;
    m_dcb.StopBits = stopBits;
    if (parity != NOPARITY)
        m_dcb.fParity = true; // no parity leaves the check as the driver had it
    return m_hComm->setLine(m_dcb) ? 1 : 0;
}

int CSerial::Open(unsigned port, unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
                  std::uint8_t stopBits) {
    m_openFailure = {};
    if (port < 1 || port > kMaxPort || IsOpen())
        return OpenFailed(port, 0);
    // Each step below sets errno when the system refuses it; one that
    // refuses a value without asking the system leaves 0.
    if (!OpenDevice(port))
        return OpenFailed(port, errno);
    errno = 0;
    // From here a failure leaves the port open with its reader running; the
    // console closes an open port before it opens again.
    if (!m_hComm->setupQueues(kQueueSize, kQueueSize))
        return OpenFailed(port, errno);
    CommTimeouts timeouts;
    if (!m_hComm->getTimeouts(timeouts))
        return OpenFailed(port, errno);
    timeouts.ReadIntervalTimeout = 100;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!m_hComm->setTimeouts(timeouts))
        return OpenFailed(port, errno);
    if (!m_hComm->purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return OpenFailed(port, errno);
    if (!SetLineState(baud, byteSize, parity, stopBits))
        return OpenFailed(port, errno);
    return 1;
}

void CSerial::Close() {
    if (!IsOpen())
        return;
    // The stop releases the reader from its device wait and from a send the
    // loop has not run (or is running: Close may be called from inside the
    // owner's handler); the reader then returns at once, so the join is
    // short, and the device is closed only when no thread can touch it.
    m_bStop.request_stop();
    if (m_hThread.joinable())
        m_hThread.join();
    m_hComm.reset();
}

// --- reading and writing (loop thread) ---

unsigned CSerial::Read(void *buf, unsigned maxCount, unsigned waitMs) {
    if (!IsOpen())
        return 0;
    std::uint32_t errors = 0;
    CommStatus status;
    if (m_hComm->clearError(&errors, &status)) {
        if (errors != 0) {
            m_hComm->purge(PURGE_RXABORT | PURGE_RXCLEAR);
            return 0;
        }
    } else {
        status = {};
    }
    if (status.cbInQue == 0)
        return 0;
    const unsigned count = std::min<unsigned>(maxCount, status.cbInQue);
    const long got = m_hComm->read(buf, count, waitMs);
    return got > 0 ? static_cast<unsigned>(got) : 0;
}

unsigned CSerial::Write(const void *buf, unsigned count) {
    if (!IsOpen())
        return 0;
    std::uint32_t errors = 0;
    if (m_hComm->clearError(&errors, nullptr) && errors != 0) {
        // The query has cleared the error: the next write goes out.
        m_hComm->purge(PURGE_RXABORT | PURGE_RXCLEAR);
        return 0;
    }
    const long written = m_hComm->write(buf, count);
    return written > 0 ? static_cast<unsigned>(written) : 0;
}

unsigned CSerial::PurgeAndWrite(const void *buf, unsigned count) {
    Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return Write(buf, count);
}

int CSerial::Purge(std::uint32_t flags) {
    if (!IsOpen())
        return 0;
    return m_hComm->purge(flags) ? 1 : 0;
}

int CSerial::ReadData(void *buf, unsigned count, unsigned waitMs) {
    if (!IsOpen())
        return 0;
    bool failed = false;
    long remaining = static_cast<long>(std::min<unsigned>(waitMs, 0x7FFFFFFF));
    for (;;) {
        std::uint32_t errors = 0;
        CommStatus status;
        if (!m_hComm->clearError(&errors, &status)) {
            if (m_prompter)
                m_prompter->show({" ClearCommError failed ", "CSerial::ReadData", Buttons::Ok});
            return 0;
        }
        if (errors != 0)
            failed = true;
        if (status.cbInQue >= count) {
            const unsigned got = Read(buf, count, waitMs);
            return got == count && !failed ? 1 : 0;
        }
        m_loop.sleep(10);
        remaining -= 10;
        if (remaining <= 0)
            return 0;
    }
}

char *CSerial::ReadString(char *buf, unsigned size, unsigned waitMs) {
    // No room even for the terminator: nothing to read into.
    if (size == 0)
        return buf;
    const unsigned got = Read(buf, size - 1, waitMs);
    buf[got] = '\0';
    return buf;
}

unsigned CSerial::WriteString(const char *text) {
    if (!text)
        return 0;
    return Write(text, static_cast<unsigned>(std::strlen(text)));
}

int CSerial::SetBufferSize(std::uint32_t inSize, std::uint32_t outSize) {
    return IsOpen() && m_hComm->setupQueues(inSize, outSize) ? 1 : 0;
}

int CSerial::SetTimeouts(const CommTimeouts &timeouts) {
    return IsOpen() && m_hComm->setTimeouts(timeouts) ? 1 : 0;
}

int CSerial::SetDTR(bool on) {
    return IsOpen() && m_hComm->escape(on ? SETDTR : CLRDTR) ? 1 : 0;
}

int CSerial::SetRTS(bool on) {
    return IsOpen() && m_hComm->escape(on ? SETRTS : CLRRTS) ? 1 : 0;
}

int CSerial::SetBreak(bool on) {
    return IsOpen() && m_hComm->escape(on ? SETBREAK : CLRBREAK) ? 1 : 0;
}

} // namespace nw
