#include "shell/MainFrm.h"
#include "platform/qt/Translation.h"

#include "chrome/MenuBar.h"
#include "console/CommManagerHooks.h"
#include "console/EditorHooks.h"
#include "dialogs/AddDeviceDlg.h"
#include "dialogs/BridgeDlg.h"
#include "dialogs/GroupDlg.h"
#include "dialogs/SendDataDlg.h"
#include "dialogs/TranSetDlg.h"
#include "history/HistoryConfig.h"
#include "history/gui/NetworkOverview.h"
#include "platform/Loop.h"
#include "registry/Statements.h"

#include "shell/BottomEditView.h"
#include "shell/LeftView.h"
#include "shell/PaneKeys.h"
#include "shell/tarnwickView.h"
#include "sites/gui/Notifier.h"
#include "sites/gui/SitesDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

using namespace nw;

namespace {
constexpr int kTreeWidth = 130;
constexpr int kListHeight = 340;
constexpr int kLogHeight = 100;
constexpr int kPane0Width = 100;
} // namespace

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
    setWindowTitle(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "关于OrvaneNodewardenV1.0")));
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto *name = new QLabel(QString::fromUtf8(frame::kTitle), this);
    auto *line2 =
        new QLabel(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "ZigBee 无线网络管理控制台")), this);
    auto *ok = new QPushButton(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "确定")), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(line2);
    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    top->addSpacing(12);
    top->addWidget(ok, 0, Qt::AlignTop);
    setLayout(top);
    setModal(true);
}

CMainFrame::CMainFrame(Loop &loop, SerialPort &serial, CDbConnection &db, Prompter &prompter,
                       QWidget *parent, std::string registryFile)
    : QMainWindow(parent), m_core(loop, serial, db, prompter, std::move(registryFile)) {
    setWindowTitle(QString::fromUtf8(frame::kTitle));
    OnCreateClient();
    buildMenus();
    buildStatusBar();
    resize(kTreeWidth + 860, 24 + kListHeight + 220 + 48);
    m_core.onCommandStateChanged = [this] { UpdateCommandUI(); };
    // Pane 1: the sweep's counts while the management state lasts.
    m_core.onPane1Changed = [this](const std::string &text) {
        m_panes[1]->setText(QString::fromStdString(text));
    };
    m_comm = nw::AttachCommManager(m_core, [this] { RunTranSetDlg(m_core, this); });
    nw::AttachEditors(m_core, {[this](DeviceForm &form) { RunAddDeviceDlg(form, this); },
                               [this](GroupForm &form) { RunGroupDlg(form, this); }});
    m_core.hooks.sendData = [this] { RunSendDataDlg(m_core, this); };
    // nodewarden.ini beside the registry, in the folder the console works in.
    m_bridge = nw::AttachBridge(m_core, m_comm.get());
    // New settings are taken at once: the running bridge goes, a new one
    // comes from the file as written.
    m_core.hooks.bridgeSettings = [this] {
        if (RunBridgeDlg(m_core, this) == QDialog::Accepted)
            nw::ReattachBridge(m_bridge, m_core, m_comm.get());
    };
    InstallPaneKeys(this, {m_groupTree, m_deviceList, m_logPane});
    attachSites();
}

CMainFrame::~CMainFrame() {
    delete m_overview;
    // The sites' windows read the client's model: they go first.
    delete m_sitesWindow;
    m_sites.reset();
    if (m_history) {
        m_history->onSweepRecorded = nullptr;
        m_core.removeObserver(m_history.get());
    }
    m_deviceList->deviceModel()->setRowTip(nullptr);
    m_core.onCommandStateChanged = nullptr;
    m_core.onPane1Changed = nullptr;
    // The panes listen to the core's rows; they go before the core does.
    delete m_wndSplitterMain;
    // The bar unhooks itself from this window while it is still whole.
    if (m_wndMenuBar)
        delete m_wndMenuBar->host();
}

void CMainFrame::OnCreateClient() {
    m_wndSplitterMain = new QSplitter(Qt::Horizontal, this);
    m_groupTree = new CLeftView(m_core, m_wndSplitterMain);
    m_wndSplitterRight = new QSplitter(Qt::Vertical, m_wndSplitterMain);
    m_deviceList = new CTarnwickView(m_core, m_wndSplitterRight);
    m_logPane = new CBottomEditView(m_core.log(), m_wndSplitterRight);

    // The tree keeps its width and the list its height when the window
    // grows; the log pane takes the rest.
    m_wndSplitterMain->setStretchFactor(0, 0);
    m_wndSplitterMain->setStretchFactor(1, 1);
    m_wndSplitterRight->setStretchFactor(0, 0);
    m_wndSplitterRight->setStretchFactor(1, 1);
    m_wndSplitterMain->setSizes({kTreeWidth, 860});
    m_wndSplitterRight->setSizes({kListHeight, kLogHeight});
    m_wndSplitterMain->setChildrenCollapsible(false);
    m_wndSplitterRight->setChildrenCollapsible(false);
    setCentralWidget(m_wndSplitterMain);
}

