#pragma once
// One message as it travels on the bus: what the writer queues and what a
// connection reads back.
//
// Thread rules: none (a value type).

#include <cstdint>
#include <string>
#include <vector>

namespace nw::bus {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
    // MQTT 5's message expiry (seconds; 0: none), where the connection speaks
    // MQTT 5: a broker then drops the message once it has held it that long.
    std::uint32_t expiryS = 0;
    // For this connection only (MqttClient::publishNow).
    bool onlyNow = false;
    bool operator==(const Message &) const = default;
};
using Messages = std::vector<Message>;

} // namespace nw::bus
