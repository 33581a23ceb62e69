/*
 * Turns raw bytes into printable ASCII text and back; unescapeBytes(escapeBytes(b)) gives b again
 * for every byte string. The two functions share no state.
 */
#include "Escape.h"

#include "platform/Text.h"

namespace coordsim {

std::string escapeBytes(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + 8);
    // Unsigned, so that c >> 4 stays within 0..15: 0xB2 picks digits[11] and digits[2] and comes
    // out as "\xB2".
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Malformed escapes do not fail: a lone backslash at the end is kept, "\q" gives "q", and "\x"
// without two hex digits after it gives "x".
std::string unescapeBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size() && nw::HexDigitValue(text[i + 1]) >= 0 &&
                   nw::HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(nw::HexDigitValue(text[i + 1]) * 16 +
                                     nw::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace coordsim
