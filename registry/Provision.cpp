#include "registry/Provision.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nw::sql {

namespace {

namespace fs = std::filesystem;

// The temporary file and the engine's side files next to it, removed unless
// the registry was moved into place.
class TempRegistry {
public:
    explicit TempRegistry(std::string path) : m_path(std::move(path)) {}
    ~TempRegistry() {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink((m_path + suffix).c_str());
    }
    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Build(const std::string &path, const TransSettings &settings,
                  const std::function<std::string(CDbConnection &)> &fill) {
    CDbConnection db;
    // The placeholder mkstemp made holds no bytes; it becomes the database.
    if (CreateRegistry(db, path) != 0)
        return "schema: " + db.LastError();
    if (UpdateTransSet(db, settings) != 1)
        return "serial settings row: " + db.LastError();
    if (fill) {
        if (std::string err = fill(db); !err.empty())
            return err;
    }
    db.Close();
    if (db.IsOpen())
        return "could not close " + path;
    // The last connection to close folds its write-ahead log into the file;
    // a log left behind would hold rows the renamed file lacks.
    if (Exists(path + "-wal"))
        return "write-ahead log left beside " + path;
    return {};
}

// Moves `from` to `to` unless `to` exists: true, or false with errno set.
bool MoveNoReplace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without the no-replace rename: a hard link refuses an
    // existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

void SyncFolder(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TransSettings DefaultTransSettings() {
    return {"COM1", "115200", "8N1", 10};
}

std::string ProvisionRegistry(const std::string &file, const TransSettings &settings,
                              const std::function<std::string(CDbConnection &)> &fill) {
    if (Exists(file))
        return file + " already exists; it is left as it is (remove it or name a new file)";
    // A journal or log left by an earlier file of this name would be played
    // into the new registry when the console opens it.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (Exists(file + suffix))
            return file + suffix +
                   " is left from an earlier registry; remove it or name a new file";

    fs::path target(file);
    std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return "no folder " + dir;

    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (fs::path(dir) / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return "cannot create a file in " + dir + ": " + std::strerror(errno);
    TempRegistry temp(name.data());
    // mkstemp makes the file private; a registry gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    ::close(fd);

    if (std::string err = Build(temp.path(), settings, fill); !err.empty())
        return "cannot build the registry: " + err;

    if (!MoveNoReplace(temp.path(), file)) {
        if (errno == EEXIST)
            return file + " appeared meanwhile; it is left as it is";
        return "cannot create " + file + ": " + std::strerror(errno);
    }
    SyncFolder(dir);
    return {};
}

} // namespace nw::sql
