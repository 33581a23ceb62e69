// The sites window and a site's devices through the real widgets
// (offscreen), fed as the client feeds them: worst first, totals, filters,
// keyboard, sending offered only where a site takes commands; and the main
// window's entries for the window and its settings.

#include "gui/GuiTest.h"

#include "platform/qt/QtLoop.h"
#include "sites/SitesClient.h"
#include "sites/gui/SitesDlg.h"
#include "sites/gui/SitesWindow.h"
#include "support/Mosquitto.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fstream>

using namespace nw::sites;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

const std::vector<Filter> kFilters = MakeFilters({"nw/+"});

Update msg(const std::string &topic, const std::string &payload, bool retained = true) {
    auto m = ParseMessage(kFilters, topic, payload, retained);
    EXPECT_TRUE(m) << topic;
    return m ? *m : Update{};
}

std::string device(int i, bool online) {
    return "{\"mac\":\"00124B00000000" + std::to_string(10 + i) + "\",\"name\":\"node" +
           std::to_string(i) + "\",\"netaddr\":" + std::to_string(100 + i) +
           ",\"group\":\"A\",\"type\":2,\"online\":" + (online ? "true" : "false") +
           ",\"last_seen\":\"2026-12-14T01:02:03.000Z\"}";
}

class SitesWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }
    SitesWindowTest() {
        // Nobody listens there: the window works from what it is fed.
        auto parsed = ParseSitesConfig("[sites]\nurl = mqtt://127.0.0.1:1\n", "gui-test");
        client = std::make_unique<SitesClient>(*parsed.config, loop, nullptr);
        client->onChanges = [this](const Changes &c) {
            if (window)
                window->update(c);
        };
    }
    ~SitesWindowTest() override {
        delete window;
        client.reset();
    }
    // A broker of the test's own, the client connected and its first
    // retained burst over: a request leaves only over a live connection.
    void connect() {
        dir = std::make_unique<nwtest::TempDir>();
        broker = std::make_unique<nwbroker::Broker>(dir->path());
        client.reset();
        auto parsed = ParseSitesConfig(
            "[sites]\nurl = mqtt://127.0.0.1:" + std::to_string(broker->port()) + "\n", "gui-test");
        client = std::make_unique<SitesClient>(*parsed.config, loop, nullptr);
        client->onChanges = [this](const Changes &c) {
            if (window)
                window->update(c);
        };
        client->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client->reconciledCount() == 1; }, 20000));
    }
    void feed(std::vector<Update> updates) {
        client->feed(std::move(updates));
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }
    // The three sites of the fixture: fine, link lost, offline.
    void threeSites() {
        std::vector<Update> b = {
            msg("nw/fine/bridge/state", "online"),
            msg("nw/fine/bridge/link", R"({"state":"managing"})"),
            msg("nw/fine/bridge/info", R"({"site":"Fine","commands":true})"),
            msg("nw/lost/bridge/state", "online"),
            msg("nw/lost/bridge/link", R"({"state":"lost"})"),
            msg("nw/down/bridge/state", "offline"),
            msg("nw/down/network",
                R"({"listed":4,"online":0,"sweep":"done","sweep_ended":"2026-12-14T01:00:00.000Z"})"),
        };
        for (int i = 0; i < 3; ++i)
            b.push_back(msg("nw/fine/device/M" + std::to_string(i), device(i, i != 1)));
        feed(std::move(b));
    }
    QStringList column(QTableView *t, int c) {
        QStringList out;
        for (int r = 0; r < t->model()->rowCount(); ++r)
            out << t->model()->index(r, c).data().toString();
        return out;
    }

    nw::QtLoop loop;
    std::unique_ptr<nwtest::TempDir> dir;
    std::unique_ptr<nwbroker::Broker> broker;
    std::unique_ptr<SitesClient> client;
    QPointer<CSitesWindow> window;
};

} // namespace

