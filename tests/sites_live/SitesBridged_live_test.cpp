// Sites behind a bridge: each site's gateway on the site's own Mosquitto,
// bridged to a central one, the sites client reading the centre. Whatever
// breaks between them (the site broker killed or hung, the centre restarted
// without its store, a device deleted while the link was down) the window
// never shows a silent site online, and shows the site whole again once it
// speaks. A window started after all of it shows the same.

#include "integration/CommManagerConsole.h"
#include "platform/ThreadLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "sites/SitesClient.h"
#include "support/BridgedBrokers.h"
#include "support/GatewayProcess.h"
#include "support/Mosquitto.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace nw::sites;
using Clock = std::chrono::steady_clock;
using nwgateway::waitUntil;

namespace {

constexpr int kNodes = 6;
// The gateway's heartbeat period, short so a silence shows within seconds.
constexpr int kPeriodS = 1;
// How late a silence may be flagged and still pass: the promised three
// periods, one more for where the last heartbeat fell, and room for a slow
// machine. The times themselves are printed.
constexpr auto kFlagBound = std::chrono::seconds(3 * kPeriodS + kPeriodS) + 6s;

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// One site: a registry, a simulated coordinator with the nodes of a network
// file, and its gateway publishing to the site's broker.
class SiteGateway {
public:
    // `firstMac`: the number the MACs of its nodes start from.
    SiteGateway(const std::filesystem::path &root, const std::string &name, int brokerPort,
                int nodes = kNodes, std::string base = {}, const std::string &more = {},
                int firstMac = 1)
        : data((root / name).string()), ports((root / (name + "-ports")).string()),
          base(base.empty() ? "nodewarden/" + name : std::move(base)) {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(data + "/Nodeward.mdb", 3);
        for (int i = 0; i < nodes; ++i) {
            char mac[17];
            std::snprintf(mac, sizeof mac, "00124B%010X", i + firstMac);
            macs.push_back(mac);
        }
        writeIni(brokerPort, "gw-" + name, more);
        newSim();
    }
    // What `more` says comes after the defaults, and wins.
    void writeIni(int brokerPort, const std::string &clientId, const std::string &more = {}) {
        std::ofstream(data + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << brokerPort << "\nbase_topic = " << base
            << "\nclient_id = " << clientId << "\nsite_name = Site " << base
            << "\ndiscovery = false\nalive_period = " << kPeriodS << "\n"
            << more;
    }
    // The coordinator with the nodes of `macs`, on com3 of the ports folder.
    void newSim() {
        sim.reset();
        const std::string file = data + "/network.txt";
        std::ofstream out(file);
        for (std::size_t i = 0; i < macs.size(); ++i)
            out << macs[i] << " " << (i == 0 ? 0 : 1000 + i) << " " << (i == 0 ? 0 : 1)
                << " online\n";
        out.close();
        sim = std::make_unique<nwsim::CoordSim>(
            std::vector<std::string>{"--network", file, "--report-gap", "0"});
        sim->linkInto(ports, 3);
    }
    void start() {
        gateway = std::make_unique<nwgateway::GatewayProcess>(
            std::vector<std::string>{"--data", data, "--quiet"}, ports, data);
    }
    // Gone from the registry and from the air, while the gateway is stopped:
    // cleanly (SIGTERM: its last word says it stopped), or killed.
    void forget(std::size_t count, bool crash = false) {
        if (gateway && !crash) {
            ::kill(gateway->pid, SIGTERM);
            if (!gateway->wait(10s))
                throw std::runtime_error("the gateway did not stop on SIGTERM");
        }
        gateway.reset();
        nw::CDbConnection db;
        nw::sql::ConnectRegistry(db, data + "/Nodeward.mdb");
        for (std::size_t i = 0; i < count; ++i) {
            gone.insert(macs.back());
            nw::sql::DeleteDevice(db, macs.back());
            macs.pop_back();
        }
        newSim();
    }

    std::string data, ports, base;
    std::vector<std::string> macs;
    std::set<std::string> gone;
    std::unique_ptr<nwsim::CoordSim> sim;
    std::unique_ptr<nwgateway::GatewayProcess> gateway;
};

// What the window shows of a site: its state and its devices' counts.
struct Row {
    enum State { Absent, Online, Offline, Unknown, NoContact } state = Absent;
    std::int64_t online = 0, listed = 0;
    bool operator==(const Row &) const = default;
};

void PrintTo(const Row &s, std::ostream *os) {
    static const char *names[] = {"absent", "online", "offline", "unknown", "no contact"};
    *os << names[s.state] << " " << s.online << "/" << s.listed;
}

// The sites client on a loop thread of its own, as the console runs it;
// every alert it told is kept with its time.
class Window {
public:
    explicit Window(int port, int holdS = 0, std::string topics = "nodewarden/+") {
        static std::atomic<int> windows{0};
        loop.start();
        const std::string ini = "[sites]\nurl = mqtt://127.0.0.1:" + std::to_string(port) +
                                "\ntopics = " + topics + "\nalert_hold = " + std::to_string(holdS) +
                                "\n";
        // Two windows on one broker each need an id of their own.
        auto parsed = ParseSitesConfig(ini, "sites-bridged-" + std::to_string(++windows));
        if (!parsed.config)
            throw std::runtime_error(parsed.error);
        loop.send([&] {
            client =
                std::make_unique<SitesClient>(*parsed.config, loop, [](const std::string &) {});
            client->onChanges = [this](const Changes &c) {
                std::lock_guard lock(mutex);
                for (const Alert &a : c.alerts)
                    alerts.push_back(a);
            };
            client->start();
        });
    }
    ~Window() {
        loop.send([&] { client.reset(); });
    }
    template <class F> auto on(F f) {
        decltype(f()) out{};
        loop.send([&] { out = f(); });
        return out;
    }
    Row shown(const std::string &base) {
        return on([&] {
            const Site *s = client->model().site(base);
            Row out;
            if (!s)
                return out;
            switch (s->shown()) {
            case Shown::None:
                return out;
            case Shown::Online:
                out.state = Row::Online;
                break;
            case Shown::Offline:
                out.state = Row::Offline;
                break;
            case Shown::NoContact:
                out.state = Row::NoContact;
                break;
            case Shown::Unknown:
                out.state = Row::Unknown;
                break;
            }
            // The window gives no count for a site it cannot confirm.
            out.online = s->confirmed() ? s->onlineCount() : 0;
            out.listed = s->listed();
            return out;
        });
    }
    std::set<std::string> macs(const std::string &base) {
        return on([&] {
            std::set<std::string> out;
            if (const Site *s = client->model().site(base))
                for (const auto &[key, d] : s->devices)
                    out.insert(d.info.mac);
            return out;
        });
    }
    // Alerts about `base` that say something went wrong.
    std::size_t badAlerts(const std::string &base) {
        std::lock_guard lock(mutex);
        return std::count_if(alerts.begin(), alerts.end(),
                             [&](const Alert &a) { return a.base == base && a.bad; });
    }

