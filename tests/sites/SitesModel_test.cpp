// The sites model: counts, devices, what the operator is told (and what is
// no news), and the send requests' one result each.

#include "sites/SitesModel.h"

#include <gtest/gtest.h>

using namespace nw::sites;

namespace {

const std::vector<Filter> kFilters = MakeFilters({"nw/+"});

Update msg(const std::string &topic, const std::string &payload, bool retained = false) {
    auto u = ParseMessage(kFilters, topic, payload, retained);
    EXPECT_TRUE(u) << topic << " " << payload;
    return u ? *u : Update{};
}

std::string network(int listed, int online, const char *ended) {
    return "{\"listed\":" + std::to_string(listed) + ",\"online\":" + std::to_string(online) +
           ",\"sweep\":\"done\",\"sweep_ended\":\"" + ended + "\"}";
}

std::string device(const char *mac, const char *name, bool online) {
    return std::string("{\"mac\":\"") + mac + "\",\"name\":\"" + name +
           "\",\"netaddr\":1,\"group\":\"A\",\"type\":2,\"online\":" + (online ? "true" : "false") +
           ",\"last_seen\":null}";
}

struct Fixture {
    SitesModel model;
    std::int64_t now = 1'000'000;
    Changes feed(std::vector<Update> batch) {
        Changes c;
        model.apply(std::move(batch), now, c);
        return c;
    }
    std::vector<std::string> lines(std::vector<Update> batch) {
        std::vector<std::string> out;
        for (const Alert &a : feed(std::move(batch)).alerts)
            out.push_back((a.bad ? "! " : "ok ") + a.line);
        return out;
    }
};

} // namespace

TEST(SitesModel, SitesDevicesAndTotals) {
    Fixture f;
    // Devices before the state: kept, but no site until bridge/state says so.
    Changes c = f.feed({msg("nw/a/device/M1", device("M1", "n1", true), true),
                        msg("nw/a/device/M2", device("M2", "n2", true), true),
                        msg("nw/a/device/M2/availability", "offline", true)});
    EXPECT_TRUE(f.model.sites().empty());
    EXPECT_EQ(c.devices.size(), 1u);
    c = f.feed({msg("nw/a/bridge/state", "online", true), msg("nw/b/bridge/state", "offline", true),
                msg("nw/b/network", network(10, 4, "t1"), true)});
    EXPECT_EQ(c.sites.size(), 2u);
    const Site *a = f.model.site("nw/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->listed(), 2); // no network topic yet: its device topics
    EXPECT_EQ(a->onlineCount(), 1);
    EXPECT_EQ(a->label(), "nw/a");
    const Totals t = f.model.totals();
    EXPECT_EQ(t.sites, 2);
    EXPECT_EQ(t.sitesOnline, 1);
    EXPECT_EQ(t.devices, 12);
    EXPECT_EQ(t.devicesOnline, 5);

    // Availability wins over the payload's flag; a cleared device goes.
    f.feed({msg("nw/a/device/M2/availability", "online")});
    EXPECT_EQ(a->onlineCount(), 2);
    c = f.feed({msg("nw/a/device/M1", "", true)});
    ASSERT_EQ(c.devices.at(a).size(), 1u);
    EXPECT_EQ(c.devices.at(a)[0].what, DeviceChange::Removed);
    EXPECT_EQ(c.devices.at(a)[0].device->info.mac, "M1"); // still readable in this batch
    EXPECT_EQ(a->devices.size(), 1u);
    EXPECT_EQ(a->onlineCount(), 1);
    // The same payload again changes nothing.
    EXPECT_TRUE(f.feed({msg("nw/a/device/M2", device("M2", "n2", true), true)}).empty());
    f.feed({msg("nw/a/bridge/info", R"({"site":"North","commands":true})", true)});
    EXPECT_EQ(SitesModel::Name(*a), "North (nw/a)");
    EXPECT_TRUE(a->commands());
    // A cleared state: no site any more.
    f.feed({msg("nw/b/bridge/state", "", true)});
    EXPECT_EQ(f.model.sites().size(), 1u);
}

TEST(SitesModel, ToldAboutChangesNotAboutWhatWasAlreadySo) {
    Fixture f;
    // What the broker holds on connecting is no news, however bad.
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "offline", true),
                         msg("nw/a/bridge/link", R"({"state":"lost"})", true),
                         msg("nw/a/network", network(100, 10, "t0"), true)})
                    .empty());
    EXPECT_EQ(f.lines({msg("nw/a/bridge/state", "online")}),
              std::vector<std::string>{"ok 站点 nw/a 恢复在线"});
    // Lost then reconnecting is one outage: one since-time, and its end is
    // told even though it began before we looked.
    const std::int64_t outage = f.model.site("nw/a")->linkSinceMs;
    f.now += 5000;
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/link", R"({"state":"reconnecting"})")}).empty());
    EXPECT_EQ(f.model.site("nw/a")->linkSinceMs, outage);
    EXPECT_EQ(f.lines({msg("nw/a/bridge/link", R"({"state":"entering"})"),
                       msg("nw/a/bridge/link", R"({"state":"managing"})")}),
              std::vector<std::string>{"ok 站点 nw/a 与协调器的连接已恢复"});
    // A flapping adapter: each good -> bad -> good is one pair, never a
    // line per retry.
    EXPECT_EQ(f.lines({msg("nw/a/bridge/link", R"({"state":"lost"})"),
                       msg("nw/a/bridge/link", R"({"state":"reconnecting"})"),
                       msg("nw/a/bridge/link", R"({"state":"lost"})"),
                       msg("nw/a/bridge/link", R"({"state":"reconnecting"})")}),
              std::vector<std::string>{"! 站点 nw/a 与协调器的连接中断"});
    EXPECT_EQ(f.lines({msg("nw/a/bridge/link", R"({"state":"managing"})")}),
              std::vector<std::string>{"ok 站点 nw/a 与协调器的连接已恢复"});
    // The last will: offline while it was online.
    f.now += 1000;
    EXPECT_EQ(f.lines({msg("nw/a/bridge/state", "offline", true)}),
              std::vector<std::string>{"! 站点 nw/a 离线"});
    EXPECT_EQ(f.model.site("nw/a")->stateSinceMs, f.now);
    // Retained again after a reconnection: the same state, nothing to say.
    f.model.connected();
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "offline", true)}).empty());
}

