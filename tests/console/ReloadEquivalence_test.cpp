// The device list after status reports, against the list that a reload
// after every insert leaves: the same rows with the same texts in the same
// order, over random streams of reports mixed with time-outs, end-of-sweep
// markings, new sweeps, group switches, deletes and a cleared list. Along the
// way, the indexes and counts kept with the rows must agree with a walk over
// them.

#include "link/CommLink.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "console/FrameCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace nw;
using nwtest::device;

namespace {

// The frame under test, counting its full reloads.
struct CountingFrame : FrameCore {
    using FrameCore::FrameCore;
    int reloads = 0;
    void ReloadDeviceList() override {
        ++reloads;
        FrameCore::ReloadDeviceList();
    }
};

// The main window as it was: after an insert, the whole list reloaded from
// the registry and the report shown again.
struct ReloadingFrame : CountingFrame {
    using CountingFrame::CountingFrame;
    void ReportStored(const DeviceRecord &record, int found, long result, bool inserted) override {
        LinkHost::ReportStored(record, found, result, inserted);
    }
};

template <class Frame> struct Console {
    explicit Console(const std::string &file) : frame(loop, serial, db, prompter, file) {
        frame.OnCreate();
        frame.link().state().beginCommand(CMD_NONE);
    }
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    Frame frame;
};

// A MAC ending in a short code: A0 for the first device of group A, and so on.
std::string mac(unsigned code) {
    char text[17];
    std::snprintf(text, sizeof text, "00124B%010X", code);
    return text;
}
// The MACs of devices the registry does not know at first.
std::string newMac(unsigned n) {
    return mac(0xD000 + n);
}

std::vector<DeviceRecord> startingDevices(bool blankEdgedKeys) {
    std::vector<DeviceRecord> d = {
        device(mac(0xA0), "a0", "1", "A", 1, 2),
        device(mac(0xA1), "a1", "0002", "A", -1, -1),
        device(mac(0xA2), "a2", "3", "A", 0, 7),
        device(mac(0xB0), "b0", "11", "B", 1, 1),
        device(mac(0xB1), "b1", "12", "B", -1, 2),
        device(mac(0xE0), "u0", "21", kUnknown, 5, 0),
        device(mac(0xE1), "u1", "0022", kUnknown, -1, -1),
        device("", "empty", "33", "B", -1, -1),
    };
    if (blankEdgedKeys) {
        // Keys with blanks that the registry's reader trims away.
        d.push_back(device(mac(0xC1) + " ", "k1", "31", kUnknown, 1, 1));
        d.push_back(device(" " + mac(0xC2), "k2", "32", "A", 1, 1));
    }
    return d;
}

std::vector<std::string> rowsOf(const DeviceList &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.rowCount(); ++i) {
        std::string line;
        for (const std::string &cell : list.row(i))
            line += cell + "|";
        out.push_back(line);
    }
    return out;
}

// The indexes and counts against a walk over the rows.
void expectIndexesAgree(const DeviceList &list, const std::map<std::string, int> &reported) {
    std::map<std::string, int> firstMac;
    std::map<std::int64_t, int> firstNet;
    int online = 0, heard = 0;
    for (int i = 0; i < list.rowCount(); ++i) {
        const std::string mac(TrimRight(list.cell(i, COL_MAC)));
        firstMac.emplace(mac, i);
        firstNet.emplace(NetAddrValue(TrimRight(list.cell(i, COL_NETADDR))), i);
        online += list.cell(i, COL_ONLINE) == kOnlineText;
        heard += reported.count(mac) != 0;
    }
    for (const auto &[mac, row] : firstMac)
        EXPECT_EQ(list.FindByMac(mac), row) << mac;
    for (const auto &[net, row] : firstNet)
        EXPECT_EQ(list.FindByNetAddr(net), row) << net;
    EXPECT_EQ(list.FindByMac("nobody"), -1);
    EXPECT_EQ(list.onlineCount(), online);
    EXPECT_EQ(list.reportedCount(), heard);
}

std::string reportText(std::mt19937 &rng) {
    // K1 and K2 are the registry's blank-edged keys where it has them.
    static const std::vector<std::string> known = {mac(0xA0), mac(0xA1), mac(0xA2),
                                                   mac(0xB0), mac(0xB1), mac(0xE0),
                                                   mac(0xE1), mac(0xC1), mac(0xC2)};
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string text;
    for (int n = 1 + pick(6); n > 0; --n) {
        // Most reports are of devices the registry knows; some are new.
        const std::string mac = pick(3) == 0 ? newMac(static_cast<unsigned>(pick(40)))
                                             : known[static_cast<std::size_t>(pick(9))];
        static const int flags[] = {-1, 0, 1, 1, 1, 5};
        static const int types[] = {-1, 0, 1, 2, 2, 3};
        text += "+NWS:" + std::to_string(flags[pick(6)]) + "," + std::to_string(1 + pick(40)) +
                "," + mac + "," + std::to_string(types[pick(6)]) + "\r\n";
    }
    return text;
}

} // namespace

