#pragma once
// The part of a settings dialog's rules that edits the broker keys, shared
// by the message bus settings ([mqtt]) and the sites settings ([sites]):
// what the dialog shows of them, which password file the section names
// after OK, the keys it writes, the typed password's own file (created
// 0600, replaced whole), and the key file checked as the reader will check
// it. Each form words its refusals itself.
//
// Thread rules: any one thread; WritePassword and KeyFileRefusal touch files.

#include "platform/IniWrite.h"

#include <map>
#include <optional>
#include <string>

namespace nw::bus {

struct BrokerFields {
    std::string url;
    std::string username;
    std::string password; // never loaded: the box stays empty
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

// What the section's values (keys in lower case) say.
BrokerFields LoadBrokerFields(const std::map<std::string, std::string> &values);

// The typed fields without blanks at the ends (the password as typed).
BrokerFields Trimmed(const BrokerFields &typed);

// The password file the section names after OK: the one it names, the
// default when a password is typed and it names none; none without a user
// name and a typed password (a password file alone is refused).
std::optional<std::string> PasswordFileAfter(const BrokerFields &trimmed,
                                             const std::map<std::string, std::string> &values,
                                             const char *defaultFile);

// The section's broker keys to write: "url" first, then the login
// (username, password_file, ca_file, cert_file, key_file); empty ones leave
// the file.
IniWanted UrlWanted(const BrokerFields &trimmed);
IniWanted LoginWanted(const BrokerFields &trimmed, const std::optional<std::string> &passwordFile);

// Whether the password can be its file's first line.
bool PasswordFits(const std::string &password);

// A file named in the section, as a path: relative names are in `folder`.
std::string InFolder(const std::string &folder, const std::string &file);

// Why the key file would be refused ("" when it would not).
std::string KeyFileRefusal(const std::string &folder, const std::string &keyFile);

// Writes the typed password to its file (0600): "" or why not.
std::string WritePassword(const std::string &path, const std::string &password);

} // namespace nw::bus