TEST(SitesModel, OnlineCountFallingByATenth) {
    struct Step {
        int online;
        const char *ended;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {100, "t0", {}},                                        // baseline on connecting
        {91, "t1", {}},                                         // 9 % less: no news
        {91, "t1", {}},                                         // the same sweep again
        {81, "t2", {"! 站点 nw/a 在线设备从 91 台降到 81 台"}}, // 11 %
        {70, "t3", {}},                                         // still down: said once
        {74, "t4", {}},                                         // not back yet (19 % below 91)
        {83, "t5", {"ok 站点 nw/a 在线设备回升到 83 台"}},      // within a tenth of 91
        {74, "t6", {"! 站点 nw/a 在线设备从 83 台降到 74 台"}},
    };
    Fixture f;
    f.feed({msg("nw/a/bridge/state", "online", true)});
    bool first = true;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.ended);
        EXPECT_EQ(f.lines({msg("nw/a/network", network(100, s.online, s.ended), first)}), s.lines);
        first = false;
    }
    // A sweep still running is no sweep's end.
    EXPECT_TRUE(f.lines({msg("nw/a/network",
                             R"({"listed":100,"online":0,"sweep":"running","sweep_ended":"t6"})")})
                    .empty());
}

TEST(SitesModel, EachRequestGetsOneOutcome) {
    using State = SendResult::State;
    Fixture f;
    std::string t1, t2, t3, t4;
    // Request times are the steady clock's (beginRequest, expire).
    const auto id1 = f.model.beginRequest("nw/a", 0, t1);
    const auto id2 = f.model.beginRequest("nw/a", 0, t2);
    const auto id3 = f.model.beginRequest("nw/b", 1000, t3);
    const auto id4 = f.model.beginRequest("nw/a", 1000, t4);
    EXPECT_NE(t1, t2);
    const auto answer = [](const std::string &t, const char *rest) {
        return std::string("{\"transaction\":\"") + t + "\"," + rest + "}";
    };
    // The right transaction from another site is not the answer.
    Changes c = f.feed({msg("nw/b/response/send", answer(t1, R"("status":"ok")"))});
    EXPECT_TRUE(c.results.empty());
    c = f.feed(
        {msg("nw/a/response/send", answer(t1, R"("status":"queued","place":1,"wait_ms":2100)")),
         msg("nw/a/response/send", answer(t1, R"("status":"ok")")),
         msg("nw/a/response/send", answer(t1, R"("status":"ok")")), // a duplicate
         msg("nw/a/response/send",
             answer(t2, R"("status":"error","code":"timeout","error":"协调器无应答")")),
         msg("nw/a/response/send", answer(t4, R"("status":"queued","place":2,"wait_ms":20000)"))});
    ASSERT_EQ(c.results.size(), 4u);
    EXPECT_EQ(c.results[0].id, id1);
    EXPECT_EQ(c.results[0].state, State::Queued);
    EXPECT_FALSE(c.results[0].final());
    EXPECT_EQ(c.results[0].text, "排队中：第 1 位，最长约 3 秒");
    EXPECT_EQ(c.results[1].id, id1);
    EXPECT_TRUE(c.results[1].ok);
    EXPECT_EQ(c.results[2].id, id2);
    EXPECT_EQ(c.results[2].state, State::Error);
    EXPECT_EQ(c.results[2].text, "协调器无应答");
    EXPECT_EQ(c.results[3].id, id4);

    // No answer: said once, after the request's time, the coordinator's reply
    // time and the margin; the one the site queued waits as long as the site
    // said, counted from the next look, plus the margin.
    const std::int64_t end = 1000 + kRequestTtlMs + kSiteReplyWaitMs + kAnswerMarginMs;
    c = {};
    f.model.expire(2000, c); // the queued one's wait starts here
    f.model.expire(end - 1, c);
    EXPECT_TRUE(c.results.empty());
    f.model.expire(end, c);
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].id, id3);
    EXPECT_TRUE(c.results[0].timedOut);
    EXPECT_EQ(c.results[0].text, "没有应答：结果未知");
    c = {};
    f.model.expire(2000 + 20000 + kAnswerMarginMs, c);
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].id, id4);
    EXPECT_EQ(f.model.pendingRequests(), 0u);

    // Their outcomes after all: shown as late, once each; a queued word is
    // no outcome.
    c = f.feed(
        {msg("nw/b/response/send", answer(t3, R"("status":"queued","place":1,"wait_ms":1)")),
         msg("nw/b/response/send", answer(t3, R"("status":"error","code":"expired","error":"")")),
         msg("nw/b/response/send", answer(t3, R"("status":"ok")")),
         msg("nw/a/response/send", answer(t4, R"("status":"ok")"))});
    ASSERT_EQ(c.results.size(), 2u);
    EXPECT_EQ(c.results[0].id, id3);
    EXPECT_TRUE(c.results[0].late);
    EXPECT_EQ(c.results[0].state, State::Expired);
    EXPECT_EQ(c.results[0].text, "迟到的应答：请求已过期限，未发送");
    EXPECT_EQ(c.results[1].id, id4);
    EXPECT_TRUE(c.results[1].late && c.results[1].ok);
}

