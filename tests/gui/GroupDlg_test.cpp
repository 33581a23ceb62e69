// Dialogs 161 and 162 through their real widgets, offscreen: the list,
// adding through the real name dialog, deleting with Ctrl-clicked rows, the
// keyboard; then command 32802 and the device editor's commands from the
// main window, with the tree and the list after the dialog closed.

#include "dialogs/AddDeviceDlg.h"
#include "dialogs/AddGroup.h"
#include "dialogs/GroupDlg.h"

#include "gui/ModalDialogs.h"
#include "platform/VirtualLoop.h"
#include "platform/qt/QtPrompter.h"
#include "registry/Statements.h"
#include "console/FrameFixture.h"
#include "shell/LeftView.h"
#include "shell/MainFrm.h"
#include "shell/tarnwickView.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nw;
using nwtest::device;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

class GroupDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

protected:
    nwtest::TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    CDbConnection db;
    RecordingPrompter prompter;
    GroupForm form{db, 1, prompter, file};

    void SetUp() override {
        nwtest::makeRegistry(file, {"A", "一号楼", "C"},
                             {device("00124B00000000A1", "a1", "1", "A"),
                              device("00124B00000000B1", "b1", "2", "一号楼"),
                              device("00124B0000000C01", "c1", "3", "C"),
                              device("00124B0000000C02", "c2", "4", "C")});
        ASSERT_GE(sql::ConnectRegistry(db, file), 0);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto &box : prompter.shown)
            out.push_back(box.shownCaption() + ":" + box.text);
        prompter.shown.clear();
        return out;
    }
    static QStringList rows(const CGroupDlg &dlg) {
        QStringList out;
        for (int r = 0; r < dlg.m_listGroups->rowCount(); ++r)
            out << dlg.m_listGroups->item(r, 0)->text();
        return out;
    }
    static void click(CGroupDlg &dlg, int row, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        QTableWidget *t = dlg.m_listGroups;
        const QPoint at = t->visualItemRect(t->item(row, 0)).center();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, mods, at);
    }
    static QList<int> selectedRows(const CGroupDlg &dlg) {
        QList<int> out;
        for (const QModelIndex &i : dlg.m_listGroups->selectionModel()->selectedRows())
            out << i.row();
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> deviceGroups() {
        std::vector<std::string> out;
        for (const auto &d : nwtest::registryDevices(file))
            out.push_back(d.strGroupName);
        return out;
    }
    static void screenshot(QWidget *w, const char *name) {
        const QString path = QStringLiteral(NW_BINARY_DIR "/") + QString::fromLatin1(name);
        EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    }
};

