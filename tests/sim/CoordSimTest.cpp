// The coordinator simulator against a test client on its pty: the escape,
// the command set, pacing, faults, unplug and the transcript.

#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The console's side of the line: the pty slave, raw, as the serial port
// opens it.
class Port {
public:
    explicit Port(const std::string &path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path);
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Port() { ::close(m_fd); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    void write(std::string_view bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until done(received) or the time-out; false on time-out.
    bool readUntil(const std::function<bool(const std::string &)> &done,
                   std::chrono::milliseconds timeout = 10s) {
        auto deadline = Clock::now() + timeout;
        while (!done(m_received)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !readSome(left))
                return done(m_received);
        }
        return true;
    }
    bool readUntilHas(const std::string &needle, int times = 1,
                      std::chrono::milliseconds timeout = 10s) {
        return readUntil([&](const std::string &s) { return count(s, needle) >= times; }, timeout);
    }
    // Reads whatever comes within `span` (for checks that nothing comes).
    const std::string &readFor(std::chrono::milliseconds span) {
        auto end = Clock::now() + span;
        while (Clock::now() < end)
            readSome(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) +
                     1ms);
        return m_received;
    }
    // One poll and read; false once the line has hung up.
    bool readSome(std::chrono::milliseconds wait) {
        pollfd p{m_fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (rc <= 0)
            return true;
        char buf[4096];
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_received.append(buf, static_cast<std::size_t>(n));
            m_lastByte = Clock::now();
            if (m_firstByte == Clock::time_point{})
                m_firstByte = m_lastByte;
            return true;
        }
        if (n < 0 && errno == EAGAIN)
            return true;
        m_hungUp = true;
        return false;
    }

    std::string take() {
        std::string s;
        s.swap(m_received);
        m_firstByte = {};
        return s;
    }
    const std::string &received() const { return m_received; }
    bool hungUp() const { return m_hungUp; }
    Clock::time_point firstByte() const { return m_firstByte; }
    Clock::time_point lastByte() const { return m_lastByte; }

    static int count(const std::string &s, const std::string &needle) {
        int n = 0;
        for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1))
            ++n;
        return n;
    }

private:
    int m_fd = -1;
    std::string m_received;
    bool m_hungUp = false;
    Clock::time_point m_firstByte{};
    Clock::time_point m_lastByte{};
};

std::string report(const nwsim::Node &n) {
    return "+NWS:1," + std::to_string(n.netAddr) + "," + n.mac + "," + std::to_string(n.type) +
           "\r\n";
}

std::string allReports(const std::vector<nwsim::Node> &nodes) {
    std::string out;
    for (const auto &n : nodes)
        if (n.online)
            out += report(n);
    return out;
}

// Escapes into command mode and drops the "OK".
void escape(Port &port) {
    port.write("+++");
    ASSERT_TRUE(port.readUntilHas("OK\r\n"));
    port.take();
}

std::string hexAddr(int a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X", a & 0xFF, (a >> 8) & 0xFF);
    return buf;
}

} // namespace

TEST(CoordSim, EscapeIsAnsweredEachTimeAndOnlyItCountsInDataMode) {
    nwsim::CoordSim sim({"--nodes", "3", "--baud", "0"});
    Port port(sim.path());

    // Data mode ignores commands.
    port.write("AT+VER\r\n");
    EXPECT_EQ(port.readFor(200ms), "");
    EXPECT_EQ(sim.command("mode", nullptr), "ok");

    // The console's escape: "+++" four times, then more until its third pass
    // sees "OK"; some arrive glued together, one in pieces.
    port.write("+++");
    ASSERT_TRUE(port.readUntilHas("OK\r\n", 1));
    port.write("++++++");
    ASSERT_TRUE(port.readUntilHas("OK\r\n", 3));
    port.write("+");
    port.write("++");
    ASSERT_TRUE(port.readUntilHas("OK\r\n", 4));
    EXPECT_EQ(port.take(), "OK\r\nOK\r\nOK\r\nOK\r\n");
    std::vector<std::string> out;
    sim.command("mode", &out);
    EXPECT_EQ(out, std::vector<std::string>{"mode command"});

    // A command right behind the last escape, without a line end between.
    port.write("+++AT+VER\r\n");
    ASSERT_TRUE(port.readUntilHas("OK\r\n", 2));
    EXPECT_EQ(port.take(), "OK\r\nZigBee coordinator simulator V1.0\r\nOK\r\n");

    // AT+ESC leaves: commands are ignored again until the next escape.
    port.write("AT+ESC\r\nAT+VER\r\n");
    ASSERT_TRUE(port.readUntilHas("OK\r\n"));
    EXPECT_EQ(port.readFor(200ms), "OK\r\n");
}