TEST_F(SitesWindowTest, WorstFirstTotalsFilterAndKeyboard) {
    threeSites();
    window = new CSitesWindow(*client);
    window->show();
    EXPECT_EQ(window->windowTitle(), u("站点总览"));
    EXPECT_EQ(window->table()->accessibleName(), u("站点"));
    EXPECT_FALSE(window->filterBox()->accessibleName().isEmpty());
    EXPECT_EQ(column(window->table(), SitesTableModel::Label),
              QStringList({"nw/down", "nw/lost", "Fine"}));
    EXPECT_EQ(column(window->table(), SitesTableModel::State),
              QStringList({u("离线"), u("在线"), u("在线")}));
    // An offline site's link and devices are not known: no count at all.
    EXPECT_EQ(column(window->table(), SitesTableModel::Link),
              QStringList({u("未知"), u("连接中断"), u("通信管理中")}));
    EXPECT_EQ(column(window->table(), SitesTableModel::Online), QStringList({"", "0", "2"}));
    // Known since connecting, not since it changed: at least that long.
    EXPECT_TRUE(column(window->table(), SitesTableModel::Since)[0].startsWith(u("≥ ")));
    EXPECT_TRUE(window->totalsLine()->text().startsWith(u("站点在线 2/3，设备在线 2/7")))
        << window->totalsLine()->text().toStdString();

    // Live: the lost link comes back, the fine site goes offline.
    feed({msg("nw/lost/bridge/link", R"({"state":"managing"})", false),
          msg("nw/fine/bridge/state", "offline", false)});
    EXPECT_EQ(column(window->table(), SitesTableModel::Base),
              QStringList({"nw/down", "nw/fine", "nw/lost"}));
    EXPECT_TRUE(column(window->table(), SitesTableModel::Since)[1].startsWith(u("0")));

    // Any column sorts; the filter matches label or topic.
    window->table()->sortByColumn(SitesTableModel::Base, Qt::DescendingOrder);
    EXPECT_EQ(column(window->table(), SitesTableModel::Base),
              QStringList({"nw/lost", "nw/fine", "nw/down"}));
    QTest::keyClicks(window->filterBox(), "fin");
    EXPECT_EQ(column(window->table(), SitesTableModel::Base), QStringList({"nw/fine"}));

    // Enter opens the site's devices; Esc closes that window, then this one.
    window->table()->setFocus();
    window->table()->setCurrentIndex(window->table()->model()->index(0, 0));
    QTest::keyClick(window->table(), Qt::Key_Return);
    ASSERT_EQ(window->deviceWindows().size(), 1);
    QPointer<CSiteDevices> devices = window->deviceWindows().front();
    EXPECT_EQ(devices->site().base, "nw/fine");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(devices));
    devices->activateWindow();
    (void)QTest::qWaitForWindowActive(devices);
    QTest::keyClick(devices->table(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(devices);
    EXPECT_TRUE(window->deviceWindows().isEmpty());
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
    QTest::keyClick(window->table(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SitesWindowTest, DevicesLiveFilteredAndSendingOnlyWithCommands) {
    connect();
    threeSites();
    window = new CSitesWindow(*client);
    CSiteDevices *fine = window->openSite(*client->model().site("nw/fine"));
    EXPECT_EQ(fine->table()->accessibleName(), u("站点设备"));
    // Offline first.
    EXPECT_EQ(column(fine->table(), DevicesTableModel::Name),
              QStringList({"node1", "node0", "node2"}));
    EXPECT_EQ(column(fine->table(), DevicesTableModel::NetAddr),
              QStringList({"101", "100", "102"}));
    EXPECT_TRUE(fine->sendButton()->isVisibleTo(fine));

    // A device added (at the end), one changed (in its place), one removed,
    // as they come; a sort puts the worst first again.
    feed({msg("nw/fine/device/M3", device(3, false)),
          msg("nw/fine/device/M0/availability", "offline"), msg("nw/fine/device/M2", "")});
    EXPECT_EQ(column(fine->table(), DevicesTableModel::Name),
              QStringList({"node1", "node0", "node3"}));
    EXPECT_EQ(column(fine->table(), DevicesTableModel::Online),
              QStringList({u("离线"), u("离线"), u("离线")}));
    fine->table()->sortByColumn(DevicesTableModel::Name, Qt::DescendingOrder);
    EXPECT_EQ(column(fine->table(), DevicesTableModel::Name),
              QStringList({"node3", "node1", "node0"}));
    // Filter by name, MAC or address.
    for (const auto &[text, rows] : std::vector<std::pair<const char *, int>>{
             {"node3", 1}, {"4b0000000011", 1}, {"10", 3}, {"101", 1}, {"zz", 0}, {"", 3}}) {
        fine->filterBox()->setText(text);
        EXPECT_EQ(fine->table()->model()->rowCount(), rows) << text;
    }

    // A site that takes no commands offers no sending at all.
    CSiteDevices *lost = window->openSite(*client->model().site("nw/lost"));
    EXPECT_FALSE(lost->sendButton()->isVisibleTo(lost));
    lost->sendToSelected();
    EXPECT_FALSE(lost->sendDialog());
    // A site saying so later gets the button.
    feed({msg("nw/lost/bridge/info", R"({"commands":true})")});
    EXPECT_TRUE(lost->sendButton()->isVisibleTo(lost));

    // Sending from the fine site: the dialog for the selected device.
    fine->table()->setCurrentIndex(fine->table()->model()->index(0, 0));
    EXPECT_TRUE(fine->sendButton()->isEnabled());
    EXPECT_TRUE(fine->sendButton()->toolTip().isEmpty());
    fine->sendToSelected();
    ASSERT_TRUE(fine->sendDialog());
    EXPECT_EQ(fine->sendDialog()->m_comboNetAddr->currentText(), "103");
    EXPECT_TRUE(fine->sendDialog()->m_btnSend->isEnabled());

    // Offline, or the window's own connection gone: offered, but disabled,
    // the reason readable (tool tip, accessible description), in the open
    // dialog too; nothing leaves.
    feed({msg("nw/fine/bridge/state", "offline")});
    const QString offline = u("站点离线，不能发送");
    EXPECT_FALSE(fine->sendButton()->isEnabled());
    EXPECT_EQ(fine->sendButton()->toolTip(), offline);
    EXPECT_EQ(fine->sendButton()->accessibleDescription(), offline);
    EXPECT_FALSE(fine->sendDialog()->m_btnSend->isEnabled());
    EXPECT_EQ(fine->sendDialog()->m_btnSend->accessibleDescription(), offline);
    EXPECT_EQ(client->send("nw/fine", 103, false, "x"), 0u);
    feed({msg("nw/fine/bridge/state", "online")});
    EXPECT_TRUE(fine->sendDialog()->m_btnSend->isEnabled());
    broker->stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fine->sendButton()->isEnabled(); }, 10000));
    EXPECT_FALSE(fine->sendButton()->toolTip().isEmpty());
    EXPECT_FALSE(fine->sendDialog()->m_btnSend->isEnabled());
    EXPECT_EQ(client->send("nw/fine", 103, false, "x"), 0u);
    EXPECT_EQ(client->model().pendingRequests(), 0u);
    fine->sendDialog()->close();
}

