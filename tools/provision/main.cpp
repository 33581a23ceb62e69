// nwprovision: creates a new, empty registry file for the console, with its
// tables, the serial settings row and, on request, a few demo groups and
// devices. It never touches an existing file.
//
// The file is built under a temporary name in the target folder and moved
// into place with a no-replace rename at the end, so a half-made registry
// never carries the real name and a file that appears meanwhile is not
// overwritten.

#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    R"(usage: nwprovision [--port COMn] [--baud N] [--format 8N1] [--interval MIN] [--demo] FILE

Creates the registry file FILE (the console looks for Nodeward.mdb in its
working folder) with the tables GroupInfo, DeviceInfo and TransSet and one
serial settings row. An existing FILE is never overwritten.

  --port COMn        serial port (default COM1)
  --baud N           baud rate (default 115200)
  --format 8N1       byte size 7 or 8, parity N, O or E, one stop bit (default 8N1)
  --interval MIN     minutes between sweeps of all devices, 10 to 9999999 (default 10)
  --demo             add three groups and eight devices; their MACs are the first
                     ones the coordinator simulator reports with its default seed
)";

struct Options {
    nw::sql::TransSettings settings{"COM1", "115200", "8N1", 10};
    bool demo = false;
    std::string file;
};

// The first devices of the simulator's default network (seed 1): the demo
// console then shows them by name; the rest of the network turns up as
// "未知" when it reports.
struct DemoDevice {
    const char *ieee;
    const char *name;
    const char *netAddr;
    const char *group;
};
constexpr const char *kDemoGroups[] = {"一号楼", "二号楼", "仓库"};
constexpr DemoDevice kDemoDevices[] = {
    {"00124BEC89025CC1", "协调器", "0", "一号楼"},
    {"00124BA1658EEC67", "温湿度传感器1", "44298", "一号楼"},
    {"00124BD8D101B5B9", "路由器A", "6415", "一号楼"},
    {"00124B0F12278575", "温湿度传感器2", "10110", "二号楼"},
    {"00124B7701564F61", "照明控制器", "56612", "二号楼"},
    {"00124B3773EF6508", "路由器B", "22772", "二号楼"},
    {"00124BD690D7A28A", "烟雾报警器", "53834", "仓库"},
    {"00124BA6B7FD0B63", "门磁", "18801", "仓库"},
};

bool AllDigits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<long long> Number(const std::string &s, long long lo, long long hi) {
    if (!AllDigits(s) || s.size() > 12)
        return std::nullopt;
    long long v = std::stoll(s);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// An error text, or "" when the options are good.
std::string Parse(int argc, char **argv, Options &o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0) {
            auto eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
        }
        auto take = [&](std::string &out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        if (a == "--demo" && !inlineValue) {
            o.demo = true;
        } else if (a == "--port") {
            if (!take(value))
                return "--port needs a value such as COM3";
            std::string upper = value;
            for (char &c : upper)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0 || upper[3] == '0' ||
                !Number(upper.substr(3), 1, 999))
                return "--port " + value + ": expected COM and a port number from 1 to 999";
            o.settings.COMNumb = upper;
        } else if (a == "--baud") {
            if (!take(value))
                return "--baud needs a value such as 115200";
            if (value[0] == '0' || !Number(value, 50, 4000000))
                return "--baud " + value + ": expected a baud rate from 50 to 4000000";
            o.settings.Baudrate = value;
        } else if (a == "--format") {
            if (!take(value))
                return "--format needs a value such as 8N1";
            if (value.size() != 3 || (value[0] != '7' && value[0] != '8') ||
                std::strchr("NOE", value[1]) == nullptr || value[1] == '\0' || value[2] != '1')
                return "--format " + value +
                       ": expected byte size 7 or 8, parity N, O or E and 1 stop bit, e.g. 8N1";
            o.settings.Databit = value;
        } else if (a == "--interval") {
            if (!take(value))
                return "--interval needs a number of minutes";
            auto v = Number(value, 10, 9999999);
            if (!v)
                return "--interval " + value + ": expected minutes from 10 to 9999999";
            o.settings.QueryInterval = static_cast<std::int32_t>(*v);
        } else if (a == "--help" || a == "-h") {
            return "help";
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + args[i];
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return "one FILE only (" + o.file + ", " + a + ")";
        }
    }
    if (o.file.empty())
        return "FILE is missing";
    return {};
}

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

std::string Build(const std::string &path, const Options &o) {
    nw::CDbConnection db;
    // The placeholder mkstemp made holds no bytes; it becomes the database.
    if (nw::sql::CreateRegistry(db, path) != 0)
        return db.LastError();
    if (nw::sql::UpdateTransSet(db, o.settings) != 1)
        return "serial settings row: " + db.LastError();
    if (o.demo) {
        if (db.BeginTrans() < 0)
            return db.LastError();
        for (const char *g : kDemoGroups)
            if (nw::sql::InsertGroup(db, g) != 1)
                return "demo group: " + db.LastError();
        for (const DemoDevice &d : kDemoDevices)
            if (nw::sql::InsertDevice(db, d.ieee, d.name, d.netAddr, d.group) != 1)
                return "demo device: " + db.LastError();
        if (db.CommitTrans() != 0)
            return db.LastError();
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

int Fail(const std::string &msg) {
    std::fprintf(stderr, "nwprovision: %s\n", msg.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    std::string err = Parse(argc, argv, o);
    if (err == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!err.empty()) {
        std::fprintf(stderr, "nwprovision: %s\n\n%s", err.c_str(), kUsage);
        return 2;
    }

    const std::string &file = o.file;
    if (Exists(file))
        return Fail(file + " already exists; it is left as it is (remove it or name a new file)");
    // A journal or log left by an earlier file of this name would be played
    // into the new registry when the console opens it.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        if (Exists(file + suffix))
            return Fail(file + suffix +
                        " is left from an earlier registry; remove it or name a new file");

    fs::path target(file);
    std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return Fail("no folder " + dir);

    std::string pattern = (fs::path(dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return Fail("cannot create a file in " + dir + ": " + std::strerror(errno));
    TempRegistry temp(name.data());
    // mkstemp makes the file private; a registry gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    ::close(fd);

    err = Build(temp.path(), o);
    if (!err.empty())
        return Fail("cannot build the registry: " + err);

    if (!MoveNoReplace(temp.path(), file)) {
        if (errno == EEXIST)
            return Fail(file + " appeared meanwhile; it is left as it is");
        return Fail("cannot create " + file + ": " + std::strerror(errno));
    }
    SyncFolder(dir);

    std::printf("nwprovision: created %s (%s, %s baud, %s, sweep every %d min%s)\n", file.c_str(),
                o.settings.COMNumb.c_str(), o.settings.Baudrate.c_str(), o.settings.Databit.c_str(),
                o.settings.QueryInterval, o.demo ? ", 3 demo groups, 8 demo devices" : "");
    return 0;
}
