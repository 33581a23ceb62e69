#include "sites/Payloads.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

namespace nw::sites {

namespace {
using json = nlohmann::json;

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

// Control characters turned to blanks: a name shows on one line and cannot
// move the cursor of a terminal that prints the log.
std::string plain(const std::string &s) {
    std::string out = s;
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return out;
}

// A string member: nullopt when present but not a string or too long;
// "" when absent or null.
std::optional<std::string> text(const json &o, const char *key, std::size_t max) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return std::nullopt;
    const std::string &s = it->get_ref<const std::string &>();
    if (s.size() > max)
        return std::nullopt;
    return plain(s);
}

std::optional<std::int64_t> integer(const json &o, const char *key, std::int64_t lo,
                                    std::int64_t hi, std::int64_t absent) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return absent;
    if (!it->is_number_integer())
        return std::nullopt;
    const std::int64_t v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<json> object(std::string_view payload) {
    json j = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

bool parseInfo(std::string_view payload, Update &u) {
    const auto j = object(payload);
    if (!j)
        return false;
    SiteInfo info;
    const auto label = text(*j, "site", kMaxLabel);
    const auto program = text(*j, "program", 64);
    const auto version = text(*j, "version", 64);
    const auto started = text(*j, "started", 64);
    if (!label || !program || !version || !started)
        return false;
    info.label = std::string(TrimBlanks(*label));
    info.program = *program;
    info.version = *version;
    info.started = *started;
    if (const auto it = j->find("commands"); it != j->end() && !it->is_null()) {
        if (!it->is_boolean())
            return false;
        info.commands = it->get<bool>();
    }
    u.value = std::move(info);
    return true;
}

bool parseNetwork(std::string_view payload, Update &u) {
    const auto j = object(payload);
    if (!j)
        return false;
    NetworkInfo n;
    const auto listed = integer(*j, "listed", 0, 1 << 24, 0);
    const auto online = integer(*j, "online", 0, 1 << 24, 0);
    const auto ended = text(*j, "sweep_ended", 64);
    const auto sweep = text(*j, "sweep", 16);
    if (!listed || !online || !ended || !sweep)
        return false;
    n.listed = *listed;
    n.online = std::min(*online, *listed);
    n.running = *sweep == "running";
    n.sweepEnded = *ended;
    u.value = std::move(n);
    return true;
}

bool parseDevice(std::string_view payload, Update &u) {
    const auto j = object(payload);
    if (!j)
        return false;
    DeviceInfo d;
    const auto mac = text(*j, "mac", kMaxMac);
    const auto name = text(*j, "name", kMaxText);
    const auto group = text(*j, "group", kMaxText);
    const auto seen = text(*j, "last_seen", 64);
    const auto addr = integer(*j, "netaddr", 0, 65535, -1);
    const auto type = integer(*j, "type", 0, 127, -1);
    if (!mac || !name || !group || !seen || !addr || !type)
        return false;
    // A MAC is shown as the topic names it when the payload has none.
    d.mac = mac->empty() ? u.key : *mac;
    d.name = *name;
    d.group = *group;
    d.lastSeen = *seen;
    d.netAddr = static_cast<std::int32_t>(*addr);
    d.type = static_cast<std::int8_t>(*type);
    if (const auto it = j->find("online"); it != j->end() && !it->is_null()) {
        if (!it->is_boolean())
            return false;
        d.online = it->get<bool>();
    }
    u.value = std::move(d);
    return true;
}

bool parseAnswer(std::string_view payload, Update &u) {
    const auto j = object(payload);
    if (!j)
        return false;
    Answer a;
    const auto status = text(*j, "status", 16);
    const auto code = text(*j, "code", 64);
    const auto error = text(*j, "error", kMaxText);
    if (!status || !code || !error || (*status != "ok" && *status != "error"))
        return false;
    a.ok = *status == "ok";
    a.code = *code;
    a.error = *error;
    if (const auto it = j->find("transaction"); it != j->end())
        a.transaction = it->dump(-1, ' ', false, json::error_handler_t::replace);
    u.value = std::move(a);
    return true;
}

bool parseFlag(std::string_view payload, Update &u) {
    if (payload == "online")
        u.on = true;
    else if (payload == "offline")
        u.on = false;
    else
        return false;
    return true;
}
} // namespace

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
        // Only what the window shows: a device's data frames stay away.
        for (const char *tail :
             {"/bridge/+", "/network", "/device/+", "/device/+/availability", "/response/send"})
            out.push_back(t + tail);
    }
    return out;
}