    nw::ThreadLoop loop;
    std::unique_ptr<SitesClient> client;
    std::mutex mutex;
    std::vector<Alert> alerts;
};

// One row of the table: what breaks, what mends it, and what the site's
// gateway does meanwhile.
struct Break {
    const char *name;
    // The window's own connection goes (the centre itself restarted), rather
    // than the site going silent behind a centre that stays up.
    bool ownConnection;
    std::function<void(nwbroker::BridgedBrokers &)> cut;
    std::function<void(nwbroker::BridgedBrokers &, SiteGateway &)> whileDown;
    std::function<void(nwbroker::BridgedBrokers &, SiteGateway &)> mend;
};

void PrintTo(const Break &b, std::ostream *os) {
    *os << b.name;
}

class SitesBridged : public ::testing::TestWithParam<Break> {
public:
    nwtest::TempDir dir;
};

} // namespace

TEST_P(SitesBridged, SilentSiteNeverShownOnline) {
    const Break &c = GetParam();
    nwbroker::BridgedBrokers brokers(dir.path());
    ASSERT_TRUE(brokers.waitBridged());
    SiteGateway gw(dir.path(), "north", brokers.site.port());
    gw.start();
    Window window(brokers.centre.port());
    const Row whole{Row::Online, kNodes, kNodes};
    ASSERT_TRUE(waitUntil([&] { return window.shown(gw.base) == whole; }, 60s))
        << ::testing::PrintToString(window.shown(gw.base)) << gw.gateway->stdoutText();
    ASSERT_EQ(window.badAlerts(gw.base), 0u);

    const auto t0 = Clock::now();
    c.cut(brokers);
    if (c.ownConnection) {
        // Nothing is known from the centre while it is away: unknown, not online.
        ASSERT_TRUE(
            waitUntil([&] { return window.shown(gw.base).state == Row::Unknown; }, kFlagBound));
        const long long lostMs = msSince(t0);
        std::cout << "[ figures  ] " << c.name << ": window's own loss shown after " << lostMs
                  << " ms\n";
        RecordProperty("own_loss_shown_ms", std::to_string(lostMs));
    } else {
        ASSERT_TRUE(
            waitUntil([&] { return window.shown(gw.base).state == Row::NoContact; }, kFlagBound))
            << ::testing::PrintToString(window.shown(gw.base));
        const long long flaggedMs = msSince(t0);
        std::cout << "[ figures  ] " << c.name << ": silent site flagged after " << flaggedMs
                  << " ms\n";
        RecordProperty("silent_flagged_ms", std::to_string(flaggedMs));
        // Its devices count nowhere as online, and it was said once.
        EXPECT_EQ(window.shown(gw.base).online, 0);
        EXPECT_EQ(window.on([&] { return window.client->model().totals().devicesOnline; }), 0);
        EXPECT_EQ(window.on([&] { return window.client->model().totals().sitesOnline; }), 0);
        std::this_thread::sleep_for(std::chrono::seconds(2 * kPeriodS));
        EXPECT_EQ(window.badAlerts(gw.base), 1u);
        EXPECT_EQ(window.shown(gw.base).state, Row::NoContact);

        // A window started now meets only the centre's retained copy, and
        // never shows it online either.
        const auto t1 = Clock::now();
        Window late(brokers.centre.port());
        ASSERT_TRUE(waitUntil(
            [&] {
                const Row s = late.shown(gw.base);
                EXPECT_NE(s.state, Row::Online) << msSince(t1) << " ms after it started";
                return s.state == Row::NoContact &&
                       late.on([&] { return late.client->reconciledCount(); }) > 0;
            },
            kFlagBound))
            << ::testing::PrintToString(late.shown(gw.base));
        std::cout << "[ figures  ] " << c.name << ": a window started meanwhile shows it "
                  << ::testing::PrintToString(late.shown(gw.base)) << " after " << msSince(t1)
                  << " ms\n";
    }
    if (c.whileDown)
        c.whileDown(brokers, gw);

    const auto t2 = Clock::now();
    const std::size_t reconciled = window.on([&] { return window.client->reconciledCount(); });
    c.mend(brokers, gw);
    const Row back{Row::Online, std::int64_t(gw.macs.size()), std::int64_t(gw.macs.size())};
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto macs = window.macs(gw.base);
            return window.shown(gw.base) == back &&
                   macs == std::set<std::string>(gw.macs.begin(), gw.macs.end());
        },
        60s))
        << ::testing::PrintToString(window.shown(gw.base)) << " "
        << ::testing::PrintToString(window.macs(gw.base));
    std::cout << "[ figures  ] " << c.name << ": whole again " << msSince(t2)
              << " ms after it was mended";
    if (c.ownConnection) {
        EXPECT_GT(window.on([&] { return window.client->reconciledCount(); }), reconciled);
        std::cout << " (reconciled with the centre's picture)";
    }
    std::cout << "\n";

    // A window started after all of it sees the same, and no deleted device.
    Window late(brokers.centre.port());
    ASSERT_TRUE(waitUntil([&] { return late.shown(gw.base) == back; }, 30s))
        << ::testing::PrintToString(late.shown(gw.base));
    EXPECT_EQ(late.macs(gw.base), window.macs(gw.base));
    for (const std::string &mac : gw.gone)
        EXPECT_EQ(late.macs(gw.base).count(mac), 0u) << mac;
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, SitesBridged,
    ::testing::Values(
        Break{"SiteBrokerKilled", false, [](nwbroker::BridgedBrokers &b) { b.site.stop(SIGKILL); },
              nullptr, [](nwbroker::BridgedBrokers &b, SiteGateway &) { b.site.start(); }},
        // It holds its connections open and answers nothing: the centre
        // notices only by its keepalive, and keeps everything retained.
        Break{"SiteBrokerFrozen", false,
              [](nwbroker::BridgedBrokers &b) { b.site.signal(SIGSTOP); },
              // Until the centre has given the bridge up (its will: "0"), so
              // the link comes back as a new connection.
              [](nwbroker::BridgedBrokers &b, SiteGateway &) {
                  nwbroker::Reader state(b.centre.port(), 1, b.stateTopic());
                  ASSERT_TRUE(state.waitFor(
                      [&](const nwbroker::Last &l, const nwbroker::All &) {
                          return l.count(b.stateTopic()) && l.at(b.stateTopic()) == "0";
                      },
                      30s));
              },
              [](nwbroker::BridgedBrokers &b, SiteGateway &) { b.site.signal(SIGCONT); }},
        Break{"CentreRestartedWithoutItsStore", true,
              [](nwbroker::BridgedBrokers &b) { b.centre.stop(SIGKILL); }, nullptr,
              [](nwbroker::BridgedBrokers &b, SiteGateway &) { b.centre.start(); }},
        // The gateway is stopped meanwhile and the device deleted from its
        // registry. The site broker restarts empty and the bridge hands it
        // the centre's retained copy of the deleted device; the gateway,
        // started once the bridge is up (as a rebooted site PC starts them),
        // has to clear it as its own leftover.
        Break{"DeviceDeletedWhileTheLinkIsDown", false,
              [](nwbroker::BridgedBrokers &b) { b.site.stop(SIGKILL); },
              [](nwbroker::BridgedBrokers &, SiteGateway &gw) { gw.forget(1, true); },
              [](nwbroker::BridgedBrokers &b, SiteGateway &gw) {
                  b.site.start();
                  ASSERT_TRUE(b.waitBridged());
                  gw.start();
              }}),
    [](const ::testing::TestParamInfo<Break> &info) { return std::string(info.param.name); });

