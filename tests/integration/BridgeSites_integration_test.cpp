// The bridge's identity and delivery against a real Mosquitto broker: what
// it clears at a connection, sites that share a broker, Home Assistant
// coming back, messages the library refuses, the newest payload winning,
// stopping while the network hangs, the back-off against a client with the
// same id, and client certificates.

#include "BridgedConsole.h"
#include "support/Mosquitto.h"

#include "bridge/BridgeClient.h"
#include "console/BridgeHooks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

using namespace std::chrono_literals;
using nwbroker::All;
using nwbroker::Broker;
using nwbroker::Last;
using nwbroker::Reader;

namespace {

constexpr const char *kMac = "00AA000000000001";

// A site: a console with its bridge.
using Site = nwconsole::Bridged;

class BridgeSites : public ::testing::Test {
public:
    BridgeSites() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
        nw::CDbConnection db;
        nw::sql::ConnectRegistry(db, registry);
        nw::sql::InsertDevice(db, kMac, "Lamp", "901", "Yard");
    }
    void writeIni(const std::string &folder, int port, const std::string &more) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << port << "\n"
            << more;
    }
    // Retained messages somebody left on the broker, there before we come.
    void seed(Reader &reader, const nw::bus::Messages &held) {
        for (const auto &m : held)
            reader.publish(m.topic, m.payload, true);
        ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
            return std::all_of(held.begin(), held.end(),
                               [&](const auto &m) { return l.count(m.topic); });
        }));
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
};

std::size_t indexOf(const All &all, const std::string &topic, const std::string &payload) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].topic == topic && all[i].payload == payload)
            return i;
    return all.size();
}

// At a connection the bridge clears what it left before and no longer owns
// (a device deleted while it was away, a topic written in another case, the
// earlier layout of a config), configs before state topics, and leaves
// other programs' topics alone. With discovery turned off every config of
// its own goes. bridge/info tells who publishes.
TEST_F(BridgeSites, ClearsWhatItNoLongerOwns) {
    Broker broker(dir.path());
    Reader reader(broker.port());
    const std::string gone = "00AA0000000000FF";
    const std::string others = "homeassistant/binary_sensor/lamp/config";
    seed(reader,
         {
             {"nw/device/" + gone, "{}", true},
             {"nw/device/" + gone + "/availability", "online", true},
             {"nw/device/00aa000000000001", "{}", true},
             {"homeassistant/binary_sensor/nodewarden_" + gone + "/config",
              R"({"state_topic":"nw/device/)" + gone + R"(/availability"})", true},
             {"homeassistant/sensor/nw/" + gone + "_last_seen/config", "{}", true},
             {others, R"({"state_topic":"other/lamp"})", true},
             // The listed device's config of the earlier layout.
             {"homeassistant/binary_sensor/nodewarden_" + std::string(kMac) + "/config",
              R"({"state_topic":"nw/device/)" + std::string(kMac) + R"(/availability"})", true},
         });
    const std::string folder = dir.path().string();
    writeIni(folder, broker.port(), "base_topic = nw\n");
    const std::time_t started = std::time(nullptr);
    Site site(ports, registry, folder);
    const auto cleared = [&](const Last &l) {
        return l.at("nw/device/" + gone).empty() &&
               l.at("nw/device/" + gone + "/availability").empty() &&
               l.at("nw/device/00aa000000000001").empty() &&
               l.at("homeassistant/binary_sensor/nodewarden_" + gone + "/config").empty() &&
               l.at("homeassistant/sensor/nw/" + gone + "_last_seen/config").empty();
    };
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return cleared(l) && l.count("nw/device/" + std::string(kMac)) &&
               l.count("homeassistant/binary_sensor/nw/" + std::string(kMac) + "/config");
    })) << ::testing::PrintToString(reader.last());
    EXPECT_NE(reader.last()[others], "");
    const All all = reader.all();
    // The earlier config goes before the current one (same unique id) comes.
    const std::string earlier =
        "homeassistant/binary_sensor/nodewarden_" + std::string(kMac) + "/config";
    const std::string current = "homeassistant/binary_sensor/nw/" + std::string(kMac) + "/config";
    const auto firstCurrent = std::find_if(all.begin(), all.end(), [&](const auto &m) {
        return m.topic == current && !m.payload.empty();
    });
    EXPECT_LT(indexOf(all, earlier, ""), static_cast<std::size_t>(firstCurrent - all.begin()));
    EXPECT_LT(indexOf(all, "homeassistant/binary_sensor/nodewarden_" + gone + "/config", ""),
              indexOf(all, "nw/device/" + gone, ""));

    const auto info = nlohmann::json::parse(reader.last()["nw/bridge/info"]);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(info.at("site"), host);
    EXPECT_EQ(info.at("program"), "window");
    EXPECT_EQ(info.at("commands"), false);
    EXPECT_FALSE(info.at("version").get<std::string>().empty());
    tm stamp{};
    ASSERT_TRUE(
        ::strptime(info.at("started").get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%S", &stamp));
    EXPECT_LE(::timegm(&stamp), started); // the program started before the test's bridge

    // Discovery off, with a site name, as the gateway: its configs go.
    writeIni(folder, broker.port(), "base_topic = nw\ndiscovery = false\nsite_name = 北区\n");
    site.c.on([&] {
        nw::ReattachBridge(site.bridge, *site.c.frame, site.c.manager.get(), folder,
                           nw::bridge::kProgramGateway);
    });
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.at("homeassistant/binary_sensor/nw/" + std::string(kMac) + "/config").empty() &&
               l.at("homeassistant/sensor/nw/" + std::string(kMac) + "_last_seen/config").empty() &&
               l.at("homeassistant/sensor/nw/bridge_online/config").empty() &&
               l.at("nw/bridge/info").find("gateway") != std::string::npos;
    })) << ::testing::PrintToString(reader.last());
    const auto info2 = nlohmann::json::parse(reader.last()["nw/bridge/info"]);
    EXPECT_EQ(info2.at("site"), "北区");
    EXPECT_NE(reader.last()["nw/device/" + std::string(kMac)], "");
    EXPECT_NE(reader.last()[others], "");
}

