#include "sites/SitesModel.h"

#include "bus/Request.h"
#include "platform/Text.h"
#include "platform/Translate.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace nw::sites {

std::optional<Site::Since> Site::since() const {
    switch (shown()) {
    case Shown::Unknown:
        return Since{unknownSinceMs, false};
    case Shown::NoContact:
        return Since{heardMs, !heardExact};
    case Shown::Offline:
        if (alive && !alive->online)
            return Since{heardMs, !heardExact};
        return Since{offlineSinceMs, offlineSinceConnect};
    case Shown::Online:
    case Shown::None:
        break;
    }
    if (linkClass() == bus::LinkClass::Bad)
        return Since{linkSinceMs, linkSinceConnect};
    return std::nullopt;
}

std::string SitesModel::Name(const Site &s) {
    const std::string label = s.label();
    return label == s.base ? label : label + " (" + s.base + ")";
}

std::string SitesModel::OfflineLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 离线"), {Name(s)});
}
std::string SitesModel::OnlineLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 恢复在线"), {Name(s)});
}
std::string SitesModel::LinkLostLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 与协调器的连接中断"), {Name(s)});
}
std::string SitesModel::LinkBackLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 与协调器的连接已恢复"), {Name(s)});
}
std::string SitesModel::DropLine(const Site &s, std::int64_t from, std::int64_t to) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 在线设备从 %2 台降到 %3 台"),
                      {Name(s), std::to_string(from), std::to_string(to)});
}
std::string SitesModel::DropBackLine(const Site &s, std::int64_t to) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 在线设备回升到 %2 台"),
                      {Name(s), std::to_string(to)});
}

std::string SitesModel::NoContactLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 失联"), {Name(s)});
}
std::string SitesModel::ContactBackLine(const Site &s) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 恢复联系"), {Name(s)});
}
std::string SitesModel::TwoProgramsLine(const Site &s, std::int64_t birth, std::int64_t other) {
    return FormatText(
        NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 的基础主题上有两个程序在发布（启动于 %2 和 "
                                        "%3）：只跟随较新的一个，请停掉另一个或改用别的基础主题"),
        {Name(s), bus::IsoTime(std::max(birth, other)), bus::IsoTime(std::min(birth, other))});
}

std::string SitesModel::ConnectionLostLine() {
    return Text(NW_TRANSLATE_NOOP("Nodewarden", "与站点消息服务器的连接中断：各站点的状态未知"));
}
std::string SitesModel::ConnectionBackLine() {
    return Text(NW_TRANSLATE_NOOP("Nodewarden", "与站点消息服务器的连接已恢复"));
}

Site *SitesModel::siteFor(const std::string &base, bool bridgeWord, std::int64_t nowMs) {
    const auto it = m_sites.find(base);
    if (it != m_sites.end())
        return it->second.get();
    if (bridgeWord ? m_spoken >= kMaxSites : m_sites.size() - m_spoken >= kMaxSites) {
        ++m_refused.sites;
        return nullptr;
    }
    auto site = std::make_unique<Site>();
    site->base = base;
    if (m_bursting)
        site->unknownSinceMs = nowMs;
    Site *p = site.get();
    m_sites.emplace(base, std::move(site));
    return p;
}

const Site *SitesModel::site(const std::string &base) const {
    const auto it = m_sites.find(base);
    return it == m_sites.end() ? nullptr : it->second.get();
}

std::vector<const Site *> SitesModel::sites() const {
    std::vector<const Site *> out;
    for (const auto &[base, s] : m_sites)
        if (s->visible())
            out.push_back(s.get());
    return out;
}

Totals SitesModel::totals() const {
    Totals t;
    for (const auto &[base, s] : m_sites) {
        if (!s->visible())
            continue;
        ++t.sites;
        t.devices += s->listed();
        // A device counts as online only while its site is confirmed
        // online: an offline, silent or unknown site's last words are not.
        if (!s->confirmed())
            continue;
        ++t.sitesOnline;
        t.devicesOnline += s->onlineCount();
    }
    return t;
}

