// The management state behind the main window's commands: the enabling
// rules follow it, the queries take the window's selection, the settings
// command is guarded, and closing in command mode leaves first.

#include "link/CommManagerFixture.h"

#include "console/CommManagerHooks.h"
#include "console/FrameCore.h"

#include <sqlite3.h>

#include <functional>
#include <map>

using namespace nwtest;

namespace {

class FrameManagerTest : public ::testing::Test {
public:
    FrameManagerTest() {
        MakeFrameRegistry(file, 10,
                          {"insert into GroupInfo values ('A')",
                           "insert into DeviceInfo values "
                           "('00124B0001020301','n1','1001','A',-1,-1)"});
        frame.OnCreate();
        manager = nw::AttachCommManager(frame, [this] { ++dialogs; });
        serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}});
    }

    std::vector<int> enabled() {
        std::vector<int> ids;
        for (int id :
             {nw::ID_ENTER_COMM_MANAGE, nw::ID_EXIT_COMM_MANAGE, nw::ID_SEND_DATA,
              nw::ID_QUERY_BY_MAC, nw::ID_QUERY_BY_NETADDR, nw::ID_QUERY_ALL, nw::ID_COMM_SETTINGS})
            if (frame.IsCommandEnabled(id))
                ids.push_back(id);
        return ids;
    }

    TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::FrameCore frame{loop, serial, db, prompter, file};
    std::unique_ptr<nw::CommManager> manager;
    int dialogs = 0;
};

} // namespace

TEST_F(FrameManagerTest, EnablingRulesFollowTheState) {
    using V = std::vector<int>;
    EXPECT_EQ(enabled(), (V{nw::ID_ENTER_COMM_MANAGE, nw::ID_COMM_SETTINGS}));
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    EXPECT_TRUE(frame.m_bManageRequested);
    loop.advance(1000); // escaping
    EXPECT_EQ(enabled(), (V{nw::ID_ENTER_COMM_MANAGE, nw::ID_COMM_SETTINGS}));
    loop.advance(1000);
    EXPECT_TRUE(frame.m_bCommandMode);
    EXPECT_EQ(enabled(), (V{nw::ID_EXIT_COMM_MANAGE, nw::ID_SEND_DATA, nw::ID_QUERY_BY_MAC,
                            nw::ID_QUERY_BY_NETADDR, nw::ID_COMM_SETTINGS}));
    // The first sweep's report is shown in the list.
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOnlineText);
    loop.advance(68000);
    EXPECT_TRUE(frame.IsCommandEnabled(nw::ID_QUERY_ALL));
    frame.OnCommand(nw::ID_QUERY_ALL);
    EXPECT_FALSE(frame.IsCommandEnabled(nw::ID_QUERY_ALL));

    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    EXPECT_EQ(enabled(), (V{nw::ID_ENTER_COMM_MANAGE, nw::ID_COMM_SETTINGS}));
    // The leave reloaded the list from the registry: offline again.
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOfflineText);
}

TEST_F(FrameManagerTest, QueriesTakeTheSelection) {
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(70000);
    frame.SetSelectedDevice("00124B0001020399", "77");
    const auto t = loop.nowMs();
    frame.OnCommand(nw::ID_QUERY_BY_MAC);
    loop.advance(6000);
    frame.OnCommand(nw::ID_QUERY_BY_NETADDR);
    loop.advance(6000);
    EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, "AT+QNA=00124B0001020399\r\n"},
                                                          {t + 6000, "AT+QMA=77\r\n"}}));
}

TEST_F(FrameManagerTest, SettingsCommandIsGuarded) {
    frame.OnCommand(nw::ID_COMM_SETTINGS);
    EXPECT_EQ(dialogs, 1);
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    frame.OnCommand(nw::ID_COMM_SETTINGS);
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先退出通信管理状态!  ");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
}

TEST_F(FrameManagerTest, ClosingInCommandModeLeavesFirst) {
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    ASSERT_TRUE(frame.m_bCommandMode);
    auto rs = db.Select("select OnlineFlag from DeviceInfo");
    ASSERT_GE(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), 0);
    const auto t = loop.nowMs();
    prompter.answers.push_back(nw::Answer::Yes);
    EXPECT_TRUE(frame.OnClose());
    EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, "AT+ESC\r\n"}}));
    EXPECT_FALSE(frame.m_bCommandMode);
    rs = db.Select("select OnlineFlag from DeviceInfo");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), -1);
}

