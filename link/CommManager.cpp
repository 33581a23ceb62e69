#include "link/CommManager.h"

#include "link/Commands.h"
#include "link/LineSettings.h"
#include "link/LinkHost.h"
#include "link/OpenFailure.h"
#include "platform/Loop.h"
#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "registry/Statements.h"

#include <climits>
#include <cstring>

namespace nw {

namespace manage {

namespace {
std::string portText(const std::string &com, const std::string &device) {
    return device.empty() ? com : com + "(" + device + ")";
}
} // namespace

std::string PortLostLog(const std::string &com, const std::string &device) {
    return FormatText(
        NW_TRANSLATE_NOOP("Nodewarden", "串口%1已断开，所有设备标记为离线，等待设备重新接入"),
        {portText(com, device)});
}
std::string PortLostIdleLog(const std::string &com, const std::string &device) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "串口%1已断开"), {portText(com, device)});
}
std::string PortReopenFailedLog(const std::string &com, const std::string &device) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "串口%1已重新接入，但暂时无法打开，稍后重试"),
                      {portText(com, device)});
}
std::string PortBackLog(const std::string &com, const std::string &device) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "串口%1已恢复连接，重新查询所有设备"),
                      {portText(com, device)});
}
std::string WaitingStatus(const std::string &com) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "%1已断开，等待重新接入"), {com});
}
std::string ReconnectingStatus(const std::string &com) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "%1已重新接入，正在连接协调器"), {com});
}

} // namespace manage

CommManager::CommManager(CommLink &link, Prompter &prompter, bool &manageRequested,
                         bool &commandMode, std::string registryFile)
    : m_link(link), m_state(link.state()), m_loop(link.loop()), m_serial(link.serial()),
      m_prompter(prompter), m_registryFile(std::move(registryFile)),
      m_bManageRequested(manageRequested), m_bCommandMode(commandMode) {
    m_link.SetPortLostHandler([this] { OnPortLost(); });
}

CommManager::~CommManager() {
    m_link.SetPortLostHandler(nullptr);
    m_alive.reset();
    for (int id :
         {TIMER_ESCAPE_REPEAT, TIMER_LINK_CHECK, TIMER_SWEEP, TIMER_SWEEP_END, TIMER_PORT_RETURN})
        m_loop.killTimer(id);
}

// --- helpers ---------------------------------------------------------------

void CommManager::setTimer(int id, int periodMs) {
    m_loop.setTimer(id, periodMs, [this, alive = std::weak_ptr<int>(m_alive), id] {
        if (alive.lock())
            OnTimer(id);
    });
}

