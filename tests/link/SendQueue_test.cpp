// Send data frames from outside the console, queued behind the management
// state's own commands, on virtual time against a scripted coordinator:
// what reaches the line and when, what every frame is answered, and that a
// sweep's reports and a query's reply are never lost to them.

#include "CommManagerFixture.h"

#include "link/SendQueue.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

using namespace nwtest;
using Outcome = nw::SendQueue::Outcome;

namespace {

std::string macOf(int i) {
    char mac[17];
    std::snprintf(mac, sizeof mac, "00124B%010X", static_cast<unsigned>(i));
    return mac;
}

std::string frameTo(int addr, const std::string &text = "hi") {
    return "AT+TXA=" + std::to_string(addr) + "," + text + "\r\n";
}

bool isFrame(const std::string &written) {
    return written.rfind("AT+TX", 0) == 0;
}

// The link wired to a queue as the bridge's attachment wires it, and a
// coordinator that writes whole lines, an answer to a command at the next
// line end of what it still has to send, and the line carrying 150 bytes
// every 13 ms (115 200 baud): a read ends anywhere, most of a sweep's reports
// are cut in two by one, but no line ever has another in its middle.
class SendQueueTest : public ManagerTest {
public:
    SendQueueTest() {
        link.SetReplyListener([this](bool ok) { queue.reply(ok); });
        for (int i = 0; i < 200; ++i)
            nodes.push_back({macOf(i + 1), 1000 + i, 2});
        serial.script = [this](const std::string &w) -> std::string {
            if (w == "AT+NWS\r\n") {
                std::string stream;
                for (const auto &n : nodes)
                    stream += reportOf(n);
                say("OK\r\n", sweepOkMs);
                say(stream, sweepOkMs, true);
            } else if (isFrame(w)) {
                say(frameReply);
            } else {
                say("OK\r\n");
                for (const auto &n : nodes)
                    if (w == "AT+QNA=" + n.mac + "\r\n")
                        say(reportOf(n), queryReportMs);
            }
            return {};
        };
    }

    // Lines the coordinator sends delayMs from now: an answer goes in after
    // the line under way, a stream after everything.
    void say(std::string lines, int delayMs = 1, bool atEnd = false) {
        loop.after(delayMs, [this, lines = std::move(lines), atEnd] {
            std::size_t at = wire.size();
            if (!atEnd)
                at = midLine ? wire.find('\n') + 1 : 0;
            wire.insert(at, lines);
            if (!carrying) {
                carrying = true;
                loop.after(kCarryMs, [this] { carry(); });
            }
        });
    }
    void carry() {
        const std::string chunk = wire.substr(0, kCarry);
        wire.erase(0, chunk.size());
        midLine = !chunk.empty() && chunk.back() != '\n';
        serial.deliver(chunk, 0);
        if (wire.empty())
            carrying = false;
        else
            loop.after(kCarryMs, [this] { carry(); });
    }

    void request(int addr) {
        ASSERT_TRUE(queue.push(frameTo(addr), [this](Outcome o) {
            outcomes.push_back({loop.nowMs(), o});
        }));
    }
    std::vector<Stamped> frames() const {
        std::vector<Stamped> out;
        for (const auto &w : serial.writes)
            if (isFrame(w.what))
                out.push_back(w);
        return out;
    }

    static constexpr std::size_t kCarry = 150;
    static constexpr int kCarryMs = 13;
    std::string wire; // what the coordinator still has to send
    bool midLine = false, carrying = false;

