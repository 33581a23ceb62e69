// The tty behind CSerial. The kernel's termios2 interface is used instead of
// glibc's termios so that rates outside the B-constants (14400, 56000,
// 128000, 256000 are in the settings dialog's list) can be set; the two
// headers cannot be mixed in one file.
#include "link/SerialDevice.h"

#include "link/SerialPort.h"

#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace nw {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        // A failed open closes what it had made; the caller reads errno.
        const int saved = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        errno = saved;
    }
    Fd(Fd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd &operator=(Fd &&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

int ioctlRetry(int fd, unsigned long request, void *arg) {
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(Fd fd, Fd epoll, Fd wake)
        : m_fd(std::move(fd)), m_epoll(std::move(epoll)), m_wake(std::move(wake)) {
        refreshCounters(); // the counts so far are history, not errors of ours
        m_errors = 0;
    }

    bool setupQueues(std::uint32_t, std::uint32_t) override {
        // The tty layer sizes its own buffers (4 KiB and more); nothing to ask.
        return true;
    }

    bool getTimeouts(CommTimeouts &t) override {
        std::lock_guard lock(m_mutex);
        t = m_timeouts;
        return true;
    }

    bool setTimeouts(const CommTimeouts &t) override {
        std::lock_guard lock(m_mutex);
        m_timeouts = t;
        return true;
    }

    bool purge(std::uint32_t flags) override {
        // Only the input queue is flushed. A write here returns with its bytes
        // in the kernel's output queue, where a driver whose writes complete
        // on transmission would already have sent them; flushing that queue
        // would drop a command that was reported written (two sends in a row,
        // the second's purge throwing the first away). No write is ever
        // pending when a purge runs, so the output flags have nothing to do.
        if (!(flags & (PURGE_RXABORT | PURGE_RXCLEAR)))
            return true;
        return ::ioctl(m_fd.get(), TCFLSH, TCIFLUSH) == 0;
    }

    bool getLine(LineState &s) override {
        termios2 t{};
        if (ioctlRetry(m_fd.get(), TCGETS2, &t) != 0)
            return false;
        s = lineStateFromTty({t.c_cflag, t.c_iflag}, t.c_ospeed);
        return true;
    }

    bool setLine(const LineState &s) override {
        termios2 t{};
        if (ioctlRetry(m_fd.get(), TCGETS2, &t) != 0)
            return false;
        TtyFlags f{t.c_cflag, t.c_iflag};
        if (!lineStateToTty(s, f)) {
            errno = EINVAL; // a rate or format no tty takes
            return false;
        }
        t.c_cflag = f.cflag;
        t.c_iflag = f.iflag;
        t.c_ospeed = t.c_ispeed = s.BaudRate;
        if (ioctlRetry(m_fd.get(), TCSETS2, &t) != 0)
            return false;
        m_baud = s.BaudRate;
        return true;
    }

    bool clearError(std::uint32_t *errors, CommStatus *status) override {
        if (status) {
            int in = 0, out = 0;
            if (ioctlRetry(m_fd.get(), TIOCINQ, &in) != 0 ||
                ioctlRetry(m_fd.get(), TIOCOUTQ, &out) != 0)
                return false;
            status->cbInQue = static_cast<std::uint32_t>(in);
            status->cbOutQue = static_cast<std::uint32_t>(out);
        }
        std::lock_guard lock(m_mutex);
        refreshCounters();
        if (errors)
            *errors = m_errors;
        m_errors = 0;
        return true;
    }

    bool modemStatus(std::uint32_t &status) override {
        int bits = 0;
        if (ioctlRetry(m_fd.get(), TIOCMGET, &bits) != 0)
            return false;
        status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
                 ((bits & TIOCM_RI) ? MS_RING_ON : 0) | ((bits & TIOCM_CD) ? MS_RLSD_ON : 0);
        return true;
    }

    bool escape(int function) override {
        int bits = 0;
        switch (function) {
        case SETDTR:
        case CLRDTR:
            bits = TIOCM_DTR;
            return ioctlRetry(m_fd.get(), function == SETDTR ? TIOCMBIS : TIOCMBIC, &bits) == 0;
        case SETRTS:
        case CLRRTS:
            bits = TIOCM_RTS;
            return ioctlRetry(m_fd.get(), function == SETRTS ? TIOCMBIS : TIOCMBIC, &bits) == 0;
        case SETBREAK:
            return ::ioctl(m_fd.get(), TIOCSBRK) == 0;
        case CLRBREAK:
            return ::ioctl(m_fd.get(), TIOCCBRK) == 0;
        case SETXOFF:
            return ::ioctl(m_fd.get(), TCXONC, TCOOFF) == 0;
        case SETXON:
            return ::ioctl(m_fd.get(), TCXONC, TCOON) == 0;
        default:
            return false;
        }
    }

    long read(void *buf, std::uint32_t count, std::uint32_t waitMs) override {
        auto *p = static_cast<char *>(buf);
        std::uint32_t got = 0;
        bool waited = false;
        while (got < count) {
            ssize_t r = ::read(m_fd.get(), p + got, count - got);
            if (r > 0) {
                got += static_cast<std::uint32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0 || errno != EAGAIN || waited || waitMs == 0)
                break; // end of line (hung up), an error, or the wait is spent
            pollfd pfd{m_fd.get(), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::min<std::uint32_t>(waitMs, 1u << 30)));
            waited = true;
        }
        return got > 0 || count == 0 ? static_cast<long>(got) : -1;
    }

    long write(const void *buf, std::uint32_t count) override {
        const auto *p = static_cast<const char *>(buf);
        CommTimeouts t;
        getTimeouts(t);
        const std::uint64_t limit =
            std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
        std::uint32_t done = 0;
        while (done < count) {
            ssize_t r = ::write(m_fd.get(), p + done, count - done);
            if (r > 0) {
                done += static_cast<std::uint32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno != EAGAIN)
                break;
            // The output queue is full: wait for room, at most the write
            // time-out for each stall; a stall that outlasts it ends the write.
            pollfd pfd{m_fd.get(), POLLOUT, 0};
            int ready = ::poll(
                &pfd, 1, limit ? static_cast<int>(std::min<std::uint64_t>(limit, 1u << 30)) : -1);
            if (ready <= 0 && !(ready < 0 && errno == EINTR))
                break;
            if (pfd.revents & (POLLHUP | POLLERR))
                break;
        }
        if (done > 0 && (m_mask & EV_TXEMPTY)) {
            m_txPending = true;
            wake();
        }
        return done > 0 || count == 0 ? static_cast<long>(done) : -1;
    }

    bool setEventMask(std::uint32_t mask) override {
        m_mask = mask;
        if (m_registered)
            return true;
        epoll_event ev{};
        // Edge-triggered: a wake-up for each arrival of bytes, as a receive
        // event comes per arrival, not while unread bytes sit in the queue.
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = m_fd.get();
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_fd.get(), &ev) != 0)
            return false;
        m_registered = true;
        return true;
    }

    WaitResult waitEvent(std::stop_token stop) override {
        std::stop_callback onStop(stop, [this] { wake(); });
        for (;;) {
            if (stop.stop_requested())
                return {Wait::Stopped, 0};
            if (m_hungUp)
                return {Wait::HungUp, 0};
            if (std::uint32_t e = takePending())
                return {Wait::Event, e};
            int timeoutMs = -1;
            if (m_txPending) {
                int out = 0;
                if (ioctlRetry(m_fd.get(), TIOCOUTQ, &out) != 0 || out == 0) {
                    m_txPending = false;
                    m_pending |= EV_TXEMPTY & m_mask;
                    continue;
                }
                // Look again when the queued bytes should be on the wire.
                const std::uint32_t baud = m_baud.load() ? m_baud.load() : 9600u;
                timeoutMs = static_cast<int>(
                    std::min<std::uint64_t>(1 + std::uint64_t(out) * 10 * 1000 / baud, 1000));
            }
            epoll_event evs[2];
            int n = ::epoll_wait(m_epoll.get(), evs, 2, timeoutMs);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return {Wait::Failed, 0};
            }
            for (int i = 0; i < n; ++i) {
                if (evs[i].data.fd == m_wake.get()) {
                    std::uint64_t v;
                    while (::read(m_wake.get(), &v, sizeof v) > 0) {
                    }
                    continue;
                }
                if (evs[i].events & (EPOLLHUP | EPOLLERR)) {
                    m_hungUp = true;
                    continue;
                }
                if (evs[i].events & EPOLLIN)
                    noteInput();
            }
        }
    }

