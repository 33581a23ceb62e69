#pragma once
// Shared by the benchmark programs.

#include <cstdio>
#include <string>

namespace nwbench {

// The i-th of a spread of distinct 16-digit MACs with the usual vendor prefix.
inline std::string Mac(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "00124B%010X", static_cast<unsigned>(i) * 2654435761u);
    return buf;
}

} // namespace nwbench
