// The gateway as an operator runs it: its own process, a registry file in its
// data folder, the coordinator simulator on a pty behind the ports folder's
// com3 link, the log read from its stdout and the boxes from its stderr.

#include "integration/CommManagerConsole.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "support/GatewayProcess.h"
#include "support/Mosquitto.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

using nwgateway::readFile;
using nwgateway::waitUntil;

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

using nwgateway::GatewayProcess;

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
    // The precise clock, as the stamps are: time() reads a coarse one that
    // may still be in the last second.
    const std::time_t read = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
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

namespace {

// Runs the gateway as `nobody` (setpriv, util-linux), for a registry the
// process may not write however it tries; empty when that cannot be done.
std::vector<std::string> asNobody() {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        return {};
    return {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
}

// A datagram socket in the part of systemd that a service's notifications
// reach ($NOTIFY_SOCKET): what the gateway sent, one message each.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::chmod(path.c_str(), 0777);
    }
    ~NotifySocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    std::string env() const { return "NOTIFY_SOCKET=" + m_path; }
    // Every message received until `pred` holds for one of them (or time is up).
    bool waitFor(const std::function<bool(const std::string &)> &pred,
                 std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            for (const std::string &m : messages)
                if (pred(m))
                    return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n > 0)
                    messages.emplace_back(buf, static_cast<std::size_t>(n));
            }
        }
    }
    std::vector<std::string> messages;

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// What keeps it from starting is one line on stderr, naming the cause, and
// a status that says whether starting again may help (69: the port, which
// an adapter on its way may fix; 1: the registry or its settings, which
// only a person can).
TEST_F(GatewayTest, StartFailures) {
    nwsim::CoordSim sim({"--nodes", "2", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    struct Case {
        const char *what;
        std::function<void()> setup;
        bool nobody;
        int status;
        std::vector<std::string> said;
    };
    const auto registryWith = [&](const std::string &port, std::filesystem::perms mode) {
        return [&, port, mode] {
            std::filesystem::remove(registry);
            nwconsole::createRegistry(registry, 3);
            nw::CDbConnection db;
            ASSERT_GE(nw::sql::ConnectRegistry(db, registry), 0);
            ASSERT_EQ(nw::sql::UpdateTransSet(db, {port, "115200", "8N1", 10}), 1);
            db.Close();
            std::filesystem::permissions(registry, mode);
        };
    };
    const auto rw = std::filesystem::perms(0666);
    const auto ro = std::filesystem::perms(0644);
    const std::vector<Case> cases{
        {"no registry",
         [&] { std::filesystem::remove(registry); },
         false,
         1,
         {"Info.mdb", registry}},
        {"nothing behind the port", registryWith("COM7", rw), false, 69, {"串口打开失败", "COM7"}},
        {"settings naming no usable port", registryWith("COMX", rw), false, 1, {}},
        {"a registry it may not write",
         registryWith("COM3", ro),
         true,
         1,
         {"注册表不能写入", "readonly", registry}},
        {"a folder where its journal cannot be made",
         registryWith("COM3", rw),
         true,
         1,
         {"注册表不能写入", registry}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> runner = c.nobody ? asNobody() : std::vector<std::string>{};
        if (c.nobody && runner.empty()) {
            std::printf("skipped (needs root and setpriv): %s\n", c.what);
            continue;
        }
        c.setup();
        GatewayProcess gw({"--data", data}, ports, logs, {}, runner);
        ASSERT_EQ(gw.wait(10s), c.status) << gw.stdoutText() << gw.stderrText();
        const std::string err = gw.stderrText();
        for (const std::string &part : c.said)
            EXPECT_TRUE(contains(err, part)) << part << " not in: " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(nwsim::joined(sim.transcript(), "rx"), "") << "a failed start sent nothing";
    {
        GatewayProcess gw({"--data", data + "/missing"}, ports, logs);
        ASSERT_EQ(gw.wait(10s), 1);
        EXPECT_TRUE(contains(gw.stderrText(), "missing")) << gw.stderrText();
    }
}

// The registry the service makes for itself names no port: the gateway
// opens none and sends no byte (the simulator sits behind COM1, where a
// guess would land), says how to set one and tells systemd it is ready and
// waiting. --set-port and SIGHUP then start it; the watchdog is fed from
// its loop, and STOPPING=1 comes with SIGTERM.
TEST_F(GatewayTest, WaitsForAPortNobodyChose) {
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 1);
    NotifySocket notify(dir.file("notify"));
    ASSERT_TRUE(notify.ok());
    const std::string fresh = data + "/fresh";
    GatewayProcess gw({"--data", fresh, "--provision"}, ports, logs,
                      {notify.env(), "WATCHDOG_USEC=400000"});
    ASSERT_TRUE(notify.waitFor([](const std::string &m) { return contains(m, "READY=1"); }))
        << gw.stdoutText() << gw.stderrText();
    ASSERT_TRUE(notify.waitFor([](const std::string &m) { return contains(m, "WATCHDOG=1"); }));
    EXPECT_TRUE(notify.waitFor(
        [](const std::string &m) { return contains(m, "STATUS=等待设置串口"); }, 0ms))
        << ::testing::PrintToString(notify.messages);
    const std::string log = gw.stdoutText();
    EXPECT_TRUE(contains(log, "--set-port COM3")) << log;
    EXPECT_TRUE(contains(log, fresh)) << log;
    EXPECT_EQ(nwsim::joined(sim.transcript(), "rx"), "") << "bytes sent to a port nobody chose";
    EXPECT_EQ(deviceCounts(fresh + "/Nodeward.mdb"), (std::pair{0, 0}));
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    const std::string set = std::string(NW_GATEWAY_PATH) + " --data '" + fresh +
                            "' --set-port com1 --interval 10 >" + logs + "/set 2>&1";
    ASSERT_EQ(std::system(set.c_str()), 0) << readFile(logs + "/set");
    EXPECT_TRUE(contains(readFile(logs + "/set"), "COM1, 115200 baud, 8N1"))
        << readFile(logs + "/set");
    ASSERT_EQ(::kill(gw.pid, SIGHUP), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(fresh + "/Nodeward.mdb") == std::pair{kNodes, kNodes};
        },
        20s))
        << gw.stdoutText() << gw.stderrText();
    EXPECT_TRUE(notify.waitFor([](const std::string &m) {
        return contains(m, "STATUS=COM1 ") && contains(m, "在线 8/8");
    })) << ::testing::PrintToString(notify.messages);
    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    EXPECT_EQ(gw.wait(5s), 0) << gw.stderrText();
    EXPECT_TRUE(notify.waitFor([](const std::string &m) { return contains(m, "STOPPING=1"); }));
}

// --set-port and its companions are held to the settings dialog's rules,
// on the gateway and on the provisioning tool alike: a bad value is
// refused (status 2, the registry untouched); good ones are stored.
TEST_F(GatewayTest, SetPortChecksLikeTheSettingsDialog) {
    nwconsole::createRegistry(registry, 3);
    const auto run = [&](const std::string &program, const std::string &args) {
        const std::string cmd = program + " " + args + " >" + logs + "/out 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    const std::string gateway = std::string(NW_GATEWAY_PATH) + " --data '" + data + "'";
    const std::string provision = std::string(NW_PROVISION_PATH);
    for (const char *args : {"--set-port COM0", "--set-port 3", "--set-port COM3 --baud 9k6",
                             "--set-port COM3 --format 9N1", "--set-port COM3 --interval 5",
                             "--set-port COM3 --interval"}) {
        EXPECT_EQ(run(gateway, args), 2) << args << ": " << readFile(logs + "/out");
        EXPECT_EQ(run(provision, std::string(args) + " '" + registry + "'"), 2)
            << "provision " << args << ": " << readFile(logs + "/out");
    }
    EXPECT_EQ(run(gateway, "--baud 9600"), 2) << "--baud without --set-port";
    nw::CDbConnection db;
    ASSERT_GE(nw::sql::ConnectRegistry(db, registry), 0);
    EXPECT_EQ(nw::sql::SelectTransSet(db)->COMNumb, "COM3") << "a refused value changed the file";

    EXPECT_EQ(run(gateway, "--set-port=COM12 --baud 9600 --format 7E1 --interval 30"), 0)
        << readFile(logs + "/out");
    auto s = nw::sql::SelectTransSet(db);
    EXPECT_EQ(s->COMNumb + " " + s->Baudrate + " " + s->Databit + " " +
                  std::to_string(s->QueryInterval),
              "COM12 9600 7E1 30");
    EXPECT_EQ(run(provision, "--set-port COM4 '" + registry + "'"), 0) << readFile(logs + "/out");
    s = nw::sql::SelectTransSet(db);
    EXPECT_EQ(s->COMNumb + " " + s->Baudrate, "COM4 9600") << "what is not given stays";
    EXPECT_EQ(run(provision, "--set-port COM4 '" + data + "/none.mdb'"), 1) << "no file is made";
    EXPECT_FALSE(std::filesystem::exists(data + "/none.mdb"));
}

// The registry replaced while the gateway runs (as `install` replaces a
// file): what it refuses is lost, never in silence. The log says so as an
// error (<3>, stdout being the journal's stream here), the rest of the log
// is <6>, and SIGTERM ends with 1 and the count on stderr, which is not the
// journal's stream and keeps its lines as they are.
TEST_F(GatewayTest, AReplacedRegistryIsNoSilentLoss) {
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const std::string out = logs + "/stdout";
    std::ofstream(out).close();
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const std::string journal =
        "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    GatewayProcess gw({"--data", data}, ports, logs, {journal});
    ASSERT_TRUE(waitUntil(
        [&] {
            return deviceCounts(registry) == std::pair{kNodes, kNodes};
        },
        20s))
        << gw.stdoutText();
    // The new file: one device, online, that the leaving gateway must not
    // mark offline.
    const std::string next = data + "/next.mdb";
    nwconsole::createRegistry(next, 3);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(next.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO DeviceInfo VALUES('00124B0000000001','n','1','',5,2)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::filesystem::rename(next, registry);
    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    ASSERT_EQ(gw.wait(10s), 1) << gw.stdoutText() << gw.stderrText();

    const std::string err = gw.stderrText();
    EXPECT_TRUE(contains(err, "条设备更改未能写入注册表")) << err;
    EXPECT_EQ(err.find('<'), std::string::npos) << err;
    std::istringstream lines(gw.stdoutText());
    int errors = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GE(line.size(), 3u);
        const bool refused = contains(line, "注册表拒绝写入(");
        EXPECT_EQ(line.substr(0, 3), refused ? "<3>" : "<6>") << line;
        errors += refused;
    }
    EXPECT_EQ(errors, 1) << gw.stdoutText();
    EXPECT_EQ(deviceCounts(registry), (std::pair{1, 1})) << "the new file is untouched";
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

namespace {
// The test's reader on a plain listener, the gateway on a TLS one (on
// `tlsPort`) with the server certificate MakeTlsFiles made in `data`.
nwbroker::Broker tlsBrokerIn(const std::filesystem::path &dir, const std::string &data,
                             int tlsPort) {
    return nwbroker::Broker(dir, 0,
                            "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + data +
                                "/ca.pem\ncertfile " + data + "/server.pem\nkeyfile " + data +
                                "/server.key\ntls_version tlsv1.2\nallow_anonymous true\n");
}
} // namespace

// SIGTERM while the broker, over TLS, has stopped answering: the clean
// "offline" is still on its way when main returns, and the process waits
// for its network thread to be done with the TLS library (at most the
// goodbye's own time) before it exits, so OpenSSL's clean-up at exit never
// runs under it. Under ASan and TSan a goodbye left running shows here.
TEST_F(GatewayTest, ExitsOnlyAfterTheGoodbyeToASlowTlsBroker) {
    ASSERT_TRUE(nwtest::MakeTlsFiles(data));
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", "2", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const int tlsPort = nwbroker::freePort();
    nwbroker::Broker broker = tlsBrokerIn(dir.path(), data, tlsPort);
    nwbroker::Reader reader(broker.port());
    std::ofstream(data + "/nodewarden.ini")
        << "[mqtt]\nurl = mqtts://127.0.0.1:" << tlsPort
        << "\nca_file = ca.pem\nbase_topic = gw\nclient_id = gw-test\n";
    // The TLS session the frozen broker never lets us close leaves OpenSSL's
    // own objects to the exit; a leak checker (ASan builds) is told so, and
    // of nothing else.
    std::ofstream(data + "/lsan.supp") << "leak:libcrypto.so\n";
    GatewayProcess gw({"--data", data, "--quiet"}, ports, logs,
                      {"LSAN_OPTIONS=suppressions=" + data + "/lsan.supp"});
    ASSERT_TRUE(reader.waitFor([&](const auto &l, const auto &) {
        return l.count("gw/bridge/state") && l.at("gw/bridge/state") == "online";
    })) << gw.stdoutText()
        << gw.stderrText();

    broker.signal(SIGSTOP);
    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    const auto status = gw.wait(30s);
    broker.signal(SIGCONT);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << gw.stderrText();
    EXPECT_EQ(gw.stderrText().find("Sanitizer"), std::string::npos) << gw.stderrText();
}

// SIGHUP reads the files again, not only the names: a CA renewed under the
// same name is used at once, and a key file that no longer passes the
// checks (others may read it) keeps the connection in use and says why.
TEST_F(GatewayTest, SighupReadsRenewedFilesAndKeepsTheConnectionOnABadOne) {
    const std::string other = data + "/other";
    std::filesystem::create_directories(other);
    ASSERT_TRUE(nwtest::MakeTlsFiles(data));
    ASSERT_TRUE(nwtest::MakeTlsFiles(other)); // a CA that signed nothing of ours
    std::filesystem::copy_file(other + "/ca.pem", data + "/trust.pem");
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", "2", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const int tlsPort = nwbroker::freePort();
    nwbroker::Broker broker = tlsBrokerIn(dir.path(), data, tlsPort);
    nwbroker::Reader reader(broker.port());
    std::ofstream(data + "/nodewarden.ini")
        << "[mqtt]\nurl = mqtts://127.0.0.1:" << tlsPort
        << "\nca_file = trust.pem\ncert_file = client.pem\nkey_file = client.key\n"
           "base_topic = gw\nclient_id = gw-test\n";
    GatewayProcess gw({"--data", data}, ports, logs);
    // The broker's certificate is not signed by the CA we trust yet.
    ASSERT_TRUE(waitUntil(
        [&] { return gw.stdoutText().find("消息总线连接失败") != std::string::npos; }, 20s))
        << gw.stdoutText();

    // Renewed in place: same name, other content.
    std::filesystem::copy_file(data + "/ca.pem", data + "/trust.pem",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::kill(gw.pid, SIGHUP), 0);
    ASSERT_TRUE(reader.waitFor([&](const auto &l, const auto &) {
        return l.count("gw/bridge/state") && l.at("gw/bridge/state") == "online";
    })) << gw.stdoutText();

    // A key others may read: refused, said, and the connection stays.
    ::chmod((data + "/client.key").c_str(), 0644);
    ASSERT_EQ(::kill(gw.pid, SIGHUP), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            return gw.stdoutText().find("消息总线设置有误，继续使用当前的连接") !=
                   std::string::npos;
        },
        10s))
        << gw.stdoutText();
    const std::string log = gw.stdoutText();
    EXPECT_NE(log.find("key_file"), std::string::npos) << log;
    // Still connected: the same connection answers a request of ours, and
    // nothing said "offline" on the way.
    reader.publish("gw/request/send", R"({"netaddr": 1, "text": "x", "transaction": "t"})");
    EXPECT_TRUE(reader.waitFor([&](const auto &l, const auto &) {
        return l.count("gw/response/send") != 0;
    })) << gw.stdoutText();
    for (const auto &m : reader.all())
        EXPECT_FALSE(m.topic == "gw/bridge/state" && m.payload == "offline");

    ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
    EXPECT_EQ(gw.wait(30s), 0) << gw.stderrText();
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

// The gateway needs no display: of Qt it links QtCore alone (its catalogue
// of texts), never the widgets or the GUI.
TEST(GatewayBinary, LinksNoQtGui) {
    std::FILE *p = ::popen("ldd " NW_GATEWAY_PATH, "r");
    ASSERT_NE(p, nullptr);
    std::string libs;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        libs += buf;
    ASSERT_EQ(::pclose(p), 0) << libs;
    EXPECT_NE(libs.find("libc.so"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libQt6Gui"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libQt6Widgets"), std::string::npos) << libs;
}

// The language of the log and of Home Assistant's names: --lang first, then
// the environment, as the console chooses; a language it does not know is a
// usage error.
TEST_F(GatewayTest, SpeaksTheOperatorsLanguage) {
    using Last = std::map<std::string, std::string>;
    using All = std::vector<nwbroker::Reader::Msg>;
    struct Case {
        std::vector<std::string> args;
        std::string lang;
        bool english;
    };
    const Case cases[] = {
        {{"--lang", "en"}, "LANG=C.UTF-8", true},
        {{}, "LANG=en_GB.UTF-8", true},
        {{"--lang=zh"}, "LANG=en_US.UTF-8", false},
        {{}, "LANG=C.UTF-8", false},
    };
    // A build without the windows makes no catalogue: Chinese is all there is.
    const bool catalogue = std::filesystem::exists(NW_BINARY_DIR "/nodewarden_en.qm");
    nwbroker::Broker broker(dir.path());
    int n = 0;
    for (const Case &c : cases) {
        if (c.english && !catalogue)
            continue;
        const std::string base = "lang" + std::to_string(++n);
        SCOPED_TRACE(base + " " + c.lang);
        nwbroker::Reader reader(broker.port());
        const std::string fresh = data + "/" + base;
        std::vector<std::string> args{"--data", fresh, "--provision"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The ini goes in once the folder is made: the first start makes it.
        std::filesystem::create_directories(fresh);
        ::chmod(fresh.c_str(), 0750);
        writeIni(fresh, broker.port(), base);
        GatewayProcess gw(args, ports, logs, {c.lang});
        // The bridge's own sensor for the count of devices online.
        std::string name;
        // The bridge's own sensor for the count of devices online (the
        // base is a plain word: the site's id is the base itself).
        const std::string config = "homeassistant/sensor/" + base + "/bridge_online/config";
        ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
            const auto it = l.find(config);
            if (it == l.end())
                return false;
            name = nlohmann::json::parse(it->second).value("name", "");
            return true;
        })) << gw.stdoutText()
            << gw.stderrText();
        EXPECT_EQ(name, c.english ? "Devices online" : "在线设备数");
        ASSERT_TRUE(waitUntil([&] { return contains(gw.stdoutText(), "--set-port COM3"); }, 20s))
            << gw.stdoutText();
        EXPECT_EQ(contains(gw.stdoutText(), "The registry names no serial port"), c.english)
            << gw.stdoutText();
        ASSERT_EQ(::kill(gw.pid, SIGTERM), 0);
        EXPECT_EQ(gw.wait(5s), 0) << gw.stderrText();
    }
    GatewayProcess bad({"--data", data, "--lang", "fr"}, ports, logs);
    EXPECT_EQ(bad.wait(5s), 2);
    EXPECT_TRUE(contains(bad.stderrText(), "unknown language 'fr'")) << bad.stderrText();
}

