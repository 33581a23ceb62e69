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
// The first moment a range covers, seen from `nowMs` (the store's recording
// time; All: everything kept).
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

// The column headers and a row's cell texts as the table shows them (the
// last report in local time, see FormatTime; `nowMs`: the wall clock).
std::vector<std::string> OverviewHeader();
std::vector<std::string> OverviewCells(const OverviewRow &row, std::int64_t nowMs);
// The same as the export writes them: the last report in ISO 8601 with its
// offset; availability and drops as numbers.
std::vector<std::string> CsvCells(const OverviewRow &row);
// "95.2%", or "无" when no sweep listed it.
std::string AvailabilityText(const DeviceStats &stats);

// One CSV field, safe in a spreadsheet whatever separator it splits on
// (comma, or the semicolon or tab of other locales). A text a spreadsheet
// would take for a formula gets a leading apostrophe: one whose first
// character after blanks (ASCII blanks, no-break and ideographic spaces) and
// quotes is = + - or @, or that starts with a tab or a carriage return. The
// same holds for each piece after a comma, semicolon, tab or line break
// inside it, since a reader splitting on that character starts a cell
// there. Then RFC 4180 quoting where a separator, quote or line break needs
// it. Texts the export writes itself (counts, percentages) pass unchanged.
std::string CsvField(std::string_view text);
// The whole file: a UTF-8 byte order mark (so spreadsheets read the Chinese
// names), then one CRLF-ended record per row.
std::string CsvDocument(const std::vector<std::vector<std::string>> &rows);

// Replaces the file at `path` with `bytes`: written to a new file beside it,
// flushed to the disk, then renamed over it, so a failure (disk full, no
// permission, a folder of that name) leaves what was there as it was. ""
// on success, else the reason in the operator's words. A symbolic link stays
// a link: the file it points to is the one replaced, and a link to nothing
// is an error.
std::string WriteFileReplacing(const std::string &linkOrPath, std::string_view bytes);

} // namespace nw::history
