#pragma once
// What the coordinator module says, without any I/O: bytes from the line go
// in, answers (as jobs of timed segments) and events come out. The line
// (pacing, noise, the pty) is Line.h's business.
//
// The module starts in data mode, where only "+++" means something: it is
// answered "OK" every time and switches to command mode. In command mode
// commands end "\r\n"; "+++" is still answered (the console keeps sending it
// until its third receive pass has seen "OK", so several arrive after the
// switch, often glued together without line ends).

#include "Network.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace coordsim {

// One piece of output: written after the previous segment of its job has
// left the line plus gapMs.
struct Segment {
    std::string bytes;
    int gapMs = 0;
    bool report = false; // a status report (held back by "hold-reports on")
};

// An answer or an unsolicited frame. Its first segment leaves no earlier
// than notBeforeNs (monotonic ns).
struct Job {
    std::int64_t notBeforeNs = 0;
    std::vector<Segment> segments;
};

struct Faults {
    bool silent = false;           // answers nothing at all
    int replyDelayMs = 0;          // between a command's end and its answer
    int reportGapMs = 5;           // between status reports
    int dropPercent = 0;           // status reports lost
    std::set<std::string> errorOn; // command keys answered "ERROR" (see commandKey)
};

// "AT+NWS", "nws", "NWS" -> "NWS"; "+++" -> "+++"; "" when it names no command.
std::string commandKey(std::string_view name);

class Coordinator {
public:
    Coordinator(std::vector<Node> nodes, std::uint64_t seed);

    // Bytes read from the line at nowNs.
    void feed(std::string_view bytes, std::int64_t nowNs, std::vector<Job> &jobs,
              std::vector<std::string> &events);

    // "+RCV:<addr>,<data>\r\n" as one job (nothing when silent).
    bool dataFrame(const std::string &addr, const std::string &data, std::int64_t nowNs,
                   std::vector<Job> &jobs) const;
    // A data frame from a random online node other than the coordinator.
    bool randomDataFrame(std::int64_t nowNs, std::vector<Job> &jobs);

    // Back to data mode with nothing half-read (a module powered up again).
    void reset();

    bool commandMode() const { return m_commandMode; }
    Faults &faults() { return m_faults; }
    const std::vector<Node> &nodes() const { return m_nodes; }
    bool setOnline(const std::string &mac, bool online);

private:
    void escape(std::int64_t nowNs, std::vector<Job> &jobs, std::vector<std::string> &events);
    void command(const std::string &line, std::int64_t nowNs, std::vector<Job> &jobs,
                 std::vector<std::string> &events);
    const Node *findMac(std::string_view mac) const;
    const Node *findAddr(int addr) const;
    static std::string report(const Node &n);
    // Appends the report unless it is lost; logs a lost one as an event.
    void addReport(Job &job, const Node &n, int gapMs, std::vector<std::string> &events);
    std::int64_t answerTime(std::int64_t nowNs) const;

    std::vector<Node> m_nodes;
    Faults m_faults;
    Rng m_rng;
    bool m_commandMode = false;
    int m_plusRun = 0;       // data mode: '+' in a row
    std::string m_line;      // command mode: bytes of the command so far
    bool m_overlong = false; // the line outgrew the module's buffer
};

} // namespace coordsim
