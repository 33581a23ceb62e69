#pragma once
// The network's history, kept in a file of its own beside the registry
// (nodewarden-history.db, SQLite in WAL mode): every sweep with its start,
// end, devices listed and online; every change of a device between online,
// offline and not listed; each device's last report time.
//
// A device's state is its state as the device list shows it at each sweep's
// end: online when the sweep heard it, offline when it did not (whatever a
// report said of itself), not listed when the registry no longer holds it;
// leaving the management state makes it unwatched. A drop is online at one
// sweep's end and offline at the next; availability is the share of the
// sweep ends that showed it online.
//
// It observes the main window's core. A report costs an in-memory update;
// what a receive pass changed is written in one transaction at its end, the
// end-of-sweep marking in one more. A transaction's changes are one row of
// the file, a change set (each change's device, its state before and after,
// its time, packed), so a sweep that moves every device at once is one
// append however long the history already is, and a range is read without
// what came before it.
//
// Wall clocks step (NTP at boot, an operator fixing the date), so the file
// keeps the order of things beside their stamps: each sweep has a sequence
// number and each change set the number of the first sweep end it holds
// for; figures follow that order. Each sweep also carries its recording
// time: milliseconds of the console's own recording, from the monotonic
// clock, carried on from the file at each start (time the console did not
// run is not in it). Ranges ("the last 7 days") and the pruning of what is
// older than keep_days count in recording time, at most once a day of it,
// so no step of the wall clock moves them. A file that cannot be opened, or
// fails later (damaged, disk full, a read error), is one log line naming
// the reason: recording stops and the console goes on. The registry is never
// touched from here.
//
// Thread rules: loop thread only.

#include "console/NetworkObserver.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace nw::history {

inline constexpr const char *kFileName = "nodewarden-history.db";
inline constexpr int kDefaultKeepDays = 90;
inline constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// A device's state as the history keeps it.
enum State : int {
    kNotListed = -1, // not in the registry (never yet, or deleted)
    kOffline = 0,    // listed, silent in a sweep (or a report said offline)
    kOnline = 1,     // heard
    kUnwatched = 2,  // the console left the management state: offline, not a drop
};

// Milliseconds: since the epoch (the wall clock) or since any origin (the
// monotonic clock).
using WallClock = std::function<std::int64_t()>;
using LogFn = std::function<void(std::string_view)>;

struct Sweep {
    std::int64_t startMs = 0; // wall-clock stamps
    std::int64_t endMs = 0;
    int listed = 0;
    int online = 0;
    std::int64_t seq = 0;   // its place among the sweeps
    std::int64_t recMs = 0; // its end in recording time
};

struct DeviceStats {
    std::string mac;
    std::int64_t lastSeenMs = -1; // -1: never reported
    int sweeps = 0;               // ended sweeps in the range that listed it
    int heard = 0;                // of those, the ones that heard it
    int drops = 0;                // online at one sweep's end, offline at the next
    // Share of `sweeps` that heard it, or -1 when no sweep listed it.
    double availability() const { return sweeps > 0 ? double(heard) / sweeps : -1.0; }
};

class HistoryStore : public NetworkObserver {
public:
    // Opens (or makes) the file. On failure: one line through `log`, and a
    // store that records nothing (isOpen() false). `mono` is the loop's
    // monotonic clock; without it the wall clock stands in (no step seen).
    HistoryStore(std::string path, WallClock wall, WallClock mono, LogFn log,
                 int keepDays = kDefaultKeepDays);
    HistoryStore(std::string path, WallClock wall, LogFn log, int keepDays = kDefaultKeepDays);
    ~HistoryStore() override;
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    const std::string &path() const { return m_path; }
    int keepDays() const { return m_keepDays; }

    // --- NetworkObserver
    void onReport(const DeviceRecord &record, int mode) override;
    void onReportsHandled() override;
    void onSweepStarted() override;
    void onSweepMarked(const std::map<std::string, int> &reported,
                       const std::vector<std::string> &listed) override;
    void onLeave() override;

    // Called after each sweep is written (the overview follows it).
    std::function<void()> onSweepRecorded;

    // The reading side takes `fromMs` in recording time (see now()). A read
    // error turns the store off, as a write error does (one log line), and
    // gives what an empty history gives.

    // Ended sweeps whose end is at or after fromMs, oldest first.
    std::vector<Sweep> sweeps(std::int64_t fromMs) const;
    // Every device the history knows, in MAC order, over the sweeps ending at
    // or after fromMs.
    std::vector<DeviceStats> deviceStats(std::int64_t fromMs) const;
    // One device (its MAC as the registry holds it).
    DeviceStats deviceStats(const std::string &mac, std::int64_t fromMs) const;
    // The devices `macs` names, in its order (a MAC the history does not
    // know: no sweeps, never reported).
    std::vector<DeviceStats> deviceStats(const std::vector<std::string_view> &macs,
                                         std::int64_t fromMs) const;
    // The last report time (-1: none) and state as the history holds them.
    std::int64_t lastSeen(const std::string &mac) const;
    State state(const std::string &mac) const;

