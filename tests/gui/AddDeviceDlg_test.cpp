// Dialog 160 through its real widgets, offscreen: opening in both modes,
// typing and pressing the real buttons, the keyboard.

#include "dialogs/AddDeviceDlg.h"

#include "gui/ModalDialogs.h"
#include "registry/Statements.h"
#include "console/FrameFixture.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nw;
using nwtest::device;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

constexpr const char *kMac = "00124B0001A2B3C4";

class AddDeviceDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

protected:
    nwtest::TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    CDbConnection db;
    RecordingPrompter prompter;
    DeviceForm form{db, 1, prompter, file};

    void SetUp() override {
        nwtest::makeRegistry(file, {"一号楼", "B"}, {device(kMac, "甲", "101", "B", 1, 2)});
        ASSERT_GE(sql::ConnectRegistry(db, file), 0);
    }
    static void type(QLineEdit *edit, const QString &text) {
        edit->selectAll();
        nwtest::typeText(edit, text);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto &box : prompter.shown)
            out.push_back(box.shownCaption() + ":" + box.text);
        prompter.shown.clear();
        return out;
    }
    static void screenshot(QWidget *w, const char *name) {
        const QString path = QStringLiteral(NW_BINARY_DIR "/") + QString::fromLatin1(name);
        EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    }
};

TEST_F(AddDeviceDlgTest, AddModeControlsAndOpening) {
    form.SetDeviceInfo(DeviceForm::kAdd, "", "", "", "");
    CAddDeviceDlg dlg(form);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), u("添加设备"));
    EXPECT_EQ(dlg.m_btnOk->text(), u("添加设备"));
    EXPECT_TRUE(dlg.m_btnOk->isDefault());
    EXPECT_EQ(dlg.m_btnCancel->text(), u("取消"));

    // Ids, labels as buddies, accessible names from the labels.
    struct Field {
        QWidget *w;
        int id;
        const char *label;
        const char *spoken;
    } fields[] = {{dlg.m_comboGroup, 1029, "设备所属分组：", "设备所属分组"},
                  {dlg.m_editName, 1030, "设备名称：", "设备名称"},
                  {dlg.m_editMac, 1031, "设备MAC地址:(16位16进制)", "设备MAC地址(16位16进制)"},
                  {dlg.m_editNetAddr, 1037, "设备网络地址：(0-65535)", "设备网络地址(0-65535)"}};
    for (const Field &f : fields) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(f.w->property("controlId").toInt(), f.id);
        EXPECT_EQ(f.w->accessibleName(), u(f.spoken));
        bool labelled = false;
        for (QLabel *l : dlg.findChildren<QLabel *>())
            labelled |= l->text() == u(f.label) && l->buddy() == f.w;
        EXPECT_TRUE(labelled);
    }
    // Tab order in reading order, round to the start.
    QWidget *order[] = {dlg.m_comboGroup, dlg.m_editName,  dlg.m_editMac,   dlg.m_editNetAddr,
                        dlg.m_btnOk,      dlg.m_btnCancel, dlg.m_comboGroup};
    dlg.m_comboGroup->setFocus();
    for (int i = 1; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == order[i] || focus->parentWidget() == order[i]) << i;
    }

    // The groups in table order, the first selected; the MAC empty and at
    // most 16 characters; the address "0".
    ASSERT_EQ(dlg.m_comboGroup->count(), 2);
    EXPECT_EQ(dlg.m_comboGroup->itemText(0), u("一号楼"));
    EXPECT_EQ(dlg.m_comboGroup->itemText(1), u("B"));
    EXPECT_EQ(dlg.m_comboGroup->currentIndex(), 0);
    EXPECT_TRUE(dlg.m_comboGroup->isEditable());
    EXPECT_EQ(dlg.m_editMac->text(), QString());
    EXPECT_TRUE(dlg.m_editMac->isEnabled());
    EXPECT_EQ(dlg.m_editMac->maxLength(), 16);
    EXPECT_EQ(dlg.m_editNetAddr->text(), u("0"));
    EXPECT_TRUE(prompter.shown.empty());

    type(dlg.m_editName, u("三号"));
    type(dlg.m_editMac, u("00124B0001A2B3C5"));
    screenshot(&dlg, "adddevice.png");
}

