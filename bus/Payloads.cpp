#include "bus/Payloads.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace nw::bus {

namespace {
using json = nlohmann::json;
// Members in the order the bridge always wrote them: a person reading the
// broker sees the same payloads as before.
using ojson = nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only begin overlong
        // forms, and 0xF5 upwards would lie past U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the text must be refused before the loop reads its missing
    // bytes.
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82, then
        // 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The text with each byte that is not part of valid UTF-8 as U+FFFD.
std::string utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        // Only one byte is skipped, so reading picks up again at the next possible start: a
        // cut-off E2 82 becomes two U+FFFD, and a valid letter after a bad byte is kept.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string dump(const ojson &j) {
    // An indent of -1 keeps the JSON on one line, false leaves non-ASCII text unescaped, and the
    // replace handler stops the library from throwing on bytes that are not UTF-8.
    std::string out = j.dump(-1, ' ', false, json::error_handler_t::replace);
    if (out.find('\x7f') == std::string::npos)
        return out;
    // DEL as the escape it always went out as: a terminal that shows the
    // payload prints it as text. It can only stand inside a string.
    std::string escaped;
    for (char c : out) {
        if (c == '\x7f')
            escaped += "\\u007f";
        else
            escaped += c;
    }
    return escaped;
}

// Empty text goes out as null, which text() reads back as empty, so the round trip loses nothing.
ojson textOrNull(std::string_view s) {
    return s.empty() ? ojson(nullptr) : ojson(utf8(s));
}

// A JSON object read whole: nullopt when the payload is too large, not
// JSON, not UTF-8, not an object, or repeats a key at any level (which of
// two values a reader keeps is the library's guess, so neither is kept).
std::optional<json> object(std::string_view payload) {
    if (payload.size() > kMaxPayload)
        return std::nullopt;
    // One set of keys per object still open, the innermost last. {"a":{"a":1}} passes because each
    // level has its own set; {"a":1,"a":2} fails on the second insert.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    const json::parser_callback_t cb = [&](int, json::parse_event_t event, json &parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!keys.empty())
                keys.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
                repeated = true;
            break;
        default:
            break;
        }
        // True keeps the value just parsed; a repeated key is only noted here and refuses the
        // payload after the parse.
        return true;
    };
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, which
    // the check below catches.
    json j = json::parse(payload.begin(), payload.end(), cb, false);
    if (repeated || j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

// Control characters turned to blanks.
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
    // The limit counts bytes, not characters. plain() swaps byte for byte, so the result keeps the
    // length checked here.
    const std::string &s = it->get_ref<const std::string &>();
    if (s.size() > max)
        return std::nullopt;
    return plain(s);
}

// An absent or null member gives `absent` without a range check, so callers can pass a value
// outside lo..hi, such as -1, to tell "not given" from a real number. `hi` must not be negative,
// as it is compared as unsigned below.
std::optional<std::int64_t> integer(const json &o, const char *key, std::int64_t lo,
                                    std::int64_t hi, std::int64_t absent) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return absent;
    // A number written with a fraction or exponent, even 5.0, is a float to the library and is
    // refused.
    if (!it->is_number_integer())
        return std::nullopt;
    // Compared before the conversion to signed, which would turn 18446744073709551615 into -1 and
    // let it pass where lo is negative.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
        return std::nullopt;
    const std::int64_t v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<bool> flag(const json &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return false;
    // Only true and false count; 1 or "true" refuses the payload instead of being taken for a yes.
    if (!it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}
} // namespace

std::string Dump(const ojson &value) {
    return dump(value);
}

std::string Utf8Text(std::string_view text) {
    return utf8(text);
}

std::string JsonString(std::string_view text) {
    return dump(ojson(utf8(text)));
}

std::string WriteOnline(bool online) {
    return online ? kOnline : kOffline;
}

