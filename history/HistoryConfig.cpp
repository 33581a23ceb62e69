#include "history/HistoryConfig.h"

#include "platform/Ini.h"
#include "platform/Translate.h"

#include "history/HistoryStore.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace nw::history {

std::string BesideRegistry(const std::string &registryFile, const std::string &name) {
    const std::size_t slash = registryFile.rfind('/');
    if (slash == std::string::npos)
        return name;
    return registryFile.substr(0, slash + 1) + name;
}

int KeepDaysFromIni(const std::string &iniText, const IniLog &log) {
    int days = kDefaultKeepDays;
    // The last keep_days wins, a bad one included: it says the operator's
    // number could not be read, so the default applies.
    for (const IniLine &line : SectionLines(ReadIni(iniText), "history")) {
        if (!KeyIs(line, "keep_days")) {
            if (log)
                log(FormatText(
                    NW_TRANSLATE_NOOP("Nodewarden",
                                      "nodewarden.ini [history] %1: 不是可识别的设置项，已忽略"),
                    {line.kind == IniLine::Kind::Pair ? line.key : line.text}));
            continue;
        }
        const std::string_view value = line.value;
        // At most five digits, so the value cannot overflow on its way in.
        int v = 0;
        bool ok = !value.empty() && value.size() <= 5;
        for (std::size_t i = 0; ok && i < value.size(); ++i) {
            ok = value[i] >= '0' && value[i] <= '9';
            v = v * 10 + (value[i] - '0');
        }
        days = ok && v >= 1 && v <= 36500 ? v : kDefaultKeepDays;
        if (!ok || days != v) {
            if (log)
                log(FormatText(
                    NW_TRANSLATE_NOOP(
                        "Nodewarden",
                        "nodewarden.ini [history] %1 = \"%2\" 不是 1 到 36500 之间的整数，使用 %3"),
                    {line.key, value, std::to_string(days)}));
        }
    }
    return days;
}

int ReadKeepDays(const std::string &iniPath, const IniLog &log) {
    std::ifstream f(iniPath, std::ios::binary);
    if (!f)
        return kDefaultKeepDays;
    std::ostringstream text;
    text << f.rdbuf();
    return KeepDaysFromIni(text.str(), log);
}

} // namespace nw::history
