#include "shell/tarnwickView.h"
#include "platform/qt/Translation.h"

#include "console/FrameCore.h"

#include <algorithm>

#include <QColor>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>

using namespace nw;

namespace {
const QColor kListText(239, 22, 223);
const QColor kListBack(249, 253, 232);
const QColor kNameText(255, 0, 0);
const QColor kNameBack(238, 254, 255);
const QColor kStateText(255, 136, 136);
constexpr int kRowHeight = 24;
} // namespace

DeviceListModel::DeviceListModel(DeviceList &list, QObject *parent)
    : QAbstractTableModel(parent), m_list(list) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    font.setWeight(QFont::Bold);
    for (QFont &f : m_fonts)
        f = font;
    m_list.setListener(this);
}

DeviceListModel::~DeviceListModel() {
    m_list.setListener(nullptr);
}

int DeviceListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_list.rowCount();
}

int DeviceListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kDeviceColumns;
}

QString DeviceListModel::cellText(int row, int column) const {
    // Names, addresses and groups are the registry's; the state and the node
    // type are the console's words.
    if (column == COL_ONLINE || column == COL_NODETYPE)
        return nw::trText(m_list.cell(row, column));
    return QString::fromStdString(m_list.cell(row, column));
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_list.rowCount() || index.column() >= kDeviceColumns)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), column);
    case Qt::ToolTipRole: {
        QString tip = cellText(index.row(), column);
        if (m_rowTip) {
            const std::string more = m_rowTip(m_list.cell(index.row(), COL_MAC));
            if (!more.empty())
                tip += QLatin1Char('\n') + QString::fromStdString(more);
        }
        return tip;
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ForegroundRole:
        if (column == COL_NAME)
            return kNameText;
        return column == COL_MAC || column == COL_NETADDR ? kListText : kStateText;
    case Qt::BackgroundRole:
        return column == COL_NAME ? kNameBack : kListBack;
    case Qt::FontRole:
        return column == COL_MAC || column == COL_NETADDR ? m_fonts[2] : m_fonts[0];
    default:
        return {};
    }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kDeviceColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return nw::trText(kDeviceColumnInfo[static_cast<std::size_t>(section)].header);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void DeviceListModel::rowsAboutToBeReset() {
    m_changingRows = true;
    beginResetModel();
}
void DeviceListModel::rowsReset() {
    endResetModel();
    m_changingRows = false;
}
void DeviceListModel::rowsAboutToBeInserted(int first, int last) {
    m_changingRows = true;
    beginInsertRows(QModelIndex(), first, last);
}
void DeviceListModel::rowsInserted(int, int) {
    endInsertRows();
    m_changingRows = false;
}
void DeviceListModel::rowsAboutToBeRemoved(int first, int last) {
    m_changingRows = true;
    beginRemoveRows(QModelIndex(), first, last);
}
void DeviceListModel::rowsRemoved(int, int) {
    endRemoveRows();
    m_changingRows = false;
}
void DeviceListModel::cellsChanged(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    emit dataChanged(index(firstRow, firstColumn), index(lastRow, lastColumn),
                     {Qt::DisplayRole, Qt::ToolTipRole});
}
void DeviceListModel::selectionChanged(int row) {
    emit coreSelectionChanged(row);
}

CTarnwickView::CTarnwickView(FrameCore &frame, QWidget *parent)
    : QTableView(parent), m_frame(frame), m_model(new DeviceListModel(frame.devices(), this)) {
    setModel(m_model);
    SetupList();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QModelIndexList rows = selectionModel()->selectedRows();
        m_frame.devices().Select(rows.isEmpty() ? -1 : rows.first().row());
        handOverSelection();
    });
    // The operator sees the highlight, not the last click: every way the
    // highlighted row moves (arrow keys, Home/End, PgUp/PgDn, a drag, typing
    // the start of a name) hands its MAC and network address over as a click
    // does, so that sending data or a query goes to the row on the screen.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { handOverSelection(); });
    connect(m_model, &DeviceListModel::coreSelectionChanged, this,
            &CTarnwickView::followCoreSelection);
}

void CTarnwickView::SetupList() {
    setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "设备列表")));
    setShowGrid(true);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab moves on to the next pane; the arrow keys walk the rows.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);

    QPalette pal = palette();
    pal.setColor(QPalette::Text, kListText);
    pal.setColor(QPalette::Base, kListBack);
    pal.setColor(QPalette::Window, kListBack);
    // The selection stays visible when the list loses the focus.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    setPalette(pal);

    for (int c = 0; c < kDeviceColumns; ++c)
        setColumnWidth(c, kDeviceColumnInfo[static_cast<std::size_t>(c)].width);
}

void CTarnwickView::followCoreSelection(int row) {
    m_syncing = true;
    if (row < 0) {
        selectionModel()->clearSelection();
    } else {
        selectionModel()->select(m_model->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_syncing = false;
}

void CTarnwickView::handOverSelection() {
    // Rows coming and going with a reload move the current row without the
    // operator; the selection they clear was not chosen away either.
    if (m_syncing || m_model->changingRows())
        return;
    m_frame.OnDeviceListClick();
}

// The list is worked by rows, as a list of devices is: Home and End go to
// the first and the last device (a table would go to the first and last
// cell of the row, which selects nothing new).
QModelIndex CTarnwickView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    if ((cursorAction == MoveHome || cursorAction == MoveEnd) && m_model->rowCount() > 0) {
        const int column = std::max(currentIndex().column(), 0);
        return m_model->index(cursorAction == MoveHome ? 0 : m_model->rowCount() - 1, column);
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void CTarnwickView::keyboardSearch(const QString &search) {
    // The search runs in the current cell's column; names are in column 0.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.column() != COL_NAME)
        selectionModel()->setCurrentIndex(current.siblingAtColumn(COL_NAME),
                                          QItemSelectionModel::NoUpdate);
    QTableView::keyboardSearch(search);
}

void CTarnwickView::mousePressEvent(QMouseEvent *event) {
    QTableView::mousePressEvent(event);
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    // A click on empty space leaves no row selected.
    if (!indexAt(event->position().toPoint()).isValid())
        clearSelection();
    m_frame.OnDeviceListClick();
    if (button == Qt::RightButton && m_contextMenu)
        m_contextMenu->popup(event->globalPosition().toPoint());
}

void CTarnwickView::contextMenuEvent(QContextMenuEvent *event) {
    // The mouse's menu opened on the button press; the menu key (or Shift+F10)
    // opens it at the selected row, which is handed over as a click would be.
    if (event->reason() == QContextMenuEvent::Mouse || !m_contextMenu)
        return;
    m_frame.OnDeviceListClick();
    const int row = m_frame.devices().selectedRow();
    const QRect rect = row >= 0 ? visualRect(m_model->index(row, 0)) : QRect();
    m_contextMenu->popup(viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint(0, 0)));
    event->accept();
}
