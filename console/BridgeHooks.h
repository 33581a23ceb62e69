#pragma once
// Puts the message bus bridge beside the main window's core: reads
// nodewarden.ini from the folder the console works in, and when the bridge
// is on, hears the core's events as one of its observers (added while it
// lives, removed as it goes), passes them to the bridge and carries out its
// send requests: checked by the send data dialog's rules, then queued behind
// the management state's own commands (SendQueue) and answered with the
// coordinator's reply. When the file is missing, its url empty or a value
// bad (one log line), nothing is attached and the console is exactly as it
// is without a bridge.
//
// Thread rules: loop thread only.

#include "bridge/Bridge.h"
#include "console/FrameCore.h"
#include "link/SendQueue.h"
#include "platform/Translate.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nw {

class CommManager;

// The log line of a request's frame as it goes out (the frame's text).
inline constexpr const char *kBusRequestLog =
    NW_TRANSLATE_NOOP("Nodewarden", "消息总线请求发送数据:%1");

class BridgeAttachment : public NetworkObserver {
public:
    BridgeAttachment(FrameCore &frame, CommManager *comm, bridge::BridgeConfig config);
    ~BridgeAttachment() override;
    BridgeAttachment(const BridgeAttachment &) = delete;
    BridgeAttachment &operator=(const BridgeAttachment &) = delete;

    bridge::Bridge &bridge() { return m_bridge; }
    // The requests waiting to go out (none without a management state).
    const SendQueue *sends() const { return m_sends.get(); }

    // --- NetworkObserver: each event goes on to the bridge as it comes.
    void onRegistryRead(const std::vector<DeviceRecord> &all) override;
    void onReport(const DeviceRecord &record, int mode) override;
    void onMarkedOffline(const std::string &mac, const std::string &netAddr, int mode) override;
    void onSweepStarted() override;
    void onSweepEnded(const std::map<std::string, int> &reported) override;
    // The bridge publishes the rows onRegistryRead gave it, not the MACs.
    bool wantsListing() const override { return false; }
    void onDataFrame(std::string_view address, std::string_view data) override;
    void onCommandStateChanged() override;

    // The management state as the bridge/link topic names it.
    static bridge::LinkInfo LinkOf(const CommManager *comm);

    // A request's frame by the send data dialog's rules, or the answer that
    // refuses it (too_large for a payload longer than the coordinator takes,
    // bad_request otherwise, with the dialog's text).
    static std::variant<std::string, bus::Answer> FrameFor(const bus::SendRequest &request);

private:
    void send(const bus::SendRequest &request, std::optional<std::int64_t> latestMs,
              bridge::Bridge::Reply reply);

    FrameCore &m_frame;
    CommManager *m_comm;
    bridge::Bridge m_bridge;
    std::unique_ptr<SendQueue> m_sends;
};

// nullptr when the bridge is off. `folder`: where nodewarden.ini is ("" =
// the current folder, where the registry is). `program`: which program runs
// it (bridge::kProgramWindow or kProgramGateway), for its default client id
// and bridge/info.
std::unique_ptr<BridgeAttachment> AttachBridge(FrameCore &frame, CommManager *comm,
                                               const std::string &folder = {},
                                               std::string_view program = bridge::kProgramWindow);

// After the settings changed: the running bridge says goodbye (its clean
// exit) and a new one is attached from the file as it is now, starting
// from the registry's rows. `bridge` is nullptr afterwards when the file
// turns the bridge off or a value is bad (its one log line).
void ReattachBridge(std::unique_ptr<BridgeAttachment> &bridge, FrameCore &frame, CommManager *comm,
                    const std::string &folder = {},
                    std::string_view program = bridge::kProgramWindow);

} // namespace nw
