// The bridge's memory of the requests it took: what a request that comes
// again with the same transaction gets, over the memory's time and size.

#include "bridge/TakenRequests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using nw::bridge::TakenRequests;
using nw::bus::Answer;
using nw::bus::Refused;
using nw::bus::SendRequest;
using Seen = TakenRequests::Seen;

namespace {

SendRequest req(std::string tx, std::uint16_t addr = 4660, std::string data = "on",
                bool hex = false) {
    SendRequest r;
    r.transaction = std::move(tx);
    r.netAddr = addr;
    r.data = std::move(data);
    r.hex = hex;
    return r;
}

constexpr std::int64_t kKeep = TakenRequests::kKeepMs;

TEST(TakenRequests, WhatARepeatGets) {
    const Answer ok{};
    const Answer timeout = Refused(nw::bus::kCodeTimeout, "t");
    const Answer error = Refused(nw::bus::kCodeCoordinatorError, "e");
    const struct {
        const char *name;
        std::optional<Answer> first; // the first's answer (none: still waiting)
        std::int64_t repeatAfterMs;  // from the first's answer
        SendRequest repeat;
        Seen seen;
        const char *code; // of the answer the repeat gets, when it gets one now
    } cases[] = {
        {"while the first waits", std::nullopt, 0, req("\"a\""), Seen::Waiting, ""},
        {"answered ok", ok, 1000, req("\"a\""), Seen::Answered, ""},
        {"answered error", error, 1000, req("\"a\""), Seen::Answered, "coordinator_error"},
        // The frame went out; whether it arrived is unknown: not sent again.
        {"answered timeout", timeout, 1000, req("\"a\""), Seen::Answered, "timeout"},
        {"just before the memory's time", ok, kKeep - 1, req("\"a\""), Seen::Answered, ""},
        {"at the memory's time", ok, kKeep, req("\"a\""), Seen::New, ""},
        // Nothing went out: the same request may be tried again.
        {"answered busy", Refused(nw::bus::kCodeBusy, "b"), 0, req("\"a\""), Seen::New, ""},
        {"answered not managing", Refused(nw::bus::kCodeNotManaging, "n"), 0, req("\"a\""),
         Seen::New, ""},
        {"refused by the dialog's rules", Refused(nw::bus::kCodeTooLarge, "l"), 0, req("\"a\""),
         Seen::New, ""},
        // The transaction as written: a number is not the string of its digits.
        {"1 after \"1\"", ok, 0, req("1"), Seen::New, ""},
        {"another address", ok, 0, req("\"a\"", 4661), Seen::Reused, "transaction_reused"},
        {"other data", ok, 0, req("\"a\"", 4660, "off"), Seen::Reused, "transaction_reused"},
        {"the same bytes as hex", ok, 0, req("\"a\"", 4660, "6F 6E", true), Seen::Reused,
         "transaction_reused"},
        {"another request while the first waits", std::nullopt, 0, req("\"a\"", 1), Seen::Reused,
         "transaction_reused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TakenRequests taken;
        const SendRequest first = c.repeat.transaction == "1" ? req("\"1\"") : req("\"a\"");
        ASSERT_EQ(taken.take(first, 5000).seen, Seen::New);
        std::int64_t at = 5000;
        if (c.first) {
            at = 6000;
            EXPECT_EQ(taken.answered(first.transaction, *c.first, at), 0u);
        }
        const auto look = taken.take(c.repeat, at + c.repeatAfterMs);
        EXPECT_EQ(look.seen, c.seen);
        if (c.seen == Seen::Answered || c.seen == Seen::Reused) {
            EXPECT_EQ(look.answer.code, c.code);
        }
        if (c.seen == Seen::Reused) {
            EXPECT_FALSE(look.answer.error.empty());
        }
    }
}

// Repeats that came while the first waited are answered with it, however
// many; the first's memory outlives them.
TEST(TakenRequests, RepeatsWaitingForTheFirst) {
    TakenRequests taken;
    ASSERT_EQ(taken.take(req("7"), 0).seen, Seen::New);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(taken.take(req("7"), 100 + i).seen, Seen::Waiting);
    // A waiting request is never forgotten, however long it waits.
    EXPECT_EQ(taken.take(req("7"), 3 * kKeep).seen, Seen::Waiting);
    EXPECT_EQ(taken.answered("7", {}, 3 * kKeep), 4u);
    EXPECT_EQ(taken.take(req("7"), 3 * kKeep + 1).seen, Seen::Answered);
    EXPECT_EQ(taken.answered("7", {}, 3 * kKeep + 2), 0u); // answered once only
    EXPECT_EQ(taken.answered("unknown", {}, 0), 0u);
}

// Beyond kCapacity answered requests the oldest is forgotten first; the
// waiting ones are not counted against it.
TEST(TakenRequests, OldestForgottenFirst) {
    TakenRequests taken;
    ASSERT_EQ(taken.take(req("\"waiting\""), 0).seen, Seen::New);
    for (std::size_t i = 0; i <= TakenRequests::kCapacity; ++i) {
        const std::string tx = std::to_string(i);
        ASSERT_EQ(taken.take(req(tx), 1).seen, Seen::New);
        taken.answered(tx, {}, 2);
    }
    EXPECT_EQ(taken.size(), TakenRequests::kCapacity + 1);
    EXPECT_EQ(taken.take(req("0"), 3).seen, Seen::New); // forgotten: taken again
    EXPECT_EQ(taken.take(req("1"), 3).seen, Seen::Answered);
    EXPECT_EQ(taken.take(req("\"waiting\""), 3).seen, Seen::Waiting);
}

} // namespace