// Status bar pane 1 through two sweeps on virtual time: empty until command
// mode, then the listed devices heard from in the sweep, then online of
// listed once the sweep's time is up, and empty again after leaving.
TEST_F(FrameManagerTest, Pane1CountsTheSweep) {
    // Listed: 0301 (reports), 03FF (silent); 0377 is new to the registry.
    ASSERT_GE(db.Execute("insert into DeviceInfo values ('00124B00010203FF','n2','1002','A',1,1)"),
              0);
    frame.ReloadDeviceList();
    serial.script =
        answeringCoordinator({{"00124B0001020301", 1001, 1}, {"00124B0001020377", 1077, 2}});
    std::vector<std::string> shown;
    frame.onPane1Changed = [&shown](const std::string &text) { shown.push_back(text); };

    EXPECT_EQ(frame.Pane1Text(), "");
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(600); // the escapes
    EXPECT_EQ(frame.Pane1Text(), "");
    loop.advance(1400);
    ASSERT_TRUE(frame.m_bCommandMode);
    EXPECT_EQ(frame.Pane1Text(), "已报告 2/3");
    loop.advance(68000); // the end of the sweep marks 03FF offline
    EXPECT_EQ(frame.Pane1Text(), "在线 2/3");

    frame.OnCommand(nw::ID_QUERY_ALL);
    EXPECT_EQ(frame.Pane1Text(), "已报告 0/3");
    loop.advance(1000);
    EXPECT_EQ(frame.Pane1Text(), "已报告 2/3");
    loop.advance(68000);
    EXPECT_EQ(frame.Pane1Text(), "在线 2/3");

    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    EXPECT_EQ(frame.Pane1Text(), "");
    // Every change was told once, in order (the new device's row and its
    // report come as one; the leave's reload comes before command mode ends).
    EXPECT_EQ(shown, (std::vector<std::string>{"已报告 0/2", "已报告 1/2", "已报告 2/3", "在线 2/3",
                                               "已报告 0/3", "已报告 1/3", "已报告 2/3", "在线 2/3",
                                               "已报告 0/3", ""}));
}

// A lost adapter: the list shows every device offline at once; while the
// state waits for the adapter only leaving (and the settings guard) is
// offered, and closing the window leaves and ends the wait.
TEST_F(FrameManagerTest, LostAdapterRulesAndClosingWhileWaiting) {
    using V = std::vector<int>;
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    ASSERT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOnlineText);
    serial.pull(1);
    loop.advance(1);
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), nw::kOfflineText);
    EXPECT_EQ(enabled(), (V{nw::ID_EXIT_COMM_MANAGE, nw::ID_COMM_SETTINGS}));
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE); // disabled: nothing happens
    EXPECT_EQ(manager->ReconnectPhase(), nw::CommManager::Reconnect::Waiting);

    prompter.answers.push_back(nw::Answer::Yes);
    EXPECT_TRUE(frame.OnClose());
    EXPECT_FALSE(frame.m_bManageRequested);
    EXPECT_FALSE(manager->Reconnecting());
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_PORT_RETURN));
    serial.plugIn("/dev/ttyUSB0");
    loop.advance(5000);
    EXPECT_FALSE(serial.IsOpen());
}

// Another program holds the registry's write lock while the operator
// leaves: every device is offline in the list at once, the registry catches
// up when the lock is gone, and the log and the status bar say so once.
TEST_F(FrameManagerTest, LeavingWhileTheRegistryIsLocked) {
    std::vector<std::string> pane1;
    frame.onPane1Changed = [&pane1](const std::string &t) { pane1.push_back(t); };
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    ASSERT_TRUE(frame.m_bCommandMode);
    ASSERT_EQ(frame.devices().cell(0, nw::COL_ONLINE), "在线");

    nw::CDbConnection other;
    ASSERT_GE(nw::sql::ConnectRegistry(other, file), 0);
    ASSERT_EQ(other.Execute("begin exclusive"), 0) << other.LastError();
    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), "离线");
    EXPECT_EQ(frame.Pane1Text(), "注册表写入失败");
    EXPECT_EQ(frame.link().registry().PendingCount(), 1u);
    loop.advance(6000); // the leave's wait for its "OK", and retries that meet the lock

    ASSERT_EQ(other.Execute("commit"), 0);
    loop.advance(2000);
    EXPECT_FALSE(frame.link().registry().Failing());
    auto rs = db.Select("select OnlineFlag from DeviceInfo");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), -1);
    const auto count = [this](const std::string &line) {
        int n = 0;
        for (auto at = frame.log().text().find(line); at != std::string::npos;
             at = frame.log().text().find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("注册表写入失败(database is locked)，待写入1条"), 1);
    EXPECT_EQ(count("注册表写入已恢复，已补写1条"), 1);
    EXPECT_EQ(std::count(pane1.begin(), pane1.end(), "注册表写入失败"), 1);
    EXPECT_NE(frame.Pane1Text(), "注册表写入失败");
}

