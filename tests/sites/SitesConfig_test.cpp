// [sites] read by the bridge's own rules for the broker, plus its topic
// filters; and the settings form writing it back.

#include "sites/SitesConfig.h"
#include "sites/SitesForm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace nw::sites;

namespace {

// One row: an ini text and what ParseSitesConfig must make of it. A row with on false and an empty
// badKey is a section that is absent or has no url: off, but no error. A refused row leaves topics
// empty, since there is no config to compare.
struct Case {
    const char *ini;
    bool on;
    const char *badKey; // "" when sound
    // Order counts and repeats are dropped: "plant/+ , hq/site-1,plant/+" must give plant/+ then
    // hq/site-1, with the blanks around the commas trimmed.
    std::vector<std::string> topics;
};

const Case kCases[] = {
    {"", false, "", {}},
    {"[mqtt]\nurl = mqtt://a:1\n", false, "", {}}, // the bridge's section is not ours
    {"[sites]\nurl = mqtt://broker.lan\n", true, "", {"nodewarden", "nodewarden/+"}},
    {"[ Sites ]\nURL = mqtts://b:8883\ntopics = plant/+ , hq/site-1,plant/+\n",
     true,
     "",
     {"plant/+", "hq/site-1"}},
    {"[sites]\nurl = http://x\n", false, "url", {}},
    {"[sites]\nurl = mqtt://x:70000\n", false, "url", {}},
    {"[sites]\nurl = mqtt://x\nca_file = ca.pem\n", false, "ca_file", {}}, // mqtts only
    {"[sites]\nurl = mqtt://x\npassword_file = p\n", false, "password_file", {}},
    {"[sites]\nurl = mqtt://x\nbase_topic = a\n", false, "base_topic", {}},
    {"[sites]\nurl = mqtt://x\ntopics = nodewarden/#\n", false, "topics", {}},
    {"[sites]\nurl = mqtt://x\ntopics = a/b+\n", false, "topics", {}},
    {"[sites]\nurl = mqtt://x\ntopics = a//b\n", false, "topics", {}},
    {"[sites]\nurl = mqtt://x\ntopics = $SYS/+\n", false, "topics", {}},
    {"[sites]\nurl = mqtt://x\ntopics = a,,b\n", false, "topics", {}},
    {"[sites]\nurl = mqtt://x\nusername = a\x01"
     "b\n",
     false,
     "username",
     {}},
    {"[sites]\njust text\n", false, "just text", {}},
    {"[sites]\nurl = mqtt://x\n=plant/+\n", false, "=plant/+", {}},
    {"[sites]\nurl = mqtt://x\nalert_hold = -1\n", false, "alert_hold", {}},
    {"[sites]\nurl = mqtt://x\nalert_hold = 3601\n", false, "alert_hold", {}},
    {"[sites]\nurl = mqtt://x\nalert_hold = 5s\n", false, "alert_hold", {}},
    {"[sites]\nurl = mqtt://x\nalert_hold =\n", false, "alert_hold", {}},
    {"[sites]\ntopics = a/+\n", false, "", {}}, // no url: off
};

} // namespace

TEST(SitesConfig, Table) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.ini);
        const SitesParse p = ParseSitesConfig(c.ini, "nodewarden-sites-test");
        EXPECT_EQ(p.config.has_value(), c.on);
        EXPECT_EQ(p.badKey, c.badKey);
        // An error text and a bad key come together or not at all, so a section that is merely off
        // stays silent.
        EXPECT_EQ(p.error.empty(), std::string(c.badKey).empty()) << p.error;
        if (p.config) {
            EXPECT_EQ(p.config->topics, c.topics);
            // Its own client id: never the bridge's, which the broker would
            // otherwise disconnect.
            EXPECT_EQ(p.config->broker.clientId, "nodewarden-sites-test");
        }
    }
}

