#include "console/FrameCore.h"

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace nw;
using nwtest::device;

namespace {

class FrameCoreTest : public ::testing::Test {
protected:
    nwtest::TempDir dir;
    nwtest::ScopedCwd cwd{dir.path()};
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    FrameCore frame{loop, serial, db, prompter};

    void expectStartedWithoutRegistry();
    void makeAB() {
        nwtest::makeRegistry(
            "Nodeward.mdb", {"A", "B"},
            {device("AA01", "a1", "1", "A", 1, 2), device("BB01", "b1", "2", "B", 1, 1),
             device("CC01", "u1", "0003", kUnknown, -1, -1), device("AA02", "a2", "4", "A", 0, 0)});
    }
    std::vector<std::string> listedMacs() {
        std::vector<std::string> out;
        for (int i = 0; i < frame.devices().rowCount(); ++i)
            out.push_back(frame.devices().cell(i, COL_MAC));
        return out;
    }
    int rowOf(const std::string &mac) {
        for (int i = 0; i < frame.devices().rowCount(); ++i)
            if (frame.devices().cell(i, COL_MAC) == mac)
                return i;
        return -1;
    }
};

} // namespace

TEST_F(FrameCoreTest, StartupWithoutRegistryFile) {
    frame.OnCreate();
    expectStartedWithoutRegistry();
    EXPECT_FALSE(std::filesystem::exists("Nodeward.mdb")) << "the console never creates it";
}

// A file of no bytes is no registry: the same message, the same empty window,
// and the file stays as it was.
TEST_F(FrameCoreTest, StartupWithAZeroByteRegistryFile) {
    std::ofstream("Nodeward.mdb").flush();
    frame.OnCreate();
    expectStartedWithoutRegistry();
    EXPECT_EQ(std::filesystem::file_size("Nodeward.mdb"), 0u);
}

void FrameCoreTest::expectStartedWithoutRegistry() {
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "通道数据加载失败,请检查目录下是否有Info.mdb文件!");
    EXPECT_FALSE(prompter.shown[0].caption.has_value());
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::Ok);
    EXPECT_FALSE(frame.dbReady());
    EXPECT_EQ(frame.groups().itemCount(), 1);
    EXPECT_EQ(frame.devices().rowCount(), 0);
    EXPECT_EQ(frame.currentGroup(), "");
    EXPECT_EQ(serial.owner, &frame);
}

TEST_F(FrameCoreTest, StartupShowsFirstGroupAndUnknown) {
    makeAB();
    frame.OnCreate();
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(frame.dbReady());
    EXPECT_FALSE(frame.linkState().m_bQueryAllReady);
    ASSERT_EQ(frame.groups().itemCount(), 3);
    EXPECT_EQ(frame.groups().itemText(1), "A");
    EXPECT_EQ(frame.groups().itemText(2), "B");
    EXPECT_EQ(frame.groups().selectedItem(), 1);
    EXPECT_EQ(frame.currentGroup(), "A");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"AA01", "CC01", "AA02"}));
    EXPECT_EQ(frame.devices().row(1), (DeviceRow{"u1", "CC01", "0003", "离线", "未知", "未知"}));

    // A single click on B changes nothing; the double click does.
    frame.groups().Select(2);
    EXPECT_EQ(frame.currentGroup(), "A");
    frame.OnGroupTreeDoubleClick();
    EXPECT_EQ(frame.currentGroup(), "B");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"BB01", "CC01"}));

    // The root as current group: only "未知".
    frame.groups().Select(0);
    frame.OnGroupTreeDoubleClick();
    EXPECT_EQ(frame.currentGroup(), "设备分组");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"CC01"}));

    // After adding or modifying a device the first group is current again.
    frame.SelectFirstGroup();
    frame.ReloadDeviceList();
    EXPECT_EQ(frame.currentGroup(), "A");
}

TEST_F(FrameCoreTest, EmptyGroupTableMakesRootCurrent) {
    nwtest::makeRegistry("Nodeward.mdb", {}, {device("CC01", "u1", "3", kUnknown)});
    frame.OnCreate();
    EXPECT_EQ(frame.groups().itemCount(), 1);
    EXPECT_EQ(frame.groups().selectedItem(), GroupTree::kRoot);
    EXPECT_EQ(frame.currentGroup(), "设备分组");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"CC01"}));
}

TEST_F(FrameCoreTest, ScrolledTreeMakesTopmostGroupCurrent) {
    nwtest::makeRegistry("Nodeward.mdb", {"A", "B", "C", "D"}, {});
    frame.groups().topVisibleItem = [] { return 3; };
    frame.OnCreate();
    EXPECT_EQ(frame.currentGroup(), "C");
}

