#include "registry/DbConnection.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>

namespace nw {

namespace {

constexpr const char *kJetProvider = "Microsoft.Jet.OLEDB.4.0";

struct CloseDb {
    // Only reached when Close could not close the handle; the _v2 form never
    // fails, it lets the engine finish the handle once nothing uses it.
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStmt {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Every occurrence, left to right; a replacement is not searched again.
void ReplaceAll(std::string &s, const std::string &from, const std::string &to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The two settings of a provider connection string this layer acts on.
// Pairs are "key=value" separated by ';', keys without case; a value may
// stand between double or single quotes (a quote doubled inside is one
// quote), which is how a path holding ';' is written.
struct ConnectionSettings {
    std::string provider;
    std::string dataSource;
};

std::optional<ConnectionSettings> ParseConnectionString(const std::string &s, std::string &err) {
    ConnectionSettings out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t eq = s.find_first_of("=;", i);
        if (eq == std::string::npos || s[eq] == ';') {
            std::string stray = Trim(s.substr(i, eq == std::string::npos ? n - i : eq - i));
            if (!stray.empty()) {
                err = "connection string: a setting without '='";
                return std::nullopt;
            }
            i = eq == std::string::npos ? n : eq + 1;
            continue;
        }
        std::string key = Trim(s.substr(i, eq - i));
        i = eq + 1;
        while (i < n && IsBlank(s[i]))
            ++i;
        std::string value;
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            const char q = s[i++];
            bool closed = false;
            while (i < n) {
                if (s[i] == q) {
                    if (i + 1 < n && s[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            while (i < n && IsBlank(s[i]))
                ++i;
            if (!closed || (i < n && s[i] != ';')) {
                err = "connection string: a quoted value is not closed";
                return std::nullopt;
            }
            if (i < n)
                ++i;
        } else {
            std::size_t semi = s.find(';', i);
            value = Trim(s.substr(i, semi == std::string::npos ? n - i : semi - i));
            i = semi == std::string::npos ? n : semi + 1;
        }
        if (SameNoCase(key, "Provider"))
            out.provider = value;
        else if (SameNoCase(key, "Data Source"))
            out.dataSource = value;
    }
    return out;
}

// Runs one statement without parameters; `first` receives the first column
// of the first row as text. False with the engine's text on failure.
bool Run(sqlite3 *db, const char *sql, std::string *first, std::string &err) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        return false;
    }
    StmtHandle st(raw);
    bool gotFirst = false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (first && !gotFirst) {
            const unsigned char *t = sqlite3_column_text(st.get(), 0);
            *first = t ? reinterpret_cast<const char *>(t) : "";
            gotFirst = true;
        }
    }
    if (rc != SQLITE_DONE) {
        err = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

} // namespace

// A statement of the cache, lent to one call: when the call ends it is reset
// and its bindings cleared (the bound texts belong to the caller), so it holds
// no read lock and no caller's memory while it waits for the next call.
class CDbConnection::Lent {
public:
    Lent() = default;
    Lent(sqlite3_stmt *st, bool *busy) : m_st(st), m_busy(busy) {}
    explicit Lent(StmtHandle own) : m_own(std::move(own)), m_st(m_own.get()) {}
    Lent(Lent &&o) noexcept
        : m_own(std::move(o.m_own)), m_st(std::exchange(o.m_st, nullptr)),
          m_busy(std::exchange(o.m_busy, nullptr)) {}
    Lent &operator=(Lent &&) = delete;
    ~Lent() {
        if (m_busy) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
            *m_busy = false;
        }
    }
    sqlite3_stmt *get() const { return m_st; }
    explicit operator bool() const { return m_st != nullptr; }

private:
    StmtHandle m_own; // a statement outside the cache, finalized here
    sqlite3_stmt *m_st = nullptr;
    bool *m_busy = nullptr; // the cache entry's flag, for a cached statement
};

struct CDbConnection::Impl {
    DbHandle db;
    bool wal = false;      // switched to write-ahead logging at open
    bool readOnly = false; // the file could only be opened for reading

    // Prepared statements by their text. The callers run a fixed catalogue of
    // statements, the report handler several per report, and preparing one
    // costs more than running it. An entry in use (a call under way on it)
    // is never lent twice: a second caller gets a statement of its own.
    struct Cached {
        StmtHandle st;
        bool busy = false;
    };
    std::unordered_map<std::string, Cached> cache;
    // A caller building texts of its own must not grow the cache without end.
    static constexpr std::size_t kMaxCached = 64;

    // One statement with its parameters bound, or empty with `err` set.
    Lent Prepare(const std::string &sql, const std::vector<DbValue> &params, std::string &err);
    // The cached statement of this text, or a fresh one.
    Lent Acquire(const std::string &sql, std::string &err);
    // A fresh statement, checked to be the only one of its text.
    StmtHandle PrepareOne(const std::string &sql, std::string &err) const;
};

StmtHandle CDbConnection::Impl::PrepareOne(const std::string &sql, std::string &err) const {
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
        err = "statement text too long";
        return {};
    }
    sqlite3 *h = db.get();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    StmtHandle st(raw);
    if (rc != SQLITE_OK) {
        err = sqlite3_errmsg(h);
        return {};
    }
    if (!st) {
        err = "empty statement";
        return {};
    }
    // Whatever follows the first statement may only be blanks and comments:
    // the callers run one statement per call, and a second one smuggled into
    // the text must not run.
    const char *end = sql.data() + sql.size();
    while (tail && tail < end) {
        sqlite3_stmt *next = nullptr;
        const char *nextTail = nullptr;
        rc = sqlite3_prepare_v2(h, tail, static_cast<int>(end - tail), &next, &nextTail);
        StmtHandle guard(next);
        if (rc != SQLITE_OK || next) {
            err = "more than one statement in one call";
            return {};
        }
        if (nextTail == tail)
            break;
        tail = nextTail;
    }
    return st;
}

CDbConnection::Lent CDbConnection::Impl::Acquire(const std::string &sql, std::string &err) {
    auto it = cache.find(sql);
    if (it != cache.end() && !it->second.busy) {
        it->second.busy = true;
        return Lent(it->second.st.get(), &it->second.busy);
    }
    StmtHandle fresh = PrepareOne(sql, err);
    if (!fresh)
        return {};
    if (it != cache.end() || cache.size() >= kMaxCached)
        return Lent(std::move(fresh));
    Cached &c = cache[sql];
    c.st = std::move(fresh);
    c.busy = true;
    return Lent(c.st.get(), &c.busy);
}

CDbConnection::Lent CDbConnection::Impl::Prepare(const std::string &sql,
                                                 const std::vector<DbValue> &params,
                                                 std::string &err) {
    Lent st = Acquire(sql, err);
    if (!st)
        return {};
    sqlite3 *h = db.get();
    const int expected = sqlite3_bind_parameter_count(st.get());
    if (expected != static_cast<int>(params.size())) {
        err = "statement takes " + std::to_string(expected) + " values, " +
              std::to_string(params.size()) + " given";
        return {};
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int idx = static_cast<int>(i) + 1;
        const DbValue &v = params[i];
        int rc;
        if (const auto *iv = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(st.get(), idx, *iv);
        else if (const auto *dv = std::get_if<double>(&v))
            rc = sqlite3_bind_double(st.get(), idx, *dv);
        else if (const auto *sv = std::get_if<std::string>(&v))
            // The values outlive the statement's run (the bindings are cleared
            // when the call ends), so the engine need not copy them.
            rc = sqlite3_bind_text64(st.get(), idx, sv->data(), sv->size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
        else
            rc = sqlite3_bind_null(st.get(), idx);
        if (rc != SQLITE_OK) {
            err = sqlite3_errmsg(h);
            return {};
        }
    }
    return st;
}

std::size_t RecordSet::FieldIndex(const std::string &field) const {
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        if (SameNoCase(m_columns[c], field))
            return c;
    return kNoField;
}

const RecordSet::Cell *RecordSet::At(std::size_t col) const {
    if (IsEOF() || col >= m_columns.size())
        return nullptr;
    return &m_cells[m_row * m_columns.size() + col];
}

std::size_t RowReader::FieldCount() const {
    return static_cast<std::size_t>(sqlite3_column_count(m_st));
}

std::size_t RowReader::FieldIndex(const std::string &field) const {
    const int n = sqlite3_column_count(m_st);
    for (int c = 0; c < n; ++c) {
        const char *name = sqlite3_column_name(m_st, c);
        if (name && SameNoCase(name, field))
            return static_cast<std::size_t>(c);
    }
    return RecordSet::kNoField;
}

std::string RowReader::Text(std::size_t col) const {
    if (col >= FieldCount())
        return {};
    const int c = static_cast<int>(col);
    if (sqlite3_column_type(m_st, c) != SQLITE_TEXT)
        return {};
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_st, c));
    if (!t)
        return {};
    const char *b = t;
    const char *e = t + sqlite3_column_bytes(m_st, c);
    while (b < e && IsBlank(*b))
        ++b;
    while (e > b && IsBlank(e[-1]))
        --e;
    return std::string(b, e);
}

std::string RowReader::StoredText(std::size_t col) const {
    if (col >= FieldCount())
        return {};
    const int c = static_cast<int>(col);
    if (sqlite3_column_type(m_st, c) != SQLITE_TEXT)
        return {};
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_st, c));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(m_st, c)))
             : std::string();
}

