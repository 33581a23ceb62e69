// The history file: sweeps, changes and last report times written on the
// loop's time into a real SQLite file, read back after a restart, pruned at
// the edge of keep_days, and a damaged file that costs one log line.

#include "history/HistoryConfig.h"
#include "history/HistoryStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

using namespace nw::history;

namespace {

constexpr std::int64_t kEpoch = 1'780'000'000'000; // a day in 2026, in ms
constexpr std::int64_t kMin = 60'000;

nw::DeviceRecord report(const std::string &mac, int flag = 1) {
    nw::DeviceRecord r;
    r.strIEEEAddr = mac;
    r.strNetAddr = "1";
    r.nOnlineFlag = flag;
    return r;
}

class HistoryTest : public ::testing::Test {
public:
    std::unique_ptr<HistoryStore> open(int keepDays = kDefaultKeepDays) {
        return std::make_unique<HistoryStore>(
            file, [this] { return now; }, [this](std::string_view l) { log.emplace_back(l); },
            keepDays);
    }
    // One sweep of ten minutes: the reporters answer a minute in, in one pass.
    void sweep(HistoryStore &h, const std::vector<std::string> &heard,
               const std::vector<std::string> &listed) {
        h.onSweepStarted();
        now += kMin;
        std::map<std::string, int> set;
        for (const auto &mac : heard) {
            h.onReport(report(mac), 1);
            set.emplace(mac, 1);
        }
        h.onReportsHandled();
        now += 9 * kMin;
        h.onSweepMarked(set, listed);
    }

    nwtest::TempDir dir;
    std::string file = dir.file(kFileName);
    std::int64_t now = kEpoch;
    std::vector<std::string> log;
};

} // namespace

TEST_F(HistoryTest, SweepsChangesAndLastSeenOutliveARestart) {
    const std::vector<std::string> all{"A", "B", "C"};
    {
        auto h = open();
        ASSERT_TRUE(h->isOpen());
        sweep(*h, {"A", "B"}, all);
        sweep(*h, {"A"}, all);
        h->onLeave();
    }
    auto h = open();
    ASSERT_TRUE(h->isOpen());
    EXPECT_TRUE(log.empty());
    const auto sweeps = h->sweeps(0);
    ASSERT_EQ(sweeps.size(), 2u);
    EXPECT_EQ(sweeps[0].startMs, kEpoch);
    EXPECT_EQ(sweeps[0].endMs, kEpoch + 10 * kMin);
    EXPECT_EQ(sweeps[0].listed, 3);
    EXPECT_EQ(sweeps[0].online, 2);
    EXPECT_EQ(sweeps[1].online, 1);
    EXPECT_EQ(h->lastSeen("A"), kEpoch + 11 * kMin);
    EXPECT_EQ(h->lastSeen("B"), kEpoch + kMin);
    EXPECT_EQ(h->lastSeen("C"), -1);
    // Leaving is not a drop: B dropped once (silent in the second sweep).
    const auto stats = h->deviceStats(0);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].mac, "A");
    EXPECT_EQ(stats[0].drops, 0);
    EXPECT_EQ(stats[1].drops, 1);
    EXPECT_EQ(stats[2].drops, 0);
    EXPECT_EQ(h->state("A"), kUnwatched);

    // Restarted: A is heard again and comes back online; B stays silent.
    sweep(*h, {"A"}, all);
    EXPECT_EQ(h->state("A"), kOnline);
    EXPECT_EQ(h->state("B"), kOffline);
    EXPECT_EQ(h->deviceStats("A", 0).heard, 3);
    EXPECT_EQ(h->deviceStats("A", 0).drops, 0);
}

// Availability against a hand-computed table: eight sweeps, each device's
// share of the sweeps that listed it, over everything and the last four.
TEST_F(HistoryTest, AvailabilityMatchesTheHandCountedTable) {
    // Heard in sweeps 1..8 (x) or not (.); D is added to the registry at
    // sweep 3, E is deleted after sweep 4 and added again at sweep 7.
    struct Row {
        std::string mac;
        std::string pattern;                  // one char per sweep: x heard, . silent, - not listed
        int sweeps, heard, drops;             // over all eight
        int lastSweeps, lastHeard, lastDrops; // over sweeps 5..8
    };
    const std::vector<Row> table{
        {"A", "xxxxxxxx", 8, 8, 0, 4, 4, 0}, {"B", "x.x.x.x.", 8, 4, 4, 4, 2, 2},
        {"C", "........", 8, 0, 0, 4, 0, 0}, {"D", "--xx..xx", 6, 4, 1, 4, 2, 1},
        {"E", "x.xx--xx", 6, 5, 1, 2, 2, 0},
    };
    auto h = open();
    std::int64_t fifthStart = 0;
    for (std::size_t s = 0; s < 8; ++s) {
        if (s == 4)
            fifthStart = now + 1; // just after the fourth sweep's end
        std::vector<std::string> heard, listed;
        for (const Row &r : table) {
            if (r.pattern[s] != '-')
                listed.push_back(r.mac);
            if (r.pattern[s] == 'x')
                heard.push_back(r.mac);
        }
        sweep(*h, heard, listed);
    }
    const auto all = h->deviceStats(0);
    const auto last = h->deviceStats(fifthStart);
    ASSERT_EQ(all.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row &r = table[i];
        SCOPED_TRACE(r.mac);
        EXPECT_EQ(all[i].mac, r.mac);
        EXPECT_EQ(all[i].sweeps, r.sweeps);
        EXPECT_EQ(all[i].heard, r.heard);
        EXPECT_EQ(all[i].drops, r.drops);
        EXPECT_EQ(last[i].sweeps, r.lastSweeps);
        EXPECT_EQ(last[i].heard, r.lastHeard);
        EXPECT_EQ(last[i].drops, r.lastDrops);
        const DeviceStats one = h->deviceStats(r.mac, fifthStart);
        EXPECT_EQ(one.sweeps, r.lastSweeps);
        EXPECT_EQ(one.heard, r.lastHeard);
    }
    EXPECT_DOUBLE_EQ(all[1].availability(), 0.5);
    EXPECT_EQ(h->sweeps(fifthStart).size(), 4u);
}

