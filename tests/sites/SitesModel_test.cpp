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
    // The offline site's last count (4 of 10) is not online now.
    EXPECT_EQ(t.devicesOnline, 1);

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
    // Each in the log too, whether or not its dialog is still open.
    ASSERT_EQ(c.logs.size(), 2u);
    EXPECT_EQ(c.logs[0], "站点 nw/b 迟到的应答：请求已过期限，未发送");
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
        bool back; // connected again, the retained burst not over
        const char *blocked;
    } cases[] = {
        {"online, takes commands", "online", info, false, false, nullptr},
        {"takes no commands", "online", R"({"commands":false})", false, false,
         "此站点不接受发送数据请求"},
        {"offline", "offline", info, false, false, "站点离线，不能发送"},
        {"unknown: the connection is lost", "online", info, true, false,
         "站点状态未知，不能发送：与消息服务器的连接中断"},
        {"unknown: connected again, not read back yet", "online", info, true, true,
         "站点状态未知，不能发送：正在与消息服务器核对"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f;
        f.feed({msg("nw/a/bridge/state", k.state, true), msg("nw/a/bridge/info", k.info, true)});
        Changes c;
        if (k.lost)
            f.model.lost(f.now, c);
        if (k.back)
            f.model.connected();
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
    EXPECT_EQ(f.model.totals().sitesOnline, 0); // unknown until the burst is over
    f.model.reconciled(true, f.now, c);
    // Nothing lost, nothing to say; the two rows are shown again as known.
    EXPECT_TRUE(c.alerts.empty());
    EXPECT_TRUE(c.devices.empty());
    EXPECT_EQ(c.sites.size(), 2u);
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
    // Bases named by a network topic alone, more than the budget: junk
    // that must not take the real sites' places.
    for (std::size_t i = 0; i < kMaxSites + 1; ++i)
        batch.push_back(msg("nw/junk" + std::to_string(i) + "/network", R"({"listed":1})", true));
    for (std::size_t i = 0; i < kMaxSites + 5; ++i)
        batch.push_back(msg("nw/s" + std::to_string(i) + "/bridge/state", "online", true));
    f.feed(std::move(batch));
    EXPECT_EQ(f.model.sites().size(), kMaxSites);
    const Refused r = f.model.takeRefused();
    EXPECT_EQ(r.sites, 5u + 1u);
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

// Liveness: a site is believed only while its bridge keeps speaking.
namespace {

std::string alive(std::int64_t birth, std::int64_t seq, int period, const std::string &time = "",
                  bool online = true) {
    return "{\"birth\":" + std::to_string(birth) + ",\"seq\":" + std::to_string(seq) +
           ",\"period\":" + std::to_string(period) + ",\"time\":\"" + time + "\",\"state\":\"" +
           (online ? "online" : "offline") + "\"}";
}

// 2026-12-14T10:00:00Z on the wall clock, at the fixture's loop time.
constexpr std::int64_t kWall = 1'797'242'400'000;

struct Live : Fixture {
    Live() { model.setWallClock(now, kWall); }
    std::vector<std::string> check() {
        Changes c;
        model.check(now, c);
        std::vector<std::string> out;
        for (const Alert &a : c.alerts)
            out.push_back((a.bad ? "! " : "ok ") + a.line);
        return out;
    }
    const Site &a() { return *model.site("nw/a"); }
};

} // namespace

// Silent for three periods: out of contact, told once, its devices out of
// every count; heard again: back, told once. An older program that never
// sent an alive is held to the default period on whatever it says.
TEST(SitesModelLiveness, SilentThreePeriodsIsNoContactThenBack) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> speak; // live, each time it speaks
        std::int64_t periodMs;
    };
    const Case cases[] = {
        {"alive every 1 s", {{"nw/a/bridge/alive", alive(7, 0, 1)}}, 1000},
        {"alive every 30 s", {{"nw/a/bridge/alive", alive(7, 0, 30)}}, 30'000},
        {"older program", {{"nw/a/network", network(2, 2, "t1")}}, 30'000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Live f;
        f.feed({msg("nw/a/bridge/state", "online", true),
                msg("nw/a/device/M1", device("M1", "n1", true), true),
                msg("nw/a/device/M2", device("M2", "n2", true), true)});
        const auto speak = [&](int seq) {
            std::vector<Update> b;
            for (const auto &[topic, payload] : k.speak) {
                std::string p = payload;
                if (topic.ends_with("alive"))
                    p = alive(7, seq, int(k.periodMs / 1000));
                b.push_back(msg(topic, p));
            }
            return f.lines(std::move(b));
        };
        EXPECT_TRUE(speak(1).empty());
        const std::int64_t last = f.now;
        f.now += k.periodMs * 3 - 1;
        EXPECT_TRUE(f.check().empty());
        EXPECT_EQ(f.a().shown(), Shown::Online);
        EXPECT_EQ(f.model.totals().devicesOnline, 2);
        f.now += 1;
        EXPECT_EQ(f.check(), std::vector<std::string>{"! 站点 nw/a 失联"});
        EXPECT_EQ(f.a().shown(), Shown::NoContact);
        ASSERT_TRUE(f.a().since());
        EXPECT_EQ(f.a().since()->ms, last); // when it was last heard
        EXPECT_FALSE(f.a().since()->atLeast);
        const Totals t = f.model.totals();
        EXPECT_EQ(t.sites, 1);
        EXPECT_EQ(t.sitesOnline, 0);
        EXPECT_EQ(t.devicesOnline, 0);
        EXPECT_FALSE(f.a().confirmed());
        // Once, however long it stays silent; its retained words change
        // nothing, a live "online" alone brings nothing back (an older
        // program's live word is all it has, so there it does).
        f.now += 100'000;
        EXPECT_TRUE(f.check().empty());
        f.model.connected();
        EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "online", true)}).empty());
        if (k.speak[0].first.ends_with("alive")) {
            EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "online")}).empty());
            EXPECT_EQ(f.a().shown(), Shown::NoContact);
        }
        EXPECT_EQ(speak(2), std::vector<std::string>{"ok 站点 nw/a 恢复联系"});
        EXPECT_EQ(f.a().shown(), Shown::Online);
        EXPECT_EQ(f.model.totals().devicesOnline, 2);
    }
}

