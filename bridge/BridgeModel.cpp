#include "bridge/BridgeModel.h"

#include "bus/Payloads.h"

#include "platform/Text.h"
#include "platform/Translate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

// Home Assistant's configs, members in the order they always went out.
using ojson = nlohmann::ordered_json;
std::string dump(const ojson &j) {
    return bus::Dump(j);
}
ojson str(std::string_view s) {
    return bus::Utf8Text(s);
}
} // namespace

BridgeModel::BridgeModel(std::string baseTopic, bool discovery, BridgeIdentity identity)
    : m_topics{std::move(baseTopic), identity.discoveryPrefix}, m_discovery(discovery),
      m_identity(std::move(identity)) {}

BridgeModel::Device *BridgeModel::find(const std::string &mac) {
    const auto it = m_devices.find(MacKey(mac));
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
    bus::DevicePayload p;
    p.mac = d.rec.strIEEEAddr;
    p.name = d.rec.strDeviceName;
    p.group = d.rec.strGroupName;
    if (const auto n = netAddrOf(d.rec.strNetAddr))
        p.netAddr = static_cast<std::int32_t>(*n);
    p.type = d.rec.nNodeType < 0 ? -1 : d.rec.nNodeType;
    p.online = d.online;
    if (d.lastSeenMs)
        p.lastSeen = IsoTime(*d.lastSeenMs);
    return bus::Write(p);
}

std::string BridgeModel::devicePayload(const std::string &mac) const {
    const auto it = m_devices.find(MacKey(mac));
    return it == m_devices.end() ? std::string() : payload(it->second);
}

std::string BridgeModel::origin() const {
    ojson o;
    o["name"] = "Nodewarden";
    o["sw"] = str(m_identity.version);
    return dump(o);
}

std::string BridgeModel::nodeDevice(const std::string &mac, const Device &d) const {
    ojson device;
    device["identifiers"] = ojson::array({str(m_topics.nodeId(mac))});
    device["name"] = str(d.rec.strDeviceName.empty() ? d.rec.strIEEEAddr : d.rec.strDeviceName);
    device["manufacturer"] = "Nodewarden";
    device["model"] = "ZigBee node";
    device["via_device"] = str(m_topics.bridgeId());
    return dump(device);
}

namespace {
// What every entity of the bridge shares: unavailable while the bridge is.
ojson &entity(ojson &o, const Topics &t, const std::string &component, const std::string &objectId,
              const std::string &origin) {
    const std::string uid = t.siteId() + "_" + objectId;
    o["unique_id"] = str(uid);
    o["default_entity_id"] = str(EntityIdOf(component, uid));
    o["availability_topic"] = str(t.bridgeState());
    o["payload_available"] = kOnline;
    o["payload_not_available"] = kOffline;
    o["origin"] = ojson::parse(origin);
    return o;
}
} // namespace

// The node's main entity: no name of its own, so it shows under the device's.
std::string BridgeModel::connectivityConfig(const std::string &mac, const Device &d) const {
    ojson o;
    o["name"] = nullptr;
    entity(o, m_topics, "binary_sensor", Topics::macId(mac), origin());
    o["device_class"] = "connectivity";
    o["state_topic"] = str(m_topics.availability(mac));
    o["payload_on"] = kOnline;
    o["payload_off"] = kOffline;
    o["json_attributes_topic"] = str(m_topics.device(mac));
    o["device"] = ojson::parse(nodeDevice(mac, d));
    return dump(o);
}

std::string BridgeModel::lastSeenConfig(const std::string &mac, const Device &d) const {
    ojson o;
    o["name"] = str(Text(NW_TRANSLATE_NOOP("Nodewarden", "最后上报")));
    entity(o, m_topics, "sensor", Topics::macId(mac) + "_last_seen", origin());
    o["device_class"] = "timestamp";
    o["entity_category"] = "diagnostic";
    o["state_topic"] = str(m_topics.device(mac));
    // null before the first report: Home Assistant shows "unknown".
    o["value_template"] = "{{ value_json.last_seen }}";
    o["device"] = ojson::parse(nodeDevice(mac, d));
    return dump(o);
}

void BridgeModel::nodeConfigs(const std::string &mac, const Device &d, Messages &out) const {
    out.push_back({m_topics.connectivityConfig(mac), connectivityConfig(mac, d), true});
    out.push_back({m_topics.lastSeenConfig(mac), lastSeenConfig(mac, d), true});
}

