#pragma once
// The console names serial ports "COM<n>", as its settings store them. This
// map turns such a name into a device path and lists the ports present.
//
// A link named com<n> (case-insensitive) in the ports folder wins: it names
// any device (a USB adapter by-id path, a simulator's pty). Otherwise
// ttyS<k> is COM<k+1>, ttyUSB<k> COM<33+k> and ttyACM<k> COM<65+k> (k < 32).
// The ports folder is $NODEWARDEN_PORTS, default ~/.config/nodewarden/ports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nw {

struct PortInfo {
    int number = 0;          // n of COM<n>
    std::string name;        // "COM<n>"
    std::string path;        // device path
    std::string description; // what the system tells of it (USB product, driver), may be empty
};

class PortMap {
public:
    // Roots are replaceable for tests.
    struct Roots {
        std::string portsDir; // the links folder
        std::string devDir = "/dev";
        std::string sysClassTty = "/sys/class/tty";
    };
    PortMap();
    explicit PortMap(Roots roots);

    static std::string defaultPortsDir();

    // Device path of COM<number>, or nullopt when nothing maps to it.
    std::optional<std::string> pathFor(int number) const;
    // The device behind COM<number> if it is there now, with links
    // resolved (a link whose adapter is unplugged dangles: nullopt).
    std::optional<std::string> presentDeviceFor(int number) const;

    // Ports present now, links first (by number), then system ports by number.
    std::vector<PortInfo> list() const;

    const Roots& roots() const { return m_roots; }

    // The names the map reads from the system. n of a ports-folder link
    // named com<n> (any case, 1..1024), and n of COM<n> for a system tty
    // (ttyS<k>, ttyUSB<k>, ttyACM<k>, k < 32); 0 for any other name.
    static int linkNumber(std::string_view name);
    static int ttyNumber(std::string_view name);

private:
    Roots m_roots;
};

} // namespace nw
