#include "registry/Statements.h"

#include <iterator>

namespace nw::sql {

namespace {

// The catalogue. Values travel as bound parameters, never inside the text,
// so a name holding a quote, a percent sign or a backslash is stored as it
// was typed and cannot change what a statement does.
constexpr const char *kSelectGroups = "select * from GroupInfo";                        // 1
constexpr const char *kInsertGroup = "insert into GroupInfo values(?)";                 // 2
constexpr const char *kDeleteGroup = "delete from GroupInfo where GroupName=?";         // 3
constexpr const char *kDeleteGroupDevices = "delete from DeviceInfo where GroupName=?"; // 4
constexpr const char *kSelectDevices = "select * from DeviceInfo";                      // 5
// 6: (IEEEAddr, DeviceName, NetAddr, GroupName, OnlineFlag, NodeType) by position.
constexpr const char *kInsertDevice = "insert into DeviceInfo values(?,?,?,?,-1,-1)";
constexpr const char *kUpdateDevice = // 7
    "update  DeviceInfo set DeviceName=?,NetAddr=?,GroupName=? where IEEEAddr=?";
constexpr const char *kDeleteDevice = "delete from DeviceInfo where IEEEAddr=?"; // 8
constexpr const char *kUpdateReported =                                          // 9
    "update DeviceInfo set NetAddr=?,NodeType=?,OnlineFlag=? where IEEEAddr=?";
// 10: the report of a device the list does not show. The device may well be
// in the table under a group that is not current: its row takes the report's
// address, type and flag (statement 9) and keeps the operator's name and
// group. Only when no row has the MAC is the device inserted. The insert
// looks for the MAC itself rather than leaning on a unique key, which a file
// made by another tool may lack.
constexpr const char *kInsertReported =
    "insert into DeviceInfo select ?,?,?,?,?,? "
    "where not exists (select 1 from DeviceInfo where IEEEAddr=?)";
// Statement 10's insert inside a transaction of this connection: the update
// before it found no row of the MAC, and the transaction has held the write
// lock since it began, so no row of the MAC can have come since. (The
// guarded form makes the engine copy its one row through a temporary table,
// which costs several times the insert itself.)
constexpr const char *kInsertReportedLocked = "insert into DeviceInfo values (?,?,?,?,?,?)";
constexpr const char *kMarkAllOffline =
    "update DeviceInfo set OnlineFlag=-1 where OnlineFlag>-1";    // 11
constexpr const char *kSelectTransSet = "select * from TransSet"; // 12
constexpr const char *kUpdateTransSet =                           // 13
    "update TransSet set COMNumb=?,Baudrate=?,Databit=?,QueryInterval=? where TranStyle=0";
// The rows of one MAC, read as statement 5 reads every row: the device list
// checks what a reload would show for one device without reading them all.
constexpr const char *kSelectDevice = "select * from DeviceInfo where IEEEAddr=?";
// MACs whose text begins or ends with a blank, which the readers trim away:
// such a row shows a MAC that is not its key.
constexpr const char *kCountBlankEdgedMacs = "select count(*) as n from DeviceInfo where IEEEAddr "
                                             "<> trim(IEEEAddr, ' '||char(9,10,11,12,13))";

DbValue Int(std::int32_t v) {
    return static_cast<std::int64_t>(v);
}

} // namespace

std::vector<std::string> SelectGroups(CDbConnection &db) {
    std::vector<std::string> out;
    RecordSetPtr rs = db.Select(kSelectGroups);
    if (!rs)
        return out;
    for (; !rs->IsEOF(); rs->MoveNext())
        out.push_back(CDbConnection::GetFieldString(rs, "GroupName"));
    return out;
}

std::vector<std::string> SelectStoredGroups(CDbConnection &db) {
    std::vector<std::string> out;
    std::size_t field = RecordSet::kNoField;
    const bool ok = db.ReadRows(kSelectGroups, {}, [&](const RowReader &row) {
        if (field == RecordSet::kNoField)
            field = row.FieldIndex("GroupName");
        out.push_back(row.StoredText(field));
    });
    if (!ok)
        out.clear();
    return out;
}

long InsertGroup(CDbConnection &db, const std::string &groupName) {
    return db.Execute(kInsertGroup, kCmdUnknown, {groupName});
}

long DeleteGroup(CDbConnection &db, const std::string &groupName) {
    return db.Execute(kDeleteGroup, kCmdUnknown, {groupName});
}

long DeleteGroupDevices(CDbConnection &db, const std::string &groupName) {
    return db.Execute(kDeleteGroupDevices, kCmdUnknown, {groupName});
}

namespace {

// A group switch reads every row of the table: the rows go straight from the
// engine into records, the fields looked up once.
std::vector<DeviceRecord> readDevices(CDbConnection &db, const std::string &sql,
                                      const std::vector<DbValue> &params, bool *ok) {
    std::vector<DeviceRecord> out;
    struct Fields {
        std::size_t group, name, netAddr, ieee, online, type;
    };
    std::optional<Fields> f;
    const bool read = db.ReadRows(sql, params, [&](const RowReader &row) {
        if (!f)
            f = Fields{row.FieldIndex("GroupName"),  row.FieldIndex("DeviceName"),
                       row.FieldIndex("NetAddr"),    row.FieldIndex("IEEEAddr"),
                       row.FieldIndex("OnlineFlag"), row.FieldIndex("NodeType")};
        DeviceRecord &r = out.emplace_back();
        r.strGroupName = row.Text(f->group);
        r.strDeviceName = row.Text(f->name);
        r.strNetAddr = row.Text(f->netAddr);
        r.strIEEEAddr = row.Text(f->ieee);
        r.nOnlineFlag = row.Int(f->online);
        r.nNodeType = row.Int(f->type);
    });
    if (!read)
        out.clear(); // a listing cut short by a failure is no listing
    if (ok)
        *ok = read;
    return out;
}

} // namespace

std::vector<DeviceRecord> SelectDevices(CDbConnection &db, bool *ok) {
    return readDevices(db, kSelectDevices, {}, ok);
}

std::vector<DeviceRecord> SelectDevice(CDbConnection &db, const std::string &ieee, bool *ok) {
    return readDevices(db, kSelectDevice, {ieee}, ok);
}

long CountBlankEdgedMacs(CDbConnection &db) {
    RecordSetPtr rs = db.Select(kCountBlankEdgedMacs);
    if (!rs || rs->IsEOF())
        return -1;
    return CDbConnection::GetFieldInt(rs, "n");
}

long InsertDevice(CDbConnection &db, const std::string &ieee, const std::string &name,
                  const std::string &netAddr, const std::string &group) {
    return db.Execute(kInsertDevice, kCmdUnknown, {ieee, name, netAddr, group});
}

long UpdateDevice(CDbConnection &db, const std::string &name, const std::string &netAddr,
                  const std::string &group, const std::string &ieee) {
    return db.Execute(kUpdateDevice, kCmdUnknown, {name, netAddr, group, ieee});
}

long DeleteDevice(CDbConnection &db, const std::string &ieee) {
    return db.Execute(kDeleteDevice, kCmdUnknown, {ieee});
}

long UpdateReported(CDbConnection &db, const std::string &netAddr, std::int32_t nodeType,
                    std::int32_t onlineFlag, const std::string &ieee) {
    return db.Execute(kUpdateReported, kCmdUnknown,
                      {netAddr, Int(nodeType), Int(onlineFlag), ieee});
}

long UpsertReported(CDbConnection &db, const std::string &ieee, const std::string &netAddr,
                    std::int32_t onlineFlag, std::int32_t nodeType, bool *inserted) {
    if (inserted)
        *inserted = false;
    const long updated = UpdateReported(db, netAddr, nodeType, onlineFlag, ieee);
    if (updated != 0)
        return updated;
    std::vector<DbValue> row{ieee,  std::string(kUnknown), netAddr, std::string(kUnknown),
                             Int(onlineFlag), Int(nodeType)};
    long written;
    if (db.InTransaction()) {
        written = db.Execute(kInsertReportedLocked, kCmdUnknown, row);
    } else {
        row.push_back(ieee);
        written = db.Execute(kInsertReported, kCmdUnknown, row);
    }
    if (inserted)
        *inserted = written == 1;
    return written;
}

namespace {

// The engine's rule for the kind of value a declared column type (upper
// case) keeps.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity AffinityOf(const std::string &type) {
    const auto has = [&type](const char *part) { return type.find(part) != std::string::npos; };
    if (has("INT"))
        return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT"))
        return Affinity::Text;
    if (has("BLOB") || type.empty())
        return Affinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB"))
        return Affinity::Real;
    return Affinity::Numeric;
}

} // namespace

