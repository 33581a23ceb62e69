#include "dialogs/TranSetDlg.h"

#include "shell/logic/FrameCore.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}
std::string s(const QString &t) {
    return t.toStdString();
}

QComboBox *makeCombo(QWidget *parent, int id, const char *name) {
    auto *c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("ctl%1").arg(id));
    c->setProperty("controlId", id);
    c->setEditable(true);
    // The box keeps its items as they are: a typed text is stored as typed,
    // never added to the list nor completed into an item.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    c->setAccessibleName(QString::fromUtf8(name));
    return c;
}

QLabel *makeLabel(QWidget *parent, const char *text, QWidget *buddy) {
    auto *l = new QLabel(QString::fromUtf8(text), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setBuddy(buddy);
    return l;
}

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
    setWindowTitle(QString::fromUtf8(nw::transet::kCaption));
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(10);
    setFont(font);

    m_comboMode = makeCombo(this, IDC_COMBO_MODE, "通信方式");
    m_comboPort = makeCombo(this, IDC_COMBO_PORT, "串口号");
    m_comboBaud = makeCombo(this, IDC_COMBO_BAUD, "波特率");
    m_comboFormat = makeCombo(this, IDC_COMBO_FORMAT, "数据校验停止位");
    m_editInterval = new QLineEdit(this);
    m_editInterval->setObjectName(QStringLiteral("ctl%1").arg(IDC_EDIT_INTERVAL));
    m_editInterval->setProperty("controlId", int(IDC_EDIT_INTERVAL));
    m_editInterval->setAccessibleName(QString::fromUtf8("自动查询所有设备间隔(分)"));

    auto *grid = new QGridLayout;
    grid->addWidget(makeLabel(this, "通信方式：", m_comboMode), 0, 0);
    grid->addWidget(m_comboMode, 0, 1);
    grid->addWidget(makeLabel(this, "串口号：", m_comboPort), 1, 0);
    grid->addWidget(m_comboPort, 1, 1);
    grid->addWidget(makeLabel(this, "波特率：", m_comboBaud), 2, 0);
    grid->addWidget(m_comboBaud, 2, 1);
    grid->addWidget(makeLabel(this, "数据校验停止位：", m_comboFormat), 3, 0);
    grid->addWidget(m_comboFormat, 3, 1);
    auto *intervalLabel = makeLabel(this, "自动查询所有设备间隔(分)：", m_editInterval);
    intervalLabel->setObjectName(QStringLiteral("ctl%1").arg(IDC_STATIC_INTERVAL));
    grid->addWidget(intervalLabel, 4, 0);
    grid->addWidget(m_editInterval, 4, 1);
    grid->setColumnStretch(1, 1);

    m_btnOk = new QPushButton(QString::fromUtf8("确定"), this);
    m_btnOk->setObjectName(QStringLiteral("IDOK"));
    m_btnOk->setDefault(true);
    m_btnOk->setAutoDefault(true);
    m_btnCancel = new QPushButton(QString::fromUtf8("取消"), this);
    m_btnCancel->setObjectName(QStringLiteral("IDCANCEL"));
    m_btnCancel->setAutoDefault(false);
    connect(m_btnOk, &QPushButton::clicked, this, &CTranSetDlg::OnOK);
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

    // 214 x 145 dialog units: a unit is a quarter of the font's average
    // character width across and an eighth of its height down.
    const QFontMetrics fm(font);
    resize(214 * fm.averageCharWidth() / 4, 145 * fm.height() / 8);

    OnInitDialog();
}

void CTranSetDlg::OnInitDialog() {
    const auto opening = m_form.Open();
    fill(m_comboMode, nw::TranSetForm::modeItems());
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
    showField(m_comboPort, f.portIndex, f.port);
    showField(m_comboBaud, -1, f.baud);
    showField(m_comboFormat, -1, f.format);
    m_editInterval->setText(q(f.interval));
}

nw::TranSetForm::Fields CTranSetDlg::fields() const {
    nw::TranSetForm::Fields f;
    f.modeIndex = m_comboMode->currentIndex();
    f.mode = s(m_comboMode->currentText());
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
