#pragma once
// The communication management state: entering it (open the port, escape the
// coordinator into command mode with "+++"), what runs on its own while it
// lasts (the first sweep and one every QueryInterval minutes, a link check
// every two minutes, the end-of-sweep marking), the single-device queries,
// leaving it, and the settings command's guard.
//
// Each exchange that waits for the coordinator is a sequence on the loop:
// one-shots (Loop::after) for the pauses between writes and Event::waitAsync
// for the wait on the command event, so the bytes, their order and their
// spacing on the line are those of a worker that sleeps and blocks, while
// every step runs on the loop thread with the reply dispatcher and needs no
// lock. The user-interface pauses (200 ms between closing and reopening the
// port, 800 ms at the end of the leave command) block the loop, as they
// block the window.
//
// A port that hangs up while the state is requested (the adapter pulled) is
// closed at once, every device is marked offline, and the state waits for
// the same COM name to come back through the port map, looking every
// kPortCheckMs on a loop timer. When it is there again the port is opened
// with the settings the state was entered with and escaped as the enter
// command does; command mode brings the first sweep. Leaving (or closing the
// window) ends the wait at any point.
//
// Thread rules: loop thread only. The loop, the link, the port, the host, the
// registry and the prompter must outlive the manager; sequences still pending
// when it is destroyed end without effect.

#include "link/CommLink.h"
#include "link/LinkState.h"
#include "link/SerialPort.h"
#include "platform/Translate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nw {

class Prompter;

namespace manage {
// The state's texts.
inline constexpr const char *kHintCaption = NW_TRANSLATE_NOOP("Nodewarden", "提示");
inline constexpr const char *kErrorCaption = NW_TRANSLATE_NOOP("Nodewarden", "错误");
inline constexpr const char *kFileMissing =
    NW_TRANSLATE_NOOP("Nodewarden", "信息加载失败，请检查目录下是否有Nodeward.mdb文件!");
inline constexpr const char *kOpenFailed = NW_TRANSLATE_NOOP("Nodewarden", "串口打开失败!");
inline constexpr const char *kLinkLost =
    NW_TRANSLATE_NOOP("Nodewarden", "设备未连接好或设备已断电,请退出通信状态后重新加进入");
inline constexpr const char *kLeaveFirst =
    NW_TRANSLATE_NOOP("Nodewarden", "请先退出通信管理状态!  ");
// Settings that cannot open a port: refused before anything is opened.
inline constexpr const char *kNoSettings =
    NW_TRANSLATE_NOOP("Nodewarden", "没有找到通信设置，请先在“通信设置”中保存参数!");
inline constexpr const char *kBadPortName =
    NW_TRANSLATE_NOOP("Nodewarden", "串口号设置无效，请在“通信设置”中重新选择串口!");
// Logged when the stored interval gives no period for the automatic sweep.
inline constexpr const char *kNoAutoSweep =
    NW_TRANSLATE_NOOP("Nodewarden", "自动查询间隔不大于0分钟，不自动查询所有设备");

inline constexpr int kEscapeFirstGapMs = 150; // after the first "+++"
inline constexpr int kEscapeGapMs = 200;      // after each of the next three
inline constexpr int kEscapeRepeatMs = 200;   // timer 4
inline constexpr int kAfterEscapeMs = 10;
inline constexpr int kLinkCheckPeriodMs = 120000; // timer 5
inline constexpr int kLinkCheckGapMs = 100;       // between the two "AT+VER"
inline constexpr int kLinkCheckWaitMs = 6000;
// A link check falling due less than this after a status report is skipped:
// the coordinator is evidently there, and the check's purges would drop the
// reports still on their way.
inline constexpr int kLinkCheckQuietMs = 2000;
inline constexpr int kSweepEndMs = 68000; // timer 9
// A sweep is over once its reports have stopped for this long: a large
// network's reports take longer than kSweepEndMs to cross the line, and the
// marking waits for the last of them (at most until the next sweep begins).
inline constexpr int kSweepQuietMs = 2000;
inline constexpr int kLeaveWaitMs = 3000; // for the "OK" to "AT+ESC"
inline constexpr int kLeaveCloseDelayMs = 10;
inline constexpr int kLeaveSleepMs = 800;  // the window waits after the leave command
inline constexpr int kReopenSleepMs = 200; // between Close and Open
inline constexpr int kQueryOneWaitMs = 5000;
inline constexpr int kPortCheckMs = 500; // timer 10: is the lost adapter back?
// The longest a sweep command's "OK" holds back requests from outside.
inline constexpr int kSweepReplyWaitMs = 5000;

// The lost adapter's texts: log lines with the COM name and the device, and
// the status bar's text while the state waits or reconnects.
std::string PortLostLog(const std::string &com, const std::string &device);
std::string PortLostIdleLog(const std::string &com, const std::string &device);
std::string PortReopenFailedLog(const std::string &com, const std::string &device);
std::string PortBackLog(const std::string &com, const std::string &device);
std::string WaitingStatus(const std::string &com);
std::string ReconnectingStatus(const std::string &com);
} // namespace manage

class CommManager {
public:
    // manageRequested, commandMode: the window's fields m_bManageRequested
    // and m_bCommandMode, which its enabling rules read. registryFile: what
    // the enter command connects to when the registry was not opened at
    // start-up.
    CommManager(CommLink &link, Prompter &prompter, bool &manageRequested, bool &commandMode,
                std::string registryFile = "Nodeward.mdb");
    ~CommManager();
    CommManager(const CommManager &) = delete;
    CommManager &operator=(const CommManager &) = delete;

