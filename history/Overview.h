#pragma once
// The rows of the network overview and their CSV export: each registry
// device of a group (or all) with its last report, its availability over a
// range and its drops, worst first.
//
// Thread rules: loop thread only (it reads the history store).

#include "history/HistoryStore.h"
#include "registry/DeviceRecord.h"

#include <string>
#include <string_view>
#include <vector>

namespace nw::history {

enum class Range { Day, Week, Month, All };
// The first moment a range covers, seen from `nowMs` (All: everything kept).
std::int64_t RangeStart(Range range, std::int64_t nowMs);

struct OverviewRow {
    std::string name, mac, group;
    DeviceStats stats;
};

// The registry's devices of `group` and of "未知" (as the device list shows
// them), or every device when `group` is empty; worst first: the lowest
// availability, then the most drops; devices no sweep has listed last.
std::vector<OverviewRow> OverviewRows(const HistoryStore &store,
                                      const std::vector<DeviceRecord> &registry,
                                      const std::string &group, std::int64_t fromMs);

// The column headers and a row's cell texts, as the table and the export show them.
std::vector<std::string> OverviewHeader();
std::vector<std::string> OverviewCells(const OverviewRow &row);
// "95.2%", or "无" when no sweep listed it.
std::string AvailabilityText(const DeviceStats &stats);

// One CSV field: a text a spreadsheet would take for a formula (it begins
// with = + - @, a tab or a carriage return) gets a leading apostrophe; then
// RFC 4180 quoting where a comma, quote or line break needs it.
std::string CsvField(std::string_view text);
// The whole file: a UTF-8 byte order mark (so spreadsheets read the Chinese
// names), then one CRLF-ended record per row.
std::string CsvDocument(const std::vector<std::vector<std::string>> &rows);

} // namespace nw::history
