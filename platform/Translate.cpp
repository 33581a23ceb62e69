#include "platform/Translate.h"

#include <atomic>
#include <vector>

namespace nw {

namespace {
// The one process-wide setting of core: which language the operator reads.
std::atomic<TextLookup> g_lookup{nullptr};
} // namespace

void SetTextLookup(TextLookup lookup) {
    g_lookup.store(lookup);
}

std::string Text(const char *source) {
    if (!source)
        return {};
    const TextLookup lookup = g_lookup.load();
    return lookup ? lookup(source) : std::string(source);
}

std::string LookupText(std::string_view text) {
    const TextLookup lookup = g_lookup.load();
    // A zero byte ends a C string: such a text is no source text.
    if (!lookup || text.find('\0') != std::string_view::npos)
        return std::string(text);
    return lookup(std::string(text).c_str());
}

std::string FormatText(const char *templ, std::initializer_list<std::string_view> args) {
    const std::string t = Text(templ);
    const std::vector<std::string_view> values(args);
    std::string out;
    out.reserve(t.size() + 32);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(t[i + 1] - '1');
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += t[i];
    }
    return out;
}

} // namespace nw
