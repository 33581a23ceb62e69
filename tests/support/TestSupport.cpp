/*
 * Sets up and takes down what a test needs from the system: folders, a working directory, another
 * identity and TLS files. The two classes act in their constructors and undo it in their
 * destructors, which use error codes because an exception leaving a destructor ends the program.
 * RunAsNobody and MakeTlsFiles report failure through their return value.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nwtest {

std::int64_t SystemMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate =
            base / ("nwtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // A name that already exists gives false, for instance a folder left by an earlier process
        // with the same pid; the next turn then tries the next counter value.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedCwd::ScopedCwd(const std::filesystem::path &dir) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
}

std::string RunAsNobody(const std::function<std::string()> &check) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        // The user id goes last: once setuid has given up root, the process may no longer change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            result = "cannot become nobody";
        else
            result = check();
        for (std::size_t off = 0; off < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + off, result.size() - off);
            if (n <= 0)
                break;
            off += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // End of file comes only when every write end is closed, the parent's own included. Reading
    // must precede waitpid: a result larger than the pipe's buffer would block the child's write,
    // and both would wait for each other.
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "child died: " + result;
    return result;
}

bool MakeTlsFiles(const std::filesystem::path &dir) {
    // The steps are chained with &&, so the first failure decides the exit status. The file ext
    // puts the IP address into the server certificate only.
    const std::string script =
        "cd '" + dir.string() +
        "' && (printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
        "server.pem -days 2 -extfile ext && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key "
        "-out client.csr -subj /CN=desk && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
        "client.pem -days 2 && chmod 600 client.key server.key) >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
}

} // namespace nwtest
