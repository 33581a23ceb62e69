#include "bridge/BridgeModel.h"

#include "platform/Text.h"

#include <set>

namespace nw::bridge {

namespace {
// Registry texts as its readers give them (they trim both ends).
std::string trimmed(std::string_view s) {
    return std::string(TrimBlanks(s));
}

std::optional<std::int64_t> netAddrOf(std::string_view text) {
    return NetAddrNumber(trimmed(text));
}
} // namespace

BridgeModel::BridgeModel(std::string baseTopic, bool discovery)
    : m_topics{std::move(baseTopic)}, m_discovery(discovery) {}

BridgeModel::Device *BridgeModel::find(const std::string &mac) {
    const auto it = m_devices.find(trimmed(mac));
    return it == m_devices.end() ? nullptr : &it->second;
}

std::string BridgeModel::macOf(std::int64_t netAddr) const {
    if (m_netAddrDirty) {
        m_byNetAddr.clear();
        for (const auto &[mac, d] : m_devices)
            if (const auto n = netAddrOf(d.rec.strNetAddr))
                m_byNetAddr.try_emplace(*n, mac);
        m_netAddrDirty = false;
    }
    const auto it = m_byNetAddr.find(netAddr);
    return it == m_byNetAddr.end() ? std::string() : it->second;
}

BridgeModel::Device *BridgeModel::findByNetAddr(std::string_view netAddr) {
    const auto n = netAddrOf(netAddr);
    if (!n)
        return nullptr;
    const std::string mac = macOf(*n);
    return mac.empty() ? nullptr : find(mac);
}

std::size_t BridgeModel::onlineCount() const {
    std::size_t n = 0;
    for (const auto &entry : m_devices)
        n += entry.second.online ? 1 : 0;
    return n;
}

std::string BridgeModel::payload(const Device &d) const {
    JsonObject o;
    o.add("mac", d.rec.strIEEEAddr).add("name", d.rec.strDeviceName);
    if (const auto n = netAddrOf(d.rec.strNetAddr))
        o.add("netaddr", *n);
    else
        o.addNull("netaddr");
    o.add("group", d.rec.strGroupName);
    if (d.rec.nNodeType < 0)
        o.addNull("type");
    else
        o.add("type", static_cast<std::int64_t>(d.rec.nNodeType));
    o.add("online", d.online);
    if (d.lastSeenMs)
        o.add("last_seen", IsoTime(*d.lastSeenMs));
    else
        o.addNull("last_seen");
    return o.str();
}

std::string BridgeModel::devicePayload(const std::string &mac) const {
    const auto it = m_devices.find(trimmed(mac));
    return it == m_devices.end() ? std::string() : payload(it->second);
}

std::string BridgeModel::discoveryPayload(const Device &d) const {
    const std::string id = Topics::objectId(d.rec.strIEEEAddr);
    const std::string name = d.rec.strDeviceName.empty() ? d.rec.strIEEEAddr : d.rec.strDeviceName;
    JsonObject device;
    device.addRaw("identifiers", "[" + JsonString(id) + "]")
        .add("name", name)
        .add("manufacturer", "Nodewarden")
        .add("model", "ZigBee node");
    JsonObject o;
    o.add("name", name)
        .add("unique_id", id)
        .add("object_id", id)
        .add("device_class", "connectivity")
        .add("state_topic", m_topics.availability(d.rec.strIEEEAddr))
        .add("payload_on", kOnline)
        .add("payload_off", kOffline)
        .add("json_attributes_topic", m_topics.device(d.rec.strIEEEAddr))
        .add("availability_topic", m_topics.bridgeState())
        .add("payload_available", kOnline)
        .add("payload_not_available", kOffline)
        .addRaw("device", device.str());
    return o.str();
}

void BridgeModel::publish(Device &d, Messages &out) {
    const std::string &mac = d.rec.strIEEEAddr;
    if (std::string p = payload(d); p != d.published) {
        d.published = std::move(p);
        out.push_back({m_topics.device(mac), d.published, true});
    }
    const char *avail = d.online ? kOnline : kOffline;
    if (d.availability != avail) {
        d.availability = avail;
        out.push_back({m_topics.availability(mac), avail, true});
    }
    if (m_discovery && (!d.discoverySent || d.discoveryName != d.rec.strDeviceName)) {
        d.discoverySent = true;
        d.discoveryName = d.rec.strDeviceName;
        out.push_back({Topics::discovery(mac), discoveryPayload(d), true});
    }
}

void BridgeModel::clear(const Device &d, Messages &out) const {
    const std::string &mac = d.rec.strIEEEAddr;
    out.push_back({m_topics.device(mac), "", true});
    out.push_back({m_topics.availability(mac), "", true});
    if (m_discovery)
        out.push_back({Topics::discovery(mac), "", true});
}

void BridgeModel::registryRead(const std::vector<DeviceRecord> &all, Messages &out) {
    std::set<std::string, std::less<>> seen;
    for (const DeviceRecord &r : all) {
        std::string mac = trimmed(r.strIEEEAddr);
        if (mac.empty() || !seen.insert(mac).second)
            continue; // no topic for a blank MAC; the first row of a MAC is the one shown
        auto [it, added] = m_devices.try_emplace(mac);
        Device &d = it->second;
        const std::string oldAddr = d.rec.strNetAddr;
        const bool online = d.online;
        d.rec = r;
        d.rec.strIEEEAddr = mac;
        if (added)
            d.online = r.nOnlineFlag != -1;
        else
            d.online = r.nOnlineFlag == -1 ? false : online;
        if (added || oldAddr != d.rec.strNetAddr)
            m_netAddrDirty = true;
        publish(d, out);
    }
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        clear(it->second, out);
        it = m_devices.erase(it);
        m_netAddrDirty = true;
    }
}

