// The settings dialog's rules without widgets: what opening shows, the
// interval check, and what OK stores.

#include "console/forms/TranSetForm.h"

#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using nw::TranSetForm;
namespace fs = std::filesystem;

namespace {

// The port map looks only into the test's folders.
nw::PortMap::Roots makeRoots(const nwtest::TempDir &dir) {
    for (const char *d : {"ports", "dev", "sys"})
        fs::create_directories(dir.path() / d);
    nw::PortMap::Roots r;
    r.portsDir = (dir.path() / "ports").string();
    r.devDir = (dir.path() / "dev").string();
    r.sysClassTty = (dir.path() / "sys").string();
    return r;
}

class TranSetFormTest : public ::testing::Test {
public:
    TranSetFormTest() {
        EXPECT_EQ(db.CreateDatabase(file), 0) << db.LastError();
        exec("create table TransSet (COMNumb text, Baudrate text, Databit text, "
             "QueryInterval integer, TranStyle integer)");
        exec("insert into TransSet values ('COM3', '115200', '8N1', 10, 0)");
    }
    void exec(const std::string &sql) { ASSERT_GE(db.Execute(sql), 0) << sql; }
    // A port named com<n> in the ports folder, linked to a device file.
    void addPort(int n) {
        const auto dev = dir.path() / "dev" / ("sim" + std::to_string(n));
        std::ofstream(dev.string()).put('x');
        fs::create_symlink(dev, dir.path() / "ports" / ("com" + std::to_string(n)));
    }
    TranSetForm form(int dbReady = 1) { return TranSetForm(db, dbReady, prompter, map, file); }
    nw::sql::TransSettings stored() {
        auto s = nw::sql::SelectTransSet(db);
        return s ? *s : nw::sql::TransSettings{};
    }

    nwtest::TempDir dir;
    nw::PortMap::Roots roots = makeRoots(dir);
    nw::PortMap map{roots};
    std::string file = dir.file("Nodeward.mdb");
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
};

} // namespace

