// Topics and payloads of the sites as the window reads them: what each
// topic is, and that anything hostile or broken is a skipped message.

#include "bus/Payloads.h"

#include <gtest/gtest.h>

using namespace nw::bus;
using namespace std::string_literals;
using Kind = nw::bus::Topic::Kind;

namespace {
const std::vector<Filter> kFilters = MakeFilters({"nodewarden/+", "hq/site-1"});

std::optional<Update> parse(const std::string &topic, const std::string &payload,
                            bool retained = true) {
    return ParseMessage(kFilters, topic, payload, retained);
}
} // namespace

TEST(Payloads, WhichSiteAndWhichTopic) {
    struct Case {
        const char *topic;
        const char *payload;
        std::optional<Kind> kind;
        const char *base;
        const char *key;
    };
    const Case cases[] = {
        {"nodewarden/n1/bridge/state", "online", Kind::State, "nodewarden/n1", ""},
        {"hq/site-1/bridge/state", "offline", Kind::State, "hq/site-1", ""},
        {"hq/site-2/bridge/state", "online", std::nullopt, "", ""}, // no filter names it
        {"nodewarden/n1/bridge/link", R"({"state":"lost","port":"COM3"})", Kind::Link,
         "nodewarden/n1", ""},
        {"nodewarden/n1/network",
         R"({"listed":3,"online":2,"sweep":"done","sweep_started":null,"sweep_ended":"2026-12-13T19:55:44.123Z"})",
         Kind::Network, "nodewarden/n1", ""},
        {"nodewarden/n1/device/00124B0001",
         R"({"mac":"00124B0001","name":"灯","netaddr":4660,"group":"A","type":2,"online":true,"last_seen":null})",
         Kind::Device, "nodewarden/n1", "00124B0001"},
        {"nodewarden/n1/device/00124B0001/availability", "offline", Kind::Availability,
         "nodewarden/n1", "00124B0001"},
        {"nodewarden/n1/device/00124B0001/data", R"({"text":"x"})", std::nullopt, "", ""},
        {"nodewarden/n1/bridge/info",
         R"({"site":"North","program":"gateway","version":"1.0","started":"x","commands":true,"future":[1,2]})",
         Kind::Info, "nodewarden/n1", ""},
        {"nodewarden/n1/response/send", R"({"status":"ok","transaction":"t1"})", Kind::Response,
         "nodewarden/n1", ""},
        {"nodewarden/n1/a/b/bridge/state", "online", std::nullopt, "", ""},
        {"nodewarden/bridge/state", "online", std::nullopt, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic);
        const auto u =
            parse(c.topic, c.payload, std::string(c.topic).find("response") == std::string::npos);
        ASSERT_EQ(u.has_value(), c.kind.has_value());
        if (!u)
            continue;
        EXPECT_EQ(u->kind, *c.kind);
        EXPECT_EQ(u->base, c.base);
        EXPECT_EQ(u->key, c.key);
    }
    const auto d = parse(
        "nodewarden/n1/device/00124B0001",
        R"({"mac":"00124B0001","name":"灯","netaddr":4660,"group":"A","type":2,"online":true,"last_seen":null})");
    const auto &info = std::get<DevicePayload>(d->value);
    EXPECT_EQ(info.name, "灯");
    EXPECT_EQ(info.netAddr, 4660);
    EXPECT_EQ(info.type, 2);
    EXPECT_TRUE(info.online);
    const auto i = parse("nodewarden/n1/bridge/info",
                         R"({"site":"North","program":"gateway","commands":true,"future":{}})");
    EXPECT_EQ(std::get<InfoPayload>(i->value).label, "North");
    EXPECT_TRUE(std::get<InfoPayload>(i->value).commands);
    // An empty retained payload: the topic is gone.
    EXPECT_TRUE(parse("nodewarden/n1/device/X", "")->cleared);
}

