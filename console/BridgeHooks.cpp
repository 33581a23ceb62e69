#include "console/BridgeHooks.h"

#include "bridge/Request.h"
#include "link/CommManager.h"
#include "console/forms/SendDataForm.h"

#include <variant>

namespace nw {

BridgeAttachment::BridgeAttachment(FrameCore &frame, CommManager *comm, bridge::BridgeConfig config)
    : m_frame(frame), m_comm(comm),
      m_bridge(std::move(config), frame.loop(),
               [&frame](const std::string &line) { frame.AppendLog(line); }) {
    m_bridge.setSendHandler([this](const std::string &netAddr, bool hex, const std::string &data) {
        return send(netAddr, hex, data);
    });
    m_bridge.linkChanged(LinkOf(m_comm));
    m_frame.addObserver(this);
    m_bridge.start();
}

BridgeAttachment::~BridgeAttachment() {
    m_frame.removeObserver(this);
}

bridge::LinkInfo BridgeAttachment::LinkOf(const CommManager *comm) {
    bridge::LinkInfo link;
    if (!comm)
        return link;
    using R = CommManager::Reconnect;
    if (comm->ReconnectPhase() == R::Waiting)
        link.state = "lost";
    else if (comm->ReconnectPhase() == R::Escaping)
        link.state = "reconnecting";
    else if (comm->CommandMode())
        link.state = "managing";
    else if (comm->ManageRequested())
        link.state = "entering";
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
}

// A request goes out as the dialog's send would, checked by its rules and
// answered with its texts; only in the management state, as the dialog's
// command is enabled only there.
std::string BridgeAttachment::send(const std::string &netAddr, bool hex, const std::string &data) {
    if (!m_comm || !m_comm->CommandMode())
        return bridge::kNotManaging;
    const SendDataForm::Fields fields{netAddr, data, hex};
    const auto built = SendDataForm::BuildFrame(fields);
    if (const auto *refusal = std::get_if<SendDataForm::Refusal>(&built))
        return refusal->message;
    SendDataForm form = SendDataForm::ForCommand(m_frame);
    form.Send(fields);
    return {};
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