// A registry file made by another tool, its NetAddr column typed INTEGER: an
// address is stored as a number, which the reader shows as "", so a new
// device's row is not what its report wrote.
void retypeNetAddr(const std::string &file) {
    CDbConnection db;
    ASSERT_GE(sql::ConnectRegistry(db, file), 0);
    ASSERT_GE(db.ExecuteScript(
                  "create table D2 (IEEEAddr TEXT NOT NULL UNIQUE, DeviceName TEXT, "
                  "NetAddr INTEGER, GroupName TEXT, OnlineFlag INTEGER, NodeType INTEGER);"
                  "insert into D2 select * from DeviceInfo; drop table DeviceInfo;"
                  "alter table D2 rename to DeviceInfo;"),
              0)
        << db.LastError();
    EXPECT_FALSE(sql::InsertedRowsReadAsWritten(db));
}

// Without blanks at the ends of MACs the rows are changed in place (the
// reloads counted are the group switches, deletes and the list's first fill
// after a clear); with such MACs, or in a table that changes what a report
// writes, every insert reloads.
TEST(ReloadEquivalence, RandomStreamsLeaveTheListAsReloadsWould) {
    struct Layout {
        bool blanks, numericNetAddr;
    };
    for (const Layout layout : {Layout{false, false}, Layout{true, false}, Layout{false, true}}) {
        const bool blanks = layout.blanks;
        nwtest::TempDir dir;
        const std::string fast = dir.file("fast.mdb"), slow = dir.file("slow.mdb");
        nwtest::makeRegistry(fast, {"A", "B"}, startingDevices(blanks));
        nwtest::makeRegistry(slow, {"A", "B"}, startingDevices(blanks));
        if (layout.numericNetAddr) {
            retypeNetAddr(fast);
            retypeNetAddr(slow);
        }
        int reloads = 0, inserts = 0;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (blanks ? " with blank-edged MACs" : "") +
                         (layout.numericNetAddr ? " with NetAddr typed INTEGER" : ""));
            Console<CountingFrame> x(fast);
            Console<ReloadingFrame> ref(slow);
            ASSERT_EQ(rowsOf(x.frame.devices()), rowsOf(ref.frame.devices()));
            std::mt19937 rng(seed);
            for (int step = 0; step < 150; ++step) {
                const unsigned op = rng() % 20;
                std::string what;
                if (op < 12) {
                    what = reportText(rng);
                    x.frame.link().ReceivePass(what);
                    ref.frame.link().ReceivePass(what);
                } else if (op == 12 || op == 13) {
                    what = "end of sweep";
                    x.frame.MarkByReportedSet(x.frame.linkState().m_reportedSet);
                    ref.frame.MarkByReportedSet(ref.frame.linkState().m_reportedSet);
                } else if (op == 14) {
                    const std::string mac = rng() % 2 ? ::mac(0xA0) : newMac(rng() % 40);
                    const std::string net = std::to_string(rng() % 40);
                    const int mode = 1 + static_cast<int>(rng() % 2);
                    what = "time-out " + mac + " " + net;
                    x.frame.MarkOffline(mac, net, mode);
                    ref.frame.MarkOffline(mac, net, mode);
                } else if (op == 15) {
                    what = "new sweep";
                    for (FrameCore *f : {static_cast<FrameCore *>(&x.frame),
                                         static_cast<FrameCore *>(&ref.frame)}) {
                        f->linkState().m_reportedSet.clear();
                        f->CommandStateChanged();
                    }
                } else if (op == 16 || op == 17) {
                    static const char *groups[] = {"A", "B", ""};
                    what = std::string("group ") + groups[rng() % 3];
                    x.frame.SelectGroup(what.substr(6));
                    ref.frame.SelectGroup(what.substr(6));
                } else if (op == 18) {
                    const std::string mac = newMac(rng() % 40);
                    what = "delete " + mac;
                    sql::DeleteDevice(x.db, mac);
                    x.frame.ReloadDeviceList();
                    sql::DeleteDevice(ref.db, mac);
                    ref.frame.ReloadDeviceList();
                } else {
                    what = "clear";
                    x.frame.devices().DeleteAllDevices();
                    ref.frame.devices().DeleteAllDevices();
                }
                ASSERT_EQ(rowsOf(x.frame.devices()), rowsOf(ref.frame.devices()))
                    << "step " << step << ": " << what;
                expectIndexesAgree(x.frame.devices(), x.frame.linkState().m_reportedSet);
            }
            reloads += x.frame.reloads;
            inserts += ref.frame.reloads;
            const std::string dropNew =
                "delete from DeviceInfo where IEEEAddr like '" + newMac(0).substr(0, 14) + "%'";
            x.db.Execute(dropNew);
            ref.db.Execute(dropNew);
        }
        // The reference reloads after every insert besides.
        if (blanks || layout.numericNetAddr)
            EXPECT_EQ(reloads, inserts);
        else
            EXPECT_LT(reloads * 2, inserts);
    }
}

