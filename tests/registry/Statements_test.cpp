// The statement catalogue on the schema, against a registry file in a temp
// folder and against an in-memory registry.

#include "registry/RegistryFixture.h"

#include <gtest/gtest.h>

using nw::CDbConnection;
using nw::DeviceRecord;
namespace sql = nw::sql;

namespace {

enum class Backing { File, Memory };

// Each TEST_P here runs twice, on a registry file and on an in-memory one, with a fresh fixture
// and so a fresh registry each time.
class Catalogue : public testing::TestWithParam<Backing> {
protected:
    // MakeRegistryFile leaves a file with the tables already in it, which only needs opening. A
    // :memory: database starts empty and lives only as long as its connection, so the schema has
    // to be run on db itself.
    void SetUp() override {
        if (GetParam() == Backing::File) {
            const std::string file = dir.file("Nodeward.mdb");
            regtest::MakeRegistryFile(file);
            ASSERT_EQ(sql::ConnectRegistry(db, file), 0) << db.LastError();
        } else {
            ASSERT_EQ(sql::ConnectRegistry(db, ":memory:"), 0) << db.LastError();
            ASSERT_GE(db.ExecuteScript(regtest::Schema()), 0) << db.LastError();
        }
    }
    // The where text is pasted into the query as it stands; the default 1 is true for every row
    // and so counts the whole table.
    int count(const std::string &where = "1") {
        auto rs = db.Select("select count(*) as n from DeviceInfo where " + where);
        return CDbConnection::GetFieldInt(rs, "n");
    }
    // Searches the full device list. A missing MAC is reported with ADD_FAILURE, because ASSERT
    // works only in a void function, and the test goes on with an empty record.
    DeviceRecord device(const std::string &ieee) {
        for (const DeviceRecord &r : sql::SelectDevices(db))
            if (r.strIEEEAddr == ieee)
                return r;
        ADD_FAILURE() << "no device " << ieee;
        return {};
    }
    // The arguments follow the field order of DeviceRecord (type, name, group, address, MAC,
    // flag), which is not the order the insert and update calls take.
    static DeviceRecord record(std::int32_t type, std::string name, std::string group,
                               std::string net, std::string ieee, std::int32_t online) {
        return DeviceRecord{type,           std::move(name), std::move(group),
                            std::move(net), std::move(ieee), online};
    }

