#include "history/HistoryStore.h"

#include "platform/Translate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace nw::history {

namespace {

constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sweep(
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  listed INTEGER NOT NULL, online INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sweep_end ON sweep(end_ms);
CREATE TABLE IF NOT EXISTS device(
  id INTEGER PRIMARY KEY, mac TEXT NOT NULL UNIQUE,
  last_seen_ms INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS change(
  dev INTEGER NOT NULL, at_ms INTEGER NOT NULL, state INTEGER NOT NULL,
  PRIMARY KEY(dev, at_ms)) WITHOUT ROWID;
)sql";

constexpr const char *kLastPrune = "last_prune_ms";

State toState(int v) {
    switch (v) {
    case kOffline:
    case kOnline:
    case kUnwatched:
        return State(v);
    default:
        return kNotListed;
    }
}

} // namespace

// A prepared statement, finalized with its scope.
class HistoryStore::Stmt {
public:
    Stmt(sqlite3 *db, const char *sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    Stmt &bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt &bind(int i, const std::string &v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(m_stmt); }
    // Runs a statement that returns no rows and readies it for the next use.
    bool run() {
        const int rc = step();
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE;
    }
    std::int64_t i64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string text(int col) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

HistoryStore::HistoryStore(std::string path, WallClock clock, LogFn log, int keepDays)
    : m_path(std::move(path)), m_clock(std::move(clock)), m_log(std::move(log)),
      m_keepDays(keepDays > 0 ? keepDays : kDefaultKeepDays) {
    if (!open())
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "无法打开")));
    else
        pruneIfDue();
}

HistoryStore::~HistoryStore() {
    if (m_db) {
        // Whatever the last pass left unwritten (there should be nothing).
        if (!m_pending.empty() || !m_dirty.empty())
            onReportsHandled();
        sqlite3_close_v2(m_db);
    }
}

bool HistoryStore::open() {
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(m_db, 2000);
    // A damaged or foreign file fails here, at its first page.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec(kSchema))
        return false;
    Stmt load(m_db, "SELECT id, mac, last_seen_ms, state FROM device");
    if (!load)
        return false;
    int rc;
    while ((rc = load.step()) == SQLITE_ROW) {
        Device &dev = m_devices[load.text(1)];
        dev.id = load.i64(0);
        dev.lastSeenMs = load.i64(2);
        dev.state = toState(static_cast<int>(load.i64(3)));
        m_nextId = std::max(m_nextId, dev.id + 1);
    }
    if (rc != SQLITE_DONE)
        return false;
    m_lastPruneMs = metaValue(kLastPrune).value_or(-1);
    return true;
}

