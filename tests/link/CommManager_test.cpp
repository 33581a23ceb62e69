// The management state on virtual time: the bytes the console writes, their
// spacing, and what the window and the registry see.

#include "CommManagerFixture.h"

#include <cerrno>
#include <climits>
#include <cstdio>

using namespace nwtest;
using nw::CommManager;
namespace manage = nw::manage;

namespace {

const std::string kEsc = "+++";
const std::string kNws = "AT+NWS\r\n";
const std::string kVer = "AT+VER\r\n";
const std::string kLeave = "AT+ESC\r\n";

const std::vector<Node> kNodes{{"00124B0001020301", 1001, 1}, {"00124B0001020302", 1002, 2}};

std::string macOf(int i) {
    char mac[17];
    std::snprintf(mac, sizeof mac, "00124B%010X", static_cast<unsigned>(i));
    return mac;
}

// How long a byte takes on the line at 115 200 baud, 8N1 (ten bits).
constexpr double kMsPerByte = 10.0 * 1000.0 / 115200.0;

} // namespace

// Each "+++" answered "OK". The link starts with the escape's state, so the
// three passes of the first escapes already complete it once; the state is
// then armed again after the fourth and the repeats complete it a second
// time, which is the one the waiting sequence sees.
TEST_F(ManagerTest, AnsweredEscapeReachesCommandModeAndSweeps) {
    serial.script = answeringCoordinator(kNodes);
    mgr.OnEnterCommManage();
    EXPECT_TRUE(manageRequested);
    EXPECT_EQ(serial.portLog, (std::vector<Stamped>{{0, "open COM3 115200"}}));
    EXPECT_EQ(serial.lastOpen.byteSize, 8);
    EXPECT_EQ(serial.lastOpen.parity, nw::NOPARITY);
    loop.advance(3000);

    EXPECT_TRUE(commandMode);
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    const std::vector<Stamped> expected{
        {0, kEsc},    {150, kEsc},  {350, kEsc},  {550, kEsc}, // four escapes
        {950, kEsc},  {1150, kEsc}, {1350, kEsc},              // timer 4 from 750 on
        {1415, kNws},                                          // 10 ms after the third pass
    };
    EXPECT_EQ(serial.writes, expected);
    EXPECT_EQ(host.count("成功进入通信管理状态"), 2);
    // The first sweep's "OK" comes with the state at -1: not logged.
    EXPECT_EQ(host.count("发送查询所有设备状态命令成功"), 0);
    EXPECT_EQ(host.reports.size(), kNodes.size());
    EXPECT_EQ(loop.timerPeriod(nw::TIMER_LINK_CHECK), 120000);
    EXPECT_EQ(loop.timerPeriod(nw::TIMER_SWEEP), 300000); // QueryInterval 5
    EXPECT_EQ(loop.timerPeriod(nw::TIMER_SWEEP_END), 68000);
    EXPECT_EQ(link.state().m_reportedSet.size(), kNodes.size());
    EXPECT_TRUE(mgr.CanLeave());
    EXPECT_FALSE(mgr.CanEnter());
    EXPECT_GT(host.stateChanges, 0);

    // 68 s after the sweep went out, the devices that did not report are
    // marked: the set holds exactly the reporters.
    loop.advance(1415 + 68000 - loop.nowMs() - 1);
    EXPECT_TRUE(host.sweepEnds.empty());
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(1);
    ASSERT_EQ(host.sweepEnds.size(), 1u);
    EXPECT_EQ(host.sweepEnds[0].count(kNodes[0].mac), 1u);
    EXPECT_EQ(host.sweepEnds[0].size(), kNodes.size());
    EXPECT_TRUE(mgr.CanQueryAll());
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_SWEEP_END));
}

// A coordinator that takes no notice of the first escapes: only passes
// after the state is armed count, three of them.
TEST_F(ManagerTest, ThreeOkPassesAfterTheFourEscapes) {
    link.state().m_cmdState = nw::CMD_NONE; // as a previous exchange left it
    serial.script = answeringCoordinator(kNodes);
    mgr.OnEnterCommManage();
    loop.advance(3000);
    const std::vector<Stamped> expected{{0, kEsc},   {150, kEsc},  {350, kEsc},  {550, kEsc},
                                        {950, kEsc}, {1150, kEsc}, {1350, kEsc}, {1415, kNws}};
    EXPECT_EQ(serial.writes, expected);
    EXPECT_EQ(host.count("成功进入通信管理状态"), 1);
    EXPECT_TRUE(commandMode);
}

