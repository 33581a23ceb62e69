// Send requests through a real Mosquitto broker, published by a real client,
// carried out by the console's core on its loop thread with a real serial
// port and registry against the coordinator simulator on a pty: what reaches
// the line, what each request is answered, and that requests during a sweep
// cost no report.

#include "BridgedConsole.h"
#include "support/Mosquitto.h"

#include "bridge/Bridge.h"
#include "bridge/BridgeClient.h"
#include "bus/Request.h"
#include "bus/Topic.h"
#include "console/BridgeHooks.h"
#include "console/forms/SendDataForm.h"
#include "link/SendQueue.h"
#include "support/TestSupport.h"
#include "tools/coordsim/CoordSimClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

using namespace std::chrono_literals;
using nwbroker::All;
using nwbroker::Broker;
using nwbroker::Last;
using nwbroker::Reader;
using nwconsole::Bridged;
using nwconsole::Console;
using nwtest::CountOf;

namespace {

// Every answer on nw/response/send, parsed.
std::vector<nlohmann::json> answers(Reader &reader) {
    std::vector<nlohmann::json> out;
    for (const auto &m : reader.all())
        if (m.topic == "nw/response/send") {
            EXPECT_FALSE(m.retain);
            out.push_back(nlohmann::json::parse(m.payload));
        }
    return out;
}

// The answer whose transaction is `tx` (a null value when none came), and
// how many came for it.
std::pair<nlohmann::json, int> answerTo(Reader &reader, const nlohmann::json &tx) {
    std::pair<nlohmann::json, int> found{nullptr, 0};
    for (auto &a : answers(reader))
        if (a.contains("transaction") && a["transaction"] == tx) {
            found.first = a;
            ++found.second;
        }
    return found;
}

bool waitAnswer(Reader &reader, const nlohmann::json &tx,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return reader.waitFor(
        [&](const Last &, const All &all) {
            for (const auto &m : all) {
                if (m.topic != "nw/response/send")
                    continue;
                const auto a = nlohmann::json::parse(m.payload, nullptr, false);
                if (a.is_object() && a.contains("transaction") && a["transaction"] == tx)
                    return true;
            }
            return false;
        },
        timeout);
}

std::string lineSent(nwsim::CoordSim &sim) {
    return nwsim::joined(sim.transcript(), "rx");
}

class BridgeRequests : public ::testing::Test {
public:
    BridgeRequests() {
        std::filesystem::create_directories(ports);
        nwconsole::createRegistry(registry, 3);
    }
    void writeIni(bool commands) {
        std::ofstream(dir.file("nodewarden.ini"))
            << "[mqtt]\nurl = mqtt://127.0.0.1:" << broker.port() << "\nbase_topic = nw\n"
            << "commands = " << (commands ? "true" : "false") << "\n";
    }
    // Publishes a request and waits for the answer with its transaction.
    nlohmann::json ask(const std::string &payload, const nlohmann::json &tx,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        reader.publish("nw/request/send", payload);
        EXPECT_TRUE(waitAnswer(reader, tx, timeout)) << payload;
        auto [answer, times] = answerTo(reader, tx);
        EXPECT_EQ(times, 1) << payload;
        return answer;
    }

