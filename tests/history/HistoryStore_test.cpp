// The history file: sweeps, changes and last report times written on the
// loop's time into a real SQLite file, read back after a restart, pruned at
// the edge of keep_days (also when the wall clock steps), and a damaged
// file that costs one log line.

#include "history/HistoryConfig.h"
#include "history/HistoryStore.h"
#include "platform/VirtualLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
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
    std::int64_t now = kEpoch; // both clocks: no step
    std::vector<std::string> log;
};

std::int64_t count(const std::string &file, const std::string &sql) {
    sqlite3 *db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    const std::int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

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

// keep_days counts the console's recording: the time it ran, whatever the
// wall clock says, and not the time it was closed.
TEST_F(HistoryTest, PrunesAtTheEdgeOfKeepDaysOfRecordingOnceADay) {
    {
        auto h = open(2);
        sweep(*h, {"A"}, {"A", "B"}); // ends at epoch + 10 min
        now = kEpoch + kDayMs;
        sweep(*h, {}, {"A", "B"}); // A drops a day later
    }
    // A week closed: nothing was recorded meanwhile, nothing goes.
    now += 7 * kDayMs;
    {
        auto h = open(2);
        EXPECT_EQ(h->sweeps(INT64_MIN).size(), 2u);
        // Two days of recording after the first sweep ended, to the
        // millisecond, a pruning (a day after the last, at the second
        // sweep's end) keeps it...
        now += kDayMs;
        h->pruneIfDue();
        EXPECT_EQ(h->sweeps(INT64_MIN).size(), 2u);
        // ... and a millisecond later it would go, but a day of recording has
        // not passed since that pruning.
        now += 1;
        h->pruneIfDue();
        EXPECT_EQ(h->sweeps(INT64_MIN).size(), 2u);
        now += kDayMs;
        h->pruneIfDue();
        const auto kept = h->sweeps(INT64_MIN);
        ASSERT_EQ(kept.size(), 0u); // the second sweep is now two days old too
        // The state at the cutoff survives: A, offline since, is counted
        // listed and silent in a sweep after it.
        sweep(*h, {}, {"A", "B"});
        const DeviceStats a = h->deviceStats("A", INT64_MIN);
        EXPECT_EQ(a.sweeps, 1);
        EXPECT_EQ(a.heard, 0);
        EXPECT_EQ(a.drops, 0);
        EXPECT_EQ(h->lastSeen("A"), kEpoch + kMin);
    }
    EXPECT_TRUE(log.empty());
}

// The loop's wall clock steps by an hour, a day or a year, either way, while
// the console runs or while it is closed; the store then records on across a
// restart and over days of prunings. Whatever the step, the figures, the
// ranges and what the pruning keeps are those of the same console with a
// clock that never stepped: only the stamps differ.
TEST_F(HistoryTest, AWallClockStepChangesNoFigure) {
    constexpr std::int64_t kHour = 60 * kMin;
    struct Outcome {
        std::vector<std::int64_t> seqs, recs;
        std::vector<int> online;
        DeviceStats all, day;
        std::int64_t drops = 0;
        bool operator==(const Outcome &o) const {
            return seqs == o.seqs && recs == o.recs && online == o.online &&
                   all.sweeps == o.all.sweeps && all.heard == o.all.heard &&
                   all.drops == o.all.drops && day.sweeps == o.day.sweeps &&
                   day.heard == o.day.heard && day.drops == o.day.drops;
        }
    };
    // Every six hours a sweep: A always heard, B every other one. Three days
    // before the step, the step, a day, a restart, three days more; keep_days
    // 2, so every day a pruning.
    // The loop's two clocks, as the window gives them to the store.
    const auto run = [&](std::int64_t step, bool whileClosed) {
        nwtest::TempDir d;
        nw::VirtualLoop loop;
        loop.setWallMs(kEpoch);
        log.clear();
        const auto openOnLoop = [&] {
            return std::make_unique<HistoryStore>(
                d.file(kFileName), [&] { return loop.wallMs(); }, [&] { return loop.nowMs(); },
                [this](std::string_view l) { log.emplace_back(l); }, 2);
        };
        const auto stepWall = [&] { loop.setWallMs(loop.wallMs() + step); };
        int n = 0;
        const auto sixHours = [&](HistoryStore &h) {
            h.onSweepStarted();
            loop.advance(kMin);
            std::map<std::string, int> heard{{"A", 1}};
            h.onReport(report("A"), 1);
            if (n++ % 2 == 0) {
                h.onReport(report("B"), 1);
                heard.emplace("B", 1);
            }
            h.onReportsHandled();
            loop.advance(9 * kMin);
            h.onSweepMarked(heard, {"A", "B"});
            loop.advance(6 * kHour - 10 * kMin);
        };
        auto h = openOnLoop();
        for (int i = 0; i < 12; ++i)
            sixHours(*h);
        if (whileClosed) {
            h.reset();
            stepWall();
            h = openOnLoop();
        } else {
            stepWall();
        }
        for (int i = 0; i < 4; ++i)
            sixHours(*h);
        h.reset();
        loop.advance(kHour); // closed for an hour
        h = openOnLoop();
        for (int i = 0; i < 12; ++i)
            sixHours(*h);
        Outcome o;
        for (const Sweep &s : h->sweeps(INT64_MIN)) {
            o.seqs.push_back(s.seq);
            o.recs.push_back(s.recMs);
            o.online.push_back(s.online);
            EXPECT_LE(s.recMs, h->now());
        }
        o.all = h->deviceStats("B", INT64_MIN);
        o.day = h->deviceStats("B", h->now() - kDayMs);
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_TRUE(std::is_sorted(o.recs.begin(), o.recs.end()));
        return o;
    };
    const Outcome steady = run(0, false);
    // Prunings at the start and at every fourth sweep (a day of recording;
    // the hour closed does not count): the last, at the 25th sweep's end,
    // kept the two days before it, sweeps 17 to 28. B was heard in every
    // other one and dropped after each; the last day holds four of them.
    ASSERT_EQ(steady.seqs.size(), 12u);
    EXPECT_EQ(steady.seqs.front(), 17);
    EXPECT_EQ(steady.all.sweeps, 12);
    EXPECT_EQ(steady.all.heard, 6);
    EXPECT_EQ(steady.all.drops, 6);
    EXPECT_EQ(steady.day.sweeps, 4);
    EXPECT_EQ(steady.day.heard, 2);
    EXPECT_EQ(steady.day.drops, 2);
    const std::int64_t kYear = 365 * kDayMs;
    for (const std::int64_t step : {kHour, -kHour, kDayMs, -kDayMs, kYear, -kYear})
        for (const bool whileClosed : {false, true}) {
            SCOPED_TRACE(std::to_string(step / kHour) + " h" + (whileClosed ? ", closed" : ""));
            EXPECT_TRUE(run(step, whileClosed) == steady);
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
    // C's report waits for the next sweep's end to count; its time is kept.
    EXPECT_EQ(again->state("C"), kOffline);
    EXPECT_EQ(again->lastSeen("C"), now);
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
    EXPECT_EQ(tip, "最后报告: " + FormatTime(kEpoch + 31 * kMin, now) + "\n7天可用率: 75.0% (3/4)");
    EXPECT_EQ(DeviceTip(*h, "B"), "最后报告: 无\n7天可用率: 0.0% (0/4)");
    EXPECT_EQ(DeviceTip(*h, "Z"), "最后报告: 无\n7天可用率: 无");
}

TEST(HistoryConfig, KeepDaysFromIni) {
    struct Case {
        std::string text;
        int days;
        std::vector<std::string> log; // each line's telling parts
    };
    const std::vector<Case> cases{
        {"", 90, {}},
        {"[history]\nkeep_days=30\n", 30, {}},
        {"[history]\r\n keep_days = 7 \r\n", 7, {}},
        {"[History]\nKEEP_DAYS = 12\n", 12, {}},
        {"[mqtt]\nkeep_days=5\n[history]\nother=1\n", 90, {"other"}},
        {"[history]\n=30\nkeep_days=20\n", 20, {"[history] =30:"}},
        {"[history]\nkeep_days=0\n", 90, {"keep_days = \"0\"", "90"}},
        {"[history]\nkeep_days=-3\n", 90, {"\"-3\"", "90"}},
        {"[history]\nkeep_days = 30 ; a month\n", 90, {"\"30 ; a month\"", "90"}},
        {"[history]\nkeep_days=99999999999\n", 90, {"\"99999999999\"", "90"}},
        {"[history]\n; keep_days=3\nkeep_days=365\n[other]\nkeep_days=1\n", 365, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> log;
        EXPECT_EQ(KeepDaysFromIni(c.text, [&](std::string_view l) { log.emplace_back(l); }),
                  c.days);
        if (c.log.empty()) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        for (const std::string &part : c.log)
            EXPECT_NE(log[0].find(part), std::string::npos) << log[0];
    }
    EXPECT_EQ(BesideRegistry("Nodeward.mdb", kIniName), "nodewarden.ini");
    EXPECT_EQ(BesideRegistry("/d/x/Nodeward.mdb", kFileName), "/d/x/nodewarden-history.db");
}

TEST(HistoryConfig, ByteOrderMarkBeforeTheSection) {
    // A file saved by an editor that marks UTF-8: the operator's keep_days
    // holds, the history is not pruned to the default.
    EXPECT_EQ(KeepDaysFromIni("\xEF\xBB\xBF[history]\r\nkeep_days=400\r\n"), 400);
}

// The list shows every device a sweep heard as online at its end, whatever
// flag the node reported of itself; the history counts it so.
TEST_F(HistoryTest, ANodeThatCallsItselfOfflineCountsAsTheListShowsIt) {
    auto h = open();
    for (int i = 0; i < 5; ++i) {
        h->onSweepStarted();
        now += kMin;
        h->onReport(report("S", -1), 1);
        h->onReportsHandled();
        now += 9 * kMin;
        h->onSweepMarked({{"S", 1}}, {"S"});
        EXPECT_EQ(h->state("S"), kOnline);
    }
    const DeviceStats s = h->deviceStats("S", INT64_MIN);
    EXPECT_EQ(s.sweeps, 5);
    EXPECT_EQ(s.heard, 5);
    EXPECT_EQ(s.drops, 0);
    EXPECT_EQ(DeviceTip(*h, "S"),
              "最后报告: " + FormatTime(now - 9 * kMin, now) + "\n7天可用率: 100.0% (5/5)");
}

// Pages of the change sets damaged on the disk: the file opens (its device
// rows are whole), and the first read that meets the damage is one log line
// with the reason; the store is off from there and reads as empty.
TEST_F(HistoryTest, AReadErrorIsOneLogLineWithItsReason) {
    std::vector<std::string> macs;
    for (int i = 0; i < 300; ++i)
        macs.push_back("00124B00" + std::to_string(10000000 + i));
    {
        auto h = open();
        for (int i = 0; i < 40; ++i)
            sweep(*h, i % 2 ? std::vector<std::string>{} : macs, macs);
    }
    ASSERT_EQ(count(file, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
    const std::int64_t page = count(file, "PRAGMA page_size");
    const std::int64_t leaf = count(file, "SELECT min(pageno) FROM dbstat "
                                          "WHERE name = 'change_set' AND pagetype = 'leaf'");
    ASSERT_GT(leaf, 1);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((leaf - 1) * page);
        f << std::string(static_cast<std::size_t>(page), '\x5a');
    }
    auto h = open();
    ASSERT_TRUE(h->isOpen()) << (log.empty() ? "" : log[0]);
    EXPECT_EQ(h->sweeps(INT64_MIN).size(), 40u); // the sweeps are whole
    const DeviceStats d = h->deviceStats(macs[0], INT64_MIN);
    EXPECT_EQ(d.sweeps, 0);
    EXPECT_FALSE(h->isOpen());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(file), std::string::npos);
    EXPECT_NE(log[0].find("malformed"), std::string::npos) << log[0];
    EXPECT_TRUE(h->deviceStats(INT64_MIN).empty());
    EXPECT_EQ(DeviceTip(*h, macs[0]), "");
    EXPECT_EQ(log.size(), 1u);
}

// A device deleted from the registry keeps its row while the change sets
// that name it are kept; after keep_days of recording neither listed nor
// heard, its row leaves the file, and a start no longer loads it.
TEST_F(HistoryTest, DevicesGoneForKeepDaysLeaveTheFile) {
    {
        auto h = open(2);
        sweep(*h, {"A", "GONE"}, {"A", "GONE"});
        for (int day = 0; day < 4; ++day) {
            now += kDayMs;
            sweep(*h, {"A"}, {"A"});
        }
    }
    EXPECT_EQ(count(file, "SELECT count(*) FROM device WHERE mac = 'GONE'"), 0);
    EXPECT_EQ(count(file, "SELECT count(*) FROM device WHERE mac = 'A'"), 1);
    auto h = open(2);
    const auto all = h->deviceStats(INT64_MIN);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].mac, "A");
    EXPECT_EQ(all[0].sweeps, 2); // the last two days of recording
    // Listed again, it starts afresh.
    sweep(*h, {"GONE"}, {"A", "GONE"});
    EXPECT_EQ(h->deviceStats("GONE", INT64_MIN).heard, 1);
    EXPECT_TRUE(log.empty());
}

// A file of the second layout (ordered by its stamps) is carried over: its
// sweeps keep their order and figures, and new ones follow them.
TEST_F(HistoryTest, AFileOfTheSecondLayoutIsCarriedOver) {
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // Change sets: A and B online at the first sweep's end, B offline at
        // the second's, B online again at the third's (each change: device
        // id, states before and after plus one, time after first_ms).
        const char *sql = R"sql(
PRAGMA user_version = 2;
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE sweep(start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  listed INTEGER NOT NULL, online INTEGER NOT NULL);
CREATE INDEX sweep_end ON sweep(end_ms);
CREATE TABLE device(id INTEGER PRIMARY KEY, mac TEXT NOT NULL,
  last_seen_ms INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE TABLE change_set(id INTEGER PRIMARY KEY, first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL, changes BLOB NOT NULL);
CREATE INDEX change_set_last ON change_set(last_ms);
INSERT INTO sweep VALUES(1780000000000, 1780000600000, 2, 2);
INSERT INTO sweep VALUES(1780000600000, 1780001200000, 2, 1);
INSERT INTO sweep VALUES(1780001200000, 1780001800000, 2, 2);
INSERT INTO device VALUES(1, 'A', 1780001760000, 1);
INSERT INTO device VALUES(2, 'B', 1780001760000, 1);
INSERT INTO change_set VALUES(1, 1780000600000, 1780000600000, x'010200020200');
INSERT INTO change_set VALUES(2, 1780001200000, 1780001200000, x'022100');
INSERT INTO change_set VALUES(3, 1780001800000, 1780001800000, x'021200');
INSERT INTO meta VALUES('synced_set', 3);
)sql";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    now = kEpoch + 40 * kMin;
    {
        auto h = open();
        ASSERT_TRUE(h->isOpen()) << (log.empty() ? "" : log[0]);
        const DeviceStats b = h->deviceStats("B", INT64_MIN);
        EXPECT_EQ(b.sweeps, 3);
        EXPECT_EQ(b.heard, 2);
        EXPECT_EQ(b.drops, 1);
        EXPECT_EQ(h->deviceStats("B", kEpoch + 20 * kMin).sweeps, 2);
        sweep(*h, {"A"}, {"A", "B"});
    }
    auto h = open();
    const auto sweeps = h->sweeps(INT64_MIN);
    ASSERT_EQ(sweeps.size(), 4u);
    EXPECT_EQ(sweeps.back().seq, 4);
    EXPECT_EQ(h->deviceStats("B", INT64_MIN).drops, 2);
    EXPECT_EQ(count(file, "PRAGMA user_version"), 3);
    EXPECT_TRUE(log.empty());
}

// Local times with their offset where the local time alone says too little.
TEST(HistoryTimes, OffsetWhereTheLocalTimeIsAmbiguousOrTheZoneMoved) {
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const auto zone = [](const char *tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    };
    constexpr std::int64_t kHourMs = 3'600'000;
    // 2026-10-25 00:30 UTC; Berlin leaves summer time at 01:00 UTC.
    constexpr std::int64_t kFold = 1'792'888'200'000;
    const std::int64_t winter = kFold + 30 * kDayMs, summer = kFold - 60 * kDayMs;
    zone("Europe/Berlin");
    struct Case {
        std::int64_t at, now;
        std::string shown;
    };
    const Case cases[] = {
        {kFold, winter, "2026-10-25 02:30:00 +02:00"},           // the first 02:30
        {kFold + kHourMs, winter, "2026-10-25 02:30:00 +01:00"}, // the second
        {kFold + 3 * kHourMs, winter, "2026-10-25 04:30:00"},
        {summer, summer + kHourMs, "2026-08-26 02:30:00"},
        {summer, winter, "2026-08-26 02:30:00 +02:00"}, // winter now: the offset differs
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatTime(c.at, c.now), c.shown);
    EXPECT_EQ(FormatIsoTime(kFold + kHourMs), "2026-10-25T02:30:00+01:00");
    zone("Asia/Shanghai");
    EXPECT_EQ(FormatIsoTime(1'797'218'400'000), "2026-12-14T11:20:00+08:00");
    EXPECT_EQ(FormatTime(1'797'218'400'000, winter), "2026-12-14 11:20:00");
    if (old)
        zone(saved.c_str());
    else {
        ::unsetenv("TZ");
        ::tzset();
    }
}
