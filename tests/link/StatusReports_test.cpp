// Status reports and data frames: log lines, list rows, registry rows and the
// set of devices heard from, against a real registry file.

#include "link/CommLink.h"
#include "link/LinkFakes.h"
#include "platform/VirtualLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using linktest::FakeSerial;
using linktest::RecordingHost;
using Lines = std::vector<std::string>;
using Row = RecordingHost::Row;

constexpr const char *kMac = "00124B0001020304";
const std::string kE1 = "00124B00000000E1";
const std::string kA1 = "00124B00000000A1", kB2 = "00124B00000000B2";

struct ReportTest : ::testing::Test {
    nw::VirtualLoop loop;
    FakeSerial serial;
    linktest::TempRegistry reg;
    RecordingHost host;
    nw::CommLink link{loop, serial, reg.db, host};
    nw::LinkState &s = link.state();

    ReportTest() {
        host.db = &reg.db;
        s.beginCommand(nw::CMD_NONE);
    }

    // A device entered by hand: offline, type unknown; then the list shows the current group.
    void seed(const std::string &mac, const std::string &net, const std::string &group,
              const std::string &name = "灯") {
        ASSERT_EQ(nw::sql::InsertDevice(reg.db, mac, name, net, group), 1);
        host.ReloadDeviceList();
        host.reloads = 0;
        host.reloadedThisPass = false;
    }
    void pass(std::string_view bytes) {
        host.reloadedThisPass = false;
        link.ReceivePass(bytes);
    }
    std::map<std::string, nw::DeviceRecord> table() {
        std::map<std::string, nw::DeviceRecord> out;
        for (const nw::DeviceRecord &r : nw::sql::SelectDevices(reg.db))
            out[r.strIEEEAddr] = r;
        return out;
    }
    static nw::DeviceRecord dev(const std::string &mac, const std::string &name,
                                const std::string &net, const std::string &group, int online,
                                int type) {
        nw::DeviceRecord r;
        r.strIEEEAddr = mac;
        r.strDeviceName = name;
        r.strNetAddr = net;
        r.strGroupName = group;
        r.nOnlineFlag = online;
        r.nNodeType = type;
        return r;
    }
    std::map<std::string, int> reported(std::initializer_list<std::string> macs) {
        std::map<std::string, int> m;
        for (const auto &k : macs)
            m[k] = 1;
        return m;
    }
};

TEST_F(ReportTest, AListedDeviceIsUpdated) {
    seed(kMac, "1234", "车间", "灯1");
    const std::string text = "+NWS:1,1234,00124B0001020304,2\r\n";
    pass(text);
    EXPECT_EQ(host.log, Lines{text}); // the buffer, once, with its line end
    EXPECT_EQ(host.rows, (std::vector<Row>{{kMac, "1234", "车间", true, "终端设备"}}));
    EXPECT_EQ(table()[kMac], dev(kMac, "灯1", "1234", "车间", 1, 2));
    EXPECT_EQ(s.m_reportedSet, reported({kMac}));
    EXPECT_EQ(host.reloads, 0);
    EXPECT_EQ(s.m_recvLen, 0);
}

TEST_F(ReportTest, AnUnlistedDeviceIsInsertedAndShown) {
    pass("+NWS:1,1234,00124B0001020304,2\r\n");
    EXPECT_EQ(table()[kMac], dev(kMac, "未知", "1234", "未知", 1, 2));
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(host.rows, (std::vector<Row>{{kMac, "1234", "未知", true, "终端设备"}}));
}

TEST_F(ReportTest, ADeviceListedUnderAnotherGroupKeepsItsNameAndGroup) {
    seed(kMac, "10", "仓库", "泵");
    ASSERT_TRUE(host.rows.empty()); // the list shows 车间
    pass("+NWS:0,77,00124B0001020304,1\r\n");
    EXPECT_EQ(table()[kMac], dev(kMac, "泵", "77", "仓库", 0, 1));
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(host.rows.empty());
}

