// Commands 32801, 32811 and 32802 of the main window's core: the refusal
// without a selected row, the form each dialog is given, and the tree and
// list after the dialog closed.

#include "console/EditorHooks.h"

#include "link/CommLink.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "console/FrameCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace nw;
using nwtest::device;

namespace {

class EditorHooksTest : public ::testing::Test {
protected:
    nwtest::TempDir dir;
    nwtest::ScopedCwd cwd{dir.path()};
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    FrameCore frame{loop, serial, db, prompter};

    // What the dialogs were given, and what they do while open.
    std::vector<DeviceForm::Opening> editorOpenings;
    std::function<void(DeviceForm &)> whileEditorOpen;
    std::function<void(GroupForm &)> whileManagerOpen;
    int managerRuns = 0;

    void SetUp() override {
        nwtest::makeRegistry("Nodeward.mdb", {"A", "B"},
                             {device("00124B00000000A1", "a1", "1", "A"),
                              device("00124B00000000B1", "b1", "2", "B"),
                              device("00124B00000000C1", "u1", "3", kUnknown)});
        AttachEditors(frame, {[this](DeviceForm &form) {
                                  editorOpenings.push_back(form.Open());
                                  if (whileEditorOpen)
                                      whileEditorOpen(form);
                              },
                              [this](GroupForm &form) {
                                  ++managerRuns;
                                  if (whileManagerOpen)
                                      whileManagerOpen(form);
                              }});
        frame.OnCreate();
    }
    std::vector<std::string> listedMacs() {
        std::vector<std::string> out;
        for (int i = 0; i < frame.devices().rowCount(); ++i)
            out.push_back(frame.devices().cell(i, COL_MAC));
        return out;
    }
    void makeBCurrent() {
        frame.SelectGroup("B");
        ASSERT_EQ(listedMacs(), (std::vector<std::string>{"00124B00000000B1", "00124B00000000C1"}));
    }
};

TEST_F(EditorHooksTest, ModifyWithoutSelectedRowIsRefused) {
    frame.OnCommand(ID_MODIFY_DEVICE);
    EXPECT_TRUE(editorOpenings.empty());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先选择要修改的设备!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
}

TEST_F(EditorHooksTest, ModifyOpensWithTheSelectedRowThenFirstGroupIsCurrent) {
    makeBCurrent();
    frame.devices().Select(0);
    whileEditorOpen = [](DeviceForm &form) {
        EXPECT_EQ(form.Ok({"A", "b1 renamed", "00124B00000000B1", "22"}),
                  DeviceForm::OkResult::Stored);
    };
    frame.OnCommand(ID_MODIFY_DEVICE);
    ASSERT_EQ(editorOpenings.size(), 1u);
    const auto &o = editorOpenings[0];
    EXPECT_EQ(o.caption, "修改设备");
    EXPECT_EQ(o.fields.mac, "00124B00000000B1");
    EXPECT_EQ(o.fields.name, "b1");
    EXPECT_EQ(o.fields.netAddr, "2");
    EXPECT_EQ(o.fields.group, "B");
    EXPECT_FALSE(o.macEnabled);
    EXPECT_EQ(frame.currentGroup(), "A");
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"00124B00000000A1", "00124B00000000B1",
                                                      "00124B00000000C1"}));
    EXPECT_EQ(frame.devices().cell(1, COL_NAME), "b1 renamed");
}

TEST_F(EditorHooksTest, AddThenFirstGroupIsCurrentWhateverTheOutcome) {
    makeBCurrent();
    frame.OnCommand(ID_ADD_DEVICE); // closed at once
    ASSERT_EQ(editorOpenings.size(), 1u);
    EXPECT_EQ(editorOpenings[0].caption, "添加设备");
    EXPECT_EQ(editorOpenings[0].groups, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(frame.currentGroup(), "A");

    makeBCurrent();
    whileEditorOpen = [](DeviceForm &form) {
        EXPECT_EQ(form.Ok({"A", "new", "00124B00000000D1", "9"}), DeviceForm::OkResult::Stored);
    };
    frame.OnCommand(ID_ADD_DEVICE);
    EXPECT_EQ(frame.currentGroup(), "A");
    EXPECT_EQ(listedMacs().back(), "00124B00000000D1");
}

// The registry is locked by another program while the operator adds and
// then modifies a device: the dialog says each failed, as it always did,
// yet neither change is lost: the list shows both, and they are written
// when the file can take them, in the order they were made.
TEST_F(EditorHooksTest, EditorWritesTheFileCannotTakeAreKept) {
    CDbConnection other;
    ASSERT_GE(sql::ConnectRegistry(other, "Nodeward.mdb"), 0);
    ASSERT_EQ(other.Execute("begin exclusive"), 0) << other.LastError();
    whileEditorOpen = [](DeviceForm &form) {
        EXPECT_EQ(form.Ok({"A", "new", "00124B00000000D1", "9"}), DeviceForm::OkResult::NotStored);
    };
    frame.OnCommand(ID_ADD_DEVICE);
    frame.devices().Select(static_cast<int>(listedMacs().size()) - 1);
    whileEditorOpen = [](DeviceForm &form) {
        EXPECT_EQ(form.Ok({"A", "renamed", "00124B00000000D1", "10"}),
                  DeviceForm::OkResult::NotStored);
    };
    frame.OnCommand(ID_MODIFY_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "添加设备失败!");
    EXPECT_EQ(prompter.shown[1].text, "修改设备信息失败!");
    EXPECT_EQ(listedMacs().back(), "00124B00000000D1");
    EXPECT_EQ(frame.devices().cell(frame.devices().rowCount() - 1, COL_NAME), "renamed");
    EXPECT_EQ(frame.Pane1Text(), "注册表写入失败");

    ASSERT_EQ(other.Execute("commit"), 0);
    loop.advance(RegistryWriter::kRetryMs);
    const auto stored = sql::SelectDevice(db, "00124B00000000D1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].strDeviceName, "renamed");
    EXPECT_EQ(stored[0].strNetAddr, "10");
}

TEST_F(EditorHooksTest, GroupManagerRefillsTreeAndList) {
    makeBCurrent();
    whileManagerOpen = [this](GroupForm &) {
        // Group A and its device go, a group arrives, and a device of the
        // new first group appears, all while the manager is open.
        ASSERT_EQ(sql::DeleteGroup(db, "A"), 1);
        ASSERT_EQ(sql::DeleteGroupDevices(db, "A"), 1);
        ASSERT_EQ(sql::InsertGroup(db, "新组  "), 1);
        ASSERT_EQ(sql::InsertDevice(db, "00124B00000000E1", "e", "5", "B"), 1);
    };
    frame.OnCommand(ID_GROUP_MANAGER);
    EXPECT_EQ(managerRuns, 1);
    ASSERT_EQ(frame.groups().itemCount(), 3);
    EXPECT_EQ(frame.groups().itemText(1), "B");
    EXPECT_EQ(frame.groups().itemText(2), "新组");
    EXPECT_EQ(frame.currentGroup(), "B");
    EXPECT_EQ(frame.groups().selectedItem(), 1);
    EXPECT_EQ(listedMacs(), (std::vector<std::string>{"00124B00000000B1", "00124B00000000C1",
                                                      "00124B00000000E1"}));
}

} // namespace
