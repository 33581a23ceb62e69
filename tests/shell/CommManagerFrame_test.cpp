// The management state behind the main window's commands: the enabling
// rules follow it, the queries take the window's selection, the settings
// command is guarded, and closing in command mode leaves first.

#include "link/CommManagerFixture.h"

#include "shell/logic/CommManagerHooks.h"
#include "shell/logic/FrameCore.h"

using namespace nwtest;

namespace {

// Drives a real FrameCore and its attached CommManager on a virtual clock, against a scripted
// coordinator and a temporary registry holding one device. Each test sends command ids through
// OnCommand, then advances the loop, since escaping and sweeping progress only as virtual time
// passes. Results are read back from the frame's flags and device list, the bytes the fake port
// recorded, the prompts shown and the registry. The constructor must fill the registry before
// OnCreate, and the manager is attached only after that.
class FrameManagerTest : public ::testing::Test {
public:
    FrameManagerTest() {
        // Creates an empty file for the connection to open; the temporary stream closes it at the
        // end of the statement.
        std::ofstream(file).flush();
        nw::CDbConnection setup;
        EXPECT_GE(nw::sql::ConnectRegistry(setup, file), 0);
        // The device starts with OnlineFlag -1, the offline value, and its address matches the
        // node scripted below, so a sweep can turn row 0 online.
        for (const char *sql :
             {"create table GroupInfo (GroupName text)",
              "create table DeviceInfo (IEEEAddr text unique, DeviceName text, NetAddr text, "
              "GroupName text, OnlineFlag integer, NodeType integer)",
              "create table TransSet (COMNumb text, Baudrate text, Databit text, "
              "QueryInterval integer, TranStyle integer)",
              "insert into TransSet values ('COM3', '115200', '8N1', 10, 0)",
              "insert into GroupInfo values ('A')",
              "insert into DeviceInfo values ('00124B0001020301','n1','1001','A',-1,-1)"})
            EXPECT_GE(setup.Execute(sql), 0) << sql;
        setup.Close();
        frame.OnCreate();
        manager = nw::AttachCommManager(frame, [this] { ++dialogs; });
        serial.script = answeringCoordinator({{"00124B0001020301", 1001, 1}});
    }

    // Ids come back in the order of this list, not sorted, so an expected vector must follow the
    // same order to compare equal.
    std::vector<int> enabled() {
        std::vector<int> ids;
        for (int id :
             {nw::ID_ENTER_COMM_MANAGE, nw::ID_EXIT_COMM_MANAGE, nw::ID_SEND_DATA,
              nw::ID_QUERY_BY_MAC, nw::ID_QUERY_BY_NETADDR, nw::ID_QUERY_ALL, nw::ID_COMM_SETTINGS})
            if (frame.IsCommandEnabled(id))
                ids.push_back(id);
        return ids;
    }

    // Declaration order matters: file needs dir, serial needs loop, and frame takes the members
    // above it. Destruction runs in reverse, so manager goes before the frame it is attached to.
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
    // ID_QUERY_ALL is absent here: entering has already started a sweep, and the command comes
    // back only later, checked at 1000 + 1000 + 68000 = 70000 ms.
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
    // Neither value is in the registry or the coordinator's script, so the bytes below can only
    // come from the selection.
    frame.SetSelectedDevice("00124B0001020399", "77");
    const auto t = loop.nowMs();
    frame.OnCommand(nw::ID_QUERY_BY_MAC);
    loop.advance(6000);
    frame.OnCommand(nw::ID_QUERY_BY_NETADDR);
    loop.advance(6000);
    // Whole-list equality also proves that nothing else was written in these 12 seconds; entry
    // traffic lies before t.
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
    // Stops the test before shown[0] is read if no prompt was recorded.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先退出通信管理状态!  ");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
}

TEST_F(FrameManagerTest, ClosingInCommandModeLeavesFirst) {
    frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    loop.advance(3000);
    ASSERT_TRUE(frame.m_bCommandMode);
    // Establishes that the sweep stored an online value, so the -1 read after closing is a change
    // made by leaving.
    auto rs = db.Select("select OnlineFlag from DeviceInfo");
    ASSERT_GE(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), 0);
    const auto t = loop.nowMs();
    prompter.answers.push_back(nw::Answer::Yes);
    EXPECT_TRUE(frame.OnClose());
    // The loop is not advanced after t, so the leave command must be written within OnClose
    // itself.
    EXPECT_EQ(serial.writesFrom(t), (std::vector<Stamped>{{t, "AT+ESC\r\n"}}));
    EXPECT_FALSE(frame.m_bCommandMode);
    rs = db.Select("select OnlineFlag from DeviceInfo");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "OnlineFlag"), -1);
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
    // Plugging the adapter back in shows that the wait has really ended: 5 seconds later the port
    // is still closed.
    serial.plugIn("/dev/ttyUSB0");
    loop.advance(5000);
    EXPECT_FALSE(serial.IsOpen());
}
