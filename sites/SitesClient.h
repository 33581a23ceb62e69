#pragma once
// Follows every site of the [sites] topics: a reading connection of its own
// (the bus's client as a reader: no will, nothing announced, nothing left
// behind at stop) on its own network thread, and the sites model on the
// loop. The network thread reads each message into an update (JSON is read
// there, never on the loop) and hands them over in batches: one post per
// batch, however many messages it holds. The loop applies at most kSlice
// updates at a time and posts the rest, so a flood of retained topics on
// connecting never holds it up for long.
//
// It never touches the local coordinator, registry or history: a console
// with none of them follows sites all the same.
//
// Thread rules: construction, start, send and destruction on the loop
// thread; the callbacks run there too.

#include "sites/SitesConfig.h"
#include "sites/SitesModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nw {
class Loop;
}
namespace nw::bus {
class MqttClient;
}

namespace nw::sites {

class SitesClient {
public:
    static constexpr std::size_t kSlice = 4000;
    // Updates waiting for the loop beyond this are dropped (and counted):
    // a broker flooding the window costs bounded memory.
    static constexpr std::size_t kMaxWaiting = 2'000'000;
    static constexpr int kKeepAliveS = 10;

    using LogFn = std::function<void(const std::string &)>;

    SitesClient(SitesConfig config, Loop &loop, LogFn log);
    ~SitesClient();
    SitesClient(const SitesClient &) = delete;
    SitesClient &operator=(const SitesClient &) = delete;

    void start();

    const SitesModel &model() const { return m_model; }
    const SitesConfig &config() const { return m_config; }
    bool isConnected() const;

    // What each applied slice changed (rows, alerts, send results).
    std::function<void(const Changes &)> onChanges;
    // The broker connection came or went.
    std::function<void(bool connected)> onConnection;

    // Sends text or hex to a device of the site at `base` through its
    // request topic; the result (answer or time-out) comes in onChanges with
    // the id returned.
    std::uint64_t send(const std::string &base, std::int64_t netAddr, bool hex,
                       const std::string &data);

    std::size_t dropped() const { return m_dropped.load(); }
    Loop &loop() const { return m_loop; }

    // Updates handed over as if the network thread had read them (tests and
    // benchmarks that need no broker for a part); any thread.
    void feed(std::vector<Update> updates);

private:
    void take(const std::string &topic, const std::string &payload, bool retained);
    void hand(std::vector<Update> &updates);
    void drain();
    void deliver(Changes &changes);

    SitesConfig m_config;
    Loop &m_loop;
    LogFn m_log;
    std::vector<Filter> m_filters;
    SitesModel m_model;
    std::shared_ptr<SitesClient *> m_alive;
    std::unique_ptr<bus::MqttClient> m_client;

    std::mutex m_mutex;
    std::vector<Update> m_waiting; // network thread → loop
    bool m_posted = false;
    std::atomic<std::size_t> m_dropped{0};
    std::vector<Update> m_inbox; // loop only
    std::size_t m_inboxPos = 0;
    bool m_connectedSeen = false;
};

} // namespace nw::sites
