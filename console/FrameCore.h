#pragma once
// The main window's rules without the window: start-up against the registry,
// the current group and the device-list reload, the selection the device
// list hands over, the commands of the menus with their enabling rules, the
// delete, clear-log and close commands, and the link host the coordinator
// link talks to. The Qt main window (CMainFrame) owns one and routes every
// command and pane notification to it; tests drive it directly.
//
// Commands whose forms come with the dialogs and the management state are
// routed to the hooks in `hooks`; an empty hook makes its command do nothing.
//
// Thread rules: loop thread only.

#include "link/LinkHost.h"
#include "link/LinkState.h"
#include "link/SerialPort.h"
#include "platform/Translate.h"
#include "console/Commands.h"
#include "console/DeviceList.h"
#include "console/GroupTree.h"
#include "console/LogText.h"
#include "console/NetworkObserver.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nw {

class Loop;
class CDbConnection;
class Prompter;
class CommLink;

namespace frame {
// The operator's texts of the main window.
inline constexpr const char *kTitle = "KelmshoreNodewardenV1.0";
inline constexpr const char *kStatusPane2 = "KelmshoreNodewarden";
inline constexpr const char *kHintCaption = NW_TRANSLATE_NOOP("Nodewarden", "提示");
// The first console named its registry "Info.mdb" in this box; the text is kept as it was.
inline constexpr const char *kRegistryMissing =
    NW_TRANSLATE_NOOP("Nodewarden", "通道数据加载失败,请检查目录下是否有Info.mdb文件!");
inline constexpr const char *kSelectToDelete =
    NW_TRANSLATE_NOOP("Nodewarden", "请先选择要删除的设备!");
inline constexpr const char *kConfirmCaption = NW_TRANSLATE_NOOP("Nodewarden", "确认信息");
inline constexpr const char *kConfirmDelete =
    NW_TRANSLATE_NOOP("Nodewarden", "是否删除选定的设备?");
inline constexpr const char *kDeleteFailed = NW_TRANSLATE_NOOP("Nodewarden", "删除设备失败! ");
inline constexpr const char *kDeleteDone = NW_TRANSLATE_NOOP("Nodewarden", "删除设备成功! ");
inline constexpr const char *kExitCaption = NW_TRANSLATE_NOOP("Nodewarden", "退出");
inline constexpr const char *kConfirmExit = NW_TRANSLATE_NOOP("Nodewarden", "确定要退出吗？");
} // namespace frame

class FrameCore : public LinkHost, public SerialOwner {
public:
    // What the commands of later forms do. Each may stay empty.
    struct Hooks {
        std::function<void()> enterCommManage; // 32772
        std::function<void()> exitCommManage;  // 32773, and closing in command mode
        std::function<void()> sendData;        // 32777
        std::function<void()> addDevice;       // 32801
        std::function<void()> modifyDevice;    // 32811
        std::function<void()> groupManager;    // 32802
        std::function<void()> commSettings;    // 32805
        std::function<void()> bridgeSettings;  // 32813
        std::function<void()> queryAll;        // 32803
        std::function<void()> queryByMac;      // 32809 (m_strSelMac)
        std::function<void()> queryByNetAddr;  // 32810 (m_strSelNetAddr)
        // The enabling rules of the management state's commands; unset, the
        // window's own fields decide.
        std::function<bool()> commandMode;
        std::function<bool()> queryAllReady;
        // A lost adapter is awaited or reconnected: the state can be left
        // (and is, on close) though command mode is gone; it cannot be
        // entered again meanwhile.
        std::function<bool()> reconnecting;
        // What status bar pane 1 says of a lost adapter ("" when nothing is
        // lost); while it says something, it takes the place of the counts.
        std::function<std::string()> linkStatusText;
    };

    // registryFile: the file start-up opens (the bare name, so the current folder).
    FrameCore(Loop &loop, SerialPort &serial, CDbConnection &db, Prompter &prompter,
              std::string registryFile = "Nodeward.mdb");
    ~FrameCore() override;
    FrameCore(const FrameCore &) = delete;
    FrameCore &operator=(const FrameCore &) = delete;

    // Window creation: names itself the port's owner, opens the registry (its
    // box on failure, then an empty window), fills the group tree, makes the
    // first group current and fills the device list.
    void OnCreate();

    // --- LinkHost
    void AppendLog(std::string_view text) override;
    int UpdateFromReport(const DeviceRecord &record, int mode) override;
    int MarkOffline(const std::string &mac, const std::string &netAddr, int mode) override;
    void MarkByReportedSet(const std::map<std::string, int> &reported) override;
    void ReloadDeviceList() override;
    // After an insert, the rows a reload would change are read again one by
    // one and the new device's row is added at the end, where the table puts
    // it; whatever these cannot vouch for is left to a real reload.
    void ReportStored(const DeviceRecord &record, int found, long result, bool inserted) override;
    void SelectFirstGroup() override;
    void CommandStateChanged() override;
    void RegistryStateChanged() override;
    void ReportsHandled() override;
    void SweepStarted() override;
    void DataFrameReceived(std::string_view address, std::string_view data) override;

    // Every device of the registry as a reload reads it (none when the
    // registry is not open): what an observer attached late starts from.
    std::vector<DeviceRecord> RegistryRows() const;

