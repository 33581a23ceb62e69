#pragma once
// One device as the report handler, the device list and the list reload
// exchange it.

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nw {

inline constexpr const char* kUnknown = "未知"; // name and group of a device first learnt of from a report

// A MAC (IEEE address) is the node's 64-bit extended address written as 16
// hexadecimal digits, in either case. The device editor takes nothing else,
// and a status report carrying anything else is line noise, not a device.
inline constexpr std::size_t kMacHexDigits = 16;
constexpr bool IsMacText(std::string_view text) {
    if (text.size() != kMacHexDigits)
        return false;
    for (char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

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
