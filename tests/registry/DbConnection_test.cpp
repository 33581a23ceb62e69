// The connection layer: connection strings, opening, statements, field
// readers, transactions, on an in-memory database unless a file matters.

#include "registry/RegistryFixture.h"

#include <gtest/gtest.h>

#include <climits>

using nw::CDbConnection;
using nw::DbValue;
using nw::RecordSetPtr;

namespace {

// One call of BuildConnectionString and the text it must give. An empty expected text means that
// the type has no connection string.
struct ConnCase {
    unsigned type;
    const char *server, *database, *user, *password, *port;
    const char *expected;
};

// The arguments land in different places by type: type 1 takes the server as its data source and
// ignores the database, type 3 puts the database in Data Source and the server in Location, and
// only type 4 uses the port. An empty value leaves its key in place with nothing after the equals
// sign.
const ConnCase kConnCases[] = {
    {1, "Nodeward.mdb", "", "", "", "",
     "Provider=Microsoft.Jet.OLEDB.4.0;Password=;User ID=;Data Source=Nodeward.mdb;"
     "Persist Security Info=True"},
    {1, "srv", "db", "usr", "pw", "99",
     "Provider=Microsoft.Jet.OLEDB.4.0;Password=pw;User ID=usr;Data Source=srv;"
     "Persist Security Info=True"},
    {0, "srv", "db", "usr", "pw", "99",
     "Provider=SQLOLEDB.1;User ID=usr;PassWord=pw;Initial Catalog=db;Data Source=srv;"},
    {3, "srv", "db", "usr", "pw", "99",
     "Provider=IBMDADB2.1;Password=pw;User ID=usr;Data Source=db;Location=srv;"
     "Persist Security Info=True"},
    {4, "srv", "db", "usr", "pw", "5000",
     "Provider=Sybase.ASEOLEDBProvider.2;Password=pw;\t\t\tUser ID=usr;Initial Catalog=db;"
     "Server Name=srv;\t\t\tServer Port Address=5000;Persist Security Info=True;"
     "Select Method=Cursor"},
    {4, "srv", "db", "usr", "pw", "",
     "Provider=Sybase.ASEOLEDBProvider.2;Password=pw;\t\t\tUser ID=usr;Initial Catalog=db;"
     "Server Name=srv;\t\t\tServer Port Address=;Persist Security Info=True;"
     "Select Method=Cursor"},
    // Place-holders are replaced in turn: a password naming a later one is
    // filled in by it, the user ID naming an earlier one stays.
    {4, "srv", "db", "@Password", "@DBName", "",
     "Provider=Sybase.ASEOLEDBProvider.2;Password=db;\t\t\tUser ID=@Password;Initial Catalog=db;"
     "Server Name=srv;\t\t\tServer Port Address=;Persist Security Info=True;"
     "Select Method=Cursor"},
    {2, "srv", "db", "usr", "pw", "99", ""},
    {5, "srv", "db", "usr", "pw", "99", ""},
    {UINT_MAX, "srv", "db", "usr", "pw", "99", ""},
};

TEST(ConnectionString, EachProviderType) {
    for (const ConnCase &c : kConnCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " user " << c.user);
        EXPECT_EQ(CDbConnection::BuildConnectionString(c.type, c.server, c.database, c.user,
                                                       c.password, c.port),
                  c.expected);
    }
}

TEST(ConnectionString, OnlyTheAccessTypeOpens) {
    nwtest::TempDir dir;
    const std::string file = dir.file("Nodeward.mdb");
    // The file exists and is valid, so the refusals below come from the type and not from a
    // missing database. It is passed as both server and database, since the types differ in which
    // one they read.
    regtest::MakeRegistryFile(file);
    for (unsigned type : {0u, 2u, 3u, 4u, 5u}) {
        // A fresh connection for each type, so that an error text left by an earlier type cannot
        // satisfy the LastError check.
        CDbConnection db;
        EXPECT_EQ(db.Connect(type, file, file, "", "", ""), -1) << type;
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(db.LastError().empty());
    }
    CDbConnection db;
    EXPECT_EQ(db.Connect(nw::DB_ACCESS, file, "", "", "", ""), 0) << db.LastError();
    EXPECT_TRUE(db.IsOpen());
}

