// The message bus bridge against a real Mosquitto broker, read by a real
// client: the console's core on its loop thread with a real registry and
// serial port, the coordinator simulator on a pty.

#include "BridgedConsole.h"
#include "support/Mosquitto.h"

#include "bridge/BridgeClient.h"
#include "bus/Request.h"
#include "console/BridgeHooks.h"
#include "console/forms/SendDataForm.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>

using namespace std::chrono_literals;
using nwbroker::All;
using nwbroker::Broker;
using nwbroker::Last;
using nwbroker::Reader;
using nwconsole::Bridged;
using nwconsole::Console;
using nwtest::CountOf;

namespace {

class BridgeIntegration : public ::testing::Test {
public:
    BridgeIntegration() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
    }
    void writeIni(int port, const std::string &more = {}) {
        std::ofstream(dir.file("nodewarden.ini"))
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << port << "\nbase_topic = nw\n"
            << more;
    }
    // Devices known from before: online in the registry, silent on the line.
    void addKnown(const std::string &mac, const std::string &addr) {
        nw::CDbConnection db;
        ASSERT_GE(nw::sql::ConnectRegistry(db, registry), 0);
        nw::sql::InsertDevice(db, mac, "known " + mac, addr, "Yard");
        nw::sql::UpdateReported(db, addr, 2, 1, mac);
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
};

// A payload's "key":"2026-12-13T19:55:44.000Z" in seconds since the
// epoch, or -1 when it has none.
std::time_t StampOf(const std::string &payload, const std::string &key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = payload.find(start);
    if (at == std::string::npos)
        return -1;
    tm stamp{};
    if (!::strptime(payload.c_str() + at + start.size(), "%Y-%m-%dT%H:%M:%S", &stamp))
        return -1;
    return ::timegm(&stamp);
}

// The retained device topics a reader holds (non-empty payloads).
std::set<std::string> deviceTopics(const Last &last) {
    std::set<std::string> out;
    for (const auto &[topic, payload] : last)
        if (topic.starts_with("nw/device/") && !payload.empty())
            out.insert(topic);
    return out;
}

TEST_F(BridgeIntegration, SweepPublishesEverythingAndEndMarksOnlyTheSilent) {
    addKnown("00AA000000000001", "901");
    addKnown("00AA000000000002", "902");
    nwsim::CoordSim sim({"--nodes", "20", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Broker broker(dir.path());
    Reader reader(broker.port());
    writeIni(broker.port());
    const std::time_t started = std::time(nullptr);
    Bridged b(ports, registry, dir.path().string());
    b.enter();

    // 20 reporting nodes and the two silent known ones: device and
    // availability each; the bridge itself online and managing.
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        const auto configs = std::count_if(l.begin(), l.end(), [](const auto &entry) {
            return entry.first.starts_with("homeassistant/");
        });
        // Two entities per node, three of the bridge's own.
        return deviceTopics(l).size() == 44 && configs == 2 * 22 + 3 && l.count("nw/bridge/link") &&
               l.at("nw/bridge/link").find("managing") != std::string::npos;
    })) << ::testing::PrintToString(reader.last());
    Last last = reader.last();
    // The precise clock, as the stamps are: time() reads a coarse one that
    // may still be in the last second.
    const std::time_t read = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_EQ(last["nw/bridge/state"], "online");
    EXPECT_NE(last["nw/network"].find(R"("sweep":"running")"), std::string::npos);
    for (const nwsim::Node &n : sim.nodes()) {
        SCOPED_TRACE(n.mac);
        EXPECT_EQ(last["nw/device/" + n.mac + "/availability"], "online");
        EXPECT_NE(last["nw/device/" + n.mac].find(R"("online":true)"), std::string::npos);
        // Seen now by the date, not by the time since some start.
        const std::time_t seen = StampOf(last["nw/device/" + n.mac], "last_seen");
        EXPECT_GE(seen, started) << last["nw/device/" + n.mac];
        EXPECT_LE(seen, read);
    }
    EXPECT_EQ(last["nw/device/00AA000000000001/availability"], "online"); // as stored
    EXPECT_NE(
        last["homeassistant/binary_sensor/nw/00AA000000000001/config"].find(
            R"("device":{"identifiers":["nw_00AA000000000001"],"name":"known 00AA000000000001")"),
        std::string::npos)
        << last["homeassistant/binary_sensor/nw/00AA000000000001/config"];