TEST(Payloads, HostileMessagesAreSkipped) {
    const std::string big(kMaxPayload + 1, ' ');
    const std::pair<const char *, std::string> cases[] = {
        {"nodewarden/n1/bridge/state", "Online"},
        {"nodewarden/n1/bridge/state", "online\n"},
        {"nodewarden/n1/network", "{"},
        {"nodewarden/n1/network", R"({"listed":"3"})"},
        {"nodewarden/n1/network", R"({"listed":-1})"},
        {"nodewarden/n1/network", "[1,2]"},
        {"nodewarden/n1/network", "{}" + big},
        {"nodewarden/n1/device/X", R"({"mac":12})"},
        {"nodewarden/n1/device/X", R"({"mac":"X","netaddr":70000})"},
        {"nodewarden/n1/device/X", R"({"mac":"X","online":"yes"})"},
        {"nodewarden/n1/device/X", std::string(R"({"mac":"X","name":")") + "\xff\xfe" + "\"}"},
        {"nodewarden/n1/device/X",
         std::string(R"({"mac":")") + std::string(kMaxMac + 1, 'A') + "\"}"},
        {"nodewarden/n1/bridge/info",
         std::string(R"({"site":")") + std::string(kMaxLabel + 1, 'a') + "\"}"},
        {"nodewarden/n1/bridge/info", R"({"site":"x","commands":"true"})"},
        {"nodewarden/n1/bridge/link", R"({"state":""})"},
        {"nodewarden/n1/device//availability", "online"},
    };
    for (const auto &[topic, payload] : cases) {
        SCOPED_TRACE(std::string(topic) + " " + payload.substr(0, 60));
        EXPECT_FALSE(parse(topic, payload));
    }
    EXPECT_FALSE(parse("nodewarden/n1/device/" + std::string(3 * kMaxMac + 1, 'A'), "{}"));
    // A response read from the broker's store is no answer to anything.
    EXPECT_FALSE(parse("nodewarden/n1/response/send", R"({"status":"ok"})", true));
    // Control characters in a label or name show as blanks.
    const auto u = parse("nodewarden/n1/bridge/info", "{\"site\":\"a\\u001b[2Jb\\nc\"}");
    ASSERT_TRUE(u);
    EXPECT_EQ(std::get<InfoPayload>(u->value).label, "a [2Jb c");
}

TEST(Payloads, AnswersOfBothFormsAndRequests) {
    const auto ok =
        parse("nodewarden/n1/response/send", R"({"status":"ok","transaction":"nw-1"})", false);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::get<ResponsePayload>(ok->value).ok);
    EXPECT_EQ(std::get<ResponsePayload>(ok->value).transaction, TransactionKey("nw-1"));
    // Today's bridge says only the error; a newer one adds a code.
    const auto e1 =
        parse("nodewarden/n1/response/send",
              R"({"status":"error","error":"未处于通信管理状态","transaction":"nw-2"})", false);
    ASSERT_TRUE(e1);
    EXPECT_FALSE(std::get<ResponsePayload>(e1->value).ok);
    EXPECT_EQ(std::get<ResponsePayload>(e1->value).error, "未处于通信管理状态");
    const auto e2 =
        parse("nodewarden/n1/response/send",
              R"({"status":"error","code":"busy","error":"busy","transaction":7})", false);
    ASSERT_TRUE(e2);
    EXPECT_EQ(std::get<ResponsePayload>(e2->value).code, "busy");
    EXPECT_EQ(std::get<ResponsePayload>(e2->value).transaction, "7");

    EXPECT_EQ(Write(RequestPayload{4660, false, "温度\n", "nw-3", "", 0}),
              R"({"netaddr":4660,"text":"温度\n","transaction":"nw-3"})");
    EXPECT_EQ(Write(RequestPayload{1, true, "01 0a", "t", "", 0}),
              R"({"hex":"01 0a","netaddr":1,"transaction":"t"})");
    EXPECT_EQ(Subscriptions({"a/+"}),
              (std::vector<std::string>{"a/+/bridge/+", "a/+/network", "a/+/device/+",
                                        "a/+/device/+/availability", "a/+/response/send"}));
}

TEST(Payloads, StringEscaping) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"\0"s, R"("\u0000")"},
        {"设备", "\"设备\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Not UTF-8 (a GBK byte pair, an overlong slash, a lone surrogate):
        // each bad byte becomes U+FFFD.
        {"\xc9\xe8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\xe8\xae", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}
