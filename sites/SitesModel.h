#pragma once
// Every site a broker carries, as its retained topics describe it: the
// site's state (bridge/state, its last will included), its label and
// whether it takes commands (bridge/info), its coordinator link, its
// network counts, and its devices (device/<MAC> and availability). Built
// from parsed updates in batches; each batch answers what it changed, so a
// window follows it row by row, and the lines the operator is told about
// (a site offline, its link lost, its online count falling by a tenth or
// more from one sweep to the next, and their return). The first thing
// known of a site (the retained state on connecting) is no news.
//
// Sites and devices sit in hash maps keyed by base topic and MAC segment;
// their addresses stay put while they exist, so a window may keep pointers
// to them. A device removed in a batch stays readable until the next batch.
//
// Send requests are tracked here too: each has a transaction of its own and
// a time limit (kRequestTtlMs), and gets exactly one outcome: its answer or
// the note that none came. It waits for it until its time limit, the
// coordinator's reply time and kAnswerMarginMs have passed, or, once the site
// said it queued the request, as long as the site said it may take plus the
// margin. An answer that comes after "no answer" was shown is shown too, as
// late. A request to a site that goes offline ends at once: the site can no
// longer answer it.
//
// Thread rules: loop thread only. Time comes in with each call.

#include "bus/Link.h"
#include "bus/Payloads.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nw::sites {

// What the bus reads for the sites window, by the names the window uses.
using bus::Filter;
using bus::MakeFilters;
using bus::ParseMessage;
using bus::Subscriptions;
using bus::TransactionKey;
using bus::Update;
using Kind = bus::Topic::Kind;
using SiteInfo = bus::InfoPayload;
using NetworkInfo = bus::NetworkPayload;
using DeviceInfo = bus::DevicePayload;
using Answer = bus::ResponsePayload;

inline constexpr std::size_t kMaxSites = 10000;
inline constexpr std::size_t kMaxDevicesPerSite = 131072;
// Over every site: what a window can hold and still draw.
inline constexpr std::size_t kMaxDevices = 2'000'000;
// A request must go out at the site within this of its sending, or not at all.
inline constexpr std::int64_t kRequestTtlMs = 10'000;
// The site's word on how long a request may take is its own; the answer's
// way back over the brokers takes some time on top.
inline constexpr std::int64_t kAnswerMarginMs = 3000;
// The coordinator's time to reply to a frame that went out at the last moment.
inline constexpr std::int64_t kSiteReplyWaitMs = 2000;
// The last requests given up on are recognised, so their answer is shown as
// late rather than lost.
inline constexpr std::size_t kLateKeep = 1000;

struct Device {
    DeviceInfo info;
    std::optional<bool> availability; // the availability topic, when known
    // The connection on which each topic was last heard; 0: never.
    std::uint64_t infoSeen = 0, availabilitySeen = 0;
    bool online() const { return availability ? *availability : info.online; }
};

struct Site {
    std::string base;
    std::optional<bool> online; // bridge/state; nullopt: none (not a site yet)
    std::int64_t stateSinceMs = 0;
    bool stateSinceConnect = false; // known since connecting, not since it changed
    std::string link;               // the wire word as the site sent it; "" when none
    bus::LinkState linkState() const { return bus::LinkStateOf(link); }
    bus::LinkClass linkClass() const { return bus::ClassOf(linkState()); }
    std::int64_t linkSinceMs = 0; // since the link's class last changed
    bool linkSinceConnect = false;
    // The last good or bad link class seen (Other: none yet): an outage is
    // told once, and its end once.
    bus::LinkClass toldClass = bus::LinkClass::Other;
    // The window's own connection failed at this time: nothing said since
    // is known until the next connection is reconciled. -1: known.
    std::int64_t unknownSinceMs = -1;
    // The connection on which each topic was last heard; 0: never.
    std::uint64_t stateSeen = 0, linkSeen = 0, infoSeen = 0, networkSeen = 0;
    std::optional<SiteInfo> info;
    std::optional<NetworkInfo> network;
    std::unordered_map<std::string, Device> devices; // by MAC segment
    std::size_t devicesOnline = 0;

    // Alerting: the last sweep's online count, and the count before a drop.
    std::string lastSweepEnded;
    std::int64_t lastSweepOnline = -1;
    std::int64_t dropFrom = -1;

    bool visible() const { return online.has_value(); }
    bool unknown() const { return unknownSinceMs >= 0; }
    bool commands() const { return info && info->commands; }
    // The label the site gives itself, else its base topic.
    std::string label() const { return info && !info->label.empty() ? info->label : base; }
    // The device topics as they stand (the network topic counts only at a
    // sweep's start and end); the network's counts for a site that keeps
    // no device topics.
    std::int64_t listed() const {
        return devices.empty() && network ? network->listed
                                          : static_cast<std::int64_t>(devices.size());
    }
    std::int64_t onlineCount() const {
        return devices.empty() && network ? network->online
                                          : static_cast<std::int64_t>(devicesOnline);
    }
};

struct Alert {
    // What the alert is about: one site's state, its link, its online count,
    // or the window's own connection (base "").
    enum What { State, Link, Drop, Connection };
    std::string base;
    std::string line; // for the log pane and the notification's body
    bool bad = true;  // false: a return
    What what = State;
};