private:
    // Reader thread only: the bytes arrived; a line error that came with
    // them shows in the driver's counters (real UARTs and most USB adapters
    // keep them; a pty does not, and then there is nothing to see).
    void noteInput() {
        m_pending |= EV_RXCHAR & m_mask;
        std::lock_guard lock(m_mutex);
        const std::uint32_t before = m_errors;
        const bool brk = refreshCounters();
        if (brk)
            m_pending |= EV_BREAK & m_mask;
        if (m_errors & ~before)
            m_pending |= EV_ERR & m_mask;
    }

    // One event at a time, receive first: the console reacts to receive
    // events only, and a word of two events would be dropped whole.
    std::uint32_t takePending() {
        for (std::uint32_t bit : {EV_RXCHAR, EV_BREAK, EV_ERR, EV_TXEMPTY})
            if (m_pending & bit) {
                m_pending &= ~bit;
                return bit;
            }
        return 0;
    }

    // Under m_mutex. Folds new error counts into m_errors; true on a new break.
    bool refreshCounters() {
        if (!m_countersWork)
            return false;
        serial_icounter_struct c{};
        if (ioctlRetry(m_fd.get(), TIOCGICOUNT, &c) != 0) {
            m_countersWork = false;
            return false;
        }
        if (c.frame != m_counts.frame)
            m_errors |= CE_FRAME;
        if (c.overrun != m_counts.overrun)
            m_errors |= CE_OVERRUN;
        if (c.parity != m_counts.parity)
            m_errors |= CE_RXPARITY;
        if (c.buf_overrun != m_counts.buf_overrun)
            m_errors |= CE_RXOVER;
        const bool brk = c.brk != m_counts.brk;
        if (brk)
            m_errors |= CE_BREAK;
        m_counts = c;
        return brk;
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(m_wake.get(), &one, sizeof one);
    }

    Fd m_fd;
    Fd m_epoll;
    Fd m_wake;
    std::mutex m_mutex;
    CommTimeouts m_timeouts;           // m_mutex
    std::uint32_t m_errors = 0;        // m_mutex
    serial_icounter_struct m_counts{}; // m_mutex
    bool m_countersWork = true;        // m_mutex
    std::atomic<std::uint32_t> m_mask{0};
    std::atomic<std::uint32_t> m_baud{0};
    std::atomic<bool> m_txPending{false};
    // Reader thread only.
    bool m_registered = false;
    bool m_hungUp = false;
    std::uint32_t m_pending = 0;
};

} // namespace

