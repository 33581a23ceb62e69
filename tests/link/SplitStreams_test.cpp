// Reports and frames that a read cuts in two: whatever the cut, each is
// handled once, with its own values, and nothing is logged twice. A report
// lacking a field is skipped, not filled from its neighbours; a fragment that
// never completes is handled as it stands once its wait is over.

#include "link/CommLink.h"
#include "link/LinkFakes.h"
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *kListed = "00124B00000000F1"; // a device listed before the stream

using linktest::FakeSerial;
using linktest::RecordingHost;
using Lines = std::vector<std::string>;

struct Report {
    int online, net;
    std::string mac;
    int type;
    std::string text() const {
        return "+NWS:" + std::to_string(online) + "," + std::to_string(net) + "," + mac + "," +
               std::to_string(type) + "\r\n";
    }
};
struct Frame {
    std::string addr, data; // data with its own line end, if it has one
    std::string text() const { return "+RCV:" + addr + "," + data; }
};

struct Stream {
    const char *name;
    std::int8_t state;  // the command outstanding when the stream arrives
    std::string okLine; // the log line its leading reply gives, if any
    std::string text;
    std::vector<Report> reports;           // stored, in order
    std::vector<Frame> frames;             // logged, in order
    std::vector<std::string> skipped = {}; // report lines logged once but not stored
    std::string leftover = {};             // what the buffer holds at the end
};

// A sweep's answer: reports of new and listed devices between frames.
Stream sweepStream() {
    Stream s{"sweep", nw::CMD_QUERY_ALL, "发送查询所有设备状态命令成功", "OK\r\n", {}, {}};
    s.reports = {
        {1, 1234, "00124B0001020304", 2}, {1, 5, kListed, 1}, {0, 42, "00124B00000000AA", 2}};
    s.frames = {{"12", "abc\r\n"}, {"34", "de\r\n"}};
    s.text += s.reports[0].text() + s.reports[1].text() + s.frames[0].text() + s.reports[2].text() +
              s.frames[1].text();
    return s;
}

Stream shortStream() {
    Stream s{"short", nw::CMD_NONE, "", "", {}, {}};
    s.reports = {{1, 1, "00124B000000AA01", 2}, {1, 2, "00124B000000BB01", 1}};
    s.frames = {{"3", "xy\r\n"}};
    s.text = s.reports[0].text() + s.frames[0].text() + s.reports[1].text();
    return s;
}

// Reports whose line lacks a field: their neighbours' fields are not theirs.
Stream lackingFieldsStream() {
    Stream s{"lacking fields", nw::CMD_NONE, "", "", {}, {}};
    s.reports = {{1, 200, "00124B0000000002", 1}, {0, 10, "00124B000000EE01", 2}};
    s.skipped = {"+NWS:1,101\r\n", "+NWS:1,7,CC\r\n", "+NWS:1,9,DD,+NWS"};
    s.text = "+NWS:1,101\r\n" + s.reports[0].text() + "+NWS:1,7,CC\r\n" + "+NWS:1,9,DD," +
             s.reports[1].text(); // this one's line end was lost
    return s;
}

// The coordinator's last frame never gets its line end; a stray "+" ends
// another stream. Neither is held back for good.
Stream unendedFrameStream() {
    Stream s{"unended frame", nw::CMD_NONE, "", "", {}, {}};
    s.reports = {{1, 1, "00124B000000AA01", 2}};
    s.frames = {{"7", "no line end"}};
    s.text = s.reports[0].text() + s.frames[0].text();
    return s;
}

Stream strayPlusStream() {
    Stream s{"stray plus", nw::CMD_NONE, "", "", {}, {}};
    s.frames = {{"5", "x\r\n"}};
    s.text = s.frames[0].text() + "+";
    s.leftover = "+"; // no consumer takes it, but no pass leaves it out either
    return s;
}

// The leave's "OK" in one read with a frame and, at some cuts, the head of a
// report that then moves to the start of the buffer over the "OK".
Stream leaveStream() {
    Stream s{"leave", nw::CMD_LEAVE, "成功退出通信管理状态状态", "OK\r\n", {}, {}};
    s.frames = {{"1", "a\r\n"}};
    s.reports = {{1, 2, "00124B000000BB01", 1}};
    s.text += s.frames[0].text() + s.reports[0].text();
    return s;
}

std::vector<Stream> allStreams() {
    return {sweepStream(),        lackingFieldsStream(), shortStream(),
            unendedFrameStream(), strayPlusStream(),     leaveStream()};
}

// One run of the link over a stream cut into pieces, on a shared registry.
struct LinkRun {
    nw::VirtualLoop loop;
    FakeSerial serial;
    RecordingHost host;
    std::unique_ptr<nw::CommLink> link;

    LinkRun(nw::CDbConnection &db, const Stream &stream) {
        db.Execute("delete from DeviceInfo");
        nw::sql::InsertDevice(db, kListed, "灯", "5", "车间"); // one listed device: the update path
        host.db = &db;
        host.ReloadDeviceList();
        host.reloads = 0;
        link = std::make_unique<nw::CommLink>(loop, serial, db, host);
        link->state().beginCommand(stream.state);
    }
    void pass(std::string_view bytes) {
        host.reloadedThisPass = false;
        link->ReceivePass(bytes);
    }
    // No more bytes come: a fragment still held is handled once its wait is over.
    void quiet() {
        host.reloadedThisPass = false;
        loop.advance(nw::CommLink::kFragmentWaitMs);
    }
};

