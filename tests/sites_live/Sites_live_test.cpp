// The sites followed as an operator would: real gateways on the coordinator
// simulator publishing into a real Mosquitto, and the sites client reading
// them on a loop of its own. A gateway killed with SIGKILL, started again,
// the broker restarted; a send request to one site; hostile publishers.

#include "bus/Payloads.h"
#include "bus/Request.h"
#include "bus/Topic.h"
#include "integration/CommManagerConsole.h"
#include "platform/ThreadLoop.h"
#include "sites/SitesClient.h"
#include "support/GatewayProcess.h"
#include "support/Mosquitto.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace nw::sites;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNodes = 6;

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

using Gateway = nwgateway::GatewayProcess;

// One site: a registry, a simulated coordinator and its gateway's settings.
struct SiteBench {
    // `label` is the site name the gateway publishes in its bridge/info.
    SiteBench(const std::filesystem::path &root, const std::string &name, int brokerPort,
              bool commands, const std::string &label = {})
        : data((root / name).string()), ports((root / (name + "-ports")).string()),
          base("nodewarden/" + name),
          sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"}) {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(data + "/Nodeward.mdb", 3);
        sim.linkInto(ports, 3);
        std::ofstream(data + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << brokerPort << "\nbase_topic = " << base
            << "\nclient_id = gw-" << name
            << "\nsite_name = " << (label.empty() ? "Site " + name : label)
            << "\ndiscovery = false\ncommands = " << (commands ? "true" : "false") << "\n";
    }
    // nodewarden-gateway in the site's data folder; SIGKILL at the end.
    void start() {
        gateway = std::make_unique<Gateway>(std::vector<std::string>{"--data", data, "--quiet"},
                                            ports, data);
    }

    // MAC -> (name, network address) as the registry holds them. The
    // gateway writes the file meanwhile: a read that meets its lock waits
    // for it, and one that fails says why rather than listing nothing.
    std::map<std::string, std::pair<std::string, int>> registry() const {
        std::map<std::string, std::pair<std::string, int>> rows;
        sqlite3 *db = nullptr;
        std::string error;
        if (sqlite3_open_v2((data + "/Nodeward.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 30000);
            sqlite3_stmt *st = nullptr;
            int rc = sqlite3_prepare_v2(db, "SELECT IEEEAddr, DeviceName, NetAddr FROM DeviceInfo",
                                        -1, &st, nullptr);
            if (rc == SQLITE_OK)
                while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                    rows[reinterpret_cast<const char *>(sqlite3_column_text(st, 0))] = {
                        reinterpret_cast<const char *>(sqlite3_column_text(st, 1)),
                        std::atoi(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)))};
            if (rc != SQLITE_DONE)
                error = sqlite3_errmsg(db);
            sqlite3_finalize(st);
        } else {
            error = "cannot open the registry";
        }
        sqlite3_close(db);
        if (!error.empty())
            throw std::runtime_error("reading " + data + "/Nodeward.mdb: " + error);
        return rows;
    }

    std::string data, ports, base;
    nwsim::CoordSim sim;
    std::unique_ptr<Gateway> gateway;
};

