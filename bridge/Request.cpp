#include "bridge/Request.h"

#include "bridge/Json.h"

#include <cstdint>
#include <optional>

namespace nw::bridge {

namespace {

// A strict reader for one JSON object of plain values; nested values are
// checked and kept as raw text.
class Reader {
public:
    explicit Reader(std::string_view s) : m_s(s) {}

    void ws() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    bool eat(char c) {
        ws();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool atEnd() {
        ws();
        return m_i == m_s.size();
    }
    std::size_t pos() const { return m_i; }
    std::string_view slice(std::size_t from) const { return m_s.substr(from, m_i - from); }

    std::optional<std::string> string() {
        if (!eat('"'))
            return std::nullopt;
        std::string out;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                return std::nullopt;
            const char e = m_s[m_i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::optional<std::uint32_t> cp = hex4();
                if (!cp)
                    return std::nullopt;
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    if (m_i + 1 >= m_s.size() || m_s[m_i] != '\\' || m_s[m_i + 1] != 'u')
                        return std::nullopt;
                    m_i += 2;
                    const std::optional<std::uint32_t> lo = hex4();
                    if (!lo || *lo < 0xDC00 || *lo > 0xDFFF)
                        return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
                } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                    return std::nullopt;
                }
                utf8(*cp, out);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Any value, skipped; false when it is not JSON.
    bool value(int depth = 0) {
        ws();
        if (m_i >= m_s.size() || depth > 16)
            return false;
        const char c = m_s[m_i];
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_i;
            if (eat(close))
                return true;
            do {
                if (c == '{' && (!string() || !eat(':')))
                    return false;
                if (!value(depth + 1))
                    return false;
            } while (eat(','));
            return eat(close);
        }
        for (const char *word : {"true", "false", "null"}) {
            const std::string_view w(word);
            if (m_s.substr(m_i, w.size()) == w) {
                m_i += w.size();
                return true;
            }
        }
        return number().has_value();
    }

    // A JSON number's text.
    std::optional<std::string_view> number() {
        ws();
        const std::size_t from = m_i;
        if (m_i < m_s.size() && m_s[m_i] == '-')
            ++m_i;
        const std::size_t digits = m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_i < m_s.size() && m_s[m_i] <= '9')
            ++m_i;
        if (m_i == digits)
            return std::nullopt;
        if (m_i < m_s.size() && m_s[m_i] == '.') {
            ++m_i;
            const std::size_t frac = m_i;
            while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
                ++m_i;
            if (m_i == frac)
                return std::nullopt;
        }
        if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == '+' || m_s[m_i] == '-'))
                ++m_i;
            const std::size_t exp = m_i;
            while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
                ++m_i;
            if (m_i == exp)
                return std::nullopt;
        }
        return m_s.substr(from, m_i - from);
    }

private:
    std::optional<std::uint32_t> hex4() {
        if (m_i + 4 > m_s.size())
            return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_s[m_i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }
    static void utf8(std::uint32_t cp, std::string &out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

} // namespace

std::string ParseSendRequest(std::string_view payload, SendRequest &out) {
    out = {};
    if (payload.size() > kMaxRequestBytes)
        return kBadRequest;
    Reader r(payload);
    if (!r.eat('{'))
        return kBadRequest;
    bool haveText = false, haveHex = false, haveAddr = false;
    if (!r.eat('}')) {
        do {
            const std::optional<std::string> key = r.string();
            if (!key || !r.eat(':'))
                return kBadRequest;
            r.ws();
            const std::size_t from = r.pos();
            if (*key == "netaddr") {
                if (std::optional<std::string_view> n = r.number()) {
                    out.netAddr = std::string(*n);
                } else if (std::optional<std::string> s = r.string()) {
                    out.netAddr = *s;
                } else {
                    return r.value() ? kBadNetAddr : kBadRequest;
                }
                haveAddr = true;
            } else if (*key == "text" || *key == "hex") {
                std::optional<std::string> s = r.string();
                if (!s)
                    return kBadRequest;
                (*key == "text" ? haveText : haveHex) = true;
                out.hex = *key == "hex";
                out.data = std::move(*s);
            } else if (*key == "transaction") {
                if (!r.value())
                    return kBadRequest;
                out.transaction = std::string(r.slice(from));
            } else if (!r.value()) {
                return kBadRequest;
            }
        } while (r.eat(','));
        if (!r.eat('}'))
            return kBadRequest;
    }
    if (!r.atEnd())
        return kBadRequest;
    if (haveText == haveHex)
        return kNoPayload;
    (void)haveAddr; // a missing address is the dialog's empty address
    return {};
}

std::string SendResponse(const std::string &error, const std::string &transaction) {
    JsonObject o;
    if (error.empty())
        o.add("status", "ok");
    else
        o.add("status", "error").add("error", error);
    if (!transaction.empty())
        o.addRaw("transaction", transaction);
    return o.str();
}

} // namespace nw::bridge
