// A request's frame from the message bus that waits for the coordinator's
// reply, and the operator doing something in the window meanwhile: the
// request is answered with its own reply, never with the reply to the
// operator's command, and neither is lost to the other's purge. The queue is
// wired to the main window's core as the bridge's attachment wires it, on
// virtual time against a scripted coordinator.

#include "link/CommManagerFixture.h"

#include "console/CommManagerHooks.h"
#include "console/FrameCore.h"
#include "console/FrameFixture.h"
#include "console/forms/SendDataForm.h"
#include "link/SendQueue.h"

#include <memory>
#include <optional>

using namespace nwtest;
using Outcome = nw::SendQueue::Outcome;

namespace {

const std::string kMac = "00124B0001020301";
const std::string kBusFrame = "AT+TXA=4660,bus\r\n";

// One console with its queue of requests.
class Site {
public:
    Site() {
        MakeFrameRegistry(
            file, 10,
            {"insert into GroupInfo values ('A')",
             "insert into DeviceInfo values ('00124B0001020301','n1','1001','A',-1,-1)"});
        frame.OnCreate();
        manager = nw::AttachCommManager(frame, [] {});
        frame.link().SetReplyListener([this](bool ok) { queue.reply(ok); });
        frame.onCommandStateChanged = [this] { queue.stateChanged(); };
        // The sweep finds nobody, so that only the query's report brings
        // the device online.
        serial.script = [this](const std::string &w) -> std::string {
            if (w.starts_with("AT+TXA=4660,")) {
                serial.deliver(busReply, busReplyMs);
                return {};
            }
            if (w == "AT+QNA=" + kMac + "\r\n")
                return "OK\r\n+NWS:1,1001," + kMac + ",1\r\n";
            return "OK\r\n";
        };
    }

