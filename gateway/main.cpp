// nodewarden-gateway: the console's core without a window, for a coordinator
// on a machine nobody looks at. It opens the registry and nodewarden.ini in
// its data folder, enters the communication management state with the
// registry's settings and stays there: the sweeps, the marking of silent
// devices, the wait for a lost adapter and the message bus bridge run as they
// do in the window. What the log pane would show goes to stdout, one line
// each with the time in front (journald keeps it); message boxes go to
// stderr, since nobody is there to press a button. When stdout or stderr is
// the journal's stream, each line carries its syslog priority, so that the
// journal can tell a lost adapter or a refused write from the chatter.
//
// Under systemd (Type=notify) it says when it is ready, keeps a one-line
// status for `systemctl status`, and feeds the watchdog from the loop
// thread, so that a hung loop is a dead gateway to systemd.
//
// A registry that names no port (the one the service makes for itself) is
// never guessed at: the gateway opens no port, says how to set one, and
// waits for SIGHUP or a restart.
//
// Signals are taken by a thread of their own with sigwait(), never in a
// handler: SIGTERM/SIGINT leave the state and end, SIGHUP reads
// nodewarden.ini again (and the port, while it waits for one).

#include "bridge/Bridge.h"
#include "bridge/BridgeConfig.h"
#include "bus/Link.h"
#include "bus/MqttClient.h"
#include "console/BridgeHooks.h"
#include "console/CommManagerHooks.h"
#include "console/DataFolder.h"
#include "console/FrameCore.h"
#include "console/Language.h"
#include "console/NetworkPane.h"
#include "console/forms/PortOptions.h"
#include "gateway/Catalogue.h"
#include "link/CommManager.h"
#include "link/LineSettings.h"
#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/Prompter.h"
#include "platform/Text.h"
#include "platform/ThreadLoop.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"
#include "registry/Provision.h"
#include "registry/RegistryWriter.h"
#include "registry/Statements.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char *kProgram = "nodewarden-gateway";

// Exit statuses. The unit restarts on none of the first three
// (RestartPreventExitStatus=): a registry that is missing or cannot be
// written, settings that name no usable line, a bad option: starting again
// changes nothing until a person does. A port that cannot be opened at start
// may be an adapter still on its way (USB at boot): restarted, within the
// unit's start limit.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortUnavailable = 69; // EX_UNAVAILABLE

// Loop timers of the gateway's own (the core's ids are small numbers).
constexpr int kTimerWatchdog = 100;
constexpr int kTimerStatus = 101;
constexpr int kStatusMs = 2000;

// The texts of the gateway's own.
constexpr const char *kNoPortLog = NW_TRANSLATE_NOOP(
    "Nodewarden", "注册表没有指定串口，不打开任何串口。请用 nodewarden-gateway --data %1 "
                  "--set-port COM3 设置串口，然后重新加载(SIGHUP)或重新启动");
constexpr const char *kDataFolderLog = NW_TRANSLATE_NOOP("Nodewarden", "无法使用数据目录%1: %2");
constexpr const char *kWaitingStatus = NW_TRANSLATE_NOOP("Nodewarden", "等待设置串口");
constexpr const char *kBusUp = NW_TRANSLATE_NOOP("Nodewarden", "消息总线已连接");
constexpr const char *kBusDown = NW_TRANSLATE_NOOP("Nodewarden", "消息总线未连接");
constexpr const char *kStateIdle = NW_TRANSLATE_NOOP("Nodewarden", "未进入通信管理状态");
constexpr const char *kStateEntering = NW_TRANSLATE_NOOP("Nodewarden", "正在进入通信管理状态");
constexpr const char *kStateManaging = NW_TRANSLATE_NOOP("Nodewarden", "通信管理状态");
constexpr const char *kStateLost = NW_TRANSLATE_NOOP("Nodewarden", "串口已断开");
constexpr const char *kStateReconnecting = NW_TRANSLATE_NOOP("Nodewarden", "正在重新连接");