std::int32_t RowReader::Int(std::size_t col) const {
    if (col >= FieldCount())
        return 0;
    const int c = static_cast<int>(col);
    if (sqlite3_column_type(m_st, c) != SQLITE_INTEGER)
        return 0;
    const sqlite3_int64 v = sqlite3_column_int64(m_st, c);
    if (v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(v);
}

CDbConnection::CDbConnection() : m_impl(std::make_unique<Impl>()) {}

CDbConnection::~CDbConnection() {
    if (m_bOpen)
        Close();
}

std::string CDbConnection::BuildConnectionString(unsigned type, const std::string &server,
                                                 const std::string &database,
                                                 const std::string &user,
                                                 const std::string &password,
                                                 const std::string &port) {
    switch (type) {
    case DB_SQLSERVER:
        return "Provider=SQLOLEDB.1;User ID=" + user + ";PassWord=" + password +
               ";Initial Catalog=" + database + ";Data Source=" + server + ";";
    case DB_ACCESS:
        return "Provider=Microsoft.Jet.OLEDB.4.0;Password=" + password + ";User ID=" + user +
               ";Data Source=" + server + ";Persist Security Info=True";
    case DB_DB2:
        return "Provider=IBMDADB2.1;Password=" + password + ";User ID=" + user +
               ";Data Source=" + database + ";Location=" + server + ";Persist Security Info=True";
    case DB_SYBASE: {
        std::string s = "Provider=Sybase.ASEOLEDBProvider.2;Password=@Password;\t\t\tUser "
                        "ID=@UserID;Initial Catalog=@DBName;Server Name=@ServerName;\t\t\tServer "
                        "Port Address=@ServerPort;Persist Security Info=True;Select Method=Cursor";
        ReplaceAll(s, "@Password", password);
        ReplaceAll(s, "@UserID", user);
        ReplaceAll(s, "@DBName", database);
        ReplaceAll(s, "@ServerName", server);
        ReplaceAll(s, "@ServerPort", port);
        return s;
    }
    default:
        return {};
    }
}

int CDbConnection::Connect(unsigned type, std::string server, std::string database,
                           std::string user, std::string password, std::string port) {
    return OpenConnection(BuildConnectionString(type, server, database, user, password, port));
}

int CDbConnection::OpenConnection(const std::string &connectionString) {
    Close();
    if (m_bOpen)
        return 0; // the old connection could not be closed and stays in use

    std::string err;
    auto settings = ParseConnectionString(connectionString, err);
    if (!settings) {
        m_lastError = err;
        return -1;
    }
    if (!SameNoCase(settings->provider, kJetProvider)) {
        m_lastError = settings->provider.empty()
                          ? "no provider named"
                          : "no database engine for provider " + settings->provider;
        return -1;
    }
    if (settings->dataSource.empty()) {
        m_lastError = "no data source named";
        return -1;
    }
    return OpenFile(settings->dataSource);
}

int CDbConnection::CreateDatabase(const std::string &path) {
    Close();
    if (m_bOpen)
        return -1; // the old connection could not be closed
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size != 0)) {
        m_lastError = path + ": exists and is not an empty file; it is left as it is";
        return -1;
    }
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        DbHandle db(raw);
        std::string err;
        if (rc != SQLITE_OK) {
            m_lastError = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
            return -1;
        }
        // Writing a header value gives the file its first page: from here on
        // it is a database, if one without tables.
        if (!Run(db.get(), "pragma user_version=0", nullptr, err)) {
            m_lastError = path + ": " + err;
            return -1;
        }
    }
    return OpenFile(path);
}