// The sites client on a loop thread of its own; the test reads the model
// through the loop and keeps every alert and send result it was told.
class Follower {
public:
    // No hold by default: each change is told at once.
    explicit Follower(int port, std::string topics = "nodewarden/+", int holdS = 0) {
        loop.start();
        std::string ini = "[sites]\nurl = mqtt://127.0.0.1:" + std::to_string(port) +
                          "\ntopics = " + topics + "\nalert_hold = " + std::to_string(holdS) + "\n";
        auto parsed = ParseSitesConfig(ini, "sites-test");
        if (!parsed.config)
            throw std::runtime_error(parsed.error);
        loop.send([&] {
            client = std::make_unique<SitesClient>(*parsed.config, loop,
                                                   [this](const std::string &line) {
                                                       std::lock_guard lock(mutex);
                                                       logs.push_back(line);
                                                   });
            client->onChanges = [this](const Changes &c) {
                std::lock_guard lock(mutex);
                for (const Alert &a : c.alerts)
                    alerts.push_back({a.line, Clock::now()});
                for (const SendResult &r : c.results)
                    results.push_back(r);
            };
            client->start();
        });
    }
    ~Follower() {
        loop.send([&] { client.reset(); });
    }
    template <class F> auto on(F f) {
        decltype(f()) out{};
        loop.send([&] { out = f(); });
        return out;
    }
    // A site's state as the window shows it: online, devices online/listed.
    std::tuple<int, std::int64_t, std::int64_t> state(const std::string &base) {
        return on([&] {
            const Site *s = client->model().site(base);
            if (!s || !s->visible())
                return std::tuple<int, std::int64_t, std::int64_t>{-1, 0, 0};
            return std::tuple<int, std::int64_t, std::int64_t>{s->confirmed() ? 1 : 0,
                                                               s->onlineCount(), s->listed()};
        });
    }
    bool hasAlert(const std::string &text) {
        std::lock_guard lock(mutex);
        for (const auto &a : alerts)
            if (a.first == text)
                return true;
        return false;
    }

    nw::ThreadLoop loop;
    std::unique_ptr<SitesClient> client;
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> alerts;
    std::vector<SendResult> results;
    std::vector<std::string> logs;
};

// Publishes only once its connection is up (a publish before it is lost).
void connected(nwbroker::Reader &pub) {
    for (int i = 0; i < 100; ++i) {
        pub.publish("probe/sites-test", "1");
        if (pub.waitFor([](const nwbroker::Last &l,
                           const nwbroker::All &) { return l.count("probe/sites-test") != 0; },
                        100ms))
            return;
    }
    throw std::runtime_error("the test's publisher did not connect");
}

class SitesLive : public ::testing::Test {
public:
    nwtest::TempDir dir;
    nwbroker::Broker broker{dir.path()};
};

} // namespace

TEST_F(SitesLive, GatewaysKilledRestartedAndTheBrokerRestarted) {
    SiteBench north(dir.path(), "north", broker.port(), false);
    SiteBench south(dir.path(), "south", broker.port(), false);
    north.start();
    south.start();
    Follower f(broker.port());
    using S = std::tuple<int, std::int64_t, std::int64_t>;
    const S whole{1, kNodes, kNodes};
    ASSERT_TRUE(waitUntil(
        [&] { return f.state(north.base) == whole && f.state(south.base) == whole; }, 30s))
        << ::testing::PrintToString(f.state(north.base)) << " "
        << ::testing::PrintToString(f.state(south.base));

    // Each site's list is its own registry, name and address.
    // The gateway publishes a device as it writes it: the registry's commit
    // may come a moment after the topic.
    for (SiteBench *s : {&north, &south}) {
        std::map<std::string, std::pair<std::string, int>> rows, listed;
        waitUntil(
            [&] {
                rows = s->registry();
                listed = f.on([&] {
                    std::map<std::string, std::pair<std::string, int>> out;
                    for (const auto &[key, d] : f.client->model().site(s->base)->devices)
                        out[d.info.mac] = {d.info.name, d.info.netAddr};
                    return out;
                });
                return rows.size() == std::size_t(kNodes) && listed == rows;
            },
            10s);
        EXPECT_EQ(listed, rows);
        EXPECT_EQ(rows.size(), std::size_t(kNodes));
    }

    // kill -9: the broker publishes the will as the connection drops.
    const auto killed = Clock::now();
    south.gateway->kill();
    ASSERT_TRUE(waitUntil([&] { return std::get<0>(f.state(south.base)) == 0; }, 10s));
    EXPECT_LT(Clock::now() - killed, 2s);
    // Told once it has had its moment to be grouped with others.
    EXPECT_TRUE(
        waitUntil([&] { return f.hasAlert("站点 Site south (nodewarden/south) 离线"); }, 5s));
    EXPECT_EQ(std::get<0>(f.state(north.base)), 1);
    // Started again, it comes back by itself.
    south.start();
    ASSERT_TRUE(waitUntil([&] { return std::get<0>(f.state(south.base)) == 1; }, 20s));
    EXPECT_TRUE(
        waitUntil([&] { return f.hasAlert("站点 Site south (nodewarden/south) 恢复在线"); }, 5s));

    // The broker restarted without its store: everyone reconnects and the
    // sites are whole again without anybody doing anything.
    broker.stop(SIGKILL);
    std::this_thread::sleep_for(300ms);
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return f.client->isConnected(); }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] { return f.state(north.base) == whole && f.state(south.base) == whole; }, 60s));
}

