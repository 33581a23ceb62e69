#include "bus/Broker.h"

#include "bus/Topic.h"
#include "platform/Text.h"
#include "platform/Translate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace nw::bus {

namespace {

bool hostChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '_';
}

// "" when the URL is sound, else why not.
std::string parseUrl(std::string_view url, BrokerConfig &out) {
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

// Opens a file that only its owner may read: the fd, or -1 and why not.
int openPrivate(const std::string &path, std::string &why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1: %2"),
                         {path, std::strerror(errno)});
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = FormatText(NW_TRANSLATE_NOOP("Nodewarden", "不是普通文件: %1"), {path});
        return -1;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        why = FormatText(
            NW_TRANSLATE_NOOP("Nodewarden",
                              "文件 %1 可被同组或其他用户读取，请设为仅本人可读 (chmod 600)"),
            {path});
        return -1;
    }
    return fd;
}

} // namespace

std::string BrokerConfig::url() const {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

bool IsBrokerKey(std::string_view key, bool withClientId) {
    for (const char *k : {"url", "username", "password_file", "ca_file", "cert_file", "key_file"})
        if (key == k)
            return true;
    return withClientId && key == "client_id";
}

Verdict TakeBrokerKey(std::string_view key, std::string_view value, BrokerConfig &out,
                      std::string &url) {
    if (key == "url") {
        url = value;
    } else if (key == "client_id") {
        if (value.empty() || value.size() > 128)
            return {"client_id", Text(NW_TRANSLATE_NOOP("Nodewarden", "应为 1 到 128 个字节"))};
        if (!ValidUtf8(value))
            return {"client_id", Text(NW_TRANSLATE_NOOP("Nodewarden", "不是有效的 UTF-8 文字"))};
        out.clientId = value;
        out.clientIdGiven = true;
    } else if (key == "username") {
        out.username = value;
    } else if (key == "password_file") {
        out.passwordFile = value;
    } else if (key == "ca_file") {
        out.caFile = value;
    } else if (key == "cert_file") {
        out.certFile = value;
    } else if (key == "key_file") {
        out.keyFile = value;
    }
    return {};
}

Verdict CheckBrokerKeys(std::string_view url, BrokerConfig &out) {
    if (std::string why = parseUrl(url, out); !why.empty())
        return {"url", why};
    for (const auto &[key, file] :
         {std::pair<const char *, const std::string &>{"ca_file", out.caFile},
          {"cert_file", out.certFile},
          {"key_file", out.keyFile}})
        if (!file.empty() && !out.tls)
            return {key, Text(NW_TRANSLATE_NOOP("Nodewarden", "只用于 mqtts://"))};
    if (out.certFile.empty() != out.keyFile.empty())
        return {out.certFile.empty() ? "cert_file" : "key_file",
                Text(NW_TRANSLATE_NOOP("Nodewarden", "cert_file 与 key_file 须同时设置"))};
    if (!out.passwordFile.empty() && out.username.empty())
        return {"password_file", Text(NW_TRANSLATE_NOOP("Nodewarden", "需要同时设置 username"))};
    return {};
}

std::string CheckPrivateFile(const std::string &path) {
    std::string why;
    const int fd = openPrivate(path, why);
    if (fd >= 0)
        ::close(fd);
    return why;
}

std::string ReadPasswordFile(const std::string &path, std::string &password) {
    std::string why;
    const int fd = openPrivate(path, why);
    if (fd < 0)
        return why;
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

Verdict LoadBrokerFiles(const std::string &folder, BrokerConfig &config) {
    const std::string dir = folder.empty() ? std::string() : folder + "/";
    const auto inFolder = [&](const std::string &path) {
        return path.empty() || path.front() == '/' ? path : dir + path;
    };
    if (!config.passwordFile.empty()) {
        config.passwordFile = inFolder(config.passwordFile);
        if (std::string why = ReadPasswordFile(config.passwordFile, config.password); !why.empty())
            return {"password_file", why};
    }
    for (const auto &[key, file] :
         {std::pair<const char *, std::string *>{"ca_file", &config.caFile},
          {"cert_file", &config.certFile}}) {
        if (file->empty())
            continue;
        *file = inFolder(*file);
        if (::access(file->c_str(), R_OK) != 0)
            return {key, FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法读取文件 %1"), {*file})};
    }
    if (!config.keyFile.empty()) {
        config.keyFile = inFolder(config.keyFile);
        if (std::string why = CheckPrivateFile(config.keyFile); !why.empty())
            return {"key_file", why};
    }
    config.filesDigest = FilesDigest({config.caFile, config.certFile, config.keyFile});
    return {};
}

std::uint64_t FilesDigest(std::initializer_list<std::string> paths) {
    // FNV-1a over each name and content: enough to tell a changed file, and
    // the same in every run (a digest of a key, so nothing of it is kept).
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    const auto end = [&h] { // between a name and its content, and after it
        h ^= 0x100;
        h *= 1099511628211ull;
    };
    for (const std::string &path : paths) {
        mix(path);
        end();
        const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[8192];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                mix(std::string_view(buf, static_cast<std::size_t>(n)));
            ::close(fd);
        }
        end();
    }
    return h;
}

} // namespace nw::bus
