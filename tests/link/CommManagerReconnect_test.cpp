// A lost adapter on virtual time: the hang-up noticed at once, the wait for
// the same COM name through the port map, the reopen and escape when it is
// back, and leaving at every point of it.

#include "CommManagerFixture.h"

using namespace nwtest;
using Phase = nw::CommManager::Reconnect;
namespace manage = nw::manage;

namespace {

const std::string kEsc = "+++";
const std::string kNws = "AT+NWS\r\n";
const std::string kVer = "AT+VER\r\n";
const std::string kLeave = "AT+ESC\r\n";
const std::vector<Node> kNodes{{"00124B0001020301", 1001, 1}, {"00124B0001020302", 1002, 2}};

class ReconnectTest : public ManagerTest {
public:
    ReconnectTest() {
        serial.script = answeringCoordinator(kNodes);
        for (const Node &n : kNodes)
            exec("insert into DeviceInfo values ('" + n.mac + "','n','" +
                 std::to_string(n.netAddr) + "','g',-1,-1)");
    }

    // Pulls the adapter and runs the hang-up notification.
    void pull() {
        serial.pull(1);
        loop.advance(1);
    }
    // Advances until the port is opened again; its virtual time, or -1.
    std::int64_t advanceUntilOpened(int limitMs = 2000) {
        const std::size_t opens = opensSoFar();
        for (int i = 0; i < limitMs; i += 10) {
            loop.advance(10);
            if (opensSoFar() > opens)
                return serial.portLog.back().ms;
        }
        return -1;
    }
    std::size_t opensSoFar() const {
        return static_cast<std::size_t>(
            std::count_if(serial.portLog.begin(), serial.portLog.end(),
                          [](const Stamped &s) { return s.what.starts_with("open"); }));
    }
};

} // namespace

// Three times in a row: pulled (the first time while a link check waits for
// its "OK"), noticed at once, nothing written and no box while it is out,
// back under another tty, escaped as the enter command does, swept again.
TEST_F(ReconnectTest, LostNoticedAtOnceAndBackThreeTimes) {
    enterCommandMode();
    loop.advance(1415 + 120000 + 50 - loop.nowMs()); // the first "AT+VER" is out
    ASSERT_EQ(serial.writesFrom(0, kVer).size(), 1u);

    std::string device = serial.device;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(onlineCount(), 2);
        const int reloads = host.reloads;
        const auto t = loop.nowMs();
        pull();

        EXPECT_EQ(serial.portLog.back(), (Stamped{t + 1, "close"}));
        EXPECT_EQ(host.count(manage::PortLostLog("COM3", device)), 1);
        EXPECT_EQ(onlineCount(), 0);
        EXPECT_EQ(host.reloads, reloads + 1);
        EXPECT_EQ(host.firstGroups, 0); // the operator's group stays current
        EXPECT_TRUE(manageRequested);
        EXPECT_FALSE(commandMode);
        EXPECT_EQ(mgr.ReconnectPhase(), Phase::Waiting);
        EXPECT_EQ(mgr.LinkStatusText(), manage::WaitingStatus("COM3"));
        EXPECT_TRUE(mgr.CanLeave());
        EXPECT_FALSE(mgr.CanEnter());
        EXPECT_FALSE(mgr.CanQueryAll());
        for (int id :
             {nw::TIMER_ESCAPE_REPEAT, nw::TIMER_LINK_CHECK, nw::TIMER_SWEEP, nw::TIMER_SWEEP_END})
            EXPECT_FALSE(loop.isTimerActive(id)) << id;
        EXPECT_EQ(loop.timerPeriod(nw::TIMER_PORT_RETURN), manage::kPortCheckMs);

        // Ten minutes out: no write, no open attempt, no box (the link check
        // under way when it went would have shown one).
        const std::size_t ports = serial.portLog.size();
        mgr.OnEnterCommManage();
        mgr.OnQueryAll();
        loop.advance(600000);
        EXPECT_TRUE(serial.writesFrom(t).empty());
        EXPECT_EQ(serial.portLog.size(), ports);
        EXPECT_TRUE(prompter.shown.empty());

        // Back under another tty: reopened with the stored settings within
        // one look, then the escape and the first sweep as on entering.
        device = "/dev/ttyUSB" + std::to_string(round + 1);
        serial.plugIn(device);
        const auto plugged = loop.nowMs();
        const std::int64_t opened = advanceUntilOpened();
        ASSERT_GE(opened, 0);
        EXPECT_LE(opened - plugged, manage::kPortCheckMs);
        EXPECT_EQ(serial.portLog.back().what, "open COM3 115200");
        EXPECT_EQ(mgr.ReconnectPhase(), Phase::Escaping);
        EXPECT_EQ(mgr.LinkStatusText(), manage::ReconnectingStatus("COM3"));
        EXPECT_TRUE(mgr.CanLeave());
        loop.advance(3000);
        const std::int64_t o = opened;
        const std::vector<Stamped> expected{
            {o, kEsc},       {o + 150, kEsc},  {o + 350, kEsc},  {o + 550, kEsc},
            {o + 950, kEsc}, {o + 1150, kEsc}, {o + 1350, kEsc}, {o + 1415, kNws},
        };
        EXPECT_EQ(serial.writesFrom(o), expected);
        EXPECT_TRUE(commandMode);
        EXPECT_EQ(mgr.ReconnectPhase(), Phase::None);
        EXPECT_EQ(mgr.LinkStatusText(), "");
        EXPECT_EQ(host.count(manage::PortBackLog("COM3", device)), 1);
        EXPECT_EQ(onlineCount(), 2);
        EXPECT_EQ(loop.timerPeriod(nw::TIMER_LINK_CHECK), 120000);
        EXPECT_EQ(loop.timerPeriod(nw::TIMER_SWEEP), 300000);
        EXPECT_TRUE(loop.isTimerActive(nw::TIMER_SWEEP_END));
        EXPECT_FALSE(loop.isTimerActive(nw::TIMER_PORT_RETURN));
    }
    EXPECT_TRUE(prompter.shown.empty());
}

