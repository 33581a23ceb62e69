// The receive buffer and the reply dispatcher's table of states.

#include "link/CommLink.h"
#include "link/LinkFakes.h"
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using linktest::FakeSerial;
using linktest::RecordingHost;
using Lines = std::vector<std::string>;

struct DispatcherTest : ::testing::Test {
    nw::VirtualLoop loop;
    FakeSerial serial;
    nw::CDbConnection db; // never opened: these passes carry no reports
    RecordingHost host;
    nw::CommLink link{loop, serial, db, host};
    nw::LinkState &s = link.state();

    std::string held() const {
        return std::string(s.m_recvBuf, static_cast<std::size_t>(s.m_recvLen));
    }

    // The invariants every pass keeps: no zero before the length, and the
    // text terminated at it. A consumer only sets the length to 0, leaving
    // the text readable until the next append terminates it.
    void expectSound() const {
        ASSERT_GE(s.m_recvLen, 0);
        ASSERT_LE(s.m_recvLen, nw::LinkState::kRecvCapacity);
        if (s.m_recvLen > 0) {
            EXPECT_EQ(s.m_recvBuf[s.m_recvLen], '\0');
        }
        EXPECT_EQ(s.m_recvBuf[nw::LinkState::kRecvCapacity], '\0');
        EXPECT_EQ(std::memchr(s.m_recvBuf, 0, static_cast<std::size_t>(s.m_recvLen)), nullptr);
    }
};

// One row of the state table: the outstanding command, what arrives, and
// what the pass leaves behind.
struct StateRow {
    std::int8_t state;
    std::string input;
    std::int8_t after;
    bool eventSet;
    bool consumed; // the buffer length went to 0
    Lines log;
};

void PrintTo(const StateRow &r, std::ostream *os) {
    *os << "state " << int(r.state) << " input " << ::testing::PrintToString(r.input);
}

const StateRow kStateTable[] = {
    {nw::CMD_ESCAPE, "OK\r\n", nw::CMD_ESCAPE, false, false, {}}, // one pass of three
    {nw::CMD_ESCAPE, "ERROR\r\n", nw::CMD_ESCAPE, false, false, {}},
    {nw::CMD_LEAVE, "\r\nOK\r\n", nw::CMD_NONE, true, false, {"成功退出通信管理状态状态"}},
    {nw::CMD_LEAVE, "\r\nERROR\r\n", nw::CMD_NONE, true, false, {"退出命令状态失败"}},
    {nw::CMD_LEAVE,
     "OK\r\nERROR\r\n",
     nw::CMD_NONE,
     true,
     false,
     {"成功退出通信管理状态状态", "退出命令状态失败"}},
    {nw::CMD_QUERY_MAC, "OK\r\n", nw::CMD_QUERY_MAC, false, false, {"发送按MAC地址查询命令成功"}},
    {nw::CMD_QUERY_MAC,
     "ERROR\r\n",
     nw::CMD_QUERY_MAC,
     false,
     false,
     {"发送按MAC地址查询命令失败"}},
    {nw::CMD_SEND_DATA, "OK\r\n", nw::CMD_SEND_DATA, true, true, {"发送数据成功"}},
    {nw::CMD_SEND_DATA, "ERROR\r\n", nw::CMD_SEND_DATA, true, true, {"发送数据失败"}},
    {nw::CMD_SEND_DATA,
     "OK\r\nERROR\r\n",
     nw::CMD_SEND_DATA,
     true,
     true,
     {"发送数据成功", "发送数据失败"}},
    {nw::CMD_QUERY_ALL, "OK\r\n", nw::CMD_NONE, true, true, {"发送查询所有设备状态命令成功"}},
    {nw::CMD_QUERY_ALL, "ERROR\r\n", nw::CMD_NONE, true, true, {"发送查询所有设备状态命令失败"}},
    {nw::CMD_QUERY_NET, "OK\r\n", nw::CMD_QUERY_NET, false, false, {"发送按网络地址查询命令成功"}},
    {nw::CMD_QUERY_NET,
     "ERROR\r\n",
     nw::CMD_QUERY_NET,
     false,
     false,
     {"发送按网络地址查询命令失败"}},
    {nw::CMD_LINK_CHECK, "Ver 2.1\r\nOK\r\n", nw::CMD_NONE, true, false, {}},
    {nw::CMD_LINK_CHECK, "ERROR\r\n", nw::CMD_LINK_CHECK, false, false, {}},
    {nw::CMD_NONE, "OK\r\nERROR\r\n", nw::CMD_NONE, false, false, {}},
    {nw::CMD_QUERY_ALL,
     "OKAY? no, E R R O R\r\n",
     nw::CMD_NONE,
     true,
     true,
     {"发送查询所有设备状态命令成功"}}, // a bare substring search: "OKAY" holds "OK"
    {nw::CMD_QUERY_ALL, "O K\r\n", nw::CMD_QUERY_ALL, false, false, {}},
};

