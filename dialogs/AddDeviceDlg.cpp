#include "dialogs/AddDeviceDlg.h"

#include "dialogs/FormWidgets.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using nwdlg::q;
using nwdlg::s;

CAddDeviceDlg::CAddDeviceDlg(nw::DeviceForm &form, QWidget *parent)
    : QDialog(parent), m_form(form) {
    using namespace nw::devform;
    setObjectName(QStringLiteral("dlg160"));
    setWindowTitle(q(kAddCaption));
    const QFont font =
        nwdlg::dialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                           QStringLiteral("Noto Serif CJK SC")},
                          9);
    setFont(font);

    m_comboGroup = new QComboBox(this);
    nwdlg::name(m_comboGroup, IDC_COMBO_GROUP);
    m_comboGroup->setEditable(true);
    // A typed group is stored as typed: never added to the list nor
    // completed into one of its entries.
    m_comboGroup->setInsertPolicy(QComboBox::NoInsert);
    m_comboGroup->setCompleter(nullptr);
    m_editName = nwdlg::makeEdit(this, IDC_EDIT_NAME);
    m_editMac = nwdlg::makeEdit(this, IDC_EDIT_MAC);
    m_editMac->setMaxLength(kMacChars);
    m_editNetAddr = nwdlg::makeEdit(this, IDC_EDIT_NETADDR);

    auto *grid = new QGridLayout;
    int row = 0;
    for (auto [text, field] : {std::pair<const char *, QWidget *>{kGroupLabel, m_comboGroup},
                               {kNameLabel, m_editName},
                               {kMacLabel, m_editMac},
                               {kNetAddrLabel, m_editNetAddr}}) {
        grid->addWidget(nwdlg::makeLabel(this, text, field), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    m_btnOk = nwdlg::makeButton(this, kAddButton, "IDOK", true);
    m_btnCancel = nwdlg::makeButton(this, kCancelButton, "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CAddDeviceDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    buttons->addStretch(1);
    auto *top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addStretch(1);
    top->addLayout(buttons);

    // Reading order: the four fields top to bottom, then the buttons.
    nwdlg::tabOrder({m_comboGroup, m_editName, m_editMac, m_editNetAddr, m_btnOk, m_btnCancel});
    resize(nwdlg::dialogUnits(font, 230, 123));

    OnInitDialog();
}

void CAddDeviceDlg::OnInitDialog() {
    // What the dialog's data starts as: an empty MAC, the address 0.
    m_editMac->setText(QString());
    m_editNetAddr->setText(QStringLiteral("0"));

    const nw::DeviceForm::Opening o = m_form.Open();
    for (const std::string &group : o.groups)
        m_comboGroup->addItem(q(group));
    m_comboGroup->setCurrentIndex(o.groupIndex);
    setWindowTitle(q(o.caption));
    m_btnOk->setText(q(o.okText));
    if (o.fieldsGiven) {
        m_editMac->setText(q(o.fields.mac));
        m_editName->setText(q(o.fields.name));
        m_editNetAddr->setText(q(o.fields.netAddr));
        m_comboGroup->setEditText(q(o.fields.group));
    }
    m_editMac->setEnabled(o.macEnabled);
}

void CAddDeviceDlg::OnOK() {
    nw::DeviceForm::Fields f;
    f.name = s(m_editName->text());
    f.mac = s(m_editMac->text());
    f.group = s(m_comboGroup->currentText());
    f.netAddr = s(m_editNetAddr->text());
    m_strGroup = f.group;
    m_form.Ok(f);
}

int RunAddDeviceDlg(nw::DeviceForm &form, QWidget *parent) {
    CAddDeviceDlg dlg(form, parent);
    return dlg.DoModal();
}
