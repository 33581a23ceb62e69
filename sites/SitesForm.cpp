#include "sites/SitesForm.h"

#include "platform/Ini.h"
#include "platform/IniWrite.h"
#include "platform/Text.h"
#include "platform/Translate.h"
#include "sites/SitesConfig.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace nw::sites {

namespace {
std::map<std::string, std::string> values(const std::string &text) {
    std::map<std::string, std::string> out;
    for (const IniLine &l : SectionLines(ReadIni(text), kSection, IniNames::Loose))
        if (l.kind == IniLine::Kind::Pair)
            out[LowerAscii(l.key)] = l.value;
    return out;
}

std::string badText(const std::string &key, const std::string &why) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "站点设置有误: %1 %2"), {key, why});
}
} // namespace

SitesForm::SitesForm(std::string folder) : m_folder(std::move(folder)) {}

std::string SitesForm::iniPath() const {
    return m_folder.empty() ? std::string(bus::kIniFile) : m_folder + "/" + bus::kIniFile;
}

std::string SitesForm::readIni() const {
    std::ifstream in(iniPath(), std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

SitesForm::Fields SitesForm::Load() const {
    const auto v = values(readIni());
    const auto get = [&](const char *key) {
        const auto it = v.find(key);
        return it == v.end() ? std::string() : it->second;
    };
    Fields f;
    f.url = get("url");
    f.topics = v.count("topics") ? get("topics") : kDefaultTopics;
    f.username = get("username");
    f.caFile = get("ca_file");
    f.certFile = get("cert_file");
    f.keyFile = get("key_file");
    return f;
}

bool SitesForm::hasPassword() const {
    const auto v = values(readIni());
    const auto it = v.find("password_file");
    return it != v.end() && !it->second.empty();
}

SitesForm::Result SitesForm::Save(const Fields &typed) {
    Result r;
    const auto refuse = [&](const std::string &key, const std::string &why) {
        r.key = key;
        r.message = badText(key, why);
        return r;
    };
    const auto trim = [](const std::string &s) { return std::string(TrimChars(s, " \t\r\n")); };
    const std::pair<const char *, std::string> texts[] = {
        {"url", trim(typed.url)},
        {"topics", trim(typed.topics)},
        {"username", trim(typed.username)},
        {"ca_file", trim(typed.caFile)},
        {"cert_file", trim(typed.certFile)},
        {"key_file", trim(typed.keyFile)},
    };
    for (const auto &[key, value] : texts)
        if (HasControl(value))
            return refuse(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "含有控制字符")));
    if (typed.password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return refuse("password", Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有换行符")));

    const std::string current = readIni();
    const auto v = values(current);
    const auto orNone = [](const std::string &s) {
        return s.empty() ? std::nullopt : std::optional<std::string>(s);
    };
    std::optional<std::string> passwordFile;
    if (const auto it = v.find("password_file"); it != v.end() && !it->second.empty())
        passwordFile = it->second;
    if (!typed.password.empty() && !passwordFile)
        passwordFile = kDefaultPasswordFile;
    if (texts[2].second.empty() && typed.password.empty())
        passwordFile.reset();
    const IniWanted wanted = {
        {"url", orNone(texts[0].second)},
        {"topics", texts[1].second == kDefaultTopics ? std::nullopt : orNone(texts[1].second)},
        {"username", orNone(texts[2].second)},
        {"password_file", passwordFile},
        {"ca_file", orNone(texts[3].second)},
        {"cert_file", orNone(texts[4].second)},
        {"key_file", orNone(texts[5].second)},
    };
    const std::string next = ComposeIniSection(current, kSection, wanted);
    const SitesParse parsed = ParseSitesConfig(next, "nodewarden-sites");
    if (!parsed.config && !parsed.error.empty())
        return refuse(parsed.badKey, parsed.badWhy);

    if (!typed.password.empty()) {
        const std::string path = m_folder.empty() || passwordFile->front() == '/'
                                     ? *passwordFile
                                     : m_folder + "/" + *passwordFile;
        if (std::string why = ReplaceFileWhole(path, typed.password + "\n", 0600); !why.empty()) {
            r.message =
                FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入密码文件 %1: %2"), {path, why});
            return r;
        }
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(iniPath().c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (std::string why = ReplaceFileWhole(iniPath(), next, mode); !why.empty()) {
        r.message =
            FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入文件 %1: %2"), {iniPath(), why});
        return r;
    }
    r.saved = true;
    return r;
}

} // namespace nw::sites