TEST_F(SitesLive, SendRequestReachesTheRightSiteAndIsAnswered) {
    // Each gateway names its site and says whether it takes commands in its
    // own bridge/info; nothing else publishes there.
    SiteBench north(dir.path(), "north", broker.port(), true, "North");
    SiteBench south(dir.path(), "south", broker.port(), false, "South");
    north.start();
    south.start();
    Follower f(broker.port());
    ASSERT_TRUE(waitUntil(
        [&] {
            return f.on([&] {
                const Site *n = f.client->model().site(north.base);
                const Site *s = f.client->model().site(south.base);
                return n && s && n->info && s->info && n->commands() && !s->commands() &&
                       n->label() == "North" && s->label() == "South" &&
                       n->devices.size() == std::size_t(kNodes) && n->link == "managing";
            });
        },
        30s));
    EXPECT_EQ(f.on([&] { return SitesModel::Name(*f.client->model().site(north.base)); }),
              "North (nodewarden/north)");
    const int addr = north.sim.nodes().front().netAddr;
    const auto id = f.on([&] { return f.client->send(north.base, addr, false, "hello-north"); });
    // Queued first, then the coordinator's outcome.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(f.mutex);
            return !f.results.empty() && f.results.back().final();
        },
        20s));
    {
        std::lock_guard lock(f.mutex);
        ASSERT_EQ(f.results.size(), 2u);
        EXPECT_EQ(f.results[0].state, SendResult::State::Queued);
        EXPECT_EQ(f.results[0].place, 1);
        EXPECT_EQ(f.results[1].id, id);
        EXPECT_TRUE(f.results[1].ok) << f.results[1].text;
        f.results.clear();
    }
    EXPECT_TRUE(north.sim.waitFor([](const auto &t) {
        return nwsim::joined(t, "rx").find("hello-north") != std::string::npos;
    }));
    EXPECT_EQ(nwsim::joined(south.sim.transcript(), "rx").find("hello-north"), std::string::npos);

    // A site that says it takes no commands is sent nothing: the window
    // refuses at once, and the site would refuse it too (commands_disabled,
    // checked with a publisher of its own), with its reason; nothing
    // reaches its coordinator.
    EXPECT_EQ(f.on([&] { return f.client->send(south.base, addr, false, "hello-south"); }), 0u);
    nwbroker::Reader pub(broker.port());
    connected(pub);
    pub.publish(south.base + "/request/send",
                R"({"netaddr": 1, "text": "hello-south", "transaction": "s-1"})");
    ASSERT_TRUE(pub.waitFor([&](const nwbroker::Last &l, const nwbroker::All &) {
        const auto it = l.find(south.base + "/response/send");
        return it != l.end() && it->second.find("s-1") != std::string::npos;
    }));
    EXPECT_NE(pub.last()[south.base + "/response/send"].find(nw::bus::kCodeCommandsDisabled),
              std::string::npos);
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.results.empty());
    EXPECT_EQ(nwsim::joined(south.sim.transcript(), "rx").find("hello-south"), std::string::npos);
}

