// coordsim: a ZigBee coordinator module on a pseudo-terminal, so that the
// console, its tests and its demo run without hardware. One thread, one
// poll loop: the pty master, the control input (stdin), a signalfd, and
// timers for pacing, report gaps, reply delays and unsolicited frames.

#include "Coordinator.h"
#include "Line.h"
#include "Network.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace coordsim {
namespace {

// Printed by --help and by the control command "help". The ranges, defaults and command names in
// it are plain text, so a change in Options, parseOptions() or Sim::control() has to be repeated
// here.
const char kHelp[] = R"(usage: nodewarden-coordsim [options]

Plays a ZigBee coordinator module on a pseudo-terminal. The first line on
standard output is the path of the pty's slave side: open it as the serial
port. Runs until standard input closes or it is killed (SIGTERM, SIGINT,
SIGHUP end it cleanly).

Network
  --nodes N          nodes in the network, coordinator included (default 20)
  --seed S           seed for MACs, network addresses, types and the random
                     faults (default 1); the same seed gives the same network
  --offline K        K nodes (never the coordinator) that never report
  --network FILE     read the nodes from FILE instead of --nodes/--offline.
                     One node a line: <mac> <netaddr> <type> [online|offline]
                       mac      16 hex digits, reported as written
                       netaddr  decimal 0..65535, distinct
                       type     0 coordinator, 1 router, 2 end device (any
                                decimal code is reported as given)
                     Blank lines and lines starting with '#' are skipped.

Line
  --baud B           pace every byte sent as a line of B baud would, 10 bits
                     a byte (default 115200); 0 sends as fast as the pty takes
  --report-gap MS    pause between status reports (default 5)
  --rcv-every MS     send "+RCV:<addr>,<data>" from a random node every MS
                     (default 0: never)

Faults
  --silent           answer nothing at all
  --reply-delay MS   wait MS after a command before answering
  --drop-reports P   lose P percent of status reports
  --noise P          before P percent of the pieces sent, a burst of 1..8
                     random bytes (zero bytes included; never '+', 'O', 'E',
                     so noise cannot spell a reply)
  --error-on CMD     answer "ERROR" to CMD: NWS, ESC, VER, QNA, QMA, TXA,
                     TXH (with or without "AT+") or +++; repeatable

Output
  --transcript FILE  one line per chunk, flushed as written:
                       <ms> rx <bytes>   bytes read (what the console sent)
                       <ms> tx <bytes>   one reply line, report, frame or
                                         noise burst written
                       <ms> ev <text>    an event (start, command-mode,
                                         data-mode, lost <report>, unplug,
                                         replug, control <line>, exit)
                     ms is CLOCK_MONOTONIC in milliseconds; bytes are escaped:
                     \\ \r \n, and \xNN for the rest outside 0x20..0x7e
  --link PATH        make PATH a symbolic link to the pty (e.g. a ports
                     folder's com3); removed on exit and while unplugged
  --no-stdin         do not read standard input; run until killed (for
                     running in the background)

Protocol (module side)
  Starts in data mode: "+++" is answered "OK" (each time) and switches to
  command mode; other bytes are ignored. In command mode commands end
  "\r\n" and "+++" is still answered "OK":
    AT+NWS        OK, then "+NWS:1,<netaddr>,<mac>,<type>" per online node
    AT+QNA=<mac>  OK and that node's report (only OK if unknown or offline)
    AT+QMA=<addr> the same by decimal network address
    AT+VER        a version line, then OK
    AT+ESC        OK, back to data mode
    AT+TXA=<addr>,<text>      OK for an online node's address, else ERROR
    AT+TXH=<4 hex><hex data>  the same; the address is low byte first
    anything else ERROR (also a line ended by LF alone, or over 512 bytes)
  Every line sent ends "\r\n". Answers to commands interleave with a long
  report stream instead of waiting for its end.

Control input (one command a line; each answered "ok" or "error: ..." on
standard output, after any lines of its own)
  silent on|off        reply-delay MS       report-gap MS
  drop-reports P       noise P              baud B
  hold-reports on|off  status reports wait; replies and data frames go on
  error-on CMD         error-off CMD|all    rcv-every MS
  node offline|online <mac>
  rcv <addr> <text>    send one data frame; text may use \r \n \xNN \\
  nodes                print "node <mac> <netaddr> <type> online|offline"
  mode                 print "mode data" or "mode command"
  link PATH            (re)make the link to the pty at PATH
  unplug               close the master side: the console's port sees a
                       hang-up; the link is removed; the simulator keeps
                       running (until standard input closes)
  replug               a new pty (new path, printed as "path <path>"), back
                       in data mode; the link follows it
  quit                 end now
)";

// Start-up settings. The Sim constructor copies the fault and line settings into the coordinator
// and the writer, which hold the live values from then on; only rcvEvery and link are still
// changed here by control commands.
struct Options {
    int nodes = 20;
    std::uint64_t seed = 1;
    int offline = 0;
    // When set, the node list comes from this file, and nodes and offline are not used.
    std::string network;
    int baud = 115200;
    int reportGap = 5;
    int rcvEvery = 0;
    bool silent = false;
    int replyDelay = 0;
    int dropReports = 0;
    int noise = 0;
    std::vector<std::string> errorOn;
    std::string transcript;
    std::string link;
    bool noStdin = false;
};

// Accepts digits only, so "-1", "+5" and "5 " are refused just like a value outside lo..hi. The
// callers turn nullopt into their own message.
std::optional<long long> number(const std::string &s, long long lo, long long hi) {
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    long long v = std::stoll(s);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Returns "" or the reason the options are wrong.
std::string parseOptions(int argc, char **argv, Options &o, bool &help) {
    // The first wrong option ends the parsing, and a repeated single-value option keeps its last
    // value. --help only sets a flag and parsing goes on: "--help --bogus" still shows the help
    // because main() looks at the flag first, while "--bogus --help" stops before the flag is set.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value, so the loop does not look at it again as an option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // Works for int and for the 64-bit seed alike. The cast narrows without a check, so lo..hi
        // must fit the type of the target.
        auto num = [&](long long lo, long long hi, auto &out) -> std::string {
            auto v = value();
            if (!v)
                return a + " needs a value";
            auto n = number(*v, lo, hi);
            if (!n)
                return a + " wants a whole number " + std::to_string(lo) + ".." +
                       std::to_string(hi) + ", not \"" + *v + "\"";
            out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
            return "";
        };
        std::string err;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--nodes") {
            // 0xFFF8 is the coordinator's address 0 plus the 0xFFF7 addresses generateNetwork()
            // can hand out; a higher limit would leave it searching for a free address forever.
            err = num(1, 0xFFF8, o.nodes);
        } else if (a == "--seed") {
            err = num(0, 999999999999999999LL, o.seed);
        } else if (a == "--offline") {
            err = num(0, 0xFFF7, o.offline);
        } else if (a == "--network") {
            auto v = value();
            if (!v)
                return a + " needs a file";
            o.network = *v;
        } else if (a == "--baud") {
            err = num(0, 100000000, o.baud);
        } else if (a == "--report-gap") {
            err = num(0, 3600000, o.reportGap);
        } else if (a == "--rcv-every") {
            err = num(0, 3600000, o.rcvEvery);
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--reply-delay") {
            err = num(0, 3600000, o.replyDelay);
        } else if (a == "--drop-reports") {
            err = num(0, 100, o.dropReports);
        } else if (a == "--noise") {
            err = num(0, 100, o.noise);
        } else if (a == "--error-on") {
            auto v = value();
            if (!v)
                return a + " needs a command";
            // An empty key means the command is not known. The key, not the text as typed, is
            // stored, since control() also adds and removes entries by key.
            if (commandKey(*v).empty())
                return a + ": unknown command \"" + *v + "\"";
            o.errorOn.push_back(commandKey(*v));
        } else if (a == "--transcript") {
            auto v = value();
            if (!v)
                return a + " needs a file";
            o.transcript = *v;
        } else if (a == "--link") {
            auto v = value();
            if (!v)
                return a + " needs a path";
            o.link = *v;
        } else if (a == "--no-stdin") {
            o.noStdin = true;
        } else {
            return "unknown option \"" + a + "\" (see --help)";
        }
        if (!err.empty())
            return err;
    }
    // With 20 nodes at most 19 can be offline. A network file states who is offline by itself, so
    // the check does not apply to it.
    if (o.network.empty() && o.offline >= o.nodes)
        return "--offline must be less than --nodes (the coordinator is always online)";
    return "";
}

