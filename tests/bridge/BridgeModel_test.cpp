// What each event of the console publishes: only what changed, every device
// of the registry whatever group the window shows, availability under the
// device list's rules, and clearing for a deleted device.

#include "bridge/BridgeModel.h"

#include <gtest/gtest.h>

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

TEST_F(BridgeModelTest, DeletedDeviceIsClearedWithItsDiscovery) {
    BridgeModel ha("nw", true);
    ha.registryRead({rec("A1", "Lamp", "100", "Hall"), rec("B2", "Pump", "200", "Yard")}, out);
    const Message *config = findTopic(out, "homeassistant/binary_sensor/nodewarden_A1/config");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->retain);
    EXPECT_NE(config->payload.find(R"("unique_id":"nodewarden_A1")"), std::string::npos);
    EXPECT_NE(config->payload.find(R"("state_topic":"nw/device/A1/availability")"),
              std::string::npos);
    EXPECT_NE(config->payload.find(R"("availability_topic":"nw/bridge/state")"), std::string::npos);
    EXPECT_NE(config->payload.find(R"("device_class":"connectivity")"), std::string::npos);
    EXPECT_NE(config->payload.find(R"("name":"Lamp")"), std::string::npos);
    out.clear();
    ha.registryRead({rec("A1", "Lamp", "100", "Hall")}, out);
    EXPECT_EQ(out, (Messages{{"nw/device/B2", "", true},
                             {"nw/device/B2/availability", "", true},
                             {"homeassistant/binary_sensor/nodewarden_B2/config", "", true}}));
    // A rename sends the config again (Home Assistant shows the name).
    out.clear();
    ha.registryRead({rec("A1", "Lamp 2", "100", "Hall")}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].topic, "homeassistant/binary_sensor/nodewarden_A1/config");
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
    // Link, network, then both topics of each of the three devices.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].topic, "nw/bridge/link");
    EXPECT_EQ(out[1].topic, "nw/network");
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const Message &m) { return m.retain; }));
    EXPECT_EQ(out[7], (Message{"nw/device/C3/availability", "online", true}));
}

TEST_F(BridgeModelTest, HostileMacsAndBlankOnes) {
    model.registryRead({rec("a/+/#", "x", "1", "g"), rec("  ", "blank", "2", "g"),
                        rec(" A1 ", "padded", "3", "g")},
                       out);
    std::vector<std::string> topics;
    for (const Message &m : out)
        topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"nw/device/a%2F%2B%2F%23",
                                                "nw/device/a%2F%2B%2F%23/availability",
                                                "nw/device/A1", "nw/device/A1/availability"}));
    // The MAC inside the payload is the registry's own, escaped as JSON text.
    EXPECT_NE(out[0].payload.find(R"("mac":"a/+/#")"), std::string::npos);
}

} // namespace
