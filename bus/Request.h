#pragma once
// Send requests from the broker: {"netaddr": 4660, "text": "..."} or
// {"netaddr": "0x1234", "hex": "01 02 0a"}, with an optional "transaction"
// (a JSON string or number) that the answer echoes as it came, and an
// optional time limit: "deadline" (ISO 8601, the sender's clock) and
// "ttl_ms" (how long the sender gives it, counted from its sending). The payload
// comes from anyone who may publish on the broker: it is read whole and
// exactly (nlohmann-json's event reader, no value guessed at), and then judged
// by the send data dialog's own rules before anything reaches the line.
//
// Every request is answered once, on the response topic:
//   {"status":"ok","transaction":...}
//   {"status":"error","code":"<code>","error":"<operator's text>","transaction":...}
// A request with a time limit is also told first that it waits in the
// site's queue, and how long its outcome may take:
//   {"status":"queued","place":n,"wait_ms":ms,"transaction":...}
// The codes are for programs and never change; the error text follows the
// console's language.
//
// Thread rules: none (pure functions). TransactionOf runs on the network
// thread, the rest on the loop.

#include "platform/Translate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nw::bus {

// The answer's codes.
inline constexpr const char *kCodeCommandsDisabled = "commands_disabled";
inline constexpr const char *kCodeBadRequest = "bad_request";
inline constexpr const char *kCodeTooLarge = "too_large";
inline constexpr const char *kCodeNotManaging = "not_managing";
inline constexpr const char *kCodeBusy = "busy";
inline constexpr const char *kCodeCoordinatorError = "coordinator_error";
inline constexpr const char *kCodeTimeout = "timeout";
inline constexpr const char *kCodeTransactionReused = "transaction_reused";
inline constexpr const char *kCodeExpired = "expired";

// The answer's texts.
inline constexpr const char *kCommandsDisabled =
    NW_TRANSLATE_NOOP("Nodewarden", "未启用 commands，不接受发送请求");
inline constexpr const char *kNotManaging = NW_TRANSLATE_NOOP("Nodewarden", "未处于通信管理状态");
inline constexpr const char *kBadRequest =
    NW_TRANSLATE_NOOP("Nodewarden", "请求不是有效的JSON对象");
inline constexpr const char *kTooLarge = NW_TRANSLATE_NOOP("Nodewarden", "请求超过%1字节");
inline constexpr const char *kNoNetAddr = NW_TRANSLATE_NOOP("Nodewarden", "请求缺少 netaddr");
inline constexpr const char *kBadNetAddr = NW_TRANSLATE_NOOP(
    "Nodewarden", "netaddr 应为0到65535的整数，或含有十进制或0x十六进制整数的文本");
inline constexpr const char *kNoPayload =
    NW_TRANSLATE_NOOP("Nodewarden", "请求应含有 text 或 hex 之一");
inline constexpr const char *kNotString = NW_TRANSLATE_NOOP("Nodewarden", "%1 应为文本");
inline constexpr const char *kBadTransaction =
    NW_TRANSLATE_NOOP("Nodewarden", "transaction 应为文本或数字");
inline constexpr const char *kRepeated =
    NW_TRANSLATE_NOOP("Nodewarden", "请求中的 %1 出现了不止一次");
inline constexpr const char *kBusy =
    NW_TRANSLATE_NOOP("Nodewarden", "等待发送的请求已满，请稍后再试");
inline constexpr const char *kCoordinatorError = NW_TRANSLATE_NOOP("Nodewarden", "协调器回答ERROR");
inline constexpr const char *kTimeout = NW_TRANSLATE_NOOP("Nodewarden", "协调器在2秒内没有回答");
inline constexpr const char *kTransactionReused =
    NW_TRANSLATE_NOOP("Nodewarden", "transaction 已用于另一个请求，请为新的请求换一个 transaction");
inline constexpr const char *kExpired = NW_TRANSLATE_NOOP("Nodewarden", "请求已过期限，未发送");
inline constexpr const char *kBadDeadline =
    NW_TRANSLATE_NOOP("Nodewarden", "deadline 应为ISO 8601时间文本，如 2026-12-14T19:55:39.123Z");
inline constexpr const char *kBadTtl =
    NW_TRANSLATE_NOOP("Nodewarden", "ttl_ms 应为1到86400000的整数");

// Larger payloads are refused on the network thread, before the loop sees them.
inline constexpr std::size_t kMaxRequestBytes = 4096;

struct SendRequest {
    std::uint16_t netAddr = 0;
    bool hex = false;
    std::string data; // UTF-8, as the dialog's payload edit would hold it
    // The transaction as JSON text (a string with its quotes, or a number as
    // it was written); "" when the request has none or it could not be read.
    std::string transaction;
    // The time limit as the request states it (ms since the epoch, the
    // sender's clock; ms from its sending); absent: none.
    std::optional<std::int64_t> deadlineMs;
    std::optional<std::int64_t> ttlMs;
    bool limited() const { return deadlineMs || ttlMs; }
};

inline constexpr std::int64_t kMaxTtlMs = 86'400'000;

// An answer: code "" is "ok". A queued one is no outcome: it only says
// where the request waits and how long its outcome may take.
struct Answer {
    std::string code;
    std::string error; // the operator's text
    bool queued = false;
    std::int64_t place = 0;  // 1: next to go out
    std::int64_t waitMs = 0; // the outcome comes within this, at the latest
    bool ok() const { return code.empty() && !queued; }
};

Answer Queued(std::int64_t place, std::int64_t waitMs);

// How long a request may still wait at the site, from its arrival at
// `siteNowMs` (the site's clock): the deadline on the site's clock, but never
// more than its ttl, so a site whose clock runs behind the sender's keeps it
// no longer than the sender gave it. nullopt: no limit; <= 0: too late.
std::optional<std::int64_t> RemainingMs(const SendRequest &request, std::int64_t siteNowMs);

Answer Refused(const char *code, std::string error);

// Reads a request. An answer with a code when it is refused (bad_request, the
// text naming the field); out.transaction is filled whenever the transaction
// could be read, refused or not.
Answer ParseSendRequest(std::string_view payload, SendRequest &out);

// The transaction of a payload over kMaxRequestBytes, read from its first
// kMaxRequestBytes bytes ("" when it does not come complete before them).
std::string TransactionOf(std::string_view payload);

// The JSON text of the answer.
std::string SendResponse(const Answer &answer, const std::string &transaction);

// netaddr's value as the request wrote it: a JSON number (its text) or the
// content of a JSON string; false when it is no integer 0..65535.
bool ReadNetAddrNumber(std::string_view jsonNumber, std::uint16_t &out);
bool ReadNetAddrText(std::string_view text, std::uint16_t &out);

} // namespace nw::bus