TEST_F(ManagerTest, EnterPressedTwiceDoesNothingTheSecondTime) {
    serial.script = [](const std::string &) { return std::string(); }; // silent
    mgr.OnEnterCommManage();
    loop.advance(100);
    mgr.OnEnterCommManage();
    loop.advance(1000);
    EXPECT_EQ(serial.portLog.size(), 1u);
    EXPECT_EQ(serial.writesFrom(0, kEsc).size(), 5u); // 0 150 350 550 950
    EXPECT_EQ(serial.writes.size(), 5u);
}

TEST(CommManagerPeriod, SweepPeriodFromMinutes) {
    EXPECT_EQ(CommManager::SweepPeriodMs(5), 300000);
    EXPECT_EQ(CommManager::SweepPeriodMs(10), 600000);
    EXPECT_EQ(CommManager::SweepPeriodMs(0), std::nullopt);
    EXPECT_EQ(CommManager::SweepPeriodMs(-3), std::nullopt);
    // 9999999 minutes is past what a timer holds: the longest period instead
    // of an overflowed one.
    EXPECT_EQ(CommManager::SweepPeriodMs(35791), 35791 * 60000);
    EXPECT_EQ(CommManager::SweepPeriodMs(35792), INT_MAX);
    EXPECT_EQ(CommManager::SweepPeriodMs(9999999), INT_MAX);
}

TEST_F(ManagerTest, IntervalOfZeroMeansNoAutomaticSweep) {
    setInterval(0);
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_SWEEP));
    EXPECT_EQ(host.count(manage::kNoAutoSweep), 1);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ManagerTest, TimerEightSweepsEveryInterval) {
    setInterval(10);
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode(); // the enter command ran at 0
    loop.advance(2 * 600000 + 1000 - loop.nowMs());
    auto sweeps = serial.writesFrom(2000, kNws);
    ASSERT_EQ(sweeps.size(), 2u);
    EXPECT_EQ(sweeps[0].ms, 600000);
    EXPECT_EQ(sweeps[1].ms, 1200000);
    EXPECT_EQ(host.count("发送查询所有设备状态命令成功"), 2);
}

// The coordinator goes silent (unplugged) while in command mode. Leaving
// marks the registry at once; the port stays open; the next enter closes and
// reopens it, 200 ms apart.
TEST_F(ManagerTest, LeavingWithTheCoordinatorSilent) {
    exec("insert into DeviceInfo values ('A1','a','1','g',1,1)");
    exec("insert into DeviceInfo values ('A2','b','2','g',0,2)");
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    loop.advance(5000);
    serial.script = [](const std::string &) { return std::string(); };
    const auto t = loop.nowMs();
    const int reloads = host.reloads;

    mgr.OnExitCommManage();
    // The window waited 800 ms, during which nothing ran.
    EXPECT_EQ(loop.nowMs(), t + 800);
    EXPECT_EQ(onlineCount(), 0);
    EXPECT_EQ(host.reloads, reloads + 1);
    EXPECT_EQ(host.firstGroups, 1);
    EXPECT_FALSE(commandMode);
    EXPECT_FALSE(manageRequested);
    EXPECT_TRUE(link.state().m_reportedSet.empty());
    EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, kLeave}}));
    for (int id : {nw::TIMER_ESCAPE_REPEAT, nw::TIMER_LINK_CHECK, nw::TIMER_SWEEP})
        EXPECT_FALSE(loop.isTimerActive(id)) << id;

    loop.advance(5000);
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_EQ(serial.writesFrom(t).size(), 1u);
    EXPECT_TRUE(mgr.CanEnter());

    const auto t2 = loop.nowMs();
    mgr.OnEnterCommManage();
    const std::vector<Stamped> port{{t2, "close"}, {t2 + 200, "open COM3 115200"}};
    EXPECT_EQ(std::vector<Stamped>(serial.portLog.end() - 2, serial.portLog.end()), port);
    EXPECT_EQ(serial.writesFrom(t2), (std::vector<Stamped>{{t2 + 200, kEsc}}));
}

