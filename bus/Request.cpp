#include "bus/Request.h"

#include "bus/Payloads.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>

namespace nw::bus {

namespace {

using nlohmann::json;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The request's fields as the event reader meets them. Only the top level's
// keys count; deeper values of unknown keys are walked over. The first fault
// met is the one answered; the transaction is kept whatever comes after it.
class RequestReader {
public:
    static constexpr int kMaxDepth = 32;

    explicit RequestReader(SendRequest &out) : m_out(out) {}

    // --- nlohmann's event interface
    bool null() { return scalar(Kind::Other, {}); }
    bool boolean(bool) { return scalar(Kind::Other, {}); }
    bool number_integer(json::number_integer_t v) {
        return scalar(Kind::Number, std::to_string(v));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return scalar(Kind::Number, std::to_string(v));
    }
    // The text as written: a transaction is echoed as it came, and netaddr is
    // judged on its exact value, not a double's.
    bool number_float(json::number_float_t, const json::string_t &text) {
        return scalar(Kind::Number, text);
    }
    bool string(json::string_t &v) { return scalar(Kind::String, v); }
    bool binary(json::binary_t &) { return scalar(Kind::Other, {}); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t &k) {
        m_txNumberLast = false;
        if (m_depth != 1)
            return true;
        m_key = k;
        if (k == "netaddr" || k == "text" || k == "hex" || k == "transaction" || k == "deadline" ||
            k == "ttl_ms") {
            if (!m_seen.insert(k).second)
                fault(FormatText(kRepeated, {k}));
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        m_broken = true;
        return false;
    }

    // What the reader ended with.
    Answer answer() const {
        if (m_broken || !m_object)
            return Refused(kCodeBadRequest, Text(kBadRequest));
        if (m_fault)
            return Refused(kCodeBadRequest, *m_fault);
        if (!m_seen.count("netaddr"))
            return Refused(kCodeBadRequest, Text(kNoNetAddr));
        if (m_seen.count("text") == m_seen.count("hex"))
            return Refused(kCodeBadRequest, Text(kNoPayload));
        return {};
    }
    // The last thing read was the transaction as a number: cut off at the
    // end of a prefix it may have lost digits.
    bool transactionNumberLast() const { return m_txNumberLast; }

private:
    enum class Kind { String, Number, Other };

    bool scalar(Kind kind, const std::string &value) {
        m_txNumberLast = false;
        if (m_depth == 0)
            return false; // not an object
        if (m_depth == 1)
            field(kind, value, false);
        return true;
    }
    bool open(bool object) {
        m_txNumberLast = false;
        if (m_depth == 0) {
            if (!object)
                return false;
            m_object = true;
        } else if (m_depth == 1) {
            field(Kind::Other, {}, true);
        }
        if (++m_depth > kMaxDepth) {
            m_broken = true;
            return false;
        }
        return true;
    }
    bool close() {
        m_txNumberLast = false;
        --m_depth;
        return true;
    }

    void field(Kind kind, const std::string &value, bool structured) {
        if (m_key == "netaddr") {
            const bool ok =
                !structured && (kind == Kind::Number   ? ReadNetAddrNumber(value, m_out.netAddr)
                                : kind == Kind::String ? ReadNetAddrText(value, m_out.netAddr)
                                                       : false);
            if (!ok)
                fault(Text(kBadNetAddr));
        } else if (m_key == "text" || m_key == "hex") {
            if (kind != Kind::String) {
                fault(FormatText(kNotString, {m_key}));
                return;
            }
            m_out.hex = m_key == "hex";
            m_out.data = value;
        } else if (m_key == "deadline") {
            if (kind == Kind::String)
                m_out.deadlineMs = ParseIsoTime(value);
            if (!m_out.deadlineMs)
                fault(Text(kBadDeadline));
        } else if (m_key == "ttl_ms") {
            std::int64_t ttl = 0;
            bool ok = kind == Kind::Number && !value.empty() &&
                      value.find_first_not_of("0123456789") == std::string::npos &&
                      value.size() <= 9;
            if (ok) {
                ttl = std::stoll(value);
                ok = ttl >= 1 && ttl <= kMaxTtlMs;
            }
            if (ok)
                m_out.ttlMs = ttl;
            else
                fault(Text(kBadTtl));
        } else if (m_key == "transaction") {
            if (!m_out.transaction.empty())
                return; // the first one stands (a repeat is refused anyway)
            if (kind == Kind::String) {
                m_out.transaction = json(value).dump();
            } else if (kind == Kind::Number) {
                m_out.transaction = value;
                m_txNumberLast = true;
            } else {
                fault(Text(kBadTransaction));
            }
        }
    }
    void fault(std::string text) {
        if (!m_fault)
            m_fault = std::move(text);
    }

    SendRequest &m_out;
    int m_depth = 0;
    bool m_object = false;
    bool m_broken = false;
    bool m_txNumberLast = false;
    std::string m_key;
    std::set<std::string> m_seen;
    std::optional<std::string> m_fault;
};

} // namespace

Answer Refused(const char *code, std::string error) {
    Answer a;
    a.code = code;
    a.error = std::move(error);
    return a;
}

Answer Queued(std::int64_t place, std::int64_t waitMs) {
    Answer a;
    a.queued = true;
    a.place = place;
    a.waitMs = waitMs;
    return a;
}

std::optional<std::int64_t> RemainingMs(const SendRequest &request, std::int64_t siteNowMs) {
    std::optional<std::int64_t> left;
    if (request.deadlineMs)
        left = *request.deadlineMs - siteNowMs;
    if (request.ttlMs)
        left = left ? std::min(*left, *request.ttlMs) : *request.ttlMs;
    return left;
}

bool ReadNetAddrNumber(std::string_view s, std::uint16_t &out) {
    // JSON's number grammar, its value worked out exactly: the digits of the
    // integer and fraction parts, and the power of ten they are scaled by.
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative)
        ++i;
    std::string digits;
    long long scale = 0;
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i]))
        digits += s[i++];
    if (i == intStart)
        return false;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        for (; i < s.size() && isDigit(s[i]); ++i, --scale)
            digits += s[i];
        if (i == fracStart)
            return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool expNegative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t expStart = i;
        long long exp = 0;
        for (; i < s.size() && isDigit(s[i]); ++i)
            exp = std::min(exp * 10 + (s[i] - '0'), 1'000'000'000LL);
        if (i == expStart)
            return false;
        scale += expNegative ? -exp : exp;
    }
    if (i != s.size())
        return false;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        out = 0; // zero however written
        return true;
    }
    digits.erase(0, first);
    if (negative)
        return false;
    // Trailing zeros take up a negative scale; what is left is a fraction.
    while (scale < 0 && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    if (scale < 0 || static_cast<long long>(digits.size()) + scale > 5)
        return false;
    digits.append(static_cast<std::size_t>(scale), '0');
    const long value = std::stol(digits);
    if (value > 65535)
        return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool ReadNetAddrText(std::string_view s, std::uint16_t &out) {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex)
        s.remove_prefix(2);
    if (s.empty())
        return false;
    long value = 0;
    for (char c : s) {
        const int d = hex ? HexDigitValue(c) : (isDigit(c) ? c - '0' : -1);
        if (d < 0)
            return false;
        value = value * (hex ? 16 : 10) + d;
        if (value > 65535)
            return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

Answer ParseSendRequest(std::string_view payload, SendRequest &out) {
    out = {};
    if (payload.size() > kMaxRequestBytes) {
        out.transaction = TransactionOf(payload);
        return Refused(kCodeTooLarge, FormatText(kTooLarge, {std::to_string(kMaxRequestBytes)}));
    }
    RequestReader reader(out);
    json::sax_parse(payload.begin(), payload.end(), &reader);
    return reader.answer();
}

std::string TransactionOf(std::string_view payload) {
    SendRequest out;
    RequestReader reader(out);
    payload = payload.substr(0, kMaxRequestBytes);
    if (!json::sax_parse(payload.begin(), payload.end(), &reader) && reader.transactionNumberLast())
        return {};
    return out.transaction;
}

std::string SendResponse(const Answer &answer, const std::string &transaction) {
    ResponsePayload p;
    p.ok = answer.ok();
    p.code = answer.code;
    p.error = answer.error;
    p.transaction = transaction;
    p.queued = answer.queued;
    p.place = answer.place;
    p.waitMs = answer.waitMs;
    return Write(p);
}

} // namespace nw::bus
