#include "bus/Topic.h"

#include "platform/Text.h"
#include "platform/Translate.h"

#include <mosquitto.h>

#include <cctype>

#include <cstdio>
#include <ctime>

namespace nw::bus {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
bool plainChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '-';
}
} // namespace

std::string EncodeSegment(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (plainChar(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

bool ValidUtf8(std::string_view text) {
    return text.size() < 65536 &&
           mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

std::string MacKey(std::string_view mac) {
    std::string out(TrimBlanks(mac));
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {
bool idChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '-';
}
} // namespace

std::string Topics::siteId() const {
    // Read back, '_' is a level's '/', '-' and the two lower-case hex digits
    // after it are one byte, anything else is itself. So a '_' of the base is escaped, and
    // a '-' only where hex digits follow it: "nodewarden/site-north" keeps
    // the id it always had. Written from the end, where what follows is known.
    static constexpr char kLower[] = "0123456789abcdef";
    const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::string reversed;
    const auto escape = [&](unsigned char c) {
        reversed += kLower[c & 0xF];
        reversed += kLower[c >> 4];
        reversed += '-';
    };
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
        const char ch = *it;
        const auto c = static_cast<unsigned char>(ch);
        const std::size_t n = reversed.size();
        if (ch == '/')
            reversed += '_';
        else if (ch == '-' && !(n >= 2 && lowerHex(reversed[n - 1]) && lowerHex(reversed[n - 2])))
            reversed += '-';
        else if (idChar(c) && ch != '_' && ch != '-')
            reversed += ch;
        else
            escape(c);
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::string Topics::formerSiteId() const {
    static constexpr char kLower[] = "0123456789abcdef";
    std::string out;
    for (char ch : base) {
        const auto c = static_cast<unsigned char>(ch);
        if (idChar(c)) {
            out += ch;
        } else if (ch == '/') {
            out += '_';
        } else {
            out += kLower[c >> 4];
            out += kLower[c & 0xF];
        }
    }
    return out;
}

std::string Topics::macId(std::string_view mac) {
    std::string out;
    for (char ch : EncodeSegment(MacKey(mac)))
        out += idChar(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

std::string Topics::discovery(std::string_view component, std::string_view object) const {
    return discoveryPrefix + "/" + std::string(component) + "/" + siteId() + "/" +
           std::string(object) + "/config";
}

std::string EntityIdOf(std::string_view component, std::string_view objectId) {
    // Home Assistant refuses an entity id with '_' at either end of its
    // object id or two in a row; a site id of escaped bytes ("-e5-b7...")
    // would give both.
    std::string object;
    for (char ch : objectId) {
        const auto c = static_cast<unsigned char>(ch);
        const char mapped = std::isalnum(c) && c < 0x80 ? static_cast<char>(std::tolower(c)) : '_';
        if (mapped == '_' && (object.empty() || object.back() == '_'))
            continue;
        object += mapped;
    }
    while (!object.empty() && object.back() == '_')
        object.pop_back();
    return std::string(component) + "." + object;
}

std::string CheckBaseTopic(std::string_view base) {
    if (base.empty())
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能为空"));
    if (base.front() == '$')
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能以 $ 开头"));
    for (char c : base) {
        if (c == '+' || c == '#')
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有通配符 + 或 #"));
        if (c == '\0')
            return Text(NW_TRANSLATE_NOOP("Nodewarden", "不能含有空字符"));
    }
    if (base.front() == '/' || base.back() == '/' || base.find("//") != std::string_view::npos)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "各级名称不能为空"));
    if (base.size() > 200)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "太长"));
    // The broker takes no topic that is not UTF-8 (an INI saved in GBK).
    if (!ValidUtf8(base))
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "不是有效的 UTF-8 文字"));
    return {};
}

std::string IsoTime(std::int64_t epochMs) {
    std::int64_t secs = epochMs / 1000;
    std::int64_t ms = epochMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char kLower[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (!out.empty())
            out += ' ';
        out += kLower[c >> 4];
        out += kLower[c & 0xF];
    }
    return out;
}

std::optional<std::int64_t> NetAddrNumber(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 65535)
        return std::nullopt;
    return n;
}

namespace {
std::vector<std::string_view> levelsOf(std::string_view topic) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = topic.find('/', start);
        if (end == std::string_view::npos) {
            out.push_back(topic.substr(start));
            return out;
        }
        out.push_back(topic.substr(start, end - start));
        start = end + 1;
    }
}

