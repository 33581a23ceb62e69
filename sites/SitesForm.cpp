/*
 * Moves the dialog's fields between the form and the INI. Load turns the section into a key map
 * and fills the fields from it. Save composes the complete new INI text in memory, has
 * ParseSitesConfig judge it, and only when all checks pass writes the password file and then the
 * INI. The file is read afresh on each call; the object itself keeps just the folder.
 */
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
// Of two lines with the same key the later wins. Lines that are not pairs are skipped, where
// ParseSitesConfig refuses them, so the form can still open on such a section.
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
    static_cast<bus::BrokerFields &>(f) = bus::LoadBrokerFields(v);
    // Only an absent key shows the default; a key present but empty shows an empty box.
    f.topics = v.count("topics") ? get("topics") : kDefaultTopics;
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
    // topics is read back below as texts[1], so the order matters. The password is left out and
    // stays untrimmed, as blanks may belong to it.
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
    if (!bus::PasswordFits(typed.password))
        return refuse("password", Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有换行符")));

    const std::string current = readIni();
    const auto v = values(current);
    const auto orNone = [](const std::string &s) {
        return s.empty() ? std::nullopt : std::optional<std::string>(s);
    };
    const bus::BrokerFields broker = bus::Trimmed(typed);
    // Has to name a file whenever a password was typed: the write below dereferences it then.
    const std::optional<std::string> passwordFile =
        bus::PasswordFileAfter(broker, v, kDefaultPasswordFile);
    IniWanted wanted = bus::UrlWanted(broker);
    // An empty box and the default text both go without a value. The comparison is by text, so the
    // same filters typed without the blank after the comma count as a value of their own.
    wanted.push_back(
        {"topics", texts[1].second == kDefaultTopics ? std::nullopt : orNone(texts[1].second)});
    for (auto &key : bus::LoginWanted(broker, passwordFile))
        wanted.push_back(std::move(key));
    const std::string next = ComposeIniSection(current, kSection, wanted);
    // Judges the text as it would stand on disk. An empty url gives neither config nor error and
    // passes, so following can be turned off here. The config is dropped, and this client id never
    // reaches a broker.
    const SitesParse parsed = ParseSitesConfig(next, "nodewarden-sites");
    if (!parsed.config && !parsed.error.empty())
        return refuse(parsed.badKey, parsed.badWhy);
    // The sites client would refuse a key others may read, as the bridge does.
    if (std::string why = bus::KeyFileRefusal(m_folder, broker.keyFile); !why.empty())
        return refuse("key_file", why);

    // Written before the INI, so a failure here leaves the INI as it was, not naming a password
    // file that could not be written.
    if (!typed.password.empty()) {
        const std::string path = bus::InFolder(m_folder, *passwordFile);
        if (std::string why = bus::WritePassword(path, typed.password); !why.empty()) {
            r.message =
                FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法写入密码文件 %1: %2"), {path, why});
            return r;
        }
    }
    // A new file gets 0644. An existing one keeps its permission bits, with the file type masked
    // off: 0100600 gives 0600.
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
