// The history fed by the main window's core: sweeps on the loop's virtual
// time through the real link, registry and history file.

#include "link/CommManagerFixture.h"

#include "console/CommManagerHooks.h"
#include "console/FrameCore.h"
#include "history/HistoryStore.h"

#include <fstream>

using namespace nwtest;
using namespace nw::history;

namespace {

constexpr std::int64_t kEpoch = 1'780'000'000'000;

class HistoryFrameTest : public ::testing::Test {
public:
    HistoryFrameTest() {
        loop.setWallMs(kEpoch);
        MakeFrameRegistry(
            file, 2,
            {"insert into GroupInfo values ('A')", "insert into GroupInfo values ('B')",
             "insert into DeviceInfo values ('00124B0001020301','n1','1001','A',-1,-1)",
             "insert into DeviceInfo values ('00124B0001020302','n2','1002','B',-1,-1)"});
        frame.OnCreate();
        manager = nw::AttachCommManager(frame, [] {});
    }
    ~HistoryFrameTest() override {
        if (history)
            frame.removeObserver(history.get());
    }
    void openHistory() {
        history = std::make_unique<HistoryStore>(
            dir.file(kFileName), [this] { return loop.wallMs(); },
            [this](std::string_view l) { frame.AppendLog(l); });
        frame.addObserver(history.get());
    }

    TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::FrameCore frame{loop, serial, db, prompter, file};
    std::unique_ptr<nw::CommManager> manager;
    std::unique_ptr<HistoryStore> history;
};

} // namespace

// Sweeps every two minutes; the operator switches groups meanwhile. The
// history counts the whole registry, not the group on screen, and the node
// that falls silent drops once.
TEST_F(HistoryFrameTest, SweepsOfTheWholeRegistryWhateverGroupIsShown) {
    openHistory();
    serial.script =
        answeringCoordinator({{"00124B0001020301", 1001, 1}, {"00124B0001020302", 1002, 2}});
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(2000 + 68000); // first sweep ends
    frame.SelectGroup("B");
    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}});
    loop.advance(120000); // second sweep (timer 8 at 2 min) and its end
    frame.SelectGroup("A");
    loop.advance(120000);
    const auto sweeps = history->sweeps(0);
    ASSERT_GE(sweeps.size(), 3u);
    EXPECT_EQ(sweeps[0].listed, 2);
    EXPECT_EQ(sweeps[0].online, 2);
    EXPECT_EQ(sweeps[1].listed, 2);
    EXPECT_EQ(sweeps[1].online, 1);
    for (const Sweep &s : sweeps)
        EXPECT_EQ(s.endMs - s.startMs, 68000);
    const DeviceStats silent = history->deviceStats("00124B0001020302", 0);
    EXPECT_EQ(silent.drops, 1);
    EXPECT_EQ(silent.heard, 1);
    EXPECT_GT(history->lastSeen("00124B0001020301"), history->lastSeen("00124B0001020302"));

    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    EXPECT_EQ(history->state("00124B0001020301"), kUnwatched);
    // Restarted, the last report times are still there.
    const std::int64_t seen = history->lastSeen("00124B0001020301");
    frame.removeObserver(history.get());
    history.reset();
    openHistory();
    EXPECT_EQ(history->lastSeen("00124B0001020301"), seen);
    EXPECT_EQ(history->sweeps(0).size(), sweeps.size());
}

// A damaged history file: one log line, and the console's sweeps, list and
// registry go on as they would without it.
TEST_F(HistoryFrameTest, ADamagedHistoryLeavesTheConsoleAlone) {
    {
        std::ofstream f(dir.file(kFileName), std::ios::binary);
        f << "SQLite format 3" << std::string(4000, '\x7f');
    }
    const int linesBefore = frame.log().lineCount();
    openHistory();
    EXPECT_FALSE(history->isOpen());
    EXPECT_EQ(frame.log().lineCount(), linesBefore + 1);
    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}});
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(2000 + 68000);
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOnlineText);
    auto rs = db.Select("select OnlineFlag from DeviceInfo where IEEEAddr='00124B0001020301'");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), 1);
    EXPECT_EQ(frame.Pane1Text(), "在线 1/1");
}

