#pragma once
// The sites window's settings: section [sites] of nodewarden.ini, beside
// [mqtt]. It may name the same broker as the bridge or another one.
//
//   url            mqtt://host[:port] or mqtts://host[:port]; empty or absent: off
//   username, password_file, ca_file, cert_file, key_file
//                  as in [mqtt], by the very same rules (bus/Broker.h): files
//                  in the data folder unless the path is absolute, a key or
//                  password file others may read is refused
//   topics         topic filters under which sites are found, separated by
//                  commas (default "nodewarden, nodewarden/+": the default
//                  base topic and the sites under it): each matching level
//                  that has <base>/bridge/state is a site; '+' stands for one
//                  whole level, '#' is refused (a site's base topic may be
//                  listed exactly instead)
//   alert_hold     seconds a site's state has to hold before it is an alert
//                  (default 10, 0 to 3600): a state that flaps back sooner
//                  is never told
//
// The connection has a client id of its own ("nodewarden-sites-<host>-<pid>"),
// so it never takes the bridge's place at the broker.
//
// Thread rules: none (pure functions and a value type); LoadSitesConfig
// reads files.

#include "bus/Broker.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nw::sites {

inline constexpr const char *kSection = "sites";
inline constexpr const char *kDefaultTopics = "nodewarden, nodewarden/+";
inline constexpr std::size_t kMaxFilters = 32;
inline constexpr int kDefaultAlertHoldS = 10;
inline constexpr int kMaxAlertHoldS = 3600;

struct SitesConfig {
    bus::BrokerConfig broker; // url, login and files
    std::vector<std::string> topics;
    int alertHoldS = kDefaultAlertHoldS;
};

struct SitesParse {
    std::optional<SitesConfig> config;
    std::string error; // the one log line when a value is bad
    std::string badKey;
    std::string badWhy;
};

// "" when `filter` can name sites, else why not.
std::string CheckSitesFilter(std::string_view filter);
// The filters of a `topics` value; empty when one is bad (`why` says which).
std::vector<std::string> SplitTopics(std::string_view value, std::string &why);

// Parses the [sites] section of the INI text (other sections are ignored).
SitesParse ParseSitesConfig(std::string_view iniText, std::string_view clientId);

// The one log line about a bad key of [sites].
std::string SitesBadValueLog(std::string_view key, std::string_view why);

// Reads nodewarden.ini from `folder` ("" = the current folder) with its
// password and certificate files. nullopt when following sites is off; `log`
// gets the one line that says why, if a value was bad.
std::optional<SitesConfig> LoadSitesConfig(const std::string &folder,
                                           const std::function<void(const std::string &)> &log);

// "nodewarden-sites-<host>-<pid>".
std::string SitesClientId();

} // namespace nw::sites
