// nodewarden-provision: creates a new, empty registry file for the console, with its
// tables, the serial settings row and, on request, a few demo groups and
// devices. It never touches an existing file.
//
// The registry layer builds the file under a temporary name and moves it
// into place only when it is whole.

#include "console/forms/PortOptions.h"
#include "registry/Provision.h"

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr const char *kUsage =
    R"(usage: nodewarden-provision [--port COMn] [--baud N] [--format 8N1] [--interval MIN] [--demo] FILE
       nodewarden-provision --set-port COMn [--baud N] [--format 8N1] [--interval MIN] FILE

Creates the registry file FILE (the console looks for Nodeward.mdb in its
working folder) with the tables GroupInfo, DeviceInfo and TransSet and one
serial settings row. An existing FILE is never overwritten.

  --port COMn        serial port (default COM1)
  --baud N           baud rate (default 115200)
  --format F         8N1, 8E1, 8O1, 7O1, 7E1 or 7N1 (default 8N1)
  --interval MIN     minutes between sweeps of all devices, 10 to 9999999 (default 10)
  --demo             add three groups and eight devices; their MACs are the first
                     ones the coordinator simulator reports with its default seed

With --set-port it changes the serial settings of the existing registry FILE
instead, as the console's communication settings dialog would: the port, and
the rate, format and interval when given.
)";

struct Options {
    nw::sql::TransSettings settings = nw::sql::DefaultTransSettings();
    nw::portopt::PortOptions port;
    bool setPort = false;
    bool demo = false;
    std::string file;
};

// The first devices of the simulator's default network (seed 1): the demo
// console then shows them by name; the rest of the network turns up as
// "未知" when it reports.
struct DemoDevice {
    const char *ieee;
    const char *name;
    const char *netAddr;
    const char *group;
};
constexpr const char *kDemoGroups[] = {"一号楼", "二号楼", "仓库"};
constexpr DemoDevice kDemoDevices[] = {
    {"00124BEC89025CC1", "协调器", "0", "一号楼"},
    {"00124BA1658EEC67", "温湿度传感器1", "44298", "一号楼"},
    {"00124BD8D101B5B9", "路由器A", "6415", "一号楼"},
    {"00124B0F12278575", "温湿度传感器2", "10110", "二号楼"},
    {"00124B7701564F61", "照明控制器", "56612", "二号楼"},
    {"00124B3773EF6508", "路由器B", "22772", "二号楼"},
    {"00124BD690D7A28A", "烟雾报警器", "53834", "仓库"},
    {"00124BA6B7FD0B63", "门磁", "18801", "仓库"},
};

// An error text, or "" when the options are good.
std::string Parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--demo") {
            o.demo = true;
            continue;
        }
        if (a == "--help" || a == "-h")
            return "help";
        const bool setPort = a.rfind("--set-port", 0) == 0;
        std::string err;
        const int taken =
            nw::portopt::Take(argc, argv, i, o.port, err, setPort ? "--set-port" : "--port");
        if (taken < 0)
            return err;
        if (taken > 0) {
            o.setPort = o.setPort || setPort;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            return "unknown option " + a;
        if (!o.file.empty())
            return "one FILE only (" + o.file + ", " + a + ")";
        o.file = a;
    }
    if (o.file.empty())
        return "FILE is missing";
    if (o.setPort && o.demo)
        return "--demo makes a new registry; --set-port changes an existing one";
    // Checked here either way: a bad value is a bad option, whatever FILE is.
    nw::sql::TransSettings checked = o.settings;
    if (std::string bad = nw::portopt::Apply(o.port, checked); !bad.empty())
        return bad;
    if (!o.setPort)
        o.settings = checked;
    return {};
}

int Fail(const std::string &msg) {
    std::fprintf(stderr, "nodewarden-provision: %s\n", msg.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    std::string err = Parse(argc, argv, o);
    if (err == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!err.empty()) {
        std::fprintf(stderr, "nodewarden-provision: %s\n\n%s", err.c_str(), kUsage);
        return 2;
    }

    if (o.setPort) {
        nw::sql::TransSettings now;
        if (err = nw::portopt::SetPort(o.file, o.port, now); !err.empty())
            return Fail(err);
        std::printf("nodewarden-provision: %s now uses %s\n", o.file.c_str(),
                    nw::portopt::Describe(now).c_str());
        return 0;
    }

    const std::function<std::string(nw::CDbConnection &)> demo = [](nw::CDbConnection &db) {
        if (db.BeginTrans() < 0)
            return db.LastError();
        for (const char *g : kDemoGroups)
            if (nw::sql::InsertGroup(db, g) != 1)
                return "demo group: " + db.LastError();
        for (const DemoDevice &d : kDemoDevices)
            if (nw::sql::InsertDevice(db, d.ieee, d.name, d.netAddr, d.group) != 1)
                return "demo device: " + db.LastError();
        if (db.CommitTrans() != 0)
            return db.LastError();
        return std::string();
    };
    const std::string &file = o.file;
    if (err = nw::sql::ProvisionRegistry(file, o.settings, o.demo ? demo : nullptr); !err.empty())
        return Fail(err);

    std::printf("nodewarden-provision: created %s (%s, %s baud, %s, sweep every %d min%s)\n",
                file.c_str(), o.settings.COMNumb.c_str(), o.settings.Baudrate.c_str(),
                o.settings.Databit.c_str(), o.settings.QueryInterval,
                o.demo ? ", 3 demo groups, 8 demo devices" : "");
    return 0;
}
