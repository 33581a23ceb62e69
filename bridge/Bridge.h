#pragma once
// The message bus bridge as the console runs it: the rules of BridgeModel
// fed by the console's events, and a client on its own network thread that
// carries their messages to the broker. Nothing here makes the loop wait on
// the network: events queue messages and return; what the network thread
// has to say (a log line, a new connection, a message from the broker) is
// posted to the loop.
//
// After every (re)connection the whole retained state is published again
// from the current rows, so a broker restarted without persistence is
// whole again without the console doing anything; what the broker still
// holds under the bridge's topics that it no longer owns (devices deleted
// while it was away, discovery turned off) is cleared. Discovery goes out
// after that clearing, so a config of the earlier layout never holds a
// unique id the current one needs.
//
// Messages not retained that the queue had to drop while the broker was
// away are counted in the log, at most once a minute.
//
// A send request with a transaction the bridge took a short while ago is
// not carried out again: it gets the first one's answer (TakenRequests).
// One with a time limit that has run out when it arrives is answered
// expired and not carried out; the rest of its time goes with it to the
// queue, which drops it unsent once that is up.
//
// The heartbeat (<base>/bridge/alive) goes out at each connection right
// after "online" (ahead of the connection's republish; what was queued
// while the broker was away may go between) and every period while
// connected, so a reader behind a chain of bridged brokers can tell a
// silent site from a quiet one; its last word at a clean stop says offline. A live request on
// <base>/request/rebirth republishes everything, at most once per
// kRebirthGapMs (requests in between make one republish at the gap's end).
//
// Another program publishing on the same base topic (its live bridge/info
// or heartbeat) is said once in the log; while it is alive the read-back at
// a connection clears nothing, since what looks stale may be its own.
//
// Thread rules: loop thread only (construction, events, destruction).

#include "bridge/BridgeConfig.h"
#include "bridge/BridgeModel.h"
#include "bridge/TakenRequests.h"
#include "bus/Request.h"
#include "platform/Translate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nw {
class Loop;
}

namespace nw::bus {
class MqttClient;
}

namespace nw::bridge {

// The bus's send requests and answers, as the bridge carries them out.
using bus::Answer;
using bus::kMaxRequestBytes;
using bus::ParseSendRequest;
using bus::Refused;
using bus::SendRequest;
using bus::SendResponse;
using bus::TransactionOf;

inline constexpr const char *kCommandsOffLog =
    NW_TRANSLATE_NOOP("Nodewarden", "消息总线收到发送请求，但未启用 commands，已忽略");
// A request the broker kept (retained) is never carried out: it would go out
// again at every connection.
inline constexpr const char *kRetainedRequestLog =
    NW_TRANSLATE_NOOP("Nodewarden", "消息总线忽略主题%1上保留的请求：请求只从实时消息中接受");
inline constexpr int kDroppedLogMs = 60'000;
inline constexpr int kRebirthGapMs = 10'000;
inline constexpr int kOtherSayMs = 1'000;
inline constexpr std::size_t kMaxOthers = 32;
inline constexpr const char *kOtherProgramLog = NW_TRANSLATE_NOOP(
    "Nodewarden",
    "消息总线：另一个程序也在基础主题%1上发布（%2）；它运行期间本程序不清除不是自己写的主题");
inline constexpr const char *kOtherProgramWho =
    NW_TRANSLATE_NOOP("Nodewarden", "主机 %1，客户端 %2");
inline constexpr const char *kOtherBirthWho = NW_TRANSLATE_NOOP("Nodewarden", "%1 启动");
inline constexpr const char *kKeptLeftoversLog = NW_TRANSLATE_NOOP(
    "Nodewarden",
    "消息总线保留了基础主题%1下 %2 个可能不是本程序写的主题：另一个程序正在该主题上发布");
// How long discovery waits at a connection for the broker's leftovers.
inline constexpr int kSweepWaitMs = 10'000;

// "消息总线未连接，已丢弃 N 条消息".
std::string DroppedLog(std::size_t count);
// When this process started (ms since the epoch), from the kernel's
// records; nullopt where they cannot be read.
std::optional<std::int64_t> ProcessStartMs();
// The birth of a bridge starting at wallMs: later than every birth before
// it in this process, even within one millisecond or after the clock went
// back.
std::int64_t NextBirthMs(std::int64_t wallMs);

class Bridge {
public:
    using LogFn = std::function<void(const std::string &)>;
    // The answer to one request, called once with its outcome (on the loop
    // thread, now or later), and before that at most once with a queued
    // answer; nothing when the bridge is gone by then.
    using Reply = std::function<void(const Answer &)>;
    // Carries out a request that was read whole and commands are on; one
    // with a time limit must go out before the loop's nowMs() reaches
    // latestMs.
    using SendFn =
        std::function<void(const SendRequest &, std::optional<std::int64_t> latestMs, Reply)>;

