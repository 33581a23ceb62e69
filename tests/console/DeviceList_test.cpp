#include "console/DeviceList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nw;

namespace {

DeviceRecord rec(std::string mac, std::string net, std::string group = "A", int online = -1,
                 int type = -1, std::string name = "dev") {
    DeviceRecord r;
    r.nNodeType = type;
    r.strDeviceName = std::move(name);
    r.strGroupName = std::move(group);
    r.strNetAddr = std::move(net);
    r.strIEEEAddr = std::move(mac);
    r.nOnlineFlag = online;
    return r;
}

// Records what the list told its listener, as a Qt model would see it.
struct Recorder : DeviceListListener {
    std::vector<std::string> events;
    int resets = 0;
    void rowsAboutToBeReset() override { events.push_back("reset?"); }
    void rowsReset() override {
        ++resets;
        events.push_back("reset");
    }
    void rowsAboutToBeInserted(int f, int l) override {
        events.push_back("insert? " + std::to_string(f) + "-" + std::to_string(l));
    }
    void rowsInserted(int f, int l) override {
        events.push_back("insert " + std::to_string(f) + "-" + std::to_string(l));
    }
    void rowsAboutToBeRemoved(int f, int l) override {
        events.push_back("remove? " + std::to_string(f) + "-" + std::to_string(l));
    }
    void rowsRemoved(int f, int l) override {
        events.push_back("remove " + std::to_string(f) + "-" + std::to_string(l));
    }
    void cellsChanged(int r0, int r1, int c0, int c1) override {
        events.push_back("cells " + std::to_string(r0) + "-" + std::to_string(r1) + " " +
                         std::to_string(c0) + "-" + std::to_string(c1));
    }
    void selectionChanged(int row) override { events.push_back("sel " + std::to_string(row)); }
};

} // namespace

TEST(DeviceListTexts, RowCellsFromRecord) {
    struct Case {
        int online;
        int type;
        const char *onlineText;
        const char *typeText;
    } cases[] = {
        {-1, -1, "离线", "未知"},   {0, 0, "在线", "协调器"}, {1, 1, "在线", "路由"},
        {5, 2, "在线", "终端设备"}, {-2, 3, "在线", ""},
    };
    for (const Case &c : cases) {
        DeviceRow row = DeviceList::MakeRow(rec("00124B01", "12", "G", c.online, c.type, "N"));
        EXPECT_EQ(row[COL_NAME], "N");
        EXPECT_EQ(row[COL_MAC], "00124B01");
        EXPECT_EQ(row[COL_NETADDR], "12");
        EXPECT_EQ(row[COL_ONLINE], c.onlineText) << c.online;
        EXPECT_EQ(row[COL_NODETYPE], c.typeText) << c.type;
        EXPECT_EQ(row[COL_GROUP], "G");
    }
}

