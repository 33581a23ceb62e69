#pragma once
// How the transcript and the control input write bytes: \\, \r, \n, and
// \xNN outside 0x20..0x7e. Shared by the simulator and its test client.

#include <string>
#include <string_view>

namespace coordsim {

std::string escapeBytes(std::string_view bytes);
// The reverse, for transcript lines and texts given on the control input
// ("rcv 12 \xB2\xE2").
std::string unescapeBytes(std::string_view text);

} // namespace coordsim
