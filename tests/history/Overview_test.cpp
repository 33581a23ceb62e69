// The overview's rows (worst first, the group's devices) and the CSV export
// against hostile names.

#include "history/Overview.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace nw::history;

TEST(Csv, HostileCellsStayTextAndRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"", ""},
        {"温度传感器", "温度传感器"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"=1+2", "'=1+2"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+33", "'+33"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"a=b", "a=b"},
        {"'quoted", "'quoted"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CsvField(in), out) << in;
    EXPECT_EQ(CsvDocument({{"名称", "MAC"}, {"=x", "a,b"}}),
              "\xEF\xBB\xBF名称,MAC\r\n'=x,\"a,b\"\r\n");
}

TEST(Overview, RowsOfTheGroupWorstFirst) {
    nwtest::TempDir dir;
    std::int64_t now = 1'780'000'000'000;
    HistoryStore h(dir.file(kFileName), [&] { return now; }, {});
    const std::vector<std::string> listed{"M1", "M2", "M3", "M4"};
    // M1 heard 4/4, M2 2/4 with 2 drops, M3 2/4 with 1 drop, M4 never.
    const std::vector<std::vector<std::string>> heard{
        {"M1", "M2", "M3"}, {"M1"}, {"M1", "M2"}, {"M1", "M3"}};
    for (const auto &set : heard) {
        h.onSweepStarted();
        now += 60'000;
        std::map<std::string, int> rep;
        for (const auto &mac : set) {
            nw::DeviceRecord r;
            r.strIEEEAddr = mac;
            r.nOnlineFlag = 1;
            h.onReport(r, 1);
            rep.emplace(mac, 1);
        }
        h.onReportsHandled();
        now += 600'000;
        h.onSweepMarked(rep, listed);
    }
    auto rec = [](std::string mac, std::string name, std::string group) {
        nw::DeviceRecord r;
        r.strIEEEAddr = std::move(mac);
        r.strDeviceName = std::move(name);
        r.strGroupName = std::move(group);
        return r;
    };
    const std::vector<nw::DeviceRecord> registry{rec("M1", "一号", "A"), rec("M2", "二号", "A"),
                                                 rec("M3", "三号", nw::kUnknown),
                                                 rec("M4", "四号", "B"), rec("M5", "五号", "A")};
    const auto all = OverviewRows(h, registry, "", RangeStart(Range::All, now));
    std::vector<std::string> order;
    for (const auto &r : all)
        order.push_back(r.mac);
    // M4: 0/4; M2 2/4 with 2 drops before M3 2/4 with 1; M1 4/4; M5,
    // never listed by a sweep, last.
    EXPECT_EQ(order, (std::vector<std::string>{"M4", "M2", "M3", "M1", "M5"}));
    EXPECT_EQ(OverviewCells(all[1]),
              (std::vector<std::string>{"二号", "M2", "A", FormatTime(all[1].stats.lastSeenMs),
                                        "50.0%", "2"}));
    EXPECT_EQ(OverviewCells(all[4])[3], "无");
    EXPECT_EQ(OverviewCells(all[4])[4], "无");
    const auto groupA = OverviewRows(h, registry, "A", RangeStart(Range::All, now));
    EXPECT_EQ(groupA.size(), 4u); // A's three and the unknown one
    // The last day only holds all four sweeps too; a range that starts
    // after them holds none.
    EXPECT_EQ(OverviewRows(h, registry, "", RangeStart(Range::Day, now))[0].stats.sweeps, 4);
    EXPECT_EQ(OverviewRows(h, registry, "", now + 1)[0].stats.sweeps, 0);
}
