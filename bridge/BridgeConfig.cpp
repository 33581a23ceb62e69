#include "bridge/BridgeConfig.h"

#include "platform/Ini.h"
#include "platform/Text.h"

#include "platform/Translate.h"

#include "bus/Topic.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nw::bridge {

namespace {

std::optional<bool> parseBool(std::string_view v) {
    const std::string l = LowerAscii(v);
    if (l == "true" || l == "yes" || l == "on" || l == "1")
        return true;
    if (l == "false" || l == "no" || l == "off" || l == "0")
        return false;
    return std::nullopt;
}

std::optional<int> parsePeriod(std::string_view v) {
    if (v.empty() || v.size() > 4 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int n = std::stoi(std::string(v));
    if (n < kMinAlivePeriodS || n > kMaxAlivePeriodS)
        return std::nullopt;
    return n;
}

} // namespace

std::string BadValueLog(std::string_view key, std::string_view why) {
    return FormatText(
        NW_TRANSLATE_NOOP("Nodewarden",
                          "消息总线设置有误: nodewarden.ini [mqtt] %1 %2，消息总线未启用"),
        {key, why});
}

ParseResult ParseBridgeConfig(std::string_view iniText, std::string_view hostName) {
    ParseResult result;
    BridgeConfig config;
    config.clientId = "nodewarden-" + std::string(hostName);
    config.siteName = hostName;
    std::string url;
    const auto bad = [&](std::string_view key, std::string_view why) {
        result.config.reset();
        result.error = BadValueLog(key, why);
        result.badKey = key;
        result.badWhy = why;
        return result;
    };
    for (const IniLine &line : SectionLines(ReadIni(iniText), kSection, IniNames::Loose)) {
        if (line.kind != IniLine::Kind::Pair)
            return bad(line.text, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是 键=值 的形式")));
        const std::string key = LowerAscii(line.key);
        const std::string_view value = line.value;
        if (HasControl(value))
            return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "含有控制字符")));
        if (key == "url") {
            url = value;
        } else if (key == "base_topic") {
            if (std::string why = bus::CheckBaseTopic(value); !why.empty())
                return bad(key, why);
            config.baseTopic = value;
        } else if (key == "site_name") {
            if (value.empty() || value.size() > 128)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 1 到 128 个字节")));
            if (!bus::ValidUtf8(value))
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是有效的 UTF-8 文字")));
            config.siteName = value;
        } else if (key == "discovery_prefix" || key == "status_topic") {
            if (std::string why = bus::CheckBaseTopic(value); !why.empty())
                return bad(key, why);
            (key == "discovery_prefix" ? config.discoveryPrefix : config.statusTopic) = value;
        } else if (key == "alive_period") {
            const std::optional<int> n = parsePeriod(value);
            if (!n)
                return bad(key,
                           FormatText(NW_TRANSLATE_NOOP("Nodewarden", "应为 %1 到 %2 之间的秒数"),
                                      {std::to_string(kMinAlivePeriodS),
                                       std::to_string(kMaxAlivePeriodS)}));
            config.alivePeriodS = *n;
        } else if (bus::IsBrokerKey(key, true)) {
            if (const bus::Verdict v = bus::TakeBrokerKey(key, value, config, url); !v.ok())
                return bad(v.key, v.why);
        } else if (key == "discovery" || key == "commands") {
            const std::optional<bool> b = parseBool(value);
            if (!b)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 true 或 false")));
            (key == "discovery" ? config.discovery : config.commands) = *b;
        } else {
            return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是可识别的设置项")));
        }
    }
    if (url.empty())
        return result; // off, the default
    if (const bus::Verdict v = bus::CheckBrokerKeys(url, config); !v.ok())
        return bad(v.key, v.why);
    result.config = std::move(config);
    return result;
}

namespace {
// FNV-1a: stable across builds and versions, which std::hash is not.
std::uint32_t fnv1a(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}
} // namespace

std::string CheckPrivateFile(std::string_view key, const std::string &path) {
    const std::string why = bus::CheckPrivateFile(path);
    return why.empty() ? why : BadValueLog(key, why);
}

std::string DefaultClientId(std::string_view hostName, std::string_view program,
                            const std::string &folder) {
    std::error_code ec;
    std::filesystem::path dir =
        folder.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(folder, ec);
    if (!ec) {
        const auto canonical = std::filesystem::weakly_canonical(dir, ec);
        if (!ec)
            dir = canonical;
    }
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", fnv1a(dir.string()));
    return "nodewarden-" + std::string(hostName) + "-" + std::string(program) + "-" + hash;
}

std::optional<BridgeConfig> LoadBridgeConfig(const std::string &folder,
                                             const std::function<void(const std::string &)> &log,
                                             std::string_view program) {
    const std::string dir = folder.empty() ? std::string() : folder + "/";
    std::ifstream in(dir + kIniFile, std::ios::binary);
    if (!in)
        return std::nullopt; // no file: the bridge is off, as by default
    std::ostringstream text;
    text << in.rdbuf();
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "localhost");
    ParseResult parsed = ParseBridgeConfig(text.str(), host);
    if (!parsed.config) {
        if (!parsed.error.empty() && log)
            log(parsed.error);
        return std::nullopt;
    }
    BridgeConfig &config = *parsed.config;
    config.program = program;
    if (!config.clientIdGiven)
        config.clientId = DefaultClientId(host, program, folder);
    if (const bus::Verdict v = bus::LoadBrokerFiles(folder, config); !v.ok()) {
        if (log)
            log(BadValueLog(v.key, v.why));
        return std::nullopt;
    }
    return std::move(parsed.config);
}

} // namespace nw::bridge
