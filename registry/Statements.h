#pragma once
// Every statement the console runs against its registry, in one place, as
// text with '?' parameters: no operator or coordinator value is ever
// formatted into SQL. Each has a small typed helper; callers look at the
// result only where the console tells the operator about it.

#include "registry/DbConnection.h"
#include "registry/DeviceRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace nw::sql {

inline constexpr const char* kRegistryFile = "Nodeward.mdb";

struct TransSettings {
    std::string COMNumb;
    std::string Baudrate;
    std::string Databit;
    std::int32_t QueryInterval = 0;
};

// 1 "select * from GroupInfo": every GroupName, in table order.
std::vector<std::string> SelectGroups(CDbConnection& db);
// 1 as well: every GroupName as the table holds it (blanks at its ends
// kept), in table order, for the statements that name a listed group.
std::vector<std::string> SelectStoredGroups(CDbConnection &db);
// 2 add a group; -1 on failure.
long InsertGroup(CDbConnection& db, const std::string& groupName);
// 3 delete a group; 4 delete its devices. The name is the stored one: a
// group stored as "Lab " is not the group "Lab".
long DeleteGroup(CDbConnection& db, const std::string& groupName);
long DeleteGroupDevices(CDbConnection& db, const std::string& groupName);
// 5 "select * from DeviceInfo": every row, in table order. A read that
// fails gives no rows, and false in *ok (an empty table: true).
std::vector<DeviceRecord> SelectDevices(CDbConnection& db, bool* ok = nullptr);
// The rows whose IEEEAddr is exactly `ieee`, read as SelectDevices reads them.
std::vector<DeviceRecord> SelectDevice(CDbConnection& db, const std::string& ieee,
                                       bool* ok = nullptr);
// How many rows have a MAC that begins or ends with a blank; -1 on failure.
long CountBlankEdgedMacs(CDbConnection& db);
// 6 a device added by hand: offline, type unknown.
long InsertDevice(CDbConnection& db, const std::string& ieee, const std::string& name,
                  const std::string& netAddr, const std::string& group);
// 7 change a device's name, network address and group.
long UpdateDevice(CDbConnection& db, const std::string& name, const std::string& netAddr,
                  const std::string& group, const std::string& ieee);
// 8 delete one device.
long DeleteDevice(CDbConnection& db, const std::string& ieee);
// 9 a status report of a listed device.
long UpdateReported(CDbConnection& db, const std::string& netAddr, std::int32_t nodeType,
                    std::int32_t onlineFlag, const std::string& ieee);
// 10 a status report of a device the list does not show: inserted as
// (ieee, "未知", netAddr, "未知", online, type) when new; an existing row keeps
// its name and group and takes the reported address, type and flag. Works
// whether or not the file keeps IEEEAddr unique. Rows written, or -1;
// `inserted` (when given) tells whether the row written is a new one.
long UpsertReported(CDbConnection& db, const std::string& ieee, const std::string& netAddr,
                    std::int32_t onlineFlag, std::int32_t nodeType, bool* inserted = nullptr);
// Whether a row that statement 9 or 10 writes is read back (SelectDevices)
// with the texts and numbers it was written with (texts without blanks at
// their ends), a new row last: DeviceInfo has the six columns in the order
// statement 10 writes them, each keeping its kind of value, no trigger, and
// rows in the order they were added. A file made by another tool may differ
// (a NetAddr column typed INTEGER, say, turns the address into a number
// that reads as ""). False when it cannot be told.
bool InsertedRowsReadAsWritten(CDbConnection& db);
// 11 every online device offline.
long MarkAllOffline(CDbConnection& db);
// 12 "select * from TransSet": the last row wins; nullopt when no record set.
// `rows` (if given) receives the number of rows read.
std::optional<TransSettings> SelectTransSet(CDbConnection& db, int* rows = nullptr);
// 13 save the serial settings row (TranStyle 0).
long UpdateTransSet(CDbConnection& db, const TransSettings& s);

// The tables of a registry file (registry/schema.sql, compiled in) and their
// creation on an open, empty database: for the provisioning tool and tests.
const char* SchemaText();
long CreateTables(CDbConnection& db);
// A new registry file with the tables and the settings row, left open on
// `db`; `file` must not exist or must hold no bytes. 0, or -1 (LastError).
int CreateRegistry(CDbConnection& db, const std::string& file);

// Connect type 1 on the registry file (in the current folder unless a path is given).
int ConnectRegistry(CDbConnection& db, const std::string& file = kRegistryFile);

} // namespace nw::sql
