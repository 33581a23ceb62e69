// The network history at the sizes operators run.
//
//   EndOfSweep/65535/0     the end-of-sweep write (the changes, the sweep row,
//                          the device rows, one transaction) at 65 535
//                          listed devices, all of them answering as before:
//                          the steady state
//   EndOfSweep/65535/10    the same with 10 % of the devices changing
//                          between online and offline at every sweep
//   EndOfSweep/65535/100   every device changing (the first sweep after a
//                          power cut)
//   RegistryListing/65535  the registry's listing the core reads for it
//   ReportPass/n           a receive pass of n reports: the in-memory update
//                          per report and the pass's one transaction
//   OverviewOpen/n         the overview window made, filled (chart and
//                          table, its first range: 7 days) and shown over
//                          30 days of ten-minute
//                          sweeps (4 320) of n devices, 1 % of them silent
//                          in each sweep; file_mb: the history file's size
//   OverviewAllRange/n     the open window switched to "全部" and back
//   FirstSweep/65535       the first sweep into a new file, nobody answering
//                          (every device's row written at its end)
//   LongHistory/65535      4 320 sweeps of 65 535 devices with 1 % silent in
//                          each (built once; slow): file_mb, then each timed
//                          once: a sweep in which every device changes, a
//                          restart, the overview over all devices, a tooltip

#include "BenchSupport.h"
#include "history/HistoryStore.h"
#include "history/gui/NetworkOverview.h"

#include <QApplication>
#include <QComboBox>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

namespace {

using namespace nw::history;
using nwbench::Mac;

constexpr std::int64_t kStart = 1'780'000'000'000;
constexpr std::int64_t kTenMinutes = 600'000;

// A fresh folder with a history file in it and a clock the benchmark moves.
class TempHistory {
public:
    TempHistory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nwhist-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        store = std::make_unique<HistoryStore>((m_dir / kFileName).string(), [this] { return now; },
                                               nullptr);
        if (!store->isOpen())
            std::abort();
    }
    ~TempHistory() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    double fileMb() const {
        std::uintmax_t bytes = 0;
        for (const char *suffix : {"", "-wal"}) {
            std::error_code ec;
            const auto n =
                std::filesystem::file_size(m_dir / (std::string(kFileName) + suffix), ec);
            if (!ec)
                bytes += n;
        }
        return double(bytes) / (1024.0 * 1024.0);
    }

    std::int64_t now = kStart;
    std::unique_ptr<HistoryStore> store;

private:
    std::filesystem::path m_dir;
};

std::vector<std::string> macs(int n) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(Mac(i));
    return out;
}

std::map<std::string, int> allBut(const std::vector<std::string> &listed,
                                  const std::vector<char> &silent) {
    std::map<std::string, int> set;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (!silent[i])
            set.emplace_hint(set.end(), listed[i], 1);
    return set;
}

// Sweeps with a share of the devices silent in each, chosen afresh.
void fill(TempHistory &h, const std::vector<std::string> &listed, int sweeps, double silentShare) {
    std::mt19937 rng(7);
    std::bernoulli_distribution silentDraw(silentShare);
    std::vector<char> silent(listed.size(), 0);
    // The set of the heard, changed only where the draw changed.
    std::map<std::string, int> heard = allBut(listed, silent);
    for (int s = 0; s < sweeps; ++s) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const char now = silentDraw(rng);
            if (now == silent[i])
                continue;
            silent[i] = now;
            if (now)
                heard.erase(listed[i]);
            else
                heard.emplace(listed[i], 1);
        }
        h.store->onSweepStarted();
        h.now += 68'000;
        h.store->onSweepMarked(heard, listed);
        h.now += kTenMinutes - 68'000;
    }
}

void EndOfSweep(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int changingPercent = static_cast<int>(state.range(1));
    TempHistory h;
    const std::vector<std::string> listed = macs(n);
    std::vector<char> none(listed.size(), 0), some(listed.size(), 0);
    for (std::size_t i = 0; i < some.size(); ++i)
        some[i] = static_cast<int>(i % 100) < changingPercent;
    const auto everyone = allBut(listed, none);
    const auto fewer = allBut(listed, some);
    fill(h, listed, 1, 0.0);
    bool flip = false;
    for (auto _ : state) {
        h.store->onSweepStarted();
        h.now += kTenMinutes;
        h.store->onSweepMarked(flip ? fewer : everyone, listed);
        flip = !flip;
    }
    state.counters["file_mb"] = h.fileMb();
}
// What the main window's core adds at the end of a sweep before the write:
// the registry's listing, read once for the history.
void RegistryListing(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    nwbench::TempRegistry reg;
    nw::sql::InsertGroup(reg.db, "A");
    reg.db.BeginTrans();
    for (int i = 0; i < n; ++i)
        nw::sql::InsertDevice(reg.db, Mac(i), "设备", std::to_string(i + 1), "A");
    reg.db.CommitTrans();
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::sql::SelectDevices(reg.db).size());
}
BENCHMARK(RegistryListing)->Arg(65535)->Unit(benchmark::kMillisecond);