// Goes on after partial writes and interrupted calls. Any other failure drops the rest of the text
// without telling the caller; start() ignores SIGPIPE, so a closed reader shows up here as an
// error return and does not kill the process.
void writeAll(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody reads our output any more; the line goes on
        done += static_cast<std::size_t>(n);
    }
}

// Ties the parts together on one thread. Bytes from the pty go through readPty() to the
// coordinator, which answers with jobs and events; submit() logs the events and queues the jobs in
// the writer, and loop() pumps the writer back into the pty at the times it asks for. Control
// lines take the path readStdin() to control(), which changes the same objects directly. No locks
// are needed, but anything that blocks here also delays the paced bytes.
class Sim {
public:
    Sim(Options o, std::vector<Node> nodes)
        : m_opt(std::move(o)), m_coord(std::move(nodes), m_opt.seed) {
        auto &f = m_coord.faults();
        f.silent = m_opt.silent;
        f.replyDelayMs = m_opt.replyDelay;
        f.reportGapMs = m_opt.reportGap;
        f.dropPercent = m_opt.dropReports;
        f.errorOn.insert(m_opt.errorOn.begin(), m_opt.errorOn.end());
        m_writer.setBaud(m_opt.baud);
        m_writer.setNoisePercent(m_opt.noise);
        m_writer.seed(m_opt.seed);
        // With --no-stdin, fd 0 is never polled or read, so an end of file there cannot end the
        // run.
        m_stdinOpen = !m_opt.noStdin;
    }
    // The body runs before the members are destroyed, so the link goes while the pty it points to
    // is still open.
    ~Sim() {
        removeLink();
        if (m_sigfd >= 0)
            ::close(m_sigfd);
    }

