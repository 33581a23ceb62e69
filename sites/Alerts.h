#pragma once
// Alerts an operator can live with. The model says when something turns bad
// or good (a site offline, its coordinator link out, its online count down,
// the window's own connection); here each of those has to hold for the hold
// time before it is told, so a state that flaps back within it is never told
// at all, and a return is told only after its outage was. What falls due
// together is told together: one summary notification for many sites.
//
// Thread rules: loop thread only. Time comes in with each call.

#include "sites/SitesModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nw::sites {

inline constexpr std::int64_t kDefaultAlertHoldMs = 10'000;
// More alerts than this falling due at once make one summary notification.
inline constexpr std::size_t kMaxSingleNotifications = 3;
// The summary names this many of them.
inline constexpr std::size_t kSummaryLines = 5;

class AlertGate {
public:
    explicit AlertGate(std::int64_t holdMs = kDefaultAlertHoldMs) : m_holdMs(holdMs) {}

    // The model's alerts of one batch, in order.
    void observe(const std::vector<Alert> &alerts, std::int64_t nowMs);
    // The alerts whose state has held, appended to `out` in the order they
    // were seen.
    void due(std::int64_t nowMs, std::vector<Alert> &out);
    // When the next held alert falls due; nullopt when none waits.
    std::optional<std::int64_t> nextDueMs() const;
    std::int64_t holdMs() const { return m_holdMs; }

private:
    struct Entry {
        std::optional<bool> toldBad; // what was last told; none yet
        std::optional<Alert> held;
        std::int64_t sinceMs = 0;
        std::uint64_t order = 0;
    };
    std::int64_t m_holdMs;
    std::map<std::pair<std::string, int>, Entry> m_entries;
    std::uint64_t m_order = 0;
};

// What goes to the desktop for alerts that fell due together.
struct Notification {
    bool bad = true; // the title: alert, or return
    std::string body;
    bool urgent = true;
};
std::vector<Notification> Notifications(const std::vector<Alert> &alerts);

} // namespace nw::sites