    std::vector<Node> nodes;
    int sweepOkMs = 1;       // when the sweep's "OK" comes
    int queryReportMs = 300; // a single query's report after its "OK"
    std::string frameReply = "OK\r\n";
    std::vector<std::size_t> heardAtFrame; // reports handled when each frame went out
    nw::SendQueue queue{loop,
                        {[this] { return commandMode; }, [this] { return mgr.AwaitingReply(); },
                         [this](const std::string &f) {
                             heardAtFrame.push_back(link.state().m_reportedSet.size());
                             link.SendFrame(f);
                         }}};
    std::vector<std::pair<std::int64_t, Outcome>> outcomes;
};

// The figure that matters: requests while a sweep's reports stream in cost
// no report. Each frame goes out unpurged, after the sweep's "OK", one at a
// time and at most ten a second, and is answered with the coordinator's
// "OK", which the log shows as the dialog's send.
TEST_F(SendQueueTest, RequestsDuringASweepCostNoReport) {
    sweepOkMs = 30;
    enterCommandMode(); // its first sweep is on its way now
    const std::int64_t sweepSent = serial.writesFrom(0, "AT+NWS\r\n").back().ms;
    for (int i = 0; i < 20; ++i)
        request(1000 + i);
    loop.advance(20000);

    EXPECT_EQ(link.state().m_reportedSet.size(), nodes.size());
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_GE(sent.front().ms, sweepSent + sweepOkMs); // held for the sweep's "OK"
    EXPECT_LT(heardAtFrame[3], nodes.size());          // and then in the middle of its stream
    ASSERT_EQ(outcomes.size(), 20u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].what, frameTo(1000 + static_cast<int>(i)));
        EXPECT_EQ(outcomes[i].second, Outcome::Ok);
        EXPECT_GT(outcomes[i].first, sent[i].ms);
        if (i > 0) {
            EXPECT_GE(sent[i].ms - sent[i - 1].ms, nw::SendQueue::kGapMs);
            EXPECT_GE(sent[i].ms, outcomes[i - 1].first); // one at a time
        }
    }
    EXPECT_EQ(host.count("发送数据成功"), 20);
}

// A waiting query or sweep command holds every request back until its reply
// is in; what it waits for is not changed by them.
TEST_F(SendQueueTest, HeldWhileTheStatesOwnCommandWaits) {
    enterCommandMode();
    loop.advance(3000); // the first sweep is over

    // A query: its "OK" at once, its report 300 ms later.
    const std::int64_t queried = loop.nowMs();
    mgr.OnQueryByMac(nodes[5].mac);
    request(1001);
    loop.advance(1000);
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_GE(frames()[0].ms, queried + queryReportMs);
    EXPECT_TRUE(host.offline.empty()); // the query completed with its report
    EXPECT_EQ(link.state().m_cmdState, nw::CMD_SEND_DATA);

    // A manual sweep whose "OK" is slow.
    sweepOkMs = 400;
    const std::int64_t swept = loop.nowMs();
    mgr.OnQueryAll();
    request(1002);
    loop.advance(3000);
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_GE(frames()[1].ms, swept + sweepOkMs);
    EXPECT_EQ(host.count("发送查询所有设备状态命令成功"), 1);
    EXPECT_EQ(link.state().m_reportedSet.size(), nodes.size());

    // A query that is never answered holds them for its whole wait, no more.
    queryReportMs = 60000;
    const std::int64_t silent = loop.nowMs();
    mgr.OnQueryByMac(nodes[7].mac);
    request(1003);
    loop.advance(6000);
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_GE(frames()[2].ms, silent + nw::manage::kQueryOneWaitMs);
    EXPECT_LT(frames()[2].ms, silent + nw::manage::kQueryOneWaitMs + 100);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto &o : outcomes)
        EXPECT_EQ(o.second, Outcome::Ok);
}

