// Dialog 163 through its real widgets, offscreen.

#include "dialogs/TranSetDlg.h"
#include "gui/GuiTest.h"

#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the settings dialog over a temporary database and a made-up port tree, drives its widgets
// with simulated keys and clicks, then checks the stored row, the dialog's result and the prompts.
// The fixture owns all of these, and a test arranges ports and row before it creates the dialog,
// because the dialog reads both as it is built. Messages go to a recording prompter, so a refusal
// can be examined afterwards without a modal box to close.
QString u(const char *s) {
    return QString::fromUtf8(s);
}

QStringList items(QComboBox *c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The port map looks only into the test's folders.
nw::PortMap::Roots makeRoots(const nwtest::TempDir &dir) {
    // All three folders exist before the map is built. Links go into ports and their targets into
    // dev, while sys stays empty.
    for (const char *d : {"ports", "dev", "sys"})
        fs::create_directories(dir.path() / d);
    nw::PortMap::Roots r;
    r.portsDir = (dir.path() / "ports").string();
    r.devDir = (dir.path() / "dev").string();
    r.sysClassTty = (dir.path() / "sys").string();
    return r;
}

// GoogleTest builds a new fixture for each test, so a dropped table or an added port does not
// carry over to the next one.
class TranSetDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

    // The body runs after the members are built, so the form already exists when the database file
    // and its single row are made. The form's data therefore has to be read later, when a test
    // creates the dialog.
    TranSetDlgTest() {
        EXPECT_EQ(db.CreateDatabase(file), 0) << db.LastError();
        db.Execute("create table TransSet (COMNumb text, Baudrate text, Databit text, "
                   "QueryInterval integer, TranStyle integer)");
        db.Execute("insert into TransSet values ('COM3', '57600', '8E1', 15, 0)");
    }
    // addPort(3) makes the plain file dev/sim3 and the link ports/com3 that points to it; the
    // dialog is then expected to list COM3. Call it before the dialog is created, since the port
    // list is filled then.
    void addPort(int n) {
        const auto dev = dir.path() / "dev" / ("sim" + std::to_string(n));
        // The temporary stream closes at the end of the statement, so the one-byte file is
        // complete before it is linked.
        std::ofstream(dev.string()).put('x');
        fs::create_symlink(dev, dir.path() / "ports" / ("com" + std::to_string(n)));
    }
    // Reads the row back from the database rather than from the dialog, so it tells what was
    // really saved.
    std::string storedText(const char *column) {
        auto rs = db.Select("select * from TransSet where TranStyle=0");
        return nw::CDbConnection::GetFieldString(rs, column);
    }
    // Selecting everything first makes the first key replace the old text. With an empty text no
    // key is sent and the old content stays.
    void type(QLineEdit *edit, const QString &text) {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // The order of these members matters: roots and file are made from dir, map from roots, and
    // form from db, prompter, map and file. Destruction runs in reverse, so the form goes before
    // what it was given and the folder goes last.
    nwtest::TempDir dir;
    nw::PortMap::Roots roots = makeRoots(dir);
    nw::PortMap map{roots};
    std::string file = dir.file("Nodeward.mdb");
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::TranSetForm form{db, 1, prompter, map, file};
};

} // namespace

