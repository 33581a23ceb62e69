// Another program holds the registry's write lock for 8 s while a sweep of
// 3 000 nodes streams in over a real line (the simulator on a pty at 115200
// baud, the console's core on its loop thread). No report may be lost, the
// log says once that writing fails and once that it works again, and the
// loop keeps answering: a probe timer on the loop notes its longest stall,
// which the test prints (it asserts no wall time).

#include "CommManagerConsole.h"

#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

using namespace std::chrono_literals;
using nwconsole::Console;

namespace {

constexpr int kNodes = 3000;
constexpr int kProbeTimer = 90;
constexpr int kProbeMs = 5;

} // namespace

TEST(RegistryLockIntegration, ASweepUnderAnEightSecondLockLosesNothing) {
    nwtest::TempDir dir;
    const std::string ports = (dir.path() / "ports").string();
    const std::string registry = dir.file("Nodeward.mdb");
    std::filesystem::create_directories(ports);
    nwconsole::createRegistry(registry, 3);
    nwsim::CoordSim sim({"--nodes", std::to_string(kNodes), "--report-gap", "0"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);

    // The probe: how late the loop runs a timer that is due every 5 ms.
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    long long longestMs = 0;      // while the lock is held
    long long longestAfterMs = 0; // from its release until every kept write is in
    int phase = 0;                // 0 before the lock, 1 held, 2 released
    c.on([&] {
        c.frame->loop().setTimer(kProbeTimer, kProbeMs, [&] {
            const auto now = Clock::now();
            const long long late =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() -
                kProbeMs;
            if (phase == 1)
                longestMs = std::max(longestMs, late);
            else if (phase == 2)
                longestAfterMs = std::max(longestAfterMs, late);
            last = now;
        });
    });

    // The writer's lines, as they go to the log pane (which keeps only its
    // last 100 lines, and a sweep logs every read).
    std::vector<std::string> lines;
    c.on([&] {
        nw::RegistryWriter &w = c.frame->link().registry();
        w.onLog = [&lines, fwd = w.onLog](std::string_view t) {
            lines.emplace_back(t);
            fwd(t);
        };
    });
    c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
    ASSERT_TRUE(c.waitFor([&] { return c.frame->linkState().m_reportedSet.size() > 20; }, 30s))
        << "the sweep did not start";

    nw::CDbConnection other;
    ASSERT_GE(nw::sql::ConnectRegistry(other, registry), 0);
    ASSERT_EQ(other.Execute("begin exclusive"), 0) << other.LastError();
    c.on([&] {
        phase = 1;
        last = Clock::now();
    });
    std::this_thread::sleep_for(8s);
    const bool keptWhileLocked = c.on([&] {
        phase = 2;
        return c.frame->link().registry().Failing();
    });
    ASSERT_EQ(other.Execute("commit"), 0);
    other.Close();

    // Every node in the registry once the lock is gone, and in the list.
    EXPECT_TRUE(c.waitFor(
        [&] {
            return c.frame->linkState().m_reportedSet.size() == kNodes &&
                   !c.frame->link().registry().Failing();
        },
        60s));
    c.on([&] {
        phase = 0;
        c.frame->loop().killTimer(kProbeTimer);
    });
    EXPECT_TRUE(keptWhileLocked);
    EXPECT_EQ(c.devicesInRegistry(), kNodes);
    EXPECT_EQ(c.on([&] { return c.frame->devices().rowCount(); }), kNodes);
    c.on([&] {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("注册表写入失败(database is locked)，待写入", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("注册表写入已恢复，已补写", 0), 0u) << lines[1];
    });

    std::cout << "[ figure ] longest loop stall during the 8 s lock: " << longestMs
              << " ms; after it, while the kept writes go in: " << longestAfterMs << " ms\n";
    ::testing::Test::RecordProperty("longest_stall_ms", static_cast<int>(longestMs));
    ::testing::Test::RecordProperty("longest_stall_after_ms", static_cast<int>(longestAfterMs));
}