// The broker's leftovers can come back before the registry was read: what
// is listed is then not yet known, and nothing listed is cleared.
TEST_F(BridgeSites, LeftoversWaitForTheRegistry) {
    Broker broker(dir.path());
    Reader reader(broker.port());
    const std::string device = "nw/device/" + std::string(kMac);
    const std::string config = "homeassistant/binary_sensor/nw/" + std::string(kMac) + "/config";
    seed(reader, {{device, "{}", true}, {config, "{}", true}, {"nw/device/GONE", "{}", true}});
    const std::string folder = dir.path().string();
    writeIni(folder, broker.port(), "base_topic = nw\n");
    nwconsole::Console c(ports, registry);
    std::unique_ptr<nw::BridgeAttachment> bridge;
    c.on([&] { bridge = nw::AttachBridge(*c.frame, c.manager.get(), folder); });
    ASSERT_TRUE(c.waitFor([&] { return bridge->bridge().client().isConnected(); }));
    std::this_thread::sleep_for(500ms); // its reading back is over
    c.on([&] { c.frame->ReloadDeviceList(); });
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.at("nw/device/GONE").empty() && l.at(config).find("Lamp") != std::string::npos;
    })) << ::testing::PrintToString(reader.last());
    for (const auto &m : reader.all()) {
        if (m.topic == device || m.topic == config) {
            EXPECT_FALSE(m.payload.empty()) << m.topic;
        }
    }
    c.on([&] { bridge.reset(); });
}

