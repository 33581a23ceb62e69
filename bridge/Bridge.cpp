#include "bridge/Bridge.h"

#include "bridge/BridgeClient.h"
#include "platform/Loop.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

#ifndef NW_VERSION
#define NW_VERSION "0"
#endif

namespace nw::bridge {

using namespace bus;

std::string DroppedLog(std::size_t count) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线未连接，已丢弃 %1 条消息"),
                      {std::to_string(count)});
}

std::optional<std::int64_t> ProcessStartMs() {
    // /proc/self/stat: field 22 is the start in clock ticks after boot; the
    // command name (field 2) may hold blanks, so count after its ')'.
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            ticks = std::stoull(field);
    std::ifstream procStat("/proc/stat");
    std::string line;
    long long bootS = -1;
    while (std::getline(procStat, line))
        if (line.starts_with("btime "))
            bootS = std::stoll(line.substr(6));
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (bootS < 0 || ticks == 0 || hz <= 0)
        return std::nullopt;
    return bootS * 1000 +
           static_cast<std::int64_t>(ticks * 1000 / static_cast<unsigned long long>(hz));
}

std::int64_t NextBirthMs(std::int64_t wallMs) {
    // Process-wide on purpose: the console builds a new bridge each time its
    // settings are saved, and a reader must see each as a new birth.
    static std::atomic<std::int64_t> last{0};
    std::int64_t prev = last.load();
    std::int64_t next = 0;
    do {
        next = std::max(wallMs, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

bus::MqttClient::Options WriterOptions(const BridgeConfig &config) {
    const Topics topics{config.baseTopic, config.discoveryPrefix};
    bus::MqttClient::Options o;
    o.stateTopic = topics.bridgeState();
    o.readbackTopic = topics.readback();
    // Who else speaks on this base comes from its info and heartbeat.
    o.subscriptions = {topics.requestSend(), topics.requestRebirth(), topics.bridgeInfo(),
                       topics.bridgeAlive()};
    if (config.discovery)
        o.subscriptions.push_back(config.haStatusTopic());
    return o;
}

namespace {
BridgeIdentity identityOf(const BridgeConfig &c, const Loop &loop) {
    BridgeIdentity id;
    id.site = c.siteName;
    id.program = c.program;
    id.version = NW_VERSION;
    id.startedMs = ProcessStartMs().value_or(loop.wallMs());
    id.commands = c.commands;
    id.discoveryPrefix = c.discoveryPrefix;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        id.host = host;
    id.clientId = c.clientId;
    id.birthMs = NextBirthMs(loop.wallMs());
    id.alivePeriodS = c.alivePeriodS;
    return id;
}
} // namespace

Bridge::Bridge(BridgeConfig config, Loop &loop, LogFn log)
    : m_config(std::move(config)), m_loop(loop), m_log(std::move(log)),
      m_model(m_config.baseTopic, m_config.discovery, identityOf(m_config, loop)),
      m_alive(std::make_shared<Bridge *>(this)) {
    // The network thread's news reaches the loop by post; a post that
    // arrives after the bridge is gone finds the weak pointer empty.
    std::weak_ptr<Bridge *> alive = m_alive;
    Loop *l = &m_loop;
    bus::MqttClient::Callbacks cb;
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
    cb.message = [l, alive, request = m_model.topics().requestSend()](
                     const std::string &topic, const std::string &payload, bool retain) {
        Incoming in{topic, {}, retain, false, {}};
        // An oversized request is answered from its head; the rest of it
        // never reaches the loop.
        if (topic == request && payload.size() > kMaxRequestBytes) {
            in.oversized = true;
            in.transaction = TransactionOf(payload);
        } else {
            in.payload = payload;
        }
        l->post([alive, in = std::move(in)] {
            if (auto self = alive.lock())
                (*self)->onMessage(in);
        });
    };
    cb.swept = [l, alive](Messages retained) {
        l->post([alive, retained = std::move(retained)] {
            if (auto self = alive.lock())
                (*self)->onSwept(retained);
        });
    };
    m_client = std::make_unique<BridgeClient>(m_config, std::move(cb));
    m_client->setSweep(m_model.sweepFilters());
}

Bridge::~Bridge() {
    // Ends the network thread; nothing it posted afterwards finds us. The
    // heartbeat's last word tells a reader this was a clean stop.
    Messages last;
    if (m_client->isConnected())
        m_model.alive(now(), false, last);
    m_client->stop(std::move(last));
    m_alive.reset();
}

void Bridge::start() {
    m_client->start();
    heartbeat();
}

void Bridge::heartbeat() {
    std::weak_ptr<Bridge *> alive = m_alive;
    m_loop.after(static_cast<int>(m_config.alivePeriodS) * 1000, [alive] {
        auto self = alive.lock();
        if (!self)
            return;
        // While the broker is away nothing is queued: the connection's own
        // heartbeat follows the last one sent, and the sequence has no gap.
        if ((*self)->m_client->isConnected()) {
            Messages out;
            (*self)->m_model.alive((*self)->now(), true, out);
            (*self)->m_client->publish(std::move(out));
        }
        (*self)->heartbeat();
    });
}

std::int64_t Bridge::now() const {
    return m_loop.wallMs();
}

void Bridge::queueAll(Messages &out) {
    if (m_discoveryHeld) {
        // Sent whole once the broker's leftovers are cleared (see onSwept).
        const std::string prefix = m_config.discoveryPrefix + "/";
        std::erase_if(out, [&](const Message &m) { return m.topic.starts_with(prefix); });
    }
    m_client->publish(std::move(out));
    out.clear();
}

void Bridge::registryRead(const std::vector<DeviceRecord> &all) {
    Messages out;
    m_model.registryRead(all, out);
    queueAll(out);
    m_haveRegistry = true;
    if (m_discoveryHeld && !m_sweepDeferred && m_pendingSweep)
        finishSweep(*m_pendingSweep);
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
    noteDropped();
}

void Bridge::noteDropped() {
    const std::size_t dropped = m_client->droppedCount();
    if (dropped == m_droppedLogged || m_droppedQuiet)
        return;
    m_log(DroppedLog(dropped - m_droppedLogged));
    m_droppedLogged = dropped;
    m_droppedQuiet = true;
    std::weak_ptr<Bridge *> alive = m_alive;
    m_loop.after(kDroppedLogMs, [alive] {
        if (auto self = alive.lock()) {
            (*self)->m_droppedQuiet = false;
            (*self)->noteDropped(); // what was dropped meanwhile
        }
    });
}

void Bridge::onConnected() {
    // Discovery waits for the reading back: a config of the earlier layout
    // holds the unique id the current one takes, and Home Assistant takes
    // the current one only once the earlier one is gone.
    m_discoveryHeld = true;
    m_sweepDeferred = false;
    m_pendingSweep.reset();
    const int connection = ++m_connections;
    Messages out;
    m_model.alive(now(), true, out);
    m_model.snapshot(out);
    queueAll(out);
    std::weak_ptr<Bridge *> alive = m_alive;
    m_loop.after(kSweepWaitMs, [alive, connection] {
        // The marker never came back (a broker that dropped it), or the
        // registry was never read: discovery goes out anyway, and what the
        // bridge does not know to be stale stays.
        auto self = alive.lock();
        if (!self || (*self)->m_connections != connection || !(*self)->m_discoveryHeld ||
            (*self)->m_sweepDeferred)
            return;
        (*self)->finishSweep({});
    });
}

void Bridge::onSwept(const Messages &retained) {
    if (!m_discoveryHeld || m_sweepDeferred)
        return;
    // Which devices are still listed is known only once the registry was
    // read; until then every device topic would look stale.
    if (!m_haveRegistry) {
        if (!m_pendingSweep)
            m_pendingSweep = retained;
        return;
    }
    finishSweep(retained);
}

void Bridge::finishSweep(const Messages &retained) {
    Messages out;
    if (m_haveRegistry)
        m_model.swept(retained, out);
    m_pendingSweep.reset();
    if (!out.empty() && !otherLive(true)) {
        // A heartbeat the broker kept, still within its periods, may be this
        // program's own run before a crash or a kill, or another program
        // that really speaks. Its next heartbeat tells: the clean-up waits
        // for the time it is due (at most one period), and goes ahead when
        // none came.
        std::int64_t due = 0;
        const std::int64_t t = m_loop.nowMs();
        for (const Other &o : m_others)
            if (!o.heardLive && o.untilMs > t)
                due = std::max(due, o.dueMs);
        if (due > t) {
            m_sweepDeferred = true;
            std::weak_ptr<Bridge *> alive = m_alive;
            m_loop.after(due - t + kOtherSayMs, [alive, connection = m_connections, retained]() {
                auto self = alive.lock();
                if (!self || (*self)->m_connections != connection || !(*self)->m_sweepDeferred)
                    return;
                // The registry may have been read meanwhile:
                // what is left over is judged against it now.
                Messages again;
                if ((*self)->m_haveRegistry)
                    (*self)->m_model.swept(retained, again);
                (*self)->clearLeftovers(std::move(again));
            });
            return;
        }
    }
    clearLeftovers(std::move(out));
}

void Bridge::clearLeftovers(Messages out) {
    m_discoveryHeld = false;
    m_sweepDeferred = false;
    if (!out.empty() && otherLive(true)) {
        m_log(FormatText(kKeptLeftoversLog, {m_config.baseTopic, std::to_string(out.size())}));
        out.clear();
    }
    m_model.discoveryAll(out);
    queueAll(out);
}

void Bridge::onMessage(const Incoming &in) {
    const Topics &t = m_model.topics();
    if (in.topic == t.bridgeAlive()) {
        onAlive(in);
        return;
    }
    if (in.topic == t.bridgeInfo()) {
        onInfo(in);
        return;
    }
    if (in.topic == t.requestRebirth()) {
        onRebirth(in);
        return;
    }
    if (in.topic == m_config.haStatusTopic()) {
        if (in.payload == kOnline) {
            Messages out;
            m_model.discoveryAll(out);
            queueAll(out);
        }
        return;
    }
    if (in.topic == m_model.topics().requestSend())
        onSendRequest(in);
}

void Bridge::onAlive(const Incoming &in) {
    AlivePayload p;
    if (in.payload.empty() || !Read(in.payload, p) || p.birth == m_model.identity().birthMs)
        return;
    if (!p.online) {
        // Its clean stop: gone now.
        std::erase_if(m_others, [&](const Other &o) { return o.birth == p.birth; });
        return;
    }
    const std::int64_t spanMs = p.period * kAliveMissedPeriods * 1000;
    if (!in.retain) {
        otherSeen(p.birth, {}, spanMs, true);
        return;
    }
    // What the broker kept: alive only while its stamp is recent.
    const std::optional<std::int64_t> at = bus::ParseIsoTime(p.time);
    if (at && now() - *at < spanMs) {
        const std::int64_t age = std::max<std::int64_t>(0, now() - *at);
        const std::int64_t next =
            std::clamp<std::int64_t>(p.period * 1000 - age, 0, p.period * 1000);
        otherSeen(p.birth, {}, spanMs - age, false, m_loop.nowMs() + next);
    }
}

void Bridge::onInfo(const Incoming &in) {
    InfoPayload p;
    // Retained, it tells only who spoke last, not who is there now.
    if (in.retain || in.payload.empty() || !Read(in.payload, p))
        return;
    const BridgeIdentity &me = m_model.identity();
    if (p.host == me.host && p.clientId == me.clientId)
        return;
    const std::string who = FormatText(kOtherProgramWho, {p.host, p.clientId});
    otherSeen(0, who, kDefaultAlivePeriodS * kAliveMissedPeriods * 1000, true);
}

void Bridge::otherSeen(std::int64_t birth, const std::string &who, std::int64_t forMs, bool live,
                       std::int64_t dueMs) {
    const std::int64_t until = m_loop.nowMs() + forMs;
    // One program says its info and its heartbeat together: an entry known
    // by the one half takes the other.
    Other *o = nullptr;
    for (Other &e : m_others)
        if ((birth != 0 && e.birth == birth) || (!who.empty() && e.who == who))
            o = &e;
    if (!o)
        for (Other &e : m_others)
            if ((birth != 0 && e.birth == 0) || (!who.empty() && e.who.empty()))
                o = &e;
    if (!o) {
        // Anyone may publish on the base: what is known of others stays
        // bounded, the silent ones going first.
        const std::int64_t t = m_loop.nowMs();
        std::erase_if(m_others, [t](const Other &e) { return e.untilMs <= t; });
        if (m_others.size() >= kMaxOthers)
            m_others.erase(std::min_element(
                m_others.begin(), m_others.end(),
                [](const Other &a, const Other &b) { return a.untilMs < b.untilMs; }));
        o = &m_others.emplace_back();
    }
    if (birth != 0)
        o->birth = birth;
    if (!who.empty())
        o->who = who;
    o->untilMs = std::max(o->untilMs, until);
    o->heardLive = o->heardLive || live;
    o->dueMs = std::max(o->dueMs, dueMs);
    if (live && !o->said) {
        o->said = true;
        o->id = ++m_othersSeen;
        // Said a moment later: a program's connection sends its heartbeat
        // just before its info, and the line should name host and client.
        std::weak_ptr<Bridge *> alive = m_alive;
        m_loop.after(kOtherSayMs, [alive, id = o->id] {
            auto self = alive.lock();
            if (!self)
                return;
            for (const Other &e : (*self)->m_others)
                if (e.id == id)
                    (*self)->m_log(FormatText(
                        kOtherProgramLog,
                        {(*self)->m_config.baseTopic,
                         e.who.empty() ? FormatText(kOtherBirthWho, {IsoTime(e.birth)}) : e.who}));
        });
    }
}

bool Bridge::otherLive(bool heardLive) const {
    const std::int64_t t = m_loop.nowMs();
    return std::any_of(m_others.begin(), m_others.end(), [t, heardLive](const Other &o) {
        return o.untilMs > t && (o.heardLive || !heardLive);
    });
}

bool Bridge::retainedRequest(const Incoming &in) {
    // Retained: the broker hands it to every new subscription, so it would
    // be carried out again at each connection. Only the live stream counts;
    // the first one kept is said once.
    if (!in.retain)
        return false;
    if (!m_retainedLogged) {
        m_retainedLogged = true;
        m_log(FormatText(kRetainedRequestLog, {in.topic}));
    }
    return true;
}

void Bridge::onRebirth(const Incoming &in) {
    if (retainedRequest(in))
        return;
    if (m_rebirthPending)
        return; // the republish at the gap's end covers it
    const std::int64_t t = m_loop.nowMs();
    if (!m_lastRebirthMs || t - *m_lastRebirthMs >= kRebirthGapMs) {
        rebirth();
        return;
    }
    m_rebirthPending = true;
    std::weak_ptr<Bridge *> alive = m_alive;
    m_loop.after(static_cast<int>(*m_lastRebirthMs + kRebirthGapMs - t), [alive] {
        if (auto self = alive.lock()) {
            (*self)->m_rebirthPending = false;
            (*self)->rebirth();
        }
    });
}

void Bridge::rebirth() {
    // What a connection publishes, as Home Assistant's "online" gets the
    // discovery again: everything public, whatever the commands setting.
    m_lastRebirthMs = m_loop.nowMs();
    Messages out;
    out.push_back({m_model.topics().bridgeState(), kOnline, true});
    m_model.alive(now(), true, out);
    m_model.snapshot(out);
    queueAll(out);
}

void Bridge::onSendRequest(const Incoming &in) {
    if (retainedRequest(in))
        return;
    SendRequest request;
    Answer refusal;
    if (in.oversized) {
        request.transaction = in.transaction;
        refusal = Refused(kCodeTooLarge, FormatText(kTooLarge, {std::to_string(kMaxRequestBytes)}));
    } else {
        refusal = ParseSendRequest(in.payload, request);
    }
    if (!m_config.commands) {
        if (!m_commandsOffLogged) {
            m_commandsOffLogged = true;
            m_log(kCommandsOffLog);
        }
        answer(Refused(kCodeCommandsDisabled, Text(kCommandsDisabled)), request.transaction);
        return;
    }
    if (!refusal.ok()) {
        answer(refusal, request.transaction);
        return;
    }
    if (!m_send) {
        answer(Refused(kCodeNotManaging, Text(kNotManaging)), request.transaction);
        return;
    }
    if (!request.transaction.empty()) {
        const TakenRequests::Look look = m_taken.take(request, m_loop.nowMs());
        if (look.seen == TakenRequests::Seen::Waiting)
            return; // answered with the first
        if (look.seen != TakenRequests::Seen::New) {
            answer(look.answer, request.transaction);
            return;
        }
    }
    // The site's own clock says how much of the request's time is left; the
    // queue counts it down on the loop's steady clock from here.
    std::optional<std::int64_t> latestMs;
    if (const auto left = bus::RemainingMs(request, m_loop.wallMs())) {
        if (*left <= 0) {
            answerTaken(Refused(kCodeExpired, Text(kExpired)), request.transaction);
            return;
        }
        latestMs = m_loop.nowMs() + *left;
    }
    // Once, and only while the bridge is there to say it. Only a request with
    // a time limit comes from a reader that knows the queued answer.
    auto answered = std::make_shared<bool>(false);
    m_send(request, latestMs,
           [alive = std::weak_ptr<Bridge *>(m_alive), answered, limited = request.limited(),
            transaction = request.transaction](const Answer &a) {
               if (*answered)
                   return;
               auto self = alive.lock();
               if (a.queued) {
                   if (self && limited)
                       (*self)->answer(a, transaction);
                   return;
               }
               *answered = true;
               if (self)
                   (*self)->answerTaken(a, transaction);
           });
}

void Bridge::answerTaken(const Answer &a, const std::string &transaction) {
    const std::size_t repeats =
        transaction.empty() ? 0 : m_taken.answered(transaction, a, m_loop.nowMs());
    for (std::size_t i = 0; i <= repeats; ++i)
        answer(a, transaction);
}

void Bridge::answer(const Answer &answer, const std::string &transaction) {
    m_client->publish(
        Message{m_model.topics().responseSend(), SendResponse(answer, transaction), false});
}

} // namespace nw::bridge
