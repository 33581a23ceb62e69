#include "console/forms/PortOptions.h"

#include "console/forms/TranSetForm.h"
#include "link/LineSettings.h"
#include "registry/DbConnection.h"
#include "registry/RegistryWriter.h"

#include <algorithm>

namespace nw::portopt {

namespace {

bool Digits(std::string_view s) {
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

int Take(int argc, char **argv, int &i, PortOptions &o, std::string &error,
         std::string_view portOption) {
    std::string_view a = argv[i];
    std::string_view name = a;
    std::string value;
    bool inlineValue = false;
    if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
        name = a.substr(0, eq);
        value = std::string(a.substr(eq + 1));
        inlineValue = true;
    }
    std::string *to = name == portOption     ? &o.port
                      : name == "--baud"     ? &o.baud
                      : name == "--format"   ? &o.format
                      : name == "--interval" ? &o.interval
                                             : nullptr;
    if (!to)
        return 0;
    if (!inlineValue) {
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return -1;
        }
        value = argv[++i];
    }
    if (value.empty()) {
        error = std::string(name) + " needs a value";
        return -1;
    }
    *to = std::move(value);
    return 1;
}

std::string Apply(const PortOptions &o, sql::TransSettings &s) {
    if (!o.port.empty()) {
        std::string port = o.port;
        std::transform(port.begin(), port.end(), port.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
        // The line takes the number after "COM" as its port: it must be one.
        const auto line =
            lineSettingsFromTexts(port, transet::kDefaultBaud, transet::kDefaultFormat);
        if (!port.starts_with("COM") || !Digits(port.substr(3)) || port[3] == '0' || !line ||
            line->port == 0)
            return "port " + o.port + ": expected COM and a port number, such as COM3";
        s.COMNumb = port;
    }
    if (!o.baud.empty()) {
        const auto line = lineSettingsFromTexts("COM1", o.baud, transet::kDefaultFormat);
        if (!Digits(o.baud) || o.baud[0] == '0' || !line || line->baud == 0)
            return "--baud " + o.baud + ": expected a baud rate, such as 115200";
        s.Baudrate = o.baud;
    }
    if (!o.format.empty()) {
        const auto &items = TranSetForm::formatItems();
        if (std::find(items.begin(), items.end(), o.format) == items.end()) {
            std::string list;
            for (const std::string &item : items)
                list += (list.empty() ? "" : ", ") + item;
            return "--format " + o.format + ": expected one of " + list;
        }
        s.Databit = o.format;
    }
    if (!o.interval.empty()) {
        std::int32_t minutes = 0;
        if (auto msg = TranSetForm::CheckInterval(o.interval, minutes))
            return "--interval " + o.interval + ": " + *msg;
        s.QueryInterval = minutes;
    }
    return {};
}

std::string SetPort(const std::string &file, const PortOptions &o, sql::TransSettings &now) {
    CDbConnection db;
    if (sql::ConnectRegistry(db, file) < 0)
        return file + ": " + db.LastError();
    int rows = 0;
    std::optional<sql::TransSettings> stored = sql::SelectTransSet(db, &rows);
    if (!stored)
        return file + ": " + db.LastError();
    if (rows == 0)
        return file + ": the registry has no serial settings row (TransSet)";
    if (std::string err = Apply(o, *stored); !err.empty())
        return err;
    if (std::string why = regwrite::Unwritable(db); !why.empty())
        return file + ": " + why;
    if (sql::UpdateTransSet(db, *stored) < 0)
        return file + ": " + db.LastError();
    now = *stored;
    return {};
}

std::string Describe(const sql::TransSettings &s) {
    return (s.COMNumb.empty() ? std::string("no port") : s.COMNumb) + ", " + s.Baudrate +
           " baud, " + s.Databit + ", sweep every " + std::to_string(s.QueryInterval) + " min";
}

} // namespace nw::portopt