TEST_F(SitesLive, HostilePublishersCostOnlyTheirMessages) {
    Follower f(broker.port());
    nwbroker::Reader pub(broker.port());
    connected(pub);
    ASSERT_TRUE(waitUntil([&] { return f.client->isConnected(); }, 10s));
    const std::string site = "nodewarden/x";
    const std::vector<std::pair<std::string, std::string>> junk = {
        {site + "/bridge/state", "ONLINE"},
        {site + "/bridge/info", "{\"site\": \"\xff\xfe\"}"},
        {site + "/bridge/info", "{\"site\": \"" + std::string(100000, 'a') + "\"}"},
        {site + "/network", "{\"listed\": 1e999}"},
        {site + "/network", std::string(2 << 20, '[')},
        {site + "/device/%00", "{\"mac\": [1]}"},
        {site + "/device/AA/availability", "maybe"},
        {site + "/device/" + std::string(1000, 'A'), "{}"},
        {site + "/response/send", "{\"status\":\"ok\",\"transaction\":\"forged\"}"},
    };
    for (const auto &[topic, payload] : junk)
        pub.publish(topic, payload, true);
    // Then the real thing, which must come through whole.
    pub.publish(site + "/bridge/state", "online", true);
    pub.publish(site + "/bridge/info", R"({"site":"X\u0007Site","commands":false})", true);
    pub.publish(
        site + "/device/00124B0000000001",
        R"({"mac":"00124B0000000001","name":"n","netaddr":5,"group":"g","type":2,"online":true,"last_seen":null})",
        true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return f.on([&] {
                const Site *s = f.client->model().site(site);
                return s && s->visible() && s->info && s->devices.size() == 1;
            });
        },
        10s));
    EXPECT_EQ(f.on([&] { return f.client->model().site(site)->label(); }), "X Site");
    EXPECT_EQ(f.on([&] { return f.client->model().site(site)->network.has_value(); }), false);
    EXPECT_EQ(f.on([&] { return f.client->model().sites().size(); }), 1u);
}