namespace {

using nwbroker::All;
using nwbroker::Last;

// Device topics (device/<MAC>) of `base` that the broker holds, by MAC.
std::set<std::string> heldDevices(const Last &l, const std::string &base) {
    std::set<std::string> out;
    const std::string prefix = base + "/device/";
    for (const auto &[topic, payload] : l)
        if (!payload.empty() && topic.rfind(prefix, 0) == 0 &&
            topic.find('/', prefix.size()) == std::string::npos)
            out.insert(topic.substr(prefix.size()));
    return out;
}

// Home Assistant configs the broker holds for `base`'s entities (those that
// go unavailable with its bridge state): topic -> unique id.
std::map<std::string, std::string> heldConfigs(const Last &l, const std::string &base) {
    std::map<std::string, std::string> out;
    for (const auto &[topic, payload] : l) {
        if (payload.empty() || topic.rfind("homeassistant/", 0) != 0)
            continue;
        const auto j = nlohmann::json::parse(payload, nullptr, false);
        if (j.is_object() && j.value("availability_topic", "") == base + "/bridge/state")
            out[topic] = j.value("unique_id", "");
    }
    return out;
}

std::set<std::string> asSet(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

class SitesLiveTopology : public ::testing::Test {
public:
    nwtest::TempDir dir;
};

} // namespace

// Two gateways started on one base by mistake: each says so in its log, and
// neither takes the other's devices for its own leftovers and clears them,
// not even when it connects again.
TEST_F(SitesLiveTopology, TwoGatewaysOnOneBase) {
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port(), 0);
    const std::string base = "nodewarden/shared";
    SiteGateway a(dir.path(), "a", broker.port(), kNodes, base);
    SiteGateway b(dir.path(), "b", broker.port(), kNodes, base, {}, 0x100);
    const auto both = [&] {
        std::set<std::string> all = asSet(a.macs);
        all.merge(asSet(b.macs));
        return all;
    };
    a.start();
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) { return heldDevices(l, base) == asSet(a.macs); }, 60s));
    b.start();
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) { return heldDevices(l, base) == both(); }, 60s))
        << ::testing::PrintToString(heldDevices(reader.last(), base));
    // The operator's log line, as each gateway writes it.
    const std::string warning = "另一个程序也在基础主题" + base + "上发布";
    const auto warned = [&](SiteGateway &gw) {
        return gw.gateway->stdoutText().find(warning) != std::string::npos;
    };
    EXPECT_TRUE(waitUntil([&] { return warned(a) && warned(b); }, 30s))
        << a.gateway->stdoutText() << "\n---\n"
        << b.gateway->stdoutText();

    // Each connects again, reading the other's topics back as it does.
    for (SiteGateway *gw : {&a, &b}) {
        gw->gateway.reset();
        gw->start();
        ASSERT_TRUE(waitUntil([&] { return warned(*gw); }, 30s)) << gw->gateway->stdoutText();
        std::this_thread::sleep_for(std::chrono::seconds(2 * kPeriodS));
        EXPECT_EQ(heldDevices(reader.last(), base), both());
    }
    for (const auto &m : reader.all()) {
        if (m.topic.rfind(base + "/device/", 0) == 0) {
            EXPECT_FALSE(m.payload.empty()) << m.topic << " was cleared";
        }
    }
}

