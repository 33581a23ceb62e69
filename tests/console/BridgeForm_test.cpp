// The message bus settings form on real files: what it shows of
// nodewarden.ini, what OK writes (and leaves), the password file and its
// mode, and the refusals that write nothing.

#include "console/forms/BridgeForm.h"

#include "bridge/BridgeConfig.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using nw::BridgeForm;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

mode_t modeOf(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class BridgeFormTest : public ::testing::Test {
protected:
    fs::path ini() const { return dir.path() / "nodewarden.ini"; }
    fs::path pass() const { return dir.path() / "nodewarden.pass"; }
    // The files of the folder, names and contents.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::directory_iterator(dir.path()))
            out[e.path().filename().string()] = readFile(e.path());
        return out;
    }
    BridgeForm::Fields valid() const {
        BridgeForm::Fields f;
        f.url = "mqtt://broker.local:1883";
        f.baseTopic = "nodewarden"; // as the form shows it for a file without one
        f.username = "console";
        return f;
    }

    nwtest::TempDir dir;
    BridgeForm form{dir.path().string()};
};

} // namespace

TEST_F(BridgeFormTest, LoadShowsTheFileAndTheDefaults) {
    auto f = form.Load(); // no file
    EXPECT_EQ(f.url, "");
    EXPECT_EQ(f.baseTopic, "nodewarden");
    EXPECT_EQ(f.clientId, "");
    EXPECT_TRUE(f.discovery);
    EXPECT_FALSE(f.commands);
    EXPECT_FALSE(form.hasPassword());

    writeFile(ini(), "[serial]\nurl=not-this\n[MQTT]\n URL = mqtts://b:8883 \nbase_topic=site1\n"
                     "client_id=c1\nusername=u\npassword_file=/x/p\nca_file=ca.pem\n"
                     "discovery=off\ncommands=yes\n");
    f = form.Load();
    EXPECT_EQ(f.url, "mqtts://b:8883");
    EXPECT_EQ(f.baseTopic, "site1");
    EXPECT_EQ(f.clientId, "c1");
    EXPECT_EQ(f.username, "u");
    EXPECT_EQ(f.password, "");
    EXPECT_EQ(f.caFile, "ca.pem");
    EXPECT_FALSE(f.discovery);
    EXPECT_TRUE(f.commands);
    EXPECT_TRUE(form.hasPassword());
    EXPECT_EQ(form.passwordPath(), "/x/p");
}

TEST_F(BridgeFormTest, SaveKeepsEverythingElseOfTheFile) {
    struct Case {
        const char *name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"no file", "",
         "[mqtt]\nurl=mqtt://broker.local:1883\nbase_topic=nodewarden\nusername=console\n"
         "discovery=true\ncommands=false\n"},
        {"other sections only", "; console\n[ui]\ntheme=dark",
         "; console\n[ui]\ntheme=dark\n\n[mqtt]\nurl=mqtt://broker.local:1883\n"
         "base_topic=nodewarden\nusername=console\ndiscovery=true\ncommands=false\n"},
        {"keys replaced in place, comments kept, removed keys gone, new ones at the section's end",
         "[a]\nx=1\n[mqtt]\n# broker\nurl = mqtt://old:1\nclient_id=old\nca_file=\n\n[b]\ny=2\n",
         "[a]\nx=1\n[mqtt]\n# broker\nurl=mqtt://broker.local:1883\nbase_topic=nodewarden\n"
         "username=console\ndiscovery=true\ncommands=false\n\n[b]\ny=2\n"},
        {"a repeated key once, CRLF kept", "[mqtt]\r\nurl=mqtt://a:1\r\nurl=mqtt://b:2\r\n",
         "[mqtt]\r\nurl=mqtt://broker.local:1883\r\nbase_topic=nodewarden\r\nusername=console\r\n"
         "discovery=true\r\ncommands=false\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ini());
        if (!c.before.empty())
            writeFile(ini(), c.before);
        const auto r = form.Save(valid());
        ASSERT_TRUE(r.saved) << r.message;
        EXPECT_EQ(readFile(ini()), c.after);
        // What the bridge reads back is what was typed.
        const auto parsed = nw::bridge::ParseBridgeConfig(c.after, "h");
        ASSERT_TRUE(parsed.config) << parsed.error;
        EXPECT_EQ(parsed.config->url(), "mqtt://broker.local:1883");
        EXPECT_EQ(form.Load().username, "console");
    }
}

