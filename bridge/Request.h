#pragma once
// Send requests from the broker: {"netaddr": 4660, "text": "..."} or
// {"netaddr": 4660, "hex": "01 02 0a"}, with an optional "transaction" that
// the response echoes. The payload comes from anyone who may publish on the
// broker: it is parsed strictly and never trusted further than the send data
// dialog's own checks, which the console runs on it next.
//
// Thread rules: none (pure functions).

#include <string>
#include <string_view>

namespace nw::bridge {

inline constexpr const char *kNotManaging = "未处于通信管理状态";
inline constexpr const char *kBadRequest = "请求不是有效的JSON对象";
inline constexpr const char *kNoPayload = "请求应含有 text 或 hex 之一";
inline constexpr const char *kBadNetAddr = "netaddr 应为数字或文本";
inline constexpr std::size_t kMaxRequestBytes = 4096;

struct SendRequest {
    std::string netAddr; // as the dialog's address box would hold it
    bool hex = false;
    std::string data;        // UTF-8
    std::string transaction; // the raw JSON value, "" when absent
};

// "" and the request, or the error to answer.
std::string ParseSendRequest(std::string_view payload, SendRequest &out);

// {"status":"ok"} or {"status":"error","error":...}, with the transaction.
std::string SendResponse(const std::string &error, const std::string &transaction);

} // namespace nw::bridge