// The payload must match one of the two words exactly; it is not JSON. On anything else `out`
// keeps its old value.
bool ReadOnline(std::string_view payload, bool &out) {
    if (payload == kOnline)
        out = true;
    else if (payload == kOffline)
        out = false;
    else
        return false;
    return true;
}

std::string Write(const InfoPayload &p) {
    ojson j;
    j["site"] = utf8(p.label);
    j["program"] = utf8(p.program);
    j["version"] = utf8(p.version);
    j["started"] = utf8(p.started);
    j["commands"] = p.commands;
    j["host"] = utf8(p.host);
    j["client_id"] = utf8(p.clientId);
    return dump(j);
}

bool Read(std::string_view payload, InfoPayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto label = text(*j, "site", kMaxLabel);
    const auto program = text(*j, "program", 64);
    const auto version = text(*j, "version", 64);
    const auto started = text(*j, "started", 64);
    const auto commands = flag(*j, "commands");
    const auto host = text(*j, "host", kMaxLabel);
    const auto clientId = text(*j, "client_id", kMaxLabel);
    if (!label || !program || !version || !started || !commands || !host || !clientId)
        return false;
    out = {
        std::string(TrimBlanks(*label)), *program, *version, *started, *commands, *host, *clientId};
    return true;
}

std::string Write(const AlivePayload &p) {
    ojson j;
    j["birth"] = p.birth;
    j["seq"] = p.seq;
    j["period"] = p.period;
    j["time"] = utf8(p.time);
    j["state"] = WriteOnline(p.online);
    return dump(j);
}

bool Read(std::string_view payload, AlivePayload &out) {
    constexpr std::int64_t kMaxExact = std::int64_t{1} << 53; // what any JSON reader keeps whole
    const auto j = object(payload);
    if (!j)
        return false;
    const auto birth = integer(*j, "birth", 0, kMaxExact, -1);
    const auto seq = integer(*j, "seq", 0, kMaxExact, -1);
    const auto period = integer(*j, "period", 1, 86400, -1);
    const auto time = text(*j, "time", 64);
    const auto state = text(*j, "state", 16);
    // Birth, sequence and period are what the message is for.
    if (!birth || !seq || !period || !time || !state || *birth < 0 || *seq < 0 || *period < 0)
        return false;
    bool online = true;
    if (!state->empty() && !ReadOnline(*state, online))
        return false;
    out = {*birth, *seq, *period, *time, online};
    return true;
}

std::string Write(const NetworkPayload &p) {
    ojson j;
    j["listed"] = p.listed;
    j["online"] = p.online;
    j["sweep"] = p.running ? "running" : "done";
    j["sweep_started"] = textOrNull(p.sweepStarted);
    j["sweep_ended"] = textOrNull(p.sweepEnded);
    return dump(j);
}

bool Read(std::string_view payload, NetworkPayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto listed = integer(*j, "listed", 0, 1 << 24, 0);
    const auto online = integer(*j, "online", 0, 1 << 24, 0);
    const auto started = text(*j, "sweep_started", 64);
    const auto ended = text(*j, "sweep_ended", 64);
    const auto sweep = text(*j, "sweep", 16);
    if (!listed || !online || !started || !ended || !sweep)
        return false;
    // The online count is capped at the listed one: 9 online of 5 listed reads as 5, and with no
    // listed count it reads as 0. Any sweep word but "running", or none, reads as not running.
    out = {*listed, std::min(*online, *listed), *sweep == "running", *started, *ended};
    return true;
}

std::string Write(const DevicePayload &p) {
    ojson j;
    j["mac"] = utf8(p.mac);
    j["name"] = utf8(p.name);
    // A negative address or type means unknown and goes out as null, which Read() turns back into
    // -1.
    j["netaddr"] = p.netAddr < 0 ? ojson(nullptr) : ojson(p.netAddr);
    j["group"] = utf8(p.group);
    j["type"] = p.type < 0 ? ojson(nullptr) : ojson(p.type);
    j["online"] = p.online;
    j["last_seen"] = textOrNull(p.lastSeen);
    return dump(j);
}

