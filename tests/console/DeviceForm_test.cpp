// The device editor's rules without widgets: what opening shows in either
// mode, the seven checks in their order, and what OK stores in a real
// registry file.

#include "console/forms/DeviceForm.h"

#include "registry/Statements.h"
#include "console/FrameFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace nw;
using nwtest::device;

namespace {

constexpr const char *kMac = "00124B0001A2B3C4";

TEST(DeviceFormChecks, FirstFailingCheckInOrder) {
    struct Case {
        const char *group, *name, *mac, *netAddr;
        int check; // 0: all pass
    };
    const Case cases[] = {
        {"A", "n", kMac, "0", 0},
        {"A", "n", kMac, "65535", 0},
        {"A", "n", "abcdef0123456789", "1", 0}, // lower case
        {"A", "n", "AbCdEf0123456789", "1", 0}, // mixed
        {" ", " ", kMac, "1", 0},               // blanks are text
        // 1: group; 2: name; each before every later check.
        {"", "", "", "", 1},
        {"A", "", "", "", 2},
        // 3: exactly 16 characters.
        {"A", "n", "", "", 3},
        {"A", "n", "00124B0001A2B3C", "", 3},
        {"A", "n", "00124B0001A2B3C45", "", 3},
        {"A", "n", "00124B0001A2B3C ", "x", 4},
        // 4: hexadecimal digits only; 16 characters whatever their bytes.
        {"A", "n", "00124B0001A2B3CG", "", 4},
        {"A", "n", "00124B0001A2B3C中", "", 4},
        {"A", "n", "中文中文中文中文中文中文中文中文", "", 4},
        {"A", "n", "0x124B0001A2B3C4", "", 4},
        // 5: empty address.
        {"A", "n", kMac, "", 5},
        // 6: the atoi value out of 0..65535; never wrapped back into range.
        {"A", "n", kMac, "65536", 6},
        {"A", "n", kMac, "-1", 6},
        {"A", "n", kMac, "4294967296", 6}, // 2^32 would wrap to 0
        {"A", "n", kMac, "4294967297", 6}, // ... and this to 1
        {"A", "n", kMac, "99999999999999999999999", 6},
        {"A", "n", kMac, "-4294967295", 6}, // would wrap to 1
        {"A", "n", kMac, "70000x", 6},      // range before digits
        // 7: decimal digits only.
        {"A", "n", kMac, "12a", 7},
        {"A", "n", kMac, "+5", 7},
        {"A", "n", kMac, " 5", 7},
        {"A", "n", kMac, "5 ", 7},
        {"A", "n", kMac, "abc", 7}, // atoi 0 is in range
        {"A", "n", kMac, "-0", 7},
    };
    const char *messages[] = {nullptr,
                              "请先在分组管理中添加分组信息",
                              "设备名称不能为空,请重新输入!",
                              "MAC地址长度错误,请重新输入!",
                              "MAC地址输入有误，请重新输入!",
                              "网络地址不能为空，请重新输入!",
                              "网络地址超出范围，请重新输入!",
                              "网络地址只能为0-65535之间的整数！ "};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mac) + " / " + c.netAddr);
        const DeviceForm::Fields f{c.group, c.name, c.mac, c.netAddr};
        const auto d = DeviceForm::Decide(DeviceForm::kAdd, f, "");
        if (c.check == 0) {
            ASSERT_TRUE(std::holds_alternative<DeviceForm::Statement>(d));
            const auto &s = std::get<DeviceForm::Statement>(d);
            EXPECT_EQ(s.mode, DeviceForm::kAdd);
            EXPECT_EQ(s.values.mac, c.mac); // stored as typed, case kept
            EXPECT_EQ(s.values.netAddr, c.netAddr);
        } else {
            ASSERT_TRUE(std::holds_alternative<DeviceForm::CheckFailure>(d));
            const auto &failure = std::get<DeviceForm::CheckFailure>(d);
            EXPECT_EQ(failure.check, c.check);
            EXPECT_STREQ(failure.message, messages[c.check]);
        }
    }
}