TEST(ConnectionString, QuotedDataSourceMayHoldSemicolons) {
    nwtest::TempDir dir;
    const std::string file = dir.file("a;b \"x\".mdb");
    regtest::MakeRegistryFile(dir.file("plain.mdb"));
    // The database is made under a plain name and then renamed, so only opening it has to cope
    // with the semicolon and the quotes.
    std::filesystem::rename(dir.file("plain.mdb"), file);
    CDbConnection db;
    // Inside a quoted value a doubled quote stands for one quote, so this text names the renamed
    // file. The semicolon within the quotes must not end the value.
    EXPECT_EQ(db.OpenConnection("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" +
                                std::string(dir.file("a;b \"\"x\"\".mdb")) + "\""),
              0)
        << db.LastError();
    // An unclosed quote, an empty data source and an empty string are each refused; none of them
    // may open some default database instead.
    EXPECT_EQ(db.OpenConnection("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"unclosed"), -1);
    EXPECT_EQ(db.OpenConnection("Provider=Microsoft.Jet.OLEDB.4.0;Data Source="), -1);
    EXPECT_EQ(db.OpenConnection(""), -1);
}

// On a closed connection Execute and ExecuteScript give 0, the same as a statement that changed no
// rows, while the transaction calls give -1. A caller that must tell the difference has to ask
// IsOpen. Closing twice is allowed and gives 0 both times.
TEST(NotOpen, StatementsAnswerWithoutAnEngine) {
    CDbConnection db;
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Select("select 1"), nullptr);
    EXPECT_EQ(db.Execute("update nothing set x=1"), 0);
    EXPECT_EQ(db.ExecuteScript("create table t(x);"), 0);
    EXPECT_EQ(db.BeginTrans(), -1);
    EXPECT_EQ(db.CommitTrans(), -1);
    EXPECT_EQ(db.RollbackTrans(), -1);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(db.Close(), 0);
    // The statement helpers pass the closed connection's answers on as an empty list, no value and
    // 0 rows.
    EXPECT_EQ(nw::sql::SelectGroups(db), std::vector<std::string>{});
    EXPECT_EQ(nw::sql::SelectTransSet(db), std::nullopt);
    EXPECT_EQ(nw::sql::InsertGroup(db, "A"), 0);
}

// Gives each test its own in-memory database with an empty table t. The declared column types
// matter: they decide how SQLite converts the values stored in them.
class MemoryDb : public testing::Test {
protected:
    MemoryDb() {
        EXPECT_EQ(nw::sql::ConnectRegistry(db, ":memory:"), 0) << db.LastError();
        EXPECT_EQ(db.Execute("create table t (name text, n integer)"), 0) << db.LastError();
    }
    // Runs a query that is expected to succeed. The function returns a value, so it cannot use the
    // ASSERT macros: a failed query is recorded and null is returned, and a test that goes on to
    // dereference the result should check it first.
    RecordSetPtr one(const std::string &sql, const std::vector<DbValue> &params = {}) {
        RecordSetPtr rs = db.Select(sql, nw::kCmdUnknown, params);
        EXPECT_NE(rs, nullptr) << sql << ": " << db.LastError();
        return rs;
    }
    CDbConnection db;
};

TEST_F(MemoryDb, ConnectAgainClosesFirstAndOpensAFreshDatabase) {
    ASSERT_EQ(db.Execute("insert into t values('a', 1)"), 1);
    EXPECT_EQ(nw::sql::ConnectRegistry(db, ":memory:"), 0);
    EXPECT_TRUE(db.IsOpen());
    // The old in-memory database went with the old connection.
    EXPECT_EQ(db.Select("select * from t"), nullptr);
    // The message shows that the query failed for want of the table, on an open connection, and
    // not because the connection was closed.
    EXPECT_NE(db.LastError().find("no such table"), std::string::npos) << db.LastError();
    // A failed connect leaves the connection closed.
    EXPECT_EQ(db.Connect(2, "", "", "", "", ""), -1);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Select("select 1"), nullptr);
}

// An SQL expression and what the text, integer and real readers must each make of its value. A
// reader that does not match the stored kind gives its empty answer, so '12' reads as text "12"
// but as integer 0.
struct FieldCase {
    const char *expr;
    const char *text;
    std::int32_t integer;
    double real;
};