// "2026-12-13T21:20:00.123+01:00": local time, as journald and an operator
// reading the file by hand both expect. `wallMs` is the loop's wall clock.
std::string IsoStamp(std::int64_t wallMs) {
    std::int64_t seconds = wallMs / 1000;
    int millis = static_cast<int>(wallMs % 1000);
    if (millis < 0) { // before 1970: the second below, not the one above
        millis += 1000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    tm local{};
    ::localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local); // +hhmm
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, millis, zone, zone + 3);
    return out;
}

// One line of valid UTF-8: the line's bytes (reports, data frames, registry
// names) may carry line breaks, control bytes or broken sequences, and a
// log line must stay one line.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '\r' || c == '\n' || c == '\t')
                out += ' ';
            else if (c < 0x20 || c == 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = c >= 0xF0 && c <= 0xF4  ? 4
                          : c >= 0xE0             ? 3
                          : c >= 0xC2 && c < 0xE0 ? 2
                                                  : 0;
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            const unsigned cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6);
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        } else if (ok && len == 4) {
            const unsigned cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// syslog priorities, as sd-daemon(3) spells them at the start of a line.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Whether `fd` is the stream systemd connected to the journal: its
// $JOURNAL_STREAM names that stream's device and inode. A terminal or a
// file (or the journal stream of a parent, inherited by a redirected
// child) is not, and gets no prefixes.
bool IsJournalStream(int fd) {
    const char *env = std::getenv("JOURNAL_STREAM");
    if (!env)
        return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    char tail = 0;
    if (std::sscanf(env, "%llu:%llu%c", &dev, &ino, &tail) != 2)
        return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

bool gJournalOut = false;
bool gJournalErr = false;

void WriteLine(const nw::Loop &clock, std::FILE *to, std::string_view text,
               Priority priority = Priority::Info) {
    std::string line;
    if (to == stdout ? gJournalOut : gJournalErr)
        line = "<" + std::to_string(static_cast<int>(priority)) + ">";
    line += IsoStamp(clock.wallMs()) + ' ' + OneLine(text) + '\n';
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

// A text of the log pane as it comes out with any values in it, matched by
// its fixed pieces (those between the values), in the language the gateway
// speaks.
class LinePattern {
public:
    static constexpr const char *kValue = "\x01"; // stands for a value in `text`
    explicit LinePattern(const std::string &text) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = text.find('\x01', from);
            std::string piece = text.substr(from, at == std::string::npos ? at : at - from);
            // Counts are put in as digits: a piece ends before them.
            if (const std::size_t d = piece.find_first_of("0123456789"); d != std::string::npos)
                piece.resize(d);
            if (!piece.empty())
                m_pieces.push_back(std::move(piece));
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
        // A text that begins with a value must not match every line.
        if (!m_pieces.empty() && text.rfind(m_pieces.front(), 0) != 0)
            m_pieces.clear();
    }
    bool matches(std::string_view line) const {
        if (m_pieces.empty() || !line.starts_with(m_pieces.front()))
            return false;
        std::size_t at = m_pieces.front().size();
        for (std::size_t i = 1; i < m_pieces.size(); ++i) {
            at = line.find(m_pieces[i], at);
            if (at == std::string_view::npos)
                return false;
            at += m_pieces[i].size();
        }
        return true;
    }

private:
    std::vector<std::string> m_pieces;
};

// The priority of a log pane line, from the texts that carry news a person
// must act on.
class LogPriorities {
public:
    LogPriorities() {
        const std::string v = LinePattern::kValue;
        error({nw::regwrite::FailingLog(v, 0), nw::regwrite::DroppedLog(v, 0),
               nw::regwrite::UnwritableLog(v), nw::manage::PortLostLog(v, ""),
               nw::manage::PortLostIdleLog(v, "")});
        warning({nw::manage::PortReopenFailedLog(v, ""), nw::bus::ConnectFailedLog(v)});
    }

    Priority of(std::string_view line) const {
        for (const auto &[pattern, priority] : m_patterns)
            if (pattern.matches(line))
                return priority;
        return Priority::Info;
    }

private:
    void error(std::initializer_list<std::string> texts) { add(texts, Priority::Error); }
    void warning(std::initializer_list<std::string> texts) { add(texts, Priority::Warning); }
    void add(std::initializer_list<std::string> texts, Priority priority) {
        for (const std::string &t : texts)
            m_patterns.emplace_back(LinePattern(t), priority);
    }

    std::vector<std::pair<LinePattern, Priority>> m_patterns;
};

// Message boxes without a screen: the text goes to stderr and the box
// answers as its default button would, at once. While start-up holds them,
// they wait, so that a start that fails says so in one line with its cause.
class StreamPrompter : public nw::Prompter {
public:
    explicit StreamPrompter(const nw::Loop &clock) : m_clock(clock) {}

    nw::Answer show(const nw::MessageBox &box) override {
        const std::string line = box.shownCaption() + ": " + box.text;
        if (holding)
            held.push_back(line);
        else
            WriteLine(m_clock, stderr, line, Priority::Warning);
        return box.buttons == nw::Buttons::YesNo ? nw::Answer::Yes : nw::Answer::Ok;
    }
    // Ends holding: what was held goes out, `cause` (if any) after the last one.
    void release(const std::string &cause = {}) {
        holding = false;
        // Held boxes are the reason a start failed.
        for (std::size_t i = 0; i < held.size(); ++i)
            WriteLine(m_clock, stderr,
                      i + 1 == held.size() && !cause.empty() ? held[i] + " (" + cause + ")"
                                                             : held[i],
                      Priority::Error);
        if (held.empty() && !cause.empty())
            WriteLine(m_clock, stderr, cause, Priority::Error);
        held.clear();
    }
    bool holding = true;
    std::vector<std::string> held;

private:
    const nw::Loop &m_clock;
};

// The window's core, with its log pane's lines copied to stdout.
class GatewayCore : public nw::FrameCore {
public:
    using FrameCore::FrameCore;
    bool quiet = false;

    void AppendLog(std::string_view text) override {
        FrameCore::AppendLog(text);
        // A data frame's line; everything else is the state's own news.
        if (quiet && m_dataFrame.matches(text))
            return;
        WriteLine(loop(), stdout, text, m_priorities.of(text));
        lastLog = text;
    }
    std::string lastLog;

private:
    LogPriorities m_priorities;
    const LinePattern m_dataFrame{
        nw::FormatText(nw::link::kDataFrameLog, {LinePattern::kValue, LinePattern::kValue})};
};

// How many devices are online, for the status line: every device of the
// registry, not only the group the window's list would show.
class OnlineCount : public nw::NetworkObserver {
public:
    void onRegistryRead(const std::vector<nw::DeviceRecord> &all) override {
        m_flags.clear();
        m_online = 0;
        for (const nw::DeviceRecord &r : all)
            set(r.strIEEEAddr, r.nOnlineFlag);
    }
    void onReport(const nw::DeviceRecord &record, int) override {
        set(record.strIEEEAddr, record.nOnlineFlag);
    }
    void onMarkedOffline(const std::string &mac, const std::string &, int) override {
        set(mac, -1);
    }
    void onLeave() override {
        for (auto &[mac, flag] : m_flags)
            flag = -1;
        m_online = 0;
    }
    bool wantsListing() const override { return false; }

    std::size_t online() const { return m_online; }
    std::size_t total() const { return m_flags.size(); }

private:
    void set(const std::string &mac, int flag) {
        int &stored = m_flags.try_emplace(mac, -1).first->second;
        m_online -= stored > -1;
        stored = flag;
        m_online += stored > -1;
    }
    std::unordered_map<std::string, int> m_flags;
    std::size_t m_online = 0;
};

bool SameBridge(const nw::bridge::BridgeConfig &a, const nw::bridge::BridgeConfig &b) {
    return a == b;
}

struct Options {
    std::string data = ".";
    bool quiet = false;
    bool provision = false;
    nw::portopt::PortOptions port;     // --set-port and its companions
    std::vector<std::string> langArgs; // --lang as given
    nw::language::Choice language;
};

void Usage(std::FILE *to) {
    std::fprintf(to,
                 "Usage: %s [--data DIR] [--provision] [--quiet] [--lang en|zh]\n"
                 "       %s [--data DIR] [--provision] --set-port COMn [--baud N] [--format F]"
                 " [--interval MIN]\n"
                 "  --data DIR    folder with Nodeward.mdb and nodewarden.ini (default: .)\n"
                 "  --provision   make DIR and a new registry (no port set) in it when it holds "
                 "none\n"
                 "  --quiet       leave data frames out of the log\n"
                 "  --lang L      the language of the log and of Home Assistant's names: en or\n"
                 "                zh (default: from LANGUAGE, LC_ALL, LC_MESSAGES, LANG)\n"
                 "The serial settings of the registry in DIR, set and the program ends:\n%s",
                 kProgram, kProgram, nw::portopt::kUsage);
}

// 0: go on; otherwise the exit status (after --help: 0 through *done).
std::optional<int> Parse(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--data" && i + 1 < argc) {
            opt.data = argv[++i];
        } else if (a.starts_with("--data=")) {
            opt.data = std::string(a.substr(7));
        } else if (a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--provision") {
            opt.provision = true;
        } else if (a == nw::language::kOption && i + 1 < argc) {
            opt.langArgs = {std::string(a), argv[++i]};
        } else if (a.starts_with("--lang=")) {
            opt.langArgs = {std::string(a)};
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::string err;
            const int taken = nw::portopt::Take(argc, argv, i, opt.port, err);
            if (taken > 0)
                continue;
            if (taken < 0)
                std::fprintf(stderr, "%s: %s\n", kProgram, err.c_str());
            else
                std::fprintf(stderr, "%s: unknown or incomplete option: %s\n", kProgram, argv[i]);
            Usage(stderr);
            return kExitUsage;
        }
    }
    if (opt.data.empty()) {
        std::fprintf(stderr, "%s: --data needs a folder\n", kProgram);
        return kExitUsage;
    }
    opt.language =
        nw::language::Choose(opt.langArgs, [](const char *name) { return std::getenv(name); });
    if (!opt.language.badValue.empty()) {
        std::fprintf(stderr, "%s: unknown language '%s' for --lang (en or zh)\n", kProgram,
                     opt.language.badValue.c_str());
        return kExitUsage;
    }
    if (opt.port.any()) {
        if (opt.port.port.empty()) {
            std::fprintf(stderr, "%s: --baud, --format and --interval go with --set-port\n",
                         kProgram);
            return kExitUsage;
        }
        nw::sql::TransSettings check = nw::sql::DefaultTransSettings();
        if (std::string err = nw::portopt::Apply(opt.port, check); !err.empty()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, err.c_str());
            return kExitUsage;
        }
    }
    return std::nullopt;
}

