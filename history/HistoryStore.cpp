#include "history/HistoryStore.h"

#include "platform/Translate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unordered_set>

namespace nw::history {

namespace {

// Layout 3: the sweeps' numbers and recording times, and the number of the
// sweep each change set holds from, beside the wall-clock stamps. (Layout 2
// ordered everything by its stamps, which a clock step reorders. Layout 1
// kept a row per change in a table ordered by device: a sweep that moved
// every device rewrote every page of it. It also kept an index of the device
// rows' MACs, which only the store itself reads, all at once, at its start:
// new files go without it.)
constexpr int kLayout = 3;

constexpr const char *kTables = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sweep(
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  listed INTEGER NOT NULL, online INTEGER NOT NULL, seq INTEGER, rec_ms INTEGER);
CREATE TABLE IF NOT EXISTS device(
  id INTEGER PRIMARY KEY, mac TEXT NOT NULL,
  last_seen_ms INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS change_set(
  id INTEGER PRIMARY KEY, first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL,
  changes BLOB NOT NULL, sweep INTEGER);
)sql";
// After the tables have their columns (an older file gets them first).
constexpr const char *kIndexes = R"sql(
DROP INDEX IF EXISTS sweep_end;
DROP INDEX IF EXISTS change_set_last;
CREATE INDEX IF NOT EXISTS sweep_rec ON sweep(rec_ms);
CREATE INDEX IF NOT EXISTS change_set_sweep ON change_set(sweep);
)sql";

constexpr const char *kLastPrune = "last_prune_ms"; // recording time
constexpr const char *kSyncedSet = "synced_set";
constexpr const char *kRecMs = "rec_ms"; // recording time when the store closed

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

// A change set's changes, one after another: the device id (varint), one
// byte with the state before (high nibble) and after (low nibble), each
// plus one, and the time after the set's first_ms (varint).
void putVarint(std::string &out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(v | 0x80)));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

struct Entry {
    std::int64_t dev;
    std::int64_t atMs;
    State prev, state;
};

