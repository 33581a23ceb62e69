// What the bridged cases rely on in Mosquitto itself: retained messages
// cross the bridge both ways, a centre restarted without its store gets the
// site's retained messages again from the bridge, and the bridge's own
// state topic on the centre says when the site broker is gone.

#include "support/BridgedBrokers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace std::chrono_literals;
using nwbroker::All;
using nwbroker::Last;
using nwbroker::Reader;

TEST(BridgedBrokers, RetainedCrossBothWaysAndComeBack) {
    nwtest::TempDir dir;
    nwbroker::BridgedBrokers b(dir.path());
    ASSERT_TRUE(b.waitBridged());
    {
        Reader site(b.site.port()), centre(b.centre.port());
        site.publish("nodewarden/s/bridge/state", "online", true);
        centre.publish("nodewarden/s/request/rebirth", "{}", true);
        ASSERT_TRUE(site.waitFor([](const Last &l, const All &) {
            return l.count("nodewarden/s/bridge/state") && l.count("nodewarden/s/request/rebirth");
        }));
        ASSERT_TRUE(centre.waitFor([](const Last &l, const All &) {
            return l.count("nodewarden/s/bridge/state") && l.count("nodewarden/s/request/rebirth");
        }));
    }
    // Retained, so a reader that comes later has them on either side.
    const auto holds = [](int port, const std::string &topic, const std::string &payload) {
        Reader r(port, 1, topic);
        return r.waitFor(
            [&](const Last &l, const All &) { return l.count(topic) && l.at(topic) == payload; });
    };
    EXPECT_TRUE(holds(b.centre.port(), "nodewarden/s/bridge/state", "online"));
    EXPECT_TRUE(holds(b.site.port(), "nodewarden/s/request/rebirth", "{}"));

    b.centre.stop(SIGKILL);
    b.centre.start();
    EXPECT_TRUE(holds(b.centre.port(), "nodewarden/s/bridge/state", "online"));
    EXPECT_TRUE(holds(b.centre.port(), b.stateTopic(), "1"));

    // Killed, the site broker leaves its last word on the centre: "0" on
    // the bridge's topic, and the site's own retained state as it was.
    b.site.stop(SIGKILL);
    EXPECT_TRUE(holds(b.centre.port(), b.stateTopic(), "0"));
    EXPECT_TRUE(holds(b.centre.port(), "nodewarden/s/bridge/state", "online"));
}
