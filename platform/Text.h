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

// C's white space (blank, tab, line ends, vertical tab, form feed).
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Text without trailing white space.
std::string_view TrimRight(std::string_view text);
// Text without white space at either end, as the registry's text fields are read.
std::string_view TrimBlanks(std::string_view text);
// Text without any of `chars` at either end (a settings file's own idea of a blank).
std::string_view TrimChars(std::string_view text, std::string_view chars);
// ASCII letters in lower case; other bytes as they are.
std::string LowerAscii(std::string_view text);
// Whether the text holds a control character (below 0x20, or DEL).
bool HasControl(std::string_view text);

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
