// nodewarden-provision: the file it makes, and what it refuses.

#include "registry/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

using nw::CDbConnection;
namespace fs = std::filesystem;
namespace sql = nw::sql;

namespace {

// -1 cannot be a real exit status, which lies between 0 and 255; it means popen failed or the
// shell was ended by a signal.
struct RunResult {
    int exitCode = -1;
    std::string output; // standard output and error
};

// The shell splits args, so a test passes its options as one string and wraps each path in Quote.
RunResult Provision(const std::string &args) {
    RunResult r;
    // popen hands over standard output alone, so standard error is joined to it for the message
    // checks.
    const std::string cmd = std::string("'") + NW_PROVISION_PATH + "' " + args + " 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    std::size_t n;
    // Read to the end before pclose: a tool with more to say than the pipe holds would block, or
    // fail on a closed pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The text must not hold a single quote itself, as that would end the quoting early.
std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

TEST(Provision, MakesARegistryTheConsoleOpens) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    // Each value differs from its default (COM1, 115200, 8N1, 10), so a dropped option shows up in
    // the checks below.
    RunResult r = Provision("--port COM3 --baud 9600 --format 7E1 --interval 25 " + Quote(file));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
    int rows = 0;
    auto s = sql::SelectTransSet(db, &rows);
    ASSERT_TRUE(s);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(s->COMNumb, "COM3");
    EXPECT_EQ(s->Baudrate, "9600");
    EXPECT_EQ(s->Databit, "7E1");
    EXPECT_EQ(s->QueryInterval, 25);
    EXPECT_TRUE(sql::SelectGroups(db).empty());
    EXPECT_TRUE(sql::SelectDevices(db).empty());
    // The unique keys the upsert and the group manager rely on.
    EXPECT_EQ(sql::InsertGroup(db, "A"), 1);
    EXPECT_EQ(sql::InsertGroup(db, "A"), -1);
    EXPECT_EQ(sql::UpsertReported(db, "M1", "1", 1, 2), 1);
    EXPECT_EQ(sql::UpsertReported(db, "M1", "2", 1, 2), 1);
    EXPECT_EQ(sql::SelectDevices(db).size(), 1u);
    db.Close();
    // The connection has to be closed first, since an open one in write-ahead-log form keeps extra
    // files beside the registry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Provision, DemoGroupsAndDevicesAsTheRunCommandAsks) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    RunResult r = Provision("--port COM3 --demo " + Quote(file));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
    auto s = sql::SelectTransSet(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->COMNumb, "COM3");
    EXPECT_EQ(s->Baudrate, "115200");
    EXPECT_EQ(s->Databit, "8N1");
    EXPECT_EQ(s->QueryInterval, 10);
    EXPECT_EQ(sql::SelectGroups(db), (std::vector<std::string>{"一号楼", "二号楼", "仓库"}));
    auto devices = sql::SelectDevices(db);
    ASSERT_EQ(devices.size(), 8u);
    // A demo device has a 16-character MAC and, like one inserted by hand, -1 for both flag and
    // type until it reports.
    for (const auto &d : devices) {
        EXPECT_EQ(d.strIEEEAddr.size(), 16u);
        EXPECT_EQ(d.nOnlineFlag, -1);
        EXPECT_EQ(d.nNodeType, -1);
    }
}

TEST(Provision, NeverOverwritesAFile) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    ASSERT_EQ(Provision(Quote(file)).exitCode, 0);
    {
        CDbConnection db;
        ASSERT_EQ(sql::ConnectRegistry(db, file), 0);
        // The added group makes this file differ from a fresh one, so a rewrite could not pass
        // unnoticed.
        ASSERT_EQ(sql::InsertGroup(db, "kept"), 1);
    }
    const std::string before = regtest::ReadFile(file);
    RunResult r = Provision("--demo " + Quote(file));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("already exists"), std::string::npos) << r.output;
    EXPECT_EQ(regtest::ReadFile(file), before);

    // Nor any other file by that name, nor one beside a leftover journal.
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "notes";
    EXPECT_NE(Provision(Quote(text)).exitCode, 0);
    EXPECT_EQ(regtest::ReadFile(text), "notes");
    // SQLite would take this name for the rollback journal of new.mdb and might try to apply it to
    // the new file.
    std::ofstream(dir.file("new.mdb-journal")) << "x";
    r = Provision(Quote(dir.file("new.mdb")));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("new.mdb-journal"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("new.mdb")));
}

TEST(Provision, RefusesBadOptionsWithAMessageAndNoFile) {
    nwtest::TempDir dir;
    const std::string file = Quote(dir.file("x.mdb"));
    // 9 and 10000000 lie just outside the accepted intervals, whose upper end is 9999999. The last
    // four entries get the file count wrong: none, two, none after a lone --port, none after valid
    // options.
    const std::string bad[] = {
        "--interval 9 " + file,
        "--interval 10000000 " + file,
        "--interval ten " + file,
        "--port COM " + file,
        "--port LPT1 " + file,
        "--port COM0 " + file,
        "--baud 0 " + file,
        "--baud fast " + file,
        "--format 8N " + file,
        "--format 9N1 " + file,
        "--format 8X1 " + file,
        "--bogus " + file,
        "",
        file + " " + file,
        "--port",
        "--format 8N1 --port COM3",
    };
    for (const std::string &args : bad) {
        SCOPED_TRACE(args);
        RunResult r = Provision(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find("nodewarden-provision: "), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir.file("x.mdb")));
    }
    // Nothing at all may be left, a journal or temporary file included.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_NE(Provision(Quote(dir.file("no/such/folder.mdb"))).exitCode, 0);
}

TEST(Provision, AcceptsTheEdgesOfEachOption) {
    nwtest::TempDir dir;
    // Option values are given both after a space and after =, and the lower-case port is stored as
    // COM12.
    RunResult r = Provision("--port=com12 --baud 50 --format 8O1 --interval=9999999 " +
                            Quote(dir.file("a.mdb")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, dir.file("a.mdb")), 0);
    auto s = sql::SelectTransSet(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->COMNumb, "COM12");
    EXPECT_EQ(s->Baudrate, "50");
    EXPECT_EQ(s->Databit, "8O1");
    EXPECT_EQ(s->QueryInterval, 9999999);
}

} // namespace
