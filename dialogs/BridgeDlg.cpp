#include "dialogs/BridgeDlg.h"

#include "platform/Translate.h"
#include "platform/qt/Translation.h"

#include "bus/Payloads.h"
#include "console/FrameCore.h"
#include "dialogs/FormWidgets.h"
#include "platform/Prompter.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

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
    : QDialog(parent), m_broker(this, {IDC_EDIT_URL, IDC_EDIT_USERNAME, IDC_EDIT_PASSWORD,
                                       IDC_EDIT_CA_FILE, IDC_EDIT_CERT_FILE, IDC_EDIT_KEY_FILE}),
      m_form(form), m_prompter(prompter) {
    setObjectName(QStringLiteral("dlgBridge"));
    setWindowTitle(nw::trText(nw::bridgeform::kCaption));
    const QFont font = nwdlg::dialogFont(
        {QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("Noto Serif CJK SC")},
        10);
    setFont(font);

    m_editUrl = m_broker.url;
    m_editUsername = m_broker.username;
    m_editPassword = m_broker.password;
    m_editCaFile = m_broker.caFile;
    m_editCertFile = m_broker.certFile;
    m_editKeyFile = m_broker.keyFile;
    m_editBaseTopic = nwdlg::makeEdit(this, IDC_EDIT_BASE_TOPIC);
    m_editClientId = nwdlg::makeEdit(this, IDC_EDIT_CLIENT_ID);
    m_editClientId->setPlaceholderText(
        nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "自动：nodewarden-主机名-程序-文件夹")));
    m_editSiteName = nwdlg::makeEdit(this, IDC_EDIT_SITE_NAME);
    {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            m_editSiteName->setPlaceholderText(QString::fromUtf8(host));
    }
    m_editDiscoveryPrefix = nwdlg::makeEdit(this, IDC_EDIT_DISCOVERY_PREFIX);
    m_editDiscoveryPrefix->setPlaceholderText(QStringLiteral("homeassistant"));
    // Where Home Assistant says it has started; it follows the prefix until
    // it is set.
    m_editStatusTopic = nwdlg::makeEdit(this, IDC_EDIT_STATUS_TOPIC);
    m_editStatusTopic->setPlaceholderText(
        nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "自动：<发现前缀>/status")));
    // How often the bridge says it lives; readers give up on it after three.
    m_editAlivePeriod = nwdlg::makeEdit(this, IDC_EDIT_ALIVE_PERIOD);
    m_editAlivePeriod->setPlaceholderText(QString::number(nw::bus::kDefaultAlivePeriodS));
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
        {m_broker.urlRow(),
         {NW_TRANSLATE_NOOP("Nodewarden", "基础主题(base_topic)："), m_editBaseTopic},
         {NW_TRANSLATE_NOOP("Nodewarden", "站点名称(site_name)："), m_editSiteName},
         {NW_TRANSLATE_NOOP("Nodewarden", "客户端标识(client_id)："), m_editClientId},
         {NW_TRANSLATE_NOOP("Nodewarden", "心跳周期，秒(alive_period)："), m_editAlivePeriod},
         m_broker.usernameRow(),
         m_broker.passwordRow(),
         m_broker.caFileRow(),
         m_broker.certFileRow(),
         m_broker.keyFileRow()},
        Qt::AlignRight | Qt::AlignVCenter));
    top->addWidget(m_checkDiscovery);
    top->addLayout(nwdlg::labelledRows(
        this,
        {{NW_TRANSLATE_NOOP("Nodewarden", "发现前缀(discovery_prefix)："), m_editDiscoveryPrefix},
         {NW_TRANSLATE_NOOP("Nodewarden", "状态主题(status_topic)："), m_editStatusTopic}},
        Qt::AlignRight | Qt::AlignVCenter));
    top->addWidget(m_checkCommands);
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    nwdlg::tabOrder({m_editUrl, m_editBaseTopic, m_editSiteName, m_editClientId, m_editAlivePeriod,
                     m_editUsername, m_editPassword, m_editCaFile, m_editCertFile, m_editKeyFile,
                     m_checkDiscovery, m_editDiscoveryPrefix, m_editStatusTopic, m_checkCommands,
                     m_btnOk, m_btnCancel});
    resize(nwdlg::dialogUnits(font, 260, 230));

    const nw::BridgeForm::Fields f = m_form.Load();
    m_broker.load(f, m_form.hasPassword());
    m_editBaseTopic->setText(q(f.baseTopic));
    m_editClientId->setText(q(f.clientId));
    m_editSiteName->setText(q(f.siteName));
    m_editDiscoveryPrefix->setText(q(f.discoveryPrefix));
    m_editStatusTopic->setText(q(f.statusTopic));
    m_editAlivePeriod->setText(q(f.alivePeriod));
    m_checkDiscovery->setChecked(f.discovery);
    m_checkCommands->setChecked(f.commands);
    m_editUrl->setFocus();
}

QLineEdit *CBridgeDlg::fieldOf(const std::string &key) const {
    if (QLineEdit *field = m_broker.fieldOf(key))
        return field;
    if (key == "base_topic")
        return m_editBaseTopic;
    if (key == "client_id")
        return m_editClientId;
    if (key == "site_name")
        return m_editSiteName;
    if (key == "discovery_prefix")
        return m_editDiscoveryPrefix;
    if (key == "status_topic")
        return m_editStatusTopic;
    if (key == "alive_period")
        return m_editAlivePeriod;
    return nullptr;
}

void CBridgeDlg::OnOK() {
    nw::BridgeForm::Fields f;
    static_cast<nw::bus::BrokerFields &>(f) = m_broker.read();
    f.baseTopic = s(m_editBaseTopic->text());
    f.clientId = s(m_editClientId->text());
    f.siteName = s(m_editSiteName->text());
    f.discoveryPrefix = s(m_editDiscoveryPrefix->text());
    f.statusTopic = s(m_editStatusTopic->text());
    f.alivePeriod = s(m_editAlivePeriod->text());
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
