// The console in English: the catalogue the build makes is loaded, then
// every window, dialog and message box is opened and walked. No text an
// operator sees or hears keeps a CJK character (names and data the registry
// holds excepted, which the fixture keeps ASCII), the mnemonics of a window
// or menu do not collide, and core's tables all have their English.

#include "gui/GuiTest.h"

#include "dialogs/AddDeviceDlg.h"
#include "dialogs/AddGroup.h"
#include "dialogs/GroupDlg.h"
#include "dialogs/SendDataDlg.h"
#include "dialogs/TranSetDlg.h"
#include "history/gui/NetworkOverview.h"
#include "link/CommManager.h"
#include "platform/Translate.h"
#include "platform/qt/QtPrompter.h"
#include "platform/qt/Translation.h"
#include "shell/BottomEditView.h"
#include "console/Commands.h"
#include "console/forms/DeviceForm.h"
#include "console/DeviceList.h"
#include "console/forms/GroupForm.h"
#include "console/GroupTree.h"
#include "console/NetworkPane.h"
#include "console/forms/SendDataForm.h"
#include "console/forms/TranSetForm.h"
#include "shell/tarnwickView.h"
#include "support/Mosquitto.h"
#include "platform/qt/QtLoop.h"
#include "sites/SitesClient.h"
#include "sites/gui/SitesDlg.h"
#include "sites/gui/SitesWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

using namespace nw;
using nwtest::device;

namespace {

bool isCjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}
bool hasCjk(const QString &text) {
    for (char32_t c : text.toUcs4())
        if (isCjk(c))
            return true;
    return false;
}

// The mnemonic letter of a text ("&Send" → 's'), 0 for none; "&&" is a
// literal ampersand.
QChar mnemonic(const QString &text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

// What a walk found wrong: "where: text" lines.
struct Findings {
    QStringList cjk;
    QStringList clashes;

    void text(const QString &where, const QString &t) {
        if (hasCjk(t))
            cjk << where + ": " + t;
    }
    void unique(const QString &where, const QStringList &texts) {
        std::map<QChar, QString> seen;
        for (const QString &t : texts) {
            const QChar m = mnemonic(t);
            if (m.isNull())
                continue;
            if (auto [it, fresh] = seen.emplace(m, t); !fresh)
                clashes << where + ": '" + t + "' and '" + it->second + "'";
        }
    }
};

void walkMenu(Findings &f, QMenu *menu) {
    const QString where = "menu " + menu->title();
    f.text(where, menu->title());
    QStringList texts;
    for (QAction *a : menu->actions()) {
        f.text(where, a->text());
        f.text(where, a->toolTip());
        f.text(where, a->statusTip());
        texts << a->text();
        if (a->menu())
            walkMenu(f, a->menu());
    }
    f.unique(where, texts);
}

void walkModel(Findings &f, const QString &where, QAbstractItemModel *m,
               const QModelIndex &parent) {
    if (!m)
        return;
    if (!parent.isValid()) {
        for (int c = 0; c < m->columnCount(); ++c)
            f.text(where + " header", m->headerData(c, Qt::Horizontal).toString());
    }
    for (int r = 0; r < m->rowCount(parent); ++r) {
        for (int c = 0; c < m->columnCount(parent); ++c) {
            const QModelIndex i = m->index(r, c, parent);
            f.text(where, i.data(Qt::DisplayRole).toString());
            f.text(where, i.data(Qt::ToolTipRole).toString());
            f.text(where, i.data(Qt::AccessibleTextRole).toString());
            if (c == 0)
                walkModel(f, where, m, i);
        }
    }
}

// Every widget of `window`: titles, names for assistive tools, tooltips,
// label and button texts, combo items, views with their headers and cells,
// menus; the window's mnemonics (buttons and labels) are unique.
Findings walk(QWidget *window) {
    Findings f;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    QStringList windowMnemonics;
    for (QWidget *w : widgets) {
        const QString where =
            QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
        if (w->isWindow())
            f.text(where + " title", w->windowTitle());
        f.text(where + " name", w->accessibleName());
        f.text(where + " description", w->accessibleDescription());
        f.text(where + " tooltip", w->toolTip());
        f.text(where + " status tip", w->statusTip());
        if (auto *l = qobject_cast<QLabel *>(w)) {
            f.text(where, l->text());
            if (l->buddy() && l->window() == window)
                windowMnemonics << l->text();
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            f.text(where, b->text());
            if (b->window() == window)
                windowMnemonics << b->text();
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            f.text(where, g->title());
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < c->count(); ++i)
                f.text(where, c->itemText(i));
            f.text(where, c->currentText());
        } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
            walkModel(f, where, v->model(), {});
        } else if (auto *m = qobject_cast<QMenu *>(w)) {
            walkMenu(f, m);
        }
        for (QAction *a : w->actions()) {
            f.text(where + " action", a->text());
            f.text(where + " action", a->toolTip());
        }
    }
    f.unique(QString::fromLatin1(window->metaObject()->className()), windowMnemonics);
    return f;
}

