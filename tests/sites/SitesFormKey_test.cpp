// The sites settings refuse a key file others may read, as the sites client
// (and the bridge's settings) would: nothing is written, the key is named.

#include "sites/SitesConfig.h"
#include "sites/SitesForm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace nw::sites;

TEST(SitesForm, KeyFileOthersMayReadIsRefused) {
    nwtest::TempDir dir;
    const std::string folder = dir.path().string();
    std::ofstream(folder + "/c.pem") << "cert\n";
    std::ofstream(folder + "/k.key") << "key\n";
    ::chmod((folder + "/k.key").c_str(), 0644);
    SitesForm form(folder);
    SitesForm::Fields f = form.Load();
    f.url = "mqtts://broker:8883";
    f.certFile = "c.pem";
    f.keyFile = "k.key";
    SitesForm::Result r = form.Save(f);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(r.key, "key_file");
    EXPECT_NE(r.message.find("k.key"), std::string::npos) << r.message;
    std::ifstream none(form.iniPath());
    EXPECT_FALSE(none.good());

    ::chmod((folder + "/k.key").c_str(), 0600);
    r = form.Save(f);
    EXPECT_TRUE(r.saved) << r.message;
    const auto config = LoadSitesConfig(folder, nullptr);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->broker.keyFile, folder + "/k.key");
}
