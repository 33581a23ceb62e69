#include "console/Language.h"

#include <cctype>
#include <string_view>

namespace nw::language {

namespace {
// "en", "en_US.UTF-8", "en@quot", "EN": the language part of a locale name.
std::string languagePart(std::string_view name) {
    std::string lang;
    for (char c : name) {
        if (c == '_' || c == '.' || c == '@' || c == '-')
            break;
        lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lang;
}
} // namespace

std::optional<Language> FromName(const std::string &value) {
    const std::string lang = languagePart(value);
    if (lang == "en")
        return Language::English;
    if (lang == "zh")
        return Language::Chinese;
    return std::nullopt;
}

Language FromEnvironment(const Getenv &getenv) {
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(name);
        if (!value || !*value)
            continue;
        if (std::string_view(name) == "LANGUAGE") {
            // A priority list, "de:en_GB:en": the first language the console
            // has decides; one it lacks is passed over, as gettext does.
            std::string_view list(value);
            while (!list.empty()) {
                const std::size_t colon = list.find(':');
                if (auto l = FromName(std::string(list.substr(0, colon))))
                    return *l;
                if (colon == std::string_view::npos)
                    break;
                list.remove_prefix(colon + 1);
            }
            return Language::Chinese;
        }
        return FromName(value).value_or(Language::Chinese);
    }
    return Language::Chinese;
}

Choice Choose(const std::vector<std::string> &args, const Getenv &getenv) {
    Choice c;
    c.language = FromEnvironment(getenv);
    const std::string option(kOption);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == option) {
            if (i + 1 >= args.size()) {
                c.missingValue = true;
                break;
            }
            value = args[++i];
        } else if (args[i].rfind(option + "=", 0) == 0) {
            value = args[i].substr(option.size() + 1);
        } else {
            continue;
        }
        if (auto l = FromName(value)) {
            c.language = *l;
            c.badValue.clear();
        } else {
            c.badValue = value;
        }
    }
    return c;
}

} // namespace nw::language
