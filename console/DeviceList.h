#pragma once
// The device list's rows: six cell texts per row and nothing hidden. Every
// operation finds its row by reading the cell texts of column 1 (MAC) or
// column 2 (network address), as the list control of the first console did,
// so a row that a report has changed is found by what it shows.
//
// The Qt model adapts this class through DeviceListListener. A reload
// replaces the rows by those of the registry; it keeps the rows that did not
// change and tells the listener only what did.
//
// A network may hold 65 535 devices and a sweep brings a report from each, so
// the lookups that the row operations make by MAC and by network address go
// through two indexes kept with the rows (the first matching row is still the
// one found). Each row also remembers whether it may show something other
// than what the registry holds for it ("dirty": a report, a time-out or the
// end-of-sweep marking changed it), so that what a reload would do to the
// listed rows can be done to those rows alone; and whether its device has
// reported in the current sweep, so the counts of the status bar need no walk.
//
// Thread rules: loop thread only.

#include "platform/Text.h"
#include "platform/Translate.h"
#include "registry/DeviceRecord.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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
    {NW_TRANSLATE_NOOP("Nodewarden", "设备名称"), 130},
    {NW_TRANSLATE_NOOP("Nodewarden", "MAC地址"), 150},
    {NW_TRANSLATE_NOOP("Nodewarden", "网络地址"), 120},
    {NW_TRANSLATE_NOOP("Nodewarden", "设备在线状态"), 120},
    {NW_TRANSLATE_NOOP("Nodewarden", "节点类型"), 100},
    {NW_TRANSLATE_NOOP("Nodewarden", "设备所在分组"), 180},
}};

inline constexpr const char *kOnlineText = NW_TRANSLATE_NOOP("Nodewarden", "在线");
inline constexpr const char *kOfflineText = NW_TRANSLATE_NOOP("Nodewarden", "离线");

// "离线" for -1, "在线" for any other flag.
const char *OnlineText(std::int32_t onlineFlag);
// Text of a node type as a new row shows it: "" for a code without a text.
const char *NodeTypeText(std::int32_t nodeType);

// What atoi makes of a cell: leading blanks, an optional sign, the decimal
// digits up to the first non-digit; 0 without digits. Saturates instead of
// overflowing.
std::int64_t NetAddrValue(std::string_view text);

using DeviceRow = std::array<std::string, kDeviceColumns>;

