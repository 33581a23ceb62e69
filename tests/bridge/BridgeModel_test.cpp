// What each event of the console publishes: only what changed, every device
// of the registry whatever group the window shows, availability under the
// device list's rules, and clearing for a deleted device.

#include "bridge/BridgeModel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace nw;
using namespace nw::bridge;

namespace {

DeviceRecord rec(std::string mac, std::string name, std::string addr, std::string group,
                 int flag = -1, int type = -1) {
    DeviceRecord r;
    r.strIEEEAddr = std::move(mac);
    r.strDeviceName = std::move(name);
    r.strNetAddr = std::move(addr);
    r.strGroupName = std::move(group);
    r.nOnlineFlag = flag;
    r.nNodeType = type;
    return r;
}

std::vector<std::string> topicsOf(const Messages &out) {
    std::vector<std::string> t;
    for (const Message &m : out)
        t.push_back(m.topic + (m.retain ? "" : " (not retained)") + "=" + m.payload);
    return t;
}

const Message *findTopic(const Messages &out, const std::string &topic) {
    const auto it =
        std::find_if(out.begin(), out.end(), [&](const Message &m) { return m.topic == topic; });
    return it == out.end() ? nullptr : &*it;
}

class BridgeModelTest : public ::testing::Test {
protected:
    BridgeModel model{"nw", false};
    Messages out;
    static constexpr std::int64_t kT0 = 1797191744000;

