#pragma once
// Starts the coordinator simulator (tools/coordsim) as a child process and
// talks to it: waits for the pty path it prints, sends it control commands
// on its standard input, reads its transcript. For tests and benchmarks.
//
//   nwsim::CoordSim sim({"--nodes", "50", "--report-gap", "0"});
//   int fd = open(sim.path().c_str(), O_RDWR | O_NOCTTY);   // the console's side
//   sim.command("noise 20");
//   sim.waitFor([](auto& t) { return nwsim::joined(t, "rx").find("AT+NWS") != npos; });
//
// The destructor closes the simulator's standard input (which ends it),
// reaps it (killing it if it does not end within seconds) and removes the
// temporary transcript folder it made. Failures to start or a control
// command that gets no reply throw std::runtime_error.
//
// Thread rules: one object, one thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#ifndef NW_COORDSIM_DEFAULT
#define NW_COORDSIM_DEFAULT "coordsim"
#endif

namespace nwsim {

// One node as the simulator holds it ("nodes" control command).
struct Node {
    std::string mac; // 16 hex digits, as reported
    int netAddr = 0; // decimal in reports
    int type = 0;    // 0 coordinator, 1 router, 2 end device
    bool online = true;
};

// One transcript line: "<ms> <dir> <escaped bytes>".
// dir is "rx" (bytes the simulator read: what the console sent), "tx" (bytes
// it wrote: one reply line, report, frame or noise burst per entry) or "ev"
// (an event such as "command-mode", "data-mode", "unplug"; text unescaped).
struct TranscriptEntry {
    long long ms = 0; // CLOCK_MONOTONIC milliseconds (same clock as steady_clock)
    std::string dir;
    std::string bytes; // unescaped
};

// Parses one transcript line; false if it is not one.
bool parseTranscriptLine(const std::string &line, TranscriptEntry &out);
// Escapes bytes as the transcript does (\\, \r, \n, \xNN for the rest outside 0x20..0x7e).
std::string escapeBytes(const std::string &bytes);
// All bytes of one direction, concatenated in order.
std::string joined(const std::vector<TranscriptEntry> &entries, const std::string &dir);

class CoordSim {
public:
    // args: simulator options (see coordsim --help). Unless args hold
    // "--transcript", a transcript goes to a fresh temp folder.
    explicit CoordSim(std::vector<std::string> args = {},
                      std::string executable = NW_COORDSIM_DEFAULT);
    ~CoordSim();
    CoordSim(const CoordSim &) = delete;
    CoordSim &operator=(const CoordSim &) = delete;

    // The pty slave the console opens (changes after "replug").
    const std::string &path() const { return m_path; }
    const std::string &transcriptPath() const { return m_transcript; }
    int pid() const { return m_pid; }

    // Sends one control line and returns the simulator's answer: "ok", or
    // "error: ..." for a bad command. Lines the command prints before its
    // "ok" (as "nodes" and "replug" do) go to *output when given.
    std::string command(const std::string &line, std::vector<std::string> *output = nullptr,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The node list as the simulator holds it now.
    std::vector<Node> nodes();

    // Makes <portsDir>/com<number> a link to the pty (kept up to date across
    // replug, removed when the simulator ends); returns the link's path.
    std::string linkInto(const std::string &portsDir, int number);

    // "unplug": the master side closes; the console's port sees a hang-up.
    void unplug();
    // "replug": a new pty; path() and the link follow it.
    void replug();

    std::vector<std::string> transcriptLines() const;
    std::vector<TranscriptEntry> transcript() const;

    // Re-reads the transcript until pred holds for it or timeout passes
    // (polling every few ms); returns whether pred held.
    bool waitFor(const std::function<bool(const std::vector<TranscriptEntry> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Closes the simulator's standard input (with --no-stdin: sends SIGTERM)
    // and reaps it, sending SIGTERM and then SIGKILL if it does not end within
    // `grace` each; returns its exit status (as from waitpid), or -1 if it had
    // to be killed. Idempotent.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    std::string readLine(std::chrono::milliseconds timeout);

    int m_pid = -1;
    int m_stdin = -1;  // write end of the child's standard input
    int m_stdout = -1; // read end of the child's standard output
    int m_status = 0;
    bool m_noStdin = false;
    std::string m_pending; // stdout bytes not yet returned as lines
    std::string m_path;
    std::string m_transcript;
    std::string m_tempDir;                        // removed by the destructor when not empty
    mutable std::vector<TranscriptEntry> m_cache; // transcript read so far
    mutable std::size_t m_readOffset = 0;
};

} // namespace nwsim
