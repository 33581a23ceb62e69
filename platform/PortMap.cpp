#include "platform/PortMap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nw {

namespace {

constexpr int kMaxPort = 1024;

struct Family {
    const char *prefix;
    int firstPort;
};
// Each family gets 32 numbers, so the ranges never overlap.
constexpr Family kFamilies[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
constexpr int kPerFamily = 32;

// Links of the ports folder by number; of two names for one number (com5,
// COM5) the first in name order counts, so the choice does not depend on the
// order the folder lists them in.
std::map<int, fs::path> links(const std::string &dir) {
    std::map<int, fs::path> found;
    std::error_code ec;
    if (dir.empty())
        return found;
    std::vector<fs::path> entries;
    for (const auto &e : fs::directory_iterator(dir, ec))
        entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const auto &p : entries)
        if (int n = PortMap::linkNumber(p.filename().string()))
            found.emplace(n, p);
    return found;
}

std::optional<std::string> readLine(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// What sysfs tells of a tty: a USB product name found on the way up from its
// device, else the name of its driver.
std::string describe(const fs::path &ttyDir) {
    std::error_code ec;
    fs::path dev = fs::canonical(ttyDir / "device", ec);
    if (ec)
        return {};
    fs::path p = dev;
    for (int up = 0; up < 4 && !p.empty() && p != p.root_path(); ++up, p = p.parent_path())
        if (auto product = readLine(p / "product"); product && !product->empty())
            return *product;
    fs::path driver = fs::read_symlink(dev / "driver", ec);
    return ec ? std::string() : driver.filename().string();
}

// A tty the kernel lists is a port only with a device behind it; the 8250
// driver also lists placeholder ttyS lines whose type is 0 (no UART).
bool present(const fs::path &ttyDir, bool isUart) {
    std::error_code ec;
    if (!fs::exists(ttyDir / "device", ec))
        return false;
    if (isUart) {
        auto type = readLine(ttyDir / "type");
        if (type && *type == "0")
            return false;
    }
    return true;
}

std::string comName(int n) {
    return "COM" + std::to_string(n);
}

} // namespace

PortMap::PortMap() : PortMap(Roots{defaultPortsDir()}) {}

PortMap::PortMap(Roots roots) : m_roots(std::move(roots)) {}

std::string PortMap::defaultPortsDir() {
    if (const char *env = std::getenv("NODEWARDEN_PORTS"); env && *env)
        return env;
    std::string home;
    if (const char *h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty())
        return {};
    return (fs::path(home) / ".config" / "nodewarden" / "ports").string();
}

std::optional<std::string> PortMap::pathFor(int number) const {
    if (number < 1 || number > kMaxPort)
        return std::nullopt;
    auto ls = links(m_roots.portsDir);
    if (auto it = ls.find(number); it != ls.end())
        return it->second.string();
    for (const auto &f : kFamilies) {
        int k = number - f.firstPort;
        if (k < 0 || k >= kPerFamily)
            continue;
        fs::path dev = fs::path(m_roots.devDir) / (f.prefix + std::to_string(k));
        std::error_code ec;
        if (fs::exists(dev, ec))
            return dev.string();
    }
    return std::nullopt;
}

std::optional<std::string> PortMap::presentDeviceFor(int number) const {
    auto path = pathFor(number);
    if (!path)
        return std::nullopt;
    std::error_code ec;
    fs::path device = fs::canonical(*path, ec);
    if (ec)
        return std::nullopt;
    return device.string();
}

// "com<n>" in any case, n without sign or leading junk.
int PortMap::linkNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 7)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != "com"[i])
            return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= kMaxPort ? n : 0;
}

// A family prefix and one or two digits.
int PortMap::ttyNumber(std::string_view name) {
    for (const auto &f : kFamilies) {
        const std::string_view prefix = f.prefix;
        if (!name.starts_with(prefix) || name.size() == prefix.size() ||
            name.size() > prefix.size() + 2)
            continue;
        int k = 0;
        for (char c : name.substr(prefix.size())) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return 0;
            k = k * 10 + (c - '0');
        }
        return k < kPerFamily ? f.firstPort + k : 0;
    }
    return 0;
}

std::vector<PortInfo> PortMap::list() const {
    std::vector<PortInfo> out;
    std::error_code ec;
    auto ls = links(m_roots.portsDir);
    for (const auto &[n, link] : ls) {
        if (!fs::exists(link, ec)) // dangling: the device behind it is gone
            continue;
        std::string target;
        if (fs::is_symlink(link, ec))
            target = fs::canonical(link, ec).string();
        out.push_back({n, comName(n), link.string(), target});
    }
    std::vector<PortInfo> system;
    for (const auto &e : fs::directory_iterator(m_roots.sysClassTty, ec)) {
        const std::string name = e.path().filename().string();
        const int n = ttyNumber(name);
        if (n == 0 || ls.count(n))
            continue;
        fs::path dev = fs::path(m_roots.devDir) / name;
        if (!present(e.path(), name.starts_with("ttyS")) || !fs::exists(dev, ec))
            continue;
        system.push_back({n, comName(n), dev.string(), describe(e.path())});
    }
    std::sort(system.begin(), system.end(),
              [](const PortInfo &a, const PortInfo &b) { return a.number < b.number; });
    out.insert(out.end(), system.begin(), system.end());
    return out;
}

} // namespace nw
