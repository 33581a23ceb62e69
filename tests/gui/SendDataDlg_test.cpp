// Dialog 141 through its real widgets, offscreen, and command 32777 from the
// main window.

#include "dialogs/SendDataDlg.h"
#include "gui/GuiTest.h"

#include "link/LinkFakes.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "shell/MainFrm.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace nw;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

QString accessibleName(QWidget *w) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The text of the label a control is labelled by, as AT-SPI relates them.
QString labelledBy(QWidget *w) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return {};
    const auto labels = iface->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

class SendDataDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

    SendDataDlgTest() { state.m_cmdState = CMD_NONE; }

    // Shows the dialog and waits until it has the focus, so keys reach it.
    void open(CSendDataDlg &dlg) {
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    void typeAddress(CSendDataDlg &dlg, const QString &text) {
        dlg.m_comboNetAddr->lineEdit()->selectAll();
        QTest::keyClicks(dlg.m_comboNetAddr->lineEdit(), text);
    }
    void typePayload(CSendDataDlg &dlg, const QString &text) {
        dlg.m_editData->selectAll();
        QTest::keyClicks(dlg.m_editData, text);
    }

    VirtualLoop loop;
    LinkState state{loop};
    linktest::FakeSerial serial;
    RecordingPrompter prompter;
    SendDataForm form{state, serial, prompter};
};

} // namespace

TEST_F(SendDataDlgTest, OpensWithItsControlsNamesAndTabOrder) {
    form.SetNetAddr("4660");
    CSendDataDlg dlg(form);
    open(dlg);
    EXPECT_EQ(dlg.windowTitle(), u("发送数据"));
    EXPECT_EQ(dlg.m_comboNetAddr->currentText(), "4660");
    EXPECT_EQ(dlg.m_comboNetAddr->count(), 0);
    EXPECT_TRUE(dlg.m_comboNetAddr->isEditable());
    EXPECT_EQ(dlg.m_editData->toPlainText(), QString());
    EXPECT_FALSE(dlg.m_checkHex->isChecked());
    EXPECT_EQ(dlg.m_checkHex->text(), u("HEX发送"));
    EXPECT_EQ(dlg.m_btnSend->text(), u("发送(&T)"));
    EXPECT_EQ(dlg.m_btnExit->text(), u("退出(&Q)"));
    EXPECT_TRUE(dlg.m_btnSend->isDefault());
    EXPECT_TRUE(dlg.isSizeGripEnabled());
    bool labelled = false;
    for (auto *l : dlg.findChildren<QLabel *>())
        labelled |= l->text() == u("网络地址：") && l->buddy() == dlg.m_comboNetAddr;
    EXPECT_TRUE(labelled);

    // Named for assistive technology; Tab walks the fields, the box and the buttons.
    struct Named {
        QWidget *w;
        const char *name;
    } names[] = {{dlg.m_comboNetAddr, nullptr},
                 {dlg.m_editData, "要发送的数据"},
                 {dlg.m_checkHex, "HEX发送"},
                 {dlg.m_btnSend, "发送(T)"},
                 {dlg.m_btnExit, "退出(Q)"}};
    EXPECT_TRUE(dlg.m_comboNetAddr->hasFocus());
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // An editable box's name is its text on Linux; its label names it.
        if (names[i].name)
            EXPECT_EQ(accessibleName(names[i].w), u(names[i].name)) << i;
        else
            EXPECT_EQ(labelledBy(names[i].w), u("网络地址：")) << i;
        EXPECT_TRUE(names[i].w->hasFocus()) << i;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(dlg.m_comboNetAddr->hasFocus() || dlg.m_comboNetAddr->lineEdit()->hasFocus());

    // Resizing moves no control.
    const QPoint at = dlg.m_btnSend->pos();
    dlg.resize(dlg.width() + 120, dlg.height() + 80);
    QApplication::processEvents();
    EXPECT_EQ(dlg.m_btnSend->pos(), at);
}

