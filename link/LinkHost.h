#pragma once
// What the coordinator link needs of the window that owns it: the log pane,
// the device list's row operations, the group tree's first group and the
// list reload. The main window implements it; link tests use a recording
// fake.
//
// Thread rules: called on the loop thread only.

#include "registry/DeviceRecord.h"

#include <map>
#include <string>
#include <string_view>

namespace nw {

class LinkHost {
public:
    virtual ~LinkHost() = default;

    // One message into the log pane (UTF-8), on a line of its own.
    virtual void AppendLog(std::string_view text) = 0;

    // Device list row operations. UpdateFromReport answers 0 (row found,
    // network address changed), 1 (found, unchanged), 2 (found by network
    // address) or 3 (no such row); MarkOffline 1 or 2 when a row changed.
    virtual int UpdateFromReport(const DeviceRecord &record, int mode) = 0;
    virtual int MarkOffline(const std::string &mac, const std::string &netAddr, int mode) = 0;
    virtual void MarkByReportedSet(const std::map<std::string, int> &reported) = 0;

    // Refill the device list from the registry for the current group.
    virtual void ReloadDeviceList() = 0;

    // The report handler ran its statement for a report: `found` is what
    // UpdateFromReport answered for it (0 or 1: the update ran; 3: the
    // insert), `result` what the statement returned (-1 also when the write
    // is kept to be written later: a reload shows it all the same),
    // `inserted` whether it wrote a new row: the record's MAC, network address, flag and type with
    // "未知" for name and group. After an insert the list must end as a
    // reload and then UpdateFromReport of the record leave it, which is what
    // this default does; a host that can tell which rows a reload would
    // change may change only those.
    virtual void ReportStored(const DeviceRecord &record, int found, long result, bool inserted) {
        (void)result;
        (void)inserted;
        if (found == 3) {
            ReloadDeviceList();
            UpdateFromReport(record, 1);
        }
    }

    // Make the group tree's first group current (its text becomes the current group).
    virtual void SelectFirstGroup() = 0;

    // The state behind the command enabling rules changed.
    virtual void CommandStateChanged() {}

    // Writing to the registry started failing (the changes are kept to be
    // written later) or works again.
    virtual void RegistryStateChanged() {}
    // A sweep of all devices went out (the first of the state or a later one).
    virtual void SweepStarted() {}
    // A data frame as the line carried it: the address's text and the data
    // (GBK, the frame's line end included), after its log line.
    virtual void DataFrameReceived(std::string_view address, std::string_view data) {
        (void)address;
        (void)data;
    }
    // A receive pass handled one or more status reports and is over.
    virtual void ReportsHandled() {}
};

} // namespace nw