TEST_F(TranSetDlgTest, ControlsItemsAndLabels) {
    addPort(3);
    addPort(5);
    CTranSetDlg dlg(form);
    EXPECT_EQ(dlg.windowTitle(), u("通信设置"));
    QStringList labels;
    for (auto *l : dlg.findChildren<QLabel *>())
        labels << l->text();
    for (const char *t :
         {"通信方式：", "串口号：", "波特率：", "数据校验停止位：", "自动查询所有设备间隔(分)："})
        EXPECT_TRUE(labels.contains(u(t))) << t;
    EXPECT_EQ(dlg.m_btnOk->text(), u("确定"));
    EXPECT_TRUE(dlg.m_btnOk->isDefault());
    EXPECT_EQ(dlg.m_btnCancel->text(), u("取消"));
    // The first pair spells out its type so that the braced entries after it can be converted to
    // the same one.
    for (auto [box, id] : {std::pair{dlg.m_comboMode, 1029},
                           {dlg.m_comboPort, 1034},
                           {dlg.m_comboBaud, 1035},
                           {dlg.m_comboFormat, 1036}}) {
        EXPECT_TRUE(box->isEditable());
        EXPECT_EQ(box->property("controlId").toInt(), id);
        EXPECT_FALSE(box->accessibleName().isEmpty());
    }
    EXPECT_EQ(items(dlg.m_comboMode), QStringList{u("串口")});
    EXPECT_EQ(items(dlg.m_comboBaud),
              (QStringList{"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                           "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(items(dlg.m_comboFormat), (QStringList{"8N1", "8E1", "8O1", "7O1", "7E1", "7N1"}));

    // The stored texts, shown as stored; the port items keep the stored
    // name as text and carry what the map knows beside it.
    EXPECT_EQ(items(dlg.m_comboPort), (QStringList{"COM3", "COM5"}));
    EXPECT_TRUE(
        dlg.m_comboPort->itemData(0, CTranSetDlg::kPortPathRole).toString().endsWith("com3"));
    EXPECT_TRUE(dlg.m_comboPort->itemData(1, Qt::ToolTipRole).toString().contains("sim5"));
    EXPECT_EQ(dlg.m_comboPort->currentText(), "COM3");
    EXPECT_EQ(dlg.m_comboBaud->currentText(), "57600");
    EXPECT_EQ(dlg.m_comboFormat->currentText(), "8E1");
    EXPECT_EQ(dlg.m_editInterval->text(), "15");
    EXPECT_EQ(dlg.m_comboMode->currentIndex(), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(TranSetDlgTest, NoPortAndAnAbsentStoredPort) {
    db.Execute("update TransSet set COMNumb='COM100'");
    CTranSetDlg dlg(form);
    // Fatal on purpose: the next line indexes the first prompt.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "没发现串口，请检查串口");
    EXPECT_EQ(dlg.m_comboPort->count(), 0);
    // An editable combo box can show a text that is not among its items, so the stored name
    // survives an empty list.
    EXPECT_EQ(dlg.m_comboPort->currentText(), "COM100");
}

TEST_F(TranSetDlgTest, IntervalChecksKeepTheDialogOpen) {
    addPort(3);
    CTranSetDlg dlg(form);
    dlg.show();
    struct Case {
        const char *typed;
        const char *message;
    };
    // 9 is one below the lower limit and 10000000 one above the upper, which gives the range
    // message; letters and an empty field are no integer and give the other one.
    for (Case c : {Case{"9", "“请填入一个在10和9999999之间的整数。”"},
                   Case{"10000000", "“请填入一个在10和9999999之间的整数。”"},
                   Case{"abc", "请键入一个整数。"}, Case{"", "请键入一个整数。"}}) {
        SCOPED_TRACE(c.typed);
        prompter.shown.clear();
        // Needed for the empty case, where keyClicks types nothing and the previous text would
        // remain.
        dlg.m_editInterval->clear();
        QTest::keyClicks(dlg.m_editInterval, u(c.typed));
        QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, c.message);
        EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
        EXPECT_TRUE(dlg.isVisible());
        // Rejected is also the result a QDialog starts with, so this only shows that OK did not
        // accept; the visibility check shows that the dialog stayed open.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // The refused text is left selected, so the next key replaces it.
        EXPECT_EQ(dlg.m_editInterval->selectedText(), u(c.typed));
        EXPECT_EQ(storedText("Baudrate"), "57600");
    }
}

TEST_F(TranSetDlgTest, OkStoresWhatWasTyped) {
    addPort(3);
    CTranSetDlg dlg(form);
    dlg.show();
    // 300 is not in the list of rates and COM8 has no port behind it; both must be stored as
    // typed.
    type(dlg.m_comboBaud->lineEdit(), "300");
    type(dlg.m_comboPort->lineEdit(), "COM8");
    dlg.m_comboFormat->setCurrentIndex(4); // 7E1
    // 10 is the lowest interval accepted.
    type(dlg.m_editInterval, "10");
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(storedText("COMNumb"), "COM8");
    EXPECT_EQ(storedText("Baudrate"), "300");
    EXPECT_EQ(storedText("Databit"), "7E1");
    // The typed rate was not added to the list.
    EXPECT_EQ(dlg.m_comboBaud->count(), 12);
}

TEST_F(TranSetDlgTest, CancelSavesNothing) {
    CTranSetDlg dlg(form);
    dlg.show();
    type(dlg.m_editInterval, "99");
    QTest::mouseClick(dlg.m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    auto rs = db.Select("select * from TransSet");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "QueryInterval"), 15);
}

TEST_F(TranSetDlgTest, EnterOnTheFocusedCancelCancels) {
    // Enter presses the focused button, as Space would; it is not OK's.
    CTranSetDlg dlg(form);
    dlg.show();
    type(dlg.m_editInterval, "99");
    // OK is the default button. Had Enter reached it, 99 would be stored and the result would be
    // Accepted, which the checks below would show.
    dlg.m_btnCancel->setFocus();
    QTest::keyClick(dlg.m_btnCancel, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    auto rs = db.Select("select * from TransSet");
    EXPECT_EQ(nw::CDbConnection::GetFieldInt(rs, "QueryInterval"), 15);
}

TEST_F(TranSetDlgTest, SaveFailureIsSaid) {
    CTranSetDlg dlg(form);
    dlg.show();
    // The table goes only after the dialog has loaded its values, so the interval is still a valid
    // 15 and OK gets as far as saving.
    db.Execute("drop table TransSet");
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    ASSERT_EQ(prompter.shown.size(), 2u); // no port, then the failure
    EXPECT_EQ(prompter.shown[1].text, "保存参数到数据库失败");
    EXPECT_TRUE(dlg.isVisible());
}
