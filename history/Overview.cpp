#include "history/Overview.h"

#include "platform/Translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace nw::history {

std::int64_t RangeStart(Range range, std::int64_t nowMs) {
    switch (range) {
    case Range::Day:
        return nowMs - kDayMs;
    case Range::Week:
        return nowMs - 7 * kDayMs;
    case Range::Month:
        return nowMs - 30 * kDayMs;
    case Range::All:
        break;
    }
    return INT64_MIN;
}

std::vector<OverviewRow> OverviewRows(const HistoryStore &store,
                                      const std::vector<DeviceRecord> &registry,
                                      const std::string &group, std::int64_t fromMs) {
    std::vector<const DeviceRecord *> listed;
    listed.reserve(registry.size());
    for (const DeviceRecord &r : registry)
        if (group.empty() || r.strGroupName == group || r.strGroupName == kUnknown)
            listed.push_back(&r);
    std::vector<std::string_view> macs;
    macs.reserve(listed.size());
    for (const DeviceRecord *r : listed)
        macs.push_back(r->strIEEEAddr);
    std::vector<DeviceStats> stats = store.deviceStats(macs, fromMs);
    std::vector<OverviewRow> rows;
    rows.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        rows.push_back({listed[i]->strDeviceName, listed[i]->strIEEEAddr, listed[i]->strGroupName,
                        std::move(stats[i])});
    std::stable_sort(rows.begin(), rows.end(), [](const OverviewRow &a, const OverviewRow &b) {
        const bool aNone = a.stats.sweeps == 0, bNone = b.stats.sweeps == 0;
        if (aNone != bNone)
            return bNone;
        // heard/sweeps compared exactly, without rounding.
        const long long l = 1LL * a.stats.heard * b.stats.sweeps;
        const long long r = 1LL * b.stats.heard * a.stats.sweeps;
        if (l != r)
            return l < r;
        return a.stats.drops > b.stats.drops;
    });
    return rows;
}

std::vector<std::string> OverviewHeader() {
    return {Text(NW_TRANSLATE_NOOP("Nodewarden", "设备名称")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "MAC地址")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "所属组")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "最后报告")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "可用率")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "掉线次数"))};
}

std::string AvailabilityText(const DeviceStats &stats) {
    if (stats.sweeps <= 0)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "无"));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * stats.heard / stats.sweeps);
    return buf;
}

std::vector<std::string> OverviewCells(const OverviewRow &row, std::int64_t nowMs) {
    return {row.name,
            row.mac,
            row.group,
            row.stats.lastSeenMs >= 0 ? FormatTime(row.stats.lastSeenMs, nowMs)
                                      : Text(NW_TRANSLATE_NOOP("Nodewarden", "无")),
            AvailabilityText(row.stats),
            std::to_string(row.stats.drops)};
}

std::vector<std::string> CsvCells(const OverviewRow &row) {
    return {row.name,
            row.mac,
            row.group,
            row.stats.lastSeenMs >= 0 ? FormatIsoTime(row.stats.lastSeenMs)
                                      : Text(NW_TRANSLATE_NOOP("Nodewarden", "无")),
            AvailabilityText(row.stats),
            std::to_string(row.stats.drops)};
}

namespace {

// The length of the blank at `i` (ASCII blanks, U+00A0, U+3000 in UTF-8), or 0.
std::size_t blankAt(std::string_view t, std::size_t i) {
    switch (t[i]) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\v':
    case '\f':
        return 1;
    default:
        break;
    }
    if (t.substr(i, 2) == "\xC2\xA0")
        return 2;
    if (t.substr(i, 3) == "\xE3\x80\x80")
        return 3;
    return 0;
}

bool startsFormula(std::string_view t, std::size_t i) {
    while (i < t.size()) {
        if (t[i] == '"') {
            ++i;
        } else if (const std::size_t n = blankAt(t, i)) {
            i += n;
        } else {
            const char c = t[i];
            return c == '=' || c == '+' || c == '-' || c == '@';
        }
    }
    return false;
}

constexpr std::string_view kSplitters = ",;\t\r\n";

} // namespace

std::string CsvField(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 2);
    // Each place a reader could start a cell: the start, and after each
    // character some reader splits on.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool start = i == 0 || kSplitters.find(text[i - 1]) != std::string_view::npos;
        if (start && (startsFormula(text, i) ||
                      (i == 0 && !text.empty() && (text[0] == '\t' || text[0] == '\r'))))
            cell += '\'';
        if (i < text.size())
            cell += text[i];
    }
    if (cell.find_first_of(",;\t\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvDocument(const std::vector<std::vector<std::string>> &rows) {
    std::string out = "\xEF\xBB\xBF";
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(row[i]);
        }
        out += "\r\n";
    }
    return out;
}

namespace {

std::string reasonText(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "磁盘已满"));
    case EACCES:
    case EPERM:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "没有写入权限"));
    case EROFS:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "文件系统只读"));
    case EISDIR:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "这是一个文件夹"));
    case ENOENT:
    case ENOTDIR:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "文件夹不存在"));
    case ELOOP:
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "符号链接指向自身"));
    default:
        return std::strerror(err);
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string WriteFileReplacing(const std::string &linkOrPath, std::string_view bytes) {
    namespace fs = std::filesystem;
    // Renaming over a symbolic link would replace the link with a plain file
    // and leave the file it named untouched; an operator who keeps the export
    // behind a link (into a shared folder, say) expects that file to change,
    // as it does when an editor saves through the link.
    std::string path = linkOrPath;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            if (errno == ENOENT || errno == ENOTDIR)
                return Text(NW_TRANSLATE_NOOP("Nodewarden", "符号链接指向的文件不存在"));
            return reasonText(errno);
        }
        path = real;
        std::free(real);
    }
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode))
        return reasonText(EISDIR);
    const fs::path p(path);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string name = (fs::path(dir) / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return reasonText(errno);
    // The new file gets the old one's permissions, or the usual ones.
    mode_t mode;
    if (exists) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int err = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(name.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(name.c_str());
        return reasonText(err);
    }
    // The rename itself reaches the disk with the folder.
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return {};
}

} // namespace nw::history
