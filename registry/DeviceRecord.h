#pragma once
// One device as the report handler, the device list and the list reload
// exchange it.

#include <cstdint>
#include <string>

namespace nw {

inline constexpr const char* kUnknown = "未知"; // name and group of a device first learnt of from a report

struct DeviceRecord {
    std::int32_t nNodeType = -1;  // -1 none reported yet, 0 coordinator, 1 router, 2 end device
    std::string strDeviceName;
    std::string strGroupName;
    std::string strNetAddr;       // decimal text
    std::string strIEEEAddr;      // MAC text, compared exactly
    std::int32_t nOnlineFlag = -1; // -1 offline, anything else online

    bool operator==(const DeviceRecord&) const = default;
};

} // namespace nw
