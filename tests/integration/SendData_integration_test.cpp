// Sending data end to end: the console's core in command mode on a real
// serial port and registry file, the send data form as the dialog drives
// it, and the coordinator simulator on a pty answering "OK" for a node of
// its network and "ERROR" for any other address.

#include "CommManagerConsole.h"

#include "console/forms/SendDataForm.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nwconsole::Console;
using nwtest::CountOf;

namespace {

// The frames the console wrote, as the simulator read them.
std::string received(const nwsim::CoordSim &sim) {
    return nwsim::joined(sim.transcript(), "rx");
}

class SendDataIntegration : public ::testing::Test {
public:
    SendDataIntegration() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
        std::ofstream(network) << "00124B0000000000 0 0\n"
                                  "00124B0000001234 4660 1\n"
                                  "00124B0000000001 1 2\n";
    }

    // Command mode with the first sweep's reports in, so no other reply is pending.
    void enter(Console &c) {
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        ASSERT_TRUE(c.waitFor([&] {
            auto &list = c.frame->devices();
            int online = 0;
            for (int i = 0; i < list.rowCount(); ++i)
                online += list.cell(i, nw::COL_ONLINE) == nw::kOnlineText;
            return c.frame->m_bCommandMode && online == 3;
        })) << c.on([&] { return c.frame->log().text(); });
    }
    // One press of "发送(&T)" on a dialog opened by command 32777.
    bool send(Console &c, nw::SendDataForm::Fields fields) {
        return c.on([&] {
            auto form = nw::SendDataForm::ForCommand(*c.frame);
            return form.Send(fields);
        });
    }
    // Lines of the log pane; on the loop thread (inside waitFor's predicate).
    static int loggedHere(Console &c, const char *line) {
        return CountOf(c.frame->log().text(), line);
    }
    int logged(Console &c, const char *line) {
        return c.on([&] { return loggedHere(c, line); });
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
    std::string network = dir.file("network.txt");
};

} // namespace

TEST_F(SendDataIntegration, TextHexAndAnUnknownAddress) {
    nwsim::CoordSim sim({"--network", network, "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);

    ASSERT_TRUE(send(c, {"1", "hello 你好", false}));
    ASSERT_TRUE(c.waitFor([&] { return loggedHere(c, "发送数据成功") == 1; }));
    EXPECT_NE(received(sim).find("AT+TXA=1,hello \xC4\xE3\xBA\xC3\r\n"), std::string::npos);

    ASSERT_TRUE(send(c, {"4660", "01 02 0a", true}));
    ASSERT_TRUE(c.waitFor([&] { return loggedHere(c, "发送数据成功") == 2; }));
    EXPECT_NE(received(sim).find("AT+TXH=341201020a\r\n"), std::string::npos);

    ASSERT_TRUE(send(c, {"999", "x", false}));
    ASSERT_TRUE(c.waitFor([&] { return loggedHere(c, "发送数据失败") == 1; }));
    EXPECT_EQ(logged(c, "发送数据成功"), 2);
    EXPECT_EQ(c.on([&] { return c.frame->linkState().m_cmdState; }), nw::CMD_SEND_DATA);
    EXPECT_TRUE(c.on([&] { return c.prompter.shown.empty(); }));
}

TEST_F(SendDataIntegration, TwoSendsWithoutAReplyWriteTwoFrames) {
    nwsim::CoordSim sim({"--network", network, "--report-gap", "1"});
    sim.linkInto(ports, 3);
    Console c(ports, registry);
    enter(c);

    ASSERT_EQ(sim.command("silent on"), "ok");
    ASSERT_TRUE(send(c, {"1", "one", false}));
    ASSERT_TRUE(send(c, {"1", "two", false}));
    ASSERT_TRUE(sim.waitFor([](auto &t) {
        return nwsim::joined(t, "rx").find("AT+TXA=1,two\r\n") != std::string::npos;
    }));
    const std::string rx = received(sim);
    EXPECT_NE(rx.find("AT+TXA=1,one\r\nAT+TXA=1,two\r\n"), std::string::npos);
    EXPECT_EQ(c.on([&] { return c.frame->linkState().m_cmdState; }), nw::CMD_SEND_DATA);

    // The coordinator speaks again: the next send is answered as usual.
    ASSERT_EQ(sim.command("silent off"), "ok");
    ASSERT_TRUE(send(c, {"1", "three", false}));
    ASSERT_TRUE(c.waitFor([&] { return loggedHere(c, "发送数据成功") == 1; }));
    EXPECT_EQ(logged(c, "发送数据失败"), 0);

    // A refused input writes nothing and says why.
    EXPECT_FALSE(send(c, {"1", "", false}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(CountOf(received(sim), "AT+TXA="), 3);
    auto shown = c.on([&] { return c.prompter.shown; });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, nw::senddata::kEmpty);
}
