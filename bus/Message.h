#pragma once
// One message as it travels on the bus: what the writer queues and what a
// connection reads back.
//
// Thread rules: none (a value type).

#include <string>
#include <vector>

namespace nw::bus {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
    bool operator==(const Message &) const = default;
};
using Messages = std::vector<Message>;

} // namespace nw::bus