    // Times in its messages (last seen, data frames) are the loop's wall time.
    Bridge(BridgeConfig config, Loop &loop, LogFn log);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    void start();

    // Events of the console.
    void registryRead(const std::vector<DeviceRecord> &all);
    void reported(const DeviceRecord &record, int mode);
    void markedOffline(const std::string &mac, const std::string &netAddr, int mode);
    void sweepStarted();
    void sweepEnded(const std::map<std::string, int> &reported);
    void linkChanged(const LinkInfo &link);
    void dataFrame(std::string_view address, std::string_view data);

    // Where send requests go when commands are on; without one they are
    // answered not_managing.
    void setSendHandler(SendFn fn) { m_send = std::move(fn); }

    const BridgeModel &model() const { return m_model; }
    const BridgeConfig &config() const { return m_config; }
    bus::MqttClient &client() { return *m_client; }

private:
    void queueAll(Messages &out);
    void onConnected();
    // A message as the network thread hands it over: a request over
    // kMaxRequestBytes comes without its payload, with its transaction.
    struct Incoming {
        std::string topic;
        std::string payload;
        bool retain = false;
        bool oversized = false;
        std::string transaction;
    };
    void onMessage(const Incoming &in);
    void onSendRequest(const Incoming &in);
    void answer(const Answer &answer, const std::string &transaction);
    // The answer of a request carried out, and of its repeats that wait for it.
    void answerTaken(const Answer &answer, const std::string &transaction);
    void onSwept(const Messages &retained);
    void onAlive(const Incoming &in);
    void onInfo(const Incoming &in);
    void onRebirth(const Incoming &in);
    // A request the broker kept: logged once, never carried out.
    bool retainedRequest(const Incoming &in);
    void rebirth();
    void heartbeat();
    // Another program seen live on the base: by birth, or by who it says it is.
    // A retained heartbeat still fresh holds the read-back too, unsaid: it
    // may be this program's own run before a crash.
    // `dueMs` (loop time): for a retained heartbeat, when that run's next
    // one is due.
    void otherSeen(std::int64_t birth, const std::string &who, std::int64_t forMs, bool live,
                   std::int64_t dueMs = 0);
    // Another program's heartbeat or info within its periods; `heardLive`:
    // only those heard live on this connection, not merely kept by the
    // broker.
    bool otherLive(bool heardLive = false) const;
    // The clean-up of this connection's leftovers, once it is sure whose
    // they are.
    void clearLeftovers(Messages out);
    void finishSweep(const Messages &retained);
    void noteDropped();
    std::int64_t now() const;

    BridgeConfig m_config;
    Loop &m_loop;
    LogFn m_log;
    SendFn m_send;
    BridgeModel m_model;
    TakenRequests m_taken;
    bool m_commandsOffLogged = false;
    bool m_retainedLogged = false;
    std::size_t m_droppedLogged = 0;
    bool m_droppedQuiet = false;  // a drop line went out less than a minute ago
    bool m_discoveryHeld = true;  // until the leftovers of this connection are cleared
    bool m_sweepDeferred = false; // waiting to know whether a kept heartbeat still speaks
    int m_connections = 0;
    bool m_haveRegistry = false;            // a registry read came
    std::optional<Messages> m_pendingSweep; // read back before the registry was
    struct Other {
        std::int64_t birth = 0; // 0: known only from its bridge/info
        std::string who;        // "" : known only from its heartbeat
        std::int64_t untilMs = 0;
        bool heardLive = false;
        std::int64_t dueMs = 0; // kept by the broker only: its next heartbeat's time
        bool said = false;
        int id = 0;
    };
    std::vector<Other> m_others;
    int m_othersSeen = 0;
    std::optional<std::int64_t> m_lastRebirthMs;
    bool m_rebirthPending = false;
    std::shared_ptr<Bridge *> m_alive;
    std::unique_ptr<bus::MqttClient> m_client;
};

} // namespace nw::bridge