TEST_F(ManagerTest, LeavingAnsweredClosesThePort) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    loop.advance(1000);
    const auto t = loop.nowMs();
    mgr.OnExitCommManage();
    // The "OK" arrived while the window slept; the pass runs once it wakes.
    loop.advance(100);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(host.count("成功退出通信管理状态状态"), 1);
    ASSERT_GE(serial.portLog.size(), 2u);
    // Wake at +800, pass (50 ms settle) to +850, close 10 ms later.
    EXPECT_EQ(serial.portLog.back(), (Stamped{t + 860, "close"}));
}

// The "OK" arrives in one read with a frame and the head of a report: the
// frame consumes the buffer and the head is moved to its start, over the
// "OK". The port is closed all the same.
TEST_F(ManagerTest, LeavingClosesThePortWhenAFragmentFollowsTheOk) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    loop.advance(1000);
    serial.script = [](const std::string &w) {
        return w == kLeave ? "OK\r\n+RCV:1,a\r\n+NWS:1,2,B" : std::string();
    };
    mgr.OnExitCommManage();
    loop.advance(100);
    EXPECT_EQ(host.count("成功退出通信管理状态状态"), 1);
    EXPECT_EQ(std::string(link.state().m_recvBuf), "+NWS:1,2,B");
    EXPECT_FALSE(serial.IsOpen());
}

// An enter made while a leave still waits for its "OK": the new escape's
// "OK" must not close the port under the new session.
TEST_F(ManagerTest, LeaveWaitingDoesNotCloseALaterSession) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    serial.script = [](const std::string &w) { return w == kEsc ? "OK\r\n" : std::string(); };
    mgr.OnExitCommManage();
    loop.advance(100);
    mgr.OnEnterCommManage(); // closes and reopens
    loop.advance(3000);
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_TRUE(commandMode);
}

TEST_F(ManagerTest, SettingsWhileTheEscapeIsUnansweredWithdrawsIt) {
    serial.script = [](const std::string &) { return std::string(); };
    mgr.OnEnterCommManage();
    loop.advance(2000);
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    EXPECT_EQ(serial.writesFrom(1900).size(), 1u); // still "+++" every 200 ms
    EXPECT_TRUE(mgr.CanEnter());                   // command mode never reached

    int dialogs = 0;
    mgr.OnCommSettings([&] { ++dialogs; });
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(manageRequested);
    EXPECT_EQ(link.state().m_cmdState, nw::CMD_NONE);
    EXPECT_FALSE(link.state().m_hCmdEvent.isSet());
    const auto t = loop.nowMs();
    loop.advance(5000);
    EXPECT_TRUE(serial.writesFrom(t + 1).empty());
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    EXPECT_FALSE(commandMode);
    // Timer 8 keeps running until the next leave.
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_SWEEP));

    // The enter command works again and escapes from scratch.
    serial.script = answeringCoordinator(kNodes);
    mgr.OnEnterCommManage();
    loop.advance(3000);
    EXPECT_TRUE(commandMode);
}

// The same withdrawal while the four escapes are still going out: they
// finish, and the repeat never starts.
TEST_F(ManagerTest, SettingsDuringTheFourEscapes) {
    serial.script = [](const std::string &) { return std::string(); };
    mgr.OnEnterCommManage();
    loop.advance(200);
    mgr.OnCommSettings({});
    loop.advance(3000);
    EXPECT_EQ(serial.writes,
              (std::vector<Stamped>{{0, kEsc}, {150, kEsc}, {350, kEsc}, {550, kEsc}}));
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
}

TEST_F(ManagerTest, SettingsRefusedInCommandMode) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    int dialogs = 0;
    mgr.OnCommSettings([&] { ++dialogs; });
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先退出通信管理状态!  ");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
    EXPECT_TRUE(manageRequested);
    EXPECT_TRUE(commandMode);
}

