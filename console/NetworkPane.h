#pragma once
// Status bar pane 1: the network at a glance while the communication
// management state lasts. During a sweep it counts the listed devices that
// have reported in it; once the sweep's time is up and the silent ones are
// marked offline, how many listed devices are online of how many are listed.
// Empty outside the state. The counts are the device list's own, kept with
// its rows: nothing is read from the registry for them.
//
// Thread rules: loop thread only (it reads the device list).

#include "platform/Translate.h"
#include <string>

namespace nw {

class DeviceList;

namespace pane {
inline constexpr const char *kReportedLabel = NW_TRANSLATE_NOOP("Nodewarden", "已报告");
inline constexpr const char *kOnlineLabel = NW_TRANSLATE_NOOP("Nodewarden", "在线");
} // namespace pane

// commandMode: the coordinator is in command mode (the sweeps run);
// sweepMarked: the last sweep's end-of-sweep marking has been made and no
// sweep has begun since.
std::string NetworkPaneText(const DeviceList &rows, bool commandMode, bool sweepMarked);

} // namespace nw