// A site silent for longer than three of its periods shows nothing it has
// not confirmed: its state says so with how long, its link and its devices
// are unknown, no count of its devices anywhere.
TEST_F(SitesWindowTest, ASilentSiteShowsNothingItHasNotConfirmed) {
    threeSites();
    window = new CSitesWindow(*client);
    window->show();
    CSiteDevices *fine = window->openSite(*client->model().site("nw/fine"));
    // Its last alive, retained, ten minutes ago by its own clock.
    const QString tenMinutesAgo =
        QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs);
    feed({msg("nw/fine/bridge/alive",
              R"({"birth":1,"seq":9,"period":30,"time":")" + tenMinutesAgo.toStdString() + "\"}")});
    window->table()->sortByColumn(SitesTableModel::Base, Qt::AscendingOrder);
    const int row = 1; // nw/down, nw/fine, nw/lost
    const auto cell = [&](int c) {
        return window->table()->model()->index(row, c).data().toString();
    };
    EXPECT_EQ(cell(SitesTableModel::Base), "nw/fine");
    EXPECT_EQ(cell(SitesTableModel::State), u("失联"));
    EXPECT_EQ(cell(SitesTableModel::Link), u("未知"));
    EXPECT_EQ(cell(SitesTableModel::Online), "");
    EXPECT_EQ(cell(SitesTableModel::Since), u("10分钟"));
    EXPECT_FALSE(window->table()
                     ->model()
                     ->index(row, SitesTableModel::State)
                     .data(Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
    EXPECT_TRUE(window->totalsLine()->text().startsWith(u("站点在线 1/3，设备在线 0/7")))
        << window->totalsLine()->text().toStdString();
    EXPECT_EQ(column(fine->table(), DevicesTableModel::Online),
              QStringList({u("未知"), u("未知"), u("未知")}));
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(fine->table()
                         ->model()
                         ->index(r, DevicesTableModel::Online)
                         .data(Qt::ForegroundRole)
                         .isValid());
}

// Both windows are windows to a screen reader (not the filler a plain
// QWidget is), named by their titles; the devices window too, though it is
// made with the sites window as its parent.
TEST_F(SitesWindowTest, WindowsAreWindowsToAssistiveTechnology) {
    threeSites();
    window = new CSitesWindow(*client);
    window->show();
    CSiteDevices *devices = window->openSite(*client->model().site("nw/fine"));
    for (QWidget *w : std::initializer_list<QWidget *>{window, devices}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::Window);
        EXPECT_EQ(iface->text(QAccessible::Name), w->windowTitle());
        EXPECT_GT(iface->childCount(), 0);
    }
    EXPECT_EQ(devices->windowTitle(), u("站点设备 - Fine (nw/fine)"));
}

