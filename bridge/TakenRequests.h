#pragma once
// The send requests the bridge has taken, by their transaction, so that a
// request delivered twice is carried out once. libmosquitto sends an
// unacknowledged QoS 1 message again after a reconnection, and a client that
// did not see its answer tries again with the same transaction: the node
// must not get the frame twice. As with an idempotency key, a repeat is
// answered with the first request's answer and nothing goes out again; one
// that comes while the first still waits (in the queue, or for the
// coordinator) is answered when the first is. A transaction used again for
// another request (another address or data) is the client's mistake, and is
// refused rather than answered for a frame it did not ask for.
//
// A request is remembered from when it is taken until kKeepMs after its
// answer; at most kCapacity answered ones are kept, the oldest forgotten
// first. An answer that says nothing went out (not managing, busy, a frame
// the dialog's rules refuse) is not kept: the same request may be tried
// again. Requests without a transaction cannot be told apart and are
// never remembered.
//
// Thread rules: none (the bridge calls it on the loop thread, with the
// loop's time).

#include "bus/Request.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace nw::bridge {

using bus::Answer;
using bus::SendRequest;

class TakenRequests {
public:
    static constexpr std::int64_t kKeepMs = 10 * 60 * 1000;
    static constexpr std::size_t kCapacity = 1000;

    enum class Seen {
        New,      // taken now: carry it out, then call answered()
        Waiting,  // the first still waits: answered with it, by answered()
        Answered, // answer it with `answer`, and carry out nothing
        Reused,   // the transaction belongs to another request: refuse it
    };
    struct Look {
        Seen seen = Seen::New;
        Answer answer;
    };

    // A request read whole, about to be carried out; request.transaction
    // must not be empty.
    Look take(const SendRequest &request, std::int64_t nowMs);
    // The answer of the request taken with `transaction`: how many repeats
    // wait for it besides the first.
    std::size_t answered(const std::string &transaction, const Answer &answer, std::int64_t nowMs);

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::uint16_t netAddr = 0;
        bool hex = false;
        std::string data;
        bool waiting = true;
        std::size_t repeats = 0;
        Answer answer;
        std::uint64_t order = 0; // its place in m_answered
    };
    void forgetOld(std::int64_t nowMs);

    std::map<std::string, Entry> m_entries;
    // Answered transactions in the order of their answers, with the time.
    struct Answered {
        std::int64_t ms;
        std::string transaction;
        std::uint64_t order;
    };
    std::deque<Answered> m_answered;
    std::uint64_t m_order = 0;
};

} // namespace nw::bridge
