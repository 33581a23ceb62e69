// The gateway as an operator runs it: its own process, a registry file in its
// data folder, the coordinator simulator on a pty behind the ports folder's
// com3 link, the log read from its stdout and the boxes from its stderr.

#include "integration/BridgeBroker.h"
#include "integration/CommManagerConsole.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

extern char **environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNodes = 8;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

// Rows of DeviceInfo, and how many of them say online.
std::pair<int, int> deviceCounts(const std::string &registry) {
    sqlite3 *db = nullptr;
    std::pair<int, int> counts{-1, -1};
    if (sqlite3_open_v2(registry.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT COUNT(*), COALESCE(SUM(OnlineFlag <> -1), 0) FROM DeviceInfo", -1, &st,
                nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            counts = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1)};
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return counts;
}

class GatewayProcess {
public:
    GatewayProcess(const std::vector<std::string> &args, const std::string &portsDir,
                   const std::string &outDir)
        : out(outDir + "/stdout"), err(outDir + "/stderr") {
        std::vector<std::string> argv{NW_GATEWAY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env{"NODEWARDEN_PORTS=" + portsDir, "LANG=C.UTF-8", "TZ=UTC"};
        std::vector<char *> cenv;
        for (auto &e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            throw std::runtime_error("cannot start the gateway");
    }
    ~GatewayProcess() {
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The exit status once it has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        waitUntil(
            [&] {
                int st = 0;
                if (::waitpid(pid, &st, WNOHANG) == pid)
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status.has_value();
            },
            timeout);
        return status;
    }
    std::string stdoutText() const { return readFile(out); }
    std::string stderrText() const { return readFile(err); }

    pid_t pid = -1;
    std::optional<int> status;
    std::string out, err;
};

class GatewayTest : public ::testing::Test {
public:
    GatewayTest() {
        std::filesystem::create_directories(ports);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(logs);
    }
    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string data = (dir.path() / "data").string();
    std::string logs = (dir.path() / "logs").string();
    std::string registry = data + "/Nodeward.mdb";
};

} // namespace

// Starts, enters, sweeps: every node a row online in the registry, the log
// lines on stdout each with its time. SIGHUP is taken without ending it.
// SIGTERM leaves the state (the leave command on the line, every row
// offline) and ends with 0.
TEST_F(GatewayTest, SweepsAndLeavesOnSigterm) {
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const std::time_t started = std::time(nullptr);
    GatewayProcess gw({"--data", data}, ports, logs);

    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, kNodes};
        },
        20s))
        << gw.stdoutText() << gw.stderrText();
    const std::string log = gw.stdoutText();
    EXPECT_NE(log.find("成功进入通信管理状态"), std::string::npos) << log;
    EXPECT_NE(log.find("+NWS:"), std::string::npos) << log; // the sweep's reports
    // "2026-12-13T21:20:00.123+00:00 text", at the time the line was written
    const std::time_t read = std::time(nullptr);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GE(line.size(), 30u) << line;
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[10], 'T');
        EXPECT_EQ(line[19], '.');
        EXPECT_EQ(line.substr(23, 7), "+00:00 ") << line;
        tm stamp{};
        ASSERT_NE(::strptime(line.c_str(), "%Y-%m-%dT%H:%M:%S", &stamp), nullptr) << line;
        const std::time_t at = ::timegm(&stamp);
        EXPECT_GE(at, started) << line;
        EXPECT_LE(at, read) << line;
    }

    ASSERT_EQ(::kill(gw.pid, SIGHUP), 0);
    ASSERT_TRUE(
        waitUntil([&] { return gw.stdoutText().find("nodewarden.ini") != std::string::npos; }, 5s));
    EXPECT_FALSE(gw.wait(200ms)) << "SIGHUP ended the gateway";

    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    const auto status = gw.wait(5s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << gw.stderrText();
    EXPECT_EQ(deviceCounts(registry), (std::pair{kNodes, 0}));
    EXPECT_TRUE(sim.waitFor(
        [](const auto &t) { return nwsim::joined(t, "rx").find("AT+ESC") != std::string::npos; }));
    EXPECT_EQ(gw.stderrText(), "");
}

