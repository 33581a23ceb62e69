// The device list under a sweep's load, through the Qt model and a shown
// table view (offscreen): a registry of 5 000 devices, all in "未知", so
// every one is listed whatever group is current.
//
// At 1 000 to 65 535 devices (the whole address space), all in group "A"
// beside an empty group "B":
//   Startup            the main window made, started (registry read, tree,
//                      list) and shown; rss_mb: the process's resident
//                      memory with it (run one size per process for a clean
//                      figure: --benchmark_filter=Startup/65535)
//   GroupSwitch        "B" to "A" by the group tree's rule (SelectGroup):
//                      the list reloaded with every device, and painted
//   Report             a report for the last row (its node type alternates)
//
//   Reload/unchanged   ReloadDeviceList when the registry did not change
//   Reload/newdevice   the report handler's case: one new device at the end
//   Reload/cold        refill of an emptied list (5 000 rows inserted)
//   UpdateFromReport   a report for the last of the 5 000 rows (its node
//                      type alternates, so a cell changes each time)
//
// For scale, the two halves of a reload: the registry read alone
// (SelectDevices) and the rows alone (DeviceList::Reload from records read
// before, through the model).

#include "BenchSupport.h"
#include "link/SerialPort.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "shell/MainFrm.h"
#include "shell/tarnwickView.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr int kDevices = 5000;

using nwbench::Mac;

// A started console on a registry of kDevices devices in a fresh folder.
class Console {
public:
    Console() {
        const std::string &file = m_reg.file;
        {
            nw::CDbConnection &db = m_reg.db;
            nw::sql::InsertGroup(db, "A");
            db.BeginTrans();
            for (int i = 0; i < kDevices; ++i)
                nw::sql::UpsertReported(db, Mac(i), std::to_string(i + 1), -1, -1);
            db.CommitTrans();
            db.Close();
        }
        m_frame = std::make_unique<CMainFrame>(m_loop, m_serial, m_db, m_prompter, nullptr, file);
        m_frame->OnCreate();
        m_frame->show();
        QApplication::processEvents();
        if (m_frame->GetDeviceList()->model()->rowCount() != kDevices || !m_prompter.shown.empty())
            std::abort();
    }
    nw::FrameCore &core() { return m_frame->core(); }
    nw::CDbConnection &db() { return m_db; }

private:
    nwbench::TempRegistry m_reg; // first made, last gone
    nw::VirtualLoop m_loop;
    nw::ClosedSerialPort m_serial;
    nw::CDbConnection m_db;
    nw::RecordingPrompter m_prompter;
    std::unique_ptr<CMainFrame> m_frame;
};

void BM_Reload_Unchanged(benchmark::State &state) {
    Console console;
    for (auto _ : state)
        console.core().ReloadDeviceList();
    state.counters["rows"] = console.core().devices().rowCount();
}
BENCHMARK(BM_Reload_Unchanged)->Unit(benchmark::kMillisecond);

void BM_Reload_NewDevice(benchmark::State &state) {
    Console console;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string mac = "00124BFFFF" + std::to_string(100000 + n++);
        nw::sql::UpsertReported(console.db(), mac, "65000", 1, 2);
        state.ResumeTiming();
        console.core().ReloadDeviceList();
        state.PauseTiming();
        nw::sql::DeleteDevice(console.db(), mac);
        console.core().ReloadDeviceList();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reload_NewDevice)->Unit(benchmark::kMillisecond);

void BM_Reload_Cold(benchmark::State &state) {
    Console console;
    for (auto _ : state) {
        state.PauseTiming();
        console.core().devices().DeleteAllDevices();
        QApplication::processEvents();
        state.ResumeTiming();
        console.core().ReloadDeviceList();
    }
}
BENCHMARK(BM_Reload_Cold)->Unit(benchmark::kMillisecond);

