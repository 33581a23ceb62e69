// A sweep end to end (2 000 nodes; and 65 528, every unicast network address
// a ZigBee network has, which takes some 3 minutes of line time: run it on
// its own with --benchmark_filter=/65528): the coordinator simulator at 115200
// baud on a pty, the console's core on its loop thread with the real serial
// port and a registry file. Measured from "AT+NWS\r\n" on the line (the
// simulator's transcript) to the last change of the device list, against
// the time the line itself needs for the answer's bytes, and the console's
// CPU time meanwhile (the simulator is another process and not counted).
//
// Two sweeps: the first after entering, where every node is new to the
// registry; then (second argument 1) the periodic sweep over the same, now
// known, nodes, with every row shown offline before it (as after an end of
// sweep that heard none), so that each report changes its row.
//
// Third argument 1: the same with the message bus bridge on, publishing to
// a Mosquitto broker on this machine that a client reads; bridge_lag_ms is
// how long after the list's last change the reader holds every device's
// retained availability topic.

#include "console/BridgeHooks.h"
#include "tests/support/Mosquitto.h"
#include "tests/integration/CommManagerConsole.h"
#include "tools/coordsim/CoordSimClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kBaud = 115200;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long long monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Stamps every change of the device list: the last one is the last row shown.
class ChangeStamp : public nw::DeviceListListener {
public:
    void rowsInserted(int, int) override { m_last = monotonicMs(); }
    void rowsReset() override { m_last = monotonicMs(); }
    void cellsChanged(int, int, int, int) override { m_last = monotonicMs(); }
    long long last() const { return m_last; }

private:
    std::atomic<long long> m_last{0};
};

struct SweepFigures {
    double consoleMs = 0; // AT+NWS on the line to the last change of the list
    double lineMs = 0;    // the answer's bytes at 10 bits a byte
    double cpuMs = 0;
    double heard = 0; // nodes whose report reached the list
};

// Waits for the sweep sent at or after `fromMs` to be complete in the list.
SweepFigures measure(nwconsole::Console &c, nwsim::CoordSim &sim, ChangeStamp &stamp,
                     long long fromMs, double cpu0, int nodes) {
    // Done when every node is heard from, or when the reports have stopped
    // coming for 3 s with most heard (new_heard then tells how many).
    const auto n = static_cast<std::size_t>(nodes);
    std::size_t heard = 0, last = 0;
    int rows = 0;
    auto quietSince = std::chrono::steady_clock::now();
    const auto end = quietSince + std::chrono::seconds(120 + nodes / 100);
    for (;;) {
        c.on([&] {
            heard = c.frame->linkState().m_reportedSet.size();
            rows = c.frame->devices().rowCount();
        });
        const auto now = std::chrono::steady_clock::now();
        if (heard != last) {
            last = heard;
            quietSince = now;
        }
        if ((heard == n && static_cast<std::size_t>(rows) == n) ||
            (heard * 10 >= n * 9 && now - quietSince > std::chrono::seconds(3)))
            break;
        if (now > end)
            throw std::runtime_error("sweep did not complete: " + std::to_string(heard) +
                                     " MACs heard from, " + std::to_string(rows) +
                                     " rows listed, of " + std::to_string(nodes));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SweepFigures f;
    f.heard = static_cast<double>(heard);
    f.cpuMs = (cpuSeconds() - cpu0) * 1000;
    long long nws = -1;
    std::size_t bytes = 0;
    for (const auto &e : sim.transcript()) {
        if (e.ms < fromMs)
            continue;
        if (nws < 0 && e.dir == "rx" && e.bytes.find("AT+NWS\r\n") != std::string::npos)
            nws = e.ms;
        else if (nws >= 0 && e.dir == "tx")
            bytes += e.bytes.size();
    }
    f.consoleMs = static_cast<double>(stamp.last() - nws);
    f.lineMs = static_cast<double>(bytes) * 10 * 1000 / kBaud;
    return f;
}

void BM_Sweep(benchmark::State &state) {
    const int nodes = static_cast<int>(state.range(0));
    const bool again = state.range(1) != 0;
    const bool bridged = state.range(2) != 0;
    char tmpl[] = "/tmp/nwbench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string ports = dir + "/ports";
    std::filesystem::create_directories(ports);
    const std::string registry = dir + "/Nodeward.mdb";
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim(
        {"--nodes", std::to_string(nodes), "--report-gap", "0", "--baud", std::to_string(kBaud)});
    sim.linkInto(ports, 3);
    std::unique_ptr<nwbroker::Broker> broker;
    std::unique_ptr<nwbroker::Reader> reader;
    if (bridged) {
        broker = std::make_unique<nwbroker::Broker>(dir);
        reader = std::make_unique<nwbroker::Reader>(broker->port());
        std::ofstream(dir + "/nodewarden.ini")
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << broker->port() << "\n";
    }

    SweepFigures first, known;
    double bridgeLagMs = 0;
    for (auto _ : state) {
        nwconsole::Console c(ports, registry);
        std::unique_ptr<nw::BridgeAttachment> bridge;
        if (bridged)
            c.on([&] { bridge = nw::AttachBridge(*c.frame, c.manager.get(), dir); });
        ChangeStamp stamp;
        c.on([&] { c.frame->devices().setListener(&stamp); });

        double cpu0 = cpuSeconds();
        long long from = monotonicMs();
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        first = measure(c, sim, stamp, from, cpu0, nodes);
        state.SetIterationTime(first.consoleMs / 1000);
        if (bridged) {
            const auto n = static_cast<std::size_t>(first.heard);
            reader->waitFor(
                [&](const nwbroker::Last &l, const nwbroker::All &) {
                    std::size_t have = 0;
                    for (const auto &entry : l)
                        have += entry.first.ends_with("/availability") ? 1 : 0;
                    return have >= n;
                },
                std::chrono::seconds(120));
            bridgeLagMs = static_cast<double>(monotonicMs() - stamp.last());
        }
        const auto done = [&] {
            c.on([&] {
                c.frame->devices().setListener(nullptr);
                bridge.reset();
            });
        };
        if (!again) {
            done();
            continue;
        }

        // The periodic sweep over the same nodes, now in the registry.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu0 = cpuSeconds();
        from = monotonicMs();
        c.on([&] {
            // As the end of a sweep leaves rows that did not report: each
            // report of this sweep then changes its row back to online.
            c.frame->MarkByReportedSet({});
            c.manager->OnTimer(nw::TIMER_SWEEP);
        });
        known = measure(c, sim, stamp, from, cpu0, nodes);
        done();
    }
    state.counters["new_console_ms"] = first.consoleMs;
    state.counters["new_line_ms"] = first.lineMs;
    state.counters["new_ratio"] = first.consoleMs / first.lineMs;
    state.counters["new_cpu_ms"] = first.cpuMs;
    state.counters["new_heard"] = first.heard;
    if (bridged)
        state.counters["bridge_lag_ms"] = bridgeLagMs;
    if (again) {
        state.counters["known_console_ms"] = known.consoleMs;
        state.counters["known_line_ms"] = known.lineMs;
        state.counters["known_ratio"] = known.consoleMs / known.lineMs;
        state.counters["known_cpu_ms"] = known.cpuMs;
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Sweep)
    ->Args({2000, 1, 0})
    ->Args({2000, 1, 1})
    ->Args({65528, 0, 0})
    ->Args({65528, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
