#include "bridge/MqttClient.h"

#include "platform/Translate.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace nw::bridge {

namespace {
// One library init per process, torn down at exit.
struct LibInit {
    LibInit() { mosquitto_lib_init(); }
    ~LibInit() { mosquitto_lib_cleanup(); }
};
void libInit() {
    static LibInit init;
}

std::string errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}
} // namespace

std::string ConnectedLog(const std::string &url) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线已连接 %1"), {url});
}

std::string ConnectFailedLog(const std::string &reason) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线连接失败(%1)，稍后重试"), {reason});
}

MqttClient::MqttClient(BridgeConfig config, Callbacks callbacks)
    : MqttClient(std::move(config), std::move(callbacks), Options()) {}

MqttClient::MqttClient(BridgeConfig config, Callbacks callbacks, Options options)
    : m_config(std::move(config)), m_cb(std::move(callbacks)), m_options(std::move(options)) {
    libInit();
}

MqttClient::~MqttClient() {
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttClient::start() {
    if (m_started)
        return true;
    m_mosq = mosquitto_new(m_config.clientId.c_str(), true, this);
    if (!m_mosq) {
        setState(false, errorText(MOSQ_ERR_ERRNO));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    // A reader that lost us sees "offline" on bridge/state.
    const std::string willTopic = m_config.baseTopic + "/bridge/state";
    if (!m_options.reader)
        mosquitto_will_set(m_mosq, willTopic.c_str(), 7, kOffline, 1, true);
    if (!m_config.username.empty())
        mosquitto_username_pw_set(m_mosq, m_config.username.c_str(),
                                  m_config.passwordFile.empty() ? nullptr
                                                                : m_config.password.c_str());
    if (m_config.tls) {
        int rc;
        if (m_config.caFile.empty()) {
            mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            rc = MOSQ_ERR_SUCCESS;
        } else {
            rc = mosquitto_tls_set(m_mosq, m_config.caFile.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            setState(false, errorText(rc));
            return false;
        }
    }
    // The network thread runs the library's loop itself and reconnects with
    // its own delay: the library's loop_forever neither retries a first
    // attempt that failed at once nor wakes from its delay to stop.
    mosquitto_threaded_set(m_mosq, true);
    m_thread = std::thread([this] { run(); });
    m_started = true;
    return true;
}

void MqttClient::stop() {
    if (!m_started || m_stopped)
        return;
    m_stopped = true;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
    }
    if (m_connected && !m_options.reader) {
        int mid = 0;
        const std::string topic = m_config.baseTopic + "/bridge/state";
        {
            std::lock_guard lock(m_mutex);
            ++m_reserved;
        }
        const int rc = mosquitto_publish(m_mosq, &mid, topic.c_str(), 7, kOffline, 1, true);
        std::unique_lock lock(m_mutex);
        --m_reserved;
        if (rc == MOSQ_ERR_SUCCESS && !m_earlyAcks.erase(mid)) {
            m_inflight.insert(mid);
            m_acked.wait_for(lock, std::chrono::milliseconds(kOfflineWaitMs),
                             [&] { return !m_inflight.count(mid) || !m_connected; });
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    mosquitto_disconnect(m_mosq);
    m_quit = true;
    m_thread.join();
    m_connected = false;
}

bool MqttClient::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void MqttClient::run() {
    int delayS = 1;
    bool first = true;
    for (;;) {
        if (stopping())
            return;
        const int rc = first ? mosquitto_connect_async(m_mosq, m_config.host.c_str(), m_config.port,
                                                       m_options.keepAliveS)
                             : mosquitto_reconnect_async(m_mosq);
        first = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            // Until the connection ends or the client stops; a publish from
            // the loop wakes the wait through the library's own pipe.
            int lrc = MOSQ_ERR_SUCCESS;
            while (lrc == MOSQ_ERR_SUCCESS && !m_quit)
                lrc = mosquitto_loop(m_mosq, 1000, 1);
            // Stopping: the DISCONNECT queued last still goes out (a reader
            // then sees the clean "offline", not the will).
            for (int i = 0; i < 5 && lrc == MOSQ_ERR_SUCCESS; ++i)
                lrc = mosquitto_loop(m_mosq, 100, 1);
            if (m_everConnected.exchange(false))
                delayS = 1;
            if (lrc != MOSQ_ERR_SUCCESS)
                setState(false, errorText(lrc));
        } else {
            setState(false, errorText(rc));
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::seconds(delayS), [this] { return m_stopping; });
        if (m_stopping)
            return;
        delayS = std::min(delayS * 2, kMaxDelayS);
    }
}

void MqttClient::setState(bool connected, const std::string &reason) {
    State next = connected ? State::Connected : State::Failed;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == next || m_stopping)
            return;
        m_state = next;
    }
    if (m_cb.log)
        m_cb.log(connected ? ConnectedLog(m_config.url()) : ConnectFailedLog(reason));
}

void MqttClient::onConnect(mosquitto *mosq, void *self, int rc) {
    auto *c = static_cast<MqttClient *>(self);
    if (rc != 0) {
        c->setState(false, mosquitto_connack_string(rc));
        return;
    }
    {
        std::lock_guard lock(c->m_mutex);
        // What the library held of the last connection it sends again itself.
        c->m_inflight.clear();
        c->m_earlyAcks.clear();
    }
    c->m_connected = true;
    c->m_everConnected = true;
    for (const std::string &filter : c->m_options.subscriptions)
        mosquitto_subscribe(mosq, nullptr, filter.c_str(), c->m_options.subscriptionQos);
    if (c->m_options.reader) {
        c->setState(true, {});
        if (c->m_cb.connected)
            c->m_cb.connected();
        c->pump();
        return;
    }
    const std::string state = c->m_config.baseTopic + "/bridge/state";
    mosquitto_publish(mosq, nullptr, state.c_str(), 6, kOnline, 1, true);
    const std::string request = c->m_config.baseTopic + "/request/send";
    mosquitto_subscribe(mosq, nullptr, request.c_str(), 1);
    if (c->m_config.discovery)
        mosquitto_subscribe(mosq, nullptr, kHaStatusTopic, 1);
    c->setState(true, {});
    if (c->m_cb.connected)
        c->m_cb.connected();
    c->pump();
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc) {
    auto *c = static_cast<MqttClient *>(self);
    c->m_connected = false;
    {
        std::lock_guard lock(c->m_mutex);
        c->m_inflight.clear();
        c->m_earlyAcks.clear();
    }
    c->m_acked.notify_all();
    if (rc != 0)
        c->setState(false, errorText(rc));
}

void MqttClient::onPublish(mosquitto *, void *self, int mid) {
    auto *c = static_cast<MqttClient *>(self);
    {
        std::lock_guard lock(c->m_mutex);
        if (!c->m_inflight.erase(mid) && c->m_reserved > 0)
            c->m_earlyAcks.insert(mid);
    }
    c->m_acked.notify_all();
    c->pump();
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *msg) {
    auto *c = static_cast<MqttClient *>(self);
    if (!c->m_cb.message || !msg->topic)
        return;
    const std::string payload = msg->payload && msg->payloadlen > 0
                                    ? std::string(static_cast<const char *>(msg->payload),
                                                  static_cast<std::size_t>(msg->payloadlen))
                                    : std::string();
    c->m_cb.message(msg->topic, payload, msg->retain);
}

void MqttClient::enqueueLocked(Message message) {
    if (message.retain) {
        auto [it, added] = m_retained.try_emplace(message.topic, std::move(message.payload));
        if (added)
            m_retainedOrder.push_back(std::move(message.topic));
        else
            it->second = std::move(message.payload);
        return;
    }
    if (m_transient.size() >= kMaxTransient) {
        m_transient.pop_front();
        ++m_dropped;
    }
    m_transient.push_back(std::move(message));
}

void MqttClient::publish(Message message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        enqueueLocked(std::move(message));
    }
    pump();
}

