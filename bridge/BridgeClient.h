#pragma once
// The bus connection as the bridge writes through it: a will and
// "online"/"offline" on <base>/bridge/state, the request topic (and Home
// Assistant's status when discovery is on) subscribed, and the read-back
// marker on <base>/bridge/readback.
//
// Thread rules: those of bus::MqttClient.

#include "bridge/BridgeConfig.h"
#include "bus/MqttClient.h"

namespace nw::bridge {

using bus::Backoff;
using bus::ConnectedLog;
using bus::ConnectFailedLog;
using bus::RefusedLog;

bus::MqttClient::Options WriterOptions(const BridgeConfig &config);

class BridgeClient : public bus::MqttClient {
public:
    BridgeClient(const BridgeConfig &config, Callbacks callbacks)
        : bus::MqttClient(config, std::move(callbacks), WriterOptions(config)) {}
};

} // namespace nw::bridge
