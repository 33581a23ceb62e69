#include "bus/MqttClient.h"

#include "bus/Topic.h"

#include "platform/Translate.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

namespace nw::bus {

namespace {
// One library init per process. Never cleaned up: a network thread that
// outlived its owner may still be saying goodbye at exit.
void libInit() {
    static const int init = mosquitto_lib_init();
    (void)init;
}

std::string errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// What mosquitto_publish answers for a message it will never take, however
// often it is tried.
bool refusedForGood(int rc) {
    switch (rc) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
    case MOSQ_ERR_NOT_SUPPORTED:
        return true;
    default:
        return false;
    }
}

using Clock = std::chrono::steady_clock;

// Network threads not yet done with the library, the detached ones
// included. The process waits for them before it exits: a goodbye still in
// TLS when OpenSSL cleans up at exit would use what it frees. Never
// destroyed, as a thread may end after the statics are gone.
struct LiveThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
LiveThreads &liveThreads() {
    static auto *live = new LiveThreads;
    return *live;
}
} // namespace

std::string ConnectedLog(const std::string &url) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线已连接 %1"), {url});
}

std::string ConnectFailedLog(const std::string &reason) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线连接失败(%1)，稍后重试"), {reason});
}

std::string RefusedLog(const std::string &topic, const std::string &reason) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线不接受主题 %1 的消息(%2)，已丢弃"),
                      {topic, reason});
}

int Backoff::next() {
    const int d = m_delayS;
    m_delayS = std::min(m_delayS * 2, kMaxDelayS);
    return d;
}

void Backoff::ended(std::int64_t heldMs) {
    if (heldMs >= kHeldMs)
        m_delayS = 1;
}

// Everything the network thread touches. The owner and the thread each hold
// it; whoever lets go last destroys the library's handle.
struct MqttClient::Shared {
    BrokerConfig config;
    Options options;
    mosquitto *mosq = nullptr;
    std::vector<std::string> sweepFilters;
    std::string sweepMarker;

    // The owner's callbacks, cleared by stop(): a thread that outlives it
    // calls none of them.
    std::mutex cbMutex;
    Callbacks cb;
    bool cbLive = true;

    std::atomic<bool> connected{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> mqtt5{false};
    Clock::time_point connectedAt{};
    bool wasConnected = false; // network thread only

    mutable std::mutex mutex;
    std::condition_variable acked;
    std::condition_variable wake;
    std::condition_variable done;
    enum class State { Unknown, Connected, Failed } state = State::Unknown;
    // Retained: one entry per topic, in the order they last changed.
    std::list<Message> retained;
    std::unordered_map<std::string, std::list<Message>::iterator> retainedAt;
    std::deque<Message> transient;
    std::set<int> inflight;
    std::set<int> earlyAcks; // acknowledged before mosquitto_publish returned
    int reserved = 0;        // publishes under way on some thread
    std::size_t dropped = 0;
    bool stopping = false;
    int offlineMid = -1; // the clean exit's "offline", once stop() handed it over
    // When the goodbye gives up waiting for the broker: counted from stop(),
    // not from when the network thread noticed it.
    Clock::time_point goodbyeBy{};
    // Read back at a connection until our marker returns.
    bool sweeping = false;
    Messages sweep;

    // Held while a pump takes a message and hands it to the library.
    std::mutex pumpMutex;

    ~Shared() {
        if (mosq)
            mosquitto_destroy(mosq);
    }

    // Our marker: it comes back after what the broker retained for us.
    const std::string &readbackTopic() const { return options.readbackTopic; }

    template <class F> void callback(F &&f) {
        std::lock_guard lock(cbMutex);
        if (cbLive)
            f(cb);
    }
    void log(const std::string &line) {
        callback([&](Callbacks &c) {
            if (c.log)
                c.log(line);
        });
    }
    bool isStopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void setState(bool up, const std::string &reason) {
        const State next = up ? State::Connected : State::Failed;
        {
            std::lock_guard lock(mutex);
            if (state == next || stopping)
                return;
            state = next;
        }
        log(up ? ConnectedLog(config.url()) : ConnectFailedLog(reason));
    }

    void enqueueLocked(Message message) {
        if (message.retain) {
            if (const auto it = retainedAt.find(message.topic); it != retainedAt.end())
                retained.erase(it->second);
            std::string topic = message.topic;
            retained.push_back(std::move(message));
            retainedAt[std::move(topic)] = std::prev(retained.end());
            return;
        }
        if (transient.size() >= kMaxTransient) {
            transient.pop_front();
            ++dropped;
        }
        transient.push_back(std::move(message));
    }

    // Hands queued messages to the library while the window has room.
    // Called from both threads, one at a time.
    void pump() {
        std::lock_guard pumping(pumpMutex);
        for (;;) {
            Message next;
            {
                std::lock_guard lock(mutex);
                if (!connected || stopping ||
                    inflight.size() + static_cast<std::size_t>(reserved) >=
                        static_cast<std::size_t>(kWindow))
                    return;
                if (!retained.empty()) {
                    next = std::move(retained.front());
                    retainedAt.erase(next.topic);
                    retained.pop_front();
                } else if (!transient.empty()) {
                    next = std::move(transient.front());
                    transient.pop_front();
                } else {
                    return;
                }
                // Reserved before the call: the acknowledgement may come first.
                ++reserved;
            }
            int mid = 0;
            mosquitto_property *props = nullptr;
            if (next.expiryS != 0 && mqtt5)
                mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                             next.expiryS);
            const int rc = mosquitto_publish_v5(mosq, &mid, next.topic.c_str(),
                                                static_cast<int>(next.payload.size()),
                                                next.payload.data(), 1, next.retain, props);
            mosquitto_property_free_all(&props);
            std::unique_lock lock(mutex);
            --reserved;
            if (rc == MOSQ_ERR_SUCCESS) {
                if (!earlyAcks.erase(mid))
                    inflight.insert(mid);
                continue;
            }
            if (refusedForGood(rc)) {
                lock.unlock();
                log(RefusedLog(next.topic, errorText(rc)));
                continue;
            }
            // Lost meanwhile: a retained payload waits for the next
            // connection (unless a newer one came); others are dropped.
            if (next.retain && !retainedAt.count(next.topic)) {
                std::string topic = next.topic;
                retained.push_front(std::move(next));
                retainedAt[std::move(topic)] = retained.begin();
            }
            return;
        }
    }