TEST_F(FrameCoreTest, DeleteDeviceFlows) {
    makeAB();
    frame.OnCreate();

    // No row selected.
    frame.OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先选择要删除的设备!");
    EXPECT_EQ(prompter.shown[0].caption, "提示");

    // Confirmation answered No: nothing happens.
    prompter.shown.clear();
    frame.devices().Select(rowOf("AA02"));
    prompter.answers = {Answer::No};
    frame.OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "是否删除选定的设备?");
    EXPECT_EQ(prompter.shown[0].caption, "确认信息");
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb").size(), 4u);

    // Yes: the statement, the reload, then the success box.
    prompter.shown.clear();
    frame.OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text, "删除设备成功! ");
    EXPECT_EQ(prompter.shown[1].caption, "提示");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"AA01", "CC01"}));
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb").size(), 3u);
    EXPECT_EQ(frame.devices().selectedRow(), -1);

    // The statement fails: the failure box, no reload.
    ASSERT_NE(db.Execute("drop table DeviceInfo"), -1);
    frame.devices().Select(0);
    prompter.shown.clear();
    frame.OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text, "删除设备失败! ");
    EXPECT_EQ(prompter.shown[1].caption, "提示");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"AA01", "CC01"}));
}

TEST_F(FrameCoreTest, DeleteDoesNothingWithoutRegistry) {
    frame.OnCreate(); // no file
    frame.devices().AddDevice(device("AA01", "a1", "1", "A"));
    frame.devices().Select(0);
    prompter.shown.clear();
    frame.OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u) << "only the confirmation";
    EXPECT_EQ(frame.devices().rowCount(), 1);
}

TEST_F(FrameCoreTest, CloseAsksAndMarksEveryDeviceOffline) {
    makeAB();
    frame.OnCreate();
    int leaves = 0;
    frame.hooks.exitCommManage = [&] {
        ++leaves;
        // Leaving runs before the registry statement.
        EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb")[0].nOnlineFlag, 1);
    };

    prompter.answers = {Answer::No};
    EXPECT_FALSE(frame.OnClose());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "确定要退出吗？");
    EXPECT_EQ(prompter.shown[0].caption, "退出");
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(prompter.shown[0].icon, BoxIcon::Question);
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb")[0].nOnlineFlag, 1);

    EXPECT_TRUE(frame.OnClose()); // Yes, not in command mode
    EXPECT_EQ(leaves, 0);
    for (const auto &d : nwtest::registryDevices("Nodeward.mdb"))
        EXPECT_EQ(d.nOnlineFlag, -1) << d.strIEEEAddr;

    ASSERT_NE(db.Execute("update DeviceInfo set OnlineFlag=1"), -1);
    frame.m_bCommandMode = true;
    EXPECT_TRUE(frame.OnClose());
    EXPECT_EQ(leaves, 1);
    for (const auto &d : nwtest::registryDevices("Nodeward.mdb"))
        EXPECT_EQ(d.nOnlineFlag, -1) << d.strIEEEAddr;
}

