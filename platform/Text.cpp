#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace nw {

namespace {

class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            ::iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // Back to the initial shift state, as a fresh descriptor would be.
    void reset() {
        if (ok())
            ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }

    // Converts as much of in as it can; leaves in at the first byte it cannot
    // take (invalid or cut short) and returns the errno of the stop, 0 when
    // everything went. Each call starts from the initial shift state, so one
    // descriptor serves every conversion of its thread.
    int convert(std::string_view &in, std::string &out) {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buf[256];
        while (!in.empty()) {
            char *src = const_cast<char *>(in.data());
            std::size_t srcLeft = in.size();
            char *dst = buf;
            std::size_t dstLeft = sizeof buf;
            std::size_t r = ::iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            int err = r == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(buf, static_cast<std::size_t>(dst - buf));
            in.remove_prefix(in.size() - srcLeft);
            if (err == E2BIG)
                continue;
            if (err)
                return err;
        }
        return 0;
    }

private:
    iconv_t m_cd;
};

void appendEscape(std::string &out, unsigned char byte) {
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\x%02X", byte);
    out += esc;
}

// One descriptor per direction and thread, opened on first use: opening one
// costs more than converting a whole report line, and the receive pass
// converts every line it logs.
Converter &fromGbk() {
    thread_local Converter cv("UTF-8", "GBK");
    cv.reset();
    return cv;
}

Converter &toGbk() {
    thread_local Converter cv("GBK", "UTF-8");
    cv.reset();
    return cv;
}

} // namespace

std::string gbkToUtf8(std::string_view gbk) {
    // GBK's single bytes are ASCII, so text of ASCII alone (every MAC and
    // address of a report) is its own UTF-8, with no converter to open.
    bool ascii = true;
    for (char c : gbk)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return std::string(gbk);
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    Converter &cv = fromGbk();
    if (!cv.ok()) {
        // No GBK tables: keep ASCII, escape the rest rather than lose it.
        for (unsigned char c : gbk)
            if (c < 0x80)
                out += static_cast<char>(c);
            else
                appendEscape(out, c);
        return out;
    }
    while (cv.convert(gbk, out) != 0) {
        // A bad byte, or a lead byte whose trail the line cut off: show the
        // byte and go on with the next one (it may start a valid character).
        appendEscape(out, static_cast<unsigned char>(gbk.front()));
        gbk.remove_prefix(1);
    }
    return out;
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    Converter &cv = toGbk();
    if (!cv.ok())
        return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    if (cv.convert(utf8, out) != 0)
        return std::nullopt;
    return out;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return TrimRight(text);
}

std::string_view TrimChars(std::string_view text, std::string_view chars) {
    const std::size_t b = text.find_first_not_of(chars);
    if (b == std::string_view::npos)
        return {};
    return text.substr(b, text.find_last_not_of(chars) - b + 1);
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool HasControl(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

} // namespace nw
