#include "sites/gui/SitesWindow.h"

#include "console/forms/SendDataForm.h"
#include "dialogs/FormWidgets.h"
#include "platform/Loop.h"
#include "platform/Translate.h"
#include "platform/qt/Translation.h"
#include "platform/qt/WindowAccess.h"
#include "sites/Order.h"
#include "sites/SitesClient.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>
#include <variant>

using namespace nw::sites;

namespace {
QString u(const std::string &s) {
    return QString::fromStdString(s);
}
QString tx(const char *text) {
    return nw::trText(text);
}

QString isoLocal(const std::string &iso) {
    if (iso.empty())
        return {};
    const QDateTime t = QDateTime::fromString(u(iso), Qt::ISODateWithMs);
    if (!t.isValid())
        return u(iso);
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString duration(std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(0, ms / 1000);
    if (s < 60)
        return nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "%1秒")).arg(s);
    if (s < 3600)
        return nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "%1分钟")).arg(s / 60);
    if (s < 86400)
        return nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "%1小时%2分"))
            .arg(s / 3600)
            .arg(s / 60 % 60);
    return nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "%1天%2小时"))
        .arg(s / 86400)
        .arg(s / 3600 % 24);
}

QString onlineText(bool online) {
    return online ? tx(NW_TRANSLATE_NOOP("Nodewarden", "在线"))
                  : tx(NW_TRANSLATE_NOOP("Nodewarden", "离线"));
}

// The window's own connection is down, or the site silent: nothing shown
// of it is confirmed.
QString unknownText() {
    return tx(NW_TRANSLATE_NOOP("Nodewarden", "未知"));
}

bool unconfirmed(const Site &s) {
    const Shown shown = s.shown();
    return shown == Shown::Unknown || shown == Shown::NoContact;
}

QString typeText(int type) {
    switch (type) {
    case 0:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "协调器"));
    case 1:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "路由器"));
    case 2:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "终端设备"));
    default:
        return {};
    }
}

void closeOnEscape(QWidget *w) {
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, w, &QWidget::close);
}

QTableView *makeTable(QWidget *parent, const char *name) {
    auto *t = new QTableView(parent);
    t->setAccessibleName(tx(name));
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setTabKeyNavigation(false);
    t->setWordWrap(false);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    // Every row one line high: no row is measured, so a long list opens fast.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    return t;
}

// A state that needs the operator (a site offline, its coordinator lost, a
// device offline) is seen three ways: its word, a warning sign before it and
// a dark red on light red, so neither a colour-blind operator nor a dark
// theme loses it. States that are well keep the view's own look.
QVariant attentionLook(int role) {
    switch (role) {
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    case Qt::ForegroundRole:
        return QBrush(QColor(160, 0, 0));
    case Qt::BackgroundRole:
        return QBrush(QColor(255, 235, 235));
    default:
        return {};
    }
}

bool siteNeedsAttention(const Site &s, int column) {
    if (column == SitesTableModel::State)
        return s.shown() != Shown::Online && s.shown() != Shown::None;
    if (column == SitesTableModel::Link)
        return s.linkClass() == nw::bus::LinkClass::Bad;
    return false;
}
} // namespace

// ---------------------------------------------------------------- sites

void SitesTableModel::reset(std::vector<const Site *> sites) {
    beginResetModel();
    m_rows = std::move(sites);
    m_row.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_row[m_rows[i]] = static_cast<int>(i);
    endResetModel();
}

void SitesTableModel::update(const Changes &changes) {
    for (const Site *s : changes.sites) {
        const auto it = m_row.find(s);
        if (it == m_row.end()) {
            if (!s->visible())
                continue;
            const int row = rowCount();
            beginInsertRows({}, row, row);
            m_rows.push_back(s);
            m_row[s] = row;
            endInsertRows();
        } else if (!s->visible()) {
            const int row = it->second;
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            m_row.erase(it);
            for (std::size_t i = static_cast<std::size_t>(row); i < m_rows.size(); ++i)
                m_row[m_rows[i]] = static_cast<int>(i);
            endRemoveRows();
        } else {
            emit dataChanged(index(it->second, 0), index(it->second, kColumns - 1));
        }
    }
}