// What each reader makes of each kind of stored value: text only as text,
// integers only from 32-bit integers, reals only from reals.
const FieldCase kFieldCases[] = {
    {"NULL", "", 0, 0.0},
    {"'  padded\t \r\n'", "padded", 0, 0.0},
    {"'a b'", "a b", 0, 0.0},
    {"''", "", 0, 0.0},
    {"'12'", "12", 0, 0.0},
    {"'中文 名'", "中文 名", 0, 0.0},
    {"-1", "", -1, 0.0},
    {"0", "", 0, 0.0},
    {"65535", "", 65535, 0.0},
    {"2147483647", "", INT32_MAX, 0.0},
    {"-2147483648", "", INT32_MIN, 0.0},
    {"2147483648", "", 0, 0.0},
    {"4294967295", "", 0, 0.0},
    {"-9223372036854775808", "", 0, 0.0},
    {"3.5", "", 0, 3.5},
    {"-2.0", "", 0, -2.0},
    {"x'41'", "", 0, 0.0},
};

TEST_F(MemoryDb, FieldReadersByStoredKind) {
    for (const FieldCase &c : kFieldCases) {
        SCOPED_TRACE(c.expr);
        // The expression is pasted into the SQL and not bound, so that SQLite itself decides which
        // kind of value it is: 2147483648 becomes a 64-bit integer, for example, and x'41' a blob.
        RecordSetPtr rs = one(std::string("select ") + c.expr + " as v");
        ASSERT_NE(rs, nullptr);
        ASSERT_FALSE(rs->IsEOF());
        EXPECT_EQ(CDbConnection::GetFieldString(rs, "v"), c.text);
        EXPECT_EQ(CDbConnection::GetFieldInt(rs, "v"), c.integer);
        EXPECT_EQ(CDbConnection::GetFieldDouble(rs, "v"), c.real);
        // None of these values is a date, so the date reader must give the all-zero date for each,
        // including the texts.
        EXPECT_EQ(CDbConnection::GetFieldDate(rs, "v"), nw::DbDateTime{});
    }
}

// The row reader makes of each kind of value what the record set's readers make.
TEST_F(MemoryDb, RowReaderReadsFieldsAsTheRecordSetDoes) {
    for (const FieldCase &c : kFieldCases) {
        SCOPED_TRACE(c.expr);
        int rows = 0;
        // The extra column k moves v to index 1, so a lookup that wrongly answered 0 would be
        // noticed.
        ASSERT_TRUE(db.ReadRows(std::string("select 0 as k, ") + c.expr + " as v", {},
                                [&](const nw::RowReader &row) {
                                    // Counted before the first ASSERT, which on failure leaves
                                    // only this lambda and not the test.
                                    ++rows;
                                    ASSERT_EQ(row.FieldCount(), 2u);
                                    const std::size_t v = row.FieldIndex("V");
                                    ASSERT_EQ(v, 1u);
                                    EXPECT_EQ(row.Text(v), c.text);
                                    EXPECT_EQ(row.Int(v), c.integer);
                                    EXPECT_EQ(row.FieldIndex("missing"), nw::RecordSet::kNoField);
                                    EXPECT_EQ(row.Text(nw::RecordSet::kNoField), "");
                                    // Index 2 is one past the last field and reads as 0, like a
                                    // missing field.
                                    EXPECT_EQ(row.Int(2), 0);
                                }))
            << db.LastError();
        // The checks above sit inside the callback; without this count the test would pass if no
        // row were ever handed over.
        EXPECT_EQ(rows, 1);
    }
}

TEST_F(MemoryDb, RowReaderHandsEveryRowInOrderAndReportsFailures) {
    // Stores the rows a/0, b/1 and c/2; the queries below depend on these numbers.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown,
                             {std::string(1, static_cast<char>('a' + i)), std::int64_t{i}}),
                  1);
    std::string seen;
    EXPECT_TRUE(db.ReadRows("select * from t where n >= ?", {std::int64_t{1}},
                            [&](const nw::RowReader &row) { seen += row.Text(0); }));
    EXPECT_EQ(seen, "bc");
    // A bad statement, a missing value, a closed connection: false, no row.
    const auto none = [](const nw::RowReader &) { ADD_FAILURE() << "a row was handed over"; };
    EXPECT_FALSE(db.ReadRows("select * from missing", {}, none));
    EXPECT_FALSE(db.LastError().empty());
    EXPECT_FALSE(db.ReadRows("select * from t where n=?", {}, none));
    EXPECT_FALSE(CDbConnection().ReadRows("select 1", {}, none));
    // A failure part way through the rows is reported too.
    int rows = 0;
    // For n = 0 and 1 the sum is still above the smallest 64-bit integer; for n = 2 it equals it,
    // and SQLite's abs fails because the positive value does not fit. Two rows are therefore
    // handed over before the call reports false, so a callback may have acted on rows of a query
    // that failed.
    EXPECT_FALSE(db.ReadRows("select abs(-9223372036854775807 + 1 - n) from t", {},
                             [&](const nw::RowReader &) { ++rows; }));
    EXPECT_EQ(rows, 2);
}