void BM_Reload_RegistryReadOnly(benchmark::State &state) {
    Console console;
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::sql::SelectDevices(console.db()));
}
BENCHMARK(BM_Reload_RegistryReadOnly)->Unit(benchmark::kMillisecond);

void BM_Reload_RowsOnly(benchmark::State &state) {
    Console console;
    const std::vector<nw::DeviceRecord> records = nw::sql::SelectDevices(console.db());
    for (auto _ : state)
        console.core().devices().Reload(records, console.core().currentGroup());
}
BENCHMARK(BM_Reload_RowsOnly)->Unit(benchmark::kMillisecond);

void BM_UpdateFromReport_LastRow(benchmark::State &state) {
    Console console;
    nw::DeviceRecord r;
    r.strIEEEAddr = Mac(kDevices - 1);
    r.strNetAddr = std::to_string(kDevices);
    r.strDeviceName = r.strGroupName = nw::kUnknown;
    r.nOnlineFlag = 1;
    int type = 0;
    for (auto _ : state) {
        r.nNodeType = 1 + (type++ & 1);
        if (console.core().UpdateFromReport(r, 1) != 1)
            state.SkipWithError("the last row was not found");
    }
}
BENCHMARK(BM_UpdateFromReport_LastRow)->Unit(benchmark::kMicrosecond);

double residentMb() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

// A registry of n devices in group "A" (and an empty "B") in a fresh folder.
class ScaleRegistry : public nwbench::TempRegistry {
public:
    explicit ScaleRegistry(int n) {
        nw::sql::InsertGroup(db, "A");
        nw::sql::InsertGroup(db, "B");
        db.BeginTrans();
        for (int i = 0; i < n; ++i)
            nw::sql::InsertDevice(db, Mac(i), "节点" + std::to_string(i), std::to_string(i + 1),
                                  "A");
        db.CommitTrans();
        db.Close();
    }
};

struct Window {
    explicit Window(const std::string &file)
        : frame(std::make_unique<CMainFrame>(loop, serial, db, prompter, nullptr, file)) {}
    nw::VirtualLoop loop;
    nw::ClosedSerialPort serial;
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    std::unique_ptr<CMainFrame> frame;
};

void BM_Startup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ScaleRegistry reg(n);
    const double before = residentMb();
    double with = 0;
    for (auto _ : state) {
        auto w = std::make_unique<Window>(reg.file);
        w->frame->OnCreate();
        w->frame->show();
        QApplication::processEvents();
        state.PauseTiming();
        if (w->frame->core().devices().rowCount() != n)
            state.SkipWithError("not every device listed");
        with = std::max(with, residentMb());
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rss_mb"] = with;
    state.counters["rss_before_mb"] = before;
}
BENCHMARK(BM_Startup)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_GroupSwitch(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ScaleRegistry reg(n);
    Window w(reg.file);
    w.frame->OnCreate();
    w.frame->show();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        w.frame->core().SelectGroup("B");
        QApplication::processEvents();
        state.ResumeTiming();
        w.frame->core().SelectGroup("A");
        QApplication::processEvents();
    }
    if (w.frame->core().devices().rowCount() != n)
        state.SkipWithError("not every device listed");
}
BENCHMARK(BM_GroupSwitch)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_Report(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ScaleRegistry reg(n);
    Window w(reg.file);
    w.frame->OnCreate();
    w.frame->show();
    QApplication::processEvents();
    nw::DeviceRecord r;
    r.strIEEEAddr = Mac(n - 1);
    r.strNetAddr = std::to_string(n);
    r.strDeviceName = r.strGroupName = nw::kUnknown;
    r.nOnlineFlag = 1;
    int type = 0;
    for (auto _ : state) {
        r.nNodeType = 1 + (type++ & 1);
        if (w.frame->core().UpdateFromReport(r, 1) != 1)
            state.SkipWithError("the last row was not found");
    }
}
BENCHMARK(BM_Report)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(65535)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