TEST(DeviceListTexts, NetAddrValueIsAtoi) {
    struct Case {
        const char *text;
        std::int64_t value;
    } cases[] = {{"12", 12},
                 {"0012", 12},
                 {"  12", 12},
                 {"12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"-7", -7},
                 {"+8", 8},
                 {"1 2", 1},
                 {"\t065535", 65535},
                 {"99999999999999999999999", INT64_MAX}};
    for (const Case &c : cases)
        EXPECT_EQ(NetAddrValue(c.text), c.value) << c.text;
}

// The matching rules of a report (mode 1, by MAC) against one listed row.
TEST(DeviceListUpdate, MatchingTable) {
    struct Case {
        const char *rowMac;
        const char *rowNet;
        const char *repMac;
        const char *repNet;
        int result;
        const char *netAfter;
    } cases[] = {
        {"00124B0001020304", "1234", "00124B0001020304", "1234", 1, "1234"},
        {"00124B0001020304", "0012", "00124B0001020304", "12", 1, "0012"},
        {"00124B0001020304", "12", "00124B0001020304", "0012", 1, "12"},
        {"00124B0001020304   ", "12", "00124B0001020304", "12", 1, "12"},
        {"00124B0001020304", "12  ", "00124B0001020304", "12", 1, "12  "},
        {"00124B0001020304", "12", "00124B0001020304", "13", 0, "13"},
        {"00124B0001020304", "12", "00124b0001020304", "12", 3, "12"},
        {"00124B0001020304", "12", " 00124B0001020304", "12", 3, "12"},
        {"00124B0001020304", "12", "00124B000102030", "12", 3, "12"},
    };
    for (const Case &c : cases) {
        DeviceList list;
        list.AddDevice(rec(c.rowMac, c.rowNet, "A", -1, -1));
        const int r = list.UpdateFromReport(rec(c.repMac, c.repNet, kUnknown, 1, 2), 1);
        EXPECT_EQ(r, c.result) << c.rowMac << "/" << c.rowNet << " vs " << c.repMac;
        EXPECT_EQ(list.cell(0, COL_NETADDR), c.netAfter) << c.repMac;
        EXPECT_EQ(list.cell(0, COL_ONLINE), r == 3 ? "离线" : "在线");
        EXPECT_EQ(list.cell(0, COL_NODETYPE), r == 3 ? "未知" : "终端设备");
        EXPECT_EQ(list.cell(0, COL_MAC), c.rowMac) << "the MAC cell is never rewritten";
    }
}

TEST(DeviceListUpdate, NodeTypeWithoutTextLeavesCell) {
    DeviceList list;
    list.AddDevice(rec("M1", "1", "A", -1, 1));
    EXPECT_EQ(list.UpdateFromReport(rec("M1", "1", kUnknown, 0, 3), 1), 1);
    EXPECT_EQ(list.cell(0, COL_NODETYPE), "路由");
    EXPECT_EQ(list.cell(0, COL_ONLINE), "在线");
    EXPECT_EQ(list.UpdateFromReport(rec("M1", "1", kUnknown, 0, -1), 1), 1);
    EXPECT_EQ(list.cell(0, COL_NODETYPE), "路由");
    EXPECT_EQ(list.UpdateFromReport(rec("M1", "1", kUnknown, 0, 0), 1), 1);
    EXPECT_EQ(list.cell(0, COL_NODETYPE), "协调器");
}

TEST(DeviceListUpdate, FirstMatchWinsAndOtherModeMatchesNetAddr) {
    DeviceList list;
    list.AddDevice(rec("M1", "0012", "A"));
    list.AddDevice(rec("M2", "12", "A"));
    list.AddDevice(rec("M2", "40", "A"));
    // By MAC: the first M2 row, whose address differs.
    EXPECT_EQ(list.UpdateFromReport(rec("M2", "41", kUnknown, 1, 1), 1), 0);
    EXPECT_EQ(list.cell(1, COL_NETADDR), "41");
    EXPECT_EQ(list.cell(2, COL_NETADDR), "40");
    EXPECT_EQ(list.cell(2, COL_ONLINE), "离线");
    // By network address: numbers, first row; MAC not looked at.
    EXPECT_EQ(list.UpdateFromReport(rec("XX", "12", kUnknown, 1, 2), 2), 2);
    EXPECT_EQ(list.cell(0, COL_ONLINE), "在线");
    EXPECT_EQ(list.cell(0, COL_NODETYPE), "终端设备");
    EXPECT_EQ(list.cell(0, COL_NETADDR), "0012");
    EXPECT_EQ(list.UpdateFromReport(rec("M1", "77", kUnknown, 1, 2), 0), 3);
}

TEST(DeviceListMarkOffline, MatchingTable) {
    struct Case {
        const char *mac;
        const char *net;
        int mode;
        int result;
        int row; // the row marked, -1 none
    } cases[] = {
        {"M1", "", 1, 1, 0}, {"M2", "", 1, 1, 1},  {"m2", "", 1, 0, -1},    {"", "0012", 2, 2, 1},
        {"", "12", 7, 2, 1}, {"", "99", 2, 0, -1}, {"M2", "0030", 2, 2, 2}, {"M1 ", "", 1, 0, -1},
    };
    for (const Case &c : cases) {
        DeviceList list;
        list.AddDevice(rec("M1", "5", "A", 1));
        list.AddDevice(rec("M2  ", "12", "A", 1));
        list.AddDevice(rec("M3", "30 ", "A", 1));
        EXPECT_EQ(list.MarkOffline(c.mac, c.net, c.mode), c.result) << c.mac << "/" << c.net;
        for (int i = 0; i < list.rowCount(); ++i)
            EXPECT_EQ(list.cell(i, COL_ONLINE), i == c.row ? "离线" : "在线")
                << c.mac << "/" << c.net << " row " << i;
    }
}

TEST(DeviceListMarkByReportedSet, ExactTrimmedLookup) {
    DeviceList list;
    list.AddDevice(rec("AA01", "1", "A", -1));
    list.AddDevice(rec("AA02  ", "2", "A", 1));
    list.AddDevice(rec("aa03", "3", "A", 1));
    Recorder rec1;
    list.setListener(&rec1);
    list.MarkByReportedSet({{"AA01", 1}, {"AA02", 1}, {"AA03", 1}});
    EXPECT_EQ(list.cell(0, COL_ONLINE), "在线");
    EXPECT_EQ(list.cell(1, COL_ONLINE), "在线");
    EXPECT_EQ(list.cell(2, COL_ONLINE), "离线");
    EXPECT_EQ(rec1.events, (std::vector<std::string>{"cells 0-2 3-3"}));

    list.MarkByReportedSet({});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.cell(i, COL_ONLINE), "离线");
}