TEST_F(MemoryDb, DeclaredIntegerColumnsStoreNumbersTypedAsText) {
    // The column's declared type turns numeric text into an integer, as a
    // typed column in the old file format did; other text stays text.
    ASSERT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown, {std::string("x"), "-1"}),
              1);
    ASSERT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown,
                         {std::int64_t{7}, std::string("seven")}),
              1);
    RecordSetPtr rs = one("select * from t");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "n"), -1);
    rs->MoveNext();
    // The integer 7 bound for the text column was stored as text, so the string reader sees it.
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "name"), "7");
    // The text "seven" cannot become an integer and stays text, which the integer reader answers
    // with 0.
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "n"), 0);
}

TEST_F(MemoryDb, RecordSetIsReadFrontToBackAndOutlivesTheConnection) {
    for (int i = 0; i < 3; ++i) {
        std::string key = "r"; // appended: see RegistryFile_test on GCC 12's -Wrestrict
        key += std::to_string(i);
        ASSERT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown, {key, std::int64_t{i}}),
                  1);
    }
    RecordSetPtr rs = one("select * from t");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->RecordCount(), 3u);
    ASSERT_EQ(rs->FieldCount(), 2u);
    EXPECT_EQ(rs->FieldName(1), "n");
    // Closed before the first row is read: the record set must hold its rows itself and not fetch
    // them from the connection.
    db.Close();
    std::vector<std::string> seen;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        // Field names compare without case, as the callers' column names do.
        seen.push_back(CDbConnection::GetFieldString(rs, "NAME") +
                       std::to_string(CDbConnection::GetFieldInt(rs, "N")));
    }
    // Each entry is the key followed by the number, so r1 with 1 gives "r11".
    EXPECT_EQ(seen, (std::vector<std::string>{"r00", "r11", "r22"}));
    rs->MoveNext(); // past the end stays at the end
    EXPECT_TRUE(rs->IsEOF());
    // No current row, unknown field, no record set: empty answers.
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "name"), "");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "n"), 0);
    EXPECT_EQ(CDbConnection::GetFieldString(nullptr, "name"), "");
    EXPECT_EQ(CDbConnection::GetFieldInt(nullptr, "n"), 0);
    RecordSetPtr empty = CDbConnection().Select("select 1");
    EXPECT_EQ(empty, nullptr);
}

// A misspelt column name gives no error, just the same answer as NULL, so a caller cannot tell the
// two apart from the value alone.
TEST_F(MemoryDb, UnknownFieldReadsEmpty) {
    RecordSetPtr rs = one("select 5 as v");
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "missing"), "");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "missing"), 0);
}

TEST_F(MemoryDb, ExecuteCountsRowsAndFailsWithoutClosing) {
    // An update that matches no row succeeds with 0; -1 is kept for statements that fail.
    EXPECT_EQ(db.Execute("update t set n=1 where name='none'"), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(db.Execute("insert into t values('a', 0)"), 1);
    EXPECT_EQ(db.Execute("update t set n=n+1"), 3);
    EXPECT_EQ(db.Execute("select * from t"), 0); // a query changes nothing
    // SQLite's own change counter keeps the figure of the last insert, update or delete, here 3.
    // Execute must not pass that on for a query or a create table.
    EXPECT_EQ(db.Execute("create table u(x)"), 0);

    EXPECT_EQ(db.Execute("update missing set x=1"), -1);
    EXPECT_NE(db.LastError().find("no such table"), std::string::npos) << db.LastError();
    EXPECT_EQ(db.Select("selec nothing"), nullptr);
    EXPECT_NE(db.LastError().find("syntax error"), std::string::npos) << db.LastError();
    EXPECT_TRUE(db.IsOpen());
    // Both failures left the connection usable and the three rows in place.
    EXPECT_EQ(db.Execute("delete from t"), 3);
}

TEST_F(MemoryDb, OneStatementPerCallAndEveryParameterBound) {
    // A second statement in the text fails the call before anything runs.
    EXPECT_EQ(db.Execute("insert into t values('a', 1); drop table t"), -1);
    EXPECT_EQ(db.Select("select * from t; select 1"), nullptr);
    auto rs = one("select count(*) as c from t");
    // Still no rows: the insert that stood before the drop did not run either, and the table is
    // still there.
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "c"), 0);
    // Trailing blanks and comments are no statement.
    EXPECT_EQ(db.Execute("insert into t values('a', 1); -- note\n "), 1);
    // Too few or too many values.
    EXPECT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown, {std::string("a")}), -1);
    EXPECT_EQ(db.Execute("insert into t values(?, 1)", nw::kCmdUnknown,
                         {std::string("a"), std::string("b")}),
              -1);
    // Text that holds no statement at all is a failure, not a statement that changed nothing.
    EXPECT_EQ(db.Execute(""), -1);
    EXPECT_EQ(db.Execute(" -- only a comment"), -1);
    // Every value kind binds: NULL, integer, real, text.
    ASSERT_EQ(db.Execute("insert into t values(?, ?)", nw::kCmdUnknown, {std::monostate{}, 2.5}),
              1);
    // 2.5 has no exact integer form, so the integer column keeps it as a real. The row 'a', 1
    // stored above does not match.
    rs = one("select count(*) as c from t where name is null and n = 2.5");
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "c"), 1);
}