// Rows by a key, in row order: the first row with a key is found in constant
// time. Most keys have one row, which costs no allocation of its own. The key
// may be a digest of what it stands for: `firstWhere` then tells the rows
// that share it apart.
template <class Key, class Hash, class Eq = std::equal_to<>> class RowIndex {
public:
    template <class K> int first(const K &key) const {
        const auto it = m_slots.find(key);
        return it == m_slots.end() ? -1 : it->second.first;
    }
    // Every row with the key, in row order.
    // The first row with the key that `is` accepts.
    template <class K, class P> int firstWhere(const K &key, P &&is) const {
        const auto it = m_slots.find(key);
        if (it == m_slots.end())
            return -1;
        if (is(it->second.first))
            return it->second.first;
        for (int row : it->second.more)
            if (is(row))
                return row;
        return -1;
    }
    template <class K, class F> void forEach(const K &key, F &&fn) const {
        const auto it = m_slots.find(key);
        if (it == m_slots.end())
            return;
        fn(it->second.first);
        for (int row : it->second.more)
            fn(row);
    }
    void add(Key key, int row) {
        auto [it, added] = m_slots.try_emplace(std::move(key), Slot{row, {}});
        if (added)
            return;
        Slot &slot = it->second;
        if (row < slot.first)
            std::swap(row, slot.first);
        slot.more.insert(std::lower_bound(slot.more.begin(), slot.more.end(), row), row);
    }
    template <class K> void remove(const K &key, int row) {
        const auto it = m_slots.find(key);
        if (it == m_slots.end())
            return;
        Slot &slot = it->second;
        if (slot.first == row) {
            if (slot.more.empty()) {
                m_slots.erase(it);
                return;
            }
            slot.first = slot.more.front();
            slot.more.erase(slot.more.begin());
            return;
        }
        const auto at = std::lower_bound(slot.more.begin(), slot.more.end(), row);
        if (at != slot.more.end() && *at == row)
            slot.more.erase(at);
    }
    void clear() { m_slots.clear(); }
    void reserve(std::size_t n) { m_slots.reserve(n); }
    std::size_t keyCount() const { return m_slots.size(); }

private:
    struct Slot {
        int first;
        std::vector<int> more; // ascending, all after `first`
    };
    std::unordered_map<Key, Slot, Hash, Eq> m_slots;
};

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
    // The set of MACs heard from since the sweep began (the link's); rows
    // made while it holds their MAC count as reported. May stay unset.
    void setReportedSet(const std::map<std::string, int> *reported) { m_reportedSet = reported; }

    // Appends a row for the record.
    void AddDevice(const DeviceRecord &record);
    // Removes every row (and so the selection).
    void DeleteAllDevices();
    // How many times every row was removed: rows added since are not the registry's.
    unsigned clearCount() const { return m_clears; }

    // The list as DeleteAllDevices and then AddDevice for every record of
    // `all` whose group is `currentGroup` or "未知" (exact comparison), in
    // the order given, would leave it. Rows that come out the same are kept:
    // the listener hears of the cells, rows inserted and rows removed that
    // differ. As with removing every row, no row is selected afterwards.
    void Reload(std::vector<DeviceRecord> all, const std::string &currentGroup);

    // mode 1: by MAC; any other: by network address (compared as numbers).
    // By MAC, the row found is taken to be stored in the registry with the
    // record's address, type and flag (the report handler's next statement),
    // and is marked dirty when it shows something else.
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
    const DeviceRow &row(int index) const { return m_rows[static_cast<std::size_t>(index)].cells; }
    const std::string &cell(int rowIndex, int column) const {
        return row(rowIndex)[static_cast<std::size_t>(column)];
    }

    // The first row whose MAC (trailing blanks removed) is `mac`, or whose
    // network address has the value `netAddr`; -1 when none.
    int FindByMac(std::string_view mac) const;
    int FindByNetAddr(std::int64_t netAddr) const { return m_byNetAddr.first(netAddr); }
    // How many rows show this MAC.
    int CountMac(std::string_view mac) const;

    // Rows showing "在线"; rows whose device reported in the current sweep.
    int onlineCount() const { return m_onlineRows; }
    int reportedCount() const { return m_reportedRows; }
    // A sweep begins (the set of MACs heard from was emptied): no row has reported.
    void BeginSweep();

    // The rows marked dirty since the last reload, in the order they were
    // marked; their marks are cleared.
    std::vector<int> TakeDirtyRows();
    // The registry may hold something else for the rows of this MAC.
    void MarkMacDirty(std::string_view mac);
    bool isDirty(int rowIndex) const { return m_rows[static_cast<std::size_t>(rowIndex)].dirty; }
    // The row shows the record as a reload would (MAC, name and group included).
    void ResetRow(int rowIndex, const DeviceRecord &record);

    static DeviceRow MakeRow(const DeviceRecord &record);
    static DeviceRow MakeRow(DeviceRecord &&record);
    // The row is what AddDevice would make of the record.
    static bool RowShows(const DeviceRow &row, const DeviceRecord &record);

private:
    struct Entry {
        DeviceRow cells;
        std::uint32_t reportedSweep = 0; // m_sweep when its device reported
        bool dirty = false;
    };

    // Writes one cell (indexes and counts follow); true if its text changed.
    bool setCell(int rowIndex, int column, std::string_view text, bool notify = true);
    bool applyNodeType(int rowIndex, std::int32_t nodeType);
    void markDirty(int rowIndex);
    void markReported(std::string_view mac);
    bool inReportedSet(const std::string &macCell) const;
    void indexRow(int rowIndex);
    // Every row whose MAC (trailing blanks removed) is `mac`, in row order.
    template <class F> void forEachMac(std::string_view mac, F &&fn) const;
    void rebuildIndexes();

    std::vector<Entry> m_rows;
    int m_selected = -1;
    DeviceListListener *m_listener = nullptr;

    // By a digest of the MAC: a listing of the whole address space then
    // stores no second copy of every MAC. Rows are told apart by their cells.
    static std::uint64_t macKey(std::string_view trimmedMac);
    RowIndex<std::uint64_t, std::hash<std::uint64_t>> m_byMac;
    RowIndex<std::int64_t, std::hash<std::int64_t>> m_byNetAddr;
    std::vector<int> m_dirty;
    int m_onlineRows = 0;
    int m_reportedRows = 0;
    std::uint32_t m_sweep = 1;
    unsigned m_clears = 0;
    const std::map<std::string, int> *m_reportedSet = nullptr;
};

} // namespace nw