bool InsertedRowsReadAsWritten(CDbConnection &db) {
    struct Column {
        const char *name;
        bool text;
    };
    // Column names compare without case: the engine's names are read in lower case.
    static constexpr Column kWritten[] = {{"ieeeaddr", true},    {"devicename", true},
                                          {"netaddr", true},     {"groupname", true},
                                          {"onlineflag", false}, {"nodetype", false}};
    std::size_t n = 0;
    bool same = true;
    const bool read = db.ReadRows(
        "select lower(name), upper(type) from pragma_table_info('DeviceInfo') order by cid", {},
        [&](const RowReader &row) {
            const std::size_t at = n++;
            if (at >= std::size(kWritten)) {
                same = false;
                return;
            }
            const Affinity a = AffinityOf(row.Text(1));
            const bool keeps = kWritten[at].text ? a == Affinity::Text || a == Affinity::Blob
                                                 : a == Affinity::Integer ||
                                                       a == Affinity::Numeric || a == Affinity::Blob;
            same = same && row.Text(0) == kWritten[at].name && keeps;
        });
    if (!read || !same || n != std::size(kWritten))
        return false;
    // A table without row ids is read in the order of its key.
    if (!db.ReadRows("select rowid from DeviceInfo limit 0", {}, [](const RowReader &) {}))
        return false;
    RecordSetPtr rs = db.Select("select count(*) as n from sqlite_master where type='trigger' and "
                                "tbl_name='DeviceInfo' collate nocase");
    return rs && !rs->IsEOF() && CDbConnection::GetFieldInt(rs, "n") == 0;
}

long MarkAllOffline(CDbConnection &db) {
    return db.Execute(kMarkAllOffline);
}

std::optional<TransSettings> SelectTransSet(CDbConnection &db, int *rows) {
    if (rows)
        *rows = 0;
    RecordSetPtr rs = db.Select(kSelectTransSet);
    if (!rs)
        return std::nullopt;
    TransSettings s;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        s.COMNumb = CDbConnection::GetFieldString(rs, "COMNumb");
        s.Baudrate = CDbConnection::GetFieldString(rs, "Baudrate");
        s.Databit = CDbConnection::GetFieldString(rs, "Databit");
        s.QueryInterval = CDbConnection::GetFieldInt(rs, "QueryInterval");
        if (rows)
            ++*rows;
    }
    return s;
}

long UpdateTransSet(CDbConnection &db, const TransSettings &s) {
    return db.Execute(kUpdateTransSet, kCmdUnknown,
                      {s.COMNumb, s.Baudrate, s.Databit, Int(s.QueryInterval)});
}

int ConnectRegistry(CDbConnection &db, const std::string &file) {
    return db.Connect(DB_ACCESS, file, "", "", "", "");
}

} // namespace nw::sql