// The window's own connection: the broker killed (the connection drops) and
// frozen (SIGSTOP: nothing drops, nothing comes). Either way every site
// reads unknown within 5 s, one alert says so; the broker restarted without
// its store holds less, and the window's picture is then exactly that.
TEST_F(SitesLive, OwnConnectionLostFrozenAndReconciled) {
    nwbroker::Reader pub(broker.port());
    connected(pub);
    const auto publishSite = [&](const std::string &base, int devices) {
        pub.publish(base + "/bridge/state", "online", true);
        for (int i = 0; i < devices; ++i) {
            const std::string mac = "00124B00000000" + std::to_string(10 + i);
            pub.publish(base + "/device/" + mac,
                        R"({"mac":")" + mac + R"(","name":"n","netaddr":1,"online":true})", true);
        }
    };
    publishSite("nodewarden/a", 3);
    publishSite("nodewarden/b", 1);
    pub.publish("probe/sites-test", "2");
    ASSERT_TRUE(pub.waitFor([](const nwbroker::Last &l, const nwbroker::All &) {
        return l.count("probe/sites-test") && l.at("probe/sites-test") == "2";
    }));
    Follower f(broker.port());
    const auto unknown = [&] {
        return f.on([&] {
            const auto sites = f.client->model().sites();
            return sites.size() == 2 && std::all_of(sites.begin(), sites.end(),
                                                    [](const Site *s) { return s->unknown(); });
        });
    };
    const auto devices = [&](const std::string &base) {
        return f.on([&] {
            const Site *s = f.client->model().site(base);
            return s && s->visible() && !s->unknown() ? std::int64_t(s->devices.size())
                                                      : std::int64_t(-1);
        });
    };
    ASSERT_TRUE(waitUntil([&] { return devices("nodewarden/a") == 3; }, 20s));
    ASSERT_TRUE(
        waitUntil([&] { return f.on([&] { return f.client->reconciledCount(); }) == 1; }, 20s));
    const std::string lostLine = "与站点消息服务器的连接中断：各站点的状态未知";
    const std::string backLine = "与站点消息服务器的连接已恢复";
    const auto count = [&](const std::string &line) {
        std::lock_guard lock(f.mutex);
        return std::count_if(f.alerts.begin(), f.alerts.end(),
                             [&](const auto &a) { return a.first == line; });
    };

    // Frozen: the connection stays up, the marker stops coming back.
    auto t0 = Clock::now();
    broker.signal(SIGSTOP);
    ASSERT_TRUE(waitUntil(unknown, 20s));
    const auto frozenMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_LT(frozenMs, 5s);
    EXPECT_TRUE(waitUntil([&] { return count(lostLine) == 1; }, 5s));
    EXPECT_EQ(f.on([&] { return f.client->model().totals().sitesOnline; }), 0);
    broker.signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return devices("nodewarden/a") == 3; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return count(backLine) == 1; }, 10s));

    // Killed: the connection drops.
    t0 = Clock::now();
    broker.stop(SIGKILL);
    ASSERT_TRUE(waitUntil(unknown, 20s));
    const auto killedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_LT(killedMs, 5s);
    EXPECT_TRUE(waitUntil([&] { return count(lostLine) == 2; }, 5s));

    // Started again without its store, and a site publishing less than
    // before: device 12 deleted, site b retired meanwhile.
    const std::size_t before = f.on([&] { return f.client->reconciledCount(); });
    broker.start();
    t0 = Clock::now();
    nwbroker::Reader pub2(broker.port());
    connected(pub2);
    pub2.publish("nodewarden/a/bridge/state", "online", true);
    for (int i = 0; i < 2; ++i) {
        const std::string mac = "00124B00000000" + std::to_string(10 + i);
        pub2.publish("nodewarden/a/device/" + mac,
                     R"({"mac":")" + mac + R"(","name":"n","netaddr":1,"online":true})", true);
    }
    std::optional<Clock::time_point> seenConnected, seenReconciled;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto [up, done] = f.on([&] {
                return std::pair(f.client->isConnected(), f.client->reconciledCount() > before);
            });
            if (up && !seenConnected)
                seenConnected = Clock::now();
            if (done && !seenReconciled)
                seenReconciled = Clock::now();
            return done && devices("nodewarden/a") == 2;
        },
        30s));
    const auto reconcileMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(*seenReconciled - t0);
    const auto afterConnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        *seenReconciled - seenConnected.value_or(*seenReconciled));
    EXPECT_EQ(devices("nodewarden/b"), -1);
    EXPECT_EQ(f.on([&] { return f.client->model().sites().size(); }), 1u);
    EXPECT_EQ(f.on([&] { return f.client->model().totals().devices; }), 2);
    ASSERT_TRUE(waitUntil([&] { return count(backLine) == 2; }, 10s));
    std::printf("own connection: frozen -> unknown %lld ms, killed -> unknown %lld ms, "
                "restarted -> reconciled %lld ms (%lld ms after the connection was seen)\n",
                static_cast<long long>(frozenMs.count()), static_cast<long long>(killedMs.count()),
                static_cast<long long>(reconcileMs.count()),
                static_cast<long long>(afterConnectMs.count()));
}

// A broker whose ACL refuses the client's marker: said once in the log, the
// sites known all the same (nothing removed on a guess), and a dropped
// connection still makes them unknown.
TEST_F(SitesLive, MarkerRefusedByTheBrokersAcl) {
    std::ofstream(dir.path() / "acl") << "topic readwrite nodewarden/#\ntopic readwrite probe/#\n";
    nwbroker::Broker strict(
        dir.path(), 0, "allow_anonymous true\nacl_file " + (dir.path() / "acl").string() + "\n");
    nwbroker::Reader pub(strict.port());
    connected(pub);
    pub.publish("nodewarden/a/bridge/state", "online", true);
    Follower f(strict.port());
    const auto known = [&] {
        return f.on([&] {
            const Site *s = f.client->model().site("nodewarden/a");
            return s && s->visible() && !s->unknown();
        });
    };
    const auto said = [&] {
        std::lock_guard lock(f.mutex);
        return std::count_if(f.logs.begin(), f.logs.end(), [](const std::string &l) {
            return l.find("nodewarden-sites/readback/sites-test") != std::string::npos;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return said() == 1; }, 30s));
    EXPECT_TRUE(known());
    // Quiet, but no silence is taken for a loss where the marker never comes.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(known());
    EXPECT_EQ(said(), 1);
    strict.stop(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !known(); }, 10s));
}