TEST(DeviceListReload, FilterByCurrentGroupAndUnknown) {
    const std::vector<DeviceRecord> table = {
        rec("M1", "1", "A"),     rec("M2", "2", "B"),        rec("M3", "3", kUnknown),
        rec("M4", "4", "a"),     rec("M5", "5", "A "),       rec("M6", "6", "A"),
        rec("M7", "7", "未知 "), rec("M8", "8", "设备分组"),
    };
    struct Case {
        const char *group;
        std::vector<std::string> macs;
    } cases[] = {
        {"A", {"M1", "M3", "M6"}},  {"B", {"M2", "M3"}}, {"C", {"M3"}},
        {"设备分组", {"M3", "M8"}}, {"", {"M3"}},        {"未知", {"M3"}},
    };
    for (const Case &c : cases) {
        DeviceList list;
        list.Reload(table, c.group);
        std::vector<std::string> macs;
        for (int i = 0; i < list.rowCount(); ++i)
            macs.push_back(list.cell(i, COL_MAC));
        EXPECT_EQ(macs, c.macs) << c.group;
    }
}

// A reload keeps the rows that stay the same and tells only what changed:
// the report handler reloads after every new device of a sweep.
TEST(DeviceListReload, SignalsOnlyTheDifference) {
    std::vector<DeviceRecord> table;
    for (int i = 0; i < 5; ++i)
        table.push_back(rec("M" + std::to_string(i), std::to_string(i), kUnknown));
    DeviceList list;
    Recorder r;
    list.setListener(&r);
    list.Reload(table, "A");
    EXPECT_EQ(r.events, (std::vector<std::string>{"insert? 0-4", "insert 0-4"}));

    r.events.clear();
    list.Reload(table, "A");
    EXPECT_TRUE(r.events.empty());

    // A report changed two rows; the reload restores the table's values.
    list.UpdateFromReport(rec("M1", "1", kUnknown, 1, 2), 1);
    list.UpdateFromReport(rec("M3", "33", kUnknown, 1, 2), 1);
    r.events.clear();
    list.Reload(table, "A");
    EXPECT_EQ(r.events, (std::vector<std::string>{"cells 1-3 2-4"}));
    EXPECT_EQ(list.cell(3, COL_NETADDR), "3");
    EXPECT_EQ(list.cell(1, COL_ONLINE), "离线");

    // A new device at the end of the table.
    table.push_back(rec("M9", "9", kUnknown));
    r.events.clear();
    list.Reload(table, "A");
    EXPECT_EQ(r.events, (std::vector<std::string>{"insert? 5-5", "insert 5-5"}));

    // A device deleted from the middle.
    table.erase(table.begin() + 2);
    r.events.clear();
    list.Reload(table, "A");
    EXPECT_EQ(r.events, (std::vector<std::string>{"remove? 2-2", "remove 2-2"}));

    // Another group's rows replace these: changed in place, the rest removed.
    std::vector<DeviceRecord> other = {rec("X1", "1", "B"), rec("X2", "2", "B")};
    r.events.clear();
    list.Reload(other, "B");
    EXPECT_EQ(r.events, (std::vector<std::string>{"cells 0-1 1-5", "remove? 2-4", "remove 2-4"}));
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.row(1), DeviceList::MakeRow(other[1]));
    EXPECT_EQ(r.resets, 0);
}

