// One definition of the bus: today's writers checked against the golden
// files captured from the writers they replaced (same topics, same JSON
// values), every payload read back as it was written, hostile payloads
// refused whole, and the README's examples held to the same files.

#include "bus/Payloads.h"
#include "bus/Request.h"

#define GOLDEN_REQUEST(a, h, d, t) nw::bus::Write(nw::bus::RequestPayload{a, h, d, t})
#define GOLDEN_RESPONSE_OK(t) nw::bus::SendResponse(nw::bus::Answer{}, t)
#define GOLDEN_RESPONSE_ERROR(c, e, t) nw::bus::SendResponse(nw::bus::Refused(c, e), t)
#include "bus/GoldenScenario.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace nw::bus;
using json = nlohmann::json;
using Kind = Topic::Kind;

namespace {

const std::string kGolden = NW_SOURCE_DIR "/tests/bus/golden/";

std::vector<nwgolden::Line> readGolden(const std::string &name) {
    std::ifstream in(kGolden + name);
    std::vector<nwgolden::Line> out;
    std::string line;
    while (std::getline(in, line)) {
        const json j = json::parse(line);
        out.push_back({j.at("topic"), j.at("payload"), j.at("retain")});
    }
    return out;
}

// The same value: JSON compared as JSON (member order and spacing may
// differ), anything else byte for byte.
void expectSameValue(const std::string &want, const std::string &got) {
    const json w = json::parse(want, nullptr, false);
    if (w.is_discarded()) {
        EXPECT_EQ(got, want);
        return;
    }
    const json g = json::parse(got, nullptr, false);
    EXPECT_EQ(g, w) << got;
}

void expectGolden(const std::string &name, const std::vector<nwgolden::Line> &now) {
    const auto golden = readGolden(name);
    ASSERT_EQ(now.size(), golden.size()) << name;
    for (std::size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(name + " line " + std::to_string(i + 1) + ": " + golden[i].topic);
        EXPECT_EQ(now[i].topic, golden[i].topic);
        EXPECT_EQ(now[i].retain, golden[i].retain);
        expectSameValue(golden[i].payload, now[i].payload);
    }
}

TEST(Wire, WritersMatchTheGoldenFiles) {
    expectGolden("bridge.jsonl", nwgolden::BridgeLines());
    expectGolden("answers.jsonl", nwgolden::AnswerLines());
    expectGolden("requests.jsonl", nwgolden::RequestLines());
}

// Whatever the bridge writes, the sites window reads back to the same value.
TEST(Wire, GoldenMessagesReadBack) {
    const auto filters = MakeFilters({"nodewarden/+"});
    int read = 0;
    for (const auto &l : readGolden("bridge.jsonl")) {
        const auto t = Topic::Parse(filters, l.topic);
        if (!t)
            continue; // Home Assistant's configs
        ASSERT_EQ(t->str(), l.topic);
        if (t->kind == Kind::Data || t->kind == Kind::DeviceData) {
            DataPayload d;
            EXPECT_TRUE(Read(l.payload, d)) << l.payload;
            // Control characters read as blanks; the rest as written.
            const json g = json::parse(l.payload);
            EXPECT_EQ(d.hex, g.at("hex"));
            EXPECT_EQ(d.time, g.at("time"));
            EXPECT_EQ(d.netAddr < 0, g.at("netaddr").is_string());
            ++read;
            continue;
        }
        const auto u = ParseMessage(filters, l.topic, l.payload, l.retain);
        ASSERT_TRUE(u) << l.topic << " " << l.payload;
        ++read;
    }
    EXPECT_GT(read, 20);
}

template <class T> void roundTrip(const std::vector<T> &values) {
    for (const T &v : values) {
        const std::string text = Write(v);
        SCOPED_TRACE(text);
        T back{};
        ASSERT_TRUE(Read(text, back));
        EXPECT_EQ(back, v);
    }
}

TEST(Wire, EveryPayloadReadsBackAsWritten) {
    roundTrip<InfoPayload>({{"北区", "gateway", "1.0", "2026-12-13T19:55:44.123Z", true, "pump-1",
                             "nodewarden-pump-1-gateway-0a1b2c3d"},
                            {"", "window", "", "", false, "", ""},
                            {"a \"q\" \\", "x", "2", "t", true, "主机 \"h\"", "id\\x"}});
    roundTrip<AlivePayload>({{1765655744123, 0, 30, "2026-12-13T19:55:44.123Z", true},
                             {0, std::int64_t{1} << 53, 86400, "", false},
                             {1, 7, 1, "t", true}});
    roundTrip<NetworkPayload>({{0, 0, false, "", ""},
                               {3, 2, true, "2026-12-13T19:55:44.123Z", ""},
                               {1 << 24, 1 << 24, false, "a", "b"}});
    roundTrip<DevicePayload>(
        {{"00124B0001A2B3C4", "温度", "一楼", "2026-12-13T19:55:44.123Z", 4660, 2, true},
         {"M", "", "", "", -1, -1, false},
         {"M", "n", "g", "", 0, 0, true},
         {"M", "n", "g", "", 65535, 127, false}});
    roundTrip<LinkPayload>({{"managing", "COM3", "/dev/ttyUSB0"}, {"lost", "", ""}});
    roundTrip<DataPayload>({{4660, "", "hello", "68 65", "2026-12-13T19:55:44.123Z"},
                            {-1, "zz", "", "", "t"},
                            {0, "", "文字", "e6", ""}});
    roundTrip<RequestPayload>({{4660, false, "开灯", "tx-1"}, {0, true, "01 02", ""}});
    for (const ResponsePayload &r :
         std::vector<ResponsePayload>{{true, "", "", ""},
                                      {true, "", "", "\"tx\""},
                                      {false, "busy", "等待", "42"},
                                      {false, "bad_request", "x", "[1,{\"a\":null}]"}}) {
        ResponsePayload back;
        ASSERT_TRUE(Read(Write(r), back)) << Write(r);
        EXPECT_EQ(back, r);
    }
    bool on = false;
    EXPECT_TRUE(ReadOnline(WriteOnline(true), on) && on);
    EXPECT_TRUE(ReadOnline(WriteOnline(false), on) && !on);
}

// Each hostile payload is refused and leaves what the reader held.
template <class T> void refused(const T &held, const std::vector<std::string> &payloads) {
    for (const std::string &p : payloads) {
        SCOPED_TRACE(p);
        T out = held;
        EXPECT_FALSE(Read(p, out));
        EXPECT_EQ(out, held);
    }
}

TEST(Wire, HostilePayloadsAreRefusedWhole) {
    const std::vector<std::string> anyObject = {
        "",
        "not json",
        "[]",
        "\"s\"",
        "{\"a\":1",
        "{\"name\":\"\xff\"}",         // invalid UTF-8
        "{\"name\":\"\xc0\xaf\"}",     // overlong
        "{\"name\":\"\xed\xa0\x80\"}", // lone surrogate
        "{\"name\":\"a\",\"name\":\"b\"}",
        "{\"x\":{\"k\":1,\"k\":2}}", // repeated deeper down
        "{" + std::string(kMaxPayload, ' ') + "}",
    };
    const DevicePayload device{"M", "held", "g", "", 1, 1, true};
    std::vector<std::string> d = anyObject;
    d.insert(d.end(), {R"({"netaddr":"12"})", R"({"netaddr":65536})", R"({"netaddr":-1})",
                       R"({"netaddr":1.5})", R"({"netaddr":18446744073709551615})",
                       R"({"netaddr":1e400})", R"({"type":128})", R"({"online":1})", R"({"mac":7})",
                       R"({"name":[]})", "{\"name\":\"" + std::string(kMaxText + 1, 'x') + "\"}"});
    refused(device, d);

    const NetworkPayload network{3, 2, true, "a", "b"};
    std::vector<std::string> n = anyObject;
    n.insert(n.end(),
             {R"({"listed":-1})", R"({"listed":16777217})", R"({"listed":99999999999999999999999})",
              R"({"online":"2"})", R"({"sweep":1})", R"({"sweep_ended":false})"});
    refused(network, n);

    const InfoPayload info{"held", "p", "v", "s", true, "h", "c"};
    std::vector<std::string> i = anyObject;
    i.insert(i.end(),
             {R"({"commands":"true"})", R"({"site":1})", R"({"host":1})", R"({"client_id":["c"]})",
              "{\"site\":\"" + std::string(kMaxLabel + 1, 'x') + "\"}",
              "{\"client_id\":\"" + std::string(kMaxLabel + 1, 'x') + "\"}"});
    refused(info, i);

    const AlivePayload alive{5, 6, 30, "t", true};
    std::vector<std::string> a = anyObject;
    a.insert(a.end(),
             {R"({})", R"({"seq":1,"period":30})", R"({"birth":1,"period":30})",
              R"({"birth":1,"seq":1})", R"({"birth":1,"seq":1,"period":0})",
              R"({"birth":1,"seq":1,"period":86401})", R"({"birth":-1,"seq":1,"period":30})",
              R"({"birth":9007199254740993,"seq":1,"period":30})",
              R"({"birth":1,"seq":1.5,"period":30})",
              R"({"birth":1,"seq":1,"period":30,"state":"maybe"})",
              R"({"birth":1,"seq":1,"period":30,"time":5})"});
    refused(alive, a);

    const LinkPayload link{"managing", "COM3", ""};
    std::vector<std::string> l = anyObject;
    l.insert(l.end(), {R"({"state":""})", R"({"port":"x"})", R"({"state":3})",
                       "{\"state\":\"" + std::string(33, 'x') + "\"}"});
    refused(link, l);

    const ResponsePayload answer{true, "", "", "\"t\""};
    std::vector<std::string> r = anyObject;
    r.insert(r.end(), {R"({"status":"maybe"})", R"({})", R"({"status":"ok","code":5})",
                       R"({"status":"ok","status":"error"})"});
    refused(answer, r);

    const DataPayload data{1, "", "t", "74", "x"};
    std::vector<std::string> f = anyObject;
    f.insert(f.end(), {R"({"netaddr":70000})", R"({"text":1})", R"({"netaddr":[]})"});
    refused(data, f);

    const RequestPayload request{1, false, "held", "t"};
    std::vector<std::string> q = anyObject;
    q.insert(q.end(), {R"({"netaddr":1})", R"({"netaddr":1,"text":"a","hex":"01"})",
                       R"({"netaddr":1,"text":2})", R"({"netaddr":70000,"text":"a"})",
                       R"({"netaddr":1,"text":"a","text":"b"})"});
    refused(request, q);

    bool on = true;
    for (const char *p : {"", "Online", "online ", "1", "true"})
        EXPECT_FALSE(ReadOnline(p, on)) << p;
    EXPECT_TRUE(on);
}

// A hostile message costs only itself: the ones after it read as before.
TEST(Wire, AHostileMessageLosesNothingElse) {
    const auto filters = MakeFilters({"nw/+"});
    const std::string good = R"({"listed":3,"online":2,"sweep":"done"})";
    EXPECT_FALSE(ParseMessage(filters, "nw/a/network", R"({"listed":3,"listed":4})", true));
    EXPECT_FALSE(ParseMessage(filters, "nw/a/network", "{\"x\":\"\xff\"}", true));
    const auto u = ParseMessage(filters, "nw/a/network", good, true);
    ASSERT_TRUE(u);
    EXPECT_EQ(std::get<NetworkPayload>(u->value).listed, 3);
    // A MAC taken from the topic is text like any other: no control characters.
    const auto d = ParseMessage(filters, "nw/a/device/\x1b[2J", R"({"name":"n"})", true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->key, "\x1b[2J");
    EXPECT_EQ(std::get<DevicePayload>(d->value).mac, " [2J");
    const auto bad = ParseMessage(filters, "nw/a/device/\xc0M", R"({"name":"n"})", true);
    ASSERT_TRUE(bad);
    EXPECT_EQ(std::get<DevicePayload>(bad->value).mac, "\xEF\xBF\xBDM");
}

TEST(Wire, TopicsRoundTrip) {
    const auto filters = MakeFilters({"nodewarden", "nodewarden/+", "hq/plant/one"});
    for (const char *base : {"nodewarden", "nodewarden/north", "hq/plant/one"}) {
        for (Kind k : {Kind::State, Kind::Link, Kind::Info, Kind::Readback, Kind::Alive,
                       Kind::Network, Kind::Data, Kind::Request, Kind::Response, Kind::Rebirth})
            EXPECT_EQ(Topic::Parse(filters, Topic::Of(k, base).str()), Topic::Of(k, base));
        for (Kind k : {Kind::Device, Kind::Availability, Kind::DeviceData})
            for (const char *mac : {"00124b0001a2b3c4", "a/b+#", "设备", " x "}) {
                const Topic t = Topic::Of(k, base, mac);
                EXPECT_EQ(Topic::Parse(filters, t.str()), t) << t.str();
            }
    }
}

// Nested filters (the default "nodewarden, nodewarden/+" follows a gateway
// on the default base and sites under it): each topic has one site, the
// same in either order of the filters. Under a site, a level "device" is
// that site's devices, never another site.
TEST(Wire, NestedFiltersGiveEachTopicOneSite) {
    struct Case {
        const char *topic;
        std::optional<Kind> kind;
        const char *base;
        const char *key;
    };
    const Case cases[] = {
        {"nodewarden/bridge/state", Kind::State, "nodewarden", ""},
        {"nodewarden/north/bridge/state", Kind::State, "nodewarden/north", ""},
        {"nodewarden/network", Kind::Network, "nodewarden", ""},
        {"nodewarden/north/network", Kind::Network, "nodewarden/north", ""},
        {"nodewarden/request/send", Kind::Request, "nodewarden", ""},
        {"nodewarden/device/00124B0001", Kind::Device, "nodewarden", "00124B0001"},
        {"nodewarden/north/device/00124B0001/availability", Kind::Availability, "nodewarden/north",
         "00124B0001"},
        // Devices whose MACs are words of a site's tree.
        {"nodewarden/device/network", Kind::Device, "nodewarden", "network"},
        {"nodewarden/device/data", Kind::Device, "nodewarden", "data"},
        {"nodewarden/device/device/availability", Kind::Availability, "nodewarden", "device"},
        {"nodewarden/device/device/data", Kind::DeviceData, "nodewarden", "device"},
        // "nodewarden/device" as a site would share those topics.
        {"nodewarden/device/bridge/state", std::nullopt, "", ""},
        {"nodewarden/device/response/send", std::nullopt, "", ""},
        // Other levels are sites of their own.
        {"nodewarden/bridge/network", Kind::Network, "nodewarden/bridge", ""},
        {"nodewarden/data/bridge/info", Kind::Info, "nodewarden/data", ""},
        // Two levels deeper: the base's level right under "hq" counts.
        {"hq/device/A1/data", Kind::DeviceData, "hq", "A1"},
        {"hq/device/A1/network", std::nullopt, "", ""},
        {"hq/plant/one/device/A1/availability", Kind::Availability, "hq/plant/one", "A1"},
        {"hq/plant/device/bridge/state", Kind::State, "hq/plant/device", ""},
    };
    const std::vector<std::string> nested = {"nodewarden", "nodewarden/+", "hq", "hq/+/+"};
    for (const auto &order : {nested, std::vector<std::string>(nested.rbegin(), nested.rend())}) {
        const auto filters = MakeFilters(order);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.topic) + " under " + order.front());
            const auto t = Topic::Parse(filters, c.topic);
            ASSERT_EQ(t.has_value(), c.kind.has_value());
            if (!t)
                continue;
            EXPECT_EQ(t->kind, *c.kind);
            EXPECT_EQ(t->base, c.base);
            EXPECT_EQ(t->key, c.key);
            EXPECT_EQ(t->str(), c.topic);
        }
    }
}

