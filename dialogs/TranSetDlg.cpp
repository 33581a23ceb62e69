#include "dialogs/TranSetDlg.h"
#include "platform/qt/Translation.h"

#include "dialogs/FormWidgets.h"
#include "console/FrameCore.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using nwdlg::q;
using nwdlg::s;

void fill(QComboBox *c, const std::vector<std::string> &items) {
    for (const auto &it : items)
        c->addItem(q(it));
}

// Index and edit text as the form gives them; an index of -1 leaves the
// list unselected with the text shown as it is.
void showField(QComboBox *c, int index, const std::string &text) {
    c->setCurrentIndex(index < c->count() ? index : -1);
    c->setEditText(q(text));
}

} // namespace

CTranSetDlg::CTranSetDlg(nw::TranSetForm &form, QWidget *parent) : QDialog(parent), m_form(form) {
    setObjectName(QStringLiteral("dlg163"));
    setWindowTitle(nw::trText(nw::transet::kCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        10);
    setFont(font);

    // The boxes keep their items as they are: a typed text is stored as typed.
    m_comboMode = nwdlg::makeCombo(this, IDC_COMBO_MODE);
    m_comboPort = nwdlg::makeCombo(this, IDC_COMBO_PORT);
    m_comboBaud = nwdlg::makeCombo(this, IDC_COMBO_BAUD);
    m_comboFormat = nwdlg::makeCombo(this, IDC_COMBO_FORMAT);
    m_editInterval = nwdlg::makeEdit(this, IDC_EDIT_INTERVAL);

    m_btnOk = nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "确定"), "IDOK", true);
    m_btnCancel =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "取消"), "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CTranSetDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The labels stand right-aligned beside their fields.
    auto *top = new QVBoxLayout(this);
    top->addLayout(
        nwdlg::labelledRows(this,
                            {{NW_TRANSLATE_NOOP("Nodewarden", "通信方式："), m_comboMode},
                             {NW_TRANSLATE_NOOP("Nodewarden", "串口号："), m_comboPort},
                             {NW_TRANSLATE_NOOP("Nodewarden", "波特率："), m_comboBaud},
                             {NW_TRANSLATE_NOOP("Nodewarden", "数据校验停止位："), m_comboFormat},
                             {NW_TRANSLATE_NOOP("Nodewarden", "自动查询所有设备间隔(分)："),
                              m_editInterval, IDC_STATIC_INTERVAL}},
                            Qt::AlignRight | Qt::AlignVCenter));
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    // Reading order: the five fields top to bottom, then the buttons.
    nwdlg::tabOrder({m_comboMode, m_comboPort, m_comboBaud, m_comboFormat, m_editInterval, m_btnOk,
                     m_btnCancel});
    resize(nwdlg::dialogUnits(font, 214, 145));

    OnInitDialog();
}

void CTranSetDlg::OnInitDialog() {
    const auto opening = m_form.Open();
    // The mode is stored as the console's own word; the list shows it in the
    // operator's language (fields() hands the stored word back).
    for (const auto &it : nw::TranSetForm::modeItems())
        m_comboMode->addItem(nw::trText(it));
    for (const auto &port : opening.ports) {
        // The item's text is the name the settings store ("COM3"); what the
        // map knows of it is beside it, in the item's data and tooltip.
        m_comboPort->addItem(q(port.name));
        const int i = m_comboPort->count() - 1;
        m_comboPort->setItemData(i, q(port.path), kPortPathRole);
        m_comboPort->setItemData(i, q(nw::TranSetForm::PortDetail(port)), Qt::ToolTipRole);
    }
    fill(m_comboBaud, nw::TranSetForm::baudItems());
    fill(m_comboFormat, nw::TranSetForm::formatItems());

    const auto &f = opening.fields;
    showField(m_comboMode, f.modeIndex, f.mode);
    if (f.modeIndex >= 0 && f.modeIndex < m_comboMode->count() &&
        f.mode == nw::TranSetForm::modeItems()[static_cast<std::size_t>(f.modeIndex)])
        m_comboMode->setEditText(m_comboMode->itemText(f.modeIndex));
    showField(m_comboPort, f.portIndex, f.port);
    showField(m_comboBaud, -1, f.baud);
    showField(m_comboFormat, -1, f.format);
    m_editInterval->setText(q(f.interval));
}

nw::TranSetForm::Fields CTranSetDlg::fields() const {
    nw::TranSetForm::Fields f;
    f.modeIndex = m_comboMode->currentIndex();
    f.mode = s(m_comboMode->currentText());
    if (f.modeIndex >= 0 && f.modeIndex < m_comboMode->count() &&
        m_comboMode->currentText() == m_comboMode->itemText(f.modeIndex))
        f.mode = nw::TranSetForm::modeItems()[static_cast<std::size_t>(f.modeIndex)];
    f.portIndex = m_comboPort->currentIndex();
    f.port = s(m_comboPort->currentText());
    f.baud = s(m_comboBaud->currentText());
    f.format = s(m_comboFormat->currentText());
    f.interval = s(m_editInterval->text());
    return f;
}

void CTranSetDlg::OnOK() {
    switch (m_form.Ok(fields())) {
    case nw::TranSetForm::OkResult::Saved:
        accept();
        break;
    case nw::TranSetForm::OkResult::BadInterval:
        m_editInterval->setFocus();
        m_editInterval->selectAll();
        break;
    case nw::TranSetForm::OkResult::StayOpen:
        break;
    }
}

int RunTranSetDlg(nw::FrameCore &frame, QWidget *parent) {
    const nw::PortMap ports;
    nw::TranSetForm form(frame.db(), frame.linkState().m_bDbReady, frame.prompter(), ports,
                         frame.registryFile());
    CTranSetDlg dlg(form, parent);
    return dlg.DoModal();
}
