#pragma once
// The broker fields both settings dialogs show, for [mqtt] and for [sites]:
// server URL, user name, password (never shown; its box says whether one is
// kept), CA file, client certificate and key, each with its label, and the
// field a refused key points at. The dialog places the rows among its own.
//
// Thread rules: the Qt GUI thread.

#include "bus/BrokerForm.h"
#include "dialogs/FormWidgets.h"

#include <string>

class QLineEdit;
class QWidget;

namespace nwdlg {

// The controls' ids, each dialog its own.
struct BrokerFieldIds {
    int url, username, password, caFile, certFile, keyFile;
};

class BrokerFieldGroup {
public:
    BrokerFieldGroup(QWidget *dialog, const BrokerFieldIds &ids);

    Row urlRow() const;
    Row usernameRow() const;
    Row passwordRow() const;
    Row caFileRow() const;
    Row certFileRow() const;
    Row keyFileRow() const;

    void load(const nw::bus::BrokerFields &fields, bool hasPassword);
    nw::bus::BrokerFields read() const;
    // The field of a key the form refused (the user name for a password
    // file without one); nullptr when it is none of these.
    QLineEdit *fieldOf(const std::string &key) const;

    QLineEdit *url = nullptr;
    QLineEdit *username = nullptr;
    QLineEdit *password = nullptr;
    QLineEdit *caFile = nullptr;
    QLineEdit *certFile = nullptr;
    QLineEdit *keyFile = nullptr;
};

} // namespace nwdlg