    // The end-of-sweep marking: offline for the silent two, nothing for the rest.
    const std::size_t before = reader.all().size();
    b.endSweep();
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("nw/network") &&
               l.at("nw/network").find(R"("sweep":"done")") != std::string::npos;
    }));
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> after;
    for (const auto &m : reader.all())
        after.push_back(m.topic + "=" + (m.topic.ends_with("availability") ? m.payload : ""));
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{
                         "nw/device/00AA000000000001/availability=offline",
                         "nw/device/00AA000000000001=",
                         "nw/device/00AA000000000002/availability=offline",
                         "nw/device/00AA000000000002=",
                         "nw/network=",
                     }));
    EXPECT_NE(reader.last()["nw/network"].find(R"("listed":22,"online":20)"), std::string::npos);
}

TEST_F(BridgeIntegration, BrokerRestartGetsTheWholeStateBack) {
    addKnown("00AA000000000001", "901");
    Broker broker(dir.path());
    auto reader = std::make_unique<Reader>(broker.port());
    writeIni(broker.port(), "discovery = false\n");
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(reader->waitFor([](const Last &l, const All &) {
        return deviceTopics(l).size() == 2 && l.count("nw/bridge/state");
    }));

    // Killed and started again without persistence: every retained topic
    // was lost with it.
    broker.stop(SIGKILL);
    reader.reset();
    ASSERT_TRUE(b.c.waitFor(
        [&] { return b.c.frame->log().text().find("消息总线连接失败(") != std::string::npos; }));
    broker.start();
    Reader fresh(broker.port());
    ASSERT_TRUE(fresh.waitFor(
        [](const Last &l, const All &) {
            return deviceTopics(l).size() == 2 && l.count("nw/bridge/state") &&
                   l.at("nw/bridge/state") == "online" && l.count("nw/bridge/link") &&
                   l.count("nw/network");
        },
        30s))
        << ::testing::PrintToString(fresh.last());
    const std::string log = b.log();
    EXPECT_EQ(CountOf(log, "消息总线已连接 mqtt://127.0.0.1:" + std::to_string(broker.port())), 2)
        << log;
    EXPECT_EQ(CountOf(log, "消息总线连接失败("), 1) << log;
}

TEST_F(BridgeIntegration, RefusedConnectionIsOneLineThenConnects) {
    const int port = nwbroker::freePort();
    writeIni(port);
    Bridged b(ports, registry, dir.path().string());
    // Attempts after 1, 2 and 4 s: still one line.
    std::this_thread::sleep_for(3500ms);
    std::string log = b.log();
    EXPECT_EQ(CountOf(log, "消息总线连接失败("), 1) << log;
    EXPECT_NE(log.find("消息总线连接失败(Connection refused)，稍后重试"), std::string::npos) << log;
    // The console works meanwhile: its commands run as before.
    EXPECT_TRUE(b.c.on([&] { return b.c.frame->IsCommandEnabled(nw::ID_ENTER_COMM_MANAGE); }));

    Broker broker(dir.path(), port);
    Reader reader(port);
    ASSERT_TRUE(b.c.waitFor(
        [&] {
            return b.c.frame->log().text().find("消息总线已连接 mqtt://127.0.0.1:" +
                                                std::to_string(port)) != std::string::npos;
        },
        70s));
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("nw/bridge/state") && l.at("nw/bridge/state") == "online";
    }));
    EXPECT_EQ(CountOf(b.log(), "消息总线连接失败("), 1);
}

