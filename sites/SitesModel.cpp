#include "sites/SitesModel.h"

#include "platform/Text.h"
#include "platform/Translate.h"

#include <unistd.h>

#include <random>

namespace nw::sites {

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

Site *SitesModel::siteFor(const std::string &base) {
    const auto it = m_sites.find(base);
    if (it != m_sites.end())
        return it->second.get();
    if (m_sites.size() >= kMaxSites)
        return nullptr;
    auto site = std::make_unique<Site>();
    site->base = base;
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
        t.sitesOnline += *s->online ? 1 : 0;
        t.devices += s->listed();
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
            out.alerts.push_back({s.base, DropLine(s, prev, cur), true});
        } else if (s.dropFrom > 0 && (s.dropFrom - cur) * 10 < s.dropFrom) {
            s.dropFrom = -1;
            out.alerts.push_back({s.base, DropBackLine(s, cur), false});
        }
        s.lastSweepEnded = n.sweepEnded;
        s.lastSweepOnline = cur;
    }
    s.network = std::move(n);
}

void SitesModel::applyOne(Update &u, std::int64_t nowMs, Changes &out) {
    if (u.kind == Kind::Response) {
        const Answer &a = std::get<Answer>(u.value);
        for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
            if (it->second.base != u.base || it->second.transactionKey != a.transaction)
                continue;
            SendResult r;
            r.id = it->first;
            r.ok = a.ok;
            if (a.ok)
                r.text = Text(NW_TRANSLATE_NOOP("Nodewarden", "站点已发送"));
            else if (!a.error.empty())
                r.text = a.error;
            else
                r.text = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点拒绝了请求(%1)"),
                                    {a.code.empty() ? std::string("error") : a.code});
            out.results.push_back(std::move(r));
            m_requests.erase(it);
            break;
        }
        return;
    }
    Site *s = siteFor(u.base);
    if (!s)
        return;
    const bool wasVisible = s->visible();
    switch (u.kind) {
    case Kind::State: {
        const std::optional<bool> next = u.cleared ? std::nullopt : std::optional<bool>(u.on);
        if (next == s->online)
            return;
        if (s->online && next) {
            if (!*next)
                out.alerts.push_back({s->base, OfflineLine(*s), true});
            else
                out.alerts.push_back({s->base, OnlineLine(*s), false});
        }
        s->online = next;
        s->stateSinceMs = nowMs;
        s->stateSinceConnect = u.retained;
        break;
    }
    case Kind::Link: {
        const std::string next = u.cleared ? std::string() : u.link;
        if (next == s->link)
            return;
        // Told when the link is lost and when it is managed again, also
        // when it passed through reconnecting on its way back.
        if (!s->link.empty() && !next.empty()) {
            using bus::LinkState;
            const LinkState was = s->linkState();
            const LinkState now = bus::LinkStateOf(next);
            if (now == LinkState::Lost) {
                out.alerts.push_back({s->base, LinkLostLine(*s), true});
                s->linkLostTold = true;
            } else if (now == LinkState::Managing && (was == LinkState::Lost || s->linkLostTold)) {
                out.alerts.push_back({s->base, LinkBackLine(*s), false});
            }
        }
        if (bus::LinkStateOf(next) == bus::LinkState::Managing)
            s->linkLostTold = false;
        s->link = next;
        s->linkSinceMs = nowMs;
        s->linkSinceConnect = u.retained;
        break;
    }
    case Kind::Info:
        if (u.cleared)
            s->info.reset();
        else
            s->info = std::move(std::get<SiteInfo>(u.value));
        break;
    case Kind::Network:
        if (u.cleared)
            s->network.reset();
        else
            network(*s, std::move(std::get<NetworkInfo>(u.value)), out);
        break;
    case Kind::Device:
    case Kind::Availability: {
        auto it = s->devices.find(u.key);
        if (u.cleared) {
            if (it == s->devices.end() || u.kind == Kind::Availability) {
                if (it != s->devices.end() && it->second.availability) {
                    const bool before = it->second.online();
                    it->second.availability.reset();
                    s->devicesOnline += it->second.online() - before;
                    out.devices[s].push_back({DeviceChange::Changed, &it->second});
                    break;
                }
                return;
            }
            s->devicesOnline -= it->second.online() ? 1 : 0;
            out.devices[s].push_back({DeviceChange::Removed, &it->second});
            m_removed.push_back(s->devices.extract(it));
            break;
        }
        bool added = false;
        if (it == s->devices.end()) {
            if (s->devices.size() >= kMaxDevicesPerSite)
                return;
            it = s->devices.try_emplace(u.key).first;
            if (u.kind == Kind::Availability)
                it->second.info.mac = u.key;
            added = true;
        }
        Device &d = it->second;
        const bool before = !added && d.online();
        if (u.kind == Kind::Device) {
            DeviceInfo &next = std::get<DeviceInfo>(u.value);
            if (!added && next == d.info)
                return;
            d.info = std::move(next);
        } else {
            if (!added && d.availability == u.on)
                return;
            d.availability = u.on;
        }
        s->devicesOnline += static_cast<std::size_t>(d.online()) - static_cast<std::size_t>(before);
        out.devices[s].push_back({added ? DeviceChange::Added : DeviceChange::Changed, &d});
        break;
    }
    case Kind::Response:
    // Never read for the window (bus::ParseMessage leaves them out).
    case Kind::Readback:
    case Kind::Data:
    case Kind::Request:
    case Kind::DeviceData:
        return;
    }
    if (s->visible() || wasVisible)
        out.sites.insert(s);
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
    m_requests[id] = {base, TransactionKey(transaction), nowMs + kAnswerWaitMs};
    return id;
}

void SitesModel::expire(std::int64_t nowMs, Changes &out) {
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->second.deadlineMs > nowMs) {
            ++it;
            continue;
        }
        SendResult r;
        r.id = it->first;
        r.timedOut = true;
        r.text = Text(NW_TRANSLATE_NOOP("Nodewarden", "5 秒内没有应答"));
        out.results.push_back(std::move(r));
        it = m_requests.erase(it);
    }
}

} // namespace nw::sites
