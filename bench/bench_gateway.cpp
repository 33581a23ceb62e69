// The headless gateway as a process with a large registry: how long from its
// start until it has the port open (the registry read and every row listed)
// and until the coordinator is in command mode, how much memory it holds
// then, and how much CPU it takes while it waits between sweeps.
//
//   to_port_ms         start until the first byte reaches the simulator
//   to_command_ms      start until the log says command mode
//   rss_mb / hwm_mb    resident now / at its peak, in command mode
//   idle_cpu_pct       CPU over a quiet 3 s after the first sweep's reports

#include "BenchSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double statusMb(pid_t pid, const char *key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key))
            return std::atof(line.c_str() + std::strlen(key)) / 1024;
    return 0;
}

// utime + stime of the process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class Registry : public nwbench::TempRegistry {
public:
    explicit Registry(int n) {
        nw::sql::InsertGroup(db, "A");
        db.BeginTrans();
        for (int i = 0; i < n; ++i)
            nw::sql::InsertDevice(db, nwbench::Mac(i), "节点" + std::to_string(i),
                                  std::to_string(i + 1), "A");
        db.CommitTrans();
        nw::sql::UpdateTransSet(db, {"COM3", "115200", "8N1", 10});
        db.Close();
        folder = std::filesystem::path(file).parent_path().string();
    }
    std::string folder;
};

void BM_GatewayStartup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    Registry reg(n);
    const std::string ports = reg.folder + "/ports";
    std::filesystem::create_directories(ports);
    const std::string out = reg.folder + "/stdout";
    double toPort = 0, toCommand = 0, rss = 0, hwm = 0, idle = 0;
    for (auto _ : state) {
        nwsim::CoordSim sim({"--nodes", "20", "--report-gap", "1"});
        sim.linkInto(ports, 3);
        std::string exe = NW_GATEWAY_PATH, dataOpt = "--data", data = reg.folder;
        char *argv[] = {exe.data(), dataOpt.data(), data.data(), nullptr};
        std::string envPorts = "NODEWARDEN_PORTS=" + ports;
        char *envp[] = {envPorts.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const auto start = Clock::now();
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp) != 0) {
            state.SkipWithError("cannot start the gateway");
            break;
        }
        posix_spawn_file_actions_destroy(&fa);
        auto since = [&] {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        sim.waitFor([](const auto &t) { return !nwsim::joined(t, "rx").empty(); }, 20s);
        toPort = since();
        while (readFile(out).find("成功进入通信管理状态") == std::string::npos && since() < 20000)
            std::this_thread::sleep_for(2ms);
        toCommand = since();
        rss = statusMb(pid, "VmRSS:");
        hwm = statusMb(pid, "VmHWM:");
        // The first sweep's 20 reports, then nothing is due for minutes.
        std::this_thread::sleep_for(1500ms);
        const double cpu0 = cpuSeconds(pid);
        std::this_thread::sleep_for(3s);
        idle = (cpuSeconds(pid) - cpu0) / 3 * 100;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    state.counters["to_port_ms"] = toPort;
    state.counters["to_command_ms"] = toCommand;
    state.counters["rss_mb"] = rss;
    state.counters["hwm_mb"] = hwm;
    state.counters["idle_cpu_pct"] = idle;
}
BENCHMARK(BM_GatewayStartup)
    ->Arg(1000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
