#include "sites/Alerts.h"

#include "platform/Translate.h"

#include <algorithm>

namespace nw::sites {

void AlertGate::observe(const std::vector<Alert> &alerts, std::int64_t nowMs) {
    for (const Alert &a : alerts) {
        Entry &e = m_entries[{a.base, static_cast<int>(a.what)}];
        // The state before this change: what was told, else the opposite
        // of what is held, else the opposite of this (the model only says
        // a change).
        const bool before = e.toldBad ? *e.toldBad : e.held ? !e.held->bad : !a.bad;
        if (a.bad == before) {
            // Back where it was told to be before the hold ran out.
            e.held.reset();
            continue;
        }
        if (!e.held || e.held->bad != a.bad) {
            e.sinceMs = nowMs;
            e.order = ++m_order;
        }
        e.held = a;
    }
}

void AlertGate::due(std::int64_t nowMs, std::vector<Alert> &out) {
    std::vector<std::pair<std::uint64_t, Alert>> ready;
    for (auto &[key, e] : m_entries) {
        if (!e.held || nowMs - e.sinceMs < m_holdMs)
            continue;
        e.toldBad = e.held->bad;
        ready.emplace_back(e.order, std::move(*e.held));
        e.held.reset();
    }
    std::sort(ready.begin(), ready.end(),
              [](const auto &x, const auto &y) { return x.first < y.first; });
    for (auto &[order, a] : ready)
        out.push_back(std::move(a));
}

std::optional<std::int64_t> AlertGate::nextDueMs() const {
    std::optional<std::int64_t> next;
    for (const auto &[key, e] : m_entries)
        if (e.held && (!next || e.sinceMs + m_holdMs < *next))
            next = e.sinceMs + m_holdMs;
    return next;
}

std::vector<Notification> Notifications(const std::vector<Alert> &alerts) {
    std::vector<Notification> out;
    if (alerts.size() <= kMaxSingleNotifications) {
        for (const Alert &a : alerts)
            out.push_back({a.bad, a.line, a.bad});
        return out;
    }
    const auto bad = static_cast<std::size_t>(
        std::count_if(alerts.begin(), alerts.end(), [](const Alert &a) { return a.bad; }));
    Notification n;
    n.bad = bad > 0;
    n.urgent = bad > 0;
    n.body = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "%1 条站点告警，%2 条恢复"),
                        {std::to_string(bad), std::to_string(alerts.size() - bad)});
    // The bad ones first: they are what the operator has to act on.
    std::vector<const Alert *> order;
    for (const Alert &a : alerts)
        if (a.bad)
            order.push_back(&a);
    for (const Alert &a : alerts)
        if (!a.bad)
            order.push_back(&a);
    for (std::size_t i = 0; i < order.size() && i < kSummaryLines; ++i)
        n.body += "\n" + order[i]->line;
    if (order.size() > kSummaryLines)
        n.body += "\n" + FormatText(NW_TRANSLATE_NOOP("Nodewarden", "…另有 %1 条，见日志"),
                                    {std::to_string(order.size() - kSummaryLines)});
    out.push_back(std::move(n));
    return out;
}

} // namespace nw::sites
