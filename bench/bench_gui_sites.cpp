// The sites window at scale, against a real Mosquitto: 100 sites of 1 000
// devices each (every device topic and its availability retained, 200 000
// topics, published with the bridge's own payloads), followed by the sites
// client and shown in the sites window (offscreen).
//
//   list_ms        from starting the client until every site and device is
//                  in the model and the window's table
//   rss_more_mb    resident memory then, over what the process held before
//   max_stall_ms   the longest gap of a 5 ms timer on the window's loop while
//                  1 000 updates a second arrive for 5 s (one site's device
//                  list open); stalls_over_50ms how many gaps were longer
//                  than 50 ms, max_stall_cpu_ms how much of the longest one
//                  the loop's thread spent running (a busy machine
//                  deschedules the process too)
//   open_site_ms   opening the device list of a site of 65 535 devices,
//                  until it has been painted
//
// BM_ClearOpenSite: every device topic of a site of 65 535 devices cleared
// at once (device and availability) while its list is open and sorted:
//   clear_max_gap_ms  the longest gap of a 5 ms timer on the window's loop
//                     until the list is empty; clear_max_gap_cpu_ms how much
//                     of it the loop's thread spent running
//   clear_ms          from the hand-over until the list is empty
//
// The broker runs with max_queued_messages raised, as the README asks of a
// central broker of many sites: the client reads at QoS 0, which Mosquitto
// sends without waiting for acknowledgements but still drops while that
// many packets wait unsent for a client that falls behind; a QoS 1 reader
// of 200 000 retained topics would lose all but the first 1 000 or so with
// the default configuration.

#include "BenchSupport.h"

#include "bridge/BridgeModel.h"
#include "platform/qt/QtLoop.h"
#include "sites/SitesClient.h"
#include "sites/gui/SitesWindow.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include "tests/support/Mosquitto.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kSites = 100;
constexpr int kDevices = 1000;

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double rssMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// The shared Mosquitto in a scratch folder of its own, with room for every
// site's retained topics.
struct Broker {
    Broker()
        : dir(makeDir()), broker(dir, 0, "max_queued_messages 300000\n", true),
          port(broker.port()) {}
    ~Broker() {
        broker.stop(SIGKILL);
        std::filesystem::remove_all(dir);
    }
    static std::string makeDir() {
        char tmpl[] = "/tmp/nwbench-sites-XXXXXX";
        return ::mkdtemp(tmpl);
    }
    std::string dir;
    nwbroker::Broker broker;
    int port;
};

