// libFuzzer target: the receive pass without a registry. Reads, the wait
// for a fragment held back, senders' clears, and the fields of the reports
// and frames the passes find. The database is closed, so the statements do
// nothing and tens of thousands of inputs run each second.
//
// Input: the first byte picks the outstanding command; its top bit asks for
// the comparison below. Then records, each led by one byte h:
//   h < 0xF0  a read of the next h bytes (fewer if the input ends);
//   0xF0      a read of n % 4097 bytes, n the next two bytes (little-endian);
//   0xF1      a sender's clear with the command the next byte picks;
//   0xF2      the clock moves by 4 x the next byte milliseconds;
// whatever is left after the last record is one more read.
//
// Checked after every step: the buffer's invariants, every log line valid
// UTF-8, every report's fields from within one line, the fragment wait
// running after a pass only while something is held. At the end, once the wait is over,
// nothing is held back, and every report handed on is a well-formed one that
// the bytes read hold (16 hex digits of MAC, numbers in the other fields):
// nothing is stored from noise. With the comparison asked for (and no clears or
// clock moves), the reads must yield the same reports as their bytes in one
// read: however the reads cut the stream, each report is handled once, with
// its own fields.

#include "fuzz/FuzzSupport.h"
#include "link/CommLink.h"
#include "link/Commands.h"
#include "link/LinkHost.h"
#include "link/SerialPort.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_receive: %s\n", what);
    std::abort();
}

using nwfuzz::validUtf8;

// A report's number field, read on its own terms: blanks (a zero byte is one
// by the time the console reads it), an optional sign, then decimal digits
// only, within 32 bits.
std::optional<std::int64_t> number(std::string_view s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\0'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = std::min<std::int64_t>(v * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return v;
}