void SitesModel::apply(std::vector<Update> &batch, std::size_t from, std::size_t to,
                       std::int64_t nowMs, Changes &out) {
    m_removed.clear();
    for (std::size_t i = from; i < to && i < batch.size(); ++i)
        applyOne(batch[i], nowMs, out);
}

void SitesModel::network(Site &s, NetworkInfo n, Changes &out) {
    const bool first = !s.network;
    // A sweep that has ended and was not seen before: compare it with the
    // last one. The counts the broker held on connecting are the baseline.
    if (!n.running && !n.sweepEnded.empty() && n.sweepEnded != s.lastSweepEnded) {
        const std::int64_t prev = s.lastSweepOnline;
        const std::int64_t cur = n.online;
        if (!first && prev > 0 && (prev - cur) * 10 >= prev && s.dropFrom < 0) {
            s.dropFrom = prev;
            out.alerts.push_back({s.base, DropLine(s, prev, cur), true, Alert::Drop});
        } else if (s.dropFrom > 0 && (s.dropFrom - cur) * 10 < s.dropFrom) {
            s.dropFrom = -1;
            out.alerts.push_back({s.base, DropBackLine(s, cur), false, Alert::Drop});
        }
        s.lastSweepEnded = n.sweepEnded;
        s.lastSweepOnline = cur;
    }
    s.network = std::move(n);
}

void SitesModel::applyOne(Update &u, std::int64_t nowMs, Changes &out) {
    if (u.kind == Kind::Response) {
        answered(u, out);
        return;
    }
    const bool bridgeWord =
        !u.cleared && (u.kind == Kind::State || u.kind == Kind::Info || u.kind == Kind::Alive);
    Site *s = siteFor(u.base, bridgeWord, nowMs);
    if (!s)
        return;
    if (bridgeWord && !s->spoken) {
        s->spoken = true;
        ++m_spoken;
    }
    const bool wasVisible = s->visible();
    if (!u.retained)
        s->quiet = false;
    // An older program's every word is all there is to go by; retained
    // ones only the first time (they say nothing of now).
    if (!s->alive && u.kind != Kind::Alive && (!u.retained || !s->heard)) {
        s->heard = true;
        s->heardExact = !u.retained;
        s->heardMs = nowMs;
    }
    bool changed = applyTopic(*s, u, nowMs, out);
    changed = settle(*s, nowMs, u.retained, out) || changed;
    if (changed && (s->visible() || wasVisible))
        out.sites.insert(s);
}

