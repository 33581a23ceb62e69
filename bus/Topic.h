#pragma once
// The bus's topic tree: every topic a site publishes or is asked on, built
// and taken apart by one type (Topic), and Home Assistant's discovery
// layout beside it.
//
// A MAC or a name comes from the registry or the line, and either may hold
// anything: in a topic segment every byte outside 0-9A-Za-z._- is written as
// %XX of its UTF-8 bytes, so no value adds a level or a wildcard.
//
// Thread rules: none (pure functions).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nw::bus {

inline constexpr const char *kOnline = "online";
inline constexpr const char *kOffline = "offline";

// Whether `text` is UTF-8 as MQTT takes it in a topic or string (no NUL, no
// control characters the protocol forbids): the broker library's own check.
bool ValidUtf8(std::string_view text);

// The MAC as topics and ids write it: blanks at the ends gone, letters in
// upper case, so a node is one topic whatever case the registry holds.
std::string MacKey(std::string_view mac);

// One segment of a topic, percent-encoded as above.
std::string EncodeSegment(std::string_view value);

// "" when `base` can start every topic (levels separated by '/', none empty,
// no wildcard, no NUL, not a $-topic), else why not.
std::string CheckBaseTopic(std::string_view base);

// Milliseconds since the epoch as ISO 8601 UTC ("2026-12-13T19:55:44.123Z").
std::string IsoTime(std::int64_t epochMs);

// "01 02 0a": the raw bytes as the send dialog's hex field takes them.
std::string HexBytes(std::string_view bytes);

// The number a registry or frame network address stands for, when it is a
// plain decimal in 0..65535.
std::optional<std::int64_t> NetAddrNumber(std::string_view text);

// A topic filter cut into its levels once: a site's base topic, where '+'
// stands for one whole level.
struct Filter {
    std::vector<std::string> levels;
};
std::vector<Filter> MakeFilters(const std::vector<std::string> &topics);

inline constexpr std::size_t kMaxMac = 64;

// One topic of a site: its kind, the site's base, and for a device's topics
// the MAC's segment as the topic writes it.
struct Topic {
    enum class Kind {
        State,        // <base>/bridge/state: "online" | "offline", the bridge's will
        Link,         // <base>/bridge/link
        Info,         // <base>/bridge/info
        Readback,     // <base>/bridge/readback: a writer's own marker
        Alive,        // <base>/bridge/alive: the bridge's heartbeat, birth and sequence
        Network,      // <base>/network
        Data,         // <base>/data: frames of no known device
        Request,      // <base>/request/send
        Response,     // <base>/response/send
        Rebirth,      // <base>/request/rebirth: a reader asks for everything again
        Device,       // <base>/device/<mac>
        Availability, // <base>/device/<mac>/availability
        DeviceData,   // <base>/device/<mac>/data
    };
    Kind kind = Kind::State;
    std::string base;
    std::string key; // Device, Availability, DeviceData: the encoded MAC

    // A device's topic by its MAC as the registry holds it.
    static Topic Of(Kind kind, std::string base, std::string_view mac = {});

    // The one build.
    std::string str() const;
    // The one parse: the topic under the first of `filters` that it fits;
    // nullopt for anything else (another tree, an empty or oversized MAC
    // segment, a level too many). Where filters nest, a base whose level
    // under a shorter filter's site is "device" is never a site: its topics
    // are that site's devices.
    static std::optional<Topic> Parse(const std::vector<Filter> &filters, std::string_view topic);

    bool operator==(const Topic &) const = default;
};

// The subscriptions that carry what a reader shows of every site of
// `topics` (a device's data frames stay away).
std::vector<std::string> Subscriptions(const std::vector<std::string> &topics);

// A site's topics by name, and Home Assistant's discovery layout for it.
struct Topics {
    std::string base;
    std::string discoveryPrefix = "homeassistant";

    std::string bridgeState() const { return Topic::Of(Topic::Kind::State, base).str(); }
    std::string bridgeLink() const { return Topic::Of(Topic::Kind::Link, base).str(); }
    std::string bridgeInfo() const { return Topic::Of(Topic::Kind::Info, base).str(); }
    std::string readback() const { return Topic::Of(Topic::Kind::Readback, base).str(); }
    std::string bridgeAlive() const { return Topic::Of(Topic::Kind::Alive, base).str(); }
    std::string requestRebirth() const { return Topic::Of(Topic::Kind::Rebirth, base).str(); }
    std::string network() const { return Topic::Of(Topic::Kind::Network, base).str(); }
    std::string data() const { return Topic::Of(Topic::Kind::Data, base).str(); }
    std::string requestSend() const { return Topic::Of(Topic::Kind::Request, base).str(); }
    std::string responseSend() const { return Topic::Of(Topic::Kind::Response, base).str(); }
    std::string device(std::string_view mac) const {
        return Topic::Of(Topic::Kind::Device, base, mac).str();
    }
    std::string availability(std::string_view mac) const {
        return Topic::Of(Topic::Kind::Availability, base, mac).str();
    }
    std::string deviceData(std::string_view mac) const {
        return Topic::Of(Topic::Kind::DeviceData, base, mac).str();
    }

    // Home Assistant takes only [A-Za-z0-9_-] in a node or object id.
    // The site: the base topic with its levels joined by '_', letters,
    // digits and '-' as they are, and every other byte (a '_' of the base
    // too, and a '-' that two lower-case hex digits would follow in the id)
    // as '-' and its two lower-case hex digits: "nodewarden/site-north" ->
    // "nodewarden_site-north", "a_b" -> "a-5fb", "é" -> "-c3-a9". Two base
    // topics never share an id (the id reads back to its base), so two sites
    // on one broker are two sets of devices; it starts every unique id.
    std::string siteId() const;
    // The id the layout before used (levels joined by '_', other bytes as
    // bare hex): two bases could share it. Only for clearing its configs.
    std::string formerSiteId() const;
    // A node's id within its site (the MAC as its topic writes it).
    static std::string macId(std::string_view mac);
    // A node's own id: the site and the MAC ("nodewarden_00AA..." for the
    // default base topic).
    std::string nodeId(std::string_view mac) const { return siteId() + "_" + macId(mac); }
    // The bridge's own device.
    std::string bridgeId() const { return siteId() + "_bridge"; }

    // <prefix>/<component>/<site>/<object>/config
    std::string discovery(std::string_view component, std::string_view object) const;
    std::string connectivityConfig(std::string_view mac) const {
        return discovery("binary_sensor", macId(mac));
    }
    std::string lastSeenConfig(std::string_view mac) const {
        return discovery("sensor", macId(mac) + "_last_seen");
    }
};

// Home Assistant's entity id for an object id: lower case, [a-z0-9_] only,
// no '_' at either end of the object id nor two in a row.
std::string EntityIdOf(std::string_view component, std::string_view objectId);

} // namespace nw::bus
