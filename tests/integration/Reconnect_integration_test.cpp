// A lost adapter end to end: the console's core on a loop thread with its
// real serial port, port map and registry file, the coordinator simulator on
// a pty whose "unplug" closes the master (the console's line hangs up, the
// device node goes, the ports folder's com3 link is removed) and whose
// "replug" makes a new pty under another path with com3 following it.
//
// How long the loss and the return take is printed, not asserted: a loaded
// machine is late. The core's tests check the timing on virtual time.

#include "CommManagerConsole.h"

#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <time.h>

using namespace std::chrono_literals;
using nwconsole::Console;
using Phase = nw::CommManager::Reconnect;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNodes = 10;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// How many times the console has written "AT+NWS" so far.
std::size_t sweepsSent(const std::vector<nwsim::TranscriptEntry> &transcript) {
    std::size_t n = 0;
    for (const auto &e : transcript)
        n += e.dir == "rx" && e.bytes.find("AT+NWS\r\n") != std::string::npos;
    return n;
}

class ReconnectIntegration : public ::testing::Test {
public:
    ReconnectIntegration() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
    }

    void enter(Console &c) {
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        ASSERT_TRUE(c.waitFor([&] { return c.frame->m_bCommandMode; })) << "no command mode";
    }
    // On the loop thread: kNodes rows in the list, each showing `state`.
    static bool allRows(Console &c, const std::string &state) {
        auto &list = c.frame->devices();
        if (list.rowCount() != kNodes)
            return false;
        for (int i = 0; i < list.rowCount(); ++i)
            if (list.cell(i, nw::COL_ONLINE) != state)
                return false;
        return true;
    }
    bool logHas(Console &c, const std::string &line) {
        return c.on([&] { return c.frame->log().text().find(line) != std::string::npos; });
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
};

} // namespace

// Unplugged and replugged three times in a row. Each time: the loss logged
// with the COM name and the device, every row offline in the list and the
// registry, the status text set, no box; then command mode again with a new
// sweep, every row online, the return logged. The first wait lasts ten
// seconds and costs next to no CPU.
TEST_F(ReconnectIntegration, UnplugAndReplugThreeTimes) {
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);
    ASSERT_TRUE(c.waitFor([&] { return allRows(c, nw::kOnlineText); }));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string device = std::filesystem::canonical(sim.path()).string();
        const auto pulled = Clock::now();
        sim.unplug();
        ASSERT_TRUE(c.waitFor([&] {
            return c.manager->ReconnectPhase() == Phase::Waiting && allRows(c, nw::kOfflineText);
        }));
        const double lossMs = msSince(pulled);
        EXPECT_TRUE(logHas(c, nw::manage::PortLostLog("COM3", device)));
        EXPECT_EQ(c.onlineInRegistry(), 0);
        EXPECT_EQ(c.on([&] { return c.manager->LinkStatusText(); }),
                  nw::manage::WaitingStatus("COM3"));
        EXPECT_FALSE(c.portOpen());
        EXPECT_TRUE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_EXIT_COMM_MANAGE); }));

        if (round == 0) {
            const double cpu0 = cpuSeconds();
            std::this_thread::sleep_for(10s);
            const double cpu = cpuSeconds() - cpu0;
            std::printf("[ figures  ] CPU over 10 s of waiting: %.1f ms\n", cpu * 1000);
            RecordProperty("wait_cpu_ms", static_cast<int>(cpu * 1000));
            EXPECT_LT(cpu, 0.3); // a loop that spun would take most of the ten seconds
            EXPECT_EQ(c.on([&] { return c.manager->ReconnectPhase(); }), Phase::Waiting);
        }

        const std::size_t sweeps = sweepsSent(sim.transcript());
        const auto plugged = Clock::now();
        sim.replug();
        ASSERT_TRUE(c.waitFor([&] { return c.frame->m_bCommandMode; }));
        const double commandModeMs = msSince(plugged);
        ASSERT_TRUE(sim.waitFor([&](auto &t) { return sweepsSent(t) > sweeps; }));
        const double sweepMs = msSince(plugged);
        ASSERT_TRUE(c.waitFor([&] { return allRows(c, nw::kOnlineText); }));
        const double onlineMs = msSince(plugged);
        EXPECT_EQ(c.onlineInRegistry(), kNodes);
        EXPECT_TRUE(logHas(
            c, nw::manage::PortBackLog("COM3", std::filesystem::canonical(sim.path()).string())));
        EXPECT_EQ(c.on([&] { return c.manager->LinkStatusText(); }), "");
        std::printf("[ figures  ] round %d: loss noticed %.0f ms; replug to command mode "
                    "%.0f ms, to sweep %.0f ms, to all rows online %.0f ms\n",
                    round, lossMs, commandModeMs, sweepMs, onlineMs);
    }
    EXPECT_TRUE(c.on([&] { return c.prompter.shown.empty(); }));
}

// Leaving while the adapter is out ends the wait: the adapter's return later
// opens nothing and sends nothing; the enter command works again.
TEST_F(ReconnectIntegration, LeaveWhileWaiting) {
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);
    ASSERT_TRUE(c.waitFor([&] { return allRows(c, nw::kOnlineText); }));
    sim.unplug();
    ASSERT_TRUE(c.waitFor([&] { return c.manager->ReconnectPhase() == Phase::Waiting; }));

    c.on([&] { c.frame->OnCommand(nw::ID_EXIT_COMM_MANAGE); });
    EXPECT_FALSE(c.on([&] { return c.frame->m_bManageRequested; }));
    EXPECT_EQ(c.on([&] { return c.manager->ReconnectPhase(); }), Phase::None);
    EXPECT_TRUE(c.on([&] { return c.frame->IsCommandEnabled(nw::ID_ENTER_COMM_MANAGE); }));

    sim.replug();
    std::this_thread::sleep_for(2s); // four looks' worth
    EXPECT_FALSE(c.portOpen());
    bool sentAfterReplug = false, replugged = false;
    for (const auto &e : sim.transcript()) {
        replugged = replugged || (e.dir == "ev" && e.bytes.starts_with("replug"));
        sentAfterReplug = sentAfterReplug || (replugged && e.dir == "rx");
    }
    EXPECT_FALSE(sentAfterReplug);

    enter(c);
    ASSERT_TRUE(c.waitFor([&] { return allRows(c, nw::kOnlineText); }));
    EXPECT_TRUE(c.on([&] { return c.prompter.shown.empty(); }));
}