TEST(CoordSim, CommandSetAnswersFromTheNodeList) {
    nwsim::CoordSim sim(
        {"--nodes", "12", "--offline", "3", "--seed", "7", "--baud", "0", "--report-gap", "0"});
    auto nodes = sim.nodes();
    ASSERT_EQ(nodes.size(), 12u);
    const auto online = *std::find_if(nodes.begin() + 1, nodes.end(),
                                      [](const nwsim::Node &n) { return n.online; });
    const auto offline =
        *std::find_if(nodes.begin(), nodes.end(), [](const nwsim::Node &n) { return !n.online; });
    int unknownAddr = 1;
    while (std::any_of(nodes.begin(), nodes.end(),
                       [&](const nwsim::Node &n) { return n.netAddr == unknownAddr; }))
        ++unknownAddr;

    Port port(sim.path());
    escape(port);

    std::string lower = online.mac;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    struct Case {
        std::string command;
        std::string answer;
    } cases[] = {
        {"AT+NWS\r\n", "OK\r\n" + allReports(nodes)},
        {"AT+QNA=" + online.mac + "\r\n", "OK\r\n" + report(online)},
        {"AT+QNA=" + lower + "\r\n", "OK\r\n" + report(online)},
        {"AT+QNA=" + offline.mac + "\r\n", "OK\r\n"},
        {"AT+QNA=0000000000000000\r\n", "OK\r\n"},
        {"AT+QMA=" + std::to_string(online.netAddr) + "\r\n", "OK\r\n" + report(online)},
        {"AT+QMA=000" + std::to_string(online.netAddr) + "\r\n", "OK\r\n" + report(online)},
        {"AT+QMA=" + std::to_string(offline.netAddr) + "\r\n", "OK\r\n"},
        {"AT+QMA=x1\r\n", "OK\r\n"},
        {"AT+TXA=" + std::to_string(online.netAddr) + ",hello, world\r\n", "OK\r\n"},
        {"AT+TXA=0,\r\n", "OK\r\n"},
        {"AT+TXA=" + std::to_string(unknownAddr) + ",hi\r\n", "ERROR\r\n"},
        {"AT+TXA=" + std::to_string(offline.netAddr) + ",hi\r\n", "ERROR\r\n"},
        {"AT+TXA=hi\r\n", "ERROR\r\n"},
        // Address low byte first, then the data digits as typed.
        {"AT+TXH=" + hexAddr(online.netAddr) + "01020a\r\n", "OK\r\n"},
        {"AT+TXH=" + hexAddr(online.netAddr) + "1\r\n", "OK\r\n"},
        {"AT+TXH=" + hexAddr(unknownAddr) + "01\r\n", "ERROR\r\n"},
        {"AT+TXH=" + hexAddr(online.netAddr) + "\r\n", "ERROR\r\n"},
        {"AT+TXH=" + hexAddr(online.netAddr) + "0g\r\n", "ERROR\r\n"},
        {"AT+VER\r\n", "ZigBee coordinator simulator V1.0\r\nOK\r\n"},
        {"AT+XYZ\r\n", "ERROR\r\n"},
        {"at+ver\r\n", "ERROR\r\n"},
        {"AT+VER\n", "ERROR\r\n"},
        {"AT+NWS \r\n", "ERROR\r\n"},
        {std::string(600, 'A') + "\r\n", "ERROR\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // Byte by byte: a command may reach the module in pieces.
        for (char b : c.command)
            port.write(std::string(1, b));
        // The answer is complete once the version line, every report or the
        // "OK"/"ERROR" is in; a little more time catches anything extra.
        ASSERT_TRUE(
            port.readUntil([&](const std::string &s) { return s.size() >= c.answer.size(); }));
        port.readFor(30ms);
        EXPECT_EQ(port.take(), c.answer);
    }
}

TEST(CoordSim, NetworkIsDeterministicAndWellFormed) {
    auto a = nwsim::CoordSim({"--nodes", "200", "--seed", "42", "--offline", "20"}).nodes();
    auto b = nwsim::CoordSim({"--nodes", "200", "--seed", "42", "--offline", "20"}).nodes();
    auto c = nwsim::CoordSim({"--nodes", "200", "--seed", "43", "--offline", "20"}).nodes();
    ASSERT_EQ(a.size(), 200u);
    auto key = [](const std::vector<nwsim::Node> &v) {
        std::string s;
        for (const auto &n : v)
            s +=
                n.mac + std::to_string(n.netAddr) + std::to_string(n.type) + (n.online ? "+" : "-");
        return s;
    };
    EXPECT_EQ(key(a), key(b));
    EXPECT_NE(key(a), key(c));

    EXPECT_EQ(a[0].type, 0);
    EXPECT_EQ(a[0].netAddr, 0);
    EXPECT_TRUE(a[0].online);
    std::set<std::string> macs;
    std::set<int> addrs;
    int offline = 0;
    std::set<int> types;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].mac.size() == 16 &&
                    a[i].mac.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            << a[i].mac;
        macs.insert(a[i].mac);
        addrs.insert(a[i].netAddr);
        offline += a[i].online ? 0 : 1;
        if (i > 0)
            types.insert(a[i].type);
    }
    EXPECT_EQ(macs.size(), a.size());
    EXPECT_EQ(addrs.size(), a.size());
    EXPECT_EQ(offline, 20);
    EXPECT_EQ(types, (std::set<int>{1, 2}));
}