TEST_F(SendDataDlgTest, TypedTextAndHexGoOutAndTheFieldsStay) {
    CSendDataDlg dlg(form);
    open(dlg);
    typeAddress(dlg, "1");
    typePayload(dlg, "hello");
    QTest::mouseClick(dlg.m_btnSend, Qt::LeftButton);
    ASSERT_EQ(serial.writes, std::vector<std::string>{"AT+TXA=1,hello\r\n"});
    EXPECT_EQ(state.m_cmdState, CMD_SEND_DATA);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_editData->toPlainText(), "hello");
    EXPECT_EQ(dlg.m_comboNetAddr->currentText(), "1");

    // To hexadecimal and send with Alt+T, then back to the text.
    QTest::mouseClick(dlg.m_checkHex, Qt::LeftButton);
    EXPECT_TRUE(dlg.m_checkHex->isChecked());
    EXPECT_EQ(dlg.m_editData->toPlainText(), "68 65 6C 6C 6F ");
    typeAddress(dlg, "4660");
    QTest::keyClick(&dlg, Qt::Key_T, Qt::AltModifier);
    // A mnemonic clicks its button after the button's press animation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return serial.writes.size() == 2; }));
    EXPECT_EQ(serial.writes[1], "AT+TXH=341268656C6C6F\r\n");
    QTest::keyClick(dlg.m_checkHex, Qt::Key_Space);
    EXPECT_FALSE(dlg.m_checkHex->isChecked());
    EXPECT_EQ(dlg.m_editData->toPlainText(), "hello");
    EXPECT_TRUE(prompter.shown.empty());

    // Enter in the payload breaks the line; in the address box it sends.
    dlg.m_editData->moveCursor(QTextCursor::End);
    QTest::keyClick(dlg.m_editData, Qt::Key_Return);
    QInputMethodEvent chinese; // as an input method commits it
    chinese.setCommitString(u("你好"));
    QApplication::sendEvent(dlg.m_editData, &chinese);
    EXPECT_EQ(serial.writes.size(), 2u);
    dlg.m_comboNetAddr->lineEdit()->setFocus();
    QTest::keyClick(dlg.m_comboNetAddr->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(serial.writes.size(), 3u);
    EXPECT_EQ(serial.writes[2], "AT+TXA=4660,hello\r\n\xC4\xE3\xBA\xC3\r\n");
    EXPECT_EQ(dlg.m_comboNetAddr->count(), 0) << "the typed address is not added to the list";

    // Line breaks survive the switch both ways.
    QTest::mouseClick(dlg.m_checkHex, Qt::LeftButton);
    EXPECT_EQ(dlg.m_editData->toPlainText(), "68 65 6C 6C 6F 0D 0A C4 E3 BA C3 ");
    QTest::mouseClick(dlg.m_checkHex, Qt::LeftButton);
    EXPECT_EQ(dlg.m_editData->toPlainText(), u("hello\n你好"));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(SendDataDlgTest, RefusalsShowTheirBoxAndChangeNothing) {
    CSendDataDlg dlg(form);
    open(dlg);
    struct Case {
        const char *address;
        const char *payload;
        bool hex;
        const char *message;
    } cases[] = {
        {"", "x", false, "网络地址不能为空，请重新输入!"},
        {"65536", "x", false, "网络地址超出范围，请重新输入!"},
        {"1", "", false, "请输入要发送的数据"},
        {"1", "0g", true, "请输入标准的十六进制字符串"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        prompter.shown.clear();
        {
            const QSignalBlocker block(dlg.m_checkHex); // set the mode without converting
            dlg.m_checkHex->setChecked(c.hex);
        }
        typeAddress(dlg, u(c.address));
        dlg.m_editData->setPlainText(u(c.payload));
        QTest::mouseClick(dlg.m_btnSend, Qt::LeftButton);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, c.message);
        EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
        EXPECT_EQ(dlg.m_editData->toPlainText(), u(c.payload));
        EXPECT_TRUE(dlg.isVisible());
    }
    EXPECT_TRUE(serial.writes.empty());
    EXPECT_EQ(state.m_cmdState, CMD_NONE);

    // Text the wire cannot carry stays text: a box, and the mode back off.
    prompter.shown.clear();
    {
        const QSignalBlocker block(dlg.m_checkHex);
        dlg.m_checkHex->setChecked(false);
    }
    dlg.m_editData->setPlainText(u("a\xF0\x9F\x98\x80"));
    QTest::mouseClick(dlg.m_checkHex, Qt::LeftButton);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, senddata::kNotGbk);
    EXPECT_FALSE(dlg.m_checkHex->isChecked());
    EXPECT_EQ(dlg.m_editData->toPlainText(), u("a\xF0\x9F\x98\x80"));

    // Invalid hexadecimal switched off stays as it is, in text mode.
    {
        const QSignalBlocker block(dlg.m_checkHex);
        dlg.m_checkHex->setChecked(true);
    }
    dlg.m_editData->setPlainText("41 4Z");
    QTest::mouseClick(dlg.m_checkHex, Qt::LeftButton);
    EXPECT_FALSE(dlg.m_checkHex->isChecked());
    EXPECT_EQ(dlg.m_editData->toPlainText(), "41 4Z");
}

