#pragma once
// The rules of the send data dialog (141, "发送数据"), without widgets: the
// checks of a send in their order, the text and hexadecimal frames, and the
// payload's conversion when the operator switches between text and
// hexadecimal mode. The Qt dialog gathers the typed texts and shows what
// this class answers.
//
// Texts are UTF-8 here as everywhere inside the console; the coordinator
// takes GBK, so payload lengths count GBK bytes (a Chinese character is 2)
// and the text frame carries the payload's GBK bytes. Line breaks are CR LF,
// as an edit control on the operator's side of the coordinator holds them:
// a lone LF from the toolkit counts and goes out as CR LF.
//
// Thread rules: loop thread only (it writes to the port and shows boxes).

#include "link/LinkState.h"
#include "link/SerialPort.h"
#include "platform/Prompter.h"
#include "platform/Translate.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nw {

class CommLink;
class FrameCore;

namespace senddata {
inline constexpr const char *kCaption = NW_TRANSLATE_NOOP("Nodewarden", "发送数据");
inline constexpr const char *kHintCaption = NW_TRANSLATE_NOOP("Nodewarden", "提示");
inline constexpr const char *kAddrEmpty =
    NW_TRANSLATE_NOOP("Nodewarden", "网络地址不能为空，请重新输入!");
inline constexpr const char *kAddrRange =
    NW_TRANSLATE_NOOP("Nodewarden", "网络地址超出范围，请重新输入!");
inline constexpr const char *kTooLong = NW_TRANSLATE_NOOP("Nodewarden", "发送的数据长度过长");
inline constexpr const char *kEmpty = NW_TRANSLATE_NOOP("Nodewarden", "请输入要发送的数据");
inline constexpr const char *kNotHex =
    NW_TRANSLATE_NOOP("Nodewarden", "请输入标准的十六进制字符串");
// A character the coordinator's GBK cannot carry, or bytes that would not
// come back as the same text: sending something else than what the operator
// sees is never right.
inline constexpr const char *kNotGbk =
    NW_TRANSLATE_NOOP("Nodewarden", "发送的数据含有无法用GBK编码的字符");

inline constexpr int kMaxNetAddr = 65535;
inline constexpr std::size_t kMaxTextBytes = 128;
inline constexpr std::size_t kMaxHexChars = 234; // as typed, blanks included
// The mode switch works on at most this many payload bytes either way.
inline constexpr std::size_t kMaxSwitchBytes = 16383;
} // namespace senddata

class SendDataForm {
public:
    struct Fields {
        std::string netAddr; // the address box's text
        std::string payload; // the payload edit's text (LF or CR LF line breaks)
        bool hex = false;    // "HEX发送" is on
    };

    // A refused send: the message to show (caption "提示").
    struct Refusal {
        const char *message;
    };

    // `link`: the line the frame shares with requests from outside (nullptr:
    // written at once, with nothing else on the line).
    SendDataForm(LinkState &state, SerialPort &serial, Prompter &prompter,
                 CommLink *link = nullptr);

    // Command 32777 before the dialog shows: command state 4, receive length
    // 0, and the address of the device-list row last clicked ("" for none).
    static SendDataForm ForCommand(FrameCore &frame);

    void SetNetAddr(std::string netAddr) { m_strInitNetAddr = std::move(netAddr); }
    const std::string &initNetAddr() const { return m_strInitNetAddr; }
    const std::string &netAddr() const { return m_strNetAddr; }

    // One press of "发送(&T)": the checks in order (the first that fails shows
    // its box and nothing is written), then command state 4, receive length
    // 0, the command event reset and the frame written with PurgeAndWrite.
    // Nothing waits for the reply, and what the port took is not looked at
    // (the coordinator's answer is logged). True when the checks passed.
    //
    // A frame from outside that still waits for its reply keeps the line
    // until it has it: the purge would drop that reply, and this frame's
    // "OK" would be taken for it. The frame goes out right after; requests
    // from outside then wait for its reply in turn.
    bool Send(const Fields &fields);

    // The check box "HEX发送" was turned and is now `hex`. `payload` is the
    // new text for the edit (nullopt: leave it as it is); `revert` puts the
    // box back, after the box that says why: the payload would come back in
    // the other mode as other bytes (a character GBK cannot carry, bytes
    // that are no GBK text, a lone CR or LF), so it stays as it is.
    struct ModeSwitch {
        std::optional<std::string> payload;
        bool revert = false;
    };
    ModeSwitch SwitchMode(bool hex, std::string_view payload);

    // The checks and the frame, without side effects.
    static std::variant<std::string, Refusal> BuildFrame(const Fields &fields);

    // The address as the C library's atoi reads it: leading blanks, a sign,
    // the leading decimal digits; 0 without digits. Numbers too long for an
    // int come out as a value beyond the range the dialog accepts.
    static long long ParseAddress(std::string_view text);

    // Mode switch, turned on: the payload's GBK bytes as "%02X " each.
    // nullopt leaves the payload as it is: a character GBK cannot carry
    // (the refusal is in `refusal` then), or more than kMaxSwitchBytes bytes.
    static std::optional<std::string> ToHexText(std::string_view payload,
                                                const char **refusal = nullptr);
    // Mode switch, turned off: the digits decoded (blanks skipped anywhere,
    // the first of a pair the high half, an unpaired last digit dropped), the
    // text ending at a zero byte, shown from GBK. nullopt leaves the payload
    // as it is: another character, no byte, more than kMaxSwitchBytes bytes,
    // or bytes the text could not give back as they are (the refusal is in
    // `refusal` then): no GBK text, or a CR or LF outside a CR LF pair, which
    // the edit would hold as a line break and a send would turn into CR LF.
    static std::optional<std::string> FromHexText(std::string_view payload,
                                                  const char **refusal = nullptr);

    // The payload with every line break as CR LF, cut at a zero character
    // (the edit control's text ends there).
    static std::string EditText(std::string_view payload);
    // A text for the toolkit's edit: CR LF as LF.
    static std::string DisplayText(std::string_view text);
    // Length in GBK bytes; a character GBK cannot carry counts one byte.
    static std::size_t GbkLength(std::string_view utf8);

private:
    LinkState &m_state;
    SerialPort &m_serial;
    Prompter &m_prompter;
    CommLink *m_link;
    std::string m_strNetAddr;
    std::string m_strInitNetAddr;
};

} // namespace nw
