#include "shell/logic/FrameCore.h"

#include "link/CommLink.h"
#include "platform/Prompter.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"

namespace nw {

FrameCore::FrameCore(Loop &loop, SerialPort &serial, CDbConnection &db, Prompter &prompter,
                     std::string registryFile)
    : m_loop(loop), m_serial(serial), m_db(db), m_prompter(prompter),
      m_registryFile(std::move(registryFile)),
      m_link(std::make_unique<CommLink>(loop, serial, db, *this)) {}

FrameCore::~FrameCore() {
    m_serial.SetOwner(nullptr);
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
}

void FrameCore::AppendLog(std::string_view text) {
    m_log.AppendLog(text, true);
}

int FrameCore::UpdateFromReport(const DeviceRecord &record, int mode) {
    return m_devices.UpdateFromReport(record, mode);
}

int FrameCore::MarkOffline(const std::string &mac, const std::string &netAddr, int mode) {
    return m_devices.MarkOffline(mac, netAddr, mode);
}

void FrameCore::MarkByReportedSet(const std::map<std::string, int> &reported) {
    m_devices.MarkByReportedSet(reported);
}

void FrameCore::ReloadDeviceList() {
    m_devices.Reload(sql::SelectDevices(m_db), m_strCurGroup);
}

void FrameCore::SelectFirstGroup() {
    m_groups.SelectFirstGroup(m_strCurGroup);
}

void FrameCore::CommandStateChanged() {
    if (onCommandStateChanged)
        onCommandStateChanged();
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
    if (sql::DeleteDevice(m_db, mac) == -1) {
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
    sql::MarkAllOffline(m_db);
    return true;
}

} // namespace nw
