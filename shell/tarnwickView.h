#pragma once
// The device list pane: a table view over the core device list. The rows,
// their texts and every row operation live in nw::DeviceList; DeviceListModel
// shows them (one column per cell, the colours and font of each column) and
// CTarnwickView hands the operator's clicks, and every move of the
// highlighted row, to the main window's rules.
//
// Thread rules: GUI thread only.

#include "console/DeviceList.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <string>

#include <QMenu>

namespace nw {
class FrameCore;
}

class DeviceListModel : public QAbstractTableModel, private nw::DeviceListListener {
    Q_OBJECT
public:
    explicit DeviceListModel(nw::DeviceList &list, QObject *parent = nullptr);
    ~DeviceListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // A cell as the list shows it, in the operator's language where it is the console's word.
    QString cellText(int row, int column) const;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    nw::DeviceList &list() { return m_list; }
    // Rows are being inserted, removed or reset: the view's current row and
    // selection move with them, which is no choice of the operator's.
    bool changingRows() const { return m_changingRows; }
    // Further lines of a row's tooltip, by the row's MAC (the network's
    // history: last report, availability); "" adds nothing.
    void setRowTip(std::function<std::string(const std::string &mac)> tip) {
        m_rowTip = std::move(tip);
    }

signals:
    // The core list's selected row changed (-1: none).
    void coreSelectionChanged(int row);

private:
    void rowsAboutToBeReset() override;
    void rowsReset() override;
    void rowsAboutToBeInserted(int first, int last) override;
    void rowsInserted(int first, int last) override;
    void rowsAboutToBeRemoved(int first, int last) override;
    void rowsRemoved(int first, int last) override;
    void cellsChanged(int firstRow, int lastRow, int firstColumn, int lastColumn) override;
    void selectionChanged(int row) override;

    nw::DeviceList &m_list;
    std::function<std::string(const std::string &mac)> m_rowTip;
    // Three fonts, all the same: the first for most cells, the third for the
    // address columns, the second never used.
    QFont m_fonts[3];
    bool m_changingRows = false;
};

class CTarnwickView : public QTableView {
    Q_OBJECT
public:
    CTarnwickView(nw::FrameCore &frame, QWidget *parent = nullptr);

    DeviceListModel *deviceModel() const { return m_model; }
    // Menu 144's popup, shown on a right click; its commands go to the main window.
    void setContextMenu(QMenu *menu) { m_contextMenu = menu; }
    QMenu *contextMenu() const { return m_contextMenu; }

    // Typing the start of a name finds the device, whatever cell has the focus.
    void keyboardSearch(const QString &search) override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void SetupList();
    void followCoreSelection(int row);
    void handOverSelection();

    nw::FrameCore &m_frame;
    DeviceListModel *m_model;
    QPointer<QMenu> m_contextMenu;
    bool m_syncing = false;
};