// Two gateways given one base topic by mistake: each says once that another
// program publishes there, and neither clears the other's devices, though
// each reads them back at its connection as topics it does not own.
TEST_F(GatewayTest, TwoGatewaysOnOneBaseClearNothingOfTheOther) {
    using Last = std::map<std::string, std::string>;
    using All = std::vector<nwbroker::Reader::Msg>;
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port());
    struct Site {
        std::string ports, data, logs;
        std::unique_ptr<nwsim::CoordSim> sim;
        std::unique_ptr<GatewayProcess> gw;
    };
    Site sites[2];
    for (int i = 0; i < 2; ++i) {
        Site &s = sites[i];
        const std::string root = (dir.path() / ("site" + std::to_string(i))).string();
        s.ports = root + "/ports";
        s.data = root + "/data";
        s.logs = root + "/logs";
        for (const std::string &d : {s.ports, s.data, s.logs})
            std::filesystem::create_directories(d);
        nwconsole::createRegistry(s.data + "/Nodeward.mdb", 3);
        s.sim = std::make_unique<nwsim::CoordSim>(std::vector<std::string>{
            "--nodes", "3", "--report-gap", "1", "--seed", std::to_string(100 + i)});
        s.sim->linkInto(s.ports, 3);
        std::ofstream(s.data + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << broker.port()
            << "\nbase_topic = shared\nalive_period = 1\nclient_id = gw-" << i << "\n";
    }
    const auto online = [&](const Site &s) {
        return [&](const Last &l, const All &) {
            return allAvailability(l, "shared", s.sim->nodes(), "online");
        };
    };
    sites[0].gw = std::make_unique<GatewayProcess>(
        std::vector<std::string>{"--data", sites[0].data}, sites[0].ports, sites[0].logs);
    ASSERT_TRUE(reader.waitFor(online(sites[0]))) << sites[0].gw->stdoutText();
    sites[1].gw = std::make_unique<GatewayProcess>(
        std::vector<std::string>{"--data", sites[1].data}, sites[1].ports, sites[1].logs);
    ASSERT_TRUE(reader.waitFor(online(sites[1]))) << sites[1].gw->stdoutText();

    // What each says of the other (the line names the other's client id),
    // and what the later one kept at its connection.
    const auto said = [](const Site &s, const std::string &what) {
        return waitUntil([&] { return s.gw->stdoutText().find(what) != std::string::npos; }, 20s);
    };
    EXPECT_TRUE(said(sites[0], "gw-1")) << sites[0].gw->stdoutText();
    EXPECT_TRUE(said(sites[1], "shared")) << sites[1].gw->stdoutText();
    EXPECT_TRUE(said(sites[1], "消息总线保留了基础主题shared下")) << sites[1].gw->stdoutText();
    for (const Site &s : sites) {
        const std::string log = s.gw->stdoutText();
        const std::string line = "另一个程序也在基础主题shared上发布";
        EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once:\n" << log;
    }

    // Both sites' devices are all there, and none was ever cleared.
    const Last last = reader.last();
    for (const Site &s : sites)
        for (const nwsim::Node &n : s.sim->nodes()) {
            EXPECT_NE(last.count("shared/device/" + n.mac), 0u) << n.mac;
            EXPECT_EQ(last.at("shared/device/" + n.mac + "/availability"), "online") << n.mac;
        }
    for (const auto &m : reader.all())
        EXPECT_FALSE(m.payload.empty() && (m.topic.starts_with("shared/device/") ||
                                           m.topic.starts_with("homeassistant/")))
            << "cleared: " << m.topic;
}