// A command to a remote site runs once or not at all, and the window shows
// which. Each case: a site (its gateway on the simulator) and the window on
// their brokers, something done to the path around the send, how often the
// frame reached the coordinator (the simulator's transcript) and what the
// window showed, in order (Q: queued; then the outcome; "" before anything:
// refused at once).
TEST_F(SitesLive, RequestRunsOnceOrNotAtAllAndTheWindowShowsWhich) {
    using State = SendResult::State;
    enum class Path {
        BrokerKilledBeforeTheSend, // the window refuses; the broker is back 6 s later
        BrokerFrozenAtTheSend,     // SIGSTOP as it is sent, SIGCONT 6 s later
        UplinkFrozenPastDeadline,  // the site's bridged broker frozen 12 s
        PublishedTwice,            // the request as it travelled, published again
        QueueFullCoordinatorSlow,  // 31 requests before it, 700 ms per reply
        SiteOfflineWhileItWaits,   // its gateway killed while it is queued
    };
    const struct {
        const char *name;
        Path path;
        int frames;
        std::vector<std::string> shown;
    } cases[] = {
        {"broker killed before the send", Path::BrokerKilledBeforeTheSend, 0, {}},
        {"broker stopped at the send, back 6 s later", Path::BrokerFrozenAtTheSend, 1, {"Q", "ok"}},
        {"bridged uplink down, back after the deadline",
         Path::UplinkFrozenPastDeadline,
         0,
         {"Q?", "expired"}},
        {"the same transaction published twice", Path::PublishedTwice, 1, {"Q", "ok"}},
        {"queue full, coordinator slow", Path::QueueFullCoordinatorSlow, 0, {"Q", "expired"}},
        {"site offline while it waits", Path::SiteOfflineWhileItWaits, 0, {"Q", "no answer"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = dir.path() / ("case" + std::to_string(++n));
        std::filesystem::create_directories(root);
        // The bridged case: the site's own broker, bridged to the centre as
        // an installation does it (QoS 1 both ways, as Mosquitto bridges
        // speak 3.1.1 and lose the message expiry).
        std::optional<nwbroker::Broker> centre, siteBroker;
        centre.emplace(root);
        if (c.path == Path::UplinkFrozenPastDeadline) {
            std::filesystem::create_directories(root / "site");
            siteBroker.emplace(
                root / "site", 0,
                "connection centre\naddress 127.0.0.1:" + std::to_string(centre->port()) +
                    "\nremote_clientid bridge-north\ntopic nodewarden/# both 1\n"
                    "restart_timeout 1 1\nkeepalive_interval 60\n",
                true);
        }
        nwbroker::Broker &gatewayBroker = siteBroker ? *siteBroker : *centre;
        SiteBench north(root, "north", gatewayBroker.port(), true, "North");
        north.start();
        Follower f(centre->port());
        ASSERT_TRUE(waitUntil(
            [&] {
                return f.on([&] {
                    const Site *s = f.client->model().site(north.base);
                    return s && s->devices.size() == std::size_t(kNodes) && s->link == "managing" &&
                           !f.client->sendBlocked(*s);
                });
            },
            40s));
        const int addr = north.sim.nodes()[1].netAddr;
        const std::string data = "case-" + std::to_string(n);
        const std::string frame = "AT+TXA=" + std::to_string(addr) + "," + data + "\r\n";
        nwbroker::Reader raw(gatewayBroker.port());
        connected(raw);
        const auto rawRequest = [&](int i) {
            raw.publish(north.base + "/request/send", R"({"netaddr": )" + std::to_string(addr) +
                                                          R"(, "text": "fill)" + std::to_string(i) +
                                                          R"("})");
        };

        // Before the send.
        if (c.path == Path::BrokerKilledBeforeTheSend) {
            centre->stop(SIGKILL);
            ASSERT_TRUE(
                waitUntil([&] { return !f.on([&] { return f.client->isConnected(); }); }, 10s));
        } else if (c.path == Path::BrokerFrozenAtTheSend) {
            centre->signal(SIGSTOP);
        } else if (c.path == Path::UplinkFrozenPastDeadline) {
            siteBroker->signal(SIGSTOP);
        } else if (c.path == Path::QueueFullCoordinatorSlow) {
            north.sim.command("reply-delay 700");
            for (int i = 0; i < 31; ++i)
                rawRequest(i);
            ASSERT_TRUE(north.sim.waitFor([](const auto &t) {
                return nwsim::joined(t, "rx").find(",fill0\r\n") != std::string::npos;
            }));
        } else if (c.path == Path::SiteOfflineWhileItWaits) {
            north.sim.command("silent on");
            rawRequest(0);
            ASSERT_TRUE(north.sim.waitFor([](const auto &t) {
                return nwsim::joined(t, "rx").find(",fill0\r\n") != std::string::npos;
            }));
        }

        const auto sentAt = Clock::now();
        const std::uint64_t id =
            f.on([&] { return f.client->send(north.base, addr, false, data); });
        const auto shown = [&] {
            std::vector<SendResult> out;
            std::lock_guard lock(f.mutex);
            for (const SendResult &r : f.results)
                if (r.id == id)
                    out.push_back(r);
            return out;
        };
        const auto finished = [&] {
            const auto s = shown();
            return !s.empty() && s.back().final();
        };

        // After it.
        if (c.path == Path::BrokerKilledBeforeTheSend) {
            EXPECT_EQ(id, 0u);
            std::this_thread::sleep_for(6s);
            centre->start();
            ASSERT_TRUE(
                waitUntil([&] { return f.on([&] { return f.client->isConnected(); }); }, 30s));
            std::this_thread::sleep_for(3s); // nothing left to go out now
        } else if (c.path == Path::BrokerFrozenAtTheSend) {
            std::this_thread::sleep_for(6s);
            centre->signal(SIGCONT);
        } else if (c.path == Path::UplinkFrozenPastDeadline) {
            std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(kRequestTtlMs) + 2s);
            siteBroker->signal(SIGCONT);
        } else if (c.path == Path::PublishedTwice) {
            // What the window published, as libmosquitto sends it again
            // after a reconnection.
            std::optional<nwbroker::Reader::Msg> request;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const auto &m : raw.all())
                        if (m.topic == north.base + "/request/send")
                            request = m;
                    return request.has_value();
                },
                10s));
            raw.publish(request->topic, request->payload);
        } else if (c.path == Path::SiteOfflineWhileItWaits) {
            ASSERT_TRUE(waitUntil([&] { return !shown().empty(); }, 10s));
            north.gateway->kill();
        }
        if (id != 0) {
            ASSERT_TRUE(waitUntil(finished, 40s));
            std::this_thread::sleep_for(2s); // nothing more comes
        }

        std::vector<std::string> words;
        for (const SendResult &r : shown()) {
            switch (r.state) {
            case State::Queued:
                words.push_back("Q");
                break;
            case State::Ok:
                words.push_back("ok");
                break;
            case State::Error:
                words.push_back(r.code);
                break;
            case State::Expired:
                words.push_back("expired");
                break;
            case State::NoAnswer:
                words.push_back("no answer");
                break;
            }
            EXPECT_FALSE(r.late) << r.text;
        }
        // A frozen uplink may hold the queued word back with the request.
        std::vector<std::string> expected = c.shown;
        if (!expected.empty() && expected[0] == "Q?") {
            expected.erase(expected.begin());
            if (!words.empty() && words[0] == "Q")
                expected.insert(expected.begin(), "Q");
        }
        EXPECT_EQ(words, expected);
        const std::string rx = nwsim::joined(north.sim.transcript(), "rx");
        int frames = 0;
        for (std::size_t at = rx.find(frame); at != std::string::npos; at = rx.find(frame, at + 1))
            ++frames;
        EXPECT_EQ(frames, c.frames)
            << nwsim::escapeBytes(rx.substr(rx.size() > 400 ? rx.size() - 400 : 0));
        std::printf("case %-45s frames %d shown", c.name, frames);
        for (const auto &w : words)
            std::printf(" %s", w.c_str());
        std::printf("\n");
    }
}