// Births order what a site says: an older one is stale, the newest one's
// "offline" is its death, the will holds until the next alive, and only a
// newer alive brings a site back.
TEST(SitesModelLiveness, StaleBirthsAndLateWordsBringNoSiteBack) {
    Live f;
    f.feed({msg("nw/a/bridge/state", "online", true)});
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/alive", alive(200, 5, 30))}).empty());
    // A broker bridge forwards what it held while its link hung.
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/alive", alive(100, 9, 30, "", false))}).empty());
    EXPECT_EQ(f.a().alive->birth, 200);
    EXPECT_EQ(f.a().shown(), Shown::Online);
    // An earlier message of the newest birth, overtaken.
    f.feed({msg("nw/a/bridge/alive", alive(200, 6, 30))});
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/alive", alive(200, 4, 30, "", false))}).empty());
    EXPECT_EQ(f.a().shown(), Shown::Online);

    // The newest birth says goodbye: offline, since then.
    f.now += 1000;
    EXPECT_EQ(f.lines({msg("nw/a/bridge/alive", alive(200, 7, 30, "", false)),
                       msg("nw/a/bridge/state", "offline")}),
              std::vector<std::string>{"! 站点 nw/a 离线"});
    EXPECT_EQ(f.a().since()->ms, f.now);
    // A stale "online" forwarded late, and an older birth's alive: nothing.
    EXPECT_TRUE(
        f.lines({msg("nw/a/bridge/state", "online"), msg("nw/a/bridge/alive", alive(100, 10, 30))})
            .empty());
    EXPECT_EQ(f.a().shown(), Shown::Offline);
    // An offline site stays offline, not out of contact.
    f.now += 100'000;
    EXPECT_TRUE(f.check().empty());
    EXPECT_EQ(f.a().shown(), Shown::Offline);
    // A new run.
    EXPECT_EQ(
        f.lines({msg("nw/a/bridge/state", "online"), msg("nw/a/bridge/alive", alive(300, 0, 30))}),
        std::vector<std::string>{"ok 站点 nw/a 恢复在线"});

    // The will of a run that died: offline until the next alive, which
    // (a word of an older run after all) makes it online again.
    EXPECT_EQ(f.lines({msg("nw/a/bridge/state", "offline")}),
              std::vector<std::string>{"! 站点 nw/a 离线"});
    EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "online")}).empty());
    EXPECT_EQ(f.a().shown(), Shown::Offline);
    EXPECT_EQ(f.lines({msg("nw/a/bridge/alive", alive(300, 1, 30))}),
              std::vector<std::string>{"ok 站点 nw/a 恢复在线"});
}

