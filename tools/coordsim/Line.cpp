#include "Line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace coordsim {

namespace {

// Timer lateness and a busy machine may leave the writer behind its schedule;
// it catches up by at most this much line time at once, so a stall never
// turns into a long burst no real line could carry.
constexpr double kCatchUpNs = 10e6;

} // namespace

std::int64_t monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- Transcript ---

Transcript::~Transcript() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Transcript::open(const std::string &path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void Transcript::bytes(std::int64_t nowNs, const char *dir, std::string_view data) {
    if (m_fd >= 0)
        line(nowNs, dir, escapeBytes(data));
}

void Transcript::event(std::int64_t nowNs, std::string_view text) {
    if (m_fd >= 0)
        line(nowNs, "ev", std::string(text));
}

void Transcript::line(std::int64_t nowNs, const char *dir, const std::string &text) {
    std::string l = std::to_string(nowNs / 1000000) + " " + dir + " " + text + "\n";
    std::size_t done = 0;
    while (done < l.size()) {
        ssize_t n = ::write(m_fd, l.data() + done, l.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk must not stop the line
        done += static_cast<std::size_t>(n);
    }
}

// --- Pty ---

std::string Pty::open() {
    close();
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return "cannot open a pseudo-terminal";
    char name[256];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return "cannot set up the pseudo-terminal";
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return std::string("cannot open ") + name;
    }
    // Raw both ways: "\r\n" passes unchanged, nothing is echoed, no byte is
    // a signal or flow-control character. The console sets its own termios
    // when it opens the port; this keeps the line clean until then.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    m_master = master;
    m_slave = slave;
    m_slavePath = name;
    return "";
}

void Pty::close() {
    // Closing the master hangs up every open of the slave.
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

// --- LineWriter ---

void LineWriter::setBaud(int baud) {
    m_baud = baud;
    if (baud > 0) {
        m_nsPerByte = 1e10 / baud; // 10 bits a byte: start, 8 data, stop
        m_chunk = std::max<std::size_t>(1, static_cast<std::size_t>(baud / 10 / 500));
    }
    m_anchorNs = 0;
    m_sentSince = 0;
}

void LineWriter::add(Job job) {
    if (job.segments.empty())
        return;
    ActiveJob a;
    a.id = m_nextJobId++;
    a.notBeforeNs = job.notBeforeNs;
    a.prevEndNs = job.notBeforeNs;
    for (auto &s : job.segments)
        a.segments.push_back(std::move(s));
    // The first segment's gap does not count: notBefore places it.
    a.segments.front().gapMs = 0;
    m_jobs.push_back(std::move(a));
}

void LineWriter::clear() {
    m_jobs.clear();
    m_current.clear();
    m_offset = 0;
    m_anchorNs = 0;
    m_sentSince = 0;
}

std::int64_t LineWriter::lineFreeNs() const {
    return byteTimeNs(m_sentSince);
}

// Rounded up: waking at this time always finds byte k allowed.
std::int64_t LineWriter::byteTimeNs(std::uint64_t k) const {
    return m_anchorNs + static_cast<std::int64_t>(std::ceil(static_cast<double>(k) * m_nsPerByte));
}

std::string LineWriter::noise() {
    std::string out;
    int n = 1 + static_cast<int>(m_rng.below(8));
    while (static_cast<int>(out.size()) < n) {
        // Zero bytes are what a line picks up most (a break, a powered-down
        // transmitter). '+', 'O' and 'E' stay out: no token the console looks
        // for ("+NWS:", "+RCV:", "OK", "ERROR") can then start in the noise.
        auto c = static_cast<char>(m_rng.below(4) == 0 ? 0 : m_rng.below(256));
        if (c != '+' && c != 'O' && c != 'E')
            out += c;
    }
    return out;
}

std::int64_t LineWriter::pump(int fd, std::int64_t nowNs, const Log &log, bool &wantWritable) {
    wantWritable = false;
    for (;;) {
        if (m_current.empty()) {
            // The job whose next segment is ready first; older jobs win ties.
            auto best = m_jobs.end();
            std::int64_t bestReady = 0;
            for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
                if (m_holdReports && it->segments.front().report)
                    continue;
                std::int64_t ready =
                    std::max(it->notBeforeNs,
                             it->prevEndNs +
                                 static_cast<std::int64_t>(it->segments.front().gapMs) * 1000000);
                if (best == m_jobs.end() || ready < bestReady) {
                    best = it;
                    bestReady = ready;
                }
            }
            if (best == m_jobs.end())
                return -1;
            if (bestReady > nowNs)
                return bestReady;
            if (m_noisePercent > 0 && static_cast<int>(m_rng.below(100)) < m_noisePercent)
                m_current.push_back(noise());
            m_current.push_back(std::move(best->segments.front().bytes));
            best->segments.pop_front();
            m_currentJobId = best->id;
            if (best->segments.empty())
                m_jobs.erase(best);
            m_offset = 0;
            if (m_baud > 0) {
                std::int64_t start = std::max(bestReady, lineFreeNs());
                if (static_cast<double>(nowNs - start) > kCatchUpNs)
                    start = nowNs;
                if (start > lineFreeNs()) {
                    // The line was idle: a new run of bytes starts here.
                    m_anchorNs = start;
                    m_sentSince = 0;
                }
            }
        }

        const std::string &piece = m_current.front();
        std::size_t remaining = piece.size() - m_offset;
        std::size_t n = remaining;
        if (m_baud > 0) {
            auto allowed = static_cast<std::int64_t>(
                               std::floor(static_cast<double>(nowNs - m_anchorNs) / m_nsPerByte)) -
                           static_cast<std::int64_t>(m_sentSince);
            auto cap = static_cast<std::int64_t>(m_chunk + kCatchUpNs / m_nsPerByte);
            if (allowed > cap) {
                m_anchorNs = nowNs - static_cast<std::int64_t>(std::llround(
                                         static_cast<double>(m_sentSince + cap) * m_nsPerByte));
                allowed = cap;
            }
            std::size_t want = std::min(remaining, m_chunk);
            if (allowed < static_cast<std::int64_t>(want))
                return byteTimeNs(m_sentSince + want);
            n = std::min(remaining, static_cast<std::size_t>(allowed));
        }
        ssize_t w = ::write(fd, piece.data() + m_offset, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wantWritable = true;
                return -1;
            }
            clear(); // the line is gone
            return -1;
        }
        if (m_offset == 0)
            log(nowNs, piece);
        m_offset += static_cast<std::size_t>(w);
        m_sentSince += static_cast<std::uint64_t>(w);
        if (m_offset < piece.size())
            continue;
        m_current.pop_front();
        m_offset = 0;
        if (m_current.empty()) {
            std::int64_t end = m_baud > 0 ? lineFreeNs() : nowNs;
            for (auto &j : m_jobs)
                if (j.id == m_currentJobId)
                    j.prevEndNs = end;
        }
    }
}

} // namespace coordsim
