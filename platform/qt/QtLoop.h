#pragma once
// The console's Loop on Qt's event loop: posts are queued calls to a context
// object of the GUI thread, window timers are QTimers keyed by id, sleep
// blocks the GUI thread as the serial receive handler expects.
//
// Thread rules: post() and send() from any thread; the rest on the thread
// that created the loop (the GUI thread).

#include "platform/Loop.h"

#include <QElapsedTimer>
#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace nw {

class QtLoop : public Loop {
public:
    QtLoop();
    // Senders still waiting are released (their send returns false); queued
    // work and timers die with the loop.
    ~QtLoop() override;
    QtLoop(const QtLoop &) = delete;
    QtLoop &operator=(const QtLoop &) = delete;

    void post(Fn fn) override;
    bool send(Fn fn, std::stop_token abandon = {}) override;
    void sleep(int ms) override;
    void setTimer(int id, int periodMs, Fn fn) override;
    void killTimer(int id) override;
    bool isTimerActive(int id) const override;
    void after(int ms, Fn fn) override;
    std::int64_t nowMs() const override;
    std::int64_t wallMs() const override;

    bool onLoopThread() const;
    // Sends from other threads not yet answered (for tests).
    std::size_t sendersWaiting() const;

private:
    struct SendState;
    struct Timer {
        QTimer *timer = nullptr; // owned by m_context
        Fn fn;
    };

    std::unique_ptr<QObject> m_context;
    std::map<int, Timer> m_timers;
    QElapsedTimer m_clock;
    mutable std::mutex m_sendsMutex;
    std::vector<std::weak_ptr<SendState>> m_sends;
};

} // namespace nw