int CDbConnection::OpenFile(const std::string &source) {
    std::string err;

    // Read-write without create: the registry is supplied with the console,
    // and a name typed wrong must not leave an empty file behind. A file the
    // process may not write is opened for reading instead. A connection is
    // used by one thread only (see the header), so the engine's own lock
    // around every call, each field read included, is left out.
    sqlite3 *raw = nullptr;
    int rc =
        sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        m_lastError = source + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return -1;
    }
    sqlite3 *h = db.get();
    sqlite3_busy_timeout(h, kDbBusyTimeoutMs);

    // The engine reads the file only at the first statement. Read it now so
    // that an old Access file or any other foreign file fails here, before
    // anything is written to it.
    std::string pages;
    if (!Run(h, "select count(*) from sqlite_master", nullptr, err) ||
        !Run(h, "pragma page_count", &pages, err)) {
        m_lastError = source + ": " + err;
        return -1;
    }
    // A file of no bytes is an empty database to the engine, but it is no
    // registry: a name touched by mistake or a copy that failed. It fails as
    // a missing file does and stays as it is. (A new file is made with
    // CreateDatabase.)
    const char *fileName = sqlite3_db_filename(h, "main");
    const bool inMemory = !fileName || !*fileName;
    if (!inMemory && pages == "0") {
        m_lastError = source + ": the file is empty; it is not a registry";
        return -1;
    }

    // Every committed statement must survive a crash or a power cut, and the
    // report handler writes one row per status report, hundreds a second at
    // full line speed. Write-ahead logging with a full sync makes a commit
    // one append and one fsync of the log (a rollback journal costs three or
    // four), and readers are not held up by a writer. The switch needs the
    // file to itself for a moment; when another process holds it, the file
    // keeps its rollback journal, which with a full sync is just as safe.
    Run(h, "pragma synchronous=FULL", nullptr, err);
    // A group switch reads the whole device table. The engine's default page
    // cache (2 MB) holds a fraction of a full network's registry, so every
    // switch would read most pages from the file again; 32 MB hold all of it
    // and are taken only as pages are read.
    Run(h, "pragma cache_size=-32768", nullptr, err);
    const bool readOnly = sqlite3_db_readonly(h, "main") == 1;
    bool wal = false;
    if (!readOnly && !inMemory) {
        sqlite3_busy_timeout(h, 0);
        std::string mode;
        wal = Run(h, "pragma journal_mode=WAL", &mode, err) && SameNoCase(mode, "wal");
        sqlite3_busy_timeout(h, kDbBusyTimeoutMs);
    }

    m_impl->db = std::move(db);
    m_impl->wal = wal;
    m_impl->readOnly = readOnly;
    m_bOpen = true;
    return 0;
}

