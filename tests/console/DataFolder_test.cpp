// The per-user data folder the console works in when started from the
// desktop.
#include "console/DataFolder.h"

#include "registry/Provision.h"
#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace df = nw::datafolder;
namespace sql = nw::sql;

namespace {

TEST(DataFolder, FollowsTheXdgRule) {
    struct Case {
        const char *xdg;
        const char *home;
        std::string folder;
    };
    const Case cases[] = {
        {"/data/u", "/home/u", "/data/u/nodewarden"},
        {nullptr, "/home/u", "/home/u/.local/share/nodewarden"},
        {"", "/home/u", "/home/u/.local/share/nodewarden"},
        {"relative/data", "/home/u", "/home/u/.local/share/nodewarden"}, // ignored, as XDG says
        {"/data/u", nullptr, "/data/u/nodewarden"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(df::UserDataFolder(c.xdg, c.home), c.folder);
    }
}

// A missing folder is made private with a registry a fresh console opens: no
// groups, no devices, COM1. A second start keeps what the operator stored.
TEST(DataFolder, MadeWithANewRegistryThenKept) {
    nwtest::TempDir tmp;
    const fs::path folder = tmp.path() / "share" / "nodewarden";
    ASSERT_EQ(df::PrepareUserDataFolder(folder.string(), nw::sql::DefaultTransSettings()), "");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string file = (folder / "Nodeward.mdb").string();
    {
        nw::CDbConnection db;
        ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
        EXPECT_TRUE(sql::SelectGroups(db).empty());
        EXPECT_TRUE(sql::SelectDevices(db).empty());
        int rows = 0;
        auto s = sql::SelectTransSet(db, &rows);
        ASSERT_TRUE(s);
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(s->COMNumb, "COM1");
        EXPECT_EQ(s->Baudrate, "115200");
        EXPECT_EQ(s->Databit, "8N1");
        EXPECT_EQ(s->QueryInterval, 10);
        ASSERT_EQ(sql::InsertGroup(db, "一号楼"), 1);
    }
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "Nodeward.mdb");

    ASSERT_EQ(df::PrepareUserDataFolder(folder.string(), nw::sql::DefaultTransSettings()), "");
    nw::CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0);
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"一号楼"});
}

TEST(DataFolder, EnteredFromTheEnvironmentAndMadeCurrent) {
    nwtest::TempDir tmp;
    nwtest::ScopedCwd cwd(tmp.path());
    const char *oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", (tmp.path() / "xdg").c_str(), 1);
    const std::string err = df::EnterUserDataFolder();
    oldXdg ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(err, "");
    EXPECT_EQ(fs::current_path(), fs::canonical(tmp.path() / "xdg" / "nodewarden"));
    // The console opens its registry by bare name in the current folder.
    nw::CDbConnection db;
    EXPECT_EQ(sql::ConnectRegistry(db), 0) << db.LastError();
}

TEST(DataFolder, AFolderThatCannotBeMadeIsNamedAndNothingIsWritten) {
    nwtest::TempDir tmp;
    { std::ofstream(tmp.file("share")) << "a file, not a folder"; }
    const std::string err =
        df::PrepareUserDataFolder((tmp.path() / "share" / "nodewarden").string(),
                                  nw::sql::DefaultTransSettings());
    EXPECT_NE(err.find(tmp.file("share")), std::string::npos) << err;
    std::ifstream in(tmp.file("share"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "a file, not a folder");
}

} // namespace
