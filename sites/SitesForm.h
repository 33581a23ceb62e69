#pragma once
// The rules of the dialog "站点设置": the [sites] section of nodewarden.ini,
// checked on OK by the very rules the sites client reads it with, written
// back the way the message bus settings are (the file keeps everything
// else; a typed password goes to its own file, created 0600, never into
// the INI; an empty password box keeps the kept one; both files replaced
// whole).
//
// Thread rules: any one thread; reads and writes files.

#include <string>

namespace nw::sites {

inline constexpr const char *kFormCaption = "站点设置";
inline constexpr const char *kDefaultPasswordFile = "nodewarden-sites.pass";

class SitesForm {
public:
    struct Fields {
        std::string url;
        std::string topics;
        std::string username;
        std::string password;
        std::string caFile;
        std::string certFile;
        std::string keyFile;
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