bool SitesModel::applyTopic(Site &s, Update &u, std::int64_t nowMs, Changes &out) {
    switch (u.kind) {
    case Kind::State: {
        const std::optional<bool> next = u.cleared ? std::nullopt : std::optional<bool>(u.on);
        if (next)
            s.stateSeen = m_connection;
        // The will (or a word of an older run) holds until the next alive.
        if (next && !*next)
            s.willSinceAlive = true;
        if (next == s.online)
            return false;
        s.online = next;
        s.stateSinceMs = nowMs;
        s.stateSinceConnect = u.retained;
        break;
    }
    case Kind::Link: {
        const std::string next = u.cleared ? std::string() : u.link;
        if (!u.cleared)
            s.linkSeen = m_connection;
        if (next == s.link)
            return false;
        // Classes, not words: managing -> lost -> reconnecting -> managing
        // is one outage and one return, however often the adapter retries.
        using bus::LinkClass;
        const LinkClass cls = bus::ClassOf(bus::LinkStateOf(next));
        if (cls != LinkClass::Other && cls != s.toldClass) {
            if (cls == LinkClass::Bad && !s.link.empty())
                out.alerts.push_back({s.base, LinkLostLine(s), true, Alert::Link});
            else if (cls == LinkClass::Good && s.toldClass == LinkClass::Bad)
                out.alerts.push_back({s.base, LinkBackLine(s), false, Alert::Link});
            s.toldClass = cls;
        }
        if (next.empty() || s.link.empty() || cls == LinkClass::Other || cls != s.linkClass()) {
            s.linkSinceMs = nowMs;
            s.linkSinceConnect = u.retained;
        }
        s.link = next;
        break;
    }
    case Kind::Info:
        if (!u.cleared)
            s.infoSeen = m_connection;
        if (u.cleared)
            s.info.reset();
        else
            s.info = std::move(std::get<SiteInfo>(u.value));
        break;
    case Kind::Network:
        if (!u.cleared)
            s.networkSeen = m_connection;
        if (u.cleared)
            s.network.reset();
        else
            network(s, std::move(std::get<NetworkInfo>(u.value)), out);
        break;
    case Kind::Device:
    case Kind::Availability: {
        auto it = s.devices.find(u.key);
        if (u.cleared) {
            if (it == s.devices.end() || u.kind == Kind::Availability) {
                if (it != s.devices.end() && it->second.availability) {
                    const bool before = it->second.online();
                    it->second.availability.reset();
                    s.devicesOnline += it->second.online() - before;
                    out.devices[&s].push_back({DeviceChange::Changed, &it->second});
                    break;
                }
                return false;
            }
            s.devicesOnline -= it->second.online() ? 1 : 0;
            out.devices[&s].push_back({DeviceChange::Removed, &it->second});
            m_removed.push_back(s.devices.extract(it));
            --m_devices;
            break;
        }
        bool added = false;
        if (it == s.devices.end()) {
            if (s.devices.size() >= kMaxDevicesPerSite || m_devices >= kMaxDevices) {
                ++m_refused.devices;
                return false;
            }
            it = s.devices.try_emplace(u.key).first;
            ++m_devices;
            if (u.kind == Kind::Availability)
                it->second.info.mac = u.key;
            added = true;
        }
        Device &d = it->second;
        (u.kind == Kind::Device ? d.infoSeen : d.availabilitySeen) = m_connection;
        const bool before = !added && d.online();
        if (u.kind == Kind::Device) {
            DeviceInfo &next = std::get<DeviceInfo>(u.value);
            if (!added && next == d.info)
                return false;
            d.info = std::move(next);
        } else {
            if (!added && d.availability == u.on)
                return false;
            d.availability = u.on;
        }
        s.devicesOnline += static_cast<std::size_t>(d.online()) - static_cast<std::size_t>(before);
        out.devices[&s].push_back({added ? DeviceChange::Added : DeviceChange::Changed, &d});
        break;
    }
    case Kind::Alive:
        if (u.cleared) {
            if (!s.aliveHeld)
                return false;
            s.aliveHeld = false;
            return true;
        }
        s.aliveSeen = m_connection;
        return alive(s, std::get<bus::AlivePayload>(u.value), u.retained, nowMs, out);
    case Kind::Response:
    // Never read for the window (bus::ParseMessage leaves them out).
    case Kind::Readback:
    case Kind::Rebirth:
    case Kind::Data:
    case Kind::Request:
    case Kind::DeviceData:
        return false;
    }
    return true;
}

bool SitesModel::alive(Site &s, const bus::AlivePayload &a, bool retained, std::int64_t nowMs,
                       Changes &out) {
    const bool appeared = !s.aliveHeld;
    s.aliveHeld = true;
    bool newBirth = !s.alive;
    if (s.alive && a.birth != s.alive->birth) {
        // An older birth is stale (a bridge forwarding what it kept), unless
        // the newest has gone quiet and this one keeps speaking.
        if (a.birth < s.alive->birth && (retained || !rival(s, a, nowMs, out)))
            return appeared;
        newBirth = true;
    } else if (s.alive) {
        if (a.seq <= s.alive->seq)
            return appeared; // heard before, or overtaken
        if (!retained && a.seq > s.alive->seq + 1)
            askRebirth(s, nowMs, out);
    }
    if (!retained) {
        s.heardMs = nowMs;
        s.heardExact = true;
        // Said after any word: the site is what this says.
        s.willSinceAlive = false;
    } else if (const auto at = bus::ParseIsoTime(a.time)) {
        // As old as the site's clock says (a clock ahead of ours: now).
        const std::int64_t wallNow = nowMs + m_wallOffsetMs;
        const std::int64_t dated = nowMs - std::max<std::int64_t>(0, wallNow - *at);
        s.heardMs = s.heard && !newBirth ? std::max(s.heardMs, dated) : dated;
        s.heardExact = true;
    } else if (!s.heard || newBirth) {
        s.heardMs = nowMs;
        s.heardExact = false;
    }
    s.heard = true;
    if (newBirth) {
        s.rivalBirth = -1;
        s.rivalStreak = 0;
    }
    s.alive = a;
    return true;
}