    int run();

private:
    std::string start();
    void loop();
    void readPty(std::int64_t now);
    void readStdin();
    void control(const std::string &line);
    void submit(std::vector<Job> &jobs, std::vector<std::string> &events, std::int64_t now);
    void unplug(std::int64_t now);
    std::string makeLink(const std::string &path);
    void removeLink();
    void say(const std::string &line) { writeAll(1, line + "\n"); }

    // Must stay declared before m_coord: the constructor moves the options in here first and then
    // reads m_opt.seed to build the coordinator.
    Options m_opt;
    Coordinator m_coord;
    LineWriter m_writer;
    Transcript m_transcript;
    Pty m_pty;
    std::string m_linkPath;   // the link we made, "" if none
    // removeLink() clears this but leaves m_linkPath as it is, so an empty target is what marks
    // the link as gone.
    std::string m_linkTarget; // what it points to
    // While set, the pty is closed and submit() throws jobs away; only a successful "replug"
    // resets it.
    bool m_unplugged = false;
    bool m_stdinOpen = true;
    // Input after the last newline, kept until the rest of its line arrives.
    std::string m_stdinBuf;
    int m_sigfd = -1;
    bool m_quit = false;
    // Monotonic time in ns of the next unsolicited frame, or -1 for none. It is >= 0 only while
    // m_opt.rcvEvery is above 0, which loop() relies on for its period.
    std::int64_t m_nextRcv = -1;
};

