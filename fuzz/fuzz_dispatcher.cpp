// libFuzzer target: the reply dispatcher with its report and frame handlers
// live, a registry on ":memory:" and a device list that keeps rows.
//
// Input: the first byte picks the outstanding command; then records of
//   two bytes n (little-endian), then min(n % 4097, rest) bytes: one read,
//   or n == 0xFFFF followed by one byte: a sender's clear with that command.
// After every pass the buffer's invariants are checked, and every log line
// must be valid UTF-8 (received bytes are shown, never passed on raw).

#include "fuzz/FuzzSupport.h"
#include "link/CommLink.h"
#include "link/LinkHost.h"
#include "link/SerialPort.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_dispatcher: %s\n", what);
    std::abort();
}

using nwfuzz::validUtf8;

// Rows found by MAC, reloaded from the registry (group "未知" only).
class ListHost : public nw::LinkHost {
public:
    explicit ListHost(nw::CDbConnection &db) : m_db(db) {}
    std::vector<nw::DeviceRecord> rows;

    void AppendLog(std::string_view text) override {
        if (!validUtf8(text))
            fail("log line is not UTF-8");
    }
    int UpdateFromReport(const nw::DeviceRecord &rec, int mode) override {
        if (mode != 1)
            fail("report looked up by network address");
        for (nw::DeviceRecord &row : rows)
            if (row.strIEEEAddr == rec.strIEEEAddr) {
                const bool same =
                    std::atoi(row.strNetAddr.c_str()) == std::atoi(rec.strNetAddr.c_str());
                row.strNetAddr = rec.strNetAddr;
                row.nOnlineFlag = 1;
                return same ? 1 : 0;
            }
        return 3;
    }
    int MarkOffline(const std::string &, const std::string &, int) override { return 0; }
    void MarkByReportedSet(const std::map<std::string, int> &) override {}
    void ReloadDeviceList() override { rows = nw::sql::SelectDevices(m_db); }
    void SelectFirstGroup() override {}

private:
    nw::CDbConnection &m_db;
};

struct World {
    nw::VirtualLoop loop;
    nw::ClosedSerialPort serial;
    nw::CDbConnection db;
    ListHost host{db};

    World() {
        if (nw::sql::ConnectRegistry(db, ":memory:") != 0 || nw::sql::CreateTables(db) < 0)
            fail("no registry");
    }
};

std::int8_t stateFrom(std::uint8_t b) {
    static constexpr std::int8_t kStates[] = {
        nw::CMD_NONE,      nw::CMD_ESCAPE,    nw::CMD_LEAVE,     nw::CMD_QUERY_MAC,
        nw::CMD_SEND_DATA, nw::CMD_QUERY_ALL, nw::CMD_QUERY_NET, nw::CMD_LINK_CHECK};
    return kStates[b % std::size(kStates)];
}

void checkBuffer(const nw::LinkState &s) {
    if (s.m_recvLen < 0 || s.m_recvLen > nw::LinkState::kRecvCapacity)
        fail("length out of range");
    // A consumer sets the length to 0 and leaves the text readable; otherwise
    // the text ends at the length.
    if (s.m_recvLen > 0 && s.m_recvBuf[s.m_recvLen] != '\0')
        fail("no terminator at the length");
    if (s.m_recvBuf[nw::LinkState::kRecvCapacity] != '\0')
        fail("no terminator at the end of the buffer");
    if (std::memchr(s.m_recvBuf, 0, static_cast<std::size_t>(s.m_recvLen)))
        fail("zero byte inside the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World; // lives for the process, as the registry would
    World &w = *world;
    w.db.Execute("delete from DeviceInfo");
    w.host.rows.clear();

    // A fresh link per input keeps runs reproducible.
    auto link = std::make_unique<nw::CommLink>(w.loop, w.serial, w.db, w.host);
    nw::LinkState &s = link->state();
    if (size == 0)
        return 0;
    s.beginCommand(stateFrom(data[0]));
    std::size_t at = 1;
    while (at + 2 <= size) {
        const unsigned n = data[at] | (unsigned{data[at + 1]} << 8);
        at += 2;
        if (n == 0xFFFF) {
            if (at < size)
                s.beginCommand(stateFrom(data[at++]));
            continue;
        }
        const std::size_t count = std::min<std::size_t>(n % 4097, size - at);
        link->ReceivePass(reinterpret_cast<const char *>(data + at), static_cast<int>(count));
        at += count;
        checkBuffer(s);
        w.loop.runPending();
    }
    // Whatever is left goes in one last read.
    link->ReceivePass(reinterpret_cast<const char *>(data + at), static_cast<int>(size - at));
    checkBuffer(s);
    w.loop.runPending();
    return 0;
}
