// The network overview through the real widgets (offscreen): chart points
// against the sweep rows, the table's order and sorting, the range switch,
// the export, the keyboard, and the main window's menu entry and tooltips.

#include "gui/GuiTest.h"

#include "history/gui/NetworkOverview.h"
#include "shell/tarnwickView.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

using namespace nw::history;

namespace {

constexpr std::int64_t kNow = 1'780'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

QString u(const char *s) {
    return QString::fromUtf8(s);
}

void sweep(HistoryStore &h, std::int64_t &now, const std::vector<std::string> &heard,
           const std::vector<std::string> &listed) {
    h.onSweepStarted();
    std::map<std::string, int> set;
    for (const auto &mac : heard) {
        nw::DeviceRecord r;
        r.strIEEEAddr = mac;
        r.nOnlineFlag = 1;
        h.onReport(r, 1);
        set.emplace(mac, 1);
    }
    h.onReportsHandled();
    now += 68'000;
    h.onSweepMarked(set, listed);
}

nw::DeviceRecord rec(std::string mac, std::string name, std::string group) {
    nw::DeviceRecord r;
    r.strIEEEAddr = std::move(mac);
    r.strDeviceName = std::move(name);
    r.strGroupName = std::move(group);
    return r;
}

class OverviewTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }
    OverviewTest() {
        // Two days of hourly sweeps; the last 24 of them in the last day.
        // M1 always heard, M2 every other sweep, M3 (=cmd, a hostile name)
        // never.
        now = kNow - 48 * kHour;
        for (int i = 0; i < 48; ++i) {
            std::vector<std::string> heard{"M1"};
            if (i % 2 == 0)
                heard.push_back("M2");
            sweep(store, now, heard, {"M1", "M2", "M3"});
            now += kHour - 68'000;
        }
    }
    CNetworkOverview::Sources sources() {
        return {&store,
                [] {
                    return std::vector<nw::DeviceRecord>{rec("M1", "一号", "A"),
                                                         rec("M2", "二号, \"东\"", "A"),
                                                         rec("M3", "=cmd|'/c calc'!A0", "B")};
                },
                [] { return std::string("A"); }};
    }
    QStringList column(CNetworkOverview &w, int c) {
        QStringList out;
        for (int r = 0; r < w.model()->rowCount(); ++r)
            out << w.model()->index(r, c).data().toString();
        return out;
    }

    nwtest::TempDir dir;
    std::int64_t now = 0;
    HistoryStore store{dir.file(kFileName), [this] { return now; }, {}};
};

} // namespace

TEST_F(OverviewTest, ChartTableRangeAndSort) {
    CNetworkOverview w(sources());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.isModal());
    // A window to a screen reader, not the filler a plain QWidget is.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&w);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    EXPECT_EQ(iface->text(QAccessible::Name), w.windowTitle());
    // 7 days (the default): every sweep, one point each.
    const auto rows = store.sweeps(0);
    ASSERT_EQ(rows.size(), 48u);
    ASSERT_EQ(w.onlineSeries()->count(), 48);
    ASSERT_EQ(w.listedSeries()->count(), 48);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(w.onlineSeries()->at(i).x(), double(rows[std::size_t(i)].endMs));
        EXPECT_EQ(w.onlineSeries()->at(i).y(), rows[std::size_t(i)].online);
        EXPECT_EQ(w.listedSeries()->at(i).y(), 3);
    }
    // All devices: worst first.
    w.scopeBox()->setCurrentIndex(1);
    EXPECT_EQ(column(w, 1), QStringList({"M3", "M2", "M1"}));
    EXPECT_EQ(column(w, 4), QStringList({u("0.0%"), u("50.0%"), u("100.0%")}));
    // The current group "A" only.
    w.scopeBox()->setCurrentIndex(0);
    EXPECT_EQ(column(w, 1), QStringList({"M2", "M1"}));
    // The last 24 hours hold 24 sweeps.
    w.scopeBox()->setCurrentIndex(1);
    w.rangeBox()->setCurrentIndex(0);
    EXPECT_EQ(w.onlineSeries()->count(), 24);
    EXPECT_EQ(w.model()->rows()[1].stats.sweeps, 24);
    // Sorted by name through the header, then back to worst first.
    w.table()->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(column(w, 1), QStringList({"M3", "M2", "M1"}));
    w.table()->sortByColumn(5, Qt::DescendingOrder);
    EXPECT_EQ(column(w, 1).front(), "M2"); // the only one that drops
    w.table()->sortByColumn(4, Qt::AscendingOrder);
    EXPECT_EQ(column(w, 1), QStringList({"M3", "M2", "M1"}));
}