// Bases that differ only by '/' and '_' are two sites, down to Home
// Assistant's ids: neither site's discovery takes the other's place.
TEST_F(SitesLiveTopology, BasesDifferingBySlashAndUnderscore) {
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port(), 0);
    const std::string slash = "nodewarden/a/b", underscore = "nodewarden/a_b";
    SiteGateway s(dir.path(), "slash", broker.port(), kNodes, slash, "discovery = true\n");
    SiteGateway u(dir.path(), "underscore", broker.port(), kNodes, underscore,
                  "discovery = true\n");
    s.start();
    u.start();
    Window window(broker.port(), 0, "nodewarden/+, nodewarden/+/+");
    const Row whole{Row::Online, kNodes, kNodes};
    ASSERT_TRUE(waitUntil(
        [&] { return window.shown(slash) == whole && window.shown(underscore) == whole; }, 60s))
        << ::testing::PrintToString(window.shown(slash)) << " "
        << ::testing::PrintToString(window.shown(underscore));
    // Per node two configs (connectivity, last seen), plus the bridge's own.
    const auto configsOf = [&](const std::string &base) {
        return heldConfigs(reader.last(), base);
    };
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) {
            return heldConfigs(l, slash).size() >= 2 * std::size_t(kNodes) &&
                   heldConfigs(l, underscore).size() >= 2 * std::size_t(kNodes);
        },
        30s))
        << configsOf(slash).size() << " " << configsOf(underscore).size();
    std::this_thread::sleep_for(std::chrono::seconds(2 * kPeriodS));
    const auto cs = configsOf(slash), cu = configsOf(underscore);
    std::set<std::string> ids;
    for (const auto &m : {cs, cu})
        for (const auto &[topic, id] : m) {
            EXPECT_FALSE(id.empty()) << topic;
            EXPECT_TRUE(ids.insert(id).second) << "unique id " << id << " twice";
        }
    for (const auto &[topic, id] : cs)
        EXPECT_EQ(cu.count(topic), 0u) << topic << " for both sites";
    EXPECT_EQ(window.on([&] { return window.client->model().sites().size(); }), 2u);
}

