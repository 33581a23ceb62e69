// The write-behind queue and its writer on real registry files: the latest
// state per MAC kept oldest first, "every device offline" that never lands
// on a later report, the rows a reload would read, and the writer against a
// second connection that holds the file's write lock.

#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/PendingWrites.h"
#include "registry/RegistryFixture.h"
#include "registry/RegistryWriter.h"
#include "registry/Statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace nw;

namespace {

DeviceRecord report(const std::string &mac, const std::string &net, int online, int type) {
    DeviceRecord r;
    r.strIEEEAddr = mac;
    r.strNetAddr = net;
    r.nOnlineFlag = online;
    r.nNodeType = type;
    r.strDeviceName = kUnknown;
    r.strGroupName = kUnknown;
    return r;
}

struct File {
    File() {
        regtest::MakeRegistryFile(path);
        EXPECT_GE(sql::ConnectRegistry(db, path), 0);
        sql::InsertGroup(db, "G");
        sql::InsertDevice(db, "A", "a", "1", "G");
        sql::InsertDevice(db, "B", "b", "2", "G");
        sql::UpdateReported(db, "2", 1, 1, "B");
    }
    nwtest::TempDir dir;
    std::string path = dir.file("Nodeward.mdb");
    CDbConnection db;
};

} // namespace

TEST(PendingWrites, CausesThatMayPass) {
    struct Case {
        int code;
        bool passes;
    };
    for (const Case c :
         {Case{SQLITE_BUSY, true}, Case{SQLITE_LOCKED, true}, Case{SQLITE_FULL, true},
          Case{SQLITE_IOERR_WRITE, true}, Case{SQLITE_IOERR_FSYNC, true},
          Case{SQLITE_BUSY_SNAPSHOT, true}, Case{SQLITE_CANTOPEN, false},
          Case{SQLITE_NOTADB, false}, Case{SQLITE_READONLY, false}, Case{SQLITE_CORRUPT, false},
          Case{SQLITE_CONSTRAINT_UNIQUE, false}, Case{SQLITE_ERROR, false}, Case{0, false}})
        EXPECT_EQ(WriteMayPass(c.code), c.passes) << sqlite3_errstr(c.code);
}

// A sweep's reports keep one entry per MAC where its first change stood;
// an editor's write between two reports of a MAC keeps them apart, so that
// nothing is written out of order.
TEST(PendingWrites, LatestStatePerMacOldestFirst) {
    PendingWrites q;
    q.Add(PendingWrite::Report(report("A", "1", 1, 2), false));
    q.Add(PendingWrite::Report(report("N", "7", 1, 1), true));
    q.Add(PendingWrite::Report(report("A", "5", 0, 1), false));
    q.Add(PendingWrite::Report(report("N", "8", 1, 2), false));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q.entries()[0].mac, "A");
    EXPECT_EQ(q.entries()[0].netAddr, "5");
    EXPECT_EQ(q.entries()[1].netAddr, "8");
    EXPECT_TRUE(q.entries()[1].insertIfMissing) << "a new device stays to be inserted";

    q.Add(PendingWrite::Update("renamed", "9", "G", "A"));
    q.Add(PendingWrite::Report(report("A", "6", 1, 1), false));
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q.entries()[3].kind, PendingWrite::Kind::Report);

    // Every device offline folds into the reports kept so far; later ones stay online.
    q.Add(PendingWrite::AllOffline());
    q.Add(PendingWrite::Report(report("B", "2", 1, 1), false));
    EXPECT_EQ(q.size(), 6u);
    EXPECT_EQ(q.entries()[0].onlineFlag, -1);
    EXPECT_EQ(q.entries()[3].onlineFlag, -1);
    EXPECT_EQ(q.entries()[4].onlineFlag, 1);
}

