#pragma once
// Fakes for the coordinator link's tests: a serial port with a queue of
// bytes the coordinator "sent", a link host whose device list keeps rows the
// way the console's list does and reloads them from a real registry, and a
// registry on a temporary file made from the schema.

#include "link/LinkHost.h"
#include "link/SerialPort.h"
#include "registry/DbConnection.h"
#include "registry/DeviceRecord.h"
#include "registry/Statements.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace linktest {

class FakeSerial : public nw::SerialPort {
public:
    bool open = true;
    std::string queued; // what a Read hands out next
    std::vector<std::string> writes;
    std::vector<std::uint32_t> purges;
    struct ReadCall {
        unsigned maxCount;
        unsigned waitMs;
    };
    std::vector<ReadCall> reads;
    nw::SerialOwner *owner = nullptr;

    int Open(unsigned, unsigned, std::uint8_t, std::uint8_t, std::uint8_t) override {
        open = true;
        return 1;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    unsigned Read(void *buf, unsigned maxCount, unsigned waitMs) override {
        reads.push_back({maxCount, waitMs});
        if (!open)
            return 0;
        const std::size_t n = std::min<std::size_t>(maxCount, queued.size());
        std::memcpy(buf, queued.data(), n);
        queued.erase(0, n);
        return static_cast<unsigned>(n);
    }
    unsigned PurgeAndWrite(const void *buf, unsigned count) override {
        purges.push_back(nw::PURGE_TXCLEAR | nw::PURGE_RXCLEAR);
        if (!open)
            return 0;
        queued.clear();
        writes.emplace_back(static_cast<const char *>(buf), count);
        return count;
    }
    int Purge(std::uint32_t flags) override {
        purges.push_back(flags);
        if (open && (flags & nw::PURGE_RXCLEAR))
            queued.clear();
        return open ? 1 : 0;
    }
    void SetOwner(nw::SerialOwner *o) override { owner = o; }
};

// The device list as the report handler sees it: rows with the cell texts
// that matter, found by MAC, reloaded from the registry for the current
// group and "未知".
class RecordingHost : public nw::LinkHost {
public:
    struct Row {
        std::string mac, netAddr, group;
        bool online = false;
        std::string type;
        bool operator==(const Row &) const = default;
    };

    nw::CDbConnection *db = nullptr;
    std::string currentGroup = "车间";
    std::vector<std::string> log;
    std::vector<Row> rows;
    // Reports the handler looked up, and the ones it showed again right after
    // a reload (the insert's). The handler's first act is its log line: a new pass.
    std::vector<nw::DeviceRecord> reports, replays;
    bool reloadedThisPass = false;
    int reloads = 0;

    static std::string typeText(std::int32_t t) {
        switch (t) {
        case -1:
            return "未知";
        case 0:
            return "协调器";
        case 1:
            return "路由";
        case 2:
            return "终端设备";
        default:
            return "";
        }
    }

    void AppendLog(std::string_view text) override {
        log.emplace_back(text);
        reloadedThisPass = false;
    }

    int UpdateFromReport(const nw::DeviceRecord &rec, int mode) override {
        EXPECT_EQ(mode, 1);
        (reloadedThisPass ? replays : reports).push_back(rec);
        reloadedThisPass = false;
        for (Row &row : rows) {
            if (row.mac != rec.strIEEEAddr)
                continue;
            row.online = true;
            if (rec.nNodeType >= 0 && rec.nNodeType <= 2)
                row.type = typeText(rec.nNodeType);
            if (std::atoi(row.netAddr.c_str()) == std::atoi(rec.strNetAddr.c_str()))
                return 1;
            row.netAddr = rec.strNetAddr;
            return 0;
        }
        return 3;
    }
    int MarkOffline(const std::string &, const std::string &, int) override { return 0; }
    void MarkByReportedSet(const std::map<std::string, int> &) override {}
    void SelectFirstGroup() override {}

    void ReloadDeviceList() override {
        ++reloads;
        reloadedThisPass = true;
        rows.clear();
        if (!db)
            return;
        for (const nw::DeviceRecord &r : nw::sql::SelectDevices(*db))
            if (r.strGroupName == currentGroup || r.strGroupName == nw::kUnknown)
                rows.push_back(Row{r.strIEEEAddr, r.strNetAddr, r.strGroupName, r.nOnlineFlag != -1,
                                   typeText(r.nNodeType)});
    }

    // Log lines that start with `prefix`.
    std::vector<std::string> linesStartingWith(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string &l : log)
            if (l.starts_with(prefix))
                out.push_back(l);
        return out;
    }
};

// A registry with the tables of the schema: a file in a fresh folder, or
// ":memory:" where many short runs would only wait for the disk.
class TempRegistry {
public:
    enum Where { File, Memory };
    explicit TempRegistry(Where where = File) {
        if (where == File) {
            EXPECT_EQ(nw::sql::CreateRegistry(db, path()), 0) << db.LastError();
            return;
        }
        EXPECT_EQ(nw::sql::ConnectRegistry(db, ":memory:"), 0) << db.LastError();
        EXPECT_GE(nw::sql::CreateTables(db), 0) << db.LastError();
    }
    std::string path() const { return m_dir.file("Nodeward.mdb"); }

private:
    nwtest::TempDir m_dir; // outlives the connection

public:
    nw::CDbConnection db;
};

} // namespace linktest
