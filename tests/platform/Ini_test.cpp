// The settings file's reader: how each line is cut up (kinds, numbers, the
// bytes kept for a rewrite) and which lines a section holds.

#include "platform/Ini.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using nw::IniLine;
using nw::IniNames;
using Kind = nw::IniLine::Kind;

namespace {

// One line as the test expects it; name/key/value only checked where they apply.
struct Want {
    Kind kind;
    std::string_view raw;
    std::string_view text;
    std::string_view a = {}; // Section: name; Pair: key
    std::string_view b = {}; // Pair: value
    bool closed = true;      // Section only
};

struct Case {
    const char *name;
    std::string text;
    std::vector<Want> lines;
};

const std::string kBom = "\xEF\xBB\xBF";

TEST(Ini, Lines) {
    const Case cases[] = {
        {"empty text", "", {}},
        {"one newline is one blank line", "\n", {{Kind::Blank, "", ""}}},
        {"last line without newline",
         "a=1\nb=2",
         {{Kind::Pair, "a=1", "a=1", "a", "1"}, {Kind::Pair, "b=2", "b=2", "b", "2"}}},
        {"crlf",
         "[mqtt]\r\nurl = x \r\n\r\n",
         {{Kind::Section, "[mqtt]\r", "[mqtt]", "mqtt"},
          {Kind::Pair, "url = x \r", "url = x", "url", "x"},
          {Kind::Blank, "\r", ""}}},
        {"byte order mark leaves the raw line alone",
         kBom + "[mqtt]\n" + kBom + "x=1\n",
         {{Kind::Section, "\xEF\xBB\xBF[mqtt]", "[mqtt]", "mqtt"},
          // Only at the start of the text; later it is text like any other.
          {Kind::Pair, "\xEF\xBB\xBFx=1", "\xEF\xBB\xBFx=1", "\xEF\xBB\xBFx", "1"}}},
        {"a mark alone", kBom, {{Kind::Blank, "\xEF\xBB\xBF", ""}}},
        {"comments and blanks",
         " ; a\n\t# b\n \t \nk=v ; not a comment\n",
         {{Kind::Comment, " ; a", "; a"},
          {Kind::Comment, "\t# b", "# b"},
          {Kind::Blank, " \t ", ""},
          {Kind::Pair, "k=v ; not a comment", "k=v ; not a comment", "k", "v ; not a comment"}}},
        {"equals in the value, empty value, no key",
         "u=a=b\ne=\n=v\n \t= v\n",
         {{Kind::Pair, "u=a=b", "u=a=b", "u", "a=b"},
          {Kind::Pair, "e=", "e=", "e", ""},
          {Kind::Text, "=v", "=v"},
          {Kind::Text, " \t= v", "= v"}}},
        {"a line without equals", "junk here\n", {{Kind::Text, "junk here", "junk here"}}},
        {"headers",
         "[ Mqtt ]\n[open\n[]\n[a]x\n[\n",
         {{Kind::Section, "[ Mqtt ]", "[ Mqtt ]", "Mqtt"},
          {Kind::Section, "[open", "[open", "open", {}, false},
          {Kind::Section, "[]", "[]", ""},
          {Kind::Section, "[a]x", "[a]x", "a]x", {}, false},
          {Kind::Section, "[", "[", "", {}, false}}},
        {"form feed and vertical tab are not blanks",
         "\f\nk=\v\n",
         {{Kind::Text, "\f", "\f"}, {Kind::Pair, "k=\v", "k=\v", "k", "\v"}}},
        {"zero byte", std::string("k=a\0b\n", 6), {{Kind::Pair, {}, {}, "k", {"a\0b", 3}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<IniLine> got = nw::ReadIni(c.text);
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const Want &w = c.lines[i];
            EXPECT_EQ(got[i].number, static_cast<int>(i) + 1);
            EXPECT_EQ(got[i].kind, w.kind);
            if (!w.raw.empty() || !w.text.empty()) {
                EXPECT_EQ(got[i].raw, w.raw);
                EXPECT_EQ(got[i].text, w.text);
            }
            if (w.kind == Kind::Section) {
                EXPECT_EQ(got[i].name, w.a);
                EXPECT_EQ(got[i].closed, w.closed);
            }
            if (w.kind == Kind::Pair) {
                EXPECT_EQ(got[i].key, w.a);
                EXPECT_EQ(got[i].value, w.b);
            }
        }
    }
}

TEST(Ini, RawLinesRebuildTheText) {
    // A rewrite that keeps untouched lines must give the same bytes back.
    for (const std::string &text : {std::string("a\r\n\r\n[b]\r\nc=d"), kBom + "[x]\n;c\n\n",
                                    std::string("\n\n"), std::string("x")}) {
        std::string back;
        for (const IniLine &l : nw::ReadIni(text))
            back += std::string(l.raw) + "\n";
        EXPECT_EQ(back, text.ends_with('\n') ? text : text + "\n");
    }
}

TEST(Ini, SectionMatching) {
    struct M {
        std::string_view header;
        bool opens;
    };
    const M cases[] = {
        {"[mqtt]", true},   {"[MQTT]", true},    {" [ mqtt ] ", true},
        {"[mqtt", false},   {"[mqtt] x", false}, {"[mqttx]", false},
        {"[mqtt]\r", true}, {"mqtt", false},     {"[History]", false},
    };
    for (const M &m : cases) {
        SCOPED_TRACE(m.header);
        const std::vector<IniLine> lines = nw::ReadIni(m.header);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(nw::OpensSection(lines[0], "mqtt"), m.opens);
    }
    // Keys are read the same way, whatever the section.
    const std::vector<IniLine> pair = nw::ReadIni("Keep_Days = 3");
    EXPECT_TRUE(nw::KeyIs(pair[0], "keep_days"));
    EXPECT_FALSE(nw::KeyIs(pair[0], "keep"));
}

TEST(Ini, SectionLines) {
    const std::string text = kBom + "[m]\n"   // 1: a marked first header still opens
                                    "top=0\n" // 2
                                    "[other]\n"
                                    "a=1\n"
                                    "[M]\n" // 5: case does not matter
                                    "b=2\n" // 6
                                    "; c\n"
                                    "\n"
                                    "junk\n" // 9
                                    "[m\n"   // 10: unclosed, ends the section
                                    "c=3\n"
                                    "[m]\n"  // 12: a second section of the name
                                    "b=4\n"; // 13
    const auto numbers = [&](IniNames how) {
        std::vector<int> n;
        for (const IniLine &l : nw::SectionLines(nw::ReadIni(text), "m", how))
            n.push_back(l.number);
        return n;
    };
    EXPECT_EQ(numbers(IniNames::Loose), (std::vector<int>{2, 6, 9, 13}));
    // Lines before any header belong to no section.
    EXPECT_TRUE(nw::SectionLines(nw::ReadIni("k=v\n[x]\n"), "", IniNames::Loose).empty());
    EXPECT_TRUE(nw::SectionLines(nw::ReadIni("k=v\n"), "m", IniNames::Loose).empty());
}

} // namespace
