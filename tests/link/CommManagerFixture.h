#pragma once
// A coordinator behind a fake serial port, on virtual time, for the tests of
// the management state: every write is recorded with its virtual time, a
// script decides the reply, and the reply arrives as a receive notification
// a few milliseconds later, as the reader thread would deliver it.

#include "link/CommLink.h"
#include "link/CommManager.h"
#include "link/LinkHost.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace nwtest {

struct Stamped {
    std::int64_t ms;
    std::string what;
    bool operator==(const Stamped &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Stamped &s) {
    std::string shown;
    for (char c : s.what)
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    return os << s.ms << ":" << shown;
}

class FakeCoordinator : public nw::SerialPort {
public:
    explicit FakeCoordinator(nw::VirtualLoop &loop) : m_loop(loop) {}

    // Bytes to answer a write with ("" for silence).
    std::function<std::string(const std::string &written)> script;
    int replyDelayMs = 5;
    bool openSucceeds = true;
    nw::OpenFailure failure; // what a refused open reports
    // A dead line that does not hang up (the far side of the adapter gone):
    // the port stays open for the console, writes fail and nothing arrives.
    // pull() is the adapter itself pulled out.
    bool unplugged = false;
    // What the port map finds for the port ("" while the adapter is out).
    std::string device = "/dev/ttyUSB0";

    std::vector<Stamped> writes;  // what went out, and when
    std::vector<Stamped> portLog; // "open COM<n> <baud>", "close"
    nw::LineSettings lastOpen;

    int Open(unsigned port, unsigned baud, std::uint8_t byteSize, std::uint8_t parity,
             std::uint8_t stopBits) override {
        portLog.push_back(
            {m_loop.nowMs(), "open COM" + std::to_string(port) + " " + std::to_string(baud)});
        if (!openSucceeds || m_open || device.empty())
            return 0;
        lastOpen = {port, baud, byteSize, parity, stopBits};
        m_open = true;
        return 1;
    }
    nw::OpenFailure LastOpenFailure() const override {
        return openSucceeds ? nw::OpenFailure{} : failure;
    }
    void Close() override {
        if (!m_open)
            return;
        portLog.push_back({m_loop.nowMs(), "close"});
        m_open = false;
        m_in.clear();
    }
    bool IsOpen() const override { return m_open; }
    unsigned Read(void *buf, unsigned maxCount, unsigned) override {
        const unsigned n = std::min<unsigned>(maxCount, static_cast<unsigned>(m_in.size()));
        std::memcpy(buf, m_in.data(), n);
        m_in.erase(0, n);
        return n;
    }
    unsigned PurgeAndWrite(const void *buf, unsigned count) override {
        Purge(nw::PURGE_TXABORT | nw::PURGE_RXABORT | nw::PURGE_TXCLEAR | nw::PURGE_RXCLEAR);
        return Write(buf, count);
    }
    // Without a purge: what arrived and was not read yet stays.
    unsigned Write(const void *buf, unsigned count) override {
        if (!m_open || unplugged)
            return 0;
        std::string bytes(static_cast<const char *>(buf), count);
        writes.push_back({m_loop.nowMs(), bytes});
        if (script) {
            std::string reply = script(bytes);
            if (!reply.empty())
                deliver(std::move(reply), replyDelayMs);
        }
        return count;
    }
    int Purge(std::uint32_t flags) override {
        if (!m_open)
            return 0;
        if (flags & nw::PURGE_RXCLEAR)
            m_in.clear();
        return 1;
    }
    void SetOwner(nw::SerialOwner *owner) override { m_owner = owner; }
    std::string PortDevice(unsigned) const override { return device; }

    // The adapter pulled out: the device goes, the line hangs up, and the
    // reader tells the owner after delayMs.
    void pull(int delayMs = 1) {
        unplugged = true;
        device.clear();
        m_loop.after(delayMs, [this] {
            if (m_open && m_owner)
                m_owner->OnSerialNotify(nw::WM_COMM_HANGUP, 0);
        });
    }
    // Plugged in again, as `path`.
    void plugIn(std::string path) {
        unplugged = false;
        device = std::move(path);
    }

    // Bytes arriving on the line after delayMs, with their notification
    // notifyLagMs later (the reader's hand-over waiting for a busy loop:
    // meanwhile the bytes sit in the port, where a purge drops them).
    int notifyLagMs = 0;
    void deliver(std::string bytes, int delayMs) {
        m_loop.after(delayMs, [this, bytes = std::move(bytes)] {
            if (!m_open || unplugged)
                return;
            m_in += bytes;
            const auto notify = [this] {
                if (m_open && m_owner)
                    m_owner->OnSerialNotify(nw::WM_COMM_RXCHAR, 0);
            };
            if (notifyLagMs > 0)
                m_loop.after(notifyLagMs, notify);
            else if (m_owner)
                m_owner->OnSerialNotify(nw::WM_COMM_RXCHAR, 0);
        });
    }

