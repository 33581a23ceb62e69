#include "console/BridgeHooks.h"

#include "bus/Link.h"
#include "bus/Request.h"
#include "console/forms/SendDataForm.h"
#include "link/CommManager.h"
#include "platform/Text.h"

#include <variant>

namespace nw {

BridgeAttachment::BridgeAttachment(FrameCore &frame, CommManager *comm, bridge::BridgeConfig config)
    : m_frame(frame), m_comm(comm),
      m_bridge(std::move(config), frame.loop(),
               [&frame](const std::string &line) { frame.AppendLog(line); }) {
    if (m_comm) {
        SendQueue::Line line;
        line.managing = [comm] { return comm->CommandMode(); };
        line.held = [comm] { return comm->AwaitingReply(); };
        line.write = [&frame](const std::string &bytes) {
            std::string shown = bytes;
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
                shown.pop_back();
            frame.AppendLog(FormatText(kBusRequestLog, {gbkToUtf8(shown)}));
            frame.link().SendFrame(bytes);
        };
        m_sends = std::make_unique<SendQueue>(frame.loop(), std::move(line));
        m_frame.link().SetReplyListener([q = m_sends.get()](bool ok) { q->reply(ok); });
    }
    m_bridge.setSendHandler(
        [this](const bus::SendRequest &request, std::optional<std::int64_t> latestMs,
               bridge::Bridge::Reply reply) { send(request, latestMs, std::move(reply)); });
    m_bridge.linkChanged(LinkOf(m_comm));
    m_frame.addObserver(this);
    m_bridge.start();
}

BridgeAttachment::~BridgeAttachment() {
    m_frame.removeObserver(this);
    if (m_sends) {
        m_frame.link().SetReplyListener(nullptr);
        // Answered while the bridge can still say so.
        m_sends->clear();
    }
}

bridge::LinkInfo BridgeAttachment::LinkOf(const CommManager *comm) {
    bridge::LinkInfo link;
    if (!comm)
        return link;
    using R = CommManager::Reconnect;
    using bus::LinkState;
    LinkState state = LinkState::Idle;
    if (comm->ReconnectPhase() == R::Waiting)
        state = LinkState::Lost;
    else if (comm->ReconnectPhase() == R::Escaping)
        state = LinkState::Reconnecting;
    else if (comm->CommandMode())
        state = LinkState::Managing;
    else if (comm->ManageRequested())
        state = LinkState::Entering;
    link.state = bus::WireWord(state);
    link.port = comm->PortName();
    link.device = comm->PortDevice();
    return link;
}

void BridgeAttachment::onRegistryRead(const std::vector<DeviceRecord> &all) {
    m_bridge.registryRead(all);
}
void BridgeAttachment::onReport(const DeviceRecord &record, int mode) {
    m_bridge.reported(record, mode);
}
void BridgeAttachment::onMarkedOffline(const std::string &mac, const std::string &netAddr,
                                       int mode) {
    m_bridge.markedOffline(mac, netAddr, mode);
}
void BridgeAttachment::onSweepStarted() {
    m_bridge.sweepStarted();
}
void BridgeAttachment::onSweepEnded(const std::map<std::string, int> &reported) {
    m_bridge.sweepEnded(reported);
}
void BridgeAttachment::onDataFrame(std::string_view address, std::string_view data) {
    m_bridge.dataFrame(address, data);
}
void BridgeAttachment::onCommandStateChanged() {
    m_bridge.linkChanged(LinkOf(m_comm));
    if (m_sends)
        m_sends->stateChanged();
}

std::variant<std::string, bus::Answer> BridgeAttachment::FrameFor(const bus::SendRequest &request) {
    using namespace bus;
    const SendDataForm::Fields fields{std::to_string(request.netAddr), request.data, request.hex};
    auto built = SendDataForm::BuildFrame(fields);
    if (const auto *refusal = std::get_if<SendDataForm::Refusal>(&built)) {
        const bool tooLong = std::string_view(refusal->message) == senddata::kTooLong;
        return Refused(tooLong ? kCodeTooLarge : kCodeBadRequest, Text(refusal->message));
    }
    return std::move(std::get<std::string>(built));
}

// A request is checked as the dialog's send would check it (its texts are
// the answer's) and queued; only in the management state, as the dialog's
// command is enabled only there.
void BridgeAttachment::send(const bus::SendRequest &request, std::optional<std::int64_t> latestMs,
                            bridge::Bridge::Reply reply) {
    using namespace bus;
    if (!m_sends || !m_comm->CommandMode()) {
        reply(Refused(kCodeNotManaging, Text(kNotManaging)));
        return;
    }
    auto built = FrameFor(request);
    if (const auto *refusal = std::get_if<bus::Answer>(&built)) {
        reply(*refusal);
        return;
    }
    const bool queued = m_sends->push(
        std::move(std::get<std::string>(built)),
        [reply](SendQueue::Outcome outcome) {
            switch (outcome) {
            case SendQueue::Outcome::Ok:
                reply({});
                break;
            case SendQueue::Outcome::Error:
                reply(Refused(kCodeCoordinatorError, Text(kCoordinatorError)));
                break;
            case SendQueue::Outcome::Timeout:
                reply(Refused(kCodeTimeout, Text(kTimeout)));
                break;
            case SendQueue::Outcome::NotManaging:
                reply(Refused(kCodeNotManaging, Text(kNotManaging)));
                break;
            case SendQueue::Outcome::Expired:
                reply(Refused(kCodeExpired, Text(kExpired)));
                break;
            }
        },
        latestMs);
    if (!queued) {
        reply(Refused(kCodeBusy, Text(kBusy)));
        return;
    }
    // Unless it was answered on the way in (a queue that expires at once).
    const std::size_t place = m_sends->lastPlace();
    reply(Queued(static_cast<std::int64_t>(place), m_sends->worstWaitMs(place)));
}

std::unique_ptr<BridgeAttachment> AttachBridge(FrameCore &frame, CommManager *comm,
                                               const std::string &folder,
                                               std::string_view program) {
    std::optional<bridge::BridgeConfig> config = bridge::LoadBridgeConfig(
        folder, [&frame](const std::string &line) { frame.AppendLog(line); }, program);
    if (!config)
        return nullptr;
    return std::make_unique<BridgeAttachment>(frame, comm, std::move(*config));
}

void ReattachBridge(std::unique_ptr<BridgeAttachment> &bridge, FrameCore &frame, CommManager *comm,
                    const std::string &folder, std::string_view program) {
    // The old one lets go of the core before the new one takes it.
    bridge.reset();
    bridge = AttachBridge(frame, comm, folder, program);
    if (bridge)
        bridge->onRegistryRead(frame.RegistryRows());
}

} // namespace nw
