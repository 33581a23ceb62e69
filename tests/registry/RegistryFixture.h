#pragma once
// Registries for the registry suite: files made from the schema in a temp
// folder, another process holding the file, a check run as a user who may
// not write it.

#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace regtest {

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string Schema() { return nw::sql::SchemaText(); }

// A registry file at `path` with the schema's tables and settings row,
// made the way nwprovision makes one (without its options).
inline void MakeRegistryFile(const std::string &path) {
    nw::CDbConnection db;
    ASSERT_EQ(nw::sql::CreateRegistry(db, path), 0) << db.LastError();
}

// Runs `check` in a child process and hands back what it returns ("" for
// success). With `asOtherUser` the child first becomes the unprivileged user
// "nobody" when the suite runs as root, for whom file modes do not count.
std::string RunInChild(const std::function<std::string()> &check, bool asOtherUser);

// Another process holding the file: "begin immediate" takes the write lock
// (the file stays readable in write-ahead-log form), "begin exclusive" on a
// rollback-journal file keeps out readers too. The lock is held until the
// holder is destroyed.
class LockHolder {
public:
    LockHolder(const std::string &path, const char *beginStatement);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool locked() const { return m_locked; }

private:
    int m_pid = -1;
    int m_release = -1; // write end: closing it lets the holder go
    bool m_locked = false;
};

} // namespace regtest