// A sweep under way when the operator leaves ends on an emptied set: it is
// not recorded, and nobody drops for it.
TEST_F(HistoryTest, ASweepCutShortByLeavingIsNotRecorded) {
    auto h = open();
    sweep(*h, {"A"}, {"A"});
    h->onSweepStarted();
    h->onLeave();
    now += 68'000;
    h->onSweepMarked({}, {"A"});
    EXPECT_EQ(h->sweeps(0).size(), 1u);
    EXPECT_EQ(h->state("A"), kUnwatched);
    EXPECT_EQ(h->deviceStats("A", 0).drops, 0);
}

TEST_F(HistoryTest, PrunesAtTheEdgeOfKeepDaysOnceADay) {
    {
        auto h = open(2);
        sweep(*h, {"A"}, {"A", "B"}); // ends at epoch + 10 min
        now = kEpoch + kDayMs;
        sweep(*h, {}, {"A", "B"}); // A drops a day later
    }
    // Two days after the first sweep ended, to the millisecond, it is kept...
    now = kEpoch + 10 * kMin + 2 * kDayMs;
    {
        auto h = open(2);
        EXPECT_EQ(h->sweeps(0).size(), 2u);
    }
    // ... and a millisecond later it would go, but a day has not passed
    // since the last pruning.
    now += 1;
    {
        auto h = open(2);
        EXPECT_EQ(h->sweeps(0).size(), 2u);
        now += kDayMs;
        h->pruneIfDue();
        const auto kept = h->sweeps(0);
        ASSERT_EQ(kept.size(), 0u); // the second sweep is now two days old too
        // The state at the cutoff survives: A, offline since, is counted
        // listed and silent in a sweep after it.
        sweep(*h, {}, {"A", "B"});
        const DeviceStats a = h->deviceStats("A", 0);
        EXPECT_EQ(a.sweeps, 1);
        EXPECT_EQ(a.heard, 0);
        EXPECT_EQ(a.drops, 0);
        EXPECT_EQ(h->lastSeen("A"), kEpoch + kMin);
    }
}

TEST_F(HistoryTest, ADamagedFileIsOneLogLineAndNothingElse) {
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(8192, 'x');
    }
    auto h = open();
    EXPECT_FALSE(h->isOpen());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(file), std::string::npos);
    sweep(*h, {"A"}, {"A"});
    h->onLeave();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(h->sweeps(0).empty());
    EXPECT_EQ(h->lastSeen("A"), -1);
    EXPECT_EQ(DeviceTip(*h, "A"), "");
}

// A console that did not close (killed, power cut) left the device rows
// behind the change sets: a start reads the states from the sets after them.
TEST_F(HistoryTest, StatesSurviveAConsoleThatNeverClosed) {
    const std::string copy = dir.file("copy.db");
    auto h = open();
    sweep(*h, {"A", "B"}, {"A", "B", "C"});
    sweep(*h, {"A"}, {"A", "B", "C"});
    now += kMin;
    h->onReport(report("C"), 1);
    h->onReportsHandled();
    // Every transaction is committed: the file and its log copied now are
    // what a killed console leaves.
    for (const char *suffix : {"", "-wal"})
        std::filesystem::copy_file(file + suffix, copy + suffix);
    file = copy;
    auto again = open();
    ASSERT_TRUE(again->isOpen());
    EXPECT_EQ(again->state("A"), kOnline);
    EXPECT_EQ(again->state("B"), kOffline);
    EXPECT_EQ(again->state("C"), kOnline);
    EXPECT_EQ(again->deviceStats("B", 0).drops, 1);
    EXPECT_EQ(again->deviceStats("C", 0).sweeps, 2);
    EXPECT_EQ(again->deviceStats("C", 0).heard, 0);
}