// The signals the gateway answers, taken from every thread's mask so that
// only the signal thread sees them; SIGUSR2 ends that thread.
sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);
    return set;
}

class Gateway {
public:
    Gateway(nw::ThreadLoop &loop, const Options &opt)
        : m_loop(loop), m_prompter(loop),
          m_serial(loop, nw::PortMap(), nw::openPosixSerialDevice, &m_prompter),
          m_core(loop, m_serial, m_db, m_prompter), m_dataFolder(opt.data) {
        m_core.quiet = opt.quiet;
        m_notify = std::getenv("NOTIFY_SOCKET") != nullptr;
    }

    ~Gateway() {
        m_loop.killTimer(kTimerWatchdog);
        m_loop.killTimer(kTimerStatus);
        m_core.removeObserver(&m_online);
        // The bridge listens to the core and the state; it goes first and
        // says offline on its way out. The port's reader thread hands its
        // events to the loop: it stops while the loop still exists.
        m_bridge.reset();
        m_comm.reset();
        m_serial.Close();
        m_db.Close();
    }

    // 0 when the state was entered (or is being entered) or the wait for a
    // port began; otherwise the exit status, after the reason went to
    // stderr.
    int Start() {
        // As the window does: the state and the bridge first, so the bridge
        // hears the registry's rows when start-up reads them.
        m_comm = nw::AttachCommManager(m_core, [] {});
        loadBridge();
        m_core.addObserver(&m_online);
        m_core.OnCreate();
        if (!m_core.dbReady()) {
            // The core's box names the file as the first console did; the
            // cause says which file and why (LastError names the file as
            // opened, from the data folder).
            m_prompter.release(currentFolder() + "/" + m_db.LastError());
            return kExitFailed;
        }
        if (!m_core.registryUnwritable().empty()) {
            // Every state would be lost: not a gateway anyone wants running.
            m_prompter.release(currentFolder() + "/" + nw::sql::kRegistryFile + ": " +
                               nw::regwrite::UnwritableLog(m_core.registryUnwritable()));
            return kExitFailed;
        }
        if (!portNamed()) {
            m_prompter.release();
            waitForPort();
            return 0;
        }
        const int status = enter();
        if (status != 0)
            return status;
        m_prompter.release();
        return 0;
    }