// The same streams while the registry fails now and then for a cause that
// passes (locked, full, an I/O error; injected into the connection, at
// begin, statement or commit): the list must still be what a reload shows
// once the kept writes are in, which is what the reference, whose file never
// fails, shows. When the failures stop, both registries hold the same rows.
TEST(ReloadEquivalence, FailingWritesLeaveTheListAsReloadsWould) {
    nwtest::TempDir dir;
    const std::string fast = dir.file("fast.mdb"), slow = dir.file("slow.mdb");
    nwtest::makeRegistry(fast, {"A", "B"}, startingDevices(false));
    nwtest::makeRegistry(slow, {"A", "B"}, startingDevices(false));
    static const int codes[] = {SQLITE_BUSY, SQLITE_FULL, SQLITE_IOERR_WRITE};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Console<CountingFrame> x(fast);
        Console<ReloadingFrame> ref(slow);
        std::mt19937 rng(seed);
        int failing = 0;
        for (int step = 0; step < 200; ++step) {
            if (rng() % 5 == 0)
                x.db.InjectWriteFailures(1 + static_cast<int>(rng() % 4), codes[rng() % 3]);
            const unsigned op = rng() % 20;
            std::string what;
            if (op < 11) {
                what = reportText(rng);
                x.frame.link().ReceivePass(what);
                ref.frame.link().ReceivePass(what);
            } else if (op == 11) {
                what = "retry";
                x.loop.advance(RegistryWriter::kRetryMs);
            } else if (op == 12 || op == 13) {
                what = "end of sweep";
                x.frame.MarkByReportedSet(x.frame.linkState().m_reportedSet);
                ref.frame.MarkByReportedSet(ref.frame.linkState().m_reportedSet);
            } else if (op == 14) {
                const std::string mac =
                    rng() % 2 ? ::mac(0xA0) : newMac(static_cast<unsigned>(rng() % 40));
                const std::string net = std::to_string(rng() % 40);
                what = "time-out " + mac + " " + net;
                x.frame.MarkOffline(mac, net, 1);
                ref.frame.MarkOffline(mac, net, 1);
            } else if (op == 15) {
                what = "new sweep";
                for (FrameCore *f :
                     {static_cast<FrameCore *>(&x.frame), static_cast<FrameCore *>(&ref.frame)}) {
                    f->linkState().m_reportedSet.clear();
                    f->CommandStateChanged();
                }
            } else if (op == 16 || op == 17) {
                static const char *groups[] = {"A", "B", ""};
                what = std::string("group ") + groups[rng() % 3];
                x.frame.SelectGroup(what.substr(6));
                ref.frame.SelectGroup(what.substr(6));
            } else if (op == 18) {
                const std::string mac = newMac(static_cast<unsigned>(rng() % 40));
                what = "delete " + mac;
                x.frame.link().registry().Write(PendingWrite::Delete(mac));
                x.frame.ReloadDeviceList();
                sql::DeleteDevice(ref.db, mac);
                ref.frame.ReloadDeviceList();
            } else {
                what = "leave";
                x.frame.link().registry().MarkAllOffline();
                x.frame.ReloadDeviceList();
                sql::MarkAllOffline(ref.db);
                ref.frame.ReloadDeviceList();
            }
            failing += x.frame.link().registry().Failing();
            ASSERT_EQ(rowsOf(x.frame.devices()), rowsOf(ref.frame.devices()))
                << "step " << step << ": " << what;
            expectIndexesAgree(x.frame.devices(), x.frame.linkState().m_reportedSet);
        }
        EXPECT_GT(failing, 0) << "the failures kept writes for a while";
        x.db.InjectWriteFailures(0, 0);
        EXPECT_TRUE(x.frame.link().registry().Retry());
        EXPECT_EQ(sql::SelectDevices(x.db), sql::SelectDevices(ref.db));
        const std::string dropNew =
            "delete from DeviceInfo where IEEEAddr like '" + newMac(0).substr(0, 14) + "%'";
        x.db.Execute(dropNew);
        ref.db.Execute(dropNew);
    }
}
