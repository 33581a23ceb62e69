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
    : QDialog(parent), m_broker(this, {1301, 1303, 1304, 1305, 1306, 1307}), m_form(form),
      m_prompter(prompter) {
    setObjectName(QStringLiteral("dlgSites"));
    setWindowTitle(nw::trText(nw::sites::kFormCaption));
    m_editUrl = m_broker.url;
    m_editTopics = nwdlg::makeEdit(this, 1302);
    m_editTopics->setPlaceholderText(QStringLiteral("nodewarden, nodewarden/+"));
    m_editUsername = m_broker.username;
    m_editPassword = m_broker.password;
    m_editCaFile = m_broker.caFile;
    m_editCertFile = m_broker.certFile;
    m_editKeyFile = m_broker.keyFile;
    m_btnOk = nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "确定"), "IDOK", true);
    m_btnCancel =
        nwdlg::makeButton(this, NW_TRANSLATE_NOOP("Nodewarden", "取消"), "IDCANCEL", false);
    connect(m_btnOk, &QPushButton::clicked, this, &CSitesDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QVBoxLayout(this);
    top->addLayout(
        nwdlg::labelledRows(this,
                            {m_broker.urlRow(),
                             {NW_TRANSLATE_NOOP("Nodewarden", "站点主题(topics)："), m_editTopics},
                             m_broker.usernameRow(),
                             m_broker.passwordRow(),
                             m_broker.caFileRow(),
                             m_broker.certFileRow(),
                             m_broker.keyFileRow()},
                            Qt::AlignRight | Qt::AlignVCenter));
    top->addStretch(1);
    top->addLayout(nwdlg::buttonRow({m_btnOk, m_btnCancel}));
    nwdlg::tabOrder({m_editUrl, m_editTopics, m_editUsername, m_editPassword, m_editCaFile,
                     m_editCertFile, m_editKeyFile, m_btnOk, m_btnCancel});
    resize(520, 300);

    const nw::sites::SitesForm::Fields f = m_form.Load();
    m_broker.load(f, m_form.hasPassword());
    m_editTopics->setText(q(f.topics));
    m_editUrl->setFocus();
}

QLineEdit *CSitesDlg::fieldOf(const std::string &key) const {
    if (key == "topics")
        return m_editTopics;
    return m_broker.fieldOf(key);
}

void CSitesDlg::OnOK() {
    nw::sites::SitesForm::Fields f;
    static_cast<nw::bus::BrokerFields &>(f) = m_broker.read();
    f.topics = s(m_editTopics->text());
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
