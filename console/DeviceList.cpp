#include "console/DeviceList.h"
#include "platform/Translate.h"

#include <algorithm>
#include <limits>

namespace nw {

namespace {

// The first `maxChars` characters of a UTF-8 text (never half a character).
std::string cutChars(const std::string &text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// The first console copied the clicked row's cells into fixed buffers of 80
// and 50 characters.
constexpr std::size_t kClickMacChars = 79;
constexpr std::size_t kClickNetAddrChars = 49;

} // namespace

const char *OnlineText(std::int32_t onlineFlag) {
    return onlineFlag == -1 ? kOfflineText : kOnlineText;
}

const char *NodeTypeText(std::int32_t nodeType) {
    switch (nodeType) {
    case -1:
        // The same text as a stored name of an unknown device, but here it is
        // a cell text of the console's own.
        return NW_TRANSLATE_NOOP("Nodewarden", "未知");
    case 0:
        return NW_TRANSLATE_NOOP("Nodewarden", "协调器");
    case 1:
        return NW_TRANSLATE_NOOP("Nodewarden", "路由");
    case 2:
        return NW_TRANSLATE_NOOP("Nodewarden", "终端设备");
    default:
        return "";
    }
}

std::int64_t NetAddrValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (kMax - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool DeviceList::RowShows(const DeviceRow &row, const DeviceRecord &record) {
    return row[COL_MAC] == record.strIEEEAddr && row[COL_NETADDR] == record.strNetAddr &&
           row[COL_NAME] == record.strDeviceName && row[COL_GROUP] == record.strGroupName &&
           row[COL_ONLINE] == OnlineText(record.nOnlineFlag) &&
           row[COL_NODETYPE] == NodeTypeText(record.nNodeType);
}

DeviceRow DeviceList::MakeRow(const DeviceRecord &record) {
    return MakeRow(DeviceRecord(record));
}

DeviceRow DeviceList::MakeRow(DeviceRecord &&record) {
    DeviceRow row;
    row[COL_NAME] = std::move(record.strDeviceName);
    row[COL_MAC] = std::move(record.strIEEEAddr);
    row[COL_NETADDR] = std::move(record.strNetAddr);
    row[COL_ONLINE] = OnlineText(record.nOnlineFlag);
    row[COL_NODETYPE] = NodeTypeText(record.nNodeType);
    row[COL_GROUP] = std::move(record.strGroupName);
    return row;
}

bool DeviceList::inReportedSet(const std::string &macCell) const {
    if (!m_reportedSet || m_reportedSet->empty())
        return false;
    const std::string_view mac = TrimRight(macCell);
    return mac.size() == macCell.size() ? m_reportedSet->count(macCell) != 0
                                        : m_reportedSet->count(std::string(mac)) != 0;
}

std::uint64_t DeviceList::macKey(std::string_view trimmedMac) {
    return std::hash<std::string_view>{}(trimmedMac);
}

template <class F> void DeviceList::forEachMac(std::string_view mac, F &&fn) const {
    m_byMac.forEach(macKey(mac), [&](int r) {
        if (TrimRight(cell(r, COL_MAC)) == mac)
            fn(r);
    });
}

int DeviceList::FindByMac(std::string_view mac) const {
    return m_byMac.firstWhere(macKey(mac),
                              [&](int r) { return TrimRight(cell(r, COL_MAC)) == mac; });
}

void DeviceList::indexRow(int rowIndex) {
    const DeviceRow &cells = row(rowIndex);
    m_byMac.add(macKey(TrimRight(cells[COL_MAC])), rowIndex);
    m_byNetAddr.add(NetAddrValue(TrimRight(cells[COL_NETADDR])), rowIndex);
}

void DeviceList::rebuildIndexes() {
    m_byMac.clear();
    m_byNetAddr.clear();
    m_byMac.reserve(m_rows.size());
    m_byNetAddr.reserve(m_rows.size());
    m_onlineRows = 0;
    m_reportedRows = 0;
    for (int i = 0; i < rowCount(); ++i) {
        indexRow(i);
        const Entry &e = m_rows[static_cast<std::size_t>(i)];
        m_onlineRows += e.cells[COL_ONLINE] == kOnlineText;
        m_reportedRows += e.reportedSweep == m_sweep;
    }
}

int DeviceList::CountMac(std::string_view mac) const {
    int n = 0;
    forEachMac(mac, [&n](int) { ++n; });
    return n;
}

void DeviceList::AddDevice(const DeviceRecord &record) {
    const int at = rowCount();
    if (m_listener)
        m_listener->rowsAboutToBeInserted(at, at);
    Entry &e = m_rows.emplace_back(Entry{MakeRow(record)});
    if (inReportedSet(e.cells[COL_MAC])) {
        e.reportedSweep = m_sweep;
        ++m_reportedRows;
    }
    m_onlineRows += e.cells[COL_ONLINE] == kOnlineText;
    indexRow(at);
    if (m_listener)
        m_listener->rowsInserted(at, at);
}

void DeviceList::DeleteAllDevices() {
    if (m_listener)
        m_listener->rowsAboutToBeReset();
    m_rows.clear();
    ++m_clears;
    m_selected = -1;
    m_byMac.clear();
    m_byNetAddr.clear();
    m_dirty.clear();
    m_onlineRows = 0;
    m_reportedRows = 0;
    if (m_listener) {
        m_listener->rowsReset();
        m_listener->selectionChanged(-1);
    }
}

void DeviceList::Reload(std::vector<DeviceRecord> all, const std::string &currentGroup) {
    // The records the rows are made from give up their texts to them.
    std::vector<DeviceRecord *> next;
    next.reserve(all.size());
    for (DeviceRecord &record : all) {
        if (record.strGroupName == currentGroup || record.strGroupName == kUnknown)
            next.push_back(&record);
    }

    // Every row now shows what the registry holds.
    for (int i : m_dirty)
        m_rows[static_cast<std::size_t>(i)].dirty = false;
    m_dirty.clear();

    // Rows the same at both ends stay as they are; the middle is rewritten in
    // place, and the rest of it inserted or removed. A delete costs one
    // removed row. The ends are compared against the records without building
    // rows for them.
    const std::size_t oldCount = m_rows.size();
    const std::size_t newCount = next.size();
    std::size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && RowShows(m_rows[prefix].cells, *next[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           RowShows(m_rows[oldCount - 1 - suffix].cells, *next[newCount - 1 - suffix]))
        ++suffix;
    const std::size_t oldMiddle = oldCount - prefix - suffix;
    const std::size_t newMiddle = newCount - prefix - suffix;
    const std::size_t common = std::min(oldMiddle, newMiddle);

    int firstRow = -1, lastRow = -1, firstCol = kDeviceColumns, lastCol = -1;
    for (std::size_t i = prefix; i < prefix + common; ++i) {
        DeviceRow row = MakeRow(std::move(*next[i]));
        for (int c = 0; c < kDeviceColumns; ++c) {
            auto &cellText = m_rows[i].cells[static_cast<std::size_t>(c)];
            auto &newText = row[static_cast<std::size_t>(c)];
            if (cellText == newText)
                continue;
            cellText = std::move(newText);
            if (firstRow < 0)
                firstRow = static_cast<int>(i);
            lastRow = static_cast<int>(i);
            firstCol = std::min(firstCol, c);
            lastCol = std::max(lastCol, c);
        }
        m_rows[i].reportedSweep = inReportedSet(m_rows[i].cells[COL_MAC]) ? m_sweep : 0;
    }
    if (firstRow >= 0 && m_listener)
        m_listener->cellsChanged(firstRow, lastRow, firstCol, lastCol);

    const int at = static_cast<int>(prefix + common);
    if (newMiddle > oldMiddle) {
        const int count = static_cast<int>(newMiddle - oldMiddle);
        if (m_listener)
            m_listener->rowsAboutToBeInserted(at, at + count - 1);
        std::vector<Entry> rows;
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = at; i < at + count; ++i) {
            Entry &e =
                rows.emplace_back(Entry{MakeRow(std::move(*next[static_cast<std::size_t>(i)]))});
            e.reportedSweep = inReportedSet(e.cells[COL_MAC]) ? m_sweep : 0;
        }
        m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    } else if (oldMiddle > newMiddle) {
        const int count = static_cast<int>(oldMiddle - newMiddle);
        if (m_listener)
            m_listener->rowsAboutToBeRemoved(at, at + count - 1);
        m_rows.erase(m_rows.begin() + at, m_rows.begin() + at + count);
    }
    // The indexes and counts follow before the listener hears of the rows.
    if (oldMiddle != 0 || newMiddle != 0)
        rebuildIndexes();
    if (newMiddle > oldMiddle && m_listener)
        m_listener->rowsInserted(at, at + static_cast<int>(newMiddle - oldMiddle) - 1);
    else if (oldMiddle > newMiddle && m_listener)
        m_listener->rowsRemoved(at, at + static_cast<int>(oldMiddle - newMiddle) - 1);

    // Removing every row took the selection with it.
    if (m_selected != -1) {
        m_selected = -1;
        if (m_listener)
            m_listener->selectionChanged(-1);
    }
}

bool DeviceList::setCell(int rowIndex, int column, std::string_view text, bool notify) {
    Entry &e = m_rows[static_cast<std::size_t>(rowIndex)];
    auto &cellText = e.cells[static_cast<std::size_t>(column)];
    if (cellText == text)
        return false;
    switch (column) {
    case COL_MAC:
        m_byMac.remove(macKey(TrimRight(cellText)), rowIndex);
        m_byMac.add(macKey(TrimRight(text)), rowIndex);
        break;
    case COL_NETADDR:
        m_byNetAddr.remove(NetAddrValue(TrimRight(cellText)), rowIndex);
        m_byNetAddr.add(NetAddrValue(TrimRight(text)), rowIndex);
        break;
    case COL_ONLINE:
        m_onlineRows += (text == kOnlineText) - (cellText == kOnlineText);
        break;
    default:
        break;
    }
    cellText = text;
    if (notify && m_listener)
        m_listener->cellsChanged(rowIndex, rowIndex, column, column);
    return true;
}

bool DeviceList::applyNodeType(int rowIndex, std::int32_t nodeType) {
    // A report with a type the console has no text for leaves the cell alone.
    if (nodeType >= 0 && nodeType <= 2)
        return setCell(rowIndex, COL_NODETYPE, NodeTypeText(nodeType));
    return false;
}

void DeviceList::markDirty(int rowIndex) {
    Entry &e = m_rows[static_cast<std::size_t>(rowIndex)];
    if (e.dirty)
        return;
    e.dirty = true;
    m_dirty.push_back(rowIndex);
}

void DeviceList::markReported(std::string_view mac) {
    forEachMac(mac, [this](int r) {
        Entry &e = m_rows[static_cast<std::size_t>(r)];
        if (e.reportedSweep != m_sweep) {
            e.reportedSweep = m_sweep;
            ++m_reportedRows;
        }
    });
}

void DeviceList::MarkMacDirty(std::string_view mac) {
    forEachMac(mac, [this](int r) { markDirty(r); });
}

void DeviceList::BeginSweep() {
    ++m_sweep;
    m_reportedRows = 0;
}

std::vector<int> DeviceList::TakeDirtyRows() {
    std::vector<int> rows;
    rows.reserve(m_dirty.size());
    for (int i : m_dirty) {
        Entry &e = m_rows[static_cast<std::size_t>(i)];
        if (e.dirty) {
            e.dirty = false;
            rows.push_back(i);
        }
    }
    m_dirty.clear();
    return rows;
}

void DeviceList::ResetRow(int rowIndex, const DeviceRecord &record) {
    const DeviceRow next = MakeRow(record);
    const bool macChanged = row(rowIndex)[COL_MAC] != next[COL_MAC];
    int firstCol = kDeviceColumns, lastCol = -1;
    for (int c = 0; c < kDeviceColumns; ++c) {
        if (setCell(rowIndex, c, next[static_cast<std::size_t>(c)], false)) {
            firstCol = std::min(firstCol, c);
            lastCol = std::max(lastCol, c);
        }
    }
    Entry &e = m_rows[static_cast<std::size_t>(rowIndex)];
    e.dirty = false;
    if (macChanged) {
        const bool was = e.reportedSweep == m_sweep;
        const bool is = inReportedSet(e.cells[COL_MAC]);
        e.reportedSweep = is ? m_sweep : 0;
        m_reportedRows += is - was;
    }
    if (lastCol >= 0 && m_listener)
        m_listener->cellsChanged(rowIndex, rowIndex, firstCol, lastCol);
}

int DeviceList::UpdateFromReport(const DeviceRecord &record, int mode) {
    const std::int64_t reportedAddr = NetAddrValue(record.strNetAddr);
    if (mode == 1) {
        const int i = FindByMac(record.strIEEEAddr);
        if (i < 0)
            return kNotFound;
        const bool sameAddr = NetAddrValue(TrimRight(row(i)[COL_NETADDR])) == reportedAddr;
        setCell(i, COL_ONLINE, kOnlineText);
        applyNodeType(i, record.nNodeType);
        if (!sameAddr)
            setCell(i, COL_NETADDR, record.strNetAddr);
        // The registry row now holds the record's address, type and flag; a
        // reload would show them so.
        const DeviceRow &cells = row(i);
        if (cells[COL_NETADDR] != TrimBlanks(record.strNetAddr) ||
            cells[COL_ONLINE] != OnlineText(record.nOnlineFlag) ||
            cells[COL_NODETYPE] != NodeTypeText(record.nNodeType))
            markDirty(i);
        // Rows of the same MAC after it (a registry without the unique key)
        // were updated in the registry too.
        forEachMac(record.strIEEEAddr, [&](int r) {
            if (r != i)
                markDirty(r);
        });
        if (m_reportedSet && m_reportedSet->count(record.strIEEEAddr))
            markReported(record.strIEEEAddr);
        return sameAddr ? kFoundSame : kFoundAddrChanged;
    }
    const int i = m_byNetAddr.first(reportedAddr);
    if (i < 0)
        return kNotFound;
    const bool changed = setCell(i, COL_ONLINE, kOnlineText);
    if (applyNodeType(i, record.nNodeType) || changed)
        markDirty(i);
    return kFoundByNetAddr;
}

int DeviceList::MarkOffline(const std::string &mac, const std::string &netAddr, int mode) {
    const int i = mode == 1 ? FindByMac(mac) : m_byNetAddr.first(NetAddrValue(netAddr));
    if (i < 0)
        return kNoRowMarked;
    if (setCell(i, COL_ONLINE, kOfflineText))
        markDirty(i);
    return mode == 1 ? 1 : 2;
}

void DeviceList::MarkByReportedSet(const std::map<std::string, int> &reported) {
    int firstRow = -1, lastRow = -1;
    for (int i = 0; i < rowCount(); ++i) {
        const std::string &macCell = row(i)[COL_MAC];
        const std::string_view mac = TrimRight(macCell);
        const bool heard = mac.size() == macCell.size() ? reported.count(macCell) != 0
                                                        : reported.count(std::string(mac)) != 0;
        if (!setCell(i, COL_ONLINE, heard ? kOnlineText : kOfflineText, false))
            continue;
        markDirty(i);
        if (firstRow < 0)
            firstRow = i;
        lastRow = i;
    }
    if (firstRow >= 0 && m_listener)
        m_listener->cellsChanged(firstRow, lastRow, COL_ONLINE, COL_ONLINE);
}

int DeviceList::GetSelectedDevice(std::string &mac, std::string &name, std::string &netAddr,
                                  std::string &group) const {
    if (m_selected < 0)
        return 0;
    const DeviceRow &r = row(m_selected);
    mac = r[COL_MAC];
    name = r[COL_NAME];
    netAddr = r[COL_NETADDR];
    group = std::string(TrimRight(r[COL_GROUP]));
    return 1;
}

void DeviceList::Select(int rowIndex) {
    if (rowIndex < 0 || rowIndex >= rowCount())
        rowIndex = -1;
    if (rowIndex == m_selected)
        return;
    m_selected = rowIndex;
    if (m_listener)
        m_listener->selectionChanged(rowIndex);
}

void DeviceList::ClickTexts(std::string &mac, std::string &netAddr) const {
    if (m_selected < 0) {
        mac.clear();
        netAddr.clear();
        return;
    }
    mac = cutChars(row(m_selected)[COL_MAC], kClickMacChars);
    netAddr = cutChars(row(m_selected)[COL_NETADDR], kClickNetAddrChars);
}

} // namespace nw
