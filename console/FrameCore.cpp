#include "console/FrameCore.h"

#include "link/CommLink.h"
#include "platform/Loop.h"
#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "console/NetworkPane.h"

#include <algorithm>

namespace nw {

FrameCore::FrameCore(Loop &loop, SerialPort &serial, CDbConnection &db, Prompter &prompter,
                     std::string registryFile)
    : m_loop(loop), m_serial(serial), m_db(db), m_prompter(prompter),
      m_registryFile(std::move(registryFile)),
      m_link(std::make_unique<CommLink>(loop, serial, db, *this)) {
    m_devices.setReportedSet(&m_link->state().m_reportedSet);
}

FrameCore::~FrameCore() {
    if (m_rereading)
        m_loop.killTimer(TIMER_REGISTRY_REREAD);
    m_serial.SetOwner(nullptr);
}

template <class Event> void FrameCore::notify(Event &&event) {
    // By index and up to the size the event began with: an observer may add
    // or remove observers from within its event.
    ++m_notifying;
    const std::size_t count = m_observers.size();
    for (std::size_t i = 0; i < count; ++i)
        if (NetworkObserver *o = m_observers[i])
            event(*o);
    if (--m_notifying == 0 && m_observerRemoved) {
        m_observerRemoved = false;
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), nullptr),
                          m_observers.end());
    }
}

LinkState &FrameCore::linkState() {
    return m_link->state();
}
const LinkState &FrameCore::linkState() const {
    return m_link->state();
}

bool FrameCore::dbReady() const {
    return linkState().m_bDbReady != 0;
}

void FrameCore::OnCreate() {
    m_serial.SetOwner(this);
    m_db.Close();
    if (sql::ConnectRegistry(m_db, m_registryFile) < 0) {
        m_prompter.message(frame::kRegistryMissing);
        linkState().m_bDbReady = 0;
        return;
    }
    linkState().m_bDbReady = 1;
    for (const std::string &group : sql::SelectGroups(m_db))
        m_groups.AddGroupItem(group);
    linkState().m_bQueryAllReady = false;
    SelectFirstGroup();
    ReloadDeviceList();
    CommandStateChanged();
    // A file the console may read but not write (another user's, replaced
    // while open, in a folder where its journal cannot be made) would lose
    // every change it makes: said once, now, rather than at the first report.
    m_registryUnwritable = regwrite::Unwritable(m_db);
    if (!m_registryUnwritable.empty())
        AppendLog(regwrite::UnwritableLog(m_registryUnwritable));
}

void FrameCore::AppendLog(std::string_view text) {
    m_log.AppendLog(text, true);
}

int FrameCore::UpdateFromReport(const DeviceRecord &record, int mode) {
    // The handler enters each MAC in the set before it asks for its row: a
    // set that shrank was emptied for a new sweep.
    const std::size_t reported = linkState().m_reportedSet.size();
    if (reported < m_reportedSeen)
        m_devices.BeginSweep();
    m_reportedSeen = reported;
    const int r = m_devices.UpdateFromReport(record, mode);
    pane1Changed();
    notify([&](NetworkObserver &o) { o.onReport(record, mode); });
    return r;
}

int FrameCore::MarkOffline(const std::string &mac, const std::string &netAddr, int mode) {
    const int r = m_devices.MarkOffline(mac, netAddr, mode);
    pane1Changed();
    notify([&](NetworkObserver &o) { o.onMarkedOffline(mac, netAddr, mode); });
    return r;
}

void FrameCore::MarkByReportedSet(const std::map<std::string, int> &reported) {
    m_devices.MarkByReportedSet(reported);
    pane1Changed();
    notify([&](NetworkObserver &o) { o.onSweepEnded(reported); });
    if (m_observers.empty())
        return;
    // The observers see the whole registry, not just the group on screen:
    // its MACs as the last reload read them, with the devices reports added
    // since. (Every other change to the registry ends in a reload.)
    // (A registry that cannot be read now lists nothing: nobody is taken
    // for deleted, and it is read again at the next sweep's end.)
    if (!m_registryMacs && m_db.IsOpen() && listingWanted()) {
        bool read = false;
        std::vector<DeviceRecord> all = listedDevices(read, false);
        if (read) {
            m_registryMacs.emplace();
            m_registryMacs->reserve(all.size());
            for (DeviceRecord &r : all)
                m_registryMacs->push_back(std::move(r.strIEEEAddr));
        }
    }
    static const std::vector<std::string> none;
    const std::vector<std::string> &listed = m_registryMacs ? *m_registryMacs : none;
    notify([&](NetworkObserver &o) { o.onSweepMarked(reported, listed); });
}

void FrameCore::ReportsHandled() {
    notify([](NetworkObserver &o) { o.onReportsHandled(); });
}