struct StateTableTest : DispatcherTest, ::testing::WithParamInterface<StateRow> {
    void expectRow(const StateRow &r) {
        EXPECT_EQ(s.m_cmdState, r.after);
        EXPECT_EQ(s.m_hCmdEvent.isSet(), r.eventSet);
        EXPECT_EQ(host.log, r.log);
        if (r.consumed)
            EXPECT_EQ(s.m_recvLen, 0);
        else
            EXPECT_EQ(held(), r.input);
        expectSound();
    }
};

TEST_P(StateTableTest, BufferFedWhole) {
    const StateRow &r = GetParam();
    s.beginCommand(r.state);
    link.ReceivePass(r.input);
    expectRow(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, StateTableTest, ::testing::ValuesIn(kStateTable));

// In pieces: one byte per pass up to the byte that completes the reply, then
// the rest in one pass. A reply acts in every pass that finds it (states 0,
// 3 and 6 count or log each one), so it must first be whole in the last pass
// for the effect to equal the whole buffer's. Rows with two replies are left
// out: on the line the first one acts alone in an earlier pass.
struct StateTableInPiecesTest : StateTableTest {};

TEST_P(StateTableInPiecesTest, BufferFedInPieces) {
    const StateRow &r = GetParam();
    std::size_t complete = r.input.size();
    for (std::string_view token : {"OK", "ERROR"})
        if (auto at = r.input.find(token); at != std::string::npos)
            complete = at + token.size() - 1;
    s.beginCommand(r.state);
    for (std::size_t i = 0; i < complete; ++i)
        link.ReceivePass(&r.input[i], 1);
    link.ReceivePass(std::string_view(r.input).substr(complete));
    expectRow(r);
}

std::vector<StateRow> singleReplyRows() {
    std::vector<StateRow> rows;
    for (const StateRow &r : kStateTable)
        if (r.log.size() <= 1)
            rows.push_back(r);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, StateTableInPiecesTest, ::testing::ValuesIn(singleReplyRows()));

TEST_F(DispatcherTest, EscapeCompletesOnTheThirdPassThatSeesOk) {
    loop.setTimer(nw::TIMER_ESCAPE_REPEAT, 200, [] {});
    s.beginCommand(nw::CMD_ESCAPE);
    // The same "OK" is still held on the second and third pass.
    link.ReceivePass("OK\r\n");
    link.ReceivePass("", 0);
    EXPECT_EQ(s.m_okCount, 2);
    EXPECT_EQ(s.m_cmdState, nw::CMD_ESCAPE);
    EXPECT_FALSE(s.m_hCmdEvent.isSet());
    EXPECT_TRUE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    link.ReceivePass("", 0);
    EXPECT_EQ(s.m_okCount, 0);
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    EXPECT_TRUE(s.m_hCmdEvent.isSet());
    EXPECT_EQ(s.m_recvLen, 0);
    EXPECT_FALSE(loop.isTimerActive(nw::TIMER_ESCAPE_REPEAT));
    EXPECT_EQ(host.log, Lines{"成功进入通信管理状态"});
}

TEST_F(DispatcherTest, AnAbandonedEscapeLeavesItsCountForTheNextAttempt) {
    s.beginCommand(nw::CMD_ESCAPE);
    link.ReceivePass("OK");
    link.ReceivePass("", 0);
    s.beginCommand(nw::CMD_ESCAPE); // a new attempt: the count is not reset
    link.ReceivePass("OK");
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    EXPECT_EQ(host.log, Lines{"成功进入通信管理状态"});
}

TEST_F(DispatcherTest, AConsumedReplyIsNotSeenByTheNextPass) {
    s.beginCommand(nw::CMD_SEND_DATA);
    link.ReceivePass("\r\nOK\r\n");
    link.ReceivePass("x"); // the terminator after "x" cuts the old "OK" off
    EXPECT_EQ(held(), "x");
    EXPECT_EQ(host.log, Lines{"发送数据成功"});
    // In state 4 a later "OK" (to anything) is logged as a send result again.
    link.ReceivePass("OK\r\n");
    EXPECT_EQ(host.log, (Lines{"发送数据成功", "发送数据成功"}));
    EXPECT_EQ(s.m_cmdState, nw::CMD_SEND_DATA);
}

TEST_F(DispatcherTest, QueryByMacLogsItsOkEachPassUntilTheReportCompletesIt) {
    s.beginCommand(nw::CMD_QUERY_MAC);
    link.ReceivePass("OK\r\n");
    link.ReceivePass("", 0); // still held: logged again
    const std::string report = "+NWS:1,1234,00124B0001020304,2\r\n";
    link.ReceivePass(report);
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    EXPECT_TRUE(s.m_hCmdEvent.isSet());
    EXPECT_EQ(s.m_recvLen, 0);
    EXPECT_EQ(host.log,
              (Lines{"发送按MAC地址查询命令成功", "发送按MAC地址查询命令成功", "OK\r\n" + report}));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].strIEEEAddr, "00124B0001020304");
}