BENCHMARK(EndOfSweep)
    ->Args({65535, 0})
    ->Args({65535, 10})
    ->Args({65535, 100})
    ->Unit(benchmark::kMillisecond);

void ReportPass(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    TempHistory h;
    const std::vector<std::string> listed = macs(65535);
    fill(h, listed, 1, 0.0);
    std::vector<nw::DeviceRecord> reports(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        reports[static_cast<std::size_t>(i)].strIEEEAddr = listed[static_cast<std::size_t>(i)];
        reports[static_cast<std::size_t>(i)].nOnlineFlag = 1;
    }
    for (auto _ : state) {
        h.now += 50;
        for (const auto &r : reports)
            h.store->onReport(r, 1);
        h.store->onReportsHandled();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ReportPass)->Arg(1)->Arg(40)->Unit(benchmark::kMicrosecond);

void OverviewOpen(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    TempHistory h;
    const std::vector<std::string> listed = macs(n);
    fill(h, listed, 4320, 0.01);
    std::vector<nw::DeviceRecord> registry(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        registry[i].strIEEEAddr = listed[i];
        registry[i].strDeviceName = "设备" + std::to_string(i);
        registry[i].strGroupName = "A";
    }
    for (auto _ : state) {
        CNetworkOverview w({h.store.get(), [&] { return registry; }, [] { return std::string(); }});
        w.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.model()->rowCount());
    }
    state.counters["sweeps"] = double(h.store->sweeps(0).size());
    state.counters["file_mb"] = h.fileMb();
}
BENCHMARK(OverviewOpen)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The open window switched to "全部": every kept sweep charted.
void OverviewAllRange(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    TempHistory h;
    const std::vector<std::string> listed = macs(n);
    fill(h, listed, 4320, 0.01);
    std::vector<nw::DeviceRecord> registry(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        registry[i].strIEEEAddr = listed[i];
    CNetworkOverview w({h.store.get(), [&] { return registry; }, [] { return std::string(); }});
    w.show();
    for (auto _ : state) {
        w.rangeBox()->setCurrentIndex(3);
        QApplication::processEvents();
        w.rangeBox()->setCurrentIndex(1);
    }
}
BENCHMARK(OverviewAllRange)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// 30 days of ten-minute sweeps of n devices, 1 % silent in each, then what
// costs grow with a history that long, each timed once (ms): the write of a
// sweep in which every device changes, a restart of the store, the overview
// opened over all n devices, and a row's tooltip.
void LongHistory(benchmark::State &state) {
    using Ms = std::chrono::duration<double, std::milli>;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TempHistory h;
        const std::vector<std::string> listed = macs(n);
        fill(h, listed, 4320, 0.01);
        state.counters["file_mb"] = h.fileMb();

        h.store->onSweepStarted();
        h.now += kTenMinutes;
        auto t0 = std::chrono::steady_clock::now();
        h.store->onSweepMarked({}, listed);
        state.counters["all_change_ms"] = Ms(std::chrono::steady_clock::now() - t0).count();

        t0 = std::chrono::steady_clock::now();
        h.store = std::make_unique<HistoryStore>(
            h.store->path(), [&h] { return h.now; }, nullptr);
        state.counters["reopen_ms"] = Ms(std::chrono::steady_clock::now() - t0).count();

        std::vector<nw::DeviceRecord> registry(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i)
            registry[i].strIEEEAddr = listed[i];
        t0 = std::chrono::steady_clock::now();
        {
            CNetworkOverview w(
                {h.store.get(), [&] { return registry; }, [] { return std::string(); }});
            w.show();
            QApplication::processEvents();
            benchmark::DoNotOptimize(w.model()->rowCount());
        }
        state.counters["overview_ms"] = Ms(std::chrono::steady_clock::now() - t0).count();

        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DeviceTip(*h.store, listed[n / 2]));
        state.counters["tooltip_ms"] = Ms(std::chrono::steady_clock::now() - t0).count();
    }
}
BENCHMARK(LongHistory)->Arg(65535)->Iterations(1)->Unit(benchmark::kSecond);

// The first sweep into a new file with the network silent: every listed
// device gets its row at the sweep's end. (Devices that report get theirs
// in the receive passes before it.)
void FirstSweep(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> listed = macs(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<TempHistory>();
        h->store->onSweepStarted();
        h->now += kTenMinutes;
        state.ResumeTiming();
        h->store->onSweepMarked({}, listed);
        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstSweep)->Arg(65535)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