void expectEachOnce(LinkRun &run, nw::CDbConnection &db, const Stream &stream,
                    const std::string &cuts) {
    SCOPED_TRACE(std::string(stream.name) + ", cuts at " + cuts);
    // Every report looked up once, in order, with its own values.
    ASSERT_EQ(run.host.reports.size(), stream.reports.size());
    std::map<std::string, int> reported;
    for (std::size_t i = 0; i < stream.reports.size(); ++i) {
        const Report &want = stream.reports[i];
        const nw::DeviceRecord &got = run.host.reports[i];
        EXPECT_EQ(got.strIEEEAddr, want.mac);
        EXPECT_EQ(got.strNetAddr, std::to_string(want.net));
        EXPECT_EQ(got.nOnlineFlag, want.online);
        EXPECT_EQ(got.nNodeType, want.type);
        reported[want.mac] = 1;
    }
    EXPECT_EQ(run.link->state().m_reportedSet, reported);
    for (const nw::DeviceRecord &r : nw::sql::SelectDevices(db)) {
        for (const Report &want : stream.reports)
            if (want.mac == r.strIEEEAddr) {
                EXPECT_EQ(r.strNetAddr, std::to_string(want.net));
                EXPECT_EQ(r.nNodeType, want.type);
                EXPECT_EQ(r.nOnlineFlag, want.online);
            }
    }
    reported[kListed] = 1; // listed before the stream
    EXPECT_EQ(run.host.rows.size(), reported.size());

    // Each frame logged once, in order, its data starting with its own.
    const Lines frames = run.host.linesStartingWith("收到地址");
    ASSERT_EQ(frames.size(), stream.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = stream.frames[i];
        EXPECT_TRUE(frames[i].starts_with("收到地址" + f.addr + "发来的数据:" + f.data))
            << frames[i];
    }
    // Each report's text in the buffer lines exactly once, stored or skipped.
    std::vector<std::string> shown = stream.skipped;
    for (const Report &want : stream.reports)
        shown.push_back(want.text());
    for (const std::string &text : shown) {
        int seen = 0;
        for (const std::string &line : run.host.log) {
            if (line.starts_with("收到地址"))
                continue;
            for (auto at = line.find(text); at != std::string::npos; at = line.find(text, at + 1))
                ++seen;
        }
        EXPECT_EQ(seen, 1) << text;
    }
    if (!stream.okLine.empty()) {
        EXPECT_EQ(run.host.linesStartingWith(stream.okLine).size(), 1u);
    }
    // The leave sequence will find its "OK" whatever the buffer holds now.
    EXPECT_EQ(run.link->state().m_bLeaveOk, stream.state == nw::CMD_LEAVE);
    // Nothing is left waiting.
    const nw::LinkState &s = run.link->state();
    EXPECT_EQ(std::string(s.m_recvBuf, static_cast<std::size_t>(s.m_recvLen)), stream.leftover);
    EXPECT_FALSE(run.loop.isTimerActive(nw::TIMER_FRAGMENT));
}

struct SplitTest : ::testing::Test {
    linktest::TempRegistry reg{linktest::TempRegistry::Memory};
};

TEST_F(SplitTest, WholeStream) {
    for (const Stream &stream : allStreams()) {
        LinkRun run(reg.db, stream);
        run.pass(stream.text);
        run.quiet();
        expectEachOnce(run, reg.db, stream, "none");
    }
}

TEST_F(SplitTest, CutAtEveryByteIntoTwoPasses) {
    for (const Stream &stream : allStreams()) {
        const std::string_view t = stream.text;
        for (std::size_t i = 1; i < t.size(); ++i) {
            LinkRun run(reg.db, stream);
            run.pass(t.substr(0, i));
            run.pass(t.substr(i));
            run.quiet();
            expectEachOnce(run, reg.db, stream, std::to_string(i));
            if (HasFailure())
                return;
        }
    }
}

TEST_F(SplitTest, CutAtEveryPairOfBytesIntoThreePasses) {
    for (const Stream &stream : allStreams()) {
        const std::string_view t = stream.text;
        for (std::size_t i = 1; i < t.size(); ++i) {
            for (std::size_t j = i; j < t.size(); ++j) { // j == i: an empty read in between
                LinkRun run(reg.db, stream);
                run.pass(t.substr(0, i));
                run.pass(t.substr(i, j - i));
                run.pass(t.substr(j));
                run.quiet();
                expectEachOnce(run, reg.db, stream, std::to_string(i) + "," + std::to_string(j));
                if (HasFailure())
                    return;
            }
        }
    }
}

struct FragmentTest : ::testing::Test {
    nw::VirtualLoop loop;
    FakeSerial serial;
    nw::CDbConnection db; // not open: statements do nothing
    RecordingHost host;
    nw::CommLink link{loop, serial, db, host};
    nw::LinkState &s = link.state();
    std::string held() const {
        return std::string(s.m_recvBuf, static_cast<std::size_t>(s.m_recvLen));
    }
};