    // Declared before db so that db is destroyed first and its connection is gone before the
    // folder object is.
    nwtest::TempDir dir;
    CDbConnection db;
};

INSTANTIATE_TEST_SUITE_P(Registry, Catalogue, testing::Values(Backing::File, Backing::Memory),
                         [](const auto &info) {
                             return info.param == Backing::File ? "File" : "Memory";
                         });

TEST_P(Catalogue, FreshRegistryHasNoGroupsNoDevicesAndOneSettingsRow) {
    EXPECT_TRUE(sql::SelectGroups(db).empty());
    EXPECT_TRUE(sql::SelectDevices(db).empty());
    int rows = -1;
    auto s = sql::SelectTransSet(db, &rows);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(s->COMNumb, "COM1");
    EXPECT_EQ(s->Baudrate, "115200");
    EXPECT_EQ(s->Databit, "8N1");
    EXPECT_EQ(s->QueryInterval, 10);
    // A reported device's new row reads back as it was written.
    EXPECT_TRUE(sql::InsertedRowsReadAsWritten(db));
}

TEST_P(Catalogue, GroupsInTableOrderUniqueAndDeletedWithTheirDevices) {
    // B goes in before A, so the list checked below shows insertion order and not a sort by name.
    for (const char *g : {"B", "A", "空组"})
        EXPECT_EQ(sql::InsertGroup(db, g), 1);
    EXPECT_EQ(sql::InsertGroup(db, "A"), -1); // names are unique
    EXPECT_EQ(sql::SelectGroups(db), (std::vector<std::string>{"B", "A", "空组"}));

    for (const char *mac : {"01", "02", "03"})
        ASSERT_EQ(sql::InsertDevice(db, mac, "d", "1", "A"), 1);
    ASSERT_EQ(sql::InsertDevice(db, "04", "d", "1", "B"), 1);

    // Deleting a group leaves its devices alone; they go with a second call that matches on the
    // group name. Here that is 1 group, then 3 devices (01, 02, 03), and 04 in B stays. A name
    // that matches nothing gives 0, not the -1 of an error.
    EXPECT_EQ(sql::DeleteGroup(db, "A"), 1);
    EXPECT_EQ(sql::DeleteGroupDevices(db, "A"), 3);
    EXPECT_EQ(sql::DeleteGroup(db, "空组"), 1);
    EXPECT_EQ(sql::DeleteGroupDevices(db, "空组"), 0);
    EXPECT_EQ(sql::DeleteGroup(db, "gone"), 0);
    EXPECT_EQ(sql::SelectGroups(db), std::vector<std::string>{"B"});
    EXPECT_EQ(count(), 1);
}

TEST_P(Catalogue, DevicesAddedChangedAndDeletedByMac) {
    ASSERT_EQ(sql::InsertDevice(db, "00124B0000000001", "灯", "12", "A"), 1);
    EXPECT_EQ(sql::InsertDevice(db, "00124B0000000001", "again", "13", "B"), -1);
    // MACs compare exactly: another case is another device.
    EXPECT_EQ(sql::InsertDevice(db, "00124b0000000001", "lower", "14", "B"), 1);
    // The refused insert has left no trace: the first row still says 灯 in group A. A device added
    // by hand has type and flag -1 until it reports.
    EXPECT_EQ(sql::SelectDevices(db),
              (std::vector<DeviceRecord>{record(-1, "灯", "A", "12", "00124B0000000001", -1),
                                         record(-1, "lower", "B", "14", "00124b0000000001", -1)}));

    // UpdateDevice takes name, address, group, MAC, while InsertDevice takes MAC, name, address,
    // group. All are texts, so the compiler does not notice a swap.
    EXPECT_EQ(sql::UpdateDevice(db, "门", "99", "C", "00124B0000000001"), 1);
    EXPECT_EQ(device("00124B0000000001"), record(-1, "门", "C", "99", "00124B0000000001", -1));
    EXPECT_EQ(sql::UpdateDevice(db, "x", "1", "C", "00124B00000000FF"), 0); // no such device

    EXPECT_EQ(sql::DeleteDevice(db, "00124b0000000001"), 1);
    EXPECT_EQ(sql::DeleteDevice(db, "00124b0000000001"), 0);
    EXPECT_EQ(count(), 1);
}

TEST_P(Catalogue, ReportOfAListedDevice) {
    ASSERT_EQ(sql::InsertDevice(db, "M1", "灯", "12", "A"), 1);
    // A report changes address, type and flag, in that argument order, and leaves name and group
    // as the operator set them.
    EXPECT_EQ(sql::UpdateReported(db, "4660", 2, 1, "M1"), 1);
    EXPECT_EQ(device("M1"), record(2, "灯", "A", "4660", "M1", 1));
    EXPECT_EQ(sql::UpdateReported(db, "1", 1, 1, "unknown"), 0);
}

TEST_P(Catalogue, ReportOfAnUnlistedDeviceInsertsANewOne) {
    // Here the flag comes before the type, the reverse of UpdateReported: 1, 2 is read back as
    // flag 1 and type 2. Name and group are not part of a report, so both become kUnknown.
    EXPECT_EQ(sql::UpsertReported(db, "M9", "513", 1, 2), 1);
    EXPECT_EQ(sql::SelectDevices(db),
              std::vector<DeviceRecord>{record(2, nw::kUnknown, nw::kUnknown, "513", "M9", 1)});
}

// The report handler runs a pass's statements in one transaction: the insert
// then skips its own check for the MAC, which the update before it made.
TEST_P(Catalogue, ReportsOfUnlistedDevicesInsideATransaction) {
    ASSERT_EQ(sql::InsertDevice(db, "M1", "灯", "12", "A"), 1);
    ASSERT_EQ(db.BeginTrans(), 1);
    EXPECT_EQ(sql::UpsertReported(db, "M9", "513", 1, 2), 1);
    EXPECT_EQ(sql::UpsertReported(db, "M9", "514", 0, 1), 1); // now an update
    EXPECT_EQ(sql::UpsertReported(db, "M1", "7", 1, 1), 1);
    ASSERT_EQ(db.CommitTrans(), 0);
    EXPECT_EQ(sql::SelectDevices(db), (std::vector<DeviceRecord>{
                                          record(1, "灯", "A", "7", "M1", 1),
                                          record(1, nw::kUnknown, nw::kUnknown, "514", "M9", 0),
                                      }));
}

TEST_P(Catalogue, ReportOfAnUnlistedDeviceKeepsAnExistingRowsNameAndGroup) {
    // The device is in the table under a group that is not current, so the
    // list did not show it; its report must still land.
    ASSERT_EQ(sql::InsertDevice(db, "M1", "first", "1", "A"), 1);
    // M2 sits between two others so that an upsert done by deleting and reinserting the row would
    // show: M2 would move to the end of the list.
    ASSERT_EQ(sql::InsertDevice(db, "M2", "厨房灯", "12", "B"), 1);
    ASSERT_EQ(sql::InsertDevice(db, "M3", "last", "3", "A"), 1);
    EXPECT_EQ(sql::UpsertReported(db, "M2", "4660", 0, 1), 1);
    // Same rows, same order; only the reported fields changed.
    EXPECT_EQ(sql::SelectDevices(db), (std::vector<DeviceRecord>{
                                          record(-1, "first", "A", "1", "M1", -1),
                                          record(1, "厨房灯", "B", "4660", "M2", 0),
                                          record(-1, "last", "A", "3", "M3", -1),
                                      }));
}

TEST_P(Catalogue, LeavingResetsOnlyOnlineRows) {
    // MarkAllOffline sets flags above -1 to -1: b, c and d change, which gives the 3 below. The
    // flag of a is already -1 and that of e lies under it, so neither counts, and a second call
    // finds nothing to do.
    const std::pair<const char *, int> flags[] = {
        {"a", -1}, {"b", 0}, {"c", 1}, {"d", 7}, {"e", -2}};
    for (auto [mac, flag] : flags) {
        ASSERT_EQ(sql::InsertDevice(db, mac, "n", "1", "G"), 1);
        ASSERT_EQ(sql::UpdateReported(db, "1", 2, flag, mac), 1);
    }
    EXPECT_EQ(sql::MarkAllOffline(db), 3);
    EXPECT_EQ(device("b").nOnlineFlag, -1);
    EXPECT_EQ(device("d").nOnlineFlag, -1);
    EXPECT_EQ(device("e").nOnlineFlag, -2); // below -1: not online, not touched
    EXPECT_EQ(sql::MarkAllOffline(db), 0);
}

TEST_P(Catalogue, SettingsLastRowWinsAndSavingTouchesOnlyTheSerialRow) {
    // The values are port, speed, format, interval and TranStyle; the 1 at the end sets this row
    // apart from the serial one, which has 0.
    ASSERT_EQ(db.Execute("insert into TransSet values ('COM9', '9600', '7E1', 30, 1)"), 1);
    int rows = 0;
    auto s = sql::SelectTransSet(db, &rows);
    ASSERT_TRUE(s);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(s->COMNumb, "COM9");
    EXPECT_EQ(s->QueryInterval, 30);

    // Saving matches only the row with TranStyle 0, hence 1 changed row out of 2, and COM9 below
    // keeps its interval of 30.
    EXPECT_EQ(sql::UpdateTransSet(db, {"COM3", "57600", "8E1", 15}), 1);
    auto rs = db.Select("select * from TransSet where TranStyle=0");
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "COMNumb"), "COM3");
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "Baudrate"), "57600");
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "Databit"), "8E1");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "QueryInterval"), 15);
    rs = db.Select("select * from TransSet where TranStyle=1");
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "COMNumb"), "COM9");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "QueryInterval"), 30);

    // An empty table: a record set without rows gives empty settings.
    ASSERT_EQ(db.Execute("delete from TransSet"), 2);
    s = sql::SelectTransSet(db, &rows);
    ASSERT_TRUE(s);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(s->COMNumb, "");
    EXPECT_EQ(s->QueryInterval, 0);
    // With no row left to match, saving changes 0 rows, which is not an error.
    EXPECT_EQ(sql::UpdateTransSet(db, {"COM3", "57600", "8E1", 15}), 0);
}

