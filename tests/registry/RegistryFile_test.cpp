// The registry file and what can go wrong with it: missing, foreign,
// read-only, held by another process, a process that dies mid-run.

#include "registry/RegistryFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nw::CDbConnection;
namespace fs = std::filesystem;
namespace sql = nw::sql;

namespace {

std::vector<std::string> FolderEntries(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(RegistryFile, MissingFileFailsAndIsNotCreated) {
    nwtest::TempDir dir;
    CDbConnection db;
    EXPECT_EQ(sql::ConnectRegistry(db, dir.file("Nodeward.mdb")), -1);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.LastError().empty());
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
    EXPECT_EQ(sql::ConnectRegistry(db, dir.path().string()), -1); // a folder
}

TEST(RegistryFile, ForeignFilesFailAndStayUnchanged) {
    // The start of an old Access file, and text.
    std::string jet("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24);
    jet += std::string(4096 - jet.size(), '\x5a');
    const std::string files[] = {jet, "GroupName,DeviceName\nA,B\n",
                                 std::string("SQLite format 3\0garbage", 23)};
    for (const std::string &bytes : files) {
        nwtest::TempDir dir;
        const std::string file = dir.file("Nodeward.mdb");
        WriteBytes(file, bytes);
        CDbConnection db;
        EXPECT_EQ(sql::ConnectRegistry(db, file), -1);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_NE(db.LastError().find("not a database"), std::string::npos) << db.LastError();
        EXPECT_EQ(regtest::ReadFile(file), bytes);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Nodeward.mdb"});
    }
}

// A file of no bytes is an empty database to the engine, but no registry:
// it fails as a missing file does and stays empty. Making a new registry
// takes one explicitly (the placeholder mkstemp leaves), never a file with
// content.
TEST(RegistryFile, ZeroByteFileIsNoRegistryUntilCreatedAsOne) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    WriteBytes(file, "");
    CDbConnection db;
    EXPECT_EQ(sql::ConnectRegistry(db, file), -1);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_NE(db.LastError().find("empty"), std::string::npos) << db.LastError();
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Nodeward.mdb"});
    EXPECT_EQ(fs::file_size(file), 0u);

    ASSERT_EQ(sql::CreateRegistry(db, file), 0) << db.LastError();
    EXPECT_EQ(sql::InsertGroup(db, "A"), 1);
    db.Close();
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"A"});
    db.Close();

    // A registry, a foreign file, a folder: creation leaves each as it is.
    const std::string before = regtest::ReadFile(file);
    EXPECT_EQ(db.CreateDatabase(file), -1);
    EXPECT_EQ(regtest::ReadFile(file), before);
    const std::string text = dir.file("notes.txt");
    WriteBytes(text, "notes");
    EXPECT_EQ(sql::CreateRegistry(db, text), -1);
    EXPECT_EQ(regtest::ReadFile(text), "notes");
    EXPECT_EQ(db.CreateDatabase(dir.path().string()), -1);
    EXPECT_FALSE(db.IsOpen());
}

TEST(RegistryFile, EveryCommitIsSyncedAndTheFileRestsAsOneFile) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    regtest::MakeRegistryFile(file);
    {
        CDbConnection db;
        ASSERT_EQ(sql::ConnectRegistry(db, file), 0);
        auto rs = db.Select("pragma journal_mode");
        EXPECT_EQ(CDbConnection::GetFieldString(rs, "journal_mode"), "wal");
        rs = db.Select("pragma synchronous");
        EXPECT_EQ(CDbConnection::GetFieldInt(rs, "synchronous"), 2); // FULL
        EXPECT_EQ(sql::InsertGroup(db, "A"), 1);
    }
    // Closed: the log is folded back, the file is in rollback-journal form.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Nodeward.mdb"});
    const std::string header = regtest::ReadFile(file).substr(18, 2);
    EXPECT_EQ(header, std::string("\x01\x01", 2));
}