void expectEnglish(QWidget *window) {
    const Findings f = walk(window);
    EXPECT_TRUE(f.cjk.isEmpty()) << f.cjk.join('\n').toStdString();
    EXPECT_TRUE(f.clashes.isEmpty()) << f.clashes.join('\n').toStdString();
}

class EnglishTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        nwtest::setUpApplication();
        s_translator = InstallTranslation(QStringLiteral("en"), {QStringLiteral(NW_BINARY_DIR)});
    }
    static void TearDownTestSuite() {
        RemoveTranslation(s_translator);
        s_translator = nullptr;
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_translator) << "nodewarden_en.qm not in " NW_BINARY_DIR; }

    // The main window over a registry with every state and node type, all
    // names ASCII (they are the registry's data, shown as stored).
    void start() {
        nwtest::makeRegistry("Nodeward.mdb", {"Hall", "Yard"},
                             {device("00124B00000000A1", "lamp", "101", "Hall", 1, 0),
                              device("00124B00000000A2", "door", "102", "Hall", 1, 1),
                              device("00124B00000000A3", "fan", "103", "Hall", -1, 2),
                              device("00124B00000000A4", "pump", "104", "Hall", -1, -1)});
        frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
        prompter.setParentWidget(frame.get());
        frame->OnCreate();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }

    // Runs `command`; each modal window that shows meanwhile is walked once
    // and closed (a message box by its escape or only button, a dialog by
    // `firstTime` or reject). Returns the titles seen, in order.
    QStringList drive(const std::function<void()> &command,
                      const std::function<bool(QWidget *)> &firstTime = {}) {
        QStringList titles;
        std::set<QWidget *> seen;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            if (seen.insert(w).second) {
                titles << w->windowTitle();
                expectEnglish(w);
                if (firstTime && firstTime(w))
                    return;
            }
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                QAbstractButton *b = box->escapeButton();
                if (!b && !box->buttons().isEmpty())
                    b = box->buttons().first();
                if (b)
                    b->click();
            } else if (auto *dlg = qobject_cast<QDialog *>(w)) {
                dlg->reject();
            }
        });
        timer.start();
        command();
        timer.stop();
        return titles;
    }

    static inline QTranslator *s_translator = nullptr;
    nwtest::TempDir dir;
    nwtest::ScopedCwd cwd{dir.path()};
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    QtPrompter prompter;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(EnglishTest, MainWindowMenusListTreeAndStatusBar) {
    start();
    expectEnglish(frame.get());
    // A sample of what the operator reads, beside "no CJK left".
    QAbstractItemModel *m = frame->GetDeviceList()->model();
    EXPECT_EQ(m->headerData(COL_ONLINE, Qt::Horizontal).toString(), "Online state");
    QStringList states, types;
    for (int r = 0; r < m->rowCount(); ++r) {
        states << m->index(r, COL_ONLINE).data().toString();
        types << m->index(r, COL_NODETYPE).data().toString();
    }
    EXPECT_TRUE(states.contains("Online") && states.contains("Offline"))
        << states.join(',').toStdString();
    for (const char *t : {"Coordinator", "Router", "End device", "Unknown"})
        EXPECT_TRUE(types.contains(t)) << t;
}

