/*
 * Plays the module's side of the AT dialogue as a state machine over single bytes. feed() keeps
 * its state between calls, so a command may arrive in pieces; it recognises "+++" and complete
 * lines and hands them to escape() and command(). Those append jobs to the caller's list and
 * change the mode at once, although the answers leave later. The fault settings are looked up
 * while answers are made, so a change affects later answers and not jobs already queued. Nodes
 * that are offline stay in the list but are passed over by lookups and reports.
 */
#include "Coordinator.h"

#include <algorithm>
#include <cctype>

namespace coordsim {

namespace {

// Real modules hold a command in a buffer of a few hundred bytes; a longer
// line is answered "ERROR" when its end comes.
constexpr std::size_t kMaxLine = 512;

constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kError = "ERROR\r\n";
// Free of "OK", "ERROR" and the frame prefixes, so that nothing else matches.
constexpr std::string_view kVersion = "ZigBee coordinator simulator V1.0\r\n";

bool allDigits(std::string_view s) {
    // An empty string has to be refused explicitly, because all_of holds for an empty range.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allHex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Decimal address 0..65535, leading zeros allowed; -1 if it is none.
int decimalAddr(std::string_view s) {
    if (!allDigits(s))
        return -1;
    long v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        // Checking after each digit keeps v small however long the input is: it never exceeds
        // 655359. "00012" gives 12 and "65536" gives -1.
        if (v > 65535)
            return -1;
    }
    return static_cast<int>(v);
}

// stoi throws on text that is not hexadecimal, so callers check with allHex first.
int hexByte(std::string_view s) {
    return std::stoi(std::string(s), nullptr, 16);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string commandKey(std::string_view name) {
    std::string s(name);
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "ESCAPE" stands for the "+++" sequence, whereas "ESC" is the AT+ESC command that leaves
    // command mode.
    if (s == "+++" || s == "ESCAPE")
        return "+++";
    if (startsWith(s, "AT+"))
        s = s.substr(3);
    static const char *const keys[] = {"NWS", "ESC", "VER", "QNA", "QMA", "TXA", "TXH"};
    for (const char *k : keys)
        if (s == k)
            return s;
    return "";
}

Coordinator::Coordinator(std::vector<Node> nodes, std::uint64_t seed)
    : m_nodes(std::move(nodes)), m_rng(seed ^ 0x5DEECE66Dull) {}

// Node states and fault settings are kept; only the reading state is cleared.
void Coordinator::reset() {
    m_commandMode = false;
    m_plusRun = 0;
    m_line.clear();
    m_overlong = false;
}

bool Coordinator::setOnline(const std::string &mac, bool online) {
    for (auto &n : m_nodes) {
        // The sizes are compared first because std::equal reads as many characters from mac as
        // n.mac has. Unlike findMac(), this also finds offline nodes, or none could be switched on
        // again.
        if (n.mac.size() == mac.size() &&
            std::equal(n.mac.begin(), n.mac.end(), mac.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            })) {
            n.online = online;
            return true;
        }
    }
    return false;
}

const Node *Coordinator::findMac(std::string_view mac) const {
    for (const auto &n : m_nodes)
        if (n.online && n.mac.size() == mac.size() &&
            std::equal(n.mac.begin(), n.mac.end(), mac.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            }))
            return &n;
    return nullptr;
}

const Node *Coordinator::findAddr(int addr) const {
    for (const auto &n : m_nodes)
        if (n.online && n.netAddr == addr)
            return &n;
    return nullptr;
}

std::string Coordinator::report(const Node &n) {
    return "+NWS:1," + std::to_string(n.netAddr) + "," + n.mac + "," + std::to_string(n.type) +
           "\r\n";
}

void Coordinator::addReport(Job &job, const Node &n, int gapMs, std::vector<std::string> &events) {
    std::string r = report(n);
    // With a percentage of 0 the test stops before the draw, so no random number is used up for a
    // report that cannot be lost.
    if (m_faults.dropPercent > 0 && static_cast<int>(m_rng.below(100)) < m_faults.dropPercent) {
        events.push_back("lost " + r.substr(0, r.size() - 2));
        return;
    }
    job.segments.push_back(Segment{std::move(r), gapMs, true});
}

std::int64_t Coordinator::answerTime(std::int64_t nowNs) const {
    // Widening before the multiplication matters: in 32 bits the product would overflow from 2148
    // ms on.
    return nowNs + static_cast<std::int64_t>(m_faults.replyDelayMs) * 1000000;
}

void Coordinator::feed(std::string_view bytes, std::int64_t nowNs, std::vector<Job> &jobs,
                       std::vector<std::string> &events) {
    // A dead module: the bytes reach it and nothing happens.
    if (m_faults.silent)
        return;
    for (char c : bytes) {
        if (!m_commandMode) {
            // Data mode: everything but the escape is payload for the air,
            // which nobody here listens to.
            m_plusRun = c == '+' ? m_plusRun + 1 : 0;
            // The run is counted across calls and broken by any other byte. If the escape is set
            // to fail, the module stays in data mode and counting starts again from zero.
            if (m_plusRun == 3) {
                m_plusRun = 0;
                escape(nowNs, jobs, events);
            }
            continue;
        }
        // The rest of an overlong line is thrown away up to its line end, "+++" included, and the
        // whole line gets a single ERROR.
        if (m_overlong) {
            if (c == '\n') {
                m_overlong = false;
                jobs.push_back(Job{answerTime(nowNs), {Segment{std::string(kError), 0}}});
            }
            continue;
        }
        m_line += c;
        // Matches only at the start of a line, and without waiting for a line end. "+++AT+VER\r\n"
        // is thus answered as an escape and then as AT+VER, while "+++" inside the text of an
        // AT+TXA stays text.
        if (m_line == "+++") {
            m_line.clear();
            escape(nowNs, jobs, events);
        } else if (m_line == "+" || m_line == "++") {
            // May still become an escape.
        } else if (c == '\n') {
            std::string line;
            line.swap(m_line);
            line.pop_back();
            if (line.empty() || line.back() != '\r') {
                // A bare LF: the module wants CR LF.
                jobs.push_back(Job{answerTime(nowNs), {Segment{std::string(kError), 0}}});
            } else {
                // An empty line, "\r\n" alone, also goes to command(), which answers ERROR as it
                // matches no key.
                line.pop_back();
                command(line, nowNs, jobs, events);
            }
            // The mode may have changed (AT+ESC): bytes after this line are
            // read in the new mode by the next turn of the loop.
        } else if (m_line.size() > kMaxLine) {
            m_line.clear();
            m_overlong = true;
        }
    }
}

void Coordinator::escape(std::int64_t nowNs, std::vector<Job> &jobs,
                         std::vector<std::string> &events) {
    if (m_faults.errorOn.count("+++")) {
        jobs.push_back(Job{answerTime(nowNs), {Segment{std::string(kError), 0}}});
        return;
    }
    jobs.push_back(Job{answerTime(nowNs), {Segment{std::string(kOk), 0}}});
    // An escape in command mode gets its OK too, but only a real change of mode is logged as an
    // event.
    if (!m_commandMode) {
        m_commandMode = true;
        m_line.clear();
        events.push_back("command-mode");
    }
}

void Coordinator::command(const std::string &line, std::int64_t nowNs, std::vector<Job> &jobs,
                          std::vector<std::string> &events) {
    Job job{answerTime(nowNs), {}};
    auto ok = [&] { job.segments.push_back(Segment{std::string(kOk), 0}); };
    auto error = [&] { job.segments.push_back(Segment{std::string(kError), 0}); };
    std::string_view l = line;

    std::string key;
    // Matching is exact and in capitals here, unlike commandKey(): "at+nws" or a trailing space
    // gives ERROR. Commands with an argument need their "=", and the three letters after "AT+"
    // become the key that errorOn is searched for.
    if (l == "AT+NWS" || l == "AT+ESC" || l == "AT+VER")
        key = line.substr(3);
    else if (startsWith(l, "AT+QNA=") || startsWith(l, "AT+QMA=") || startsWith(l, "AT+TXA=") ||
             startsWith(l, "AT+TXH="))
        key = line.substr(3, 3);

    if (key.empty() || m_faults.errorOn.count(key)) {
        error();
    } else if (key == "NWS") {
        // OK goes into the job ahead of the reports, so the report gap also separates it from the
        // first one.
        ok();
        for (const auto &n : m_nodes)
            if (n.online)
                addReport(job, n, m_faults.reportGapMs, events);
    } else if (key == "ESC") {
        ok();
        m_commandMode = false;
        m_plusRun = 0;
        events.push_back("data-mode");
    } else if (key == "VER") {
        job.segments.push_back(Segment{std::string(kVersion), 0});
        ok();
    } else if (key == "QNA" || key == "QMA") {
        // The prefix up to and including "=" is 7 characters long.
        std::string_view arg = l.substr(7);
        const Node *n = key == "QNA" ? findMac(arg) : findAddr(decimalAddr(arg));
        // An unknown or malformed address still gets OK; the missing report is the only sign that
        // no node was found.
        ok();
        if (n)
            addReport(job, *n, m_faults.reportGapMs, events);
    } else if (key == "TXA") {
        // <decimal addr>,<text>: the text may hold anything, commas included.
        std::string_view arg = l.substr(7);
        // Splits at the first comma: "12,a,b" is address 12 with the text "a,b".
        auto comma = arg.find(',');
        int addr = comma == std::string_view::npos ? -1 : decimalAddr(arg.substr(0, comma));
        if (addr >= 0 && findAddr(addr))
            ok();
        else
            error();
    } else { // TXH: 4 address digits, low byte first, then at least one data digit
        std::string_view arg = l.substr(7);
        if (arg.size() < 5 || !allHex(arg)) {
            error();
        } else {
            // For "3412FF" the parts are 0x34 and 0x12, giving 0x1234 or 4660; the digits after
            // them are data and are only checked for being hexadecimal.
            int addr = hexByte(arg.substr(0, 2)) | (hexByte(arg.substr(2, 2)) << 8);
            if (findAddr(addr))
                ok();
            else
                error();
        }
    }
    jobs.push_back(std::move(job));
}

bool Coordinator::dataFrame(const std::string &addr, const std::string &data, std::int64_t nowNs,
                            std::vector<Job> &jobs) const {
    if (m_faults.silent)
        return false;
    // Starts at nowNs without the reply delay, because nobody asked for this frame.
    jobs.push_back(Job{nowNs, {Segment{"+RCV:" + addr + "," + data + "\r\n", 0}}});
    return true;
}

bool Coordinator::randomDataFrame(std::int64_t nowNs, std::vector<Job> &jobs) {
    std::vector<const Node *> senders;
    for (const auto &n : m_nodes)
        if (n.online && n.type != 0)
            senders.push_back(&n);
    // Returns before the draw below, which needs at least one sender to choose from.
    if (senders.empty())
        return false;
    const Node &n = *senders[m_rng.below(senders.size())];
    // What a sensor node typically sends: a reading as text.
    int tenths = 150 + static_cast<int>(m_rng.below(200));
    // Tenths keep the reading in whole numbers: a draw of 65 makes 215, sent as "T=21.5".
    std::string data = "T=" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    return dataFrame(std::to_string(n.netAddr), data, nowNs, jobs);
}

} // namespace coordsim
