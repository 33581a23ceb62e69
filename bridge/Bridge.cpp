#include "bridge/Bridge.h"

#include "bridge/MqttClient.h"
#include "bridge/Request.h"
#include "platform/Loop.h"
#include "platform/Text.h"

namespace nw::bridge {

Bridge::Bridge(BridgeConfig config, Loop &loop, LogFn log)
    : m_config(std::move(config)), m_loop(loop), m_log(std::move(log)),
      m_model(m_config.baseTopic, m_config.discovery), m_alive(std::make_shared<Bridge *>(this)) {
    // The network thread's news reaches the loop by post; a post that
    // arrives after the bridge is gone finds the weak pointer empty.
    std::weak_ptr<Bridge *> alive = m_alive;
    Loop *l = &m_loop;
    MqttClient::Callbacks cb;
    cb.log = [l, alive](const std::string &line) {
        l->post([alive, line] {
            if (auto self = alive.lock())
                (*self)->m_log(line);
        });
    };
    cb.connected = [l, alive] {
        l->post([alive] {
            if (auto self = alive.lock())
                (*self)->onConnected();
        });
    };
    cb.message = [l, alive](const std::string &topic, const std::string &payload, bool) {
        l->post([alive, topic, payload] {
            if (auto self = alive.lock())
                (*self)->onMessage(topic, payload);
        });
    };
    m_client = std::make_unique<MqttClient>(m_config, std::move(cb));
}

Bridge::~Bridge() {
    // Ends the network thread; nothing it posted afterwards finds us.
    m_client->stop();
    m_alive.reset();
}

void Bridge::start() {
    m_client->start();
}

std::int64_t Bridge::now() const {
    return m_loop.wallMs();
}

void Bridge::queueAll(Messages &out) {
    m_client->publish(std::move(out));
    out.clear();
}

void Bridge::registryRead(const std::vector<DeviceRecord> &all) {
    Messages out;
    m_model.registryRead(all, out);
    queueAll(out);
}

void Bridge::reported(const DeviceRecord &record, int mode) {
    Messages out;
    m_model.reported(record, mode, now(), out);
    queueAll(out);
}

void Bridge::markedOffline(const std::string &mac, const std::string &netAddr, int mode) {
    Messages out;
    m_model.markedOffline(mac, netAddr, mode, out);
    queueAll(out);
}

void Bridge::sweepStarted() {
    Messages out;
    m_model.sweepStarted(now(), out);
    queueAll(out);
}

void Bridge::sweepEnded(const std::map<std::string, int> &reported) {
    Messages out;
    m_model.sweepEnded(reported, now(), out);
    queueAll(out);
}

void Bridge::linkChanged(const LinkInfo &link) {
    Messages out;
    m_model.linkChanged(link, out);
    queueAll(out);
}

void Bridge::dataFrame(std::string_view address, std::string_view data) {
    Messages out;
    m_model.dataFrame(address, data, gbkToUtf8(data), now(), out);
    queueAll(out);
}

void Bridge::onConnected() {
    Messages out;
    m_model.snapshot(out);
    queueAll(out);
}

void Bridge::onMessage(const std::string &topic, const std::string &payload) {
    if (topic == kHaStatusTopic) {
        if (payload == kOnline) {
            Messages out;
            m_model.discoveryAll(out);
            queueAll(out);
        }
        return;
    }
    if (topic == m_model.topics().requestSend())
        onSendRequest(payload);
}

void Bridge::onSendRequest(const std::string &payload) {
    if (!m_config.commands) {
        if (!m_commandsOffLogged) {
            m_commandsOffLogged = true;
            m_log(kCommandsOffLog);
        }
        return;
    }
    SendRequest request;
    std::string error = ParseSendRequest(payload, request);
    if (error.empty()) {
        error =
            m_send ? m_send(request.netAddr, request.hex, request.data) : std::string(kNotManaging);
    }
    Messages out{
        {m_model.topics().responseSend(), SendResponse(error, request.transaction), false}};
    queueAll(out);
}

} // namespace nw::bridge
