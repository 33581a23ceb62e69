// The management state through the real window on Qt's loop: the serial
// port's reader hands its events to the Qt loop, the sequences run on Qt
// timers, and the menus follow the state.

#include "gui/GuiTest.h"
#include "integration/CommManagerConsole.h"

#include "platform/qt/QtLoop.h"
#include "shell/MainFrm.h"
#include "shell/tarnwickView.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace nw;

namespace {

class CommManagerWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }
    CommManagerWindowTest() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
    }

    int onlineRows(CMainFrame &frame) {
        auto &list = frame.core().devices();
        int n = 0;
        for (int i = 0; i < list.rowCount(); ++i)
            n += list.cell(i, COL_ONLINE) == kOnlineText;
        return n;
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
};

} // namespace

TEST_F(CommManagerWindowTest, EnterSweepAndLeaveThroughTheWindow) {
    nwsim::CoordSim sim({"--nodes", "20", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    QtLoop loop;
    RecordingPrompter prompter;
    CSerial serial(loop, PortMap(PortMap::Roots{ports}));
    CDbConnection db;
    {
        CMainFrame frame(loop, serial, db, prompter, nullptr, registry);
        frame.OnCreate();
        frame.show();
        EXPECT_TRUE(frame.menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());

        frame.OnCommand(ID_ENTER_COMM_MANAGE);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.core().m_bCommandMode; }, 15000));
        EXPECT_FALSE(frame.menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());
        EXPECT_TRUE(frame.menuAction(ID_EXIT_COMM_MANAGE)->isEnabled());
        EXPECT_TRUE(frame.menuAction(ID_SEND_DATA)->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return onlineRows(frame) == 20; }, 15000));
        EXPECT_EQ(frame.GetDeviceList()->model()->rowCount(), 20);
        // Pane 1 shows the core's text: the sweep's count so far.
        EXPECT_EQ(frame.paneText(1).toStdString(), frame.core().Pane1Text());
        EXPECT_EQ(frame.paneText(1), QStringLiteral("已报告 20/20"));

        // The settings command is refused while the state lasts.
        frame.OnCommand(ID_COMM_SETTINGS);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, "请先退出通信管理状态!  ");

        frame.OnCommand(ID_EXIT_COMM_MANAGE);
        EXPECT_TRUE(frame.menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());
        EXPECT_EQ(onlineRows(frame), 0); // reloaded from the registry
        EXPECT_EQ(frame.paneText(1), QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !serial.IsOpen(); }, 10000));
    }
    serial.Close();
    db.Close();
}

// The adapter pulled and put back: status-bar pane 1 tells of the loss while
// the console waits, the menus offer leaving only, and both return to
// normal once command mode is back.
TEST_F(CommManagerWindowTest, LostAdapterShownInTheStatusBar) {
    nwsim::CoordSim sim({"--nodes", "5", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    QtLoop loop;
    RecordingPrompter prompter;
    CSerial serial(loop, PortMap(PortMap::Roots{ports}));
    CDbConnection db;
    {
        CMainFrame frame(loop, serial, db, prompter, nullptr, registry);
        frame.OnCreate();
        frame.show();
        frame.OnCommand(ID_ENTER_COMM_MANAGE);
        ASSERT_TRUE(QTest::qWaitFor([&] { return onlineRows(frame) == 5; }, 15000));
        // Without a loss the pane counts the sweep.
        EXPECT_EQ(frame.paneText(1), QStringLiteral("已报告 5/5"));

        sim.unplug();
        const QString waiting = QString::fromStdString(manage::WaitingStatus("COM3"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.paneText(1) == waiting; }, 10000));
        EXPECT_EQ(onlineRows(frame), 0);
        EXPECT_FALSE(frame.menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());
        EXPECT_TRUE(frame.menuAction(ID_EXIT_COMM_MANAGE)->isEnabled());
        EXPECT_FALSE(frame.menuAction(ID_SEND_DATA)->isEnabled());

        sim.replug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return onlineRows(frame) == 5; }, 15000));
        EXPECT_EQ(frame.paneText(1), QStringLiteral("已报告 5/5"));
        EXPECT_TRUE(frame.menuAction(ID_SEND_DATA)->isEnabled());
        EXPECT_TRUE(prompter.shown.empty());
    }
    serial.Close();
    db.Close();
}