// What came retained is dated by the site's own clock: a window connecting
// late sees how long a site has been silent, in either order of the burst,
// and the first thing known is no news.
TEST(SitesModelLiveness, RetainedAliveIsDatedByTheSitesClock) {
    struct Case {
        const char *name;
        std::string time;
        Shown shown;
        std::int64_t sinceAgoMs;
        bool atLeast;
    };
    const Case cases[] = {
        {"silent 100 s", "2026-12-14T09:58:20.000Z", Shown::NoContact, 100'000, false},
        {"offset", "2026-12-14T17:58:20+08:00", Shown::NoContact, 100'000, false},
        {"heard 10 s ago", "2026-12-14T09:59:50.000Z", Shown::Online, 10'000, false},
        {"site clock ahead", "2026-12-14T10:05:00Z", Shown::Online, 0, false},
        {"undated", "yesterday", Shown::Online, 0, true},
    };
    for (const Case &k : cases) {
        for (const bool aliveFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (aliveFirst ? ", alive first" : ", state first"));
            Live f;
            std::vector<Update> burst = {msg("nw/a/bridge/state", "online", true),
                                         msg("nw/a/bridge/alive", alive(7, 3, 30, k.time), true)};
            if (aliveFirst)
                std::swap(burst[0], burst[1]);
            EXPECT_TRUE(f.lines(std::move(burst)).empty());
            EXPECT_TRUE(f.check().empty());
            EXPECT_EQ(f.a().shown(), k.shown);
            EXPECT_EQ(f.a().heardMs, f.now - k.sinceAgoMs);
            EXPECT_EQ(f.a().heardExact, !k.atLeast);
        }
    }
    // Online now, out of contact three periods after the site's stamp.
    Live f;
    f.feed({msg("nw/a/bridge/alive", alive(7, 3, 30, "2026-12-14T09:59:50.000Z"), true)});
    f.now += 79'999;
    EXPECT_TRUE(f.check().empty());
    f.now += 1;
    EXPECT_EQ(f.check(), std::vector<std::string>{"! 站点 nw/a 失联"});
    // The wall clock set back an hour changes no duration.
    f.model.setWallClock(f.now, kWall - 3'600'000);
    EXPECT_EQ(f.a().since()->ms, f.now - 90'000);
}

// A window connecting meets a site's retained words in any order and in as
// many batches as the network splits them into: "online" before the alive
// that says how old it is must not show the site online, even for a moment.
// Unknown until the burst is over, then what the alive says, and no news.
TEST(SitesModelLiveness, SiteMetInTheBurstIsUnknownUntilItIsOver) {
    for (const auto &[time, after] : {std::pair{"2026-12-14T09:58:20.000Z", Shown::NoContact},
                                      std::pair{"2026-12-14T09:59:50.000Z", Shown::Online}}) {
        SCOPED_TRACE(time);
        Live f;
        f.model.connected();
        EXPECT_TRUE(f.lines({msg("nw/a/bridge/state", "online", true)}).empty());
        EXPECT_EQ(f.a().shown(), Shown::Unknown);
        EXPECT_EQ(f.model.totals().sitesOnline, 0);
        EXPECT_TRUE(f.lines({msg("nw/a/bridge/alive", alive(7, 3, 30, time), true)}).empty());
        EXPECT_TRUE(f.check().empty());
        EXPECT_EQ(f.a().shown(), Shown::Unknown);
        Changes c;
        f.model.reconciled(true, f.now, c);
        EXPECT_TRUE(c.alerts.empty());
        EXPECT_EQ(f.a().shown(), after);
        // A site first met live, after the burst, is what it says at once.
        f.feed({msg("nw/b/bridge/alive", alive(8, 0, 30))});
        EXPECT_EQ(f.model.site("nw/b")->shown(), Shown::Online);
    }
}

// Messages lost on the way (a live alive skipping numbers): the site is
// asked to publish everything again, at most once a minute per site and
// once a second overall; never for what came retained.
TEST(SitesModelLiveness, GapAsksForRebirthRateLimited) {
    Live f;
    const auto rebirths = [&](std::vector<Update> b) { return f.feed(std::move(b)).rebirths; };
    using V = std::vector<std::string>;
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 1, 30)),
                        msg("nw/a/bridge/alive", alive(7, 2, 30)),
                        msg("nw/b/bridge/alive", alive(8, 1, 30))}),
              V{});
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 5, 30))}), V{"nw/a"});
    f.now += 30'000;
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 8, 30))}), V{}); // within the minute
    // Overall: b's gap in the same second waits for its next one.
    f.now += 29'500;
    EXPECT_EQ(rebirths({msg("nw/b/bridge/alive", alive(8, 3, 30))}), V{"nw/b"});
    f.now += 500;
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 10, 30))}), V{});
    f.now += 1000;
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 12, 30))}), V{"nw/a"});
    // Retained (a reconnection's burst) or a new birth: no gap to speak of.
    f.now += 120'000;
    f.model.connected();
    EXPECT_EQ(rebirths({msg("nw/a/bridge/alive", alive(7, 20, 30), true),
                        msg("nw/b/bridge/alive", alive(9, 4, 30))}),
              V{});
}