    void load() {
        model.registryRead({rec("A1", "Lamp", "100", "Hall"), rec("B2", "Pump", "200", "Yard"),
                            rec("C3", "Gate", "300", "Yard", 1, 2)},
                           out);
    }
};

TEST_F(BridgeModelTest, FirstReadPublishesEveryDeviceOfEveryGroup) {
    load();
    EXPECT_EQ(
        topicsOf(out),
        (std::vector<std::string>{
            R"(nw/device/A1={"mac":"A1","name":"Lamp","netaddr":100,"group":"Hall","type":null,"online":false,"last_seen":null})",
            "nw/device/A1/availability=offline",
            R"(nw/device/B2={"mac":"B2","name":"Pump","netaddr":200,"group":"Yard","type":null,"online":false,"last_seen":null})",
            "nw/device/B2/availability=offline",
            R"(nw/device/C3={"mac":"C3","name":"Gate","netaddr":300,"group":"Yard","type":2,"online":true,"last_seen":null})",
            "nw/device/C3/availability=online",
        }));
    out.clear();
    // The same rows again publish nothing.
    load();
    EXPECT_TRUE(out.empty()) << ::testing::PrintToString(topicsOf(out));
}

TEST_F(BridgeModelTest, EventsPublishOnlyWhatChanged) {
    load();
    struct Step {
        const char *name;
        std::function<void(BridgeModel &, Messages &)> event;
        std::vector<std::string> topics; // in order
    };
    const std::vector<Step> steps = {
        {"a report of a silent device brings it online",
         [](BridgeModel &m, Messages &o) { m.reported(rec("A1", "", "100", "", 1, 2), 1, kT0, o); },
         {"nw/device/A1", "nw/device/A1/availability"}},
        {"the next report moves last_seen only",
         [](BridgeModel &m, Messages &o) {
             m.reported(rec("A1", "", "100", "", 1, 2), 1, kT0 + 1000, o);
         },
         {"nw/device/A1"}},
        {"a report by network address finds the device",
         [](BridgeModel &m, Messages &o) { m.reported(rec("", "", "200", "", 1, 1), 2, kT0, o); },
         {"nw/device/B2", "nw/device/B2/availability"}},
        {"a query time-out by MAC",
         [](BridgeModel &m, Messages &o) { m.markedOffline("B2", "", 1, o); },
         {"nw/device/B2", "nw/device/B2/availability"}},
        {"a time-out of an offline device changes nothing",
         [](BridgeModel &m, Messages &o) { m.markedOffline("", "200", 2, o); },
         {}},
        {"a time-out for an address nobody has",
         [](BridgeModel &m, Messages &o) { m.markedOffline("", "999", 2, o); },
         {}},
        {"sweep start publishes the network only",
         [](BridgeModel &m, Messages &o) { m.sweepStarted(kT0 + 2000, o); },
         {"nw/network"}},
        {"end of sweep: the silent online ones go offline, the rest stay",
         [](BridgeModel &m, Messages &o) {
             m.sweepEnded({{"A1", 1}}, kT0 + 70000, o);
         },
         {"nw/device/C3", "nw/device/C3/availability", "nw/network"}},
        {"a reload of the rows keeps what the sweep said (the stored flag is stale)",
         [](BridgeModel &m, Messages &o) {
             m.registryRead({rec("A1", "Lamp", "100", "Hall", 1, 2),
                             rec("B2", "Pump", "200", "Yard", 1, 1),
                             rec("C3", "Gate", "300", "Yard", 1, 2)},
                            o);
         },
         {}},
        {"leaving marks the registry offline: every online device goes",
         [](BridgeModel &m, Messages &o) {
             m.registryRead({rec("A1", "Lamp", "100", "Hall", -1, 2),
                             rec("B2", "Pump", "200", "Yard", -1, 1),
                             rec("C3", "Gate", "300", "Yard", -1, 2)},
                            o);
         },
         {"nw/device/A1", "nw/device/A1/availability"}},
        {"a renamed device and a deleted one",
         [](BridgeModel &m, Messages &o) {
             m.registryRead({rec("A1", "Lamp 2", "100", "Hall", -1, 2),
                             rec("C3", "Gate", "300", "Yard", -1, 2)},
                            o);
         },
         {"nw/device/A1", "nw/device/B2", "nw/device/B2/availability"}},
        {"a report of a new MAC adds it as unknown",
         [](BridgeModel &m, Messages &o) { m.reported(rec("D4", "", "400", "", 1, 2), 1, kT0, o); },
         {"nw/device/D4", "nw/device/D4/availability"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        out.clear();
        s.event(model, out);
        std::vector<std::string> got;
        for (const Message &m : out)
            got.push_back(m.topic);
        EXPECT_EQ(got, s.topics) << ::testing::PrintToString(topicsOf(out));
    }
    // The deleted device's topics are cleared (empty retained payloads).
    EXPECT_EQ(model.devicePayload("B2"), "");
    EXPECT_EQ(
        model.devicePayload("D4"),
        R"({"mac":"D4","name":"未知","netaddr":400,"group":"未知","type":2,"online":true,"last_seen":"2026-12-13T19:55:44.000Z"})");
    EXPECT_EQ(
        model.networkPayload(),
        R"({"listed":3,"online":1,"sweep":"done","sweep_started":"2026-12-13T19:55:46.000Z","sweep_ended":"2026-12-13T19:56:54.000Z"})");
}

// Home Assistant as it reads discovery today: no object_id, the node's main
// entity without a name of its own, an origin, ids that carry the site, the
// bridge as a device the nodes are reached through.
TEST_F(BridgeModelTest, HomeAssistantDiscovery) {
    BridgeIdentity id;
    id.site = "north";
    id.program = "gateway";
    id.version = "1.0";
    id.startedMs = kT0;
    id.commands = true;
    id.host = "pump-1";
    id.clientId = "nw-pump-1";
    BridgeModel ha("nw/north", true, id);
    ha.registryRead({rec("00aa01", "Lamp", "100", "Hall"), rec("00AA02", "Pump", "200", "Yard")},
                    out);
    const std::string node = "nw_north_00AA01";
    const Message *config = findTopic(out, "homeassistant/binary_sensor/nw_north/00AA01/config");
    ASSERT_TRUE(config) << ::testing::PrintToString(topicsOf(out));
    EXPECT_TRUE(config->retain);
    const auto c = nlohmann::json::parse(config->payload);
    EXPECT_TRUE(c.at("name").is_null());
    EXPECT_FALSE(c.contains("object_id"));
    EXPECT_EQ(c.at("unique_id"), node);
    EXPECT_EQ(c.at("default_entity_id"), "binary_sensor.nw_north_00aa01");
    EXPECT_EQ(c.at("device_class"), "connectivity");
    EXPECT_EQ(c.at("state_topic"), "nw/north/device/00AA01/availability");
    EXPECT_EQ(c.at("json_attributes_topic"), "nw/north/device/00AA01");
    EXPECT_EQ(c.at("availability_topic"), "nw/north/bridge/state");
    EXPECT_EQ(c.at("origin"), (nlohmann::json{{"name", "Nodewarden"}, {"sw", "1.0"}}));
    EXPECT_EQ(c.at("device").at("identifiers"), nlohmann::json::array({node}));
    EXPECT_EQ(c.at("device").at("name"), "Lamp");
    EXPECT_EQ(c.at("device").at("via_device"), "nw_north_bridge");

    const Message *seen = findTopic(out, "homeassistant/sensor/nw_north/00AA01_last_seen/config");
    ASSERT_TRUE(seen);
    const auto s = nlohmann::json::parse(seen->payload);
    EXPECT_EQ(s.at("device_class"), "timestamp");
    EXPECT_EQ(s.at("state_topic"), "nw/north/device/00AA01");
    EXPECT_EQ(s.at("value_template"), "{{ value_json.last_seen }}");
    EXPECT_EQ(s.at("unique_id"), node + "_last_seen");
    EXPECT_EQ(s.at("device").at("identifiers"), c.at("device").at("identifiers"));

    // The snapshot: bridge/info first, and the bridge's own device.
    out.clear();
    ha.snapshot(out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].topic, "nw/north/bridge/info");
    EXPECT_EQ(nlohmann::json::parse(out[0].payload),
              (nlohmann::json{{"site", "north"},
                              {"program", "gateway"},
                              {"version", "1.0"},
                              {"started", "2026-12-13T19:55:44.000Z"},
                              {"commands", true},
                              {"host", "pump-1"},
                              {"client_id", "nw-pump-1"}}));
    for (const char *object : {"bridge_link", "bridge_listed", "bridge_online"}) {
        SCOPED_TRACE(object);
        const Message *b =
            findTopic(out, std::string("homeassistant/sensor/nw_north/") + object + "/config");
        ASSERT_TRUE(b);
        const auto j = nlohmann::json::parse(b->payload);
        EXPECT_EQ(j.at("device").at("name"), "Nodewarden north");
        EXPECT_EQ(j.at("device").at("identifiers"), nlohmann::json::array({"nw_north_bridge"}));
        EXPECT_EQ(j.at("unique_id"), std::string("nw_north_") + object);
        EXPECT_FALSE(j.contains("object_id"));
    }

    // Deleted: its configs go before its state topics.
    out.clear();
    ha.registryRead({rec("00aa01", "Lamp", "100", "Hall")}, out);
    EXPECT_EQ(out, (Messages{{"homeassistant/binary_sensor/nw_north/00AA02/config", "", true},
                             {"homeassistant/sensor/nw_north/00AA02_last_seen/config", "", true},
                             {"nw/north/device/00AA02", "", true},
                             {"nw/north/device/00AA02/availability", "", true}}));
    // A rename sends the configs again (Home Assistant shows the name).
    out.clear();
    ha.registryRead({rec("00aa01", "Lamp 2", "100", "Hall")}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].topic, "homeassistant/binary_sensor/nw_north/00AA01/config");
    // The same node in any case is one device.
    out.clear();
    ha.reported(rec("00AA01", "", "100", "", 1, 2), 1, kT0, out);
    EXPECT_EQ(ha.deviceCount(), 1u);
    EXPECT_EQ(out[0].topic, "nw/north/device/00AA01");
}

// What the broker still held at a connection: cleared unless the bridge
// still owns it, configs before state topics.
TEST_F(BridgeModelTest, SweptClearsWhatItNoLongerOwns) {
    const std::string oldConfig =
        R"({"name":"Gone","unique_id":"nodewarden_GONE","state_topic":"nw/device/GONE/availability"})";
    const Messages held = {
        {"nw/device/A1", "{}", true},                  // listed: kept
        {"nw/device/A1/availability", "online", true}, // kept
        {"nw/device/GONE", "{}", true},                // deleted while away
        {"nw/device/GONE/availability", "offline", true},
        {"nw/device/a1", "{}", true}, // an earlier lower-case topic
        {"homeassistant/binary_sensor/nw/A1/config", "{}", true},
        {"homeassistant/sensor/nw/GONE_last_seen/config", "{}", true},
        {"homeassistant/sensor/nw/bridge_link/config", "{}", true},
        {"homeassistant/binary_sensor/nodewarden_GONE/config", oldConfig, true},
        // Somebody else's, in the earlier layout: left alone.
        {"homeassistant/binary_sensor/lamp/config", R"({"state_topic":"other/x"})", true},
        // Another site's level that merely starts like ours.
        {"homeassistant/binary_sensor/nw2/A1/config", "{}", true},
    };
    const struct {
        bool discovery;
        std::vector<std::string> cleared;
    } cases[] = {
        {true,
         {"homeassistant/sensor/nw/GONE_last_seen/config",
          "homeassistant/binary_sensor/nodewarden_GONE/config", "nw/device/GONE",
          "nw/device/GONE/availability", "nw/device/a1"}},
        {false,
         {"homeassistant/binary_sensor/nw/A1/config",
          "homeassistant/sensor/nw/GONE_last_seen/config",
          "homeassistant/sensor/nw/bridge_link/config",
          "homeassistant/binary_sensor/nodewarden_GONE/config", "nw/device/GONE",
          "nw/device/GONE/availability", "nw/device/a1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.discovery);
        BridgeModel m("nw", c.discovery);
        Messages o;
        m.registryRead({rec("A1", "Lamp", "100", "Hall")}, o);
        o.clear();
        m.swept(held, o);
        std::vector<std::string> cleared;
        for (const Message &msg : o) {
            EXPECT_TRUE(msg.retain && msg.payload.empty()) << msg.topic;
            cleared.push_back(msg.topic);
        }
        EXPECT_EQ(cleared, c.cleared);
    }
}

// Site ids changed where a base holds '_' or bytes outside the id's
// characters; the configs of the former ids are cleared, but only those that
// name this base's state: another base may own that level now ("a/b" is
// what "a_b" was).
TEST_F(BridgeModelTest, SweptClearsConfigsOfTheFormerIds) {
    const auto config = [](const std::string &base) {
        return R"({"availability_topic":")" + base + R"(/bridge/state","state_topic":"x"})";
    };
    BridgeModel m("nw_x", true);
    const std::vector<std::string> filters = m.sweepFilters();
    EXPECT_NE(
        std::find(filters.begin(), filters.end(), "homeassistant/binary_sensor/nw_x/+/config"),
        filters.end());
    EXPECT_NE(std::find(filters.begin(), filters.end(), "homeassistant/sensor/nw_x/+/config"),
              filters.end());
    Messages o;
    m.registryRead({rec("A1", "Lamp", "100", "Hall")}, o);
    o.clear();
    m.swept(
        {
            {"homeassistant/binary_sensor/nw_x/A1/config", config("nw_x"), true},
            {"homeassistant/sensor/nw_x/bridge_link/config", config("nw_x"), true},
            // The current configs of base "nw/x", at the level that was ours.
            {"homeassistant/binary_sensor/nw_x/B2/config", config("nw/x"), true},
            {"homeassistant/binary_sensor/nw-5fx/A1/config", config("nw_x"), true}, // current
        },
        o);
    EXPECT_EQ(o, (Messages{{"homeassistant/binary_sensor/nw_x/A1/config", "", true},
                           {"homeassistant/sensor/nw_x/bridge_link/config", "", true}}));
    // Where the id did not change there is no former level to look at.
    EXPECT_EQ(BridgeModel("nw/x", true).sweepFilters().size(), 5u);
}

// The heartbeat: one birth, a sequence from 0 up by one, the period, the
// time it was written, and offline as the last word.
TEST_F(BridgeModelTest, HeartbeatCountsWithinItsBirth) {
    BridgeIdentity id;
    id.birthMs = kT0 - 1000;
    id.alivePeriodS = 5;
    BridgeModel m("nw", false, id);
    Messages o;
    m.alive(kT0, true, o);
    m.alive(kT0 + 5000, true, o);
    m.alive(kT0 + 7000, false, o);
    ASSERT_EQ(o.size(), 3u);
    for (std::size_t i = 0; i < o.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o[i].topic, "nw/bridge/alive");
        EXPECT_TRUE(o[i].retain);
        nw::bus::AlivePayload p;
        ASSERT_TRUE(nw::bus::Read(o[i].payload, p));
        EXPECT_EQ(p.birth, kT0 - 1000);
        EXPECT_EQ(p.seq, static_cast<std::int64_t>(i));
        EXPECT_EQ(p.period, 5);
        EXPECT_EQ(p.online, i < 2);
    }
    EXPECT_EQ(nlohmann::json::parse(o[1].payload).at("time"), nw::bus::IsoTime(kT0 + 5000));
}

TEST_F(BridgeModelTest, DataFramesGoToTheirDevice) {
    load();
    out.clear();
    model.dataFrame("200", "hi\x01\r\n", "hi\x01\r\n", kT0, out);
    model.dataFrame("777", "x", "x", kT0, out);
    model.dataFrame("bad", "", "", kT0, out);
    EXPECT_EQ(
        topicsOf(out),
        (std::vector<std::string>{
            R"(nw/device/B2/data (not retained)={"netaddr":200,"text":"hi\u0001","hex":"68 69 01","time":"2026-12-13T19:55:44.000Z"})",
            R"(nw/data (not retained)={"netaddr":777,"text":"x","hex":"78","time":"2026-12-13T19:55:44.000Z"})",
            R"(nw/data (not retained)={"netaddr":"bad","text":"","hex":"","time":"2026-12-13T19:55:44.000Z"})",
        }));
    // After a device changes its address, frames follow it.
    out.clear();
    model.reported(rec("A1", "", "777", "", 1, 2), 1, kT0, out);
    out.clear();
    model.dataFrame("777", "y", "y", kT0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].topic, "nw/device/A1/data");
}

TEST_F(BridgeModelTest, LinkOnChangeAndSnapshot) {
    model.linkChanged({}, out);
    model.linkChanged({}, out);
    model.linkChanged({"managing", "COM3", "/dev/ttyUSB0"}, out);
    EXPECT_EQ(topicsOf(out),
              (std::vector<std::string>{
                  R"(nw/bridge/link={"state":"idle","port":"","device":""})",
                  R"(nw/bridge/link={"state":"managing","port":"COM3","device":"/dev/ttyUSB0"})",
              }));
    load();
    out.clear();
    model.snapshot(out);
    // Info, link, network, then both topics of each of the three devices.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0].topic, "nw/bridge/info");
    EXPECT_EQ(out[1].topic, "nw/bridge/link");
    EXPECT_EQ(out[2].topic, "nw/network");
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const Message &m) { return m.retain; }));
    EXPECT_EQ(out[8], (Message{"nw/device/C3/availability", "online", true}));
}

TEST_F(BridgeModelTest, HostileMacsAndBlankOnes) {
    model.registryRead({rec("a/+/#", "x", "1", "g"), rec("  ", "blank", "2", "g"),
                        rec(" A1 ", "padded", "3", "g")},
                       out);
    std::vector<std::string> topics;
    for (const Message &m : out)
        topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"nw/device/A%2F%2B%2F%23",
                                                "nw/device/A%2F%2B%2F%23/availability",
                                                "nw/device/A1", "nw/device/A1/availability"}));
    // The MAC inside the payload is the registry's own, escaped as JSON text.
    EXPECT_NE(out[0].payload.find(R"("mac":"a/+/#")"), std::string::npos);
}

} // namespace