TEST_P(Catalogue, OperatorTextsRoundTripUnchanged) {
    // Texts that would break if pasted into SQL, used as a format string or cut at a fixed length.
    // They must differ from each other, because group names are unique.
    const std::string names[] = {
        "O'Brien",
        "it''s",
        "100% %s %d %n",
        "C:\\path\\to\\x",
        "\"quoted\"",
        "温湿度传感器 二号楼",
        "'); delete from DeviceInfo; --",
        "a\tb\nc",
        std::string(10000, 'x') + "末",
    };
    int i = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        const std::string mac = "MAC" + std::to_string(i++);
        ASSERT_EQ(sql::InsertGroup(db, name), 1) << db.LastError();
        // The name is also the group, so each device is alone in its group and the delete by name
        // at the end removes exactly 1 row.
        ASSERT_EQ(sql::InsertDevice(db, mac, name, "1", name), 1) << db.LastError();
        DeviceRecord r = device(mac);
        EXPECT_EQ(r.strDeviceName, name);
        EXPECT_EQ(r.strGroupName, name);
        ASSERT_EQ(sql::UpdateDevice(db, name + "2", "2", name, mac), 1);
        EXPECT_EQ(device(mac).strDeviceName, name + "2");
        ASSERT_EQ(sql::UpdateTransSet(db, {name, name, name, 10}), 1);
        auto s = sql::SelectTransSet(db);
        EXPECT_EQ(s->COMNumb, name);
        EXPECT_EQ(s->Databit, name);
    }
    std::vector<std::string> groups(std::begin(names), std::end(names));
    EXPECT_EQ(sql::SelectGroups(db), groups);
    for (const std::string &name : names)
        EXPECT_EQ(sql::DeleteGroupDevices(db, name), 1);
    EXPECT_EQ(count(), 0);
}