TEST_F(GroupDlgTest, ListAndButtons) {
    CGroupDlg dlg(form);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), u("分组管理"));
    QTableWidget *t = dlg.m_listGroups;
    EXPECT_EQ(t->property("controlId").toInt(), 1032);
    EXPECT_EQ(t->columnCount(), 1);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), u("  分组名   "));
    EXPECT_EQ(t->horizontalHeaderItem(0)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(t->columnWidth(0), 200);
    EXPECT_TRUE(t->showGrid());
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(t->palette().color(QPalette::Base), QColor(249, 253, 232));
    EXPECT_FALSE(t->accessibleName().isEmpty());
    EXPECT_EQ(rows(dlg), (QStringList{"A", u("一号楼"), "C"}));
    EXPECT_EQ(t->item(1, 0)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(dlg.selectionMark(), -1);

    EXPECT_EQ(dlg.m_btnAdd->text(), u("添加分组"));
    EXPECT_TRUE(dlg.m_btnAdd->isDefault());
    EXPECT_EQ(dlg.m_btnDelete->text(), u("删除分组"));
    EXPECT_EQ(dlg.m_btnDelete->property("controlId").toInt(), 1033);
    EXPECT_EQ(dlg.m_btnExit->text(), u("退出管理"));
    EXPECT_TRUE(prompter.shown.empty());
    click(dlg, 1, Qt::NoModifier);
    screenshot(&dlg, "groupdlg.png");
}

TEST_F(GroupDlgTest, AddingThroughTheNameDialog) {
    CGroupDlg dlg(form);
    dlg.show();
    click(dlg, 0, Qt::NoModifier);
    QStringList nameDialog;
    nwtest::onModal<CAddGroup>([&](CAddGroup *add) {
        nameDialog << add->windowTitle() << add->m_btnOk->text() << add->m_btnCancel->text();
        for (QLabel *l : add->findChildren<QLabel *>())
            nameDialog << l->text();
        EXPECT_EQ(add->m_editName->property("controlId").toInt(), 1030);
        EXPECT_EQ(add->m_editName->accessibleName(), u("分组名称"));
        // Empty: refused, the dialog stays.
        QTest::mouseClick(add->m_btnOk, Qt::LeftButton);
        EXPECT_TRUE(add->isVisible());
        nwtest::typeText(add->m_editName, u("新组 'x'"));
        screenshot(add, "addgroup.png");
        QTest::keyClick(add->m_editName, Qt::Key_Return);
    });
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
    EXPECT_EQ(nameDialog, (QStringList{u("添加分组"), u("添加"), u("取消"), u("分组名称：")}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Nodewarden:分组名称不能为空，请重新输入!",
                                                 "提示:添加分组到数据库成功!"}));
    EXPECT_EQ(rows(dlg), (QStringList{"A", u("一号楼"), "C", u("新组 'x'")}));
    EXPECT_EQ(dlg.selectionMark(), -1);
    EXPECT_EQ(sql::SelectGroups(db).back(), "新组 'x'");
    EXPECT_TRUE(dlg.isVisible());

    // Esc in the name dialog: nothing stored, the mark cleared.
    click(dlg, 0, Qt::NoModifier);
    nwtest::onModal<CAddGroup>([](CAddGroup *add) {
        nwtest::typeText(add->m_editName, u("never"));
        QTest::keyClick(add->m_editName, Qt::Key_Escape);
    });
    dlg.m_listGroups->setFocus();
    QTest::keyClick(dlg.m_listGroups, Qt::Key_Return); // Enter is "添加分组"
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(dlg.selectionMark(), -1);
    EXPECT_EQ(sql::SelectGroups(db).size(), 4u);
}

// A real box raised by a dialog opens over that dialog.
TEST_F(GroupDlgTest, TheRealBoxBelongsToTheDialog) {
    QWidget window;
    QtPrompter boxes(&window);
    CAddGroup add(boxes, &window);
    QWidget *boxParent = nullptr;
    QString boxText;
    nwtest::onModal<CAddGroup>([&](CAddGroup *dlg) {
        nwtest::onModal<QMessageBox>([&](QMessageBox *box) {
            boxParent = box->parentWidget();
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton); // empty name
        dlg->reject();
    });
    add.DoModal();
    EXPECT_EQ(boxText, u("分组名称不能为空，请重新输入!"));
    EXPECT_EQ(boxParent, &add);
}

TEST_F(GroupDlgTest, DeletingTwoSelectedGroupsWithTheirDevices) {
    CGroupDlg dlg(form);
    dlg.show();
    click(dlg, 0);
    click(dlg, 2);
    EXPECT_EQ(selectedRows(dlg), (QList<int>{0, 2}));
    QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "确认信息:删除分组将删除该分组内的所有设备信息，是否确认删除选?",
                           "提示:删除选定项成功! ", "提示:删除选定项成功! "}));
    EXPECT_EQ(rows(dlg), QStringList{u("一号楼")});
    EXPECT_TRUE(selectedRows(dlg).isEmpty());
    EXPECT_EQ(dlg.selectionMark(), -1);
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"一号楼"});
    EXPECT_EQ(deviceGroups(), std::vector<std::string>{"一号楼"});

    // With the mark cleared: the refusal.
    QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:请选择要删除的分组!"});
}