    // Prunes now if a day of recording has passed since the last pruning
    // (or none was made): sweeps and change sets older than keep_days of
    // recording, and the rows of devices neither listed nor heard since.
    void pruneIfDue();
    // Recording time now: where the ranges are measured from.
    std::int64_t now() const;
    // The wall clock now.
    std::int64_t wallNow() const { return m_clock(); }

private:
    struct Device {
        std::string mac;
        std::int64_t id = 0; // the key of its rows in the file
        std::int64_t lastSeenMs = -1;
        State state = kNotListed;
        State rowState = kNotListed;            // as its device row holds it
        bool inFile = false;                    // its device row is written
        bool dirty = false;                     // its device row needs writing
        std::int64_t heardRecMs = INT64_MIN;    // its last report since this start (recording)
        unsigned heardMark = 0, listedMark = 0; // the end-of-sweep marking that saw it
    };
    struct Change {
        std::int64_t dev;
        std::int64_t atMs;
        State prev, state;
    };
    class Stmt;

    bool open();
    bool migrate();
    bool exec(const char *sql);
    bool hasColumn(const char *table, const char *column) const;
    // Turns the store off with one log line: `what` failed, and why (the
    // file's own error when none is given).
    void fail(std::string_view what, std::string reason = {});
    // A read that ended in error (rc): the store is off from here. Reading
    // is const; going off is not what the reader changes but the store.
    void readFailed(int rc) const;
    // Its place in m_devices; a device not known yet is added.
    std::size_t device(const std::string &mac);
    const Device *find(const std::string &mac) const;
    void markDirty(std::size_t pos);
    void setState(std::size_t pos, State state, std::int64_t at);
    // Writes the dirty device rows and the pending changes as one change
    // set holding from sweep `sweep` on; inside a transaction.
    bool writePending(std::int64_t sweep);
    bool writePending() { return writePending(m_sweepSeq + 1); }
    // Deletes the rows of devices not listed, named by no change set left
    // and not heard for keep_days; inside a transaction.
    bool pruneDevices();
    // Writes every device row whose state the change sets have moved on
    // since, so a start replays only the sets after the last of them; inside
    // a transaction.
    bool syncStates();
    bool begin();
    bool commit();
    std::optional<std::int64_t> metaValue(const char *key) const;
    bool setMeta(const char *key, std::int64_t value);
    // Walks the change sets that end at or after fromMs and adds up the
    // sweeps, heard and drops of the devices at `positions` (their places in
    // m_devices) into `out`, in the same order.
    // False (the store off) on a read error.
    bool addStats(std::int64_t fromMs, const std::vector<std::size_t> &positions,
                  std::vector<DeviceStats> &out) const;

    std::string m_path;
    WallClock m_clock;
    WallClock m_mono;
    LogFn m_log;
    std::int64_t m_recBase = 0;    // recording time at the start
    std::int64_t m_monoAtOpen = 0; // the monotonic clock then
    mutable std::int64_t m_recLast = 0;
    std::int64_t m_sweepSeq = 0; // the newest sweep's number
    int m_keepDays;
    sqlite3 *m_db = nullptr;
    std::vector<Device> m_devices;
    std::unordered_map<std::string, std::size_t> m_byMac;
    std::vector<Change> m_pending;
    std::vector<std::size_t> m_dirty;
    std::optional<std::int64_t> m_sweepStartMs;
    std::int64_t m_lastPruneMs = -1; // recording time
    std::int64_t m_nextId = 1;
    std::int64_t m_lastSetId = 0;   // the newest change set written
    std::int64_t m_syncedSetId = 0; // the device rows' states are as of this set
    unsigned m_mark = 0;
    std::int64_t m_lastSweepEndMs = -1;
};

// The row tooltip's lines for a device: its last report time (local time)
// and its availability over the last seven days of recording.
std::string DeviceTip(const HistoryStore &store, const std::string &mac);

// "2026-12-13 20:37:11" in local time, or "" for -1; with the UTC offset
// ("2026-10-25 02:30:00 +02:00") where that local time is ambiguous (the
// hour a change from summer time repeats) or its offset is not the one in
// effect at `nowMs` (the zone, or its season, changed since).
std::string FormatTime(std::int64_t epochMs, std::int64_t nowMs);
// ISO 8601 in local time with its UTC offset: "2026-12-14T11:20:00+08:00";
// "" for -1.
std::string FormatIsoTime(std::int64_t epochMs);

} // namespace nw::history
