#pragma once
// The rules of the message bus settings dialog ("消息总线设置"), without
// widgets: what it shows of the [mqtt] section of nodewarden.ini, how OK
// checks the typed values (by the very rules the bridge reads the file
// with) and writes them back.
//
// The file keeps everything else it holds: other sections, comments and
// blank lines stay as they are; only the keys the dialog edits change. A
// typed password never reaches the INI: it goes to the password file
// (created 0600 before a byte of it is written), and the INI names that
// file. An empty password box leaves the password file alone. A key file
// that group or others may read is refused by name, as the bridge would
// refuse it. Both files
// are replaced whole (a temporary file renamed over the old one), so a
// crash or a full disk leaves the old file, never half of a new one.
//
// Thread rules: any one thread; reads and writes files.

#include "bus/BrokerForm.h"

#include <string>

namespace nw {

namespace bridgeform {
inline constexpr const char *kCaption = "消息总线设置";
inline constexpr const char *kHintCaption = "提示";
// Where a typed password goes when the INI names no password file.
inline constexpr const char *kDefaultPasswordFile = "nodewarden.pass";
} // namespace bridgeform

class BridgeForm {
public:
    // The dialog's fields. Empty text fields leave their key out of the
    // file (the bridge's default applies); the password is never loaded.
    // The broker's fields (bus::BrokerFields) and the bridge's own.
    struct Fields : bus::BrokerFields {
        std::string baseTopic;
        std::string clientId;
        std::string siteName;        // "" = the host name
        std::string discoveryPrefix; // "" = homeassistant
        std::string statusTopic;     // "" = <discovery prefix>/status
        std::string alivePeriod;     // seconds as typed; "" = the bridge's default
        bool discovery = true;
        bool commands = false;
    };

    struct Result {
        bool saved = false;
        // When not saved: the key at fault ("" for a file that could not be
        // written) and the message for the operator, which names it.
        std::string key;
        std::string message;
    };

    // folder: where nodewarden.ini is ("" = the current folder).
    explicit BridgeForm(std::string folder = {});

    // What the file says now (the defaults where it says nothing). The
    // password field stays empty; hasPassword() tells whether one is kept.
    Fields Load() const;
    bool hasPassword() const;

    // Checks the fields as the bridge will read them; writes the password
    // file (when a password was typed) and then the INI. Nothing is written
    // when a check fails.
    Result Save(const Fields &fields);

    std::string iniPath() const;
    // The password file the INI names (or would name), as a path.
    std::string passwordPath() const;

private:
    std::string readIni() const;

    std::string m_folder;
};

} // namespace nw
