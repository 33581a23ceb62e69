// The reply dispatcher's cost, without the 50 ms settling wait of a pass:
//  - one receive pass over a full 4096-byte read (no token; a reply at its
//    end; a read full of reports of known devices);
//  - a sweep: N status reports (1 000 to 65 535, the whole address space)
//    fed in passes that fill the 4096-byte buffer, first with every device
//    new (each one inserted and its row added), then again with every
//    device known. A report takes 2.9 ms on a 115 200-baud line (34 bytes at
//    11 520 bytes a second); per_report (wall time: the loop thread waits for
//    the disk too, one commit a pass) must stay well below, and must not
//    grow with N;
//  - the new-device sweep again in whole 4096-byte reads, as a coordinator
//    that writes faster than the console reads brings it.
// The registry is a real file (in $TMPDIR); the host is the main window's
// core (FrameCore) with its device list, as the console runs it.

#include "BenchSupport.h"
#include "console/FrameCore.h"
#include "link/CommLink.h"
#include "link/LinkHost.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The main window's core on the registry, started as the window starts it;
// the list shows the group "车间" and "未知", where reported devices go.
struct Rig {
    Rig() {
        reg.db.Close();
        frame.OnCreate();
        frame.SelectGroup("车间");
    }
    nwbench::TempRegistry reg;
    nw::VirtualLoop loop;
    nw::ClosedSerialPort serial;
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::FrameCore frame{loop, serial, db, prompter, reg.file};
    nw::CommLink &link = frame.link();
    nw::DeviceList &list = frame.devices();
};

std::string report(int i) {
    char mac[17];
    std::snprintf(mac, sizeof mac, "00124B%010X", i);
    return "+NWS:1," + std::to_string(i % 65536) + "," + mac + ",2\r\n";
}

std::string sweepText(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += report(i);
    return s;
}

// Full passes: each read brings what fills the buffer beside a kept
// fragment. (A whole 4096 bytes behind a kept fragment would be taken in
// parts within one pass.)
void feed(nw::CommLink &link, const std::string &text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t room = nw::LinkState::kRecvCapacity - link.state().m_recvLen;
        const std::string_view read = std::string_view(text).substr(at, room);
        link.ReceivePass(read);
        at += read.size();
    }
}

void BM_PassNoToken(benchmark::State &state) {
    Rig rig;
    const std::string read(4096, 'x');
    rig.link.state().beginCommand(nw::CMD_NONE);
    for (auto _ : state)
        rig.link.ReceivePass(read);
}
BENCHMARK(BM_PassNoToken);

void BM_PassReplyAtTheEnd(benchmark::State &state) {
    Rig rig;
    const std::string read = std::string(4092, 'x') + "OK\r\n";
    for (auto _ : state) {
        rig.link.state().beginCommand(nw::CMD_QUERY_ALL);
        rig.link.ReceivePass(read);
    }
}
BENCHMARK(BM_PassReplyAtTheEnd);

// A full read of ~120 reports of devices that are listed: log line, list
// lookups, 120 updates in one transaction.
void BM_PassOfKnownReports(benchmark::State &state) {
    Rig rig;
    const std::string all = sweepText(200);
    feed(rig.link, all); // every device known from now on
    std::string read = all.substr(0, 4096);
    read.resize(read.rfind("\r\n") + 2);
    read.resize(4096, ' ');
    int reports = 0;
    for (auto at = read.find("+NWS:"); at != std::string::npos; at = read.find("+NWS:", at + 1))
        ++reports;
    for (auto _ : state)
        rig.link.ReceivePass(read);
    state.counters["reports"] = reports;
}
BENCHMARK(BM_PassOfKnownReports)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Wall time per report over all iterations of N reports.
benchmark::Counter perReport(int n, const benchmark::State &state) {
    return benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One sweep of N new devices into a fresh console each iteration, its
// bytes handed over by `feedAll(link, text)`.
template <class Feed>
void sweepNew(benchmark::State &state, Feed feedAll) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = sweepText(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        state.ResumeTiming();
        feedAll(rig->link, text);
        state.PauseTiming();
        if (rig->list.rowCount() != n)
            state.SkipWithError("not every device listed");
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["per_report"] = perReport(n, state);
}

// One sweep of N new devices, then (BM_SweepKnown) the same N again.
void BM_SweepNew(benchmark::State &state) {
    sweepNew(state, feed);
}
BENCHMARK(BM_SweepNew)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The same sweep from a coordinator that writes faster than the console
// reads: every read a whole 4096 bytes, whatever fragment is kept.
void BM_SweepFullReads(benchmark::State &state) {
    sweepNew(state, [](nw::CommLink &link, const std::string &text) {
        for (std::size_t at = 0; at < text.size(); at += nw::CommLink::kReadSize)
            link.ReceivePass(std::string_view(text).substr(at, nw::CommLink::kReadSize));
    });
}
BENCHMARK(BM_SweepFullReads)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_SweepKnown(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = sweepText(n);
    Rig rig;
    feed(rig.link, text);
    for (auto _ : state)
        feed(rig.link, text);
    if (rig.list.rowCount() != n)
        state.SkipWithError("not every device listed");
    state.counters["per_report"] = perReport(n, state);
}
BENCHMARK(BM_SweepKnown)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
