#pragma once
// Which language the console speaks. Chinese is the console's own and the
// default; English is chosen by `--lang en` or by the user's language, read
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order (the first
// variable that is set and not empty decides, as gettext reads them). The C
// and POSIX locales, and every language but English, keep Chinese.
//
// Thread rules: none (pure).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nw::language {

enum class Language { Chinese, English };

inline constexpr const char *kOption = "--lang";

using Getenv = std::function<const char *(const char *name)>;

// `value` of --lang: "en"/"zh" (a locale name such as en_GB.UTF-8 or zh_CN
// too); nullopt for anything else.
std::optional<Language> FromName(const std::string &value);
// The language of the environment alone.
Language FromEnvironment(const Getenv &getenv);

struct Choice {
    Language language = Language::Chinese;
    // A --lang value the console does not know (or a --lang without one);
    // empty when the command line was fine.
    std::string badValue;
    bool missingValue = false;
};
// `args` without the program name; both "--lang en" and "--lang=en".
Choice Choose(const std::vector<std::string> &args, const Getenv &getenv);

} // namespace nw::language