// "Lab " and "Lab" both show as "Lab"; the row clicked is the group deleted.
TEST_F(GroupDlgTest, TwinGroupsDifferingInATrailingBlank) {
    ASSERT_NE(sql::InsertGroup(db, "Lab "), -1);
    ASSERT_NE(sql::InsertGroup(db, "Lab"), -1);
    ASSERT_NE(sql::InsertDevice(db, "00124B0000000D01", "d1", "5", "Lab "), -1);
    ASSERT_NE(sql::InsertDevice(db, "00124B0000000D02", "d2", "6", "Lab"), -1);
    CGroupDlg dlg(form);
    dlg.show();
    ASSERT_EQ(rows(dlg), (QStringList{"A", u("一号楼"), "C", "Lab", "Lab"}));
    click(dlg, 3, {});
    QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
    EXPECT_EQ(texts().back(), "提示:删除选定项成功! ");
    EXPECT_EQ(rows(dlg), (QStringList{"A", u("一号楼"), "C", "Lab"}));
    EXPECT_EQ(sql::SelectStoredGroups(db), (std::vector<std::string>{"A", "一号楼", "C", "Lab"}));
    std::vector<std::string> macs;
    for (const auto &d : nwtest::registryDevices(file))
        macs.push_back(d.strIEEEAddr);
    EXPECT_EQ(std::count(macs.begin(), macs.end(), "00124B0000000D01"), 0);
    EXPECT_EQ(std::count(macs.begin(), macs.end(), "00124B0000000D02"), 1);
}

TEST_F(GroupDlgTest, KeyboardSelectsAndDeletes) {
    CGroupDlg dlg(form);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    dlg.m_listGroups->setFocus();
    EXPECT_EQ(dlg.selectionMark(), -1);
    QTest::keyClick(dlg.m_listGroups, Qt::Key_Down);
    EXPECT_EQ(selectedRows(dlg), QList<int>{0});
    QTest::keyClick(dlg.m_listGroups, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(dlg), (QList<int>{0, 1}));
    // Tab order: list, "添加分组", "删除分组", "退出管理".
    QTest::keyClick(dlg.m_listGroups, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_btnAdd);
    QTest::keyClick(dlg.m_btnAdd, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_btnDelete);
    QTest::keyClick(dlg.m_btnDelete, Qt::Key_Space);
    EXPECT_EQ(rows(dlg), QStringList{"C"});
    EXPECT_EQ(texts().size(), 3u); // the question and two successes
    QTest::keyClick(dlg.m_btnDelete, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_btnExit);
    QTest::keyClick(dlg.m_btnExit, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(GroupDlgTest, AnsweringNoKeepsTheGroups) {
    CGroupDlg dlg(form);
    dlg.show();
    click(dlg, 0);
    click(dlg, 1);
    prompter.answers = {Answer::No};
    QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(rows(dlg).size(), 3);
    EXPECT_EQ(selectedRows(dlg), QList<int>{1}); // the first selected row let go
    EXPECT_EQ(dlg.selectionMark(), -1);
    EXPECT_EQ(deviceGroups().size(), 4u);
}

TEST_F(GroupDlgTest, UnreachableRegistryAndEsc) {
    CDbConnection closed;
    GroupForm unreachable(closed, 0, prompter, dir.file("missing.mdb"));
    CGroupDlg dlg(unreachable);
    dlg.show();
    EXPECT_EQ(dlg.m_listGroups->rowCount(), 0);
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton); // no name dialog
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"提示:通道数据加载失败,请检查目录下是否有Info.mdb文件!",
                                        "提示:请先检查当前目录下是否添加了数据库文件Info.mdb!"}));
    dlg.m_listGroups->setFocus();
    QTest::keyClick(dlg.m_listGroups, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// The main window's commands around the dialogs.
class EditorCommandsTest : public nwtest::MainWindowTest {
protected:
    void SetUp() override {
        nwtest::makeRegistry("Nodeward.mdb", {"A", "B"},
                             {device("00124B00000000A1", "a1", "1", "A"),
                              device("00124B00000000B1", "b1", "2", "B"),
                              device("00124B00000000C1", "u1", "3", kUnknown)});
        frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
        frame->OnCreate();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    QStringList column(int c) {
        QAbstractItemModel *m = frame->GetDeviceList()->model();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, c).data().toString();
        return out;
    }
    QStringList treeGroups() {
        QStringList out;
        QTreeWidgetItem *root = frame->GetGroupTree()->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i)
            out << root->child(i)->text(0);
        return out;
    }
    void makeBCurrent() {
        frame->core().SelectGroup("B");
        ASSERT_EQ(column(COL_NAME), (QStringList{"b1", "u1"}));
    }
};

