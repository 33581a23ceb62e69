/*
 * Runs the simulator as a child process and turns its two streams and its transcript file into
 * calls. The constructor spawns it and takes its first output line as the pty path. From then on
 * command() writes one line and reads through readLine() up to the closing "ok" or "error";
 * nodes(), linkInto(), unplug() and replug() are built on that exchange. The traffic itself comes
 * another way: transcript() reads the file piece by piece and waitFor() polls it. After stop()
 * commands throw, while the transcript can be read until the destructor removes a temporary one.
 */
#include "tools/coordsim/CoordSimClient.h"
#include "tools/coordsim/Escape.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace nwsim {

namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so a second call does nothing and the other methods can tell a closed end by
// its negative value.
void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The child may already be gone; a pidfd lets us wait with a time-out without
// polling waitpid in a loop.
bool waitExit(int pid, std::chrono::milliseconds timeout, int &status) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        // A pidfd becomes readable when its process ends, so poll serves as a wait with a time
        // limit.
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        // On a time-out the child has not been reaped, so its pid still belongs to it and the
        // caller may signal it and wait again.
        if (rc == 0)
            return false;
    }
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return true;
}

} // namespace

// Splits at the first two spaces only, so the last field may hold spaces itself. In "1500 tx OK"
// the spaces are at 4 and 7: dir is the 2 characters from 5 on, and the rest starts at 8.
bool parseTranscriptLine(const std::string &line, TranscriptEntry &out) {
    auto sp1 = line.find(' ');
    if (sp1 == std::string::npos || sp1 == 0)
        return false;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return false;
    char *end = nullptr;
    long long ms = std::strtoll(line.c_str(), &end, 10);
    // The number must end exactly at the first space; "15x0 tx OK" stops at the x and is refused.
    if (end != line.c_str() + sp1)
        return false;
    out.ms = ms;
    out.dir = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string rest = line.substr(sp2 + 1);
    out.bytes = out.dir == "ev" ? rest : coordsim::unescapeBytes(rest);
    return true;
}

std::string escapeBytes(const std::string &bytes) {
    return coordsim::escapeBytes(bytes);
}

// Joining lets a search find text that was split over several entries, such as a command the
// simulator read in two pieces.
std::string joined(const std::vector<TranscriptEntry> &entries, const std::string &dir) {
    std::string out;
    for (const auto &e : entries)
        if (e.dir == dir)
            out += e.bytes;
    return out;
}

CoordSim::CoordSim(std::vector<std::string> args, std::string executable) {
    if (std::find(args.begin(), args.end(), "--transcript") == args.end()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "coordsim-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("coordsim: cannot make a temp folder");
        // Set only for a folder made here, so a transcript path given by the caller is never
        // removed.
        m_tempDir = tmpl;
        m_transcript = tmpl + "/transcript.txt";
        args.push_back("--transcript");
        args.push_back(m_transcript);
    } else {
        auto it = std::find(args.begin(), args.end(), "--transcript");
        if (it + 1 != args.end())
            m_transcript = *(it + 1);
    }

    // The control input is a socket rather than a pipe: a write after the
    // simulator died then fails with EPIPE (MSG_NOSIGNAL) instead of raising
    // SIGPIPE in the test process.
    m_noStdin = std::find(args.begin(), args.end(), "--no-stdin") != args.end();
    int in[2];
    int out[2];
    // In both pairs one end is for the child (in[0], out[1]) and one for this process.
    // Close-on-exec covers the originals; the copies dup2 makes as 0 and 1 do not carry the flag
    // and survive the exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        throw std::runtime_error("coordsim: socketpair failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("coordsim: pipe failed");
    }

    // These pointers lead into executable and args, so neither may change until posix_spawn has
    // returned. The list must end with a null pointer.
    std::vector<char *> argv;
    argv.push_back(executable.data());
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Fds the test process holds (a pty slave, a database) must not live on in
    // the simulator: a held slave would hide the hang-up of a later test.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The test may block or ignore signals; the simulator wants the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The executable is taken as a path, without a search through PATH. Errors come back as the
    // return value, not in errno, which is why strerror gets rc below.
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // Only this process's own ends are kept. Had out[1] stayed open here, the end of the child
    // would never show as end of file in readLine().
    m_stdin = in[1];
    m_stdout = out[0];
    // The destructor does not run for an object whose constructor throws, so the descriptors and
    // the folder are released by hand here, and again when the first line fails to come.
    if (rc != 0) {
        closeFd(m_stdin);
        closeFd(m_stdout);
        std::error_code ec;
        if (!m_tempDir.empty())
            std::filesystem::remove_all(m_tempDir, ec);
        throw std::runtime_error("coordsim: cannot start " + executable + ": " + std::strerror(rc));
    }
    m_pid = pid;

    try {
        m_path = readLine(std::chrono::seconds(10));
    } catch (...) {
        stop();
        std::error_code ec;
        if (!m_tempDir.empty())
            std::filesystem::remove_all(m_tempDir, ec);
        throw;
    }
}

