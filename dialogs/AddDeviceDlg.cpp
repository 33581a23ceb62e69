#include "dialogs/AddDeviceDlg.h"
#include "platform/qt/Translation.h"

#include "dialogs/FormWidgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using nwdlg::q;
using nwdlg::s;

CAddDeviceDlg::CAddDeviceDlg(nw::DeviceForm &form, QWidget *parent)
    : QDialog(parent), m_form(form) {
    using namespace nw::devform;
    setObjectName(QStringLiteral("dlg160"));
    setWindowTitle(nw::trText(kAddCaption));
    const QFont font =
        nwdlg::dialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                           QStringLiteral("Noto Serif CJK SC")},
                          9);
    setFont(font);

    // A typed group is stored as typed.
    m_comboGroup = nwdlg::makeCombo(this, IDC_COMBO_GROUP);
    m_editName = nwdlg::makeEdit(this, IDC_EDIT_NAME);
    m_editMac = nwdlg::makeEdit(this, IDC_EDIT_MAC);
    m_editMac->setMaxLength(kMacChars);
    m_editNetAddr = nwdlg::makeEdit(this, IDC_EDIT_NETADDR);

    m_btnOk = nwdlg::makeButton(this, kAddButton, "IDOK", true);
    m_btnCancel = nwdlg::makeButton(this, kCancelButton, "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CAddDeviceDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QVBoxLayout(this);
    top->addLayout(nwdlg::labelledRows(this, {{kGroupLabel, m_comboGroup},
                                              {kNameLabel, m_editName},
                                              {kMacLabel, m_editMac},
                                              {kNetAddrLabel, m_editNetAddr}}));
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));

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
    setWindowTitle(nw::trText(o.caption));
    m_btnOk->setText(nw::trText(o.okText));
    if (o.fieldsGiven) {
        // The stored MAC whole, however long: the limit is for typing, and a
        // MAC cut to 16 characters would look valid when it is not.
        const QString mac = q(o.fields.mac);
        m_editMac->setMaxLength(std::max<int>(nw::devform::kMacChars, mac.size()));
        m_editMac->setText(mac);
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