TEST_F(BridgeFormTest, AMarkedFileIsEditedInPlace) {
    // An editor's byte order mark before [mqtt]: the form shows the section
    // and OK edits it there, mark kept, rather than adding a second one.
    const std::string bom = "\xEF\xBB\xBF";
    writeFile(ini(), bom + "[mqtt]\r\nurl=mqtt://old:1\r\nusername=console\r\n");
    EXPECT_EQ(form.Load().url, "mqtt://old:1");
    const auto r = form.Save(valid());
    ASSERT_TRUE(r.saved) << r.message;
    EXPECT_EQ(readFile(ini()), bom + "[mqtt]\r\nurl=mqtt://broker.local:1883\r\n"
                                     "username=console\r\nbase_topic=nodewarden\r\n"
                                     "discovery=true\r\ncommands=false\r\n");
}

TEST_F(BridgeFormTest, BadValuesNameTheKeyAndWriteNothing) {
    const std::string before = "[mqtt]\nurl=mqtt://old:1883\n";
    struct Case {
        const char *key;
        void (*edit)(BridgeForm::Fields &);
    };
    const Case cases[] = {
        {"url", [](BridgeForm::Fields &f) { f.url = "http://x"; }},
        {"url", [](BridgeForm::Fields &f) { f.url = "mqtt://host:70000"; }},
        {"url", [](BridgeForm::Fields &f) { f.url = "mqtt://a\nusername=evil"; }},
        {"base_topic", [](BridgeForm::Fields &f) { f.baseTopic = "a/#"; }},
        {"client_id", [](BridgeForm::Fields &f) { f.clientId = std::string(129, 'c'); }},
        {"ca_file", [](BridgeForm::Fields &f) { f.caFile = "ca.pem"; }}, // mqtt://, not mqtts://
        {"password_file",
         [](BridgeForm::Fields &f) {
             f.username.clear();
             f.password = "secret";
         }},
        {"password", [](BridgeForm::Fields &f) { f.password = "a\nb"; }},
        {"site_name", [](BridgeForm::Fields &f) { f.siteName = "\xb1\xb1"; }}, // GBK
        {"discovery_prefix", [](BridgeForm::Fields &f) { f.discoveryPrefix = "ha/#"; }},
        {"status_topic", [](BridgeForm::Fields &f) { f.statusTopic = "ha/+/status"; }},
        {"alive_period", [](BridgeForm::Fields &f) { f.alivePeriod = "0"; }},
        {"cert_file",
         [](BridgeForm::Fields &f) {
             f.certFile = "c.pem";
             f.keyFile = "k.pem";
         }}, // mqtt://, not mqtts://
        {"key_file",
         [](BridgeForm::Fields &f) {
             f.url = "mqtts://broker.local";
             f.certFile = "c.pem";
             f.keyFile = "missing.key";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        writeFile(ini(), before);
        BridgeForm::Fields f = valid();
        c.edit(f);
        const auto r = form.Save(f);
        EXPECT_FALSE(r.saved);
        EXPECT_EQ(r.key, c.key);
        EXPECT_NE(r.message.find(std::string(" ") + c.key + " "), std::string::npos) << r.message;
        EXPECT_EQ(files(), (std::map<std::string, std::string>{{"nodewarden.ini", before}}));
    }
    // A key the bridge does not know, left in the file by hand, is named too.
    writeFile(ini(), "[mqtt]\nqos=2\n");
    const auto r = form.Save(valid());
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(r.key, "qos");
}

// Site, discovery prefix and the client certificate are kept and shown
// again; a key file others may read is refused by name.
TEST_F(BridgeFormTest, SiteDiscoveryAndClientCertificate) {
    BridgeForm::Fields f = valid();
    f.url = "mqtts://broker.local";
    f.siteName = "北区泵站";
    f.discoveryPrefix = "ha";
    f.statusTopic = "ha/birth";
    f.alivePeriod = "60";
    f.certFile = "c.pem";
    f.keyFile = "k.pem";
    writeFile(dir.path() / "k.pem", "key");
    ::chmod((dir.path() / "k.pem").c_str(), 0644);
    auto r = form.Save(f);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(r.key, "key_file");
    EXPECT_NE(r.message.find("chmod 600"), std::string::npos) << r.message;
    ::chmod((dir.path() / "k.pem").c_str(), 0600);
    r = form.Save(f);
    ASSERT_TRUE(r.saved) << r.message;
    const BridgeForm::Fields back = form.Load();
    EXPECT_EQ(back.siteName, "北区泵站");
    EXPECT_EQ(back.discoveryPrefix, "ha");
    EXPECT_EQ(back.statusTopic, "ha/birth");
    EXPECT_EQ(back.alivePeriod, "60");
    EXPECT_EQ(back.certFile, "c.pem");
    EXPECT_EQ(back.keyFile, "k.pem");
    // Emptied: the keys go and the defaults apply.
    f.siteName.clear();
    f.discoveryPrefix.clear();
    f.statusTopic.clear();
    f.alivePeriod.clear();
    ASSERT_TRUE(form.Save(f).saved);
    const std::string text = readFile(ini());
    EXPECT_EQ(text.find("site_name"), std::string::npos) << text;
    EXPECT_EQ(text.find("discovery_prefix"), std::string::npos) << text;
    EXPECT_EQ(text.find("status_topic"), std::string::npos) << text;
    EXPECT_EQ(text.find("alive_period"), std::string::npos) << text;
}

TEST_F(BridgeFormTest, TypedPasswordGoesOnlyToTheOwnerOnlyPasswordFile) {
    ::umask(0); // the file is 0600 whatever the umask lets through
    writeFile(ini(), "[mqtt]\nurl=mqtt://old:1883\n");
    BridgeForm::Fields f = valid();
    f.password = "s3cr3t-Pw";
    ASSERT_TRUE(form.Save(f).saved);
    ::umask(022);
    EXPECT_EQ(modeOf(pass()), 0600u);
    EXPECT_EQ(readFile(pass()), "s3cr3t-Pw\n");
    for (const auto &[name, text] : files()) {
        if (name != "nodewarden.pass") {
            EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << name;
        }
    }
    EXPECT_NE(readFile(ini()).find("password_file=nodewarden.pass\n"), std::string::npos);
    EXPECT_EQ(files().size(), 2u); // no temporary file left behind

    // The bridge reads the pair as written.
    std::string logged;
    const auto config = nw::bridge::LoadBridgeConfig(
        dir.path().string(), [&](const std::string &line) { logged += line; });
    ASSERT_TRUE(config) << logged;
    EXPECT_EQ(config->password, "s3cr3t-Pw");

    // An empty box keeps the password; a new one replaces it in the same
    // file, which the INI names wherever it is.
    f.password.clear();
    f.baseTopic = "site2";
    ASSERT_TRUE(form.Save(f).saved);
    EXPECT_EQ(readFile(pass()), "s3cr3t-Pw\n");
    EXPECT_NE(readFile(ini()).find("password_file=nodewarden.pass\n"), std::string::npos);

    const fs::path other = dir.path() / "sub";
    fs::create_directory(other);
    writeFile(ini(), "[mqtt]\npassword_file=sub/bus.pw\n");
    f.password = "second";
    ASSERT_TRUE(form.Save(f).saved);
    EXPECT_EQ(readFile(other / "bus.pw"), "second\n");
    EXPECT_EQ(modeOf(other / "bus.pw"), 0600u);
    EXPECT_EQ(readFile(pass()), "s3cr3t-Pw\n");
}

TEST_F(BridgeFormTest, ClearingTheUserNameDropsThePasswordFileKey) {
    writeFile(ini(), "[mqtt]\nurl=mqtt://old:1883\nusername=u\npassword_file=p\n");
    BridgeForm::Fields f = valid();
    f.username.clear();
    ASSERT_TRUE(form.Save(f).saved);
    EXPECT_EQ(readFile(ini()).find("password_file"), std::string::npos);
}

TEST_F(BridgeFormTest, AFileThatCannotBeWrittenIsSaidAndTheOldKept) {
    writeFile(ini(), "[mqtt]\nurl=mqtt://old:1883\n");
    // A password file path that is a folder cannot be replaced.
    fs::create_directory(pass());
    writeFile(pass() / "x", "");
    BridgeForm::Fields f = valid();
    f.password = "pw";
    const auto r = form.Save(f);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(r.key, "");
    EXPECT_NE(r.message.find("nodewarden.pass"), std::string::npos);
    EXPECT_EQ(readFile(ini()), "[mqtt]\nurl=mqtt://old:1883\n");
    EXPECT_EQ(files().size(), 2u);
}
