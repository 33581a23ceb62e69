// Send requests as anyone on the broker may write them: strict parsing,
// and the response with the transaction echoed as it came.

#include "bridge/Request.h"

#include <gtest/gtest.h>

using namespace nw::bridge;

namespace {

TEST(SendRequest, Table) {
    const struct {
        const char *payload;
        const char *error; // "" for a sound request
        const char *netAddr = "", *data = "";
        bool hex = false;
        const char *transaction = "";
    } cases[] = {
        {R"({"netaddr": 4660, "text": "hi"})", "", "4660", "hi", false, ""},
        {R"({"netaddr":4660,"hex":"01 02 0a","transaction":"t-1"})", "", "4660", "01 02 0a", true,
         R"("t-1")"},
        {R"( {"transaction": {"n": [1, 2]}, "text": "\u8bbe\ud83d\ude00\n", "netaddr": "12"} )", "",
         "12", "设😀\n", false, R"({"n": [1, 2]})"},
        // The dialog's own rules judge the address (empty, out of range).
        {R"({"text": "x"})", "", "", "x", false, ""},
        {R"({"netaddr": 99999999, "text": "x"})", "", "99999999", "x", false, ""},
        {R"({"netaddr": 1, "text": "x", "extra": null})", "", "1", "x", false, ""},
        {R"({"netaddr": 1})", kNoPayload},
        {R"({"netaddr": 1, "text": "a", "hex": "01"})", kNoPayload},
        {R"({"netaddr": true, "text": "a"})", kBadNetAddr},
        {R"({"netaddr": 1, "text": 5})", kBadRequest},
        {R"({"netaddr": 1, "text": "a"} trailing)", kBadRequest},
        {R"({"netaddr": 1, "text": "a")", kBadRequest},
        {R"([1])", kBadRequest},
        {"", kBadRequest},
        {R"({"netaddr": 1, "text": "\ud800"})", kBadRequest},
        {R"({"netaddr": 1, "text": "a
b"})",
         kBadRequest},
        {R"({"netaddr": -, "text": "a"})", kBadRequest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        SendRequest r;
        EXPECT_EQ(ParseSendRequest(c.payload, r), c.error);
        if (*c.error)
            continue;
        EXPECT_EQ(r.netAddr, c.netAddr);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.hex, c.hex);
        EXPECT_EQ(r.transaction, c.transaction);
    }
    // Deep nesting and oversized payloads are refused, not recursed into.
    SendRequest r;
    EXPECT_EQ(ParseSendRequest(
                  R"({"transaction":)" + std::string(100, '[') + std::string(100, ']') + "}", r),
              kBadRequest);
    EXPECT_EQ(ParseSendRequest(R"({"text":")" + std::string(5000, 'a') + R"("})", r), kBadRequest);
}

TEST(SendRequest, Response) {
    EXPECT_EQ(SendResponse("", ""), R"({"status":"ok"})");
    EXPECT_EQ(SendResponse("网络地址超出范围，请重新输入!", R"("t-1")"),
              R"({"status":"error","error":"网络地址超出范围，请重新输入!","transaction":"t-1"})");
}

} // namespace