TEST_F(DispatcherTest, QueryByNetAddrIsCompletedByAnyReport) {
    s.beginCommand(nw::CMD_QUERY_NET);
    link.ReceivePass("+NWS:1,7,00124B00000000AB,1\r\nOK\r\n");
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    // The pass ends after the report: its "OK" is not logged.
    EXPECT_EQ(host.log, Lines{"+NWS:1,7,00124B00000000AB,1\r\nOK\r\n"});
}

TEST_F(DispatcherTest, ReportsAndFramesComeBeforeTheReplyTable) {
    s.beginCommand(nw::CMD_QUERY_ALL);
    const std::string text = "OK\r\n+NWS:1,5,00124B00000000AB,2\r\n+RCV:5,hi\r\n";
    link.ReceivePass(text);
    EXPECT_EQ(host.log,
              (Lines{text, "收到地址5发来的数据:hi\r\n", "发送查询所有设备状态命令成功"}));
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    EXPECT_EQ(s.m_recvLen, 0);
}

TEST_F(DispatcherTest, ZeroBytesBecomeBlanks) {
    s.beginCommand(nw::CMD_QUERY_ALL);
    const std::string input = "\0\0O\0K\0OK\0"s;
    link.ReceivePass(input);
    EXPECT_EQ(std::string(s.m_recvBuf, input.size()), "  O K OK ");
    EXPECT_EQ(host.log, Lines{"发送查询所有设备状态命令成功"});
}

TEST_F(DispatcherTest, OverflowKeepsTheNewest4096Bytes) {
    s.beginCommand(nw::CMD_NONE);
    std::string old(4000, 'a');
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char>('a' + i % 26);
    std::string fresh(200, 'Z');
    link.ReceivePass(old);
    link.ReceivePass(fresh);
    EXPECT_EQ(s.m_recvLen, 4096);
    EXPECT_EQ(held(), old.substr(104) + fresh);
    expectSound();
}

TEST_F(DispatcherTest, AFullReadReplacesEverythingHeld) {
    s.beginCommand(nw::CMD_NONE);
    link.ReceivePass("old");
    std::string full(4096, 'q');
    link.ReceivePass(full);
    EXPECT_EQ(held(), full);
    // More than a read can bring (no port does): only the newest 4096 bytes.
    link.ReceivePass(std::string(5000, 'r') + "end");
    EXPECT_EQ(held(), std::string(4093, 'r') + "end");
    expectSound();
}

