#pragma once
// How the sites window orders its lists, decided here so that the window
// holds no rule: the sites worst first, and a site's devices by any column
// through one table of getters.
//
// Thread rules: none (pure functions).

#include "sites/SitesModel.h"

#include <cstdint>
#include <string_view>
#include <tuple>

namespace nw::sites {

// 0 offline or out of contact, 1 link bad, 2 link not managed, 3 well.
int Badness(const Site &s);

// Worst first: badness, then the share of devices online.
double WorstFirstKey(const Site &s);

// The device list's columns, in the window's order.
enum class DeviceColumn { Name, Mac, NetAddr, Group, Type, Online, LastSeen, kCount };

// What a column sorts a device by; ties go by MAC, so the order never
// depends on arrival.
using DeviceKey = std::tuple<std::int64_t, std::string_view>;
using DeviceKeyFn = DeviceKey (*)(const Device &);
extern const DeviceKeyFn kDeviceKeys[static_cast<int>(DeviceColumn::kCount)];

// Ascending by `column`: on the online column offline first (the worst on
// top), then the longest unheard.
bool DeviceLess(const Device &p, const Device &q, DeviceColumn column);

} // namespace nw::sites
