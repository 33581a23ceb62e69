#pragma once
// A connection to the broker: libmosquitto on its own network thread, so a
// slow, absent or hostile broker never holds up the console's loop. The
// bridge writes through one (announcing itself on its state topic), the
// sites window reads through another.
//
// The loop hands messages over through a bounded queue: retained topics are
// kept one payload per topic (the newest, which also takes the place of the
// older one at the back of the queue, so topics go out in the order they
// last changed), others in arrival order up to kMaxTransient, the oldest
// dropped first (counted). At most kWindow messages are handed to the
// library unacknowledged (QoS 1), so a broker that stops reading costs
// bounded memory. One pump at a time hands messages over, whichever thread
// runs it, so an older payload of a topic can never overtake a newer one. A
// message the library refuses for good (not UTF-8, too large) is dropped
// with one log line; the rest go on.
//
// A lost or refused connection is tried again after 1 s, the delay
// doubling to 60 s; it starts at 1 s again only after a connection that
// held for a minute, so a broker that takes the connection and drops it at
// once (another client with our id) is not hammered. After every connection
// the owner is told (connected) and republishes the whole retained state;
// the client reads back what the broker retains under the sweep filters
// (until its own marker comes back) and hands it to the owner (swept), who
// clears what it no longer owns.
//
// The broker's connection state is logged once per change: connected or
// failed, never once per attempt.
//
// Stopping takes at most kStopWaitMs of the caller: the network thread owns
// its half of the client, says "offline" and disconnects on its own time
// (a name lookup or connect may hang), and after stop() returns it calls
// none of the callbacks.
//
// Thread rules: publish/start/stop from one thread (the console's loop);
// the callbacks run on the network thread and must hand their work over.

#include "bus/Broker.h"
#include "bus/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nw::bus {

// The two log lines of the connection state.
std::string ConnectedLog(const std::string &url);
std::string ConnectFailedLog(const std::string &reason);
// A message the library will never take.
std::string RefusedLog(const std::string &topic, const std::string &reason);

// The wait before each connection attempt.
class Backoff {
public:
    static constexpr int kMaxDelayS = 60;
    static constexpr std::int64_t kHeldMs = 60'000;
    // The wait before the next attempt, in seconds; the one after doubles.
    int next();
    // A connection ended after `heldMs`: only one that held for a minute
    // starts the delays again.
    void ended(std::int64_t heldMs);

private:
    int m_delayS = 1;
};

class MqttClient {
public:
    static constexpr std::size_t kMaxTransient = 1000;
    static constexpr int kWindow = 256;
    static constexpr int kKeepAliveS = 30;
    static constexpr int kOfflineWaitMs = 2000; // for the clean exit's "offline"
    static constexpr int kStopWaitMs = 80;      // what stop() waits, under 100 ms with its own work
    // The longest a stopped client's network thread takes to say goodbye:
    // the "offline" wait and the disconnect's few turns of the loop.
    static constexpr int kGoodbyeMs = kOfflineWaitMs + 1000;

    struct Callbacks {
        std::function<void(const std::string &)> log;
        std::function<void()> connected;
        // With the message's retain flag: set when the broker hands over a
        // message it kept, as it does to every new subscription.
        std::function<void(const std::string &topic, const std::string &payload, bool retain)>
            message;
        // The retained messages read back after a connection.
        std::function<void(Messages retained)> swept;
        // Runs on the network thread before each connection attempt (where
        // the name lookup happens); tests make it hang.
        std::function<void()> beforeConnect;
    };

    // What the connection is for. A writer (the bridge) names its state
    // topic: a will and "online"/"offline" there, and the topic its
    // read-back marker travels on. A reader (the sites window) names none,
    // announces nothing and leaves nothing behind: no will, no state of its
    // own, just its subscriptions.
    struct Options {
        std::string stateTopic;
        std::string readbackTopic;
        std::vector<std::string> subscriptions;
        int subscriptionQos = 1;
        // Messages larger than this are skipped before they are copied;
        // 0: no limit.
        std::size_t maxPayload = 0;
        // Speak MQTT 5 (for message expiry); a broker that refuses the
        // protocol version is spoken to in 3.1.1 from the next attempt on.
        bool mqtt5 = false;
        bool reader() const { return stateTopic.empty(); }
    };

    // The keep-alive is the broker config's.
    MqttClient(BrokerConfig config, Callbacks callbacks, Options options);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Filters whose retained messages are read back at each connection,
    // subscribed at QoS 0 with the marker, so no acknowledgement window
    // holds them back; set before start().
    void setSweep(std::vector<std::string> filters);

    // Starts the network thread and the first connection attempt; false
    // (with the log line said) when the library cannot even begin.
    bool start();
    // Publishes `lastWords` and then "offline" on bridge/state when
    // connected (what is still queued is dropped), and leaves the rest
    // (waiting up to kOfflineWaitMs for the broker to take it,
    // disconnecting) to the network thread, waiting at most kStopWaitMs for
    // it. Idempotent.
    void stop(Messages lastWords = {});

    void publish(Messages messages);
    void publish(Message message);
    // A message that must go out on this connection or not at all (a
    // command: one that went out at the next connection would run late):
    // false when there is no connection now; dropped unsent if the
    // connection ends before it was handed to the library. What the library
    // already holds it sends again itself after a reconnection, so a command
    // carries its own time limit too.
    bool publishNow(Message message);
    // Whether the connection speaks MQTT 5 (the last one, or the next).
    bool speaksMqtt5() const;

    // Waits until every client's network thread, stopped or not, is done
    // with the library, for at most maxMs; false when some are still at it.
    // A program calls it last thing before it exits (after every client was
    // stopped), so no goodbye is left in TLS while the process tears down.
    static bool AwaitNetworkThreads(int maxMs = kGoodbyeMs);
    // What a program's main returns last: `status` once every network
    // thread is done; when one is still at it after maxMs, the process
    // leaves at once with `status` (std::_Exit, after flushing stdio),
    // skipping the exit handlers that would tear the library down under it.
    static int LeaveAfterNetworkThreads(int status, int maxMs = kGoodbyeMs);

    bool isConnected() const;
    // Messages waiting in the queue (not yet handed to the library).
    std::size_t pendingCount() const;
    // Messages not retained that were dropped because the queue was full.
    std::size_t droppedCount() const;
    // Whether the network thread has ended (after stop()).
    bool threadEnded() const;

    struct Shared; // what the network thread shares with the owner

private:
    std::shared_ptr<Shared> m_s;
    std::thread m_thread;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace nw::bus