// A site larger than the broker's queue for one client (Mosquitto holds
// 1000 QoS 1 messages by default): the bridge still reads back every
// leftover and clears every device the registry no longer lists.
TEST_F(BridgeSites, ReadsBackMoreLeftoversThanTheBrokerQueues) {
    Broker broker(dir.path());
    Reader reader(broker.port(), 0);
    nw::bus::Messages held;
    for (int i = 0; i < 1500; ++i) {
        char mac[17];
        std::snprintf(mac, sizeof mac, "00BB%012X", i);
        held.push_back({"nw/device/" + std::string(mac), "{}", true});
        held.push_back({"nw/device/" + std::string(mac) + "/availability", "online", true});
    }
    seed(reader, held);
    const std::string folder = dir.path().string();
    writeIni(folder, broker.port(), "base_topic = nw\n");
    Site site(ports, registry, folder);
    const auto left = [&](const Last &l) {
        return std::count_if(held.begin(), held.end(),
                             [&](const auto &m) { return !l.at(m.topic).empty(); });
    };
    // The listed device is published as well: the bridge is past its read-back.
    EXPECT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) {
            return left(l) == 0 && l.count("nw/device/" + std::string(kMac));
        },
        60s));
    EXPECT_EQ(left(reader.last()), 0);
}

// Two sites list the same MAC: two devices in Home Assistant; one site
// deleting it leaves the other's.
TEST_F(BridgeSites, TwoSitesOneMacAreTwoDevices) {
    Broker broker(dir.path());
    Reader reader(broker.port());
    const std::string north = dir.file("north"), south = dir.file("south");
    writeIni(north, broker.port(), "base_topic = nw/north\n");
    writeIni(south, broker.port(), "base_topic = nw/south\nstatus_topic = hass/status\n");
    Site site(ports, registry, north);
    std::unique_ptr<nw::BridgeAttachment> southBridge;
    site.c.on([&] {
        southBridge = nw::AttachBridge(*site.c.frame, site.c.manager.get(), south);
        site.c.frame->ReloadDeviceList();
    });
    const std::string northConfig =
        "homeassistant/binary_sensor/nw_north/" + std::string(kMac) + "/config";
    const std::string southConfig =
        "homeassistant/binary_sensor/nw_south/" + std::string(kMac) + "/config";
    ASSERT_TRUE(reader.waitFor(
        [&](const Last &l, const All &) { return l.count(northConfig) && l.count(southConfig); }));
    const auto n = nlohmann::json::parse(reader.last()[northConfig]);
    const auto s = nlohmann::json::parse(reader.last()[southConfig]);
    EXPECT_NE(n.at("unique_id"), s.at("unique_id"));
    EXPECT_NE(n.at("device").at("identifiers"), s.at("device").at("identifiers"));

    // Home Assistant says it is back on the status topic the site names:
    // that site's discovery goes out again.
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("nw/north/bridge/info") && l.count("nw/south/bridge/info");
    }));
    std::this_thread::sleep_for(500ms); // both connections' snapshots are out
    reader.forget();
    reader.publish("hass/status", "online");
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) { return l.count(southConfig); }));
    EXPECT_FALSE(reader.last().count(northConfig));

    // The south site goes; the north one deletes the device.
    site.c.on([&] { southBridge.reset(); });
    {
        nw::CDbConnection db;
        nw::sql::ConnectRegistry(db, registry);
        nw::sql::DeleteDevice(db, kMac);
    }
    site.c.on([&] { site.c.frame->ReloadDeviceList(); });
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count(northConfig) && l.at(northConfig).empty();
    }));
    Reader fresh(broker.port());
    ASSERT_TRUE(fresh.waitFor([&](const Last &l, const All &) { return l.count(southConfig); }));
    EXPECT_NE(fresh.last()[southConfig], "");
    EXPECT_FALSE(fresh.last().count(northConfig));
}

nw::bridge::BridgeConfig clientConfig(int port, const std::string &id) {
    nw::bridge::BridgeConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.baseTopic = "nw";
    c.clientId = id;
    return c;
}

