#pragma once
// The coordinator's command set, byte for byte. Commands are 8-bit strings
// written without a terminator byte; every one but the escape ends in "\r\n".
// Operator texts are UTF-8 inside the console and GBK on the wire.

#include <optional>
#include <string>
#include <string_view>

namespace nw::cmd {

inline constexpr std::string_view kEscape = "+++";          // into command mode; no line end
inline constexpr std::string_view kQueryAll = "AT+NWS\r\n"; // every node reports "+NWS:"
inline constexpr std::string_view kLeave = "AT+ESC\r\n";    // out of command mode
inline constexpr std::string_view kVersion = "AT+VER\r\n";  // link check

// Replies and unsolicited texts the dispatcher looks for.
inline constexpr std::string_view kReplyOk = "OK";
inline constexpr std::string_view kReplyError = "ERROR";
inline constexpr std::string_view kStatusReport = "+NWS:";
inline constexpr std::string_view kDataFrame = "+RCV:";

// "AT+QNA=%s\r\n": status of one device by its MAC (IEEE) address text, passed unchanged.
std::string QueryByMac(std::string_view mac);
// "AT+QMA=%s\r\n": status of one device by its network address text, passed unchanged.
std::string QueryByNetAddr(std::string_view netAddr);

// "AT+TXA=<addr>,<text>\r\n" with the address in decimal. The text is UTF-8
// and goes out as GBK; nullopt if it holds a character GBK cannot carry.
std::optional<std::string> TextFrame(int netAddr, std::string_view utf8Text);
// The same frame with payload bytes that are already in their wire form.
std::string TextFrameBytes(int netAddr, std::string_view wireText);

// "AT+TXH=" + address + digits + "\r\n". The coordinator takes the address low
// byte first: 0x1234 is "3412". Blanks are dropped from the digits; the digits
// themselves go out as typed (case kept, an odd count allowed).
std::string HexFrame(unsigned netAddr, std::string_view hexDigits);

} // namespace nw::cmd
