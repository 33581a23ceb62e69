#include "console/DataFolder.h"

#include "platform/Translate.h"
#include "registry/Provision.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nw::datafolder {

namespace {

namespace fs = std::filesystem;

bool Absolute(const char *path) {
    return path && path[0] == '/';
}

// The home folder when $HOME is unset: the account's own.
std::string AccountHome() {
    std::vector<char> buf(4096);
    passwd p{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &p, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    return found->pw_dir ? found->pw_dir : "";
}

// mkdir -p with mode 0700 for each folder it makes; "" or the cause.
std::string MakeFolders(const fs::path &folder) {
    fs::path made;
    for (const fs::path &part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        return made.string() + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder.string() + ": " + std::strerror(ENOTDIR);
    return {};
}

} // namespace

std::string UserDataFolder(const char *xdgDataHome, const char *home) {
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (Absolute(xdgDataHome))
        return (fs::path(xdgDataHome) / "nodewarden").string();
    if (Absolute(home))
        return (fs::path(home) / ".local" / "share" / "nodewarden").string();
    return {};
}

std::string PrepareUserDataFolder(const std::string &folder, const sql::TransSettings &settings) {
    if (std::string err = MakeFolders(folder); !err.empty())
        return err;
    const std::string registry = (fs::path(folder) / sql::kRegistryFile).string();
    struct stat st {};
    if (::lstat(registry.c_str(), &st) == 0)
        return {};
    return sql::ProvisionRegistry(registry, settings);
}

std::string EnterUserDataFolder() {
    const char *home = std::getenv("HOME");
    const std::string account = Absolute(home) ? std::string() : AccountHome();
    const std::string folder =
        UserDataFolder(std::getenv("XDG_DATA_HOME"), Absolute(home) ? home : account.c_str());
    if (folder.empty())
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "找不到用户数据目录: 没有设置HOME"));
    std::string err = PrepareUserDataFolder(folder, sql::DefaultTransSettings());
    if (err.empty() && ::chdir(folder.c_str()) != 0)
        err = std::strerror(errno);
    return err.empty() ? std::string()
                       : FormatText(NW_TRANSLATE_NOOP("Nodewarden", "无法使用用户数据目录%1: %2"),
                                    {folder, err});
}

} // namespace nw::datafolder