void SitesTableModel::tick() {
    if (!m_rows.empty())
        emit dataChanged(index(0, Since), index(rowCount() - 1, Since));
}

int SitesTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int SitesTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString SitesTableModel::StateText(const Site &s) {
    switch (s.shown()) {
    case Shown::None:
        break;
    case Shown::Unknown:
        return unknownText();
    case Shown::NoContact:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "失联"));
    case Shown::Online:
        return onlineText(true);
    case Shown::Offline:
        return onlineText(false);
    }
    return {};
}

QString SitesTableModel::LinkText(const std::string &link) {
    using nw::bus::LinkState;
    switch (nw::bus::LinkStateOf(link)) {
    case LinkState::Managing:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "通信管理中"));
    case LinkState::Lost:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "连接中断"));
    case LinkState::Reconnecting:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "正在重连"));
    case LinkState::Entering:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "正在进入"));
    case LinkState::Idle:
        return tx(NW_TRANSLATE_NOOP("Nodewarden", "未管理"));
    case LinkState::Unknown:
        break;
    }
    // A word of a newer site, shown as it came ("" when none).
    return u(link);
}

QString SitesTableModel::sinceText(const Site &s) const {
    const std::optional<Site::Since> since = s.since();
    if (!since)
        return {};
    // On the loop's monotonic clock, as the model keeps them: a wall clock
    // set meanwhile neither shortens nor stretches it.
    const std::int64_t now = m_now ? m_now() : 0;
    // Known only since this console connected: at least that long.
    return (since->atLeast ? QStringLiteral("≥ ") : QString()) + duration(now - since->ms);
}

QVariant SitesTableModel::data(const QModelIndex &index, int role) const {
    const Site *s = siteAt(index.row());
    if (!s || index.column() < 0 || index.column() >= kColumns)
        return {};
    if (role == kSortRole) {
        switch (index.column()) {
        case Label:
            return u(s->label());
        case Base:
            return u(s->base);
        case State:
            return nw::sites::WorstFirstKey(*s);
        case Link:
            return unconfirmed(*s) ? unknownText() : LinkText(s->link);
        case Listed:
            return qlonglong(s->listed());
        case Online:
            return unconfirmed(*s) ? qlonglong(-1) : qlonglong(s->onlineCount());
        case SweepEnded:
            return u(s->network ? s->network->sweepEnded : std::string());
        default: {
            const std::optional<Site::Since> since = s->since();
            return qlonglong(since ? -since->ms : 0);
        }
        }
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) {
        if (role == Qt::TextAlignmentRole && (index.column() == Listed || index.column() == Online))
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        if (siteNeedsAttention(*s, index.column()))
            return attentionLook(role);
        return {};
    }
    switch (index.column()) {
    case Label:
        return u(s->label());
    case Base:
        return u(s->base);
    case State:
        return StateText(*s);
    case Link:
        return unconfirmed(*s) ? unknownText() : LinkText(s->link);
    case Listed:
        return QString::number(s->listed());
    case Online:
        // Not confirmed: no count at all rather than one that is not so.
        return unconfirmed(*s) ? QString() : QString::number(s->onlineCount());
    case SweepEnded:
        return s->network ? isoLocal(s->network->sweepEnded) : QString();
    default:
        return sinceText(*s);
    }
}

