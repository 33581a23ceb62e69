#pragma once
// The gateway's texts in the operator's language: the console's English
// catalogue (nodewarden_en.qm), read with QtCore's QTranslator, which needs
// no application object to look a text up. Once installed, core's lookup
// translates every marked text the gateway writes: its log lines, and the
// names the bridge gives Home Assistant.
//
// Built without Qt, there is no catalogue and the gateway speaks Chinese.
//
// Thread rules: InstallCatalogue once in main, before any other thread
// runs; the lookup it installs may then be called from any thread.

#include <string>
#include <vector>

namespace nw::gateway {

// Beside the program, the folder above it (the build tree), then the
// installed share folder.
std::vector<std::string> CatalogueFolders();

// Loads nodewarden_<lang>.qm from the first of `folders` that has it and
// installs it as core's lookup; false when none was found.
bool InstallCatalogue(const std::string &lang, const std::vector<std::string> &folders);

} // namespace nw::gateway