// Needs an open pty, whose slave path becomes the target. lstat looks at the name itself and does
// not follow it, so an existing symbolic link is replaced even if it dangles, while a regular file
// or a directory is refused.
std::string Sim::makeLink(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return path + " exists and is not a symbolic link; not replacing it";
    // Made beside it and renamed over it: a reader never finds the name missing.
    std::string tmp = path + ".coordsim-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    // symlink fails if the name exists, which is why a leftover of the same name is removed first.
    if (::symlink(m_pty.slavePath().c_str(), tmp.c_str()) != 0)
        return "cannot make a link at " + path + ": " + std::strerror(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved because the unlink below may overwrite errno before the message is built.
        int e = errno;
        ::unlink(tmp.c_str());
        return "cannot make a link at " + path + ": " + std::strerror(e);
    }
    // The old link goes only once the new one is in place. This has to come before the two
    // assignments below, as removeLink() works on the old path and target.
    if (!m_linkPath.empty() && m_linkPath != path)
        removeLink();
    m_linkPath = path;
    m_linkTarget = m_pty.slavePath();
    return "";
}

void Sim::removeLink() {
    if (m_linkPath.empty() || m_linkTarget.empty())
        return;
    // Only our own link: someone may have pointed the name elsewhere since.
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(m_linkPath.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == m_linkTarget)
        ::unlink(m_linkPath.c_str());
    // Makes a second call do nothing, as when the destructor runs after an unplug.
    m_linkTarget.clear();
}

// The transcript is opened first so that the start event can go into it. The pty comes before the
// link that points to it, and the path is printed last: whoever reads that line finds the link
// made and the signals already handled. An error at any step is returned as text and run() then
// never enters the loop.
std::string Sim::start() {
    if (!m_opt.transcript.empty() && !m_transcript.open(m_opt.transcript))
        return "cannot write the transcript " + m_opt.transcript + ": " + std::strerror(errno);
    std::string err = m_pty.open();
    if (!err.empty())
        return err;
    if (!m_opt.link.empty()) {
        err = makeLink(m_opt.link);
        if (!err.empty())
            return err;
    }
    // The signals have to be blocked, or their default action would end the process before the
    // signalfd could report them and the link would stay behind.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &sigs, nullptr);
    // Non-blocking, so that the draining read in loop() stops when no signal is left.
    m_sigfd = ::signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    std::int64_t now = monotonicNs();
    m_transcript.event(now, "start " + m_pty.slavePath());
    // The first frame comes one full period after the start, not at once.
    if (m_opt.rcvEvery > 0)
        m_nextRcv = now + static_cast<std::int64_t>(m_opt.rcvEvery) * 1000000;
    say(m_pty.slavePath());
    return "";
}

// Returns the exit status: 1 if the start failed, 0 once the loop has ended. The "exit" event
// follows every way out of the loop, be it a signal, "quit", the end of standard input or a poll
// error.
int Sim::run() {
    std::string err = start();
    if (!err.empty()) {
        std::fprintf(stderr, "nodewarden-coordsim: %s\n", err.c_str());
        return 1;
    }
    loop();
    m_transcript.event(monotonicNs(), "exit");
    return 0;
}

// Takes over what the coordinator produced and leaves both vectors empty, so that loop() can use
// the same pair again. Events are logged even while unplugged.
void Sim::submit(std::vector<Job> &jobs, std::vector<std::string> &events, std::int64_t now) {
    for (auto &e : events)
        m_transcript.event(now, e);
    events.clear();
    // Jobs queued without a pty would stay in the writer and come out on the new pty after a
    // replug.
    if (!m_unplugged)
        for (auto &j : jobs)
            m_writer.add(std::move(j));
    jobs.clear();
}