// A site is a site once its bridge has spoken; device or network topics
// alone (a site's leftovers, or a publisher that is no bridge) make none.
TEST(SitesModelLiveness, ABridgeMustSpeakToMakeASite) {
    struct Case {
        const char *topic, *payload;
        bool visible;
        Shown shown;
    };
    const Case cases[] = {
        {"nw/a/network", R"({"listed":2,"online":2,"sweep":"done"})", false, Shown::None},
        {"nw/a/device/M1/availability", "online", false, Shown::None},
        {"nw/a/bridge/link", R"({"state":"managing"})", false, Shown::None},
        {"nw/a/bridge/info", R"({"site":"A"})", true, Shown::None},
        {"nw/a/bridge/state", "online", true, Shown::Online},
        {"nw/a/bridge/alive", R"({"birth":1,"seq":0,"period":30})", true, Shown::Online},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.topic);
        Live f;
        f.feed({msg("nw/a/device/M9", device("M9", "n", true), true), msg(k.topic, k.payload)});
        EXPECT_EQ(f.model.sites().size(), k.visible ? 1u : 0u);
        EXPECT_EQ(f.a().shown(), k.shown);
        EXPECT_EQ(f.model.totals().sites, k.visible ? 1 : 0);
        EXPECT_EQ(f.model.totals().sitesOnline, k.shown == Shown::Online ? 1 : 0);
    }
}

// Two programs on one base, each speaking at its period: the row follows
// the newest birth without flapping, one log line says so; when that one
// falls silent, the other is the site.
TEST(SitesModelLiveness, TwoProgramsOnOneBase) {
    Live f;
    std::vector<std::string> logs, lines;
    for (int i = 0; i < 6; ++i) {
        Changes c = f.feed({msg("nw/a/bridge/alive", alive(200, i, 30)),
                            msg("nw/a/bridge/alive", alive(100, 50 + i, 30))});
        logs.insert(logs.end(), c.logs.begin(), c.logs.end());
        for (const Alert &a : c.alerts)
            lines.push_back(a.line);
        EXPECT_EQ(f.a().alive->birth, 200);
        f.now += 30'000;
    }
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "站点 nw/a 的基础主题上有两个程序在发布（启动于 1970-01-01T00:00:00.200Z 和 "
              "1970-01-01T00:00:00.100Z）：只跟随较新的一个，请停掉另一个或改用别的基础主题");
    // A replayed queue of an older birth, all at once, is no program.
    Live g;
    g.feed({msg("nw/a/bridge/alive", alive(200, 0, 30))});
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(g.feed({msg("nw/a/bridge/alive", alive(100, i, 30))}).logs.empty());
    // The newest falls silent, the other keeps on: it is the site now.
    for (int i = 6; i < 10; ++i) {
        f.check();
        f.feed({msg("nw/a/bridge/alive", alive(100, 50 + i, 30))});
        f.now += 30'000;
    }
    EXPECT_EQ(f.a().alive->birth, 100);
    EXPECT_EQ(f.a().shown(), Shown::Online);
}

// While the window's own connection is down nothing is told of a site; what
// changed meanwhile (here: it fell silent) is told once it is reconciled.
TEST(SitesModelLiveness, SilenceDuringTheWindowsOwnOutageIsToldAfterIt) {
    Live f;
    f.feed({msg("nw/a/bridge/alive", alive(7, 1, 30))});
    Changes c;
    f.model.lost(f.now, c);
    f.now += 100'000;
    EXPECT_TRUE(f.check().empty());
    EXPECT_EQ(f.a().shown(), Shown::Unknown);
    f.model.connected();
    f.feed({msg("nw/a/bridge/alive", alive(7, 1, 30), true)}); // the same, retained
    c = {};
    f.model.reconciled(true, f.now, c);
    std::vector<std::string> lines;
    for (const Alert &a : c.alerts)
        lines.push_back((a.bad ? "! " : "ok ") + a.line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"! 站点 nw/a 失联", "ok 与站点消息服务器的连接已恢复"}));
    EXPECT_EQ(f.a().shown(), Shown::NoContact);
    EXPECT_EQ(f.a().since()->ms, f.now - 100'000);
}

// A site out of contact is sent nothing either: what it would do with a
// request is as unknown as whether it is there.
TEST(SitesModelLiveness, NoContactSendsNothing) {
    Live f;
    f.feed({msg("nw/a/bridge/state", "online", true),
            msg("nw/a/bridge/info", R"({"site":"A","commands":true})", true),
            msg("nw/a/bridge/alive", alive(7, 0, 1))});
    EXPECT_TRUE(f.model.canSend(f.a()));
    f.now += 3000;
    f.check();
    ASSERT_EQ(f.a().shown(), Shown::NoContact);
    EXPECT_EQ(std::string(f.model.sendBlocked(f.a())), "站点失联，不能发送");
}