// Single-device queries: answered, the report shows the device and nothing
// is marked; unanswered, the row queried is marked offline at 5000 ms.
TEST_F(ManagerTest, SingleDeviceQueries) {
    struct Case {
        bool byMac;
        bool answered;
    };
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.byMac ? "by MAC" : "by address") +
                     (c.answered ? ", answered" : ", silent"));
        serial.script = answeringCoordinator(c.answered ? kNodes : std::vector<Node>{});
        if (!commandMode)
            enterCommandMode();
        loop.advance(69000); // the first sweep over
        host.offline.clear();
        host.reports.clear();
        const auto t = loop.nowMs();
        if (c.byMac)
            mgr.OnQueryByMac(kNodes[1].mac);
        else
            mgr.OnQueryByNetAddr("1002");
        const std::string sent =
            c.byMac ? "AT+QNA=" + kNodes[1].mac + "\r\n" : std::string("AT+QMA=1002\r\n");
        EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, sent}}));
        EXPECT_EQ(link.state().m_cmdState, c.byMac ? nw::CMD_QUERY_MAC : nw::CMD_QUERY_NET);
        loop.advance(4999);
        EXPECT_TRUE(host.offline.empty());
        loop.advance(1);
        if (c.answered) {
            ASSERT_EQ(host.reports.size(), 1u);
            EXPECT_EQ(host.reports[0].strIEEEAddr, kNodes[1].mac);
            EXPECT_TRUE(host.offline.empty());
        } else {
            EXPECT_TRUE(host.reports.empty());
            const RecordingHost::Offline expected =
                c.byMac ? RecordingHost::Offline{kNodes[1].mac, "", 1}
                        : RecordingHost::Offline{"", "1002", 2};
            EXPECT_EQ(host.offline, (std::vector<RecordingHost::Offline>{expected}));
        }
    }
}

TEST_F(ManagerTest, ManualSweepDisabledFor68Seconds) {
    serial.script = answeringCoordinator(kNodes);
    mgr.OnEnterCommManage();
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(1415 + 67999);
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(1);
    EXPECT_TRUE(mgr.CanQueryAll());

    const auto t = loop.nowMs();
    mgr.OnQueryAll();
    EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, kNws}}));
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(100);
    EXPECT_EQ(host.count("发送查询所有设备状态命令成功"), 1);
    EXPECT_EQ(link.state().m_reportedSet.size(), kNodes.size());
    loop.advance(67899);
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(1);
    EXPECT_TRUE(mgr.CanQueryAll());
    EXPECT_EQ(host.sweepEnds.size(), 2u);
}

// A coordinator answering "AT+NWS" with `count` reports back to back at the
// line's pace, in the reads a reader thread would make of them (one every
// 100 ms). Answers when its last report has left.
class SweepTest : public ManagerTest {
protected:
    std::int64_t lastArrival = 0;

    std::int64_t answerSweepAtLinePace(int count) {
        auto answers = answeringCoordinator({});
        serial.script = [this, count, answers](const std::string &w) {
            if (w != kNws)
                return answers(w);
            std::string chunk;
            double bytes = 4; // "OK\r\n"
            int slot = 1;
            for (int i = 0; i < count; ++i) {
                const std::string report = reportOf({macOf(i), i % 65536, 2});
                bytes += static_cast<double>(report.size());
                const int arrival = static_cast<int>(bytes * kMsPerByte) + 1;
                if (arrival > slot * 100) {
                    if (!chunk.empty())
                        serial.deliver(std::move(chunk), slot * 100);
                    chunk.clear();
                    slot = (arrival + 99) / 100;
                }
                chunk += report;
                lastArrival = loop.nowMs() + slot * 100;
            }
            serial.deliver(std::move(chunk), slot * 100);
            return std::string("OK\r\n");
        };
        enterCommandMode();
        return lastArrival;
    }
};

