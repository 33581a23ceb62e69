#include "platform/qt/QtLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

class QtLoopTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_gui";
            static char *argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

protected:
    // Runs Qt's loop until pred holds; false after ten seconds.
    template <class Pred> bool spinUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Runs Qt's loop for ms of the loop's own time.
    void spinFor(nw::QtLoop &loop, int ms) {
        QEventLoop ev;
        loop.after(ms, [&] { ev.quit(); });
        ev.exec();
    }
};

TEST_F(QtLoopTest, PostRunsInOrderOnTheLoop) {
    nw::QtLoop loop;
    std::vector<int> ran;
    loop.post([&] { ran.push_back(1); });
    loop.post([&] {
        ran.push_back(2);
        loop.post([&] { ran.push_back(4); });
    });
    loop.post([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(QtLoopTest, SendFromAnotherThreadBlocksUntilTheLoopRunsIt) {
    nw::QtLoop loop;
    std::atomic<bool> returned{false};
    bool onGui = false;
    std::thread sender([&] {
        EXPECT_TRUE(loop.send([&] { onGui = loop.onLoopThread(); }));
        returned = true;
    });
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    sender.join();
    EXPECT_TRUE(onGui);
    // On the loop thread it runs at once.
    int value = 0;
    EXPECT_TRUE(loop.send([&] { value = 7; }));
    EXPECT_EQ(value, 7);
}

TEST_F(QtLoopTest, SendAbandonedByItsStopTokenNeverRuns) {
    nw::QtLoop loop;
    std::stop_source stop;
    bool ran = false;
    auto result = std::async(std::launch::async,
                             [&] { return loop.send([&] { ran = true; }, stop.get_token()); });
    // The loop is not running: only the stop can release the sender.
    stop.request_stop();
    EXPECT_FALSE(result.get());
    spinFor(loop, 20);
    EXPECT_FALSE(ran);
}

TEST_F(QtLoopTest, DestroyingTheLoopReleasesAWaitingSender) {
    auto loop = std::make_unique<nw::QtLoop>();
    bool ran = false;
    auto result = std::async(std::launch::async, [&] { return loop->send([&] { ran = true; }); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loop->sendersWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(loop->sendersWaiting(), 1u);
    loop.reset();
    EXPECT_FALSE(result.get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(QtLoopTest, TimerRestartKillAndOneShot) {
    nw::QtLoop loop;
    int oldTicks = 0, ticks = 0, once = 0;
    loop.setTimer(4, 5, [&] { ++oldTicks; });
    // Restarted before it ever ran out: the 5 ms period is gone.
    loop.setTimer(4, 3600000, [&] { ++oldTicks; });
    loop.setTimer(5, 5, [&] {
        if (++ticks == 3)
            loop.killTimer(5); // from inside its own handler
    });
    loop.after(5, [&] { ++once; });
    EXPECT_TRUE(loop.isTimerActive(4));
    ASSERT_TRUE(spinUntil([&] { return ticks == 3 && once == 1; }));
    spinFor(loop, 30);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(oldTicks, 0);
    EXPECT_FALSE(loop.isTimerActive(5));
    loop.killTimer(4);
    EXPECT_FALSE(loop.isTimerActive(4));
}

TEST_F(QtLoopTest, SleepBlocksAndTheClockMoves) {
    nw::QtLoop loop;
    const auto t0 = loop.nowMs();
    bool ran = false;
    loop.post([&] { ran = true; });
    loop.sleep(30);
    EXPECT_FALSE(ran); // nothing runs while the GUI thread sleeps
    EXPECT_GE(loop.nowMs() - t0, 30);
    ASSERT_TRUE(spinUntil([&] { return ran; }));
}

TEST_F(QtLoopTest, WallClockIsTheSystemsDate) {
    nw::QtLoop loop;
    const std::int64_t before = nwtest::SystemMs();
    const std::int64_t wall = loop.wallMs();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, nwtest::SystemMs());
}

} // namespace