TEST_F(EnglishTest, LogLinesAreEnglishAroundTheirData) {
    start();
    // A fixed line of the console, and a line formatted with a node's data:
    // the words are English, the received text is kept as it came.
    frame->core().log().AppendLog("成功进入通信管理状态");
    frame->core().log().AppendLog(FormatText("收到地址%1发来的数据:%2", {"1234", "温度25"}));
    const QString shown = frame->GetLogPane()->toPlainText();
    EXPECT_TRUE(shown.contains("Entered management mode")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Data received from address 1234:温度25")))
        << shown.toStdString();
}

TEST_F(EnglishTest, EveryDialogAndItsBoxes) {
    start();
    // The device editor, the group manager with the name dialog it opens,
    // the settings (with the no-port box where the machine has none), the
    // send dialog and the about box.
    EXPECT_EQ(drive([&] { frame->OnCommand(ID_ADD_DEVICE); }), QStringList{"Add Device"});
    const QStringList groups =
        drive([&] { frame->OnCommand(ID_GROUP_MANAGER); },
              [](QWidget *w) {
                  if (auto *g = qobject_cast<CGroupDlg *>(w)) {
                      QTimer::singleShot(0, g->m_btnAdd, &QPushButton::click);
                      return true;
                  }
                  return false;
              });
    EXPECT_EQ(groups.value(0), "Group Manager");
    EXPECT_EQ(groups.value(1), "Add Group");
    EXPECT_TRUE(
        drive([&] { frame->OnCommand(ID_COMM_SETTINGS); }).contains("Communication Settings"));
    frame->core().m_bCommandMode = true;
    EXPECT_EQ(drive([&] { frame->OnCommand(ID_SEND_DATA); }), QStringList{"Send Data"});
    frame->core().m_bCommandMode = false;
    EXPECT_EQ(drive([&] { frame->OnCommand(ID_APP_ABOUT); }).size(), 1);
    // A refusal: nothing selected to delete.
    EXPECT_EQ(drive([&] { frame->OnCommand(ID_DELETE_DEVICE); }), QStringList{"Notice"});
    // The message bus settings, and the network overview beside the window.
    EXPECT_EQ(drive([&] { frame->OnCommand(ID_BRIDGE_SETTINGS); }),
              QStringList{"Message bus settings"});
    frame->OnCommand(ID_NETWORK_OVERVIEW);
    ASSERT_TRUE(frame->overview());
    EXPECT_EQ(frame->overview()->windowTitle(), "Network overview");
    expectEnglish(frame->overview());
}

// A picture of the window in English, for the README (build folder,
// mainframe_en.png).
TEST_F(EnglishTest, ScreenshotOfTheWindow) {
    start();
    frame->resize(1040, 620);
    frame->core().log().AppendLog("成功进入通信管理状态");
    frame->core().log().AppendLog(FormatText("收到地址%1发来的数据:%2", {"101", "t=21.5"}));
    QApplication::processEvents();
    const QString path = QStringLiteral(NW_BINARY_DIR "/mainframe_en.png");
    EXPECT_TRUE(frame->grab().save(path)) << path.toStdString();
}

TEST_F(EnglishTest, MessageBoxButtons) {
    QString yes, no, ok;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        expectEnglish(box);
        yes = box->button(QMessageBox::Yes)->text();
        no = box->button(QMessageBox::No)->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(prompter.question(frame::kConfirmExit, frame::kExitCaption, BoxIcon::Question),
              Answer::No);
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        expectEnglish(box);
        ok = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(prompter.message(manage::kOpenFailed, manage::kErrorCaption), Answer::Ok);
    EXPECT_EQ(yes, "&Yes");
    EXPECT_EQ(no, "&No");
    EXPECT_EQ(ok, "OK");
}

// Core's tables against the catalogue: every text has its English, and the
// English has no CJK left.
TEST_F(EnglishTest, CoreTablesAllTranslated) {
    std::vector<const char *> texts;
    for (const MenuPopup &p : kMenu128) {
        texts.push_back(p.title);
        for (const MenuEntry &e : p.entries) {
            texts.push_back(e.text);
            if (*CommandPrompt(e.id))
                texts.push_back(CommandPrompt(e.id));
        }
    }
    texts.push_back(kMenu144.title);
    for (const MenuEntry &e : kMenu144.entries)
        texts.push_back(e.text);
    texts.push_back(kIdlePrompt);
    for (const auto &c : kDeviceColumnInfo)
        texts.push_back(c.header);
    for (int flag : {-1, 1})
        texts.push_back(OnlineText(flag));
    for (int type : {-1, 0, 1, 2})
        texts.push_back(NodeTypeText(type));
    for (const std::string &mode : TranSetForm::modeItems())
        texts.push_back(mode.c_str());
    using namespace devform;
    for (const char *t :
         {kAddCaption,   kModifyCaption, kAddButton,     kModifyButton,   kCancelButton,
          kGroupLabel,   kNameLabel,     kMacLabel,      kNetAddrLabel,   kFileMissing,
          kCheckCaption, kNoGroup,       kNoName,        kMacLength,      kMacDigits,
          kNoNetAddr,    kNetAddrRange,  kNetAddrDigits, kOutcomeCaption, kAddFailed,
          kAddDone,      kModifyFailed,  kModifyDone,    kSelectToModify})
        texts.push_back(t);
    namespace g = groupform;
    for (const char *t :
         {g::kCaption,       g::kAddButton,    g::kExitButton,          g::kDeleteButton,
          g::kColumnHeader,  g::kHintCaption,  g::kRegistryMissing,     g::kNoRegistry,
          g::kAddFailed,     g::kAddDone,      g::kSelectToDelete,      g::kConfirmCaption,
          g::kConfirmDelete, g::kDeleteFailed, g::kDeleteDevicesFailed, g::kDeleteDone,
          g::kNameCaption,   g::kNameOkButton, g::kNameCancelButton,    g::kNameLabel,
          g::kEmptyName})
        texts.push_back(t);
    namespace fr = frame;
    for (const char *t : {fr::kHintCaption, fr::kRegistryMissing, fr::kSelectToDelete,
                          fr::kConfirmCaption, fr::kConfirmDelete, fr::kDeleteFailed,
                          fr::kDeleteDone, fr::kExitCaption, fr::kConfirmExit})
        texts.push_back(t);
    namespace sd = senddata;
    for (const char *t : {sd::kCaption, sd::kHintCaption, sd::kAddrEmpty, sd::kAddrRange,
                          sd::kTooLong, sd::kEmpty, sd::kNotHex, sd::kNotGbk})
        texts.push_back(t);
    namespace ts = transet;
    for (const char *t : {ts::kCaption, ts::kNoPorts, ts::kFileMissing, ts::kNotInteger,
                          ts::kRangeTemplate, ts::kSaveFailed})
        texts.push_back(t);
    namespace mg = manage;
    for (const char *t :
         {mg::kHintCaption, mg::kErrorCaption, mg::kFileMissing, mg::kOpenFailed, mg::kLinkLost,
          mg::kLeaveFirst, mg::kNoSettings, mg::kBadPortName, mg::kNoAutoSweep})
        texts.push_back(t);
    texts.push_back(kGroupRootText);
    texts.push_back(pane::kReportedLabel);
    texts.push_back(pane::kOnlineLabel);

    for (const char *t : texts) {
        const QString source = QString::fromUtf8(t);
        if (!hasCjk(source))
            continue; // a title of the product's own, the same in every language
        const QString english = trText(t);
        EXPECT_NE(english, source) << "no English for " << t;
        EXPECT_FALSE(hasCjk(english)) << t << " -> " << english.toStdString();
        // Core's own lookup finds the same.
        EXPECT_EQ(QString::fromStdString(Text(t)), english) << t;
    }
    // Formatted texts: the template is English, the values go in unchanged.
    EXPECT_EQ(mg::PortLostIdleLog("COM3", "/dev/ttyUSB0"),
              "Serial port COM3(/dev/ttyUSB0) disconnected");
    EXPECT_EQ(Text(ts::kRangeTemplate), "\"Enter a whole number between %1 and %2.\"");
}

} // namespace

