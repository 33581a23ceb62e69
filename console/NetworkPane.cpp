#include "console/NetworkPane.h"

#include "platform/Translate.h"
#include "console/DeviceList.h"

namespace nw {

std::string NetworkPaneText(const DeviceList &rows, bool commandMode, bool sweepMarked) {
    if (!commandMode)
        return {};
    const int count = sweepMarked ? rows.onlineCount() : rows.reportedCount();
    return Text(sweepMarked ? pane::kOnlineLabel : pane::kReportedLabel) + " " +
           std::to_string(count) + "/" + std::to_string(rows.rowCount());
}

} // namespace nw