TEST(DeviceFormChecks, ModifyIsKeyedByTheListsMac) {
    const DeviceForm::Fields f{"B", "new", "1111222233334444", "7"};
    const auto d = DeviceForm::Decide(DeviceForm::kModify, f, "AAAABBBBCCCCDDDD");
    ASSERT_TRUE(std::holds_alternative<DeviceForm::Statement>(d));
    EXPECT_EQ(std::get<DeviceForm::Statement>(d).mode, DeviceForm::kModify);
    EXPECT_EQ(std::get<DeviceForm::Statement>(d).key, "AAAABBBBCCCCDDDD");
    // The field's text still goes through the MAC checks: a stored MAC that
    // is not 16 hexadecimal digits cannot be modified.
    const DeviceForm::Fields shortMac{"B", "new", "AA01", "7"};
    EXPECT_EQ(std::get<DeviceForm::CheckFailure>(DeviceForm::Decide(2, shortMac, "AA01")).check, 3);
}

class DeviceFormTest : public ::testing::Test {
protected:
    nwtest::TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    CDbConnection db;
    RecordingPrompter prompter;

    void makeFile(const std::vector<std::string> &groups,
                  const std::vector<DeviceRecord> &devices = {}) {
        nwtest::makeRegistry(file, groups, devices);
        ASSERT_GE(sql::ConnectRegistry(db, file), 0);
    }
    DeviceForm form(int dbReady = 1) { return DeviceForm(db, dbReady, prompter, file); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto &box : prompter.shown)
            out.push_back(box.shownCaption() + ":" + box.text);
        return out;
    }
};

TEST_F(DeviceFormTest, OpeningInAddMode) {
    makeFile({"B", "A", "中文组"});
    DeviceForm f = form();
    f.SetDeviceInfo(DeviceForm::kAdd, "", "", "", "");
    const auto o = f.Open();
    EXPECT_EQ(o.groups, (std::vector<std::string>{"B", "A", "中文组"})); // table order
    EXPECT_EQ(o.groupIndex, 0);
    EXPECT_EQ(o.caption, "添加设备");
    EXPECT_EQ(o.okText, "添加设备");
    EXPECT_FALSE(o.fieldsGiven);
    EXPECT_EQ(o.fields.netAddr, "0");
    EXPECT_EQ(o.fields.mac, "");
    EXPECT_TRUE(o.macEnabled);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(DeviceFormTest, OpeningInModifyMode) {
    makeFile({"A"});
    DeviceForm f = form();
    f.SetDeviceInfo(DeviceForm::kModify, kMac, "甲", "101", "未知");
    const auto o = f.Open();
    EXPECT_EQ(o.groups, std::vector<std::string>{"A"});
    EXPECT_EQ(o.caption, "修改设备");
    EXPECT_EQ(o.okText, "修改设备");
    EXPECT_TRUE(o.fieldsGiven);
    EXPECT_EQ(o.fields.group, "未知"); // in the edit field although not listed
    EXPECT_EQ(o.fields.name, "甲");
    EXPECT_EQ(o.fields.mac, kMac);
    EXPECT_EQ(o.fields.netAddr, "101");
    EXPECT_FALSE(o.macEnabled);
}

TEST_F(DeviceFormTest, EmptyGroupTableNeedsATypedGroup) {
    makeFile({});
    DeviceForm f = form();
    const auto o = f.Open();
    EXPECT_TRUE(o.groups.empty());
    EXPECT_EQ(o.groupIndex, -1);
    EXPECT_EQ(f.Ok({"", "n", kMac, "1"}), DeviceForm::OkResult::CheckFailed);
    EXPECT_EQ(texts(), std::vector<std::string>{"注意:请先在分组管理中添加分组信息"});
    EXPECT_EQ(f.Ok({"typed", "n", kMac, "1"}), DeviceForm::OkResult::Stored);
}

TEST_F(DeviceFormTest, AddTwiceStoresThenFailsOnTheSameMac) {
    makeFile({"A"});
    DeviceForm f = form();
    f.Open();
    const DeviceForm::Fields fields{"A", "it's \"甲\" %s", "00124b0001a2B3c4", "65535"};
    EXPECT_EQ(f.Ok(fields), DeviceForm::OkResult::Stored);
    EXPECT_EQ(f.Ok(fields), DeviceForm::OkResult::NotStored);
    EXPECT_EQ(texts(), (std::vector<std::string>{"提示:添加设备成功!", "提示:添加设备失败!"}));
    const auto rows = nwtest::registryDevices(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].strIEEEAddr, "00124b0001a2B3c4");
    EXPECT_EQ(rows[0].strDeviceName, "it's \"甲\" %s");
    EXPECT_EQ(rows[0].strNetAddr, "65535");
    EXPECT_EQ(rows[0].strGroupName, "A");
    EXPECT_EQ(rows[0].nOnlineFlag, -1);
    EXPECT_EQ(rows[0].nNodeType, -1);
}

