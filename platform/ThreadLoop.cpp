/*
 * Runs queued calls and timers from one blocking loop on the steady clock. Each pass empties the
 * queue, then fires one due timer, or else blocks until work arrives or the next timer falls due.
 * Other threads hand work in through the queue, and quit() uses it too: its call clears the flag
 * that run() tests after emptying the queue.
 */
#include "platform/ThreadLoop.h"

#include "platform/LoopQueue.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace nw {

struct ThreadLoop::Impl {
    using Clock = std::chrono::steady_clock;
    LoopQueue queue;
    LoopTimers timers;
    std::thread thread;
    std::atomic<std::thread::id> loopThread{};
    bool running = false; // loop thread only
    const Clock::time_point origin = Clock::now();

    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
    }
};

ThreadLoop::ThreadLoop() : m_impl(std::make_unique<Impl>()) {}

// Only start() leaves a thread to join. The queue is abandoned after the join, when that thread no
// longer takes work from it.
ThreadLoop::~ThreadLoop() {
    if (m_impl->thread.joinable()) {
        quit();
        m_impl->thread.join();
    }
    m_impl->queue.abandonAll();
}

void ThreadLoop::post(Fn fn) {
    m_impl->queue.post(std::move(fn));
}

// On the loop thread fn runs in place; queued, it would wait for a loop that is itself waiting
// here.
bool ThreadLoop::send(Fn fn, std::stop_token abandon) {
    if (onLoopThread()) {
        fn();
        return true;
    }
    return m_impl->queue.send(std::move(fn), std::move(abandon));
}

void ThreadLoop::sleep(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ThreadLoop::setTimer(int id, int periodMs, Fn fn) {
    m_impl->timers.setTimer(id, periodMs, std::move(fn), m_impl->now());
}

void ThreadLoop::killTimer(int id) {
    m_impl->timers.killTimer(id);
}

bool ThreadLoop::isTimerActive(int id) const {
    return m_impl->timers.isActive(id);
}

void ThreadLoop::after(int ms, Fn fn) {
    m_impl->timers.after(ms, std::move(fn), m_impl->now());
}

std::int64_t ThreadLoop::nowMs() const {
    return m_impl->now();
}

std::int64_t ThreadLoop::wallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ThreadLoop::start() {
    m_impl->thread = std::thread([this] { run(); });
}

void ThreadLoop::run() {
    Impl &d = *m_impl;
    d.loopThread = std::this_thread::get_id();
    // Set before the first runAll(), so a quit() posted before the loop began still ends it.
    d.running = true;
    for (;;) {
        d.queue.runAll();
        if (!d.running)
            break;
        auto due = d.timers.nextDue();
        if (due && *due <= d.now()) {
            // One timer per pass: work its handler posts runs before the next timer, and a quit()
            // from it takes effect first.
            d.timers.fireNext(d.now());
            continue;
        }
        if (due)
            d.queue.waitForWork(d.origin + std::chrono::milliseconds(*due));
        else
            d.queue.waitForWork();
    }
    // An empty id matches no running thread, so onLoopThread() is false everywhere once the loop
    // has ended.
    d.loopThread = std::thread::id{};
}

void ThreadLoop::quit() {
    post([this] { m_impl->running = false; });
}

bool ThreadLoop::onLoopThread() const {
    return m_impl->loopThread == std::this_thread::get_id();
}

} // namespace nw
