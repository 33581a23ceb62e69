#include "dialogs/AddGroup.h"
#include "platform/qt/Translation.h"

#include "dialogs/FormWidgets.h"
#include "console/forms/GroupForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CAddGroup::CAddGroup(nw::Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_prompter(prompter) {
    using namespace nw::groupform;
    setObjectName(QStringLiteral("dlg162"));
    setWindowTitle(nw::trText(kNameCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        10);
    setFont(font);

    m_editName = nwdlg::makeEdit(this, IDC_EDIT_GROUPNAME);
    m_btnOk = nwdlg::makeButton(this, kNameOkButton, "IDOK", true);
    m_btnCancel = nwdlg::makeButton(this, kNameCancelButton, "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CAddGroup::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QVBoxLayout(this);
    top->addStretch(1);
    top->addLayout(nwdlg::labelledRows(this, {{kNameLabel, m_editName}}));
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    nwdlg::tabOrder({m_editName, m_btnOk, m_btnCancel});
    resize(nwdlg::dialogUnits(font, 194, 78));
}

void CAddGroup::OnOK() {
    m_strGroupName = nwdlg::s(m_editName->text());
    if (nw::GroupForm::AcceptName(m_prompter, m_strGroupName))
        accept();
}
