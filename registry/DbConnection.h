#pragma once
// The console's only way to its registry file. Builds a provider connection
// string, opens it, runs SQL text with bound parameters, hands back record
// sets and reads typed fields of the current row. Failures are reported by
// return value only: the layer shows nothing; the last engine error text is
// kept for a caller's diagnostic line.
//
// Provider type 1 (DB_ACCESS) opens the SQLite file named by its data source;
// the other types build their connection strings and fail to open, since no
// engine for them is built in.
//
// Thread rules: one thread (the loop thread) for construction, statements and
// destruction.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace nw {

enum DbProvider : unsigned {
    DB_SQLSERVER = 0,
    DB_ACCESS = 1,
    DB_DB2 = 3,
    DB_SYBASE = 4,
};

inline constexpr int kCmdUnknown = 8; // the command options every caller passes

// A value bound to a '?' of a statement.
using DbValue = std::variant<std::monostate /* NULL */, std::int64_t, double, std::string>;

class RecordSet;
using RecordSetPtr = std::shared_ptr<RecordSet>;

class CDbConnection {
public:
    CDbConnection();
    virtual ~CDbConnection();
    CDbConnection(const CDbConnection&) = delete;
    CDbConnection& operator=(const CDbConnection&) = delete;

    // 0 on success, negative on failure.
    int Connect(unsigned type, std::string server, std::string database, std::string user,
                std::string password, std::string port);
    int OpenConnection(const std::string& connectionString);
    static std::string BuildConnectionString(unsigned type, const std::string& server,
                                             const std::string& database, const std::string& user,
                                             const std::string& password, const std::string& port);

    // Null on failure or when not open.
    RecordSetPtr Select(const std::string& sql, int options = kCmdUnknown,
                        const std::vector<DbValue>& params = {});
    // Rows affected (>= 0); -1 on failure; 0 when not open.
    long Execute(const std::string& sql, int options = kCmdUnknown,
                 const std::vector<DbValue>& params = {});

    // Trimmed text; "" for NULL and non-text values.
    static std::string GetFieldString(const RecordSetPtr& rs, const std::string& field);
    // 32-bit value; 0 for NULL and non-integer values.
    static std::int32_t GetFieldInt(const RecordSetPtr& rs, const std::string& field);

    int Close();
    bool IsOpen() const { return m_bOpen; }

    long BeginTrans();
    long CommitTrans();
    long RollbackTrans();

    // The engine's text for the last failure, for a diagnostic line.
    const std::string& LastError() const { return m_lastError; }

    // Implementation detail, shared with RecordSet.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_bOpen = false;
    std::string m_lastError;
};

} // namespace nw
