// The message bus settings dialog through its real widgets and keys,
// offscreen, on a real nodewarden.ini; and its entry in the main window.

#include "dialogs/BridgeDlg.h"
#include "gui/GuiTest.h"
#include "gui/ModalDialogs.h"

#include "console/Commands.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BridgeDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

    BridgeDlgTest() {
        std::ofstream(ini(), std::ios::binary) << "[ui]\nx=1\n[mqtt]\nurl=mqtt://old:1883\n";
    }
    fs::path ini() const { return dir.path() / "nodewarden.ini"; }
    // Replaces a field's text by keys: select all, then type.
    static void retype(QLineEdit *edit, const QString &text) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }

    nwtest::TempDir dir;
    nw::RecordingPrompter prompter;
    nw::BridgeForm form{dir.path().string()};
};

} // namespace

TEST_F(BridgeDlgTest, FieldsLabelsAndTabOrder) {
    CBridgeDlg dlg(form, prompter);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(dlg.windowTitle(), u("消息总线设置"));
    EXPECT_EQ(dlg.m_editUrl->text(), "mqtt://old:1883");
    EXPECT_EQ(dlg.m_editBaseTopic->text(), "nodewarden");
    EXPECT_TRUE(dlg.m_checkDiscovery->isChecked());
    EXPECT_FALSE(dlg.m_checkCommands->isChecked());
    EXPECT_EQ(dlg.m_editPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg.m_editPassword->text().isEmpty());
    EXPECT_TRUE(dlg.m_btnOk->isDefault());
    EXPECT_EQ(dlg.m_btnOk->text(), u("确定"));
    EXPECT_EQ(dlg.m_btnCancel->text(), u("取消"));

    // Every field has a label that names it, and a name a screen reader says.
    const QList<QWidget *> order = {
        dlg.m_editUrl,         dlg.m_editBaseTopic, dlg.m_editSiteName,   dlg.m_editClientId,
        dlg.m_editAlivePeriod, dlg.m_editUsername,  dlg.m_editPassword,   dlg.m_editCaFile,
        dlg.m_editCertFile,    dlg.m_editKeyFile,   dlg.m_checkDiscovery, dlg.m_editDiscoveryPrefix,
        dlg.m_editStatusTopic, dlg.m_checkCommands, dlg.m_btnOk,          dlg.m_btnCancel};
    QList<QWidget *> buddies;
    for (auto *l : dlg.findChildren<QLabel *>())
        buddies << l->buddy();
    for (QWidget *w : order) {
        if (qobject_cast<QPushButton *>(w))
            continue; // a button says its text
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        if (qobject_cast<QLineEdit *>(w)) {
            EXPECT_TRUE(buddies.contains(w)) << w->objectName().toStdString();
        }
    }
    EXPECT_EQ(dlg.m_editPassword->accessibleName(), u("密码"));
    // Tab walks the fields top to bottom, then the buttons.
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_editUrl);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
}

