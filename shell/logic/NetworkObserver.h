#pragma once
// What the main window's core tells those who keep the network's story
// beside the registry (the history file, a bridge): reports as they are
// handled, the end of each receive pass that handled some, sweeps as they
// begin and end, and leaving the management state. An observer does its own
// bookkeeping and never calls back into the core; nothing here waits for it.
//
// Thread rules: called on the loop thread only.

#include "registry/DeviceRecord.h"

#include <map>
#include <string>
#include <vector>

namespace nw {

class NetworkObserver {
public:
    virtual ~NetworkObserver() = default;
    // A status report was handled (the device answered). Called per report:
    // keep it to an in-memory update.
    virtual void onReport(const DeviceRecord &record) { (void)record; }
    // The receive pass that handled one or more reports is over.
    virtual void onReportsHandled() {}
    // A sweep of all devices began (its reports follow).
    virtual void onSweepStarted() {}
    // The sweep's time is up: `reported` holds the MACs heard in it, `listed`
    // every MAC the registry holds (empty when it cannot be read).
    virtual void onSweepMarked(const std::map<std::string, int> &reported,
                               const std::vector<std::string> &listed) {
        (void)reported;
        (void)listed;
    }
    // The management state was left: every device is offline from now on.
    virtual void onLeave() {}
};

} // namespace nw