void CommManager::after(int ms, std::function<void()> fn) {
    m_loop.after(ms, [alive = std::weak_ptr<int>(m_alive), fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

void CommManager::waitEvent(int timeoutMs, std::function<void(bool)> fn) {
    m_state.m_hCmdEvent.waitAsync(
        timeoutMs, [alive = std::weak_ptr<int>(m_alive), fn = std::move(fn)](bool signalled) {
            if (alive.lock())
                fn(signalled);
        });
}

void CommManager::expectReplies(int count, int withinMs) {
    m_link.ExpectReplies(count, withinMs);
}

bool CommManager::AwaitingReply() const {
    return m_state.m_hCmdEvent.waiting() > 0 || m_link.RepliesDue() || m_link.LineWanted();
}

// The step runs once no frame from outside holds the line, and only in the
// session it was asked for: a query or a leave the operator gave while a
// frame waited has nothing to do in a state entered again since.
void CommManager::whenLineFree(std::function<void()> step) {
    m_link.WhenLineFree(
        [this, alive = std::weak_ptr<int>(m_alive), session = m_session, step = std::move(step)] {
            if (alive.lock() && session == m_session)
                step();
        });
}

void CommManager::closePort() {
    m_serial.Close();
    m_link.PortClosed();
}

void CommManager::changed() {
    m_link.host().CommandStateChanged();
}

std::optional<int> CommManager::SweepPeriodMs(std::int32_t minutes) {
    if (minutes <= 0)
        return std::nullopt;
    const std::int64_t ms = static_cast<std::int64_t>(minutes) * 60 * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::optional<CommManager::OpenSettings> CommManager::readSettings() {
    int rows = 0;
    auto stored = sql::SelectTransSet(m_link.db(), &rows);
    if (!stored || rows == 0) {
        m_prompter.message(manage::kNoSettings, manage::kHintCaption);
        return std::nullopt;
    }
    auto line = lineSettingsFromTexts(stored->COMNumb, stored->Baudrate, stored->Databit);
    if (!line) {
        m_prompter.message(manage::kBadPortName, manage::kHintCaption);
        return std::nullopt;
    }
    return OpenSettings{*line, stored->QueryInterval};
}

bool CommManager::openPort(const LineSettings &line) {
    if (m_serial.Open(line.port, line.baud, line.byteSize, line.parity, line.stopBits))
        return true;
    LogOpenFailure(m_link.host(), m_serial);
    m_prompter.message(manage::kOpenFailed, manage::kErrorCaption);
    return false;
}

void CommManager::writeEscape() {
    m_serial.PurgeAndWrite(cmd::kEscape.data(), 3);
}

void CommManager::startSweepTimer(std::int32_t minutes) {
    if (auto period = SweepPeriodMs(minutes)) {
        setTimer(TIMER_SWEEP, *period);
    } else {
        m_loop.killTimer(TIMER_SWEEP);
        m_link.host().AppendLog(manage::kNoAutoSweep);
    }
}

// --- entering ----------------------------------------------------------------

void CommManager::OnEnterCommManage() {
    if (m_bManageRequested)
        return;
    if (!m_state.m_bDbReady && sql::ConnectRegistry(m_link.db(), m_registryFile) < 0) {
        m_prompter.message(manage::kFileMissing, manage::kHintCaption);
        return;
    }
    auto settings = readSettings();
    if (!settings)
        return; // nothing opened, nothing changed
    closeBeforeReopen();
    if (!openPort(settings->line))
        return;
    notePortOpened(settings->line.port);
    m_entered = settings;
    m_bManageRequested = true;
    startEscaping();
}

// A new session on the port just opened: timer 8 from now, the escape
// worker's first step at once, nobody heard from yet.
void CommManager::startEscaping() {
    const unsigned session = ++m_session;
    startSweepTimer(m_entered->interval);
    m_loop.killTimer(TIMER_ESCAPE_REPEAT);
    m_state.m_recvLen = 0;
    enterEscapes(session, 0);
    m_state.m_reportedSet.clear();
    changed();
}

// The reader thread of the old port must be gone before the device is
// opened again.
void CommManager::closeBeforeReopen() {
    if (!m_serial.IsOpen())
        return;
    closePort();
    m_loop.sleep(manage::kReopenSleepMs);
}

// The coordinator wants a pause before and after "+++" to see it as an
// escape rather than data: four of them, 150 then 200 ms apart, before the
// repeat timer takes over.
void CommManager::enterEscapes(unsigned session, int sent) {
    if (session != m_session)
        return; // left (or the adapter lost) meanwhile: these escapes are nobody's now
    writeEscape();
    ++sent;
    const int gap = sent == 1 ? manage::kEscapeFirstGapMs : manage::kEscapeGapMs;
    after(gap, [this, session, sent] {
        if (sent < 4)
            enterEscapes(session, sent);
        else
            enterWait(session);
    });
}

void CommManager::enterWait(unsigned session) {
    if (session != m_session || !m_bManageRequested) {
        // Withdrawn (settings command) while the escapes went out: end as a
        // released worker would, without starting the repeat.
        if (session == m_session)
            m_loop.killTimer(TIMER_ESCAPE_REPEAT);
        return;
    }
    setTimer(TIMER_ESCAPE_REPEAT, manage::kEscapeRepeatMs);
    m_state.beginCommand(CMD_ESCAPE);
    waitEvent(-1, [this, session](bool signalled) { enterAnswered(session, signalled); });
}

void CommManager::enterAnswered(unsigned session, bool signalled) {
    if (session != m_session)
        return; // a later enter owns the repeat timer now
    m_loop.killTimer(TIMER_ESCAPE_REPEAT);
    if (!signalled) {
        m_bCommandMode = false;
        changed();
        return;
    }
    if (!m_bManageRequested)
        return; // released by the settings command
    after(manage::kAfterEscapeMs, [this, session] { enterCommandMode(session); });
}

void CommManager::enterCommandMode(unsigned session) {
    if (session != m_session || !m_bManageRequested)
        return;
    endDeferredSweep();
    m_bCommandMode = true;
    m_state.m_recvLen = 0;
    setTimer(TIMER_LINK_CHECK, manage::kLinkCheckPeriodMs);
    m_state.m_bQueryAllReady = false;
    // The first sweep. The state is left as the escape left it (-1), so the
    // coordinator's "OK" is not logged; its reports are handled as always.
    expectReplies(1, manage::kSweepReplyWaitMs);
    m_link.SendCommand(cmd::kQueryAll);
    m_state.m_reportedSet.clear();
    setTimer(TIMER_SWEEP_END, manage::kSweepEndMs);
    m_link.host().SweepStarted();
    if (m_reconnect == Reconnect::Escaping) {
        m_link.host().AppendLog(manage::PortBackLog(comName(), m_portDevice));
        m_reconnect = Reconnect::None;
        m_statusText.clear();
    }
    changed();
}

// --- leaving -----------------------------------------------------------------

void CommManager::OnExitCommManage() {
    m_loop.killTimer(TIMER_ESCAPE_REPEAT);
    m_loop.killTimer(TIMER_LINK_CHECK);
    m_loop.killTimer(TIMER_SWEEP);
    endReconnect();
    // Whatever the state had under way (escapes after a reconnect among
    // them) belongs to the state that is being left. The leave command
    // waits for a frame from outside that is still out: its reply is that
    // request's answer.
    const unsigned session = ++m_session;
    whenLineFree([this, session] { startLeave(session); });
    m_bManageRequested = false;
    m_state.m_bQueryAllReady = false;
    m_link.registry().MarkAllOffline();
    m_state.m_reportedSet.clear();
    m_link.host().SelectFirstGroup();
    m_link.host().ReloadDeviceList();
    m_bCommandMode = false;
    changed();
    m_loop.sleep(manage::kLeaveSleepMs);
}

void CommManager::startLeave(unsigned session) {
    m_state.beginCommand(CMD_LEAVE);
    m_loop.killTimer(TIMER_ESCAPE_REPEAT);
    m_link.SendCommand(cmd::kLeave);
    waitEvent(manage::kLeaveWaitMs, [this, session](bool signalled) {
        if (!signalled)
            return; // no answer: the port stays open until the next enter
        after(manage::kLeaveCloseDelayMs, [this, session] {
            // An enter made since then owns the port: its escape's "OK" is
            // no answer to this leave.
            if (session != m_session || m_bManageRequested)
                return;
            // The dispatcher's mark first: a fragment kept after the "OK"
            // may have taken the start of the buffer since.
            const bool ok =
                m_state.m_bLeaveOk || std::strstr(m_state.m_recvBuf, cmd::kReplyOk.data());
            if (ok && m_serial.IsOpen())
                closePort();
        });
    });
}

// --- timers --------------------------------------------------------------------

void CommManager::OnTimer(int id) {
    switch (id) {
    case TIMER_ESCAPE_REPEAT:
        writeEscape();
        break;
    case TIMER_LINK_CHECK:
        whenLineFree([this] { linkCheckDue(); });
        break;
    case TIMER_SWEEP:
        OnQueryAll();
        break;
    case TIMER_SWEEP_END:
        sweepTimeUp();
        break;
    case TIMER_PORT_RETURN:
        checkPortReturned();
        break;
    default:
        break;
    }
}

void CommManager::linkCheckDue() {
    // A sweep of a large network outlasts the two minutes, and every
    // periodic sweep begins next to a check. Its reports say the
    // coordinator answers; emptying the buffer and purging the port for
    // "AT+VER" would throw away those not yet handled. The next period
    // checks again.
    if (m_link.lastReportMs() >= 0 &&
        m_loop.nowMs() - m_link.lastReportMs() < manage::kLinkCheckQuietMs)
        return;
    m_state.m_recvLen = 0;
    m_state.m_cmdState = CMD_LINK_CHECK;
    startLinkCheck(m_session);
}

void CommManager::startLinkCheck(unsigned session) {
    m_state.beginCommand(CMD_LINK_CHECK);
    expectReplies(2, manage::kLinkCheckGapMs + manage::kLinkCheckWaitMs);
    m_link.SendCommand(cmd::kVersion);
    after(manage::kLinkCheckGapMs, [this, session] {
        m_link.SendCommand(cmd::kVersion);
        waitEvent(manage::kLinkCheckWaitMs, [this, session](bool signalled) {
            if (signalled)
                return;
            // A check that outlived its session (left, or left and entered
            // again) has nothing to report about the link of today.
            if (session != m_session || !m_bCommandMode)
                return;
            m_loop.killTimer(TIMER_LINK_CHECK);
            // Shown once: the check is not repeated. Command mode, the
            // periodic sweep and the rest go on.
            m_prompter.message(manage::kLinkLost);
        });
    });
}

// --- sweeps ----------------------------------------------------------------------

void CommManager::OnQueryAll() {
    whenLineFree([this] { queryAll(); });
}

void CommManager::queryAll() {
    // The adapter is gone: there is nothing to open until it is back, and a
    // box per attempt would pile up in front of nobody.
    if (m_reconnect == Reconnect::Waiting)
        return;
    if (!m_serial.IsOpen()) {
        auto settings = readSettings();
        if (!settings || !openPort(settings->line))
            return;
        notePortOpened(settings->line.port);
    }
    endDeferredSweep();
    m_state.beginCommand(CMD_QUERY_ALL);
    expectReplies(1, manage::kSweepReplyWaitMs);
    m_link.SendCommand(cmd::kQueryAll);
    m_state.m_reportedSet.clear();
    m_state.m_bQueryAllReady = false;
    setTimer(TIMER_SWEEP_END, manage::kSweepEndMs);
    m_link.host().SweepStarted();
    changed();
}

// At 115 200 baud a coordinator gets through some 340 reports a second, so
// the reports of a network beyond about 23 000 nodes are still on their way
// when the sweep's time is up. Marking then would show "离线" for devices
// about to report; the marking waits until the line has been quiet for
// kSweepQuietMs instead, looking again when that much time has passed since
// the last report.
void CommManager::sweepTimeUp() {
    const std::int64_t last = m_link.lastReportMs();
    const std::int64_t quietFor = last < 0 ? manage::kSweepQuietMs : m_loop.nowMs() - last;
    if (quietFor < manage::kSweepQuietMs) {
        m_sweepEndDeferred = true;
        setTimer(TIMER_SWEEP_END, static_cast<int>(manage::kSweepQuietMs - quietFor));
        return;
    }
    endSweep();
}

void CommManager::endSweep() {
    m_sweepEndDeferred = false;
    m_link.host().MarkByReportedSet(m_state.m_reportedSet);
    m_state.m_bQueryAllReady = true;
    m_loop.killTimer(TIMER_SWEEP_END);
    changed();
}

// A sweep still waiting for its reports to stop ends before the next one
// begins, with what it heard.
void CommManager::endDeferredSweep() {
    if (m_sweepEndDeferred)
        endSweep();
}

// --- single-device queries ---------------------------------------------------------

void CommManager::OnQueryByMac(const std::string &mac) {
    startQueryOne(CMD_QUERY_MAC, cmd::QueryByMac(mac), mac, {});
}

void CommManager::OnQueryByNetAddr(const std::string &netAddr) {
    startQueryOne(CMD_QUERY_NET, cmd::QueryByNetAddr(netAddr), {}, netAddr);
}

void CommManager::startQueryOne(std::int8_t state, std::string command, std::string mac,
                                std::string netAddr) {
    whenLineFree([this, state, command = std::move(command), mac = std::move(mac),
                  netAddr = std::move(netAddr)]() mutable {
        queryOne(state, std::move(command), std::move(mac), std::move(netAddr));
    });
}

void CommManager::queryOne(std::int8_t state, std::string command, std::string mac,
                           std::string netAddr) {
    m_state.beginCommand(state);
    // Its "OK" comes before the report the wait below is for.
    expectReplies(1, manage::kQueryOneWaitMs);
    m_link.SendCommand(command);
    // The row marked on a time-out is the one queried, even if the operator
    // has clicked another row in the meantime.
    waitEvent(manage::kQueryOneWaitMs,
              [this, mac = std::move(mac), netAddr = std::move(netAddr), state](bool signalled) {
                  if (!signalled)
                      m_link.host().MarkOffline(mac, netAddr, state == CMD_QUERY_MAC ? 1 : 2);
              });
}

// --- settings --------------------------------------------------------------------------

void CommManager::OnCommSettings(const std::function<void()> &showDialog) {
    if (m_bCommandMode || Reconnecting()) {
        m_prompter.message(manage::kLeaveFirst, manage::kHintCaption);
        return;
    }
    if (showDialog)
        showDialog();
    // Whatever the dialog answered, a request still waiting for the escape is
    // withdrawn: the pulse releases the waiting escape, which then finds no
    // request and stops the repeat.
    m_bManageRequested = false;
    m_state.m_recvLen = 0;
    m_state.m_hCmdEvent.set();
    m_state.m_hCmdEvent.reset();
    m_state.m_cmdState = CMD_NONE;
    changed();
}

// --- a lost adapter -------------------------------------------------------------

void CommManager::notePortOpened(unsigned port) {
    m_portNumber = port;
    m_portDevice = m_serial.PortDevice(port);
}

void CommManager::OnPortLost() {
    // Closed at once: the kernel gives a returning USB adapter its old tty
    // name only when nobody holds the dead one, and a held one is no use.
    closePort();
    if (!m_bManageRequested || !m_entered) {
        // Left already (the leave may still wait for its "OK"), or a port a
        // sweep opened outside the state: nothing to wait for.
        m_link.host().AppendLog(manage::PortLostIdleLog(comName(), m_portDevice));
        changed();
        return;
    }
    // Every sequence of the lost link ends without effect: no escape repeat,
    // no link check and its box, no sweep end re-enabling the manual sweep.
    ++m_session;
    for (int id : {TIMER_ESCAPE_REPEAT, TIMER_LINK_CHECK, TIMER_SWEEP, TIMER_SWEEP_END})
        m_loop.killTimer(id);
    m_sweepEndDeferred = false;
    m_bCommandMode = false;
    m_state.m_bQueryAllReady = false;
    m_state.m_cmdState = CMD_NONE;
    m_state.m_recvLen = 0;
    m_link.host().AppendLog(manage::PortLostLog(comName(), m_portDevice));
    // The console can no longer vouch for any device: offline, as leaving
    // marks them, in the group the operator is looking at.
    m_link.registry().MarkAllOffline();
    m_state.m_reportedSet.clear();
    m_link.host().ReloadDeviceList();
    m_reconnect = Reconnect::Waiting;
    m_reopenFailLogged = false;
    m_statusText = manage::WaitingStatus(comName());
    setTimer(TIMER_PORT_RETURN, manage::kPortCheckMs);
    changed();
}

void CommManager::checkPortReturned() {
    if (m_reconnect != Reconnect::Waiting || !m_bManageRequested || !m_entered) {
        m_loop.killTimer(TIMER_PORT_RETURN);
        return;
    }
    const std::string device = m_serial.PortDevice(m_portNumber);
    if (device.empty())
        return;
    // Back, perhaps under another tty: the port map's entry for the COM
    // name decides. Opened as the enter command opens it.
    closeBeforeReopen();
    const LineSettings &line = m_entered->line;
    if (!m_serial.Open(line.port, line.baud, line.byteSize, line.parity, line.stopBits)) {
        // Just plugged in, the device may still be busy (a modem prober) or
        // without its permissions: try again at the next look, quietly.
        if (!m_reopenFailLogged)
            m_link.host().AppendLog(manage::PortReopenFailedLog(comName(), device));
        m_reopenFailLogged = true;
        return;
    }
    m_loop.killTimer(TIMER_PORT_RETURN);
    m_portDevice = device;
    m_reconnect = Reconnect::Escaping;
    m_statusText = manage::ReconnectingStatus(comName());
    startEscaping();
}

void CommManager::endReconnect() {
    m_loop.killTimer(TIMER_PORT_RETURN);
    m_reconnect = Reconnect::None;
    m_statusText.clear();
}

} // namespace nw