QMenu *CMainFrame::addPopup(QMenu *menu, const MenuPopup &popup) {
    for (const MenuEntry &entry : popup.entries) {
        QAction *action = menu->addAction(nw::trText(entry.text));
        const int id = entry.id;
        action->setData(id);
        if (id == ID_VIEW_STATUS_BAR) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_allActions.push_back(action);
    }
    return menu;
}

void CMainFrame::buildMenus() {
    // Menu 128 on the bar of its own; the bar tells this window when a popup
    // opens and which entry is highlighted (OnMenuMessage).
    m_wndMenuBar = new CMenuBar(this);
    QList<QMenu *> popups;
    for (const MenuPopup &popup : kMenu128) {
        auto *menu = new QMenu(nw::trText(popup.title), m_wndMenuBar);
        addPopup(menu, popup);
        for (QAction *action : menu->actions())
            m_actions.insert(action->data().toInt(), action);
        popups << menu;
    }
    if (!m_wndMenuBar->Create(this) || !m_wndMenuBar->LoadMenu(popups)) {
        qWarning("Failed to create toolbar");
        m_bMenuBarFailed = true;
    }

    // The context menu runs the same command-update pass as it opens, and
    // prompts the same way.
    m_contextMenu = new QMenu(nw::trText(kMenu144.title), this);
    addPopup(m_contextMenu, kMenu144);
    connect(m_contextMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    connect(m_contextMenu, &QMenu::hovered, this,
            [this](QAction *action) { showPrompt(action->data().toInt()); });
    connect(m_contextMenu, &QMenu::aboutToHide, this,
            [this] { m_panes[0]->setText(nw::trText(kIdlePrompt)); });
    m_deviceList->setContextMenu(m_contextMenu);
}

void CMainFrame::buildStatusBar() {
    QStatusBar *bar = statusBar();
    bar->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "状态栏")));
    const char *texts[3] = {kIdlePrompt, "", frame::kStatusPane2};
    for (int i = 0; i < 3; ++i) {
        // No name of their own: a screen reader speaks each pane's text, and
        // a label without a name reports a new text as a new name.
        m_panes[i] = new QLabel(nw::trText(texts[i]), bar);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    m_panes[0]->setMinimumWidth(kPane0Width);
    m_panes[1]->setMinimumWidth(60);
    bar->addWidget(m_panes[0], 1);
    bar->addPermanentWidget(m_panes[1]);
    bar->addPermanentWidget(m_panes[2]);
}

QString CMainFrame::paneText(int pane) const {
    return pane >= 0 && pane < 3 ? m_panes[pane]->text() : QString();
}

void CMainFrame::showPrompt(int id) {
    m_panes[0]->setText(nw::trText(CommandPrompt(id)));
}

int CMainFrame::OnCreate() {
    if (m_bMenuBarFailed)
        return -1;
    m_core.OnCreate();
    openHistory();
    UpdateCommandUI();
    return 0;
}

// Modeless: the operator keeps working in the main window while it is open.
void CMainFrame::showOverview() {
    if (!m_overview) {
        CNetworkOverview::Sources src;
        src.store = m_history.get();
        src.registry = [this] {
            return m_core.db().IsOpen() ? nw::sql::SelectDevices(m_core.db())
                                        : std::vector<nw::DeviceRecord>();
        };
        src.currentGroup = [this] { return m_core.currentGroup(); };
        src.prompter = &m_core.prompter();
        m_overview = new CNetworkOverview(std::move(src), this);
        m_overview->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        m_overview->refresh();
    }
    m_overview->show();
    m_overview->raise();
    m_overview->activateWindow();
}

void CMainFrame::attachSites(const std::string &folder) {
    delete m_sitesWindow;
    m_sites.reset();
    auto log = [this](const std::string &line) { m_core.AppendLog(line); };
    std::optional<nw::sites::SitesConfig> config = nw::sites::LoadSitesConfig(folder, log);
    if (!config)
        return;
    m_sites = std::make_unique<nw::sites::SitesClient>(std::move(*config), m_core.loop(), log);
    m_sites->onChanges = [this](const nw::sites::Changes &changes) { onSitesChanged(changes); };
    m_sites->start();
}