QVariant SitesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char *const kHeaders[kColumns] = {NW_TRANSLATE_NOOP("Nodewarden", "站点"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "基础主题"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "状态"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "协调器"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "设备数"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "在线设备"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "上次巡检结束"),
                                                   NW_TRANSLATE_NOOP("Nodewarden", "持续时间")};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return tx(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool SitesProxy::lessThan(const QModelIndex &a, const QModelIndex &b) const {
    const QVariant x = a.data(SitesTableModel::kSortRole);
    const QVariant y = b.data(SitesTableModel::kSortRole);
    const int c = QVariant::compare(x, y) == QPartialOrdering::Less      ? -1
                  : QVariant::compare(x, y) == QPartialOrdering::Greater ? 1
                                                                         : 0;
    if (c != 0)
        return c < 0;
    // Ties by label, then base: the order never depends on arrival.
    const auto *m = static_cast<const SitesTableModel *>(sourceModel());
    const Site *p = m->siteAt(a.row());
    const Site *q = m->siteAt(b.row());
    return std::pair(p->label(), p->base) < std::pair(q->label(), q->base);
}

// ---------------------------------------------------------------- devices

static_assert(int(nw::sites::DeviceColumn::LastSeen) == DevicesTableModel::LastSeen &&
              int(nw::sites::DeviceColumn::Mac) == DevicesTableModel::Mac);

void DevicesTableModel::sortRows(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumns)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const Device *> kept;
    kept.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex &i : before)
        kept.push_back(deviceAt(i.row()));
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Device *a, const Device *b) {
        const auto c = static_cast<nw::sites::DeviceColumn>(column);
        return order == Qt::AscendingOrder ? nw::sites::DeviceLess(*a, *b, c)
                                           : nw::sites::DeviceLess(*b, *a, c);
    });
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_row[m_rows[i]] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const auto it = kept[static_cast<std::size_t>(i)]
                            ? m_row.find(kept[static_cast<std::size_t>(i)])
                            : m_row.end();
        after << (it == m_row.end() ? QModelIndex() : index(it->second, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DevicesTableModel::reset(const Site *site) {
    beginResetModel();
    m_site = site;
    m_rows.clear();
    m_row.clear();
    if (site) {
        m_rows.reserve(site->devices.size());
        m_row.reserve(site->devices.size());
        for (const auto &[key, d] : site->devices) {
            m_row.emplace(&d, static_cast<int>(m_rows.size()));
            m_rows.push_back(&d);
        }
    }
    endResetModel();
}

void DevicesTableModel::update(const std::vector<DeviceChange> &changes) {
    // Additions in one insertion at the end. Removals wait for the end of
    // the batch and go in ranges, or as one reset when they are scattered:
    // a site cleared at once (65 535 devices) must not cost one shift of the
    // rows per device.
    std::vector<const Device *> added;
    std::unordered_set<const Device *> addedSet;
    std::vector<int> removed;
    for (const DeviceChange &c : changes) {
        const auto it = m_row.find(c.device);
        switch (c.what) {
        case DeviceChange::Added:
            if (it == m_row.end() && addedSet.insert(c.device).second)
                added.push_back(c.device);
            break;
        case DeviceChange::Changed:
            if (it != m_row.end())
                emit dataChanged(index(it->second, 0), index(it->second, kColumns - 1));
            break;
        case DeviceChange::Removed:
            if (addedSet.erase(c.device)) {
                added.erase(std::find(added.begin(), added.end(), c.device));
                break;
            }
            if (it == m_row.end())
                break;
            removed.push_back(it->second);
            m_row.erase(it);
            break;
        }
    }
    removeRowsAt(removed);
    if (added.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (const Device *d : added) {
        m_row.emplace(d, static_cast<int>(m_rows.size()));
        m_rows.push_back(d);
    }
    endInsertRows();
}

void DevicesTableModel::removeRowsAt(std::vector<int> &rows) {
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    // Contiguous ranges, last first so the rows before them keep their numbers.
    std::vector<std::pair<int, int>> ranges;
    for (const int r : rows) {
        if (!ranges.empty() && ranges.back().second + 1 == r)
            ranges.back().second = r;
        else
            ranges.emplace_back(r, r);
    }
    if (ranges.size() > kMaxRemovalRanges) {
        beginResetModel();
        std::vector<const Device *> kept;
        kept.reserve(m_rows.size() - rows.size());
        auto next = rows.begin();
        for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
            if (next != rows.end() && *next == i)
                ++next;
            else
                kept.push_back(m_rows[static_cast<std::size_t>(i)]);
        }
        m_rows.swap(kept);
    } else {
        for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
            beginRemoveRows({}, r->first, r->second);
            m_rows.erase(m_rows.begin() + r->first, m_rows.begin() + r->second + 1);
            endRemoveRows();
        }
    }
    for (std::size_t i = static_cast<std::size_t>(rows.front()); i < m_rows.size(); ++i)
        m_row[m_rows[i]] = static_cast<int>(i);
    if (ranges.size() > kMaxRemovalRanges)
        endResetModel();
}

void DevicesTableModel::siteChanged() {
    if (!m_rows.empty())
        emit dataChanged(index(0, Online), index(rowCount() - 1, Online));
}

int DevicesTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int DevicesTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant DevicesTableModel::data(const QModelIndex &index, int role) const {
    const Device *d = deviceAt(index.row());
    if (!d)
        return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return index.column() == Online && !d->online() ? attentionLook(role) : QVariant();
    const DeviceInfo &i = d->info;
    switch (index.column()) {
    case Name:
        return u(i.name);
    case Mac:
        return u(i.mac);
    case NetAddr:
        return i.netAddr < 0 ? QString() : QString::number(i.netAddr);
    case Group:
        return u(i.group);
    case Type:
        return typeText(i.type);
    case Online:
        if (m_site && unconfirmed(*m_site))
            return unknownText();
        return onlineText(d->online());
    case LastSeen:
        return isoLocal(i.lastSeen);
    default:
        return {};
    }
}

QVariant DevicesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char *const kHeaders[kColumns] = {
        NW_TRANSLATE_NOOP("Nodewarden", "设备名称"), NW_TRANSLATE_NOOP("Nodewarden", "MAC地址"),
        NW_TRANSLATE_NOOP("Nodewarden", "网络地址"), NW_TRANSLATE_NOOP("Nodewarden", "所属分组"),
        NW_TRANSLATE_NOOP("Nodewarden", "设备类型"), NW_TRANSLATE_NOOP("Nodewarden", "网络状态"),
        NW_TRANSLATE_NOOP("Nodewarden", "最后上报")};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return tx(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

DevicesProxy::DevicesProxy(DevicesTableModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), m_source(source) {
    setSourceModel(source);
    setDynamicSortFilter(true);
}

void DevicesProxy::setText(const QString &text) {
    m_text = text.trimmed().toLower().toStdString();
    invalidateFilter();
}

void DevicesProxy::sort(int column, Qt::SortOrder order) {
    m_source->sortRows(column, order);
}

bool DevicesProxy::filterAcceptsRow(int row, const QModelIndex &) const {
    if (m_text.empty())
        return true;
    const Device *d = m_source->deviceAt(row);
    const auto has = [&](const std::string &s) {
        if (s.size() < m_text.size())
            return false;
        std::string l = s;
        for (char &c : l)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l.find(m_text) != std::string::npos;
    };
    return has(d->info.name) || has(d->info.mac) ||
           (d->info.netAddr >= 0 && has(std::to_string(d->info.netAddr)));
}

// ---------------------------------------------------------------- send

CSiteSendDlg::CSiteSendDlg(const QString &siteName, const std::string &netAddr, SendFn send,
                           QWidget *parent)
    : QDialog(parent), m_send(std::move(send)) {
    setObjectName(QStringLiteral("dlgSiteSend"));
    setWindowTitle(tx(nw::senddata::kCaption) + QStringLiteral(" - ") + siteName);
    m_comboNetAddr = nwdlg::makeCombo(this, 1023);
    m_comboNetAddr->setEditText(u(netAddr));
    m_editData = new QPlainTextEdit(this);
    m_editData->setTabChangesFocus(true);
    m_editData->setAccessibleName(tx(NW_TRANSLATE_NOOP("Nodewarden", "要发送的数据")));
    m_checkHex = new QCheckBox(tx(NW_TRANSLATE_NOOP("Nodewarden", "HEX发送")), this);
    m_btnSend =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "发送(&T)"), "ctl1018", true);
    m_btnExit =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "退出(&Q)"), "ctl1019", false);
    m_answer = new QLabel(this);
    m_answer->setAccessibleName(tx(NW_TRANSLATE_NOOP("Nodewarden", "站点的应答")));
    m_answer->setTextFormat(Qt::PlainText);
    m_answer->setWordWrap(true);
    m_answer->setFocusPolicy(Qt::TabFocus);
    connect(m_btnSend, &QPushButton::clicked, this, &CSiteSendDlg::OnSend);
    connect(m_btnExit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_checkHex, &QCheckBox::toggled, this, &CSiteSendDlg::OnModeSwitch);

    QGridLayout *address = nwdlg::labelledRows(
        this, {{NW_TRANSLATE_NOOP("Nodewarden", "网络地址："), m_comboNetAddr}});
    m_comboNetAddr->lineEdit()->setAccessibleName(m_comboNetAddr->accessibleName());
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_checkHex);
    buttons->addStretch(1);
    buttons->addWidget(m_btnSend);
    buttons->addWidget(m_btnExit);
    auto *top = new QVBoxLayout(this);
    top->addLayout(address);
    top->addWidget(m_editData, 1);
    top->addWidget(m_answer);
    top->addLayout(buttons);
    nwdlg::tabOrder({m_comboNetAddr, m_editData, m_checkHex, m_btnSend, m_btnExit, m_answer});
    resize(480, 280);
    m_comboNetAddr->setFocus();
}

