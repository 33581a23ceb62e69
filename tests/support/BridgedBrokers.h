#pragma once
// A multi-site installation in small: the site's own Mosquitto, bridged to
// a central one as the installation guide writes it (`topic <pattern> both
// 1`), each started by the test on a free port in a folder of its own.
// The bridge reconnects within a second or two (restart_timeout 1 1: the
// single-number "constant" form still waited the default 5 s on 2.0.11)
// and pings every 5 s, the least Mosquitto takes, so a broker that stops
// answering is dropped by the other within 7.5 s.
//
// Both run with max_queued_messages 300000, as the README asks of the
// brokers of a bridged installation: Mosquitto drops even QoS 0 messages
// for a client (the bridge, a reader) once that many wait unsent for it.
//
// Either broker can be killed, frozen (SIGSTOP) and started again on its
// port; the bridge comes back by itself. Readiness is judged on messages:
// a probe published on each side must arrive on the other.

#include "support/Mosquitto.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace nwbroker {

class BridgedBrokers {
public:
    // pattern: what the bridge carries both ways, at QoS 1.
    explicit BridgedBrokers(const std::filesystem::path &dir,
                            const std::string &pattern = "nodewarden/#",
                            const std::string &name = "site")
        : m_name(name), m_clientId("bridge-" + name),
          centre(folder(dir / "centre"), 0, kQueues, true),
          site(folder(dir / ("site-" + name)), 0, kQueues + bridgeLines(pattern), true) {}

    // The bridge's own word about its connection ("1" up, "0" down),
    // retained on both brokers; the centre has its "0" from the bridge's
    // will when the site broker dies or hangs.
    std::string stateTopic() const { return "$SYS/broker/connection/" + m_clientId + "/state"; }
    const std::string &clientId() const { return m_clientId; }

    // Until a probe published on each side has come out of the other: the
    // bridge is connected and subscribed both ways. Probes are not retained
    // and travel on a topic of their own, so no reader of the pattern sees
    // them.
    bool waitBridged(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        return crosses(site, centre, end) && crosses(centre, site, end);
    }

private:
    static constexpr const char *kQueues = "max_queued_messages 300000\n";
    static std::filesystem::path folder(const std::filesystem::path &p) {
        std::filesystem::create_directories(p);
        return p;
    }
    std::string probeTopic() const { return "nwprobe/" + m_name; }
    std::string bridgeLines(const std::string &pattern) const {
        return "connection " + m_name + "\naddress 127.0.0.1:" + std::to_string(centre.port()) +
               "\nremote_clientid " + m_clientId + "\ntopic " + pattern + " both 1\ntopic " +
               probeTopic() +
               "/# both 1\n"
               "restart_timeout 1 1\nkeepalive_interval 5\nnotifications true\n";
    }
    bool crosses(Broker &from, Broker &to, std::chrono::steady_clock::time_point end) {
        Reader out(to.port());
        Reader in(from.port());
        const std::string topic = probeTopic() + "/" + std::to_string(from.port());
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
            const std::string payload = std::to_string(n);
            in.publish(topic, payload);
            if (out.waitFor(
                    [&](const Last &l, const All &) {
                        const auto it = l.find(topic);
                        return it != l.end() && it->second == payload;
                    },
                    std::chrono::milliseconds(200)))
                return true;
        }
        return false;
    }

    std::string m_name, m_clientId;

public:
    Broker centre;
    Broker site;
};

} // namespace nwbroker