    // 32772 "进入通信管理状态".
    void OnEnterCommManage();
    // 32773 "退出通信管理状态".
    void OnExitCommManage();
    // 32803 "手动查询所有设备网络状态", and timer 8.
    void OnQueryAll();
    // 32809 / 32810 with the selection's texts (the device list's last click).
    void OnQueryByMac(const std::string &mac);
    void OnQueryByNetAddr(const std::string &netAddr);
    // 32805 "通信设置": refused in command mode; otherwise shows the dialog
    // (showDialog runs it modally) and then withdraws a pending request.
    void OnCommSettings(const std::function<void()> &showDialog);
    // The window's timer handler for ids 4, 5, 8 and 9 (the timers this class
    // starts call it themselves).
    void OnTimer(int id);

    // The port hung up (WM_COMM_HANGUP): the link calls it.
    void OnPortLost();

    // Enabling rules of the command table. While a lost adapter is awaited
    // or reconnected, leaving is possible and entering is not.
    bool CanEnter() const { return !m_bCommandMode && !Reconnecting(); }
    bool CanLeave() const { return m_bCommandMode || Reconnecting(); }
    bool CanUseCommandMode() const { return m_bCommandMode; } // 32777, 32809, 32810
    bool CanQueryAll() const { return m_link.state().m_bQueryAllReady; }

    bool ManageRequested() const { return m_bManageRequested; }
    bool CommandMode() const { return m_bCommandMode; }

    // A command of the console's own waits for the coordinator's reply: a
    // query for its report, a sweep command for its "OK", a link check for
    // its two, the escape and the leave command for theirs, the send data
    // dialog's frame for its "OK" (each at most as long as it waits); or it
    // waits for the line, held by a frame from outside. Whatever else went
    // out meanwhile could take that reply or change what it waits for;
    // requests from outside wait.
    //
    // The other way round, the state's commands (queries, sweeps, the link
    // check, the leave command) wait while a frame from outside holds the
    // line (CommLink::WhenLineFree), so that its answer is its own reply.
    bool AwaitingReply() const;

    enum class Reconnect {
        None,
        Waiting,  // the adapter is gone; the port is closed
        Escaping, // it is back: the port is open and the escape goes out
    };
    Reconnect ReconnectPhase() const { return m_reconnect; }
    bool Reconnecting() const { return m_reconnect != Reconnect::None; }
    // What the status bar shows about the link: the lost adapter while the
    // state waits for it or reconnects, "" otherwise.
    const std::string &LinkStatusText() const { return m_statusText; }
    // The port the state last opened ("COM3", "" before any) and its device.
    std::string PortName() const { return m_portNumber ? comName() : std::string(); }
    const std::string &PortDevice() const { return m_portDevice; }

    // Period of timer 8 for an interval in minutes; nullopt when there is no
    // sensible period (0 or less). Longer than the loop's timers can hold is
    // held at their maximum (about 24 days).
    static std::optional<int> SweepPeriodMs(std::int32_t minutes);

private:
    struct OpenSettings {
        LineSettings line;
        std::int32_t interval = 0;
    };
    // Reads TransSet (last row wins) and converts it; shows the refusal and
    // answers nullopt when it gives nothing to open a port with.
    std::optional<OpenSettings> readSettings();
    bool openPort(const LineSettings &line);

    void startSweepTimer(std::int32_t minutes);
    void writeEscape();
    void enterEscapes(unsigned session, int sent);
    void startEscaping();
    void closeBeforeReopen();
    void enterWait(unsigned session);
    void enterAnswered(unsigned session, bool signalled);
    void enterCommandMode(unsigned session);
    void startLeave(unsigned session);
    void startLinkCheck(unsigned session);
    void startQueryOne(std::int8_t state, std::string command, std::string mac,
                       std::string netAddr);
    void queryOne(std::int8_t state, std::string command, std::string mac, std::string netAddr);
    void queryAll();
    void linkCheckDue();
    void whenLineFree(std::function<void()> step);
    void closePort();
    void sweepTimeUp();
    void endSweep();
    void endDeferredSweep();
    void notePortOpened(unsigned port);
    void checkPortReturned();
    void endReconnect();
    std::string comName() const { return "COM" + std::to_string(m_portNumber); }

    // The command just sent is answered by `count` reply lines, within ms.
    void expectReplies(int count, int withinMs);
    void setTimer(int id, int periodMs);
    void after(int ms, std::function<void()> fn);
    void waitEvent(int timeoutMs, std::function<void(bool)> fn);
    void changed();

    CommLink &m_link;
    LinkState &m_state;
    Loop &m_loop;
    SerialPort &m_serial;
    Prompter &m_prompter;
    std::string m_registryFile;

    bool &m_bManageRequested;
    bool &m_bCommandMode;
    // One number per enter command: a sequence started for an earlier one
    // (an escape whose request was withdrawn, a leave still waiting for its
    // "OK") must not act on a later one.
    unsigned m_session = 0;

    // What the state was entered with, for reopening after a loss.
    std::optional<OpenSettings> m_entered;
    // The port the manager last opened: its number and the device it was.
    unsigned m_portNumber = 0;
    std::string m_portDevice;
    Reconnect m_reconnect = Reconnect::None;
    bool m_reopenFailLogged = false;
    // Timer 9 fell due while reports were still arriving: the sweep's end
    // waits for the line to fall quiet.
    bool m_sweepEndDeferred = false;
    std::string m_statusText;
    // Held weakly by every pending step: a step that outlives the manager
    // does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace nw