TEST_F(EditorCommandsTest, GroupManagerThenTreeAndListRefilled) {
    makeBCurrent();
    nwtest::onModal<CGroupDlg>([](CGroupDlg *dlg) {
        // Delete A (and a1), add "新组", leave with the exit button.
        const QPoint at = dlg->m_listGroups->visualItemRect(dlg->m_listGroups->item(0, 0)).center();
        QTest::mouseClick(dlg->m_listGroups->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseClick(dlg->m_btnDelete, Qt::LeftButton);
        nwtest::onModal<CAddGroup>([](CAddGroup *add) {
            nwtest::typeText(add->m_editName, u("新组"));
            QTest::mouseClick(add->m_btnOk, Qt::LeftButton);
        });
        QTest::mouseClick(dlg->m_btnAdd, Qt::LeftButton);
        QTest::mouseClick(dlg->m_btnExit, Qt::LeftButton);
    });
    frame->OnCommand(ID_GROUP_MANAGER);
    EXPECT_EQ(treeGroups(), (QStringList{"B", u("新组")}));
    EXPECT_EQ(frame->core().currentGroup(), "B");
    EXPECT_EQ(column(COL_NAME), (QStringList{"b1", "u1"}));
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb").size(), 2u);
}

TEST_F(EditorCommandsTest, ModifySelectedRowThenFirstGroupAgain) {
    frame->OnCommand(ID_MODIFY_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先选择要修改的设备!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
    prompter.shown.clear();

    makeBCurrent();
    CTarnwickView *view = frame->GetDeviceList();
    const QPoint at = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    nwtest::onModal<CAddDeviceDlg>([](CAddDeviceDlg *dlg) {
        EXPECT_EQ(dlg->windowTitle(), u("修改设备"));
        EXPECT_FALSE(dlg->m_editMac->isEnabled());
        EXPECT_EQ(dlg->m_editMac->text(), u("00124B00000000B1"));
        EXPECT_EQ(dlg->m_comboGroup->currentText(), u("B"));
        dlg->m_editName->selectAll();
        nwtest::typeText(dlg->m_editName, u("乙改"));
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
        QTest::mouseClick(dlg->m_btnCancel, Qt::LeftButton);
    });
    frame->OnCommand(ID_MODIFY_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "修改设备信息成功!");
    // The first group is current again; the changed name is in the registry.
    EXPECT_EQ(frame->core().currentGroup(), "A");
    EXPECT_EQ(column(COL_NAME), (QStringList{"a1", "u1"}));
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb")[1].strDeviceName, "乙改");
}

TEST_F(EditorCommandsTest, AddFromTheMenuListsTheNewDevice) {
    nwtest::onModal<CAddDeviceDlg>([](CAddDeviceDlg *dlg) {
        EXPECT_EQ(dlg->windowTitle(), u("添加设备"));
        nwtest::typeText(dlg->m_editName, u("新"));
        nwtest::typeText(dlg->m_editMac, u("00124B00000000A9"));
        QTest::keyClick(dlg->m_editMac, Qt::Key_Return);
        QTest::keyClick(dlg->m_editMac, Qt::Key_Escape);
    });
    frame->menuAction(ID_ADD_DEVICE)->trigger();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "添加设备成功!");
    EXPECT_EQ(column(COL_MAC).back(), u("00124B00000000A9"));
    EXPECT_EQ(column(COL_NETADDR).back(), u("0"));
}

} // namespace