    // Tells systemd the gateway is up and starts feeding its watchdog.
    void Ready() {
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
            // Fed from the loop thread: a loop that hangs stops feeding it.
            const auto ms = std::max<std::uint64_t>(usec / 2000, 1);
            m_loop.setTimer(kTimerWatchdog, static_cast<int>(std::min<std::uint64_t>(ms, 1u << 30)),
                            [] { sd_notify(0, "WATCHDOG=1"); });
        }
        if (!m_notify)
            return;
        m_status = statusLine();
        sd_notify(0, ("READY=1\nSTATUS=" + m_status).c_str());
        m_loop.setTimer(kTimerStatus, kStatusMs, [this] { updateStatus(); });
    }

    // SIGTERM/SIGINT: leave as the leave command does, then end the loop.
    void Stop() {
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_notify)
            sd_notify(0, "STOPPING=1");
        m_loop.killTimer(kTimerStatus);
        if (m_comm &&
            (m_comm->CommandMode() || m_comm->Reconnecting() || m_comm->ManageRequested()))
            m_comm->OnExitCommManage();
        nw::RegistryWriter &registry = m_core.link().registry();
        registry.MarkAllOffline();
        if (registry.PendingCount() != 0)
            registry.Retry();
        // Kept writes the file still will not take, and writes it refused
        // for good since the start: either way they are not in the file.
        const std::size_t lost = registry.PendingCount() + registry.LostCount();
        if (lost != 0) {
            WriteLine(m_loop, stderr,
                      nw::regwrite::CloseLostText(lost, registry.PendingCount() != 0
                                                            ? registry.Reason()
                                                            : registry.LostReason()),
                      Priority::Error);
            m_exit = kExitFailed;
        }
        m_loop.quit();
    }

    // SIGHUP: nodewarden.ini again; a bridge whose settings changed is
    // made anew (a new connection, everything published again). While the
    // gateway waits for a port, the registry's port too.
    void Reload() {
        if (m_stopping)
            return;
        m_core.AppendLog("重新读取nodewarden.ini");
        reloadBridge();
        if (m_waiting && portNamed()) {
            m_waiting = false;
            if (enter() != 0)
                waitForPort(); // what went wrong went to the log and stderr
        }
        updateStatus();
    }

    int status() const { return m_exit; }

