#pragma once
// Dialog "站点设置": the [sites] section of nodewarden.ini (broker URL, topic
// filters, user name and password, CA, certificate and key files). A thin
// view over SitesForm, with the message bus settings' rules for passwords
// and files.
//
// Thread rules: the Qt GUI thread.

#include "dialogs/BrokerFieldGroup.h"
#include "sites/SitesForm.h"

#include <QDialog>

namespace nw {
class Prompter;
}
class QLineEdit;
class QPushButton;

class CSitesDlg : public QDialog {
    Q_OBJECT
public:
    CSitesDlg(nw::sites::SitesForm &form, nw::Prompter &prompter, QWidget *parent = nullptr);

    QLineEdit *m_editUrl = nullptr;
    QLineEdit *m_editTopics = nullptr;
    QLineEdit *m_editUsername = nullptr;
    QLineEdit *m_editPassword = nullptr;
    QLineEdit *m_editCaFile = nullptr;
    QLineEdit *m_editCertFile = nullptr;
    QLineEdit *m_editKeyFile = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;

public slots:
    void OnOK();

private:
    QLineEdit *fieldOf(const std::string &key) const;
    nwdlg::BrokerFieldGroup m_broker;
    nw::sites::SitesForm &m_form;
    nw::Prompter &m_prompter;
};

// QDialog::Accepted once the file was written (nodewarden.ini in `folder`).
int RunSitesDlg(nw::Prompter &prompter, QWidget *parent, const std::string &folder = {});
