/*
 * Turns the [sites] text into a SitesConfig, or into one error about the first bad value met.
 * LoadSitesConfig reads the INI, has ParseSitesConfig judge the text, then loads the broker's
 * files into the result. The parser hands broker keys to the bus rules line by line and judges the
 * topics once all lines are read. Callers have to keep three outcomes apart: a config, an error,
 * and neither, which means off.
 */
#include "sites/SitesConfig.h"

#include "platform/Ini.h"
#include "platform/Text.h"
#include "platform/Translate.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nw::sites {

std::string SitesBadValueLog(std::string_view key, std::string_view why) {
    return FormatText(
        NW_TRANSLATE_NOOP("Nodewarden",
                          "站点设置有误: nodewarden.ini [sites] %1 %2，站点总览未启用"),
        {key, why});
}

// Walks the filter level by level and returns the first reason against it. "a/+/b" passes as "a",
// "+" and "b"; "a//b" and "a/" both fail on an empty level.
std::string CheckSitesFilter(std::string_view filter) {
    if (filter.empty())
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能为空"));
    // MQTT brokers keep topics starting with $ for their own use.
    if (filter.front() == '$')
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能以 $ 开头"));
    if (filter.size() > 200)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "太长"));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = filter.find('/', start);
        const std::string_view level = filter.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (level.empty())
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "各级名称不能为空"));
        if (level.find('#') != std::string_view::npos)
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有 #，请用 + 代表一级"));
        if (level.find('+') != std::string_view::npos && level != "+")
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "+ 只能单独作为一级"));
        if (level.find('\0') != std::string_view::npos)
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有空字符"));
        if (end == std::string_view::npos)
            break;
        // After a trailing slash this equals the size; substr then gives an empty level, which is
        // refused.
        start = end + 1;
    }
    return {};
}

// An empty result comes with a reason in `why`: even an empty value yields one empty filter, which
// CheckSitesFilter refuses. ParseSitesConfig relies on this.
std::vector<std::string> SplitTopics(std::string_view value, std::string &why) {
    std::vector<std::string> out;
    why.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string_view one =
            TrimChars(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                          : comma - start),
                      " \t");
        if (std::string bad = CheckSitesFilter(one); !bad.empty()) {
            why = std::string(one) + ": " + bad;
            return {};
        }
        // Duplicates go before the count below, so "a, b, a" gives two filters and repeats do not
        // use up the limit.
        bool known = false;
        for (const std::string &f : out)
            known = known || f == one;
        if (!known)
            out.emplace_back(one);
        if (out.size() > kMaxFilters) {
            why = Text(NW_TRANSLATE_NOOP("Nodewarden", "主题过滤器太多"));
            return {};
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

SitesParse ParseSitesConfig(std::string_view iniText, std::string_view clientId) {
    SitesParse result;
    // Drops any config and returns a copy of the result. Key and reason are also stored apart, for
    // SitesForm to build its own message.
    const auto bad = [&](std::string_view key, std::string_view why) {
        result.config.reset();
        result.error = SitesBadValueLog(key, why);
        result.badKey = key;
        result.badWhy = why;
        return result;
    };
    // The broker's keys by the very rules [mqtt] has for them.
    bus::BrokerConfig broker;
    broker.clientId = clientId;
    std::string url;
    std::string topics = kDefaultTopics;
    int alertHoldS = kDefaultAlertHoldS;
    for (const IniLine &line : SectionLines(ReadIni(iniText), kSection, IniNames::Loose)) {
        if (line.kind != IniLine::Kind::Pair)
            return bad(line.text, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是 键=值 的形式")));
        const std::string key = LowerAscii(line.key);
        if (HasControl(line.value))
            return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "含有控制字符")));
        // Kept as text until the loop is over, so a bad filter goes unreported while url is empty.
        // If the key comes twice, the later line wins.
        if (key == "topics") {
            topics = line.value;
        } else if (key == "alert_hold") {
            const std::string_view v = TrimChars(line.value, " \t");
            int n = 0;
            // The number has to use up the whole value: "10s" stops at the s and is refused, "-5"
            // fails the range, and a number too big for int sets ec.
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 ||
                n > kMaxAlertHoldS)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 0 到 3600 的秒数")));
            alertHoldS = n;
        } else if (bus::IsBrokerKey(key, false)) {
            if (const bus::Verdict v = bus::TakeBrokerKey(key, line.value, broker, url); !v.ok())
                return bad(v.key, v.why);
        } else {
            return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是可识别的设置项")));
        }
    }
    // Neither config nor error is set here. An unknown key or malformed line has been refused
    // above even without a url.
    if (url.empty())
        return result; // off, the default
    if (const bus::Verdict v = bus::CheckBrokerKeys(url, broker); !v.ok())
        return bad(v.key, v.why);
    std::string why;
    std::vector<std::string> filters = SplitTopics(topics, why);
    if (filters.empty())
        return bad("topics", why);
    result.config = SitesConfig{std::move(broker), std::move(filters), alertHoldS};
    return result;
}

std::string SitesClientId() {
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut.
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "localhost");
    // The pid keeps two processes on one host apart: an MQTT broker drops the older connection
    // when its client id connects again.
    return "nodewarden-sites-" + std::string(host).substr(0, 64) + "-" + std::to_string(::getpid());
}

std::optional<SitesConfig> LoadSitesConfig(const std::string &folder,
                                           const std::function<void(const std::string &)> &log) {
    const std::string dir = folder.empty() ? std::string() : folder + "/";
    std::ifstream in(dir + bus::kIniFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    SitesParse parsed = ParseSitesConfig(text.str(), SitesClientId());
    // Being off is silent; an error text is what tells a bad value from it.
    if (!parsed.config) {
        if (!parsed.error.empty() && log)
            log(parsed.error);
        return std::nullopt;
    }
    // Files in the data folder, checked as [mqtt] checks them: the same
    // file gets the same verdict in either section.
    if (const bus::Verdict v = bus::LoadBrokerFiles(folder, parsed.config->broker); !v.ok()) {
        if (log)
            log(SitesBadValueLog(v.key, v.why));
        return std::nullopt;
    }
    return std::move(parsed.config);
}

} // namespace nw::sites
