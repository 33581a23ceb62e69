#include "platform/Event.h"

#include "platform/Loop.h"

#include <algorithm>

namespace nw {

struct Event::Waiter {
    Event *event = nullptr;
    std::function<void(bool)> done;
};

Event::Event(Loop &loop) : m_loop(loop) {}

// Waiters still waiting are dropped unanswered: their time-outs find nothing
// left to answer (they hold the waiter only weakly).
Event::~Event() = default;

void Event::set() {
    m_signalled = true;
    auto released = std::move(m_waiters);
    m_waiters.clear();
    for (auto &w : released)
        m_loop.post([done = std::move(w->done)] { done(true); });
}

void Event::reset() {
    m_signalled = false;
}

void Event::waitAsync(int timeoutMs, std::function<void(bool signalled)> done) {
    if (m_signalled) {
        m_loop.post([done = std::move(done)] { done(true); });
        return;
    }
    auto waiter = std::make_shared<Waiter>(Waiter{this, std::move(done)});
    m_waiters.push_back(waiter);
    if (timeoutMs < 0)
        return;
    m_loop.after(timeoutMs, [weak = std::weak_ptr<Waiter>(waiter)] {
        auto w = weak.lock();
        if (!w)
            return; // released by set() or the event is gone
        auto &list = w->event->m_waiters;
        list.erase(std::remove(list.begin(), list.end(), w), list.end());
        auto done = std::move(w->done);
        done(false);
    });
}

std::size_t Event::waiting() const {
    return m_waiters.size();
}

} // namespace nw
