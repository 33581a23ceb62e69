#pragma once
// What a site publishes, as the sites window reads it: which site and which
// of its topics a message is (by the [sites] topic filters), and its payload
// read with nlohmann-json into a small value. Anything else (a topic of no
// site, bad JSON, invalid UTF-8, a payload too large, a value of the wrong
// kind, a label or MAC with control characters) is nullopt: the message is
// skipped and costs nothing more.
//
// Thread rules: none (pure functions); the sites client calls them on its
// network thread, so the loop never parses JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nw::sites {

inline constexpr std::size_t kMaxPayload = 16 * 1024;
inline constexpr std::size_t kMaxLabel = 256;
inline constexpr std::size_t kMaxMac = 64;
inline constexpr std::size_t kMaxText = 1024;

enum class Kind { State, Link, Info, Network, Device, Availability, Response };

struct SiteInfo {
    std::string label;   // "site"; "" when absent
    std::string program; // "window" | "gateway" | ...
    std::string version;
    std::string started;
    bool commands = false;
    bool operator==(const SiteInfo &) const = default;
};

struct NetworkInfo {
    std::int64_t listed = 0;
    std::int64_t online = 0;
    bool running = false;
    std::string sweepEnded; // ISO 8601, "" before any sweep
    bool operator==(const NetworkInfo &) const = default;
};

struct DeviceInfo {
    std::string mac;
    std::string name;
    std::string group;
    std::string lastSeen; // ISO 8601, "" when never
    std::int32_t netAddr = -1;
    std::int8_t type = -1;
    bool online = false;
    bool operator==(const DeviceInfo &) const = default;
};

// An answer on <base>/response/send.
struct Answer {
    bool ok = false;
    std::string code;        // "" when the site sent none
    std::string error;       // the site's own text
    std::string transaction; // the echoed value as compact JSON, "" when absent
};

struct Update {
    Kind kind = Kind::State;
    std::string base;
    std::string key; // Device/Availability: the MAC's topic segment
    bool retained = false;
    bool cleared = false; // an empty retained payload: the topic is gone
    bool on = false;      // State/Availability: "online"
    std::string link;     // Link: idle | entering | managing | lost | reconnecting | ...
    std::variant<std::monostate, SiteInfo, NetworkInfo, DeviceInfo, Answer> value;
};

// A filter cut into its levels once.
struct Filter {
    std::vector<std::string> levels;
};
std::vector<Filter> MakeFilters(const std::vector<std::string> &topics);

// The subscriptions that carry every site of `topics`.
std::vector<std::string> Subscriptions(const std::vector<std::string> &topics);

std::optional<Update> ParseMessage(const std::vector<Filter> &filters, std::string_view topic,
                                   std::string_view payload, bool retained);

// A request for <base>/request/send; `transaction` goes in as a JSON string.
std::string RequestPayload(std::int64_t netAddr, bool hex, std::string_view data,
                           std::string_view transaction);
// A transaction as ParseMessage gives it back in an Answer.
std::string TransactionKey(std::string_view transaction);

} // namespace nw::sites