void BridgeModel::reported(const DeviceRecord &record, int mode, std::int64_t nowMs,
                           Messages &out) {
    Device *d = nullptr;
    if (mode == 1) {
        const std::string mac = trimmed(record.strIEEEAddr);
        if (mac.empty())
            return;
        d = find(mac);
        if (!d) {
            // New to the registry: the report handler stores it as unknown.
            Device &added = m_devices[mac];
            added.rec.strIEEEAddr = mac;
            added.rec.strDeviceName = kUnknown;
            added.rec.strGroupName = kUnknown;
            d = &added;
        }
    } else {
        d = findByNetAddr(record.strNetAddr);
        if (!d)
            return;
    }
    if (d->rec.strNetAddr != record.strNetAddr)
        m_netAddrDirty = true;
    d->rec.strNetAddr = record.strNetAddr;
    d->rec.nNodeType = record.nNodeType;
    d->online = record.nOnlineFlag != -1;
    d->lastSeenMs = nowMs;
    publish(*d, out);
}

void BridgeModel::markedOffline(const std::string &mac, const std::string &netAddr, int mode,
                                Messages &out) {
    Device *d = mode == 1 ? find(mac) : findByNetAddr(netAddr);
    if (!d)
        return;
    d->online = false;
    publish(*d, out);
}

void BridgeModel::sweepStarted(std::int64_t nowMs, Messages &out) {
    m_sweepRunning = true;
    m_sweepStarted = nowMs;
    publishNetwork(out);
}

void BridgeModel::sweepEnded(const std::map<std::string, int> &reported, std::int64_t nowMs,
                             Messages &out) {
    for (auto &[mac, d] : m_devices) {
        d.online = reported.count(mac) != 0;
        publish(d, out);
    }
    m_sweepRunning = false;
    m_sweepEnded = nowMs;
    publishNetwork(out);
}

std::string BridgeModel::networkPayload() const {
    JsonObject o;
    o.add("listed", static_cast<std::int64_t>(m_devices.size()))
        .add("online", static_cast<std::int64_t>(onlineCount()))
        .add("sweep", m_sweepRunning ? "running" : "done");
    if (m_sweepStarted)
        o.add("sweep_started", IsoTime(*m_sweepStarted));
    else
        o.addNull("sweep_started");
    if (m_sweepEnded)
        o.add("sweep_ended", IsoTime(*m_sweepEnded));
    else
        o.addNull("sweep_ended");
    return o.str();
}

void BridgeModel::publishNetwork(Messages &out) {
    m_network = networkPayload();
    out.push_back({m_topics.network(), m_network, true});
}

std::string BridgeModel::linkPayload() const {
    JsonObject o;
    o.add("state", m_link.state).add("port", m_link.port).add("device", m_link.device);
    return o.str();
}

void BridgeModel::linkChanged(const LinkInfo &link, Messages &out) {
    if (m_linkPublished && link == m_link)
        return;
    m_link = link;
    m_linkPublished = true;
    out.push_back({m_topics.bridgeLink(), linkPayload(), true});
}

void BridgeModel::dataFrame(std::string_view address, std::string_view raw, std::string_view text,
                            std::int64_t nowMs, Messages &out) {
    // The frame's own line end is the coordinator's, not the node's data.
    if (raw.ends_with("\r\n"))
        raw.remove_suffix(2);
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    JsonObject o;
    const auto n = netAddrOf(address);
    if (n)
        o.add("netaddr", *n);
    else
        o.add("netaddr", trimmed(address));
    o.add("text", text).add("hex", HexBytes(raw)).add("time", IsoTime(nowMs));
    const std::string mac = n ? macOf(*n) : std::string();
    out.push_back({mac.empty() ? m_topics.data() : m_topics.deviceData(mac), o.str(), false});
}

void BridgeModel::snapshot(Messages &out) const {
    out.push_back({m_topics.bridgeLink(), linkPayload(), true});
    out.push_back({m_topics.network(), networkPayload(), true});
    for (const auto &[mac, d] : m_devices) {
        out.push_back({m_topics.device(mac), payload(d), true});
        out.push_back({m_topics.availability(mac), d.online ? kOnline : kOffline, true});
    }
    discoveryAll(out);
}

void BridgeModel::discoveryAll(Messages &out) const {
    if (!m_discovery)
        return;
    for (const auto &[mac, d] : m_devices)
        out.push_back({Topics::discovery(mac), discoveryPayload(d), true});
}

} // namespace nw::bridge
