// Status reports over a real line: the coordinator simulator on a pty, the
// console's CSerial with its reader thread, the dispatcher on a loop thread,
// a registry file and the device list's rows. "AT+NWS" for N nodes must land
// N rows in both, each with the node's own values, with no report lost when
// the coordinator streams them back to back and reads cut them anywhere.

#include "console/DeviceList.h"
#include "link/CommLink.h"
#include "link/Commands.h"
#include "link/LinkHost.h"
#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/ThreadLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "support/TestSupport.h"
#include "tests/support/LoopCall.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The main window's share of the link: log lines, the device list's rows,
// the reload from the registry for the current group.
class ListHost : public nw::LinkHost {
public:
    explicit ListHost(nw::CDbConnection &db) : m_db(db) {}
    nw::DeviceList list;
    std::vector<std::string> log;

    void AppendLog(std::string_view text) override { log.emplace_back(text); }
    int UpdateFromReport(const nw::DeviceRecord &r, int mode) override {
        return list.UpdateFromReport(r, mode);
    }
    int MarkOffline(const std::string &mac, const std::string &net, int mode) override {
        return list.MarkOffline(mac, net, mode);
    }
    void MarkByReportedSet(const std::map<std::string, int> &set) override {
        list.MarkByReportedSet(set);
    }
    void ReloadDeviceList() override { list.Reload(nw::sql::SelectDevices(m_db), "车间"); }
    // As the main window does it here, where every device reported is new
    // and in "未知": its row as the registry holds it, added at the end,
    // instead of a whole reload per new device.
    void ReportStored(const nw::DeviceRecord &r, int found, long, bool) override {
        if (found != nw::DeviceList::kNotFound)
            return;
        for (const nw::DeviceRecord &stored : nw::sql::SelectDevice(m_db, r.strIEEEAddr))
            list.AddDevice(stored);
        list.UpdateFromReport(r, 1);
    }
    void SelectFirstGroup() override {}

private:
    nw::CDbConnection &m_db;
};

class LinkSweep : public ::testing::Test {
public:
    // Runs fn on the loop thread and returns its result.
    template <class F> auto on(F fn) { return nwtest::runOn(loop, fn); }
    template <class P> bool waitFor(P pred, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!on(pred)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    LinkSweep() { std::filesystem::create_directories(ports); }
    ~LinkSweep() override {
        if (!m_started)
            return;
        on([this] {
            serial->Close();
            link.reset();
            db.Close();
        });
        loop.quit();
    }

    // The console's side, on the loop thread: registry, port COM3, dispatcher.
    void start() {
        loop.start();
        m_started = true;
        on([this] {
            ASSERT_EQ(nw::sql::CreateRegistry(db, registry), 0) << db.LastError();
            link = std::make_unique<nw::CommLink>(loop, *serial, db, host);
            serial->SetOwner(link.get());
            ASSERT_NE(serial->Open(3, 115200, 8, nw::NOPARITY, nw::ONESTOPBIT), 0);
        });
    }

    // Escape into command mode, then ask every node.
    void sweep(nwsim::CoordSim &sim) {
        on([this] { serial->PurgeAndWrite(nw::cmd::kEscape.data(), 3); });
        ASSERT_TRUE(sim.waitFor([](auto &t) {
            for (auto &e : t)
                if (e.dir == "ev" && e.bytes == "command-mode")
                    return true;
            return false;
        })) << "no command mode";
        on([this] {
            link->state().beginCommand(nw::CMD_QUERY_ALL);
            EXPECT_TRUE(link->SendCommand(nw::cmd::kQueryAll));
        });
    }

    // Every node of the simulator has its own row, online, in the registry
    // and in the list, and was heard from once.
    void expectEveryNode(nwsim::CoordSim &sim) {
        const auto nodes = sim.nodes();
        auto rows = on([this] {
            std::map<std::string, nw::DeviceRecord> m;
            for (auto &r : nw::sql::SelectDevices(db))
                m[r.strIEEEAddr] = r;
            return m;
        });
        ASSERT_EQ(rows.size(), nodes.size());
        for (const auto &n : nodes) {
            const auto it = rows.find(n.mac);
            ASSERT_NE(it, rows.end()) << n.mac;
            EXPECT_EQ(it->second.strNetAddr, std::to_string(n.netAddr)) << n.mac;
            EXPECT_EQ(it->second.nNodeType, n.type) << n.mac;
            EXPECT_EQ(it->second.nOnlineFlag, 1) << n.mac;
            EXPECT_EQ(it->second.strGroupName, nw::kUnknown) << n.mac;
        }
        EXPECT_EQ(on([this] { return link->state().m_reportedSet.size(); }), nodes.size());
        EXPECT_EQ(on([this] {
                      int online = 0;
                      for (int i = 0; i < host.list.rowCount(); ++i)
                          online += host.list.cell(i, nw::COL_ONLINE) == nw::kOnlineText;
                      return online;
                  }),
                  static_cast<int>(nodes.size()));
        int okLines = on([this] {
            int n = 0;
            for (auto &l : host.log)
                n += l == "发送查询所有设备状态命令成功";
            return n;
        });
        EXPECT_EQ(okLines, 1);
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
    nw::ThreadLoop loop;
    nw::PortMap map{nw::PortMap::Roots{ports}};
    std::unique_ptr<nw::CSerial> serial = std::make_unique<nw::CSerial>(loop, map);
    nw::CDbConnection db;
    ListHost host{db};
    std::unique_ptr<nw::CommLink> link;

private:
    bool m_started = false;
};

TEST_F(LinkSweep, FiftyNodesLandFiftyRows) {
    nwsim::CoordSim sim({"--nodes", "50"});
    sim.linkInto(ports, 3);
    start();
    sweep(sim);
    ASSERT_TRUE(waitFor([this] { return host.list.rowCount() == 50; }, 30s))
        << on([this] { return host.list.rowCount(); });
    expectEveryNode(sim);
}

// Reports back to back, no gap between them: reads end inside reports all
// the time, and every one must still arrive. At full line speed (2000
// reports of ~34 bytes take about 6 s), and with no pacing at all, where the
// simulator writes as fast as the pty takes the bytes, so the reads come
// back full and the report held back from one full read must survive the
// next.
struct BackToBack {
    int nodes;
    const char *baud;
};
class LinkSweepBackToBack : public LinkSweep, public ::testing::WithParamInterface<BackToBack> {};

TEST_P(LinkSweepBackToBack, NoReportLost) {
    const BackToBack c = GetParam();
    nwsim::CoordSim sim(
        {"--nodes", std::to_string(c.nodes), "--report-gap", "0", "--baud", c.baud});
    sim.linkInto(ports, 3);
    start();
    sweep(sim);
    ASSERT_TRUE(sim.waitFor(
        [&](auto &t) {
            int reports = 0;
            for (auto &e : t)
                reports += e.dir == "tx" && e.bytes.starts_with("+NWS:");
            return reports == c.nodes;
        },
        60s));
    ASSERT_TRUE(waitFor([&] { return host.list.rowCount() == c.nodes; }, 60s))
        << on([this] { return host.list.rowCount(); }) << " rows";
    expectEveryNode(sim);
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkSweepBackToBack,
                         ::testing::Values(BackToBack{2000, "115200"}, BackToBack{1500, "0"}),
                         [](const auto &info) {
                             return std::string(info.param.baud[0] == '0' ? "Unpaced"
                                                                          : "FullLineSpeed");
                         });

} // namespace