// A state that needs the operator carries a warning sign and a warning
// colour beside its word; a state that is well carries neither.
TEST_F(SitesWindowTest, AStateThatNeedsAttentionIsSeenNotOnlyRead) {
    threeSites();
    window = new CSitesWindow(*client);
    const auto look = [](const QModelIndex &i) {
        const QIcon icon = i.data(Qt::DecorationRole).value<QIcon>();
        const QVariant fore = i.data(Qt::ForegroundRole);
        const QVariant back = i.data(Qt::BackgroundRole);
        EXPECT_EQ(icon.isNull(), !fore.isValid()) << i.data().toString().toStdString();
        EXPECT_EQ(fore.isValid(), back.isValid()) << i.data().toString().toStdString();
        if (fore.isValid()) { // readable: dark on light, whatever the theme
            EXPECT_GT(back.value<QBrush>().color().lightness() -
                          fore.value<QBrush>().color().lightness(),
                      128);
        }
        return !icon.isNull();
    };
    // Rows worst first: offline, link lost, well.
    const QAbstractItemModel *sites = window->table()->model();
    const struct {
        int row, column;
        const char *word;
        bool attention;
    } cells[] = {{0, SitesTableModel::State, "离线", true},
                 {1, SitesTableModel::State, "在线", false},
                 {2, SitesTableModel::State, "在线", false},
                 {1, SitesTableModel::Link, "连接中断", true},
                 {2, SitesTableModel::Link, "通信管理中", false},
                 {0, SitesTableModel::Label, "nw/down", false}};
    for (const auto &c : cells) {
        const QModelIndex i = sites->index(c.row, c.column);
        EXPECT_EQ(i.data().toString(), u(c.word));
        EXPECT_EQ(look(i), c.attention) << c.word;
    }
    // The coordinator coming back takes the sign away.
    feed({msg("nw/lost/bridge/link", R"({"state":"reconnecting"})", false)});
    EXPECT_EQ(sites->index(1, SitesTableModel::Link).data().toString(), u("正在重连"));
    EXPECT_TRUE(look(sites->index(1, SitesTableModel::Link)));
    feed({msg("nw/lost/bridge/link", R"({"state":"managing"})", false)});
    EXPECT_FALSE(look(sites->index(1, SitesTableModel::Link)));

    // A site's devices: the offline one (first) has it, on its state only.
    CSiteDevices *fine = window->openSite(*client->model().site("nw/fine"));
    const QAbstractItemModel *devices = fine->table()->model();
    EXPECT_EQ(devices->index(0, DevicesTableModel::Online).data().toString(), u("离线"));
    EXPECT_TRUE(look(devices->index(0, DevicesTableModel::Online)));
    EXPECT_FALSE(look(devices->index(0, DevicesTableModel::Name)));
    EXPECT_EQ(devices->index(1, DevicesTableModel::Online).data().toString(), u("在线"));
    EXPECT_FALSE(look(devices->index(1, DevicesTableModel::Online)));
    // Its availability going offline is seen the same way.
    feed({msg("nw/fine/device/M0/availability", "offline")});
    EXPECT_EQ(devices->index(1, DevicesTableModel::Online).data().toString(), u("离线"));
    EXPECT_TRUE(look(devices->index(1, DevicesTableModel::Online)));
}

