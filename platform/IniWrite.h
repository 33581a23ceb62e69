#pragma once
// Writing nodewarden.ini back as its settings dialogs do: one section's keys
// set or removed, everything else of the file (other sections, comments,
// blank lines, line endings) left as it was; and a file replaced whole, so
// a crash or a full disk leaves the old file, never half of a new one.
//
// Thread rules: none; ReplaceFileWhole writes files.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace nw {

// Keys in lower case, each with its new value (nullopt: removed).
using IniWanted = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The file with the keys of `wanted` set in [section] (matched as the readers
// match it: blanks and ASCII case do not matter). Each key takes the place of
// its first line; further lines of it go; keys the file did not have are
// added at the end of the first such section, or in a new section at the end.
std::string ComposeIniSection(const std::string &text, std::string_view section,
                              const IniWanted &wanted);

// Replaces `path` whole: a new file beside it (created exclusively, given
// `mode` before any byte is written), synced, then renamed over the old
// one. "" or the reason it failed; the old file is untouched on failure.
std::string ReplaceFileWhole(const std::string &path, const std::string &content, mode_t mode);

} // namespace nw