TEST_F(ReportTest, FieldValuesAsTheCoordinatorWritesThem) {
    struct Case {
        std::string report;
        std::string net;
        int online, type;
        std::string typeCell;
    } cases[] = {
        {"+NWS:1,0042,00124B00000000E1,2\r\n", "42", 1, 2, "终端设备"}, // re-formatted decimal
        {"+NWS:-1,0,00124B00000000E1,0\r\n", "0", -1, 0, "协调器"},
        {"+NWS:+3,+17,00124B00000000E1,1\r\n", "17", 3, 1, "路由"},
        {"+NWS:1,65535,00124B00000000E1,7\r\n", "65535", 1, 7, "未知"}, // type 7 leaves the cell
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        reg.db.Execute("delete from DeviceInfo");
        seed(kE1, "5", "车间");
        pass(c.report);
        EXPECT_EQ(table()[kE1], dev(kE1, "灯", c.net, "车间", c.online, c.type));
        ASSERT_EQ(host.rows.size(), 1u);
        EXPECT_EQ(host.rows[0].netAddr, c.net);
        EXPECT_TRUE(host.rows[0].online); // a report always shows the row online
        EXPECT_EQ(host.rows[0].type, c.typeCell);
    }
}

TEST_F(ReportTest, ReportsOfOneBufferAreHandledInOrder) {
    seed(kA1, "1", "车间");
    // A1's address changed; B2 is new; A1 reports a second time in the same buffer.
    pass("+NWS:1,11," + kA1 + ",1\r\n+NWS:1,22," + kB2 + ",2\r\n+NWS:1,12," + kA1 + ",2\r\n");
    EXPECT_EQ(table()[kA1], dev(kA1, "灯", "12", "车间", 1, 2));
    EXPECT_EQ(table()[kB2], dev(kB2, "未知", "22", "未知", 1, 2));
    EXPECT_EQ(s.m_reportedSet, reported({kA1, kB2}));
    ASSERT_EQ(host.reports.size(), 3u);
    EXPECT_EQ(host.reports[1].strIEEEAddr, kB2);
    EXPECT_EQ(host.rows, (std::vector<Row>{{kA1, "12", "车间", true, "终端设备"},
                                           {kB2, "22", "未知", true, "终端设备"}}));
}

// Each insert is followed by a reload and the report shown again (a host may
// do the same to fewer rows): a reload shows the table's flag, a report after
// it shows the row online.
TEST_F(ReportTest, EachInsertIsFollowedByAReloadAndTheReportAgain) {
    const std::string l1 = "00124B00000000C1", l2 = "00124B00000000C2";
    const std::string n1 = "00124B00000000D1", n2 = "00124B00000000D2";
    seed(l1, "1", "车间");
    seed(l2, "2", "车间");
    // L1 reports "offline" before the first new device (its row is then
    // reloaded from the table: 离线); L2 after the last (shown online by the report).
    pass("+NWS:-1,1," + l1 + ",1\r\n+NWS:1,31," + n1 + ",2\r\n+NWS:1,32," + n2 +
         ",2\r\n+NWS:-1,2," + l2 + ",1\r\n");
    EXPECT_EQ(host.reloads, 2);
    EXPECT_EQ(host.rows, (std::vector<Row>{{l1, "1", "车间", false, "路由"},
                                           {l2, "2", "车间", true, "路由"},
                                           {n1, "31", "未知", true, "终端设备"},
                                           {n2, "32", "未知", true, "终端设备"}}));
    ASSERT_EQ(host.replays.size(), 2u);
    EXPECT_EQ(host.replays[0].strIEEEAddr, n1);
    EXPECT_EQ(host.replays[1].strIEEEAddr, n2);
}

TEST_F(ReportTest, APassIsCommittedAtItsEnd) {
    pass("+NWS:1,1,00124B00000000C1,2\r\n+NWS:1,2,00124B00000000C2,2\r\n");
    nw::CDbConnection other;
    ASSERT_EQ(nw::sql::ConnectRegistry(other, reg.path()), 0);
    EXPECT_EQ(nw::sql::SelectDevices(other).size(), 2u);
}