// A site of 1 500 devices, restarted without 20 of them and with discovery
// turned off: the 20 device topics go from the centre (through the bridge,
// which carries the base topic only), every discovery config goes from the
// site's broker (where the site's Home Assistant reads them), and the other
// devices stay.
TEST_F(SitesLiveTopology, LargeSiteRestartedSmallerWithoutDiscovery) {
    constexpr int kLarge = 1500, kDropped = 20;
    nwbroker::BridgedBrokers brokers(dir.path());
    ASSERT_TRUE(brokers.waitBridged());
    nwbroker::Reader centre(brokers.centre.port(), 0);
    nwbroker::Reader site(brokers.site.port(), 0);
    SiteGateway gw(dir.path(), "large", brokers.site.port(), kLarge, {}, "discovery = true\n");
    const auto missing = [&] {
        std::string out;
        const auto held = heldDevices(site.last(), gw.base);
        for (const std::string &mac : gw.macs)
            if (!held.count(mac))
                out += " " + mac;
        return out.empty() ? out : "; missing" + out;
    };
    const auto counts = [&] {
        return std::to_string(heldDevices(centre.last(), gw.base).size()) +
               " devices on the centre, " +
               std::to_string(heldDevices(site.last(), gw.base).size()) + " devices and " +
               std::to_string(heldConfigs(site.last(), gw.base).size()) + " configs on the site" +
               missing();
    };
    gw.start();
    ASSERT_TRUE(site.waitFor(
        [&](const Last &l, const All &) {
            return heldDevices(l, gw.base).size() == std::size_t(kLarge) &&
                   heldConfigs(l, gw.base).size() >= 2 * std::size_t(kLarge);
        },
        120s))
        << counts();
    ASSERT_TRUE(centre.waitFor(
        [&](const Last &l, const All &) {
            return heldDevices(l, gw.base).size() == std::size_t(kLarge);
        },
        60s))
        << counts();

    gw.forget(kDropped);
    gw.writeIni(brokers.site.port(), "gw-large", "discovery = false\n");
    const auto t0 = Clock::now();
    gw.start();
    ASSERT_TRUE(site.waitFor(
        [&](const Last &l, const All &) {
            return heldConfigs(l, gw.base).empty() && heldDevices(l, gw.base) == asSet(gw.macs);
        },
        120s))
        << counts();
    ASSERT_TRUE(centre.waitFor(
        [&](const Last &l, const All &) { return heldDevices(l, gw.base) == asSet(gw.macs); }, 60s))
        << counts();
    std::cout << "[ figures  ] " << kDropped << " devices and " << 2 * kLarge << " configs cleared "
              << msSince(t0) << " ms after the gateway started again\n";
    for (const std::string &mac : gw.gone) {
        EXPECT_EQ(centre.last()[gw.base + "/device/" + mac], "") << mac;
        EXPECT_EQ(centre.last()[gw.base + "/device/" + mac + "/availability"], "") << mac;
    }
}

