// The group manager's rules without widgets, over a list kept in a vector
// and a real registry file: loading, adding, deleting with the devices, and
// the name dialog's refusal of an empty name.

#include "console/forms/GroupForm.h"

#include "registry/Statements.h"
#include "console/FrameFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace nw;
using nwtest::device;

namespace {

// The list control as a vector of rows with their selected state.
class VectorList : public GroupListControl {
public:
    struct Row {
        std::string text;
        std::string stored;
        bool selected = false;
    };
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void appendRow(const std::string &text, const std::string &stored) override {
        rows.push_back({text, stored});
    }
    std::string storedName(int row) const override { return rows.at(row).stored; }
    void removeRow(int row) override {
        rows.erase(rows.begin() + row);
        removed.push_back(row);
    }
    bool isSelected(int row) const override { return rows.at(row).selected; }
    void setSelected(int row, bool selected) override { rows.at(row).selected = selected; }
    int selectionMark() const override { return mark; }
    void setSelectionMark(int row) override { mark = row; }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &r : rows)
            out.push_back(r.text);
        return out;
    }
    // A click on `row` with Ctrl: its selection toggles, the mark moves there.
    void ctrlClick(int row) {
        rows.at(row).selected = !rows.at(row).selected;
        mark = row;
    }

    std::vector<Row> rows;
    std::vector<int> removed;
    int mark = -1;
};

class GroupFormTest : public ::testing::Test {
protected:
    nwtest::TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    CDbConnection db;
    RecordingPrompter prompter;
    VectorList list;

    void makeFile(const std::vector<std::string> &groups,
                  const std::vector<DeviceRecord> &devices = {}) {
        nwtest::makeRegistry(file, groups, devices);
        ASSERT_GE(sql::ConnectRegistry(db, file), 0);
    }
    GroupForm form(int dbReady = 1) { return GroupForm(db, dbReady, prompter, file); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto &box : prompter.shown)
            out.push_back(box.shownCaption() + ":" + box.text);
        return out;
    }
    std::vector<std::string> deviceGroups() {
        std::vector<std::string> out;
        for (const auto &d : nwtest::registryDevices(file))
            out.push_back(d.strGroupName);
        return out;
    }
    static GroupForm::AskName answer(std::optional<std::string> name, int *asked = nullptr) {
        return [name, asked] {
            if (asked)
                ++*asked;
            return name;
        };
    }
};

TEST_F(GroupFormTest, OpeningListsTrimmedNamesInTableOrder) {
    makeFile({"B", "A"});
    ASSERT_NE(db.Execute("insert into GroupInfo values('  中文 ')"), -1);
    GroupForm f = form();
    f.Open(list);
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"B", "A", "中文"}));
    EXPECT_EQ(list.rows[2].stored, "  中文 "); // what the statements carry
    EXPECT_TRUE(f.dbOk());
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(GroupFormTest, UnreachableRegistryRefusesAdding) {
    GroupForm f = form(0);
    f.Open(list);
    EXPECT_FALSE(f.dbOk());
    EXPECT_EQ(list.rowCount(), 0);
    int asked = 0;
    f.Add(list, answer("G", &asked));
    f.Delete(list);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"提示:通道数据加载失败,请检查目录下是否有Info.mdb文件!",
                                        "提示:请先检查当前目录下是否添加了数据库文件Info.mdb!",
                                        "提示:请选择要删除的分组!"}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(GroupFormTest, AddingStoresAndListsLast) {
    makeFile({"A"});
    GroupForm f = form();
    f.Open(list);
    list.mark = 0;
    f.Add(list, answer(std::nullopt)); // the name dialog cancelled
    EXPECT_EQ(list.mark, -1);
    EXPECT_TRUE(prompter.shown.empty());

    list.mark = 0;
    for (const char *name : {"组 'x' \"y\"", "   "}) // quotes and Chinese; blanks only
        f.Add(list, answer(name));
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"A", "组 'x' \"y\"", "   "}));
    EXPECT_EQ(list.mark, -1);
    EXPECT_EQ(sql::SelectGroups(db).at(1), "组 'x' \"y\"");

    // A name already stored: the table's unique key refuses it, the list stays.
    prompter.shown.clear();
    f.Add(list, answer("A"));
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:添加分组到数据库失败!"});
    EXPECT_EQ(list.rowCount(), 3);
    EXPECT_EQ(sql::SelectGroups(db).size(), 3u);
}

