#pragma once
// A small JSON writer for the bridge's payloads: one object (or array) built
// field by field, strings escaped as the grammar asks. Text that is not
// valid UTF-8 (a name typed on another code page, bytes off the line) is
// written with U+FFFD in place of each bad byte, so every payload parses.
//
// Thread rules: none (a value type).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nw::bridge {

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

class JsonObject {
public:
    JsonObject &add(std::string_view key, std::string_view text);
    JsonObject &add(std::string_view key, const char *text) {
        return add(key, std::string_view(text));
    }
    JsonObject &add(std::string_view key, const std::string &text) {
        return add(key, std::string_view(text));
    }
    JsonObject &add(std::string_view key, std::int64_t number);
    JsonObject &add(std::string_view key, int number) {
        return add(key, static_cast<std::int64_t>(number));
    }
    JsonObject &add(std::string_view key, bool value);
    JsonObject &addNull(std::string_view key);
    // `json` must already be a JSON value (a nested object or array).
    JsonObject &addRaw(std::string_view key, std::string_view json);
    template <class T> JsonObject &add(std::string_view key, const std::optional<T> &value) {
        return value ? add(key, *value) : addNull(key);
    }

    std::string str() const { return m_text + "}"; }

private:
    void key(std::string_view k);
    std::string m_text = "{";
};

} // namespace nw::bridge
