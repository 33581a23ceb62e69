#pragma once
// The device list's rows: six cell texts per row and nothing hidden. Every
// operation finds its row by reading the cell texts of column 1 (MAC) or
// column 2 (network address), as the list control of the first console did,
// so a row that a report has changed is found by what it shows.
//
// The Qt model adapts this class through DeviceListListener. A reload
// replaces the rows by those of the registry; it keeps the rows that did not
// change and tells the listener only what did, because the status report
// handler reloads after every new device of a sweep.
//
// Thread rules: loop thread only.

#include "registry/DeviceRecord.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nw {

enum DeviceColumn : int {
    COL_NAME = 0,
    COL_MAC = 1,
    COL_NETADDR = 2,
    COL_ONLINE = 3,
    COL_NODETYPE = 4,
    COL_GROUP = 5,
    kDeviceColumns = 6,
};

struct DeviceColumnInfo {
    const char *header;
    int width; // pixels
};
inline constexpr std::array<DeviceColumnInfo, kDeviceColumns> kDeviceColumnInfo{{
    {"设备名称", 130},
    {"MAC地址", 150},
    {"网络地址", 120},
    {"设备在线状态", 120},
    {"节点类型", 100},
    {"设备所在分组", 180},
}};

inline constexpr const char *kOnlineText = "在线";
inline constexpr const char *kOfflineText = "离线";

// "离线" for -1, "在线" for any other flag.
const char *OnlineText(std::int32_t onlineFlag);
// Text of a node type as a new row shows it: "" for a code without a text.
const char *NodeTypeText(std::int32_t nodeType);

// What atoi makes of a cell: leading blanks, an optional sign, the decimal
// digits up to the first non-digit; 0 without digits. Saturates instead of
// overflowing.
std::int64_t NetAddrValue(std::string_view text);
// Text without trailing white space.
std::string_view TrimRight(std::string_view text);

using DeviceRow = std::array<std::string, kDeviceColumns>;

class DeviceListListener {
public:
    virtual ~DeviceListListener() = default;
    virtual void rowsAboutToBeReset() {}
    virtual void rowsReset() {}
    virtual void rowsAboutToBeInserted(int /*first*/, int /*last*/) {}
    virtual void rowsInserted(int /*first*/, int /*last*/) {}
    virtual void rowsAboutToBeRemoved(int /*first*/, int /*last*/) {}
    virtual void rowsRemoved(int /*first*/, int /*last*/) {}
    // The cells in rows firstRow..lastRow, columns firstColumn..lastColumn
    // may have new texts.
    virtual void cellsChanged(int /*firstRow*/, int /*lastRow*/, int /*firstColumn*/,
                              int /*lastColumn*/) {}
    // The selected row is now `row` (-1: none).
    virtual void selectionChanged(int /*row*/) {}
};

class DeviceList {
public:
    // Results of UpdateFromReport.
    enum : int { kFoundAddrChanged = 0, kFoundSame = 1, kFoundByNetAddr = 2, kNotFound = 3 };
    // MarkOffline when no row matched (nobody reads it).
    static constexpr int kNoRowMarked = 0;

    void setListener(DeviceListListener *listener) { m_listener = listener; }

    // Appends a row for the record.
    void AddDevice(const DeviceRecord &record);
    // Removes every row (and so the selection).
    void DeleteAllDevices();

    // The list as DeleteAllDevices and then AddDevice for every record of
    // `all` whose group is `currentGroup` or "未知" (exact comparison), in
    // the order given, would leave it. Rows that come out the same are kept:
    // the listener hears of the cells, rows inserted and rows removed that
    // differ. As with removing every row, no row is selected afterwards.
    void Reload(const std::vector<DeviceRecord> &all, const std::string &currentGroup);

    // mode 1: by MAC; any other: by network address (compared as numbers).
    int UpdateFromReport(const DeviceRecord &record, int mode);
    int MarkOffline(const std::string &mac, const std::string &netAddr, int mode);
    // Every row whose MAC is a key of `reported` "在线", every other "离线".
    void MarkByReportedSet(const std::map<std::string, int> &reported);

    // 1 with the selected row's MAC, name, network address and group (group
    // without trailing blanks); 0 and the outputs untouched when none is selected.
    int GetSelectedDevice(std::string &mac, std::string &name, std::string &netAddr,
                          std::string &group) const;

    // The row the operator selected (-1: none); out-of-range rows select none.
    void Select(int row);
    int selectedRow() const { return m_selected; }
    // A click hands the selected row's MAC and network address to the main
    // window, cut to the 79 and 49 characters of the first console's buffers;
    // "" and "" when no row is selected.
    void ClickTexts(std::string &mac, std::string &netAddr) const;

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    const DeviceRow &row(int index) const { return m_rows[static_cast<std::size_t>(index)]; }
    const std::string &cell(int rowIndex, int column) const {
        return m_rows[static_cast<std::size_t>(rowIndex)][static_cast<std::size_t>(column)];
    }

    static DeviceRow MakeRow(const DeviceRecord &record);
    // The row is what AddDevice would make of the record.
    static bool RowShows(const DeviceRow &row, const DeviceRecord &record);

private:
    void setCell(int rowIndex, int column, const char *text);
    void setCell(int rowIndex, int column, const std::string &text);
    void applyNodeType(int rowIndex, std::int32_t nodeType);

    std::vector<DeviceRow> m_rows;
    int m_selected = -1;
    DeviceListListener *m_listener = nullptr;
};

} // namespace nw
