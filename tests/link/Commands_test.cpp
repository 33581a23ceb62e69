// The command set on the wire, byte for byte.

#include "link/Commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace nw::cmd;

TEST(Commands, FixedCommands) {
    EXPECT_EQ(kEscape, "+++");
    EXPECT_EQ(kQueryAll, "AT+NWS\r\n");
    EXPECT_EQ(kLeave, "AT+ESC\r\n");
    EXPECT_EQ(kVersion, "AT+VER\r\n");
    // Addresses pass unchanged, blanks and case included.
    EXPECT_EQ(QueryByMac("00124b00 0102"), "AT+QNA=00124b00 0102\r\n");
    EXPECT_EQ(QueryByNetAddr("0042"), "AT+QMA=0042\r\n");
    EXPECT_EQ(QueryByMac(""), "AT+QNA=\r\n");
}

TEST(Commands, HexFrameSendsTheAddressLowByteFirst) {
    struct Case {
        unsigned addr;
        std::string data, frame;
    } cases[] = {
        {4660, "01 02 0a", "AT+TXH=341201020a\r\n"},
        {65535, "01 02 0a", "AT+TXH=FFFF01020a\r\n"},
        {1, "ff", "AT+TXH=0100ff\r\n"},
        {0, "AB", "AT+TXH=0000AB\r\n"},
        {256, "1 2 3", "AT+TXH=0001123\r\n"}, // an odd digit count goes as typed
        {0xABCD, "  ", "AT+TXH=CDAB\r\n"},
    };
    for (const Case &c : cases) {
        const std::string frame = HexFrame(c.addr, c.data);
        EXPECT_EQ(frame, c.frame) << c.addr;
    }
    EXPECT_EQ(HexFrame(65535, "01 02 0a").size(), 19u);
}

TEST(Commands, TextFrameCarriesGbk) {
    EXPECT_EQ(TextFrame(1234, "abc"), "AT+TXA=1234,abc\r\n");
    EXPECT_EQ(TextFrame(0, "hi"), "AT+TXA=0,hi\r\n");
    EXPECT_EQ(TextFrame(1, "hello\r\n"), "AT+TXA=1,hello\r\n\r\n"); // typed line breaks go too
    EXPECT_EQ(TextFrame(7, "你好"), "AT+TXA=7,\xC4\xE3\xBA\xC3\r\n");
    EXPECT_EQ(TextFrame(7, "\xF0\x9F\x98\x80"), std::nullopt); // no GBK form
    EXPECT_EQ(TextFrameBytes(9, "\xC4\xE3"), "AT+TXA=9,\xC4\xE3\r\n");
}

} // namespace
