/*
 * Tests a loop whose time moves when the test calls advance or a handler calls sleep, so timer
 * results can be checked to the millisecond. The thread that creates the loop acts as its loop
 * thread: it arms timers, posts work and runs both from inside advance, runPending or waitAndRun.
 * Other threads come in through send, which blocks them until the loop has run the work, the stop
 * token gives up or the loop is destroyed. Tests with a second thread wait until its work is
 * queued before they go on, which keeps their outcome independent of scheduling.
 */
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using nw::VirtualLoop;

namespace {

TEST(VirtualLoop, TimersFallingDueTogetherRunInArmingOrder) {
    VirtualLoop loop;
    std::vector<std::string> ran;
    auto log = [&](std::string what) { ran.push_back(what + "@" + std::to_string(loop.nowMs())); };
    loop.setTimer(2, 20, [&] { log("t2"); });
    loop.setTimer(1, 10, [&] { log("t1"); });
    loop.after(20, [&] { log("once"); });
    loop.setTimer(3, 5, [&] {
        log("t3");
        // Killing the timer from its own handler must stop it for good; with its period of 5 it
        // would otherwise fire again at 10, 15 and 20.
        loop.killTimer(3);
    });
    loop.advance(20);
    // Three timers are due at 20. t1 already ran at 10 and was due again, yet it keeps the place
    // of its first arming, after t2 and before the one-shot; ordering by the latest re-arm would
    // put it last.
    EXPECT_EQ(ran, (std::vector<std::string>{"t3@5", "t1@10", "t2@20", "t1@20", "once@20"}));
    EXPECT_EQ(loop.nowMs(), 20);
    EXPECT_FALSE(loop.isTimerActive(3));
}

TEST(VirtualLoop, WorkQueuedByATimerRunsBeforeTheNextTimer) {
    VirtualLoop loop;
    std::vector<std::string> ran;
    loop.setTimer(1, 10, [&] {
        ran.push_back("t1");
        // Both timers are due at 10, so the posted entry has to run between two timers of the same
        // instant.
        loop.post([&] { ran.push_back("posted"); });
    });
    loop.setTimer(2, 10, [&] { ran.push_back("t2"); });
    loop.advance(10);
    EXPECT_EQ(ran, (std::vector<std::string>{"t1", "posted", "t2"}));
}

TEST(VirtualLoop, RestartWithNewPeriodCountsFromTheRestart) {
    VirtualLoop loop;
    std::vector<std::int64_t> fired;
    loop.setTimer(7, 100, [&] { fired.push_back(loop.nowMs()); });
    loop.advance(60);
    // The restart happens at 60, so the firings are 60+30=90, then 120 and 150; the next, 180,
    // lies past 160. The old due time of 100 must not show up.
    loop.setTimer(7, 30, [&] { fired.push_back(loop.nowMs()); });
    EXPECT_EQ(loop.timerPeriod(7), 30);
    loop.advance(100); // to 160
    EXPECT_EQ(fired, (std::vector<std::int64_t>{90, 120, 150}));
    loop.killTimer(7);
    EXPECT_EQ(loop.timerPeriod(7), -1);
    loop.advance(100);
    EXPECT_EQ(fired.size(), 3u);
}

TEST(VirtualLoop, TimerDueDuringSleepFiresOnceAfterwards) {
    VirtualLoop loop;
    std::vector<std::int64_t> fired;
    loop.setTimer(1, 10, [&] { fired.push_back(loop.nowMs()); });
    loop.after(5, [&] { loop.sleep(50); }); // blocks the loop from 5 to 55
    // The target is fixed at 70 when advance is called, and the 50 slept by the handler count
    // towards it. Adding them on top would give firings up to 120.
    loop.advance(70);
    // Due at 10..50 while blocked: one firing at 55, then back on its grid.
    EXPECT_EQ(fired, (std::vector<std::int64_t>{55, 60, 70}));
}

TEST(VirtualLoop, SleepMovesTheClockWithoutRunningAnything) {
    VirtualLoop loop;
    bool ran = false;
    loop.after(10, [&] { ran = true; });
    loop.post([&] { ran = true; });
    loop.sleep(30);
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop.nowMs(), 30);
    // Advancing by nothing still runs the posted work and the timer that fell due at 10 during the
    // sleep.
    loop.advance(0);
    EXPECT_TRUE(ran);
}