// 30 000 nodes take some 90 s to report at 115 200 baud, past the 68 s of the
// sweep: the marking waits until the line has been quiet for 2 s, so no
// device is shown offline while its report is on its way.
TEST_F(SweepTest, LongSweepIsMarkedTwoSecondsAfterItsLastReport) {
    constexpr int kReports = 30000;
    const std::int64_t lastArrival = answerSweepAtLinePace(kReports);
    db.Close(); // what is stored is not looked at here
    const std::int64_t sweepStart = serial.writesFrom(0, kNws).at(0).ms;
    ASSERT_GT(lastArrival, sweepStart + 80000); // some 85 s

    loop.advance(sweepStart + manage::kSweepEndMs + 1 - loop.nowMs());
    EXPECT_TRUE(host.sweepEnds.empty()) << "marked while reports were still coming";
    EXPECT_LT(link.state().m_reportedSet.size(), static_cast<std::size_t>(kReports));
    EXPECT_FALSE(mgr.CanQueryAll());

    while (link.state().m_reportedSet.size() < static_cast<std::size_t>(kReports) &&
           loop.nowMs() < lastArrival + 1000)
        loop.advance(10);
    ASSERT_EQ(link.state().m_reportedSet.size(), static_cast<std::size_t>(kReports));
    const std::int64_t last = link.lastReportMs();
    loop.advance(last + manage::kSweepQuietMs - 1 - loop.nowMs());
    EXPECT_TRUE(host.sweepEnds.empty());
    EXPECT_FALSE(mgr.CanQueryAll());
    loop.advance(1);
    ASSERT_EQ(host.sweepEnds.size(), 1u);
    EXPECT_EQ(host.sweepEnds[0].size(), static_cast<std::size_t>(kReports));
    EXPECT_TRUE(mgr.CanQueryAll());
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_SWEEP_END));
    loop.advance(60000);
    EXPECT_EQ(host.sweepEnds.size(), 1u);
}

// A network whose reports end before 68 s is marked at 68 s, as always.
TEST_F(SweepTest, ShortSweepIsMarkedAt68Seconds) {
    answerSweepAtLinePace(100);
    const std::int64_t sweepStart = serial.writesFrom(0, kNws).at(0).ms;
    loop.advance(sweepStart + manage::kSweepEndMs - 1 - loop.nowMs());
    EXPECT_EQ(link.state().m_reportedSet.size(), 100u);
    EXPECT_TRUE(host.sweepEnds.empty());
    loop.advance(1);
    ASSERT_EQ(host.sweepEnds.size(), 1u);
    EXPECT_EQ(host.sweepEnds[0].size(), 100u);
    EXPECT_TRUE(mgr.CanQueryAll());
}

// Reports that never stop do not hold the marking past the next sweep's
// start: it ends the sweep before, with what was heard, and begins afresh.
TEST_F(SweepTest, WaitingMarkingEndsWhenTheNextSweepBegins) {
    setInterval(2); // timer 8 at 120 s from the enter command
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    db.Close();
    for (int i = 0; i < 700; ++i)
        serial.deliver(reportOf({macOf(i), i, 2}),
                       static_cast<int>(60000 + 100 * i - loop.nowMs()));
    loop.advance(119999 - loop.nowMs());
    EXPECT_TRUE(host.sweepEnds.empty());
    loop.advance(1);
    ASSERT_EQ(host.sweepEnds.size(), 1u);
    EXPECT_EQ(host.sweepEnds[0].count(macOf(0)), 1u);
    EXPECT_EQ(host.sweepEnds[0].count(kNodes[0].mac), 1u);
    EXPECT_EQ(serial.writesFrom(120000, kNws).size(), 1u);
    EXPECT_FALSE(mgr.CanQueryAll()); // the new sweep is under way
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_SWEEP_END));
}

// The link check gets no "OK": its message is shown once, the check stops,
// and the sweeps go on.
TEST_F(ManagerTest, LinkCheckWithoutAnswerShowsItsMessageOnce) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    const std::int64_t entered = 1415;
    auto answersButVer = answeringCoordinator(kNodes);
    serial.script = [&](const std::string &w) {
        return w == kVer ? std::string() : answersButVer(w);
    };
    loop.advance(entered + 120000 + 6099 - loop.nowMs());
    const std::vector<Stamped> checks{{entered + 120000, kVer}, {entered + 120100, kVer}};
    EXPECT_EQ(serial.writesFrom(0, kVer), checks);
    EXPECT_TRUE(prompter.shown.empty());
    loop.advance(1);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "设备未连接好或设备已断电,请退出通信状态后重新加进入");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_LINK_CHECK));

    loop.advance(600000);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(serial.writesFrom(0, kVer).size(), 2u);
    EXPECT_TRUE(commandMode);
    EXPECT_GE(serial.writesFrom(entered + 1, kNws).size(), 2u); // timer 8 at 300000, 600000
}

