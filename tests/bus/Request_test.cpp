// Send requests as anyone on the broker may write them: read whole and
// exactly, refused with a text naming the field, and answered with the
// transaction echoed as it came, also when the request is refused.

#include "bus/Request.h"
#include "bus/Topic.h"

#include "platform/Translate.h"

#include <gtest/gtest.h>

#include <optional>

using namespace nw::bus;

namespace {

// The address as a request writes it: what the console makes of it, or
// nullopt for a refusal (which names netaddr).
TEST(SendRequest, NetAddrIsReadWholeAndExactly) {
    const struct {
        const char *json; // netaddr's value
        int addr;         // -1: refused
    } cases[] = {
        {"4660", 4660},
        {"0", 0},
        {"65535", 65535},
        {"-0", 0},
        {"1e4", 10000},
        {"4660.0", 4660},
        {"46600e-1", 4660},
        {"6.5535E4", 65535},
        {R"("4660")", 4660},
        {R"("0x1234")", 4660},
        {R"("0X12aB")", 0x12AB},
        {R"("0xFFFF")", 65535},
        {R"("00042")", 42},
        {R"("0x0000ffff")", 65535},
        // What atoi would have read as another address.
        {"4660.9", -1},
        {"1e-1", -1},
        {"65536", -1},
        {"-1", -1},
        {"1e5", -1},
        {"0.5e1", 5},
        {"123456789012345678901", -1},
        {R"("12abc")", -1},
        {R"("0x")", -1},
        {R"("")", -1},
        {R"(" 12")", -1},
        {R"("+12")", -1},
        {R"("-1")", -1},
        {R"("1e4")", -1},
        {R"("65536")", -1},
        {R"("0x10000")", -1},
        {R"("4660.0")", -1},
        {R"("0x12 ")", -1},
        {"true", -1},
        {"null", -1},
        {"[1]", -1},
        {R"({"v": 1})", -1},
    };
    for (const auto &c : cases) {
        const std::string payload =
            std::string(R"({"netaddr": )") + c.json + R"(, "text": "x", "transaction": 7})";
        SCOPED_TRACE(payload);
        SendRequest r;
        const Answer a = ParseSendRequest(payload, r);
        EXPECT_EQ(r.transaction, "7");
        if (c.addr < 0) {
            EXPECT_EQ(a.code, kCodeBadRequest);
            EXPECT_NE(a.error.find("netaddr"), std::string::npos) << a.error;
        } else {
            EXPECT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(r.netAddr, c.addr);
        }
    }
}

TEST(SendRequest, FieldsAndRefusals) {
    const struct {
        const char *payload;
        const char *code; // "" for a sound request
        const char *errorHas = "";
        const char *data = "";
        bool hex = false;
        const char *transaction = "";
    } cases[] = {
        {R"({"netaddr": 4660, "text": "hi"})", "", "", "hi"},
        {R"({"netaddr":"0x1234","hex":"01 02 0a","transaction":"t-1"})", "", "", "01 02 0a", true,
         R"("t-1")"},
        {R"( {"transaction": 1.50, "text": "\u8bbe\ud83d\ude00\n", "netaddr": "12"} )", "", "",
         "设😀\n", false, "1.50"},
        {R"({"netaddr": 1, "text": "x", "transaction": 12345678901234567890})", "", "", "x", false,
         "12345678901234567890"},
        {R"({"netaddr": 1, "text": "x", "transaction": "引\"号"})", "", "", "x", false,
         R"("引\"号")"},
        {R"({"netaddr": 1, "text": "x", "extra": {"deep": [null, {}]}})", "", "", "x"},
        // Refused, with the transaction whenever it was read.
        {R"({"text": "x", "transaction": "t"})", kCodeBadRequest, "netaddr", "", false, R"("t")"},
        {R"({"netaddr": 1})", kCodeBadRequest, "text"},
        {R"({"netaddr": 1, "text": "a", "hex": "01"})", kCodeBadRequest, "hex"},
        {R"({"netaddr": 1, "text": 5})", kCodeBadRequest, "text"},
        {R"({"netaddr": 1, "hex": ["01"]})", kCodeBadRequest, "hex"},
        {R"({"netaddr": 1, "netaddr": 2, "text": "a"})", kCodeBadRequest, "netaddr"},
        {R"({"netaddr": 1, "text": "a", "text": "b", "transaction": 3})", kCodeBadRequest, "text",
         "", false, "3"},
        {R"({"netaddr": 1, "text": "a", "transaction": {"n": 1}})", kCodeBadRequest, "transaction"},
        {R"({"netaddr": 1, "text": "a", "transaction": true})", kCodeBadRequest, "transaction"},
        // Not JSON, or not an object: the reader's text, the transaction if
        // it came before the fault.
        {R"({"transaction": "t9", "netaddr": 1, "text": "a"} trailing)", kCodeBadRequest, "JSON",
         "", false, R"("t9")"},
        {R"({"transaction": 41, "netaddr": )", kCodeBadRequest, "JSON", "", false, "41"},
        {R"({"netaddr": 1, "text": "a")", kCodeBadRequest, "JSON"},
        {R"([{"netaddr": 1, "text": "a"}])", kCodeBadRequest, "JSON"},
        {"4660", kCodeBadRequest, "JSON"},
        {"", kCodeBadRequest, "JSON"},
        {R"({"netaddr": 1, "text": "\ud800"})", kCodeBadRequest, "JSON"},
        {"{\"netaddr\": 1, \"text\": \"\xff\"}", kCodeBadRequest, "JSON"},
        {"{\"netaddr\": 1, \"text\": \"a\nb\"}", kCodeBadRequest, "JSON"},
        {R"({"netaddr": 1, "text": "a", "transaction": 1e400})", kCodeBadRequest, "JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        SendRequest r;
        const Answer a = ParseSendRequest(c.payload, r);
        EXPECT_EQ(a.code, c.code) << a.error;
        EXPECT_NE(a.error.find(c.errorHas), std::string::npos) << a.error;
        EXPECT_EQ(r.transaction, c.transaction);
        if (*c.code)
            continue;
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.hex, c.hex);
    }

    // Deep nesting is refused without recursing into it.
    SendRequest r;
    const std::string deep = R"({"transaction": "d", "x": )" + std::string(1000, '[') +
                             std::string(1000, ']') + R"(, "netaddr": 1, "text": "a"})";
    EXPECT_EQ(ParseSendRequest(deep, r).code, kCodeBadRequest);
    EXPECT_EQ(r.transaction, R"("d")");
}

