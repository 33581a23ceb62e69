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
// A site is believed only while it keeps speaking: its bridge/alive comes
// at least every period it announces, with its birth and a sequence number.
// Silent for kAliveMissedPeriods periods, it is out of contact (its devices
// unknown, out of every online count), whatever its retained words say. An
// alive of an older birth than the newest seen is stale (a broker bridge
// forwarding what it held while its link hung); an alive of the newest birth
// saying offline is its death. bridge/state "offline" (the will) still
// counts until the next alive, but "online" alone never brings a site back:
// only a newer alive does. A site whose bridge never sent an alive (an older
// program) is judged as if it had promised kDefaultAlivePeriodS on whatever
// it says: silent that long times three, it is out of contact too; its
// retained topics on connecting count as heard then, once.
//
// Live changes are timed on the loop's monotonic clock; a retained alive is
// dated by the site's own clock (its `time`) against the wall clock, so a
// window that connects late sees how long the site has been silent.
//
// A live alive that skips sequence numbers means messages were lost on the
// way: the site is asked to publish everything again (request/rebirth), at
// most once a kRebirthSiteMs per site and once a kRebirthSpacingMs overall.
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
using bus::kAliveMissedPeriods;
using bus::kDefaultAlivePeriodS;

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
inline constexpr std::int64_t kRebirthSiteMs = 60'000;
inline constexpr std::int64_t kRebirthSpacingMs = 1000;

struct Device {
    DeviceInfo info;
    std::optional<bool> availability; // the availability topic, when known
    // The connection on which each topic was last heard; 0: never.
    std::uint64_t infoSeen = 0, availabilitySeen = 0;
    bool online() const { return availability ? *availability : info.online; }
};

// What a site's row says of it.
enum class Shown {
    None,      // the bridge has not said (no state, no alive)
    Online,    // confirmed within its period
    Offline,   // its will, or its last alive said so
    NoContact, // not heard for kAliveMissedPeriods periods
    Unknown,   // the window's own connection is down or not reconciled yet
};

struct Site {
    std::string base;
    std::optional<bool> online; // bridge/state, the bare word; nullopt: none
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
    // The window's own connection failed at this time (or the site was
    // first met in a connection's retained burst): nothing said since is
    // known until the connection is reconciled. -1: known.
    std::int64_t unknownSinceMs = -1;
    // The connection on which each topic was last heard; 0: never.
    std::uint64_t stateSeen = 0, linkSeen = 0, infoSeen = 0, networkSeen = 0, aliveSeen = 0;

    // Liveness: the newest birth's latest alive, and when the site was last
    // heard (loop clock; an older program: anything it said).
    std::optional<bus::AlivePayload> alive;
    bool aliveHeld = false; // the broker holds the alive topic
    bool heard = false;
    bool heardExact = false; // heard live, or dated by the site's clock
    std::int64_t heardMs = 0;
    bool silent = false;         // out of contact
    bool willSinceAlive = false; // "offline" came after the latest alive
    // When the row turned offline (not by an alive: that has its own time).
    std::int64_t offlineSinceMs = 0;
    bool offlineSinceConnect = false;
    // The state last told (none: nothing known yet, no news); quiet while
    // all that is known came retained on connecting.
    std::optional<Shown> told;
    bool quiet = false;
    Shown lastSaid = Shown::None;
    std::int64_t rebirthAskedMs = 0;
    bool rebirthAsked = false;
    // Another birth that keeps speaking on this base.
    std::int64_t rivalBirth = -1, rivalSeq = 0, rivalHeardMs = 0;
    int rivalStreak = 0;
    bool rivalWarned = false;

    std::int64_t periodMs() const { return (alive ? alive->period : kDefaultAlivePeriodS) * 1000; }
    // What the row says, the window's own connection aside.
    Shown said() const {
        if (alive)
            return !alive->online || willSinceAlive ? Shown::Offline
                   : silent                         ? Shown::NoContact
                                                    : Shown::Online;
        if (!online)
            return Shown::None;
        return !*online ? Shown::Offline : silent ? Shown::NoContact : Shown::Online;
    }
    Shown shown() const { return unknown() ? Shown::Unknown : said(); }
    // Online and confirmed: its devices' states count.
    bool confirmed() const { return shown() == Shown::Online; }
    // Since when the row's state holds (the site's offline or silent time,
    // else its link's outage); nullopt for a site that is well. `atLeast`:
    // known only since connecting.
    struct Since {
        std::int64_t ms;
        bool atLeast;
    };
    std::optional<Since> since() const;
    std::optional<SiteInfo> info;
    std::optional<NetworkInfo> network;
    std::unordered_map<std::string, Device> devices; // by MAC segment
    std::size_t devicesOnline = 0;

