#pragma once
// The bridge's settings: section [mqtt] of nodewarden.ini in the folder the
// console works in, beside Nodeward.mdb. The registry holds none of them.
//
//   url            mqtt://host[:port] or mqtts://host[:port]; empty or absent: off
//   base_topic     first levels of every topic (default "nodewarden")
//   client_id      default "nodewarden-" + host name
//   username       user name at the broker
//   password_file  a file holding the password; refused when group or others
//                  may read it, so the secret never sits in the INI
//   ca_file        mqtts: the broker is verified against it (the system store
//                  when empty)
//   discovery      Home Assistant discovery (default true)
//   commands       accept send requests (default false)
//
// A bad value leaves the bridge off with one log line naming the key; the
// console works as before.
//
// Thread rules: none (pure functions and a value type); LoadBridgeConfig
// reads files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nw::bridge {

inline constexpr const char *kIniFile = "nodewarden.ini";
inline constexpr const char *kSection = "mqtt";

struct BridgeConfig {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string baseTopic = "nodewarden";
    std::string clientId;
    std::string username;
    std::string passwordFile;
    std::string caFile;
    bool discovery = true;
    bool commands = false;
    // Read from passwordFile; never written anywhere.
    std::string password;

    // "mqtt://host:port", as the connection log line names the broker.
    std::string url() const;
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
// default client id.
ParseResult ParseBridgeConfig(std::string_view iniText, std::string_view hostName);

// Reads the password file: "" and the password, or the log line refusing it
// (missing, unreadable, or readable by group or others).
std::string ReadPasswordFile(const std::string &path, std::string &password);

// Reads nodewarden.ini from `folder` ("" = the current folder), the password
// file and the CA file's presence. nullopt when the bridge stays off; `log`
// gets the one line that says why, if a value was bad.
std::optional<BridgeConfig> LoadBridgeConfig(const std::string &folder,
                                             const std::function<void(const std::string &)> &log);

// The text of the one log line about a bad key.
std::string BadValueLog(std::string_view key, std::string_view why);

} // namespace nw::bridge
