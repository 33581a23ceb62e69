#pragma once
// Shared by the benchmark programs.

#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace nwbench {

// The i-th of a spread of distinct 16-digit MACs with the usual vendor prefix.
inline std::string Mac(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "00124B%010X", static_cast<unsigned>(i) * 2654435761u);
    return buf;
}

// A new, empty registry file in a fresh folder under the system temp folder,
// with `db` open on it to fill it; the folder goes at the end. A benchmark
// that times the registry closes `db` once the file is filled.
class TempRegistry {
public:
    TempRegistry() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nwbench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        file = (m_dir / "Nodeward.mdb").string();
        if (nw::sql::CreateRegistry(db, file) != 0) {
            std::fprintf(stderr, "bench: no registry: %s\n", db.LastError().c_str());
            std::abort();
        }
    }
    ~TempRegistry() {
        db.Close();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;

    nw::CDbConnection db;
    std::string file;

private:
    std::filesystem::path m_dir;
};

} // namespace nwbench
