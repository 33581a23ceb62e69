#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GbkCase {
    std::string gbk;
    std::string utf8;
};

TEST(Text, GbkToUtf8) {
    const GbkCase cases[] = {
        {"", ""},
        {"OK\r\n", "OK\r\n"},
        {std::string("\0a", 2), std::string("\0a", 2)}, // zero bytes pass through
        {"\xB7\xA2\xCB\xCD", "发送"},
        {"\xCE\xB4\xD6\xAA", "未知"},
        {"a\xFF"
         "b",
         "a\\xFFb"},       // never a GBK byte
        {"\xB7", "\\xB7"}, // lead byte cut off at the end
        {"\xFF\xFF\xFF", "\\xFF\\xFF\\xFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nw::gbkToUtf8(c.gbk), c.utf8) << c.utf8;
}

TEST(Text, BadLeadByteDoesNotSwallowTheNextCharacter) {
    // 0xB7 0x0A is not a character; the line feed after it must survive, and
    // the valid pair that follows converts.
    EXPECT_EQ(nw::gbkToUtf8("\xB7\n\xCB\xCD"), "\\xB7\n送");
}

TEST(Text, Utf8ToGbkAndBack) {
    const std::string texts[] = {"", "AT+TXA=", "发送按MAC地址查询命令成功", "离线",
                                 std::string("a\0b", 3)};
    for (const auto &t : texts) {
        auto gbk = nw::utf8ToGbk(t);
        ASSERT_TRUE(gbk) << t;
        EXPECT_EQ(nw::gbkToUtf8(*gbk), t);
    }
    EXPECT_EQ(nw::utf8ToGbk("发送")->size(), 4u); // two bytes a character
}

TEST(Text, Utf8WithoutGbkFormIsRefused) {
    EXPECT_FALSE(nw::utf8ToGbk("\xF0\x9F\x98\x80")); // an emoji
    EXPECT_FALSE(nw::utf8ToGbk("\xC3"));             // cut-off UTF-8
    EXPECT_FALSE(nw::utf8ToGbk("a\xFF"));
}

} // namespace
