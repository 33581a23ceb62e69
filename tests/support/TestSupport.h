#pragma once
// Small fixtures shared by the suites.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace nwtest {

// A fresh folder under the system temp dir, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }
    std::string file(const std::string &name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Changes the current folder for a scope (the console opens its registry by
// bare file name).
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path &dir);
    ~ScopedCwd();

private:
    std::filesystem::path m_old;
};

// The system's date, in milliseconds since the epoch (what a real loop's
// wall clock must agree with).
std::int64_t SystemMs();

// Runs `check` in a child process as user and group nobody, without
// supplementary groups; returns what it returned, or why it could not run.
// The caller must be root.
std::string RunAsNobody(const std::function<std::string()> &check);

// A test CA (ca.pem, ca.key), a server certificate for 127.0.0.1
// (server.pem, server.key) and a client certificate (client.pem,
// client.key), keys mode 0600, made in `dir` with the openssl command; false
// when it failed.
bool MakeTlsFiles(const std::filesystem::path &dir);

// How many times `what` stands in `text`, none overlapping.
inline int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace nwtest
