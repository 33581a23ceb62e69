#pragma once
// The simulated network: who is on it, and how a seed turns into the same
// list every run (tests compare what the console shows with this list).

#include <cstdint>
#include <string>
#include <vector>

namespace coordsim {

struct Node {
    std::string mac; // 16 hex digits, sent as written
    int netAddr = 0; // 0..65535, distinct
    int type = 0;    // 0 coordinator, 1 router, 2 end device (files may use other codes)
    bool online = true;
};

// splitmix64: small, fast, and the same sequence on every platform, unlike
// the standard distributions, whose mapping differs between libraries.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    // Uniform in [0, bound), bound > 0 (bias is far below anything a test sees).
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

private:
    std::uint64_t m_state;
};

// Node 0 is the coordinator (type 0, network address 0); the others are
// routers (about a third) and end devices with distinct random MACs and
// network addresses in 1..0xFFF7 (the range ZigBee hands out). `offline`
// nodes, never the coordinator, are picked at random.
std::vector<Node> generateNetwork(int count, std::uint64_t seed, int offline);

// Reads a network file. Format, one node a line:
//   <mac> <netaddr> <type> [online|offline]
// mac: 16 hex digits; netaddr: decimal 0..65535, distinct; type: decimal
// code. Blank lines and lines starting with '#' are skipped. Returns an
// error text naming the line, or "" on success.
std::string loadNetwork(const std::string &path, std::vector<Node> &out);

} // namespace coordsim