    // Alerting: the last sweep's online count, and the count before a drop.
    std::string lastSweepEnded;
    std::int64_t lastSweepOnline = -1;
    std::int64_t dropFrom = -1;

    // A site once its bridge has spoken; devices or a network topic alone
    // make none.
    bool visible() const { return online.has_value() || info.has_value() || aliveHeld; }
    bool spoken = false; // its bridge has said something, ever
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
    // Sites to ask for everything again (their base topics).
    std::vector<std::string> rebirths;
    // Lines for the log alone.
    std::vector<std::string> logs;
    bool empty() const {
        return sites.empty() && devices.empty() && alerts.empty() && results.empty() &&
               rebirths.empty() && logs.empty();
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

    // The wall clock as it stands at the loop's `nowMs`: what dates a
    // retained alive by the site's own clock.
    void setWallClock(std::int64_t nowMs, std::int64_t wallMs) { m_wallOffsetMs = wallMs - nowMs; }
    // Sites silent for too long are out of contact from now on (alerted),
    // when the window's own connection holds. Cheap when nothing is due.
    void check(std::int64_t nowMs, Changes &out);

    // The broker connection is new: what comes retained now is known since
    // then. What the broker no longer holds goes when the retained burst is
    // over (reconciled). A site first met in the burst is unknown until
    // then: its retained "online" may come before the alive that dates it.
    void connected() {
        ++m_connection;
        m_bursting = true;
    }
    // The connection is gone or silent: every site's state is unknown from
    // now on, one alert says so.
    void lost(std::int64_t nowMs, Changes &out);
    // The broker has sent all it retains for this connection: every topic it
    // did not repeat is gone. `whole` false (updates were dropped on the way)
    // keeps them, as nothing can be told of them.
    void reconciled(bool whole, std::int64_t nowMs, Changes &out);
    bool isLost() const { return m_lost; }
    // Connected, and the retained burst not over yet.
    bool bursting() const { return m_bursting; }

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
    static std::string NoContactLine(const Site &s);
    static std::string ContactBackLine(const Site &s);
    static std::string TwoProgramsLine(const Site &s, std::int64_t birth, std::int64_t other);
    static std::string ConnectionLostLine();
    static std::string ConnectionBackLine();

private:
    // `bridgeWord`: the update is the site's bridge speaking (state, info,
    // alive).
    Site *siteFor(const std::string &base, bool bridgeWord, std::int64_t nowMs);
    void applyOne(Update &u, std::int64_t nowMs, Changes &out);
    // Whether the row changed.
    bool applyTopic(Site &s, Update &u, std::int64_t nowMs, Changes &out);
    bool alive(Site &s, const bus::AlivePayload &a, bool retained, std::int64_t nowMs,
               Changes &out);
    // A live alive of an older birth: true when it takes over (the newest
    // birth has gone quiet and this one keeps speaking).
    bool rival(Site &s, const bus::AlivePayload &a, std::int64_t nowMs, Changes &out);
    void askRebirth(Site &s, std::int64_t nowMs, Changes &out);
    // Silence, the row's state and what the operator is told of its change.
    bool settle(Site &s, std::int64_t nowMs, bool retained, Changes &out);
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
    bool m_bursting = false; // connected, the retained burst not over yet
    bool m_lostAlerted = false;
    std::size_t m_devices = 0; // over every site, against kMaxDevices
    // Bases whose bridge has spoken, against kMaxSites. The others (named by
    // device or network topics alone) have a budget of their own, so junk
    // under the topics never takes a real site's place.
    std::size_t m_spoken = 0;
    Refused m_refused;
    std::int64_t m_wallOffsetMs = 0;
    std::int64_t m_nextCheckMs = 0;
    std::int64_t m_lastRebirthMs = 0;
    bool m_rebirthAsked = false;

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
