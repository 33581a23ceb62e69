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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace nw {

enum DbProvider : unsigned {
    DB_SQLSERVER = 0,
    DB_ACCESS = 1,
    DB_DB2 = 3,
    DB_SYBASE = 4,
};

inline constexpr int kCmdUnknown = 8; // the command options every caller passes

// How long a statement waits for another process's lock on the file before it
// fails. The console runs its statements on the user-interface thread, so the
// wait must stay short enough for the window to keep answering: a write that
// meets a longer lock (a database browser editing the file, a backup copying
// it) is kept and written again later (RegistryWriter), not waited for.
inline constexpr int kDbBusyTimeoutMs = 100;

// A value bound to a '?' of a statement.
using DbValue = std::variant<std::monostate /* NULL */, std::int64_t, double, std::string>;

// A calendar time as the date reader hands it out; all zero for "no date".
struct DbDateTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0; // 0 Sunday
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    bool operator==(const DbDateTime &) const = default;
};

// The rows of one Select, read once front to back: while !IsEOF(), read the
// fields of the current row, then MoveNext(). The rows are fetched whole when
// the statement runs, so a record set holds no engine handle: it stays
// readable after its connection closed, and a fault while fetching fails the
// Select instead of cutting a listing short.
class RecordSet {
public:
    bool IsEOF() const { return m_row >= m_rowCount; }
    void MoveNext() {
        if (m_row < m_rowCount)
            ++m_row;
    }
    std::size_t RecordCount() const { return m_rowCount; }
    std::size_t FieldCount() const { return m_columns.size(); }
    const std::string &FieldName(std::size_t i) const { return m_columns.at(i); }
    // The position of the named field (names compare without case), or
    // kNoField. A reader of many rows looks its fields up once.
    static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);
    std::size_t FieldIndex(const std::string &field) const;

private:
    friend class CDbConnection;
    struct Blob {
        std::string bytes;
    };
    // A value as the engine stored it: its storage class decides what the
    // typed readers make of it.
    using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

    RecordSet(std::vector<std::string> columns, std::vector<Cell> cells, std::size_t rows)
        : m_columns(std::move(columns)), m_cells(std::move(cells)), m_rowCount(rows) {}
    // The field at `col` of the current row; null at the end or for a
    // position past the last field.
    const Cell *At(std::size_t col) const;

    std::vector<std::string> m_columns;
    std::vector<Cell> m_cells; // row after row
    std::size_t m_rowCount = 0;
    std::size_t m_row = 0;
};
using RecordSetPtr = std::shared_ptr<RecordSet>;

// One row of a query while it runs (CDbConnection::ReadRows): its fields are
// read straight from the engine, with no record set in between. Valid only
// inside the callback it is handed to.
class RowReader {
public:
    std::size_t FieldCount() const;
    // The position of the named field (names compare without case), or
    // RecordSet::kNoField.
    std::size_t FieldIndex(const std::string &field) const;
    // What GetFieldString and GetFieldInt read from a record set's field.
    std::string Text(std::size_t col) const;
    std::int32_t Int(std::size_t col) const;
    // The text as the table holds it, blanks at its ends included ("" for
    // NULL and non-text values): what a statement must carry to find the row.
    std::string StoredText(std::size_t col) const;

private:
    friend class CDbConnection;
    explicit RowReader(sqlite3_stmt *st) : m_st(st) {}
    sqlite3_stmt *m_st;
};

class CDbConnection {
public:
    CDbConnection();
    virtual ~CDbConnection();
    CDbConnection(const CDbConnection &) = delete;
    CDbConnection &operator=(const CDbConnection &) = delete;

