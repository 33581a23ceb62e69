#include "history/gui/NetworkOverview.h"

#include "platform/Translate.h"
#include "platform/qt/Translation.h"
#include "platform/qt/WindowAccess.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <numeric>

using namespace nw::history;

namespace {
QString u(const std::string &s) {
    return QString::fromStdString(s);
}
constexpr int kColumns = 6;
} // namespace

void OverviewTableModel::setRows(std::vector<OverviewRow> rows, std::int64_t nowMs) {
    beginResetModel();
    m_rows = std::move(rows);
    m_nowMs = nowMs;
    m_rank.resize(m_rows.size());
    std::iota(m_rank.begin(), m_rank.end(), 0);
    endResetModel();
    // Rows come worst first; a column the operator picked stays picked.
    if (m_sortColumn != 4 || m_sortOrder != Qt::AscendingOrder)
        sort(m_sortColumn, m_sortOrder);
}

int OverviewTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int OverviewTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant OverviewTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    const OverviewRow &row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return u(OverviewCells(row, m_nowMs)[static_cast<std::size_t>(index.column())]);
    if (role == Qt::TextAlignmentRole && index.column() >= 3)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant OverviewTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return u(OverviewHeader()[static_cast<std::size_t>(section)]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void OverviewTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumns)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    std::vector<std::size_t> idx(m_rows.size());
    std::iota(idx.begin(), idx.end(), 0);
    auto key = [&](std::size_t i, std::size_t j) -> bool {
        const OverviewRow &a = m_rows[i], &b = m_rows[j];
        switch (column) {
        case 0:
            return a.name < b.name;
        case 1:
            return a.mac < b.mac;
        case 2:
            return a.group < b.group;
        case 3:
            return a.stats.lastSeenMs < b.stats.lastSeenMs;
        case 4:
            return m_rank[i] < m_rank[j];
        default:
            return a.stats.drops < b.stats.drops;
        }
    };
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
        return order == Qt::AscendingOrder ? key(i, j) : key(j, i);
    });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<OverviewRow> rows;
    std::vector<int> rank;
    rows.reserve(idx.size());
    rank.reserve(idx.size());
    for (std::size_t i : idx) {
        rows.push_back(std::move(m_rows[i]));
        rank.push_back(m_rank[i]);
    }
    m_rows = std::move(rows);
    m_rank = std::move(rank);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

CNetworkOverview::CNetworkOverview(Sources sources, QWidget *parent)
    : QWidget(parent, Qt::Window), m_src(std::move(sources)) {
    nw::ExposeAsWindow(this);
    setWindowTitle(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "网络概况")));
    setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "网络概况")));

    m_range = new QComboBox(this);
    m_range->addItems({nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "24小时")),
                       nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "7天")),
                       nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "30天")),
                       nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "全部"))});
    m_range->setCurrentIndex(1);
    m_range->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "时间范围")));
    auto *rangeLabel =
        new QLabel(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "时间范围(&R):")), this);
    rangeLabel->setBuddy(m_range);

    m_scope = new QComboBox(this);
    m_scope->addItems({nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "当前组")),
                       nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "全部设备"))});
    m_scope->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "设备范围")));
    auto *scopeLabel = new QLabel(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "设备(&D):")), this);
    scopeLabel->setBuddy(m_scope);

    m_online = new QLineSeries(this);
    m_online->setName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "在线")));
    m_listed = new QLineSeries(this);
    m_listed->setName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "设备总数")));
    auto *chart = new QChart;
    chart->addSeries(m_listed);
    chart->addSeries(m_online);
    auto *xAxis = new QDateTimeAxis;
    xAxis->setFormat(QStringLiteral("MM-dd HH:mm"));
    auto *yAxis = new QValueAxis;
    yAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    for (QLineSeries *s : {m_listed, m_online}) {
        s->attachAxis(xAxis);
        s->attachAxis(yAxis);
    }
    m_chartView = new QChartView(chart, this);
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumHeight(220);
    m_chartView->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "在线设备图")));
    m_chartView->setFocusPolicy(Qt::NoFocus);

    m_model = new OverviewTableModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "设备可用率")));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(true);
    // Tab leaves the table for the buttons; the arrows move within it.
    m_table->setTabKeyNavigation(false);
    m_table->horizontalHeader()->setSortIndicator(4, Qt::AscendingOrder);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();

    m_unavailable =
        new QLabel(nw::trText(NW_TRANSLATE_NOOP(
                       "Nodewarden", "网络历史不可用: 历史文件无法打开或读取，原因见日志。")),
                   this);
    m_unavailable->setWordWrap(true);
    m_unavailable->setAccessibleName(m_unavailable->text());
    m_unavailable->hide();

    m_export = new QPushButton(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "导出CSV")), this);
    m_close = new QPushButton(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "关闭")), this);

    auto *top = new QHBoxLayout;
    top->addWidget(rangeLabel);
    top->addWidget(m_range);
    top->addSpacing(16);
    top->addWidget(scopeLabel);
    top->addWidget(m_scope);
    top->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_export);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_unavailable);
    layout->addWidget(m_chartView, 1);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    setTabOrder(m_range, m_scope);
    setTabOrder(m_scope, m_table);
    setTabOrder(m_table, m_export);
    setTabOrder(m_export, m_close);
    resize(760, 620);

    connect(m_range, &QComboBox::currentIndexChanged, this, &CNetworkOverview::refresh);
    connect(m_scope, &QComboBox::currentIndexChanged, this, &CNetworkOverview::refresh);
    connect(m_export, &QPushButton::clicked, this, &CNetworkOverview::onExport);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
    refresh();
}