TEST_F(AddDeviceDlgTest, AddTwiceThenSuccessThenFailureDialogStaysOpen) {
    CAddDeviceDlg dlg(form);
    dlg.show();
    dlg.m_comboGroup->setCurrentIndex(1);
    type(dlg.m_editName, u("乙 'x'"));
    type(dlg.m_editMac, u("00124b0001a2b3c5FF")); // two too many: cut at 16
    EXPECT_EQ(dlg.m_editMac->text(), u("00124b0001a2b3c5"));
    type(dlg.m_editNetAddr, u("65535"));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), (std::vector<std::string>{"提示:添加设备成功!", "提示:添加设备失败!"}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_editName->text(), u("乙 'x'")); // fields as they were
    EXPECT_EQ(dlg.m_strGroup, "B");
    const auto rows = nwtest::registryDevices(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].strIEEEAddr, "00124b0001a2b3c5");
    EXPECT_EQ(rows[1].strDeviceName, "乙 'x'");
    EXPECT_EQ(rows[1].strNetAddr, "65535");
    EXPECT_EQ(rows[1].strGroupName, "B");

    // A typed group that is not listed goes in as typed; a failing check
    // says so under "注意".
    type(dlg.m_comboGroup->lineEdit(), u("新组"));
    type(dlg.m_editMac, u("00124B0001A2B3C6"));
    type(dlg.m_editNetAddr, u("65536"));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"注意:网络地址超出范围，请重新输入!"});
    type(dlg.m_editNetAddr, u("7"));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:添加设备成功!"});
    EXPECT_EQ(nwtest::registryDevices(file).back().strGroupName, "新组");
    EXPECT_EQ(dlg.m_comboGroup->count(), 2); // not added to the list

    QTest::mouseClick(dlg.m_btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(AddDeviceDlgTest, ModifyModeWithTheMacFieldDisabled) {
    form.SetDeviceInfo(DeviceForm::kModify, kMac, "甲", "101", "未知");
    CAddDeviceDlg dlg(form);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), u("修改设备"));
    EXPECT_EQ(dlg.m_btnOk->text(), u("修改设备"));
    EXPECT_EQ(dlg.m_editMac->text(), u(kMac));
    EXPECT_FALSE(dlg.m_editMac->isEnabled());
    EXPECT_EQ(dlg.m_editName->text(), u("甲"));
    EXPECT_EQ(dlg.m_editNetAddr->text(), u("101"));
    EXPECT_EQ(dlg.m_comboGroup->currentText(), u("未知")); // not in the list, shown all the same
    EXPECT_EQ(dlg.m_comboGroup->count(), 2);
    screenshot(&dlg, "modifydevice.png");

    QTest::keyClicks(dlg.m_editMac, u("FF")); // disabled: nothing typed
    EXPECT_EQ(dlg.m_editMac->text(), u(kMac));
    type(dlg.m_editName, u("甲改"));
    type(dlg.m_editNetAddr, u("202"));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:修改设备信息成功!"});
    EXPECT_TRUE(dlg.isVisible());
    const auto rows = nwtest::registryDevices(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].strDeviceName, "甲改");
    EXPECT_EQ(rows[0].strNetAddr, "202");
    EXPECT_EQ(rows[0].strGroupName, "未知"); // kept: check 1 passes
}

TEST_F(AddDeviceDlgTest, ModifyModeShowsAnOverLongStoredMacWhole) {
    // Cut to 16 characters it would look valid and pass the checks; whole,
    // the length check says why the device cannot be modified.
    const QString stored = u(kMac) + "FF";
    form.SetDeviceInfo(DeviceForm::kModify, stored.toStdString(), "甲", "101", "B");
    CAddDeviceDlg dlg(form);
    dlg.show();
    EXPECT_EQ(dlg.m_editMac->text(), stored);
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"注意:MAC地址长度错误,请重新输入!"});
}

TEST_F(AddDeviceDlgTest, EnterIsOkAndEscCloses) {
    CAddDeviceDlg dlg(form);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    // Enter from the group's edit field and from a plain field: OK each time.
    for (QWidget *w : {static_cast<QWidget *>(dlg.m_comboGroup->lineEdit()),
                       static_cast<QWidget *>(dlg.m_editName)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"注意:设备名称不能为空,请重新输入!",
                                                 "注意:设备名称不能为空,请重新输入!"}));
    EXPECT_TRUE(dlg.isVisible());
    // On the cancel button Enter presses it, as Space would.
    dlg.m_btnCancel->setFocus();
    QTest::keyClick(dlg.m_btnCancel, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(prompter.shown.empty());

    CAddDeviceDlg again(form);
    again.show();
    again.m_editName->setFocus();
    QTest::keyClick(again.m_editName, Qt::Key_Escape);
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(AddDeviceDlgTest, UnreachableRegistryOpensEmpty) {
    CDbConnection closed;
    DeviceForm unreachable(closed, 0, prompter, dir.file("missing.mdb"));
    CAddDeviceDlg dlg(unreachable);
    EXPECT_EQ(texts(), std::vector<std::string>{
                           "Nodewarden:信息加载失败，请检查目录下是否有Nodeward.mdb文件!"});
    EXPECT_EQ(dlg.m_comboGroup->count(), 0);
    EXPECT_EQ(dlg.m_editNetAddr->text(), u("0"));
    dlg.show();
    type(dlg.m_comboGroup->lineEdit(), u("A"));
    type(dlg.m_editName, u("n"));
    type(dlg.m_editMac, u(kMac));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(texts(), std::vector<std::string>{"提示:添加设备失败!"});
}

} // namespace
