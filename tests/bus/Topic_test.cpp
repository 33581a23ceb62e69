// Topic segments and the small formats the payloads use.

#include "bus/Topic.h"

#include <gtest/gtest.h>

#include <map>

using namespace nw::bus;
using namespace std::string_literals;

namespace {

TEST(Topics, SegmentEncoding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"00124B0001020304", "00124B0001020304"},
        {"a.b_c-d", "a.b_c-d"},
        {"a/b", "a%2Fb"},
        {"+", "%2B"},
        {"#", "%23"},
        {"%", "%25"},
        {"a b", "a%20b"},
        {"\0x"s, "%00x"},
        {"\t\r\n", "%09%0D%0A"},
        {"设备", "%E8%AE%BE%E5%A4%87"},
        {"\xff", "%FF"},
        {"$SYS", "%24SYS"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EncodeSegment(c.in), c.out);
    }
}

TEST(Topics, HostileMacsStayInOneLevel) {
    Topics t{"nw"};
    for (std::string mac : {"a/b/c"s, "+"s, "#"s, "../x"s, "a\0b"s, " /#+ "s}) {
        for (const std::string &topic : {t.device(mac), t.availability(mac), t.deviceData(mac),
                                         t.connectivityConfig(mac), t.lastSeenConfig(mac)}) {
            SCOPED_TRACE(topic);
            EXPECT_EQ(topic.find_first_of("+#"s + '\0'), std::string::npos);
        }
        const std::string device = t.device(mac), availability = t.availability(mac);
        EXPECT_EQ(std::count(device.begin(), device.end(), '/'), 2);
        EXPECT_EQ(std::count(availability.begin(), availability.end(), '/'), 3);
        const std::string config = t.connectivityConfig(mac);
        EXPECT_EQ(std::count(config.begin(), config.end(), '/'), 4) << config;
        const std::string id = t.nodeId(mac);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-"),
                  std::string::npos)
            << id;
    }
}

// Ids carry the site, so two sites with one MAC are two devices; a MAC is
// one topic and one id whatever case the registry holds it in.
TEST(Topics, SitesAndCase) {
    const struct {
        const char *base, *mac, *device, *nodeId, *config, *entity;
    } cases[] = {
        {"nodewarden", "00124b0001020304", "nodewarden/device/00124B0001020304",
         "nodewarden_00124B0001020304",
         "homeassistant/binary_sensor/nodewarden/00124B0001020304/config",
         "binary_sensor.nodewarden_00124b0001020304"},
        {"nodewarden/site-north", " 00124B0001020304 ",
         "nodewarden/site-north/device/00124B0001020304", "nodewarden_site-north_00124B0001020304",
         "homeassistant/binary_sensor/nodewarden_site-north/00124B0001020304/config",
         "binary_sensor.nodewarden_site_north_00124b0001020304"},
        // Letters outside ASCII by their UTF-8 bytes, so 工厂 and 仓库 stay apart.
        {"工厂/nw", "a.b", "工厂/nw/device/A.B", "-e5-b7-a5-e5-8e-82_nw_A_B",
         "homeassistant/binary_sensor/-e5-b7-a5-e5-8e-82_nw/A_B/config",
         "binary_sensor.e5_b7_a5_e5_8e_82_nw_a_b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        const Topics t{c.base};
        EXPECT_EQ(t.device(c.mac), c.device);
        EXPECT_EQ(t.nodeId(c.mac), c.nodeId);
        EXPECT_EQ(t.connectivityConfig(c.mac), c.config);
        EXPECT_EQ(EntityIdOf("binary_sensor", t.nodeId(c.mac)), c.entity);
    }
    EXPECT_NE(Topics{"site1/nw"}.nodeId("A1"), Topics{"site2/nw"}.nodeId("A1"));
    const Topics ha{"nw", "ha"};
    EXPECT_EQ(ha.lastSeenConfig("a1"), "ha/sensor/nw/A1_last_seen/config");
}

// A site id is one base topic's and no other's, in Home Assistant's
// [A-Za-z0-9_-]; pairs the earlier ids ran together come apart.
TEST(Topics, SiteIdIsOneToOne) {
    const struct {
        const char *base, *id, *former;
    } cases[] = {
        {"nodewarden", "nodewarden", "nodewarden"},
        {"nodewarden/site-north", "nodewarden_site-north", "nodewarden_site-north"},
        {"a/b", "a_b", "a_b"},
        {"a_b", "a-5fb", "a_b"},
        {"é", "-c3-a9", "c3a9"},
        {"c3a9", "c3a9", "c3a9"},
        // A '-' is escaped only where hex digits follow it in the id.
        {"site-a1", "site-2da1", "site-a1"},
        {"site-A1", "site-A1", "site-A1"},
        {"-_", "--5f", "-_"},
        {"a.b c", "a-2eb-20c", "a2eb20c"},
        {"a-", "a-", "a-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(Topics{c.base}.siteId(), c.id);
        EXPECT_EQ(Topics{c.base}.formerSiteId(), c.former);
    }
    // Every base of up to four characters from the awkward ones: no two
    // share an id, and every id is one Home Assistant takes.
    const std::vector<std::string> pieces = {"a", "5", "f", "-", "_", "/", "é", "c3", "2d"};
    std::map<std::string, std::string> seen;
    std::vector<std::string> bases = {""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> longer;
        for (const std::string &b : bases)
            for (const std::string &p : pieces)
                longer.push_back(b + p);
        for (const std::string &b : longer) {
            const std::string id = Topics{b}.siteId();
            ASSERT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789_-"),
                      std::string::npos)
                << b;
            const auto [it, added] = seen.emplace(id, b);
            ASSERT_TRUE(added || it->second == b)
                << '"' << b << "\" and \"" << it->second << "\" share " << id;
        }
        bases = std::move(longer);
    }
    // Entity ids stay ones Home Assistant takes.
    EXPECT_EQ(EntityIdOf("sensor", Topics{"é/_x"}.siteId() + "_bridge_link"),
              "sensor.c3_a9_5fx_bridge_link");
}

TEST(Topics, BaseTopicMustBeUtf8) {
    EXPECT_EQ(CheckBaseTopic("工厂/nw"), "");
    // The same name saved in GBK.
    EXPECT_NE(CheckBaseTopic("\xb9\xa4\xb3\xa7/nw"), "");
    EXPECT_NE(CheckBaseTopic("nw/\xed\xa0\x80"), ""); // a lone surrogate
}

TEST(Topics, Formats) {
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoTime(1797191744123), "2026-12-13T19:55:44.123Z");
    EXPECT_EQ(HexBytes("\x01\x02\x0a\xff"s), "01 02 0a ff");
    EXPECT_EQ(HexBytes(""), "");
    EXPECT_EQ(NetAddrNumber("4660"), 4660);
    EXPECT_EQ(NetAddrNumber("0"), 0);
    EXPECT_EQ(NetAddrNumber("65535"), 65535);
    EXPECT_FALSE(NetAddrNumber("65536"));
    EXPECT_FALSE(NetAddrNumber("-1"));
    EXPECT_FALSE(NetAddrNumber("12a"));
    EXPECT_FALSE(NetAddrNumber(""));
}

} // namespace