// Another tool may make the file without a unique key on IEEEAddr: a report
// of a device that is not listed still updates its row, and a new device is
// inserted once, however often it reports.
TEST(Registry, ReportsOfUnlistedDevicesOnAFileWithoutUniqueMacs) {
    nwtest::TempDir dir;
    const std::string file = dir.file(nw::sql::kRegistryFile);
    std::string schema = nw::sql::SchemaText();
    for (std::size_t at; (at = schema.find("UNIQUE")) != std::string::npos;)
        schema.erase(at, 6);
    CDbConnection db;
    // CreateDatabase makes the file without tables, so the altered schema can be run on it;
    // CreateRegistry would bring in the usual one.
    ASSERT_EQ(db.CreateDatabase(file), 0) << db.LastError();
    ASSERT_GE(db.ExecuteScript(schema), 0) << db.LastError();
    ASSERT_EQ(nw::sql::InsertDevice(db, "M1", "厨房灯", "12", "B"), 1);

    // No key refuses a second M1 here, so the upsert itself has to find the existing row. M9 is
    // inserted by its first report and updated by the second, ending with address 514, flag 0 and
    // type 2.
    EXPECT_EQ(nw::sql::UpsertReported(db, "M1", "4660", 1, 2), 1);
    EXPECT_EQ(nw::sql::UpsertReported(db, "M9", "513", 1, 1), 1);
    EXPECT_EQ(nw::sql::UpsertReported(db, "M9", "514", 0, 2), 1);
    EXPECT_EQ(nw::sql::UpsertReported(db, "o'; drop table DeviceInfo;--", "1", 1, 2), 1);
    EXPECT_EQ(nw::sql::SelectDevices(db),
              (std::vector<DeviceRecord>{
                  {2, "厨房灯", "B", "4660", "M1", 1},
                  {2, nw::kUnknown, nw::kUnknown, "514", "M9", 0},
                  {2, nw::kUnknown, nw::kUnknown, "1", "o'; drop table DeviceInfo;--", 1},
              }));
}