    // Writes from a virtual time on, optionally only those equal to `what`.
    std::vector<Stamped> writesFrom(std::int64_t ms, const std::string &what = {}) const {
        std::vector<Stamped> out;
        for (const auto &w : writes)
            if (w.ms >= ms && (what.empty() || w.what == what))
                out.push_back(w);
        return out;
    }

private:
    nw::VirtualLoop &m_loop;
    nw::SerialOwner *m_owner = nullptr;
    bool m_open = false;
    std::string m_in;
};

// The window's side, recorded.
class RecordingHost : public nw::LinkHost {
public:
    void AppendLog(std::string_view text) override { logs.emplace_back(text); }
    int UpdateFromReport(const nw::DeviceRecord &r, int) override {
        reports.push_back(r);
        return 1; // listed and unchanged: one call per report
    }
    int MarkOffline(const std::string &mac, const std::string &netAddr, int mode) override {
        offline.push_back({mac, netAddr, mode});
        return 0;
    }
    void MarkByReportedSet(const std::map<std::string, int> &reported) override {
        sweepEnds.push_back(reported);
    }
    void ReloadDeviceList() override { ++reloads; }
    void SelectFirstGroup() override { ++firstGroups; }
    void CommandStateChanged() override { ++stateChanges; }

    struct Offline {
        std::string mac, netAddr;
        int mode;
        bool operator==(const Offline &) const = default;
    };
    std::vector<std::string> logs;
    std::vector<nw::DeviceRecord> reports;
    std::vector<Offline> offline;
    std::vector<std::map<std::string, int>> sweepEnds;
    int reloads = 0, firstGroups = 0, stateChanges = 0;

    int count(const std::string &line) const {
        return static_cast<int>(std::count(logs.begin(), logs.end(), line));
    }
};

// A coordinator as the console expects one: "OK" to every escape and
// command, the listed nodes' reports to "AT+NWS" and to a query of one of
// them.
struct Node {
    std::string mac;
    int netAddr;
    int type;
};

inline std::string reportOf(const Node &n) {
    return "+NWS:1," + std::to_string(n.netAddr) + "," + n.mac + "," + std::to_string(n.type) +
           "\r\n";
}

inline std::function<std::string(const std::string &)>
answeringCoordinator(std::vector<Node> nodes) {
    return [nodes = std::move(nodes)](const std::string &w) -> std::string {
        if (w == "+++" || w == "AT+VER\r\n" || w == "AT+ESC\r\n")
            return "OK\r\n";
        if (w == "AT+NWS\r\n") {
            std::string r = "OK\r\n";
            for (const auto &n : nodes)
                r += reportOf(n);
            return r;
        }
        for (const auto &n : nodes) {
            if (w == "AT+QNA=" + n.mac + "\r\n" ||
                w == "AT+QMA=" + std::to_string(n.netAddr) + "\r\n")
                return "OK\r\n" + reportOf(n);
        }
        return "OK\r\n";
    };
}

// A registry file for the main window's core: the three tables, one
// TransSet row (COM3, 115200, 8N1, sweeps every `interval` minutes), then
// `rows` (groups and devices).
inline void MakeFrameRegistry(const std::string &file, int interval,
                              std::initializer_list<const char *> rows) {
    nw::CDbConnection setup;
    ASSERT_EQ(setup.CreateDatabase(file), 0) << setup.LastError();
    const std::string settings = "insert into TransSet values ('COM3', '115200', '8N1', " +
                                 std::to_string(interval) + ", 0)";
    for (const char *sql :
         {"create table GroupInfo (GroupName text)",
          "create table DeviceInfo (IEEEAddr text unique, DeviceName text, NetAddr text, "
          "GroupName text, OnlineFlag integer, NodeType integer)",
          "create table TransSet (COMNumb text, Baudrate text, Databit text, "
          "QueryInterval integer, TranStyle integer)",
          settings.c_str()})
        ASSERT_GE(setup.Execute(sql), 0) << sql;
    for (const char *sql : rows)
        ASSERT_GE(setup.Execute(sql), 0) << sql;
    setup.Close();
}

// A registry file with the tables the state touches and one TransSet row.
class ManagerTest : public ::testing::Test {
public:
    ManagerTest() {
        file = dir.file("Nodeward.mdb");
        EXPECT_EQ(db.CreateDatabase(file), 0) << db.LastError();
        exec("create table GroupInfo (GroupName text)");
        exec("create table DeviceInfo (IEEEAddr text unique, DeviceName text, NetAddr text, "
             "GroupName text, OnlineFlag integer, NodeType integer)");
        exec("create table TransSet (COMNumb text, Baudrate text, Databit text, "
             "QueryInterval integer, TranStyle integer)");
        exec("insert into TransSet values ('COM3', '115200', '8N1', 5, 0)");
        link.state().m_bDbReady = 1;
        serial.SetOwner(&link);
    }

    void exec(const std::string &sql) { ASSERT_GE(db.Execute(sql), 0) << sql << db.LastError(); }
    void setInterval(int minutes) {
        exec("update TransSet set QueryInterval=" + std::to_string(minutes));
    }
    int onlineCount() {
        auto rs = db.Select("select count(*) as n from DeviceInfo where OnlineFlag>-1");
        return nw::CDbConnection::GetFieldInt(rs, "n");
    }

    // Enters against an answering coordinator and runs until command mode.
    void enterCommandMode() {
        mgr.OnEnterCommManage();
        for (int i = 0; i < 100 && !commandMode; ++i)
            loop.advance(50);
        ASSERT_TRUE(commandMode);
    }

    TempDir dir;
    std::string file;
    nw::VirtualLoop loop;
    FakeCoordinator serial{loop};
    nw::CDbConnection db;
    RecordingHost host;
    nw::RecordingPrompter prompter;
    nw::CommLink link{loop, serial, db, host};
    bool manageRequested = false;
    bool commandMode = false;
    nw::CommManager mgr{link, prompter, manageRequested, commandMode, "Nodeward.mdb"};
};

} // namespace nwtest
