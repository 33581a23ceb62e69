#include "sites/SitesClient.h"

#include "bus/MqttClient.h"
#include "platform/Loop.h"
#include "platform/Translate.h"

namespace nw::sites {

SitesClient::SitesClient(SitesConfig config, Loop &loop, LogFn log)
    : m_config(std::move(config)), m_loop(loop), m_log(std::move(log)),
      m_filters(MakeFilters(m_config.topics)), m_alive(std::make_shared<SitesClient *>(this)) {
    std::weak_ptr<SitesClient *> alive = m_alive;
    Loop *l = &m_loop;
    bus::MqttClient::Callbacks cb;
    // The bridge's connection says the same words: these name the sites'.
    cb.log = [l, alive](const std::string &line) {
        const std::string text =
            FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点总览：%1"), {line});
        l->post([alive, text] {
            if (auto self = alive.lock())
                if ((*self)->m_log)
                    (*self)->m_log(text);
        });
    };
    cb.connected = [l, alive] {
        l->post([alive] {
            if (auto self = alive.lock()) {
                (*self)->m_model.connected();
                if ((*self)->onConnection)
                    (*self)->onConnection(true);
            }
        });
    };
    cb.message = [this](const std::string &topic, const std::string &payload, bool retained) {
        take(topic, payload, retained);
    };
    bus::MqttClient::Options options;
    options.subscriptions = Subscriptions(m_config.topics);
    // QoS 0: a broker sends it at once however many retained topics the
    // subscription finds; at QoS 1 Mosquitto queues at most
    // max_queued_messages (default 1000) and drops the rest. TCP delivers
    // in order while connected, and every (re)connection brings the whole
    // retained state again.
    options.subscriptionQos = 0;
    bus::BrokerConfig broker = m_config.broker;
    broker.keepAliveS = kKeepAliveS;
    m_client =
        std::make_unique<bus::MqttClient>(std::move(broker), std::move(cb), std::move(options));
}

SitesClient::~SitesClient() {
    m_client->stop();
    m_alive.reset();
}

void SitesClient::start() {
    m_client->start();
}

bool SitesClient::isConnected() const {
    return m_client->isConnected();
}

// Network thread.
void SitesClient::take(const std::string &topic, const std::string &payload, bool retained) {
    std::optional<Update> u = ParseMessage(m_filters, topic, payload, retained);
    if (!u)
        return;
    std::vector<Update> one;
    one.push_back(std::move(*u));
    hand(one);
}

void SitesClient::feed(std::vector<Update> updates) {
    hand(updates);
}

void SitesClient::hand(std::vector<Update> &updates) {
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        for (Update &u : updates) {
            if (m_waiting.size() >= kMaxWaiting) {
                ++m_dropped;
                continue;
            }
            m_waiting.push_back(std::move(u));
        }
        post = !m_posted && !m_waiting.empty();
        m_posted = m_posted || post;
    }
    if (post) {
        std::weak_ptr<SitesClient *> alive = m_alive;
        m_loop.post([alive] {
            if (auto self = alive.lock())
                (*self)->drain();
        });
    }
}

void SitesClient::drain() {
    if (m_inboxPos >= m_inbox.size()) {
        m_inbox.clear();
        m_inboxPos = 0;
        std::lock_guard lock(m_mutex);
        m_inbox.swap(m_waiting);
        m_posted = false;
    }
    const std::size_t to = std::min(m_inbox.size(), m_inboxPos + kSlice);
    Changes changes;
    m_model.apply(m_inbox, m_inboxPos, to, m_loop.wallMs(), changes);
    m_inboxPos = to;
    if (m_inboxPos < m_inbox.size()) {
        // The rest after whatever else the loop has to do.
        std::weak_ptr<SitesClient *> alive = m_alive;
        m_loop.post([alive] {
            if (auto self = alive.lock())
                (*self)->drain();
        });
    } else {
        m_inbox.clear();
        m_inboxPos = 0;
        // Whatever came meanwhile goes on the next post, made by take() or
        // here when it already came.
        std::lock_guard lock(m_mutex);
        if (!m_waiting.empty() && !m_posted) {
            m_posted = true;
            std::weak_ptr<SitesClient *> alive = m_alive;
            m_loop.post([alive] {
                if (auto self = alive.lock())
                    (*self)->drain();
            });
        }
    }
    deliver(changes);
}

void SitesClient::deliver(Changes &changes) {
    if (!changes.empty() && onChanges)
        onChanges(changes);
}

std::uint64_t SitesClient::send(const std::string &base, std::int64_t netAddr, bool hex,
                                const std::string &data) {
    std::string transaction;
    const std::uint64_t id = m_model.beginRequest(base, m_loop.nowMs(), transaction);
    m_client->publish(bus::Message{bus::Topics{base}.requestSend(),
                                   bus::Write(bus::RequestPayload{netAddr, hex, data, transaction}),
                                   false});
    std::weak_ptr<SitesClient *> alive = m_alive;
    m_loop.after(static_cast<int>(kAnswerWaitMs) + 1, [alive] {
        if (auto self = alive.lock()) {
            Changes changes;
            (*self)->m_model.expire((*self)->m_loop.nowMs(), changes);
            (*self)->deliver(changes);
        }
    });
    return id;
}

} // namespace nw::sites
