#include "history/Overview.h"

#include "platform/Translate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace nw::history {

std::int64_t RangeStart(Range range, std::int64_t nowMs) {
    switch (range) {
    case Range::Day:
        return nowMs - kDayMs;
    case Range::Week:
        return nowMs - 7 * kDayMs;
    case Range::Month:
        return nowMs - 30 * kDayMs;
    case Range::All:
        break;
    }
    return INT64_MIN;
}

std::vector<OverviewRow> OverviewRows(const HistoryStore &store,
                                      const std::vector<DeviceRecord> &registry,
                                      const std::string &group, std::int64_t fromMs) {
    std::vector<const DeviceRecord *> listed;
    listed.reserve(registry.size());
    for (const DeviceRecord &r : registry)
        if (group.empty() || r.strGroupName == group || r.strGroupName == kUnknown)
            listed.push_back(&r);
    std::vector<std::string_view> macs;
    macs.reserve(listed.size());
    for (const DeviceRecord *r : listed)
        macs.push_back(r->strIEEEAddr);
    std::vector<DeviceStats> stats = store.deviceStats(macs, fromMs);
    std::vector<OverviewRow> rows;
    rows.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        rows.push_back({listed[i]->strDeviceName, listed[i]->strIEEEAddr,
                        listed[i]->strGroupName, std::move(stats[i])});
    std::stable_sort(rows.begin(), rows.end(), [](const OverviewRow &a, const OverviewRow &b) {
        const bool aNone = a.stats.sweeps == 0, bNone = b.stats.sweeps == 0;
        if (aNone != bNone)
            return bNone;
        // heard/sweeps compared exactly, without rounding.
        const long long l = 1LL * a.stats.heard * b.stats.sweeps;
        const long long r = 1LL * b.stats.heard * a.stats.sweeps;
        if (l != r)
            return l < r;
        return a.stats.drops > b.stats.drops;
    });
    return rows;
}

std::vector<std::string> OverviewHeader() {
    return {Text(NW_TRANSLATE_NOOP("Nodewarden", "设备名称")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "MAC地址")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "所属组")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "最后报告")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "可用率")),
            Text(NW_TRANSLATE_NOOP("Nodewarden", "掉线次数"))};
}

std::string AvailabilityText(const DeviceStats &stats) {
    if (stats.sweeps <= 0)
        return Text(NW_TRANSLATE_NOOP("Nodewarden", "无"));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * stats.heard / stats.sweeps);
    return buf;
}

std::vector<std::string> OverviewCells(const OverviewRow &row) {
    return {row.name,
            row.mac,
            row.group,
            row.stats.lastSeenMs >= 0 ? FormatTime(row.stats.lastSeenMs)
                                      : Text(NW_TRANSLATE_NOOP("Nodewarden", "无")),
            AvailabilityText(row.stats),
            std::to_string(row.stats.drops)};
}

std::string CsvField(std::string_view text) {
    std::string cell;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        cell += '\'';
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvDocument(const std::vector<std::vector<std::string>> &rows) {
    std::string out = "\xEF\xBB\xBF";
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(row[i]);
        }
        out += "\r\n";
    }
    return out;
}

} // namespace nw::history
