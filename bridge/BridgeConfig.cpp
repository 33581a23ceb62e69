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
            if (std::string why = CheckBaseTopic(value); !why.empty())
                return bad(key, why);
            config.baseTopic = value;
        } else if (key == "site_name") {
            if (value.empty() || value.size() > 128)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 1 到 128 个字节")));
            if (!ValidUtf8(value))
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是有效的 UTF-8 文字")));
            config.siteName = value;
        } else if (key == "discovery_prefix" || key == "status_topic") {
            if (std::string why = CheckBaseTopic(value); !why.empty())
                return bad(key, why);
            (key == "discovery_prefix" ? config.discoveryPrefix : config.statusTopic) = value;
        } else if (key == "client_id") {
            if (value.empty() || value.size() > 128)
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 1 到 128 个字节")));
            if (!ValidUtf8(value))
                return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "不是有效的 UTF-8 文字")));
            config.clientId = value;
            config.clientIdGiven = true;
        } else if (key == "username") {
            config.username = value;
        } else if (key == "password_file") {
            config.passwordFile = value;
        } else if (key == "ca_file") {
            config.caFile = value;
        } else if (key == "cert_file") {
            config.certFile = value;
        } else if (key == "key_file") {
            config.keyFile = value;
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
    for (const auto &[key, file] :
         {std::pair<const char *, const std::string &>{"ca_file", config.caFile},
          {"cert_file", config.certFile},
          {"key_file", config.keyFile}})
        if (!file.empty() && !config.tls)
            return bad(key, Text(NW_TRANSLATE_NOOP("Nodewarden", "只用于 mqtts://")));
    if (config.certFile.empty() != config.keyFile.empty())
        return bad(config.certFile.empty() ? "cert_file" : "key_file",
                   Text(NW_TRANSLATE_NOOP("Nodewarden", "cert_file 与 key_file 须同时设置")));
    if (!config.passwordFile.empty() && config.username.empty())
        return bad("password_file", Text(NW_TRANSLATE_NOOP("Nodewarden", "需要同时设置 username")));
    result.config = std::move(config);
    return result;
}

namespace {
// Opens a file that only its owner may read: the fd, or -1 with the log
// line (naming `key`) in `error`.
int openPrivate(std::string_view key, const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = BadValueLog(key, FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1: %2"),
                                            {path, std::strerror(errno)}));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = BadValueLog(
            key, FormatText(NW_TRANSLATE_NOOP("Nodewarden", "不是普通文件: %1"), {path}));
        return -1;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        error = BadValueLog(
            key, FormatText(NW_TRANSLATE_NOOP(
                                "Nodewarden",
                                "文件 %1 可被同组或其他用户读取，请设为仅本人可读 (chmod 600)"),
                            {path}));
        return -1;
    }
    return fd;
}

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
    std::string error;
    const int fd = openPrivate(key, path, error);
    if (fd >= 0)
        ::close(fd);
    return error;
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

std::string ReadPasswordFile(const std::string &path, std::string &password) {
    std::string error;
    const int fd = openPrivate("password_file", path, error);
    if (fd < 0)
        return error;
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
    for (const auto &[key, file] :
         {std::pair<const char *, std::string *>{"ca_file", &config.caFile},
          {"cert_file", &config.certFile}}) {
        if (file->empty())
            continue;
        *file = inFolder(*file);
        if (::access(file->c_str(), R_OK) != 0) {
            if (log)
                log(BadValueLog(
                    key, FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1"), {*file})));
            return std::nullopt;
        }
    }
    if (!config.keyFile.empty()) {
        config.keyFile = inFolder(config.keyFile);
        if (std::string err = CheckPrivateFile("key_file", config.keyFile); !err.empty()) {
            if (log)
                log(err);
            return std::nullopt;
        }
    }
    return std::move(parsed.config);
}

} // namespace nw::bridge
