/*
 * Forks child processes for the registry tests and talks to them over pipes. RunInChild sends the
 * text of a check back, with "ok" standing for an empty result, and waits for the child to end.
 * The child of LockHolder opens the file, takes a lock, reports one byte and then blocks on a
 * second pipe until the destructor closes it, whereupon it rolls back and exits.
 */
#include "registry/RegistryFixture.h"

#include <sqlite3.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace regtest {

namespace {

void WriteAll(int fd, const std::string &s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n <= 0)
            return;
        off += static_cast<std::size_t>(n);
    }
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

} // namespace

std::string RunInChild(const std::function<std::string()> &check, bool asOtherUser) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (asOtherUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            result = "cannot become nobody";
        else
            result = check();
        WriteAll(fds[1], result.empty() ? std::string("ok") : result);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Read before waitpid: a result larger than the pipe would otherwise leave the child blocked
    // in write and the parent waiting for it.
    std::string result = ReadAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "child died: " + result;
    return result == "ok" ? std::string() : result;
}

LockHolder::LockHolder(const std::string &path, const char *beginStatement) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        sqlite3 *db = nullptr;
        char answer = 'n';
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, beginStatement, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "update TransSet set TranStyle=TranStyle", nullptr, nullptr,
                         nullptr) == SQLITE_OK)
            answer = 'y';
        (void)::write(ready[1], &answer, 1);
        char c;
        // No byte is ever sent; read returns 0 once the parent closes its end, and that ends the
        // loop.
        while (::read(release[0], &c, 1) > 0) {
        }
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_pid = pid;
    m_release = release[1];
    char answer = 'n';
    if (pid > 0 && ::read(ready[0], &answer, 1) == 1)
        m_locked = answer == 'y';
    ::close(ready[0]);
}

LockHolder::~LockHolder() {
    // Close before waiting, or the child would wait for the pipe and this process for the child.
    if (m_release >= 0)
        ::close(m_release);
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

} // namespace regtest
