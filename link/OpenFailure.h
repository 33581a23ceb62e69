#pragma once
// Why the serial port did not open, in the operator's words. The port
// records what failed (the device, the system's error number and who owns
// the device); the log pane shows it beside the "串口打开失败!" box, so an
// operator who lacks the permission learns which group grants it.
//
// Thread rules: none of its own; the console calls it on the loop thread.

#include <string>

namespace nw {

class LinkHost;
class SerialPort;

struct OpenFailure {
    unsigned port = 0; // n of COM<n>; 0 when no open was tried
    std::string path;  // the device; empty when nothing maps to COM<n>
    int error = 0;     // errno of the step that failed; 0 when the system gave none
    std::string group; // the device's group owner, read when access was refused
    std::string user;  // the user the console runs as, for the same case
};

// A failure of COM<port> at `path` with `error`, with the device's group and
// the user filled in from the system when the error refuses access.
OpenFailure RecordOpenFailure(unsigned port, std::string path, int error);

// The log line for a failure; empty when nothing was recorded.
std::string OpenFailureText(const OpenFailure &failure);

// Appends the line for the port's last failed open to the log pane.
void LogOpenFailure(LinkHost &host, const SerialPort &port);

} // namespace nw