TEST(CoordSim, NetworkFileAndBadOptions) {
    nwtest::TempDir dir;
    {
        std::ofstream f(dir.file("net.txt"));
        f << "# a small network\n"
          << "00124b0001020304 0 0\n"
          << "\n"
          << "00124B0001020305 1234 1 online\n"
          << "00124B0001020306 42 2 offline\n"
          << "00124B0001020307 65535 7\n";
    }
    nwsim::CoordSim sim({"--network", dir.file("net.txt"), "--baud", "0", "--report-gap", "0"});
    auto nodes = sim.nodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].mac, "00124b0001020304"); // reported as written
    EXPECT_FALSE(nodes[2].online);
    Port port(sim.path());
    escape(port);
    port.write("AT+NWS\r\n");
    ASSERT_TRUE(port.readUntilHas("\r\n", 4));
    port.readFor(30ms);
    EXPECT_EQ(port.take(), "OK\r\n+NWS:1,0,00124b0001020304,0\r\n"
                           "+NWS:1,1234,00124B0001020305,1\r\n"
                           "+NWS:1,65535,00124B0001020307,7\r\n");

    // Bad input is refused with a message and no pty (the helper throws).
    std::vector<std::pair<std::string, std::string>> badFiles = {
        {"dup-mac.txt", "00124B0001020304 1 1\n00124b0001020304 2 1\n"},
        {"dup-addr.txt", "00124B0001020304 1 1\n00124B0001020305 1 1\n"},
        {"short-mac.txt", "00124B00010203 1 1\n"},
        {"big-addr.txt", "00124B0001020304 65536 1\n"},
        {"state.txt", "00124B0001020304 1 1 maybe\n"},
        {"empty.txt", "# nothing\n"},
    };
    for (const auto &[name, text] : badFiles) {
        std::ofstream(dir.file(name)) << text;
        EXPECT_THROW(nwsim::CoordSim({"--network", dir.file(name)}), std::runtime_error) << name;
    }
    EXPECT_THROW(nwsim::CoordSim({"--network", dir.file("missing.txt")}), std::runtime_error);
    EXPECT_THROW(nwsim::CoordSim({"--nodes", "5", "--offline", "5"}), std::runtime_error);
    EXPECT_THROW(nwsim::CoordSim({"--nodes", "x"}), std::runtime_error);
    EXPECT_THROW(nwsim::CoordSim({"--error-on", "AT+FOO"}), std::runtime_error);
    EXPECT_THROW(nwsim::CoordSim({"--bogus"}), std::runtime_error);
}

