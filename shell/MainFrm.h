#pragma once
// The main window: the group tree on the left (130 px), the device list
// (340 px high) above the log pane on the right, menu 128 as the menu bar,
// the status bar with its three panes. Every rule lives in nw::FrameCore;
// the window builds the panes, shows the menus with their enabling rules and
// prompts, and hands commands, clicks and the close request to the core.
//
// Thread rules: GUI thread only.

#include "console/BridgeHooks.h"
#include "console/FrameCore.h"
#include "history/HistoryStore.h"
#include "history/gui/NetworkOverview.h"
#include "link/CommManager.h"
#include "sites/SitesClient.h"
#include "sites/gui/SitesWindow.h"

#include <QDialog>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;
class CMenuBar;
class QLabel;
class QMenu;
class QSplitter;
class CLeftView;
class CTarnwickView;
class CBottomEditView;
namespace nwsites {
class Notifier;
}

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(nw::Loop &loop, nw::SerialPort &serial, nw::CDbConnection &db,
               nw::Prompter &prompter, QWidget *parent = nullptr,
               std::string registryFile = "Nodeward.mdb");
    ~CMainFrame() override;

    // Window creation: opens the registry and fills the panes (a box and an
    // empty window when the registry cannot be opened).
    int OnCreate();

    nw::FrameCore &core() { return m_core; }
    // The network's history beside the registry (null until the registry opened).
    nw::history::HistoryStore *history() const { return m_history.get(); }
    // The overview window, once the operator has opened it.
    CNetworkOverview *overview() const { return m_overview; }
    // The message bus bridge (null while it is off).
    nw::BridgeAttachment *bridge() const { return m_bridge.get(); }
    // The sites followed through the broker (null while [sites] is off), and
    // their window once opened.
    nw::sites::SitesClient *sites() const { return m_sites.get(); }
    CSitesWindow *sitesWindow() const { return m_sitesWindow; }
    // Reads [sites] again and follows the sites it names (folder: where
    // nodewarden.ini is, "" = the current folder).
    void attachSites(const std::string &folder = {});

    CLeftView *GetGroupTree() const { return m_groupTree; }
    CTarnwickView *GetDeviceList() const { return m_deviceList; }
    CBottomEditView *GetLogPane() const { return m_logPane; }
    QSplitter *mainSplitter() const { return m_wndSplitterMain; }
    QSplitter *rightSplitter() const { return m_wndSplitterRight; }

    // The menu entry of a command in menu 128 (null for the context menu's own).
    QAction *menuAction(int id) const { return m_actions.value(id); }
    // The bar showing menu 128.
    CMenuBar *GetMenuBar() const { return m_wndMenuBar; }
    QMenu *contextMenu() const { return m_contextMenu; }
    // The text of status-bar pane 0, 1 or 2.
    QString paneText(int pane) const;

    // Runs a command as its menu entry would.
    void OnCommand(int id);
    // Enables the menu entries by the command table's rules.
    void UpdateCommandUI();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void OnCreateClient();
    void openHistory();
    void showOverview();
    void showSites();
    void onSitesChanged(const nw::sites::Changes &changes);
    void buildMenus();
    void buildStatusBar();
    QMenu *addPopup(QMenu *menu, const nw::MenuPopup &popup);
    void showPrompt(int id);
    bool OnMenuMessage(QEvent *event);

    nw::FrameCore m_core;
    // The communication management state behind the core's hooks.
    std::unique_ptr<nw::CommManager> m_comm;
    // The message bus bridge, when nodewarden.ini turns it on; it goes
    // before the core and the state it listens to.
    std::unique_ptr<nw::BridgeAttachment> m_bridge;
    std::unique_ptr<nw::history::HistoryStore> m_history;
    QPointer<CNetworkOverview> m_overview;
    std::unique_ptr<nw::sites::SitesClient> m_sites;
    QPointer<CSitesWindow> m_sitesWindow;
    nwsites::Notifier *m_notifier = nullptr; // made at the first alert
    QSplitter *m_wndSplitterMain = nullptr;
    QSplitter *m_wndSplitterRight = nullptr;
    CLeftView *m_groupTree = nullptr;
    CTarnwickView *m_deviceList = nullptr;
    CBottomEditView *m_logPane = nullptr;
    QLabel *m_panes[3] = {};
    CMenuBar *m_wndMenuBar = nullptr;
    bool m_bMenuBarFailed = false;
    QMenu *m_contextMenu = nullptr;
    QHash<int, QAction *> m_actions;
    QList<QAction *> m_allActions;
};