// What each frame is answered: the coordinator's reply line, nothing that
// merely contains "OK", the time-out, a full queue, the state left.
TEST_F(SendQueueTest, EveryFrameAnsweredOnce) {
    enterCommandMode();
    loop.advance(3000);
    const struct {
        const char *reply;
        Outcome outcome;
        int afterMs; // from the frame's write
    } cases[] = {
        {"OK\r\n", Outcome::Ok, 5},
        {"ERROR\r\n", Outcome::Error, 5},
        // A node's data that says "OK" is no reply; the reply follows it.
        {"+RCV:12,OK\r\nERROR\r\n", Outcome::Error, 5},
        {"", Outcome::Timeout, nw::SendQueue::kReplyWaitMs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        frameReply = c.reply;
        outcomes.clear();
        request(1001);
        loop.advance(3000);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].second, c.outcome);
        EXPECT_GE(outcomes[0].first - frames().back().ms, c.afterMs);
        EXPECT_LT(outcomes[0].first - frames().back().ms, c.afterMs + 100);
    }
    EXPECT_EQ(host.count("发送数据失败"), 2); // the dialog's log line for "ERROR"

    // Unanswered frames: one out, 32 waiting, the next refused.
    frameReply.clear();
    outcomes.clear();
    request(1001);
    loop.advance(10);
    ASSERT_TRUE(queue.outstanding());
    for (std::size_t i = 0; i < nw::SendQueue::kCapacity; ++i)
        request(1002);
    EXPECT_FALSE(
        queue.push(frameTo(1003), [](Outcome) { ADD_FAILURE() << "a refused push answered"; }));

    // Leaving answers those waiting at once. The one out went to the
    // coordinator: it keeps waiting for its reply, and the leave command
    // waits with it. Nothing more goes out.
    const std::size_t written = frames().size();
    const std::int64_t left = loop.nowMs();
    mgr.OnExitCommManage();
    queue.stateChanged();
    ASSERT_EQ(outcomes.size(), nw::SendQueue::kCapacity);
    for (const auto &o : outcomes)
        EXPECT_EQ(o.second, Outcome::NotManaging);
    loop.advance(5000);
    EXPECT_EQ(frames().size(), written);
    ASSERT_EQ(outcomes.size(), nw::SendQueue::kCapacity + 1);
    EXPECT_EQ(outcomes.back().second, Outcome::Timeout);
    const auto leave = serial.writesFrom(left, "AT+ESC\r\n");
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_GE(leave[0].ms, frames().back().ms + nw::SendQueue::kReplyWaitMs);
}

// A frame with a time to go out that ends while it waits (behind a silent
// coordinator's frames, or a command of the console's own) is never written
// and is answered Expired at its time, not when the line frees; the place
// and the wait told at queueing cover when its outcome comes.
TEST_F(SendQueueTest, FramesPastTheirTimeNeverGoOut) {
    enterCommandMode();
    loop.advance(3000);
    frameReply.clear();                             // silent: each frame out holds the line 2 s
    std::vector<std::pair<int, std::int64_t>> told; // place, worst wait
    const auto push = [&](int addr, std::optional<std::int64_t> withinMs) {
        const std::int64_t at = loop.nowMs();
        ASSERT_TRUE(queue.push(
            frameTo(addr),
            [this, addr](Outcome o) {
                outcomes.push_back({addr, o});
            },
            withinMs ? std::optional<std::int64_t>(at + *withinMs) : std::nullopt));
        const std::size_t place = queue.lastPlace();
        told.push_back({static_cast<int>(place), queue.worstWaitMs(place)});
    };
    const std::int64_t t0 = loop.nowMs();
    push(1001, 1000); // goes out at once
    push(1002, 1000); // its time ends behind 1001's wait
    push(1003, 3000); // out after 1001's time-out
    push(1004, 3000); // behind 1003's: too late
    push(1005, {});   // no limit: waits its turn
    std::map<int, std::int64_t> answeredAt;
    for (int ms = 0; ms < 12000; ms += 10) {
        loop.advance(10);
        for (const auto &o : outcomes)
            answeredAt.try_emplace(static_cast<int>(o.first), loop.nowMs() - t0);
    }
    std::map<int, Outcome> got;
    for (const auto &o : outcomes)
        got[static_cast<int>(o.first)] = o.second;
    EXPECT_EQ(got, (std::map<int, Outcome>{{1001, Outcome::Timeout},
                                           {1002, Outcome::Expired},
                                           {1003, Outcome::Timeout},
                                           {1004, Outcome::Expired},
                                           {1005, Outcome::Timeout}}));
    std::vector<std::string> written;
    for (const auto &f : frames())
        written.push_back(f.what);
    EXPECT_EQ(written, (std::vector<std::string>{frameTo(1001), frameTo(1003), frameTo(1005)}));
    // Answered at their time, and each outcome within what was told.
    EXPECT_LE(answeredAt[1002], 1000 + 10);
    EXPECT_LE(answeredAt[1004], 3000 + 10);
    const int addrs[] = {1001, 1002, 1003, 1004, 1005};
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(addrs[i]);
        EXPECT_EQ(told[i].first, static_cast<int>(i + 1));
        EXPECT_LE(answeredAt[addrs[i]], told[i].second);
    }
}

} // namespace
