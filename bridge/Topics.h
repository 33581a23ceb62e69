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
inline constexpr const char *kHaStatusTopic = "homeassistant/status";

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

    std::string bridgeState() const { return base + "/bridge/state"; }
    std::string bridgeLink() const { return base + "/bridge/link"; }
    std::string network() const { return base + "/network"; }
    std::string data() const { return base + "/data"; }
    std::string requestSend() const { return base + "/request/send"; }
    std::string responseSend() const { return base + "/response/send"; }
    std::string device(std::string_view mac) const {
        return base + "/device/" + EncodeSegment(mac);
    }
    std::string availability(std::string_view mac) const { return device(mac) + "/availability"; }
    std::string deviceData(std::string_view mac) const { return device(mac) + "/data"; }
    // Home Assistant takes only [A-Za-z0-9_-] in an object id.
    static std::string objectId(std::string_view mac);
    static std::string discovery(std::string_view mac) {
        return "homeassistant/binary_sensor/" + objectId(mac) + "/config";
    }
};

} // namespace nw::bridge
