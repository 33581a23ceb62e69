#pragma once
// The bridge's settings: section [mqtt] of nodewarden.ini in the folder the
// console works in, beside Nodeward.mdb. The registry holds none of them.
//
//   url            mqtt://host[:port] or mqtts://host[:port]; empty or absent: off
//   base_topic     first levels of every topic (default "nodewarden"); valid
//                  UTF-8. Home Assistant's ids carry it, so two sites on one
//                  broker are apart there too
//   site_name      the site as people call it (default the host name): the
//                  bridge's own device in Home Assistant and bridge/info
//   client_id      default "nodewarden-<host>-<program>-<folder hash>": one per
//                  program and data folder, so the window and a gateway (or two
//                  gateways) on one host never knock each other off
//   username       user name at the broker
//   password_file  a file holding the password; refused when group or others
//                  may read it, so the secret never sits in the INI
//   ca_file        mqtts: the broker is verified against it (the system store
//                  when empty)
//   cert_file      mqtts: client certificate for brokers that ask for one
//   key_file       its private key; refused like the password file when group
//                  or others may read it
//   discovery      Home Assistant discovery (default true)
//   discovery_prefix  Home Assistant's discovery prefix (default "homeassistant")
//   status_topic   where Home Assistant says "online" when it starts (default
//                  <discovery_prefix>/status); discovery is sent again then
//   commands       accept send requests (default false)
//   alive_period   seconds between the bridge's heartbeats on <base>/bridge/alive
//                  (default 30, 1 to 3600); a reader takes a site not heard for
//                  three periods as out of contact
//
// A bad value leaves the bridge off with one log line naming the key; the
// console works as before.
//
// Thread rules: none (pure functions and a value type); LoadBridgeConfig
// reads files.

#include "bus/Broker.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nw::bridge {

using bus::kIniFile;
inline constexpr const char *kSection = "mqtt";
inline constexpr const char *kProgramWindow = "window";
inline constexpr const char *kProgramGateway = "gateway";
inline constexpr int kMinAlivePeriodS = 1;
inline constexpr int kMaxAlivePeriodS = 3600;

// The broker's keys (bus::BrokerConfig) and the bridge's own.
struct BridgeConfig : bus::BrokerConfig {
    std::string baseTopic = "nodewarden";
    std::string siteName;
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    std::string statusTopic; // "" = discoveryPrefix + "/status"
    bool commands = false;
    int alivePeriodS = 30;
    // Which program runs the bridge (kProgramWindow or kProgramGateway); not a
    // key of the file, the program says it.
    std::string program = kProgramWindow;

    bool operator==(const BridgeConfig &) const = default;
    std::string haStatusTopic() const {
        return statusTopic.empty() ? discoveryPrefix + "/status" : statusTopic;
    }
};

// What the [mqtt] section says, before any file is looked at.
struct ParseResult {
    // Set when the section turns the bridge on and every value is sound.
    std::optional<BridgeConfig> config;
    // One log line when a value is bad ("" when the bridge is simply off).
    std::string error;
    // The bad value's key and why it is refused, for a form to point at.
    std::string badKey;
    std::string badWhy;
};

// Parses the INI text (other sections are ignored). hostName fills the
// default site name and client id ("nodewarden-" + host name until
// LoadBridgeConfig knows the program and folder).
ParseResult ParseBridgeConfig(std::string_view iniText, std::string_view hostName);

// The default client id of `program` working in `folder` on `hostName`:
// the folder's absolute path, hashed, tells two data folders apart.
std::string DefaultClientId(std::string_view hostName, std::string_view program,
                            const std::string &folder);

// A private key file's permissions (bus::CheckPrivateFile): "" when only
// its owner may read it, else the [mqtt] log line refusing it.
std::string CheckPrivateFile(std::string_view key, const std::string &path);

// Reads nodewarden.ini from `folder` ("" = the current folder), the password
// file and the presence of the TLS files. nullopt when the bridge stays off;
// `log` gets the one line that says why, if a value was bad. `program` names
// the program running the bridge (its default client id, bridge/info).
std::optional<BridgeConfig> LoadBridgeConfig(const std::string &folder,
                                             const std::function<void(const std::string &)> &log,
                                             std::string_view program = kProgramWindow);

// The text of the one log line about a bad key.
std::string BadValueLog(std::string_view key, std::string_view why);

} // namespace nw::bridge
