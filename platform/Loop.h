#pragma once
// The user-interface thread's event loop, as the console's core sees it.
//
// Every handler of the console (commands, timers, the reply dispatcher, the
// management sequences) runs on the loop's thread. Other threads reach it only
// through post() and send(). Nothing in core reads a clock or sleeps except
// through this interface, so the same code runs on Qt's loop, on a plain thread
// (tools, integration tests) and on virtual time (unit tests). Two clocks come
// from here: nowMs() for timing (timeouts, gaps, periods), which never jumps,
// and wallMs() for what is stamped and kept (history rows, bridge messages,
// log lines), which follows the system's date and may jump when it is set.
//
// Thread rules: post(), send() and wallMs() may be called from any thread;
// everything else only from the loop's thread.

#include <cstdint>
#include <functional>
#include <stop_token>

namespace nw {

class Loop {
public:
    using Fn = std::function<void()>;

    virtual ~Loop() = default;

    // Queues fn to run on the loop thread, after what is already queued.
    virtual void post(Fn fn) = 0;

    // Runs fn on the loop thread and blocks the caller until it has run: the
    // synchronous hand-over of a window message. Called on the loop thread it
    // runs fn at once. If `abandon` is stopped first, the caller stops waiting
    // and fn will not be started any more; the result says whether fn ran.
    // (A fn already running when the stop comes, such as the very handler
    // that stopped it, ends the wait as well; the result is then true.)
    virtual bool send(Fn fn, std::stop_token abandon = {}) = 0;

    // Blocks the loop thread for ms milliseconds: nothing else runs meanwhile.
    virtual void sleep(int ms) = 0;

    // Window timers: (re)starts timer `id` with `periodMs`; starting a running
    // timer replaces its period and handler. A timer that falls due while the
    // loop is busy fires once when the loop is free again, not once per period.
    virtual void setTimer(int id, int periodMs, Fn fn) = 0;
    virtual void killTimer(int id) = 0;
    virtual bool isTimerActive(int id) const = 0;

    // One-shot: runs fn once, ms milliseconds from now.
    virtual void after(int ms, Fn fn) = 0;

    // Monotonic milliseconds since an arbitrary origin.
    virtual std::int64_t nowMs() const = 0;

    // Wall-clock time: milliseconds since 1970-01-01T00:00:00Z. Never used to
    // measure an interval, since the operator or NTP may move it.
    virtual std::int64_t wallMs() const = 0;
};

} // namespace nw
