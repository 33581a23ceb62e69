#include "sites/SitesClient.h"

#include "bus/MqttClient.h"
#include "platform/Loop.h"
#include "platform/Translate.h"

#include <algorithm>

namespace nw::sites {

namespace {
// One key per topic: the newest of a topic takes the older one's place.
std::string topicKey(const Update &u) {
    std::string k = u.base;
    k += '\x1f';
    k += static_cast<char>('0' + static_cast<int>(u.kind));
    k += u.key;
    return k;
}
} // namespace

SitesClient::SitesClient(SitesConfig config, Loop &loop, LogFn log)
    : m_config(std::move(config)), m_loop(loop), m_log(std::move(log)),
      m_filters(MakeFilters(m_config.topics)), m_alive(std::make_shared<SitesClient *>(this)),
      m_gate(std::int64_t{m_config.alertHoldS} * 1000) {
    // Our own marker: no site's topic, no other window's.
    m_marker = "nodewarden-sites/readback/" + m_config.broker.clientId;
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
    // Network thread, before any message of the new connection.
    cb.connected = [this] {
        {
            std::lock_guard lock(m_mutex);
            m_bursting = true;
            m_droppedAtConnect = m_dropped.load();
        }
        ++m_connections;
        mark({0, true, true});
    };
    cb.message = [this](const std::string &topic, const std::string &payload, bool retained) {
        take(topic, payload, retained);
    };
    bus::MqttClient::Options options;
    options.subscriptions = Subscriptions(m_config.topics);
    options.subscriptions.push_back(m_marker);
    // QoS 0: a broker sends it without waiting for acknowledgements however
    // many retained topics the subscription finds; at QoS 1 Mosquitto
    // queues at most max_queued_messages (default 1000) behind 20 in flight
    // and drops the rest. (QoS 0 is dropped too, but only while that many
    // packets wait unsent for a client that stopped reading; the network
    // thread reads on, and the README asks a central broker of many sites
    // for a larger limit.) TCP delivers
    // in order while connected, and every (re)connection brings the whole
    // retained state again. The marker comes back at QoS 0 too, so it
    // cannot overtake the retained messages sent before it.
    options.subscriptionQos = 0;
    // A payload the parser would refuse is never copied off the library's
    // buffer.
    options.maxPayload = bus::kMaxPayload;
    // Requests carry MQTT 5's message expiry where the broker speaks it.
    options.mqtt5 = true;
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
    m_heardMs = m_loop.nowMs();
    m_refusedLoggedMs = m_loop.nowMs() - kRefusedLogMs;
    tick();
}

bool SitesClient::isConnected() const {
    return m_client->isConnected();
}

// Network thread.
void SitesClient::take(const std::string &topic, const std::string &payload, bool retained) {
    ++m_reads;
    if (topic == m_marker) {
        m_markerBack = m_connections.load();
        bool end = false;
        Mark m;
        {
            std::lock_guard lock(m_mutex);
            end = m_bursting;
            m_bursting = false;
            m.whole = m_dropped.load() == m_droppedAtConnect;
        }
        if (end)
            mark(m);
        return;
    }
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

void SitesClient::postDrain() {
    if (m_posted)
        return;
    m_posted = true;
    std::weak_ptr<SitesClient *> alive = m_alive;
    m_loop.post([alive] {
        if (auto self = alive.lock())
            (*self)->drain();
    });
}

void SitesClient::mark(Mark m) {
    std::lock_guard lock(m_mutex);
    m.at = m_waiting.size();
    m_marks.push_back(m);
    // A topic's older message must not take a place before a mark.
    m_waitingAt.clear();
    postDrain();
}

void SitesClient::hand(std::vector<Update> &updates) {
    std::lock_guard lock(m_mutex);
    for (Update &u : updates) {
        if (m_waiting.size() < kMaxWaiting) {
            if (!m_waitingAt.empty())
                m_waitingAt[topicKey(u)] = m_waiting.size();
            m_waiting.push_back(std::move(u));
            continue;
        }
        // Full: the newest of a waiting topic wins, in the older one's
        // place; anything else is dropped (and counted).
        const std::size_t since = m_marks.empty() ? 0 : m_marks.back().at;
        if (m_waitingAt.empty())
            for (std::size_t i = since; i < m_waiting.size(); ++i)
                m_waitingAt[topicKey(m_waiting[i])] = i;
        const auto it = m_waitingAt.find(topicKey(u));
        if (it != m_waitingAt.end() && u.kind != Kind::Response)
            m_waiting[it->second] = std::move(u);
        else
            ++m_dropped;
    }
    if (!m_waiting.empty())
        postDrain();
}

void SitesClient::drain() {
    if (m_inboxPos >= m_inbox.size() && m_markPos >= m_inboxMarks.size()) {
        m_inbox.clear();
        m_inboxMarks.clear();
        m_inboxPos = 0;
        m_markPos = 0;
        std::lock_guard lock(m_mutex);
        m_inbox.swap(m_waiting);
        m_inboxMarks.swap(m_marks);
        m_waitingAt.clear();
        m_posted = false;
    }
    // One apply per turn (a removed device stays readable until the next
    // one), up to the next mark at most.
    std::size_t to = std::min(m_inbox.size(), m_inboxPos + kSlice);
    if (m_markPos < m_inboxMarks.size())
        to = std::min(to, m_inboxMarks[m_markPos].at);
    Changes changes;
    // Durations on the clock that never jumps; the wall clock only dates
    // what a site's own clock stamped.
    const std::int64_t now = m_loop.nowMs();
    m_model.setWallClock(now, m_loop.wallMs());
    m_model.apply(m_inbox, m_inboxPos, to, now, changes);
    m_inboxPos = to;
    bool connected = false;
    while (m_markPos < m_inboxMarks.size() && m_inboxMarks[m_markPos].at <= m_inboxPos) {
        const Mark m = m_inboxMarks[m_markPos++];
        if (m.connected) {
            // A new connection after an old one: what was shown may have
            // changed meanwhile, unknown until the burst is over.
            if (m_everConnected)
                m_model.lost(now, changes);
            m_everConnected = true;
            m_connectedMs = m_loop.nowMs();
            m_model.connected();
            connected = true;
            // At once, not at the next tick: its return ends the burst.
            m_client->publish(bus::Message{m_marker, "?", false});
        } else {
            m_model.reconciled(m.whole, now, changes);
            ++m_reconciled;
            if (!m.whole && m_log)
                m_log(Text(NW_TRANSLATE_NOOP(
                    "Nodewarden",
                    "站点总览：连接后的消息过多，部分被丢弃；各站点已不在的主题暂不清除")));
        }
    }
    if (m_inboxPos < m_inbox.size() || m_markPos < m_inboxMarks.size()) {
        // The rest after whatever else the loop has to do.
        std::weak_ptr<SitesClient *> alive = m_alive;
        m_loop.post([alive] {
            if (auto self = alive.lock())
                (*self)->drain();
        });
    } else {
        // Freed now, not at the next hand-over: a burst's updates are many.
        m_inbox.clear();
        m_inboxMarks.clear();
        m_inboxPos = 0;
        m_markPos = 0;
        // Whatever came meanwhile goes on the next post, made by hand() or
        // here when it already came.
        std::lock_guard lock(m_mutex);
        if (!m_waiting.empty() || !m_marks.empty())
            postDrain();
    }
    deliver(changes);
    if (connected && onConnection)
        onConnection(true);
}

void SitesClient::deliver(Changes &changes) {
    // Not retained: a site that starts later owes nobody a rebirth.
    for (const std::string &base : changes.rebirths)
        m_client->publish(bus::Message{bus::Topics{base}.requestRebirth(), "{}", false});
    changes.rebirths.clear();
    if (m_log)
        for (const std::string &line : changes.logs)
            m_log(line);
    changes.logs.clear();
    // The model says what changed; the gate says what is news by now.
    const std::int64_t now = m_loop.nowMs();
    m_gate.observe(changes.alerts, now);
    changes.alerts.clear();
    const std::size_t before = m_due.size();
    m_gate.due(now, m_due);
    if (m_due.size() > before) {
        if (before == 0)
            m_dueFirstMs = now;
        m_dueLastMs = now;
    }
    if (!m_due.empty() && (now - m_dueLastMs >= kGroupMs || now - m_dueFirstMs >= kGroupCapMs)) {
        changes.alerts = std::move(m_due);
        m_due.clear();
    }
    scheduleDue();
    if (!changes.empty() && onChanges)
        onChanges(changes);
}

void SitesClient::scheduleDue() {
    std::optional<std::int64_t> at = m_gate.nextDueMs();
    if (!m_due.empty()) {
        const std::int64_t told = std::min(m_dueLastMs + kGroupMs, m_dueFirstMs + kGroupCapMs);
        at = at ? std::min(*at, told) : told;
    }
    if (!at || (m_dueScheduled && m_dueAtMs <= *at))
        return;
    // An earlier time than the timer armed: another one; the later one
    // finds nothing more to do.
    m_dueScheduled = true;
    m_dueAtMs = *at;
    std::weak_ptr<SitesClient *> alive = m_alive;
    m_loop.after(static_cast<int>(std::max<std::int64_t>(0, *at - m_loop.nowMs())), [alive, at] {
        if (auto self = alive.lock()) {
            if ((*self)->m_dueAtMs == *at)
                (*self)->m_dueScheduled = false;
            Changes changes;
            (*self)->deliver(changes);
        }
    });
}

void SitesClient::tick() {
    // One-shot, armed again each time: the loop's timer ids belong to the
    // console's core.
    std::weak_ptr<SitesClient *> alive = m_alive;
    m_loop.after(kTickMs, [alive] {
        if (auto self = alive.lock())
            (*self)->tick();
    });
    const std::int64_t now = m_loop.nowMs();
    // The count first: a connection made between the two reads is not
    // taken for the one that was lost.
    const std::uint64_t connections = m_connections.load();
    const bool connected = m_client->isConnected();
    const std::uint64_t reads = m_reads.load();
    if (connected && (!m_wasConnected || reads != m_lastReads))
        m_heardMs = now;
    m_lastReads = reads;
    m_wasConnected = connected;
    if (connected)
        m_client->publish(bus::Message{m_marker, "?", false});
    {
        Changes changes;
        m_model.expire(now, changes);
        if (!changes.empty())
            deliver(changes);
    }
    // Silence counts only where the marker is known to come back.
    const bool markerWorks = m_markerBack.load() == connections;
    if (connected && m_model.bursting() && !markerWorks && now - m_connectedMs > kMarkerWaitMs) {
        if (m_log)
            m_log(FormatText(
                NW_TRANSLATE_NOOP("Nodewarden",
                                  "站点总览：发往 %1 的标记消息没有收回（请检查消息服务器"
                                  "是否允许本连接发布和订阅它）；各站点已不在的主题不会清除"),
                {m_marker}));
        Changes changes;
        m_model.reconciled(false, now, changes);
        deliver(changes);
    }
    if (m_everConnected && !m_model.isLost() &&
        (!connected || (markerWorks && now - m_heardMs > kSilenceMs))) {
        m_lostOn = connections;
        m_lostReads = reads;
        Changes changes;
        m_model.lost(now, changes);
        deliver(changes);
        if (onConnection)
            onConnection(false);
    } else if (m_model.isLost() && connected && !m_model.bursting() && reads != m_lostReads &&
               connections == m_lostOn) {
        // Silent, then heard again on the same connection: TCP lost nothing
        // meanwhile, so the picture stands as it is.
        Changes changes;
        m_model.reconciled(false, now, changes);
        deliver(changes);
    }
    {
        Changes changes;
        m_model.setWallClock(now, m_loop.wallMs());
        m_model.check(now, changes);
        if (!changes.empty())
            deliver(changes);
    }
    if (now - m_refusedLoggedMs >= kRefusedLogMs) {
        const Refused r = m_model.takeRefused();
        const std::size_t dropped = m_dropped.load();
        if (!r.empty() || dropped != m_droppedLogged) {
            m_refusedLoggedMs = now;
            if (m_log)
                m_log(FormatText(
                    NW_TRANSLATE_NOOP("Nodewarden",
                                      "站点总览：超出上限，过去一分钟内未收下 %1 个站点、%2 "
                                      "台设备，丢弃了 %3 条消息"),
                    {std::to_string(r.sites), std::to_string(r.devices),
                     std::to_string(dropped - m_droppedLogged)}));
            m_droppedLogged = dropped;
        }
    }
}

const char *SitesClient::sendBlocked(const Site &site) const {
    if (!m_client->isConnected())
        return NW_TRANSLATE_NOOP("Nodewarden", "消息总线未连接，不能发送");
    return m_model.sendBlocked(site);
}

std::uint64_t SitesClient::send(const std::string &base, std::int64_t netAddr, bool hex,
                                const std::string &data) {
    const Site *site = m_model.site(base);
    if (!site || sendBlocked(*site))
        return 0;
    std::string transaction;
    const std::uint64_t id = m_model.beginRequest(base, m_loop.nowMs(), transaction);
    bus::RequestPayload request;
    request.netAddr = netAddr;
    request.hex = hex;
    request.data = data;
    request.transaction = transaction;
    // The deadline on this clock, and the same time as a span for a site
    // whose clock runs behind ours (README: Send requests).
    request.deadline = bus::IsoTime(m_loop.wallMs() + kRequestTtlMs);
    request.ttlMs = kRequestTtlMs;
    bus::Message message{bus::Topics{base}.requestSend(), bus::Write(request), false};
    message.expiryS = static_cast<std::uint32_t>((kRequestTtlMs + 999) / 1000);
    if (!m_client->publishNow(std::move(message))) {
        m_model.cancelRequest(id);
        return 0;
    }
    return id;
}

} // namespace nw::sites
