// The simulator's whole answer to "AT+NWS" for a 5000-node network, read by
// a client on the pty: at 115200 baud against the line's own limit (10 bits
// a byte: bytes / 11520 per second), and at --baud 0 (as fast as the pty
// takes it). Counters: bytes of the answer, line_s (the limit), ratio
// (measured / limit; 1.00 is a perfect line), MBps.

#include "tools/coordsim/CoordSimClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class Client {
public:
    explicit Client(const std::string &path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path);
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void send(const std::string &s) {
        if (::write(m_fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            throw std::runtime_error("write failed");
    }
    // Reads until `total` bytes have come; returns when the last one came.
    Clock::time_point receive(std::size_t total) {
        std::size_t got = 0;
        char buf[65536];
        Clock::time_point last{};
        while (got < total) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                throw std::runtime_error("the answer stopped");
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                last = Clock::now();
            }
        }
        return last;
    }

private:
    int m_fd = -1;
};

void BM_NwsAnswer(benchmark::State &state) {
    const int baud = static_cast<int>(state.range(0));
    nwsim::CoordSim sim({"--nodes", "5000", "--report-gap", "0", "--baud", std::to_string(baud)});
    std::size_t total = 4; // "OK\r\n"
    for (const auto &n : sim.nodes())
        if (n.online)
            total += 5 + 2 + std::to_string(n.netAddr).size() + 1 + n.mac.size() + 1 +
                     std::to_string(n.type).size() + 2;
    Client client(sim.path());
    client.send("+++");
    client.receive(4);

    for (auto _ : state) {
        auto start = Clock::now();
        client.send("AT+NWS\r\n");
        auto last = client.receive(total);
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    }
    double line = baud > 0 ? static_cast<double>(total) * 10.0 / baud : 0;
    state.counters["bytes"] = static_cast<double>(total);
    state.counters["line_s"] = line;
    state.counters["MBps"] = benchmark::Counter(static_cast<double>(total) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    if (baud > 0)
        state.counters["ratio"] = benchmark::Counter(
            line, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_NwsAnswer)->Arg(115200)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NwsAnswer)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