struct SendResult {
    enum class State {
        Queued,   // the site has it in its queue: no outcome yet
        Ok,       // the coordinator took the frame
        Error,    // the site or its coordinator refused it (code)
        Expired,  // it reached the site, or waited there, past its time: not sent
        NoAnswer, // nothing came in time (or the site went offline meanwhile)
    };
    std::uint64_t id = 0;
    State state = State::NoAnswer;
    bool ok = false;                    // state Ok
    bool timedOut = false;              // state NoAnswer
    bool late = false;                  // the outcome of a request "no answer" was shown for
    std::string code;                   // the site's code, "" when none
    std::int64_t place = 0, waitMs = 0; // Queued: as the site said
    std::string text;                   // what the operator reads
    bool final() const { return state != State::Queued; }
};

struct DeviceChange {
    enum What { Added, Changed, Removed } what;
    const Device *device;
};

struct Changes {
    std::unordered_set<const Site *> sites; // rows to show again (new, changed, hidden)
    std::unordered_map<const Site *, std::vector<DeviceChange>> devices;
    std::vector<Alert> alerts;
    std::vector<SendResult> results;
    bool empty() const {
        return sites.empty() && devices.empty() && alerts.empty() && results.empty();
    }
};

// Past the overall budget of sites and devices: how many were refused
// since the last report.
struct Refused {
    std::size_t sites = 0, devices = 0;
    bool empty() const { return sites == 0 && devices == 0; }
};

struct Totals {
    std::int64_t sites = 0, sitesOnline = 0, devices = 0, devicesOnline = 0;
};

class SitesModel {
public:
    // One batch, in arrival order.
    void apply(std::vector<Update> &batch, std::size_t from, std::size_t to, std::int64_t nowMs,
               Changes &out);
    void apply(std::vector<Update> batch, std::int64_t nowMs, Changes &out) {
        apply(batch, 0, batch.size(), nowMs, out);
    }

    // The broker connection is new: what comes retained now is known since
    // then. What the broker no longer holds goes when the retained burst is
    // over (reconciled).
    void connected() { ++m_connection; }
    // The connection is gone or silent: every site's state is unknown from
    // now on, one alert says so.
    void lost(std::int64_t nowMs, Changes &out);
    // The broker has sent all it retains for this connection: every topic it
    // did not repeat is gone. `whole` false (updates were dropped on the way)
    // keeps them, as nothing can be told of them.
    void reconciled(bool whole, std::int64_t nowMs, Changes &out);
    bool isLost() const { return m_lost; }

    // Sites and devices refused past the budget since the last call.
    Refused takeRefused();

    const Site *site(const std::string &base) const;
    // Visible sites, in no order.
    std::vector<const Site *> sites() const;
    Totals totals() const;

    // Why nothing may be sent to the site now (a text marked for
    // translation), nullptr when it may: it takes commands and is known to
    // be online. The one rule of the window's sends; a request is refused
    // rather than left to wait for a path that is down.
    const char *sendBlocked(const Site &s) const;
    bool canSend(const Site &s) const { return sendBlocked(s) == nullptr; }

    // A send request: its id, the transaction to send, and where the answer
    // has to come from. Results come through apply (answers) and expire.
    std::uint64_t beginRequest(const std::string &base, std::int64_t nowMs,
                               std::string &transaction);
    // A request that never left (its connection was gone): no result.
    void cancelRequest(std::uint64_t id);
    void expire(std::int64_t nowMs, Changes &out);
    std::size_t pendingRequests() const { return m_requests.size(); }

    // "label (base)", or the base alone, for the operator's lines.
    static std::string Name(const Site &site);

    // Log texts, marked for translation.
    static std::string OfflineLine(const Site &s);
    static std::string OnlineLine(const Site &s);
    static std::string LinkLostLine(const Site &s);
    static std::string LinkBackLine(const Site &s);
    static std::string DropLine(const Site &s, std::int64_t from, std::int64_t to);
    static std::string DropBackLine(const Site &s, std::int64_t to);
    static std::string ConnectionLostLine();
    static std::string ConnectionBackLine();

private:
    Site *siteFor(const std::string &base);
    void applyOne(Update &u, std::int64_t nowMs, Changes &out);
    void network(Site &s, NetworkInfo n, Changes &out);
    void answered(const Update &u, Changes &out);
    // The site went offline: its requests end without an answer.
    void siteGone(const std::string &base, Changes &out);
    void giveUp(std::uint64_t id, const std::string &text, Changes &out);

    std::unordered_map<std::string, std::unique_ptr<Site>> m_sites;
    // Devices removed in the last batch: their rows may still read them.
    std::vector<std::unordered_map<std::string, Device>::node_type> m_removed;
    std::uint64_t m_connection = 1; // 0 in a Seen field: never heard
    bool m_lost = false;
    bool m_lostAlerted = false;
    std::size_t m_devices = 0; // over every site, against kMaxDevices
    Refused m_refused;

    // Times of requests are the clock of beginRequest and expire (the
    // loop's steady one); apply's is the wall clock, so a queued answer's
    // wait is counted from the next expire.
    struct Request {
        std::string base;
        std::string transactionKey;
        std::int64_t waitUntilMs;
        std::optional<std::int64_t> queuedWaitMs; // to count from the next expire
    };
    std::unordered_map<std::uint64_t, Request> m_requests;
    // Requests given up on, oldest first, for their late answers.
    struct GivenUp {
        std::uint64_t id;
        std::string base;
        std::string transactionKey;
    };
    std::deque<GivenUp> m_givenUp;
    std::uint64_t m_nextRequest = 1;
    std::string m_prefix;
};

} // namespace nw::sites