TEST(CoordSim, PacingFollowsTheBaudRateAndTheReportGap) {
    // 40 reports back to back at 9600 baud: about 1400 bytes, 1.46 s of line
    // time. The answer must not arrive faster than the line could carry it;
    // an upper bound only guards against a writer that stalls.
    nwsim::CoordSim sim({"--nodes", "40", "--baud", "9600", "--report-gap", "0"});
    auto expected = "OK\r\n" + allReports(sim.nodes());
    Port port(sim.path());
    escape(port);
    auto sent = Clock::now();
    port.write("AT+NWS\r\n");
    ASSERT_TRUE(
        port.readUntil([&](const std::string &s) { return s.size() >= expected.size(); }, 20s));
    auto took = std::chrono::duration<double>(port.lastByte() - sent).count();
    double line = static_cast<double>(expected.size()) * 10.0 / 9600.0;
    EXPECT_EQ(port.take(), expected);
    EXPECT_GE(took, line * 0.97);
    EXPECT_LE(took, line * 3 + 2);

    // The report gap and the reply delay show in the transcript's timestamps.
    sim.command("baud 0");
    sim.command("report-gap 60");
    sim.command("reply-delay 150");
    port.write("AT+QNA=" + sim.nodes()[1].mac + "\r\n");
    ASSERT_TRUE(port.readUntilHas("+NWS:"));
    // The port may show the report before the simulator's transcript line
    // for it is on disk: wait for the transcript too.
    long long rxAt = -1, okAt = -1, reportAt = -1;
    ASSERT_TRUE(sim.waitFor([&](const std::vector<nwsim::TranscriptEntry> &t) {
        for (const auto &e : t) {
            if (e.dir == "rx" && e.bytes.find("AT+QNA=") != std::string::npos)
                rxAt = e.ms;
            if (rxAt >= 0 && e.dir == "tx" && e.bytes == "OK\r\n" && okAt < 0)
                okAt = e.ms;
            if (okAt >= 0 && e.dir == "tx" && e.bytes.rfind("+NWS:", 0) == 0)
                reportAt = e.ms;
        }
        return reportAt >= 0;
    }));
    EXPECT_GE(okAt - rxAt, 149);
    EXPECT_GE(reportAt - okAt, 59);
}

TEST(CoordSim, AnswersInterleaveWithALongReportStream) {
    // A link check during a sweep of a big network must not wait for the
    // whole sweep: the console gives it a few seconds only.
    nwsim::CoordSim sim({"--nodes", "300", "--baud", "0", "--report-gap", "20"});
    Port port(sim.path());
    escape(port);
    port.write("AT+NWS\r\n");
    ASSERT_TRUE(port.readUntilHas("+NWS:", 3));
    port.write("AT+VER\r\n");
    ASSERT_TRUE(port.readUntilHas("simulator V1.0\r\nOK\r\n"));
    EXPECT_LT(Port::count(port.received(), "+NWS:"), 100);
}

