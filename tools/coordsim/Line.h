#pragma once
// The simulator's side of the serial line: a pseudo-terminal, the writer that
// paces bytes as a real line of the set baud rate would, and the transcript.
//
// Thread rules: single-threaded; everything runs on the simulator's poll loop.

#include "Coordinator.h"
#include "Escape.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace coordsim {

std::int64_t monotonicNs();

// One line per chunk: "<ms> <rx|tx|ev> <text>\n", each written with one
// write() so a reader never sees half a line of a finished chunk.
class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript &) = delete;
    Transcript &operator=(const Transcript &) = delete;

    bool open(const std::string &path); // truncates
    void bytes(std::int64_t nowNs, const char *dir, std::string_view data);
    void event(std::int64_t nowNs, std::string_view text);

private:
    void line(std::int64_t nowNs, const char *dir, const std::string &text);
    int m_fd = -1;
};

// The pty pair. The simulator holds the slave open itself: without it, the
// master reports a hang-up (POLLHUP, EIO) whenever the console has the port
// closed, and poll() would spin.
class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Opens a new pair in raw mode; error text or "".
    std::string open();
    void close();
    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Writes jobs' segments to an fd. With a baud rate, byte k after the line
// went busy leaves at start + (k+1) * 10 bits / baud: the schedule is kept
// against that start, not by sleeping per byte, so timer lateness does not
// add up. Bytes go out in chunks of about 2 ms of line time.
class LineWriter {
public:
    using Log = std::function<void(std::int64_t nowNs, std::string_view bytes)>;

    void setBaud(int baud);
    int baud() const { return m_baud; }
    void setNoisePercent(int p) { m_noisePercent = p; }
    // While on, status reports wait (a network slow to answer a sweep);
    // replies and data frames go on.
    void setHoldReports(bool on) { m_holdReports = on; }
    int noisePercent() const { return m_noisePercent; }
    void seed(std::uint64_t s) { m_rng = Rng(s ^ 0xA0761D6478BD642Full); }

    void add(Job job);
    // Drops everything not yet written (unplug, a module gone silent).
    void clear();
    bool idle() const { return m_jobs.empty() && m_current.empty(); }

    // Writes what is due at nowNs to fd. Returns the time it wants to run
    // again (or -1 for "when there is new work"); sets wantWritable when the
    // fd is full and it waits for POLLOUT instead.
    std::int64_t pump(int fd, std::int64_t nowNs, const Log &log, bool &wantWritable);

private:
    struct ActiveJob {
        std::uint64_t id = 0;
        std::int64_t notBeforeNs = 0;
        std::int64_t prevEndNs = 0; // when its previous segment left the line
        std::deque<Segment> segments;
    };
    std::int64_t lineFreeNs() const;
    std::int64_t byteTimeNs(std::uint64_t k) const;
    std::string noise();

    int m_baud = 115200;
    double m_nsPerByte = 0;
    std::size_t m_chunk = 1;
    int m_noisePercent = 0;
    bool m_holdReports = false;
    Rng m_rng{1};
    std::deque<ActiveJob> m_jobs;
    // Pieces of the segment on the line now (a noise burst, then the segment),
    // each logged as one transcript line when its first byte goes out.
    std::deque<std::string> m_current;
    std::size_t m_offset = 0;
    std::uint64_t m_currentJobId = 0;
    std::uint64_t m_nextJobId = 1;
    std::int64_t m_anchorNs = 0;   // when the line last went busy
    std::uint64_t m_sentSince = 0; // bytes since then
};

} // namespace coordsim