int CDbConnection::Close() {
    sqlite3 *h = m_impl->db.get();
    if (!h) {
        m_bOpen = false;
        return 0;
    }
    // Every cached statement is reset between calls; finalizing them is what
    // lets the handle close.
    m_impl->cache.clear();
    if (m_impl->wal) {
        // Leave the file in rollback-journal form: a lone file that can be
        // copied away, and read from a read-only folder, where a write-ahead
        // log could not be opened. When another connection still uses the
        // file this fails at once, and the last one to close does it.
        std::string ignored;
        sqlite3_busy_timeout(h, 0);
        Run(h, "pragma journal_mode=DELETE", nullptr, ignored);
        sqlite3_busy_timeout(h, kDbBusyTimeoutMs);
    }
    // Closing fails only while a statement of this handle is unfinished. Every
    // statement here is reset before its call returns (record sets hold
    // copies) and the cached ones are finalized above, so this cannot happen; if it ever did, the
    // connection stays open and usable rather than half torn down.
    if (sqlite3_close(h) != SQLITE_OK) {
        m_lastError = sqlite3_errmsg(h);
        return 0;
    }
    (void)m_impl->db.release();
    m_impl->wal = false;
    m_impl->readOnly = false;
    m_bOpen = false;
    return 0;
}

RecordSetPtr CDbConnection::Select(const std::string &sql, int /*options*/,
                                   const std::vector<DbValue> &params) {
    if (!m_bOpen) {
        m_lastError = "not open";
        return nullptr;
    }
    sqlite3 *h = m_impl->db.get();
    Lent st = m_impl->Prepare(sql, params, m_lastError);
    if (!st)
        return nullptr;
    const int n = sqlite3_column_count(st.get());
    std::vector<std::string> columns;
    columns.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        const char *name = sqlite3_column_name(st.get(), c);
        columns.emplace_back(name ? name : "");
    }
    std::vector<RecordSet::Cell> cells;
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st.get(), c)) {
            case SQLITE_INTEGER:
                cells.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.get(), c)));
                break;
            case SQLITE_FLOAT:
                cells.emplace_back(sqlite3_column_double(st.get(), c));
                break;
            case SQLITE_TEXT: {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), c));
                const int len = sqlite3_column_bytes(st.get(), c);
                cells.emplace_back(std::string(t ? t : "", t ? static_cast<std::size_t>(len) : 0));
                break;
            }
            case SQLITE_BLOB: {
                const auto *b = static_cast<const char *>(sqlite3_column_blob(st.get(), c));
                const int len = sqlite3_column_bytes(st.get(), c);
                cells.emplace_back(RecordSet::Blob{
                    std::string(b ? b : "", b ? static_cast<std::size_t>(len) : 0)});
                break;
            }
            default:
                cells.emplace_back(std::monostate{});
                break;
            }
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(h);
        return nullptr;
    }
    return RecordSetPtr(new RecordSet(std::move(columns), std::move(cells), rows));
}