// Each turn first queues a periodic frame if one is due, then lets the writer send what its
// schedule allows, and only then sleeps. The pump has to run before the poll set is built, since
// it says both when to wake up and whether to wait for room in the pty.
void Sim::loop() {
    std::vector<Job> jobs;
    std::vector<std::string> events;
    auto log = [this](std::int64_t t, std::string_view bytes) {
        m_transcript.bytes(t, "tx", bytes);
    };
    while (!m_quit) {
        std::int64_t now = monotonicNs();
        if (m_nextRcv >= 0 && now >= m_nextRcv) {
            m_coord.randomDataFrame(now, jobs);
            submit(jobs, events, now);
            auto period = static_cast<std::int64_t>(m_opt.rcvEvery) * 1000000;
            // Counted from the planned time, not from now, so small delays do not add up. With a
            // period of 100 ms and a frame planned for 1000, a turn at 1030 plans the next for
            // 1100. A turn at 1250 finds 1100 already past and plans 1350, so missed frames are
            // skipped and not sent in a burst.
            m_nextRcv += period;
            if (m_nextRcv <= now)
                m_nextRcv = now + period;
        }
        bool wantWritable = false;
        std::int64_t due = -1;
        if (m_pty.isOpen())
            due = m_writer.pump(m_pty.master(), now, log, wantWritable);
        // The earlier of the two times wins; -1 on either side means it has nothing to wait for.
        if (m_nextRcv >= 0 && (due < 0 || m_nextRcv < due))
            due = m_nextRcv;

        pollfd fds[3];
        nfds_t n = 0;
        // The pty and standard input are not always in the set, so their places are remembered,
        // with -1 for absent. The signalfd is always entry 0.
        int ptyIx = -1, stdinIx = -1;
        fds[n++] = pollfd{m_sigfd, POLLIN, 0};
        if (m_pty.isOpen()) {
            ptyIx = static_cast<int>(n);
            // POLLOUT is asked for only when the last write found the pty full. An idle pty is
            // nearly always writable, so asking every time would make the poll return at once and
            // spin.
            fds[n++] = pollfd{m_pty.master(),
                              static_cast<short>(POLLIN | (wantWritable ? POLLOUT : 0)), 0};
        }
        if (m_stdinOpen) {
            stdinIx = static_cast<int>(n);
            fds[n++] = pollfd{0, POLLIN, 0};
        }
        timespec ts{};
        // A null timeout sleeps until a descriptor is ready, which is right when nothing is
        // scheduled.
        timespec *timeout = nullptr;
        if (due >= 0) {
            // The clock is read again because the work above took time; a moment already past
            // gives 0 and the poll returns at once. ppoll is used for its nanosecond timeout: at
            // 115200 baud one byte lasts about 87 microseconds, far below the millisecond steps of
            // poll.
            std::int64_t wait = std::max<std::int64_t>(0, due - monotonicNs());
            ts.tv_sec = static_cast<time_t>(wait / 1000000000);
            ts.tv_nsec = static_cast<long>(wait % 1000000000);
            timeout = &ts;
        }
        int rc = ::ppoll(fds, n, timeout, nullptr);
        if (rc < 0) {
            // Starts the whole turn again, so that the wait is worked out afresh.
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "nodewarden-coordsim: poll: %s\n", std::strerror(errno));
            return;
        }
        // Looked at before the other descriptors, so input that arrived together with the signal
        // is not handled any more. run() still logs the exit and the destructor removes the link.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si{};
            while (::read(m_sigfd, &si, sizeof si) > 0) {
            }
            m_transcript.event(monotonicNs(), "signal");
            return;
        }
        // Hang-ups and errors also go to the read functions, where the result of the read tells
        // waiting data from a real end.
        if (ptyIx >= 0 && (fds[ptyIx].revents & (POLLIN | POLLHUP | POLLERR)))
            readPty(monotonicNs());
        if (stdinIx >= 0 && (fds[stdinIx].revents & (POLLIN | POLLHUP | POLLERR)))
            readStdin();
    }
}

// Does one read a turn. Anything beyond 4096 bytes keeps the pty readable, so the next poll
// returns at once and the writer gets its turn in between.
void Sim::readPty(std::int64_t now) {
    char buf[4096];
    ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // We hold the slave ourselves, so this is not the console closing
        // its port; the pty is unusable. Stop polling it rather than spin.
        m_transcript.event(now, "hangup");
        unplug(now);
        return;
    }
    std::string_view bytes(buf, static_cast<std::size_t>(n));
    // Logged before the bytes are fed in, so the transcript shows a command ahead of the events it
    // causes.
    m_transcript.bytes(now, "rx", bytes);
    std::vector<Job> jobs;
    std::vector<std::string> events;
    m_coord.feed(bytes, now, jobs, events);
    submit(jobs, events, now);
}

