#pragma once
// Every payload the bus carries, one struct each with its writer and its
// reader side by side, both with nlohmann-json, so what the bridge writes is
// what a reader reads.
//
// Writers take any text: bytes that are not UTF-8 (a name typed on another
// code page, bytes off the line) are written as U+FFFD, one per bad byte,
// so every payload parses.
//
// Readers take anything anyone may publish: a payload that is not JSON,
// holds invalid UTF-8, is too large, repeats a key, or has a value of the
// wrong kind or out of range is refused (false) and leaves `out` as it was;
// the message costs nothing more. Absent or null members take their
// defaults. Control characters in texts become blanks, so a name shows on
// one line and cannot move a terminal's cursor.
//
// Thread rules: none (pure functions); a reader's connection runs them on
// its network thread, so the loop never parses JSON.

#include "bus/Topic.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nw::bus {

inline constexpr std::size_t kMaxPayload = 16 * 1024;
inline constexpr std::size_t kMaxLabel = 256;
inline constexpr std::size_t kMaxText = 1024;

// <base>/bridge/state and a device's availability: "online" | "offline".
std::string WriteOnline(bool online);
bool ReadOnline(std::string_view payload, bool &out);

// <base>/bridge/info: who publishes.
struct InfoPayload {
    std::string label;   // "site"; "" when absent
    std::string program; // "window" | "gateway" | ...
    std::string version;
    std::string started; // ISO 8601
    bool commands = false;
    // Who publishes, so two programs on one base topic can be told apart;
    // "" when absent (an older program).
    std::string host;     // the host the program runs on
    std::string clientId; // "client_id": its MQTT client id
    bool operator==(const InfoPayload &) const = default;
};

// <base>/bridge/alive (retained): the bridge's heartbeat. A bridge speaks at
// least every `period` seconds while it runs, with its birth (when this run
// of it started, ms since the epoch: a later run has a larger one) and a
// sequence number that grows by one at each message of the birth. Its last
// word at a clean stop has `online` false. A reader believes a site only as
// long as this keeps coming: what is older than three periods is unconfirmed,
// and anything from an older birth than the newest seen is stale.
struct AlivePayload {
    std::int64_t birth = 0;  // read: 0..2^53
    std::int64_t seq = 0;    // read: 0..2^53
    std::int64_t period = 0; // seconds, read: 1..86400
    std::string time;        // ISO 8601, the site's clock when it was written
    bool online = true;      // "state": "online" | "offline"
    bool operator==(const AlivePayload &) const = default;
};
inline constexpr std::int64_t kDefaultAlivePeriodS = 30;
// A site not heard for this many periods is shown as out of contact.
inline constexpr int kAliveMissedPeriods = 3;

// <base>/network: the counts around each sweep.
struct NetworkPayload {
    std::int64_t listed = 0;
    std::int64_t online = 0;  // read: at most `listed`
    bool running = false;     // "sweep": "running" | "done"
    std::string sweepStarted; // ISO 8601, "" (null) before any sweep
    std::string sweepEnded;   // ISO 8601, "" (null) before any sweep
    bool operator==(const NetworkPayload &) const = default;
};

// <base>/device/<mac>: one device of the registry.
struct DevicePayload {
    std::string mac; // read: "" when absent
    std::string name;
    std::string group;
    std::string lastSeen;      // ISO 8601, "" (null) when never
    std::int32_t netAddr = -1; // 0..65535, -1 (null) when not a plain number
    std::int32_t type = -1;    // read: 0..127, -1 (null) before any report
    bool online = false;
    bool operator==(const DevicePayload &) const = default;
};

// <base>/bridge/link: the coordinator link.
struct LinkPayload {
    std::string state;  // read: never ""
    std::string port;   // "COM3", "" before any port was opened
    std::string device; // "/dev/ttyUSB0"
    bool operator==(const LinkPayload &) const = default;
};

// <base>/data and <base>/device/<mac>/data: one data frame.
struct DataPayload {
    std::int32_t netAddr = -1; // the address as a number when it is one
    std::string address;       // else as the line carried it
    std::string text;
    std::string hex;  // "01 02 0a"
    std::string time; // ISO 8601
    bool operator==(const DataPayload &) const = default;
};

// <base>/request/send as a reader of the sites writes it; the site reads it
// with ParseSendRequest (bus/Request.h), which answers every fault.
struct RequestPayload {
    std::int64_t netAddr = 0;
    bool hex = false;
    std::string data;
    std::string transaction; // sent as a JSON string
    bool operator==(const RequestPayload &) const = default;
};

// <base>/response/send: the answer to one request.
struct ResponsePayload {
    bool ok = false;
    std::string code;        // "" when ok, or when the site sent none
    std::string error;       // the site's own text
    std::string transaction; // JSON text, echoed as the request wrote it; "" when none
    bool operator==(const ResponsePayload &) const = default;
};

std::string Write(const InfoPayload &p);
std::string Write(const AlivePayload &p);
std::string Write(const NetworkPayload &p);
std::string Write(const DevicePayload &p);
std::string Write(const LinkPayload &p);
std::string Write(const DataPayload &p);
std::string Write(const RequestPayload &p);
std::string Write(const ResponsePayload &p);

bool Read(std::string_view payload, InfoPayload &out);
bool Read(std::string_view payload, AlivePayload &out);
bool Read(std::string_view payload, NetworkPayload &out);
bool Read(std::string_view payload, DevicePayload &out);
bool Read(std::string_view payload, LinkPayload &out);
bool Read(std::string_view payload, DataPayload &out);
bool Read(std::string_view payload, RequestPayload &out);
// Only a live answer counts; the transaction comes back as compact JSON.
bool Read(std::string_view payload, ResponsePayload &out);

// The compact text of a JSON value as every writer puts it on the bus.
std::string Dump(const nlohmann::ordered_json &value);
// `text` with bad bytes as above: what a writer puts in a JSON string.
std::string Utf8Text(std::string_view text);
// `text` as a JSON string literal, quotes included, bad bytes as above.
std::string JsonString(std::string_view text);

// A transaction as an answer's reader gives it back.
std::string TransactionKey(std::string_view transaction);

// One message as a reader of the sites takes it: which site, which of its
// topics, and the payload read.
struct Update {
    Topic::Kind kind = Topic::Kind::State;
    std::string base;
    std::string key; // Device/Availability: the MAC's topic segment
    bool retained = false;
    bool cleared = false; // an empty retained payload: the topic is gone
    bool on = false;      // State/Availability: "online"
    std::string link;     // Link: the link's word
    std::variant<std::monostate, InfoPayload, NetworkPayload, DevicePayload, ResponsePayload,
                 AlivePayload>
        value;
};

// Reads any message under `filters`: nullopt for what a reader does not
// show (a topic of no site, data frames, requests, a retained answer, an
// empty answer) and for every payload its reader refuses.
std::optional<Update> ParseMessage(const std::vector<Filter> &filters, std::string_view topic,
                                   std::string_view payload, bool retained);

} // namespace nw::bus