TEST_F(GroupFormTest, AddingShowsOutcome) {
    makeFile({});
    GroupForm f = form();
    f.Open(list);
    f.Add(list, answer("G"));
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:添加分组到数据库成功!"});
}

TEST(GroupNameDialog, EmptyNameIsRefused) {
    RecordingPrompter prompter;
    EXPECT_FALSE(GroupForm::AcceptName(prompter, ""));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "分组名称不能为空，请重新输入!");
    EXPECT_FALSE(prompter.shown[0].caption.has_value());
    EXPECT_TRUE(GroupForm::AcceptName(prompter, " "));
    EXPECT_TRUE(GroupForm::AcceptName(prompter, "很长的名字" + std::string(10000, 'x')));
    EXPECT_EQ(prompter.shown.size(), 1u);
}

TEST_F(GroupFormTest, DeletingTwoGroupsWithTheirDevicesLowerRowFirst) {
    makeFile({"A", "B", "C"}, {device("01", "a1", "1", "A"), device("02", "b1", "2", "B"),
                               device("03", "c1", "3", "C"), device("04", "c2", "4", "C")});
    // The order in which the groups go, as the registry sees it.
    ASSERT_NE(db.Execute("create table Gone(name text)"), -1);
    ASSERT_NE(db.Execute("create trigger t after delete on GroupInfo begin "
                         "insert into Gone values(old.GroupName); end"),
              -1);
    GroupForm f = form();
    f.Open(list);
    list.ctrlClick(0);
    list.ctrlClick(2);
    f.Delete(list);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "确认信息:删除分组将删除该分组内的所有设备信息，是否确认删除选?",
                           "提示:删除选定项成功! ", "提示:删除选定项成功! "}));
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(list.removed, (std::vector<int>{2, 0}));
    EXPECT_EQ(list.texts(), std::vector<std::string>{"B"});
    EXPECT_EQ(list.mark, -1);
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"B"});
    EXPECT_EQ(deviceGroups(), std::vector<std::string>{"B"});
    auto rs = db.Select("select * from Gone");
    std::vector<std::string> gone;
    for (; rs && !rs->IsEOF(); rs->MoveNext())
        gone.push_back(CDbConnection::GetFieldString(rs, "name"));
    EXPECT_EQ(gone, (std::vector<std::string>{"C", "A"}));
}

TEST_F(GroupFormTest, DeletingGoesOnPastAFailure) {
    makeFile({"A", "B", "C"}, {device("01", "a1", "1", "A"), device("03", "c1", "3", "C")});
    // B cannot go; C's devices cannot go.
    ASSERT_NE(db.Execute("create trigger keepB before delete on GroupInfo when "
                         "old.GroupName='B' begin select raise(abort, 'kept'); end"),
              -1);
    ASSERT_NE(db.Execute("create trigger keepC before delete on DeviceInfo when "
                         "old.GroupName='C' begin select raise(abort, 'kept'); end"),
              -1);
    GroupForm f = form();
    f.Open(list);
    for (auto &r : list.rows)
        r.selected = true;
    list.mark = 2;
    f.Delete(list);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "确认信息:删除分组将删除该分组内的所有设备信息，是否确认删除选?",
                           "Nodewarden:删除DeviceInfo表中的该分组设备的信息失败",
                           "提示:删除选定项失败! ", "提示:删除选定项成功! "}));
    EXPECT_EQ(list.texts(), std::vector<std::string>{"B"}); // the failed row stays...
    EXPECT_FALSE(list.rows[0].selected);                    // ...unselected
    EXPECT_EQ(list.mark, -1);
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"B"});
    EXPECT_EQ(deviceGroups(), std::vector<std::string>{"C"});
}

