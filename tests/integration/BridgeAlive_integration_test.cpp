// The bridge's heartbeat, the rebirth a reader asks for, and the configs of
// the site ids before they were one per base topic: the bridge on a real
// loop thread against a real Mosquitto broker, read by a real client.

#include "support/Mosquitto.h"
#include "support/TestSupport.h"

#include "bridge/Bridge.h"
#include "bus/Payloads.h"
#include "platform/ThreadLoop.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using nwbroker::All;
using nwbroker::Broker;
using nwbroker::Last;
using nwbroker::Reader;

namespace {

nw::DeviceRecord device(const std::string &mac, const std::string &addr) {
    nw::DeviceRecord r;
    r.strIEEEAddr = mac;
    r.strDeviceName = "node " + mac;
    r.strGroupName = "Hall";
    r.strNetAddr = addr;
    r.nNodeType = 2;
    r.nOnlineFlag = 1;
    return r;
}

// A bridge on its own loop thread, its log kept.
class Running {
public:
    Running(const nw::bridge::BridgeConfig &config, std::vector<nw::DeviceRecord> rows) {
        loop.start();
        loop.send([&] {
            bridge =
                std::make_unique<nw::bridge::Bridge>(config, loop, [this](const std::string &l) {
                    std::lock_guard lock(mutex);
                    lines.push_back(l);
                });
            bridge->start();
            bridge->registryRead(rows);
        });
    }
    ~Running() { stop(); }
    void stop() {
        loop.send([&] { bridge.reset(); });
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }

    nw::ThreadLoop loop;
    std::unique_ptr<nw::bridge::Bridge> bridge;

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

class BridgeAlive : public ::testing::Test {
public:
    nw::bridge::BridgeConfig config(const std::string &base, int periodS) {
        nw::bridge::BridgeConfig c;
        c.host = "127.0.0.1";
        c.port = broker.port();
        c.clientId = "alive-test";
        c.baseTopic = base;
        c.siteName = "north";
        c.alivePeriodS = periodS;
        return c;
    }

    nwtest::TempDir dir;
    Broker broker{dir.path()};
    Reader reader{broker.port()};
};

// Every heartbeat the reader got on `topic`, in order.
std::vector<nw::bus::AlivePayload> beats(const All &all, const std::string &topic) {
    std::vector<nw::bus::AlivePayload> out;
    for (const auto &m : all) {
        nw::bus::AlivePayload p;
        if (m.topic == topic && nw::bus::Read(m.payload, p))
            out.push_back(p);
    }
    return out;
}

// At the connection right after "online", then once a period with the
// sequence one up each time, then offline before the bare "offline" of a
// clean stop. The next run in the same process is a later birth.
TEST_F(BridgeAlive, SpeaksEveryPeriodAndSaysGoodbye) {
    std::int64_t birth = 0;
    {
        Running run(config("nw", 1), {device("00AA01", "100")});
        ASSERT_TRUE(reader.waitFor([](const Last &, const All &a) {
            return beats(a, "nw/bridge/alive").size() >= 3;
        })) << ::testing::PrintToString(run.log());
        const All all = reader.all();
        const auto state = std::find_if(all.begin(), all.end(), [](const auto &m) {
            return m.topic == "nw/bridge/state" && m.payload == "online";
        });
        ASSERT_NE(state, all.end());
        // Ahead of the connection's republish (what was queued while away
        // may go out in between).
        const auto first = std::find_if(state, all.end(), [](const auto &m) {
            return m.topic == "nw/bridge/alive" || m.topic == "nw/bridge/info" ||
                   m.topic == "nw/bridge/link" || m.topic == "nw/network";
        });
        ASSERT_NE(first, all.end());
        EXPECT_EQ(first->topic, "nw/bridge/alive");
        const auto b = beats(all, "nw/bridge/alive");
        birth = b[0].birth;
        for (std::size_t i = 0; i < b.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(b[i].birth, birth);
            EXPECT_EQ(b[i].seq, static_cast<std::int64_t>(i));
            EXPECT_EQ(b[i].period, 1);
            EXPECT_TRUE(b[i].online);
            const auto at = nw::bus::ParseIsoTime(b[i].time);
            ASSERT_TRUE(at) << b[i].time;
            EXPECT_LE(std::abs(*at - birth), 60'000) << b[i].time;
        }
        reader.forget();
    }
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("nw/bridge/state") && l.at("nw/bridge/state") == "offline";
    }));
    const All bye = reader.all();
    const auto last = beats(bye, "nw/bridge/alive");
    ASSERT_FALSE(last.empty());
    EXPECT_FALSE(last.back().online);
    EXPECT_EQ(last.back().birth, birth);
    const auto offline = std::find_if(bye.begin(), bye.end(), [](const auto &m) {
        return m.topic == "nw/bridge/state" && m.payload == "offline";
    });
    EXPECT_TRUE(std::any_of(bye.begin(), offline, [](const auto &m) {
        return m.topic == "nw/bridge/alive" && m.payload.find("offline") != std::string::npos;
    })) << "the heartbeat's goodbye comes before the bare offline";