void CSiteSendDlg::refuse(const char *message) {
    QMessageBox::information(this, tx(nw::senddata::kHintCaption), tx(message));
}

void CSiteSendDlg::OnSend() {
    nw::SendDataForm::Fields fields;
    fields.netAddr = m_comboNetAddr->currentText().toStdString();
    fields.payload = m_editData->toPlainText().toStdString();
    fields.hex = m_checkHex->isChecked();
    // The dialog's own checks, in its order; the site runs them again.
    const auto built = nw::SendDataForm::BuildFrame(fields);
    if (const auto *r = std::get_if<nw::SendDataForm::Refusal>(&built)) {
        refuse(r->message);
        return;
    }
    m_pending = m_send(nw::SendDataForm::ParseAddress(fields.netAddr), fields.hex, fields.payload);
    m_answer->setText(tx(NW_TRANSLATE_NOOP("Nodewarden", "已发出，等待站点应答…")));
}

void CSiteSendDlg::result(const SendResult &r) {
    if (r.id != m_pending)
        return;
    m_pending = 0;
    m_answer->setText(u(r.text));
}

void CSiteSendDlg::OnModeSwitch(bool hex) {
    if (m_bReverting)
        return;
    const std::string text = m_editData->toPlainText().toStdString();
    const char *refusal = nullptr;
    std::optional<std::string> next;
    if (hex)
        next = nw::SendDataForm::ToHexText(text, &refusal);
    else if (auto t = nw::SendDataForm::FromHexText(text, &refusal))
        next = nw::SendDataForm::DisplayText(*t);
    if (refusal) {
        refuse(refusal);
        m_bReverting = true;
        m_checkHex->setChecked(!hex);
        m_bReverting = false;
        return;
    }
    if (next)
        m_editData->setPlainText(u(*next));
}

