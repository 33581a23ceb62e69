// The [mqtt] section: what turns the bridge on, the defaults, and the one log
// line naming the key of a bad value. The password file's permission check
// runs on real files.

#include "bridge/BridgeConfig.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace nw::bridge;

namespace {

struct Case {
    const char *name;
    const char *ini;
    bool on;
    const char *badKey; // the key the log line names, nullptr when none
};

const Case kCases[] = {
    {"no section", "[other]\nurl=mqtt://h:1\n", false, nullptr},
    {"empty url is off", "[mqtt]\nurl=\n", false, nullptr},
    {"absent url is off", "[mqtt]\nbase_topic=x\n", false, nullptr},
    {"plain", "[mqtt]\nurl=mqtt://broker.lan:1884\n", true, nullptr},
    {"default port", "[mqtt]\nurl = mqtts://broker\n", true, nullptr},
    {"ipv6", "[mqtt]\nurl=mqtt://[::1]:1883\n", true, nullptr},
    {"section name case and comments", "; x\n[MQTT]\n# c\nURL=mqtt://h:1\n", true, nullptr},
    {"bad scheme", "[mqtt]\nurl=http://h:1\n", false, "url"},
    {"no host", "[mqtt]\nurl=mqtt://:1883\n", false, "url"},
    {"path in host", "[mqtt]\nurl=mqtt://h/x:1883\n", false, "url"},
    {"port zero", "[mqtt]\nurl=mqtt://h:0\n", false, "url"},
    {"port too big", "[mqtt]\nurl=mqtt://h:65536\n", false, "url"},
    {"port not a number", "[mqtt]\nurl=mqtt://h:1x\n", false, "url"},
    {"empty port", "[mqtt]\nurl=mqtt://h:\n", false, "url"},
    {"wildcard base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=a/+/b\n", false, "base_topic"},
    {"hash base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=a#\n", false, "base_topic"},
    {"empty level base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=a//b\n", false, "base_topic"},
    {"leading slash base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=/a\n", false, "base_topic"},
    {"dollar base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=$SYS\n", false, "base_topic"},
    {"empty base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=\n", false, "base_topic"},
    {"levels in base", "[mqtt]\nurl=mqtt://h:1\nbase_topic=site1/nw\n", true, nullptr},
    {"bad bool", "[mqtt]\nurl=mqtt://h:1\ndiscovery=maybe\n", false, "discovery"},
    {"bool words", "[mqtt]\nurl=mqtt://h:1\ndiscovery=no\ncommands=yes\n", true, nullptr},
    {"unknown key", "[mqtt]\nurl=mqtt://h:1\npasword_file=x\n", false, "pasword_file"},
    {"password in ini", "[mqtt]\nurl=mqtt://h:1\npassword=secret\n", false, "password"},
    {"no equals", "[mqtt]\nurl=mqtt://h:1\njunk\n", false, "junk"},
    {"no key", "[mqtt]\nurl=mqtt://h:1\n = mqtt://other:1\n", false, "= mqtt://other:1"},
    {"empty client id", "[mqtt]\nurl=mqtt://h:1\nclient_id=\n", false, "client_id"},
    {"ca for plain", "[mqtt]\nurl=mqtt://h:1\nca_file=/x\n", false, "ca_file"},
    {"password without user", "[mqtt]\nurl=mqtt://h:1\npassword_file=p\n", false, "password_file"},
    {"control char", "[mqtt]\nurl=mqtt://h:1\nusername=a\x01z\n", false, "username"},
    {"base not UTF-8 (saved in GBK)", "[mqtt]\nurl=mqtt://h:1\nbase_topic=\xb9\xa4\xb3\xa7\n",
     false, "base_topic"},
    {"site name", "[mqtt]\nurl=mqtt://h:1\nsite_name=北区 泵站\n", true, nullptr},
    {"empty site name", "[mqtt]\nurl=mqtt://h:1\nsite_name=\n", false, "site_name"},
    {"site name not UTF-8", "[mqtt]\nurl=mqtt://h:1\nsite_name=\xb1\xb1\n", false, "site_name"},
    {"discovery prefix", "[mqtt]\nurl=mqtt://h:1\ndiscovery_prefix=ha/disc\n", true, nullptr},
    {"wildcard prefix", "[mqtt]\nurl=mqtt://h:1\ndiscovery_prefix=ha/#\n", false,
     "discovery_prefix"},
    {"status topic", "[mqtt]\nurl=mqtt://h:1\nstatus_topic=hass/status\n", true, nullptr},
    {"bad status topic", "[mqtt]\nurl=mqtt://h:1\nstatus_topic=\n", false, "status_topic"},
    {"client certificate", "[mqtt]\nurl=mqtts://h\ncert_file=c.pem\nkey_file=k.pem\n", true,
     nullptr},
    {"certificate for plain", "[mqtt]\nurl=mqtt://h:1\ncert_file=c\nkey_file=k\n", false,
     "cert_file"},
    {"certificate without key", "[mqtt]\nurl=mqtts://h\ncert_file=c.pem\n", false, "key_file"},
    {"key without certificate", "[mqtt]\nurl=mqtts://h\nkey_file=k.pem\n", false, "cert_file"},
    {"alive period", "[mqtt]\nurl=mqtt://h:1\nalive_period=3600\n", true, nullptr},
    {"alive period zero", "[mqtt]\nurl=mqtt://h:1\nalive_period=0\n", false, "alive_period"},
    {"alive period too long", "[mqtt]\nurl=mqtt://h:1\nalive_period=3601\n", false, "alive_period"},
    {"alive period not a number", "[mqtt]\nurl=mqtt://h:1\nalive_period=30s\n", false,
     "alive_period"},
    {"alive period negative", "[mqtt]\nurl=mqtt://h:1\nalive_period=-5\n", false, "alive_period"},
    {"alive period huge", "[mqtt]\nurl=mqtt://h:1\nalive_period=99999999999999999999\n", false,
     "alive_period"},
    // A bad value is bad even when the bridge would be off.
    {"bad value while off", "[mqtt]\nbase_topic=#\n", false, "base_topic"},
};

TEST(BridgeConfig, Table) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const ParseResult r = ParseBridgeConfig(c.ini, "desk7");
        EXPECT_EQ(r.config.has_value(), c.on);
        if (c.badKey) {
            EXPECT_NE(r.error.find(std::string("[mqtt] ") + c.badKey + " "), std::string::npos)
                << r.error;
            EXPECT_EQ(r.error.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(r.error, "");
        }
    }
}