TEST(Wire, TopicsThatAreRefused) {
    const auto filters = MakeFilters({"nodewarden/+"});
    for (const std::string &topic : std::vector<std::string>{
             "", "nodewarden", "nodewarden/n", "nodewarden/n/", "nodewarden/n/bridge",
             "nodewarden/n/bridge/state/x", "nodewarden/n/bridge/other", "nodewarden/n/device",
             "nodewarden/n/device/", "nodewarden/n/device//availability",
             "nodewarden/n/device/" + std::string(3 * kMaxMac + 1, 'A'),
             "nodewarden/n/device/M/other", "nodewarden/n/request", "nodewarden/n/response/other",
             "other/n/bridge/state", "nodewarden/n/network/x", "/nodewarden/n/network"})
        EXPECT_FALSE(Topic::Parse(filters, topic)) << topic;
}

// The README's payload examples are values the writers write today: every
// line of its ```json blocks is one of the golden payloads.
TEST(Wire, ReadmeExamplesMatchTheGoldenFiles) {
    std::vector<json> golden;
    for (const char *name : {"bridge.jsonl", "answers.jsonl", "requests.jsonl"})
        for (const auto &l : readGolden(name))
            if (auto j = json::parse(l.payload, nullptr, false); !j.is_discarded())
                golden.push_back(std::move(j));
    std::ifstream readme(NW_SOURCE_DIR "/README.md");
    int examples = 0;
    bool inJson = false;
    std::string line;
    while (std::getline(readme, line)) {
        if (line.starts_with("```")) {
            inJson = line == "```json";
            continue;
        }
        if (!inJson || line.empty())
            continue;
        ++examples;
        const json example = json::parse(line, nullptr, false);
        ASSERT_FALSE(example.is_discarded()) << line;
        EXPECT_NE(std::find(golden.begin(), golden.end(), example), golden.end())
            << "README example the bus does not write: " << line;
    }
    EXPECT_GE(examples, 6);
}

} // namespace