// More junk bases than the window keeps sites (plain network and device
// messages, never a bridge's word) cost the real site nothing.
TEST_F(SitesLiveTopology, JunkBasesThenARealSite) {
    constexpr std::size_t kJunk = kMaxSites + 1;
    nwbroker::Broker broker(dir.path());
    Window window(broker.port());
    ASSERT_TRUE(waitUntil([&] { return window.client->isConnected(); }, 20s));
    {
        nwbroker::Reader junk(broker.port(), 0, "nwprobe/junk");
        for (int i = 0;
             i < 100 &&
             !junk.waitFor([](const Last &l, const All &) { return l.count("nwprobe/junk") != 0; },
                           100ms);
             ++i)
            junk.publish("nwprobe/junk", "1");
        for (std::size_t i = 0; i < kJunk; ++i) {
            const std::string base = "nodewarden/junk" + std::to_string(i);
            junk.publish(base + "/network", R"({"listed":1,"online":1})", true);
            junk.publish(base + "/device/00124B0000000001",
                         R"({"mac":"00124B0000000001","name":"n","netaddr":1,"online":true})",
                         true);
        }
        junk.publish("nwprobe/junk", "2");
        ASSERT_TRUE(junk.waitFor(
            [](const Last &l, const All &) {
                return l.count("nwprobe/junk") && l.at("nwprobe/junk") == "2";
            },
            60s));
    }
    SiteGateway gw(dir.path(), "real", broker.port());
    const auto t0 = Clock::now();
    gw.start();
    const Row whole{Row::Online, kNodes, kNodes};
    ASSERT_TRUE(waitUntil([&] { return window.shown(gw.base) == whole; }, 60s))
        << ::testing::PrintToString(window.shown(gw.base));
    std::cout << "[ figures  ] the real site shown whole " << msSince(t0)
              << " ms after its gateway started, behind " << kJunk << " junk bases\n";
    EXPECT_EQ(window.on([&] { return window.client->model().sites().size(); }), 1u);
    // And a window that meets all of it retained at once.
    Window late(broker.port());
    ASSERT_TRUE(waitUntil([&] { return late.shown(gw.base) == whole; }, 60s))
        << ::testing::PrintToString(late.shown(gw.base));
    EXPECT_EQ(late.on([&] { return late.client->model().sites().size(); }), 1u);
}

// The gateway killed and started again at once (as a service manager
// restarts it), a device deleted in between: its own last heartbeat, still
// recent on the broker, is no other program, and the deleted device goes.
TEST_F(SitesLiveTopology, GatewayKilledAndRestartedAtOnce) {
    nwbroker::Broker broker(dir.path());
    nwbroker::Reader reader(broker.port());
    SiteGateway gw(dir.path(), "north", broker.port());
    gw.start();
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) { return heldDevices(l, gw.base) == asSet(gw.macs); },
        60s));
    gw.forget(1, true);
    const auto t0 = Clock::now();
    gw.start();
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) { return heldDevices(l, gw.base) == asSet(gw.macs); },
        kFlagBound + 10s))
        << ::testing::PrintToString(heldDevices(reader.last(), gw.base)) << "\n"
        << gw.gateway->stdoutText();
    std::cout << "[ figures  ] the deleted device cleared " << msSince(t0)
              << " ms after the gateway started again\n";
}
