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
// After each connection the picture is the broker's: the client publishes
// a marker of its own (not retained) right after subscribing, and as the
// broker sends a new subscription's retained messages before anything
// published later, the marker's return ends the retained burst; what the
// burst did not repeat is gone. The marker goes out again every kTickMs,
// so a broker that stops answering (frozen, or a dead path that TCP has not
// noticed yet) is found within kSilenceMs; then, as when the connection
// drops, every site's state is unknown until the next connection has been
// reconciled.
//
// Every kTickMs the model is asked which sites have gone silent (they are out
// of contact from then on); a site whose alive skipped numbers is asked here
// to publish everything again (request/rebirth, never retained).
//
// Alerts go through an AlertGate with the [sites] hold time; those falling
// due within kGroupMs of each other come out in one batch (kGroupCapMs at
// most after the first).
//
// It never touches the local coordinator, registry or history: a console
// with none of them follows sites all the same.
//
// Thread rules: construction, start, send and destruction on the loop
// thread; the callbacks run there too.

#include "sites/Alerts.h"
#include "sites/SitesConfig.h"
#include "sites/SitesModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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
    // When that many wait, a newer message of a waiting topic takes the
    // older one's place (the newest wins) and only messages of other topics
    // are dropped.
    static constexpr std::size_t kMaxWaiting = 2'000'000;
    static constexpr int kKeepAliveS = 10;
    static constexpr int kTickMs = 500;
    static constexpr std::int64_t kSilenceMs = 2500;
    // A marker not back this long after connecting (a broker whose ACL
    // refuses it): one log line, the burst taken as over without removing
    // anything, and only the connection's own state tells a loss.
    static constexpr std::int64_t kMarkerWaitMs = 15'000;
    static constexpr std::int64_t kGroupMs = 1000;
    // Alerts that fell due wait until none has joined them for kGroupMs, but
    // no longer than this after the first: many sites changing over a few
    // seconds (200 coming back one batch after another) are one summary.
    static constexpr std::int64_t kGroupCapMs = 5000;
    // At most one line a minute about what the budgets refused.
    static constexpr std::int64_t kRefusedLogMs = 60'000;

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

    // Why nothing may be sent to `site` now (a text marked for
    // translation): the connection is down, or the model's rule
    // (SitesModel::sendBlocked); nullptr when it may.
    const char *sendBlocked(const Site &site) const;

    // Sends text or hex to a device of the site at `base` through its
    // request topic, on this connection or not at all, with its time limit
    // (kRequestTtlMs); the results (queued, then the outcome or no answer)
    // come in onChanges with the id returned. 0: refused (sendBlocked, or
    // the connection went as it was sent); nothing left and nothing comes.
    std::uint64_t send(const std::string &base, std::int64_t netAddr, bool hex,
                       const std::string &data);

    std::size_t dropped() const { return m_dropped.load(); }
    // The marker topic (tests read it).
    const std::string &markerTopic() const { return m_marker; }
    // Reconciled connections so far (tests wait for it).
    std::size_t reconciledCount() const { return m_reconciled; }
    Loop &loop() const { return m_loop; }

    // Updates handed over as if the network thread had read them (tests and
    // benchmarks that need no broker for a part); any thread.
    void feed(std::vector<Update> updates);

private:
    // A point in the hand-over: before the update at `at`.
    struct Mark {
        std::size_t at = 0;
        bool connected = false; // else: the retained burst is over
        bool whole = true;      // nothing was dropped during the burst
    };

    void take(const std::string &topic, const std::string &payload, bool retained);
    void hand(std::vector<Update> &updates);
    void mark(Mark m);
    void postDrain(); // with m_mutex held
    void drain();
    void deliver(Changes &changes);
    void tick();
    void scheduleDue();

    SitesConfig m_config;
    Loop &m_loop;
    LogFn m_log;
    std::vector<Filter> m_filters;
    SitesModel m_model;
    std::shared_ptr<SitesClient *> m_alive;
    std::unique_ptr<bus::MqttClient> m_client;

    std::mutex m_mutex;
    std::vector<Update> m_waiting; // network thread → loop
    std::vector<Mark> m_marks;     // in m_waiting
    // Where each topic waits, built once the queue is full.
    std::unordered_map<std::string, std::size_t> m_waitingAt;
    bool m_posted = false;
    std::atomic<std::size_t> m_dropped{0};
    std::vector<Update> m_inbox; // loop only
    std::vector<Mark> m_inboxMarks;
    std::size_t m_inboxPos = 0, m_markPos = 0;

    // Network thread only (and under m_mutex).
    std::string m_marker;
    bool m_bursting = false;
    std::size_t m_droppedAtConnect = 0;
    std::atomic<std::uint64_t> m_reads{0};
    std::atomic<std::uint64_t> m_connections{0};
    std::atomic<std::uint64_t> m_markerBack{0}; // the connection it last came back on

    // Loop only.
    AlertGate m_gate;
    std::vector<Alert> m_due; // fallen due, not told yet
    std::int64_t m_dueFirstMs = 0, m_dueLastMs = 0;
    bool m_dueScheduled = false;
    std::int64_t m_dueAtMs = 0; // when the earliest timer armed fires
    std::uint64_t m_lastReads = 0;
    std::int64_t m_heardMs = 0;
    bool m_wasConnected = false;
    bool m_everConnected = false;
    std::int64_t m_connectedMs = 0;
    std::uint64_t m_lostOn = 0, m_lostReads = 0;
    std::size_t m_reconciled = 0;
    std::int64_t m_refusedLoggedMs = 0;
    std::size_t m_droppedLogged = 0;
};

} // namespace nw::sites