    reader.forget();
    Running again(config("nw", 1), {device("00AA01", "100")});
    ASSERT_TRUE(reader.waitFor([](const Last &, const All &a) {
        const auto b = beats(a, "nw/bridge/alive");
        return !b.empty() && b.back().online;
    }));
    const auto b = beats(reader.all(), "nw/bridge/alive");
    EXPECT_GT(b.back().birth, birth);
    EXPECT_EQ(b.back().seq, 0);
}

// A live request republishes everything at once; requests within the next
// ten seconds make one more republish at their end, and no more. One the
// broker kept is not a request.
TEST_F(BridgeAlive, RebirthOnRequestAtMostOnceInTenSeconds) {
    reader.publish("nw/request/rebirth", "kept", true);
    ASSERT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.count("nw/request/rebirth") != 0; }));
    Running run(config("nw", 3600), {device("00AA01", "100")});
    const auto seqs = [](const All &a) {
        std::vector<std::int64_t> out;
        for (const auto &b : beats(a, "nw/bridge/alive"))
            out.push_back(b.seq);
        return out;
    };
    const auto infos = [](const All &a) {
        return std::count_if(a.begin(), a.end(),
                             [](const auto &m) { return m.topic == "nw/bridge/info"; });
    };
    // Settled: the discovery that follows the read-back went out.
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("homeassistant/binary_sensor/nw/00AA01/config") != 0;
    })) << ::testing::PrintToString(run.log());
    EXPECT_EQ(seqs(reader.all()), std::vector<std::int64_t>{0});
    const auto logged = run.log();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string &l) {
        return l.find("nw/request/rebirth") != std::string::npos;
    })) << ::testing::PrintToString(logged);

    reader.forget();
    reader.publish("nw/request/rebirth", "");
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("homeassistant/binary_sensor/nw/00AA01/config") != 0;
    }));
    const All first = reader.all();
    for (const char *topic :
         {"nw/bridge/state", "nw/bridge/alive", "nw/bridge/info", "nw/bridge/link", "nw/network",
          "nw/device/00AA01", "nw/device/00AA01/availability",
          "homeassistant/sensor/nw/bridge_link/config"})
        EXPECT_EQ(reader.last().count(topic), 1u) << topic;
    EXPECT_EQ(seqs(first), std::vector<std::int64_t>{1});

    // Three more at once, then a send request: its answer comes once the
    // bridge has taken all three.
    for (int i = 0; i < 3; ++i)
        reader.publish("nw/request/rebirth", "");
    reader.publish("nw/request/send", R"({"netaddr":100,"text":"x"})");
    ASSERT_TRUE(reader.waitFor(
        [](const Last &l, const All &) { return l.count("nw/response/send") != 0; }));
    EXPECT_EQ(infos(reader.all()), 1);
    ASSERT_TRUE(reader.waitFor([&](const Last &, const All &a) { return infos(a) == 2; }, 30s));
    // Whatever was due at the window's end went out together; a second
    // answer is behind all of it.
    reader.publish("nw/request/send", R"({"netaddr":100,"text":"y"})");
    ASSERT_TRUE(reader.waitFor([](const Last &, const All &a) {
        return std::count_if(a.begin(), a.end(),
                             [](const auto &m) { return m.topic == "nw/response/send"; }) == 2;
    }));
    EXPECT_EQ(seqs(reader.all()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(infos(reader.all()), 2);
}

// The configs of the former site id that name this base's state are
// cleared at the connection; the ones of the base that owns that id now
// stay.
TEST_F(BridgeAlive, FormerSiteIdConfigsCleared) {
    const auto config = [](const std::string &base, const std::string &mac) {
        return R"({"availability_topic":")" + base + R"(/bridge/state","state_topic":")" + base +
               "/device/" + mac + R"(/availability"})";
    };
    const std::string ours = "homeassistant/binary_sensor/nw_x/00AA01/config";
    const std::string theirs = "homeassistant/binary_sensor/nw_x/00BB02/config";
    const std::string ourLink = "homeassistant/sensor/nw_x/bridge_link/config";
    reader.publish(ours, config("nw_x", "00AA01"), true);
    reader.publish(ourLink, config("nw_x", "x"), true);
    reader.publish(theirs, config("nw/x", "00BB02"), true);
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) { return l.count(theirs) != 0; }));

    Running run(this->config("nw_x", 3600), {device("00AA01", "100")});
    // The current configs go out after the clearing.
    ASSERT_TRUE(reader.waitFor([](const Last &l, const All &) {
        return l.count("homeassistant/binary_sensor/nw-5fx/00AA01/config") != 0 &&
               l.count("homeassistant/sensor/nw-5fx/bridge_link/config") != 0;
    })) << ::testing::PrintToString(run.log());
    const Last last = reader.last();
    EXPECT_EQ(last.at(ours), "");
    EXPECT_EQ(last.at(ourLink), "");
    EXPECT_EQ(last.at(theirs), config("nw/x", "00BB02"));
    const auto j =
        nlohmann::json::parse(last.at("homeassistant/binary_sensor/nw-5fx/00AA01/config"));
    EXPECT_EQ(j.at("unique_id"), "nw-5fx_00AA01");
}

} // namespace