    void subscribe(const std::vector<std::string> &filters, int qos) {
        std::vector<char *> subs;
        for (const std::string &f : filters)
            subs.push_back(const_cast<char *>(f.c_str()));
        if (!subs.empty())
            mosquitto_subscribe_multiple(mosq, nullptr, static_cast<int>(subs.size()), subs.data(),
                                         qos, 0, nullptr);
    }

    void endSweep() {
        Messages found;
        {
            std::lock_guard lock(mutex);
            if (!sweeping)
                return;
            sweeping = false;
            found.swap(sweep);
        }
        std::vector<std::string> filters = sweepFilters;
        filters.push_back(readbackTopic());
        std::vector<char *> subs;
        for (const std::string &f : filters)
            subs.push_back(const_cast<char *>(f.c_str()));
        mosquitto_unsubscribe_multiple(mosq, nullptr, static_cast<int>(subs.size()), subs.data(),
                                       nullptr);
        callback([&](Callbacks &c) {
            if (c.swept)
                c.swept(std::move(found));
        });
    }

    static Shared *of(void *self) { return static_cast<Shared *>(self); }

    static void onConnect(mosquitto *m, void *self, int rc) {
        Shared *s = of(self);
        if (rc != 0) {
            // A broker of MQTT 3.1.1 only: the next attempt speaks its version.
            if (s->mqtt5 && (rc == CONNACK_REFUSED_PROTOCOL_VERSION ||
                             rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
                s->mqtt5 = false;
                mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            }
            s->setState(false, mosquitto_connack_string(rc));
            return;
        }
        {
            std::lock_guard lock(s->mutex);
            // What the library held of the last connection it sends again itself.
            s->inflight.clear();
            s->earlyAcks.clear();
            s->sweep.clear();
            s->sweeping = !s->sweepFilters.empty();
        }
        s->connected = true;
        s->wasConnected = true;
        s->connectedAt = Clock::now();
        if (s->options.reader()) {
            for (const std::string &filter : s->options.subscriptions)
                mosquitto_subscribe(m, nullptr, filter.c_str(), s->options.subscriptionQos);
            s->setState(true, {});
            s->callback([](Callbacks &c) {
                if (c.connected)
                    c.connected();
            });
            s->pump();
            return;
        }
        const std::string &state = s->options.stateTopic;
        mosquitto_publish(m, nullptr, state.c_str(), 6, kOnline, 1, true);
        // Requests and Home Assistant's status must not be lost: QoS 1.
        s->subscribe(s->options.subscriptions, 1);
        if (!s->sweepFilters.empty()) {
            // What the broker retains for these, then our marker: its return
            // ends the reading back. Both at QoS 0. Mosquitto's
            // mosquitto.conf(5): max_inflight_messages (default 20) bounds
            // the QoS 1 or 2 messages being sent to a client at once, and
            // max_queued_messages (default 1000) the QoS 1 or 2 messages it
            // holds for it above those; the rest are dropped. A site of more
            // than about 250 devices has more leftovers than that, and the
            // marker behind them would be dropped too. QoS 0 waits for no
            // acknowledgement and comes in order behind the retained burst;
            // Mosquitto drops it only while max_queued_messages packets wait
            // unsent for a client that has stopped reading, which this
            // network thread does not (the README asks brokers of large
            // sites for a larger limit).
            std::vector<std::string> filters = s->sweepFilters;
            filters.push_back(s->readbackTopic());
            s->subscribe(filters, 0);
            const std::string &marker = s->readbackTopic();
            mosquitto_publish(m, nullptr, marker.c_str(),
                              static_cast<int>(s->config.clientId.size()),
                              s->config.clientId.data(), 1, false);
        }
        s->setState(true, {});
        s->callback([](Callbacks &c) {
            if (c.connected)
                c.connected();
        });
        s->pump();
    }

    static void onDisconnect(mosquitto *, void *self, int rc) {
        Shared *s = of(self);
        s->connected = false;
        {
            std::lock_guard lock(s->mutex);
            s->inflight.clear();
            s->earlyAcks.clear();
            s->sweeping = false;
            s->sweep.clear();
            std::erase_if(s->transient, [](const Message &m) { return m.onlyNow; });
        }
        s->acked.notify_all();
        if (rc != 0)
            s->setState(false, errorText(rc));
    }

    static void onPublish(mosquitto *, void *self, int mid) {
        Shared *s = of(self);
        {
            std::lock_guard lock(s->mutex);
            if (!s->inflight.erase(mid) && s->reserved > 0)
                s->earlyAcks.insert(mid);
        }
        s->acked.notify_all();
        s->pump();
    }

    static void onMessage(mosquitto *, void *self, const mosquitto_message *msg) {
        Shared *s = of(self);
        if (!msg->topic)
            return;
        if (s->options.maxPayload != 0 && msg->payloadlen > 0 &&
            static_cast<std::size_t>(msg->payloadlen) > s->options.maxPayload)
            return;
        const std::string topic = msg->topic;
        const std::string payload = msg->payload && msg->payloadlen > 0
                                        ? std::string(static_cast<const char *>(msg->payload),
                                                      static_cast<std::size_t>(msg->payloadlen))
                                        : std::string();
        {
            std::unique_lock lock(s->mutex);
            if (s->sweeping) {
                if (topic == s->readbackTopic()) {
                    if (payload != s->config.clientId)
                        return;
                    lock.unlock();
                    s->endSweep();
                    return;
                }
                for (const std::string &f : s->sweepFilters) {
                    bool match = false;
                    if (mosquitto_topic_matches_sub(f.c_str(), topic.c_str(), &match) ==
                            MOSQ_ERR_SUCCESS &&
                        match) {
                        // Our own publishes come back live; only what the
                        // broker held counts.
                        if (msg->retain && !payload.empty())
                            s->sweep.push_back({topic, payload, true});
                        return;
                    }
                }
            }
        }
        s->callback([&](Callbacks &c) {
            if (c.message)
                c.message(topic, payload, msg->retain);
        });
    }

    void run() {
        Backoff backoff;
        bool first = true;
        for (;;) {
            if (isStopping())
                break;
            std::function<void()> before;
            callback([&](Callbacks &c) { before = c.beforeConnect; });
            if (before)
                before();
            if (isStopping())
                break;
            const int rc = first ? mosquitto_connect_async(mosq, config.host.c_str(), config.port,
                                                           config.keepAliveS)
                                 : mosquitto_reconnect_async(mosq);
            first = false;
            if (rc == MOSQ_ERR_SUCCESS) {
                // Until the connection ends or the client stops; a publish
                // from the loop wakes the wait through the library's own pipe.
                int lrc = MOSQ_ERR_SUCCESS;
                while (lrc == MOSQ_ERR_SUCCESS && !isStopping())
                    lrc = mosquitto_loop(mosq, 1000, 1);
                if (isStopping()) {
                    goodbye(lrc);
                    break;
                }
                if (wasConnected) {
                    wasConnected = false;
                    backoff.ended(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - connectedAt)
                                      .count());
                }
                if (lrc != MOSQ_ERR_SUCCESS)
                    setState(false, errorText(lrc));
            } else {
                setState(false, errorText(rc));
            }
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::seconds(backoff.next()), [this] { return stopping; });
            if (stopping)
                break;
        }
        connected = false;
        std::lock_guard lock(mutex);
        ended = true;
        done.notify_all();
    }

    // Stopping while connected: the "offline" stop() handed over goes out
    // (a reader then sees the clean exit, not the will), then DISCONNECT.
    void goodbye(int lrc) {
        Clock::time_point until;
        {
            std::lock_guard lock(mutex);
            until = goodbyeBy;
        }
        const auto pending = [this] {
            std::lock_guard lock(mutex);
            // Once stopping, only stop() reserves: its last words are still
            // being handed to the library.
            return connected &&
                   (reserved > 0 || (offlineMid >= 0 && inflight.count(offlineMid) != 0));
        };
        while (lrc == MOSQ_ERR_SUCCESS && pending() && Clock::now() < until)
            lrc = mosquitto_loop(mosq, 100, 1);
        mosquitto_disconnect(mosq);
        for (int i = 0; i < 5 && lrc == MOSQ_ERR_SUCCESS; ++i)
            lrc = mosquitto_loop(mosq, 100, 1);
    }
};