bool HistoryStore::exec(const char *sql) {
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void HistoryStore::fail(std::string_view what) {
    std::string line = FormatText(
        NW_TRANSLATE_NOOP("Nodewarden", "网络历史文件%1，不再记录历史: %2"), {what, m_path});
    if (m_db) {
        line += " (";
        line += sqlite3_errmsg(m_db);
        line += ")";
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_pending.clear();
    m_dirty.clear();
    m_devices.clear();
    m_sweepStartMs.reset();
    if (m_log)
        m_log(line);
}

void HistoryStore::setState(const std::string &mac, Device &dev, State state, std::int64_t at) {
    if (dev.state == state)
        return;
    dev.state = state;
    m_pending.push_back({dev.id, at, state});
    if (!dev.dirty) {
        dev.dirty = true;
        m_dirty.push_back(mac);
    }
}

void HistoryStore::onReport(const DeviceRecord &record) {
    if (!m_db)
        return;
    const std::int64_t now = m_clock();
    auto [it, added] = m_devices.try_emplace(record.strIEEEAddr);
    Device &dev = it->second;
    if (added)
        dev.id = m_nextId++;
    dev.lastSeenMs = now;
    if (!dev.dirty) {
        dev.dirty = true;
        m_dirty.push_back(it->first);
    }
    // The flag is the node's own word; -1 is a node that calls itself offline.
    setState(it->first, dev, record.nOnlineFlag == -1 ? kOffline : kOnline, now);
}

bool HistoryStore::begin() {
    return exec("BEGIN IMMEDIATE");
}

bool HistoryStore::commit() {
    if (exec("COMMIT"))
        return true;
    exec("ROLLBACK");
    return false;
}

bool HistoryStore::writePending() {
    if (!m_dirty.empty()) {
        Stmt up(m_db, "INSERT INTO device(id, mac, last_seen_ms, state) VALUES(?, ?, ?, ?) "
                      "ON CONFLICT(id) DO UPDATE SET last_seen_ms = excluded.last_seen_ms, "
                      "state = excluded.state");
        if (!up)
            return false;
        for (const std::string &mac : m_dirty) {
            auto it = m_devices.find(mac);
            if (it == m_devices.end())
                continue;
            it->second.dirty = false;
            if (!up.bind(1, it->second.id)
                     .bind(2, mac)
                     .bind(3, it->second.lastSeenMs)
                     .bind(4, std::int64_t(it->second.state))
                     .run())
                return false;
        }
        m_dirty.clear();
    }
    if (!m_pending.empty()) {
        // Two changes of one device within a millisecond: the later one is
        // its state from then on.
        Stmt ins(m_db, "INSERT INTO change(dev, at_ms, state) VALUES(?, ?, ?) "
                       "ON CONFLICT(dev, at_ms) DO UPDATE SET state = excluded.state");
        if (!ins)
            return false;
        for (const Change &c : m_pending)
            if (!ins.bind(1, c.dev).bind(2, c.atMs).bind(3, std::int64_t(c.state)).run())
                return false;
        m_pending.clear();
    }
    return true;
}

void HistoryStore::onReportsHandled() {
    if (!m_db || (m_pending.empty() && m_dirty.empty()))
        return;
    if (!begin() || !writePending() || !commit())
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
}

void HistoryStore::onSweepStarted() {
    if (m_db)
        m_sweepStartMs = m_clock();
}

void HistoryStore::onSweepMarked(const std::map<std::string, int> &reported,
                                 const std::vector<std::string> &listed) {
    // A sweep that did not begin in this state (the operator left meanwhile)
    // says nothing about the network.
    if (!m_db || !m_sweepStartMs)
        return;
    const std::int64_t now = m_clock();
    Sweep sweep;
    sweep.startMs = *m_sweepStartMs;
    sweep.endMs = now;
    m_sweepStartMs.reset();
    m_lastSweepEndMs = now;

    // Marks instead of a set of the listing: this runs over the whole
    // registry at every sweep's end.
    const unsigned mark = ++m_mark;
    for (const auto &[mac, one] : reported) {
        auto it = m_devices.find(mac);
        if (it != m_devices.end())
            it->second.heardMark = mark;
    }
    for (const std::string &mac : listed) {
        auto [it, added] = m_devices.try_emplace(mac);
        Device &dev = it->second;
        if (added) {
            dev.id = m_nextId++;
            if (reported.count(mac))
                dev.heardMark = mark;
        }
        if (dev.listedMark == mark)
            continue; // listed twice
        dev.listedMark = mark;
        const bool heard = dev.heardMark == mark;
        setState(it->first, dev, heard ? kOnline : kOffline, now);
        ++sweep.listed;
        sweep.online += heard ? 1 : 0;
    }
    // Deleted from the registry since: no longer listed. (Without a listing
    // at all the registry could not be read: nobody is taken off.)
    if (!listed.empty())
        for (auto &[mac, dev] : m_devices)
            if (dev.state != kNotListed && dev.listedMark != mark)
                setState(mac, dev, kNotListed, now);

    if (!begin()) {
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    Stmt ins(m_db, "INSERT INTO sweep(start_ms, end_ms, listed, online) VALUES(?, ?, ?, ?)");
    const bool ok = ins &&
                    ins.bind(1, sweep.startMs)
                        .bind(2, sweep.endMs)
                        .bind(3, std::int64_t(sweep.listed))
                        .bind(4, std::int64_t(sweep.online))
                        .run() &&
                    writePending();
    if (!ok || !commit()) {
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    pruneIfDue();
    if (m_db && onSweepRecorded)
        onSweepRecorded();
}

void HistoryStore::onLeave() {
    if (!m_db)
        return;
    m_sweepStartMs.reset();
    // Within the millisecond of a sweep's end the leave still comes after it:
    // the sweep's marking stands.
    const std::int64_t now = std::max(m_clock(), m_lastSweepEndMs + 1);
    for (auto &[mac, dev] : m_devices)
        if (dev.state == kOnline || dev.state == kOffline)
            setState(mac, dev, kUnwatched, now);
    onReportsHandled();
}

std::optional<std::int64_t> HistoryStore::metaValue(const char *key) const {
    Stmt q(m_db, "SELECT value FROM meta WHERE key = ?");
    if (!q)
        return std::nullopt;
    q.bind(1, std::string(key));
    if (q.step() != SQLITE_ROW)
        return std::nullopt;
    return q.i64(0);
}

bool HistoryStore::setMeta(const char *key, std::int64_t value) {
    Stmt q(m_db, "INSERT INTO meta(key, value) VALUES(?, ?) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    return q && q.bind(1, std::string(key)).bind(2, value).run();
}

void HistoryStore::pruneIfDue() {
    if (!m_db)
        return;
    const std::int64_t now = m_clock();
    if (m_lastPruneMs >= 0 && now - m_lastPruneMs < kDayMs && now >= m_lastPruneMs)
        return;
    const std::int64_t cutoff = now - m_keepDays * kDayMs;
    // A device's last change before the cutoff is its state at the cutoff:
    // it stays, moved to the cutoff, so the kept range still reads right.
    Stmt dropSweeps(m_db, "DELETE FROM sweep WHERE end_ms < ?");
    Stmt dropChanges(m_db, "DELETE FROM change WHERE at_ms < ?1 AND ("
                           "EXISTS (SELECT 1 FROM change c WHERE c.dev = change.dev AND "
                           "c.at_ms = ?1) OR at_ms < (SELECT max(c.at_ms) FROM change c "
                           "WHERE c.dev = change.dev AND c.at_ms < ?1))");
    Stmt moveChanges(m_db, "UPDATE change SET at_ms = ?1 WHERE at_ms < ?1");
    const bool ok = begin() && dropSweeps && dropChanges && moveChanges &&
                    dropSweeps.bind(1, cutoff).run() && dropChanges.bind(1, cutoff).run() &&
                    moveChanges.bind(1, cutoff).run() && setMeta(kLastPrune, now) && commit();
    if (!ok) {
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    m_lastPruneMs = now;
}

std::vector<Sweep> HistoryStore::sweeps(std::int64_t fromMs) const {
    std::vector<Sweep> out;
    Stmt q(m_db, "SELECT start_ms, end_ms, listed, online FROM sweep WHERE end_ms >= ? "
                 "ORDER BY end_ms, rowid");
    if (!q)
        return out;
    q.bind(1, fromMs);
    while (q.step() == SQLITE_ROW)
        out.push_back({q.i64(0), q.i64(1), static_cast<int>(q.i64(2)), static_cast<int>(q.i64(3))});
    return out;
}

namespace {

// Walks one device's changes (oldest first) against the sorted sweep ends:
// the state at a sweep's end is that of the last change at or before it.
struct Walker {
    const std::vector<std::int64_t> &ends;
    std::int64_t fromMs;
    DeviceStats &stats;
    State state = kNotListed;
    std::int64_t since = INT64_MIN;

    void span(std::int64_t until) { // sweeps ending in [since, until)
        if (state == kNotListed)
            return;
        auto lo = std::lower_bound(ends.begin(), ends.end(), since);
        auto hi = std::lower_bound(ends.begin(), ends.end(), until);
        const int n = static_cast<int>(hi - lo);
        stats.sweeps += n;
        if (state == kOnline)
            stats.heard += n;
    }
    void change(std::int64_t at, State next) {
        span(at);
        if (state == kOnline && next == kOffline && at >= fromMs)
            ++stats.drops;
        state = next;
        since = at;
    }
    void finish() { span(INT64_MAX); }
};

std::vector<std::int64_t> sweepEnds(const std::vector<Sweep> &sweeps) {
    std::vector<std::int64_t> ends;
    ends.reserve(sweeps.size());
    for (const Sweep &s : sweeps)
        ends.push_back(s.endMs);
    return ends;
}

} // namespace

std::vector<DeviceStats> HistoryStore::deviceStats(std::int64_t fromMs) const {
    std::vector<DeviceStats> out;
    if (!m_db)
        return out;
    const std::vector<std::int64_t> ends = sweepEnds(sweeps(fromMs));
    out.reserve(m_devices.size());
    std::unordered_map<std::int64_t, std::size_t> byId;
    byId.reserve(m_devices.size());
    for (const auto &[mac, dev] : m_devices) {
        out.push_back({});
        out.back().mac = mac;
        out.back().lastSeenMs = dev.lastSeenMs;
        byId.emplace(dev.id, out.size() - 1);
    }
    Stmt q(m_db, "SELECT dev, at_ms, state FROM change ORDER BY dev, at_ms");
    if (q) {
        std::optional<Walker> walk;
        std::int64_t walking = -1;
        while (q.step() == SQLITE_ROW) {
            const std::int64_t id = q.i64(0);
            if (id != walking) {
                if (walk)
                    walk->finish();
                walk.reset();
                walking = id;
                auto it = byId.find(id);
                if (it == byId.end())
                    continue; // written by another console since: left out
                walk.emplace(Walker{ends, fromMs, out[it->second]});
            }
            if (walk)
                walk->change(q.i64(1), toState(static_cast<int>(q.i64(2))));
        }
        if (walk)
            walk->finish();
    }
    std::sort(out.begin(), out.end(),
              [](const DeviceStats &a, const DeviceStats &b) { return a.mac < b.mac; });
    return out;
}

DeviceStats HistoryStore::deviceStats(const std::string &mac, std::int64_t fromMs) const {
    DeviceStats stats;
    stats.mac = mac;
    stats.lastSeenMs = lastSeen(mac);
    if (!m_db)
        return stats;
    const std::vector<std::int64_t> ends = sweepEnds(sweeps(fromMs));
    auto it = m_devices.find(mac);
    Stmt q(m_db, "SELECT at_ms, state FROM change WHERE dev = ? ORDER BY at_ms");
    if (!q || it == m_devices.end())
        return stats;
    q.bind(1, it->second.id);
    Walker walk{ends, fromMs, stats};
    while (q.step() == SQLITE_ROW)
        walk.change(q.i64(0), toState(static_cast<int>(q.i64(1))));
    walk.finish();
    return stats;
}

std::int64_t HistoryStore::lastSeen(const std::string &mac) const {
    auto it = m_devices.find(mac);
    return it == m_devices.end() ? -1 : it->second.lastSeenMs;
}

State HistoryStore::state(const std::string &mac) const {
    auto it = m_devices.find(mac);
    return it == m_devices.end() ? kNotListed : it->second.state;
}

std::string FormatTime(std::int64_t epochMs) {
    if (epochMs < 0)
        return {};
    const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string DeviceTip(const HistoryStore &store, const std::string &mac) {
    if (!store.isOpen())
        return {};
    const DeviceStats s = store.deviceStats(mac, store.now() - 7 * kDayMs);
    const std::string none = Text(NW_TRANSLATE_NOOP("Nodewarden", "无"));
    std::string tip = Text(NW_TRANSLATE_NOOP("Nodewarden", "最后报告: "));
    tip += s.lastSeenMs >= 0 ? FormatTime(s.lastSeenMs) : none;
    tip += "\n";
    tip += Text(NW_TRANSLATE_NOOP("Nodewarden", "7天可用率: "));
    if (s.sweeps > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f%% (%d/%d)", 100.0 * s.heard / s.sweeps, s.heard,
                      s.sweeps);
        tip += buf;
    } else {
        tip += none;
    }
    return tip;
}

} // namespace nw::history
