// libFuzzer target: the texts the console reads back from its settings row
// and from the system's port names. The TransSet texts (COMNumb, Baudrate,
// Databit) become the arguments of the port's Open; the interval text goes
// through the settings dialog's check; file names in the ports folder and
// tty names in sysfs become COM numbers. Another tool may have written the
// row, and any name can sit in a folder, so every byte is possible.
//
// Input: fields, each one length byte and then up to that many bytes: the
// port text, the rate text, the format text, the interval text, a name.
//
// Checked: the results stay in their ranges, and where a text has a plain
// form (a name com<n>, a tty name, digits after "COM", a number in the
// interval field) the result is that form's value, computed here apart.

#include "fuzz/FuzzSupport.h"
#include "link/LineSettings.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "console/forms/TranSetForm.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The value of a short run of digits (the callers keep it within int range).
long digitsValue(std::string_view s) {
    long v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

void checkLineSettings(std::string_view com, std::string_view baud, std::string_view format) {
    const auto s = nw::lineSettingsFromTexts(com, baud, format);
    if (com.size() < 3) {
        if (s)
            fail("a port text without a number gave settings");
        return;
    }
    if (!s)
        fail("a port text with room for a number gave no settings");
    if (s->byteSize != 7 && s->byteSize != 8)
        fail("byte size out of range");
    if (s->parity != nw::NOPARITY && s->parity != nw::ODDPARITY && s->parity != nw::EVENPARITY)
        fail("parity out of range");
    if (s->stopBits != nw::ONESTOPBIT)
        fail("stop bits other than one");
    const std::string_view number = com.substr(3);
    if (allDigits(number) && number.size() <= 9 &&
        s->port != static_cast<unsigned>(digitsValue(number)))
        fail("the port number is not the digits after COM");
    if (allDigits(baud) && baud.size() <= 9 && s->baud != static_cast<unsigned>(digitsValue(baud)))
        fail("the rate is not its digits");
}

void checkInterval(const std::string &text) {
    std::int32_t value = -1;
    const auto message = nw::TranSetForm::CheckInterval(text, value);
    // The plain form: blanks, an optional sign, digits, blanks.
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    std::string_view core(text.data() + b, e - b);
    const bool negative = !core.empty() && core[0] == '-';
    if (!core.empty() && (core[0] == '+' || core[0] == '-'))
        core.remove_prefix(1);
    std::size_t zeros = 0;
    while (zeros + 1 < core.size() && core[zeros] == '0')
        ++zeros;
    const std::string_view significant = core.substr(zeros);
    const bool plain = allDigits(core);
    const bool inRange = plain && !negative && significant.size() <= 7 &&
                         digitsValue(significant) >= nw::transet::kMinInterval &&
                         digitsValue(significant) <= nw::transet::kMaxInterval;
    if (message.has_value() == inRange)
        fail(inRange ? "an interval in range was refused" : "an interval out of range passed");
    if (inRange && value != digitsValue(significant))
        fail("the interval is not its digits");
    if (!plain && *message != nw::transet::kNotInteger)
        fail("a text that is no number got another message");
}

void checkPortNames(std::string_view name) {
    const int link = nw::PortMap::linkNumber(name);
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest =
        std::string_view(lower).substr(std::min<std::size_t>(3, lower.size()));
    const bool linkForm = lower.starts_with("com") && allDigits(rest) && rest.size() <= 4 &&
                          digitsValue(rest) >= 1 && digitsValue(rest) <= 1024;
    if ((link != 0) != linkForm || (linkForm && link != digitsValue(rest)))
        fail("a ports-folder name read wrong");

    const int tty = nw::PortMap::ttyNumber(name);
    int expected = 0;
    for (auto [prefix, first] :
         {std::pair<std::string_view, int>{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}}) {
        const std::string_view k = name.substr(std::min(prefix.size(), name.size()));
        if (name.starts_with(prefix) && allDigits(k) && k.size() <= 2 && digitsValue(k) < 32)
            expected = first + static_cast<int>(digitsValue(k));
    }
    if (tty != expected)
        fail("a tty name read wrong");
}

using nwfuzz::validUtf8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string fields[5];
    std::size_t at = 0;
    for (std::string &f : fields) {
        if (at >= size)
            break;
        const std::size_t len = data[at++];
        const std::size_t n = std::min(len, size - at);
        f.assign(reinterpret_cast<const char *>(data + at), n);
        at += n;
    }
    checkLineSettings(fields[0], fields[1], fields[2]);
    checkInterval(fields[3]);
    checkPortNames(fields[4]);
    // The port text as the settings dialog shows it.
    if (!validUtf8(nw::gbkToUtf8(fields[0])))
        fail("a stored text shown as something other than UTF-8");
    return 0;
}
