#include "platform/Ini.h"

#include "platform/Text.h"

namespace nw {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
    return TrimChars(s, kBlanks);
}

IniLine classify(int number, std::string_view raw, bool first) {
    IniLine l;
    l.number = number;
    l.raw = raw;
    std::string_view body = raw;
    if (first && body.starts_with(kByteOrderMark))
        body.remove_prefix(kByteOrderMark.size());
    l.text = trim(body);
    const std::string_view t = l.text;
    if (t.empty()) {
        l.kind = IniLine::Kind::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
        l.kind = IniLine::Kind::Comment;
    } else if (t.front() == '[') {
        l.kind = IniLine::Kind::Section;
        l.closed = t.size() >= 2 && t.back() == ']';
        l.name = trim(l.closed ? t.substr(1, t.size() - 2) : t.substr(1));
    } else if (const std::size_t eq = t.find('=');
               eq != std::string_view::npos && !trim(t.substr(0, eq)).empty()) {
        l.kind = IniLine::Kind::Pair;
        l.key = trim(t.substr(0, eq));
        l.value = trim(t.substr(eq + 1));
    } else {
        l.kind = IniLine::Kind::Text;
    }
    return l;
}

} // namespace

std::vector<IniLine> ReadIni(std::string_view text) {
    std::vector<IniLine> lines;
    std::size_t start = 0;
    int number = 0;
    // A last line without "\n" is a line; the "\n" that ends the text starts none.
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        ++number;
        lines.push_back(classify(number, text.substr(start, end - start), number == 1));
        start = end + 1;
    }
    return lines;
}

bool OpensSection(const IniLine &line, std::string_view name, IniNames how) {
    (void)how; // one rule for every section
    if (line.kind != IniLine::Kind::Section || !line.closed)
        return false;
    return LowerAscii(line.name) == name;
}

bool KeyIs(const IniLine &line, std::string_view name) {
    return line.kind == IniLine::Kind::Pair && LowerAscii(line.key) == name;
}

std::vector<IniLine> SectionLines(const std::vector<IniLine> &lines, std::string_view name,
                                  IniNames how) {
    std::vector<IniLine> out;
    bool in = false;
    for (const IniLine &l : lines) {
        if (l.kind == IniLine::Kind::Section)
            in = OpensSection(l, name, how);
        else if (in && (l.kind == IniLine::Kind::Pair || l.kind == IniLine::Kind::Text))
            out.push_back(l);
    }
    return out;
}

} // namespace nw
