// The device list under a sweep's load, through the Qt model and a shown
// table view (offscreen): a registry of 5 000 devices, all in "未知", so
// every one is listed whatever group is current.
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int kDevices = 5000;

using nwbench::Mac;


// A started console on a registry of kDevices devices in a fresh folder.
class Console {
public:
    Console() {
        std::string pattern = (fs::temp_directory_path() / "nwbench-gui-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        const std::string file = (m_dir / "Nodeward.mdb").string();
        std::ofstream(file).flush(); // an empty file opens as an empty database
        {
            nw::CDbConnection db;
            if (nw::sql::ConnectRegistry(db, file) < 0 || nw::sql::CreateTables(db) < 0)
                std::abort();
            nw::sql::InsertGroup(db, "A");
            db.BeginTrans();
            for (int i = 0; i < kDevices; ++i)
                nw::sql::UpsertReported(db, Mac(i), std::to_string(i + 1), -1, -1);
            db.CommitTrans();
        }
        m_frame = std::make_unique<CMainFrame>(m_loop, m_serial, m_db, m_prompter, nullptr, file);
        m_frame->OnCreate();
        m_frame->show();
        QApplication::processEvents();
        if (m_frame->GetDeviceList()->model()->rowCount() != kDevices || !m_prompter.shown.empty())
            std::abort();
    }
    ~Console() {
        m_frame.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    nw::FrameCore &core() { return m_frame->core(); }
    nw::CDbConnection &db() { return m_db; }

private:
    fs::path m_dir;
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
