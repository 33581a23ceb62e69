#include "console/forms/SendDataForm.h"

#include "console/FrameCore.h"
#include "link/CommLink.h"
#include "link/Commands.h"
#include "platform/Text.h"

#include <algorithm>

namespace nw {

namespace {

bool isCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes in the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    return 1;
}

} // namespace

SendDataForm::SendDataForm(LinkState &state, SerialPort &serial, Prompter &prompter, CommLink *link)
    : m_state(state), m_serial(serial), m_prompter(prompter), m_link(link) {}

SendDataForm SendDataForm::ForCommand(FrameCore &frame) {
    SendDataForm form(frame.linkState(), frame.serial(), frame.prompter(), &frame.link());
    frame.linkState().m_cmdState = CMD_SEND_DATA;
    frame.linkState().m_recvLen = 0;
    form.SetNetAddr(frame.m_strSelNetAddr);
    return form;
}

long long SendDataForm::ParseAddress(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v <= senddata::kMaxNetAddr) // past the range the value only has to stay past it
            v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

std::string SendDataForm::EditText(std::string_view payload) {
    payload = payload.substr(0, payload.find('\0'));
    std::string out;
    out.reserve(payload.size() + payload.size() / 8);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '\n' && (i == 0 || payload[i - 1] != '\r'))
            out += '\r';
        out += payload[i];
    }
    return out;
}

std::string SendDataForm::DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::size_t SendDataForm::GbkLength(std::string_view utf8) {
    if (auto gbk = utf8ToGbk(utf8))
        return gbk->size();
    // Character by character: what has no GBK form (or is no UTF-8) takes
    // the one byte of the replacement an 8-bit edit control would hold.
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t len = sequenceLength(static_cast<unsigned char>(utf8[i]));
        if (i + len > utf8.size())
            len = 1;
        if (len == 1 && static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++n;
        } else {
            auto one = utf8ToGbk(utf8.substr(i, len));
            n += one ? one->size() : 1;
        }
        i += len;
    }
    return n;
}

std::variant<std::string, SendDataForm::Refusal> SendDataForm::BuildFrame(const Fields &fields) {
    using namespace senddata;
    if (fields.netAddr.empty())
        return Refusal{kAddrEmpty};
    const long long address = ParseAddress(fields.netAddr);
    if (address > kMaxNetAddr || address < 0)
        return Refusal{kAddrRange};

    const std::string data = EditText(fields.payload);
    if (fields.hex) {
        if (GbkLength(data) > kMaxHexChars)
            return Refusal{kTooLong};
        if (data.empty())
            return Refusal{kEmpty};
        for (char c : data)
            if (c != ' ' && HexDigitValue(c) < 0)
                return Refusal{kNotHex};
        return cmd::HexFrame(static_cast<unsigned>(address), data);
    }
    if (GbkLength(data) > kMaxTextBytes)
        return Refusal{kTooLong};
    if (data.empty())
        return Refusal{kEmpty};
    const auto gbk = utf8ToGbk(data);
    if (!gbk)
        return Refusal{kNotGbk};
    return cmd::TextFrameBytes(static_cast<int>(address), *gbk);
}

bool SendDataForm::Send(const Fields &fields) {
    m_strNetAddr = fields.netAddr;
    auto built = BuildFrame(fields);
    if (const auto *refusal = std::get_if<Refusal>(&built)) {
        m_prompter.message(refusal->message, senddata::kHintCaption);
        return false;
    }
    std::string &frame = std::get<std::string>(built);
    if (!m_link) {
        m_state.beginCommand(CMD_SEND_DATA);
        m_serial.PurgeAndWrite(frame.data(), static_cast<unsigned>(frame.size()));
        return true;
    }
    m_link->WhenLineFree([link = m_link, frame = std::move(frame)] {
        link->state().beginCommand(CMD_SEND_DATA);
        link->ExpectReplies(1, CommLink::kFrameReplyWaitMs);
        link->PurgeAndWrite(frame);
    });
    return true;
}

SendDataForm::ModeSwitch SendDataForm::SwitchMode(bool hex, std::string_view payload) {
    ModeSwitch result;
    const char *refusal = nullptr;
    if (hex) {
        result.payload = ToHexText(payload, &refusal);
    } else if (auto text = FromHexText(payload, &refusal)) {
        result.payload = DisplayText(*text);
    }
    if (refusal) {
        m_prompter.message(refusal, senddata::kHintCaption);
        result.revert = true;
    }
    return result;
}

std::optional<std::string> SendDataForm::ToHexText(std::string_view payload, const char **refusal) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto gbk = utf8ToGbk(EditText(payload));
    if (!gbk) {
        if (refusal)
            *refusal = senddata::kNotGbk;
        return std::nullopt;
    }
    // More than the switch works on: the text stays whole rather than cut.
    if (gbk->size() > senddata::kMaxSwitchBytes)
        return std::nullopt;
    std::string out;
    out.reserve(gbk->size() * 3);
    for (unsigned char b : *gbk) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        out += ' ';
    }
    return out;
}

std::optional<std::string> SendDataForm::FromHexText(std::string_view payload,
                                                     const char **refusal) {
    std::string bytes;
    int high = -1;
    for (char c : payload) {
        if (c == ' ')
            continue;
        const int v = HexDigitValue(c);
        if (v < 0)
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high << 4 | v);
            high = -1;
            if (bytes.size() > senddata::kMaxSwitchBytes)
                return std::nullopt;
        }
    }
    if (bytes.empty())
        return std::nullopt;
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    // Bytes that are no GBK text cannot be shown as typed text, and a CR or
    // LF on its own would be sent as CR LF; they stay digits rather than turn
    // into something that would send differently. (GBK trail bytes are never
    // 0x0D or 0x0A, so the pairs can be looked for in the bytes.)
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool loneCr = bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
        const bool loneLf = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
        if (loneCr || loneLf) {
            if (refusal)
                *refusal = senddata::kNotGbk;
            return std::nullopt;
        }
    }
    std::string text = gbkToUtf8(bytes);
    const auto back = utf8ToGbk(text);
    if (!back || *back != bytes) {
        if (refusal)
            *refusal = senddata::kNotGbk;
        return std::nullopt;
    }
    return text;
}

} // namespace nw
