// The overview's rows (worst first, the group's devices) and the CSV export
// against hostile names.

#include "history/Overview.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace nw::history;

namespace {

// A reader as a spreadsheet is one: RFC 4180 with the separator of its
// locale; a quote opens a quoted field only at a field's start.
std::vector<std::vector<std::string>> ReadCsv(std::string_view text, char sep) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false, atStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                cell += text[++i];
            else if (c == '"')
                quoted = false;
            else
                cell += c;
        } else if (c == '"' && atStart) {
            quoted = true;
            atStart = false;
        } else if (c == sep || c == '\n' ||
                   (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            rows.back().push_back(std::move(cell));
            cell.clear();
            atStart = true;
            if (c != sep)
                rows.emplace_back();
        } else {
            cell += c;
            atStart = false;
        }
    }
    if (!atStart || !cell.empty())
        rows.back().push_back(cell);
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// What a spreadsheet would run: a cell whose first character after blanks
// and quotes starts a formula, or that starts with a tab or CR, unless an
// apostrophe marks it as text.
bool LooksLikeFormula(const std::string &cell) {
    if (cell.empty() || cell[0] == '\'')
        return false;
    if (cell[0] == '\t' || cell[0] == '\r')
        return true;
    std::string_view t = cell;
    for (;;) {
        if (t.starts_with(" ") || t.starts_with("\t") || t.starts_with("\"") ||
            t.starts_with("\r") || t.starts_with("\n"))
            t.remove_prefix(1);
        else if (t.starts_with("\xC2\xA0"))
            t.remove_prefix(2);
        else if (t.starts_with("\xE3\x80\x80"))
            t.remove_prefix(3);
        else
            break;
    }
    return !t.empty() && std::string_view("=+-@").find(t[0]) != std::string_view::npos;
}

} // namespace

TEST(Csv, HostileCellsStayTextAndRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"", ""},
        {"温度传感器", "温度传感器"},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"=1+2", "'=1+2"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+33", "'+33"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "\"'\tcmd\""},
        {"\rcmd", "\"'\rcmd\""},
        {" =1+1", "' =1+1"},
        {"\"=1+1", "\"'\"\"=1+1\""},
        {"\xC2\xA0=1+1", "'\xC2\xA0=1+1"},
        {"\xE3\x80\x80@x", "'\xE3\x80\x80@x"},
        {"A;=1+1", "\"A;'=1+1\""},
        {"A\t=1+1", "\"A\t'=1+1\""},
        {"Pump, -5 dB", "\"Pump,' -5 dB\""},
        {"a=b", "a=b"},
        {"'quoted", "'quoted"},
        {"95.2%", "95.2%"},
        {"12", "12"},
        {"2026-12-14T11:20:00+08:00", "2026-12-14T11:20:00+08:00"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CsvField(in), out) << in;
    EXPECT_EQ(CsvDocument({{"名称", "MAC"}, {"=x", "a,b"}}),
              "\xEF\xBB\xBF名称,MAC\r\n'=x,\"a,b\"\r\n");
}

// Hostile names and groups in every column a reader could see, read back
// with a comma, a semicolon and a tab as the separator: no cell is a
// formula; read with the comma, every cell is the text (marked where it
// had to be) and the counts and percentages are plain numbers.
TEST(Csv, NoSeparatorOpensAFormula) {
    const std::vector<std::string> hostile{"=1+1",           "A;=1+1",
                                           "A\t=1+1",        " =1+1",
                                           "\"=1+1",         "\xC2\xA0=1+1",
                                           "\xE3\x80\x80+1", "x,@SUM(1)",
                                           "x;\"-1\"",       "\t=1",
                                           "\r=1",           "a\n=1",
                                           "a\r\n+1",        "=cmd|'/c calc'!A0",
                                           "\"\";=1",        "a,\"=1\",b",
                                           "a;;=1",          "plain"};
    std::vector<std::vector<std::string>> rows{{"名称", "MAC", "组", "可用率", "掉线次数"}};
    for (std::size_t i = 0; i < hostile.size(); ++i)
        rows.push_back(
            {hostile[i], "M" + std::to_string(i), hostile[hostile.size() - 1 - i], "50.0%", "3"});
    const std::string doc = CsvDocument(rows);
    for (const char sep : {',', ';', '\t'}) {
        SCOPED_TRACE(std::string("separator ") + (sep == '\t' ? "tab" : std::string(1, sep)));
        for (const auto &row : ReadCsv(doc, sep))
            for (const std::string &cell : row)
                EXPECT_FALSE(LooksLikeFormula(cell)) << "[" << cell << "]";
    }
    const auto back = ReadCsv(doc, ',');
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(back[r].size(), 5u) << r;
        EXPECT_EQ(back[r][1], rows[r][1]);
        EXPECT_EQ(back[r][3], "50.0%");
        EXPECT_EQ(back[r][4], "3");
        // The text is there, with apostrophes only before what would run.
        std::string name = back[r][0];
        std::erase(name, '\'');
        std::string want = rows[r][0];
        std::erase(want, '\'');
        EXPECT_EQ(name, want);
    }
    EXPECT_EQ(back.back()[0], "plain");
}

