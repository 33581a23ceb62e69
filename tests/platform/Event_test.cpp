#include "platform/Event.h"
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct EventTest : ::testing::Test {
    nw::VirtualLoop loop;
    nw::Event event{loop};
    std::vector<std::pair<bool, std::int64_t>> answers;
    void wait(int timeoutMs) {
        event.waitAsync(timeoutMs, [this](bool s) { answers.emplace_back(s, loop.nowMs()); });
    }
};

TEST_F(EventTest, PulseReleasesTheCurrentWaitersOnly) {
    wait(1000);
    wait(-1);
    EXPECT_EQ(event.waiting(), 2u);
    event.set();
    event.reset();
    EXPECT_EQ(event.waiting(), 0u);
    loop.runPending();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, std::int64_t>>{{true, 0}, {true, 0}}));
    // A later waiter is not released by the past pulse, and the released
    // waiter's time-out does not answer twice.
    wait(500);
    loop.advance(2000);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], std::make_pair(false, std::int64_t{500}));
}

TEST_F(EventTest, TimesOutAfterItsLimit) {
    wait(300);
    loop.advance(299);
    EXPECT_TRUE(answers.empty());
    loop.advance(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(false, std::int64_t{300}));
    EXPECT_EQ(event.waiting(), 0u);
    event.set(); // nobody left to release
    loop.runPending();
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(EventTest, AlreadySetAnswersAtOnceButPosted) {
    event.set();
    EXPECT_TRUE(event.isSet());
    wait(0);
    EXPECT_TRUE(answers.empty()); // posted, not called from inside waitAsync
    loop.runPending();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, std::int64_t>>{{true, 0}}));
    event.reset();
    EXPECT_FALSE(event.isSet());
}

TEST(Event, WaiterOutlivedByItsTimeoutAfterTheEventIsGone) {
    nw::VirtualLoop loop;
    bool answered = false;
    {
        nw::Event event(loop);
        event.waitAsync(100, [&](bool) { answered = true; });
    }
    loop.advance(200);
    EXPECT_FALSE(answered);
}

} // namespace
