#pragma once
// What the main window's tests share: a serial port that stays closed, and a
// registry file made by the provisioning tool and filled with the test's
// groups and devices.

#include "link/SerialPort.h"
#include "registry/DbConnection.h"
#include "registry/DeviceRecord.h"
#include "registry/Statements.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace nwtest {

// The console does not open its port in these tests.
class ClosedSerial : public nw::SerialPort {
public:
    int Open(unsigned, unsigned, std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    unsigned Read(void *, unsigned, unsigned) override { return 0; }
    unsigned PurgeAndWrite(const void *, unsigned) override { return 0; }
    int Purge(std::uint32_t) override { return 0; }
    void SetOwner(nw::SerialOwner *owner) override { this->owner = owner; }
    nw::SerialOwner *owner = nullptr;
};

inline nw::DeviceRecord device(std::string mac, std::string name, std::string net,
                               std::string group, int online = -1, int type = -1) {
    nw::DeviceRecord r;
    r.strIEEEAddr = std::move(mac);
    r.strDeviceName = std::move(name);
    r.strNetAddr = std::move(net);
    r.strGroupName = std::move(group);
    r.nOnlineFlag = online;
    r.nNodeType = type;
    return r;
}

// Creates `file` with nwprovision (extra options such as "--demo" in
// `options`), then adds the groups and devices in order.
inline void makeRegistry(const std::string &file, const std::vector<std::string> &groups,
                         const std::vector<nw::DeviceRecord> &devices,
                         const std::string &options = "") {
    const std::string cmd = std::string(NW_PROVISION_PATH) + " " + options + " '" + file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    nw::CDbConnection db;
    ASSERT_GE(nw::sql::ConnectRegistry(db, file), 0);
    for (const auto &g : groups)
        ASSERT_NE(nw::sql::InsertGroup(db, g), -1) << g;
    for (const auto &d : devices)
        ASSERT_NE(db.Execute("insert into DeviceInfo values(?,?,?,?,?,?)", nw::kCmdUnknown,
                             {d.strIEEEAddr, d.strDeviceName, d.strNetAddr, d.strGroupName,
                              std::int64_t{d.nOnlineFlag}, std::int64_t{d.nNodeType}}),
                  -1)
            << d.strIEEEAddr;
}

// Every row of DeviceInfo, in table order.
inline std::vector<nw::DeviceRecord> registryDevices(const std::string &file) {
    nw::CDbConnection db;
    if (nw::sql::ConnectRegistry(db, file) < 0)
        return {};
    return nw::sql::SelectDevices(db);
}

} // namespace nwtest