// Closing while the registry cannot take the changes: one more try, then a
// box that says how many are lost and why, before the window closes.
TEST_F(FrameManagerTest, ClosingWithWritesPending) {
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    nw::CDbConnection other;
    ASSERT_GE(nw::sql::ConnectRegistry(other, file), 0);
    ASSERT_EQ(other.Execute("begin exclusive"), 0) << other.LastError();
    frame.link().ReceivePass("+NWS:1,1001,00124B0001020301,2\r\n+NWS:1,7,00124B0001020377,1\r\n");
    EXPECT_EQ(frame.link().registry().PendingCount(), 2u);
    EXPECT_EQ(frame.devices().rowCount(), 2) << "the new device is listed while it waits";

    prompter.answers.push_back(nw::Answer::Yes);
    EXPECT_TRUE(frame.OnClose());
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text, "有3条设备更改未能写入注册表(database is locked)");
    EXPECT_EQ(prompter.shown[1].shownCaption(), "提示");
    ASSERT_EQ(other.Execute("rollback"), 0);

    // Once the file takes them, nothing is asked.
    prompter.shown.clear();
    prompter.answers.push_back(nw::Answer::Yes);
    EXPECT_TRUE(frame.OnClose());
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(nw::sql::SelectDevices(db).size(), 2u);
}

namespace {

// Keeps what the core tells the history: the listing at each sweep's end.
struct ListingObserver : nw::NetworkObserver {
    void onSweepMarked(const std::map<std::string, int> &,
                       const std::vector<std::string> &listed) override {
        listings.push_back(listed);
    }
    std::vector<std::vector<std::string>> listings;
};

} // namespace

namespace {

// Writes down the events it hears, under its name; `onEvent` runs after each.
struct Recorder : nw::NetworkObserver {
    Recorder(std::string name, std::vector<std::string> &events)
        : name(std::move(name)), events(events) {}
    void add(const std::string &what) {
        events.push_back(name + " " + what);
        if (onEvent)
            onEvent(what);
    }
    void onRegistryRead(const std::vector<nw::DeviceRecord> &all) override {
        add("rows " + std::to_string(all.size()));
    }
    void onReport(const nw::DeviceRecord &record, int mode) override {
        add("report " + record.strIEEEAddr + " " + std::to_string(mode));
    }
    void onSweepStarted() override { add("start"); }
    void onSweepEnded(const std::map<std::string, int> &reported) override {
        add("end " + std::to_string(reported.size()));
    }
    void onSweepMarked(const std::map<std::string, int> &,
                       const std::vector<std::string> &listed) override {
        add("marked " + std::to_string(listed.size()));
    }
    void onLeave() override { add("leave"); }
    bool wantsListing() const override { return listing; }

    std::string name;
    std::vector<std::string> &events;
    bool listing = true;
    std::function<void(const std::string &)> onEvent;
};

std::vector<std::string> Without(std::vector<std::string> events, const std::string &what) {
    std::erase_if(events, [&](const std::string &e) { return e.find(what) != std::string::npos; });
    return events;
}

} // namespace

// Every observer hears each event, in the order they were added; at a
// sweep's end all hear that it ended before any hears the registry's
// listing, which reaches even one that does not ask for it while another
// does.
TEST_F(FrameManagerTest, ObserversHearEachEventInTheOrderAdded) {
    std::vector<std::string> events;
    Recorder relay{"relay", events}, story{"story", events};
    relay.listing = false;
    frame.addObserver(&relay);
    frame.addObserver(&story);
    frame.addObserver(&relay); // once is enough
    frame.ReloadDeviceList();
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(70000);
    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    const std::string mac = "00124B0001020301";
    EXPECT_EQ(Without(events, "rows"),
              (std::vector<std::string>{"relay start", "story start", "relay report " + mac + " 1",
                                        "story report " + mac + " 1", "relay end 1", "story end 1",
                                        "relay marked 1", "story marked 1", "relay leave",
                                        "story leave"}));
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
              (std::vector<std::string>{"relay rows 1", "story rows 1"}));
    frame.removeObserver(&relay);
    frame.removeObserver(&story);
}