std::optional<Update> ParseMessage(const std::vector<Filter> &filters, std::string_view topic,
                                   std::string_view payload, bool retained) {
    if (payload.size() > kMaxPayload)
        return std::nullopt;
    const std::vector<std::string_view> levels = levelsOf(topic);
    for (const Filter &f : filters) {
        const std::size_t n = f.levels.size();
        if (levels.size() <= n)
            continue;
        bool match = true;
        for (std::size_t i = 0; i < n && match; ++i)
            match = f.levels[i] == "+" || f.levels[i] == levels[i];
        if (!match)
            continue;
        const std::size_t rest = levels.size() - n;
        const auto at = [&](std::size_t i) { return levels[n + i]; };
        Update u;
        u.retained = retained;
        if (rest == 2 && at(0) == "bridge" && at(1) == "state")
            u.kind = Kind::State;
        else if (rest == 2 && at(0) == "bridge" && at(1) == "link")
            u.kind = Kind::Link;
        else if (rest == 2 && at(0) == "bridge" && at(1) == "info")
            u.kind = Kind::Info;
        else if (rest == 1 && at(0) == "network")
            u.kind = Kind::Network;
        else if (rest == 2 && at(0) == "device")
            u.kind = Kind::Device;
        else if (rest == 3 && at(0) == "device" && at(2) == "availability")
            u.kind = Kind::Availability;
        else if (rest == 2 && at(0) == "response" && at(1) == "send")
            u.kind = Kind::Response;
        else
            continue;
        if (u.kind == Kind::Device || u.kind == Kind::Availability) {
            if (at(1).empty() || at(1).size() > 3 * kMaxMac)
                return std::nullopt;
            u.key = std::string(at(1));
        }
        // The base: the topic up to the filter's last level.
        std::size_t len = 0;
        for (std::size_t i = 0; i < n; ++i)
            len += levels[i].size() + 1;
        u.base = std::string(topic.substr(0, len - 1));
        if (payload.empty()) {
            if (u.kind == Kind::Response)
                return std::nullopt;
            u.cleared = true;
            return u;
        }
        bool ok = false;
        switch (u.kind) {
        case Kind::State:
        case Kind::Availability:
            ok = parseFlag(payload, u);
            break;
        case Kind::Link: {
            const auto j = object(payload);
            const auto state = j ? text(*j, "state", 32) : std::nullopt;
            ok = state && !state->empty();
            if (ok)
                u.link = *state;
            break;
        }
        case Kind::Info:
            ok = parseInfo(payload, u);
            break;
        case Kind::Network:
            ok = parseNetwork(payload, u);
            break;
        case Kind::Device:
            ok = parseDevice(payload, u);
            break;
        case Kind::Response:
            ok = !retained && parseAnswer(payload, u);
            break;
        }
        if (!ok)
            return std::nullopt;
        return u;
    }
    return std::nullopt;
}

std::string RequestPayload(std::int64_t netAddr, bool hex, std::string_view data,
                           std::string_view transaction) {
    json j;
    j["netaddr"] = netAddr;
    j[hex ? "hex" : "text"] = std::string(data);
    j["transaction"] = std::string(transaction);
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string TransactionKey(std::string_view transaction) {
    return json(std::string(transaction)).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace nw::sites