    void enter() {
        frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
        for (int i = 0; i < 100 && !frame.m_bCommandMode; ++i)
            loop.advance(50);
        ASSERT_TRUE(frame.m_bCommandMode);
        loop.advance(3000); // past the first sweep's "OK"
    }
    void request(std::optional<Outcome> &outcome) {
        ASSERT_TRUE(queue.push(kBusFrame, [&outcome](Outcome o) { outcome = o; }));
    }
    // When the bus frame went out last (-1: never), and how often.
    std::pair<std::int64_t, int> busWrites() const {
        std::pair<std::int64_t, int> out{-1, 0};
        for (const auto &w : serial.writes)
            if (w.what == kBusFrame)
                out = {w.ms, out.second + 1};
        return out;
    }
    std::vector<Stamped> writesStarting(const std::string &prefix, std::int64_t fromMs) const {
        std::vector<Stamped> out;
        for (const auto &w : serial.writesFrom(fromMs))
            if (w.what.starts_with(prefix))
                out.push_back(w);
        return out;
    }
    int logged(const std::string &line) {
        const std::string text = frame.log().text();
        int n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    int online() const {
        for (const auto &d : registryDevices(file))
            if (d.strIEEEAddr == kMac)
                return d.nOnlineFlag;
        return -2;
    }

    TempDir dir;
    std::string file = dir.file("Nodeward.mdb");
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    nw::FrameCore frame{loop, serial, db, prompter, file};
    std::unique_ptr<nw::CommManager> manager;
    nw::SendQueue queue{loop,
                        {[this] { return manager->CommandMode(); },
                         [this] { return manager->AwaitingReply(); },
                         [this](const std::string &f) { frame.link().SendFrame(f); }}};
    std::string busReply = "OK\r\n";
    int busReplyMs = 5;
};

enum class Op { QueryByMac, SendData, Sweep, Leave };

// The operator acts 10 ms after the frame went out. Its reply is either
// still to come (the coordinator is slow), or already in the port but not
// yet read (the reader's hand-over waits for the loop): a purge then would
// drop it, and the operator's "OK" would be counted in its place.
TEST(BusFrameLine, TheRequestIsAnsweredWithItsOwnReply) {
    const struct {
        Op op;
        const char *written; // the operator's command on the line
        const char *reply;
        int replyMs;
        int notifyLagMs;
    } cases[] = {
        {Op::QueryByMac, "AT+QNA=", "ERROR\r\n", 300, 0},
        {Op::QueryByMac, "AT+QNA=", "ERROR\r\n", 5, 50},
        {Op::QueryByMac, "AT+QNA=", "OK\r\n", 5, 50},
        {Op::SendData, "AT+TXA=1001,", "ERROR\r\n", 300, 0},
        {Op::SendData, "AT+TXA=1001,", "ERROR\r\n", 5, 50},
        {Op::SendData, "AT+TXA=1001,", "OK\r\n", 5, 50},
        {Op::Sweep, "AT+NWS", "ERROR\r\n", 300, 0},
        {Op::Leave, "AT+ESC", "ERROR\r\n", 300, 0},
        {Op::Leave, "AT+ESC", "OK\r\n", 5, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.written) + " " + c.reply + " in " + std::to_string(c.replyMs) +
                     " ms, read " + std::to_string(c.notifyLagMs) + " ms later");
        Site t;
        ASSERT_NO_FATAL_FAILURE(t.enter());
        t.busReply = c.reply;
        t.busReplyMs = c.replyMs;
        t.serial.notifyLagMs = c.notifyLagMs;
        const bool busOk = std::string(c.reply) == "OK\r\n";

        std::optional<Outcome> outcome, second;
        t.request(outcome);
        for (int i = 0; i < 50 && t.busWrites().second == 0; ++i)
            t.loop.advance(1);
        const std::int64_t sent = t.busWrites().first;
        ASSERT_GE(sent, 0);
        t.loop.advance(10);
        ASSERT_FALSE(outcome);

        if (c.op == Op::QueryByMac) {
            t.frame.SetSelectedDevice(kMac, "1001");
            t.frame.OnCommand(nw::ID_QUERY_BY_MAC);
        } else if (c.op == Op::SendData) {
            auto form = nw::SendDataForm::ForCommand(t.frame);
            EXPECT_TRUE(form.Send({"1001", "op", false}));
        } else if (c.op == Op::Sweep) {
            t.manager->OnQueryAll();
        } else {
            t.frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
        }
        // A second request meanwhile waits for the operator's command.
        t.request(second);
        t.loop.advance(8000);

        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, busOk ? Outcome::Ok : Outcome::Error);
        const auto op = t.writesStarting(c.written, sent);
        ASSERT_EQ(op.size(), 1u);
        // Written once the request's reply was read, not before.
        EXPECT_GE(op[0].ms, sent + c.replyMs + c.notifyLagMs);
        const auto frames = t.writesStarting("AT+TXA=4660,", sent);
        if (c.op == Op::Leave) {
            EXPECT_EQ(frames.size(), 1u);
            EXPECT_EQ(second, Outcome::NotManaging);
            EXPECT_EQ(t.serial.portLog.back().what, "close"); // the leave's "OK" was its own
            continue;
        }
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_GT(frames[1].ms, op[0].ms);
        EXPECT_EQ(second, busOk ? Outcome::Ok : Outcome::Error);
        if (c.op == Op::QueryByMac) {
            EXPECT_GE(frames[1].ms, op[0].ms + 5 + c.notifyLagMs); // after its report
            EXPECT_EQ(t.online(), 1) << "the query completed with its report";
        } else if (c.op == Op::SendData) {
            EXPECT_GE(frames[1].ms, op[0].ms + 5 + c.notifyLagMs); // after its "OK"
            // The dialog's own "OK", and the requests' replies, each logged once.
            EXPECT_EQ(t.logged("发送数据成功"), busOk ? 3 : 1);
            EXPECT_EQ(t.logged("发送数据失败"), busOk ? 0 : 2);
        }
    }
}

// The adapter pulled while the frame waits and the leave command waits for
// the line: the leave was for the port that is gone. Entering again, the
// new port sees only the escape, and its "OK" is not taken for the leave's.
TEST(BusFrameLine, ALostPortDropsWhatWaitedForTheLine) {
    Site t;
    ASSERT_NO_FATAL_FAILURE(t.enter());
    t.busReply.clear(); // the coordinator is gone before it answers
    std::optional<Outcome> outcome;
    t.request(outcome);
    t.loop.advance(20);
    const std::int64_t sent = t.busWrites().first;
    ASSERT_GE(sent, 0);
    t.frame.OnCommand(nw::ID_EXIT_COMM_MANAGE);
    t.serial.pull();
    t.loop.advance(100);
    EXPECT_EQ(outcome, std::nullopt); // its wait is not over
    t.serial.plugIn("/dev/ttyUSB0");
    t.frame.OnCommand(nw::ID_ENTER_COMM_MANAGE);
    for (int i = 0; i < 100 && !t.frame.m_bCommandMode; ++i)
        t.loop.advance(50);
    EXPECT_TRUE(t.frame.m_bCommandMode);
    t.loop.advance(3000);
    EXPECT_EQ(outcome, Outcome::Timeout);
    EXPECT_TRUE(t.writesStarting("AT+ESC", sent).empty());
    EXPECT_EQ(t.logged("成功退出通信管理状态状态"), 0);
    EXPECT_TRUE(t.serial.IsOpen());
}

} // namespace