TEST(SitesConfig, AlertHold) {
    const auto hold = [](const char *ini) {
        const SitesParse p = ParseSitesConfig(ini, "t");
        // -1 stands for no config; it can't be mistaken for a hold, because the table has
        // alert_hold = -1 refused.
        return p.config ? p.config->alertHoldS : -1;
    };
    // Without the key the hold is 10 seconds.
    EXPECT_EQ(hold("[sites]\nurl = mqtt://x\n"), 10);
    EXPECT_EQ(hold("[sites]\nurl = mqtt://x\nalert_hold = 0\n"), 0);
    // Both ends are inclusive: 0 and 3600 pass, while the table refuses -1 and 3601.
    EXPECT_EQ(hold("[sites]\nurl = mqtt://x\nalert_hold = 3600\n"), 3600);
}

TEST(SitesConfig, LoadsFilesBesideTheIni) {
    nwtest::TempDir dir;
    const std::string folder = dir.path().string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load. The two sections differ in port, so reading 1884 below proves the url came from
    // [sites].
    std::ofstream(folder + "/nodewarden.ini")
        << "[mqtt]\nurl = mqtt://bus:1883\n[sites]\nurl = mqtt://bus:1884\nusername = op\n"
           "password_file = s.pass\n";
    // The newline ends the line and is not part of the password, which must load as "secret".
    std::ofstream(folder + "/s.pass") << "secret\n";
    ::chmod((folder + "/s.pass").c_str(), 0644);
    std::vector<std::string> lines;
    const auto log = [&](const std::string &l) { lines.push_back(l); };
    // Readable by others: refused, with the section named.
    EXPECT_FALSE(LoadSitesConfig(folder, log));
    // Stops the test here if nothing was logged, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[sites] password_file"), std::string::npos) << lines[0];
    ::chmod((folder + "/s.pass").c_str(), 0600);
    // Drops the refusal, so the emptiness check below speaks for the second load alone.
    lines.clear();
    const auto config = LoadSitesConfig(folder, log);
    ASSERT_TRUE(config);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(config->broker.port, 1884);
    EXPECT_EQ(config->broker.password, "secret");
    // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the id open.
    EXPECT_EQ(config->broker.clientId.rfind("nodewarden-sites-", 0), 0u);
}

TEST(SitesForm, SavesBySameRulesAndKeepsTheRest) {
    nwtest::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string ini = folder + "/nodewarden.ini";
    std::ofstream(ini) << "; mine\n[mqtt]\nurl = mqtt://a\n";
    SitesForm form(folder);
    SitesForm::Fields f = form.Load();
    // With no [sites] section yet, the form offers the default filters joined by a comma and a
    // blank, and an empty url.
    EXPECT_EQ(f.topics, "nodewarden, nodewarden/+");
    EXPECT_EQ(f.url, "");

    // A bad filter: nothing written, the key named.
    f.url = "mqtt://broker:1883";
    f.topics = "plant/#";
    SitesForm::Result r = form.Save(f);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(r.key, "topics");
    std::ifstream in1(ini);
    std::stringstream before;
    before << in1.rdbuf();
    EXPECT_EQ(before.str(), "; mine\n[mqtt]\nurl = mqtt://a\n");

    // Only the filter is corrected; the url set before the refused save is still in f.
    f.topics = "plant/+";
    f.username = "op";
    f.password = "pw";
    r = form.Save(f);
    ASSERT_TRUE(r.saved) << r.message;
    std::ifstream in2(ini);
    std::stringstream after;
    after << in2.rdbuf();
    // The new section goes after the old text, which stays byte for byte, comment included. The
    // ini names the password file and never holds the password.
    EXPECT_EQ(after.str(), "; mine\n[mqtt]\nurl = mqtt://a\n\n[sites]\nurl=mqtt://broker:1883\n"
                           "topics=plant/+\nusername=op\npassword_file=nodewarden-sites.pass\n");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/nodewarden-sites.pass").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. Owner-only matters, because
    // LoadSitesConfig refuses a password file with mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(form.hasPassword());
    // What was written is what the client reads.
    const auto config = LoadSitesConfig(folder, nullptr);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->broker.password, "pw");
    EXPECT_EQ(config->topics, std::vector<std::string>{"plant/+"});
}
