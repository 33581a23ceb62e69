#include "dialogs/BridgeDlg.h"

#include "platform/Translate.h"
#include "platform/qt/Translation.h"

#include "dialogs/FormWidgets.h"
#include "platform/Prompter.h"
#include "console/FrameCore.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using nwdlg::q;
using nwdlg::s;

QCheckBox *makeCheck(QWidget *parent, const char *text, int id) {
    auto *box = new QCheckBox(nw::trText(text), parent);
    nwdlg::name(box, id);
    box->setAccessibleName(box->text().remove(QChar(u'&')));
    return box;
}
} // namespace

CBridgeDlg::CBridgeDlg(nw::BridgeForm &form, nw::Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_form(form), m_prompter(prompter) {
    setObjectName(QStringLiteral("dlgBridge"));
    setWindowTitle(nw::trText(nw::bridgeform::kCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        10);
    setFont(font);

    m_editUrl = nwdlg::makeEdit(this, IDC_EDIT_URL);
    m_editUrl->setPlaceholderText(QStringLiteral("mqtt://host:1883"));
    m_editBaseTopic = nwdlg::makeEdit(this, IDC_EDIT_BASE_TOPIC);
    m_editClientId = nwdlg::makeEdit(this, IDC_EDIT_CLIENT_ID);
    m_editClientId->setPlaceholderText(
        nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "nodewarden-主机名")));
    m_editUsername = nwdlg::makeEdit(this, IDC_EDIT_USERNAME);
    m_editPassword = nwdlg::makeEdit(this, IDC_EDIT_PASSWORD);
    m_editPassword->setEchoMode(QLineEdit::Password);
    m_editCaFile = nwdlg::makeEdit(this, IDC_EDIT_CA_FILE);
    m_checkDiscovery =
        makeCheck(this, NW_TRANSLATE_NOOP("Nodewarden", "Home Assistant 自动发现(discovery)"),
                  IDC_CHECK_DISCOVERY);
    m_checkCommands = makeCheck(this, NW_TRANSLATE_NOOP("Nodewarden", "接受发送数据请求(commands)"),
                                IDC_CHECK_COMMANDS);

    m_btnOk = nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "确定"), "IDOK", true);
    m_btnCancel =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "取消"), "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CBridgeDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QVBoxLayout(this);
    top->addLayout(nwdlg::labelledRows(
        this,
        {{NW_TRANSLATE_NOOP("Nodewarden", "服务器(url)："), m_editUrl},
         {NW_TRANSLATE_NOOP("Nodewarden", "基础主题(base_topic)："), m_editBaseTopic},
         {NW_TRANSLATE_NOOP("Nodewarden", "客户端标识(client_id)："), m_editClientId},
         {NW_TRANSLATE_NOOP("Nodewarden", "用户名(username)："), m_editUsername},
         {NW_TRANSLATE_NOOP("Nodewarden", "密码："), m_editPassword},
         {NW_TRANSLATE_NOOP("Nodewarden", "CA证书文件(ca_file)："), m_editCaFile}},
        Qt::AlignRight | Qt::AlignVCenter));
    top->addWidget(m_checkDiscovery);
    top->addWidget(m_checkCommands);
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    nwdlg::tabOrder({m_editUrl, m_editBaseTopic, m_editClientId, m_editUsername, m_editPassword,
                     m_editCaFile, m_checkDiscovery, m_checkCommands, m_btnOk, m_btnCancel});
    resize(nwdlg::dialogUnits(font, 260, 170));

    const nw::BridgeForm::Fields f = m_form.Load();
    m_editUrl->setText(q(f.url));
    m_editBaseTopic->setText(q(f.baseTopic));
    m_editClientId->setText(q(f.clientId));
    m_editUsername->setText(q(f.username));
    m_editCaFile->setText(q(f.caFile));
    m_checkDiscovery->setChecked(f.discovery);
    m_checkCommands->setChecked(f.commands);
    // The kept password is never read back; an empty box keeps it.
    if (m_form.hasPassword())
        m_editPassword->setPlaceholderText(
            nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "已保存，留空则不变")));
    m_editUrl->setFocus();
}

QLineEdit *CBridgeDlg::fieldOf(const std::string &key) const {
    if (key == "url")
        return m_editUrl;
    if (key == "base_topic")
        return m_editBaseTopic;
    if (key == "client_id")
        return m_editClientId;
    if (key == "username")
        return m_editUsername;
    if (key == "password" || key == "password_file")
        return key == "password_file" && m_editUsername->text().trimmed().isEmpty()
                   ? m_editUsername
                   : m_editPassword;
    if (key == "ca_file")
        return m_editCaFile;
    return nullptr;
}

void CBridgeDlg::OnOK() {
    nw::BridgeForm::Fields f;
    f.url = s(m_editUrl->text());
    f.baseTopic = s(m_editBaseTopic->text());
    f.clientId = s(m_editClientId->text());
    f.username = s(m_editUsername->text());
    f.password = s(m_editPassword->text());
    f.caFile = s(m_editCaFile->text());
    f.discovery = m_checkDiscovery->isChecked();
    f.commands = m_checkCommands->isChecked();
    const nw::BridgeForm::Result r = m_form.Save(f);
    if (r.saved) {
        m_editPassword->clear();
        accept();
        return;
    }
    m_prompter.message(r.message, nw::bridgeform::kHintCaption);
    if (QLineEdit *field = fieldOf(r.key)) {
        field->setFocus();
        field->selectAll();
    }
}

int RunBridgeDlg(nw::FrameCore &frame, QWidget *parent) {
    // nodewarden.ini beside the registry, in the folder the console works in.
    nw::BridgeForm form;
    CBridgeDlg dlg(form, frame.prompter(), parent);
    return dlg.DoModal();
}
