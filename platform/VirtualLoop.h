#pragma once
// A loop on virtual time for unit tests. Nothing runs until the test drives
// it: runPending() runs what is queued; advance(ms) moves the clock and runs,
// in order of due time (ties in order of arming), every timer and one-shot
// that falls due, with what they queue. sleep() moves the clock without
// running anything, as a blocked user-interface thread would. The wall clock
// starts at the epoch (0) unless the test sets it, and moves with virtual
// time from there.
//
// Thread rules: the test's thread is the loop thread; post() and send() from
// other threads queue work that runs on the next runPending()/advance().

#include "platform/Loop.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace nw {

class VirtualLoop : public Loop {
public:
    VirtualLoop();
    ~VirtualLoop() override;

    void post(Fn fn) override;
    bool send(Fn fn, std::stop_token abandon = {}) override;
    void sleep(int ms) override;
    void setTimer(int id, int periodMs, Fn fn) override;
    void killTimer(int id) override;
    bool isTimerActive(int id) const override;
    void after(int ms, Fn fn) override;
    std::int64_t nowMs() const override;
    std::int64_t wallMs() const override;

    // Puts the wall clock at msSinceEpoch now; advance() and sleep() move it
    // on by as much as they move nowMs(). Loop thread only.
    void setWallMs(std::int64_t msSinceEpoch);

    // Runs queued work until the queue is empty; returns how many ran.
    std::size_t runPending();
    // Moves the clock by ms, running everything that falls due on the way.
    void advance(std::int64_t ms);
    // Blocks (real time, up to timeoutMs) until another thread posts, then runs
    // the queue; for tests that wait on a real reader thread.
    bool waitAndRun(int timeoutMs);
    // Blocks (real time, up to timeoutMs) until work is queued, without
    // running it; for tests that act while another thread waits in send().
    bool waitForQueued(int timeoutMs);

    // Period of a running timer, or -1.
    int timerPeriod(int id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nw