TEST(CoordSim, FaultsFromOptionsAndControlInput) {
    nwsim::CoordSim sim(
        {"--nodes", "20", "--baud", "0", "--report-gap", "0", "--silent", "--error-on", "AT+VER"});
    auto nodes = sim.nodes();
    Port port(sim.path());

    // Silent: nothing, not even the escape.
    port.write("+++");
    EXPECT_EQ(port.readFor(300ms), "");
    EXPECT_EQ(sim.command("silent off"), "ok");
    escape(port);

    // ERROR for the named command only, until switched off.
    port.write("AT+VER\r\n");
    ASSERT_TRUE(port.readUntilHas("ERROR\r\n"));
    EXPECT_EQ(port.take(), "ERROR\r\n");
    sim.command("error-on nws");
    port.write("AT+NWS\r\n");
    ASSERT_TRUE(port.readUntilHas("ERROR\r\n"));
    EXPECT_EQ(port.readFor(50ms), "ERROR\r\n");
    port.take();
    sim.command("error-off all");

    // Every report lost: only the "OK"; the transcript says what was lost.
    sim.command("drop-reports 100");
    port.write("AT+NWS\r\n");
    ASSERT_TRUE(port.readUntilHas("OK\r\n"));
    EXPECT_EQ(port.readFor(100ms), "OK\r\n");
    port.take();
    EXPECT_TRUE(sim.waitFor([](const auto &t) {
        return std::count_if(t.begin(), t.end(), [](const auto &e) {
                   return e.dir == "ev" && e.bytes.rfind("lost +NWS:1,", 0) == 0;
               }) == 20;
    }));
    sim.command("drop-reports 0");

    // Noise: extra bytes (zero bytes among them) between the pieces, never
    // inside one; the replies still come through whole.
    sim.command("noise 100");
    port.write("AT+NWS\r\n");
    std::string clean = "OK\r\n" + allReports(nodes);
    ASSERT_TRUE(port.readUntilHas("+NWS:", 20));
    port.readFor(50ms);
    std::string noisy = port.take();
    EXPECT_GT(noisy.size(), clean.size() + 20);
    EXPECT_NE(noisy.find('\0'), std::string::npos);
    EXPECT_EQ(Port::count(noisy, "OK"), 1);
    for (const auto &n : nodes)
        EXPECT_NE(noisy.find(report(n)), std::string::npos) << n.mac;
    sim.command("noise 0");

    // A node taken off the air answers no query and leaves the sweep.
    EXPECT_EQ(sim.command("node offline " + nodes[3].mac), "ok");
    EXPECT_EQ(sim.command("node offline 0000000000000000").rfind("error", 0), 0u);
    port.write("AT+QNA=" + nodes[3].mac + "\r\n");
    ASSERT_TRUE(port.readUntilHas("OK\r\n"));
    EXPECT_EQ(port.readFor(100ms), "OK\r\n");
    port.take();
    sim.command("node online " + nodes[3].mac);
    port.write("AT+QNA=" + nodes[3].mac + "\r\n");
    ASSERT_TRUE(port.readUntilHas("+NWS:"));
    EXPECT_EQ(port.take(), "OK\r\n" + report(nodes[3]));

    EXPECT_EQ(sim.command("noise 101").rfind("error", 0), 0u);
    EXPECT_EQ(sim.command("fly").rfind("error", 0), 0u);
}

TEST(CoordSim, DataFramesOnDemandAndOnATimer) {
    nwsim::CoordSim sim({"--nodes", "10", "--baud", "0"});
    Port port(sim.path());
    // Frames come in either mode; the text may carry any byte.
    EXPECT_EQ(sim.command("rcv 1234 hello world\\x00\\xB2\\xE2"), "ok");
    ASSERT_TRUE(port.readUntilHas("\r\n"));
    static const char frame[] = "+RCV:1234,hello world\0\xB2\xE2\r\n";
    EXPECT_EQ(port.take(), std::string(frame, sizeof frame - 1));

    std::set<std::string> senders;
    for (const auto &n : sim.nodes())
        if (n.type != 0)
            senders.insert(std::to_string(n.netAddr));
    sim.command("rcv-every 20");
    ASSERT_TRUE(port.readUntilHas("+RCV:", 5));
    sim.command("rcv-every 0");
    std::string got = port.readFor(100ms);
    // Each frame: +RCV:<addr>,T=<d>.<d> CR LF, from a node that is not the coordinator.
    int frames = 0;
    for (std::size_t at = 0; at < got.size();) {
        auto end = got.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << got.substr(at);
        std::string f = got.substr(at, end - at);
        at = end + 2;
        ++frames;
        auto comma = f.find(',');
        ASSERT_EQ(f.rfind("+RCV:", 0), 0u) << f;
        ASSERT_NE(comma, std::string::npos) << f;
        EXPECT_TRUE(senders.count(f.substr(5, comma - 5))) << f;
        std::string data = f.substr(comma + 1);
        EXPECT_TRUE(data.size() >= 5 && data.rfind("T=", 0) == 0 && data[data.size() - 2] == '.')
            << f;
    }
    EXPECT_GE(frames, 5);
    EXPECT_EQ(Port::count(got, "+RCV:"), frames);
}