TEST_F(SendDataDlgTest, EveryWayOfTurningTheHexBoxSwitchesOnce) {
    // The mouse, Space, and the toggle action of assistive technology (what
    // switch access and voice control use) are one and the same switch.
    const std::pair<const char *, std::function<void(QCheckBox *)>> ways[] = {
        {"mouse", [](QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton); }},
        {"space", [](QCheckBox *box) { QTest::keyClick(box, Qt::Key_Space); }},
        {"toggle action",
         [](QCheckBox *box) {
             QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
             ASSERT_TRUE(iface && iface->actionInterface());
             iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
    };
    for (const auto &[way, turn] : ways) {
        SCOPED_TRACE(way);
        prompter.shown.clear();
        CSendDataDlg dlg(form);
        open(dlg);
        QCheckBox *box = dlg.m_checkHex;
        dlg.m_editData->setPlainText(u("AB你"));
        turn(box);
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(dlg.m_editData->toPlainText(), "41 42 C4 E3 ");
        turn(box);
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(dlg.m_editData->toPlainText(), u("AB你"));
        EXPECT_TRUE(prompter.shown.empty());

        // Refused either way: one box, and the box and the text as they
        // were. Putting the box back runs no switch (that would turn the
        // digits into digits of digits).
        struct Refused {
            bool hexBefore;
            const char *payload;
        } refused[] = {
            {false, "a\xF0\x9F\x98\x80"}, // a character GBK cannot carry
            {true, "61 0A 62"},           // a lone LF would go out as CR LF
            {true, "61 0D 62 "},          // a lone CR likewise
            {true, "0D0A 0D"},            //
            {true, "FF FE"},              // bytes that are no GBK text
        };
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.payload);
            prompter.shown.clear();
            {
                const QSignalBlocker block(box); // set the mode without converting
                box->setChecked(r.hexBefore);
            }
            dlg.m_editData->setPlainText(u(r.payload));
            turn(box);
            ASSERT_EQ(prompter.shown.size(), 1u);
            EXPECT_EQ(prompter.shown[0].text, senddata::kNotGbk);
            EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
            EXPECT_EQ(box->isChecked(), r.hexBefore);
            EXPECT_EQ(dlg.m_editData->toPlainText(), u(r.payload));
        }
        // CR LF pairs come back as the line breaks they were.
        dlg.m_editData->setPlainText("61 0D 0A 62");
        turn(box);
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(dlg.m_editData->toPlainText(), "a\nb");
    }
}

TEST_F(SendDataDlgTest, OnlyTheFirstShowSetsTheAddress) {
    form.SetNetAddr("4660");
    CSendDataDlg dlg(form);
    open(dlg);
    EXPECT_EQ(dlg.m_comboNetAddr->currentText(), "4660");
    typeAddress(dlg, "77");
    // Minimised and restored, then hidden and shown again: each brings the
    // dialog a show event; what the operator typed stays.
    dlg.showMinimized();
    QApplication::processEvents();
    dlg.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.m_comboNetAddr->currentText(), "77");
    dlg.hide();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.m_comboNetAddr->currentText(), "77");
}

TEST_F(SendDataDlgTest, EscAndAltQClose) {
    for (auto key : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Q, Qt::AltModifier}}) {
        CSendDataDlg dlg(form);
        open(dlg);
        QTest::keyClick(QApplication::focusWidget(), key.first, key.second);
        // A mnemonic clicks its button after the button's press animation.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }));
    }
    EXPECT_TRUE(serial.writes.empty());
}

TEST_F(SendDataDlgTest, EnterOnTheFocusedExitClosesWithoutSending) {
    CSendDataDlg dlg(form);
    open(dlg);
    typeAddress(dlg, "1");
    typePayload(dlg, "hello");
    dlg.m_btnExit->setFocus();
    QTest::keyClick(dlg.m_btnExit, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(serial.writes.empty());
}

TEST_F(SendDataDlgTest, CommandOpensTheDialogFromTheMainWindow) {
    nwtest::TempDir dir;
    nwtest::ScopedCwd cwd{dir.path()};
    nwtest::ClosedSerial closed;
    CDbConnection db;
    CMainFrame frame(loop, closed, db, prompter);
    frame.OnCreate();
    frame.core().linkState().m_cmdState = CMD_NONE;
    frame.core().linkState().m_recvLen = 12;
    frame.core().SetSelectedDevice("00124B0000000001", "513");
    EXPECT_FALSE(frame.core().IsCommandEnabled(ID_SEND_DATA));
    frame.core().m_bCommandMode = true;

    QString shownAddress;
    bool found = false;
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<CSendDataDlg *>(QApplication::activeModalWidget());
        found = dlg != nullptr;
        if (!dlg)
            return;
        shownAddress = dlg->m_comboNetAddr->currentText();
        EXPECT_EQ(frame.core().linkState().m_cmdState, CMD_SEND_DATA);
        EXPECT_EQ(frame.core().linkState().m_recvLen, 0);
        dlg->reject();
    });
    frame.OnCommand(ID_SEND_DATA);
    EXPECT_TRUE(found);
    EXPECT_EQ(shownAddress, "513");
}