bool FrameCore::listingWanted() const {
    return std::any_of(m_observers.begin(), m_observers.end(),
                       [](const NetworkObserver *o) { return o && o->wantsListing(); });
}

void FrameCore::addObserver(NetworkObserver *observer) {
    if (observer &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void FrameCore::removeObserver(NetworkObserver *observer) {
    if (!observer)
        return;
    const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end())
        return;
    if (m_notifying == 0) {
        m_observers.erase(it);
        return;
    }
    // An event is being handed out: the list keeps its places until it is over.
    *it = nullptr;
    m_observerRemoved = true;
}

void FrameCore::notifyLeave() {
    notify([](NetworkObserver &o) { o.onLeave(); });
}

// What a reload reads of the registry: its rows, with the writes it could
// not take yet applied, so the list shows every report made.
std::vector<DeviceRecord> FrameCore::storedDevices(const std::string *onlyMac) const {
    std::vector<DeviceRecord> rows =
        onlyMac ? sql::SelectDevice(m_db, *onlyMac) : sql::SelectDevices(m_db);
    m_link->registry().ApplyPending(rows, onlyMac);
    return rows;
}

std::vector<DeviceRecord> FrameCore::listedDevices(bool &read, bool keep) const {
    std::vector<DeviceRecord> rows = sql::SelectDevices(m_db, &read);
    if (read && keep)
        m_lastListing = rows;
    else if (m_lastListing)
        rows = *m_lastListing;
    m_link->registry().ApplyPending(rows, nullptr);
    return rows;
}

std::vector<DeviceRecord> FrameCore::RegistryRows() const {
    if (!m_db.IsOpen())
        return {};
    bool read = false;
    return listedDevices(read, false);
}

// Another program holds the registry (a file the console could not switch to
// its log keeps a lock that shuts readers out too): the list shows its rows
// as last read, with every change made since, and reads them again every
// 2 s until it can.
void FrameCore::rereadLater() {
    if (m_rereading)
        return;
    m_rereading = true;
    AppendLog(
        FormatText(NW_TRANSLATE_NOOP("Nodewarden", "注册表暂时无法读取(%1)，设备列表稍后重读"),
                   {m_db.LastError()}));
    m_loop.setTimer(TIMER_REGISTRY_REREAD, 2000, [this] { ReloadDeviceList(); });
}

void FrameCore::ReloadDeviceList() {
    // The kept writes count: the list and the observer see what was reported.
    bool read = true;
    std::vector<DeviceRecord> all = m_db.IsOpen() ? listedDevices(read, true) : storedDevices();
    if (!read) {
        // Not an empty registry: the observers keep what they were told
        // last, and the list is not taken for the registry's until read.
        rereadLater();
        m_devices.Reload(std::move(all), m_strCurGroup);
        m_rowsFromRegistry = false;
        m_listedGroup = m_strCurGroup;
        m_clearsAtReload = m_devices.clearCount();
        pane1Changed();
        return;
    }
    if (m_rereading) {
        m_rereading = false;
        m_loop.killTimer(TIMER_REGISTRY_REREAD);
        AppendLog(Text(NW_TRANSLATE_NOOP("Nodewarden", "注册表已可读取，设备列表已重读")));
    }
    // The observers hear of every device, whatever group the list shows.
    if (m_db.IsOpen())
        notify([&](NetworkObserver &o) { o.onRegistryRead(all); });
    m_registryMacs.reset();
    if (m_db.IsOpen() && listingWanted()) {
        m_registryMacs.emplace();
        m_registryMacs->reserve(all.size());
        for (const DeviceRecord &r : all)
            m_registryMacs->push_back(r.strIEEEAddr);
    }
    m_devices.Reload(std::move(all), m_strCurGroup);
    m_rowsFromRegistry = m_db.IsOpen();
    m_listedGroup = m_strCurGroup;
    m_clearsAtReload = m_devices.clearCount();
    m_blankEdgedMacs.reset();
    m_insertsReadAsWritten.reset();
    pane1Changed();
}

void FrameCore::ReportStored(const DeviceRecord &record, int found, long result, bool inserted) {
    if (inserted && m_registryMacs)
        m_registryMacs->push_back(record.strIEEEAddr);
    if (found == DeviceList::kFoundAddrChanged || found == DeviceList::kFoundSame) {
        // The update did not land on one row: what the registry holds for the
        // MAC's rows is no longer what the list assumed.
        if (result != 1)
            m_devices.MarkMacDirty(record.strIEEEAddr);
        return;
    }
    if (found != DeviceList::kNotFound)
        return;
    if (!showStoredDevice(record, inserted))
        ReloadDeviceList();
    m_devices.UpdateFromReport(record, 1);
    pane1Changed();
}

// What a reload would leave after the insert, done to the rows it would
// change. The list was filled from the registry and has since changed only
// through reports, time-outs and the end-of-sweep marking, each of which
// marked its row dirty where it may differ from the registry; the insert
// added at most one row, at the end of the table. Anything else (a MAC with
// blanks that the registry's reader trims away, two rows of one MAC, a table
// that keeps values otherwise than they are written or rows in another
// order, a registry that cannot be read) answers false, and the caller
// reloads.
bool FrameCore::showStoredDevice(const DeviceRecord &record, bool inserted) {
    if (!m_rowsFromRegistry || m_listedGroup != m_strCurGroup ||
        m_clearsAtReload != m_devices.clearCount() || !m_db.IsOpen())
        return false;
    // A row read from a key with blanks at an end shows another MAC than its
    // key, and a report of the MAC it shows updates another row. (This and
    // the table's layout are asked once per reload, at the first insert
    // after it.)
    if (!m_blankEdgedMacs)
        m_blankEdgedMacs = sql::CountBlankEdgedMacs(m_db) != 0;
    if (*m_blankEdgedMacs)
        return false;
    // The rows a report changed are marked dirty only where they show
    // something else than the report wrote: in a table that changes what it
    // is given (a NetAddr column typed INTEGER), what it wrote is not what a
    // reload reads.
    if (!m_insertsReadAsWritten)
        m_insertsReadAsWritten = sql::InsertedRowsReadAsWritten(m_db);
    if (!*m_insertsReadAsWritten)
        return false;
    const auto listed = [this](const DeviceRecord &r) {
        return r.strGroupName == m_listedGroup || r.strGroupName == kUnknown;
    };
    for (int i : m_devices.TakeDirtyRows()) {
        const std::string &mac = m_devices.cell(i, COL_MAC);
        const std::vector<DeviceRecord> stored = storedDevices(&mac);
        if (stored.size() != 1 || stored[0].strIEEEAddr != mac || !listed(stored[0]) ||
            m_devices.CountMac(mac) != 1)
            return false;
        m_devices.ResetRow(i, stored[0]);
    }
    // A new device, written as the record holds it: where the MAC has
    // nothing for the reader to trim, its row is the record, and reading it
    // back would only say so.
    if (inserted) {
        const std::string &mac = record.strIEEEAddr;
        const bool plain = !mac.empty() && std::all_of(mac.begin(), mac.end(),
                                                       [](char c) { return c > ' ' && c < 0x7f; });
        if (plain && TrimBlanks(record.strNetAddr) == record.strNetAddr &&
            record.strDeviceName == kUnknown && record.strGroupName == kUnknown) {
            if (m_devices.CountMac(mac) != 0)
                return false;
            m_devices.AddDevice(record);
            return true;
        }
    }
    const std::vector<DeviceRecord> stored = storedDevices(&record.strIEEEAddr);
    if (stored.empty())
        return true; // nothing was stored: a reload shows the same rows
    if (stored.size() != 1)
        return false;
    if (!listed(stored[0]))
        return true; // known under another group: still not listed
    // Listed now, yet the report found no row: a new device, last in the table.
    if (stored[0].strIEEEAddr != record.strIEEEAddr || m_devices.CountMac(record.strIEEEAddr) != 0)
        return false;
    m_devices.AddDevice(stored[0]);
    return true;
}

void FrameCore::SelectFirstGroup() {
    m_groups.SelectFirstGroup(m_strCurGroup);
}

void FrameCore::CommandStateChanged() {
    // The management state empties the set of reported MACs as a sweep
    // begins (and on entering and leaving) and then says so here.
    if (linkState().m_reportedSet.empty()) {
        m_devices.BeginSweep();
        m_reportedSeen = 0;
    }
    pane1Changed();
    // A lost adapter marks every device offline as leaving does: those who
    // keep the network's story hear it as a leave (no device dropped out).
    const bool waiting = reconnecting();
    if (waiting && !m_wasReconnecting)
        notifyLeave();
    m_wasReconnecting = waiting;
    if (onCommandStateChanged)
        onCommandStateChanged();
    notify([](NetworkObserver &o) { o.onCommandStateChanged(); });
}

void FrameCore::SweepStarted() {
    notify([](NetworkObserver &o) { o.onSweepStarted(); });
}

void FrameCore::DataFrameReceived(std::string_view address, std::string_view data) {
    notify([&](NetworkObserver &o) { o.onDataFrame(address, data); });
}

void FrameCore::RegistryStateChanged() {
    pane1Changed();
}

std::string FrameCore::Pane1Text() const {
    // Changes the file could not take are the operator's to know of first:
    // they are lost if the console ends before the file takes them.
    if (m_link->registry().Failing())
        return Text(regwrite::kFailingStatus);
    if (hooks.linkStatusText) {
        std::string lost = hooks.linkStatusText();
        if (!lost.empty())
            return lost;
    }
    return NetworkPaneText(m_devices, commandMode(), linkState().m_bQueryAllReady);
}

void FrameCore::pane1Changed() {
    std::string text = Pane1Text();
    if (text == m_pane1)
        return;
    m_pane1 = std::move(text);
    if (onPane1Changed)
        onPane1Changed(m_pane1);
}

void FrameCore::OnSerialNotify(unsigned message, std::intptr_t lParam) {
    m_link->OnSerialNotify(message, lParam);
}

void FrameCore::SelectGroup(const std::string &group) {
    m_strCurGroup = group;
    ReloadDeviceList();
}

void FrameCore::SetSelectedDevice(const std::string &mac, const std::string &netAddr) {
    m_strSelMac = mac;
    m_strSelNetAddr = netAddr;
}

void FrameCore::OnGroupTreeDoubleClick() {
    std::string group;
    if (m_groups.DoubleClickGroup(group))
        SelectGroup(group);
}

void FrameCore::OnDeviceListClick() {
    std::string mac, netAddr;
    m_devices.ClickTexts(mac, netAddr);
    SetSelectedDevice(mac, netAddr);
}

bool FrameCore::commandMode() const {
    return hooks.commandMode ? hooks.commandMode() : m_bCommandMode;
}

bool FrameCore::queryAllReady() const {
    return hooks.queryAllReady ? hooks.queryAllReady() : linkState().m_bQueryAllReady;
}

bool FrameCore::IsCommandEnabled(int id) const {
    switch (id) {
    case ID_ENTER_COMM_MANAGE:
        return !commandMode() && !reconnecting();
    case ID_EXIT_COMM_MANAGE:
        return commandMode() || reconnecting();
    case ID_SEND_DATA:
    case ID_QUERY_BY_MAC:
    case ID_QUERY_BY_NETADDR:
        return commandMode();
    case ID_QUERY_ALL:
        return queryAllReady();
    default:
        return true;
    }
}

void FrameCore::OnCommand(int id) {
    if (!IsCommandEnabled(id))
        return;
    switch (id) {
    case ID_ENTER_COMM_MANAGE:
        run(hooks.enterCommManage);
        break;
    case ID_EXIT_COMM_MANAGE:
        run(hooks.exitCommManage);
        notifyLeave();
        break;
    case ID_CLEAR_LOG:
        OnClearLog();
        break;
    case ID_SEND_DATA:
        run(hooks.sendData);
        break;
    case ID_ADD_DEVICE:
        run(hooks.addDevice);
        break;
    case ID_MODIFY_DEVICE:
        run(hooks.modifyDevice);
        break;
    case ID_DELETE_DEVICE:
        OnDeleteDevice();
        break;
    case ID_GROUP_MANAGER:
        run(hooks.groupManager);
        break;
    case ID_COMM_SETTINGS:
        run(hooks.commSettings);
        break;
    case ID_BRIDGE_SETTINGS:
        run(hooks.bridgeSettings);
        break;
    case ID_QUERY_BY_MAC:
        run(hooks.queryByMac);
        break;
    case ID_QUERY_BY_NETADDR:
        run(hooks.queryByNetAddr);
        break;
    case ID_QUERY_ALL:
        run(hooks.queryAll);
        break;
    default:
        break;
    }
    CommandStateChanged();
}

void FrameCore::OnDeleteDevice() {
    std::string mac, name, netAddr, group;
    if (!m_devices.GetSelectedDevice(mac, name, netAddr, group)) {
        m_prompter.message(frame::kSelectToDelete, frame::kHintCaption);
        return;
    }
    if (m_prompter.question(frame::kConfirmDelete, frame::kConfirmCaption) != Answer::Yes)
        return;
    if (!dbReady())
        return;
    if (m_link->registry().Write(PendingWrite::Delete(mac)) == -1) {
        m_prompter.message(frame::kDeleteFailed, frame::kHintCaption);
        return;
    }
    ReloadDeviceList();
    m_prompter.message(frame::kDeleteDone, frame::kHintCaption);
}

void FrameCore::OnClearLog() {
    m_log.Clear();
}

bool FrameCore::OnClose() {
    if (m_prompter.question(frame::kConfirmExit, frame::kExitCaption, BoxIcon::Question) !=
        Answer::Yes)
        return false;
    if (commandMode() || reconnecting())
        run(hooks.exitCommManage);
    RegistryWriter &registry = m_link->registry();
    registry.MarkAllOffline();
    // One more try for what the file would not take; what it still will not
    // take is lost with the console, and the operator is told so.
    if (registry.PendingCount() != 0 && !registry.Retry())
        m_prompter.message(regwrite::CloseLostText(registry.PendingCount(), registry.Reason()),
                           regwrite::kCloseCaption);
    notifyLeave();
    return true;
}

} // namespace nw