TEST(CoordSim, UnplugHangsUpTheConsoleSideAndReplugComesBack) {
    nwtest::TempDir dir;
    nwsim::CoordSim sim({"--nodes", "3", "--baud", "0"});
    std::string link = sim.linkInto(dir.file("ports"), 3);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.path());
    std::string oldPath = sim.path();

    Port port(link);
    escape(port);
    sim.unplug();
    port.readUntil([](const std::string &) { return false; }, 5s);
    EXPECT_TRUE(port.hungUp());
    EXPECT_FALSE(std::filesystem::is_symlink(link)); // the adapter is gone
    EXPECT_EQ(sim.command("unplug").rfind("error", 0), 0u);

    sim.replug();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.path());
    Port again(link);
    again.write("AT+VER\r\n+++"); // back in data mode: only the escape counts
    ASSERT_TRUE(again.readUntilHas("OK\r\n"));
    EXPECT_EQ(again.readFor(100ms), "OK\r\n");

    // Ending the simulator removes the link; it exits cleanly on stdin EOF.
    int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    (void)oldPath;
}

TEST(CoordSim, EndsOnSignalAndRemovesItsLink) {
    nwtest::TempDir dir;
    std::string link = dir.file("com7");
    nwsim::CoordSim sim({"--link", link});
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.path());
    ASSERT_EQ(::kill(sim.pid(), SIGTERM), 0);
    int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    // Run in the background it ignores standard input; stop() signals it.
    nwsim::CoordSim background({"--link", link, "--no-stdin"});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    status = background.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    // Commands to a simulator that has gone fail as errors, not as SIGPIPE.
    nwsim::CoordSim gone({"--nodes", "2"});
    EXPECT_EQ(gone.command("quit"), "ok");
    EXPECT_THROW(gone.command("mode"), std::runtime_error);
    EXPECT_THROW(gone.command("mode"), std::runtime_error);

    // It does not replace a file that is not a link.
    std::ofstream(dir.file("com8")) << "keep";
    EXPECT_THROW(nwsim::CoordSim({"--link", dir.file("com8")}), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("com8")));
}

TEST(CoordSim, TranscriptHasOneEscapedLinePerChunk) {
    nwsim::CoordSim sim({"--nodes", "2", "--baud", "0"});
    Port port(sim.path());
    escape(port);
    port.write(std::string("AT+TXA=0,a\\b\x01\xff\r\n", 16));
    ASSERT_TRUE(port.readUntilHas("OK\r\n"));
    ASSERT_TRUE(
        sim.waitFor([](const auto &t) { return nwsim::joined(t, "tx") == "OK\r\nOK\r\n"; }));

    auto lines = sim.transcriptLines();
    long long last = 0;
    for (const auto &l : lines) {
        nwsim::TranscriptEntry e;
        ASSERT_TRUE(nwsim::parseTranscriptLine(l, e)) << l;
        EXPECT_TRUE(e.dir == "rx" || e.dir == "tx" || e.dir == "ev") << l;
        EXPECT_EQ(l.substr(0, l.find(' ')), std::to_string(e.ms)) << l;
        EXPECT_GE(e.ms, last);
        last = e.ms;
        // Only printable ASCII in the file: every other byte is escaped.
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            << l;
    }
    auto has = [&](const std::string &tail) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.size() > tail.size() &&
                   l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    EXPECT_TRUE(has(" rx +++"));
    EXPECT_TRUE(has(" ev command-mode"));
    EXPECT_TRUE(has(R"( rx AT+TXA=0,a\\b\x01\xFF\r\n)"));
    EXPECT_TRUE(has(R"( tx OK\r\n)"));
    // The parsed form gives the bytes back exactly.
    EXPECT_EQ(nwsim::joined(sim.transcript(), "rx"),
              std::string("+++AT+TXA=0,a\\b\x01\xff\r\n", 19));
    // Timestamps are the steady clock's milliseconds.
    auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    EXPECT_LE(last, nowMs);
    EXPECT_GT(last, nowMs - 60000);
}