// A site's bridge speaking every second, then falling silent (its broker's
// link hung: the broker keeps its retained "online"): the window shows it
// out of contact within three periods and says so once; a retained alive
// stamped long ago is out of contact at once; an alive that skips numbers
// asks the site to publish again.
TEST_F(SitesLive, SilentSiteIsOutOfContactWhateverItsRetainedWords) {
    nwbroker::Reader pub(broker.port());
    connected(pub);
    const std::string live = "nodewarden/live", old = "nodewarden/old";
    const std::int64_t birth = 1'797'000'000'000;
    const auto aliveAt = [&](const std::string &base, std::int64_t seq,
                             std::chrono::system_clock::time_point at) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        pub.publish(
            base + "/bridge/alive",
            nw::bus::Write(nw::bus::AlivePayload{birth, seq, 1, nw::bus::IsoTime(ms), true}), true);
    };
    pub.publish(old + "/bridge/state", "online", true);
    aliveAt(old, 40, std::chrono::system_clock::now() - 10min);
    pub.publish(live + "/bridge/state", "online", true);
    pub.publish(live + "/device/00124B0000000001",
                R"({"mac":"00124B0000000001","name":"n","netaddr":1,"online":true})", true);
    aliveAt(live, 0, std::chrono::system_clock::now());
    // All of it retained at the broker before the window subscribes.
    pub.publish("probe/sites-test", "3");
    ASSERT_TRUE(pub.waitFor([](const nwbroker::Last &l, const nwbroker::All &) {
        return l.count("probe/sites-test") && l.at("probe/sites-test") == "3";
    }));
    Follower f(broker.port());
    const auto shown = [&](const std::string &base) {
        return f.on([&] {
            const Site *s = f.client->model().site(base);
            return s ? s->shown() : Shown::None;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return shown(live) == Shown::Online; }, 20s));
    EXPECT_EQ(shown(old), Shown::NoContact);
    EXPECT_FALSE(f.hasAlert("站点 nodewarden/old 失联")); // known so when we looked: no news

    // Speaking every second keeps it online.
    std::int64_t seq = 0;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(1s);
        aliveAt(live, ++seq, std::chrono::system_clock::now());
        EXPECT_EQ(shown(live), Shown::Online);
    }
    // Then nothing: the retained "online" and alive stay at the broker.
    const auto last = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return shown(live) == Shown::NoContact; }, 20s));
    const auto flagged = Clock::now() - last;
    ASSERT_TRUE(waitUntil([&] { return f.hasAlert("站点 nodewarden/live 失联"); }, 10s));
    const auto told = Clock::now() - last;
    EXPECT_EQ(f.on([&] { return f.client->model().totals().devicesOnline; }), 0);
    // A stale "online" forwarded late changes nothing (read once the site
    // published after it is).
    pub.publish(live + "/bridge/state", "online", true);
    pub.publish("nodewarden/after/bridge/state", "online", true);
    ASSERT_TRUE(waitUntil([&] { return shown("nodewarden/after") == Shown::Online; }, 10s));
    EXPECT_EQ(shown(live), Shown::NoContact);
    // The site again, numbers skipped on the way: back, and asked for all.
    seq += 5;
    aliveAt(live, seq, std::chrono::system_clock::now());
    ASSERT_TRUE(waitUntil([&] { return shown(live) == Shown::Online; }, 10s));
    EXPECT_TRUE(pub.waitFor([&](const nwbroker::Last &l, const nwbroker::All &) {
        return l.count(live + "/request/rebirth") != 0;
    }));
    EXPECT_TRUE(waitUntil([&] { return f.hasAlert("站点 nodewarden/live 恢复联系"); }, 10s));
    {
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(
            std::count_if(f.alerts.begin(), f.alerts.end(),
                          [](const auto &a) { return a.first == "站点 nodewarden/live 失联"; }),
            1);
    }
    std::printf("period 1 s: out of contact %lld ms after the last alive, alert %lld ms after\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(flagged).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(told).count()));
}