// Names are stored as typed, so "Lab " and "Lab" are two groups; the list
// shows both as "Lab". Deleting one takes that group and its devices, and
// no other.
TEST_F(GroupFormTest, DeletingTheGroupStoredWithATrailingBlank) {
    makeFile({"Lab ", "Lab"}, {device("00124B0000000001", "a", "1", "Lab "),
                               device("00124B0000000002", "b", "2", "Lab")});
    const auto macs = [this] {
        std::vector<std::string> out;
        for (const DeviceRecord &d : nwtest::registryDevices(file))
            out.push_back(d.strIEEEAddr);
        return out;
    };
    for (int twin : {0, 1}) {
        SCOPED_TRACE(twin);
        if (twin == 1) {
            // The other way round: the row of "Lab" deleted, "Lab " kept.
            makeFile({"Lab ", "Lab"}, {device("00124B0000000001", "a", "1", "Lab "),
                                       device("00124B0000000002", "b", "2", "Lab")});
            list = VectorList();
            prompter.shown.clear();
        }
        GroupForm f = form();
        f.Open(list);
        ASSERT_EQ(list.texts(), (std::vector<std::string>{"Lab", "Lab"}));
        list.ctrlClick(twin);
        f.Delete(list);
        EXPECT_EQ(texts().back(), "提示:删除选定项成功! ");
        EXPECT_EQ(list.texts(), std::vector<std::string>{"Lab"});
        EXPECT_EQ(sql::SelectStoredGroups(db),
                  std::vector<std::string>{twin == 0 ? "Lab" : "Lab "});
        EXPECT_EQ(macs(),
                  std::vector<std::string>{twin == 0 ? "00124B0000000002" : "00124B0000000001"});
        db.Close();
        std::filesystem::remove(file);
    }
}

// Statement 3 removed no row (another console deleted the group since the
// list was filled): the failure text, the row stays, and the devices that
// still name the group are kept.
TEST_F(GroupFormTest, DeletingAGroupThatIsNoLongerStoredFails) {
    makeFile({"A", "B"}, {device("00124B0000000001", "a", "1", "A")});
    GroupForm f = form();
    f.Open(list);
    ASSERT_NE(db.Execute("delete from GroupInfo where GroupName='A'"), -1);
    list.ctrlClick(0);
    f.Delete(list);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "确认信息:删除分组将删除该分组内的所有设备信息，是否确认删除选?",
                           "提示:删除选定项失败! "}));
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(deviceGroups(), std::vector<std::string>{"A"});
}

TEST_F(GroupFormTest, DeletingAGroupWithoutDevicesSucceeds) {
    makeFile({"A"});
    GroupForm f = form();
    f.Open(list);
    list.ctrlClick(0);
    f.Delete(list);
    EXPECT_EQ(texts().back(), "提示:删除选定项成功! ");
    EXPECT_EQ(list.rowCount(), 0);
}

TEST_F(GroupFormTest, NoMarkNoSelectionAndNo) {
    makeFile({"A", "B", "C"}, {device("01", "a1", "1", "A")});
    GroupForm f = form();
    f.Open(list);

    // Nothing clicked yet.
    list.rows[1].selected = true;
    f.Delete(list);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:请选择要删除的分组!"});
    list.rows[1].selected = false;

    // A mark left by a Ctrl click that cleared the selection: asked, Yes
    // deletes nothing.
    prompter.shown.clear();
    list.ctrlClick(0);
    list.ctrlClick(0);
    f.Delete(list);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.mark, -1);

    // No: the groups stay; the first selected row loses its selection.
    prompter.shown.clear();
    prompter.answers = {Answer::No};
    list.ctrlClick(0);
    list.ctrlClick(2);
    f.Delete(list);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(list.rowCount(), 3);
    EXPECT_FALSE(list.rows[0].selected);
    EXPECT_TRUE(list.rows[2].selected);
    EXPECT_EQ(list.mark, -1);
    EXPECT_EQ(sql::SelectGroups(db).size(), 3u);
    EXPECT_EQ(deviceGroups(), std::vector<std::string>{"A"});
}

} // namespace
