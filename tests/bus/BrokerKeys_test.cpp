// The broker keys [mqtt] and [sites] share: the same file gets the same
// verdict in either section, and a relative name is taken in the data folder.

#include "bridge/BridgeConfig.h"
#include "sites/SitesConfig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

struct Verdict {
    bool on = false;
    std::string file; // the key or password file as the config holds it
    std::string log;
};

Verdict load(bool sites, const std::string &folder, const std::string &key,
             const std::string &name) {
    std::ofstream(folder + "/nodewarden.ini")
        << (sites ? "[sites]\n" : "[mqtt]\n")
        << (key == "key_file" ? "url = mqtts://127.0.0.1\ncert_file = c.pem\nkey_file = "
                              : "url = mqtt://127.0.0.1\nusername = u\npassword_file = ")
        << name << "\n";
    Verdict v;
    const auto log = [&](const std::string &l) { v.log += l; };
    if (sites) {
        if (const auto c = nw::sites::LoadSitesConfig(folder, log)) {
            v.on = true;
            v.file = key == "key_file" ? c->broker.keyFile : c->broker.passwordFile;
        }
    } else if (const auto c = nw::bridge::LoadBridgeConfig(folder, log)) {
        v.on = true;
        v.file = key == "key_file" ? c->keyFile : c->passwordFile;
    }
    return v;
}

TEST(BrokerKeys, SameVerdictInMqttAndSites) {
    nwtest::TempDir dir;
    const std::string folder = dir.path().string();
    std::filesystem::create_directories(dir.path() / "sub");
    std::ofstream(folder + "/c.pem") << "cert\n";
    const auto write = [&](const std::string &name, mode_t mode) {
        std::ofstream(folder + "/" + name) << "secret\n";
        ::chmod((folder + "/" + name).c_str(), mode);
    };
    write("open.key", 0644);
    write("private.key", 0600);
    write("sub/private.key", 0600);
    struct Case {
        const char *what;
        std::string name;
        bool on;
        std::string resolved; // when on
    };
    const Case cases[] = {
        {"file missing", "missing.key", false, ""},
        {"mode 0644", "open.key", false, ""},
        {"mode 0600", "private.key", true, folder + "/private.key"},
        {"relative path", "sub/private.key", true, folder + "/sub/private.key"},
        {"absolute path", folder + "/private.key", true, folder + "/private.key"},
    };
    for (const char *key : {"key_file", "password_file"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.what);
            const Verdict mqtt = load(false, folder, key, c.name);
            const Verdict sites = load(true, folder, key, c.name);
            EXPECT_EQ(mqtt.on, c.on) << mqtt.log;
            EXPECT_EQ(sites.on, c.on) << sites.log;
            if (c.on) {
                EXPECT_EQ(mqtt.file, c.resolved);
                EXPECT_EQ(sites.file, c.resolved);
                EXPECT_EQ(mqtt.log, "");
                EXPECT_EQ(sites.log, "");
                continue;
            }
            // One reason, worded for each section.
            const std::string path = c.name.front() == '/' ? c.name : folder + "/" + c.name;
            const std::string why = nw::bus::CheckPrivateFile(path);
            ASSERT_NE(why, "");
            EXPECT_EQ(mqtt.log, nw::bridge::BadValueLog(key, why));
            EXPECT_EQ(sites.log, nw::sites::SitesBadValueLog(key, why));
        }
    }
}

TEST(BrokerKeys, SameRulesForTheKeysThemselves) {
    const struct {
        const char *keys;
        const char *badKey;
    } cases[] = {
        {"url = mqtt://h:1\n", ""},
        {"url = http://h\n", "url"},
        {"url = mqtt://h:0\n", "url"},
        {"url = mqtt://h:1\ncert_file = c\nkey_file = k\n", "cert_file"},
        {"url = mqtts://h\ncert_file = c\n", "key_file"},
        {"url = mqtts://h\nkey_file = k\n", "cert_file"},
        {"url = mqtt://h:1\npassword_file = p\n", "password_file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        const auto mqtt = nw::bridge::ParseBridgeConfig(std::string("[mqtt]\n") + c.keys, "h");
        const auto sites = nw::sites::ParseSitesConfig(std::string("[sites]\n") + c.keys, "id");
        EXPECT_EQ(mqtt.badKey, c.badKey);
        EXPECT_EQ(sites.badKey, c.badKey);
        EXPECT_EQ(mqtt.badWhy, sites.badWhy);
    }
}

} // namespace
