// The management state end to end: the console's core on a loop thread with
// its real serial port and registry file, the coordinator simulator on a
// pty. The two-minute link check and the 68-second end of sweep are run by
// calling their timer handler rather than by waiting for them.

#include "CommManagerConsole.h"

#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using nwconsole::Console;

namespace {

// When the console wrote the given bytes, from the simulator's transcript.
std::vector<nwsim::TranscriptEntry> sent(const nwsim::CoordSim &sim, const std::string &bytes) {
    std::vector<nwsim::TranscriptEntry> out;
    for (auto &e : sim.transcript())
        if (e.dir == "rx" && e.bytes == bytes)
            out.push_back(e);
    return out;
}

class CommManagerIntegration : public ::testing::Test {
public:
    CommManagerIntegration() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
    }

    std::string rowState(Console &c, const std::string &mac) {
        return c.on([&] {
            auto &list = c.frame->devices();
            for (int i = 0; i < list.rowCount(); ++i)
                if (list.cell(i, nw::COL_MAC) == mac)
                    return list.cell(i, nw::COL_ONLINE);
            return std::string("(no row)");
        });
    }
    void enter(Console &c) {
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        ASSERT_TRUE(c.waitFor([&] { return c.frame->m_bCommandMode; })) << "no command mode";
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
};

} // namespace

TEST_F(CommManagerIntegration, EnterSweepMarkOfflineAndLeave) {
    nwsim::CoordSim sim({"--nodes", "50", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);

    // The escape on the line: four "+++" 150, 200, 200 ms apart, then the
    // first sweep.
    ASSERT_TRUE(sim.waitFor(
        [](auto &t) { return nwsim::joined(t, "rx").find("AT+NWS\r\n") != std::string::npos; }));
    auto escapes = sent(sim, "+++");
    ASSERT_GE(escapes.size(), 4u);
    // The times are the simulator's reads: a loaded machine writes late,
    // never early, but it may also read the earlier escape late, which makes
    // a gap look shorter than it was on the line. (The exact gaps are the
    // unit tests' business, on virtual time.)
    const long long gaps[] = {150, 200, 200};
    for (int i = 0; i < 3; ++i) {
        const long long gap = escapes[i + 1].ms - escapes[i].ms;
        EXPECT_GE(gap, gaps[i] - 50) << i;
        EXPECT_LE(gap, gaps[i] + 250) << i;
    }
    EXPECT_FALSE(c.on([&] { return c.manager->CanQueryAll(); }));

    // 50 reports: 50 rows online in the list and in the registry.
    ASSERT_TRUE(c.waitFor([&] {
        auto &list = c.frame->devices();
        if (list.rowCount() != 50)
            return false;
        for (int i = 0; i < 50; ++i)
            if (list.cell(i, nw::COL_ONLINE) != nw::kOnlineText)
                return false;
        return true;
    })) << "rows: "
        << c.on([&] { return c.frame->devices().rowCount(); });
    EXPECT_EQ(c.onlineInRegistry(), 50);

    // Three nodes drop off the network; the next sweep (timer 8's handler)
    // hears 47, and its end marks the three "离线".
    std::vector<std::string> dropped;
    for (const auto &n : sim.nodes())
        if (n.type != 0 && dropped.size() < 3)
            dropped.push_back(n.mac);
    for (const auto &mac : dropped)
        ASSERT_EQ(sim.command("node offline " + mac), "ok");
    c.on([&] { c.manager->OnTimer(nw::TIMER_SWEEP); });
    ASSERT_TRUE(c.waitFor([&] { return c.frame->linkState().m_reportedSet.size() == 47; }));
    std::this_thread::sleep_for(300ms); // nothing more is coming
    // The sweep's time is up; the marking comes once the line has been
    // quiet for 2 s.
    c.on([&] { c.manager->OnTimer(nw::TIMER_SWEEP_END); });
    ASSERT_TRUE(c.waitFor([&] { return c.frame->IsCommandEnabled(nw::ID_QUERY_ALL); }));
    for (const auto &mac : dropped)
        EXPECT_EQ(rowState(c, mac), nw::kOfflineText) << mac;
    int online = c.on([&] {
        int n = 0;
        auto &list = c.frame->devices();
        for (int i = 0; i < list.rowCount(); ++i)
            n += list.cell(i, nw::COL_ONLINE) == nw::kOnlineText;
        return n;
    });
    EXPECT_EQ(online, 47);
    EXPECT_TRUE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_QUERY_ALL); }));

    // Leave: every device offline in the registry at once, the port closed
    // once the coordinator says "OK".
    c.on([&] { c.frame->OnCommand(nw::ID_EXIT_COMM_MANAGE); });
    EXPECT_EQ(c.onlineInRegistry(), 0);
    EXPECT_EQ(c.devicesInRegistry(), 50);
    ASSERT_TRUE(c.waitFor([&] { return !c.frame->serial().IsOpen(); }, 10s));
    EXPECT_EQ(sent(sim, "AT+ESC\r\n").size(), 1u);
    EXPECT_TRUE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_ENTER_COMM_MANAGE); }));
    EXPECT_FALSE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_EXIT_COMM_MANAGE); }));
    EXPECT_TRUE(c.on([&] { return c.prompter.shown.empty(); }));
}

// The coordinator goes silent with its adapter still plugged in (no
// hang-up): nothing tells the console but the link check, which says so
// once; the state is left, and entered again once the module answers.
TEST_F(CommManagerIntegration, SilentCoordinatorInCommandMode) {
    nwsim::CoordSim sim({"--nodes", "10", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);
    ASSERT_TRUE(c.waitFor([&] { return c.frame->devices().rowCount() == 10; }));

    ASSERT_EQ(sim.command("silent on"), "ok");
    // A check right after the sweep's reports would be skipped: they show the
    // coordinator answering.
    std::this_thread::sleep_for(std::chrono::milliseconds(nw::manage::kLinkCheckQuietMs));
    c.on([&] { c.manager->OnTimer(nw::TIMER_LINK_CHECK); });
    ASSERT_TRUE(c.waitFor([&] { return !c.prompter.shown.empty(); }, 15s));
    std::this_thread::sleep_for(500ms);
    auto shown = c.on([&] { return c.prompter.shown; });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, nw::manage::kLinkLost);
    EXPECT_FALSE(c.on([&] { return c.frame->loop().isTimerActive(nw::TIMER_LINK_CHECK); }));
    EXPECT_TRUE(c.on([&] { return c.frame->m_bCommandMode; }));

    c.on([&] { c.frame->OnCommand(nw::ID_EXIT_COMM_MANAGE); });
    EXPECT_EQ(c.onlineInRegistry(), 0);
    std::this_thread::sleep_for(3500ms); // the leave's wait runs out
    EXPECT_TRUE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_ENTER_COMM_MANAGE); }));
    EXPECT_TRUE(c.portOpen()); // no "OK": left open

    ASSERT_EQ(sim.command("silent off"), "ok");
    enter(c);
    ASSERT_TRUE(c.waitFor([&] {
        auto &list = c.frame->devices();
        for (int i = 0; i < list.rowCount(); ++i)
            if (list.cell(i, nw::COL_ONLINE) != nw::kOnlineText)
                return false;
        return list.rowCount() == 10;
    }));
    EXPECT_EQ(c.onlineInRegistry(), 10);
}