// What cannot be opened at start is one line on stderr and status 1.
TEST_F(GatewayTest, StartFailuresExitOne) {
    {
        GatewayProcess gw({"--data", data}, ports, logs); // no registry
        ASSERT_EQ(gw.wait(10s), 1);
        const std::string err = gw.stderrText();
        EXPECT_NE(err.find("Info.mdb"), std::string::npos) << err;
        EXPECT_NE(err.find(registry), std::string::npos) << err; // which file, and why
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    {
        nwconsole::createRegistry(registry, 7); // nothing behind COM7
        GatewayProcess gw({"--data", data}, ports, logs);
        ASSERT_EQ(gw.wait(10s), 1);
        const std::string err = gw.stderrText();
        EXPECT_NE(err.find("串口打开失败"), std::string::npos) << err;
        EXPECT_NE(err.find("COM7"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    {
        GatewayProcess gw({"--data", data + "/missing"}, ports, logs);
        ASSERT_EQ(gw.wait(10s), 1);
        EXPECT_NE(gw.stderrText().find("missing"), std::string::npos) << gw.stderrText();
    }
}

// --provision makes the folder and a new registry; an existing one is kept.
TEST_F(GatewayTest, ProvisionMakesARegistry) {
    const std::string fresh = data + "/fresh";
    GatewayProcess gw({"--data", fresh, "--provision"}, ports, logs);
    // The new registry names COM1, which the machine may or may not have:
    // what matters here is the file.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(fresh + "/Nodeward.mdb"); }, 5s));
    ::kill(gw.pid, SIGTERM);
    ASSERT_TRUE(gw.wait(10s));
    EXPECT_EQ(deviceCounts(fresh + "/Nodeward.mdb"), (std::pair{0, 0}));
}

namespace {

void writeIni(const std::string &data, int port, const std::string &base) {
    std::ofstream(data + "/nodewarden.ini")
        << "[mqtt]\nurl = mqtt://127.0.0.1:" << port << "\nbase_topic = " << base
        << "\nclient_id = gw-test\n";
}

bool allAvailability(const std::map<std::string, std::string> &last, const std::string &base,
                     const std::vector<nwsim::Node> &nodes, const std::string &value) {
    for (const nwsim::Node &n : nodes) {
        auto it = last.find(base + "/device/" + n.mac + "/availability");
        if (it == last.end() || it->second != value)
            return false;
    }
    return true;
}

} // namespace

// Device changes the registry will not take at the end (another program
// holds it locked): the count on stderr and status 1, still within seconds.
TEST_F(GatewayTest, UnwrittenChangesAtTheEndExitOne) {
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    GatewayProcess gw({"--data", data}, ports, logs);
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, kNodes};
        },
        20s));
    sqlite3 *lock = nullptr;
    ASSERT_EQ(sqlite3_open(registry.c_str(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    const auto status = gw.wait(10s);
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(gw.stderrText().find("条设备更改未能写入注册表"), std::string::npos)
        << gw.stderrText();
    EXPECT_EQ(deviceCounts(registry), (std::pair{kNodes, kNodes})); // the file as it was
}

// With a broker: every node published online; SIGHUP after a change of the
// base topic publishes everything again under the new one; SIGTERM leaves
// every node offline and the bridge itself offline.
TEST_F(GatewayTest, PublishesAndFollowsTheIniOnSighup) {
    using Last = std::map<std::string, std::string>;
    using All = std::vector<nwbroker::Reader::Msg>;
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port());
    writeIni(data, broker.port(), "gw1");
    GatewayProcess gw({"--data", data, "--quiet"}, ports, logs);
    const std::vector<nwsim::Node> nodes = sim.nodes();

    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("gw1/bridge/state") && l.at("gw1/bridge/state") == "online" &&
               allAvailability(l, "gw1", nodes, "online");
    })) << gw.stdoutText()
        << ::testing::PrintToString(reader.last());

    writeIni(data, broker.port(), "gw2");
    ASSERT_EQ(::kill(gw.pid, SIGHUP), 0);
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("gw2/bridge/state") && l.at("gw2/bridge/state") == "online" &&
               allAvailability(l, "gw2", nodes, "online");
    })) << gw.stdoutText()
        << ::testing::PrintToString(reader.last());
    EXPECT_EQ(reader.last()["gw1/bridge/state"], "offline");

    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    ASSERT_EQ(gw.wait(5s), 0) << gw.stderrText();
    EXPECT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("gw2/bridge/state") && l.at("gw2/bridge/state") == "offline" &&
               allAvailability(l, "gw2", nodes, "offline");
    })) << ::testing::PrintToString(reader.last());
}

// kill -9 gives the broker's last will: the bridge offline.
TEST_F(GatewayTest, KilledGatewayLeavesItsLastWill) {
    using Last = std::map<std::string, std::string>;
    using All = std::vector<nwbroker::Reader::Msg>;
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", "2", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port());
    writeIni(data, broker.port(), "gw");
    GatewayProcess gw({"--data", data}, ports, logs);
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("gw/bridge/state") && l.at("gw/bridge/state") == "online";
    }));
    ASSERT_EQ(::kill(gw.pid, SIGKILL), 0);
    gw.wait(5s);
    EXPECT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) {
            return l.count("gw/bridge/state") && l.at("gw/bridge/state") == "offline";
        },
        90s));
}

// The adapter pulled and put back: every row offline meanwhile, then online
// again after the gateway reconnected by itself.
TEST_F(GatewayTest, ReconnectsAfterUnplug) {
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    GatewayProcess gw({"--data", data}, ports, logs);
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, kNodes};
        },
        20s))
        << gw.stdoutText();
    sim.unplug();
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, 0};
        },
        10s))
        << gw.stdoutText();
    EXPECT_FALSE(gw.wait(0ms)) << "ended on a lost adapter";
    sim.replug();
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, kNodes};
        },
        20s))
        << gw.stdoutText();
    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    EXPECT_EQ(gw.wait(5s), 0) << gw.stderrText();
}

// The gateway needs no display: it links no Qt at all.
TEST(GatewayBinary, LinksNoQt) {
    std::FILE *p = ::popen("ldd " NW_GATEWAY_PATH, "r");
    ASSERT_NE(p, nullptr);
    std::string libs;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        libs += buf;
    ASSERT_EQ(::pclose(p), 0) << libs;
    EXPECT_NE(libs.find("libc.so"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libQt"), std::string::npos) << libs;
}