TEST_F(BridgeIntegration, WrongPasswordIsOneLine) {
    const std::string pwfile = dir.file("broker.passwd");
    ASSERT_EQ(
        std::system(("mosquitto_passwd -b -c " + pwfile + " desk right >/dev/null 2>&1").c_str()),
        0);
    ::chmod(pwfile.c_str(), 0600);
    Broker broker(dir.path(), 0, "password_file " + pwfile + "\n");
    std::ofstream(dir.file("pw")) << "wrong\n";
    ::chmod(dir.file("pw").c_str(), 0600);
    writeIni(broker.port(), "username = desk\npassword_file = pw\n");
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.c.waitFor(
        [&] { return b.c.frame->log().text().find("消息总线连接失败(") != std::string::npos; }));
    std::this_thread::sleep_for(3500ms);
    const std::string log = b.log();
    EXPECT_EQ(CountOf(log, "消息总线连接失败("), 1) << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos); // never the secret
    EXPECT_EQ(CountOf(log, "消息总线已连接"), 0);
}

TEST_F(BridgeIntegration, HostileMacYieldsNoWildcardTopic) {
    addKnown("a/+/#", "901");
    addKnown("$x y", "902");
    Broker broker(dir.path());
    Reader reader(broker.port());
    writeIni(broker.port());
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(
        reader.waitFor([](const Last &l, const All &) { return deviceTopics(l).size() == 4; }));
    for (const auto &[topic, payload] : reader.last()) {
        SCOPED_TRACE(topic);
        EXPECT_EQ(topic.find_first_of("+#"), std::string::npos);
    }
    EXPECT_TRUE(reader.last().count("nw/device/A%2F%2B%2F%23/availability"));
    EXPECT_TRUE(reader.last().count("nw/device/%24X%20Y"));
}

TEST_F(BridgeIntegration, OffByDefault) {
    Bridged b(ports, registry, dir.path().string());
    EXPECT_EQ(b.bridge, nullptr);
    EXPECT_EQ(b.log().find("消息总线"), std::string::npos);
    std::ofstream(dir.file("nodewarden.ini")) << "[mqtt]\nurl=mqtt://h:1\ncommands=perhaps\n";
    Bridged bad(ports, registry, dir.path().string());
    EXPECT_EQ(bad.bridge, nullptr);
    EXPECT_EQ(CountOf(bad.log(), "[mqtt] commands "), 1) << bad.log();
}

// The child of the last-will test: a console with its bridge, until killed.
TEST(BridgeChild, RunUntilKilled) {
    const char *folder = std::getenv("NW_BRIDGE_CHILD");
    if (!folder)
        GTEST_SKIP() << "run by LastWillOnKill only";
    const std::string dir = folder;
    Bridged b(dir + "/ports", dir + "/Nodeward.mdb", dir);
    for (;;)
        std::this_thread::sleep_for(1s);
}

TEST_F(BridgeIntegration, LastWillOnKill) {
    Broker broker(dir.path());
    Reader reader(broker.port());
    writeIni(broker.port());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("NW_BRIDGE_CHILD", dir.path().c_str(), 1);
        ::execl("/proc/self/exe", "child", "--gtest_filter=BridgeChild.RunUntilKilled",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("nw/bridge/state") && l.at("nw/bridge/state") == "online";
    }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.at("nw/bridge/state") == "offline"; }));
}

TEST_F(BridgeIntegration, CleanExitSaysOffline) {
    Broker broker(dir.path());
    Reader reader(broker.port());
    writeIni(broker.port());
    {
        Bridged b(ports, registry, dir.path().string());
        ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
            return l.count("nw/bridge/state") && l.at("nw/bridge/state") == "online";
        })) << b.log()
            << ::testing::PrintToString(reader.last());
    }
    EXPECT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.at("nw/bridge/state") == "offline"; }, 5s));
}

} // namespace
