#pragma once
// Making a new registry file: its tables and its one serial settings row,
// built under a temporary name in the target folder and moved into place
// with a no-replace rename at the end, so a half-made registry never carries
// the real name and a file that appears meanwhile is not overwritten. The
// provisioning tool and the console's per-user folder both make theirs here.

#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <functional>
#include <string>

namespace nw::sql {

// The settings of a new registry: COM1, 115200 baud, 8N1, a sweep every ten
// minutes.
TransSettings DefaultTransSettings();

// Creates `file` with the tables and `settings`; `fill`, when given, adds
// rows on the open file and returns "" or what went wrong. An existing file,
// or a journal or log left beside the name, is refused and left as it is.
// Returns "" on success, else a text naming the cause.
std::string ProvisionRegistry(const std::string &file, const TransSettings &settings,
                              const std::function<std::string(CDbConnection &)> &fill = {});

} // namespace nw::sql