bool CDbConnection::ReadRows(const std::string &sql, const std::vector<DbValue> &params,
                             const std::function<void(const RowReader &)> &row) {
    if (!m_bOpen) {
        m_lastError = "not open";
        return false;
    }
    Lent st = m_impl->Prepare(sql, params, m_lastError);
    if (!st)
        return false;
    const RowReader reader(st.get());
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        row(reader);
    if (rc != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(m_impl->db.get());
        return false;
    }
    return true;
}

long CDbConnection::Execute(const std::string &sql, int /*options*/,
                            const std::vector<DbValue> &params) {
    if (!m_bOpen) {
        m_lastError = "not open";
        return 0;
    }
    sqlite3 *h = m_impl->db.get();
    Lent st = m_impl->Prepare(sql, params, m_lastError);
    if (!st) {
        m_lastErrorCode = sqlite3_extended_errcode(h);
        return -1;
    }
    if (!sqlite3_stmt_readonly(st.get()) && Injected())
        return -1;
    const long long before = sqlite3_total_changes64(h);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(h);
        m_lastErrorCode = sqlite3_extended_errcode(h);
        return -1;
    }
    // The engine's per-statement count keeps the value of the last insert,
    // update or delete; a statement of another kind changed nothing.
    if (sqlite3_total_changes64(h) == before)
        return 0;
    return static_cast<long>(sqlite3_changes64(h));
}

