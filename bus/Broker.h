#pragma once
// The keys that name a broker and how to log in to it, shared by every
// section of nodewarden.ini that opens a connection ([mqtt] for the bridge,
// [sites] for the sites window): one reader and one set of checks, so the
// same value or file gets the same verdict in either section.
//
//   url            mqtt://host[:port] or mqtts://host[:port]; empty or absent: off
//   username       user name at the broker
//   password_file  a file holding the password; refused when group or others
//                  may read it, so the secret never sits in the INI
//   ca_file        mqtts: the broker is verified against it (the system store
//                  when empty)
//   cert_file      mqtts: client certificate for brokers that ask for one
//   key_file       its private key; refused like the password file
//   client_id      where the section offers it
//
// A relative file name is taken in the data folder (beside the INI).
// Verdicts are (key, why): each section words its own log line around them.
//
// Thread rules: none (pure functions and a value type); LoadBrokerFiles
// reads files.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nw::bus {

inline constexpr const char *kIniFile = "nodewarden.ini";

struct BrokerConfig {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string clientId;
    // Whether client_id was written in the file (else the program's default).
    bool clientIdGiven = false;
    std::string username;
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    int keepAliveS = 30;
    // Read from passwordFile; never written anywhere.
    std::string password;
    // The CA, certificate and key files' content as they were loaded: a
    // certificate renewed under the same name makes another configuration.
    std::uint64_t filesDigest = 0;

    // "mqtt://host:port", as the connection log line names the broker.
    std::string url() const;
    bool operator==(const BrokerConfig &) const = default;
};

// Why a value is refused, with the key it belongs to; empty key: sound.
struct Verdict {
    std::string key;
    std::string why;
    bool ok() const { return key.empty(); }
};

// Whether `key` (lower case) is a broker key; client_id counts only where
// the section offers it.
bool IsBrokerKey(std::string_view key, bool withClientId);

// Takes one broker key's value (control characters already refused). The
// url is only kept here; CheckBrokerKeys reads it.
Verdict TakeBrokerKey(std::string_view key, std::string_view value, BrokerConfig &out,
                      std::string &url);

// The checks once every key of the section is read: the url (when set), the
// files only mqtts uses, certificate and key together, a password with a
// user name.
Verdict CheckBrokerKeys(std::string_view url, BrokerConfig &out);

// Resolves password_file, ca_file, cert_file and key_file against `folder`
// ("" = the current folder) and checks them: the password is read, the
// certificate files must be readable, the key and the password file must be
// readable by their owner only.
Verdict LoadBrokerFiles(const std::string &folder, BrokerConfig &config);

// A private file's permissions: "" when only its owner may read it, else
// why not (missing, not a file, or readable by group or others).
std::string CheckPrivateFile(const std::string &path);

// A digest of the files' names and content (a missing file counts as
// empty).
std::uint64_t FilesDigest(std::initializer_list<std::string> paths);

// Reads the password file: "" and the password, or why it is refused.
std::string ReadPasswordFile(const std::string &path, std::string &password);

} // namespace nw::bus
