#include "bridge/BridgeConfig.h"

#include "platform/Ini.h"
#include "platform/Text.h"

#include "platform/Translate.h"

#include "bridge/Topics.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool hostChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '_';
}

// "" when the URL is sound, else why not.
std::string parseUrl(std::string_view url, BridgeConfig &out) {
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        out.tls = false;
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        out.tls = true;
        rest = url.substr(8);
    } else {
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 mqtt://主机:端口 或 mqtts://主机:端口"));
    }
    std::string_view host = rest, port;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "主机地址不完整"));
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return Text(NW_TRANSLATE_NOOP("Nodewarden", "主机地址之后只能是端口"));
            port = after.substr(1);
            if (port.empty())
                return Text(NW_TRANSLATE_NOOP("Nodewarden", "端口为空"));
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "主机地址无效"));
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty())
                return Text(NW_TRANSLATE_NOOP("Nodewarden", "端口为空"));
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar))
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "主机地址无效"));
    }
    out.host = std::string(host);
    if (port.empty()) {
        out.port = out.tls ? 8883 : 1883;
        return {};
    }
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "端口无效"));
    const int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "端口应在 1 到 65535 之间"));
    out.port = n;
    return {};
}

} // namespace

std::string BridgeConfig::url() const {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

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
            if (std::string why = CheckBaseTopic(value); !why.empty())
                return bad(key, why);
            config.baseTopic = value;
        } else if (key == "client_id") {
            if (value.empty() || value.size() > 128)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 1 到 128 个字节")));
            config.clientId = value;
        } else if (key == "username") {
            config.username = value;
        } else if (key == "password_file") {
            config.passwordFile = value;
        } else if (key == "ca_file") {
            config.caFile = value;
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
    if (std::string why = parseUrl(url, config); !why.empty())
        return bad("url", why);
    if (!config.caFile.empty() && !config.tls)
        return bad("ca_file", Text(NW_TRANSLATE_NOOP("Nodewarden", "只用于 mqtts://")));
    if (!config.passwordFile.empty() && config.username.empty())
        return bad("password_file", Text(NW_TRANSLATE_NOOP("Nodewarden", "需要同时设置 username")));
    result.config = std::move(config);
    return result;
}

std::string ReadPasswordFile(const std::string &path, std::string &password) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return BadValueLog("password_file",
                           FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1: %2"),
                                      {path, std::strerror(errno)}));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return BadValueLog("password_file",
                           FormatText(NW_TRANSLATE_NOOP("Nodewarden", "不是普通文件: %1"), {path}));
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return BadValueLog(
            "password_file",
            FormatText(
                NW_TRANSLATE_NOOP("Nodewarden",
                                  "文件 %1 可被同组或其他用户读取，请设为仅本人可读 (chmod 600)"),
                {path}));
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 65535)
            break;
    }
    ::close(fd);
    // The first line is the password; editors add a line end.
    const std::size_t end = text.find_first_of("\r\n");
    password = text.substr(0, end);
    return {};
}

std::optional<BridgeConfig> LoadBridgeConfig(const std::string &folder,
                                             const std::function<void(const std::string &)> &log) {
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
    const auto inFolder = [&](const std::string &path) {
        return path.empty() || path.front() == '/' ? path : dir + path;
    };
    if (!config.passwordFile.empty()) {
        config.passwordFile = inFolder(config.passwordFile);
        if (std::string err = ReadPasswordFile(config.passwordFile, config.password);
            !err.empty()) {
            if (log)
                log(err);
            return std::nullopt;
        }
    }
    if (!config.caFile.empty()) {
        config.caFile = inFolder(config.caFile);
        if (::access(config.caFile.c_str(), R_OK) != 0) {
            if (log)
                log(BadValueLog("ca_file",
                                FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1"),
                                           {config.caFile})));
            return std::nullopt;
        }
    }
    return std::move(parsed.config);
}

} // namespace nw::bridge
