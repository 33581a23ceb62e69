// Send requests from the message bus during a sweep, end to end: the
// coordinator simulator with 400 nodes at 115 200 baud on a pty, the
// console's core on its loop thread with the real serial port, a registry
// file and the bridge, a Mosquitto broker on this machine, and a client that
// publishes 60 requests within 2.4 s as the sweep's reports stream in.
//
// Figures: devices online at the sweep's end (every report kept: 400),
// requests answered (each once), how many "ok" and "busy", and the time from
// publishing a request to its answer (median, 95th percentile, longest).
// Then 20 requests one after the other on a quiet line: the time a request
// takes when nothing else is going on.
//
// A full queue: 32 requests with a time limit published at once on a quiet
// line. Figures: the time from each one's "queued" answer to its outcome
// (median, longest), and whether every outcome came within the wait the
// queued answer promised.

#include "bridge/BridgeClient.h"
#include "console/BridgeHooks.h"
#include "tests/integration/CommManagerConsole.h"
#include "tests/support/Mosquitto.h"
#include "tools/coordsim/CoordSimClient.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Publishes requests and stamps each answer as it arrives.
class Requester {
public:
    explicit Requester(int port) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *m, void *, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "nw/response/send", 1);
        });
        mosquitto_subscribe_callback_set(m_mosq,
                                         [](mosquitto *, void *self, int, int, const int *) {
                                             static_cast<Requester *>(self)->m_subscribed = true;
                                         });
        mosquitto_message_callback_set(
            m_mosq, [](mosquitto *, void *self, const mosquitto_message *msg) {
                auto *r = static_cast<Requester *>(self);
                const auto at = Clock::now();
                const auto a = nlohmann::json::parse(
                    static_cast<const char *>(msg->payload),
                    static_cast<const char *>(msg->payload) + msg->payloadlen, nullptr, false);
                if (!a.is_object() || !a.contains("transaction") ||
                    !a["transaction"].is_number_integer())
                    return;
                std::lock_guard lock(r->m_mutex);
                if (a.value("status", "") == "queued") {
                    Queued &q = r->m_queued[a["transaction"].get<int>()];
                    q.at = at;
                    q.waitMs = a.value("wait_ms", 0);
                    return;
                }
                Answer &answer = r->m_answers[a["transaction"].get<int>()];
                ++answer.times;
                answer.at = at;
                answer.code = a.value("code", "ok");
            });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
        while (!m_subscribed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Requester() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    void send(int id, int netAddr, int ttlMs = 0) {
        const std::string payload = R"({"netaddr": )" + std::to_string(netAddr) +
                                    R"(, "text": "T=21.5", "transaction": )" + std::to_string(id) +
                                    (ttlMs ? R"(, "ttl_ms": )" + std::to_string(ttlMs) : "") + "}";
        {
            std::lock_guard lock(m_mutex);
            m_sent[id] = Clock::now();
        }
        mosquitto_publish(m_mosq, nullptr, "nw/request/send", static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }
    bool answered(int id) {
        std::lock_guard lock(m_mutex);
        return m_answers.count(id) > 0;
    }
    bool waitAll(int from, int to, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        for (int id = from; id < to; ++id)
            while (!answered(id)) {
                if (Clock::now() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        return true;
    }

    struct Figures {
        double answered = 0, once = 0, ok = 0, busy = 0, other = 0;
        double medianMs = 0, p95Ms = 0, maxMs = 0;
    };
    Figures figures(int from, int to) {
        std::lock_guard lock(m_mutex);
        Figures f;
        std::vector<double> ms;
        for (int id = from; id < to; ++id) {
            const auto it = m_answers.find(id);
            if (it == m_answers.end())
                continue;
            ++f.answered;
            f.once += it->second.times == 1 ? 1 : 0;
            (it->second.code == "ok" ? f.ok : it->second.code == "busy" ? f.busy : f.other) += 1;
            ms.push_back(
                std::chrono::duration<double, std::milli>(it->second.at - m_sent[id]).count());
        }
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            f.medianMs = ms[ms.size() / 2];
            f.p95Ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
            f.maxMs = ms.back();
        }
        return f;
    }

    // From each "queued" answer to the outcome.
    struct QueuedFigures {
        double queued = 0, withinPromise = 0, medianMs = 0, maxMs = 0;
    };
    QueuedFigures queuedFigures(int from, int to) {
        std::lock_guard lock(m_mutex);
        QueuedFigures f;
        std::vector<double> ms;
        for (int id = from; id < to; ++id) {
            const auto q = m_queued.find(id);
            const auto a = m_answers.find(id);
            if (q == m_queued.end() || a == m_answers.end())
                continue;
            ++f.queued;
            const double took =
                std::chrono::duration<double, std::milli>(a->second.at - q->second.at).count();
            f.withinPromise += took <= q->second.waitMs ? 1 : 0;
            ms.push_back(took);
        }
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            f.medianMs = ms[ms.size() / 2];
            f.maxMs = ms.back();
        }
        return f;
    }

private:
    struct Answer {
        int times = 0;
        Clock::time_point at;
        std::string code;
    };
    struct Queued {
        Clock::time_point at;
        std::int64_t waitMs = 0;
    };
    std::map<int, Queued> m_queued;
    mosquitto *m_mosq;
    std::atomic<bool> m_subscribed{false};
    std::mutex m_mutex;
    std::map<int, Clock::time_point> m_sent;
    std::map<int, Answer> m_answers;
};

// A site for the benchmarks: a registry, the simulator on COM3, a broker,
// and the bridge's settings taking commands; all in a folder of its own,
// gone afterwards.
struct BenchSite {
    explicit BenchSite(const std::vector<std::string> &simArgs)
        : dir(makeDir()), ports(dir + "/ports"), registry(dir + "/Nodeward.mdb"),
          // The folder and the registry first: the simulator links into it.
          sim((std::filesystem::create_directories(ports), nwconsole::createRegistry(registry, 3),
               simArgs)),
          broker(dir) {
        sim.linkInto(ports, 3);
        nodes = sim.nodes();
        std::ofstream(dir + "/nodewarden.ini") << "[mqtt]\nurl = mqtt://127.0.0.1:" << broker.port()
                                               << "\nbase_topic = nw\ncommands = true\n";
    }
    ~BenchSite() { std::filesystem::remove_all(dir); }
    static std::string makeDir() {
        char tmpl[] = "/tmp/nwbench-XXXXXX";
        return ::mkdtemp(tmpl);
    }
    const std::string dir, ports, registry;
    nwsim::CoordSim sim;
    nwbroker::Broker broker;
    std::vector<nwsim::Node> nodes;
};

void BM_RequestsDuringSweep(benchmark::State &state) {
    constexpr int kNodes = 400, kRequests = 60, kSpacingMs = 40, kQuiet = 20;
    BenchSite site({"--nodes", std::to_string(kNodes), "--report-gap", "0", "--baud", "115200"});
    const std::string &dir = site.dir, &ports = site.ports, &registry = site.registry;
    const auto &nodes = site.nodes;
    nwbroker::Broker &broker = site.broker;

    Requester::Figures sweep, quiet;
    double online = 0;
    for (auto _ : state) {
        nwconsole::Console c(ports, registry);
        std::unique_ptr<nw::BridgeAttachment> bridge;
        c.on([&] { bridge = nw::AttachBridge(*c.frame, c.manager.get(), dir); });
        c.waitFor([&] { return bridge->bridge().client().isConnected(); });
        Requester requester(broker.port());

        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        c.waitFor([&] { return c.frame->m_bCommandMode; });
        for (int i = 0; i < kRequests; ++i) {
            requester.send(i, nodes[static_cast<std::size_t>(i * 7) % nodes.size()].netAddr);
            std::this_thread::sleep_for(std::chrono::milliseconds(kSpacingMs));
        }
        if (!requester.waitAll(0, kRequests, std::chrono::seconds(60)))
            state.SkipWithError("requests not answered");
        c.waitFor([&] { return c.frame->linkState().m_reportedSet.size() == nodes.size(); },
                  std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        c.on([&] { c.manager->OnTimer(nw::TIMER_SWEEP_END); });
        online = c.onlineInRegistry();
        sweep = requester.figures(0, kRequests);

        // One at a time on a quiet line.
        for (int i = 0; i < kQuiet; ++i) {
            const int id = 1000 + i;
            requester.send(id, nodes[static_cast<std::size_t>(i) + 1].netAddr);
            requester.waitAll(id, id + 1, std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        quiet = requester.figures(1000, 1000 + kQuiet);
        c.on([&] { bridge.reset(); });
    }
    state.counters["online_at_end"] = online;
    state.counters["answered"] = sweep.answered;
    state.counters["answered_once"] = sweep.once;
    state.counters["ok"] = sweep.ok;
    state.counters["busy"] = sweep.busy;
    state.counters["other"] = sweep.other;
    state.counters["sweep_median_ms"] = sweep.medianMs;
    state.counters["sweep_p95_ms"] = sweep.p95Ms;
    state.counters["sweep_max_ms"] = sweep.maxMs;
    state.counters["quiet_median_ms"] = quiet.medianMs;
    state.counters["quiet_max_ms"] = quiet.maxMs;
}

void BM_FullQueue(benchmark::State &state) {
    constexpr int kRequests = 32, kTtlMs = 60'000;
    BenchSite site({"--nodes", "20", "--report-gap", "1"});
    const std::string &dir = site.dir, &ports = site.ports, &registry = site.registry;
    const auto &nodes = site.nodes;
    nwbroker::Broker &broker = site.broker;
    Requester::Figures all;
    Requester::QueuedFigures queued;
    for (auto _ : state) {
        nwconsole::Console c(ports, registry);
        std::unique_ptr<nw::BridgeAttachment> bridge;
        c.on([&] { bridge = nw::AttachBridge(*c.frame, c.manager.get(), dir); });
        c.waitFor([&] { return bridge->bridge().client().isConnected(); });
        Requester requester(broker.port());
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        c.waitFor([&] { return c.frame->linkState().m_reportedSet.size() == nodes.size(); },
                  std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < kRequests; ++i)
            requester.send(2000 + i, nodes[static_cast<std::size_t>(i) % nodes.size()].netAddr,
                           kTtlMs);
        if (!requester.waitAll(2000, 2000 + kRequests, std::chrono::seconds(120)))
            state.SkipWithError("requests not answered");
        all = requester.figures(2000, 2000 + kRequests);
        queued = requester.queuedFigures(2000, 2000 + kRequests);
        c.on([&] { bridge.reset(); });
    }
    state.counters["ok"] = all.ok;
    state.counters["other"] = all.other + all.busy;
    state.counters["queued"] = queued.queued;
    state.counters["within_promise"] = queued.withinPromise;
    state.counters["queued_to_answer_median_ms"] = queued.medianMs;
    state.counters["queued_to_answer_max_ms"] = queued.maxMs;
    state.counters["sent_to_answer_median_ms"] = all.medianMs;
    state.counters["sent_to_answer_max_ms"] = all.maxMs;
}

} // namespace

BENCHMARK(BM_RequestsDuringSweep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullQueue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