TEST(Registry, OpenedByBareNameInTheCurrentFolder) {
    nwtest::TempDir dir;
    regtest::MakeRegistryFile(dir.file(nw::sql::kRegistryFile));
    nwtest::ScopedCwd cwd(dir.path());
    CDbConnection db;
    EXPECT_EQ(nw::sql::ConnectRegistry(db), 0) << db.LastError();
    EXPECT_EQ(nw::sql::InsertGroup(db, "A"), 1);
}

} // namespace

// Whether a new device's row reads back as written, by the table's layout.
TEST(Registry, InsertedRowsReadAsWrittenByTableLayout) {
    // %0, %1 and %2 stand for the types of the MAC, address and flag columns, which each case
    // fills in.
    const std::string six = "IEEEAddr %0, DeviceName TEXT, NetAddr %1, GroupName TEXT, "
                            "OnlineFlag %2, NodeType INTEGER";
    // SQLite derives a column's affinity from its type name: VARCHAR(16) contains CHAR and so
    // keeps text, INT keeps integers. An empty type is allowed and converts nothing.
    struct Case {
        const char *mac, *net, *flag, *extra;
        bool asWritten;
    } const cases[] = {
        {"TEXT NOT NULL UNIQUE", "TEXT", "INTEGER", "", true},
        {"VARCHAR(16)", "NVARCHAR(8)", "INT", "", true},
        {"", "BLOB", "NUMERIC", "", true},            // no type keeps text as text
        {"TEXT", "INTEGER", "INTEGER", "", false},    // the address becomes a number
        {"NUMERIC", "TEXT", "INTEGER", "", false},    // so does an all-digit MAC
        {"TEXT", "TEXT", "REAL", "", false},          // the flag becomes a real
        {"TEXT", "TEXT", "TEXT", "", false},          // or a text
        {"TEXT", "TEXT", "INTEGER", ", Extra TEXT", false},
        {"TEXT PRIMARY KEY", "TEXT", "INTEGER", ") without rowid", false}, // in key order
        {"TEXT", "TEXT", "INTEGER", "; create trigger t after insert on DeviceInfo begin "
                                    "update DeviceInfo set DeviceName='x'; end", false},
    };
    for (const Case &c : cases) {
        std::string cols = six;
        for (auto [key, value] : {std::pair{"%0", c.mac}, {"%1", c.net}, {"%2", c.flag}})
            cols.replace(cols.find(key), 2, value);
        // The bracket stays open because extra decides how it closes: a leading comma adds a
        // column before the bracket, a leading ) brings its own, and anything else, such as the
        // trigger, follows the closed statement.
        std::string script = "create table DeviceInfo (" + cols;
        const std::string extra = c.extra;
        if (extra.rfind(",", 0) == 0)
            script += extra + ")";
        else if (extra.rfind(")", 0) == 0)
            script += extra;
        else
            script += ")" + extra;
        SCOPED_TRACE(script);
        CDbConnection db;
        ASSERT_EQ(sql::ConnectRegistry(db, ":memory:"), 0);
        ASSERT_GE(db.ExecuteScript(script), 0) << db.LastError();
        EXPECT_EQ(sql::InsertedRowsReadAsWritten(db), c.asWritten);
    }
    // Columns in another order; no table at all.
    CDbConnection db;
    ASSERT_EQ(sql::ConnectRegistry(db, ":memory:"), 0);
    EXPECT_FALSE(sql::InsertedRowsReadAsWritten(db));
    ASSERT_GE(db.ExecuteScript("create table DeviceInfo (DeviceName TEXT, IEEEAddr TEXT, NetAddr "
                               "TEXT, GroupName TEXT, OnlineFlag INTEGER, NodeType INTEGER)"),
              0);
    // All six columns are there with fitting types, but the first two are swapped, and that alone
    // gives false.
    EXPECT_FALSE(sql::InsertedRowsReadAsWritten(db));
}