// The export replaces the old file only once the new one is whole on the
// disk: a write that fails half way (here the file size limit, as a full
// disk would) leaves the old file as it was and no stray file beside it.
TEST(Csv, AFailedWriteKeepsTheOldFile) {
    nwtest::TempDir dir;
    const std::string path = dir.file("out.csv");
    ASSERT_EQ(WriteFileReplacing(path, "old"), "");
    ASSERT_EQ(WriteFileReplacing(path, "new,1\r\n"), "");
    const auto read = [&] {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(read(), "new,1\r\n");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string why = WriteFileReplacing(path, std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(why, "");
    EXPECT_EQ(read(), "new,1\r\n");

    // A folder of that name, and a folder that does not exist.
    std::filesystem::create_directory(dir.file("folder.csv"));
    EXPECT_EQ(WriteFileReplacing(dir.file("folder.csv"), "x"), "这是一个文件夹");
    EXPECT_EQ(WriteFileReplacing(dir.file("no/such.csv"), "x"), "文件夹不存在");
    std::size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// An export through a symbolic link replaces the file the link points to
// (through a chain of links, relative ones read from the link's folder) and
// keeps the link and the file's permissions; the new file is made beside the
// target, so nothing is left in the link's folder. A link to nothing, a loop
// of links and a link to a folder are refused with their reason.
TEST(Csv, AnExportThroughALinkReplacesTheFileItPointsTo) {
    namespace fs = std::filesystem;
    nwtest::TempDir dir;
    fs::create_directory(dir.file("shared"));
    const std::string target = dir.file("shared/out.csv");
    ASSERT_EQ(WriteFileReplacing(target, "old"), "");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("shared/out.csv", dir.file("near.csv"));
    fs::create_symlink(dir.file("near.csv"), dir.file("far.csv"));
    const auto read = [](const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    for (const char *link : {"near.csv", "far.csv"}) {
        SCOPED_TRACE(link);
        const std::string text = std::string("through ") + link;
        ASSERT_EQ(WriteFileReplacing(dir.file(link), text), "");
        EXPECT_TRUE(fs::is_symlink(dir.file(link)));
        EXPECT_EQ(read(target), text);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    EXPECT_EQ(fs::read_symlink(dir.file("near.csv")), "shared/out.csv");

    fs::create_symlink("gone.csv", dir.file("dangling.csv"));
    fs::create_symlink("loop2.csv", dir.file("loop1.csv"));
    fs::create_symlink("loop1.csv", dir.file("loop2.csv"));
    fs::create_symlink("shared", dir.file("folder.csv"));
    const struct {
        const char *link;
        const char *why;
    } refused[] = {{"dangling.csv", "符号链接指向的文件不存在"},
                   {"loop1.csv", "符号链接指向自身"},
                   {"folder.csv", "这是一个文件夹"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(WriteFileReplacing(dir.file(c.link), "x"), c.why);
        EXPECT_TRUE(fs::is_symlink(dir.file(c.link)));
    }
    EXPECT_FALSE(fs::exists(dir.file("gone.csv")));
    // Only the links and the one file: no temporary file left anywhere.
    std::size_t files = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_symlink() ? 0 : e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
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
    EXPECT_EQ(OverviewCells(all[1], now),
              (std::vector<std::string>{"二号", "M2", "A", FormatTime(all[1].stats.lastSeenMs, now),
                                        "50.0%", "2"}));
    EXPECT_EQ(CsvCells(all[1])[3], FormatIsoTime(all[1].stats.lastSeenMs));
    EXPECT_EQ(OverviewCells(all[4], now)[3], "无");
    EXPECT_EQ(OverviewCells(all[4], now)[4], "无");
    const auto groupA = OverviewRows(h, registry, "A", RangeStart(Range::All, now));
    EXPECT_EQ(groupA.size(), 4u); // A's three and the unknown one
    // The last day only holds all four sweeps too; a range that starts
    // after them holds none.
    EXPECT_EQ(OverviewRows(h, registry, "", RangeStart(Range::Day, now))[0].stats.sweeps, 4);
    EXPECT_EQ(OverviewRows(h, registry, "", now + 1)[0].stats.sweeps, 0);
}
