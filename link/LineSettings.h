#pragma once
// The stored communication settings (COMNumb "COM<n>", Baudrate, Databit
// "8N1" and the like) turned into the arguments of CSerial::Open.

#include "link/SerialPort.h"

#include <optional>
#include <string_view>

namespace nw {

// nullopt when COMNumb is shorter than "COM" plus nothing: there is no port
// number to take, and the console does not enter communication then. Numbers
// and rates are read as the leading decimal digits (after blanks and a sign);
// anything unreadable gives 0, which Open refuses.
std::optional<LineSettings> lineSettingsFromTexts(std::string_view comNumb,
                                                  std::string_view baudrate,
                                                  std::string_view databit);

} // namespace nw