CoordSim::~CoordSim() {
    stop();
    // Comes after stop(), so the simulator is no longer writing its transcript when the folder
    // goes.
    if (!m_tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_tempDir, ec);
    }
}

int CoordSim::stop(std::chrono::milliseconds grace) {
    // Once reaped, the pid may be given to another process; later calls therefore only return the
    // stored status and send no signal.
    if (m_pid < 0)
        return m_status;
    closeFd(m_stdin);
    // With --no-stdin only a signal ends it; SIGTERM lets it remove its link.
    if (m_noStdin)
        ::kill(m_pid, SIGTERM);
    int status = 0;
    // The comma operator sends SIGTERM only when the first wait has timed out, then waits again.
    // With the default grace of 5 s, SIGKILL follows after about 10 s.
    if (!waitExit(m_pid, grace, status) &&
        (::kill(m_pid, SIGTERM), !waitExit(m_pid, grace, status))) {
        ::kill(m_pid, SIGKILL);
        waitExit(m_pid, std::chrono::seconds(30), status);
        status = -1;
    }
    m_pid = -1;
    m_status = status;
    // Kept open until the child is reaped, so that it can still print while it shuts down.
    closeFd(m_stdout);
    return m_status;
}

std::string CoordSim::readLine(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looks at the buffered bytes before the descriptor, since one read may bring several
        // lines. If "path /x\nok\n" arrives at once, this call returns "path /x" and the next one
        // finds "ok" without reading.
        auto nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return line;
        }
        if (m_stdout < 0)
            throw std::runtime_error("coordsim: not running");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("coordsim: no answer on its standard output");
        pollfd p{m_stdout, POLLIN, 0};
        // The cast above drops the fraction: with 3.7 ms left, left is 3 and poll gets 4, so it
        // does not wake just short of the deadline.
        int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (rc < 0 && errno == EINTR)
            continue;
        // A time-out goes round once more, where the check of the deadline throws.
        if (rc <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(m_stdout, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("coordsim: ended (standard output closed)");
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

std::string CoordSim::command(const std::string &line, std::vector<std::string> *output,
                              std::chrono::milliseconds timeout) {
    if (m_stdin < 0)
        throw std::runtime_error("coordsim: not running");
    std::string data = line + "\n";
    std::size_t done = 0;
    // send may take only part of the data, so the loop goes on from the first unsent byte.
    while (done < data.size()) {
        ssize_t n = ::send(m_stdin, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("coordsim: cannot write a command");
        done += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole reply: each line gets only the time the lines before it have
    // left over.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::string reply = readLine(std::max(left, std::chrono::milliseconds(1)));
        // Just "ok" alone or a line beginning with "error" ends the reply; other lines count as
        // output of the command.
        if (reply == "ok" || reply.rfind("error", 0) == 0)
            return reply;
        if (output)
            output->push_back(reply);
    }
}

std::vector<Node> CoordSim::nodes() {
    std::vector<std::string> lines;
    std::string reply = command("nodes", &lines);
    if (reply != "ok")
        throw std::runtime_error("coordsim: " + reply);
    std::vector<Node> out;
    out.reserve(lines.size());
    for (const auto &l : lines) {
        // "node <mac> <netaddr> <type> online|offline"
        char mac[64] = {};
        int addr = 0;
        int type = 0;
        char state[16] = {};
        // The widths 63 and 15 leave room for the final zero in the buffers of 64 and 16. A line
        // that does not yield all four fields is skipped.
        if (std::sscanf(l.c_str(), "node %63s %d %d %15s", mac, &addr, &type, state) == 4)
            out.push_back(Node{mac, addr, type, std::strcmp(state, "online") == 0});
    }
    return out;
}

std::string CoordSim::linkInto(const std::string &portsDir, int number) {
    std::filesystem::create_directories(portsDir);
    std::string link =
        (std::filesystem::path(portsDir) / ("com" + std::to_string(number))).string();
    // The link is made by the simulator, not here, which is how it can follow a replug. Number 3
    // gives <portsDir>/com3.
    std::string reply = command("link " + link);
    if (reply != "ok")
        throw std::runtime_error("coordsim: " + reply);
    return link;
}

void CoordSim::unplug() {
    std::string reply = command("unplug");
    if (reply != "ok")
        throw std::runtime_error("coordsim: " + reply);
}

void CoordSim::replug() {
    std::vector<std::string> lines;
    std::string reply = command("replug", &lines);
    if (reply != "ok")
        throw std::runtime_error("coordsim: " + reply);
    // The new pty arrives as "path <name>" ahead of the "ok"; 5 is the length of "path " with its
    // space.
    for (const auto &l : lines)
        if (l.rfind("path ", 0) == 0)
            m_path = l.substr(5);
}

std::vector<std::string> CoordSim::transcriptLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_transcript, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A line still being written has no line end yet; the simulator
        // writes each line in one call, so this only guards a torn read.
        if (in.eof())
            break;
        lines.push_back(line);
    }
    return lines;
}

std::vector<TranscriptEntry> CoordSim::transcript() const {
    // Reads on from where the last call stopped: waitFor() polls a transcript
    // that may hold tens of thousands of lines.
    std::ifstream in(m_transcript, std::ios::binary);
    in.seekg(0, std::ios::end);
    // For a file that cannot be opened tellg gives -1, which counts here as size 0.
    auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    // A file shorter than what was already read has been started anew, so the cached entries no
    // longer belong to it.
    if (size < m_readOffset) {
        m_readOffset = 0;
        m_cache.clear();
    }
    in.seekg(static_cast<std::streamoff>(m_readOffset));
    std::string chunk(size - m_readOffset, '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    std::size_t start = 0;
    for (;;) {
        auto nl = chunk.find('\n', start);
        if (nl == std::string::npos)
            break;
        TranscriptEntry e;
        // A complete line that does not parse is left out of the cache but still passed over, so
        // it is not tried again.
        if (parseTranscriptLine(chunk.substr(start, nl - start), e))
            m_cache.push_back(std::move(e));
        start = nl + 1;
    }
    // Moves past finished lines only. If 30 new bytes have their last line end at index 19, start
    // is 20 and the 10 bytes after it are read again next time, when their line may be complete.
    m_readOffset += start;
    return m_cache;
}

bool CoordSim::waitFor(const std::function<bool(const std::vector<TranscriptEntry> &)> &pred,
                       std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so pred runs at least once even with a time-out of zero. It
        // sees the transcript from its beginning: a match from an earlier command satisfies it at
        // once.
        if (pred(transcript()))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace nwsim