namespace {
struct BridgeSensor {
    const char *object; // after the site: "bridge_link"
    const char *name;
    bool network; // from <base>/network, else <base>/bridge/link
    const char *field;
};
const BridgeSensor kBridgeSensors[] = {
    {"bridge_link", NW_TRANSLATE_NOOP("Nodewarden", "链路状态"), false, "state"},
    {"bridge_listed", NW_TRANSLATE_NOOP("Nodewarden", "登记设备数"), true, "listed"},
    {"bridge_online", NW_TRANSLATE_NOOP("Nodewarden", "在线设备数"), true, "online"},
};
} // namespace

void BridgeModel::bridgeConfigs(Messages &out) const {
    ojson device;
    device["identifiers"] = ojson::array({str(m_topics.bridgeId())});
    device["name"] = str("Nodewarden " + m_identity.site);
    device["manufacturer"] = "Nodewarden";
    device["model"] = m_identity.program == "gateway" ? "Gateway" : "Console";
    device["sw_version"] = str(m_identity.version);
    for (const BridgeSensor &s : kBridgeSensors) {
        ojson o;
        o["name"] = str(Text(s.name));
        entity(o, m_topics, "sensor", s.object, origin());
        o["state_topic"] = str(s.network ? m_topics.network() : m_topics.bridgeLink());
        o["value_template"] = std::string("{{ value_json.") + s.field + " }}";
        if (s.network)
            o["state_class"] = "measurement";
        o["device"] = device;
        out.push_back({m_topics.discovery("sensor", s.object), dump(o), true});
    }
}

std::vector<std::string> BridgeModel::sweepFilters() const {
    const std::string &prefix = m_topics.discoveryPrefix;
    const std::string site = m_topics.siteId();
    std::vector<std::string> filters = {
        m_topics.base + "/device/+",
        m_topics.base + "/device/+/availability",
        prefix + "/binary_sensor/" + site + "/+/config",
        prefix + "/sensor/" + site + "/+/config",
        // The layout before ids carried the site: one level, no site.
        prefix + "/binary_sensor/+/config",
    };
    // The layout whose site ids two bases could share.
    if (const std::string former = m_topics.formerSiteId(); former != site) {
        filters.push_back(prefix + "/binary_sensor/" + former + "/+/config");
        filters.push_back(prefix + "/sensor/" + former + "/+/config");
    }
    return filters;
}

void BridgeModel::swept(const Messages &retained, Messages &out) const {
    std::set<std::string> owned;
    for (const auto &[mac, d] : m_devices) {
        owned.insert(m_topics.device(mac));
        owned.insert(m_topics.availability(mac));
        if (m_discovery) {
            owned.insert(m_topics.connectivityConfig(mac));
            owned.insert(m_topics.lastSeenConfig(mac));
        }
    }
    if (m_discovery)
        for (const BridgeSensor &s : kBridgeSensors)
            owned.insert(m_topics.discovery("sensor", s.object));
    const std::string devices = m_topics.base + "/device/";
    const std::string prefix = m_topics.discoveryPrefix + "/";
    const std::string siteLevel = "/" + m_topics.siteId() + "/";
    const std::string formerLevel = "/" + m_topics.formerSiteId() + "/";
    // An earlier config of this base names its state topic under it.
    const std::string quoted = bus::JsonString(devices);
    const std::string oldState = "\"state_topic\":" + quoted.substr(0, quoted.size() - 1);
    // Every config names the bridge's state as its availability: under the
    // former ids another base's current configs may sit at the same level,
    // and only ours name our state topic.
    const std::string ourAvailability =
        "\"availability_topic\":" + bus::JsonString(m_topics.bridgeState());
    Messages configs, states;
    for (const Message &m : retained) {
        if (m.payload.empty() || owned.count(m.topic))
            continue;
        if (m.topic.starts_with(devices)) {
            states.push_back({m.topic, "", true});
        } else if (m.topic.starts_with(prefix)) {
            // <component>/<site>/<object>/config, or the earlier
            // <component>/<object>/config that names our state topics.
            const std::string_view rest = std::string_view(m.topic).substr(prefix.size());
            const std::size_t levels =
                static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/'));
            const std::size_t slash = rest.find('/');
            const bool ours = levels == 3 && rest.substr(slash).starts_with(siteLevel);
            const bool former = levels == 3 && formerLevel != siteLevel &&
                                rest.substr(slash).starts_with(formerLevel) &&
                                m.payload.find(ourAvailability) != std::string::npos;
            if (ours || former || (levels == 2 && m.payload.find(oldState) != std::string::npos))
                configs.push_back({m.topic, "", true});
        }
    }
    // Configs first: Home Assistant then drops the entity before its state goes.
    out.insert(out.end(), configs.begin(), configs.end());
    out.insert(out.end(), states.begin(), states.end());
}