bool Read(std::string_view payload, DevicePayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto mac = text(*j, "mac", kMaxMac);
    const auto name = text(*j, "name", kMaxText);
    const auto group = text(*j, "group", kMaxText);
    const auto seen = text(*j, "last_seen", 64);
    const auto addr = integer(*j, "netaddr", 0, 65535, -1);
    const auto type = integer(*j, "type", 0, 127, -1);
    const auto online = flag(*j, "online");
    if (!mac || !name || !group || !seen || !addr || !type || !online)
        return false;
    // Filled by position: the order must follow the struct's members, and a swap of two
    // neighbouring texts would still compile.
    out = {*mac,
           *name,
           *group,
           *seen,
           static_cast<std::int32_t>(*addr),
           static_cast<std::int32_t>(*type),
           *online};
    return true;
}

std::string Write(const LinkPayload &p) {
    ojson j;
    j["state"] = utf8(p.state);
    j["port"] = utf8(p.port);
    j["device"] = utf8(p.device);
    return dump(j);
}

bool Read(std::string_view payload, LinkPayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto state = text(*j, "state", 32);
    const auto port = text(*j, "port", kMaxText);
    const auto device = text(*j, "device", kMaxText);
    // The state is the one member that must be there: when absent or null it reads as "", which is
    // refused.
    if (!state || state->empty() || !port || !device)
        return false;
    out = {*state, *port, *device};
    return true;
}

std::string Write(const DataPayload &p) {
    ojson j;
    // The address is a number when known, otherwise the text in `address`; Read() tells the two
    // apart by the JSON type.
    j["netaddr"] = p.netAddr >= 0 ? ojson(p.netAddr) : ojson(utf8(p.address));
    j["text"] = utf8(p.text);
    j["hex"] = utf8(p.hex);
    j["time"] = utf8(p.time);
    return dump(j);
}

bool Read(std::string_view payload, DataPayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    // Filled step by step in a local, so a member that fails late leaves `out` untouched.
    DataPayload d;
    if (const auto it = j->find("netaddr"); it != j->end() && it->is_string()) {
        const auto address = text(*j, "netaddr", kMaxText);
        if (!address)
            return false;
        d.address = *address;
    } else {
        const auto addr = integer(*j, "netaddr", 0, 65535, -1);
        if (!addr)
            return false;
        d.netAddr = static_cast<std::int32_t>(*addr);
    }
    // object() has already held the whole payload to kMaxPayload, and decoding JSON never
    // lengthens a string, so this limit cannot refuse anything more.
    const auto txt = text(*j, "text", kMaxPayload);
    const auto hex = text(*j, "hex", kMaxPayload);
    const auto time = text(*j, "time", 64);
    if (!txt || !hex || !time)
        return false;
    d.text = *txt;
    d.hex = *hex;
    d.time = *time;
    out = std::move(d);
    return true;
}

std::string Write(const RequestPayload &p) {
    // Members by name, as the sites window always wrote them.
    ojson j;
    if (p.hex)
        j["hex"] = utf8(p.data);
    j["netaddr"] = p.netAddr;
    if (!p.hex)
        j["text"] = utf8(p.data);
    j["transaction"] = utf8(p.transaction);
    return dump(j);
}

bool Read(std::string_view payload, RequestPayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto addr = integer(*j, "netaddr", 0, 65535, -1);
    const bool hex = j->contains("hex");
    // The address is required: a missing one arrives as -1 and fails. The two contains() results
    // are equal when both or neither of hex and text are present, so exactly one must be, which
    // also makes the find() below certain to hit.
    if (!addr || *addr < 0 || hex == j->contains("text"))
        return false;
    const auto it = j->find(hex ? "hex" : "text");
    const auto tx = text(*j, "transaction", kMaxText);
    // Checked here rather than through text(), which would let null pass as an empty string.
    if (!it->is_string() || !tx)
        return false;
    // The data is taken as sent, not through plain(), so line breaks and other control characters
    // in it survive.
    out = {*addr, hex, it->get<std::string>(), *tx};
    return true;
}

