#include "history/HistoryConfig.h"

#include "platform/Text.h"

#include "history/HistoryStore.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace nw::history {

namespace {

std::string_view trim(std::string_view s) {
    return TrimChars(s, " \t\r");
}

} // namespace

std::string BesideRegistry(const std::string &registryFile, const std::string &name) {
    const std::size_t slash = registryFile.rfind('/');
    if (slash == std::string::npos)
        return name;
    return registryFile.substr(0, slash + 1) + name;
}

int KeepDaysFromIni(const std::string &iniText) {
    std::istringstream in(iniText);
    std::string raw;
    bool inHistory = false;
    int days = kDefaultKeepDays;
    while (std::getline(in, raw)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inHistory = line == "[history]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inHistory || eq == std::string_view::npos || trim(line.substr(0, eq)) != "keep_days")
            continue;
        const std::string_view value = trim(line.substr(eq + 1));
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