// The registry's listing as the history sees it: a device a report added
// counts from the sweep that added it; one deleted (the list reloads) no
// longer counts, and comes back when it is added again.
TEST_F(HistoryFrameTest, DevicesAddedByReportsAndDeletedAreListedAsTheRegistryHoldsThem) {
    openHistory();
    frame.ReloadDeviceList(); // as start-up does, now with the history watching
    const std::string added = "00124B0001020303";
    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}, {added, 1003, 2}});
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(2000 + 68000);
    auto sweeps = history->sweeps(0);
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].listed, 3);
    EXPECT_EQ(sweeps[0].online, 2);
    EXPECT_EQ(history->state(added), kOnline);

    ASSERT_NE(nw::sql::DeleteDevice(db, added), -1);
    frame.ReloadDeviceList();
    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}});
    loop.advance(120000);
    sweeps = history->sweeps(0);
    ASSERT_EQ(sweeps.size(), 2u);
    EXPECT_EQ(sweeps[1].listed, 2);
    EXPECT_EQ(history->state(added), kNotListed);
    EXPECT_EQ(history->deviceStats(added, 0).drops, 0);

    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}, {added, 1003, 2}});
    loop.advance(120000);
    EXPECT_EQ(history->sweeps(0).back().listed, 3);
    EXPECT_EQ(history->state(added), kOnline);
    EXPECT_EQ(history->deviceStats(added, 0).heard, 2);
}

// The adapter is pulled in the middle of a sweep: the console marks every
// device offline and waits; the history hears it as a leave, so nobody
// drops for it and the cut sweep is not recorded. Back, the sweeps go on.
TEST_F(HistoryFrameTest, ALostAdapterIsALeaveNotADrop) {
    openHistory();
    serial.script =
        answeringCoordinator({{"00124B0001020301", 1001, 1}, {"00124B0001020302", 1002, 2}});
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(2000 + 68000); // first sweep ends
    loop.advance(60000);        // timer 8 (2 min): the second sweep is under way
    ASSERT_EQ(history->state("00124B0001020301"), kOnline);
    serial.pull(1);
    loop.advance(1);
    EXPECT_EQ(history->state("00124B0001020301"), kUnwatched);
    EXPECT_EQ(history->state("00124B0001020302"), kUnwatched);
    serial.plugIn("/dev/ttyUSB0");
    loop.advance(130000);
    EXPECT_EQ(history->state("00124B0001020301"), kOnline);
    EXPECT_EQ(history->sweeps(0).size(), 2u);
    EXPECT_EQ(history->deviceStats("00124B0001020301", 0).drops, 0);
    EXPECT_EQ(history->deviceStats("00124B0001020302", 0).drops, 0);
}

// A node that reports itself offline (flag -1) in every sweep: the list
// shows it online at each sweep's end, and the history counts it so, with
// no drop.
TEST_F(HistoryFrameTest, ANodeThatCallsItselfOfflineIsCountedAsTheListShowsIt) {
    openHistory();
    serial.script = [](const std::string &w) -> std::string {
        const std::string report = "+NWS:-1,1001,00124B0001020301,2\r\n";
        if (w == "AT+NWS\r\n" || w == "AT+QNA=00124B0001020301\r\n" || w == "AT+QMA=1001\r\n")
            return "OK\r\n" + report;
        return "OK\r\n";
    };
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(2000 + 68000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOnlineText);
        loop.advance(120000);
    }
    const auto sweeps = history->sweeps(INT64_MIN);
    ASSERT_EQ(sweeps.size(), 4u);
    for (const Sweep &s : sweeps)
        EXPECT_EQ(s.online, 1);
    const DeviceStats self = history->deviceStats("00124B0001020301", INT64_MIN);
    EXPECT_EQ(self.heard, 4);
    EXPECT_EQ(self.sweeps, 4);
    EXPECT_EQ(self.drops, 0);
    EXPECT_EQ(history->deviceStats("00124B0001020302", INT64_MIN).heard, 0);
}
