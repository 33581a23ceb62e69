#pragma once
// Text at the wire. Inside the console every text is UTF-8; the coordinator
// and the nodes speak GBK, so conversion happens where bytes meet the line:
// frames the console sends and data it receives.

#include <optional>
#include <string>
#include <string_view>

namespace nw {

// GBK bytes to UTF-8 for display. A byte sequence that is not valid GBK is
// not dropped: each such byte is shown as the escape \xNN.
std::string gbkToUtf8(std::string_view gbk);

// UTF-8 to GBK for the wire; nullopt if a character has no GBK form.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

// The value of a hexadecimal digit (either case); -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace nw
