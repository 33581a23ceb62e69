#pragma once
// "网络概况": the network over time, beside the main window (modeless). A
// chart of devices online against devices listed, one point per sweep, over
// the chosen range; below it the devices of the current group (or all) with
// their last report, availability and drops, worst first and sortable; an
// export of the table as CSV. It follows new sweeps while it is open. A
// history that cannot be read (the store turned itself off) is said in a
// line above the table instead of a table of "无".
//
// Thread rules: GUI thread only.

#include "history/Overview.h"
#include "platform/Prompter.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <vector>

class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableView;

class OverviewTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Rows worst first, as OverviewRows gives them; `nowMs` (the wall clock)
    // decides which times show their offset.
    void setRows(std::vector<nw::history::OverviewRow> rows, std::int64_t nowMs = 0);
    const std::vector<nw::history::OverviewRow> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::vector<nw::history::OverviewRow> m_rows;
    std::vector<int> m_rank; // worst-first place of each row, for the availability column
    std::int64_t m_nowMs = 0;
    int m_sortColumn = 4;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

class CNetworkOverview : public QWidget {
    Q_OBJECT
public:
    struct Sources {
        nw::history::HistoryStore *store = nullptr;
        std::function<std::vector<nw::DeviceRecord>()> registry; // every device
        std::function<std::string()> currentGroup;
        nw::Prompter *prompter = nullptr; // the export's failure box
    };
    explicit CNetworkOverview(Sources sources, QWidget *parent = nullptr);

    // Reads the history again for the range and scope chosen.
    void refresh();
    // Writes the table, in its current order, as CSV in place of what `path`
    // held; "" or why it could not (the old file is then as it was).
    std::string exportTo(const QString &path) const;
    // The export as the button does it, after the file dialog: a failure is
    // a box naming the file and the reason.
    void exportWithBox(const QString &path);

    QComboBox *rangeBox() const { return m_range; }
    QComboBox *scopeBox() const { return m_scope; }
    QLineSeries *onlineSeries() const { return m_online; }
    QLineSeries *listedSeries() const { return m_listed; }
    QTableView *table() const { return m_table; }
    OverviewTableModel *model() const { return m_model; }
    QPushButton *exportButton() const { return m_export; }
    QLabel *unavailableLabel() const { return m_unavailable; }

private:
    void onExport();

    Sources m_src;
    QComboBox *m_range = nullptr;
    QComboBox *m_scope = nullptr;
    QLabel *m_unavailable = nullptr;
    QChartView *m_chartView = nullptr;
    QLineSeries *m_online = nullptr;
    QLineSeries *m_listed = nullptr;
    QTableView *m_table = nullptr;
    OverviewTableModel *m_model = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_close = nullptr;
};