// An observer may let go of others, or of itself, from within an event (a
// bridge made anew from its own news, a store closing at a leave): one let go
// hears nothing more, not even the rest of the event it was let go in, and
// one added meanwhile hears from the next event on.
TEST_F(FrameManagerTest, ObserversMayComeAndGoWithinAnEvent) {
    std::vector<std::string> events;
    Recorder first{"first", events}, second{"second", events}, late{"late", events};
    first.onEvent = [&](const std::string &what) {
        if (what == "start") {
            frame.removeObserver(&second);
            frame.addObserver(&late);
        }
        if (what == "leave")
            frame.removeObserver(&first);
    };
    frame.addObserver(&first);
    frame.addObserver(&second);
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    frame.ReloadDeviceList();
    // (Leaving reloads the list before it is a leave.)
    EXPECT_EQ(Without(events, "report"),
              (std::vector<std::string>{"first start", "first rows 1", "late rows 1", "first leave",
                                        "late leave", "late rows 1"}));
    // Added again, each is heard once.
    frame.addObserver(&second);
    frame.addObserver(&late);
    events.clear();
    frame.ReloadDeviceList();
    EXPECT_EQ(events, (std::vector<std::string>{"late rows 1", "second rows 1"}));
    frame.removeObserver(&second);
    frame.removeObserver(&late);
}

// A registry in rollback-journal form (another program had it open when the
// console started) that another program then locks shuts the console's reads
// out too. The list is not emptied by it, the observers are not told that
// every device was deleted, and the list is read again once the lock goes.
TEST(FrameUnreadableRegistry, ALockedRegistryIsNotAnEmptyOne) {
    TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    MakeFrameRegistry(file, 10,
                      {"insert into GroupInfo values ('A')", "insert into GroupInfo values ('B')",
                       "insert into DeviceInfo values ('00124B0001020301','n1','1001','A',-1,-1)",
                       "insert into DeviceInfo values ('00124B0001020302','n2','1002','A',-1,-1)",
                       "insert into DeviceInfo values ('00124B0001020303','n3','1003','B',-1,-1)"});
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::FrameCore frame{loop, serial, db, prompter, file};
    // Another program, and a reader of the file while the console opens it.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    const auto run = [other](const char *sql) {
        return sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(run("begin; select count(*) from DeviceInfo"), SQLITE_OK);
    frame.OnCreate();
    ASSERT_EQ(run("commit"), SQLITE_OK);
    {
        auto rs = db.Select("pragma journal_mode");
        if (nw::CDbConnection::GetFieldString(rs, "journal_mode") == "wal")
            GTEST_SKIP() << "the registry took its log: readers are not shut out";
    }
    auto manager = nw::AttachCommManager(frame, [] {});
    ListingObserver history;
    frame.addObserver(&history);
    serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1},
                                          {"00124B0001020302", 1002, 1},
                                          {"00124B0001020303", 1003, 1}});
    frame.SelectGroup("A");
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    ASSERT_TRUE(frame.m_bCommandMode);
    ASSERT_EQ(frame.devices().rowCount(), 2);

    ASSERT_EQ(run("begin exclusive"), SQLITE_OK) << sqlite3_errmsg(other);
    frame.SelectGroup("B");
    ASSERT_EQ(frame.devices().rowCount(), 1) << "the group's rows as last read";
    EXPECT_EQ(frame.devices().cell(0, nw::COL_MAC), "00124B0001020303");
    loop.advance(68000); // the sweep's end, its markings kept for the file
    ASSERT_EQ(history.listings.size(), 1u);
    EXPECT_EQ(history.listings[0].size(), 3u) << "the listing as last read, not an empty registry";

    // Leaving shows the first group, every row offline as the leave keeps them.
    frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    ASSERT_EQ(frame.devices().rowCount(), 2);
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), "离线");
    EXPECT_EQ(frame.devices().cell(1, nw::COL_ONLINE), "离线");
    loop.advance(6000);
    const std::string unreadable = "注册表暂时无法读取(database is locked)，设备列表稍后重读";
    EXPECT_NE(frame.log().text().find(unreadable), std::string::npos) << frame.log().text();
    EXPECT_EQ(frame.log().text().find(unreadable, frame.log().text().find(unreadable) + 1),
              std::string::npos)
        << "said once";
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_REGISTRY_REREAD));

    ASSERT_EQ(run("commit"), SQLITE_OK);
    loop.advance(2000);
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_REGISTRY_REREAD));
    EXPECT_NE(frame.log().text().find("注册表已可读取，设备列表已重读"), std::string::npos);
    ASSERT_EQ(frame.devices().rowCount(), 2);
    EXPECT_EQ(frame.devices().cell(1, nw::COL_ONLINE), "离线");
    EXPECT_EQ(frame.link().registry().PendingCount(), 0u);
    frame.SelectGroup("B");
    EXPECT_EQ(frame.devices().rowCount(), 1);
    EXPECT_EQ(frame.devices().cell(0, nw::COL_ONLINE), "离线");
    frame.removeObserver(&history);
    sqlite3_close(other);
}
