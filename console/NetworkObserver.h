#pragma once
// What the main window's core tells those who follow the network beside
// the window: the history file (which keeps the network's story) and the
// message bus bridge (which passes it on as it happens). Both hear the same
// events through this one interface; each overrides the ones it wants and
// leaves the rest empty. The history wants reports, the end of each receive
// pass, sweeps with the registry's MACs, and leaving the management state;
// the bridge wants the registry's rows, reports, time-outs, sweeps, data
// frames and changes of the management state.
//
// An event goes to the observers in the order they were added, after the
// window's own handling. Where one moment brings more than one event, they
// come in the order listed below (an end of sweep: onSweepEnded to every
// observer, then onSweepMarked to every observer).
//
// Thread rules: called on the loop thread only. An observer does its own
// bookkeeping and must not block; it never calls back into the core, except
// that it may add or remove observers (itself too): one removed is not
// called again, one added hears from the next event on.

#include "registry/DeviceRecord.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nw {

class NetworkObserver {
public:
    virtual ~NetworkObserver() = default;

    // A reload read the registry: every row, whatever group the list shows,
    // with the changes the file could not take yet applied. Not called when
    // the registry is not open or could not be read (the last rows stand).
    virtual void onRegistryRead(const std::vector<DeviceRecord> &all) { (void)all; }
    // A status report was handled (the device answered); `mode`: how the
    // list found its row (1: by MAC, as reports are). Called per report: keep
    // it to an in-memory update.
    virtual void onReport(const DeviceRecord &record, int mode) {
        (void)record;
        (void)mode;
    }
    // A device did not answer its query in time and was marked offline
    // (`mode` as for onReport; a query by network address finds it so).
    virtual void onMarkedOffline(const std::string &mac, const std::string &netAddr, int mode) {
        (void)mac;
        (void)netAddr;
        (void)mode;
    }
    // The receive pass that handled one or more reports is over.
    virtual void onReportsHandled() {}
    // A sweep of all devices began (its reports follow).
    virtual void onSweepStarted() {}
    // The sweep's time is up and the list is marked: `reported` holds the
    // MACs heard in it.
    virtual void onSweepEnded(const std::map<std::string, int> &reported) { (void)reported; }
    // Then, for those who want the whole registry (wantsListing): `listed`
    // holds every MAC the registry holds (empty when it cannot be read).
    virtual void onSweepMarked(const std::map<std::string, int> &reported,
                               const std::vector<std::string> &listed) {
        (void)reported;
        (void)listed;
    }
    // Keeping the registry's MACs costs a copy at every reload and may cost
    // a read of the registry at a sweep's end: an observer that does not use
    // onSweepMarked's listing says so. When no observer wants it, the core
    // keeps none and onSweepMarked gets an empty listing.
    virtual bool wantsListing() const { return true; }
    // A data frame arrived from `address`.
    virtual void onDataFrame(std::string_view address, std::string_view data) {
        (void)address;
        (void)data;
    }
    // The management state left: every device is offline from now on (also
    // when a lost adapter is awaited).
    virtual void onLeave() {}
    // The management state or its commands' enabling rules may have changed.
    virtual void onCommandStateChanged() {}
};

} // namespace nw