// ---------------------------------------------------------------- windows

CSiteDevices::CSiteDevices(SitesClient &client, const Site &site, QWidget *parent)
    : QWidget(parent, Qt::Window), m_client(client), m_site(site) {
    nw::ExposeAsWindow(this);
    const QString name = u(SitesModel::Name(site));
    setWindowTitle(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "站点设备 - %1")).arg(name));
    setAccessibleName(windowTitle());
    m_heading = new QLabel(this);
    m_filter = new QLineEdit(this);
    m_filter->setAccessibleName(tx(NW_TRANSLATE_NOOP("Nodewarden", "按名称、MAC或地址筛选")));
    m_filter->setPlaceholderText(m_filter->accessibleName());
    m_filter->setClearButtonEnabled(true);
    auto *filterLabel = new QLabel(tx(NW_TRANSLATE_NOOP("Nodewarden", "筛选(&F):")), this);
    filterLabel->setBuddy(m_filter);
    m_model = new DevicesTableModel(this);
    m_model->reset(&site);
    m_proxy = new DevicesProxy(m_model, this);
    m_table = makeTable(this, NW_TRANSLATE_NOOP("Nodewarden", "站点设备"));
    m_table->setModel(m_proxy);
    // One sort, by the indicator, as sorting is turned on.
    m_table->horizontalHeader()->setSortIndicator(DevicesTableModel::Online, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    // Widths set, not measured: measuring 65 535 rows would hold up the opening.
    const int em = m_table->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const int widths[] = {14, 13, 6, 9, 7, 6};
    for (int c = 0; c < 6; ++c)
        m_table->horizontalHeader()->resizeSection(c, widths[c] * em);
    m_send = new QPushButton(tx(NW_TRANSLATE_NOOP("Nodewarden", "发送数据(&S)")), this);
    m_close = new QPushButton(tx(NW_TRANSLATE_NOOP("Nodewarden", "关闭")), this);
    auto *top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(m_filter, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_heading, 1);
    buttons->addWidget(m_send);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    setTabOrder(m_filter, m_table);
    setTabOrder(m_table, m_send);
    setTabOrder(m_send, m_close);
    resize(820, 520);
    closeOnEscape(this);
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &DevicesProxy::setText);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_send, &QPushButton::clicked, this, &CSiteDevices::sendToSelected);
    connect(m_table, &QTableView::doubleClicked, this, [this] {
        if (m_send->isEnabled())
            sendToSelected();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CSiteDevices::updateButtons);
    updateButtons();
}