bool lineStateToTty(const LineState &s, TtyFlags &f) {
    // Rate 0 would mean "hang up" to a tty, not a line speed.
    if (s.BaudRate == 0 || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > SPACEPARITY ||
        s.StopBits > TWOSTOPBITS)
        return false;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    f.cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // Any rate, given in the speed fields; the input rate follows the output.
    f.cflag |= BOTHER | sizes[s.ByteSize - 5];
    switch (s.Parity) {
    case ODDPARITY:
        f.cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        f.cflag |= PARENB;
        break;
    case MARKPARITY:
        f.cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        f.cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (s.StopBits != ONESTOPBIT)
        f.cflag |= CSTOPB;
    if (s.fParity)
        f.iflag |= INPCK;
    else
        f.iflag &= ~INPCK;
    return true;
}

LineState lineStateFromTty(const TtyFlags &f, std::uint32_t baud) {
    LineState s;
    s.BaudRate = baud;
    switch (f.cflag & CSIZE) {
    case CS5:
        s.ByteSize = 5;
        break;
    case CS6:
        s.ByteSize = 6;
        break;
    case CS7:
        s.ByteSize = 7;
        break;
    default:
        s.ByteSize = 8;
        break;
    }
    if (!(f.cflag & PARENB))
        s.Parity = NOPARITY;
    else if (f.cflag & CMSPAR)
        s.Parity = (f.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        s.Parity = (f.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    s.StopBits = (f.cflag & CSTOPB) ? TWOSTOPBITS : std::uint8_t{ONESTOPBIT};
    s.fParity = f.iflag & INPCK;
    return s;
}

std::unique_ptr<SerialDevice> openPosixSerialDevice(const std::string &path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return nullptr;
    termios2 t{};
    if (ioctlRetry(fd.get(), TCGETS2, &t) != 0)
        return nullptr; // not a tty
    // No sharing: another program (or another console) holding the line
    // makes the open fail, as a port in use does.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        return nullptr;
    }
    ::ioctl(fd.get(), TIOCEXCL);
    // Raw bytes both ways; the receiver on; carrier and modem lines do not
    // hang the line up.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (ioctlRetry(fd.get(), TCSETS2, &t) != 0)
        return nullptr;
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epoll.ok() || !wake.ok())
        return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0)
        return nullptr;
    return std::make_unique<PosixSerialDevice>(std::move(fd), std::move(epoll), std::move(wake));
}

} // namespace nw
