// Core's text lookup: identity until the GUI installs one; templates are
// looked up before their values go in.

#include "platform/Translate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shout(const char *source) {
    const std::string s(source);
    if (s == "收到地址%1发来的数据:%2")
        return "From %1: %2";
    if (s == "在线")
        return "Online";
    return s;
}

struct LookupGuard {
    explicit LookupGuard(nw::TextLookup l) { nw::SetTextLookup(l); }
    ~LookupGuard() { nw::SetTextLookup(nullptr); }
};

TEST(Translate, IdentityWithoutLookup) {
    EXPECT_EQ(nw::Text("在线"), "在线");
    EXPECT_EQ(nw::FormatText("收到地址%1发来的数据:%2", {"12", "ab"}), "收到地址12发来的数据:ab");
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(nw::LookupText(withZero), withZero);
}

TEST(Translate, LookupAppliesToTemplatesNotValues) {
    LookupGuard guard(&shout);
    EXPECT_EQ(nw::Text("在线"), "Online");
    // A value that looks like a placeholder or a source text stays as it is.
    EXPECT_EQ(nw::FormatText("收到地址%1发来的数据:%2", {"%2", "在线"}), "From %2: 在线");
    // Missing values leave their placeholder; other percent signs pass.
    EXPECT_EQ(nw::FormatText("100% %1 %3", {"x"}), "100% x %3");
    // A line holding a zero byte is data, never looked up (nor cut short).
    const std::string withZero("在线\0", 7);
    EXPECT_EQ(nw::LookupText(withZero), withZero);
    EXPECT_EQ(nw::LookupText("在线"), "Online");
}

} // namespace