    // 0 on success, negative on failure.
    int Connect(unsigned type, std::string server, std::string database, std::string user,
                std::string password, std::string port);
    int OpenConnection(const std::string &connectionString);
    // A new registry-to-be: makes `path` an empty database file (no tables
    // yet) and opens it as OpenConnection would. The file must not exist or
    // must hold no bytes (a placeholder such as mkstemp leaves); a file with
    // any content is refused and left as it is. 0 on success, -1 on failure.
    // (OpenConnection refuses a file of no bytes: it is not a registry.)
    int CreateDatabase(const std::string &path);
    static std::string BuildConnectionString(unsigned type, const std::string &server,
                                             const std::string &database, const std::string &user,
                                             const std::string &password, const std::string &port);

    // Null on failure or when not open.
    RecordSetPtr Select(const std::string &sql, int options = kCmdUnknown,
                        const std::vector<DbValue> &params = {});
    // Runs a query and hands each row to `row` as the engine fetches it, for
    // a reader of many rows that keeps only what it needs. False on failure
    // or when not open: the rows handed over before a failure are a part of
    // the listing only, and the caller drops them.
    bool ReadRows(const std::string &sql, const std::vector<DbValue> &params,
                  const std::function<void(const RowReader &)> &row);
    // Rows affected (>= 0); -1 on failure; 0 when not open. One statement per
    // call: text with a second statement fails without running either.
    long Execute(const std::string &sql, int options = kCmdUnknown,
                 const std::vector<DbValue> &params = {});
    // Every statement of a script (a schema, a fixture) in one transaction:
    // rows affected in all, or -1 with nothing applied; 0 when not open.
    long ExecuteScript(const std::string &sql);

    // Trimmed text; "" for NULL and non-text values.
    static std::string GetFieldString(const RecordSetPtr &rs, const std::string &field);
    // 32-bit value; 0 for NULL and non-integer values (and for an integer
    // beyond 32 bits, which has no 32-bit form).
    static std::int32_t GetFieldInt(const RecordSetPtr &rs, const std::string &field);
    // A floating-point value; 0.0 for every other kind of value.
    static double GetFieldDouble(const RecordSetPtr &rs, const std::string &field);
    // A text "YYYY-MM-DD[ HH:MM:SS[.fff]]" (or with 'T' between date and
    // time) naming a real calendar time; all zero for anything else.
    static DbDateTime GetFieldDate(const RecordSetPtr &rs, const std::string &field);
    // "YYYY-MM-DD HH:MM:SS", for example "2009-03-05 08:05:09".
    static std::string FormatDateTime(const DbDateTime &t);

    // 0 (errors are swallowed; a close that fails leaves the connection open).
    int Close();
    bool IsOpen() const { return m_bOpen; }

    // -1 when not open or on failure; otherwise 1 (the transaction level)
    // for BeginTrans and 0 for the other two. A commit that fails rolls the
    // transaction back, so the connection never stays inside it.
    long BeginTrans();
    long CommitTrans();
    long RollbackTrans();
    // Inside a transaction begun with BeginTrans (which holds the write lock
    // from its start, unless the file is open for reading only).
    bool InTransaction() const;

    // The engine's text for the last failure, for a diagnostic line, and its
    // result code (extended; 0 when the failure was none of the engine's,
    // such as a statement while not open), so a caller can tell a file that
    // is busy or full for a while from one that cannot be written at all.
    const std::string &LastError() const { return m_lastError; }
    int LastErrorCode() const { return m_lastErrorCode; }

    // The longest wait for another connection's lock, from now on.
    void SetBusyTimeout(int ms);

    // For tests of what callers do when writing fails: the next `count`
    // writes (a statement that changes the file, BeginTrans or CommitTrans)
    // fail with the engine's result code `code` and its text, without
    // running. A failed CommitTrans rolls back as a real one does.
    void InjectWriteFailures(int count, int code);

    // Implementation details, shared with RecordSet.
    struct Impl;
    class Lent;

private:
    int OpenFile(const std::string &source);

    bool Injected(); // consumes an injected failure, if one is due

    std::unique_ptr<Impl> m_impl;
    bool m_bOpen = false;
    std::string m_lastError;
    int m_lastErrorCode = 0;
    int m_injectCount = 0;
    int m_injectCode = 0;
};

} // namespace nw