TEST(RegistryFile, CommittedRowsSurviveAProcessKilledMidRun) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    regtest::MakeRegistryFile(file);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CDbConnection db;
        char ok = 'n';
        if (sql::ConnectRegistry(db, file) == 0) {
            ok = 'y';
            for (int i = 0; i < 50; ++i) {
                // Appended, not "M" + ...: GCC 12 at -O3 takes that insert
                // for an overlapping copy (a false -Wrestrict).
                std::string mac = "M";
                mac += std::to_string(i);
                if (sql::InsertDevice(db, mac, "n", "1", "G") != 1)
                    ok = 'n';
            }
            if (sql::UpdateReported(db, "777", 2, 1, "M7") != 1)
                ok = 'n';
        }
        (void)::write(ready[1], &ok, 1);
        ::pause(); // killed here, with the connection open
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 'n';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(ok, 'y');

    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
    auto devices = sql::SelectDevices(db);
    ASSERT_EQ(devices.size(), 50u);
    EXPECT_EQ(devices[7].strNetAddr, "777");
    EXPECT_EQ(devices[7].nOnlineFlag, 1);
}

// Read-only: a file and folder the process may not write. Reads work, every
// write fails with -1.
TEST(RegistryFile, ReadOnlyFileReadsButRefusesWrites) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    regtest::MakeRegistryFile(file);
    {
        CDbConnection db;
        ASSERT_EQ(sql::ConnectRegistry(db, file), 0);
        ASSERT_EQ(sql::InsertGroup(db, "A"), 1);
        ASSERT_EQ(sql::InsertDevice(db, "M1", "n", "1", "A"), 1);
    }
    const std::string before = regtest::ReadFile(file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::string result = regtest::RunInChild(
        [&]() -> std::string {
            CDbConnection db;
            if (sql::ConnectRegistry(db, file) != 0)
                return "connect: " + db.LastError();
            if (sql::SelectGroups(db) != std::vector<std::string>{"A"})
                return "groups not read";
            if (sql::SelectDevices(db).size() != 1)
                return "devices not read";
            if (!sql::SelectTransSet(db))
                return "settings not read";
            if (sql::InsertGroup(db, "B") != -1)
                return "insert did not fail";
            if (sql::UpdateReported(db, "2", 1, 1, "M1") != -1)
                return "update did not fail";
            if (db.LastError().find("readonly") == std::string::npos)
                return "error text: " + db.LastError();
            if (db.BeginTrans() != 1 || db.CommitTrans() != 0)
                return "a reading transaction failed";
            db.Close();
            return {};
        },
        /*asOtherUser=*/true);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(result, "");
    EXPECT_EQ(regtest::ReadFile(file), before);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Nodeward.mdb"});
}

// Another process holds the write lock while the console runs: writes fail
// after the bounded wait, reads go on; once the lock is gone writes work.
TEST(RegistryFile, WriteLockOfAnotherProcessFailsWritesButNotReads) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    regtest::MakeRegistryFile(file);
    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0);
    ASSERT_EQ(sql::InsertDevice(db, "M1", "n", "1", "A"), 1);
    {
        regtest::LockHolder other(file, "begin immediate");
        ASSERT_TRUE(other.locked());
        EXPECT_EQ(sql::UpdateReported(db, "2", 1, 1, "M1"), -1);
        EXPECT_NE(db.LastError().find("locked"), std::string::npos) << db.LastError();
        EXPECT_EQ(db.BeginTrans(), -1);
        EXPECT_EQ(sql::SelectDevices(db).size(), 1u);
        EXPECT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(sql::UpdateReported(db, "2", 1, 1, "M1"), 1);
}

// A rollback-journal file held exclusively (a tool that opened it before the
// console): opening fails after the bounded wait instead of hanging.
TEST(RegistryFile, ExclusiveLockOfAnotherProcessFailsTheConnect) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    regtest::MakeRegistryFile(file);
    {
        regtest::LockHolder other(file, "begin exclusive");
        ASSERT_TRUE(other.locked());
        CDbConnection db;
        EXPECT_EQ(sql::ConnectRegistry(db, file), -1);
        EXPECT_NE(db.LastError().find("locked"), std::string::npos) << db.LastError();
    }
    CDbConnection db;
    EXPECT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
}

} // namespace
