#pragma once
// Where the console works. Started from a terminal it opens Nodeward.mdb in
// the current folder, as it always has. Started from the desktop there is no
// meaningful current folder: the desktop entry passes --user-data, and the
// console works in the per-user data folder, $XDG_DATA_HOME/nodewarden
// (~/.local/share/nodewarden when the variable is unset or not absolute),
// made when missing and given a new registry (no groups, no devices, COM1)
// when it holds none.
//
// Thread rules: start-up only, before the window opens.

#include "registry/Statements.h"

#include <string>

namespace nw::datafolder {

inline constexpr const char *kUserDataOption = "--user-data";

// The per-user data folder for these environment values (either may be
// null); empty when neither gives an absolute path.
std::string UserDataFolder(const char *xdgDataHome, const char *home);

// Makes `folder` when missing (new folders private, as the XDG rules ask)
// and a registry with `settings` in it when it holds none; an existing
// registry is left as it is. "" or a text naming the cause.
std::string PrepareUserDataFolder(const std::string &folder, const sql::TransSettings &settings);

// The per-user folder of this process's environment, prepared and made the
// current folder. "" or a text for the operator naming the folder and the
// cause.
std::string EnterUserDataFolder();

} // namespace nw::datafolder