// The key is JSON text with its quotes, so a transaction written as the text 12 stays distinct
// from the number 12.
std::string TransactionKey(std::string_view transaction) {
    return JsonString(transaction);
}

std::string Write(const ResponsePayload &p) {
    ojson j;
    if (p.ok) {
        j["status"] = "ok";
    } else {
        j["status"] = "error";
        j["code"] = utf8(p.code);
        j["error"] = utf8(p.error);
    }
    // The closing brace is the last character, and status always stands before it, so the comma
    // below fits: {"status":"ok"} with transaction 7 becomes {"status":"ok","transaction":7}. The
    // transaction goes in unescaped and must already be valid JSON.
    std::string out = dump(j);
    // The transaction goes back exactly as the request wrote it (a number
    // keeps its digits): the request's reader hands over its JSON text.
    if (!p.transaction.empty())
        out.insert(out.size() - 1, ",\"transaction\":" + p.transaction);
    return out;
}

bool Read(std::string_view payload, ResponsePayload &out) {
    const auto j = object(payload);
    if (!j)
        return false;
    const auto status = text(*j, "status", 16);
    const auto code = text(*j, "code", 64);
    const auto error = text(*j, "error", kMaxText);
    if (!status || !code || !error || (*status != "ok" && *status != "error"))
        return false;
    // The transaction starts empty and stays so when the answer has none. One that is present may
    // be of any JSON type and is kept as compact JSON text, so a null becomes the text null.
    ResponsePayload a{*status == "ok", *code, *error, {}};
    if (const auto it = j->find("transaction"); it != j->end())
        a.transaction = it->dump(-1, ' ', false, json::error_handler_t::replace);
    out = std::move(a);
    return true;
}

namespace {
// T selects the Read() overload and the alternative stored in u.value; a failed read leaves the
// Update alone.
template <class T> bool readInto(std::string_view payload, Update &u) {
    T value;
    if (!Read(payload, value))
        return false;
    u.value = std::move(value);
    return true;
}
} // namespace

std::optional<Update> ParseMessage(const std::vector<Filter> &filters, std::string_view topic,
                                   std::string_view payload, bool retained) {
    using Kind = Topic::Kind;
    if (payload.size() > kMaxPayload)
        return std::nullopt;
    std::optional<Topic> t = Topic::Parse(filters, topic);
    if (!t)
        return std::nullopt;
    switch (t->kind) {
    case Kind::Readback:
    case Kind::Rebirth:
    case Kind::Data:
    case Kind::DeviceData:
    case Kind::Request:
        return std::nullopt;
    default:
        break;
    }
    Update u;
    u.kind = t->kind;
    u.base = std::move(t->base);
    u.key = std::move(t->key);
    u.retained = retained;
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
        ok = ReadOnline(payload, u.on);
        break;
    case Kind::Link: {
        LinkPayload link;
        ok = Read(payload, link);
        u.link = std::move(link.state);
        break;
    }
    case Kind::Info:
        ok = readInto<InfoPayload>(payload, u);
        break;
    case Kind::Alive:
        ok = readInto<AlivePayload>(payload, u);
        break;
    case Kind::Network:
        ok = readInto<NetworkPayload>(payload, u);
        break;
    case Kind::Device:
        ok = readInto<DevicePayload>(payload, u);
        // A MAC is shown as the topic names it when the payload has none.
        if (ok) {
            auto &d = std::get<DevicePayload>(u.value);
            if (d.mac.empty())
                d.mac = plain(utf8(u.key)); // text like any other
        }
        break;
    case Kind::Response:
        ok = !retained && readInto<ResponsePayload>(payload, u);
        break;
    default:
        break;
    }
    if (!ok)
        return std::nullopt;
    return u;
}

} // namespace nw::bus