long CDbConnection::ExecuteScript(const std::string &sql) {
    if (!m_bOpen) {
        m_lastError = "not open";
        return 0;
    }
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
        m_lastError = "script too long";
        return -1;
    }
    sqlite3 *h = m_impl->db.get();
    std::string err;
    if (!Run(h, "savepoint nw_script", nullptr, err)) {
        m_lastError = err;
        return -1;
    }
    long total = 0;
    const char *p = sql.data();
    const char *end = sql.data() + sql.size();
    bool ok = true;
    while (ok && p < end) {
        sqlite3_stmt *raw = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(h, p, static_cast<int>(end - p), &raw, &tail) != SQLITE_OK) {
            err = sqlite3_errmsg(h);
            ok = false;
            break;
        }
        StmtHandle st(raw);
        if (st) {
            const long long before = sqlite3_total_changes64(h);
            int rc;
            while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                err = sqlite3_errmsg(h);
                ok = false;
                break;
            }
            if (sqlite3_total_changes64(h) != before)
                total += static_cast<long>(sqlite3_changes64(h));
        }
        if (!tail || tail == p)
            break;
        p = tail;
    }
    std::string ignored;
    if (!ok) {
        Run(h, "rollback to nw_script", nullptr, ignored);
        Run(h, "release nw_script", nullptr, ignored);
        m_lastError = err;
        return -1;
    }
    if (!Run(h, "release nw_script", nullptr, err)) {
        Run(h, "rollback to nw_script", nullptr, ignored);
        Run(h, "release nw_script", nullptr, ignored);
        m_lastError = err;
        return -1;
    }
    return total;
}

std::string CDbConnection::GetFieldString(const RecordSetPtr &rs, const std::string &field) {
    const RecordSet::Cell *cell = rs ? rs->At(rs->FieldIndex(field)) : nullptr;
    const auto *text = cell ? std::get_if<std::string>(cell) : nullptr;
    return text ? Trim(*text) : std::string();
}

std::int32_t CDbConnection::GetFieldInt(const RecordSetPtr &rs, const std::string &field) {
    const RecordSet::Cell *cell = rs ? rs->At(rs->FieldIndex(field)) : nullptr;
    const auto *v = cell ? std::get_if<std::int64_t>(cell) : nullptr;
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(*v);
}

double CDbConnection::GetFieldDouble(const RecordSetPtr &rs, const std::string &field) {
    const RecordSet::Cell *cell = rs ? rs->At(rs->FieldIndex(field)) : nullptr;
    const auto *v = cell ? std::get_if<double>(cell) : nullptr;
    return v ? *v : 0.0;
}

namespace {

// Reads `count` decimal digits at `pos`; false if any is missing.
bool Digits(const std::string &s, std::size_t pos, std::size_t count, int &out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

int DayOfWeek(int y, int m, int d) {
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

std::optional<DbDateTime> ParseDateTime(const std::string &s) {
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
        s[7] != '-' || !Digits(s, 8, 2, d))
        return std::nullopt;
    std::size_t pos = 10;
    if (pos < s.size()) {
        if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() ||
            s[pos + 3] != ':' || !Digits(s, pos + 4, 2, mi))
            return std::nullopt;
        pos += 6;
        if (pos < s.size()) {
            if (s[pos] != ':' || !Digits(s, pos + 1, 2, sec))
                return std::nullopt;
            pos += 3;
            if (pos < s.size()) {
                if (s[pos] != '.' || pos + 1 >= s.size())
                    return std::nullopt;
                int scale = 100;
                for (++pos; pos < s.size(); ++pos) {
                    if (s[pos] < '0' || s[pos] > '9')
                        return std::nullopt;
                    ms += (s[pos] - '0') * scale;
                    scale /= 10;
                }
            }
        }
    }
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        sec > 59)
        return std::nullopt;
    DbDateTime t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint16_t>(mo);
    t.dayOfWeek = static_cast<std::uint16_t>(DayOfWeek(y, mo, d));
    t.day = static_cast<std::uint16_t>(d);
    t.hour = static_cast<std::uint16_t>(h);
    t.minute = static_cast<std::uint16_t>(mi);
    t.second = static_cast<std::uint16_t>(sec);
    t.milliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

} // namespace

