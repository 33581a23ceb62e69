#include "platform/ThreadLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using nw::ThreadLoop;

namespace {

// Runs fn on the loop and waits for it (the loop thread owns timers).
void onLoop(ThreadLoop &loop, std::function<void()> fn) {
    ASSERT_TRUE(loop.send(std::move(fn)));
}

TEST(ThreadLoop, TimersFallingDueTogetherRunInArmingOrder) {
    ThreadLoop loop;
    std::vector<std::string> ran; // loop thread only until quit
    std::promise<void> done;
    loop.post([&] {
        // Both armed within one handler, so both fall due at the same instant.
        loop.after(30, [&] { ran.push_back("b"); });
        loop.setTimer(1, 30, [&] {
            ran.push_back("a");
            loop.killTimer(1);
        });
        loop.after(30, [&] { ran.push_back("c"); });
        loop.after(60, [&] { done.set_value(); });
    });
    loop.start();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    onLoop(loop, [&] { EXPECT_EQ(ran, (std::vector<std::string>{"b", "a", "c"})); });
}

TEST(ThreadLoop, RestartWithNewPeriodReplacesTheOldOne) {
    ThreadLoop loop;
    loop.start();
    std::atomic<int> oldFired{0};
    std::promise<void> newFired;
    onLoop(loop, [&] {
        loop.setTimer(3, 10, [&] { ++oldFired; });
        // Restarted in the same handler: the 10 ms period never runs out.
        loop.setTimer(3, 40, [&] {
            loop.killTimer(3);
            newFired.set_value();
        });
    });
    ASSERT_EQ(newFired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(oldFired, 0);
    onLoop(loop, [&] { EXPECT_FALSE(loop.isTimerActive(3)); });
}

TEST(ThreadLoop, SendFromAnotherThreadRunsOnTheLoopThread) {
    ThreadLoop loop;
    loop.start();
    std::thread::id ranOn;
    std::thread sender(
        [&] { EXPECT_TRUE(loop.send([&] { ranOn = std::this_thread::get_id(); })); });
    sender.join();
    std::thread::id loopId;
    onLoop(loop, [&] {
        loopId = std::this_thread::get_id();
        EXPECT_TRUE(loop.onLoopThread());
        // On the loop thread send runs at once instead of queueing behind us.
        bool inline_ = false;
        EXPECT_TRUE(loop.send([&] { inline_ = true; }));
        EXPECT_TRUE(inline_);
    });
    EXPECT_EQ(ranOn, loopId);
    EXPECT_FALSE(loop.onLoopThread());
}

TEST(ThreadLoop, SendAbandonedWhileTheLoopIsBusy) {
    ThreadLoop loop;
    loop.start();
    std::promise<void> release;
    std::promise<void> busy;
    loop.post([&] {
        busy.set_value();
        release.get_future().wait();
    });
    busy.get_future().wait();
    std::stop_source stop;
    std::atomic<bool> ran{false};
    auto result = std::async(std::launch::async,
                             [&] { return loop.send([&] { ran = true; }, stop.get_token()); });
    stop.request_stop();
    EXPECT_FALSE(result.get());
    release.set_value();
    onLoop(loop, [] {}); // everything queued before this has run (or was dropped)
    EXPECT_FALSE(ran);
}

TEST(ThreadLoop, WallClockIsTheSystemsDate) {
    ThreadLoop loop;
    const std::int64_t before = nwtest::SystemMs();
    const std::int64_t wall = loop.wallMs();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, nwtest::SystemMs());
}

TEST(ThreadLoop, QuitEndsRunOnTheCallersThread) {
    ThreadLoop loop;
    int ticks = 0;
    loop.setTimer(1, 1, [&] {
        if (++ticks == 3)
            loop.quit();
    });
    loop.run();
    EXPECT_EQ(ticks, 3);
}

} // namespace
