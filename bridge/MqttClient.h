#pragma once
// The bridge's connection to the broker: libmosquitto on its own network
// thread, so a slow, absent or hostile broker never
// holds up the console's loop.
//
// The loop hands messages over through a bounded queue: retained topics are
// kept one payload per topic (the newest), others in arrival order up to
// kMaxTransient, the oldest dropped first. At most kWindow messages are
// handed to the library unacknowledged (QoS 1), so a broker that stops
// reading costs bounded memory. A lost or refused connection is tried again
// after 1 s, the delay doubling to 60 s; after every connection the owner is told (connected) and
// republishes the whole retained state.
//
// The broker's connection state is logged once per change: connected or
// failed, never once per attempt.
//
// Thread rules: publish/republish/stop from one thread (the console's loop);
// the callbacks run on the network thread and must hand their work over.

#include "bridge/BridgeConfig.h"
#include "bridge/BridgeModel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace nw::bridge {

// The two log lines of the connection state.
std::string ConnectedLog(const std::string &url);
std::string ConnectFailedLog(const std::string &reason);

class MqttClient {
public:
    static constexpr std::size_t kMaxTransient = 1000;
    static constexpr int kWindow = 256;
    static constexpr int kKeepAliveS = 30;
    static constexpr int kOfflineWaitMs = 2000; // for the clean exit's "offline"
    static constexpr int kMaxDelayS = 60;

    struct Callbacks {
        std::function<void(const std::string &)> log;
        std::function<void()> connected;
        // retained: the broker delivered it from its store (a subscription's
        // first look), not from the live stream.
        std::function<void(const std::string &topic, const std::string &payload, bool retained)>
            message;
    };

    // What the connection is for. The default is the bridge's own: a will and
    // "online"/"offline" on <base>/bridge/state, and its request topics. A
    // reader (the sites window) announces nothing and leaves nothing behind:
    // no will, no state of its own, just its subscriptions.
    struct Options {
        bool reader = false;
        std::vector<std::string> subscriptions;
        int subscriptionQos = 1;
        int keepAliveS = kKeepAliveS;
    };

    MqttClient(BridgeConfig config, Callbacks callbacks);
    MqttClient(BridgeConfig config, Callbacks callbacks, Options options);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Starts the network thread and the first connection attempt; false
    // (with the log line said) when the library cannot even begin.
    bool start();
    // Publishes "offline" on bridge/state when connected (waiting up to
    // kOfflineWaitMs for the broker to take it), disconnects, and ends the
    // network thread. Idempotent.
    void stop();

    void publish(Messages messages);
    void publish(Message message);

    bool isConnected() const { return m_connected.load(); }
    // Messages waiting in the queue (not yet handed to the library).
    std::size_t pendingCount() const;
    std::size_t droppedCount() const;

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *msg);

    void run();
    bool stopping() const;
    void setState(bool connected, const std::string &reason);
    void pump();
    void enqueueLocked(Message message);

    BridgeConfig m_config;
    Callbacks m_cb;
    Options m_options;
    mosquitto *m_mosq = nullptr;
    bool m_started = false;
    bool m_stopped = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_everConnected{false};
    std::atomic<bool> m_quit{false}; // the network thread ends its loop
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_acked;
    std::condition_variable m_wake;
    enum class State { Unknown, Connected, Failed } m_state = State::Unknown;
    std::deque<std::string> m_retainedOrder;
    std::unordered_map<std::string, std::string> m_retained;
    std::deque<Message> m_transient;
    std::set<int> m_inflight;
    std::set<int> m_earlyAcks; // acknowledged before mosquitto_publish returned
    int m_reserved = 0;        // publishes under way on some thread
    std::size_t m_dropped = 0;
    bool m_stopping = false;
};

} // namespace nw::bridge