TEST(DeviceListReload, MatchesDeleteAllThenAdd) {
    // Random-ish edits: the diffed reload leaves what a full refill leaves.
    std::vector<DeviceRecord> table;
    for (int i = 0; i < 40; ++i)
        table.push_back(rec("M" + std::to_string(i), std::to_string(i % 7), i % 3 ? "A" : kUnknown,
                            i % 2 ? 1 : -1, i % 4));
    DeviceList diffed;
    unsigned seed = 7;
    for (int round = 0; round < 60; ++round) {
        seed = seed * 1103515245 + 12345;
        const std::size_t at = (seed >> 8) % (table.size() + 1);
        switch ((seed >> 4) % 4) {
        case 0:
            table.insert(table.begin() + static_cast<long>(at),
                         rec("N" + std::to_string(round), "5", kUnknown));
            break;
        case 1:
            if (at < table.size())
                table.erase(table.begin() + static_cast<long>(at));
            break;
        case 2:
            if (at < table.size())
                table[at].nOnlineFlag = table[at].nOnlineFlag == -1 ? 1 : -1;
            break;
        default:
            if (at < table.size())
                table[at].strGroupName = table[at].strGroupName == "A" ? "B" : "A";
        }
        const std::string group = round % 5 == 4 ? "B" : "A";
        diffed.Reload(table, group);
        DeviceList full;
        for (const auto &r : table)
            if (r.strGroupName == group || r.strGroupName == kUnknown)
                full.AddDevice(r);
        ASSERT_EQ(diffed.rowCount(), full.rowCount()) << round;
        for (int i = 0; i < full.rowCount(); ++i)
            ASSERT_EQ(diffed.row(i), full.row(i)) << round << " row " << i;
    }
}

TEST(DeviceListSelection, GetSelectedDeviceAndClickTexts) {
    DeviceList list;
    list.AddDevice(rec("M1", "12", "A  ", 1, 1, "one "));
    list.AddDevice(rec(std::string(100, 'F'), std::string(60, '9'), "B"));

    std::string mac = "keep", name = "keep", net = "keep", group = "keep";
    EXPECT_EQ(list.GetSelectedDevice(mac, name, net, group), 0);
    EXPECT_EQ(mac + name + net + group, "keepkeepkeepkeep");
    list.ClickTexts(mac, net);
    EXPECT_EQ(mac, "");
    EXPECT_EQ(net, "");

    list.Select(0);
    EXPECT_EQ(list.GetSelectedDevice(mac, name, net, group), 1);
    EXPECT_EQ(mac, "M1");
    EXPECT_EQ(name, "one ");
    EXPECT_EQ(net, "12");
    EXPECT_EQ(group, "A"); // only the group loses its trailing blanks

    list.Select(1);
    list.ClickTexts(mac, net);
    EXPECT_EQ(mac, std::string(79, 'F'));
    EXPECT_EQ(net, std::string(49, '9'));

    list.Select(7);
    EXPECT_EQ(list.selectedRow(), -1);
}

TEST(DeviceListSelection, ReloadAndDeleteAllClearIt) {
    DeviceList list;
    std::vector<DeviceRecord> table = {rec("M1", "1", "A"), rec("M2", "2", "A")};
    list.Reload(table, "A");
    Recorder r;
    list.setListener(&r);
    list.Select(1);
    list.Reload(table, "A");
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"sel 1", "sel -1"}));
    list.Select(0);
    list.DeleteAllDevices();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.selectedRow(), -1);
}

// The MAC index keys on a digest: rows whose keys collide are told apart by
// the caller's test, in row order, through adds and removes in any order.
TEST(DeviceListIndex, RowsSharingADigestAreToldApartInRowOrder) {
    const std::vector<std::string> macs = {"AA", "BB", "AA", "CC", "BB"}; // rows 0..4
    RowIndex<int, std::hash<int>> index;                                 // one digest for all
    for (int row : {3, 1, 4, 0, 2})
        index.add(0, row);
    const auto firstOf = [&](const std::string &mac) {
        return index.firstWhere(0, [&](int r) { return macs[static_cast<std::size_t>(r)] == mac; });
    };
    EXPECT_EQ(firstOf("AA"), 0);
    EXPECT_EQ(firstOf("BB"), 1);
    EXPECT_EQ(firstOf("CC"), 3);
    EXPECT_EQ(firstOf("DD"), -1);
    EXPECT_EQ(index.firstWhere(1, [](int) { return true; }), -1); // another digest
    index.remove(0, 0);
    index.remove(0, 1);
    EXPECT_EQ(firstOf("AA"), 2);
    EXPECT_EQ(firstOf("BB"), 4);
    std::vector<int> all;
    index.forEach(0, [&](int r) { all.push_back(r); });
    EXPECT_EQ(all, (std::vector<int>{2, 3, 4}));
}
