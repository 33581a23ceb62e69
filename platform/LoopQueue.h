#pragma once
// Building blocks shared by the std loops (ThreadLoop, VirtualLoop); not part
// of the interface core codes against.
//
// LoopQueue: the queue of posted and sent work. Thread rules: post()/send()
// from any thread, runAll()/waitForWork() on the loop thread.
// LoopTimers: window timers and one-shots keyed by due time. Loop thread only.

#include "platform/Loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace nw {

class LoopQueue {
public:
    void post(Loop::Fn fn);
    // Blocks until fn has run on the loop thread, or until `abandon` is
    // stopped before the loop started it (then false), or until the queue is
    // shut. True when fn ran (or is running: the caller stops waiting on a
    // stop even then, since the running fn may be the one that stopped it).
    bool send(Loop::Fn fn, std::stop_token abandon);
    // Runs work until the queue is empty; returns how many ran.
    std::size_t runAll();
    // Waits until work is queued or the deadline passes; true if work is there.
    bool waitForWork(std::chrono::steady_clock::time_point deadline);
    void waitForWork();
    // Drops queued work and releases every sender (their send returns false)
    // and waits until they have left send(); later posts are dropped and
    // later sends return false at once.
    void abandonAll();

private:
    struct SendState {
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    struct Item {
        Loop::Fn fn;
        std::shared_ptr<SendState> send;
    };
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::deque<Item> m_items;
    bool m_shut = false;
    int m_senders = 0; // threads inside send()
};

class LoopTimers {
public:
    void setTimer(int id, int periodMs, Loop::Fn fn, std::int64_t now);
    void killTimer(int id);
    bool isActive(int id) const { return m_timers.count(id) != 0; }
    int period(int id) const;
    void after(int ms, Loop::Fn fn, std::int64_t now);

    // Earliest due time of any timer or one-shot.
    std::optional<std::int64_t> nextDue() const;
    // Runs the earliest due timer or one-shot (ties in arming order). A
    // periodic timer is re-armed on its own grid past `now` before its handler
    // runs, so the periods it missed while the loop was busy collapse into
    // this one firing, and the handler may restart or kill it.
    void fireNext(std::int64_t now);

private:
    struct Timer {
        int period = 0;
        Loop::Fn fn;
        std::int64_t due = 0;
        std::uint64_t seq = 0;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // due, arming order
    std::map<int, Timer> m_timers;
    std::map<Key, Loop::Fn> m_oneShots;
    std::uint64_t m_seq = 0;
};

} // namespace nw
