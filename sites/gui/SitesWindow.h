#pragma once
// "站点总览": every site the sites client follows, one row each, worst first
// (offline, then a lost link, then the lowest share of devices online),
// sortable by any column and filtered by the box above it; a line of totals
// above the table. Enter or a double click opens the site's devices
// (CSiteDevices), which follow their topics live; "发送数据" there sends
// through the site's request topic by the send data dialog's rules, offered
// only when the site says it takes commands.
//
// The window reads the sites client's model and is fed the changes of each
// batch (apply()); it never touches the local coordinator, registry or
// history.
//
// Thread rules: GUI thread only.

#include "sites/SitesModel.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace nw::sites {
class SitesClient;
}

class SitesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Label, Base, State, Link, Listed, Online, SweepEnded, Since, kColumns };
    static constexpr int kSortRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    void setNow(std::function<std::int64_t()> now) { m_now = std::move(now); }
    void reset(std::vector<const nw::sites::Site *> sites);
    void update(const nw::sites::Changes &changes);
    // The durations moved on.
    void tick();
    const nw::sites::Site *siteAt(int row) const {
        return row >= 0 && row < rowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The cell texts (tests read them too).
    static QString StateText(const nw::sites::Site &s);
    static QString LinkText(const std::string &link);
    QString sinceText(const nw::sites::Site &s) const;

private:
    std::vector<const nw::sites::Site *> m_rows;
    std::unordered_map<const nw::sites::Site *, int> m_row;
    std::function<std::int64_t()> m_now;
};

// Worst first by default; a filter that matches label or base topic.
class SitesProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &a, const QModelIndex &b) const override;
};

class DevicesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Mac, NetAddr, Group, Type, Online, LastSeen, kColumns };
    using QAbstractTableModel::QAbstractTableModel;
    void reset(const nw::sites::Site *site);
    void update(const std::vector<nw::sites::DeviceChange> &changes);
    // The site's own state changed (every device's state may read otherwise).
    void siteChanged();
    // Orders the rows on the devices themselves, not on cell texts: a site
    // of 65 535 devices sorts without a QVariant per comparison. A device
    // that changes keeps its row until the next sort, so nothing moves
    // under the operator's pointer.
    void sortRows(int column, Qt::SortOrder order);
    const nw::sites::Device *deviceAt(int row) const {
        return row >= 0 && row < rowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // More ranges than this are removed as one reset.
    static constexpr std::size_t kMaxRemovalRanges = 16;
    void removeRowsAt(std::vector<int> &rows);

    const nw::sites::Site *m_site = nullptr;
    std::vector<const nw::sites::Device *> m_rows;
    std::unordered_map<const nw::sites::Device *, int> m_row;
};

// Filters on the devices themselves; sorting is the source's (sortRows).
class DevicesProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DevicesProxy(DevicesTableModel *source, QObject *parent = nullptr);
    void setText(const QString &text);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    DevicesTableModel *m_source;
    std::string m_text; // lower case
};

// "发送数据" to one device of a remote site. Send is offered only while a
// request may leave (the reason why not is its tool tip and accessible
// description) and not while the last one's outcome is awaited: each click
// would be another real send.
class CSiteSendDlg : public QDialog {
    Q_OBJECT
public:
    using SendFn =
        std::function<std::uint64_t(std::int64_t netAddr, bool hex, const std::string &)>;
    // Why nothing may be sent now (a text marked for translation), nullptr
    // when it may.
    using BlockedFn = std::function<const char *()>;
    CSiteSendDlg(const QString &siteName, const std::string &netAddr, SendFn send,
                 BlockedFn blocked = {}, QWidget *parent = nullptr);

    // An answer (or its absence) for a request sent from here: queued, the
    // outcome, or a late outcome of one given up on.
    void result(const nw::sites::SendResult &r);
    // The site or the connection changed: Send follows.
    void refresh();
    bool awaiting() const { return m_pending != 0; }

    QComboBox *m_comboNetAddr = nullptr;
    QPlainTextEdit *m_editData = nullptr;
    QCheckBox *m_checkHex = nullptr;
    QPushButton *m_btnSend = nullptr;
    QPushButton *m_btnExit = nullptr;
    QLabel *m_answer = nullptr;

public slots:
    void OnSend();
    void OnModeSwitch(bool hex);

private:
    void refuse(const char *message);
    SendFn m_send;
    BlockedFn m_blocked;
    std::uint64_t m_pending = 0;
    std::unordered_set<std::uint64_t> m_sent; // for late outcomes
    bool m_bReverting = false;
};

class CSiteDevices : public QWidget {
    Q_OBJECT
public:
    CSiteDevices(nw::sites::SitesClient &client, const nw::sites::Site &site,
                 QWidget *parent = nullptr);

    const nw::sites::Site &site() const { return m_site; }
    void update(const nw::sites::Changes &changes);
    // "发送数据" for the selected device (when the site takes commands).
    void sendToSelected();

    QTableView *table() const { return m_table; }
    QLineEdit *filterBox() const { return m_filter; }
    QPushButton *sendButton() const { return m_send; }
    DevicesTableModel *model() const { return m_model; }
    DevicesProxy *proxy() const { return m_proxy; }
    CSiteSendDlg *sendDialog() const { return m_sendDlg; }

private:
    void updateButtons();

    nw::sites::SitesClient &m_client;
    const nw::sites::Site &m_site;
    QLabel *m_heading = nullptr;
    QLineEdit *m_filter = nullptr;
    QTableView *m_table = nullptr;
    DevicesTableModel *m_model = nullptr;
    DevicesProxy *m_proxy = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_close = nullptr;
    QPointer<CSiteSendDlg> m_sendDlg;
};

class CSitesWindow : public QWidget {
    Q_OBJECT
public:
    explicit CSitesWindow(nw::sites::SitesClient &client, QWidget *parent = nullptr);

    // The changes of one batch, as the client applied them.
    void update(const nw::sites::Changes &changes);
    // Opens the device list of the site at the table's current row.
    CSiteDevices *openCurrent();
    CSiteDevices *openSite(const nw::sites::Site &site);

    QLabel *totalsLine() const { return m_totals; }
    QLineEdit *filterBox() const { return m_filter; }
    QTableView *table() const { return m_table; }
    SitesTableModel *model() const { return m_model; }
    SitesProxy *proxy() const { return m_proxy; }
    QPushButton *openButton() const { return m_open; }
    QList<CSiteDevices *> deviceWindows() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateTotals();

    nw::sites::SitesClient &m_client;
    QLabel *m_totals = nullptr;
    QLineEdit *m_filter = nullptr;
    QTableView *m_table = nullptr;
    SitesTableModel *m_model = nullptr;
    SitesProxy *m_proxy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_close = nullptr;
    QTimer *m_tick = nullptr;
    std::unordered_map<const nw::sites::Site *, QPointer<CSiteDevices>> m_devices;
};
