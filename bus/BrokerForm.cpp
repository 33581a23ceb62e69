#include "bus/BrokerForm.h"

#include "bus/Broker.h"
#include "platform/Text.h"

namespace nw::bus {

namespace {
std::optional<std::string> orNone(const std::string &v) {
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
}
std::string trim(const std::string &s) {
    return std::string(TrimChars(s, " \t\r\n"));
}
} // namespace

BrokerFields LoadBrokerFields(const std::map<std::string, std::string> &values) {
    const auto get = [&](const char *key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    BrokerFields f;
    f.url = get("url");
    f.username = get("username");
    f.caFile = get("ca_file");
    f.certFile = get("cert_file");
    f.keyFile = get("key_file");
    return f;
}

BrokerFields Trimmed(const BrokerFields &typed) {
    return {trim(typed.url),    trim(typed.username), typed.password,
            trim(typed.caFile), trim(typed.certFile), trim(typed.keyFile)};
}

std::optional<std::string> PasswordFileAfter(const BrokerFields &trimmed,
                                             const std::map<std::string, std::string> &values,
                                             const char *defaultFile) {
    std::optional<std::string> file;
    if (const auto it = values.find("password_file"); it != values.end() && !it->second.empty())
        file = it->second;
    if (!trimmed.password.empty() && !file)
        file = defaultFile;
    // Without a user name there is no login, and a password file alone is
    // refused: it leaves the INI with the name.
    if (trimmed.username.empty() && trimmed.password.empty())
        file.reset();
    return file;
}

IniWanted UrlWanted(const BrokerFields &trimmed) {
    return {{"url", orNone(trimmed.url)}};
}

IniWanted LoginWanted(const BrokerFields &trimmed, const std::optional<std::string> &passwordFile) {
    return {{"username", orNone(trimmed.username)},
            {"password_file", passwordFile},
            {"ca_file", orNone(trimmed.caFile)},
            {"cert_file", orNone(trimmed.certFile)},
            {"key_file", orNone(trimmed.keyFile)}};
}

bool PasswordFits(const std::string &password) {
    // The password file's first line is the password.
    return password.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string InFolder(const std::string &folder, const std::string &file) {
    return file.empty() || file.front() == '/' || folder.empty() ? file : folder + "/" + file;
}

std::string KeyFileRefusal(const std::string &folder, const std::string &keyFile) {
    return keyFile.empty() ? std::string() : CheckPrivateFile(InFolder(folder, keyFile));
}

std::string WritePassword(const std::string &path, const std::string &password) {
    return ReplaceFileWhole(path, password + "\n", 0600);
}

} // namespace nw::bus