void Sim::readStdin() {
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // The end of standard input ends the simulator, so it does not outlive the program that holds
    // the other end of a pipe. An unfinished last line is dropped.
    if (n <= 0) {
        m_stdinOpen = false;
        m_quit = true;
        return;
    }
    m_stdinBuf.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may bring several lines or only part of one. Checking m_quit each time keeps lines
    // that follow "quit" in the same read from being carried out.
    while (!m_quit && (nl = m_stdinBuf.find('\n')) != std::string::npos) {
        std::string line = m_stdinBuf.substr(0, nl);
        m_stdinBuf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines get no answer, so a client that counts answers must not expect an "ok" for
        // them.
        if (!line.empty())
            control(line);
    }
}

// Reached from the control command and from a failed read of the pty; both leave the simulator
// running and waiting for "replug". The writer is emptied so that no half-sent piece carries over
// to the next pty.
void Sim::unplug(std::int64_t now) {
    m_writer.clear();
    m_pty.close();
    removeLink();
    m_unplugged = true;
    m_transcript.event(now, "unplug");
}

// Carries out one line and answers it once. A branch that fails prints its error and returns; one
// that succeeds falls through to the "ok" at the end, so a new branch must not print "ok" itself.
// Output such as the node list is written inside the branch and so comes before the "ok".
void Sim::control(const std::string &line) {
    std::int64_t now = monotonicNs();
    m_transcript.event(now, "control " + line);
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    in >> arg;
    auto &f = m_coord.faults();
    // Parses arg, the second word. On failure it has already printed the error and left out
    // unchanged, so the caller only has to return.
    auto num = [&](long long lo, long long hi, int &out) {
        auto v = number(arg, lo, hi);
        if (!v) {
            say("error: " + cmd + " wants a whole number " + std::to_string(lo) + ".." +
                std::to_string(hi));
            return false;
        }
        out = static_cast<int>(*v);
        return true;
    };

    if (cmd == "silent") {
        if (arg != "on" && arg != "off")
            return say("error: silent on|off");
        f.silent = arg == "on";
        if (f.silent)
            m_writer.clear(); // a dead module finishes nothing it started
    } else if (cmd == "hold-reports") {
        if (arg != "on" && arg != "off")
            return say("error: hold-reports on|off");
        // Held reports stay queued in the writer and go out once this is off again; "silent on",
        // by contrast, throws the queue away.
        m_writer.setHoldReports(arg == "on");
    } else if (cmd == "reply-delay") {
        if (!num(0, 3600000, f.replyDelayMs))
            return;
    } else if (cmd == "report-gap") {
        if (!num(0, 3600000, f.reportGapMs))
            return;
    } else if (cmd == "drop-reports") {
        if (!num(0, 100, f.dropPercent))
            return;
    } else if (cmd == "noise") {
        // Parsed into a local first, so a refused value never reaches the writer.
        int p = 0;
        if (!num(0, 100, p))
            return;
        m_writer.setNoisePercent(p);
    } else if (cmd == "baud") {
        int b = 0;
        if (!num(0, 100000000, b))
            return;
        // setBaud() also resets the start time and byte count of the pacing, which were kept at
        // the old rate.
        m_writer.setBaud(b);
    } else if (cmd == "error-on" || cmd == "error-off") {
        // "all" is special only for error-off; after error-on it is looked up like any other
        // command name.
        if (cmd == "error-off" && arg == "all") {
            f.errorOn.clear();
        } else {
            std::string key = commandKey(arg);
            if (key.empty())
                return say("error: unknown command \"" + arg + "\"");
            if (cmd == "error-on")
                f.errorOn.insert(key);
            else
                f.errorOn.erase(key);
        }
    } else if (cmd == "rcv-every") {
        if (!num(0, 3600000, m_opt.rcvEvery))
            return;
        // The period and the next time change together. The new period counts from now, and 0
        // gives -1, which turns the frames off.
        m_nextRcv =
            m_opt.rcvEvery > 0 ? now + static_cast<std::int64_t>(m_opt.rcvEvery) * 1000000 : -1;
    } else if (cmd == "node") {
        std::string mac;
        in >> mac;
        if ((arg != "offline" && arg != "online") || mac.empty())
            return say("error: node offline|online <mac>");
        if (!m_coord.setOnline(mac, arg == "online"))
            return say("error: no node with MAC " + mac);
    } else if (cmd == "rcv") {
        // The text is the rest of the line after the address, blanks kept.
        auto addrAt = line.find_first_not_of(' ', cmd.size());
        // Works on the raw line, since reading words would swallow blanks. Exactly one blank after
        // the address is the separator: "rcv 12  hi" has the address at 4..5 and the blank at 6,
        // so the text is " hi" with its second blank. "rcv 12" sends an empty text.
        auto addrEnd = addrAt == std::string::npos ? addrAt : line.find(' ', addrAt);
        std::string text = addrEnd == std::string::npos ? "" : line.substr(addrEnd + 1);
        if (arg.empty())
            return say("error: rcv <addr> <text>");
        // Without this check submit() would drop the frame and the client would still read "ok".
        if (m_unplugged)
            return say("error: unplugged");
        std::vector<Job> jobs;
        std::vector<std::string> events;
        if (!m_coord.dataFrame(arg, unescapeBytes(text), now, jobs))
            return say("error: silent");
        submit(jobs, events, now);
    } else if (cmd == "nodes") {
        std::string out;
        for (const auto &n : m_coord.nodes())
            out += "node " + n.mac + " " + std::to_string(n.netAddr) + " " +
                   std::to_string(n.type) + (n.online ? " online\n" : " offline\n");
        // Built as one string so the whole list is handed to a single writeAll() call.
        writeAll(1, out);
    } else if (cmd == "mode") {
        say(m_coord.commandMode() ? "mode command" : "mode data");
    } else if (cmd == "link") {
        if (arg.empty())
            return say("error: link PATH");
        if (m_unplugged) {
            // There is no slave path to point to yet, so "ok" here only means the path has been
            // noted.
            m_opt.link = arg; // made on replug
        } else {
            std::string err = makeLink(arg);
            if (!err.empty())
                return say("error: " + err);
            // Set only after the link was made, so a path that failed is not tried again on
            // replug.
            m_opt.link = arg;
        }
    } else if (cmd == "unplug") {
        if (m_unplugged)
            return say("error: already unplugged");
        unplug(now);
    } else if (cmd == "replug") {
        if (!m_unplugged)
            return say("error: not unplugged");
        // If this fails, m_unplugged stays set and "replug" can be tried again.
        std::string err = m_pty.open();
        if (!err.empty())
            return say("error: " + err);
        m_unplugged = false;
        // The new pty starts with a module in data mode, whatever mode the old one was left in.
        m_coord.reset();
        if (!m_opt.link.empty()) {
            err = makeLink(m_opt.link);
            if (!err.empty())
                return say("error: " + err);
        }
        m_transcript.event(now, "replug " + m_pty.slavePath());
        say("path " + m_pty.slavePath());
    } else if (cmd == "quit") {
        // The loop ends after the current turn, so this command still gets its "ok".
        m_quit = true;
    } else if (cmd == "help") {
        writeAll(1, kHelp);
    } else {
        return say("error: unknown command \"" + cmd + "\" (try help)");
    }
    say("ok");
}

} // namespace
} // namespace coordsim

// Exits with 2 for wrong options or a bad network file, 1 if the simulator cannot start, and 0
// after the help or a normal end.
int main(int argc, char **argv) {
    using namespace coordsim;
    Options o;
    bool help = false;
    std::string err = parseOptions(argc, argv, o, help);
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!err.empty()) {
        std::fprintf(stderr, "nodewarden-coordsim: %s\n", err.c_str());
        return 2;
    }
    std::vector<Node> nodes;
    if (!o.network.empty()) {
        err = loadNetwork(o.network, nodes);
        if (!err.empty()) {
            std::fprintf(stderr, "nodewarden-coordsim: %s\n", err.c_str());
            return 2;
        }
    } else {
        nodes = generateNetwork(o.nodes, o.seed, o.offline);
    }
    // A local object, so its destructor removes the link and closes the pty after run() has
    // returned and before the process ends.
    Sim sim(std::move(o), std::move(nodes));
    return sim.run();
}
