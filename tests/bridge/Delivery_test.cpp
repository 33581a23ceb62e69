// What the bridge does with its queue and its connection attempts, without a
// broker: the back-off's delays and the count of messages dropped while the
// broker is away.

#include "bridge/Bridge.h"
#include "bridge/BridgeClient.h"
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

using namespace nw;
using namespace nw::bridge;

namespace {

TEST(Backoff, DoublesUntilAConnectionHeldAMinute) {
    const struct {
        const char *name;
        std::vector<std::int64_t> heldMs; // -1: the attempt failed outright
        std::vector<int> waits;
    } cases[] = {
        {"failures double to a minute",
         {-1, -1, -1, -1, -1, -1, -1, -1},
         {1, 2, 4, 8, 16, 32, 60, 60}},
        // Taken and dropped at once (another client with our id): no reset.
        {"short connections go on doubling", {-1, 200, 500, 3000, 59'999}, {1, 2, 4, 8, 16}},
        {"a connection that held starts again", {-1, -1, 60'000, -1}, {1, 2, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Backoff b;
        std::vector<int> waits;
        for (const std::int64_t held : c.heldMs) {
            if (held >= 0)
                b.ended(held);
            waits.push_back(b.next());
        }
        EXPECT_EQ(waits, c.waits);
    }
}

// Data frames the queue cannot keep while the broker is away are counted in
// the log, at most once a minute.
TEST(Bridge, DroppedFramesLoggedOnceAMinute) {
    VirtualLoop loop;
    std::vector<std::string> logs;
    BridgeConfig config;
    config.host = "127.0.0.1";
    config.port = 1;
    config.clientId = "drops";
    Bridge bridge(config, loop, [&](const std::string &line) { logs.push_back(line); });
    const auto frames = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            bridge.dataFrame("100", "x");
    };
    frames(BridgeClient::kMaxTransient);
    EXPECT_TRUE(logs.empty());
    // The first drop is said at once, the next ones a minute later together.
    frames(15);
    EXPECT_EQ(logs, (std::vector<std::string>{DroppedLog(1)}));
    loop.advance(kDroppedLogMs - 1);
    EXPECT_EQ(logs.size(), 1u);
    loop.advance(1);
    EXPECT_EQ(logs, (std::vector<std::string>{DroppedLog(1), DroppedLog(14)}));
    // Nothing more dropped: nothing more said.
    loop.advance(2 * kDroppedLogMs);
    EXPECT_EQ(logs.size(), 2u);
    frames(1);
    EXPECT_EQ(logs.back(), DroppedLog(1));
}

} // namespace
