/*
 * Simulates a loop whose time is a counter, moved only by sleep() and advance(). Posted calls wait
 * in the queue until the test calls runPending(), advance() or waitAndRun(), and run on the
 * calling thread. Timers fire only from advance(), which empties the queue before the first one
 * and again after each.
 */
#include "platform/VirtualLoop.h"

#include "platform/LoopQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace nw {

struct VirtualLoop::Impl {
    LoopQueue queue;
    // The thread that constructs the loop counts as the loop thread; send() from it runs fn in
    // place, since nobody else would empty the queue.
    std::thread::id loopThread = std::this_thread::get_id();
    // Written on the loop thread only; atomic so that a reader thread's
    // nowMs() (for a log stamp, say) is not a race.
    std::atomic<std::int64_t> now{0};
    // Wall time minus virtual time; set by the test, read from any thread.
    std::atomic<std::int64_t> wallOffset{0};
    LoopTimers timers;
};

VirtualLoop::VirtualLoop() : m_impl(std::make_unique<Impl>()) {}

VirtualLoop::~VirtualLoop() {
    m_impl->queue.abandonAll();
}

void VirtualLoop::post(Fn fn) {
    m_impl->queue.post(std::move(fn));
}

bool VirtualLoop::send(Fn fn, std::stop_token abandon) {
    if (std::this_thread::get_id() == m_impl->loopThread) {
        fn();
        return true;
    }
    return m_impl->queue.send(std::move(fn), std::move(abandon));
}

void VirtualLoop::sleep(int ms) {
    if (ms > 0)
        m_impl->now += ms;
}

void VirtualLoop::setTimer(int id, int periodMs, Fn fn) {
    m_impl->timers.setTimer(id, periodMs, std::move(fn), m_impl->now);
}

void VirtualLoop::killTimer(int id) {
    m_impl->timers.killTimer(id);
}

bool VirtualLoop::isTimerActive(int id) const {
    return m_impl->timers.isActive(id);
}

void VirtualLoop::after(int ms, Fn fn) {
    m_impl->timers.after(ms, std::move(fn), m_impl->now);
}

std::int64_t VirtualLoop::nowMs() const {
    return m_impl->now;
}

std::int64_t VirtualLoop::wallMs() const {
    return m_impl->now + m_impl->wallOffset;
}

void VirtualLoop::setWallMs(std::int64_t msSinceEpoch) {
    // At virtual time 500, setWallMs(10000) stores 9500; after advance(200) the wall clock reads
    // 700 + 9500 = 10200.
    m_impl->wallOffset = msSinceEpoch - m_impl->now;
}

std::size_t VirtualLoop::runPending() {
    return m_impl->queue.runAll();
}

void VirtualLoop::advance(std::int64_t ms) {
    // Fixed before any handler runs, so a handler's sleep() uses up part of ms. From 0,
    // advance(100) with a timer due at 30 that sleeps 50 leaves the clock at 80; one due at 60
    // then fires at 80, and the clock ends at 100.
    const std::int64_t target = m_impl->now + std::max<std::int64_t>(ms, 0);
    runPending();
    for (;;) {
        auto due = m_impl->timers.nextDue();
        if (!due || *due > target)
            break;
        // A handler that slept may have moved the clock past the due time.
        if (*due > m_impl->now)
            m_impl->now = *due;
        m_impl->timers.fireNext(m_impl->now);
        runPending();
    }
    // A handler that slept beyond the target leaves the clock there; it is not set back.
    if (m_impl->now < target)
        m_impl->now = target;
    // A timer armed by this last pass waits for the next advance(), even if it is already due.
    runPending();
}

// The wait is in real time and virtual time stands still, so no timer falls due through it.
bool VirtualLoop::waitAndRun(int timeoutMs) {
    if (!m_impl->queue.waitForWork(std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(std::max(timeoutMs, 0))))
        return false;
    return runPending() > 0;
}

bool VirtualLoop::waitForQueued(int timeoutMs) {
    return m_impl->queue.waitForWork(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(std::max(timeoutMs, 0)));
}

int VirtualLoop::timerPeriod(int id) const {
    return m_impl->timers.period(id);
}

} // namespace nw
