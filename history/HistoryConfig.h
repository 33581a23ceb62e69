#pragma once
// Where the history lives and how long it is kept: nodewarden-history.db and
// nodewarden.ini beside the registry file; `keep_days` in the ini's
// [history] section (whole days, 1 to 36500; anything else keeps the
// default of 90).
//
// Thread rules: none (plain functions).

#include <string>

namespace nw::history {

inline constexpr const char *kIniName = "nodewarden.ini";

// The file named `name` in the folder of `registryFile` ("Nodeward.mdb"
// alone: the current folder).
std::string BesideRegistry(const std::string &registryFile, const std::string &name);

// keep_days from the ini text; the default when absent or not a sane number.
int KeepDaysFromIni(const std::string &iniText);
// The same, read from a file; the default when it cannot be read.
int ReadKeepDays(const std::string &iniPath);

} // namespace nw::history
