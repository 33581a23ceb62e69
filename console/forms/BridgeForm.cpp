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
    static_cast<bus::BrokerFields &>(f) = bus::LoadBrokerFields(values);
    f.baseTopic = values.count("base_topic") ? get("base_topic") : "nodewarden";
    f.clientId = get("client_id");
    f.siteName = get("site_name");
    f.discoveryPrefix = get("discovery_prefix");
    f.statusTopic = get("status_topic");
    f.alivePeriod = get("alive_period");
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
        {"status_topic", trim(typed.statusTopic)},
        {"alive_period", trim(typed.alivePeriod)},
    };
    for (const auto &[key, value] : texts)
        if (HasControl(value))
            return refuse(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "含有控制字符")));
    if (!bus::PasswordFits(typed.password))
        return refuse("password", Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有换行符")));

    const std::string current = readIni();
    const auto values = mqttValues(current);
    const auto orNone = [](const std::string &v) {
        return v.empty() ? std::nullopt : std::optional<std::string>(v);
    };
    const bus::BrokerFields broker = bus::Trimmed(typed);
    const std::optional<std::string> passwordFile =
        bus::PasswordFileAfter(broker, values, bridgeform::kDefaultPasswordFile);
    Wanted wanted = bus::UrlWanted(broker);
    wanted.push_back({"base_topic", orNone(texts[1].second)});
    wanted.push_back({"client_id", orNone(texts[2].second)});
    for (auto &key : bus::LoginWanted(broker, passwordFile))
        wanted.push_back(std::move(key));
    const Wanted rest = {
        {"site_name", orNone(texts[7].second)},
        {"discovery_prefix", orNone(texts[8].second)},
        {"status_topic", orNone(texts[9].second)},
        {"alive_period", orNone(texts[10].second)},
        {"discovery", typed.discovery ? "true" : "false"},
        {"commands", typed.commands ? "true" : "false"},
    };
    wanted.insert(wanted.end(), rest.begin(), rest.end());
    const std::string next = compose(current, wanted);
    // The rules the bridge reads the file with, on the very text it will read.
    const bridge::ParseResult parsed = bridge::ParseBridgeConfig(next, hostName());
    if (!parsed.config && !parsed.error.empty())
        return refuse(parsed.badKey, parsed.badWhy);
    // The bridge would refuse a key others may read, and stay off.
    if (std::string why = bus::KeyFileRefusal(m_folder, broker.keyFile); !why.empty()) {
        r.key = "key_file";
        r.message = bridge::BadValueLog("key_file", why);
        return r;
    }

    if (!typed.password.empty()) {
        const std::string path = bus::InFolder(m_folder, *passwordFile);
        if (std::string why = bus::WritePassword(path, typed.password); !why.empty()) {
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
