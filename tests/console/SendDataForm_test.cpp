#include "console/forms/SendDataForm.h"

#include "link/LinkFakes.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "console/FrameCore.h"

#include <gtest/gtest.h>

#include <string>

using namespace nw;
using Fields = SendDataForm::Fields;

namespace {

// The frame, or the refusal's text.
std::string outcome(const Fields &f) {
    auto built = SendDataForm::BuildFrame(f);
    if (auto *r = std::get_if<SendDataForm::Refusal>(&built))
        return std::string("refused: ") + r->message;
    return std::get<std::string>(built);
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string kTooLong = std::string("refused: ") + senddata::kTooLong;
const std::string kEmpty = std::string("refused: ") + senddata::kEmpty;
const std::string kNotHex = std::string("refused: ") + senddata::kNotHex;
const std::string kAddrEmpty = std::string("refused: ") + senddata::kAddrEmpty;
const std::string kAddrRange = std::string("refused: ") + senddata::kAddrRange;

} // namespace

TEST(SendDataForm, AddressTexts) {
    struct Case {
        const char *address;
        std::string frame;
    } cases[] = {
        {"12abc", "AT+TXA=12,x\r\n"},
        {"abc", "AT+TXA=0,x\r\n"},
        {"  +7", "AT+TXA=7,x\r\n"},
        {"-0", "AT+TXA=0,x\r\n"},
        {"0012", "AT+TXA=12,x\r\n"},
        {"65535", "AT+TXA=65535,x\r\n"},
        {"65536", kAddrRange},
        {"-1", kAddrRange},
        {"99999999999999999999999", kAddrRange}, // never wraps round into the range
        {"-99999999999999999999999", kAddrRange},
        {"", kAddrEmpty},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcome({c.address, "x", false}), c.frame) << c.address;
}

TEST(SendDataForm, PayloadChecksInOrder) {
    const std::string chinese = "中";
    struct Case {
        const char *what;
        Fields fields;
        std::string frame;
    } cases[] = {
        {"128 bytes", {"1", repeat("a", 128), false}, "AT+TXA=1," + repeat("a", 128) + "\r\n"},
        {"129 bytes", {"1", repeat("a", 129), false}, kTooLong},
        {"64 Chinese characters", {"1", repeat(chinese, 64), false}, ""},
        {"65 Chinese characters", {"1", repeat(chinese, 65), false}, kTooLong},
        {"line break counts CR LF", {"1", repeat("a", 126) + "\n", false}, ""},
        {"line break over", {"1", repeat("a", 127) + "\n", false}, kTooLong},
        {"empty text", {"1", "", false}, kEmpty},
        {"text ends at a zero", {"1", std::string("\0ab", 3), false}, kEmpty},
        {"no GBK form",
         {"1", "a\xF0\x9F\x98\x80", false},
         std::string("refused: ") + senddata::kNotGbk},
        {"no GBK form counts one byte",
         {"1", repeat("a", 128) + "\xF0\x9F\x98\x80", false},
         kTooLong},
        {"address first", {"", "", false}, kAddrEmpty},
        {"hex 234 with blanks", {"1", "1" + repeat(" ", 232) + "2", true}, "AT+TXH=010012\r\n"},
        {"hex 235 with blanks", {"1", "1" + repeat(" ", 233) + "2", true}, kTooLong},
        {"hex length before digits", {"1", repeat("g", 235), true}, kTooLong},
        {"hex empty", {"1", "", true}, kEmpty},
        {"hex line break", {"1", "01\n02", true}, kNotHex},
        {"hex letter g", {"1", "0g", true}, kNotHex},
        {"hex tab", {"1", "01\t02", true}, kNotHex},
        {"hex Chinese", {"1", "01中", true}, kNotHex},
        {"hex blanks only", {"1", "   ", true}, "AT+TXH=0100\r\n"},
        {"hex range before payload", {"70000", "zz", true}, kAddrRange},
    };
    for (const Case &c : cases) {
        const std::string got = outcome(c.fields);
        if (c.frame.empty())
            EXPECT_EQ(got.rfind("AT+TXA=1,", 0), 0u) << c.what << ": " << got;
        else
            EXPECT_EQ(got, c.frame) << c.what;
    }
}

TEST(SendDataForm, Frames) {
    struct Case {
        Fields fields;
        std::string frame;
    } cases[] = {
        {{"4660", "01 02 0a", true}, "AT+TXH=341201020a\r\n"},
        {{"1", "hello", false}, "AT+TXA=1,hello\r\n"},
        {{"0", "ff", true}, "AT+TXH=0000ff\r\n"},
        {{"65535", "Ab", true}, "AT+TXH=FFFFAb\r\n"},
        {{"256", "00", true}, "AT+TXH=000100\r\n"},
        {{"7", "1 2 3", true}, "AT+TXH=0700123\r\n"}, // odd count, as typed
        {{"9", "你好", false}, "AT+TXA=9,\xC4\xE3\xBA\xC3\r\n"},
        {{"9", "a\nb\r\nc,d", false}, "AT+TXA=9,a\r\nb\r\nc,d\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcome(c.fields), c.frame) << c.fields.payload;
    EXPECT_EQ(outcome({"4660", "01 02 0a", true}).size(), 19u);
}

TEST(SendDataForm, SendWritesOrShowsTheBox) {
    VirtualLoop loop;
    LinkState state(loop);
    linktest::FakeSerial serial;
    RecordingPrompter prompter;
    SendDataForm form(state, serial, prompter);

    state.m_cmdState = CMD_NONE;
    state.m_recvLen = 17;
    state.m_hCmdEvent.set();
    EXPECT_FALSE(form.Send({"65536", "hello", false}));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, senddata::kAddrRange);
    EXPECT_EQ(prompter.shown[0].shownCaption(), "提示");
    EXPECT_TRUE(serial.writes.empty());
    EXPECT_EQ(state.m_cmdState, CMD_NONE);
    EXPECT_EQ(state.m_recvLen, 17);
    EXPECT_EQ(form.netAddr(), "65536");

    // Two sends with no reply in between: two frames, the state stays 4.
    EXPECT_TRUE(form.Send({"1", "hello", false}));
    EXPECT_EQ(state.m_cmdState, CMD_SEND_DATA);
    EXPECT_EQ(state.m_recvLen, 0);
    EXPECT_FALSE(state.m_hCmdEvent.isSet());
    state.m_recvLen = 5;
    EXPECT_TRUE(form.Send({"4660", "01 02 0a", true}));
    EXPECT_EQ(serial.writes,
              (std::vector<std::string>{"AT+TXA=1,hello\r\n", "AT+TXH=341201020a\r\n"}));
    EXPECT_EQ(state.m_cmdState, CMD_SEND_DATA);
    EXPECT_EQ(state.m_recvLen, 0);
    EXPECT_EQ(prompter.shown.size(), 1u);

    // A closed port takes nothing; the dialog does not say so.
    serial.open = false;
    EXPECT_TRUE(form.Send({"1", "x", false}));
    EXPECT_EQ(serial.writes.size(), 2u);
    EXPECT_EQ(prompter.shown.size(), 1u);
}

TEST(SendDataForm, CommandOpensWithStateFourAndTheClickedRow) {
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    FrameCore frame(loop, serial, db, prompter);
    frame.linkState().m_cmdState = CMD_NONE;
    frame.linkState().m_recvLen = 9;
    frame.linkState().m_hCmdEvent.set();

    SendDataForm none = SendDataForm::ForCommand(frame);
    EXPECT_EQ(none.initNetAddr(), "");
    EXPECT_EQ(frame.linkState().m_cmdState, CMD_SEND_DATA);
    EXPECT_EQ(frame.linkState().m_recvLen, 0);
    EXPECT_TRUE(frame.linkState().m_hCmdEvent.isSet()); // only a send resets it

    frame.SetSelectedDevice("00124B0000000001", "4660");
    EXPECT_EQ(SendDataForm::ForCommand(frame).initNetAddr(), "4660");
}

TEST(SendDataForm, ModeSwitch) {
    EXPECT_EQ(SendDataForm::ToHexText("AB"), "41 42 ");
    EXPECT_EQ(SendDataForm::ToHexText("a\nb"), "61 0D 0A 62 ");
    EXPECT_EQ(SendDataForm::ToHexText(""), "");

    // Round trips of texts without zero bytes.
    for (const std::string text : {"hello", "你好，世界 1+1", "a\r\nb", "\x01\x7F~"}) {
        const auto hex = SendDataForm::ToHexText(text);
        ASSERT_TRUE(hex) << text;
        EXPECT_EQ(SendDataForm::FromHexText(*hex), text);
    }

    struct Case {
        const char *hex;
        std::optional<std::string> text;
    } back[] = {
        {"4 1 4", "A"},            // blanks anywhere; the unpaired digit dropped
        {"414", "A"},              //
        {"61 62 00 63 ", "ab"},    // a zero byte ends the text
        {"00 41", ""},             // bytes, but an empty text
        {"c4e3 BAC3", "你好"},     // either case
        {"61 0D 0A 62", "a\r\nb"}, // line breaks as CR LF pairs
        {"4", std::nullopt},       // no byte
        {"   ", std::nullopt},     //
        {"", std::nullopt},        //
        {"41 4G", std::nullopt},   // not hexadecimal: unchanged
        {"41\n42", std::nullopt},
        {"FF FE", std::nullopt}, // no GBK text
        {"C4", std::nullopt},    // a lead byte alone
    };
    for (const Case &c : back)
        EXPECT_EQ(SendDataForm::FromHexText(c.hex), c.text) << c.hex;

    // Bytes that would not come back as they are say so; the digits stay.
    // A lone CR or LF would be sent as CR LF.
    for (const char *hex :
         {"FF FE", "C4", "61 0A 62", "61 0D 62", "0D", "0A", "0D 0A 0D", "0A 0D"}) {
        const char *refusal = nullptr;
        EXPECT_FALSE(SendDataForm::FromHexText(hex, &refusal)) << hex;
        EXPECT_STREQ(refusal, senddata::kNotGbk) << hex;
    }
    for (const char *hex : {"41 4G", "4", ""}) {
        const char *refusal = nullptr;
        EXPECT_FALSE(SendDataForm::FromHexText(hex, &refusal)) << hex;
        EXPECT_EQ(refusal, nullptr) << hex; // left in text mode as it is, without a box
    }

    const char *refusal = nullptr;
    EXPECT_FALSE(SendDataForm::ToHexText("a\xF0\x9F\x98\x80", &refusal));
    EXPECT_STREQ(refusal, senddata::kNotGbk);
}

TEST(SendDataForm, ModeSwitchLeavesLongPayloadsWhole) {
    const std::string most(senddata::kMaxSwitchBytes, 'a');
    const auto hex = SendDataForm::ToHexText(most);
    ASSERT_TRUE(hex);
    EXPECT_EQ(SendDataForm::FromHexText(*hex), most);

    const char *refusal = nullptr;
    EXPECT_FALSE(SendDataForm::ToHexText(most + "a", &refusal));
    EXPECT_EQ(refusal, nullptr) << "too long is said by nothing";
    EXPECT_FALSE(SendDataForm::FromHexText(*hex + "61"));
    // Blanks do not count: only the bytes do.
    EXPECT_EQ(SendDataForm::FromHexText(repeat(" 6 1 ", 16383)), most);
}

TEST(SendDataForm, TextForms) {
    EXPECT_EQ(SendDataForm::EditText("a\nb\r\nc\rd"), "a\r\nb\r\nc\rd");
    EXPECT_EQ(SendDataForm::EditText(std::string("ab\0c\n", 5)), "ab");
    EXPECT_EQ(SendDataForm::DisplayText("a\r\nb\rc\n"), "a\nb\rc\n");
    EXPECT_EQ(SendDataForm::GbkLength("a中"), 3u);
    EXPECT_EQ(SendDataForm::GbkLength("\xF0\x9F\x98\x80中\xC3"), 4u);
}