// Removals of one batch go in ranges (or one reset when scattered): the
// rows left are the devices left, in the order they were.
TEST_F(SitesWindowTest, ManyDevicesRemovedAtOnce) {
    std::vector<Update> b{msg("nw/big/bridge/state", "online")};
    for (int i = 0; i < 60; ++i)
        b.push_back(msg("nw/big/device/M" + std::to_string(i), device(i, true)));
    feed(std::move(b));
    window = new CSitesWindow(*client);
    CSiteDevices *big = window->openSite(*client->model().site("nw/big"));
    big->table()->sortByColumn(DevicesTableModel::NetAddr, Qt::AscendingOrder);
    const auto names = [](int from, int to, int step) {
        QStringList out;
        for (int i = from; i < to; i += step)
            out << QStringLiteral("node%1").arg(i);
        return out;
    };
    ASSERT_EQ(column(big->table(), DevicesTableModel::Name), names(0, 60, 1));
    // One range: node40..node59; the current row stays on its device.
    big->table()->setCurrentIndex(big->table()->model()->index(5, 0));
    std::vector<Update> gone;
    for (int i = 40; i < 60; ++i)
        gone.push_back(msg("nw/big/device/M" + std::to_string(i), ""));
    feed(std::move(gone));
    EXPECT_EQ(column(big->table(), DevicesTableModel::Name), names(0, 40, 1));
    EXPECT_EQ(big->table()->currentIndex().row(), 5);
    // Scattered: every odd one.
    for (int i = 1; i < 40; i += 2)
        gone.push_back(msg("nw/big/device/M" + std::to_string(i), ""));
    feed(std::move(gone));
    EXPECT_EQ(column(big->table(), DevicesTableModel::Name), names(0, 40, 2));
    // What is left still changes in its place.
    feed({msg("nw/big/device/M4/availability", "offline")});
    EXPECT_EQ(big->table()->model()->index(2, DevicesTableModel::Online).data().toString(),
              u("离线"));
}

TEST_F(SitesWindowTest, SendDialogChecksByTheSendDataRulesAndShowsTheAnswer) {
    std::vector<std::tuple<std::int64_t, bool, std::string>> sent;
    CSiteSendDlg dlg(u("Fine"), "4660", [&](std::int64_t a, bool hex, const std::string &d) {
        sent.emplace_back(a, hex, d);
        return std::uint64_t(7);
    });
    // Refused by the dialog's rules: nothing goes out.
    QString refusal;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            refusal = box->text();
            box->accept();
        }
    });
    dlg.OnSend(); // empty payload
    EXPECT_EQ(refusal, u("请输入要发送的数据"));
    EXPECT_TRUE(sent.empty());

    dlg.m_editData->setPlainText(u("温度"));
    dlg.m_checkHex->setChecked(true);
    EXPECT_EQ(dlg.m_editData->toPlainText(), "CE C2 B6 C8 ");
    dlg.OnSend();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::tuple<std::int64_t, bool, std::string>{4660, true, "CE C2 B6 C8 "}));
    EXPECT_EQ(dlg.m_answer->text(), u("已发出，等待站点应答…"));
    // Each click would be another real send: none while the outcome is awaited.
    EXPECT_FALSE(dlg.m_btnSend->isEnabled());
    EXPECT_FALSE(dlg.m_btnSend->accessibleDescription().isEmpty());
    dlg.OnSend();
    EXPECT_EQ(sent.size(), 1u);
    using State = SendResult::State;
    const auto result = [](std::uint64_t id, State state, const char *text, bool late = false) {
        SendResult r;
        r.id = id;
        r.state = state;
        r.ok = state == State::Ok;
        r.timedOut = state == State::NoAnswer;
        r.late = late;
        r.text = text;
        return r;
    };
    dlg.result(result(8, State::Ok, "other")); // another request's answer
    EXPECT_EQ(dlg.m_answer->text(), u("已发出，等待站点应答…"));
    dlg.result(result(7, State::Queued, "排队中：第 2 位，最长约 5 秒"));
    EXPECT_EQ(dlg.m_answer->text(), u("排队中：第 2 位，最长约 5 秒"));
    EXPECT_FALSE(dlg.m_btnSend->isEnabled());
    dlg.result(result(7, State::NoAnswer, "没有应答：结果未知"));
    EXPECT_EQ(dlg.m_answer->text(), u("没有应答：结果未知"));
    EXPECT_TRUE(dlg.m_btnSend->isEnabled());
    EXPECT_TRUE(dlg.m_btnSend->accessibleDescription().isEmpty());
    // Its outcome after all, shown late; then another request refused.
    dlg.result(result(7, State::Expired, "迟到的应答：请求已过期限，未发送", true));
    EXPECT_EQ(dlg.m_answer->text(), u("迟到的应答：请求已过期限，未发送"));
    dlg.OnSend();
    ASSERT_EQ(sent.size(), 2u);
    dlg.result(result(7, State::Error, "未处于通信管理状态"));
    EXPECT_EQ(dlg.m_answer->text(), u("未处于通信管理状态"));
    EXPECT_FALSE(dlg.m_answer->accessibleName().isEmpty());
}

