/*
 * Lets a test steer and inspect a serial device through state that both sides share under one
 * mutex. The test queues bytes, event words or a hang-up, which wakes a thread blocked in
 * waitEvent; read then takes the bytes without blocking. Because that state belongs to the line
 * and not to the device, it survives a close and reopen, and can be checked after the device is
 * destroyed.
 */
#pragma once
// A serial device for CSerial tests that a pty cannot stand in for: it makes
// line errors, event words of several bits, failing calls and hang-ups on
// demand, and records what CSerial did to it. The test holds the FakeLine;
// each device the factory opens works on it.

#include "link/SerialDevice.h"
#include "link/SerialPort.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nwtest {

struct FakeLine {
    std::mutex m;
    // The _any variant is needed because only it has a wait that takes a stop token.
    std::condition_variable_any cv;

    // What the far end and the driver do (set by the test).
    std::string input;
    std::uint32_t errors = 0;
    std::deque<std::uint32_t> events;
    bool hungUp = false;
    std::uint32_t modem = 0;
    bool modemFails = false;
    bool failSetMask = false;
    bool failClearError = false;
    bool failSetLine = false;
    nw::LineState driverLine{9600, 8, 0, 0, false};

    // What CSerial did (read by the test).
    std::vector<std::string> openedPaths;
    std::string written;
    std::vector<std::uint32_t> purges;
    std::vector<int> escapes;
    std::vector<std::uint32_t> queueSizes;
    nw::CommTimeouts timeouts;
    std::uint32_t mask = 0;
    int alive = 0;     // devices not yet destroyed
    int waiting = 0;   // threads inside waitEvent
    int waitCalls = 0; // waitEvent calls so far
    bool closedUnderWaiter = false;

    void push(std::uint32_t word) {
        std::lock_guard lock(m);
        events.push_back(word);
        cv.notify_all();
    }
    // Without the event the bytes can be read, but a thread in waitEvent wakes, finds its
    // condition still false and goes on waiting.
    void receive(const std::string &bytes, bool withEvent = true) {
        std::lock_guard lock(m);
        input += bytes;
        if (withEvent)
            events.push_back(nw::EV_RXCHAR);
        cv.notify_all();
    }
    void hangUp() {
        std::lock_guard lock(m);
        hungUp = true;
        cv.notify_all();
    }
    // Runs f under the lock, for looking at several fields at one moment. f must not call push,
    // receive, hangUp or a device method: the mutex is not recursive. The plain auto return hands
    // back a copy, never a reference into the line.
    template <class F> auto with(F f) {
        std::lock_guard lock(m);
        return f();
    }
};

class FakeSerialDevice : public nw::SerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : m_line(std::move(line)) {
        std::lock_guard lock(m_line->m);
        ++m_line->alive;
    }
    ~FakeSerialDevice() override {
        std::lock_guard lock(m_line->m);
        // Closing a descriptor a reader still waits on is the fault CSerial
        // must never commit.
        if (m_line->waiting > 0)
            m_line->closedUnderWaiter = true;
        --m_line->alive;
    }

    bool setupQueues(std::uint32_t in, std::uint32_t out) override {
        std::lock_guard lock(m_line->m);
        m_line->queueSizes = {in, out};
        return true;
    }
    bool getTimeouts(nw::CommTimeouts &t) override {
        std::lock_guard lock(m_line->m);
        t = m_line->timeouts;
        return true;
    }
    bool setTimeouts(const nw::CommTimeouts &t) override {
        std::lock_guard lock(m_line->m);
        m_line->timeouts = t;
        return true;
    }
    bool purge(std::uint32_t flags) override {
        std::lock_guard lock(m_line->m);
        m_line->purges.push_back(flags);
        // Transmit flags are only recorded, so written keeps its bytes. Event words stay queued
        // too: a waiter can be told of input that is already gone, and its read then gets 0 bytes.
        if (flags & (nw::PURGE_RXABORT | nw::PURGE_RXCLEAR))
            m_line->input.clear();
        return true;
    }
    bool getLine(nw::LineState &s) override {
        std::lock_guard lock(m_line->m);
        s = m_line->driverLine;
        return true;
    }
    bool setLine(const nw::LineState &s) override {
        std::lock_guard lock(m_line->m);
        if (m_line->failSetLine)
            return false;
        m_line->driverLine = s;
        return true;
    }
    bool clearError(std::uint32_t *errors, nw::CommStatus *status) override {
        std::lock_guard lock(m_line->m);
        if (m_line->failClearError)
            return false;
        if (errors)
            *errors = m_line->errors;
        // Errors are handed out once: with errors at 2, the first call reports 2 and the next 0.
        // They are cleared even if the caller passed null, but kept when the call is made to fail.
        m_line->errors = 0;
        if (status)
            *status = {static_cast<std::uint32_t>(m_line->input.size()), 0};
        return true;
    }
    bool modemStatus(std::uint32_t &status) override {
        std::lock_guard lock(m_line->m);
        status = m_line->modem;
        return !m_line->modemFails;
    }
    bool escape(int function) override {
        std::lock_guard lock(m_line->m);
        m_line->escapes.push_back(function);
        return true;
    }
    long read(void *buf, std::uint32_t count, std::uint32_t) override {
        std::lock_guard lock(m_line->m);
        // With 10 bytes queued and a count of 4, this returns 4 and leaves 6. An empty input gives
        // 0 at once, as the wait argument is ignored.
        const std::size_t n = std::min<std::size_t>(count, m_line->input.size());
        std::memcpy(buf, m_line->input.data(), n);
        m_line->input.erase(0, n);
        return static_cast<long>(n);
    }
    long write(const void *buf, std::uint32_t count) override {
        std::lock_guard lock(m_line->m);
        if (m_line->hungUp)
            return -1;
        m_line->written.append(static_cast<const char *>(buf), count);
        return count;
    }
    bool setEventMask(std::uint32_t mask) override {
        std::lock_guard lock(m_line->m);
        // Recorded even when the call is set to fail, so a test can still see what was asked for.
        m_line->mask = mask;
        return !m_line->failSetMask;
    }
    WaitResult waitEvent(std::stop_token stop) override {
        std::unique_lock lock(m_line->m);
        ++m_line->waiting;
        ++m_line->waitCalls;
        // The wait releases the mutex while it blocks, so the test and other device calls can go
        // on, and holds it again before the count drops.
        m_line->cv.wait(lock, stop, [&] { return !m_line->events.empty() || m_line->hungUp; });
        --m_line->waiting;
        // A stop wins over a hang-up, and a hang-up over queued words, which then stay in the
        // queue. Past both checks the queue cannot be empty, so front is valid.
        if (stop.stop_requested())
            return {Wait::Stopped, 0};
        if (m_line->hungUp)
            return {Wait::HungUp, 0};
        const std::uint32_t word = m_line->events.front();
        m_line->events.pop_front();
        return {Wait::Event, word};
    }

private:
    // Shared ownership keeps the mutex alive until the destructor's lock guard has released it,
    // even if the test has dropped the line.
    std::shared_ptr<FakeLine> m_line;
};

inline nw::SerialDeviceFactory fakeFactory(std::shared_ptr<FakeLine> line) {
    return [line](const std::string &path) -> std::unique_ptr<nw::SerialDevice> {
        {
            // This lock must end before the device is made, because the constructor takes the same
            // mutex and would deadlock.
            std::lock_guard lock(line->m);
            line->openedPaths.push_back(path);
        }
        return std::make_unique<FakeSerialDevice>(line);
    };
}

} // namespace nwtest