void CSiteDevices::updateButtons() {
    // Offered only where the site says it takes commands.
    m_send->setVisible(m_site.commands());
    m_send->setEnabled(m_site.commands() && m_table->currentIndex().isValid());
    m_heading->setText(m_site.commands()
                           ? QString()
                           : tx(NW_TRANSLATE_NOOP("Nodewarden", "此站点不接受发送数据请求")));
}

void CSiteDevices::update(const Changes &changes) {
    if (const auto it = changes.devices.find(&m_site); it != changes.devices.end())
        m_model->update(it->second);
    if (changes.sites.count(&m_site)) {
        updateButtons();
        m_model->siteChanged();
    }
    if (m_sendDlg)
        for (const SendResult &r : changes.results)
            m_sendDlg->result(r);
}

void CSiteDevices::sendToSelected() {
    const QModelIndex current = m_proxy->mapToSource(m_table->currentIndex());
    const Device *d = m_model->deviceAt(current.row());
    if (!d || !m_site.commands())
        return;
    const std::string base = m_site.base;
    auto *dlg = new CSiteSendDlg(
        u(SitesModel::Name(m_site)), d->info.netAddr < 0 ? "" : std::to_string(d->info.netAddr),
        [this, base](std::int64_t addr, bool hex, const std::string &data) {
            return m_client.send(base, addr, hex, data);
        },
        this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_sendDlg = dlg;
    dlg->open();
}

CSitesWindow::CSitesWindow(SitesClient &client, QWidget *parent)
    : QWidget(parent, Qt::Window), m_client(client) {
    nw::ExposeAsWindow(this);
    setWindowTitle(tx(NW_TRANSLATE_NOOP("Nodewarden", "站点总览")));
    setAccessibleName(windowTitle());
    m_totals = new QLabel(this);
    m_totals->setAccessibleName(tx(NW_TRANSLATE_NOOP("Nodewarden", "站点合计")));
    m_totals->setTextFormat(Qt::PlainText);
    m_totals->setFocusPolicy(Qt::TabFocus);
    m_filter = new QLineEdit(this);
    m_filter->setAccessibleName(tx(NW_TRANSLATE_NOOP("Nodewarden", "按站点或主题筛选")));
    m_filter->setPlaceholderText(m_filter->accessibleName());
    m_filter->setClearButtonEnabled(true);
    auto *filterLabel = new QLabel(tx(NW_TRANSLATE_NOOP("Nodewarden", "筛选(&F):")), this);
    filterLabel->setBuddy(m_filter);
    m_model = new SitesTableModel(this);
    // The loop's clock: the window reads none of its own.
    m_model->setNow([&client] { return client.loop().nowMs(); });
    m_model->reset(client.model().sites());
    m_proxy = new SitesProxy(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1);
    m_table = makeTable(this, NW_TRANSLATE_NOOP("Nodewarden", "站点"));
    m_table->setModel(m_proxy);
    m_table->horizontalHeader()->setSortIndicator(SitesTableModel::State, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
    m_table->installEventFilter(this);
    m_open = new QPushButton(tx(NW_TRANSLATE_NOOP("Nodewarden", "查看设备(&O)")), this);
    m_close = new QPushButton(tx(NW_TRANSLATE_NOOP("Nodewarden", "关闭")), this);
    auto *top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(m_filter, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_totals);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    setTabOrder(m_totals, m_filter);
    setTabOrder(m_filter, m_table);
    setTabOrder(m_table, m_open);
    setTabOrder(m_open, m_close);
    resize(980, 480);
    closeOnEscape(this);
    connect(m_filter, &QLineEdit::textChanged, m_proxy,
            [this](const QString &t) { m_proxy->setFilterFixedString(t.trimmed()); });
    connect(m_table, &QTableView::doubleClicked, this, [this] { openCurrent(); });
    connect(m_open, &QPushButton::clicked, this, [this] { openCurrent(); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    m_tick = new QTimer(this);
    m_tick->setInterval(10'000);
    connect(m_tick, &QTimer::timeout, this, [this] {
        m_model->tick();
        updateTotals();
    });
    m_tick->start();
    updateTotals();
}

bool CSitesWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSitesWindow::updateTotals() {
    const Totals t = m_client.model().totals();
    QString line = nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "站点在线 %1/%2，设备在线 %3/%4"))
                       .arg(t.sitesOnline)
                       .arg(t.sites)
                       .arg(t.devicesOnline)
                       .arg(t.devices);
    if (!m_client.isConnected())
        line += QStringLiteral("  ") + tx(NW_TRANSLATE_NOOP("Nodewarden", "(消息总线未连接)"));
    m_totals->setText(line);
}

void CSitesWindow::update(const Changes &changes) {
    const int rows = m_model->rowCount();
    m_model->update(changes);
    // New sites: the columns fit them (a few hundred rows at most).
    if (m_model->rowCount() > rows && m_model->rowCount() <= 1000)
        m_table->resizeColumnsToContents();
    if (!changes.sites.empty())
        updateTotals();
    for (auto &[site, w] : m_devices)
        if (w)
            w->update(changes);
}

CSiteDevices *CSitesWindow::openCurrent() {
    const QModelIndex current = m_proxy->mapToSource(m_table->currentIndex());
    const Site *s = m_model->siteAt(current.row());
    return s ? openSite(*s) : nullptr;
}

CSiteDevices *CSitesWindow::openSite(const Site &site) {
    QPointer<CSiteDevices> &w = m_devices[&site];
    if (!w) {
        w = new CSiteDevices(m_client, site, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
    }
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

QList<CSiteDevices *> CSitesWindow::deviceWindows() const {
    QList<CSiteDevices *> out;
    for (const auto &[site, w] : m_devices)
        if (w)
            out << w.data();
    return out;
}