bool SitesModel::rival(Site &s, const bus::AlivePayload &a, std::int64_t nowMs, Changes &out) {
    const std::int64_t period = a.period * 1000;
    if (a.birth == s.rivalBirth) {
        if (a.seq <= s.rivalSeq)
            return false;
        // A queue replayed at once is no program speaking: it counts only
        // at its own pace.
        const std::int64_t gap = nowMs - s.rivalHeardMs;
        if (gap >= period / 2 && gap <= period * kAliveMissedPeriods)
            ++s.rivalStreak;
        else if (gap > period * kAliveMissedPeriods)
            s.rivalStreak = 0;
    } else {
        s.rivalStreak = 0;
    }
    s.rivalBirth = a.birth;
    s.rivalSeq = a.seq;
    s.rivalHeardMs = nowMs;
    if (s.rivalStreak < 2)
        return false;
    // The newest birth dead or silent: this one is the site now (a run
    // started on a host whose clock is behind the last one's).
    if (!s.alive->online || nowMs - s.heardMs >= s.periodMs() * kAliveMissedPeriods)
        return true;
    if (!s.rivalWarned) {
        s.rivalWarned = true;
        out.logs.push_back(TwoProgramsLine(s, s.alive->birth, a.birth));
    }
    return false;
}

void SitesModel::askRebirth(Site &s, std::int64_t nowMs, Changes &out) {
    if (s.rebirthAsked && nowMs - s.rebirthAskedMs < kRebirthSiteMs)
        return;
    if (m_rebirthAsked && nowMs - m_lastRebirthMs < kRebirthSpacingMs)
        return; // the next gap asks again
    s.rebirthAsked = m_rebirthAsked = true;
    s.rebirthAskedMs = m_lastRebirthMs = nowMs;
    out.rebirths.push_back(s.base);
}

bool SitesModel::settle(Site &s, std::int64_t nowMs, bool retained, Changes &out) {
    bool changed = false;
    const std::int64_t deadline = s.heardMs + s.periodMs() * kAliveMissedPeriods;
    const bool silent = s.heard && nowMs >= deadline;
    if (silent != s.silent) {
        s.silent = silent;
        changed = true;
    }
    if (s.heard && !silent)
        m_nextCheckMs = std::min(m_nextCheckMs, deadline);
    const Shown now = s.said();
    if (now != s.lastSaid) {
        if (now == Shown::Offline) {
            s.offlineSinceMs = nowMs;
            s.offlineSinceConnect = retained;
            // It can no longer answer what it has.
            siteGone(s.base, out);
        }
        s.lastSaid = now;
        changed = true;
    }
    // Told once the window's own connection is reconciled: what changed
    // meanwhile is news then.
    if (s.unknown())
        return changed;
    if (now == Shown::None) {
        s.told.reset();
        return changed;
    }
    if (!s.told || (retained && s.quiet)) {
        // The first thing known, and all that comes retained with it, is
        // no news.
        if (!s.told)
            s.quiet = retained;
        s.told = now;
        return changed;
    }
    const Shown was = *s.told;
    if (now == was)
        return changed;
    s.told = now;
    switch (now) {
    case Shown::Offline:
        out.alerts.push_back({s.base, OfflineLine(s), true});
        break;
    case Shown::NoContact:
        out.alerts.push_back({s.base, NoContactLine(s), true});
        break;
    case Shown::Online:
        out.alerts.push_back(
            {s.base, was == Shown::NoContact ? ContactBackLine(s) : OnlineLine(s), false});
        break;
    case Shown::None:
    case Shown::Unknown:
        break;
    }
    return true;
}

