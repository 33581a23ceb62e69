#include "dialogs/GroupDlg.h"
#include "platform/qt/Translation.h"

#include "dialogs/AddGroup.h"
#include "dialogs/FormWidgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using nwdlg::q;

// The table as the form's list control.
class CGroupDlg::ListControl : public nw::GroupListControl {
public:
    explicit ListControl(QTableWidget *table) : m_table(table) {}

    int rowCount() const override { return m_table->rowCount(); }
    std::string storedName(int row) const override {
        const QTableWidgetItem *item = m_table->item(row, 0);
        return item ? item->data(kStoredNameRole).toByteArray().toStdString() : std::string();
    }
    void appendRow(const std::string &text, const std::string &storedName) override {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto *item = new QTableWidgetItem(q(text));
        // Byte for byte: the statement must find the row whatever it holds.
        item->setData(kStoredNameRole, QByteArray::fromStdString(storedName));
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_table->setItem(row, 0, item);
    }
    void removeRow(int row) override { m_table->removeRow(row); }
    bool isSelected(int row) const override {
        return m_table->selectionModel()->isRowSelected(row, QModelIndex());
    }
    void setSelected(int row, bool selected) override {
        m_table->selectionModel()->select(
            m_table->model()->index(row, 0),
            (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                QItemSelectionModel::Rows);
    }
    // The row last clicked (or reached with the keys) stays current when
    // its selection is cleared with Ctrl, as the selection mark does.
    int selectionMark() const override {
        const QModelIndex current = m_table->currentIndex();
        return current.isValid() ? current.row() : -1;
    }
    void setSelectionMark(int row) override {
        const QModelIndex index = row < 0 ? QModelIndex() : m_table->model()->index(row, 0);
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }

private:
    static constexpr int kStoredNameRole = Qt::UserRole;
    QTableWidget *m_table;
};

CGroupDlg::CGroupDlg(nw::GroupForm &form, QWidget *parent) : QDialog(parent), m_form(form) {
    using namespace nw::groupform;
    setObjectName(QStringLiteral("dlg161"));
    setWindowTitle(nw::trText(kCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        10);
    setFont(font);

    m_listGroups = new QTableWidget(0, 1, this);
    nwdlg::name(m_listGroups, IDC_LIST_GROUP);
    m_listGroups->setAccessibleName(nw::trText(kColumnHeader).trimmed());
    auto *header = new QTableWidgetItem(nw::trText(kColumnHeader));
    header->setTextAlignment(Qt::AlignCenter);
    m_listGroups->setHorizontalHeaderItem(0, header);
    m_listGroups->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_listGroups->horizontalHeader()->setStretchLastSection(false);
    m_listGroups->setColumnWidth(0, kColumnWidth);
    m_listGroups->verticalHeader()->hide();
    m_listGroups->setShowGrid(true);
    m_listGroups->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listGroups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listGroups->setTabKeyNavigation(false);
    QPalette palette = m_listGroups->palette();
    palette.setColor(QPalette::Base, QColor(kListRed, kListGreen, kListBlue));
    m_listGroups->setPalette(palette);
    m_list = std::make_unique<ListControl>(m_listGroups);

    m_btnAdd = nwdlg::makeButton(this, kAddButton, "IDOK", true);
    m_btnDelete = nwdlg::makeButton(this, kDeleteButton, "ctl1033", false);
    m_btnDelete->setProperty("controlId", int(IDC_BTN_DELETE));
    m_btnExit = nwdlg::makeButton(this, kExitButton, "IDCANCEL", false);
    connect(m_btnAdd, &QPushButton::clicked, this, &CGroupDlg::OnOK);
    connect(m_btnDelete, &QPushButton::clicked, this, &CGroupDlg::OnDelete);
    connect(m_btnExit, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnDelete);
    buttons->addStretch(1);
    buttons->addWidget(m_btnExit);
    auto *top = new QHBoxLayout(this);
    top->addWidget(m_listGroups, 1);
    top->addLayout(buttons);
    nwdlg::tabOrder({m_listGroups, m_btnAdd, m_btnDelete, m_btnExit});
    resize(nwdlg::dialogUnits(font, 249, 139));

    OnInitDialog();
}

CGroupDlg::~CGroupDlg() = default;

void CGroupDlg::OnInitDialog() {
    m_form.Open(*m_list);
    // No selection mark until the operator picks a row. Without this, the
    // list would make its first row current when it takes the focus as the
    // dialog opens, and "删除分组" would ask instead of asking for a row.
    m_listGroups->setCurrentIndex(QModelIndex());
}

int CGroupDlg::selectionMark() const {
    return m_list->selectionMark();
}

void CGroupDlg::OnOK() {
    m_form.Add(*m_list, [this]() -> std::optional<std::string> {
        CAddGroup dlg(m_form.prompter(), this);
        if (dlg.DoModal() != QDialog::Accepted)
            return std::nullopt;
        return dlg.m_strGroupName;
    });
}

void CGroupDlg::OnDelete() {
    m_form.Delete(*m_list);
}

int RunGroupDlg(nw::GroupForm &form, QWidget *parent) {
    CGroupDlg dlg(form, parent);
    return dlg.DoModal();
}
