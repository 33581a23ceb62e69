#include "history/HistoryConfig.h"

#include "platform/Ini.h"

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

int KeepDaysFromIni(const std::string &iniText) {
    int days = kDefaultKeepDays;
    // The last keep_days wins, a bad one included: it says the operator's
    // number could not be read, so the default applies.
    for (const IniLine &line : SectionLines(ReadIni(iniText), "history", IniNames::Exact)) {
        if (line.kind != IniLine::Kind::Pair || line.key != "keep_days")
            continue;
        const std::string_view value = line.value;
        // At most five digits, so the value cannot overflow on its way in.
        int v = 0;
        bool ok = !value.empty() && value.size() <= 5;
        for (std::size_t i = 0; ok && i < value.size(); ++i) {
            ok = value[i] >= '0' && value[i] <= '9';
            v = v * 10 + (value[i] - '0');
        }
        days = ok && v >= 1 && v <= 36500 ? v : kDefaultKeepDays;
    }
    return days;
}

int ReadKeepDays(const std::string &iniPath) {
    std::ifstream f(iniPath, std::ios::binary);
    if (!f)
        return kDefaultKeepDays;
    std::ostringstream text;
    text << f.rdbuf();
    return KeepDaysFromIni(text.str());
}

} // namespace nw::history
