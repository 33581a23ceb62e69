#pragma once
// What the bridge publishes, decided without a broker: every device of the
// registry (whatever group the window shows) with its availability under
// the device list's rules, the network's counts around each sweep, the
// link's state and the data frames. Each event answers the messages it
// causes; a retained topic is published only when its payload changes, so a
// sweep where nothing changed costs the device topics whose last_seen moved
// and nothing else.
//
// Availability: a report makes a device online (as its row shows "在线");
// the end-of-sweep marking makes every device not heard in that sweep
// offline; a query's time-out makes the queried device offline; leaving the
// state and a lost adapter mark the registry offline and reload it, which
// reaches the bridge as a registry read with every flag offline. A registry
// read otherwise keeps what the bridge knows of a device's availability
// (the rows may show the stored flag again while a sweep already said
// otherwise) and takes name, group, address and type.
//
// Home Assistant (when discovery is on): each node is a device with a
// connectivity sensor (its main entity, named by the device) and a last-seen
// timestamp; the bridge is a device of its own ("Nodewarden <site>") with
// the link's state and the listed and online counts, and the nodes name it
// as the device they are reached through. Ids carry the site (the base
// topic), so sites sharing a broker and a Home Assistant stay apart. A
// deleted device's configs are cleared before its state topics: Home
// Assistant would otherwise read the empty state as a payload of a live
// entity.
//
// Thread rules: loop thread only.

#include "registry/DeviceRecord.h"

#include "bus/Message.h"
#include "bus/Payloads.h"
#include "bus/Topic.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nw::bridge {

// The bus's words the bridge speaks in.
using bus::CheckBaseTopic;
using bus::EncodeSegment;
using bus::EntityIdOf;
using bus::HexBytes;
using bus::IsoTime;
using bus::kOffline;
using bus::kOnline;
using bus::MacKey;
using bus::Message;
using bus::Messages;
using bus::NetAddrNumber;
using bus::Topics;
using bus::ValidUtf8;

struct LinkInfo {
    std::string state = "idle"; // idle | entering | managing | lost | reconnecting
    std::string port;           // "COM3", "" before any port was opened
    std::string device;         // "/dev/ttyUSB0"
    bool operator==(const LinkInfo &) const = default;
};

// Who publishes: the bridge/info payload and the origin of the discovery.
struct BridgeIdentity {
    std::string site;               // [mqtt] site_name
    std::string program = "window"; // window | gateway
    std::string version;            // the program's version
    std::int64_t startedMs = 0;     // when the program started
    bool commands = false;          // send requests accepted
    std::string discoveryPrefix = "homeassistant";
    std::string host;     // the host the program runs on
    std::string clientId; // its MQTT client id
    // The heartbeat: when this run of the bridge began (a later run has a
    // larger one) and how often it speaks.
    std::int64_t birthMs = 0;
    std::int64_t alivePeriodS = bus::kDefaultAlivePeriodS;
};

class BridgeModel {
public:
    BridgeModel(std::string baseTopic, bool discovery, BridgeIdentity identity = {});

    // Every row of the registry, as a reload read them.
    void registryRead(const std::vector<DeviceRecord> &all, Messages &out);
    // A status report (mode 1: by MAC; other: by network address) at nowMs.
    void reported(const DeviceRecord &record, int mode, std::int64_t nowMs, Messages &out);
    // A query timed out (mode 1: by MAC; other: by network address).
    void markedOffline(const std::string &mac, const std::string &netAddr, int mode, Messages &out);
    void sweepStarted(std::int64_t nowMs, Messages &out);
    // The end-of-sweep marking with the MACs heard in the sweep.
    void sweepEnded(const std::map<std::string, int> &reported, std::int64_t nowMs, Messages &out);
    void linkChanged(const LinkInfo &link, Messages &out);
    // A data frame: the address and data as the line carried them (GBK), the
    // data's text as the log pane shows it.
    void dataFrame(std::string_view address, std::string_view raw, std::string_view text,
                   std::int64_t nowMs, Messages &out);

    // The whole retained state, for a (re)connection: link, network, every
    // device with its availability, and discovery when on.
    void snapshot(Messages &out) const;
    // Every discovery config (Home Assistant came back).
    void discoveryAll(Messages &out) const;
    // The next heartbeat of this birth, stamped nowMs; `online` false is the
    // last word of a clean stop.
    void alive(std::int64_t nowMs, bool online, Messages &out);
    std::int64_t aliveSeq() const { return m_aliveSeq; }
    const BridgeIdentity &identity() const { return m_identity; }
    // The retained topics the broker held at a connection under the areas
    // this bridge publishes in: what it no longer owns is cleared (devices
    // the registry does not list, topics of a MAC in another case, every
    // discovery config when discovery is off, configs of an earlier layout
    // that name this base's topics).
    void swept(const Messages &retained, Messages &out) const;
    // The filters whose retained topics `swept` wants to see.
    std::vector<std::string> sweepFilters() const;

    const Topics &topics() const { return m_topics; }
    std::size_t deviceCount() const { return m_devices.size(); }
    std::size_t onlineCount() const;
    // The MAC of the first device with this network address ("" when none).
    std::string macOf(std::int64_t netAddr) const;

    // Payloads, for the tests and the snapshot.
    std::string devicePayload(const std::string &mac) const;
    std::string networkPayload() const;
    std::string linkPayload() const;
    std::string infoPayload() const;

private:
    struct Device {
        DeviceRecord rec; // strIEEEAddr without blanks at the ends
        bool online = false;
        std::optional<std::int64_t> lastSeenMs;
        std::string published;     // last device payload
        std::string availability;  // last availability payload
        std::string discoveryName; // name the discovery config was sent with
        bool discoverySent = false;
    };
    Device *find(const std::string &mac);
    Device *findByNetAddr(std::string_view netAddr);
    std::string payload(const Device &d) const;
    std::string connectivityConfig(const std::string &mac, const Device &d) const;
    std::string lastSeenConfig(const std::string &mac, const Device &d) const;
    void nodeConfigs(const std::string &mac, const Device &d, Messages &out) const;
    void bridgeConfigs(Messages &out) const;
    std::string origin() const;
    std::string nodeDevice(const std::string &mac, const Device &d) const;
    // Publishes whatever of the device changed.
    void publish(Device &d, Messages &out);
    void clear(const std::string &mac, Messages &out) const;
    void publishNetwork(Messages &out);

    Topics m_topics;
    bool m_discovery;
    BridgeIdentity m_identity;
    // Sorted by MAC: the snapshot comes out in a stable order.
    std::map<std::string, Device, std::less<>> m_devices;
    mutable std::unordered_map<std::int64_t, std::string> m_byNetAddr;
    mutable bool m_netAddrDirty = true;
    bool m_sweepRunning = false;
    std::optional<std::int64_t> m_sweepStarted, m_sweepEnded;
    LinkInfo m_link;
    bool m_linkPublished = false;
    std::string m_network;
    std::int64_t m_aliveSeq = 0; // of the last heartbeat; the first is 0
    bool m_aliveSent = false;
};

} // namespace nw::bridge