// A report with its first comma but without a later field or its "\r" has no
// values of its own: it is skipped, never filled from the report before it.
TEST_F(ReportTest, IncompleteReportsAreSkipped) {
    const std::string good = "+NWS:1,5," + kE1 + ",1\r\n";
    const std::string incomplete[] = {
        "+NWS:1,1234\r\n",     "+NWS:1,1234,BAD\r\n",
        "+NWS:1,1234,BAD,2", // no "\r": only the handler itself sees this; the pass keeps it
        "+NWS:1,1234,BAD,2\n", "+NWS:\r\n",
    };
    for (const std::string &tail : incomplete) {
        SCOPED_TRACE(tail);
        reg.db.Execute("delete from DeviceInfo");
        s.m_reportedSet.clear();
        host.reports.clear();
        host.rows.clear();
        host.log.clear();
        link.HandleStatusReports(good + tail);
        EXPECT_EQ(host.log, (Lines{good + tail, "忽略1条无效的状态报告"}));
        EXPECT_EQ(s.m_reportedSet, reported({kE1}));
        EXPECT_EQ(host.reports.size(), 1u);
        EXPECT_EQ(table().size(), 1u);
    }
}

TEST_F(ReportTest, AReportWithoutACommaOnlyLogs) {
    pass("+NWS:nothing here\r\n");
    EXPECT_EQ(host.log, (Lines{"+NWS:nothing here\r\n", "忽略1条无效的状态报告"}));
    EXPECT_TRUE(s.m_reportedSet.empty());
    EXPECT_TRUE(table().empty());
}

// A zero byte shows as a blank, and a blank in front of a number is padding.
TEST_F(ReportTest, ZeroBytesInAReportAreBlanks) {
    pass("+NWS:1,\0\x31\x32,"s + kE1 + ",2\r\n");
    EXPECT_EQ(table()[kE1].strNetAddr, "12");
    EXPECT_EQ(host.log, (Lines{"+NWS:1, 12," + kE1 + ",2\r\n"}));
}

TEST_F(ReportTest, ReceivedTextIsLoggedFromGbkWithBadBytesShown) {
    pass("+NWS:1,3,\xC9\xE8\xB1\xB8,2\r\n\xFF\xFF\r\n");
    EXPECT_EQ(host.log, (Lines{"+NWS:1,3,设备,2\r\n\\xFF\\xFF\r\n", "忽略1条无效的状态报告"}));
    EXPECT_TRUE(s.m_reportedSet.empty());
}

