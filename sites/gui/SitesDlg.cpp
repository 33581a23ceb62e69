#include "sites/gui/SitesDlg.h"

#include "dialogs/FormWidgets.h"
#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "platform/qt/Translation.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using nwdlg::q;
using nwdlg::s;

CSitesDlg::CSitesDlg(nw::sites::SitesForm &form, nw::Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_form(form), m_prompter(prompter) {
    setObjectName(QStringLiteral("dlgSites"));
    setWindowTitle(nw::trText(nw::sites::kFormCaption));
    m_editUrl = nwdlg::makeEdit(this, 1301);
    m_editUrl->setPlaceholderText(QStringLiteral("mqtt://host:1883"));
    m_editTopics = nwdlg::makeEdit(this, 1302);
    m_editTopics->setPlaceholderText(QStringLiteral("nodewarden/+"));
    m_editUsername = nwdlg::makeEdit(this, 1303);
    m_editPassword = nwdlg::makeEdit(this, 1304);
    m_editPassword->setEchoMode(QLineEdit::Password);
    m_editCaFile = nwdlg::makeEdit(this, 1305);
    m_editCertFile = nwdlg::makeEdit(this, 1306);
    m_editKeyFile = nwdlg::makeEdit(this, 1307);
    m_btnOk = nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "确定"), "IDOK", true);
    m_btnCancel =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "取消"), "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CSitesDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QVBoxLayout(this);
    top->addLayout(nwdlg::labelledRows(
        this,
        {{NW_TRANSLATE_NOOP("Nodewarden", "服务器(url)："), m_editUrl},
         {NW_TRANSLATE_NOOP("Nodewarden", "站点主题(topics)："), m_editTopics},
         {NW_TRANSLATE_NOOP("Nodewarden", "用户名(username)："), m_editUsername},
         {NW_TRANSLATE_NOOP("Nodewarden", "密码："), m_editPassword},
         {NW_TRANSLATE_NOOP("Nodewarden", "CA证书文件(ca_file)："), m_editCaFile},
         {NW_TRANSLATE_NOOP("Nodewarden", "客户端证书(cert_file)："), m_editCertFile},
         {NW_TRANSLATE_NOOP("Nodewarden", "客户端私钥(key_file)："), m_editKeyFile}},
        Qt::AlignRight | Qt::AlignVCenter));
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    nwdlg::tabOrder({m_editUrl, m_editTopics, m_editUsername, m_editPassword, m_editCaFile,
                     m_editCertFile, m_editKeyFile, m_btnOk, m_btnCancel});
    resize(520, 300);

    const nw::sites::SitesForm::Fields f = m_form.Load();
    m_editUrl->setText(q(f.url));
    m_editTopics->setText(q(f.topics));
    m_editUsername->setText(q(f.username));
    m_editCaFile->setText(q(f.caFile));
    m_editCertFile->setText(q(f.certFile));
    m_editKeyFile->setText(q(f.keyFile));
    if (m_form.hasPassword())
        m_editPassword->setPlaceholderText(
            nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "已保存，留空则不变")));
    m_editUrl->setFocus();
}

QLineEdit *CSitesDlg::fieldOf(const std::string &key) const {
    if (key == "url")
        return m_editUrl;
    if (key == "topics")
        return m_editTopics;
    if (key == "username")
        return m_editUsername;
    if (key == "password" || key == "password_file")
        return key == "password_file" && m_editUsername->text().trimmed().isEmpty()
                   ? m_editUsername
                   : m_editPassword;
    if (key == "ca_file")
        return m_editCaFile;
    if (key == "cert_file")
        return m_editCertFile;
    if (key == "key_file")
        return m_editKeyFile;
    return nullptr;
}

void CSitesDlg::OnOK() {
    nw::sites::SitesForm::Fields f;
    f.url = s(m_editUrl->text());
    f.topics = s(m_editTopics->text());
    f.username = s(m_editUsername->text());
    f.password = s(m_editPassword->text());
    f.caFile = s(m_editCaFile->text());
    f.certFile = s(m_editCertFile->text());
    f.keyFile = s(m_editKeyFile->text());
    const nw::sites::SitesForm::Result r = m_form.Save(f);
    if (r.saved) {
        m_editPassword->clear();
        accept();
        return;
    }
    m_prompter.message(r.message, NW_TRANSLATE_NOOP("Nodewarden", "提示"));
    if (QLineEdit *field = fieldOf(r.key)) {
        field->setFocus();
        field->selectAll();
    }
}

int RunSitesDlg(nw::Prompter &prompter, QWidget *parent, const std::string &folder) {
    nw::sites::SitesForm form(folder);
    CSitesDlg dlg(form, prompter, parent);
    return dlg.exec();
}
