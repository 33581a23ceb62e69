#include "platform/LoopQueue.h"

#include <algorithm>

namespace nw {

void LoopQueue::post(Loop::Fn fn) {
    {
        std::lock_guard lock(m_mutex);
        if (m_shut)
            return;
        m_items.push_back({std::move(fn), nullptr});
    }
    m_cv.notify_all();
}

bool LoopQueue::send(Loop::Fn fn, std::stop_token abandon) {
    auto state = std::make_shared<SendState>();
    std::unique_lock lock(m_mutex);
    if (m_shut || abandon.stop_requested())
        return false;
    ++m_senders;
    m_items.push_back({std::move(fn), state});
    m_cv.notify_all();
    m_cv.wait(lock, abandon, [&] { return state->done || state->abandoned; });
    bool ran = state->done || state->started;
    if (!ran)
        state->abandoned = true;
    // The last sender out lets a shutting queue finish (abandonAll waits).
    if (--m_senders == 0 && m_shut)
        m_cv.notify_all();
    return ran;
}

std::size_t LoopQueue::runAll() {
    std::size_t ran = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (m_items.empty())
                break;
            item = std::move(m_items.front());
            m_items.pop_front();
            if (item.send) {
                if (item.send->abandoned)
                    continue;
                item.send->started = true;
            }
        }
        item.fn();
        ++ran;
        if (item.send) {
            {
                std::lock_guard lock(m_mutex);
                item.send->done = true;
            }
            m_cv.notify_all();
        }
    }
    return ran;
}

bool LoopQueue::waitForWork(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_until(lock, deadline, [&] { return !m_items.empty(); });
}

void LoopQueue::waitForWork() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_items.empty(); });
}

void LoopQueue::abandonAll() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        for (auto &item : m_items)
            if (item.send)
                item.send->abandoned = true;
        dropped.swap(m_items);
    }
    m_cv.notify_all();
    // Senders still have to wake up and leave send(), which needs this
    // queue's mutex: the owner may destroy the queue right after.
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_senders == 0; });
}

void LoopTimers::setTimer(int id, int periodMs, Loop::Fn fn, std::int64_t now) {
    // A zero period would fire without end at one instant; the window system
    // this stands in for raises tiny periods to its minimum as well.
    const int period = std::max(periodMs, 1);
    m_timers[id] = Timer{period, std::move(fn), now + period, m_seq++};
}

void LoopTimers::killTimer(int id) {
    m_timers.erase(id);
}

int LoopTimers::period(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : it->second.period;
}

void LoopTimers::after(int ms, Loop::Fn fn, std::int64_t now) {
    m_oneShots.emplace(Key{now + std::max(ms, 0), m_seq++}, std::move(fn));
}

std::optional<std::int64_t> LoopTimers::nextDue() const {
    std::optional<std::int64_t> due;
    if (!m_oneShots.empty())
        due = m_oneShots.begin()->first.first;
    for (const auto &[id, t] : m_timers)
        if (!due || t.due < *due)
            due = t.due;
    return due;
}

void LoopTimers::fireNext(std::int64_t now) {
    auto timer = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (timer == m_timers.end() ||
            Key{it->second.due, it->second.seq} < Key{timer->second.due, timer->second.seq})
            timer = it;
    const bool oneShotFirst =
        !m_oneShots.empty() &&
        (timer == m_timers.end() ||
         m_oneShots.begin()->first < Key{timer->second.due, timer->second.seq});
    if (oneShotFirst) {
        auto node = m_oneShots.extract(m_oneShots.begin());
        node.mapped()();
        return;
    }
    if (timer == m_timers.end())
        return;
    Timer &t = timer->second;
    const std::int64_t late = std::max<std::int64_t>(now - t.due, 0);
    t.due += (late / t.period + 1) * t.period;
    // The handler may restart or kill this timer, which destroys t.fn.
    Loop::Fn fn = t.fn;
    fn();
}

} // namespace nw