void BridgeModel::publish(Device &d, Messages &out) {
    const std::string mac = MacKey(d.rec.strIEEEAddr);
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
        nodeConfigs(mac, d, out);
    }
}

void BridgeModel::clear(const std::string &mac, Messages &out) const {
    if (m_discovery) {
        out.push_back({m_topics.connectivityConfig(mac), "", true});
        out.push_back({m_topics.lastSeenConfig(mac), "", true});
    }
    out.push_back({m_topics.device(mac), "", true});
    out.push_back({m_topics.availability(mac), "", true});
}

void BridgeModel::registryRead(const std::vector<DeviceRecord> &all, Messages &out) {
    std::set<std::string, std::less<>> seen;
    for (const DeviceRecord &r : all) {
        const std::string mac = MacKey(r.strIEEEAddr);
        if (mac.empty() || !seen.insert(mac).second)
            continue; // no topic for a blank MAC; the first row of a MAC is the one shown
        auto [it, added] = m_devices.try_emplace(mac);
        Device &d = it->second;
        const std::string oldAddr = d.rec.strNetAddr;
        const bool online = d.online;
        d.rec = r;
        d.rec.strIEEEAddr = trimmed(r.strIEEEAddr);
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
        clear(it->first, out);
        it = m_devices.erase(it);
        m_netAddrDirty = true;
    }
}

void BridgeModel::reported(const DeviceRecord &record, int mode, std::int64_t nowMs,
                           Messages &out) {
    Device *d = nullptr;
    if (mode == 1) {
        const std::string mac = MacKey(record.strIEEEAddr);
        if (mac.empty())
            return;
        d = find(mac);
        if (!d) {
            // New to the registry: the report handler stores it as unknown.
            Device &added = m_devices[mac];
            added.rec.strIEEEAddr = trimmed(record.strIEEEAddr);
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
    std::set<std::string> heard;
    for (const auto &entry : reported)
        heard.insert(MacKey(entry.first));
    for (auto &[mac, d] : m_devices) {
        d.online = heard.count(mac) != 0;
        publish(d, out);
    }
    m_sweepRunning = false;
    m_sweepEnded = nowMs;
    publishNetwork(out);
}

std::string BridgeModel::networkPayload() const {
    bus::NetworkPayload p;
    p.listed = static_cast<std::int64_t>(m_devices.size());
    p.online = static_cast<std::int64_t>(onlineCount());
    p.running = m_sweepRunning;
    if (m_sweepStarted)
        p.sweepStarted = IsoTime(*m_sweepStarted);
    if (m_sweepEnded)
        p.sweepEnded = IsoTime(*m_sweepEnded);
    return bus::Write(p);
}

void BridgeModel::publishNetwork(Messages &out) {
    m_network = networkPayload();
    out.push_back({m_topics.network(), m_network, true});
}

std::string BridgeModel::linkPayload() const {
    return bus::Write(bus::LinkPayload{m_link.state, m_link.port, m_link.device});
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
    bus::DataPayload p;
    const auto n = netAddrOf(address);
    if (n)
        p.netAddr = static_cast<std::int32_t>(*n);
    else
        p.address = trimmed(address);
    p.text = text;
    p.hex = HexBytes(raw);
    p.time = IsoTime(nowMs);
    const std::string mac = n ? macOf(*n) : std::string();
    out.push_back({mac.empty() ? m_topics.data() : m_topics.deviceData(mac), bus::Write(p), false});
}

std::string BridgeModel::infoPayload() const {
    return bus::Write(bus::InfoPayload{m_identity.site, m_identity.program, m_identity.version,
                                       IsoTime(m_identity.startedMs), m_identity.commands,
                                       m_identity.host, m_identity.clientId});
}

void BridgeModel::alive(std::int64_t nowMs, bool online, Messages &out) {
    m_aliveSeq = m_aliveSent ? m_aliveSeq + 1 : 0;
    m_aliveSent = true;
    const bus::AlivePayload p{m_identity.birthMs, m_aliveSeq, m_identity.alivePeriodS,
                              IsoTime(nowMs), online};
    out.push_back({m_topics.bridgeAlive(), bus::Write(p), true});
}

void BridgeModel::snapshot(Messages &out) const {
    out.push_back({m_topics.bridgeInfo(), infoPayload(), true});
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
    bridgeConfigs(out);
    for (const auto &[mac, d] : m_devices)
        nodeConfigs(mac, d, out);
}

} // namespace nw::bridge