TEST_F(DeviceFormTest, AGroupNotInTheTableIsStoredAsTyped) {
    makeFile({"A"});
    DeviceForm f = form();
    f.Open();
    EXPECT_EQ(f.Ok({"新组 '1'", "n", kMac, "7"}), DeviceForm::OkResult::Stored);
    const auto rows = nwtest::registryDevices(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].strGroupName, "新组 '1'");
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"A"});
}

TEST_F(DeviceFormTest, ModifyUpdatesTheListedDevice) {
    makeFile({"A", "B"}, {device(kMac, "old", "1", "A", 1, 2),
                          device("00124B0000000002", "other", "2", "A", 1, 1)});
    DeviceForm f = form();
    f.SetDeviceInfo(DeviceForm::kModify, kMac, "old", "1", "A");
    f.Open();
    EXPECT_EQ(f.Ok({"B", "新名 'x'", kMac, "300"}), DeviceForm::OkResult::Stored);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:修改设备信息成功!"});
    const auto rows = nwtest::registryDevices(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].strDeviceName, "新名 'x'");
    EXPECT_EQ(rows[0].strNetAddr, "300");
    EXPECT_EQ(rows[0].strGroupName, "B");
    EXPECT_EQ(rows[0].nOnlineFlag, 1); // state and type are the reports' business
    EXPECT_EQ(rows[0].nNodeType, 2);
    EXPECT_EQ(rows[1].strDeviceName, "other");
}

TEST_F(DeviceFormTest, ModifyOfADeviceDeletedMeanwhileFails) {
    makeFile({"A"}, {device(kMac, "old", "1", "A")});
    DeviceForm f = form();
    f.SetDeviceInfo(DeviceForm::kModify, kMac, "old", "1", "A");
    f.Open();
    ASSERT_EQ(sql::DeleteDevice(db, kMac), 1);
    EXPECT_EQ(f.Ok({"A", "new", kMac, "1"}), DeviceForm::OkResult::NotStored);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:修改设备信息失败!"});
    EXPECT_TRUE(nwtest::registryDevices(file).empty());
}

TEST_F(DeviceFormTest, UnreachableRegistry) {
    // No file: the dialog's own connection fails. Opening shows its box
    // (no caption of its own) and nothing else, in either mode.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        prompter.shown.clear();
        DeviceForm f = form(0);
        f.SetDeviceInfo(mode, mode == 2 ? kMac : "", "n", "1", "A");
        const auto o = f.Open();
        EXPECT_EQ(texts(), std::vector<std::string>{
                               "Nodewarden:信息加载失败，请检查目录下是否有Nodeward.mdb文件!"});
        EXPECT_TRUE(o.groups.empty());
        EXPECT_EQ(o.caption, "添加设备");
        EXPECT_FALSE(o.fieldsGiven);
        EXPECT_TRUE(o.macEnabled);
        // With a typed group every check passes, but nothing can be written:
        // the failure text, not the success text.
        prompter.shown.clear();
        EXPECT_EQ(f.Ok({"A", "n", kMac, "1"}), DeviceForm::OkResult::NotStored);
        EXPECT_EQ(texts(), std::vector<std::string>{mode == 1 ? "提示:添加设备失败!"
                                                              : "提示:修改设备信息失败!"});
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "the console never creates it";
}

TEST_F(DeviceFormTest, ConnectsOnItsOwnWhenTheWindowCouldNot) {
    nwtest::makeRegistry(file, {"A"}, {});
    DeviceForm f = form(0);
    EXPECT_EQ(f.Open().groups, std::vector<std::string>{"A"});
    EXPECT_EQ(f.Ok({"A", "n", kMac, "1"}), DeviceForm::OkResult::Stored);
    EXPECT_EQ(nwtest::registryDevices(file).size(), 1u);
}

} // namespace