    // --- SerialOwner: the port's notifications go to the link.
    void OnSerialNotify(unsigned message, std::intptr_t lParam) override;

    // The group tree's double click: the current group becomes `group`.
    void SelectGroup(const std::string &group);
    // The device list's click: the row's MAC and network address ("" for none).
    void SetSelectedDevice(const std::string &mac, const std::string &netAddr);
    // Double click in the group tree: the selected item's text becomes current.
    void OnGroupTreeDoubleClick();
    // Left (or right, before the context menu) click in the device list, after
    // the list's selection has followed the pointer; also every other move of
    // the list's highlighted row (keys, a drag, typing a name's start).
    void OnDeviceListClick();

    // The command's menu entry is enabled.
    bool IsCommandEnabled(int id) const;
    // Runs a command of the main window (a disabled one does nothing). The
    // window's own commands (exit, about, status bar) stay with the window.
    void OnCommand(int id);

    void OnDeleteDevice(); // 32804
    void OnClearLog();     // 32775
    // Closing the window (WM_CLOSE and 32778): asks; true when the window
    // may close (command mode left, every device marked offline; a box
    // first when some device changes could still not be written).
    bool OnClose();

    // Called when CommandStateChanged or the enabling rules may have changed.
    std::function<void()> onCommandStateChanged;

    // Status bar pane 1 (NetworkPaneText with the window's state), and the
    // call made with the new text whenever it changes.
    std::string Pane1Text() const;
    std::function<void(const std::string &)> onPane1Changed;

    Hooks hooks;

    // Those told what the core learns (NetworkObserver.h says what and
    // when), in the order added; adding one twice adds it once. Not owned:
    // each must be removed before it goes. Both may be called from within
    // an observer's event.
    void addObserver(NetworkObserver *observer);
    void removeObserver(NetworkObserver *observer);

    DeviceList &devices() { return m_devices; }
    GroupTree &groups() { return m_groups; }
    LogText &log() { return m_log; }
    CommLink &link() { return *m_link; }
    LinkState &linkState();
    const LinkState &linkState() const;
    Loop &loop() { return m_loop; }
    SerialPort &serial() { return m_serial; }
    CDbConnection &db() { return m_db; }
    Prompter &prompter() { return m_prompter; }
    const std::string &registryFile() const { return m_registryFile; }
    // Why the registry opened by OnCreate takes no write ("" when it does).
    const std::string &registryUnwritable() const { return m_registryUnwritable; }

    bool dbReady() const;
    const std::string &currentGroup() const { return m_strCurGroup; }

    // Fields of the main window that the management state reads and writes.
    bool m_bManageRequested = false;
    bool m_bCommandMode = false;
    std::string m_strSelMac;
    std::string m_strSelNetAddr;
    std::string m_strCurGroup;

private:
    bool commandMode() const;
    bool showStoredDevice(const DeviceRecord &record, bool inserted);
    std::vector<DeviceRecord> storedDevices(const std::string *onlyMac = nullptr) const;
    // Every row with the kept writes applied; `read` false: the registry
    // could not be read, and its rows as last read stand in. `keep`: a good
    // read is the one that stands in from now on.
    std::vector<DeviceRecord> listedDevices(bool &read, bool keep) const;
    void rereadLater();
    void pane1Changed();
    void notifyLeave();
    // Calls `event` on every observer in the list as the event began.
    template <class Event> void notify(Event &&event);
    bool listingWanted() const;
    bool queryAllReady() const;
    bool reconnecting() const { return hooks.reconnecting && hooks.reconnecting(); }
    void run(const std::function<void()> &hook) const {
        if (hook)
            hook();
    }

    Loop &m_loop;
    SerialPort &m_serial;
    CDbConnection &m_db;
    Prompter &m_prompter;
    std::string m_registryFile;
    std::string m_registryUnwritable;
    DeviceList m_devices;
    GroupTree m_groups;
    LogText m_log;
    std::unique_ptr<CommLink> m_link;
    // The list holds the registry's rows for m_listedGroup as of its last
    // reload, changed since only in ways it keeps track of.
    bool m_rowsFromRegistry = false;
    std::string m_listedGroup;
    unsigned m_clearsAtReload = 0;
    std::optional<bool> m_blankEdgedMacs; // the registry holds such MACs (unknown: not asked)
    // A new device's row reads back as it was written (unknown: not asked).
    std::optional<bool> m_insertsReadAsWritten;
    std::size_t m_reportedSeen = 0; // size of the set of reported MACs at the last report
    std::string m_pane1;
    // Removal while an event is handed out leaves a null in its place,
    // dropped when the last event in progress is over.
    std::vector<NetworkObserver *> m_observers;
    unsigned m_notifying = 0;
    bool m_observerRemoved = false;
    // Every MAC of the registry, kept for the observers that want it (unset:
    // not read yet).
    std::optional<std::vector<std::string>> m_registryMacs;
    // The registry's rows as last read in full, for while it cannot be read.
    mutable std::optional<std::vector<DeviceRecord>> m_lastListing;
    bool m_rereading = false;       // timer 13 runs: the last reload could not read the registry
    bool m_wasReconnecting = false; // the state waited for a lost adapter at its last change
};

} // namespace nw