TEST_F(ManagerTest, LinkCheckAnsweredRepeatsEveryTwoMinutes) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    loop.advance(1415 + 3 * 120000 + 7000 - loop.nowMs());
    EXPECT_EQ(serial.writesFrom(0, kVer).size(), 6u);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_LINK_CHECK));
}

// Status reports streaming in when the link check falls due (a sweep of a
// large network; every periodic sweep begins next to a check): the check is
// skipped, so its purges lose none of them, and the next period checks again.
TEST_F(ManagerTest, LinkCheckSkippedWhileReportsStreamIn) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    const std::int64_t entered = 1415;
    // 400 reports, one every 10 ms, from 2 s before the check to 2 s after it.
    const auto start = static_cast<int>(entered + 120000 - 2000 - loop.nowMs());
    for (int i = 0; i < 400; ++i)
        serial.deliver("+NWS:1," + std::to_string(5000 + i) + "," + macOf(i) + ",2\r\n",
                       start + 10 * i);
    loop.advance(entered + 120000 + 7000 - loop.nowMs());
    EXPECT_TRUE(serial.writesFrom(0, kVer).empty());
    int heard = 0;
    for (int i = 0; i < 400; ++i)
        heard += link.state().m_reportedSet.count(macOf(i)) != 0;
    EXPECT_EQ(heard, 400);
    EXPECT_TRUE(prompter.shown.empty());

    loop.advance(entered + 240000 + 200 - loop.nowMs());
    const std::vector<Stamped> checks{{entered + 240000, kVer}, {entered + 240100, kVer}};
    EXPECT_EQ(serial.writesFrom(0, kVer), checks);
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_LINK_CHECK));
}

// Timer 8 runs from the enter command on. Falling due while the escape is
// unanswered, its sweep takes the state; the sweep's "OK" sets the event and
// the waiting escape takes it for its own: command mode without the escape's
// log line.
TEST_F(ManagerTest, TimerEightDuringTheEscape) {
    setInterval(1);
    serial.script = [](const std::string &w) {
        return w == kNws ? std::string("OK\r\n") : std::string();
    };
    mgr.OnEnterCommManage();
    loop.advance(59999);
    EXPECT_FALSE(commandMode);
    EXPECT_TRUE(serial.writesFrom(0, kNws).empty());
    loop.advance(1);
    EXPECT_EQ(serial.writes.back(), (Stamped{60000, kNws}));
    EXPECT_EQ(link.state().m_cmdState, nw::CMD_QUERY_ALL);
    loop.advance(200);
    EXPECT_EQ(host.count("发送查询所有设备状态命令成功"), 1);
    EXPECT_EQ(host.count("成功进入通信管理状态"), 0);
    EXPECT_TRUE(commandMode);
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    // Answer at 60005, pass to 60055, command mode 10 ms later with its own sweep.
    EXPECT_EQ(serial.writesFrom(60001), (std::vector<Stamped>{{60065, kNws}}));
}

// Refusals before anything is opened.
TEST_F(ManagerTest, EnterRefusals) {
    struct Case {
        const char *name;
        std::function<void(ManagerTest &)> setup;
        std::string text;
        std::string caption;
        bool tried;
    };
    const Case cases[] = {
        {"empty TransSet", [](ManagerTest &t) { t.exec("delete from TransSet"); },
         manage::kNoSettings, "提示", false},
        {"short COMNumb", [](ManagerTest &t) { t.exec("update TransSet set COMNumb='CO'"); },
         manage::kBadPortName, "提示", false},
        {"port absent", [](ManagerTest &t) { t.serial.openSucceeds = false; }, "串口打开失败!",
         "错误", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        exec("delete from TransSet");
        exec("insert into TransSet values ('COM3', '115200', '8N1', 5, 0)");
        serial.openSucceeds = true;
        prompter.shown.clear();
        serial.portLog.clear();
        c.setup(*this);
        mgr.OnEnterCommManage();
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, c.text);
        EXPECT_EQ(prompter.shown[0].shownCaption(), c.caption);
        EXPECT_EQ(serial.portLog.size(), c.tried ? 1u : 0u);
        EXPECT_FALSE(manageRequested);
        EXPECT_FALSE(loop.isTimerActive(nw::TIMER_SWEEP));
        loop.advance(2000);
        EXPECT_TRUE(serial.writes.empty());
    }
}

