// Which language the console starts in: the command line, then LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG, first set and non-empty wins.

#include "console/Language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using nw::language::Choose;
using nw::language::Language;

struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    Language expected;
};

TEST(Language, Choice) {
    const Language en = Language::English, zh = Language::Chinese;
    const Case cases[] = {
        {"nothing set", {}, {}, zh},
        {"LANG English", {{"LANG", "en_US.UTF-8"}}, {}, en},
        {"LANG Chinese", {{"LANG", "zh_CN.UTF-8"}}, {}, zh},
        {"C locale", {{"LANG", "C"}}, {}, zh},
        {"POSIX locale", {{"LC_ALL", "POSIX"}, {"LANG", "en_GB.UTF-8"}}, {}, zh},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, {}, zh},
        {"other language", {{"LANG", "de_DE.UTF-8"}}, {}, zh},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "en_US"}, {"LANG", "zh_CN"}}, {}, en},
        {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "zh_TW"}, {"LC_MESSAGES", "en_US"}}, {}, zh},
        {"empty value skipped", {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "en_AU"}}, {}, en},
        {"LANGUAGE first", {{"LANGUAGE", "en"}, {"LC_ALL", "zh_CN.UTF-8"}}, {}, en},
        {"LANGUAGE list", {{"LANGUAGE", "de:en_GB:zh"}}, {}, en},
        {"LANGUAGE list, Chinese first", {{"LANGUAGE", "fr:zh_CN:en"}, {"LANG", "en_US"}}, {}, zh},
        {"--lang en over the locale", {{"LANG", "zh_CN.UTF-8"}}, {"--lang", "en"}, en},
        {"--lang zh over the locale", {{"LANG", "en_US.UTF-8"}}, {"--lang", "zh"}, zh},
        {"--lang=en", {}, {"--user-data", "--lang=en"}, en},
        {"unknown --lang keeps the locale's", {{"LANG", "en_US"}}, {"--lang", "xx"}, en},
    };
    for (const Case &c : cases) {
        const auto getenv = [&c](const char *name) -> const char * {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(Choose(c.args, getenv).language, c.expected) << c.what;
    }
}

TEST(Language, BadCommandLineIsReported) {
    const auto none = [](const char *) -> const char * { return nullptr; };
    EXPECT_EQ(Choose({"--lang", "fr"}, none).badValue, "fr");
    EXPECT_TRUE(Choose({"--lang"}, none).missingValue);
    EXPECT_TRUE(Choose({"--lang", "en"}, none).badValue.empty());
}

} // namespace
