// The registry under the report handler's load: status-report writes
// (statement 9, one commit each) on a file of 5 000 devices, and the list
// reload's "select * from DeviceInfo" read into records.
//
// The write benchmark's argument picks the file's settings: 0 as the console
// opens it (write-ahead log, full sync), 1 rollback journal with full sync,
// 2 write-ahead log with normal sync (not power-safe; for scale only).

#include "BenchSupport.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kDevices = 5000;

using nwbench::Mac;

// A registry file of kDevices devices in a fresh folder under the system temp
// folder (a real disk here, so the syncs cost what they cost).
class BenchRegistry {
public:
    BenchRegistry() {
        nw::CDbConnection &db = m_reg.db;
        if (db.BeginTrans() != 1)
            std::abort();
        for (int i = 0; i < kDevices; ++i)
            if (nw::sql::InsertDevice(db, Mac(i), "设备" + std::to_string(i), std::to_string(i),
                                      i % 2 ? "一号楼" : "二号楼") != 1)
                std::abort();
        if (db.CommitTrans() != 0)
            std::abort();
        db.Close();
    }
    const std::string &file() const { return m_reg.file; }

private:
    nwbench::TempRegistry m_reg;
};

void ReportWrites(benchmark::State &state) {
    BenchRegistry reg;
    nw::CDbConnection db;
    if (nw::sql::ConnectRegistry(db, reg.file()) != 0)
        std::abort();
    if (state.range(0) == 1 && db.Execute("pragma journal_mode=DELETE") < 0)
        std::abort();
    if (state.range(0) == 2 && db.Execute("pragma synchronous=NORMAL") < 0)
        std::abort();
    std::vector<std::string> macs;
    for (int i = 0; i < kDevices; ++i)
        macs.push_back(Mac(i));
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string &mac = macs[n % macs.size()];
        if (nw::sql::UpdateReported(db, std::to_string(n & 0xFFFF), 2, 1, mac) != 1)
            state.SkipWithError(db.LastError().c_str());
        ++n;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(ReportWrites)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(2.0);

// A receive pass's reports written in one transaction, 50 at a time.
void ReportWritesBatched(benchmark::State &state) {
    BenchRegistry reg;
    nw::CDbConnection db;
    if (nw::sql::ConnectRegistry(db, reg.file()) != 0)
        std::abort();
    std::size_t n = 0;
    for (auto _ : state) {
        db.BeginTrans();
        for (int k = 0; k < 50; ++k, ++n)
            nw::sql::UpdateReported(db, std::to_string(n & 0xFFFF), 2, 1, Mac(int(n % kDevices)));
        if (db.CommitTrans() != 0)
            state.SkipWithError(db.LastError().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(ReportWritesBatched)->UseRealTime()->MinTime(2.0);

void SelectDevices(benchmark::State &state) {
    BenchRegistry reg;
    nw::CDbConnection db;
    if (nw::sql::ConnectRegistry(db, reg.file()) != 0)
        std::abort();
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<nw::DeviceRecord> devices = nw::sql::SelectDevices(db);
        if (devices.size() != kDevices)
            state.SkipWithError("rows missing");
        rows += devices.size();
        benchmark::DoNotOptimize(devices.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rows));
}
BENCHMARK(SelectDevices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
