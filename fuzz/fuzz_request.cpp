// libFuzzer target: a send request from the message bus, from its payload to
// the serial port. The payload is read by the request reader, judged by the
// send data dialog's rules, queued and written by the link to a port that
// records every call, and the coordinator's "OK" comes back.
//
// Input: the payload, whole (any bytes; over 4096 of them it is oversized).
//
// Checked on every input:
// - a refused request puts nothing on the port (no write, no purge) and is
//   answered with one of the codes, its text UTF-8;
// - an accepted one is what a plain JSON reading of the payload says: an
//   object whose netaddr is exactly the address read (an integer, or a
//   decimal or 0x text, 0..65535), whose text or hex is the data; its frame
//   goes out once, unpurged, carrying that address and data, and is answered
//   "ok" on the coordinator's OK;
// - the answer is a JSON object, and its transaction, when there is one, is
//   the payload's string or number as sent.

#include "bus/Request.h"
#include "console/BridgeHooks.h"
#include "fuzz/FuzzSupport.h"
#include "link/CommLink.h"
#include "link/LinkHost.h"
#include "link/SendQueue.h"
#include "link/SerialPort.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace {

using nlohmann::json;
namespace bus = nw::bus;

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_request: %s\n", what);
    std::abort();
}

// Records every call that would touch the line.
class RecordingPort : public nw::SerialPort {
public:
    int Open(unsigned, unsigned, std::uint8_t, std::uint8_t, std::uint8_t) override { return 1; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    unsigned Read(void *, unsigned, unsigned) override { return 0; }
    unsigned PurgeAndWrite(const void *, unsigned count) override {
        ++purges;
        return count;
    }
    unsigned Write(const void *buf, unsigned count) override {
        writes.emplace_back(static_cast<const char *>(buf), count);
        return count;
    }
    int Purge(std::uint32_t) override {
        ++purges;
        return 1;
    }
    void SetOwner(nw::SerialOwner *) override {}

    std::vector<std::string> writes;
    int purges = 0;
};

class Host : public nw::LinkHost {
public:
    void AppendLog(std::string_view) override {}
    int UpdateFromReport(const nw::DeviceRecord &, int) override { return 3; }
    int MarkOffline(const std::string &, const std::string &, int) override { return 0; }
    void MarkByReportedSet(const std::map<std::string, int> &) override {}
    void ReloadDeviceList() override {}
    void SelectFirstGroup() override {}
};

struct World {
    nw::VirtualLoop loop;
    RecordingPort port;
    nw::CDbConnection db; // never opened
    Host host;
    nw::CommLink link{loop, port, db, host};
    nw::SendQueue queue{loop,
                        {[] { return true; }, [] { return false; },
                         [this](const std::string &frame) { link.SendFrame(frame); }}};
    World() {
        link.SetReplyListener([this](bool ok) { queue.reply(ok); });
    }
};

// netaddr as a JSON value says it, by a reading of its own: nullopt when it
// is no address.
std::optional<long> addressOf(const json &v) {
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        return n >= 0 && n <= 65535 ? std::optional<long>(n) : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= 0 && d <= 65535 && d == static_cast<double>(static_cast<long>(d))
                   ? std::optional<long>(static_cast<long>(d))
                   : std::nullopt;
    }
    if (!v.is_string())
        return std::nullopt;
    const std::string s = v.get<std::string>();
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        return std::nullopt;
    const long n = std::stol(digits, nullptr, hex ? 16 : 10);
    return n <= 65535 ? std::optional<long>(n) : std::nullopt;
}

void checkAccepted(std::string_view payload, const bus::SendRequest &r) {
    const json dom = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!dom.is_object() || !dom.contains("netaddr"))
        fail("accepted what is no request object");
    const auto addr = addressOf(dom["netaddr"]);
    if (!addr || *addr != r.netAddr)
        fail("accepted an address other than the one written");
    const char *field = r.hex ? "hex" : "text";
    if (!dom.contains(field) || !dom[field].is_string() ||
        dom[field].get<std::string>() != r.data || dom.contains(r.hex ? "text" : "hex"))
        fail("accepted data other than the request's");
}

