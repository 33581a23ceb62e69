// What reaches the operator: a state has to hold before it is told, a flap
// is never told, a return only after its outage was, and many at once are
// one notification.

#include "sites/Alerts.h"

#include <gtest/gtest.h>

using namespace nw::sites;

namespace {

Alert alert(const std::string &base, bool bad, Alert::What what = Alert::State) {
    return {base, base + (bad ? " bad" : " good"), bad, what};
}

std::vector<std::string> due(AlertGate &g, std::int64_t now) {
    std::vector<Alert> out;
    g.due(now, out);
    std::vector<std::string> lines;
    for (const Alert &a : out)
        lines.push_back(a.line);
    return lines;
}

} // namespace

TEST(AlertGate, HoldsFlapsAndReturns) {
    using Lines = std::vector<std::string>;
    AlertGate g(10'000);
    // Offline for 9 s then back: never told.
    g.observe({alert("a", true)}, 0);
    EXPECT_EQ(g.nextDueMs(), 10'000);
    EXPECT_EQ(due(g, 9'000), Lines{});
    g.observe({alert("a", false)}, 9'000);
    EXPECT_EQ(due(g, 30'000), Lines{});
    EXPECT_FALSE(g.nextDueMs());

    // Offline for good: told once at 10 s; its link is another matter.
    g.observe({alert("a", true), alert("a", true, Alert::Link)}, 40'000);
    EXPECT_EQ(due(g, 49'999), Lines{});
    EXPECT_EQ(due(g, 50'000), (Lines{"a bad", "a bad"}));
    EXPECT_EQ(due(g, 90'000), Lines{});
    // Back, and a flap to bad inside the hold: the return is not told yet,
    // and the outage it came back to needs no second telling.
    g.observe({alert("a", false)}, 100'000);
    g.observe({alert("a", true)}, 105'000);
    EXPECT_EQ(due(g, 200'000), Lines{});
    g.observe({alert("a", false)}, 210'000);
    EXPECT_EQ(due(g, 220'000), Lines{"a good"});

    // Zero hold: at once.
    AlertGate now(0);
    now.observe({alert("b", false)}, 5);
    EXPECT_EQ(due(now, 5), Lines{"b good"});
}

TEST(AlertGate, ManyTogetherAreOneNotification) {
    std::vector<Alert> few{alert("a", true), alert("b", false)};
    std::vector<Notification> n = Notifications(few);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].body, "a bad");
    EXPECT_TRUE(n[0].urgent);
    EXPECT_FALSE(n[1].bad);

    std::vector<Alert> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(alert("s" + std::to_string(i), i != 7));
    many.push_back(alert("z", true));
    n = Notifications(many);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(n[0].bad);
    EXPECT_TRUE(n[0].urgent);
    EXPECT_EQ(n[0].body.substr(0, n[0].body.find('\n')), "200 条站点告警，1 条恢复");
    EXPECT_NE(n[0].body.find("s0 bad"), std::string::npos);
    EXPECT_EQ(n[0].body.find("s7 good"), std::string::npos); // the bad ones first
    EXPECT_NE(n[0].body.find("另有 196 条"), std::string::npos);
}
