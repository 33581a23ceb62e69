/*
 * Builds the commands that carry an argument as complete byte strings; writing them is left to the
 * caller. Operator text takes two steps: TextFrame converts it to GBK and hands the result to
 * TextFrameBytes, which frames the bytes without checking them.
 */
#include "link/Commands.h"

#include "platform/Text.h"

namespace nw::cmd {

namespace {
std::string withArgument(std::string_view head, std::string_view arg) {
    std::string out;
    // The extra 2 is room for the line end.
    out.reserve(head.size() + arg.size() + 2);
    out += head;
    out += arg;
    out += "\r\n";
    return out;
}
} // namespace

std::string QueryByMac(std::string_view mac) {
    return withArgument("AT+QNA=", mac);
}

std::string QueryByNetAddr(std::string_view netAddr) {
    return withArgument("AT+QMA=", netAddr);
}

std::string TextFrameBytes(int netAddr, std::string_view wireText) {
    std::string out = "AT+TXA=";
    out += std::to_string(netAddr);
    out += ',';
    out += wireText;
    out += "\r\n";
    return out;
}

std::optional<std::string> TextFrame(int netAddr, std::string_view utf8Text) {
    std::optional<std::string> gbk = utf8ToGbk(utf8Text);
    if (!gbk)
        return std::nullopt;
    return TextFrameBytes(netAddr, *gbk);
}

// Only the low 16 bits of the address are used, always as four digits: 5 gives "0500" and 0x12345
// gives "4523".
std::string HexFrame(unsigned netAddr, std::string_view hexDigits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "AT+TXH=";
    // Low byte first, each byte high digit first.
    out += kDigits[(netAddr >> 4) & 0xF];
    out += kDigits[netAddr & 0xF];
    out += kDigits[(netAddr >> 12) & 0xF];
    out += kDigits[(netAddr >> 8) & 0xF];
    for (char c : hexDigits)
        if (c != ' ')
            out += c;
    out += "\r\n";
    return out;
}

} // namespace nw::cmd