TEST_F(MemoryDb, StatementRunAgainTakesOnlyItsNewValues) {
    // The same text runs from one prepared statement; nothing of an earlier
    // call (values, a failure, an unread row, the old table) carries over.
    ASSERT_EQ(db.Execute("create unique index t_name on t(name)"), 0);
    const std::string insert = "insert into t values(?, ?)";
    EXPECT_EQ(db.Execute(insert, nw::kCmdUnknown, {std::string("a"), std::int64_t{1}}), 1);
    // The unique index makes this fail while it runs, whereas the next call fails for want of a
    // value. After both, the same statement must still take b and 3.
    EXPECT_EQ(db.Execute(insert, nw::kCmdUnknown, {std::string("a"), std::int64_t{2}}), -1);
    EXPECT_EQ(db.Execute(insert, nw::kCmdUnknown, {std::string("b")}), -1);
    EXPECT_EQ(db.Execute(insert, nw::kCmdUnknown, {std::string("b"), std::int64_t{3}}), 1);
    const std::string byName = "select n from t where name=?";
    EXPECT_EQ(CDbConnection::GetFieldInt(one(byName, {std::string("a")}), "n"), 1);
    EXPECT_EQ(CDbConnection::GetFieldInt(one(byName, {std::string("b")}), "n"), 3);
    EXPECT_EQ(one(byName, {std::string("c")})->RecordCount(), 0u);

    // The table comes back with its columns swapped, and its unique index went with the old one.
    // The unchanged insert text must now put 9 into n and "a" into name, so a kept statement has
    // to follow the new table.
    ASSERT_EQ(db.Execute("drop table t"), 0);
    ASSERT_EQ(db.Execute("create table t (n integer, name text)"), 0);
    EXPECT_EQ(db.Execute(insert, nw::kCmdUnknown, {std::int64_t{9}, std::string("a")}), 1);
    RecordSetPtr rs = one(byName, {std::string("a")});
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "n"), 9);
    // The statements kept do not hold the connection open.
    EXPECT_EQ(db.Close(), 0);
    // SQLite will not fully close a connection while prepared statements remain, so the kept ones
    // have to be released first.
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(MemoryDb, ScriptRunsWholeOrNotAtAll) {
    // The result is the sum over the script's statements, here 1 + 1; the comment between them
    // adds nothing.
    EXPECT_EQ(db.ExecuteScript("insert into t values('a',1);\n-- c\ninsert into t values('b',2);"),
              2);
    EXPECT_EQ(db.ExecuteScript("insert into t values('c',3); insert into nowhere values(1);"), -1);
    auto rs = one("select count(*) as c from t");
    // Still the two rows of the first script: the insert of 'c' succeeded but was undone when the
    // statement after it failed.
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "c"), 2);
}

