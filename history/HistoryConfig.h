#pragma once
// Where the history lives and how long it is kept: nodewarden-history.db and
// nodewarden.ini beside the registry file; `keep_days` in the ini's
// [history] section (whole days, 1 to 36500). Section and key names are read
// as every section of the file is (see platform/Ini.h); a value that is not
// a sane number, and a key the section does not know, cost one log line each
// naming the key and what is used instead (for keep_days: the default, 90).
//
// Thread rules: none (plain functions).

#include <functional>
#include <string>
#include <string_view>

namespace nw::history {

inline constexpr const char *kIniName = "nodewarden.ini";

// The file named `name` in the folder of `registryFile` ("Nodeward.mdb"
// alone: the current folder).
std::string BesideRegistry(const std::string &registryFile, const std::string &name);

using IniLog = std::function<void(std::string_view)>;

// keep_days from the ini text; the default when absent or not a sane number.
int KeepDaysFromIni(const std::string &iniText, const IniLog &log = {});
// The same, read from a file; the default when it cannot be read (a missing
// file is no error: the defaults hold).
int ReadKeepDays(const std::string &iniPath, const IniLog &log = {});

} // namespace nw::history