// Only a report with a MAC of 16 hex digits (stored as sent) and numbers in
// its other fields is stored; every other "+NWS:" line is logged and left,
// with one line per pass counting them. Noise on the line made devices such
// as "犃" or "OKq…RROR…" before.
TEST_F(ReportTest, OnlyWellFormedReportsAreStored) {
    struct Case {
        std::string line;
        bool stored;
    } cases[] = {
        {"+NWS:1,1234,00124B0001020304,2", true},
        {"+NWS:1,1234,00124b00010203ab,2", true}, // lower case, stored as sent
        {"+NWS:-1,0,FFFFFFFFFFFFFFFF,0", true},
        {"+NWS:1,65535,0000000000000000,1", true},
        {"+NWS:1,65536,00124B0001020304,2", false}, // beyond 16 bits
        {"+NWS:1,-1,00124B0001020304,2", false},
        {"+NWS:1,1234,00124B000102030,2", false},   // 15 digits
        {"+NWS:1,1234,00124B00010203045,2", false}, // 17
        {"+NWS:1,1234,00124B000102030G,2", false},
        {"+NWS:1,1234, 00124B0001020304,2", false},
        {"+NWS:1,1234,\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0,2", false},
        {"+NWS:1,1234,,2", false},
        {"+NWS:x,1234,00124B0001020304,2", false},
        {"+NWS:,1234,00124B0001020304,2", false},
        {"+NWS:1,12a4,00124B0001020304,2", false},
        {"+NWS:1,,00124B0001020304,2", false},
        {"+NWS:1,1234,00124B0001020304,", false},
        {"+NWS:1,1234,00124B0001020304,2x", false},
        {"+NWS:1,1234,00124B0001020304, 2", true}, // blanks in front of a number
        {"+NWS: 1,\t1234,00124B00010203A1,2", true},
        {"+NWS: 1,1234,00124B00010203A2,2", true},
        {"+NWS:1,1234,00124B0001020304,2 ", false}, // but nothing after it
        {"+NWS:1,1234,00124B0001020304,- 2", false},
        {"+NWS:99999999999,1234,00124B0001020304,2", false}, // no 32-bit number
        {"+NWS:1,1234,00124B0001020304,-", false},
        {"OKq\x8a+NWS:1,0,OKqRRORX00000000,2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        reg.db.Execute("delete from DeviceInfo");
        s.m_reportedSet.clear();
        host.log.clear();
        host.reports.clear();
        pass(c.line + "\r\n");
        EXPECT_EQ(table().size(), c.stored ? 1u : 0u);
        EXPECT_EQ(s.m_reportedSet.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(host.reports.size(), c.stored ? 1u : 0u);
        ASSERT_EQ(host.log.size(), c.stored ? 1u : 2u);
        if (c.stored)
            EXPECT_EQ(table().begin()->first, c.line.substr(c.line.rfind(',') - 16, 16));
        else
            EXPECT_EQ(host.log.back(), "忽略1条无效的状态报告");
    }

    // Several in one pass: the good ones stored, one line for the rest.
    host.log.clear();
    reg.db.Execute("delete from DeviceInfo");
    pass("+NWS:1,1,00124B0000000001,2\r\n+NWS:1,2,\xAA\xAA,2\r\n+NWS:1,3,00124B0000000003,2\r\n"
         "+NWS:1,4,\r\n+NWS:1,70000,00124B0000000005,2\r\n");
    EXPECT_EQ(table().size(), 2u);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log.back(), "忽略3条无效的状态报告");
}

TEST_F(ReportTest, DataFrames) {
    struct Case {
        std::string text;
        Lines log;
    } cases[] = {
        {"+RCV:12,abc\r\n+RCV:34,de\r\n",
         {"收到地址12发来的数据:abc\r\n", "收到地址34发来的数据:de\r\n"}},
        {"+RCV:12,abc\r\nOK\r\n", {"收到地址12发来的数据:abc\r\nOK\r\n"}}, // data runs to the end
        {"+RCV:12 abc\r\n", {}},                                           // no comma: no line
        {"+RCV:,\r\n", {"收到地址发来的数据:\r\n"}},
        {"+RCV:7,\xC4\xE3\xBA\xC3\xFF\r\n", {"收到地址7发来的数据:你好\\xFF\r\n"}},
        {"+RCV:+RCV:5,x\r\n", {"收到地址+RCV:5发来的数据:x\r\n", "收到地址5发来的数据:x\r\n"}},
        {"+RCV:1,a\0b\r\n"s, {"收到地址1发来的数据:a b\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host.log.clear();
        pass(c.text);
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(s.m_recvLen, 0);
    }
}

TEST_F(ReportTest, LongDataIsKeptWhole) {
    std::string data(3000, 'd');
    data += "\r\n";
    pass("+RCV:9," + data + "+RCV:8,e\r\n");
    EXPECT_EQ(host.log, (Lines{"收到地址9发来的数据:" + data, "收到地址8发来的数据:e\r\n"}));
}

TEST_F(ReportTest, ReportsAndFramesInOneBuffer) {
    const std::string text = "+RCV:3,hi\r\n+NWS:1,3," + kE1 + ",2\r\n";
    pass(text);
    // Reports first (the whole buffer once), then the frame with everything after it.
    EXPECT_EQ(host.log, (Lines{text, "收到地址3发来的数据:hi\r\n+NWS:1,3," + kE1 + ",2\r\n"}));
    EXPECT_EQ(table().size(), 1u);
}

} // namespace