TEST_F(MemoryDb, Transactions) {
    EXPECT_EQ(db.CommitTrans(), -1); // none begun
    EXPECT_EQ(db.RollbackTrans(), -1);

    EXPECT_FALSE(db.InTransaction());
    // Success is 1 here, but 0 for CommitTrans and RollbackTrans, so a check for zero would take a
    // begun transaction for a failure.
    EXPECT_EQ(db.BeginTrans(), 1);
    EXPECT_TRUE(db.InTransaction());
    // The refused second begin leaves the first transaction open, as the insert and the rollback
    // that follow show.
    EXPECT_EQ(db.BeginTrans(), -1); // no nesting
    ASSERT_EQ(db.Execute("insert into t values('gone', 1)"), 1);
    EXPECT_EQ(db.RollbackTrans(), 0);

    EXPECT_EQ(db.BeginTrans(), 1);
    ASSERT_EQ(db.Execute("insert into t values('kept', 2)"), 1);
    EXPECT_EQ(db.CommitTrans(), 0);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_FALSE(CDbConnection().InTransaction());

    auto rs = one("select * from t");
    // One row proves both halves: the rollback removed 'gone' and the commit kept 'kept'.
    EXPECT_EQ(rs->RecordCount(), 1u);
    EXPECT_EQ(CDbConnection::GetFieldString(rs, "name"), "kept");
}

TEST_F(MemoryDb, FailedCommitDoesNotLeaveTheTransactionOpen) {
    ASSERT_EQ(db.Execute("create table p (id integer primary key)"), 0);
    // The reference is checked at commit and not at the insert, which gives a commit that fails
    // although each statement before it succeeded.
    ASSERT_EQ(db.Execute("create table c (p integer references p(id) deferrable initially "
                         "deferred)"),
              0);
    ASSERT_GE(db.Execute("pragma foreign_keys=on"), 0);
    EXPECT_EQ(db.BeginTrans(), 1);
    ASSERT_EQ(db.Execute("insert into c values(42)"), 1);
    EXPECT_EQ(db.CommitTrans(), -1); // the deferred key check refuses the commit
    EXPECT_NE(db.LastError().find("FOREIGN KEY"), std::string::npos) << db.LastError();
    // SQLite itself keeps the transaction open after such a refusal, so CommitTrans has to roll it
    // back. Otherwise this begin would be refused as nested.
    EXPECT_EQ(db.BeginTrans(), 1); // so a new one can begin
    EXPECT_EQ(db.CommitTrans(), 0);
    auto rs = one("select count(*) as n from c");
    // The row that broke the reference went with the rollback; the second, empty commit did not
    // bring it back.
    EXPECT_EQ(CDbConnection::GetFieldInt(rs, "n"), 0);
}

TEST_F(MemoryDb, DatesFromTextAndTheirFormat) {
    struct DateCase {
        const char *text;
        nw::DbDateTime expected;
    };
    // The third number of an expected date is the day of the week counted from Sunday as 0: 5
    // March 2009 was a Thursday, so 4. The last is milliseconds, so the fraction .25 gives 250. A
    // missing time or missing seconds read as zero. Impossible dates such as 29 February 1900,
    // hour 24, a trailing Z and a two-digit year give the all-zero date, not a corrected or
    // partial one.
    const DateCase cases[] = {
        {"2009-03-05 08:05:09", {2009, 3, 4, 5, 8, 5, 9, 0}},
        {"2009-03-05T08:05:09.25", {2009, 3, 4, 5, 8, 5, 9, 250}},
        {"2000-02-29", {2000, 2, 2, 29, 0, 0, 0, 0}},
        {"2024-12-31 23:59", {2024, 12, 2, 31, 23, 59, 0, 0}},
        {"1900-02-29 00:00:00", {}},
        {"2009-13-05 08:05:09", {}},
        {"2009-03-05 24:00:00", {}},
        {"2009-03-05 08:05:09Z", {}},
        {"09-03-05", {}},
        {"yesterday", {}},
    };
    for (const DateCase &c : cases) {
        SCOPED_TRACE(c.text);
        auto rs = one("select ? as d", {std::string(c.text)});
        EXPECT_EQ(CDbConnection::GetFieldDate(rs, "d"), c.expected);
    }
    EXPECT_EQ(CDbConnection::FormatDateTime({2009, 3, 4, 5, 8, 5, 9, 0}), "2009-03-05 08:05:09");
    // The all-zero date formats as zeros, and that text names no real day.
    EXPECT_EQ(CDbConnection::FormatDateTime({}), "0000-00-00 00:00:00");
    // The engine's own clock text reads as a date.
    auto rs = one("select datetime('now') as d");
    // The current time differs on each run, so only a lower bound on the year can be checked; a
    // text that failed to parse would give year 0.
    EXPECT_GE(CDbConnection::GetFieldDate(rs, "d").year, 2000);
}

} // namespace
