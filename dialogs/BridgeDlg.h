#pragma once
// Dialog "消息总线设置": the [mqtt] section of nodewarden.ini (broker URL,
// base topic, site name, client id, user name and password, CA file, client
// certificate and key, discovery with its prefix, and send requests). A thin view over BridgeForm,
// which holds every rule; a typed password goes to the password file, never into the INI.
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "console/forms/BridgeForm.h"
#include "dialogs/BrokerFieldGroup.h"

#include <QDialog>

namespace nw {
class FrameCore;
class Prompter;
} // namespace nw
class QCheckBox;
class QLineEdit;
class QPushButton;

class CBridgeDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_EDIT_URL = 1201,
        IDC_EDIT_BASE_TOPIC = 1202,
        IDC_EDIT_CLIENT_ID = 1203,
        IDC_EDIT_USERNAME = 1204,
        IDC_EDIT_PASSWORD = 1205,
        IDC_EDIT_CA_FILE = 1206,
        IDC_CHECK_DISCOVERY = 1207,
        IDC_CHECK_COMMANDS = 1208,
        IDC_EDIT_SITE_NAME = 1209,
        IDC_EDIT_CERT_FILE = 1210,
        IDC_EDIT_KEY_FILE = 1211,
        IDC_EDIT_DISCOVERY_PREFIX = 1212,
        IDC_EDIT_STATUS_TOPIC = 1213,
        IDC_EDIT_ALIVE_PERIOD = 1214,
    };

    // The fields show the file as it is when this returns.
    CBridgeDlg(nw::BridgeForm &form, nw::Prompter &prompter, QWidget *parent = nullptr);

    int DoModal() { return exec(); }

    QLineEdit *m_editUrl = nullptr;
    QLineEdit *m_editBaseTopic = nullptr;
    QLineEdit *m_editClientId = nullptr;
    QLineEdit *m_editUsername = nullptr;
    QLineEdit *m_editPassword = nullptr;
    QLineEdit *m_editCaFile = nullptr;
    QLineEdit *m_editSiteName = nullptr;
    QLineEdit *m_editCertFile = nullptr;
    QLineEdit *m_editKeyFile = nullptr;
    QLineEdit *m_editDiscoveryPrefix = nullptr;
    QLineEdit *m_editStatusTopic = nullptr;
    QLineEdit *m_editAlivePeriod = nullptr;
    QCheckBox *m_checkDiscovery = nullptr;
    QCheckBox *m_checkCommands = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;

public slots:
    void OnOK();

private:
    QLineEdit *fieldOf(const std::string &key) const;

    nwdlg::BrokerFieldGroup m_broker;
    nw::BridgeForm &m_form;
    nw::Prompter &m_prompter;
};

// The command's dialog for the main window, on nodewarden.ini in the folder
// the console works in; QDialog::Accepted once the file was written.
int RunBridgeDlg(nw::FrameCore &frame, QWidget *parent);
