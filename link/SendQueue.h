#pragma once
// Send data frames asked for from outside the console (the message bus),
// paced behind the console's own commands. They wait in a bounded queue and
// go out one at a time: the next only after the coordinator answered the
// last ("OK" or "ERROR") or kReplyWaitMs passed without an answer, at most
// one every kGapMs, and only while none of the console's own commands waits
// for its reply, so that a request never takes or changes the reply a
// query, a sweep command or a link check is waiting for. A frame is written
// without a purge and without clearing the receive buffer (CommLink::SendFrame),
// so the reports of a sweep on their way are all read.
//
// Every frame handed in is answered exactly once: Ok or Error with the
// coordinator's reply, Timeout, NotManaging when the management state
// ends before it went out (or the queue is cleared), or Expired when its
// time to go out ended while it waited: such a frame is never written, and
// is answered at its time, not when the line is free again. A frame already
// out when the state ends keeps waiting for its reply. A full queue takes
// nothing more.
//
// Thread rules: loop thread only. Pending steps end without effect once the
// queue is gone; the queue answers nothing as it goes (clear() first).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nw {

class Loop;

class SendQueue {
public:
    enum class Outcome { Ok, Error, Timeout, NotManaging, Expired };
    using Done = std::function<void(Outcome)>;

    static constexpr std::size_t kCapacity = 32;
    static constexpr int kGapMs = 100;        // at most ten frames a second
    static constexpr int kReplyWaitMs = 2000; // for the coordinator's "OK" or "ERROR"
    static constexpr int kHeldLookMs = 20;    // looks again this often while held back

    // What the queue needs of the line.
    struct Line {
        std::function<bool()> managing; // frames can go out at all (command mode)
        std::function<bool()> held;     // a command of the console's own waits for its reply
        std::function<void(const std::string &)> write;
    };

    SendQueue(Loop &loop, Line line, std::size_t capacity = kCapacity);
    ~SendQueue();
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // Queues a frame, to go out before the loop's nowMs() reaches `latestMs`
    // when one is given; false (nothing queued, `done` not called) when
    // `capacity` frames already wait.
    bool push(std::string frame, Done done, std::optional<std::int64_t> latestMs = std::nullopt);
    // The place the last frame queued holds (1: the next to go out) and the
    // longest its outcome can take from now: every frame before it, and
    // itself, waits at most the gap and the reply time; one with a time to
    // go out ends by then, plus its reply time.
    std::size_t lastPlace() const { return m_queue.size(); }
    std::int64_t worstWaitMs(std::size_t place) const;
    // A reply line from the coordinator (true: "OK"): the answer to the frame
    // out, if one is.
    void reply(bool ok);
    // The management state changed: when it no longer manages, every frame
    // waiting is answered NotManaging.
    void stateChanged();
    // Answers every frame waiting or out NotManaging.
    void clear();

    std::size_t waiting() const { return m_queue.size(); }
    bool outstanding() const { return m_out.has_value(); }

private:
    struct Entry {
        std::string frame;
        Done done;
        std::optional<std::int64_t> latestMs;
    };
    void wake(int ms);
    void pump();
    // Answers Expired every waiting frame whose time is up; false when the
    // queue went meanwhile.
    bool expire();
    void wakeForNextLimit();
    void finish(Outcome outcome);

    Loop &m_loop;
    Line m_line;
    std::size_t m_capacity;
    std::deque<Entry> m_queue;
    std::optional<Entry> m_out;
    unsigned m_sent = 0; // frames written: the time-out's own frame
    std::optional<std::int64_t> m_lastWriteMs;
    std::optional<std::int64_t> m_wakeAt; // a pump is due then
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace nw
