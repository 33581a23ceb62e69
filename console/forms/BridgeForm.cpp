#include "console/forms/BridgeForm.h"

#include "platform/Ini.h"
#include "platform/IniWrite.h"
#include "platform/Text.h"

#include "platform/Translate.h"

#include "bridge/BridgeConfig.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace nw {

namespace {

// A settings line's blanks, as the bridge reads the file.
std::string trim(std::string_view s) {
    return std::string(TrimChars(s, " \t\r\n"));
}

// The [mqtt] keys as the file has them (keys in lower case), the last of a
// key winning, as the bridge reads them.
std::map<std::string, std::string> mqttValues(const std::string &text) {
    std::map<std::string, std::string> values;
    for (const IniLine &l : SectionLines(ReadIni(text), bridge::kSection, IniNames::Loose))
        if (l.kind == IniLine::Kind::Pair)
            values[LowerAscii(l.key)] = l.value;
    return values;
}

using Wanted = IniWanted;

std::string compose(const std::string &text, const Wanted &wanted) {
    return ComposeIniSection(text, bridge::kSection, wanted);
}

std::string replaceFile(const std::string &path, const std::string &content, mode_t mode) {
    return ReplaceFileWhole(path, content, mode);
}

std::string hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return "localhost";
    return host;
}

std::string badText(const std::string &key, const std::string &why) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "消息总线设置有误: %1 %2"), {key, why});
}

} // namespace

BridgeForm::BridgeForm(std::string folder) : m_folder(std::move(folder)) {}

std::string BridgeForm::iniPath() const {
    return m_folder.empty() ? std::string(bridge::kIniFile) : m_folder + "/" + bridge::kIniFile;
}

std::string BridgeForm::readIni() const {
    std::ifstream in(iniPath(), std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

std::string BridgeForm::passwordPath() const {
    const auto values = mqttValues(readIni());
    const auto it = values.find("password_file");
    const std::string file =
        it == values.end() || it->second.empty() ? bridgeform::kDefaultPasswordFile : it->second;
    if (file.front() == '/' || m_folder.empty())
        return file;
    return m_folder + "/" + file;
}

BridgeForm::Fields BridgeForm::Load() const {
    const auto values = mqttValues(readIni());
    const auto get = [&](const char *key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // A flag the bridge would not read keeps its default here; OK names it
    // only if it is still in the file, which it is not once saved.
    const auto flag = [&](const char *key, bool dflt) {
        const std::string v = LowerAscii(get(key));
        if (v == "true" || v == "yes" || v == "on" || v == "1")
            return true;
        if (v == "false" || v == "no" || v == "off" || v == "0")
            return false;
        return dflt;
    };
    Fields f;
    f.url = get("url");
    f.baseTopic = values.count("base_topic") ? get("base_topic") : "nodewarden";
    f.clientId = get("client_id");
    f.username = get("username");
    f.caFile = get("ca_file");
    f.certFile = get("cert_file");
    f.keyFile = get("key_file");
    f.siteName = get("site_name");
    f.discoveryPrefix = get("discovery_prefix");
    f.discovery = flag("discovery", true);
    f.commands = flag("commands", false);
    return f;
}

bool BridgeForm::hasPassword() const {
    const auto values = mqttValues(readIni());
    const auto it = values.find("password_file");
    return it != values.end() && !it->second.empty();
}

BridgeForm::Result BridgeForm::Save(const Fields &typed) {
    Result r;
    const auto refuse = [&](const std::string &key, const std::string &why) {
        r.key = key;
        r.message = badText(key, why);
        return r;
    };
    // A line break in a value would start a line of its own in the file.
    const std::pair<const char *, std::string> texts[] = {
        {"url", trim(typed.url)},
        {"base_topic", trim(typed.baseTopic)},
        {"client_id", trim(typed.clientId)},
        {"username", trim(typed.username)},
        {"ca_file", trim(typed.caFile)},
        {"cert_file", trim(typed.certFile)},
        {"key_file", trim(typed.keyFile)},
        {"site_name", trim(typed.siteName)},
        {"discovery_prefix", trim(typed.discoveryPrefix)},
    };
    for (const auto &[key, value] : texts)
        if (HasControl(value))
            return refuse(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "含有控制字符")));
    // The password file's first line is the password.
    if (typed.password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return refuse("password", Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有换行符")));

    const std::string current = readIni();
    const auto values = mqttValues(current);
    const auto orNone = [](const std::string &v) {
        return v.empty() ? std::nullopt : std::optional<std::string>(v);
    };
    std::optional<std::string> passwordFile;
    if (const auto it = values.find("password_file"); it != values.end() && !it->second.empty())
        passwordFile = it->second;
    if (!typed.password.empty() && !passwordFile)
        passwordFile = bridgeform::kDefaultPasswordFile;
    // Without a user name there is no login, and a password file alone is
    // refused: it leaves the INI with the name.
    if (texts[3].second.empty() && typed.password.empty())
        passwordFile.reset();
    const Wanted wanted = {
        {"url", orNone(texts[0].second)},
        {"base_topic", orNone(texts[1].second)},
        {"client_id", orNone(texts[2].second)},
        {"username", orNone(texts[3].second)},
        {"password_file", passwordFile},
        {"ca_file", orNone(texts[4].second)},
        {"cert_file", orNone(texts[5].second)},
        {"key_file", orNone(texts[6].second)},
        {"site_name", orNone(texts[7].second)},
        {"discovery_prefix", orNone(texts[8].second)},
        {"discovery", typed.discovery ? "true" : "false"},
        {"commands", typed.commands ? "true" : "false"},
    };
    const std::string next = compose(current, wanted);
    // The rules the bridge reads the file with, on the very text it will read.
    const bridge::ParseResult parsed = bridge::ParseBridgeConfig(next, hostName());
    if (!parsed.config && !parsed.error.empty())
        return refuse(parsed.badKey, parsed.badWhy);
    // The bridge would refuse a key others may read, and stay off.
    if (const std::string &key = texts[6].second; !key.empty()) {
        const std::string path =
            key.front() == '/' || m_folder.empty() ? key : m_folder + "/" + key;
        if (std::string why = bridge::CheckPrivateFile("key_file", path); !why.empty()) {
            r.key = "key_file";
            r.message = why;
            return r;
        }
    }

    if (!typed.password.empty()) {
        const std::string path = m_folder.empty() || passwordFile->front() == '/'
                                     ? *passwordFile
                                     : m_folder + "/" + *passwordFile;
        if (std::string why = replaceFile(path, typed.password + "\n", 0600); !why.empty()) {
            r.message =
                FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入密码文件 %1: %2"), {path, why});
            return r;
        }
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(iniPath().c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (std::string why = replaceFile(iniPath(), next, mode); !why.empty()) {
        r.message =
            FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入文件 %1: %2"), {iniPath(), why});
        return r;
    }
    r.saved = true;
    return r;
}

} // namespace nw