private:
    std::string currentFolder() const {
        char cwd[4096];
        return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : m_dataFolder;
    }

    // Whether the registry's settings row names a port at all. One that
    // names none is the service's own new registry: nobody chose a port.
    // (A registry without the row is refused when the state is entered.)
    bool portNamed() {
        int rows = 0;
        const std::optional<nw::sql::TransSettings> s = nw::sql::SelectTransSet(m_db, &rows);
        return !s || rows == 0 || !nw::TrimBlanks(s->COMNumb).empty();
    }

    void waitForPort() {
        m_waiting = true;
        m_core.AppendLog(nw::FormatText(kNoPortLog, {currentFolder()}));
    }

    // The management state with the registry's settings: 0, or the exit
    // status for the reason the state was not entered.
    int enter() {
        int rows = 0;
        const std::optional<nw::sql::TransSettings> s = nw::sql::SelectTransSet(m_db, &rows);
        std::optional<nw::LineSettings> line;
        if (s && rows > 0)
            line = nw::lineSettingsFromTexts(s->COMNumb, s->Baudrate, s->Databit);
        const bool settingsUsable = line && line->port != 0 && line->baud != 0;
        m_core.lastLog.clear();
        m_comm->OnEnterCommManage();
        if (m_comm->ManageRequested())
            return 0;
        // The settings or the port: the box says which, the log line
        // before it what the system answered.
        m_prompter.release(m_core.lastLog);
        return settingsUsable ? kExitPortUnavailable : kExitFailed;
    }

    std::string statusLine() {
        std::string line;
        if (m_waiting) {
            line = nw::Text(kWaitingStatus);
        } else {
            const nw::bridge::LinkInfo link = nw::BridgeAttachment::LinkOf(m_comm.get());
            const char *state = kStateIdle;
            switch (nw::bus::LinkStateOf(link.state)) {
            case nw::bus::LinkState::Managing:
                state = kStateManaging;
                break;
            case nw::bus::LinkState::Entering:
                state = kStateEntering;
                break;
            case nw::bus::LinkState::Lost:
                state = kStateLost;
                break;
            case nw::bus::LinkState::Reconnecting:
                state = kStateReconnecting;
                break;
            case nw::bus::LinkState::Idle:
            case nw::bus::LinkState::Unknown:
                break;
            }
            line = (link.port.empty() ? std::string() : link.port + " ") + nw::Text(state);
        }
        line += ", " + nw::Text(nw::pane::kOnlineLabel) + " " + std::to_string(m_online.online()) +
                "/" + std::to_string(m_online.total());
        if (m_core.link().registry().Failing())
            line += ", " + nw::Text(nw::regwrite::kFailingStatus);
        if (m_bridge)
            line += ", " + nw::Text(m_bridge->bridge().client().isConnected() ? kBusUp : kBusDown);
        return line;
    }

    void updateStatus() {
        if (!m_notify || m_stopping)
            return;
        std::string line = statusLine();
        if (line == m_status)
            return;
        m_status = std::move(line);
        sd_notify(0, ("STATUS=" + m_status).c_str());
    }

    // `refused`: set when the section has a value the bridge refuses (the
    // reason is logged), as against a bridge that is simply off.
    std::optional<nw::bridge::BridgeConfig> readBridge(bool *refused = nullptr) {
        return nw::bridge::LoadBridgeConfig(
            {},
            [this, refused](const std::string &line) {
                m_core.AppendLog(line);
                if (refused)
                    *refused = true;
            },
            nw::bridge::kProgramGateway);
    }
    void loadBridge() {
        if (auto config = readBridge())
            attachBridge(std::move(*config));
    }
    // The files are read again too: a certificate, key or CA renewed under
    // the same name makes a new connection with it.
    void reloadBridge() {
        bool refused = false;
        std::optional<nw::bridge::BridgeConfig> config = readBridge(&refused);
        if (config && m_bridgeConfig && SameBridge(*config, *m_bridgeConfig))
            return;
        if (!config && !m_bridgeConfig)
            return;
        // A renewal half done (a key others may read, a file not there yet)
        // must not cost the site its connection: the one in use stays, and
        // the line before this one said why.
        if (!config && refused) {
            m_core.AppendLog(
                nw::Text(NW_TRANSLATE_NOOP("Nodewarden", "消息总线设置有误，继续使用当前的连接")));
            return;
        }
        m_bridge.reset();
        m_bridgeConfig.reset();
        if (config)
            attachBridge(std::move(*config));
        if (m_bridge)
            m_core.ReloadDeviceList(); // the new bridge hears every row
    }
    void attachBridge(nw::bridge::BridgeConfig config) {
        m_bridgeConfig = config;
        m_bridge = std::make_unique<nw::BridgeAttachment>(m_core, m_comm.get(), std::move(config));
    }

    nw::ThreadLoop &m_loop;
    StreamPrompter m_prompter;
    nw::CDbConnection m_db;
    nw::CSerial m_serial;
    GatewayCore m_core;
    OnlineCount m_online;
    std::string m_dataFolder;
    std::unique_ptr<nw::CommManager> m_comm;
    std::unique_ptr<nw::BridgeAttachment> m_bridge;
    std::optional<nw::bridge::BridgeConfig> m_bridgeConfig;
    bool m_notify = false;
    bool m_waiting = false;
    bool m_stopping = false;
    std::string m_status;
    int m_exit = 0;
};

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (auto rc = Parse(argc, argv, opt))
        return *rc;
    // Before anything is written, and before any thread reads texts.
    if (opt.language.language == nw::language::Language::English &&
        !nw::gateway::InstallCatalogue("en", nw::gateway::CatalogueFolders()))
        std::fprintf(stderr, "%s: nodewarden_en.qm not found, staying with Chinese\n", kProgram);
    gJournalOut = IsJournalStream(STDOUT_FILENO);
    gJournalErr = IsJournalStream(STDERR_FILENO);

    // Before any thread exists, so every thread inherits the mask.
    const sigset_t handled = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN); // a closed log reader or broker socket is no reason to die

    // Made before anything is logged: its wall clock stamps every line.
    nw::ThreadLoop loop;

    if (opt.provision) {
        // The registry the gateway makes for itself names no port: which
        // device is the coordinator is for a person to say (--set-port),
        // never a guess at the first serial port.
        nw::sql::TransSettings settings = nw::sql::DefaultTransSettings();
        settings.COMNumb.clear();
        if (std::string err = nw::datafolder::PrepareUserDataFolder(opt.data, settings);
            !err.empty()) {
            WriteLine(loop, stderr, nw::FormatText(kDataFolderLog, {opt.data, err}),
                      Priority::Error);
            return kExitFailed;
        }
    }
    if (opt.port.any()) {
        const std::string file = opt.data + "/" + nw::sql::kRegistryFile;
        nw::sql::TransSettings now;
        if (std::string err = nw::portopt::SetPort(file, opt.port, now); !err.empty()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, err.c_str());
            return kExitFailed;
        }
        std::printf("%s: %s now uses %s.\nA gateway waiting for its port takes it at "
                    "SIGHUP (systemctl reload nodewarden-gateway); a running one at its next "
                    "start.\n",
                    kProgram, file.c_str(), nw::portopt::Describe(now).c_str());
        return 0;
    }
    // The registry, nodewarden.ini and the files it names are where the
    // window would find them: in the folder it works in.
    if (::chdir(opt.data.c_str()) != 0) {
        WriteLine(loop, stderr, nw::FormatText(kDataFolderLog, {opt.data, std::strerror(errno)}),
                  Priority::Error);
        return kExitFailed;
    }

    int status = 0;
    {
        Gateway gateway(loop, opt);
        if (const int failed = gateway.Start(); failed != 0)
            return failed;
        gateway.Ready();

        std::atomic<bool> ending{false};
        std::thread signals([&] {
            for (;;) {
                int sig = 0;
                if (::sigwait(&handled, &sig) != 0)
                    continue;
                if (sig == SIGUSR2) {
                    if (ending)
                        return;
                } else if (sig == SIGHUP) {
                    loop.post([&gateway] { gateway.Reload(); });
                } else {
                    loop.post([&gateway] { gateway.Stop(); });
                }
            }
        });
        loop.run();
        ending = true;
        ::pthread_kill(signals.native_handle(), SIGUSR2);
        signals.join();
        status = gateway.status();
    }
    // The bridge's goodbye may still be on its way (a slow broker).
    return nw::bus::MqttClient::LeaveAfterNetworkThreads(status);
}