// The box keeps its text; the log says which device and why, so the
// operator can mend it (here: join the group that owns the device).
TEST_F(ManagerTest, RefusedOpenLogsDeviceReasonAndGroup) {
    serial.openSucceeds = false;
    serial.failure = {3, "/dev/ttyUSB0", EACCES, "dialout", "op"};
    mgr.OnEnterCommManage();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "串口打开失败!");
    ASSERT_FALSE(host.logs.empty());
    EXPECT_EQ(host.logs.back(), nw::OpenFailureText(serial.failure));
    EXPECT_NE(host.logs.back().find("dialout"), std::string::npos);
}

TEST_F(ManagerTest, EnterWithoutRegistryShowsTheFileMessage) {
    link.state().m_bDbReady = 0;
    nwtest::TempDir empty;
    nwtest::ScopedCwd cwd(empty.path());
    db.Close();
    mgr.OnEnterCommManage();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "信息加载失败，请检查目录下是否有Nodeward.mdb文件!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
    EXPECT_TRUE(serial.portLog.empty());
    EXPECT_EQ(link.state().m_bDbReady, 0);
}

// Last row of TransSet wins; its Databit gives the line format.
TEST_F(ManagerTest, LastTransSetRowOpensThePort) {
    exec("insert into TransSet values ('COM17', '9600', '7E1', 5, 1)");
    mgr.OnEnterCommManage();
    EXPECT_EQ(serial.portLog.back(), (Stamped{0, "open COM17 9600"}));
    EXPECT_EQ(serial.lastOpen.byteSize, 7);
    EXPECT_EQ(serial.lastOpen.parity, nw::EVENPARITY);
}

// A sweep with the port closed (left with "OK") opens it from the settings.
TEST_F(ManagerTest, SweepOpensAClosedPort) {
    mgr.OnQueryAll();
    EXPECT_EQ(serial.portLog, (std::vector<Stamped>{{0, "open COM3 115200"}}));
    EXPECT_EQ(serial.writes, (std::vector<Stamped>{{0, kNws}}));
    serial.Close();
    serial.openSucceeds = false;
    mgr.OnQueryAll();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "串口打开失败!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "错误");
}

// The line goes dead in command mode without a hang-up: nothing spins, the
// link check's message says so, the state can be left, and entered again
// once the line is back (the enter closes and reopens the port).
TEST_F(ManagerTest, UnpluggedAdapter) {
    serial.script = answeringCoordinator(kNodes);
    enterCommandMode();
    serial.unplugged = true;
    loop.advance(130000);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, manage::kLinkLost);
    mgr.OnExitCommManage();
    loop.advance(5000);
    EXPECT_TRUE(mgr.CanEnter());
    EXPECT_TRUE(serial.IsOpen()); // no "OK": left open

    serial.unplugged = false;
    const auto t = loop.nowMs();
    mgr.OnEnterCommManage();
    loop.advance(3000);
    EXPECT_TRUE(commandMode);
    EXPECT_EQ(serial.portLog[serial.portLog.size() - 2], (Stamped{t, "close"}));
    EXPECT_EQ(serial.portLog.back().ms, t + 200);
}

// Sequences still pending when the manager goes end without effect.
TEST(CommManagerLifetime, PendingStepsOutliveTheManager) {
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    RecordingHost host;
    nw::RecordingPrompter prompter;
    nw::CommLink link{loop, serial, db, host};
    serial.SetOwner(&link);
    serial.Open(3, 115200, 8, 0, 0);
    bool requested = false, commandMode = false;
    {
        nw::CommManager mgr{link, prompter, requested, commandMode};
        mgr.OnQueryByMac("X");
        mgr.OnExitCommManage();
    }
    loop.advance(10000);
    EXPECT_TRUE(host.offline.empty());
    EXPECT_TRUE(serial.IsOpen());
}