void SitesModel::check(std::int64_t nowMs, Changes &out) {
    if (m_lost || nowMs < m_nextCheckMs)
        return;
    m_nextCheckMs = std::numeric_limits<std::int64_t>::max();
    for (auto &[base, s] : m_sites)
        if (settle(*s, nowMs, false, out) && s->visible())
            out.sites.insert(s.get());
}

void SitesModel::lost(std::int64_t nowMs, Changes &out) {
    if (m_lost)
        return;
    m_lost = true;
    for (auto &[base, s] : m_sites) {
        if (!s->visible())
            continue;
        s->unknownSinceMs = nowMs;
        out.sites.insert(s.get());
    }
    m_lostAlerted = true;
    out.alerts.push_back({{}, ConnectionLostLine(), true, Alert::Connection});
}

void SitesModel::reconciled(bool whole, std::int64_t nowMs, Changes &out) {
    const std::uint64_t c = m_connection;
    if (whole) {
        // Each topic the broker no longer holds, as if its clearing had come.
        std::vector<Update> gone;
        const auto clear = [&](const std::string &base, Kind kind, const std::string &key) {
            Update u;
            u.kind = kind;
            u.base = base;
            u.key = key;
            u.retained = true;
            u.cleared = true;
            gone.push_back(std::move(u));
        };
        for (const auto &[base, s] : m_sites) {
            for (const auto &[key, d] : s->devices) {
                // A device known by its availability alone goes with it.
                if (d.infoSeen != c && (d.infoSeen != 0 || d.availabilitySeen != c))
                    clear(base, Kind::Device, key);
                else if (d.availability && d.availabilitySeen != c)
                    clear(base, Kind::Availability, key);
            }
            if (s->network && s->networkSeen != c)
                clear(base, Kind::Network, {});
            if (s->info && s->infoSeen != c)
                clear(base, Kind::Info, {});
            if (!s->link.empty() && s->linkSeen != c)
                clear(base, Kind::Link, {});
            if (s->online && s->stateSeen != c)
                clear(base, Kind::State, {});
            if (s->aliveHeld && s->aliveSeen != c)
                clear(base, Kind::Alive, {});
        }
        for (Update &u : gone)
            applyOne(u, nowMs, out);
    }
    m_lost = false;
    m_bursting = false;
    for (auto &[base, s] : m_sites) {
        const bool was = s->unknown();
        s->unknownSinceMs = -1;
        // What changed while nothing was known is told now.
        if ((settle(*s, nowMs, false, out) || was) && s->visible())
            out.sites.insert(s.get());
    }
    if (m_lostAlerted) {
        m_lostAlerted = false;
        out.alerts.push_back({{}, ConnectionBackLine(), false, Alert::Connection});
    }
}

Refused SitesModel::takeRefused() {
    return std::exchange(m_refused, {});
}

namespace {
std::string seconds(std::int64_t ms) {
    return std::to_string((ms + 999) / 1000);
}
} // namespace

const char *SitesModel::sendBlocked(const Site &s) const {
    if (!s.commands())
        return NW_TRANSLATE_NOOP("Nodewarden", "此站点不接受发送数据请求");
    if (m_lost || s.shown() == Shown::Unknown)
        // Connected (again) but the broker's picture not read back yet, or
        // no connection at all.
        return m_bursting
                   ? NW_TRANSLATE_NOOP("Nodewarden", "站点状态未知，不能发送：正在与消息服务器核对")
                   : NW_TRANSLATE_NOOP("Nodewarden",
                                       "站点状态未知，不能发送：与消息服务器的连接中断");
    switch (s.shown()) {
    case Shown::Online:
        return nullptr;
    case Shown::NoContact:
        return NW_TRANSLATE_NOOP("Nodewarden", "站点失联，不能发送");
    case Shown::Unknown: // answered above
    case Shown::Offline:
    case Shown::None:
        break;
    }
    return NW_TRANSLATE_NOOP("Nodewarden", "站点离线，不能发送");
}

