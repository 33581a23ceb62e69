#include "shell/logic/DeviceList.h"

#include <algorithm>
#include <limits>

namespace nw {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
        return kUnknown;
    case 0:
        return "协调器";
    case 1:
        return "路由";
    case 2:
        return "终端设备";
    default:
        return "";
    }
}

std::int64_t NetAddrValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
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

std::string_view TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && isBlank(text[n - 1]))
        --n;
    return text.substr(0, n);
}

bool DeviceList::RowShows(const DeviceRow &row, const DeviceRecord &record) {
    return row[COL_MAC] == record.strIEEEAddr && row[COL_NETADDR] == record.strNetAddr &&
           row[COL_NAME] == record.strDeviceName && row[COL_GROUP] == record.strGroupName &&
           row[COL_ONLINE] == OnlineText(record.nOnlineFlag) &&
           row[COL_NODETYPE] == NodeTypeText(record.nNodeType);
}

DeviceRow DeviceList::MakeRow(const DeviceRecord &record) {
    DeviceRow row;
    row[COL_NAME] = record.strDeviceName;
    row[COL_MAC] = record.strIEEEAddr;
    row[COL_NETADDR] = record.strNetAddr;
    row[COL_ONLINE] = OnlineText(record.nOnlineFlag);
    row[COL_NODETYPE] = NodeTypeText(record.nNodeType);
    row[COL_GROUP] = record.strGroupName;
    return row;
}

void DeviceList::AddDevice(const DeviceRecord &record) {
    const int at = rowCount();
    if (m_listener)
        m_listener->rowsAboutToBeInserted(at, at);
    m_rows.push_back(MakeRow(record));
    if (m_listener)
        m_listener->rowsInserted(at, at);
}

void DeviceList::DeleteAllDevices() {
    if (m_listener)
        m_listener->rowsAboutToBeReset();
    m_rows.clear();
    m_selected = -1;
    if (m_listener) {
        m_listener->rowsReset();
        m_listener->selectionChanged(-1);
    }
}

void DeviceList::Reload(const std::vector<DeviceRecord> &all, const std::string &currentGroup) {
    std::vector<const DeviceRecord *> next;
    next.reserve(all.size());
    for (const DeviceRecord &record : all) {
        if (record.strGroupName == currentGroup || record.strGroupName == kUnknown)
            next.push_back(&record);
    }

    // Rows the same at both ends stay as they are; the middle is rewritten in
    // place, and the rest of it inserted or removed. A report that added one
    // device, or a delete, costs one inserted or removed row. The ends are
    // compared against the records without building rows for them.
    const std::size_t oldCount = m_rows.size();
    const std::size_t newCount = next.size();
    std::size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && RowShows(m_rows[prefix], *next[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           RowShows(m_rows[oldCount - 1 - suffix], *next[newCount - 1 - suffix]))
        ++suffix;
    const std::size_t oldMiddle = oldCount - prefix - suffix;
    const std::size_t newMiddle = newCount - prefix - suffix;
    const std::size_t common = std::min(oldMiddle, newMiddle);

    int firstRow = -1, lastRow = -1, firstCol = kDeviceColumns, lastCol = -1;
    for (std::size_t i = prefix; i < prefix + common; ++i) {
        DeviceRow row = MakeRow(*next[i]);
        for (int c = 0; c < kDeviceColumns; ++c) {
            auto &cellText = m_rows[i][static_cast<std::size_t>(c)];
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
    }
    if (firstRow >= 0 && m_listener)
        m_listener->cellsChanged(firstRow, lastRow, firstCol, lastCol);

    const int at = static_cast<int>(prefix + common);
    if (newMiddle > oldMiddle) {
        const int count = static_cast<int>(newMiddle - oldMiddle);
        if (m_listener)
            m_listener->rowsAboutToBeInserted(at, at + count - 1);
        std::vector<DeviceRow> rows;
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = at; i < at + count; ++i)
            rows.push_back(MakeRow(*next[static_cast<std::size_t>(i)]));
        m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        if (m_listener)
            m_listener->rowsInserted(at, at + count - 1);
    } else if (oldMiddle > newMiddle) {
        const int count = static_cast<int>(oldMiddle - newMiddle);
        if (m_listener)
            m_listener->rowsAboutToBeRemoved(at, at + count - 1);
        m_rows.erase(m_rows.begin() + at, m_rows.begin() + at + count);
        if (m_listener)
            m_listener->rowsRemoved(at, at + count - 1);
    }

    // Removing every row took the selection with it.
    if (m_selected != -1) {
        m_selected = -1;
        if (m_listener)
            m_listener->selectionChanged(-1);
    }
}

void DeviceList::setCell(int rowIndex, int column, const std::string &text) {
    auto &cellText = m_rows[static_cast<std::size_t>(rowIndex)][static_cast<std::size_t>(column)];
    if (cellText == text)
        return;
    cellText = text;
    if (m_listener)
        m_listener->cellsChanged(rowIndex, rowIndex, column, column);
}

void DeviceList::setCell(int rowIndex, int column, const char *text) {
    setCell(rowIndex, column, std::string(text));
}

void DeviceList::applyNodeType(int rowIndex, std::int32_t nodeType) {
    // A report with a type the console has no text for leaves the cell alone.
    if (nodeType >= 0 && nodeType <= 2)
        setCell(rowIndex, COL_NODETYPE, NodeTypeText(nodeType));
}

int DeviceList::UpdateFromReport(const DeviceRecord &record, int mode) {
    const std::int64_t reportedAddr = NetAddrValue(record.strNetAddr);
    for (int i = 0; i < rowCount(); ++i) {
        const DeviceRow &r = m_rows[static_cast<std::size_t>(i)];
        if (mode == 1) {
            if (TrimRight(r[COL_MAC]) != record.strIEEEAddr)
                continue;
            const bool sameAddr = NetAddrValue(TrimRight(r[COL_NETADDR])) == reportedAddr;
            setCell(i, COL_ONLINE, kOnlineText);
            applyNodeType(i, record.nNodeType);
            if (sameAddr)
                return kFoundSame;
            setCell(i, COL_NETADDR, record.strNetAddr);
            return kFoundAddrChanged;
        }
        if (NetAddrValue(TrimRight(r[COL_NETADDR])) == reportedAddr) {
            setCell(i, COL_ONLINE, kOnlineText);
            applyNodeType(i, record.nNodeType);
            return kFoundByNetAddr;
        }
    }
    return kNotFound;
}

int DeviceList::MarkOffline(const std::string &mac, const std::string &netAddr, int mode) {
    const std::int64_t addr = NetAddrValue(netAddr);
    for (int i = 0; i < rowCount(); ++i) {
        const DeviceRow &r = m_rows[static_cast<std::size_t>(i)];
        if (mode == 1) {
            if (TrimRight(r[COL_MAC]) == mac) {
                setCell(i, COL_ONLINE, kOfflineText);
                return 1;
            }
        } else if (NetAddrValue(TrimRight(r[COL_NETADDR])) == addr) {
            setCell(i, COL_ONLINE, kOfflineText);
            return 2;
        }
    }
    return kNoRowMarked;
}

void DeviceList::MarkByReportedSet(const std::map<std::string, int> &reported) {
    int firstRow = -1, lastRow = -1;
    for (int i = 0; i < rowCount(); ++i) {
        auto &r = m_rows[static_cast<std::size_t>(i)];
        const std::string mac(TrimRight(r[COL_MAC]));
        const char *text = reported.count(mac) ? kOnlineText : kOfflineText;
        if (r[COL_ONLINE] == text)
            continue;
        r[COL_ONLINE] = text;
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
