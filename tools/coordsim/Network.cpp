/*
 * Builds the list of simulated nodes, either drawn from a seeded generator or parsed from a text
 * file. Both ways keep MACs and network addresses distinct by inserting each into a set and
 * checking whether the insert took. The generated list depends on the exact order of the random
 * draws, so an added or moved draw changes the network a given seed stands for.
 */
#include "Network.h"

#include <fstream>
#include <set>
#include <sstream>
#include <unordered_set>

namespace coordsim {

// The mixing relies on unsigned arithmetic wrapping modulo 2^64. Each call moves the state on by
// one fixed step, so the n-th value depends only on the seed and n.
std::uint64_t Rng::next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

constexpr int kMaxNetAddr = 0xFFF7;

// Keeps the low `digits` hex digits, padded with zeros: hex(0x2F, 4) is "002F".
std::string hex(std::uint64_t v, int digits) {
    static const char d[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = d[v & 15];
    return s;
}

bool isHex(const std::string &s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return !s.empty();
}

// The limit of 12 characters keeps std::stoll from overflowing. On failure out is left unchanged.
bool parseInt(const std::string &s, long long lo, long long hi, int &out) {
    if (s.empty() || s.size() > 12)
        return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size())
        return false;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9')
            return false;
    long long v = std::stoll(s);
    if (v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

std::vector<Node> generateNetwork(int count, std::uint64_t seed, int offline) {
    Rng rng(seed);
    std::vector<Node> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    std::unordered_set<std::string> macs;
    std::unordered_set<int> addrs{0};
    for (int i = 0; i < count; ++i) {
        Node n;
        // 00124B is the vendor prefix most ZigBee radios on the market carry.
        do {
            n.mac = "00124B" + hex(rng.next() & 0xFFFFFFFFFFull, 10);
        } while (!macs.insert(n.mac).second);
        if (i == 0) {
            n.netAddr = 0;
            n.type = 0;
        } else {
            // Needs count <= 0xFFF8, that is address 0 and 0xFFF7 others; with more, no free
            // address would be left and the loop would never end.
            do {
                n.netAddr = 1 + static_cast<int>(rng.below(kMaxNetAddr));
            } while (!addrs.insert(n.netAddr).second);
            n.type = rng.below(3) == 0 ? 1 : 2;
        }
        nodes.push_back(std::move(n));
    }
    // Partial shuffle of the indices 1..count-1 picks the offline ones.
    std::vector<int> idx;
    for (int i = 1; i < count; ++i)
        idx.push_back(i);
    // Step k swaps a random entry from k onward into place k and later steps leave it alone, so no
    // node is picked twice. Index 0 is not in idx, which keeps the coordinator online.
    for (int k = 0; k < offline && k < static_cast<int>(idx.size()); ++k) {
        auto j = static_cast<std::size_t>(k) + rng.below(idx.size() - static_cast<std::size_t>(k));
        std::swap(idx[static_cast<std::size_t>(k)], idx[j]);
        nodes[static_cast<std::size_t>(idx[static_cast<std::size_t>(k)])].online = false;
    }
    return nodes;
}

std::string loadNetwork(const std::string &path, std::vector<Node> &out) {
    std::ifstream in(path);
    if (!in)
        return "cannot read " + path;
    out.clear();
    std::set<std::string> macs;
    std::set<int> addrs;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string mac, addr, type, state, extra;
        if (!(words >> mac) || mac[0] == '#')
            continue;
        std::string where = path + ":" + std::to_string(number) + ": ";
        // Missing words stay empty: parseInt refuses an empty address or type, and an empty state
        // means online.
        words >> addr >> type >> state >> extra;
        Node n;
        if (mac.size() != 16 || !isHex(mac))
            return where + "the MAC must be 16 hex digits";
        if (!parseInt(addr, 0, 65535, n.netAddr))
            return where + "the network address must be a decimal number 0..65535";
        if (!parseInt(type, -1000000, 1000000, n.type))
            return where + "the node type must be a decimal number";
        if (state == "offline")
            n.online = false;
        else if (!state.empty() && state != "online")
            return where + "the fourth field must be online or offline";
        if (!extra.empty())
            return where + "too many fields";
        // Compared in upper case, so MACs that differ only in letter case count as one; the node
        // keeps the spelling from the file.
        std::string upper = mac;
        for (auto &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
        if (!macs.insert(upper).second)
            return where + "MAC " + mac + " is listed twice";
        if (!addrs.insert(n.netAddr).second)
            return where + "network address " + addr + " is listed twice";
        n.mac = mac;
        out.push_back(std::move(n));
    }
    if (out.empty())
        return path + ": no nodes";
    return "";
}

} // namespace coordsim