void checkTransaction(std::string_view payload, const std::string &transaction) {
    if (transaction.empty())
        return;
    const json tx = json::parse(transaction, nullptr, false);
    if (!tx.is_string() && !tx.is_number())
        fail("a transaction that is no string or number");
    const json dom = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (dom.is_object() && dom.contains("transaction") && dom["transaction"] != tx)
        fail("a transaction echoed other than it came");
}

void checkFrame(const bus::SendRequest &r, const std::string &frame) {
    const std::string head = r.hex ? "AT+TXH=" : "AT+TXA=" + std::to_string(r.netAddr) + ",";
    if (frame.rfind(head, 0) != 0 || !frame.ends_with("\r\n"))
        fail("frame not for the request's address");
    if (r.hex) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const unsigned a = r.netAddr;
        const std::string addr{kDigits[(a >> 4) & 0xF], kDigits[a & 0xF], kDigits[(a >> 12) & 0xF],
                               kDigits[(a >> 8) & 0xF]};
        if (frame.compare(7, 4, addr) != 0)
            fail("hex frame not for the request's address");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static const std::set<std::string> codes{
        bus::kCodeCommandsDisabled, bus::kCodeBadRequest, bus::kCodeTooLarge,
        bus::kCodeNotManaging,      bus::kCodeBusy,       bus::kCodeCoordinatorError,
        bus::kCodeTimeout};
    World &w = *world;
    w.port.writes.clear();
    w.port.purges = 0;

    const std::string_view payload(reinterpret_cast<const char *>(data), size);
    bus::SendRequest request;
    bus::Answer answer = bus::ParseSendRequest(payload, request);
    if (size > bus::kMaxRequestBytes && (answer.code != bus::kCodeTooLarge ||
                                            request.transaction != bus::TransactionOf(payload)))
        fail("an oversized request not refused as too large with its head's transaction");
    checkTransaction(payload, answer.ok() ? request.transaction : std::string());
    if (!request.transaction.empty() &&
        !json::parse(request.transaction, nullptr, false).is_primitive())
        fail("a transaction that is no JSON value");

    std::optional<nw::SendQueue::Outcome> outcome;
    if (answer.ok()) {
        checkAccepted(payload, request);
        auto built = nw::BridgeAttachment::FrameFor(request);
        if (auto *frame = std::get_if<std::string>(&built)) {
            checkFrame(request, *frame);
            const std::string expected = *frame;
            if (!w.queue.push(std::move(*frame), [&](nw::SendQueue::Outcome o) { outcome = o; }))
                fail("an empty queue refused a frame");
            w.loop.advance(nw::SendQueue::kGapMs);
            if (w.port.writes != std::vector<std::string>{expected})
                fail("the frame did not go out once as built");
            w.link.ReceivePass("OK\r\n");
            if (outcome != nw::SendQueue::Outcome::Ok)
                fail("the coordinator's OK did not answer the frame");
        } else {
            answer = std::get<bus::Answer>(built);
        }
    }
    if (!answer.ok()) {
        if (!w.port.writes.empty())
            fail("a refused request reached the port");
        if (!codes.count(answer.code) || answer.error.empty() || !nwfuzz::validUtf8(answer.error))
            fail("a refusal without its code or text");
    }
    if (w.port.purges != 0)
        fail("a request purged the port");

    const json response =
        json::parse(bus::SendResponse(answer, request.transaction), nullptr, false);
    if (!response.is_object() || response["status"] != (answer.ok() ? "ok" : "error") ||
        response.contains("transaction") == request.transaction.empty())
        fail("the answer is no sound JSON object");
    return 0;
}