class Logs {
public:
    void add(const std::string &line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

template <class P> bool eventually(P pred, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A message the library will never take is dropped with one line and holds
// up nothing; of many payloads of one topic, handed over while the network
// thread pumps too, the broker ends with the newest.
TEST(BridgeDelivery, RefusedDroppedAloneNewestWins) {
    nwtest::TempDir dir;
    Broker broker(dir.path());
    Reader reader(broker.port());
    Logs logs;
    nw::bridge::BridgeClient client(clientConfig(broker.port(), "delivery"),
                                    {[&](const std::string &l) { logs.add(l); }, {}, {}, {}, {}});
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(eventually([&] { return client.isConnected(); }));
    client.publish(nw::bus::Messages{{"nw/\xff\xfe", "x", true},
                                     {"nw/after", "1", true},
                                     {"nw/\xc0", "y", false},
                                     {"nw/transient", "2", false}});
    ASSERT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.count("nw/after") && l.count("nw/transient"); }));
    const auto refused = [&] {
        const auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.find("消息总线不接受主题") != std::string::npos;
        });
    };
    EXPECT_EQ(refused(), 2);

    constexpr int kRounds = 5000;
    for (int i = 0; i < kRounds; ++i) {
        nw::bus::Messages batch{{"nw/newest", std::to_string(i), true}};
        // Other topics keep the window full, so acknowledgements pump too.
        batch.push_back({"nw/other/" + std::to_string(i % 400), std::to_string(i), true});
        client.publish(std::move(batch));
    }
    const std::string last = std::to_string(kRounds - 1);
    // What the broker keeps, read by a subscription of its own: a live
    // reader that falls behind these 10 000 messages has the broker drop
    // what would queue more than max_queued_messages for it, the newest
    // among them.
    const auto retainedNewest = [&] {
        Reader fresh(broker.port());
        fresh.waitFor([](const Last &l, const All &) { return l.count("nw/newest") != 0; }, 5s);
        return fresh.last()["nw/newest"];
    };
    ASSERT_TRUE(eventually([&] { return retainedNewest() == last; }, 60s))
        << client.pendingCount() << " still queued";
    ASSERT_TRUE(eventually([&] { return client.pendingCount() == 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(retainedNewest(), last);
    EXPECT_EQ(refused(), 2);
}

// Stopping never waits on the network: not on a name lookup that never
// returns, not on a broker that stopped reading. The thread finishes on
// its own afterwards and says nothing to its owner any more.
TEST(BridgeDelivery, StopNeverWaitsOnTheNetwork) {
    const auto msSince = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    };
    nwtest::TempDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false;
    Logs logs;
    nw::bridge::BridgeClient::Callbacks cb;
    cb.log = [&](const std::string &l) { logs.add(l); };
    cb.beforeConnect = [&] {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; }); // a lookup that never returns
    };
    auto client = std::make_unique<nw::bridge::BridgeClient>(
        clientConfig(nwbroker::freePort(), "hanging"), cb);
    ASSERT_TRUE(client->start());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    auto t0 = std::chrono::steady_clock::now();
    client->stop();
    const auto lookupMs = msSince(t0);
    EXPECT_FALSE(client->threadEnded()); // still in the lookup: stop did not wait for it
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(eventually([&] { return client->threadEnded(); }));
    client.reset();
    EXPECT_TRUE(logs.lines().empty());

    // For the figures: a broker that answers.
    Broker broker(dir.path());
    Reader reader(broker.port());
    client = std::make_unique<nw::bridge::BridgeClient>(clientConfig(broker.port(), "prompt"),
                                                        nw::bridge::BridgeClient::Callbacks{});
    ASSERT_TRUE(client->start());
    ASSERT_TRUE(eventually([&] { return client->isConnected(); }));
    t0 = std::chrono::steady_clock::now();
    client->stop();
    const auto promptMs = msSince(t0);
    ASSERT_TRUE(eventually([&] { return client->threadEnded(); }));
    client.reset();

    // Connected, then the broker stops reading: the clean exit's "offline"
    // is never acknowledged.
    client = std::make_unique<nw::bridge::BridgeClient>(clientConfig(broker.port(), "stalled"),
                                                        nw::bridge::BridgeClient::Callbacks{});
    ASSERT_TRUE(client->start());
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("nw/bridge/state") && l.at("nw/bridge/state") == "online";
    }));
    broker.signal(SIGSTOP);
    t0 = std::chrono::steady_clock::now();
    client->stop();
    const auto stalledMs = msSince(t0);
    EXPECT_FALSE(client->threadEnded());
    // The goodbye gives up within what a program waits for it at exit,
    // counted from stop(): an exit that went on without it would tear TLS
    // down under it.
    EXPECT_TRUE(nw::bus::MqttClient::AwaitNetworkThreads());
    const auto goodbyeMs = msSince(t0);
    broker.signal(SIGCONT);
    // Once it reads again, the goodbye still arrives.
    EXPECT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.at("nw/bridge/state") == "offline"; }, 10s));
    ASSERT_TRUE(eventually([&] { return client->threadEnded(); }));
    std::cout << "[ figures  ] stop: broker answering " << promptMs << " ms, hanging lookup "
              << lookupMs << " ms, stalled broker " << stalledMs << " ms (goodbye given up after "
              << goodbyeMs << " ms)\n";
}

