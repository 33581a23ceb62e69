/*
 * Maps the loop onto Qt's event loop through one context object, whose thread is the loop thread.
 * Posted calls, sends and one-shots are delivered to that object, and the timers are its children,
 * so destroying it ends them all. A send() from another thread shares a small state record with
 * its queued call; the record's mutex decides whether the call starts or the sender gives up
 * first. The loop keeps weak references to these records so that its destructor can wake senders
 * still waiting.
 */
#include "platform/qt/QtLoop.h"

#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>

namespace nw {

// Shared by the sender and the queued call, and guarded by m. The call sets started only if
// abandoned is false, and a stopped sender sets abandoned only if started is false, so a send()
// that returned false never runs its fn later.
struct QtLoop::SendState {
    std::mutex m;
    std::condition_variable_any cv;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

QtLoop::QtLoop() : m_context(std::make_unique<QObject>()) {
    m_clock.start();
}

QtLoop::~QtLoop() {
    // Strong references keep the records alive through the notify, and the list mutex is released
    // before any record is locked.
    std::vector<std::shared_ptr<SendState>> waiting;
    {
        std::lock_guard lock(m_sendsMutex);
        for (auto &w : m_sends)
            if (auto s = w.lock())
                waiting.push_back(std::move(s));
        m_sends.clear();
    }
    for (auto &s : waiting) {
        {
            std::lock_guard lock(s->m);
            s->abandoned = true;
        }
        s->cv.notify_all();
    }
    m_timers.clear();
    m_context.reset(); // drops queued calls and one-shots with it
}

bool QtLoop::onLoopThread() const {
    return QThread::currentThread() == m_context->thread();
}

// A call counts until its handler is done, so one that is running is included.
std::size_t QtLoop::sendersWaiting() const {
    std::lock_guard lock(m_sendsMutex);
    std::size_t n = 0;
    for (const auto &w : m_sends)
        if (auto s = w.lock()) {
            std::lock_guard stateLock(s->m);
            n += !s->done && !s->abandoned;
        }
    return n;
}

void QtLoop::post(Fn fn) {
    QMetaObject::invokeMethod(m_context.get(), std::move(fn), Qt::QueuedConnection);
}

bool QtLoop::send(Fn fn, std::stop_token abandon) {
    if (onLoopThread()) {
        fn();
        return true;
    }
    if (abandon.stop_requested())
        return false;
    auto state = std::make_shared<SendState>();
    {
        std::lock_guard lock(m_sendsMutex);
        // Records of finished sends are pruned here, which keeps the list from growing with every
        // call.
        std::erase_if(m_sends, [](const std::weak_ptr<SendState> &w) { return w.expired(); });
        m_sends.push_back(state);
    }
    QMetaObject::invokeMethod(
        m_context.get(),
        [state, fn = std::move(fn)] {
            {
                std::lock_guard lock(state->m);
                if (state->abandoned)
                    return;
                state->started = true;
            }
            // Runs without the lock, so a stop request can release the sender while fn is still
            // busy.
            fn();
            {
                std::lock_guard lock(state->m);
                state->done = true;
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->m);
    // Also returns on a stop request with the condition still false; the flags are therefore read
    // again below, under the same lock.
    state->cv.wait(lock, abandon, [&] { return state->done || state->abandoned; });
    if (state->done)
        return true;
    if (!state->started) {
        state->abandoned = true;
        return false;
    }
    // Running now: the caller stops waiting, since the running handler may be
    // the one that stopped it (a Close from inside the notification).
    return true;
}

void QtLoop::sleep(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A period of 0 or less becomes 1 ms, because a QTimer at 0 fires on every pass of the event loop.
void QtLoop::setTimer(int id, int periodMs, Fn fn) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) {
        auto *timer = new QTimer(m_context.get());
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, m_context.get(), [this, id] {
            // Looked up by id at each timeout, so a new handler for a running timer takes effect
            // without another connection.
            auto t = m_timers.find(id);
            if (t == m_timers.end())
                return;
            // The handler may restart or kill this timer, replacing t->fn.
            Fn handler = t->second.fn;
            handler();
        });
        it = m_timers.emplace(id, Timer{timer, {}}).first;
    }
    it->second.fn = std::move(fn);
    // start() on a running timer restarts it with the new period.
    it->second.timer->start(std::max(periodMs, 1));
}

void QtLoop::killTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second.timer->stop();
    // Not deleted at once: its own timeout handler may be the caller.
    it->second.timer->deleteLater();
    // The id is free at once: setTimer() from the same handler creates a new QTimer while the old
    // one awaits deletion.
    m_timers.erase(it);
}

bool QtLoop::isTimerActive(int id) const {
    return m_timers.count(id) != 0;
}

void QtLoop::after(int ms, Fn fn) {
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, m_context.get(), std::move(fn));
}

std::int64_t QtLoop::nowMs() const {
    return m_clock.elapsed();
}

std::int64_t QtLoop::wallMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace nw
