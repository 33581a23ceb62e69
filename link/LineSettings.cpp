#include "link/LineSettings.h"

#include "platform/Text.h"

#include <cctype>
#include <cstdint>

namespace nw {

namespace {

// The leading decimal value, as the C library's atoi reads it: blanks, a
// sign, digits. Negative or oversized values come out as 0, which no port
// number or rate accepts.
unsigned decimalValue(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::uint64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > 0xFFFFFFFFu)
            return 0;
    }
    return negative ? 0 : static_cast<unsigned>(v);
}

} // namespace

std::optional<LineSettings> lineSettingsFromTexts(std::string_view comNumb,
                                                  std::string_view baudrate,
                                                  std::string_view databit) {
    if (comNumb.size() < 3)
        return std::nullopt;
    LineSettings s;
    s.port = decimalValue(comNumb.substr(3));
    s.baud = decimalValue(baudrate);
    s.byteSize = 8;
    s.parity = NOPARITY;
    s.stopBits = ONESTOPBIT; // the third character is never read
    // The settings were typed in a GBK world, where a Chinese character
    // counts two bytes: measure the format in those bytes.
    auto gbk = utf8ToGbk(databit);
    std::string_view format = gbk ? std::string_view(*gbk) : databit;
    if (format.size() == 3) {
        s.byteSize = format[0] == '7' ? 7 : 8;
        switch (format[1]) {
        case 'O':
            s.parity = ODDPARITY;
            break;
        case 'E':
            s.parity = EVENPARITY;
            break;
        // 'N', and anything typed that names no parity: none, the one
        // setting every coordinator module answers to out of the box.
        default:
            s.parity = NOPARITY;
            break;
        }
    }
    return s;
}

} // namespace nw
