// libFuzzer target: the send data dialog's rules without a registry or a
// port: the address and payload checks, the text and hexadecimal frames,
// and the mode switch both ways.
//
// Input: byte 0 bit 0 is "HEX发送"; byte 1 % 16 is the length of the address
// text that follows; the rest is the payload as the edit hands it over.
// Checked on every input: a frame is well formed and carries the payload;
// a switch to hexadecimal and back gives the same bytes on the wire, or is
// refused for a lone CR; a text decoded from digits is UTF-8 without a zero
// and without a CR or LF outside a CR LF pair, at most 16383 GBK bytes.

#include "link/LinkState.h"
#include "link/SerialPort.h"
#include "platform/Prompter.h"
#include "platform/Text.h"
#include "platform/VirtualLoop.h"
#include "console/forms/SendDataForm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_senddata: %s\n", what);
    std::abort();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps what the form wrote.
class WrittenPort : public nw::ClosedSerialPort {
public:
    bool IsOpen() const override { return true; }
    unsigned PurgeAndWrite(const void *buf, unsigned count) override {
        last.assign(static_cast<const char *>(buf), count);
        return count;
    }
    std::string last;
};

void checkFrame(const nw::SendDataForm::Fields &f, const std::string &frame) {
    using nw::SendDataForm;
    if (frame.size() < 9 || frame.compare(frame.size() - 2, 2, "\r\n") != 0)
        fail("frame without its line end");
    const std::string data = SendDataForm::EditText(f.payload);
    const long long address = SendDataForm::ParseAddress(f.netAddr);
    if (address < 0 || address > 65535)
        fail("address out of range went out");
    if (f.hex) {
        if (frame.rfind("AT+TXH=", 0) != 0 || SendDataForm::GbkLength(data) > 234)
            fail("bad hex frame");
        std::string digits;
        for (char c : data)
            if (c != ' ')
                digits += c;
        if (frame.size() != 13 + digits.size() || frame.compare(11, digits.size(), digits) != 0)
            fail("hex frame does not carry the digits as typed");
        for (std::size_t i = 7; i + 2 < frame.size(); ++i)
            if (!isHexDigit(frame[i]))
                fail("hex frame holds another character");
    } else {
        const auto gbk = nw::utf8ToGbk(data);
        const std::string head = "AT+TXA=" + std::to_string(address) + ",";
        if (!gbk || gbk->empty() || gbk->size() > 128 || frame != head + *gbk + "\r\n")
            fail("bad text frame");
    }
}

// A CR or LF outside a CR LF pair.
bool hasLoneLineEnd(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return true;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return true;
    }
    return false;
}

void checkSwitch(std::string_view payload) {
    using nw::SendDataForm;
    if (auto text = SendDataForm::FromHexText(payload)) {
        const auto gbk = nw::utf8ToGbk(*text);
        if (!gbk || gbk->size() > nw::senddata::kMaxSwitchBytes ||
            text->find('\0') != std::string::npos)
            fail("decoded text is not a GBK text without zero");
        if (hasLoneLineEnd(*text))
            fail("decoded text holds a lone CR or LF");
    }
    const char *refusal = nullptr;
    const auto hex = SendDataForm::ToHexText(payload, &refusal);
    if (!hex)
        return;
    if (refusal)
        fail("a refusal with a result");
    const std::string data = SendDataForm::EditText(payload);
    const auto original = nw::utf8ToGbk(data);
    if (!original || hex->size() != original->size() * 3)
        fail("hex text of the wrong length");
    const char *backRefusal = nullptr;
    const auto back = SendDataForm::FromHexText(*hex, &backRefusal);
    if (original->empty()) {
        if (back)
            fail("no byte decoded to a text");
        return;
    }
    // A lone CR (the edit keeps it; only LF becomes CR LF) cannot come back
    // as typed text: refused, and the digits stay.
    if (hasLoneLineEnd(*original)) {
        if (back || !backRefusal)
            fail("a lone CR came back as text");
        return;
    }
    // Switching back may show a character another way, never other bytes.
    const auto wire = back ? nw::utf8ToGbk(*back) : std::nullopt;
    if (!wire || *wire != *original)
        fail("switching there and back changed the bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    static nw::VirtualLoop loop;
    static nw::LinkState state(loop);
    static WrittenPort port;
    static nw::RecordingPrompter prompter;

    const char *bytes = reinterpret_cast<const char *>(data);
    const std::size_t addrLen = std::min<std::size_t>(data[1] % 16, size - 2);
    nw::SendDataForm::Fields f;
    f.hex = (data[0] & 1) != 0;
    f.netAddr.assign(bytes + 2, addrLen);
    f.payload.assign(bytes + 2 + addrLen, size - 2 - addrLen);

    auto built = nw::SendDataForm::BuildFrame(f);
    if (const auto *frame = std::get_if<std::string>(&built))
        checkFrame(f, *frame);

    // The form's send agrees with the frame it builds.
    nw::SendDataForm form(state, port, prompter);
    prompter.shown.clear();
    port.last.clear();
    const bool sent = form.Send(f);
    if (sent != std::holds_alternative<std::string>(built) ||
        (sent && (port.last != std::get<std::string>(built) || state.m_cmdState != 4)) ||
        (!sent && (prompter.shown.size() != 1 || !port.last.empty())))
        fail("send and frame disagree");

    checkSwitch(f.payload);
    return 0;
}