TEST(TranSetFormItems, ItemsOfTheBoxes) {
    EXPECT_EQ(TranSetForm::modeItems(), std::vector<std::string>{"串口"});
    EXPECT_EQ(TranSetForm::baudItems(),
              (std::vector<std::string>{"1200", "2400", "4800", "9600", "14400", "19200", "38400",
                                        "56000", "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(TranSetForm::formatItems(),
              (std::vector<std::string>{"8N1", "8E1", "8O1", "7O1", "7E1", "7N1"}));
}

TEST(TranSetFormInterval, TheFrameworkCheck) {
    const std::string notInt = "请键入一个整数。";
    const std::string range = "“请填入一个在10和9999999之间的整数。”";
    struct Case {
        const char *text;
        std::string message; // "" passes
        int value;
    };
    const Case cases[] = {
        {"10", "", 10},     {"9999999", "", 9999999}, {" 15 ", "", 15},
        {"+20", "", 20},    {"9", range, 0},          {"10000000", range, 0},
        {"-5", range, 0},   {"0", range, 0},          {"99999999999999999999", range, 0},
        {"", notInt, 0},    {"abc", notInt, 0},       {"12a", notInt, 0},
        {"1 2", notInt, 0}, {"-", notInt, 0},         {"１２", notInt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t v = -1;
        auto msg = TranSetForm::CheckInterval(c.text, v);
        EXPECT_EQ(msg.value_or(""), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(TranSetFormTest, OpeningShowsPortsAndTheLastRow) {
    addPort(7);
    addPort(3);
    addPort(100); // longer than five characters: listed all the same
    exec("insert into TransSet values ('COM9', '9600', '7E1', 25, 1)");
    auto o = form().Open();
    EXPECT_TRUE(prompter.shown.empty());
    ASSERT_EQ(o.ports.size(), 3u);
    EXPECT_EQ(o.ports[0].name, "COM3");
    EXPECT_EQ(o.ports[2].name, "COM100");
    EXPECT_NE(TranSetForm::PortDetail(o.ports[0]).find("sim3"), std::string::npos);
    // The stored port need not be present: shown as stored.
    EXPECT_EQ(o.fields.port, "COM9");
    EXPECT_EQ(o.fields.portIndex, -1);
    EXPECT_EQ(o.fields.baud, "9600");
    EXPECT_EQ(o.fields.format, "7E1");
    EXPECT_EQ(o.fields.interval, "25");
    EXPECT_EQ(o.fields.modeIndex, 0);
    EXPECT_EQ(o.fields.mode, "串口");
}

TEST_F(TranSetFormTest, NoPortsFoundIsSaid) {
    auto o = form().Open();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "没发现串口，请检查串口");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
    EXPECT_TRUE(o.ports.empty());
    EXPECT_EQ(o.fields.port, "COM3");
}

TEST_F(TranSetFormTest, EmptyTableLeavesZeroAndEmptyFields) {
    exec("delete from TransSet");
    auto o = form().Open();
    EXPECT_EQ(o.fields.interval, "0");
    EXPECT_EQ(o.fields.port, "");
    EXPECT_EQ(o.fields.baud, "");
    EXPECT_EQ(o.fields.format, "");
    EXPECT_EQ(o.fields.modeIndex, 0);
}

TEST_F(TranSetFormTest, NoRecordSetGivesTheDefaults) {
    addPort(4);
    addPort(2);
    exec("drop table TransSet");
    auto o = form().Open();
    EXPECT_EQ(o.fields.portIndex, 0);
    EXPECT_EQ(o.fields.port, "COM2");
    EXPECT_EQ(o.fields.baud, "115200");
    EXPECT_EQ(o.fields.format, "8N1");
    EXPECT_EQ(o.fields.interval, "0");
}

TEST_F(TranSetFormTest, FileMissingOnOpeningAndOnOk) {
    addPort(1);
    db.Close();
    nwtest::TempDir empty;
    TranSetForm f(db, 0, prompter, map, (empty.path() / "sub" / "Nodeward.mdb").string());
    auto o = f.Open();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "信息加载失败，请检查目录下是否有Nodeward.mdb文件!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
    EXPECT_EQ(o.ports.size(), 1u);
    EXPECT_EQ(o.fields.modeIndex, -1);
    EXPECT_EQ(o.fields.interval, "0");
    EXPECT_EQ(o.fields.port, "");
    EXPECT_EQ(o.fields.baud, "");

    TranSetForm::Fields typed;
    typed.interval = "20";
    EXPECT_EQ(f.Ok(typed), TranSetForm::OkResult::StayOpen);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text, prompter.shown[0].text);
}

TEST_F(TranSetFormTest, NotReadyConnectsOnItsOwn) {
    db.Close();
    auto o = form(0).Open();
    EXPECT_EQ(o.fields.port, "COM3");
    EXPECT_EQ(o.fields.interval, "10");
}

TEST_F(TranSetFormTest, OkStoresTheTextsAsTyped) {
    exec("insert into TransSet values ('COM9', '9600', '7E1', 25, 1)");
    TranSetForm::Fields typed;
    typed.port = "COM42"; // not present
    typed.baud = "300";   // not in the list
    typed.format = "8X1";
    typed.interval = "9999999";
    EXPECT_EQ(form().Ok(typed), TranSetForm::OkResult::Saved);
    EXPECT_TRUE(prompter.shown.empty());
    auto rs = db.Select("select * from TransSet where TranStyle=0");
    EXPECT_EQ(nw::CDbConnection::GetFieldString(rs, "COMNumb"), "COM42");
    EXPECT_EQ(nw::CDbConnection::GetFieldString(rs, "Baudrate"), "300");
    EXPECT_EQ(nw::CDbConnection::GetFieldString(rs, "Databit"), "8X1");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "QueryInterval"), 9999999);
    // The other row is not touched.
    auto other = db.Select("select * from TransSet where TranStyle=1");
    EXPECT_EQ(nw::CDbConnection::GetFieldString(other, "COMNumb"), "COM9");
}

TEST_F(TranSetFormTest, BadIntervalSavesNothing) {
    TranSetForm::Fields typed;
    typed.port = "COM5";
    typed.interval = "9";
    EXPECT_EQ(form().Ok(typed), TranSetForm::OkResult::BadInterval);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "“请填入一个在10和9999999之间的整数。”");
    EXPECT_EQ(stored().COMNumb, "COM3");
    typed.interval = "ten";
    EXPECT_EQ(form().Ok(typed), TranSetForm::OkResult::BadInterval);
    EXPECT_EQ(prompter.shown.back().text, "请键入一个整数。");
    EXPECT_EQ(stored().COMNumb, "COM3");
}

TEST_F(TranSetFormTest, NoSettingsRowClosesAsIfSaved) {
    exec("update TransSet set TranStyle=1");
    TranSetForm::Fields typed;
    typed.interval = "10";
    EXPECT_EQ(form().Ok(typed), TranSetForm::OkResult::Saved);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(TranSetFormTest, FailedUpdateIsSaid) {
    exec("drop table TransSet");
    TranSetForm::Fields typed;
    typed.interval = "10";
    EXPECT_EQ(form().Ok(typed), TranSetForm::OkResult::StayOpen);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "保存参数到数据库失败");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
}
