#pragma once
// nodewarden-gateway as an operator runs it: its own process, started with
// the given options and a ports folder, its stdout and stderr in files of
// an output folder. SIGKILLed at the end unless it ended by itself.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nwgateway {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks `pred` until it holds or `timeout` has passed.
inline bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Sanitizer options without their suppressions= entries.
inline std::string withoutSuppressions(const std::string &options) {
    std::string out;
    std::size_t at = 0;
    while (at <= options.size()) {
        std::size_t end = options.find_first_of(" :", at);
        if (end == std::string::npos)
            end = options.size();
        const std::string item = options.substr(at, end - at);
        if (!item.empty() && !item.starts_with("suppressions=")) {
            if (!out.empty())
                out += ' ';
            out += item;
        }
        at = end + 1;
    }
    return out;
}

class GatewayProcess {
public:
    // The gateway the suite was built with (NW_GATEWAY_PATH); `moreEnv`: more
    // of the environment, or other values for LANG and the like; `runner`: a program and its
    // options that start the gateway (setpriv, to run it as another user).
    GatewayProcess(const std::vector<std::string> &args, const std::string &portsDir,
                   const std::string &outDir, const std::vector<std::string> &moreEnv = {},
                   const std::vector<std::string> &runner = {})
        : out(outDir + "/stdout"), err(outDir + "/stderr") {
        std::vector<std::string> argv = runner;
        argv.push_back(NW_GATEWAY_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env{"NODEWARDEN_PORTS=" + portsDir, "LANG=C.UTF-8", "TZ=UTC"};
        // A gateway built with a sanitizer reports as the suite was told to;
        // run as another user (`runner`), it may not read the suite's
        // suppression files, which the sanitizer takes as fatal: those
        // options are left out for it.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                env.push_back(std::string(name) + "=" +
                              (runner.empty() ? std::string(value) : withoutSuppressions(value)));
        // A name given again replaces the default: getenv() reads the first.
        for (const std::string &e : moreEnv) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string &have) { return have.starts_with(name); });
            env.push_back(e);
        }
        std::vector<char *> cenv;
        for (auto &e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            throw std::runtime_error("cannot start the gateway");
    }
    ~GatewayProcess() { kill(); }
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    // SIGKILL, and the process reaped; nothing once it has ended.
    void kill() {
        if (!status && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            status = 128 + SIGKILL;
        }
    }
    // The exit status once it has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        waitUntil(
            [&] {
                int st = 0;
                if (::waitpid(pid, &st, WNOHANG) == pid)
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status.has_value();
            },
            timeout);
        return status;
    }
    std::string stdoutText() const { return readFile(out); }
    std::string stderrText() const { return readFile(err); }

    pid_t pid = -1;
    std::optional<int> status;
    std::string out, err;
};

} // namespace nwgateway
