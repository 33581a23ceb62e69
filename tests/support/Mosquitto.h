#pragma once
// A real Mosquitto broker for every test and benchmark that needs one,
// started on a free port with a configuration file of its own (no
// persistence), and a real client that records every message it reads.

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nwbroker {

// A TCP port nobody listens on at the moment of asking.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Broker {
public:
    // extra: more configuration lines (a password file, say); anonymous
    // clients are let in unless extra says something (or `anonymous` says).
    Broker(std::filesystem::path dir, int port = 0, std::string extra = {},
           std::optional<bool> anonymous = std::nullopt)
        : m_dir(std::move(dir)), m_port(port ? port : freePort()), m_extra(std::move(extra)),
          m_anonymous(anonymous.value_or(m_extra.empty())) {
        start();
    }
    ~Broker() { stop(SIGKILL); }

    int port() const { return m_port; }

    void start() {
        const std::string conf = (m_dir / ("mosquitto-" + std::to_string(m_port) + ".conf"));
        std::ofstream(conf) << "listener " << m_port << " 127.0.0.1\n"
                            << "allow_anonymous " << (m_anonymous ? "true" : "false") << "\n"
                            << "persistence false\n"
                            // Run as root it would drop to its own user, who
                            // cannot read the test's private folder.
                            << (::geteuid() == 0 ? "user root\n" : "") << m_extra;
        const std::string log = (m_dir / "mosquitto.log");
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepting(m_port)) {
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("mosquitto did not start on port " +
                                         std::to_string(m_port));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGSTOP: a broker that stops reading; SIGCONT: it goes on.
    void signal(int sig) {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    void stop(int sig = SIGTERM) {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, sig);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::filesystem::path m_dir;
    int m_port;
    std::string m_extra;
    bool m_anonymous;
    pid_t m_pid = -1;
};

// Subscribes to everything (or to `filter`: "#" leaves out the broker's own
// $SYS topics) and keeps the last payload of each topic, plus every message
// in order. Subscribed once constructed; reconnects (and subscribes again)
// by itself.
// Readers of thousands of topics subscribe at QoS 0, which the broker does
// not hold back for acknowledgements; it still drops what would make more
// than max_queued_messages (1 000 by default) wait unsent for a reader
// that falls behind.
class Reader {
public:
    struct Msg {
        std::string topic, payload;
        bool retain;
    };

    explicit Reader(int port, int qos = 1, std::string filter = "#")
        : m_qos(qos), m_filter(std::move(filter)) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *m, void *self, int rc) {
            const auto *r = static_cast<Reader *>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, r->m_filter.c_str(), r->m_qos);
        });
        mosquitto_message_callback_set(
            m_mosq, [](mosquitto *, void *self, const mosquitto_message *msg) {
                auto *r = static_cast<Reader *>(self);
                std::lock_guard lock(r->m_mutex);
                std::string payload(static_cast<const char *>(msg->payload),
                                    static_cast<std::size_t>(msg->payloadlen));
                r->m_last[msg->topic] = payload;
                r->m_all.push_back({msg->topic, payload, msg->retain});
                ++r->m_read;
                r->m_cv.notify_all();
            });
        mosquitto_subscribe_callback_set(m_mosq,
                                         [](mosquitto *, void *self, int, int, const int *) {
                                             auto *r = static_cast<Reader *>(self);
                                             std::lock_guard lock(r->m_mutex);
                                             r->m_subscribed = true;
                                             r->m_cv.notify_all();
                                         });
        mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
        mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
        // A reader is ready when the broker has its subscription: what is
        // published after the constructor returns reaches it, however
        // loaded the machine. A broker that never answers is the test's to
        // notice; the wait is bounded.
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed; });
    }
    ~Reader() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    // Until pred(last, all) holds, looked at again after news. A predicate
    // over thousands of topics costs time (the more under the sanitizers),
    // and the network thread cannot record a message meanwhile: after each
    // look the reader is left alone at least as long as the look took, so
    // it never falls behind the broker by more than half.
    template <class P>
    bool waitFor(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + timeout;
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto lookedAt = Clock::now();
            if (pred(m_last, m_all))
                return true;
            const auto took = Clock::now() - lookedAt;
            const std::uint64_t seen = m_read;
            if (!m_cv.wait_until(lock, end, [&] { return m_read != seen; }))
                return pred(m_last, m_all);
            if (took > std::chrono::milliseconds(1)) {
                lock.unlock();
                std::this_thread::sleep_for(std::min<Clock::duration>(took, end - Clock::now()));
                lock.lock();
            }
        }
    }
    std::map<std::string, std::string> last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::vector<Msg> all() {
        std::lock_guard lock(m_mutex);
        return m_all;
    }
    void forget() {
        std::lock_guard lock(m_mutex);
        m_all.clear();
        m_last.clear();
    }
    void publish(const std::string &topic, const std::string &payload, bool retain = false) {
        mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

private:
    int m_qos;
    std::string m_filter;
    mosquitto *m_mosq;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::string> m_last;
    std::vector<Msg> m_all;
    std::uint64_t m_read = 0;
    bool m_subscribed = false;
};

using Last = std::map<std::string, std::string>;
using All = std::vector<Reader::Msg>;

} // namespace nwbroker
