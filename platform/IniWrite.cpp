#include "platform/IniWrite.h"

#include "platform/Ini.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace nw {

std::string ComposeIniSection(const std::string &text, std::string_view section,
                              const IniWanted &wanted) {
    const bool crlf = text.find("\r\n") != std::string::npos;
    const std::string cr = crlf ? "\r" : "";
    const auto find = [&](const std::string &key) {
        return std::find_if(wanted.begin(), wanted.end(),
                            [&](const auto &w) { return w.first == key; });
    };
    const std::vector<IniLine> lines = ReadIni(text);
    std::vector<std::string> out;
    std::vector<std::string> written;
    std::optional<std::size_t> insertAt;
    bool in = false, firstSection = false, seenSection = false;
    for (const IniLine &l : lines) {
        if (l.kind == IniLine::Kind::Section) {
            in = OpensSection(l, section, IniNames::Loose);
            firstSection = in && !seenSection;
            seenSection = seenSection || in;
            out.emplace_back(l.raw);
            if (firstSection)
                insertAt = out.size();
            continue;
        }
        if (in && l.kind == IniLine::Kind::Pair) {
            const std::string key = LowerAscii(l.key);
            const auto w = find(key);
            if (w != wanted.end()) {
                const bool done = std::find(written.begin(), written.end(), key) != written.end();
                if (!done && w->second) {
                    out.push_back(key + "=" + *w->second + cr);
                    written.push_back(key);
                    if (firstSection)
                        insertAt = out.size();
                }
                continue;
            }
        }
        out.emplace_back(l.raw);
        if (in && firstSection && l.kind != IniLine::Kind::Blank)
            insertAt = out.size();
    }
    std::vector<std::string> added;
    for (const auto &[key, value] : wanted)
        if (value && std::find(written.begin(), written.end(), key) == written.end())
            added.push_back(key + "=" + *value + cr);
    if (!insertAt) {
        // No such section: nothing was replaced, out is the file's lines.
        if (!lines.empty() && lines.back().kind != IniLine::Kind::Blank)
            out.push_back(cr);
        out.push_back("[" + std::string(section) + "]" + cr);
        insertAt = out.size();
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*insertAt), added.begin(), added.end());
    std::string result;
    for (const std::string &line : out)
        result += line + "\n";
    return result;
}

static std::string errnoText() {
    return std::strerror(errno);
}

std::string ReplaceFileWhole(const std::string &path, const std::string &content, mode_t mode) {
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errnoText();
    const auto fail = [&] {
        const std::string why = errnoText();
        ::close(fd);
        ::unlink(tmp.c_str());
        return why;
    };
    // The umask could only take rights away; fchmod sets exactly these.
    if (::fchmod(fd, mode) != 0)
        return fail();
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail();
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail();
    if (::close(fd) != 0) {
        const std::string why = errnoText();
        ::unlink(tmp.c_str());
        return why;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = errnoText();
        ::unlink(tmp.c_str());
        return why;
    }
    return {};
}

} // namespace nw