TEST(VirtualLoop, WallClockIsSetAndMovesWithVirtualTime) {
    VirtualLoop loop;
    EXPECT_EQ(loop.wallMs(), 0); // the epoch until a test says otherwise
    loop.advance(500);
    constexpr std::int64_t kNoon = 1'797'163'200'000; // 2026-12-13T12:00:00Z
    loop.setWallMs(kNoon);
    EXPECT_EQ(loop.wallMs(), kNoon);
    EXPECT_EQ(loop.nowMs(), 500); // the monotonic clock is not moved by it

    // Handlers see the wall time of their due time, sleeps included.
    std::vector<std::int64_t> seen;
    loop.after(1000, [&] {
        seen.push_back(loop.wallMs());
        loop.sleep(250);
        seen.push_back(loop.wallMs());
    });
    loop.advance(2000);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{kNoon + 1000, kNoon + 1250}));
    // The 250 slept inside the handler are part of the 2000 advanced, not added to them.
    EXPECT_EQ(loop.wallMs(), kNoon + 2000);

    // Set back (a corrected date): wall time jumps, timers keep their grid.
    loop.setTimer(1, 100, [&] { seen.push_back(loop.wallMs()); });
    loop.setWallMs(kNoon - 60'000);
    loop.advance(100);
    EXPECT_EQ(seen.back(), kNoon - 60'000 + 100);
    // 500 + 2000 + 100: neither setWallMs call shows up in this sum.
    EXPECT_EQ(loop.nowMs(), 2600);

    // Readable from another thread, as a log stamp is.
    std::int64_t fromThread = 0;
    std::thread([&] { fromThread = loop.wallMs(); }).join();
    EXPECT_EQ(fromThread, kNoon - 60'000 + 100);
}

TEST(VirtualLoop, SendFromAnotherThreadBlocksUntilTheLoopRunsIt) {
    VirtualLoop loop;
    std::atomic<bool> returned{false};
    int value = 0;
    std::thread sender([&] {
        EXPECT_TRUE(loop.send([&] { value = 42; }));
        returned = true;
    });
    // Runs the sender's work on this thread. Joining before this call would deadlock, because send
    // does not return until its work has run.
    ASSERT_TRUE(loop.waitAndRun(10000));
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(value, 42);
}

TEST(VirtualLoop, SendAbandonedByStopTokenNeverRuns) {
    VirtualLoop loop;
    std::stop_source stop;
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread sender([&] { result = loop.send([&] { ran = true; }, stop.get_token()) ? 1 : 0; });
    // Makes sure the work is queued before the stop is requested, so that the stop meets a send
    // that is already waiting.
    ASSERT_TRUE(loop.waitForQueued(10000));
    stop.request_stop();
    sender.join();
    EXPECT_EQ(result, 0);
    // The abandoned entry must be gone from the queue: its lambda refers to the caller's locals,
    // which may no longer exist once send has returned.
    loop.runPending();
    EXPECT_FALSE(ran);
}

TEST(VirtualLoop, DestroyingTheLoopReleasesAWaitingSender) {
    auto loop = std::make_unique<VirtualLoop>();
    bool ran = false;
    std::atomic<int> result{-1};
    std::thread sender([&] { result = loop->send([&] { ran = true; }) ? 1 : 0; });
    // Without this wait the sender might call send on a loop that is already destroyed.
    ASSERT_TRUE(loop->waitForQueued(10000));
    loop.reset(); // returns only once the sender has left send()
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
}

TEST(VirtualLoop, SendOnTheLoopThreadRunsAtOnce) {
    VirtualLoop loop;
    int value = 0;
    // Nothing else runs this loop, so a send that queued its work here would wait for ever.
    EXPECT_TRUE(loop.send([&] { value = 1; }));
    EXPECT_EQ(value, 1);
}

TEST(VirtualLoop, WaitAndRunTimesOutWhenNothingComes) {
    VirtualLoop loop;
    EXPECT_FALSE(loop.waitAndRun(10));
}

} // namespace