// The leave command ends the wait wherever it is: with the adapter out, in
// the four escapes after its return, or in the repeats of an escape nobody
// answers. Afterwards nothing more goes out and the state can be entered.
TEST_F(ReconnectTest, LeaveEndsItAtEveryPoint) {
    struct Case {
        const char *name;
        int afterOpenMs; // -1: leave while the adapter is still out
    };
    for (Case c : {Case{"waiting", -1}, Case{"four escapes", 200}, Case{"repeats", 1000}}) {
        SCOPED_TRACE(c.name);
        serial.script = answeringCoordinator(kNodes);
        enterCommandMode();
        loop.advance(5000);
        pull();
        loop.advance(2000);
        serial.script = [](const std::string &) { return std::string(); }; // nobody answers
        serial.plugIn("/dev/ttyUSB1");
        if (c.afterOpenMs >= 0) {
            const std::int64_t opened = advanceUntilOpened();
            ASSERT_GE(opened, 0);
            loop.advance(opened + c.afterOpenMs - loop.nowMs());
        } else {
            serial.device.clear(); // still out after all
            loop.advance(1000);
        }
        const std::size_t ports = serial.portLog.size();
        const auto t = loop.nowMs();
        mgr.OnExitCommManage();
        EXPECT_FALSE(manageRequested);
        EXPECT_EQ(mgr.ReconnectPhase(), Phase::None);
        EXPECT_EQ(mgr.LinkStatusText(), "");
        EXPECT_TRUE(mgr.CanEnter());
        EXPECT_FALSE(mgr.CanLeave());
        serial.plugIn("/dev/ttyUSB1");
        loop.advance(10000);
        // Only the leave's own command, and only on an open port.
        const std::vector<Stamped> leave{{t, kLeave}};
        EXPECT_EQ(serial.writesFrom(t), c.afterOpenMs >= 0 ? leave : std::vector<Stamped>{});
        EXPECT_EQ(serial.portLog.size(), ports);
        for (int id : {nw::TIMER_ESCAPE_REPEAT, nw::TIMER_PORT_RETURN, nw::TIMER_LINK_CHECK})
            EXPECT_FALSE(loop.isTimerActive(id)) << id;
        EXPECT_FALSE(commandMode);
        EXPECT_EQ(onlineCount(), 0);
        EXPECT_TRUE(prompter.shown.empty());
        serial.Close();
    }
}

// Back, but the device cannot be opened yet (a prober holds it, udev has not
// set its permissions): said once in the log, tried again at every look.
TEST_F(ReconnectTest, ReopenRetriedQuietlyUntilItOpens) {
    enterCommandMode();
    pull();
    serial.openSucceeds = false;
    serial.plugIn("/dev/ttyACM0");
    loop.advance(5 * manage::kPortCheckMs);
    EXPECT_EQ(opensSoFar(), 1u + 5u);
    EXPECT_EQ(host.count(manage::PortReopenFailedLog("COM3", "/dev/ttyACM0")), 1);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(mgr.ReconnectPhase(), Phase::Waiting);
    serial.openSucceeds = true;
    loop.advance(manage::kPortCheckMs + 3000);
    EXPECT_TRUE(commandMode);
    EXPECT_EQ(host.count(manage::PortBackLog("COM3", "/dev/ttyACM0")), 1);
}

// While the state waits, the settings stay as they are: they are what it
// reopens with.
TEST_F(ReconnectTest, SettingsRefusedWhileWaiting) {
    enterCommandMode();
    pull();
    int dialogs = 0;
    mgr.OnCommSettings([&] { ++dialogs; });
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, manage::kLeaveFirst);
    EXPECT_TRUE(manageRequested);
    EXPECT_EQ(mgr.ReconnectPhase(), Phase::Waiting);
}

// A hang-up after the state was left (the leave got no "OK" and kept the
// port open): logged and closed; there is nothing to wait for.
TEST_F(ReconnectTest, LostAfterLeavingIsOnlyLogged) {
    enterCommandMode();
    serial.script = [](const std::string &) { return std::string(); };
    mgr.OnExitCommManage();
    loop.advance(5000);
    ASSERT_TRUE(serial.IsOpen());
    pull();
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(host.count(manage::PortLostIdleLog("COM3", "/dev/ttyUSB0")), 1);
    EXPECT_EQ(mgr.ReconnectPhase(), Phase::None);
    EXPECT_EQ(mgr.LinkStatusText(), "");
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_PORT_RETURN));
    EXPECT_TRUE(mgr.CanEnter());
}

// Pulled while the escape of the enter command is still unanswered: the
// same wait, and the same escape once it is back.
TEST_F(ReconnectTest, LostBeforeCommandModeWasReached) {
    serial.script = [](const std::string &) { return std::string(); };
    mgr.OnEnterCommManage();
    loop.advance(1200);
    pull();
    EXPECT_EQ(mgr.ReconnectPhase(), Phase::Waiting);
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    serial.script = answeringCoordinator(kNodes);
    serial.plugIn("/dev/ttyUSB0");
    loop.advance(manage::kPortCheckMs + 3000);
    EXPECT_TRUE(commandMode);
    EXPECT_EQ(onlineCount(), 2);
}