std::uint64_t SitesModel::beginRequest(const std::string &base, std::int64_t nowMs,
                                       std::string &transaction) {
    if (m_prefix.empty()) {
        // Another console on the same broker numbers its requests too.
        std::random_device rd;
        m_prefix = "nw-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000) + "-";
    }
    const std::uint64_t id = m_nextRequest++;
    transaction = m_prefix + std::to_string(id);
    Request &r = m_requests[id];
    r.base = base;
    r.transactionKey = TransactionKey(transaction);
    r.waitUntilMs = nowMs + kRequestTtlMs + kSiteReplyWaitMs + kAnswerMarginMs;
    return id;
}

void SitesModel::cancelRequest(std::uint64_t id) {
    m_requests.erase(id);
}

void SitesModel::answered(const Update &u, Changes &out) {
    const Answer &a = std::get<Answer>(u.value);
    SendResult r;
    r.code = a.code;
    if (a.queued) {
        r.state = SendResult::State::Queued;
        r.place = a.place;
        r.waitMs = a.waitMs;
        r.text = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "排队中：第 %1 位，最长约 %2 秒"),
                            {std::to_string(a.place), seconds(a.waitMs)});
    } else if (a.ok) {
        r.state = SendResult::State::Ok;
        r.ok = true;
        r.text = Text(NW_TRANSLATE_NOOP("Nodewarden", "站点已发送"));
    } else {
        r.state =
            a.code == bus::kCodeExpired ? SendResult::State::Expired : SendResult::State::Error;
        if (!a.error.empty())
            r.text = a.error;
        else if (r.state == SendResult::State::Expired)
            r.text = Text(bus::kExpired);
        else
            r.text = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点拒绝了请求(%1)"),
                                {a.code.empty() ? std::string("error") : a.code});
    }
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (it->second.base != u.base || it->second.transactionKey != a.transaction)
            continue;
        r.id = it->first;
        if (a.queued)
            it->second.queuedWaitMs = a.waitMs;
        else
            m_requests.erase(it);
        out.results.push_back(std::move(r));
        return;
    }
    if (a.queued)
        return;
    // The outcome of a request given up on: shown, as late, once.
    for (auto it = m_givenUp.begin(); it != m_givenUp.end(); ++it) {
        if (it->base != u.base || it->transactionKey != a.transaction)
            continue;
        r.id = it->id;
        r.late = true;
        // In the log as well: its send dialog may be closed by now.
        const Site *from = site(u.base);
        out.logs.push_back(FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点 %1 迟到的应答：%2"),
                                      {from ? Name(*from) : u.base, r.text}));
        r.text = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "迟到的应答：%1"), {r.text});
        m_givenUp.erase(it);
        out.results.push_back(std::move(r));
        return;
    }
}

void SitesModel::giveUp(std::uint64_t id, const std::string &text, Changes &out) {
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    SendResult r;
    r.id = id;
    r.state = SendResult::State::NoAnswer;
    r.timedOut = true;
    r.text = text;
    out.results.push_back(std::move(r));
    m_givenUp.push_back({id, it->second.base, it->second.transactionKey});
    m_requests.erase(it);
    if (m_givenUp.size() > kLateKeep)
        m_givenUp.pop_front();
}

void SitesModel::siteGone(const std::string &base, Changes &out) {
    std::vector<std::uint64_t> ids;
    for (const auto &[id, r] : m_requests)
        if (r.base == base)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t id : ids)
        giveUp(id, Text(NW_TRANSLATE_NOOP("Nodewarden", "站点已离线：结果未知")), out);
}

void SitesModel::expire(std::int64_t nowMs, Changes &out) {
    std::vector<std::uint64_t> ids;
    for (auto &[id, r] : m_requests) {
        if (r.queuedWaitMs) {
            r.waitUntilMs = nowMs + *r.queuedWaitMs + kAnswerMarginMs;
            r.queuedWaitMs.reset();
        }
        if (r.waitUntilMs <= nowMs)
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t id : ids)
        giveUp(id, Text(NW_TRANSLATE_NOOP("Nodewarden", "没有应答：结果未知")), out);
}

} // namespace nw::sites