// The sites window and a site's devices in English, and a picture of the
// sites window for the README (build folder, sites_en.png).
TEST_F(EnglishTest, SitesWindowAndScreenshot) {
    using namespace nw::sites;
    QtLoop qtLoop;
    nwtest::TempDir brokerDir;
    nwbroker::Broker broker(brokerDir.path());
    auto parsed = ParseSitesConfig(
        "[sites]\nurl = mqtt://127.0.0.1:" + std::to_string(broker.port()) + "\n", "en-test");
    ASSERT_TRUE(parsed.config);
    SitesClient client(*parsed.config, qtLoop, nullptr);
    client.start();
    for (int i = 0; i < 250 && !client.isConnected(); ++i)
        QTest::qWait(20);
    const auto filters = MakeFilters({"nodewarden/+"});
    std::vector<Update> batch;
    const auto add = [&](const std::string &topic, const std::string &payload, bool retained) {
        if (auto m = ParseMessage(filters, topic, payload, retained))
            batch.push_back(*m);
    };
    struct Row {
        const char *base, *label, *state, *link;
        int listed, online;
    };
    const Row rows[] = {
        {"substation-east", "Substation East", "offline", "managing", 212, 0},
        {"plant-room-2", "Plant room 2", "online", "lost", 96, 0},
        {"building-a", "Building A", "online", "managing", 2, 1},
        {"building-b", "Building B", "online", "managing", 355, 355},
        {"north-campus", "North campus", "online", "managing", 1000, 998},
    };
    for (const Row &r : rows) {
        const std::string base = std::string("nodewarden/") + r.base;
        add(base + "/bridge/state", r.state, true);
        add(base + "/bridge/info", std::string("{\"site\":\"") + r.label + "\",\"commands\":true}",
            true);
        add(base + "/bridge/link", std::string("{\"state\":\"") + r.link + "\"}", true);
        add(base + "/network",
            "{\"listed\":" + std::to_string(r.listed) + ",\"online\":" + std::to_string(r.online) +
                ",\"sweep\":\"done\",\"sweep_ended\":\"2026-12-14T05:20:11.000Z\"}",
            true);
    }
    add("nodewarden/building-a/device/00124B0000000001",
        R"({"mac":"00124B0000000001","name":"AHU-1","netaddr":4660,"group":"Roof","type":2,"online":true,"last_seen":"2026-12-14T05:20:01.000Z"})",
        true);
    add("nodewarden/building-a/device/00124B0000000002",
        R"({"mac":"00124B0000000002","name":"AHU-2","netaddr":4661,"group":"Roof","type":1,"online":false,"last_seen":"2026-12-14T03:11:40.000Z"})",
        true);
    client.feed(std::move(batch));
    QTest::qWait(50);
    QApplication::processEvents();
    CSitesWindow window(client);
    // As the picture would look 42 minutes after the console connected.
    window.model()->setNow([&qtLoop] { return qtLoop.nowMs() + 42 * 60'000; });
    window.model()->tick();
    window.show();
    EXPECT_EQ(window.windowTitle(), "Sites");
    expectEnglish(&window);
    CSiteDevices *devices = window.openSite(*client.model().site("nodewarden/building-a"));
    expectEnglish(devices);
    devices->close();
    QApplication::processEvents();
    window.resize(1000, 300);
    QApplication::processEvents();
    const QString path = QStringLiteral(NW_BINARY_DIR "/sites_en.png");
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();

    nwtest::TempDir empty;
    nw::sites::SitesForm form(empty.path().string());
    CSitesDlg dlg(form, prompter);
    EXPECT_EQ(dlg.windowTitle(), "Sites settings");
    expectEnglish(&dlg);
}
