// What the operator waits for around the device editor and the group
// manager, offscreen, on a registry of 500 groups and 5 000 devices (a
// tenth of them in the first group, the rest spread over the others):
//
//   DeviceEditor/open    building dialog 160 with its group list (one
//                        "select * from GroupInfo" and 500 items)
//   GroupManager/open    building dialog 161 with its 500 rows
//   GroupManager/refill  what follows the manager's close: the tree reset
//                        and refilled, the first group made current and
//                        the device list reloaded, through the main window

#include "BenchSupport.h"
#include "dialogs/AddDeviceDlg.h"
#include "dialogs/GroupDlg.h"
#include "link/SerialPort.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "shell/MainFrm.h"
#include "console/EditorHooks.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kGroups = 500;
constexpr int kDevices = 5000;

std::string Group(int i) {
    return "分组" + std::to_string(i);
}

class Console {
public:
    Console() {
        const std::string &file = m_reg.file;
        {
            nw::CDbConnection &db = m_reg.db;
            db.BeginTrans();
            for (int g = 0; g < kGroups; ++g)
                nw::sql::InsertGroup(db, Group(g));
            for (int i = 0; i < kDevices; ++i)
                nw::sql::InsertDevice(db, nwbench::Mac(i), "设备" + std::to_string(i),
                                      std::to_string(i + 1), Group(i % 10 == 0 ? 0 : i % kGroups));
            db.CommitTrans();
            db.Close();
        }
        m_frame = std::make_unique<CMainFrame>(m_loop, m_serial, m_db, m_prompter, nullptr, file);
        m_frame->OnCreate();
        m_frame->show();
        QApplication::processEvents();
        if (!m_prompter.shown.empty())
            std::abort();
    }
    nw::FrameCore &core() { return m_frame->core(); }
    CMainFrame &frame() { return *m_frame; }

private:
    nwbench::TempRegistry m_reg; // first made, last gone
    nw::VirtualLoop m_loop;
    nw::ClosedSerialPort m_serial;
    nw::CDbConnection m_db;
    nw::RecordingPrompter m_prompter;
    std::unique_ptr<CMainFrame> m_frame;
};

void BM_DeviceEditor_Open(benchmark::State &state) {
    Console console;
    nw::FrameCore &core = console.core();
    for (auto _ : state) {
        nw::DeviceForm form(core.db(), 1, core.prompter(), core.registryFile());
        CAddDeviceDlg dlg(form, &console.frame());
        benchmark::DoNotOptimize(&dlg);
    }
}
BENCHMARK(BM_DeviceEditor_Open)->Unit(benchmark::kMillisecond);

void BM_GroupManager_Open(benchmark::State &state) {
    Console console;
    nw::FrameCore &core = console.core();
    for (auto _ : state) {
        nw::GroupForm form(core.db(), 1, core.prompter(), core.registryFile());
        CGroupDlg dlg(form, &console.frame());
        benchmark::DoNotOptimize(&dlg);
    }
}
BENCHMARK(BM_GroupManager_Open)->Unit(benchmark::kMillisecond);

void BM_GroupManager_Refill(benchmark::State &state) {
    Console console;
    for (auto _ : state)
        nw::RefillGroups(console.core());
    state.counters["rows"] = console.core().devices().rowCount();
}
BENCHMARK(BM_GroupManager_Refill)->Unit(benchmark::kMillisecond);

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