bool hexMac(std::string_view s) {
    if (s.size() != 16)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// The well-formed reports in the bytes read, "+NWS:flag,netaddr,mac,type\r":
// (MAC, network address, flag, type).
using Report = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;
std::set<Report> wellFormedReports(std::string_view stream) {
    std::set<Report> out;
    const std::string_view head = nw::cmd::kStatusReport;
    for (std::size_t at = stream.find(head); at != std::string_view::npos;
         at = stream.find(head, at + 1)) {
        const std::size_t p = at + head.size();
        const std::size_t cr = stream.find('\r', p);
        if (cr == std::string_view::npos)
            continue;
        std::string_view fields[4];
        std::string_view rest = stream.substr(p, cr - p);
        int n = 0;
        for (; n < 4; ++n) {
            const std::size_t comma = rest.find(',');
            fields[n] = rest.substr(0, comma);
            if (comma == std::string_view::npos) {
                ++n;
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        if (n != 4 || fields[3].find(',') != std::string_view::npos)
            continue;
        const auto flag = number(fields[0]), net = number(fields[1]), type = number(fields[3]);
        if (!flag || !net || *net < 0 || *net > 65535 || !hexMac(fields[2]) || !type)
            continue;
        out.emplace(std::string(fields[2]), *net, *flag, *type);
    }
    return out;
}

// The device list reduced to what the handler asks of it: every report
// looked up is recorded; no row is ever listed, so each one is an insert.
class Host : public nw::LinkHost {
public:
    std::vector<nw::DeviceRecord> reports;

    void AppendLog(std::string_view text) override {
        if (!validUtf8(text))
            fail("log line is not UTF-8");
    }
    int UpdateFromReport(const nw::DeviceRecord &rec, int mode) override {
        if (mode != 1)
            fail("report looked up by network address");
        reports.push_back(rec);
        return 3;
    }
    int MarkOffline(const std::string &, const std::string &, int) override { return 0; }
    void MarkByReportedSet(const std::map<std::string, int> &) override {}
    void ReloadDeviceList() override {}
    // How the list shows a stored device is the window's business; the
    // report was counted at its lookup.
    void ReportStored(const nw::DeviceRecord &, int, long, bool) override {}
    void SelectFirstGroup() override {}
};

// A report's fields come from its own line: none holds a line end or the
// start of another report or frame. (The MAC is shown decoded, so a byte
// that is not GBK appears as \xNN; the markers are ASCII and survive.)
void checkFields(const nw::DeviceRecord &rec) {
    const std::string &mac = rec.strIEEEAddr;
    if (mac.find("\r\n") != std::string::npos || mac.find(',') != std::string::npos ||
        mac.find(nw::cmd::kStatusReport) != std::string::npos ||
        mac.find(nw::cmd::kDataFrame) != std::string::npos)
        fail("a report's MAC reaches past its line");
    if (rec.strNetAddr != std::to_string(std::atoi(rec.strNetAddr.c_str())))
        fail("network address not in decimal");
    if (!hexMac(mac) || std::atoi(rec.strNetAddr.c_str()) > 65535 || rec.strNetAddr[0] == '-')
        fail("a report without a MAC or network address was handed on");
}

void checkBuffer(const nw::LinkState &s) {
    if (s.m_recvLen < 0 || s.m_recvLen > nw::LinkState::kRecvCapacity)
        fail("length out of range");
    if (s.m_recvLen > 0 && s.m_recvBuf[s.m_recvLen] != '\0')
        fail("no terminator at the length");
    if (s.m_recvBuf[nw::LinkState::kRecvCapacity] != '\0')
        fail("no terminator at the end of the buffer");
    if (std::memchr(s.m_recvBuf, 0, static_cast<std::size_t>(s.m_recvLen)))
        fail("zero byte inside the text");
}

std::int8_t stateFrom(std::uint8_t b) {
    static constexpr std::int8_t kStates[] = {
        nw::CMD_NONE,      nw::CMD_ESCAPE,    nw::CMD_LEAVE,     nw::CMD_QUERY_MAC,
        nw::CMD_SEND_DATA, nw::CMD_QUERY_ALL, nw::CMD_QUERY_NET, nw::CMD_LINK_CHECK};
    return kStates[b % std::size(kStates)];
}

// Lives for the process, as the window's loop would. The links are built
// in place for each input (a fresh link keeps runs reproducible) without a
// trip through the allocator.
struct World {
    nw::VirtualLoop loop;
    nw::ClosedSerialPort serial;
    nw::CDbConnection db; // never opened
    Host hosts[2];
    std::optional<nw::CommLink> links[2];
};

struct Run {
    World &w;
    Host &host;
    nw::CommLink &link;

    Run(World &world, int which, std::int8_t state)
        : w(world), host(world.hosts[which]),
          link(world.links[which].emplace(world.loop, world.serial, world.db, host)) {
        host.reports.clear();
        link.state().beginCommand(state);
    }
    ~Run() { w.links[&host - w.hosts].reset(); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void read(const std::uint8_t *bytes, std::size_t n) {
        link.ReceivePass(reinterpret_cast<const char *>(bytes), static_cast<int>(n));
        // (A sender's clear empties the buffer under a running wait, which
        // then ends without effect; a pass leaves it running only over text.)
        if (w.loop.isTimerActive(nw::TIMER_FRAGMENT) && link.state().m_recvLen == 0)
            fail("waiting for a fragment in an empty buffer");
        after();
    }
    void wait(int ms) {
        w.loop.advance(ms);
        after();
    }
    void after() {
        checkBuffer(link.state());
        for (; checked < host.reports.size(); ++checked)
            checkFields(host.reports[checked]);
    }
    std::size_t checked = 0;
};

bool sameReports(const std::vector<nw::DeviceRecord> &a, const std::vector<nw::DeviceRecord> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].strIEEEAddr != b[i].strIEEEAddr || a[i].strNetAddr != b[i].strNetAddr ||
            a[i].nOnlineFlag != b[i].nOnlineFlag || a[i].nNodeType != b[i].nNodeType)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    if (size == 0)
        return 0;
    World &w = *world;
    bool compare = (data[0] & 0x80) != 0;
    const std::int8_t state = compare ? nw::CMD_NONE : stateFrom(data[0]);
    static std::string stream; // every byte read, in order
    stream.clear();

    {
        Run run(w, 0, state);
        std::size_t at = 1;
        while (at < size) {
            const std::uint8_t h = data[at++];
            std::size_t n = 0;
            if (h < 0xF0) {
                n = h;
            } else if (h == 0xF0 && at + 2 <= size) {
                n = (data[at] | (unsigned{data[at + 1]} << 8)) % 4097u;
                at += 2;
            } else if (h == 0xF1 && at < size) {
                run.link.state().beginCommand(stateFrom(data[at++]));
                compare = false;
                continue;
            } else if (h == 0xF2 && at < size) {
                run.wait(4 * data[at++]);
                compare = false;
                continue;
            } else {
                --at; // the rest is one read
                n = size - at;
            }
            n = std::min(n, size - at);
            run.read(data + at, n);
            stream.append(reinterpret_cast<const char *>(data + at), n);
            at += n;
        }
        run.wait(nw::CommLink::kFragmentWaitMs);
        if (w.loop.isTimerActive(nw::TIMER_FRAGMENT))
            fail("a fragment is still held after its wait");
        if (!run.host.reports.empty()) {
            const std::set<Report> sent = wellFormedReports(stream);
            for (const nw::DeviceRecord &rec : run.host.reports)
                if (!sent.count({rec.strIEEEAddr, std::atoi(rec.strNetAddr.c_str()),
                                 rec.nOnlineFlag, rec.nNodeType}))
                    fail("a report was stored from a line that is not a well-formed report");
        }

        // Old bytes pushed out of a full buffer are gone either way; the
        // comparison holds for streams that fit.
        if (compare && stream.size() <= nw::LinkState::kRecvCapacity) {
            Run whole(w, 1, state);
            whole.read(reinterpret_cast<const std::uint8_t *>(stream.data()), stream.size());
            whole.wait(nw::CommLink::kFragmentWaitMs);
            if (!sameReports(run.host.reports, whole.host.reports))
                fail("the reads gave other reports than their bytes in one read");
        }
    }
    if (w.loop.isTimerActive(nw::TIMER_FRAGMENT))
        fail("the link's timer outlived it");
    return 0;
}
