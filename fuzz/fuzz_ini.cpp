// libFuzzer target: nodewarden.ini's reader and the bridge's settings read
// from it. The file is the operator's (or another tool's): any bytes, any
// line ends, a byte order mark, a GBK editor's bytes.
//
// Input: the file's text, whole.
//
// Checked on every input:
// - the lines, numbered from 1, are the text cut at each "\n" (the text is
//   whole again when they are put back together), each entry's views lie in
//   its own line, and its kind is what its first character says;
// - a section's lines are pairs and text lines, each under a header that
//   opens that section;
// - the bridge's settings are either off, refused, or sound: a
//   host, a port 1..65535 and a base topic that adds no wildcard; a refusal
//   says why.

#include "bridge/BridgeConfig.h"
#include "platform/Ini.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_ini: %s\n", what);
    std::abort();
}

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool trimmed(std::string_view s) {
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

void checkLines(std::string_view text, const std::vector<nw::IniLine> &lines) {
    std::string whole;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const nw::IniLine &l = lines[i];
        if (l.number != static_cast<int>(i) + 1)
            fail("lines not numbered from 1");
        if (l.raw.find('\n') != std::string_view::npos || !within(l.raw, text))
            fail("a line that is not a line of the text");
        if (!within(l.text, l.raw) || !within(l.name, l.text) || !within(l.key, l.text) ||
            !within(l.value, l.text) || !trimmed(l.text))
            fail("an entry's views outside its line, or not trimmed");
        using Kind = nw::IniLine::Kind;
        const char first = l.text.empty() ? '\0' : l.text.front();
        const std::size_t eq = l.text.find('=');
        const bool keyed =
            eq != std::string_view::npos && !std::ranges::all_of(l.text.substr(0, eq), blank);
        const Kind expected = l.text.empty()                 ? Kind::Blank
                              : first == ';' || first == '#' ? Kind::Comment
                              : first == '['                 ? Kind::Section
                              : keyed                        ? Kind::Pair
                                                             : Kind::Text;
        if (l.kind != expected)
            fail("a line of the wrong kind");
        if (l.kind == Kind::Pair && (l.key.empty() || !trimmed(l.key) || !trimmed(l.value) ||
                                     l.key.find('=') != std::string_view::npos))
            fail("a pair's key or value badly cut");
        whole.append(l.raw);
        if (i + 1 < lines.size())
            whole += '\n';
    }
    if (!text.empty() && text.back() == '\n')
        whole += '\n';
    if (whole != text)
        fail("the lines are not the text");
}

void checkSection(const std::vector<nw::IniLine> &lines, std::string_view name, nw::IniNames how) {
    const auto section = nw::SectionLines(lines, name, how);
    std::size_t at = 0;
    const nw::IniLine *header = nullptr;
    for (const nw::IniLine &l : section) {
        if (l.kind != nw::IniLine::Kind::Pair && l.kind != nw::IniLine::Kind::Text)
            fail("a section line that is no pair or text");
        // The nearest header before it.
        for (; at < lines.size() && lines[at].number < l.number; ++at)
            if (lines[at].kind == nw::IniLine::Kind::Section)
                header = &lines[at];
        if (!header || !nw::OpensSection(*header, name, how))
            fail("a line from another section");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto lines = nw::ReadIni(text);
    checkLines(text, lines);
    checkSection(lines, "mqtt", nw::IniNames::Loose);
    checkSection(lines, "history", nw::IniNames::Loose);

    const auto parsed = nw::bridge::ParseBridgeConfig(text, "host");
    if (parsed.config) {
        const auto &c = *parsed.config;
        if (!parsed.error.empty() || c.host.empty() || c.port < 1 || c.port > 65535)
            fail("settings taken without a host and port");
        if (c.baseTopic.empty() ||
            c.baseTopic.find_first_of(std::string("+#\0", 3)) != std::string::npos)
            fail("a base topic that adds a wildcard");
    } else if (!parsed.error.empty() && parsed.badWhy.empty()) {
        fail("a refusal that says not why");
    }
    return 0;
}
