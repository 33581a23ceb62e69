#pragma once
// A manual-reset event on the loop. set() releases every waiter that is
// waiting at that moment, even if reset() follows at once (a pulse); the
// event then stays signalled until reset(). Waiters are callbacks, run on the
// loop thread: the sequences of the management state wait with waitAsync()
// instead of blocking a thread.
//
// Thread rules: loop thread only.

#include <functional>
#include <memory>
#include <vector>

namespace nw {

class Loop;

class Event {
public:
    explicit Event(Loop& loop);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const { return m_signalled; }

    // Calls done(true) (posted) once the event is signalled (at once if it
    // already is), or done(false) after timeoutMs; timeoutMs < 0 waits without
    // limit.
    void waitAsync(int timeoutMs, std::function<void(bool signalled)> done);

    // Number of waiters still waiting.
    std::size_t waiting() const;

private:
    struct Waiter;
    Loop& m_loop;
    bool m_signalled = false;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace nw
