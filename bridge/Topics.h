#pragma once
// The bridge's topic tree and payloads.
//
// A MAC or a name comes from the registry or the line, and either may hold
// anything: in a topic segment every byte outside 0-9A-Za-z._- is written as
// %XX of its UTF-8 bytes, so no value adds a level or a wildcard.
//
// Thread rules: none (pure functions).

#include "bridge/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nw::bridge {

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

struct Topics {
    std::string base;
    std::string discoveryPrefix = "homeassistant";

    std::string bridgeState() const { return base + "/bridge/state"; }
    std::string bridgeLink() const { return base + "/bridge/link"; }
    std::string bridgeInfo() const { return base + "/bridge/info"; }
    std::string network() const { return base + "/network"; }
    std::string data() const { return base + "/data"; }
    std::string requestSend() const { return base + "/request/send"; }
    std::string responseSend() const { return base + "/response/send"; }
    std::string device(std::string_view mac) const {
        return base + "/device/" + EncodeSegment(MacKey(mac));
    }
    std::string availability(std::string_view mac) const { return device(mac) + "/availability"; }
    std::string deviceData(std::string_view mac) const { return device(mac) + "/data"; }

    // Home Assistant takes only [A-Za-z0-9_-] in a node or object id.
    // The site: the base topic with its levels joined by '_' and any other
    // character written as the hex of its bytes ("nodewarden/north" ->
    // "nodewarden_north"); it starts every unique id, so two sites on one
    // broker are two sets of devices.
    std::string siteId() const;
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

// Home Assistant's entity id for an object id: lower case, [a-z0-9_] only.
std::string EntityIdOf(std::string_view component, std::string_view objectId);

} // namespace nw::bridge