TEST_F(OverviewTest, ExportWritesTheTableAsSafeCsv) {
    nw::RecordingPrompter prompter;
    auto src = sources();
    src.prompter = &prompter;
    CNetworkOverview w(src);
    w.scopeBox()->setCurrentIndex(1);
    const QString path = QString::fromStdString(dir.file("out.csv"));
    w.exportWithBox(path);
    EXPECT_TRUE(prompter.shown.empty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5); // header, three rows, the empty end
    EXPECT_TRUE(lines[0].startsWith(u("设备名称,MAC地址")));
    EXPECT_TRUE(lines[1].startsWith(u("'=cmd|'/c calc'!A0,M3,B,无,0.0%,0")));
    EXPECT_TRUE(lines[2].startsWith(u("\"二号, \"\"东\"\"\",M2,A,")));
    // The last report in ISO 8601 with its offset; availability and drops
    // as numbers.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(R"(,M2,A,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d,50\.0%,24$)"))
            .match(lines[2])
            .hasMatch())
        << lines[2].toStdString();

    // A failure names the file and the reason, and leaves the old file.
    const QString folder = QString::fromStdString(dir.file("folder.csv"));
    ASSERT_TRUE(QDir().mkdir(folder));
    w.exportWithBox(folder);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "无法写入文件 " + folder.toStdString() + ": 这是一个文件夹");
    EXPECT_EQ(prompter.shown[0].icon, nw::BoxIcon::Warning);
    EXPECT_EQ(w.exportTo(QString::fromStdString(dir.file("no/such/folder/x.csv"))), "文件夹不存在");
    const QString dangling = QString::fromStdString(dir.file("dangling.csv"));
    ASSERT_TRUE(QFile::link(QStringLiteral("gone.csv"), dangling));
    w.exportWithBox(dangling);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].text,
              "无法写入文件 " + dangling.toStdString() + ": 符号链接指向的文件不存在");
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), bytes);
}

// A history that cannot be read: the overview says so, with no table of
// "无" and nothing to export.
TEST_F(OverviewTest, AnUnreadableHistoryIsSaid) {
    const std::string damaged = dir.file("damaged.db");
    {
        QFile f(QString::fromStdString(damaged));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    HistoryStore off(damaged, [this] { return now; }, {});
    ASSERT_FALSE(off.isOpen());
    auto src = sources();
    src.store = &off;
    CNetworkOverview w(src);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.unavailableLabel()->isVisible());
    EXPECT_EQ(w.unavailableLabel()->text(),
              u("网络历史不可用: 历史文件无法打开或读取，原因见日志。"));
    EXPECT_EQ(w.model()->rowCount(), 0);
    EXPECT_EQ(w.onlineSeries()->count(), 0);
    EXPECT_FALSE(w.exportButton()->isEnabled());
    // A readable one does not say it.
    CNetworkOverview good(sources());
    good.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&good));
    EXPECT_FALSE(good.unavailableLabel()->isVisible());
}

TEST_F(OverviewTest, KeyboardNamesTabOrderAndEscape) {
    CNetworkOverview w(sources());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.rangeBox()->accessibleName().isEmpty());
    EXPECT_FALSE(w.scopeBox()->accessibleName().isEmpty());
    EXPECT_FALSE(w.table()->accessibleName().isEmpty());
    w.activateWindow();
    w.rangeBox()->setFocus();
    QWidget *order[] = {w.scopeBox(), w.table(), w.exportButton()};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

// The main window: the menu entry opens the overview (modeless, once), it
// follows new sweeps, and a device row's tooltip tells its history.
class OverviewWindowTest : public nwtest::MainWindowTest {};

TEST_F(OverviewWindowTest, MenuEntryTooltipAndFollowingSweeps) {
    nwtest::makeRegistry("Nodeward.mdb", {"A"},
                         {nwtest::device("00124B00000000A1", "甲一", "101", "A", -1, -1)});
    frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
    frame->OnCreate();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    HistoryStore *h = frame->history();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(kFileName)));

    QAction *entry = frame->menuAction(nw::ID_NETWORK_OVERVIEW);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), u("网络概况"));
    entry->trigger();
    CNetworkOverview *w = frame->overview();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->onlineSeries()->count(), 0);

    frame->core().SweepStarted();
    nw::DeviceRecord r = nwtest::device("00124B00000000A1", "未知", "101", nw::kUnknown, 1, 2);
    frame->core().UpdateFromReport(r, 1);
    frame->core().ReportsHandled();
    frame->core().MarkByReportedSet({{"00124B00000000A1", 1}});
    EXPECT_EQ(w->onlineSeries()->count(), 1);
    EXPECT_EQ(w->onlineSeries()->at(0).y(), 1);
    EXPECT_EQ(w->model()->rowCount(), 1);

    const QString tip =
        frame->GetDeviceList()->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(u("最后报告: ") + QString::fromStdString(FormatTime(
                                                   h->lastSeen("00124B00000000A1"), h->wallNow()))))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(u("7天可用率: 100.0% (1/1)"))) << tip.toStdString();
    // The list's cells are unchanged.
    EXPECT_EQ(frame->GetDeviceList()->model()->columnCount(), nw::kDeviceColumns);

    entry->trigger();
    EXPECT_EQ(frame->overview(), w); // the same window, raised
}

// The picture in the README (saved in the build folder).
TEST_F(OverviewTest, Screenshot) {
    CNetworkOverview w(sources());
    w.scopeBox()->setCurrentIndex(1);
    w.resize(760, 620);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    const QString path = QStringLiteral(NW_BINARY_DIR "/overview.png");
    ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
}