class SetReader {
public:
    SetReader(const void *data, int size, std::int64_t firstMs)
        : m_p(static_cast<const unsigned char *>(data)), m_end(m_p + (size > 0 ? size : 0)),
          m_firstMs(firstMs) {}
    // False at the end, or at bytes that do not read as a change.
    bool next(Entry &e) {
        std::uint64_t dev, delta;
        if (!varint(dev) || m_p == m_end)
            return false;
        const unsigned states = *m_p++;
        if (!varint(delta))
            return false;
        e.dev = static_cast<std::int64_t>(dev & 0x7fffffffffffffffULL);
        e.atMs = m_firstMs + static_cast<std::int64_t>(delta & 0xffffffffffffULL);
        e.prev = toState(static_cast<int>(states >> 4) - 1);
        e.state = toState(static_cast<int>(states & 0x0f) - 1);
        return true;
    }

private:
    bool varint(std::uint64_t &v) {
        v = 0;
        for (int shift = 0; m_p != m_end && shift < 64; shift += 7) {
            const unsigned b = *m_p++;
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    const unsigned char *m_p, *m_end;
    std::int64_t m_firstMs;
};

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
    // The text is not copied: it must outlive the statement's next step.
    Stmt &bind(int i, const std::string &v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Stmt &bindBlob(int i, const std::string &v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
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
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    std::string text(int col) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    const void *blob(int col) const { return sqlite3_column_blob(m_stmt, col); }
    int bytes(int col) const { return sqlite3_column_bytes(m_stmt, col); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

HistoryStore::HistoryStore(std::string path, WallClock wall, WallClock mono, LogFn log,
                           int keepDays)
    : m_path(std::move(path)), m_clock(std::move(wall)), m_mono(std::move(mono)),
      m_log(std::move(log)), m_keepDays(keepDays > 0 ? keepDays : kDefaultKeepDays) {
    if (!m_mono)
        m_mono = m_clock;
    if (!open())
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "无法打开")));
    else
        pruneIfDue();
}

HistoryStore::HistoryStore(std::string path, WallClock wall, LogFn log, int keepDays)
    : HistoryStore(std::move(path), std::move(wall), nullptr, std::move(log), keepDays) {}

std::int64_t HistoryStore::now() const {
    // Never behind what it gave before, whatever the clock it is given does.
    m_recLast = std::max(m_recLast, m_recBase + (m_mono() - m_monoAtOpen));
    return m_recLast;
}

HistoryStore::~HistoryStore() {
    if (!m_db)
        return;
    // Whatever the last pass left unwritten (there should be nothing), and
    // the device rows brought up to date so the next start replays nothing.
    if (begin()) {
        if (writePending() && syncStates() && setMeta(kRecMs, now()))
            commit();
        else
            exec("ROLLBACK");
    }
    sqlite3_close_v2(m_db);
}

bool HistoryStore::open() {
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(m_db, 2000);
    // A damaged or foreign file fails here, at its first page.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL"))
        return false;
    int layout = 0;
    {
        Stmt v(m_db, "PRAGMA user_version");
        if (!v || v.step() != SQLITE_ROW)
            return false;
        layout = static_cast<int>(v.i64(0));
    }
    if (layout > kLayout)
        return false; // written by a newer console: left as it is
    if (!exec(kTables))
        return false;
    if (layout < kLayout && !migrate())
        return false;
    if (!exec(kIndexes))
        return false;

    Stmt load(m_db, "SELECT id, mac, last_seen_ms, state FROM device");
    if (!load)
        return false;
    std::unordered_map<std::int64_t, std::size_t> byId;
    int rc;
    while ((rc = load.step()) == SQLITE_ROW) {
        const std::int64_t id = load.i64(0);
        const std::size_t pos = device(load.text(1));
        Device &dev = m_devices[pos];
        dev.id = id;
        dev.lastSeenMs = load.i64(2);
        dev.state = dev.rowState = toState(static_cast<int>(load.i64(3)));
        dev.inFile = true;
        byId.emplace(id, pos);
        m_nextId = std::max(m_nextId, id + 1);
    }
    if (rc != SQLITE_DONE)
        return false;
    m_lastPruneMs = metaValue(kLastPrune).value_or(-1);
    m_syncedSetId = metaValue(kSyncedSet).value_or(0);
    m_lastSetId = m_syncedSetId;

    // Recording goes on from where the file left it (a new file: from the
    // wall clock, so the two agree until the first step); sweeps are
    // numbered on from the newest number the file holds.
    {
        Stmt q(m_db, "SELECT (SELECT max(rec_ms) FROM sweep), (SELECT max(seq) FROM sweep), "
                     "(SELECT max(sweep) FROM change_set)");
        if (!q || q.step() != SQLITE_ROW)
            return false;
        const std::int64_t rec =
            std::max(q.isNull(0) ? INT64_MIN : q.i64(0), metaValue(kRecMs).value_or(INT64_MIN));
        m_recBase = rec == INT64_MIN ? m_clock() : rec;
        m_sweepSeq = std::max(q.isNull(1) ? 0 : q.i64(1), q.isNull(2) ? 0 : q.i64(2) - 1);
    }
    m_monoAtOpen = m_mono();
    m_recLast = m_recBase;

    // The rows hold each device's state as of the synced set: the sets
    // written after it (a console that did not close cleanly) are replayed.
    Stmt replay(m_db, "SELECT id, first_ms, changes FROM change_set WHERE id > ? ORDER BY id");
    if (!replay)
        return false;
    replay.bind(1, m_syncedSetId);
    while ((rc = replay.step()) == SQLITE_ROW) {
        m_lastSetId = replay.i64(0);
        SetReader r(replay.blob(2), replay.bytes(2), replay.i64(1));
        for (Entry e; r.next(e);) {
            auto it = byId.find(e.dev);
            if (it != byId.end())
                m_devices[it->second].state = e.state;
        }
    }
    if (rc != SQLITE_DONE)
        return false;
    for (Device &dev : m_devices)
        m_nextId = std::max(m_nextId, dev.id + 1);
    return true;
}

// Older layouts, in one transaction. Layout 1 to 2: each change row
// becomes part of the change set of its millisecond, with the device's state
// before it (the device rows of layout 1 were always up to date). Then to 3:
// the sweeps are numbered in the order of their stamps, which is all an
// older file tells, and their recording time is their end; each change set
// holds from the first sweep that ended at or after its last change.
bool HistoryStore::migrate() {
    if (!begin())
        return false;
    bool ok = true;
    if (!hasColumn("sweep", "seq"))
        ok = exec("ALTER TABLE sweep ADD COLUMN seq INTEGER") &&
             exec("ALTER TABLE sweep ADD COLUMN rec_ms INTEGER");
    if (ok && !hasColumn("change_set", "sweep"))
        ok = exec("ALTER TABLE change_set ADD COLUMN sweep INTEGER");
    const bool hadChanges = [&] {
        Stmt t(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'change'");
        return t && t.step() == SQLITE_ROW;
    }();
    if (ok && hadChanges) {
        Stmt old(m_db, "SELECT dev, at_ms, state, "
                       "lag(state, 1, -1) OVER (PARTITION BY dev ORDER BY at_ms) "
                       "FROM change ORDER BY at_ms, dev");
        ok = static_cast<bool>(old);
        int rc = SQLITE_DONE;
        while (ok && (rc = old.step()) == SQLITE_ROW) {
            const std::int64_t at = old.i64(1);
            if (!m_pending.empty() && m_pending.front().atMs != at)
                ok = writePending(-1);
            m_pending.push_back({old.i64(0), at, toState(static_cast<int>(old.i64(3))),
                                 toState(static_cast<int>(old.i64(2)))});
        }
        ok = ok && rc == SQLITE_DONE && writePending(-1) && exec("DROP TABLE change");
    }
    ok = ok &&
         exec("UPDATE sweep SET seq = n.seq, rec_ms = sweep.end_ms FROM "
              "(SELECT rowid AS id, row_number() OVER (ORDER BY end_ms, rowid) AS seq "
              "FROM sweep) AS n WHERE sweep.rowid = n.id AND sweep.seq IS NULL") &&
         exec("UPDATE change_set SET sweep = coalesce("
              "(SELECT seq FROM sweep WHERE end_ms >= change_set.last_ms ORDER BY end_ms, seq "
              "LIMIT 1), (SELECT coalesce(max(seq), 0) + 1 FROM sweep)) "
              "WHERE sweep IS NULL OR sweep < 0");
    if (hadChanges) // the device rows are as of the last set written
        ok = ok && setMeta(kSyncedSet, m_lastSetId);
    const std::string version = "PRAGMA user_version = " + std::to_string(kLayout);
    ok = ok && exec(version.c_str());
    m_pending.clear();
    m_lastSetId = 0;
    if (!ok || !commit()) {
        exec("ROLLBACK");
        return false;
    }
    return true;
}

bool HistoryStore::hasColumn(const char *table, const char *column) const {
    Stmt q(m_db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    const std::string t = table, c = column;
    return q && q.bind(1, t).bind(2, c).step() == SQLITE_ROW;
}

bool HistoryStore::exec(const char *sql) {
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void HistoryStore::fail(std::string_view what, std::string reason) {
    std::string line = FormatText(
        NW_TRANSLATE_NOOP("Nodewarden", "网络历史文件%1，不再记录历史: %2"), {what, m_path});
    if (reason.empty() && m_db)
        reason = sqlite3_errmsg(m_db);
    if (!reason.empty()) {
        line += " (";
        line += reason;
        line += ")";
    }
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_pending.clear();
    m_dirty.clear();
    m_devices.clear();
    m_byMac.clear();
    m_sweepStartMs.reset();
    if (m_log)
        m_log(line);
}

void HistoryStore::readFailed(int rc) const {
    std::string reason = m_db ? sqlite3_errmsg(m_db) : "";
    if (reason.empty() || reason == "not an error")
        reason = sqlite3_errstr(rc);
    const_cast<HistoryStore *>(this)->fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "读取失败")),
                                           std::move(reason));
}

std::size_t HistoryStore::device(const std::string &mac) {
    auto [it, added] = m_byMac.try_emplace(mac, m_devices.size());
    if (added) {
        m_devices.emplace_back();
        m_devices.back().mac = mac;
        m_devices.back().id = m_nextId++;
    }
    return it->second;
}

const HistoryStore::Device *HistoryStore::find(const std::string &mac) const {
    auto it = m_byMac.find(mac);
    return it == m_byMac.end() ? nullptr : &m_devices[it->second];
}

void HistoryStore::markDirty(std::size_t pos) {
    if (!m_devices[pos].dirty) {
        m_devices[pos].dirty = true;
        m_dirty.push_back(pos);
    }
}

void HistoryStore::setState(std::size_t pos, State state, std::int64_t at) {
    Device &dev = m_devices[pos];
    if (dev.state == state)
        return;
    m_pending.push_back({dev.id, at, dev.state, state});
    dev.state = state;
    // A device the file does not know yet gets its row with the change.
    if (!dev.inFile)
        markDirty(pos);
}

void HistoryStore::onReport(const DeviceRecord &record, int mode) {
    (void)mode; // how the list found the row: the history keys by MAC alone
    if (!m_db)
        return;
    const std::size_t pos = device(record.strIEEEAddr);
    m_devices[pos].lastSeenMs = m_clock();
    m_devices[pos].heardRecMs = now();
    markDirty(pos);
    // The state waits for the sweep's end, where the list marks every device
    // by whether the sweep heard it: the flag a node reports of itself (-1,
    // offline) does not show there, so it does not count here either.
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

bool HistoryStore::writePending(std::int64_t sweep) {
    if (!m_dirty.empty()) {
        Stmt up(m_db, "INSERT INTO device(id, mac, last_seen_ms, state) VALUES(?, ?, ?, ?) "
                      "ON CONFLICT(id) DO UPDATE SET last_seen_ms = excluded.last_seen_ms, "
                      "state = excluded.state");
        if (!up)
            return false;
        for (std::size_t pos : m_dirty) {
            Device &dev = m_devices[pos];
            dev.dirty = false;
            dev.inFile = true;
            dev.rowState = dev.state;
            if (!up.bind(1, dev.id)
                     .bind(2, dev.mac)
                     .bind(3, dev.lastSeenMs)
                     .bind(4, std::int64_t(dev.state))
                     .run())
                return false;
        }
        m_dirty.clear();
    }
    if (!m_pending.empty()) {
        std::int64_t first = m_pending.front().atMs, last = first;
        for (const Change &c : m_pending) {
            first = std::min(first, c.atMs);
            last = std::max(last, c.atMs);
        }
        std::string packed;
        packed.reserve(m_pending.size() * 5);
        for (const Change &c : m_pending) {
            putVarint(packed, static_cast<std::uint64_t>(c.dev));
            packed.push_back(static_cast<char>(((c.prev + 1) << 4) | (c.state + 1)));
            putVarint(packed, static_cast<std::uint64_t>(c.atMs - first));
        }
        Stmt ins(m_db,
                 "INSERT INTO change_set(first_ms, last_ms, changes, sweep) VALUES(?, ?, ?, ?)");
        if (!ins || !ins.bind(1, first).bind(2, last).bindBlob(3, packed).bind(4, sweep).run())
            return false;
        m_lastSetId = sqlite3_last_insert_rowid(m_db);
        m_pending.clear();
    }
    return true;
}

bool HistoryStore::syncStates() {
    if (m_lastSetId == m_syncedSetId)
        return true;
    Stmt up(m_db, "UPDATE device SET state = ? WHERE id = ?");
    if (!up)
        return false;
    for (Device &dev : m_devices) {
        if (!dev.inFile || dev.rowState == dev.state)
            continue;
        if (!up.bind(1, std::int64_t(dev.state)).bind(2, dev.id).run())
            return false;
        dev.rowState = dev.state;
    }
    if (!setMeta(kSyncedSet, m_lastSetId))
        return false;
    m_syncedSetId = m_lastSetId;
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
    sweep.seq = m_sweepSeq + 1;
    sweep.recMs = this->now();
    m_sweepStartMs.reset();
    m_lastSweepEndMs = now;

    // Marks instead of a set of the listing: this runs over the whole
    // registry at every sweep's end.
    const unsigned mark = ++m_mark;
    std::unordered_set<std::string_view> heardNew; // reported, but not through onReport
    for (const auto &[mac, one] : reported) {
        auto it = m_byMac.find(mac);
        if (it != m_byMac.end())
            m_devices[it->second].heardMark = mark;
        else
            heardNew.insert(mac);
    }
    for (const std::string &mac : listed) {
        const std::size_t before = m_devices.size();
        const std::size_t pos = device(mac);
        Device &dev = m_devices[pos];
        if (pos == before && heardNew.count(mac))
            dev.heardMark = mark;
        if (dev.listedMark == mark)
            continue; // listed twice
        dev.listedMark = mark;
        const bool heard = dev.heardMark == mark;
        setState(pos, heard ? kOnline : kOffline, now);
        ++sweep.listed;
        sweep.online += heard ? 1 : 0;
    }
    // Deleted from the registry since: no longer listed. (Without a listing
    // at all the registry could not be read: nobody is taken off.)
    if (!listed.empty())
        for (std::size_t pos = 0; pos < m_devices.size(); ++pos)
            if (m_devices[pos].state != kNotListed && m_devices[pos].listedMark != mark)
                setState(pos, kNotListed, now);

    if (!begin()) {
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    Stmt ins(m_db, "INSERT INTO sweep(start_ms, end_ms, listed, online, seq, rec_ms) "
                   "VALUES(?, ?, ?, ?, ?, ?)");
    const bool ok = ins &&
                    ins.bind(1, sweep.startMs)
                        .bind(2, sweep.endMs)
                        .bind(3, std::int64_t(sweep.listed))
                        .bind(4, std::int64_t(sweep.online))
                        .bind(5, sweep.seq)
                        .bind(6, sweep.recMs)
                        .run() &&
                    writePending(sweep.seq);
    if (!ok || !commit()) {
        fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    m_sweepSeq = sweep.seq;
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
    for (std::size_t pos = 0; pos < m_devices.size(); ++pos)
        if (m_devices[pos].state == kOnline || m_devices[pos].state == kOffline)
            setState(pos, kUnwatched, now);
    onReportsHandled();
}

std::optional<std::int64_t> HistoryStore::metaValue(const char *key) const {
    Stmt q(m_db, "SELECT value FROM meta WHERE key = ?");
    if (!q)
        return std::nullopt;
    const std::string name = key;
    q.bind(1, name);
    if (q.step() != SQLITE_ROW)
        return std::nullopt;
    return q.i64(0);
}

bool HistoryStore::setMeta(const char *key, std::int64_t value) {
    Stmt q(m_db, "INSERT INTO meta(key, value) VALUES(?, ?) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    const std::string name = key;
    return q && q.bind(1, name).bind(2, value).run();
}

void HistoryStore::pruneIfDue() {
    if (!m_db)
        return;
    const std::int64_t now = this->now();
    // Recording time never goes back; a last pruning ahead of it (a file of
    // an older layout stamped it by a wall clock that stepped back since)
    // counts as one made now.
    if (m_lastPruneMs >= 0 && now >= m_lastPruneMs && now - m_lastPruneMs < kDayMs)
        return;
    const std::int64_t cutoff = now - m_keepDays * kDayMs;
    // Each change carries the state before it, and a device without a change
    // in a range kept its state through it: what is older than the cutoff
    // goes as it is, once the device rows hold the states it led to. A change
    // set goes with the last sweep it was read against.
    std::int64_t cutSeq = 0;
    {
        Stmt q(m_db, "SELECT coalesce(max(seq), 0) FROM sweep WHERE rec_ms < ?");
        if (!q || q.bind(1, cutoff).step() != SQLITE_ROW) {
            fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "读取失败")));
            return;
        }
        cutSeq = q.i64(0);
    }
    Stmt dropSweeps(m_db, "DELETE FROM sweep WHERE rec_ms < ?");
    Stmt dropSets(m_db, "DELETE FROM change_set WHERE sweep <= ? AND id <= ?");
    const bool ok = begin() && writePending() && syncStates() && dropSweeps && dropSets &&
                    dropSweeps.bind(1, cutoff).run() &&
                    dropSets.bind(1, cutSeq).bind(2, m_syncedSetId).run() && pruneDevices() &&
                    setMeta(kLastPrune, now) && setMeta(kRecMs, now) && commit();
    if (!ok) {
        if (m_db)
            fail(Text(NW_TRANSLATE_NOOP("Nodewarden", "写入失败")));
        return;
    }
    m_lastPruneMs = now;
}

bool HistoryStore::pruneDevices() {
    // Candidates: not listed now, and no report within keep_days, neither of
    // recording (since this start) nor by the wall clock. Mostly there are
    // none, and the change sets are not read.
    const std::int64_t keep = m_keepDays * kDayMs;
    const std::int64_t wallCut = m_clock() - keep, recCut = now() - keep;
    std::unordered_map<std::int64_t, std::size_t> candidates;
    for (std::size_t pos = 0; pos < m_devices.size(); ++pos) {
        const Device &d = m_devices[pos];
        if (d.inFile && !d.dirty && d.state == kNotListed && d.heardRecMs < recCut &&
            d.lastSeenMs < wallCut)
            candidates.emplace(d.id, pos);
    }
    if (candidates.empty())
        return true;
    // A device a change set still names was listed within keep_days.
    {
        Stmt q(m_db, "SELECT first_ms, changes FROM change_set");
        if (!q)
            return false;
        int rc = SQLITE_DONE;
        while (!candidates.empty() && (rc = q.step()) == SQLITE_ROW) {
            SetReader r(q.blob(1), q.bytes(1), q.i64(0));
            for (Entry e; r.next(e);)
                candidates.erase(e.dev);
        }
        if (!candidates.empty() && rc != SQLITE_DONE)
            return false;
    }
    if (candidates.empty())
        return true;
    Stmt del(m_db, "DELETE FROM device WHERE id = ?");
    if (!del)
        return false;
    std::vector<char> gone(m_devices.size(), 0);
    for (const auto &[id, pos] : candidates) {
        if (!del.bind(1, id).run())
            return false;
        gone[pos] = 1;
    }
    // The rest keep their order; their places change.
    std::vector<Device> kept;
    kept.reserve(m_devices.size() - candidates.size());
    for (std::size_t pos = 0; pos < m_devices.size(); ++pos)
        if (!gone[pos])
            kept.push_back(std::move(m_devices[pos]));
    m_devices = std::move(kept);
    m_byMac.clear();
    for (std::size_t pos = 0; pos < m_devices.size(); ++pos)
        m_byMac.emplace(m_devices[pos].mac, pos);
    return true;
}

std::vector<Sweep> HistoryStore::sweeps(std::int64_t fromMs) const {
    std::vector<Sweep> out;
    Stmt q(m_db, "SELECT start_ms, end_ms, listed, online, seq, rec_ms FROM sweep "
                 "WHERE rec_ms >= ? ORDER BY seq");
    if (!q)
        return out;
    q.bind(1, fromMs);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        out.push_back({q.i64(0), q.i64(1), static_cast<int>(q.i64(2)), static_cast<int>(q.i64(3)),
                       q.i64(4), q.i64(5)});
    if (rc != SQLITE_DONE) {
        readFailed(rc);
        out.clear();
    }
    return out;
}

namespace {

// Walks one device's changes (in the order they were written) against the
// sweeps in theirs: the state at a sweep's end is that of the last change
// set holding from that sweep or an earlier one. Small, and counting in
// place: a month of changes is a few million steps spread over every device.
struct Walker {
    // Sweeps are counted by their index among the range's sweeps: `since`
    // is the first one the current state holds for.
    std::size_t since = 0;
    int sweeps = 0, heard = 0, drops = 0;
    State state = kNotListed;
    bool started = false;

    void span(std::size_t until) { // sweeps [since, until)
        if (state == kNotListed || until <= since)
            return;
        const int n = static_cast<int>(until - since);
        sweeps += n;
        if (state == kOnline)
            heard += n;
    }
    // `at` is the index of the first sweep the change holds for.
    void change(std::size_t at, const Entry &e) {
        if (!started) {
            // The state it came from is its state at the range's start.
            started = true;
            state = e.prev;
        }
        span(at);
        if (state == kOnline && e.state == kOffline)
            ++drops;
        state = e.state;
        since = std::max(since, at);
    }
};

} // namespace

bool HistoryStore::addStats(std::int64_t fromMs, const std::vector<std::size_t> &positions,
                            std::vector<DeviceStats> &out) const {
    std::vector<std::int64_t> seqs;
    for (const Sweep &s : sweeps(fromMs))
        seqs.push_back(s.seq);
    if (!m_db)
        return false;
    // The range starts at its first sweep; without one it holds nothing
    // (the sets after the newest sweep only say who was left unwatched).
    const std::int64_t fromSeq = seqs.empty() ? m_sweepSeq + 1 : seqs.front();
    // Each walker starts in the device's present state: a device no change
    // in the range names kept it through the range.
    std::vector<Walker> walk(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        walk[i].state = m_devices[positions[i]].state;
    // A set names devices by id, a few million times over a month: the
    // walker of an id is found through a table of all ids where the ids are
    // as dense as this store makes them, through a hash where they are not.
    constexpr std::size_t kNone = SIZE_MAX;
    const bool dense = static_cast<std::uint64_t>(m_nextId) <= 4 * m_devices.size() + 65536;
    std::vector<std::size_t> byId;
    std::unordered_map<std::int64_t, std::size_t> byIdSparse;
    if (dense)
        byId.assign(static_cast<std::size_t>(m_nextId), kNone);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::int64_t id = m_devices[positions[i]].id;
        if (dense && id >= 0 && id < m_nextId)
            byId[static_cast<std::size_t>(id)] = i;
        else
            byIdSparse.emplace(id, i);
    }
    const auto slotOf = [&](std::int64_t id) {
        if (dense && id >= 0 && id < m_nextId)
            return byId[static_cast<std::size_t>(id)];
        const auto it = byIdSparse.find(id);
        return it == byIdSparse.end() ? kNone : it->second;
    };

    int rc = SQLITE_DONE;
    {
        Stmt q(m_db,
               "SELECT sweep, first_ms, changes FROM change_set WHERE sweep >= ? ORDER BY id");
        if (!q)
            return false;
        q.bind(1, fromSeq);
        while ((rc = q.step()) == SQLITE_ROW) {
            const std::size_t at = static_cast<std::size_t>(
                std::lower_bound(seqs.begin(), seqs.end(), q.i64(0)) - seqs.begin());
            SetReader r(q.blob(2), q.bytes(2), q.i64(1));
            for (Entry e; r.next(e);) {
                const std::size_t i = slotOf(e.dev);
                if (i != kNone) // else not asked for, or written by another console since
                    walk[i].change(at, e);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        readFailed(rc);
        return false;
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        walk[i].span(seqs.size());
        out[i].sweeps += walk[i].sweeps;
        out[i].heard += walk[i].heard;
        out[i].drops += walk[i].drops;
    }
    return true;
}

std::vector<DeviceStats> HistoryStore::deviceStats(std::int64_t fromMs) const {
    std::vector<DeviceStats> out;
    if (!m_db)
        return out;
    std::vector<std::size_t> order(m_devices.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return m_devices[a].mac < m_devices[b].mac; });
    out.resize(m_devices.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        out[i].mac = m_devices[order[i]].mac;
        out[i].lastSeenMs = m_devices[order[i]].lastSeenMs;
    }
    if (!addStats(fromMs, order, out))
        out.clear();
    return out;
}

std::vector<DeviceStats> HistoryStore::deviceStats(const std::vector<std::string_view> &macs,
                                                   std::int64_t fromMs) const {
    std::vector<DeviceStats> out(macs.size());
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<std::size_t> positions, slotOfPosition(m_db ? m_devices.size() : 0, kNone);
    std::vector<std::size_t> slotOfMac(macs.size(), kNone);
    for (std::size_t i = 0; i < macs.size(); ++i) {
        out[i].mac = macs[i];
        if (!m_db)
            continue;
        const auto it = m_byMac.find(out[i].mac);
        if (it == m_byMac.end())
            continue;
        out[i].lastSeenMs = m_devices[it->second].lastSeenMs;
        std::size_t &slot = slotOfPosition[it->second];
        if (slot == kNone) { // a MAC listed twice is walked once
            slot = positions.size();
            positions.push_back(it->second);
        }
        slotOfMac[i] = slot;
    }
    if (positions.empty())
        return out;
    std::vector<DeviceStats> known(positions.size());
    if (!addStats(fromMs, positions, known)) {
        for (DeviceStats &d : out)
            d.lastSeenMs = -1;
        return out;
    }
    for (std::size_t i = 0; i < macs.size(); ++i) {
        if (slotOfMac[i] == kNone)
            continue;
        const DeviceStats &k = known[slotOfMac[i]];
        out[i].sweeps = k.sweeps;
        out[i].heard = k.heard;
        out[i].drops = k.drops;
    }
    return out;
}

DeviceStats HistoryStore::deviceStats(const std::string &mac, std::int64_t fromMs) const {
    return std::move(deviceStats(std::vector<std::string_view>{mac}, fromMs).front());
}

std::int64_t HistoryStore::lastSeen(const std::string &mac) const {
    const Device *d = find(mac);
    return d ? d->lastSeenMs : -1;
}

State HistoryStore::state(const std::string &mac) const {
    const Device *d = find(mac);
    return d ? d->state : kNotListed;
}

namespace {

struct LocalTime {
    std::tm tm{};
    long offset = 0; // seconds east of UTC
};

LocalTime localAt(std::time_t t) {
    LocalTime l;
    localtime_r(&t, &l.tm);
    l.offset = l.tm.tm_gmtoff;
    return l;
}

// Whether another instant shows the same local time: the offset in effect a
// day before or after differs, and that offset puts another instant there.
bool ambiguous(std::time_t t, long offset) {
    for (std::time_t probe : {t - 86400, t + 86400}) {
        const long other = localAt(probe).offset;
        if (other != offset && localAt(t + offset - other).offset == other)
            return true;
    }
    return false;
}

// "+08:00".
std::string offsetText(long offset) {
    // Offsets stay within a day.
    const int a = static_cast<int>((offset < 0 ? -offset : offset) % 86400);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return buf;
}

std::time_t toTime(std::int64_t epochMs) {
    // Whole seconds, rounded down also before 1970.
    return static_cast<std::time_t>(epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000);
}

} // namespace

std::string FormatTime(std::int64_t epochMs, std::int64_t nowMs) {
    if (epochMs < 0)
        return {};
    const std::time_t t = toTime(epochMs);
    const LocalTime l = localAt(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &l.tm);
    std::string out = buf;
    if (ambiguous(t, l.offset) || localAt(toTime(nowMs)).offset != l.offset)
        out += " " + offsetText(l.offset);
    return out;
}

std::string FormatIsoTime(std::int64_t epochMs) {
    if (epochMs < 0)
        return {};
    const LocalTime l = localAt(toTime(epochMs));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &l.tm);
    return buf + offsetText(l.offset);
}

std::string DeviceTip(const HistoryStore &store, const std::string &mac) {
    if (!store.isOpen())
        return {};
    const DeviceStats s = store.deviceStats(mac, store.now() - 7 * kDayMs);
    if (!store.isOpen())
        return {}; // it could not be read: the log says so
    const std::string none = Text(NW_TRANSLATE_NOOP("Nodewarden", "无"));
    std::string tip = Text(NW_TRANSLATE_NOOP("Nodewarden", "最后报告: "));
    tip += s.lastSeenMs >= 0 ? FormatTime(s.lastSeenMs, store.wallNow()) : none;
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