TEST_F(FrameCoreTest, EnablingRulesAndRouting) {
    struct Case {
        bool commandMode;
        bool queryAllReady;
        int id;
        bool enabled;
    } cases[] = {
        {false, false, ID_ENTER_COMM_MANAGE, true}, {true, false, ID_ENTER_COMM_MANAGE, false},
        {false, false, ID_EXIT_COMM_MANAGE, false}, {true, false, ID_EXIT_COMM_MANAGE, true},
        {false, true, ID_SEND_DATA, false},         {true, false, ID_SEND_DATA, true},
        {false, true, ID_QUERY_BY_MAC, false},      {true, false, ID_QUERY_BY_MAC, true},
        {false, true, ID_QUERY_BY_NETADDR, false},  {true, false, ID_QUERY_BY_NETADDR, true},
        {true, false, ID_QUERY_ALL, false},         {false, true, ID_QUERY_ALL, true},
        {true, false, ID_CLEAR_LOG, true},          {true, false, ID_ADD_DEVICE, true},
        {true, false, ID_MODIFY_DEVICE, true},      {true, false, ID_DELETE_DEVICE, true},
        {true, false, ID_GROUP_MANAGER, true},      {true, false, ID_COMM_SETTINGS, true},
        {true, false, ID_APP_EXIT_CMD, true},       {true, false, ID_APP_ABOUT, true},
        {true, false, ID_BRIDGE_SETTINGS, true},    {false, false, ID_BRIDGE_SETTINGS, true},
    };
    std::vector<int> ran;
    auto record = [&](int id) { return [&ran, id] { ran.push_back(id); }; };
    frame.hooks.enterCommManage = record(ID_ENTER_COMM_MANAGE);
    frame.hooks.exitCommManage = record(ID_EXIT_COMM_MANAGE);
    frame.hooks.sendData = record(ID_SEND_DATA);
    frame.hooks.addDevice = record(ID_ADD_DEVICE);
    frame.hooks.modifyDevice = record(ID_MODIFY_DEVICE);
    frame.hooks.groupManager = record(ID_GROUP_MANAGER);
    frame.hooks.commSettings = record(ID_COMM_SETTINGS);
    frame.hooks.bridgeSettings = record(ID_BRIDGE_SETTINGS);
    frame.hooks.queryAll = record(ID_QUERY_ALL);
    frame.hooks.queryByMac = record(ID_QUERY_BY_MAC);
    frame.hooks.queryByNetAddr = record(ID_QUERY_BY_NETADDR);
    int stateChanges = 0;
    frame.onCommandStateChanged = [&] { ++stateChanges; };

    for (const Case &c : cases) {
        frame.m_bCommandMode = c.commandMode;
        frame.linkState().m_bQueryAllReady = c.queryAllReady;
        EXPECT_EQ(frame.IsCommandEnabled(c.id), c.enabled) << c.id << " " << c.commandMode;
        ran.clear();
        if (c.id == ID_DELETE_DEVICE || c.id == ID_CLEAR_LOG || c.id == ID_APP_EXIT_CMD ||
            c.id == ID_APP_ABOUT)
            continue;
        frame.OnCommand(c.id);
        EXPECT_EQ(ran, c.enabled ? std::vector<int>{c.id} : std::vector<int>{}) << c.id;
    }
    EXPECT_GT(stateChanges, 0);

    // The management state's own rules replace the window's fields once wired.
    frame.m_bCommandMode = false;
    frame.hooks.commandMode = [] { return true; };
    frame.hooks.queryAllReady = [] { return true; };
    EXPECT_TRUE(frame.IsCommandEnabled(ID_SEND_DATA));
    EXPECT_FALSE(frame.IsCommandEnabled(ID_ENTER_COMM_MANAGE));
    EXPECT_TRUE(frame.IsCommandEnabled(ID_QUERY_ALL));

    // Commands without a hook, and ids nobody knows, do nothing.
    frame.hooks = {};
    for (int id : std::initializer_list<int>{ID_ENTER_COMM_MANAGE, ID_EXIT_COMM_MANAGE,
                                             ID_SEND_DATA, ID_ADD_DEVICE, ID_MODIFY_DEVICE,
                                             ID_GROUP_MANAGER, ID_COMM_SETTINGS, ID_QUERY_ALL,
                                             ID_QUERY_BY_MAC, ID_QUERY_BY_NETADDR, 12345})
        frame.OnCommand(id);
}

TEST_F(FrameCoreTest, ClickHandsSelectionAndClearLogEmptiesPane) {
    makeAB();
    frame.OnCreate();
    frame.devices().Select(rowOf("CC01"));
    frame.OnDeviceListClick();
    EXPECT_EQ(frame.m_strSelMac, "CC01");
    EXPECT_EQ(frame.m_strSelNetAddr, "0003");
    frame.devices().Select(-1);
    frame.OnDeviceListClick();
    EXPECT_EQ(frame.m_strSelMac, "");
    EXPECT_EQ(frame.m_strSelNetAddr, "");

    frame.AppendLog("one");
    EXPECT_EQ(frame.log().text(), "\r\none");
    frame.OnCommand(ID_CLEAR_LOG);
    EXPECT_EQ(frame.log().text(), "");
}

// The link's status report path through the window: a report for a device
// the list does not show inserts it and the reload shows it.
TEST_F(FrameCoreTest, LinkHostReportOfUnlistedDevice) {
    makeAB();
    frame.OnCreate();
    DeviceRecord r = device("DD01", kUnknown, "77", kUnknown, 1, 2);
    EXPECT_EQ(frame.UpdateFromReport(r, 1), DeviceList::kNotFound);
    ASSERT_NE(sql::UpsertReported(db, "DD01", "77", 1, 2), -1);
    frame.ReloadDeviceList();
    EXPECT_EQ(frame.UpdateFromReport(r, 1), DeviceList::kFoundSame);
    EXPECT_EQ(listedMacs().back(), "DD01");
    EXPECT_EQ(frame.MarkOffline("", "0077", 2), 2);
    EXPECT_EQ(frame.devices().cell(rowOf("DD01"), COL_ONLINE), "离线");
    frame.MarkByReportedSet({{"AA01", 1}});
    EXPECT_EQ(frame.devices().cell(rowOf("AA01"), COL_ONLINE), "在线");
    EXPECT_EQ(frame.devices().cell(rowOf("CC01"), COL_ONLINE), "离线");
}