TEST(BridgeConfig, DefaultsAndValues) {
    ParseResult r = ParseBridgeConfig("[mqtt]\nurl=mqtt://broker.lan\n", "desk7");
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->host, "broker.lan");
    EXPECT_EQ(r.config->port, 1883);
    EXPECT_FALSE(r.config->tls);
    EXPECT_EQ(r.config->baseTopic, "nodewarden");
    EXPECT_EQ(r.config->clientId, "nodewarden-desk7");
    EXPECT_TRUE(r.config->discovery);
    EXPECT_FALSE(r.config->commands);
    EXPECT_EQ(r.config->url(), "mqtt://broker.lan:1883");
    EXPECT_EQ(r.config->siteName, "desk7");
    EXPECT_EQ(r.config->discoveryPrefix, "homeassistant");
    EXPECT_EQ(r.config->haStatusTopic(), "homeassistant/status");
    EXPECT_EQ(r.config->alivePeriodS, 30);
    r = ParseBridgeConfig("[mqtt]\nurl=mqtt://b\ndiscovery_prefix=ha\nalive_period=7\n", "desk7");
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->haStatusTopic(), "ha/status");
    EXPECT_EQ(r.config->alivePeriodS, 7);

    r = ParseBridgeConfig("[mqtt]\nurl=mqtts://[fe80::1]\nclient_id=c1\nusername=u\n"
                          "password_file=pw\ncommands=true\n[later]\nurl=\n",
                          "x");
    ASSERT_TRUE(r.config);
    EXPECT_TRUE(r.config->tls);
    EXPECT_EQ(r.config->port, 8883);
    EXPECT_EQ(r.config->url(), "mqtts://[fe80::1]:8883");
    EXPECT_EQ(r.config->clientId, "c1");
    EXPECT_EQ(r.config->username, "u");
    EXPECT_EQ(r.config->passwordFile, "pw");
    EXPECT_TRUE(r.config->commands);
}