// A program leaves with its status whether or not a network thread is still
// at it; with one that is, it leaves without the exit handlers that would
// tear the library down under it.
TEST(BridgeDelivery, LeavesWithItsStatusPastAThreadStillAtIt) {
    // Each case in a process of its own, where no other test left a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(nw::bus::MqttClient::LeaveAfterNetworkThreads(5, 0) == 5 ? 0 : 1),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            std::mutex mutex;
            std::condition_variable cv;
            bool entered = false;
            nw::bridge::BridgeClient::Callbacks cb;
            cb.beforeConnect = [&] {
                std::unique_lock lock(mutex);
                entered = true;
                cv.notify_all();
                cv.wait(lock, [] { return false; }); // a lookup that never returns
            };
            auto *client =
                new nw::bridge::BridgeClient(clientConfig(nwbroker::freePort(), "hanging"), cb);
            client->start();
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return entered; });
            }
            client->stop();
            // Returning would reach std::exit and its handlers: 8, not 7.
            std::exit(nw::bus::MqttClient::LeaveAfterNetworkThreads(7, 100) + 1);
        },
        testing::ExitedWithCode(7), "");
}

// Two clients with one id knock each other off: each connection the broker
// takes is dropped at once, and the delays keep doubling instead of
// starting at 1 s again after every accepted connection.
TEST(BridgeDelivery, SharedIdBacksOff) {
    nwtest::TempDir dir;
    Broker broker(dir.path());
    std::atomic<int> connects{0};
    nw::bridge::BridgeClient::Callbacks cb;
    cb.connected = [&] { ++connects; };
    nw::bridge::BridgeClient a(clientConfig(broker.port(), "same"), cb);
    nw::bridge::BridgeClient b(clientConfig(broker.port(), "same"), cb);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    std::this_thread::sleep_for(12s);
    // Resetting to 1 s after each accepted connection: about 20 in 12 s.
    // Doubling: attempts at 0, 1, 3, 7 s for each client.
    EXPECT_LE(connects.load(), 9);
    EXPECT_GE(connects.load(), 2);
}

// A broker that asks for client certificates, over TLS 1.2 or later.
TEST(BridgeDelivery, ClientCertificate) {
    nwtest::TempDir dir;
    const auto d = dir.path().string();
    ASSERT_TRUE(nwtest::MakeTlsFiles(dir.path()));
    Broker broker(dir.path(), 0,
                  "cafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d +
                      "/server.key\nrequire_certificate true\nuse_identity_as_username true\n"
                      "tls_version tlsv1.2\n");
    const auto connect = [&](const std::string &more) {
        std::ofstream(d + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtts://127.0.0.1:" << broker.port() << "\nca_file = ca.pem\n"
            << more;
        std::vector<std::string> logs;
        auto config = nw::bridge::LoadBridgeConfig(
            d, [&](const std::string &l) { logs.push_back(l); }, nw::bridge::kProgramWindow);
        EXPECT_TRUE(config) << ::testing::PrintToString(logs);
        Logs seen;
        nw::bridge::BridgeClient client(
            *config, {[&](const std::string &l) { seen.add(l); }, {}, {}, {}, {}});
        client.start();
        EXPECT_TRUE(eventually([&] { return !seen.lines().empty(); }));
        return seen.lines().front();
    };
    EXPECT_EQ(connect("cert_file = client.pem\nkey_file = client.key\n"),
              nw::bridge::ConnectedLog("mqtts://127.0.0.1:" + std::to_string(broker.port())));
    EXPECT_NE(connect("").find("消息总线连接失败("), std::string::npos);
}

} // namespace