MqttClient::MqttClient(BrokerConfig config, Callbacks callbacks, Options options)
    : m_s(std::make_shared<Shared>()) {
    libInit();
    m_s->config = std::move(config);
    m_s->cb = std::move(callbacks);
    m_s->options = std::move(options);
}

MqttClient::~MqttClient() {
    stop();
}

void MqttClient::setSweep(std::vector<std::string> filters) {
    m_s->sweepFilters = std::move(filters);
}

bool MqttClient::start() {
    if (m_started)
        return true;
    Shared &s = *m_s;
    const BrokerConfig &c = s.config;
    s.mosq = mosquitto_new(c.clientId.c_str(), true, &s);
    if (!s.mosq) {
        s.setState(false, errorText(MOSQ_ERR_ERRNO));
        return false;
    }
    const auto failed = [&](int rc) {
        s.setState(false, errorText(rc));
        return false;
    };
    s.mqtt5 = s.options.mqtt5;
    int rc = mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION,
                                  s.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (rc != MOSQ_ERR_SUCCESS)
        return failed(rc);
    mosquitto_connect_callback_set(s.mosq, &Shared::onConnect);
    mosquitto_disconnect_callback_set(s.mosq, &Shared::onDisconnect);
    mosquitto_publish_callback_set(s.mosq, &Shared::onPublish);
    mosquitto_message_callback_set(s.mosq, &Shared::onMessage);
    // A reader that lost us sees "offline" on bridge/state.
    if (!s.options.reader()) {
        rc = mosquitto_will_set(s.mosq, s.options.stateTopic.c_str(), 7, kOffline, 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
    }
    if (!c.username.empty()) {
        rc = mosquitto_username_pw_set(s.mosq, c.username.c_str(),
                                       c.passwordFile.empty() ? nullptr : c.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
    }
    if (c.tls) {
        if (c.caFile.empty()) {
            rc = mosquitto_int_option(s.mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc != MOSQ_ERR_SUCCESS)
                return failed(rc);
        }
        if (!c.caFile.empty() || !c.certFile.empty()) {
            rc = mosquitto_tls_set(s.mosq, c.caFile.empty() ? nullptr : c.caFile.c_str(), nullptr,
                                   c.certFile.empty() ? nullptr : c.certFile.c_str(),
                                   c.keyFile.empty() ? nullptr : c.keyFile.c_str(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return failed(rc);
        }
        // The broker is verified; nothing older than TLS 1.2 is spoken.
        rc = mosquitto_tls_opts_set(s.mosq, 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return failed(rc);
    }
    // The network thread runs the library's loop itself and reconnects with
    // its own delay: the library's loop_forever neither retries a first
    // attempt that failed at once nor wakes from its delay to stop.
    rc = mosquitto_threaded_set(s.mosq, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return failed(rc);
    {
        std::lock_guard lock(liveThreads().mutex);
        ++liveThreads().count;
    }
    m_thread = std::thread([shared = m_s]() mutable {
        shared->run();
        // The last one out destroys the library's handle (and its TLS state).
        shared.reset();
        LiveThreads &live = liveThreads();
        std::lock_guard lock(live.mutex);
        --live.count;
        live.ended.notify_all();
    });
    m_started = true;
    return true;
}

void MqttClient::stop(Messages lastWords) {
    if (!m_started || m_stopped)
        return;
    m_stopped = true;
    Shared &s = *m_s;
    const bool speak = s.connected && !s.options.reader();
    {
        // Stopping is told before the last words go out: their publishes
        // wake the network thread's wait, which then sees it at once instead
        // of sleeping through its next turn of the loop.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.goodbyeBy = Clock::now() + std::chrono::milliseconds(kOfflineWaitMs);
        if (speak)
            ++s.reserved; // handed to the library now (it does not wait on the network)
        s.wake.notify_all();
    }
    if (speak) {
        // Ahead of "offline" on the same connection at QoS 1, so the broker
        // has them first.
        for (const Message &w : lastWords)
            mosquitto_publish(s.mosq, nullptr, w.topic.c_str(), static_cast<int>(w.payload.size()),
                              w.payload.data(), 1, w.retain);
        const std::string &topic = s.options.stateTopic;
        int m = 0;
        const int rc = mosquitto_publish(s.mosq, &m, topic.c_str(), 7, kOffline, 1, true);
        std::lock_guard lock(s.mutex);
        --s.reserved;
        // The network thread sees it acknowledged before it disconnects.
        if (rc == MOSQ_ERR_SUCCESS && !s.earlyAcks.erase(m)) {
            s.inflight.insert(m);
            s.offlineMid = m;
        }
    }
    {
        std::unique_lock lock(s.mutex);
        s.done.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                        [&] { return s.ended.load(); });
    }
    {
        // From here on the thread says nothing to the owner.
        std::lock_guard lock(s.cbMutex);
        s.cbLive = false;
        s.cb = {};
    }
    if (s.ended)
        m_thread.join();
    else
        m_thread.detach(); // it holds its half of the client and ends by itself
}

bool MqttClient::AwaitNetworkThreads(int maxMs) {
    LiveThreads &live = liveThreads();
    std::unique_lock lock(live.mutex);
    return live.ended.wait_for(lock, std::chrono::milliseconds(maxMs),
                               [&] { return live.count == 0; });
}

int MqttClient::LeaveAfterNetworkThreads(int status, int maxMs) {
    if (AwaitNetworkThreads(maxMs))
        return status;
    // One is still at it (a name lookup that hangs, say). The libraries'
    // exit handlers (OpenSSL's among them) would free what it uses, so the
    // process leaves without them, its output written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}

bool MqttClient::isConnected() const {
    return m_s->connected.load();
}

bool MqttClient::threadEnded() const {
    return m_s->ended.load();
}

void MqttClient::publish(Message message) {
    {
        std::lock_guard lock(m_s->mutex);
        if (m_s->stopping)
            return;
        m_s->enqueueLocked(std::move(message));
    }
    m_s->pump();
}

void MqttClient::publish(Messages messages) {
    if (messages.empty())
        return;
    {
        std::lock_guard lock(m_s->mutex);
        if (m_s->stopping)
            return;
        for (Message &m : messages)
            m_s->enqueueLocked(std::move(m));
    }
    m_s->pump();
}

bool MqttClient::publishNow(Message message) {
    message.onlyNow = true;
    {
        std::lock_guard lock(m_s->mutex);
        // The disconnect drops what is queued under this lock after it has
        // told the connection gone; this one is then refused here.
        if (m_s->stopping || !m_s->connected)
            return false;
        m_s->enqueueLocked(std::move(message));
    }
    m_s->pump();
    return true;
}

bool MqttClient::speaksMqtt5() const {
    return m_s->mqtt5.load();
}

std::size_t MqttClient::pendingCount() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->retained.size() + m_s->transient.size();
}

std::size_t MqttClient::droppedCount() const {
    std::lock_guard lock(m_s->mutex);
    return m_s->dropped;
}

} // namespace nw::bus
