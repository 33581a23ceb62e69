#include "dialogs/SendDataDlg.h"

#include "shell/logic/FrameCore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

template <class W> W *named(W *w, int id) {
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    w->setProperty("controlId", id);
    return w;
}

} // namespace

CSendDataDlg::CSendDataDlg(nw::SendDataForm &form, QWidget *parent)
    : QDialog(parent), m_form(form) {
    setObjectName(QStringLiteral("dlg141"));
    setWindowTitle(QString::fromUtf8(nw::senddata::kCaption));
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(9);
    setFont(font);
    // A dialog unit is a quarter of the font's average character width
    // across and an eighth of its height down.
    const QFontMetrics fm(font);
    auto dluX = [&fm](int n) { return n * fm.averageCharWidth() / 4; };
    auto dluY = [&fm](int n) { return n * fm.height() / 8; };

    // The address box: its list stays empty; what is typed is not added.
    m_comboNetAddr = named(new QComboBox(this), IDC_COMBO_NETADDR);
    m_comboNetAddr->setEditable(true);
    m_comboNetAddr->setInsertPolicy(QComboBox::NoInsert);
    m_comboNetAddr->setCompleter(nullptr);
    m_comboNetAddr->setFixedWidth(dluX(90));
    m_comboNetAddr->setAccessibleName(QString::fromUtf8("网络地址"));
    m_comboNetAddr->lineEdit()->setAccessibleName(QString::fromUtf8("网络地址"));
    auto *label = new QLabel(QString::fromUtf8("网络地址："), this);
    label->setBuddy(m_comboNetAddr);

    // Enter breaks the line; Tab goes on to the check box.
    m_editData = named(new QPlainTextEdit(this), IDC_EDIT_DATA);
    m_editData->setTabChangesFocus(true);
    m_editData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editData->setFixedSize(dluX(278), dluY(96));
    m_editData->setAccessibleName(QString::fromUtf8("要发送的数据"));

    m_checkHex = named(new QCheckBox(QString::fromUtf8("HEX发送"), this), IDC_CHECK_HEX);
    m_btnSend = named(new QPushButton(QString::fromUtf8("发送(&T)"), this), IDC_BTN_SEND);
    m_btnExit = named(new QPushButton(QString::fromUtf8("退出(&Q)"), this), IDC_BTN_EXIT);
    // Enter in the address box sends, as the default button does; in the
    // payload it breaks the line.
    m_btnSend->setDefault(true);
    m_btnSend->setAutoDefault(true);
    m_btnExit->setAutoDefault(false);
    connect(m_btnSend, &QPushButton::clicked, this, &CSendDataDlg::OnSend);
    connect(m_btnExit, &QPushButton::clicked, this, &QDialog::reject);
    // Only the operator's click (mouse or Space) switches the mode.
    connect(m_checkHex, &QCheckBox::clicked, this, &CSendDataDlg::OnModeSwitch);

    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(label);
    addressRow->addWidget(m_comboNetAddr);
    addressRow->addStretch(1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_checkHex);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_btnSend);
    buttonRow->addWidget(m_btnExit);
    auto *controls = new QVBoxLayout;
    controls->addLayout(addressRow);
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
    resize(std::max(dluX(294), sizeHint().width()), std::max(dluY(157), sizeHint().height()));

    setTabOrder(m_comboNetAddr, m_editData);
    setTabOrder(m_editData, m_checkHex);
    setTabOrder(m_checkHex, m_btnSend);
    setTabOrder(m_btnSend, m_btnExit);

    m_editData->setPlainText(QString());
    m_checkHex->setChecked(false);
}

void CSendDataDlg::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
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
    const auto result = m_form.SwitchMode(hex, m_editData->toPlainText().toStdString());
    if (result.revert) {
        const QSignalBlocker block(m_checkHex);
        m_checkHex->setChecked(!hex);
    }
    if (result.payload)
        m_editData->setPlainText(q(*result.payload));
}

void RunSendDataDlg(nw::FrameCore &frame, QWidget *parent) {
    nw::SendDataForm form = nw::SendDataForm::ForCommand(frame);
    CSendDataDlg dlg(form, parent);
    dlg.DoModal();
}