void writeFile(const std::string &path, const std::string &text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

TEST(BridgeConfig, PasswordFileMustBePrivate) {
    nwtest::TempDir dir;
    const std::string ini = "[mqtt]\nurl=mqtt://h:1\nusername=u\npassword_file=pw\n";
    writeFile(dir.file("nodewarden.ini"), ini, 0644);
    struct {
        mode_t mode;
        bool on;
    } modes[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        writeFile(dir.file("pw"), "s3cr\"et\nsecond line ignored\n", m.mode);
        std::vector<std::string> logs;
        const auto config =
            LoadBridgeConfig(dir.path().string(), [&](const std::string &l) { logs.push_back(l); });
        EXPECT_EQ(config.has_value(), m.on);
        if (m.on) {
            EXPECT_EQ(config->password, "s3cr\"et");
            EXPECT_TRUE(logs.empty());
        } else {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(logs[0].find(dir.file("pw")), std::string::npos) << logs[0];
            EXPECT_NE(logs[0].find("password_file"), std::string::npos);
            EXPECT_EQ(logs[0].find("s3cr"), std::string::npos); // never the secret
        }
    }
}

// The window and a gateway on one host, or two gateways, never share a
// client id; one program in one folder always has the same.
TEST(BridgeConfig, DefaultClientIdPerProgramAndFolder) {
    nwtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    writeFile(dir.file("a/nodewarden.ini"), "[mqtt]\nurl=mqtt://h:1\n", 0644);
    writeFile(dir.file("b/nodewarden.ini"), "[mqtt]\nurl=mqtt://h:1\n", 0644);
    const auto id = [&](const std::string &folder, std::string_view program) {
        const auto c = LoadBridgeConfig(dir.file(folder), {}, program);
        return c ? c->clientId : std::string();
    };
    const std::string windowA = id("a", kProgramWindow), gatewayA = id("a", kProgramGateway),
                      gatewayB = id("b", kProgramGateway);
    EXPECT_TRUE(windowA.starts_with("nodewarden-")) << windowA;
    EXPECT_NE(windowA, gatewayA);
    EXPECT_NE(gatewayA, gatewayB);
    EXPECT_EQ(gatewayA, id("a", kProgramGateway));
    // The same folder by another spelling is the same folder.
    EXPECT_EQ(gatewayA, id("b/../a", kProgramGateway));
    EXPECT_EQ(LoadBridgeConfig(dir.file("a"), {}, kProgramGateway)->program, "gateway");
    // One written in the file wins.
    writeFile(dir.file("a/nodewarden.ini"), "[mqtt]\nurl=mqtt://h:1\nclient_id=mine\n", 0644);
    EXPECT_EQ(id("a", kProgramGateway), "mine");
}

TEST(BridgeConfig, KeyFileMustBePrivate) {
    nwtest::TempDir dir;
    writeFile(dir.file("ca.pem"), "x", 0644);
    writeFile(dir.file("c.pem"), "x", 0644);
    writeFile(dir.file("nodewarden.ini"),
              "[mqtt]\nurl=mqtts://h\nca_file=ca.pem\ncert_file=c.pem\nkey_file=k.pem\n", 0644);
    for (const mode_t mode : {0600, 0400, 0640, 0604}) {
        SCOPED_TRACE(mode);
        writeFile(dir.file("k.pem"), "secret key", mode);
        std::vector<std::string> logs;
        const auto config =
            LoadBridgeConfig(dir.path().string(), [&](const std::string &l) { logs.push_back(l); });
        const bool privateKey = (mode & 077) == 0;
        EXPECT_EQ(config.has_value(), privateKey);
        if (privateKey) {
            EXPECT_EQ(config->keyFile, dir.file("k.pem"));
            EXPECT_EQ(config->certFile, dir.file("c.pem"));
        } else {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(logs[0].find("[mqtt] key_file "), std::string::npos) << logs[0];
            EXPECT_EQ(logs[0].find("secret"), std::string::npos);
        }
    }
}

TEST(BridgeConfig, FilesOnDisk) {
    nwtest::TempDir dir;
    std::vector<std::string> logs;
    const auto log = [&](const std::string &l) { logs.push_back(l); };
    // No file: off without a word.
    EXPECT_FALSE(LoadBridgeConfig(dir.path().string(), log));
    EXPECT_TRUE(logs.empty());
    // A missing password file names itself.
    writeFile(dir.file("nodewarden.ini"),
              "[mqtt]\nurl=mqtt://h:1\nusername=u\npassword_file=missing\n", 0644);
    EXPECT_FALSE(LoadBridgeConfig(dir.path().string(), log));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find(dir.file("missing")), std::string::npos);
    // A CA file that is not there.
    logs.clear();
    writeFile(dir.file("nodewarden.ini"), "[mqtt]\nurl=mqtts://h:1\nca_file=/nonexistent/ca\n",
              0644);
    EXPECT_FALSE(LoadBridgeConfig(dir.path().string(), log));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("ca_file"), std::string::npos);
    // Sound: on, with the CA path taken relative to the folder.
    logs.clear();
    writeFile(dir.file("ca.pem"), "x", 0644);
    writeFile(dir.file("nodewarden.ini"), "[mqtt]\nurl=mqtts://h:1\nca_file=ca.pem\n", 0644);
    const auto config = LoadBridgeConfig(dir.path().string(), log);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->caFile, dir.file("ca.pem"));
    EXPECT_TRUE(logs.empty());
}

// Notepad starts a UTF-8 file with a byte order mark; the section on the
// first line must still be read, not silently dropped.
TEST(BridgeConfig, ByteOrderMarkBeforeTheFirstSection) {
    const ParseResult r = ParseBridgeConfig("\xEF\xBB\xBF[mqtt]\r\nurl=mqtt://h:1\r\n", "desk7");
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->url(), "mqtt://h:1");
}

} // namespace