DbDateTime CDbConnection::GetFieldDate(const RecordSetPtr &rs, const std::string &field) {
    // The engine has no date type: dates live in text of the engine's own
    // date functions' form.
    const RecordSet::Cell *cell = rs ? rs->At(rs->FieldIndex(field)) : nullptr;
    const auto *text = cell ? std::get_if<std::string>(cell) : nullptr;
    if (!text)
        return {};
    return ParseDateTime(Trim(*text)).value_or(DbDateTime{});
}

std::string CDbConnection::FormatDateTime(const DbDateTime &t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

long CDbConnection::BeginTrans() {
    if (!m_bOpen)
        return -1;
    // Take the write lock at once: a write later in the transaction could
    // otherwise meet another writer's lock with no wait to resolve it.
    const char *sql = m_impl->readOnly ? "begin" : "begin immediate";
    if (Injected())
        return -1;
    // A file replaced or removed since it was opened (`install` unlinks the
    // old one): the engine would go on writing to the old one, which nobody
    // will ever read again. Refused, as the engine refuses a moved file.
    int moved = 0;
    if (sqlite3_file_control(m_impl->db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
            SQLITE_OK &&
        moved) {
        m_lastErrorCode = SQLITE_READONLY_DBMOVED;
        m_lastError = std::string(sqlite3_errstr(m_lastErrorCode)) +
                      " (the file was replaced or removed since it was opened)";
        return -1;
    }
    if (!Run(m_impl->db.get(), sql, nullptr, m_lastError)) {
        m_lastErrorCode = sqlite3_extended_errcode(m_impl->db.get());
        return -1;
    }
    return 1;
}

long CDbConnection::CommitTrans() {
    if (!m_bOpen)
        return -1;
    sqlite3 *h = m_impl->db.get();
    const bool injected = Injected();
    if (!injected && Run(h, "commit", nullptr, m_lastError))
        return 0;
    if (!injected)
        m_lastErrorCode = sqlite3_extended_errcode(h);
    // A commit that cannot finish would leave every later statement inside
    // a transaction no one commits; drop it and say so.
    if (!sqlite3_get_autocommit(h)) {
        std::string ignored;
        Run(h, "rollback", nullptr, ignored);
    }
    return -1;
}

bool CDbConnection::InTransaction() const {
    return m_bOpen && sqlite3_get_autocommit(m_impl->db.get()) == 0;
}

long CDbConnection::RollbackTrans() {
    if (!m_bOpen)
        return -1;
    if (!Run(m_impl->db.get(), "rollback", nullptr, m_lastError)) {
        m_lastErrorCode = sqlite3_extended_errcode(m_impl->db.get());
        return -1;
    }
    return 0;
}

void CDbConnection::SetBusyTimeout(int ms) {
    if (m_impl->db)
        sqlite3_busy_timeout(m_impl->db.get(), ms);
}

void CDbConnection::InjectWriteFailures(int count, int code) {
    m_injectCount = count;
    m_injectCode = code;
}

bool CDbConnection::Injected() {
    if (m_injectCount <= 0)
        return false;
    --m_injectCount;
    m_lastErrorCode = m_injectCode;
    m_lastError = sqlite3_errstr(m_injectCode);
    return true;
}

} // namespace nw