// What ApplyTo makes of the rows read is what a reload reads once the same
// writes are in the file.
TEST(PendingWrites, ApplyToReadsAsTheWrittenFile) {
    File f;
    PendingWrites q;
    q.Add(PendingWrite::Report(report("A", "11", 1, 2), false));
    q.Add(PendingWrite::Report(report("N1", "12", 1, 1), true));
    q.Add(PendingWrite::Report(report("N2", "13", 1, 1), false)); // not listed, not new: no row
    q.Add(PendingWrite::Insert("E", " edited ", "14", "G"));
    q.Add(PendingWrite::AllOffline());
    q.Add(PendingWrite::Report(report("B", "15", 1, 0), false));
    q.Add(PendingWrite::Update("bee", "16", "G", "B"));
    q.Add(PendingWrite::Delete("N1"));
    q.Add(PendingWrite::Report(report("N1", "17", 0, 2), true));
    q.Add(PendingWrite::Insert("A", "dup", "18", "G")); // the key is taken: refused

    std::vector<DeviceRecord> applied = sql::SelectDevices(f.db);
    q.ApplyTo(applied);
    std::vector<DeviceRecord> onlyN1 = sql::SelectDevice(f.db, "N1");
    const std::string n1 = "N1";
    q.ApplyTo(onlyN1, &n1);

    ASSERT_GE(f.db.BeginTrans(), 0);
    const PendingWrites::Outcome out = q.WriteTo(f.db);
    ASSERT_EQ(f.db.CommitTrans(), 0);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.dropped, 1u) << "the refused insert is dropped";
    EXPECT_EQ(q.size(), 9u);
    EXPECT_EQ(applied, sql::SelectDevices(f.db));
    EXPECT_EQ(onlyN1, sql::SelectDevice(f.db, "N1"));
}

// A write that may pass stops the run and keeps everything; the caller
// rolls back.
TEST(PendingWrites, WriteToStopsAtACauseThatMayPass) {
    File f;
    PendingWrites q;
    q.Add(PendingWrite::Report(report("A", "11", 1, 2), false));
    q.Add(PendingWrite::Report(report("B", "12", 1, 2), false));
    ASSERT_GE(f.db.BeginTrans(), 0);
    f.db.InjectWriteFailures(1, SQLITE_FULL);
    const PendingWrites::Outcome out = q.WriteTo(f.db);
    f.db.RollbackTrans();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, SQLITE_FULL);
    EXPECT_EQ(out.reason, sqlite3_errstr(SQLITE_FULL));
    EXPECT_EQ(q.size(), 2u);
}

namespace {

struct Writer {
    explicit Writer(CDbConnection &db) : writer(db, loop, 12) {
        writer.onLog = [this](std::string_view t) { log.emplace_back(t); };
        writer.onStateChanged = [this] { ++changes; };
    }
    VirtualLoop loop;
    RegistryWriter writer;
    std::vector<std::string> log;
    int changes = 0;
};

} // namespace

// Another connection holds the write lock across several batches: nothing
// is written, nothing is lost, one line when it starts and one when the
// retry timer has written everything after the lock is gone.
TEST(RegistryWriter, KeepsWritesWhileAnotherConnectionHoldsTheLock) {
    File f;
    Writer w(f.db);
    CDbConnection other;
    ASSERT_GE(sql::ConnectRegistry(other, f.path), 0);
    ASSERT_EQ(other.Execute("begin exclusive"), 0) << other.LastError();

    for (int pass = 0; pass < 3; ++pass) {
        w.writer.BeginBatch();
        EXPECT_EQ(w.writer.Report(report("A", std::to_string(20 + pass), 1, 2), false), -1);
        bool inserted = true;
        EXPECT_EQ(w.writer.Report(report("N" + std::to_string(pass), "30", 1, 1), true, &inserted),
                  -1);
        EXPECT_FALSE(inserted);
        EXPECT_FALSE(w.writer.EndBatch());
    }
    EXPECT_EQ(w.writer.MarkAllOffline(), -1);
    EXPECT_TRUE(w.writer.Failing());
    EXPECT_EQ(w.writer.PendingCount(), 5u); // A, N0..N2, every device offline
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], "注册表写入失败(database is locked)，待写入2条");
    w.loop.advance(RegistryWriter::kRetryMs * 3);
    EXPECT_EQ(w.log.size(), 1u) << "no line per failed attempt";

    ASSERT_EQ(other.Execute("commit"), 0);
    w.loop.advance(RegistryWriter::kRetryMs);
    EXPECT_FALSE(w.writer.Failing());
    ASSERT_EQ(w.log.size(), 2u);
    EXPECT_EQ(w.log[1], "注册表写入已恢复，已补写5条");
    EXPECT_EQ(w.changes, 2);
    EXPECT_FALSE(w.loop.isTimerActive(12));

    const auto rows = sql::SelectDevices(f.db);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].strNetAddr, "22");
    for (const DeviceRecord &r : rows)
        EXPECT_EQ(r.nOnlineFlag, -1) << r.strIEEEAddr;
    EXPECT_EQ(rows[4].strIEEEAddr, "N2");
}