// A file of the first layout (a row per change, ordered by device) is
// carried over at its first start and reads as it did, whatever ids it gave
// its devices.
TEST_F(HistoryTest, AFileOfTheFirstLayoutIsCarriedOver) {
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const char *sql = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE sweep(start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  listed INTEGER NOT NULL, online INTEGER NOT NULL);
CREATE TABLE device(id INTEGER PRIMARY KEY, mac TEXT NOT NULL UNIQUE,
  last_seen_ms INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE TABLE change(dev INTEGER NOT NULL, at_ms INTEGER NOT NULL, state INTEGER NOT NULL,
  PRIMARY KEY(dev, at_ms)) WITHOUT ROWID;
INSERT INTO sweep VALUES(1780000000000, 1780000600000, 2, 2);
INSERT INTO sweep VALUES(1780000600000, 1780001200000, 2, 1);
INSERT INTO sweep VALUES(1780001200000, 1780001800000, 2, 2);
INSERT INTO device VALUES(1, 'A', 1780001760000, 1);
INSERT INTO device VALUES(5000000000, 'B', 1780001760000, 1);
INSERT INTO change VALUES(1, 1780000060000, 1);
INSERT INTO change VALUES(5000000000, 1780000060000, 1);
INSERT INTO change VALUES(5000000000, 1780001200000, 0);
INSERT INTO change VALUES(5000000000, 1780001760000, 1);
)sql";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    now = kEpoch + 30 * kMin;
    {
        auto h = open();
        ASSERT_TRUE(h->isOpen()) << (log.empty() ? "" : log[0]);
        EXPECT_EQ(h->state("B"), kOnline);
        const auto stats = h->deviceStats(0);
        ASSERT_EQ(stats.size(), 2u);
        EXPECT_EQ(stats[0].sweeps, 3);
        EXPECT_EQ(stats[0].heard, 3);
        EXPECT_EQ(stats[1].sweeps, 3);
        EXPECT_EQ(stats[1].heard, 2);
        EXPECT_EQ(stats[1].drops, 1);
        // From the second sweep's end on: B was offline at its start.
        const DeviceStats b = h->deviceStats("B", kEpoch + 20 * kMin);
        EXPECT_EQ(b.sweeps, 2);
        EXPECT_EQ(b.heard, 1);
        sweep(*h, {"A"}, {"A", "B"});
    }
    auto h = open();
    EXPECT_EQ(h->deviceStats("B", 0).drops, 2);
    EXPECT_EQ(h->sweeps(0).size(), 4u);
    EXPECT_TRUE(log.empty());
}

TEST_F(HistoryTest, AFileOfANewerConsoleIsLeftAsItIs) {
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto h = open();
    EXPECT_FALSE(h->isOpen());
    EXPECT_EQ(log.size(), 1u);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &q, nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(HistoryTest, AFolderThatCannotHoldTheFileIsOneLogLine) {
    file = dir.file("missing/folder/") + kFileName;
    auto h = open();
    EXPECT_FALSE(h->isOpen());
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(HistoryTest, TooltipGivesLastReportAndSevenDays) {
    auto h = open();
    for (int i = 0; i < 4; ++i)
        sweep(*h, i == 1 ? std::vector<std::string>{} : std::vector<std::string>{"A"}, {"A", "B"});
    const std::string tip = DeviceTip(*h, "A");
    EXPECT_EQ(tip, "最后报告: " + FormatTime(kEpoch + 31 * kMin) + "\n7天可用率: 75.0% (3/4)");
    EXPECT_EQ(DeviceTip(*h, "B"), "最后报告: 无\n7天可用率: 0.0% (0/4)");
    EXPECT_EQ(DeviceTip(*h, "Z"), "最后报告: 无\n7天可用率: 无");
}

TEST(HistoryConfig, KeepDaysFromIni) {
    const std::vector<std::pair<std::string, int>> cases{
        {"", 90},
        {"[history]\nkeep_days=30\n", 30},
        {"[history]\r\n keep_days = 7 \r\n", 7},
        {"[mqtt]\nkeep_days=5\n[history]\nother=1\n", 90},
        {"[history]\nkeep_days=0\n", 90},
        {"[history]\nkeep_days=-3\n", 90},
        {"[history]\nkeep_days=12abc\n", 90},
        {"[history]\nkeep_days=99999999999\n", 90},
        {"[history]\n; keep_days=3\nkeep_days=365\n[other]\nkeep_days=1\n", 365},
    };
    for (const auto &[text, days] : cases)
        EXPECT_EQ(KeepDaysFromIni(text), days) << text;
    EXPECT_EQ(BesideRegistry("Nodeward.mdb", kIniName), "nodewarden.ini");
    EXPECT_EQ(BesideRegistry("/d/x/Nodeward.mdb", kFileName), "/d/x/nodewarden-history.db");
}

TEST(HistoryConfig, ByteOrderMarkBeforeTheSection) {
    // A file saved by an editor that marks UTF-8: the operator's keep_days
    // holds, the history is not pruned to the default.
    EXPECT_EQ(KeepDaysFromIni("\xEF\xBB\xBF[history]\r\nkeep_days=400\r\n"), 400);
}