    nwtest::TempDir dir;
    std::string ports = (dir.path() / "ports").string();
    std::string registry = dir.file("Nodeward.mdb");
    Broker broker{dir.path()};
    Reader reader{broker.port()};
};

// Commands off, outside the management state, refused by the reader or the
// dialog's rules, the coordinator's ERROR, silence, a full queue: each
// request answered once with its code and its transaction; only sound
// requests reach the line, to the address they name.
TEST_F(BridgeRequests, EachAnsweredOnceWithItsCode) {
    nwsim::CoordSim sim({"--nodes", "3", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const auto nodes = sim.nodes();
    const int addr = nodes[1].netAddr;

    {
        writeIni(false);
        Bridged b(ports, registry, dir.path().string());
        ASSERT_TRUE(b.connected());
        std::this_thread::sleep_for(200ms); // its subscription
        for (const char *tx : {"off-1", "off-2"}) {
            const auto a = ask(
                R"({"netaddr": 1, "text": "a", "transaction": ")" + std::string(tx) + R"("})", tx);
            EXPECT_EQ(a["status"], "error");
            EXPECT_EQ(a["code"], nw::bus::kCodeCommandsDisabled);
            EXPECT_EQ(a["error"], nw::bus::kCommandsDisabled);
        }
        EXPECT_EQ(CountOf(b.log(), nw::bridge::kCommandsOffLog), 1);
    }

    writeIni(true);
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.connected());
    std::this_thread::sleep_for(200ms);
    auto a =
        ask(R"({"netaddr": )" + std::to_string(addr) + R"(, "text": "x", "transaction": 1})", 1);
    EXPECT_EQ(a["code"], nw::bus::kCodeNotManaging);

    b.enter();
    ASSERT_TRUE(sim.waitFor(
        [](auto &t) { return nwsim::joined(t, "rx").find("AT+NWS\r\n") != std::string::npos; }));
    const std::string frameBefore = lineSent(sim);

    // Refused before anything goes out: the transaction comes back as it was
    // sent (string, number), also from a request that is no JSON or too large.
    const struct {
        std::string payload;
        nlohmann::json tx;
        const char *code;
        const char *errorHas;
    } refused[] = {
        {R"({"netaddr": 4660.9, "text": "x", "transaction": "r1"})", "r1", "bad_request",
         "netaddr"},
        {R"({"netaddr": "12abc", "text": "x", "transaction": "r2"})", "r2", "bad_request",
         "netaddr"},
        {R"({"netaddr": 1e-1, "text": "x", "transaction": 3})", 3, "bad_request", "netaddr"},
        {R"({"netaddr": -1, "text": "x", "transaction": "r4"})", "r4", "bad_request", "netaddr"},
        {R"({"netaddr": 70000, "text": "x", "transaction": "r5"})", "r5", "bad_request", "netaddr"},
        {R"({"text": "x", "transaction": "r6"})", "r6", "bad_request", "netaddr"},
        {R"({"transaction": "r7", "netaddr": )", "r7", "bad_request", "JSON"},
        {R"({"transaction": 8.25, "netaddr": 1, "text": ")" + std::string(5000, 'a') + R"("})",
         8.25, "too_large", "4096"},
        {R"({"netaddr": 1, "hex": "0g", "transaction": "r9"})", "r9", "bad_request",
         nw::senddata::kNotHex},
        {R"({"netaddr": 1, "text": ")" + std::string(129, 'a') + R"(", "transaction": "r10"})",
         "r10", "too_large", nw::senddata::kTooLong},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.payload.substr(0, 80));
        a = ask(r.payload, r.tx);
        EXPECT_EQ(a["status"], "error");
        EXPECT_EQ(a["code"], r.code);
        EXPECT_NE(a["error"].get<std::string>().find(r.errorHas), std::string::npos) << a;
    }

    // A sound request: the address as written ("0x" hex here), "ok" once the
    // coordinator said OK, the request and the reply in the log pane.
    char hexAddr[16];
    std::snprintf(hexAddr, sizeof hexAddr, "0x%04X", static_cast<unsigned>(addr));
    a = ask(R"({"netaddr": ")" + std::string(hexAddr) +
                R"(", "text": "你好", "transaction": "s1"})",
            "s1");
    EXPECT_EQ(a, nlohmann::json::parse(R"({"status": "ok", "transaction": "s1"})"));
    const auto frame = nw::SendDataForm::BuildFrame({std::to_string(addr), "你好", false});
    ASSERT_TRUE(std::holds_alternative<std::string>(frame));
    const std::string sent = lineSent(sim).substr(frameBefore.size());
    EXPECT_EQ(CountOf(sent, "AT+TX"), 1) << "only the sound request reached the line";
    EXPECT_EQ(sent.find(std::get<std::string>(frame)), 0u) << nwsim::escapeBytes(sent);
    EXPECT_TRUE(b.c.waitFor([&] {
        const std::string log = b.c.frame->log().text();
        return log.find("消息总线请求发送数据:AT+TXA=" + std::to_string(addr)) !=
                   std::string::npos &&
               log.find("发送数据成功") != std::string::npos;
    }));

    // The coordinator's ERROR: no node has the address.
    int nobody = 65000;
    while (std::any_of(nodes.begin(), nodes.end(), [&](auto &n) { return n.netAddr == nobody; }))
        ++nobody;
    a = ask(R"({"netaddr": )" + std::to_string(nobody) +
                R"(, "hex": "01 02", "transaction": "e1"})",
            "e1");
    EXPECT_EQ(a["code"], nw::bus::kCodeCoordinatorError);
    EXPECT_EQ(a["error"], nw::bus::kCoordinatorError);
    const auto hexFrame = nw::SendDataForm::BuildFrame({std::to_string(nobody), "01 02", true});
    EXPECT_NE(lineSent(sim).find(std::get<std::string>(hexFrame)), std::string::npos);

    // A silent coordinator: "timeout" two seconds after the frame went out;
    // the queue full behind it: "busy" at once. Every one is answered once.
    sim.command("silent on");
    for (int i = 0; i < 34; ++i)
        reader.publish("nw/request/send", R"({"netaddr": )" + std::to_string(addr) +
                                              R"(, "text": "q", "transaction": "q)" +
                                              std::to_string(i) + R"("})");
    ASSERT_TRUE(waitAnswer(reader, "q33", 5s));
    EXPECT_EQ(answerTo(reader, "q33").first["code"], nw::bus::kCodeBusy);
    ASSERT_TRUE(waitAnswer(reader, "q0", 5s));
    EXPECT_EQ(answerTo(reader, "q0").first["code"], nw::bus::kCodeTimeout);
    sim.command("silent off");
    const auto allAnswered = [&] {
        for (int i = 0; i < 34; ++i)
            if (answerTo(reader, "q" + std::to_string(i)).second == 0)
                return false;
        return true;
    };
    for (int tries = 0; tries < 300 && !allAnswered(); ++tries)
        std::this_thread::sleep_for(100ms);
    std::map<std::string, int> codes;
    for (int i = 0; i < 34; ++i) {
        const auto [answer, times] = answerTo(reader, "q" + std::to_string(i));
        EXPECT_EQ(times, 1) << i;
        ++codes[answer.value("code", "ok")];
    }
    EXPECT_GE(codes["busy"], 1);
    EXPECT_GE(codes["timeout"], 1);
    EXPECT_EQ(codes["busy"] + codes["timeout"] + codes["ok"], 34);
}

