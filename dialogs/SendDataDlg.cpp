#include "dialogs/SendDataDlg.h"
#include "platform/qt/Translation.h"

#include "dialogs/FormWidgets.h"
#include "console/FrameCore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using nwdlg::q;

CSendDataDlg::CSendDataDlg(nw::SendDataForm &form, QWidget *parent)
    : QDialog(parent), m_form(form) {
    setObjectName(QStringLiteral("dlg141"));
    setWindowTitle(nw::trText(nw::senddata::kCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        9);
    setFont(font);
    auto dlu = [&font](int x, int y) { return nwdlg::dialogUnits(font, x, y); };

    // The address box: its list stays empty; what is typed is not added.
    m_comboNetAddr = nwdlg::makeCombo(this, IDC_COMBO_NETADDR);
    m_comboNetAddr->setFixedWidth(dlu(90, 0).width());

    // Enter breaks the line; Tab goes on to the check box.
    m_editData = new QPlainTextEdit(this);
    nwdlg::name(m_editData, IDC_EDIT_DATA);
    m_editData->setTabChangesFocus(true);
    m_editData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editData->setFixedSize(dlu(278, 96));
    m_editData->setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "要发送的数据")));

    m_checkHex = new QCheckBox(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "HEX发送")), this);
    nwdlg::name(m_checkHex, IDC_CHECK_HEX);
    // Enter in the address box sends, as the default button does; in the
    // payload it breaks the line; on "退出(&Q)" it closes.
    m_btnSend =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "发送(&T)"), "ctl1018", true);
    m_btnExit =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "退出(&Q)"), "ctl1019", false);
    nwdlg::name(m_btnSend, IDC_BTN_SEND);
    nwdlg::name(m_btnExit, IDC_BTN_EXIT);
    connect(m_btnSend, &QPushButton::clicked, this, &CSendDataDlg::OnSend);
    connect(m_btnExit, &QPushButton::clicked, this, &QDialog::reject);
    // The box's state, not its clicks: an assistive technology's toggle
    // action turns it without a click, and must convert the payload too.
    connect(m_checkHex, &QCheckBox::toggled, this, &CSendDataDlg::OnModeSwitch);

    QGridLayout *address = nwdlg::labelledRows(
        this, {{NW_TRANSLATE_NOOP("Nodewarden", "网络地址："), m_comboNetAddr}});
    // Read as the field's name where the box's own name is its text.
    m_comboNetAddr->lineEdit()->setAccessibleName(m_comboNetAddr->accessibleName());
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_checkHex);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_btnSend);
    buttonRow->addWidget(m_btnExit);
    auto *controls = new QVBoxLayout;
    controls->addLayout(address);
    controls->addWidget(m_editData);
    controls->addLayout(buttonRow);

    // Resizing by the sizing border moves no control: they keep their place
    // at the top left and the added room stays empty.
    auto *across = new QHBoxLayout;
    across->addLayout(controls);
    across->addStretch(1);
    auto *top = new QVBoxLayout(this);
    top->addLayout(across);
    top->addStretch(1);
    setSizeGripEnabled(true);
    resize(sizeHint().expandedTo(dlu(294, 157)));

    nwdlg::tabOrder({m_comboNetAddr, m_editData, m_checkHex, m_btnSend, m_btnExit});

    m_editData->setPlainText(QString());
}

void CSendDataDlg::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_bShown)
        return;
    m_bShown = true;
    m_comboNetAddr->setEditText(q(m_form.initNetAddr()));
    m_comboNetAddr->setFocus(Qt::OtherFocusReason);
}

void CSendDataDlg::OnSend() {
    nw::SendDataForm::Fields fields;
    fields.netAddr = m_comboNetAddr->currentText().toStdString();
    fields.payload = m_editData->toPlainText().toStdString();
    fields.hex = m_checkHex->isChecked();
    m_form.Send(fields);
}

void CSendDataDlg::OnModeSwitch(bool hex) {
    if (m_bReverting)
        return;
    const auto result = m_form.SwitchMode(hex, m_editData->toPlainText().toStdString());
    if (result.revert) {
        m_bReverting = true;
        m_checkHex->setChecked(!hex);
        m_bReverting = false;
    }
    if (result.payload)
        m_editData->setPlainText(q(*result.payload));
}

void RunSendDataDlg(nw::FrameCore &frame, QWidget *parent) {
    nw::SendDataForm form = nw::SendDataForm::ForCommand(frame);
    CSendDataDlg dlg(form, parent);
    dlg.DoModal();
}