// A site that goes offline cannot answer what it has: its requests end at
// once, others wait on; an outcome that still comes is shown as late.
TEST(SitesModel, RequestsOfASiteThatGoesOfflineEnd) {
    Fixture f;
    f.feed({msg("nw/a/bridge/state", "online", true), msg("nw/b/bridge/state", "online", true)});
    std::string ta, tb;
    const auto ida = f.model.beginRequest("nw/a", 0, ta);
    f.model.beginRequest("nw/b", 0, tb);
    Changes c = f.feed({msg("nw/a/bridge/state", "offline")});
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].id, ida);
    EXPECT_TRUE(c.results[0].timedOut);
    EXPECT_EQ(c.results[0].text, "站点已离线：结果未知");
    EXPECT_EQ(f.model.pendingRequests(), 1u);
    c = f.feed({msg("nw/a/response/send", "{\"transaction\":\"" + ta + "\",\"status\":\"ok\"}")});
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_TRUE(c.results[0].late);
}

// Whether the window may send to a site: only one that takes commands and
// is known to be online, while the window's own connection stands.
TEST(SitesModel, SendOnlyToASiteKnownOnline) {
    const char *info = R"({"site":"A","commands":true})";
    const struct {
        const char *name;
        const char *state;
        const char *info;
        bool lost;
        const char *blocked;
    } cases[] = {
        {"online, takes commands", "online", info, false, nullptr},
        {"takes no commands", "online", R"({"commands":false})", false, "此站点不接受发送数据请求"},
        {"offline", "offline", info, false, "站点离线，不能发送"},
        {"unknown: the connection is lost", "online", info, true,
         "站点状态未知，不能发送：与消息服务器的连接中断"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f;
        f.feed({msg("nw/a/bridge/state", k.state, true), msg("nw/a/bridge/info", k.info, true)});
        Changes c;
        if (k.lost)
            f.model.lost(f.now, c);
        const Site *s = f.model.site("nw/a");
        ASSERT_TRUE(s);
        const char *blocked = f.model.sendBlocked(*s);
        EXPECT_EQ(blocked ? std::string(blocked) : std::string(),
                  k.blocked ? std::string(k.blocked) : std::string());
        EXPECT_EQ(f.model.canSend(*s), k.blocked == nullptr);
    }
}

// After each connection the picture is the broker's: what the retained
// burst repeats stays, what it no longer holds goes, and until then (and
// while the connection is down) every site is unknown, not online.
TEST(SitesModel, ReconciledWithWhatTheBrokerStillHolds) {
    Fixture f;
    f.model.connected();
    f.feed({msg("nw/a/bridge/state", "online", true),
            msg("nw/a/bridge/link", R"({"state":"managing"})", true),
            msg("nw/a/network", network(3, 3, "t1"), true),
            msg("nw/a/device/M1", device("M1", "n1", true), true),
            msg("nw/a/device/M2", device("M2", "n2", true), true),
            msg("nw/a/device/M2/availability", "online", true),
            msg("nw/a/device/M3/availability", "online", true), // no device topic
            msg("nw/b/bridge/state", "online", true)});
    Changes c;
    f.model.reconciled(true, f.now, c);
    EXPECT_TRUE(c.empty()); // nothing lost, nothing to say
    EXPECT_EQ(f.model.totals().sitesOnline, 2);

    f.now += 1000;
    c = {};
    f.model.lost(f.now, c);
    ASSERT_EQ(c.alerts.size(), 1u);
    EXPECT_EQ(c.alerts[0].what, Alert::Connection);
    EXPECT_TRUE(c.alerts[0].bad);
    EXPECT_EQ(c.sites.size(), 2u);
    const Site *a = f.model.site("nw/a");
    EXPECT_TRUE(a->unknown());
    EXPECT_EQ(a->unknownSinceMs, f.now);
    Totals t = f.model.totals();
    EXPECT_EQ(t.sites, 2);
    EXPECT_EQ(t.sitesOnline, 0);
    EXPECT_EQ(t.devicesOnline, 0);
    c = {};
    f.model.lost(f.now + 10, c); // once
    EXPECT_TRUE(c.empty());

    // The broker came back without site b, device M1, M2's availability,
    // M3 and the network topic; a retained word of M2 is newer.
    f.model.connected();
    f.feed({msg("nw/a/bridge/state", "online", true),
            msg("nw/a/bridge/link", R"({"state":"managing"})", true),
            msg("nw/a/device/M2", device("M2", "n2-new", true), true)});
    EXPECT_TRUE(a->unknown()); // until the burst is over
    c = {};
    f.model.reconciled(true, f.now, c);
    EXPECT_FALSE(a->unknown());
    EXPECT_EQ(a->devices.size(), 1u);
    ASSERT_TRUE(a->devices.count("M2"));
    EXPECT_EQ(a->devices.at("M2").info.name, "n2-new");
    EXPECT_FALSE(a->devices.at("M2").availability);
    EXPECT_FALSE(a->network);
    EXPECT_EQ(a->link, "managing");
    EXPECT_FALSE(f.model.site("nw/b")->visible());
    EXPECT_EQ(f.model.sites().size(), 1u);
    std::size_t removed = 0;
    for (const DeviceChange &d : c.devices.at(a))
        removed += d.what == DeviceChange::Removed;
    EXPECT_EQ(removed, 2u);
    ASSERT_EQ(c.alerts.size(), 1u);
    EXPECT_FALSE(c.alerts[0].bad);
    EXPECT_EQ(c.alerts[0].what, Alert::Connection);
    t = f.model.totals();
    EXPECT_EQ(t.sites, 1);
    EXPECT_EQ(t.sitesOnline, 1);
    EXPECT_EQ(t.devices, 1);

    // A burst that lost messages on the way removes nothing.
    f.model.connected();
    c = {};
    f.model.reconciled(false, f.now, c);
    EXPECT_EQ(a->devices.size(), 1u);
    EXPECT_TRUE(a->visible());
}

TEST(SitesModel, OverallBudgetRefusesAndCounts) {
    Fixture f;
    std::vector<Update> batch;
    for (std::size_t i = 0; i < kMaxSites + 5; ++i)
        batch.push_back(msg("nw/s" + std::to_string(i) + "/bridge/state", "online", true));
    f.feed(std::move(batch));
    EXPECT_EQ(f.model.sites().size(), kMaxSites);
    const Refused r = f.model.takeRefused();
    EXPECT_EQ(r.sites, 5u);
    EXPECT_EQ(r.devices, 0u);
    EXPECT_TRUE(f.model.takeRefused().empty()); // counted once
}

// A link lost live comes back through reconnecting: the operator who was
// told it was lost is told it is back.
TEST(SitesModel, LinkBackThroughReconnecting) {
    Fixture f;
    f.feed({msg("nw/a/bridge/state", "online", true),
            msg("nw/a/bridge/link", R"({"state":"managing"})", true)});
    EXPECT_EQ(f.lines({msg("nw/a/bridge/link", R"({"state":"lost"})")}),
              std::vector<std::string>{"! 站点 nw/a 与协调器的连接中断"});
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/link", R"({"state":"reconnecting"})")}).empty());
    EXPECT_EQ(f.lines({msg("nw/a/bridge/link", R"({"state":"managing"})")}),
              std::vector<std::string>{"ok 站点 nw/a 与协调器的连接已恢复"});
    // Told once: managing again after that is no news.
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/link", R"({"state":"idle"})"),
                         msg("nw/a/bridge/link", R"({"state":"managing"})")})
                    .empty());
}