TEST_F(FragmentTest, AnUnfinishedReportStartsTheBufferAfterAConsumedPass) {
    s.beginCommand(nw::CMD_NONE);
    link.ReceivePass("+NWS:1,1,00124B00000000AA,2\r\n+NWS:1,2,00124B00000000B");
    EXPECT_EQ(held(), "+NWS:1,2,00124B00000000B");
    EXPECT_EQ(s.m_recvBuf[s.m_recvLen], '\0');
    EXPECT_EQ(host.log, Lines{"+NWS:1,1,00124B00000000AA,2\r\n"});
    // The head of a token cut by the read is kept too.
    link.ReceivePass("B,1\r\n+RC");
    EXPECT_EQ(held(), "+RC");
    EXPECT_EQ(host.reports.size(), 2u);
}

TEST_F(FragmentTest, AnUnfinishedReportDoesNotCompleteAQuery) {
    s.beginCommand(nw::CMD_QUERY_MAC);
    link.ReceivePass("OK\r\n+NWS:1,2,00124B00000000B");
    EXPECT_EQ(s.m_cmdState, nw::CMD_QUERY_MAC);
    EXPECT_FALSE(s.m_hCmdEvent.isSet());
    EXPECT_EQ(held(), "OK\r\n+NWS:1,2,00124B00000000B"); // nothing consumed: it all stays
    link.ReceivePass("B,1\r\n");
    EXPECT_EQ(s.m_cmdState, nw::CMD_NONE);
    EXPECT_TRUE(s.m_hCmdEvent.isSet());
    EXPECT_EQ(host.log,
              (Lines{"发送按MAC地址查询命令成功", "OK\r\n+NWS:1,2,00124B00000000BB,1\r\n"}));
    EXPECT_EQ(host.reports.size(), 1u);
}

TEST_F(FragmentTest, ASendersClearDropsAFragmentThatNeverCompletes) {
    s.beginCommand(nw::CMD_NONE);
    link.ReceivePass("+RCV:1,a\r\n+NWS:1,2,B");
    ASSERT_EQ(held(), "+NWS:1,2,B");
    s.beginCommand(nw::CMD_QUERY_ALL);
    link.ReceivePass("OK\r\n");
    EXPECT_EQ(host.log, (Lines{"收到地址1发来的数据:a\r\n", "发送查询所有设备状态命令成功"}));
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(FragmentTest, AFragmentFallsOutOfAFullBufferOldestFirst) {
    s.beginCommand(nw::CMD_NONE);
    link.ReceivePass("+RCV:1,a\r\n+NWS:1,2,B");
    ASSERT_EQ(s.m_recvLen, 10);
    const std::string noise(4090, 'n');
    link.ReceivePass(noise); // 10 + 4090 > 4096: the oldest 4 bytes go
    EXPECT_EQ(held(), ":1,2,B" + noise);
    EXPECT_EQ(s.m_recvLen, 4096);
    link.ReceivePass("\r\n");
    EXPECT_TRUE(host.reports.empty());
}

// A coordinator that streams faster than the console reads fills every read
// to the brim, and almost every read then ends inside a report. The report
// held back from one full read must survive the next full read, whatever the
// offset at which the reads cut the stream.
TEST_F(FragmentTest, FullReadsBackToBackLoseNoReport) {
    std::string stream;
    std::vector<std::string> macs;
    for (int i = 1; i <= 1500; ++i) {
        char mac[17];
        std::snprintf(mac, sizeof mac, "00124B%010X", i);
        macs.emplace_back(mac);
        stream += "+NWS:1," + std::to_string(i * 37 % 65000 + 1) + "," + mac + ",2\r\n";
    }
    for (std::size_t lead : {0u, 1u, 17u, 33u}) { // where the first read ends
        SCOPED_TRACE("first read " + std::to_string(lead) + " bytes");
        host.reports.clear();
        s.beginCommand(nw::CMD_NONE);
        const std::string_view t = stream;
        link.ReceivePass(t.substr(0, lead));
        for (std::size_t at = lead; at < t.size(); at += nw::CommLink::kReadSize)
            link.ReceivePass(t.substr(at, nw::CommLink::kReadSize));
        ASSERT_EQ(host.reports.size(), macs.size());
        for (std::size_t i = 0; i < macs.size(); ++i)
            EXPECT_EQ(host.reports[i].strIEEEAddr, macs[i]);
        EXPECT_EQ(held(), "");
        EXPECT_FALSE(loop.isTimerActive(nw::TIMER_FRAGMENT));
    }
}

TEST_F(FragmentTest, AReportWaitingForItsLineFeed) {
    s.beginCommand(nw::CMD_QUERY_ALL);
    link.ReceivePass("OK\r\n+NWS:1,2,00124B00000000BB,1\r");
    EXPECT_EQ(held(), "+NWS:1,2,00124B00000000BB,1\r");
    link.ReceivePass("\n");
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].nNodeType, 1);
}

} // namespace
