#pragma once
// The rules of the dialog "站点设置": the [sites] section of nodewarden.ini,
// checked on OK by the very rules the sites client reads it with, written
// back the way the message bus settings are (the file keeps everything
// else; a typed password goes to its own file, created 0600, never into
// the INI; an empty password box keeps the kept one; both files replaced
// whole).
//
// Thread rules: any one thread; reads and writes files.

#include "bus/BrokerForm.h"

#include <string>

namespace nw::sites {

inline constexpr const char *kFormCaption = "站点设置";
inline constexpr const char *kDefaultPasswordFile = "nodewarden-sites.pass";

class SitesForm {
public:
    // The broker's fields (bus::BrokerFields) and the topic filters.
    struct Fields : bus::BrokerFields {
        std::string topics;
    };
    struct Result {
        bool saved = false;
        std::string key;
        std::string message;
    };

    explicit SitesForm(std::string folder = {});
    Fields Load() const;
    bool hasPassword() const;
    Result Save(const Fields &fields);
    std::string iniPath() const;

private:
    std::string readIni() const;
    std::string m_folder;
};

} // namespace nw::sites
