#pragma once
// A loop on a thread of its own, in real time: for tools and integration
// tests that run the console's core without Qt. start() runs it on a new
// thread; run() on the caller's.
//
// Thread rules: post()/send() from any thread; the rest on the loop thread
// (use post() to get there).

#include "platform/Loop.h"

#include <memory>

namespace nw {

class ThreadLoop : public Loop {
public:
    ThreadLoop();
    ~ThreadLoop() override; // stops and joins a started loop

    void post(Fn fn) override;
    bool send(Fn fn, std::stop_token abandon = {}) override;
    void sleep(int ms) override;
    void setTimer(int id, int periodMs, Fn fn) override;
    void killTimer(int id) override;
    bool isTimerActive(int id) const override;
    void after(int ms, Fn fn) override;
    std::int64_t nowMs() const override;
    std::int64_t wallMs() const override;

    void start();  // runs the loop on a new thread
    void run();    // runs the loop on this thread until quit()
    void quit();   // any thread
    bool onLoopThread() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nw