TEST_F(BridgeDlgTest, EnterSavesWhatWasTypedAndThePasswordApart) {
    CBridgeDlg dlg(form, prompter);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    retype(dlg.m_editUrl, "mqtts://broker.example:8883");
    retype(dlg.m_editBaseTopic, "site7");
    retype(dlg.m_editUsername, "console");
    retype(dlg.m_editPassword, "pw-Typed-9");
    dlg.m_checkCommands->setFocus();
    QTest::keyClick(dlg.m_checkCommands, Qt::Key_Space);
    EXPECT_TRUE(dlg.m_checkCommands->isChecked());
    QTest::keyClick(dlg.m_editCaFile, Qt::Key_Return);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(readFile(ini()), "[ui]\nx=1\n[mqtt]\nurl=mqtts://broker.example:8883\n"
                               "base_topic=site7\nusername=console\n"
                               "password_file=nodewarden.pass\ndiscovery=true\ncommands=true\n");
    const fs::path pass = dir.path() / "nodewarden.pass";
    EXPECT_EQ(readFile(pass), "pw-Typed-9\n");
    struct stat st {};
    ASSERT_EQ(::stat(pass.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Opened again: the password is not shown, only that one is kept.
    CBridgeDlg again(form, prompter);
    EXPECT_TRUE(again.m_editPassword->text().isEmpty());
    EXPECT_FALSE(again.m_editPassword->placeholderText().isEmpty());
    EXPECT_EQ(again.m_editUsername->text(), "console");
    EXPECT_TRUE(again.m_checkCommands->isChecked());
}

TEST_F(BridgeDlgTest, BadValueNamesTheKeyAndStaysOpen) {
    const std::string before = readFile(ini());
    struct Case {
        QLineEdit *CBridgeDlg::*field;
        const char *typed;
        const char *key;
    };
    for (Case c : {Case{&CBridgeDlg::m_editUrl, "http://x", "url"},
                   Case{&CBridgeDlg::m_editBaseTopic, "a/+/b", "base_topic"},
                   Case{&CBridgeDlg::m_editDiscoveryPrefix, "ha/#", "discovery_prefix"},
                   Case{&CBridgeDlg::m_editStatusTopic, "ha/+/status", "status_topic"},
                   Case{&CBridgeDlg::m_editAlivePeriod, "30s", "alive_period"}}) {
        SCOPED_TRACE(c.key);
        prompter.shown.clear();
        CBridgeDlg fresh(form, prompter);
        QLineEdit *field = fresh.*(c.field);
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
        retype(field, u(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_NE(prompter.shown[0].text.find(std::string(" ") + c.key + " "), std::string::npos)
            << prompter.shown[0].text;
        EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
        EXPECT_TRUE(fresh.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->selectedText(), u(c.typed));
        EXPECT_EQ(readFile(ini()), before);
        fresh.reject();
    }
}

TEST_F(BridgeDlgTest, EscapeWritesNothing) {
    const std::string before = readFile(ini());
    CBridgeDlg dlg(form, prompter);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    retype(dlg.m_editUrl, "mqtt://new:1");
    retype(dlg.m_editPassword, "never");
    QTest::keyClick(dlg.m_editPassword, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(readFile(ini()), before);
    EXPECT_FALSE(fs::exists(dir.path() / "nodewarden.pass"));
}

namespace {
class BridgeMenuTest : public nwtest::MainWindowTest {};
} // namespace

TEST_F(BridgeMenuTest, MenuEntryWritesTheFileAndTheBridgeTakesIt) {
    nwtest::makeRegistry("Nodeward.mdb", {"A"},
                         {nwtest::device("00124B00000000A1", "n1", "101", "A")});
    frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
    frame->OnCreate();
    EXPECT_EQ(frame->bridge(), nullptr); // no nodewarden.ini: off

    QAction *entry = frame->menuAction(nw::ID_BRIDGE_SETTINGS);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), u("消息总线设置"));
    QAction *comm = frame->menuAction(nw::ID_COMM_SETTINGS);
    ASSERT_NE(comm, nullptr);
    EXPECT_EQ(comm->text(), u("通信设置"));

    // A closed port: the bridge is on but finds nobody; it retries quietly.
    nwtest::onModal<CBridgeDlg>([](CBridgeDlg *dlg) {
        dlg->m_editUrl->setFocus();
        QTest::keyClicks(dlg->m_editUrl, "mqtt://127.0.0.1:1");
        QTest::keyClick(dlg->m_editUrl, Qt::Key_Return);
    });
    entry->trigger();
    ASSERT_NE(frame->bridge(), nullptr);
    EXPECT_EQ(frame->bridge()->bridge().config().url(), "mqtt://127.0.0.1:1");
    // The new bridge starts from the registry's rows.
    EXPECT_EQ(frame->bridge()->bridge().model().deviceCount(), 1u);

    // Turned off again from the dialog: the bridge goes.
    nwtest::onModal<CBridgeDlg>([](CBridgeDlg *dlg) {
        dlg->m_editUrl->setFocus();
        QTest::keyClick(dlg->m_editUrl, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(dlg->m_editUrl, Qt::Key_Delete);
        QTest::keyClick(dlg->m_editUrl, Qt::Key_Return);
    });
    entry->trigger();
    EXPECT_EQ(frame->bridge(), nullptr);
    EXPECT_TRUE(prompter.shown.empty());
}
