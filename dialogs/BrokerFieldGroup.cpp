#include "dialogs/BrokerFieldGroup.h"

#include "platform/Translate.h"
#include "platform/qt/Translation.h"

#include <QLineEdit>

namespace nwdlg {

BrokerFieldGroup::BrokerFieldGroup(QWidget *dialog, const BrokerFieldIds &ids) {
    url = makeEdit(dialog, ids.url);
    url->setPlaceholderText(QStringLiteral("mqtt://host:1883"));
    username = makeEdit(dialog, ids.username);
    password = makeEdit(dialog, ids.password);
    password->setEchoMode(QLineEdit::Password);
    caFile = makeEdit(dialog, ids.caFile);
    certFile = makeEdit(dialog, ids.certFile);
    keyFile = makeEdit(dialog, ids.keyFile);
}

Row BrokerFieldGroup::urlRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "服务器(url)："), url};
}
Row BrokerFieldGroup::usernameRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "用户名(username)："), username};
}
Row BrokerFieldGroup::passwordRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "密码："), password};
}
Row BrokerFieldGroup::caFileRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "CA证书文件(ca_file)："), caFile};
}
Row BrokerFieldGroup::certFileRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "客户端证书(cert_file)："), certFile};
}
Row BrokerFieldGroup::keyFileRow() const {
    return {NW_TRANSLATE_NOOP("Nodewarden", "客户端私钥(key_file)："), keyFile};
}

void BrokerFieldGroup::load(const nw::bus::BrokerFields &f, bool hasPassword) {
    url->setText(q(f.url));
    username->setText(q(f.username));
    caFile->setText(q(f.caFile));
    certFile->setText(q(f.certFile));
    keyFile->setText(q(f.keyFile));
    // The kept password is never read back; an empty box keeps it.
    if (hasPassword)
        password->setPlaceholderText(
            nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "已保存，留空则不变")));
}

nw::bus::BrokerFields BrokerFieldGroup::read() const {
    return {s(url->text()),    s(username->text()), s(password->text()),
            s(caFile->text()), s(certFile->text()), s(keyFile->text())};
}

QLineEdit *BrokerFieldGroup::fieldOf(const std::string &key) const {
    if (key == "url")
        return url;
    if (key == "username")
        return username;
    if (key == "password" || key == "password_file")
        return key == "password_file" && username->text().trimmed().isEmpty() ? username : password;
    if (key == "ca_file")
        return caFile;
    if (key == "cert_file")
        return certFile;
    if (key == "key_file")
        return keyFile;
    return nullptr;
}

} // namespace nwdlg
