#pragma once
// The serial settings given on a command line instead of the communication
// settings dialog (nodewarden-gateway and nodewarden-provision:
// --set-port COM3 --baud 115200 --format 8N1 --interval 10). They are held
// to the dialog's own rules and to what the line reads from them, so that a
// port set without a window is one the console would take from the dialog:
// the interval as the dialog checks it, a format from its list, a rate and
// a port number the line can open.
//
// Thread rules: start-up only (the programs' own main thread).

#include "registry/Statements.h"

#include <string>
#include <string_view>

namespace nw::portopt {

inline constexpr const char *kUsage =
    "  --set-port COMn    the serial port of the coordinator (COM1 and up)\n"
    "  --baud N           baud rate, e.g. 115200\n"
    "  --format F         8N1, 8E1, 8O1, 7O1, 7E1 or 7N1\n"
    "  --interval MIN     minutes between sweeps of all devices, 10 to 9999999\n";

// The options as typed; an empty text was not given.
struct PortOptions {
    std::string port;
    std::string baud;
    std::string format;
    std::string interval;
    bool any() const {
        return !port.empty() || !baud.empty() || !format.empty() || !interval.empty();
    }
};

// argv[i] when it is one of `--set-port` (or `portOption`), `--baud`,
// `--format`, `--interval`, with its value after it or after '=': 1 when it
// was taken (i then on its value), 0 when it is none of them, -1 when its
// value is missing (`error` says so).
int Take(int argc, char **argv, int &i, PortOptions &o, std::string &error,
         std::string_view portOption = "--set-port");

// `settings` with the options given; "" or the text saying which is wrong.
std::string Apply(const PortOptions &o, sql::TransSettings &settings);

// The registry `file` (it must exist and take writes) with its serial
// settings row changed by the options; `now` gets the row as stored. "" or
// the text naming the cause.
std::string SetPort(const std::string &file, const PortOptions &o, sql::TransSettings &now);

// "COM3, 115200 baud, 8N1, sweep every 10 min"
std::string Describe(const sql::TransSettings &s);

} // namespace nw::portopt