using Kind = Topic::Kind;

// Each kind's levels after the base; "" is the MAC's segment.
struct Shape {
    Kind kind;
    std::vector<std::string_view> levels;
};
const Shape kShapes[] = {
    {Kind::State, {"bridge", "state"}},
    {Kind::Link, {"bridge", "link"}},
    {Kind::Info, {"bridge", "info"}},
    {Kind::Readback, {"bridge", "readback"}},
    {Kind::Alive, {"bridge", "alive"}},
    {Kind::Network, {"network"}},
    {Kind::Data, {"data"}},
    {Kind::Request, {"request", "send"}},
    {Kind::Response, {"response", "send"}},
    {Kind::Rebirth, {"request", "rebirth"}},
    {Kind::Device, {"device", ""}},
    {Kind::Availability, {"device", "", "availability"}},
    {Kind::DeviceData, {"device", "", "data"}},
};

const Shape &shapeOf(Kind kind) {
    for (const Shape &s : kShapes)
        if (s.kind == kind)
            return s;
    return kShapes[0];
}
} // namespace

Topic Topic::Of(Kind kind, std::string base, std::string_view mac) {
    Topic t{kind, std::move(base), {}};
    if (kind == Kind::Device || kind == Kind::Availability || kind == Kind::DeviceData)
        t.key = EncodeSegment(MacKey(mac));
    return t;
}

std::string Topic::str() const {
    std::string out = base;
    for (std::string_view level : shapeOf(kind).levels) {
        out += '/';
        out += level.empty() ? std::string_view(key) : level;
    }
    return out;
}

namespace {
bool fits(const Filter &f, const std::vector<std::string_view> &levels) {
    if (levels.size() <= f.levels.size())
        return false;
    for (std::size_t i = 0; i < f.levels.size(); ++i)
        if (f.levels[i] != "+" && f.levels[i] != levels[i])
            return false;
    return true;
}
} // namespace

std::optional<Topic> Topic::Parse(const std::vector<Filter> &filters, std::string_view topic) {
    const std::vector<std::string_view> levels = levelsOf(topic);
    for (const Filter &f : filters) {
        const std::size_t n = f.levels.size();
        if (!fits(f, levels))
            continue;
        // Filters may nest ("nodewarden" and "nodewarden/+"). A base whose
        // level right under a shorter filter's site is "device" would share
        // topics with that site's devices ("nodewarden/device/network" is
        // also device "network" of "nodewarden"): it is that site's tree,
        // so each topic has one site whatever the order of the filters.
        bool devicesOfAnother = false;
        for (const Filter &g : filters)
            devicesOfAnother = devicesOfAnother || (g.levels.size() < n && fits(g, levels) &&
                                                    levels[g.levels.size()] == "device");
        if (devicesOfAnother)
            continue;
        const std::size_t rest = levels.size() - n;
        for (const Shape &shape : kShapes) {
            if (shape.levels.size() != rest)
                continue;
            bool fits = true;
            std::string_view key;
            for (std::size_t i = 0; i < rest && fits; ++i) {
                if (shape.levels[i].empty())
                    key = levels[n + i];
                else
                    fits = shape.levels[i] == levels[n + i];
            }
            if (!fits)
                continue;
            if (!shape.levels.empty() && shape.levels[0] == "device" &&
                (key.empty() || key.size() > 3 * kMaxMac))
                return std::nullopt;
            // The base: the topic up to the filter's last level.
            std::size_t len = 0;
            for (std::size_t i = 0; i < n; ++i)
                len += levels[i].size() + 1;
            return Topic{shape.kind, std::string(topic.substr(0, len - 1)), std::string(key)};
        }
    }
    return std::nullopt;
}

std::vector<Filter> MakeFilters(const std::vector<std::string> &topics) {
    std::vector<Filter> out;
    for (const std::string &t : topics) {
        Filter f;
        for (std::string_view l : levelsOf(t))
            f.levels.emplace_back(l);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::string> Subscriptions(const std::vector<std::string> &topics) {
    std::vector<std::string> out;
    for (const std::string &t : topics) {
        out.push_back(t + "/bridge/+"); // state, link and info
        for (const Topic &topic : {Topic{Kind::Network, t, {}}, Topic{Kind::Device, t, "+"},
                                   Topic{Kind::Availability, t, "+"}, Topic{Kind::Response, t, {}}})
            out.push_back(topic.str());
    }
    return out;
}

} // namespace nw::bus