// A plain client publishing as many sites' bridges would.
class Publisher {
public:
    explicit Publisher(int port) {
        mosquitto_lib_init();
        m = mosquitto_new("bench-publisher", true, this);
        mosquitto_publish_callback_set(
            m, [](mosquitto *, void *self, int) { ++static_cast<Publisher *>(self)->acked; });
        mosquitto_max_inflight_messages_set(m, 1000);
        for (int i = 0; i < 100 && mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS;
             ++i)
            std::this_thread::sleep_for(50ms);
        mosquitto_loop_start(m);
    }
    ~Publisher() {
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    void publish(const nw::bus::Message &msg, int qos = 1) {
        ++sent;
        mosquitto_publish(m, nullptr, msg.topic.c_str(), static_cast<int>(msg.payload.size()),
                          msg.payload.data(), qos, msg.retain);
    }
    void waitAcked() {
        while (acked.load() < sent)
            std::this_thread::sleep_for(10ms);
    }
    mosquitto *m;
    long sent = 0;
    std::atomic<long> acked{0};
};

std::string base(int site) {
    char b[32];
    std::snprintf(b, sizeof b, "nodewarden/site-%03d", site);
    return b;
}

// One site's whole retained state, from the bridge's model.
nw::bus::Messages siteMessages(int site, int devices) {
    nw::bridge::BridgeModel model(base(site), false);
    std::vector<nw::DeviceRecord> rows;
    for (int i = 0; i < devices; ++i) {
        nw::DeviceRecord r;
        r.strIEEEAddr = nwbench::Mac(site * 100000 + i);
        r.strDeviceName = "节点" + std::to_string(i);
        r.strNetAddr = std::to_string(i + 1);
        r.strGroupName = "A";
        r.nOnlineFlag = i % 17 ? 1 : -1;
        r.nNodeType = 2;
        rows.push_back(r);
    }
    nw::bus::Messages out;
    model.registryRead(rows, out);
    out.clear();
    model.linkChanged({"managing", "COM3", "/dev/ttyUSB0"}, out);
    model.sweepStarted(1'780'000'000'000, out);
    model.sweepEnded({}, 1'780'000'060'000, out);
    out.clear();
    model.snapshot(out);
    out.push_back(
        {base(site) + "/bridge/info",
         R"({"site":"Site )" + std::to_string(site) + R"(","program":"gateway","commands":true})",
         true});
    out.push_back({base(site) + "/bridge/state", "online", true});
    return out;
}

bool pumpUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_Sites(benchmark::State &state) {
    int argc = 1;
    char name[] = "bench_gui_sites";
    char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    for (auto _ : state) {
        Broker broker;
        {
            Publisher pub(broker.port);
            for (int s = 0; s < kSites; ++s)
                for (const auto &m : siteMessages(s, kDevices))
                    pub.publish(m);
            pub.waitAcked();
        }
        nw::QtLoop loop;
        const double before = rssMb();
        auto parsed = nw::sites::ParseSitesConfig(
            "[sites]\nurl = mqtt://127.0.0.1:" + std::to_string(broker.port) + "\n", "bench-sites");
        nw::sites::SitesClient client(*parsed.config, loop, nullptr);
        CSitesWindow window(client);
        window.show();
        client.onChanges = [&](const nw::sites::Changes &c) { window.update(c); };
        std::size_t devices = 0;
        QElapsedTimer timer;
        timer.start();
        client.start();
        const bool listed = pumpUntil(
            [&] {
                if (window.model()->rowCount() < kSites)
                    return false;
                devices = 0;
                for (const auto *s : client.model().sites())
                    devices += s->devices.size();
                return devices == std::size_t(kSites) * kDevices;
            },
            60s);
        const double listMs = double(timer.elapsed());
        const double more = rssMb() - before;
        if (!listed)
            state.SkipWithError("not every site and device arrived");

        // 1 000 updates a second for 5 s; a site's list open meanwhile.
        window.openSite(*client.model().site(base(7)));
        std::int64_t maxGap = 0;
        double maxGapCpu = 0; // what the loop's thread itself ran in that gap
        int longGaps = 0;     // over 50 ms
        double cpuAt = threadCpuMs();
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const std::int64_t g = gap.restart();
            const double cpu = threadCpuMs();
            if (g > maxGap) {
                maxGap = g;
                maxGapCpu = cpu - cpuAt;
            }
            cpuAt = cpu;
            longGaps += g > 50 ? 1 : 0;
        });
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            Publisher pub(broker.port);
            std::mt19937 rng(7);
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < 5000 && !stop; ++i) {
                const int site = static_cast<int>(rng() % kSites);
                const int dev = static_cast<int>(rng() % kDevices);
                pub.publish(
                    {base(site) + "/device/" + nwbench::Mac(site * 100000 + dev) + "/availability",
                     (rng() & 1) ? "online" : "offline", true},
                    0);
                next += 1ms;
                std::this_thread::sleep_until(next);
            }
            std::this_thread::sleep_for(200ms);
        });
        tick.start();
        gap.restart();
        pumpUntil([&] { return false; }, 6s);
        stop = true;
        feeder.join();
        tick.stop();

        // A site of 65 535 devices, then its list opened.
        std::vector<nw::sites::Update> big;
        const auto filters = nw::sites::MakeFilters({"nodewarden/+"});
        for (const auto &m : siteMessages(500, 65535))
            if (auto u = nw::sites::ParseMessage(filters, m.topic, m.payload, true))
                big.push_back(std::move(*u));
        client.feed(std::move(big));
        pumpUntil(
            [&] {
                const auto *s = client.model().site(base(500));
                return s && s->devices.size() == 65535;
            },
            60s);
        QElapsedTimer open;
        open.start();
        CSiteDevices *w = window.openSite(*client.model().site(base(500)));
        w->repaint();
        QCoreApplication::processEvents();
        const double openMs = double(open.nsecsElapsed()) / 1e6;
        if (w->table()->model()->rowCount() != 65535)
            state.SkipWithError("the big site is not whole");

        state.counters["list_ms"] = listMs;
        state.counters["rss_more_mb"] = more;
        state.counters["max_stall_ms"] = double(maxGap);
        state.counters["stalls_over_50ms"] = longGaps;
        state.counters["max_stall_cpu_ms"] = maxGapCpu;
        state.counters["open_site_ms"] = openMs;
        state.counters["updates_dropped"] = double(client.dropped());
    }
}
BENCHMARK(BM_Sites)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearOpenSite(benchmark::State &state) {
    int argc = 1;
    char name[] = "bench_gui_sites";
    char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    constexpr int kBig = 65535;
    for (auto _ : state) {
        nw::QtLoop loop;
        // Never started: the updates come through feed() as the network
        // thread would hand them over.
        auto parsed = nw::sites::ParseSitesConfig("[sites]\nurl = mqtt://127.0.0.1:1\n", "bench");
        nw::sites::SitesClient client(*parsed.config, loop, nullptr);
        CSitesWindow window(client);
        window.show();
        client.onChanges = [&](const nw::sites::Changes &c) { window.update(c); };
        std::vector<nw::sites::Update> big, clear;
        const auto filters = nw::sites::MakeFilters({"nodewarden/+"});
        for (const auto &m : siteMessages(501, kBig))
            if (auto u = nw::sites::ParseMessage(filters, m.topic, m.payload, true)) {
                if (u->kind == nw::sites::Kind::Device ||
                    u->kind == nw::sites::Kind::Availability) {
                    nw::sites::Update c = *u;
                    c.cleared = true;
                    c.value = {};
                    clear.push_back(std::move(c));
                }
                big.push_back(std::move(*u));
            }
        client.feed(std::move(big));
        pumpUntil(
            [&] {
                const auto *s = client.model().site(base(501));
                return s && s->devices.size() == kBig;
            },
            60s);
        CSiteDevices *w = window.openSite(*client.model().site(base(501)));
        w->repaint();
        QCoreApplication::processEvents();

        std::int64_t maxGap = 0;
        double maxGapCpu = 0, cpuAt = threadCpuMs();
        QElapsedTimer gap, all;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const std::int64_t g = gap.restart();
            const double cpu = threadCpuMs();
            if (g > maxGap) {
                maxGap = g;
                maxGapCpu = cpu - cpuAt;
            }
            cpuAt = cpu;
        });
        tick.start();
        gap.start();
        all.start();
        cpuAt = threadCpuMs();
        // Handed over from a thread of its own, a few at a time, as the
        // network thread reads them.
        std::thread reader([&] {
            for (std::size_t i = 0; i < clear.size(); i += 500) {
                const auto from = clear.begin() + std::ptrdiff_t(i);
                const auto to = clear.begin() + std::ptrdiff_t(std::min(clear.size(), i + 500));
                client.feed({std::make_move_iterator(from), std::make_move_iterator(to)});
            }
        });
        const bool empty = pumpUntil([&] { return w->table()->model()->rowCount() == 0; }, 600s);
        reader.join();
        const double clearMs = double(all.elapsed());
        QCoreApplication::processEvents();
        maxGap = std::max<std::int64_t>(maxGap, gap.restart());
        tick.stop();
        if (!empty)
            state.SkipWithError("the list did not empty");
        state.counters["clear_max_gap_ms"] = double(maxGap);
        state.counters["clear_max_gap_cpu_ms"] = maxGapCpu;
        state.counters["clear_ms"] = clearMs;
    }
}
BENCHMARK(BM_ClearOpenSite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