class SitesMenuTest : public nwtest::MainWindowTest {};

TEST_F(SitesMenuTest, EntriesSettingsAndTheWindow) {
    nwtest::makeRegistry("Nodeward.mdb", {}, {});
    frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
    frame->OnCreate();
    ASSERT_TRUE(frame->menuAction(nw::ID_SITES));
    ASSERT_TRUE(frame->menuAction(nw::ID_SITES_SETTINGS));
    EXPECT_EQ(frame->menuAction(nw::ID_SITES)->text(), u("站点总览"));
    EXPECT_EQ(frame->menuAction(nw::ID_SITES_SETTINGS)->text(), u("站点设置"));
    // Off until [sites] names a broker: said, no window.
    EXPECT_FALSE(frame->sites());
    frame->OnCommand(nw::ID_SITES);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_FALSE(frame->sitesWindow());

    // The settings dialog writes [sites]; the client follows at once.
    QTimer::singleShot(0, [] {
        auto *dlg = qobject_cast<CSitesDlg *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        EXPECT_FALSE(dlg->m_editTopics->accessibleName().isEmpty());
        dlg->m_editUrl->setText("mqtt://127.0.0.1:1");
        dlg->m_editTopics->setText("plant/+");
        dlg->m_btnOk->click();
    });
    frame->OnCommand(nw::ID_SITES_SETTINGS);
    ASSERT_TRUE(frame->sites());
    EXPECT_EQ(frame->sites()->config().topics, std::vector<std::string>{"plant/+"});
    frame->OnCommand(nw::ID_SITES);
    ASSERT_TRUE(frame->sitesWindow());
    EXPECT_TRUE(frame->sitesWindow()->isVisible());

    // A site going offline is one line in the log pane (and a notification
    // where a server runs; none here) once it has held for the hold time;
    // what was so on connecting is none.
    const auto filters = MakeFilters({"plant/+"});
    const auto m = [&](const char *topic, const char *payload, bool retained) {
        return *ParseMessage(filters, topic, payload, retained);
    };
    frame->sites()->feed(
        {m("plant/a/bridge/state", "online", true), m("plant/b/bridge/state", "offline", true)});
    loop.runPending();
    frame->sites()->feed({m("plant/a/bridge/state", "offline", false)});
    loop.runPending();
    EXPECT_EQ(frame->core().log().text().find("站点 plant/a 离线"), std::string::npos);
    loop.advance(nw::sites::kDefaultAlertHoldS * 1000 + SitesClient::kGroupMs);
    const std::string &log = frame->core().log().text();
    EXPECT_NE(log.find("站点 plant/a 离线"), std::string::npos) << log;
    EXPECT_EQ(log.find("plant/b"), std::string::npos) << log;
    EXPECT_EQ(frame->sitesWindow()->model()->rowCount(), 2);
}