// A retained request is carried out once, when it is published (the broker
// hands it on live), and never again at a later connection.
TEST_F(BridgeRequests, RetainedRequestIsNeverReplayed) {
    nwsim::CoordSim sim({"--nodes", "3", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const int addr = sim.nodes()[2].netAddr;
    const std::string frame = "AT+TXA=" + std::to_string(addr) + ",once\r\n";
    writeIni(true);
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.connected());
    b.enter();
    std::this_thread::sleep_for(200ms);

    reader.publish("nw/request/send",
                   R"({"netaddr": )" + std::to_string(addr) +
                       R"(, "text": "once", "transaction": "kept"})",
                   true);
    ASSERT_TRUE(waitAnswer(reader, "kept"));
    EXPECT_EQ(answerTo(reader, "kept").first["status"], "ok");
    EXPECT_EQ(CountOf(lineSent(sim), frame), 1);

    // Two new bridges (the settings saved twice): the broker hands the
    // request to each again, retained. Each says so once and carries out
    // nothing.
    const std::string topicLog =
        nw::FormatText(nw::bridge::kRetainedRequestLog, {"nw/request/send"});
    for (int i = 1; i <= 2; ++i) {
        b.reattach();
        ASSERT_TRUE(b.connected());
        EXPECT_TRUE(b.c.waitFor([&] { return CountOf(b.c.frame->log().text(), topicLog) == i; }));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(CountOf(b.log(), topicLog), 2);
    EXPECT_EQ(CountOf(lineSent(sim), frame), 1);
    EXPECT_EQ(answerTo(reader, "kept").second, 1);
    reader.publish("nw/request/send", "", true); // the broker forgets it
}

// During a sweep whose 400 reports stream in at 115 200 baud, 60 requests
// published within 2.4 s: every device is online at the sweep's end, every
// request is answered once, and the frames went out while the reports came.
TEST_F(BridgeRequests, RequestsDuringASweepCostNoReport) {
    nwsim::CoordSim sim({"--nodes", "400", "--report-gap", "0", "--baud", "115200"});
    sim.linkInto(ports, 3);
    const auto nodes = sim.nodes();
    writeIni(true);
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.connected());

    // The network is slow to report: the sweep's command is answered, its
    // reports wait. A request then goes out while the sweep is under way,
    // whatever the speed of this machine, and the rest meet the reports.
    sim.command("hold-reports on");
    b.enter();
    ASSERT_TRUE(sim.waitFor(
        [](const auto &t) { return nwsim::joined(t, "rx").find("AT+NWS") != std::string::npos; }));
    for (int i = 0; i < 60; ++i) {
        const auto &n = nodes[static_cast<std::size_t>(i * 7) % nodes.size()];
        reader.publish("nw/request/send", R"({"netaddr": )" + std::to_string(n.netAddr) +
                                              R"(, "text": "T=21.5", "transaction": )" +
                                              std::to_string(i) + "}");
        if (i == 0) {
            ASSERT_TRUE(sim.waitFor([](const auto &t) {
                return nwsim::joined(t, "rx").find("AT+TXA=") != std::string::npos;
            })) << "no request went out during the sweep";
            sim.command("hold-reports off");
        }
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(reader.waitFor(
        [](const Last &, const All &all) {
            return std::count_if(all.begin(), all.end(),
                                 [](const auto &m) { return m.topic == "nw/response/send"; }) >= 60;
        },
        60s));
    // The sweep's end, once its reports have stopped: every node reported.
    ASSERT_TRUE(
        b.c.waitFor([&] { return b.c.frame->linkState().m_reportedSet.size() == nodes.size(); }));
    b.c.on([&] { b.c.manager->OnTimer(nw::TIMER_SWEEP_END); });
    EXPECT_EQ(b.c.onlineInRegistry(), static_cast<int>(nodes.size()));

    // Each request answered once: "ok" after the coordinator's OK, or "busy"
    // when the queue was full as it came. The queue's worth at least is "ok",
    // however fast requests and reports arrived.
    int ok = 0;
    for (int i = 0; i < 60; ++i) {
        const auto [answer, times] = answerTo(reader, i);
        EXPECT_EQ(times, 1) << i;
        if (answer["status"] == "ok")
            ++ok;
        else
            EXPECT_EQ(answer["code"], nw::bus::kCodeBusy) << answer;
    }
    EXPECT_GE(ok, static_cast<int>(nw::SendQueue::kCapacity));
    // Each "ok" is one frame on the line, and none was written while a
    // command of the console's own waited for its reply. The lines the
    // coordinator read are cut from the byte stream, however the reads fell.
    int frames = 0;
    bool commandWaits = false;
    std::string rx;
    for (const auto &e : sim.transcript()) {
        if (e.dir == "rx") {
            rx += e.bytes;
            while (rx.starts_with('+')) // the escape has no line end
                rx.erase(0, 1);
            for (std::size_t end; (end = rx.find("\r\n")) != std::string::npos;
                 rx.erase(0, end + 2)) {
                const std::string line = rx.substr(0, end);
                if (line.starts_with("AT+TXA=")) {
                    ++frames;
                    EXPECT_FALSE(commandWaits) << "a frame overtook a command: " << line;
                } else if (line.starts_with("AT+")) {
                    commandWaits = true;
                }
            }
        } else if (e.dir == "tx" && (e.bytes.starts_with("OK") || e.bytes.starts_with("ERROR"))) {
            commandWaits = false;
        }
    }
    EXPECT_EQ(frames, ok);
}

// Data frames from a node reach its data topic, not retained; one from an
// address no listed device has, the network's.
TEST_F(BridgeRequests, DataFramesReachTheirTopics) {
    nwsim::CoordSim sim({"--nodes", "3", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    writeIni(true);
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.connected());
    b.enter();
    ASSERT_TRUE(b.c.waitFor([&] { return b.c.frame->linkState().m_reportedSet.size() == 3; }));
    const std::string addr = std::to_string(sim.nodes()[1].netAddr);
    const std::string mac = sim.nodes()[1].mac;
    sim.command("rcv " + addr + " hi\\x01");
    sim.command("rcv 65000 zz");
    ASSERT_TRUE(reader.waitFor([&](const Last &l, const All &) {
        return l.count("nw/device/" + mac + "/data") && l.count("nw/data");
    }));
    Last last = reader.last();
    EXPECT_NE(last["nw/device/" + mac + "/data"].find(R"("netaddr":)" + addr +
                                                      R"(,"text":"hi\u0001","hex":"68 69 01")"),
              std::string::npos)
        << last["nw/device/" + mac + "/data"];
    EXPECT_NE(last["nw/data"].find(R"("netaddr":65000,"text":"zz")"), std::string::npos);
    for (const auto &m : reader.all()) {
        if (m.topic.ends_with("/data")) {
            EXPECT_FALSE(m.retain);
        }
    }
}

// At most once at the site, and each request answered with the reply to its
// own frame: for each case, how often the frame reached the coordinator (the
// simulator's transcript) and what each publication was answered. The
// coordinator answers 400 ms late, so a repeat published at once arrives
// while the first still waits, and the operator acts while the frame waits.
TEST_F(BridgeRequests, OnceAtTheSiteWithItsOwnAnswer) {
    nwsim::CoordSim sim({"--nodes", "3", "--report-gap", "1"});
    sim.linkInto(ports, 3);
    const auto nodes = sim.nodes();
    int nobody = 65000; // the coordinator answers ERROR for it
    while (std::any_of(nodes.begin(), nodes.end(), [&](auto &n) { return n.netAddr == nobody; }))
        ++nobody;
    writeIni(true);
    Bridged b(ports, registry, dir.path().string());
    ASSERT_TRUE(b.connected());
    b.enter();
    ASSERT_TRUE(b.c.waitFor([&] { return b.c.frame->linkState().m_reportedSet.size() == 3; }));
    std::this_thread::sleep_for(300ms);
    sim.command("reply-delay 400");

    enum class Then { Nothing, RepeatAtOnce, RepeatAfterAnswer, OtherData, Query, SendData };
    // A request with a time limit (ttl_ms) is answered "queued" first.
    const struct {
        const char *name;
        int addr;
        Then then;
        bool transaction;
        int ttlMs;
        int framesOnLine;                  // times the frame reached the coordinator
        std::vector<std::string> answered; // each answer's code ("ok", "queued")
    } cases[] = {
        {"published twice", nodes[0].netAddr, Then::RepeatAtOnce, true, 0, 1, {"ok", "ok"}},
        {"repeated after its answer",
         nobody,
         Then::RepeatAfterAnswer,
         true,
         0,
         1,
         {"coordinator_error", "coordinator_error"}},
        {"the transaction used for other data",
         nodes[1].netAddr,
         Then::OtherData,
         true,
         0,
         1,
         {"ok", "transaction_reused"}},
        {"no transaction, published twice",
         nodes[2].netAddr,
         Then::RepeatAtOnce,
         false,
         0,
         2,
         {"ok", "ok"}},
        {"the operator queries meanwhile", nobody, Then::Query, true, 0, 1, {"coordinator_error"}},
        {"the operator sends data meanwhile",
         nobody,
         Then::SendData,
         true,
         0,
         1,
         {"coordinator_error"}},
        {"limited, published twice",
         nodes[0].netAddr,
         Then::RepeatAtOnce,
         true,
         10000,
         1,
         {"queued", "ok", "ok"}},
        {"limited, the operator queries meanwhile",
         nobody,
         Then::Query,
         true,
         10000,
         1,
         {"queued", "coordinator_error"}},
        {"limited, already past its time",
         nodes[1].netAddr,
         Then::Nothing,
         true,
         -1,
         0,
         {"expired"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tx = "once-" + std::to_string(++n);
        std::string txField = c.transaction ? R"(, "transaction": ")" + tx + R"(")" : "";
        if (c.ttlMs > 0)
            txField += R"(, "ttl_ms": )" + std::to_string(c.ttlMs);
        else if (c.ttlMs < 0) // sent a minute ago with ten seconds to go
            txField += R"(, "deadline": ")" + nw::bus::IsoTime(nwtest::SystemMs() - 50'000) + "\"";
        const std::string data = "d" + std::to_string(n);
        const std::string payload = R"({"netaddr": )" + std::to_string(c.addr) + R"(, "text": ")" +
                                    data + "\"" + txField + "}";
        const std::string frame = "AT+TXA=" + std::to_string(c.addr) + "," + data + "\r\n";
        const std::size_t before = answers(reader).size();
        const std::size_t lineBefore = lineSent(sim).size();

        reader.publish("nw/request/send", payload);
        if (c.then == Then::RepeatAtOnce) {
            reader.publish("nw/request/send", payload);
        } else if (c.then == Then::RepeatAfterAnswer) {
            ASSERT_TRUE(waitAnswer(reader, tx));
            reader.publish("nw/request/send", payload);
        } else if (c.then == Then::OtherData) {
            reader.publish("nw/request/send", R"({"netaddr": )" + std::to_string(c.addr) +
                                                  R"(, "text": "other")" + txField + "}");
        } else if (c.then == Then::Query || c.then == Then::SendData) {
            ASSERT_TRUE(sim.waitFor([&](auto &t) {
                return nwsim::joined(t, "rx").substr(lineBefore).find(frame) != std::string::npos;
            }));
            b.c.on([&] {
                if (c.then == Then::Query) {
                    b.c.frame->SetSelectedDevice(nodes[0].mac, "");
                    b.c.frame->OnCommand(nw::ID_QUERY_BY_MAC);
                } else {
                    nw::SendDataForm::ForCommand(*b.c.frame)
                        .Send({std::to_string(nodes[0].netAddr), "op", false});
                }
            });
        }
        ASSERT_TRUE(reader.waitFor(
            [&](const Last &, const All &all) {
                return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](auto &m) {
                           return m.topic == "nw/response/send";
                       })) >= before + c.answered.size();
            },
            20s));
        std::this_thread::sleep_for(1500ms); // nothing more comes
        const auto all = answers(reader);
        ASSERT_EQ(all.size(), before + c.answered.size());
        std::vector<std::string> codes; // in the order they came; the cases' in any
        for (std::size_t i = before; i < all.size(); ++i) {
            codes.push_back(all[i].value("code", all[i]["status"] == "queued" ? "queued" : "ok"));
            EXPECT_EQ(all[i].contains("transaction"), c.transaction) << all[i];
        }
        std::vector<std::string> expected = c.answered;
        std::sort(codes.begin(), codes.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(codes, expected);
        const std::string sent = lineSent(sim).substr(lineBefore);
        EXPECT_EQ(CountOf(sent, frame), c.framesOnLine) << nwsim::escapeBytes(sent);
        if (c.then == Then::Query || c.then == Then::SendData) {
            // The operator's command went out once the frame's ERROR was in.
            const std::string op = c.then == Then::Query
                                       ? "AT+QNA=" + nodes[0].mac
                                       : "AT+TXA=" + std::to_string(nodes[0].netAddr) + ",op";
            EXPECT_EQ(CountOf(sent, op), 1) << nwsim::escapeBytes(sent);
            long long errorAt = -1, opAt = -1;
            for (const auto &e : sim.transcript()) {
                if (e.dir == "tx" && e.bytes == "ERROR\r\n")
                    errorAt = e.ms;
                if (e.dir == "rx" && e.bytes.find(op) != std::string::npos)
                    opAt = e.ms;
            }
            EXPECT_GE(opAt, errorAt);
        }
    }
    EXPECT_TRUE(b.c.waitFor(
        [&] { return b.c.frame->log().text().find("发送数据成功") != std::string::npos; }));
}

} // namespace