// A commit the disk cannot take rolls the whole batch back: its writes,
// the insert among them, are kept, not taken for written.
TEST(RegistryWriter, AFailedCommitKeepsTheBatch) {
    File f;
    Writer w(f.db);
    w.writer.BeginBatch();
    bool inserted = false;
    EXPECT_EQ(w.writer.Report(report("N", "5", 1, 1), true, &inserted), 1);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(w.writer.Report(report("A", "6", 1, 2), false), 1);
    f.db.InjectWriteFailures(1, SQLITE_FULL);
    EXPECT_FALSE(w.writer.EndBatch());
    EXPECT_EQ(w.writer.PendingCount(), 2u);
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], "注册表写入失败(database or disk is full)，待写入2条");
    EXPECT_TRUE(sql::SelectDevice(f.db, "N").empty());

    // The next batch writes them first, in its own transaction.
    w.writer.BeginBatch();
    EXPECT_EQ(w.writer.Report(report("B", "7", 1, 1), false), 1);
    EXPECT_TRUE(w.writer.EndBatch());
    EXPECT_FALSE(w.writer.Failing());
    EXPECT_EQ(w.log.back(), "注册表写入已恢复，已补写2条");
    EXPECT_EQ(sql::SelectDevice(f.db, "N").size(), 1u);
    EXPECT_EQ(sql::SelectDevice(f.db, "A")[0].strNetAddr, "6");
}

// A cause that cannot pass is not kept: the write fails as it always did.
TEST(RegistryWriter, ARefusedWriteIsNotKept) {
    File f;
    Writer w(f.db);
    EXPECT_EQ(w.writer.Write(PendingWrite::Insert("A", "again", "3", "G")), -1);
    EXPECT_FALSE(w.writer.Failing());
    EXPECT_EQ(w.writer.PendingCount(), 0u);
    EXPECT_TRUE(w.log.empty());
    // A transient cause keeps the editor's write (the editor still reports the failure).
    f.db.InjectWriteFailures(1, SQLITE_BUSY);
    EXPECT_EQ(w.writer.Write(PendingWrite::Insert("E", "e", "3", "G")), -1);
    EXPECT_EQ(w.writer.PendingCount(), 1u);
    EXPECT_TRUE(w.writer.Retry());
    EXPECT_EQ(sql::SelectDevice(f.db, "E").size(), 1u);
}

// Kept writes that the file refuses for good once it can be written again
// (it turned read-only meanwhile) are lost: the operator reads that, not
// that writing recovered with nothing to write.
TEST(RegistryWriter, KeptWritesRefusedLaterAreReportedLost) {
    File f;
    Writer w(f.db);
    f.db.InjectWriteFailures(1, SQLITE_BUSY);
    EXPECT_EQ(w.writer.Write(PendingWrite::Report(report("A", "9", 1, 2), false)), -1);
    ASSERT_EQ(w.log.size(), 1u);
    f.db.InjectWriteFailures(1, SQLITE_READONLY);
    EXPECT_TRUE(w.writer.Retry());
    EXPECT_FALSE(w.writer.Failing());
    ASSERT_EQ(w.log.size(), 2u);
    EXPECT_EQ(w.log[1].rfind("注册表拒绝写入(", 0), 0u) << w.log[1];
    EXPECT_NE(w.log[1].find("，已放弃1条"), std::string::npos) << w.log[1];
}