// Over the limit: too_large, with the transaction if the head holds it whole.
TEST(SendRequest, OversizedIsAnsweredFromItsHead) {
    const std::string big(kMaxRequestBytes, 'a');
    SendRequest r;
    const Answer a =
        ParseSendRequest(R"({"transaction": "big", "netaddr": 1, "text": ")" + big + R"("})", r);
    EXPECT_EQ(a.code, kCodeTooLarge);
    EXPECT_NE(a.error.find("4096"), std::string::npos);
    EXPECT_EQ(r.transaction, R"("big")");

    EXPECT_EQ(TransactionOf(R"({"text": ")" + big + R"(", "transaction": 1})"), "");
    // A number the cut may have shortened is not echoed.
    const std::string head =
        R"({"x": ")" + std::string(kMaxRequestBytes - 27, 'a') + R"(", "transaction": 12)";
    ASSERT_EQ(head.size(), kMaxRequestBytes);
    EXPECT_EQ(TransactionOf(head + R"(345, "netaddr": 1})"), "");
    EXPECT_EQ(TransactionOf(R"({"transaction": 12345, "text": ")" + big + R"("})"), "12345");
}

TEST(SendRequest, Answer) {
    EXPECT_EQ(SendResponse({}, ""), R"({"status":"ok"})");
    EXPECT_EQ(SendResponse({}, "17"), R"({"status":"ok","transaction":17})");
    EXPECT_EQ(SendResponse(Refused(kCodeBusy, "等待"), R"("t-1")"),
              R"({"status":"error","code":"busy","error":"等待","transaction":"t-1"})");
}

} // namespace

// The time limit: read exactly or refused with its field's name; what is
// left of it at the site is the deadline on the site's clock, never more
// than the ttl the sender gave.
TEST(SendRequest, TimeLimit) {
    const std::int64_t t = *nw::bus::ParseIsoTime("2026-12-14T19:55:49.123Z");
    EXPECT_EQ(t, 1797278149123);
    const struct {
        const char *iso;
        std::optional<std::int64_t> ms;
    } times[] = {
        {"2026-12-14T19:55:49.123Z", t},
        {"2026-12-14T19:55:49.1234567Z", t},
        {"2026-12-14T19:55:49Z", t - 123},
        {"2026-12-14T20:55:49.123+01:00", t},
        {"2026-12-14T18:25:49.123-01:30", t},
        {"2028-02-29T00:00:00Z", 1835395200000},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-12-14 19:55:49Z", std::nullopt},
        {"2026-12-14T19:55:49", std::nullopt},
        {"2026-12-14T19:55:49.Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T19:55:49Z ", std::nullopt},
        {"2026-1-14T19:55:49Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : times)
        EXPECT_EQ(nw::bus::ParseIsoTime(c.iso), c.ms) << c.iso;

    const struct {
        std::string fields;
        const char *code;
        std::optional<std::int64_t> leftAtT; // at the site, its clock at t
    } cases[] = {
        {"", "", std::nullopt},
        {R"(, "deadline": "2026-12-14T19:55:59.123Z")", "", 10000},
        {R"(, "deadline": "2026-12-14T19:55:49.123Z")", "", 0},
        {R"(, "deadline": "2026-12-14T19:55:39.123Z")", "", -10000},
        // The site's clock behind the sender's: no longer than the ttl.
        {R"(, "deadline": "2026-12-14T19:56:49.123Z", "ttl_ms": 10000)", "", 10000},
        {R"(, "deadline": "2026-12-14T19:55:52.123Z", "ttl_ms": 10000)", "", 3000},
        {R"(, "ttl_ms": 86400000)", "", 86400000},
        {R"(, "deadline": "soon")", kCodeBadRequest, std::nullopt},
        {R"(, "deadline": 1797278149123)", kCodeBadRequest, std::nullopt},
        {R"(, "ttl_ms": 0)", kCodeBadRequest, std::nullopt},
        {R"(, "ttl_ms": 86400001)", kCodeBadRequest, std::nullopt},
        {R"(, "ttl_ms": 10.5)", kCodeBadRequest, std::nullopt},
        {R"(, "ttl_ms": "10")", kCodeBadRequest, std::nullopt},
        {R"(, "ttl_ms": 1, "ttl_ms": 2)", kCodeBadRequest, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        SendRequest r;
        const Answer a = ParseSendRequest(
            R"({"netaddr": 1, "text": "a", "transaction": "x")" + c.fields + "}", r);
        EXPECT_EQ(a.code, c.code) << a.error;
        if (*c.code) {
            EXPECT_NE(
                a.error.find(c.fields.find("ttl") != std::string::npos ? "ttl_ms" : "deadline"),
                std::string::npos)
                << a.error;
            EXPECT_EQ(r.transaction, R"("x")");
            continue;
        }
        EXPECT_EQ(nw::bus::RemainingMs(r, t), c.leftAtT);
    }
}