void CNetworkOverview::refresh() {
    HistoryStore *store = m_src.store && m_src.store->isOpen() ? m_src.store : nullptr;
    const std::int64_t now = store ? store->now() : 0;
    const std::int64_t from = RangeStart(static_cast<Range>(m_range->currentIndex()), now);
    std::vector<Sweep> sweeps;
    std::vector<OverviewRow> rows;
    if (store) {
        sweeps = store->sweeps(from);
        const std::string group = m_scope->currentIndex() == 0 && m_src.currentGroup
                                      ? m_src.currentGroup()
                                      : std::string();
        std::vector<nw::DeviceRecord> registry;
        if (m_src.registry)
            registry = m_src.registry();
        rows = OverviewRows(*store, registry, group, from);
    }
    // A read that failed on the way turned the store off: nothing it gave is whole.
    const bool available = store && store->isOpen();
    if (!available) {
        sweeps.clear();
        rows.clear();
    }
    m_unavailable->setVisible(!available);
    m_export->setEnabled(available);

    // Each sweep where its recording time puts it, counted back from now: a
    // stamp a step of the wall clock put in the future, or far in the past,
    // neither stretches the axis nor lands beside the wrong sweeps.
    const std::int64_t wall = available ? store->wallNow() : 0;
    const std::int64_t shift = wall - now;
    QList<QPointF> online, listed;
    online.reserve(static_cast<qsizetype>(sweeps.size()));
    listed.reserve(static_cast<qsizetype>(sweeps.size()));
    int top = 1;
    for (const Sweep &s : sweeps) {
        online.append(QPointF(double(s.recMs + shift), s.online));
        listed.append(QPointF(double(s.recMs + shift), s.listed));
        top = std::max(top, s.listed);
    }
    m_online->replace(online);
    m_listed->replace(listed);
    const auto axes = m_chartView->chart()->axes();
    for (QAbstractAxis *axis : axes) {
        if (auto *x = qobject_cast<QDateTimeAxis *>(axis)) {
            const std::int64_t first =
                sweeps.empty() ? wall - kDayMs : sweeps.front().recMs + shift;
            const std::int64_t last = sweeps.empty() ? wall : sweeps.back().recMs + shift;
            x->setRange(QDateTime::fromMSecsSinceEpoch(first),
                        QDateTime::fromMSecsSinceEpoch(std::max(last, first + 60'000)));
        } else if (auto *y = qobject_cast<QValueAxis *>(axis)) {
            // Whole devices: ticks on whole numbers, about five of them.
            y->setRange(0, top);
            y->setTickType(QValueAxis::TicksDynamic);
            y->setTickAnchor(0);
            y->setTickInterval(std::max(1, (top + 4) / 5));
        }
    }
    m_model->setRows(std::move(rows), wall);
}

std::string CNetworkOverview::exportTo(const QString &path) const {
    std::vector<std::vector<std::string>> rows{OverviewHeader()};
    for (const OverviewRow &r : m_model->rows())
        rows.push_back(CsvCells(r));
    return WriteFileReplacing(path.toStdString(), CsvDocument(rows));
}

void CNetworkOverview::exportWithBox(const QString &path) {
    const std::string why = exportTo(path);
    if (why.empty())
        return;
    const std::string text = nw::FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入文件 %1: %2"),
                                            {path.toStdString(), why});
    if (m_src.prompter) {
        m_src.prompter->show({text, std::string(NW_TRANSLATE_NOOP("Nodewarden", "提示")),
                              nw::Buttons::Ok, nw::BoxIcon::Warning});
    } else {
        QMessageBox::warning(this, nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "提示")),
                             QString::fromStdString(text));
    }
}

void CNetworkOverview::onExport() {
    const QString path = QFileDialog::getSaveFileName(
        this, nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "导出CSV")),
        nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "网络概况.csv")), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        exportWithBox(path);
}
