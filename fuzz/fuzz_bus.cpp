// libFuzzer target: any message a broker may hand the sites window, from its
// topic and payload to what the window is given.
//
// Input: a flags byte (bit 0: retained), the topic up to the first NUL, the
// payload after it (any bytes; a NUL cannot stand in a topic anyway).
//
// Checked on every input:
// - the topic parses to at most one topic, and that topic builds back to
//   the very same string;
// - a payload the reader takes is refused by nothing it wrote itself: written
//   again and read again it gives the same value, and every text in it is
//   UTF-8 without control characters;
// - each payload reader, fed the payload alone, either refuses it and
//   leaves its value alone or reads one that writes and reads back equal.

#include "bus/Payloads.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace nw::bus;

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool plainText(std::string_view s) {
    if (!nwfuzz::validUtf8(s))
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

template <class T> void stable(std::string_view payload) {
    T held{};
    T out = held;
    if (!Read(payload, out)) {
        check(out == held);
        return;
    }
    T again{};
    check(Read(Write(out), again));
    check(again == out);
}

const std::vector<Filter> &filters() {
    static const std::vector<Filter> f = MakeFilters({"nodewarden/+", "hq/plant/one", "+/+"});
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool retained = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view topic = rest.substr(0, nul);
    const std::string_view payload =
        nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    if (const auto t = Topic::Parse(filters(), topic))
        check(t->str() == topic);

    if (const auto u = ParseMessage(filters(), topic, payload, retained)) {
        check(u->retained == retained);
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (!std::is_same_v<T, std::monostate>) {
                    T w = v;
                    if constexpr (std::is_same_v<T, DevicePayload>) {
                        check(plainText(v.name) && plainText(v.group));
                        // The MAC may be the topic's segment, longer than a
                        // payload's MAC may be.
                        if (w.mac.size() > kMaxMac)
                            w.mac.clear();
                    }
                    if constexpr (std::is_same_v<T, InfoPayload>)
                        check(plainText(v.label) && plainText(v.host) && plainText(v.clientId));
                    T again{};
                    check(Read(Write(w), again));
                    check(again == w);
                }
            },
            u->value);
    }

    stable<InfoPayload>(payload);
    stable<AlivePayload>(payload);
    stable<NetworkPayload>(payload);
    stable<DevicePayload>(payload);
    stable<LinkPayload>(payload);
    stable<DataPayload>(payload);
    stable<RequestPayload>(payload);
    return 0;
}
