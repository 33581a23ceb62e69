#include "link/SendQueue.h"

#include "link/CommLink.h"
#include "platform/Loop.h"

#include <algorithm>

namespace nw {

// A frame given up on must free the line as it is answered Timeout, and not
// before: a reply that still came would be counted for nobody.
static_assert(SendQueue::kReplyWaitMs == CommLink::kFrameReplyWaitMs);

SendQueue::SendQueue(Loop &loop, Line line, std::size_t capacity)
    : m_loop(loop), m_line(std::move(line)), m_capacity(capacity) {}

SendQueue::~SendQueue() = default;

bool SendQueue::push(std::string frame, Done done, std::optional<std::int64_t> latestMs) {
    if (m_queue.size() >= m_capacity)
        return false;
    m_queue.push_back({std::move(frame), std::move(done), latestMs});
    wake(0);
    return true;
}

std::int64_t SendQueue::worstWaitMs(std::size_t place) const {
    std::int64_t worst =
        static_cast<std::int64_t>(place + (m_out ? 1 : 0)) * (kReplyWaitMs + kGapMs);
    if (place >= 1 && place <= m_queue.size()) {
        if (const auto &latest = m_queue[place - 1].latestMs)
            worst = std::min(worst, std::max<std::int64_t>(0, *latest - m_loop.nowMs()) +
                                        kReplyWaitMs + kGapMs);
    }
    return worst;
}

bool SendQueue::expire() {
    const std::int64_t now = m_loop.nowMs();
    const std::weak_ptr<int> alive = m_alive;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (!it->latestMs || *it->latestMs > now) {
            ++it;
            continue;
        }
        Done done = std::move(it->done);
        it = m_queue.erase(it);
        done(Outcome::Expired);
        if (alive.expired())
            return false;
        // The answer may have queued or cleared: look again from the start.
        it = m_queue.begin();
    }
    return true;
}

void SendQueue::wakeForNextLimit() {
    std::optional<std::int64_t> next;
    for (const Entry &e : m_queue)
        if (e.latestMs && (!next || *e.latestMs < *next))
            next = e.latestMs;
    if (next)
        wake(static_cast<int>(std::max<std::int64_t>(0, *next - m_loop.nowMs())));
}

void SendQueue::reply(bool ok) {
    if (m_out)
        finish(ok ? Outcome::Ok : Outcome::Error);
}

void SendQueue::stateChanged() {
    if (m_queue.empty() || m_line.managing())
        return;
    // The frame out went to the coordinator: its answer is its reply (the
    // leave command waits for it) or the time-out, not the state's end.
    std::deque<Entry> queued = std::move(m_queue);
    m_queue.clear();
    const std::weak_ptr<int> alive = m_alive;
    for (Entry &e : queued) {
        if (alive.expired())
            return;
        e.done(Outcome::NotManaging);
    }
}

void SendQueue::clear() {
    std::optional<Entry> out = std::move(m_out);
    m_out.reset();
    std::deque<Entry> queued = std::move(m_queue);
    m_queue.clear();
    const std::weak_ptr<int> alive = m_alive;
    if (out)
        out->done(Outcome::NotManaging);
    for (Entry &e : queued) {
        if (alive.expired())
            return;
        e.done(Outcome::NotManaging);
    }
}

// One pump at the earliest time asked for; a later wish is met by the pump
// that comes first, which asks again for what it still needs.
void SendQueue::wake(int ms) {
    const std::int64_t at = m_loop.nowMs() + ms;
    if (m_wakeAt && *m_wakeAt <= at)
        return;
    m_wakeAt = at;
    m_loop.after(ms, [this, alive = std::weak_ptr<int>(m_alive), at] {
        if (alive.expired())
            return;
        if (m_wakeAt == at)
            m_wakeAt.reset();
        pump();
    });
}

void SendQueue::pump() {
    if (!expire())
        return;
    if (m_out || m_queue.empty()) {
        wakeForNextLimit();
        return;
    }
    if (!m_line.managing()) {
        clear();
        return;
    }
    if (m_line.held()) {
        wake(kHeldLookMs);
        return;
    }
    const std::int64_t now = m_loop.nowMs();
    if (m_lastWriteMs && now - *m_lastWriteMs < kGapMs) {
        wake(static_cast<int>(*m_lastWriteMs + kGapMs - now));
        return;
    }
    m_out = std::move(m_queue.front());
    m_queue.pop_front();
    m_lastWriteMs = now;
    const unsigned sent = ++m_sent;
    // As the dialog's send: what the port took is not looked at; a frame
    // that did not go out gets no reply and times out.
    m_line.write(m_out->frame);
    m_loop.after(kReplyWaitMs, [this, alive = std::weak_ptr<int>(m_alive), sent] {
        if (!alive.expired() && m_out && m_sent == sent)
            finish(Outcome::Timeout);
    });
    // Those behind it that run out of time while it waits are answered then.
    wakeForNextLimit();
}

void SendQueue::finish(Outcome outcome) {
    Entry done = std::move(*m_out);
    m_out.reset();
    const std::weak_ptr<int> alive = m_alive;
    done.done(outcome);
    if (!alive.expired() && !m_queue.empty())
        wake(0);
}

} // namespace nw