void MqttClient::publish(Messages messages) {
    if (messages.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        for (Message &m : messages)
            enqueueLocked(std::move(m));
    }
    pump();
}

// Hands queued messages to the library while the window has room. Called
// from both threads; the lock is not held while the library is called.
void MqttClient::pump() {
    for (;;) {
        Message next;
        {
            std::lock_guard lock(m_mutex);
            if (!m_connected || m_stopping ||
                m_inflight.size() + static_cast<std::size_t>(m_reserved) >=
                    static_cast<std::size_t>(kWindow))
                return;
            if (!m_retainedOrder.empty()) {
                next.topic = std::move(m_retainedOrder.front());
                m_retainedOrder.pop_front();
                auto it = m_retained.find(next.topic);
                next.payload = std::move(it->second);
                m_retained.erase(it);
                next.retain = true;
            } else if (!m_transient.empty()) {
                next = std::move(m_transient.front());
                m_transient.pop_front();
            } else {
                return;
            }
            // Reserved before the call: the acknowledgement may come first.
            ++m_reserved;
        }
        int mid = 0;
        const int rc = mosquitto_publish(m_mosq, &mid, next.topic.c_str(),
                                         static_cast<int>(next.payload.size()), next.payload.data(),
                                         1, next.retain);
        std::lock_guard lock(m_mutex);
        --m_reserved;
        if (rc != MOSQ_ERR_SUCCESS) {
            // Lost meanwhile: a retained payload waits for the next
            // connection (unless a newer one came); others are dropped.
            if (next.retain && !m_retained.count(next.topic)) {
                m_retained.emplace(next.topic, std::move(next.payload));
                m_retainedOrder.push_front(std::move(next.topic));
            }
            return;
        }
        if (!m_earlyAcks.erase(mid))
            m_inflight.insert(mid);
    }
}

std::size_t MqttClient::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_retained.size() + m_transient.size();
}

std::size_t MqttClient::droppedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace nw::bridge