// One line in the log pane per alert, and a desktop notification per alert
// or one summary for many that fell due together; nothing per device.
void CMainFrame::onSitesChanged(const nw::sites::Changes &changes) {
    for (const nw::sites::Alert &a : changes.alerts)
        m_core.AppendLog(a.line);
    if (!changes.alerts.empty() && !m_notifier)
        m_notifier = new nwsites::Notifier(this);
    for (const nw::sites::Notification &n : nw::sites::Notifications(changes.alerts))
        m_notifier->notify(n.bad ? nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "站点告警"))
                                 : nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "站点恢复")),
                           QString::fromStdString(n.body), n.urgent);
    if (m_sitesWindow)
        m_sitesWindow->update(changes);
}

// Modeless, like the overview; it works whether or not a registry is open.
void CMainFrame::showSites() {
    if (!m_sites) {
        m_core.prompter().message(
            NW_TRANSLATE_NOOP("Nodewarden",
                              "站点总览未启用：请在“通信设置 → 站点设置”中填写消息服务器"),
            NW_TRANSLATE_NOOP("Nodewarden", "提示"));
        return;
    }
    if (!m_sitesWindow) {
        m_sitesWindow = new CSitesWindow(*m_sites, this);
        m_sitesWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_sitesWindow->show();
    m_sitesWindow->raise();
    m_sitesWindow->activateWindow();
}

// Beside the registry, in a file of its own; only where a registry opened,
// so a console started in the wrong folder leaves nothing behind there.
void CMainFrame::openHistory() {
    if (m_history || !m_core.dbReady())
        return;
    const std::string &registry = m_core.registryFile();
    const auto log = [this](std::string_view line) { m_core.AppendLog(line); };
    const int keepDays = nw::history::ReadKeepDays(
        nw::history::BesideRegistry(registry, nw::history::kIniName), log);
    m_history = std::make_unique<nw::history::HistoryStore>(
        nw::history::BesideRegistry(registry, nw::history::kFileName),
        [this] { return m_core.loop().wallMs(); }, [this] { return m_core.loop().nowMs(); }, log,
        keepDays);
    if (!m_history->isOpen())
        return;
    m_core.addObserver(m_history.get());
    // An open overview follows each sweep as it is written.
    m_history->onSweepRecorded = [this] {
        if (m_overview && m_overview->isVisible())
            m_overview->refresh();
    };
    m_deviceList->deviceModel()->setRowTip([this](const std::string &mac) {
        return m_history ? nw::history::DeviceTip(*m_history, mac) : std::string();
    });
}

void CMainFrame::UpdateCommandUI() {
    for (QAction *action : std::as_const(m_allActions)) {
        const int id = action->data().toInt();
        action->setEnabled(m_core.IsCommandEnabled(id));
        if (id == ID_VIEW_STATUS_BAR)
            action->setChecked(!statusBar()->isHidden());
    }
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
    case ID_APP_EXIT_CMD:
        close();
        return;
    case ID_APP_ABOUT: {
        CAboutDlg dlg(this);
        dlg.exec();
        return;
    }
    case ID_VIEW_STATUS_BAR:
        statusBar()->setHidden(!statusBar()->isHidden());
        UpdateCommandUI();
        return;
    case ID_NETWORK_OVERVIEW:
        showOverview();
        return;
    case ID_SITES:
        showSites();
        return;
    case ID_SITES_SETTINGS:
        // New settings are taken at once, as the bus settings are.
        if (RunSitesDlg(m_core.prompter(), this) == QDialog::Accepted)
            attachSites();
        return;
    default:
        m_core.OnCommand(id);
    }
}

void CMainFrame::closeEvent(QCloseEvent *event) {
    if (m_core.OnClose())
        event->accept();
    else
        event->ignore();
}

bool CMainFrame::event(QEvent *event) {
    // Pane 0 shows the prompts itself; the status bar's temporary messages
    // would cover it.
    if (event->type() == QEvent::StatusTip)
        return true;
    if (OnMenuMessage(event))
        return true;
    return QMainWindow::event(event);
}

bool CMainFrame::OnMenuMessage(QEvent *event) {
    using namespace nw::wnd;
    if (event->type() != WndMessageEvent::eventType())
        return false;
    const auto *msg = static_cast<WndMessageEvent *>(event);
    switch (msg->message) {
    case WM_INITMENUPOPUP:
        // The command-update pass, as a popup opens.
        UpdateCommandUI();
        return true;
    case WM_MENUSELECT:
        // The highlighted entry's prompt; "就绪" once the menu closes.
        if (HiWord(msg->wParam) == 0xFFFF && msg->lParam == 0)
            m_panes[0]->setText(nw::trText(kIdlePrompt));
        else
            showPrompt(static_cast<int>(LoWord(msg->wParam)));
        return true;
    default:
        return false;
    }
}
