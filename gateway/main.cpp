// nodewarden-gateway: the console's core without a window, for a coordinator
// on a machine nobody looks at. It opens the registry and nodewarden.ini in
// its data folder, enters the communication management state with the
// registry's settings and stays there: the sweeps, the marking of silent
// devices, the wait for a lost adapter and the message bus bridge run as they
// do in the window. What the log pane would show goes to stdout, one line
// each with the time in front (journald keeps it); message boxes go to
// stderr, since nobody is there to press a button.
//
// Signals are taken by a thread of their own with sigwait(), never in a
// handler: SIGTERM/SIGINT leave the state and end, SIGHUP reads
// nodewarden.ini again.

#include "bridge/BridgeConfig.h"
#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/Prompter.h"
#include "platform/ThreadLoop.h"
#include "registry/DbConnection.h"
#include "registry/RegistryWriter.h"
#include "console/BridgeHooks.h"
#include "console/CommManagerHooks.h"
#include "console/DataFolder.h"
#include "console/FrameCore.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char *kProgram = "nodewarden-gateway";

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

void WriteLine(const nw::Loop &clock, std::FILE *to, std::string_view text) {
    const std::string line = IsoStamp(clock.wallMs()) + ' ' + OneLine(text) + '\n';
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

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
            WriteLine(m_clock, stderr, line);
        return box.buttons == nw::Buttons::YesNo ? nw::Answer::Yes : nw::Answer::Ok;
    }
    // Ends holding: what was held goes out, `cause` (if any) after the last one.
    void release(const std::string &cause = {}) {
        holding = false;
        for (std::size_t i = 0; i < held.size(); ++i)
            WriteLine(m_clock, stderr,
                      i + 1 == held.size() && !cause.empty() ? held[i] + " (" + cause + ")"
                                                             : held[i]);
        if (held.empty() && !cause.empty())
            WriteLine(m_clock, stderr, cause);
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
        if (quiet && text.starts_with("收到地址") &&
            text.find("发来的数据:") != std::string_view::npos)
            return;
        WriteLine(loop(), stdout, text);
        lastLog = text;
    }
    std::string lastLog;
};

bool SameBridge(const nw::bridge::BridgeConfig &a, const nw::bridge::BridgeConfig &b) {
    return a == b;
}

struct Options {
    std::string data = ".";
    bool quiet = false;
    bool provision = false;
};

void Usage(std::FILE *to) {
    std::fprintf(to,
                 "Usage: %s [--data DIR] [--provision] [--quiet]\n"
                 "  --data DIR    folder with Nodeward.mdb and nodewarden.ini (default: .)\n"
                 "  --provision   make DIR and a new registry in it when it holds none\n"
                 "  --quiet       leave data frames out of the log\n",
                 kProgram);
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
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown or incomplete option: %s\n", kProgram, argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (opt.data.empty()) {
        std::fprintf(stderr, "%s: --data needs a folder\n", kProgram);
        return 2;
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
          m_core(loop, m_serial, m_db, m_prompter) {
        m_core.quiet = opt.quiet;
    }

    ~Gateway() {
        // The bridge listens to the core and the state; it goes first and
        // says offline on its way out. The port's reader thread hands its
        // events to the loop: it stops while the loop still exists.
        m_bridge.reset();
        m_comm.reset();
        m_serial.Close();
        m_db.Close();
    }

    // 0 when the state was entered (or is being entered); 1 after the
    // reason went to stderr.
    int Start() {
        // As the window does: the state and the bridge first, so the bridge
        // hears the registry's rows when start-up reads them.
        m_comm = nw::AttachCommManager(m_core, [] {});
        loadBridge();
        m_core.OnCreate();
        if (!m_core.dbReady()) {
            // The core's box names the file as the first console did; the
            // cause says which file and why.
            // LastError names the file as opened, from the data folder.
            char cwd[4096];
            const bool known = ::getcwd(cwd, sizeof cwd) != nullptr;
            m_prompter.release(known ? std::string(cwd) + "/" + m_db.LastError()
                                     : m_db.LastError());
            return 1;
        }
        m_core.lastLog.clear();
        m_comm->OnEnterCommManage();
        if (!m_comm->ManageRequested()) {
            // The settings or the port: the box says which, the log line
            // before it what the system answered.
            m_prompter.release(m_core.lastLog);
            return 1;
        }
        m_prompter.release();
        return 0;
    }

    // SIGTERM/SIGINT: leave as the leave command does, then end the loop.
    void Stop() {
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_comm &&
            (m_comm->CommandMode() || m_comm->Reconnecting() || m_comm->ManageRequested()))
            m_comm->OnExitCommManage();
        nw::RegistryWriter &registry = m_core.link().registry();
        registry.MarkAllOffline();
        if (registry.PendingCount() != 0 && !registry.Retry()) {
            WriteLine(m_loop, stderr,
                      nw::regwrite::CloseLostText(registry.PendingCount(), registry.Reason()));
            m_status = 1;
        }
        m_loop.quit();
    }

    // SIGHUP: nodewarden.ini again; a bridge whose settings changed is
    // made anew (a new connection, everything published again).
    void Reload() {
        if (m_stopping)
            return;
        m_core.AppendLog("重新读取nodewarden.ini");
        std::optional<nw::bridge::BridgeConfig> config = readBridge();
        if (config && m_bridgeConfig && SameBridge(*config, *m_bridgeConfig))
            return;
        if (!config && !m_bridgeConfig)
            return;
        m_bridge.reset();
        m_bridgeConfig.reset();
        if (config)
            attachBridge(std::move(*config));
        if (m_bridge)
            m_core.ReloadDeviceList(); // the new bridge hears every row
    }

    int status() const { return m_status; }

private:
    std::optional<nw::bridge::BridgeConfig> readBridge() {
        return nw::bridge::LoadBridgeConfig(
            {}, [this](const std::string &line) { m_core.AppendLog(line); },
            nw::bridge::kProgramGateway);
    }
    void loadBridge() {
        if (auto config = readBridge())
            attachBridge(std::move(*config));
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
    std::unique_ptr<nw::CommManager> m_comm;
    std::unique_ptr<nw::BridgeAttachment> m_bridge;
    std::optional<nw::bridge::BridgeConfig> m_bridgeConfig;
    bool m_stopping = false;
    int m_status = 0;
};

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (auto rc = Parse(argc, argv, opt))
        return *rc;

    // Before any thread exists, so every thread inherits the mask.
    const sigset_t handled = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN); // a closed log reader or broker socket is no reason to die

    // Made before anything is logged: its wall clock stamps every line.
    nw::ThreadLoop loop;

    if (opt.provision) {
        if (std::string err = nw::datafolder::PrepareUserDataFolder(opt.data); !err.empty()) {
            WriteLine(loop, stderr, "无法使用数据目录" + opt.data + ": " + err);
            return 1;
        }
    }
    // The registry, nodewarden.ini and the files it names are where the
    // window would find them: in the folder it works in.
    if (::chdir(opt.data.c_str()) != 0) {
        WriteLine(loop, stderr, "无法使用数据目录" + opt.data + ": " + std::strerror(errno));
        return 1;
    }

    int status = 0;
    {
        Gateway gateway(loop, opt);
        if (gateway.Start() != 0)
            return 1;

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
    return status;
}