TEST_F(DispatcherTest, HostileInputStaysBounded) {
    const std::vector<std::string> inputs = {
        std::string(65536, 'x'),           // 64 KiB without a line end
        std::string(70000, '\xFF'),        // 0xFF runs
        std::string(9000, '\0'),           // zero bytes
        "+NWS:" + std::string(66000, ','), // a report that never ends
        std::string(3000, '+') + "+RCV:" + std::string(5000, 'R'),
    };
    for (std::int8_t state :
         {nw::CMD_NONE, nw::CMD_QUERY_MAC, nw::CMD_SEND_DATA, nw::CMD_QUERY_ALL}) {
        for (const std::string &in : inputs) {
            s.beginCommand(state);
            for (std::size_t at = 0; at < in.size(); at += 4096)
                link.ReceivePass(in.substr(at, 4096));
            expectSound();
        }
    }
}

TEST_F(DispatcherTest, AReadOfNothingStillActsOnWhatIsHeld) {
    s.beginCommand(nw::CMD_QUERY_NET);
    link.ReceivePass("ERROR\r\n");
    link.ReceivePass(nullptr, 0);
    EXPECT_EQ(host.log, (Lines{"发送按网络地址查询命令失败", "发送按网络地址查询命令失败"}));
}

TEST_F(DispatcherTest, ReceiveNotificationReadsAfterTheSettlingWait) {
    serial.queued = std::string(5000, 'k') + "OK";
    s.beginCommand(nw::CMD_QUERY_ALL);
    link.OnSerialNotify(nw::WM_COMM_RXCHAR, 0);
    EXPECT_EQ(loop.nowMs(), 50);
    ASSERT_EQ(serial.reads.size(), 1u);
    EXPECT_EQ(serial.reads[0].maxCount, 4096u);
    EXPECT_EQ(serial.reads[0].waitMs, 20u);
    EXPECT_EQ(s.m_recvLen, 4096);
    EXPECT_TRUE(host.log.empty());
    link.OnSerialNotify(nw::WM_COMM_RXCHAR, 0); // the rest, with the "OK"
    EXPECT_EQ(host.log, Lines{"发送查询所有设备状态命令成功"});
}

TEST_F(DispatcherTest, OtherNotificationsAndAClosedPortDoNothing) {
    serial.queued = "OK\r\n";
    s.beginCommand(nw::CMD_QUERY_ALL);
    for (unsigned m : {nw::WM_COMM_CTS, nw::WM_COMM_DSR, nw::WM_COMM_RING, nw::WM_COMM_RLSD,
                       nw::WM_COMM_BREAK, nw::WM_COMM_TXEMPTY, nw::WM_COMM_ERR})
        link.OnSerialNotify(m, 1);
    serial.open = false;
    link.OnCommRxChar();
    EXPECT_TRUE(serial.reads.empty());
    EXPECT_EQ(loop.nowMs(), 0);
    EXPECT_EQ(s.m_cmdState, nw::CMD_QUERY_ALL);
}

TEST_F(DispatcherTest, SendCommandPurgesThenWrites) {
    serial.queued = "stale reply";
    EXPECT_TRUE(link.SendCommand("AT+NWS\r\n"));
    EXPECT_EQ(serial.purges.front(), 0x0Cu);
    EXPECT_EQ(serial.writes, Lines{"AT+NWS\r\n"});
    EXPECT_TRUE(serial.queued.empty());
    // A zero-terminated text ends at its first zero.
    EXPECT_TRUE(link.SendCommand("AT+VER\r\n\0junk"s));
    EXPECT_EQ(serial.writes.back(), "AT+VER\r\n");
}

TEST_F(DispatcherTest, SendCommandOnAClosedPortWritesNothing) {
    serial.open = false;
    EXPECT_FALSE(link.SendCommand("AT+ESC\r\n"));
    EXPECT_EQ(serial.purges, std::vector<std::uint32_t>{0x0Cu});
    EXPECT_TRUE(serial.writes.empty());
}

struct ShortWriteSerial : FakeSerial {
    unsigned PurgeAndWrite(const void *, unsigned count) override { return count - 1; }
};

TEST(SendCommand, AShortWriteIsFalse) {
    nw::VirtualLoop loop;
    ShortWriteSerial serial;
    nw::CDbConnection db;
    RecordingHost host;
    nw::CommLink link{loop, serial, db, host};
    EXPECT_FALSE(link.SendCommand("AT+VER\r\n"));
}

} // namespace
