#pragma once
// Every device change the console writes to its registry goes through here:
// the status reports of a receive pass (one transaction per pass), "every
// device offline" on leaving and closing, and the device editor's writes.
//
// Another program may hold the file's write lock for seconds (a database
// browser editing it, a backup copying it), and the disk may fill up. A write
// that fails for such a cause is not lost and does not hold up the window:
// it is kept (PendingWrites) and written again, before anything newer, at the
// next batch and every kRetryMs on a loop timer, all in one transaction. No
// batch waits longer than the connection's short busy time-out for a lock,
// and while writes are pending a receive pass does not wait at all: the timer
// does the waiting. A write that fails for a cause that cannot pass (the file
// read-only, replaced while open, its journal impossible to make, not a
// database) cannot be kept: it is lost, and never in silence.
//
// The operator hears of it once each way: one log line when writing starts
// failing (kept writes) or when the file starts refusing writes for good
// (with the reason and how many were lost), one when the kept writes are in
// the file or a write takes again (with what was lost meanwhile); Failing()
// holds in between, for the status bar. LostCount() counts every write lost
// since the start, for whoever must answer for them at the end.
//
// Thread rules: loop thread only. The connection and the loop must outlive it.

#include "platform/Translate.h"
#include "registry/DeviceRecord.h"
#include "registry/PendingWrites.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nw {

class CDbConnection;
class Loop;

namespace regwrite {
// The status bar's text while writes are pending.
inline constexpr const char *kFailingStatus = NW_TRANSLATE_NOOP("Nodewarden", "注册表写入失败");
std::string FailingLog(const std::string &reason, std::size_t pending);
std::string RecoveredLog(std::size_t written);
// Kept writes the file then refused for good (it turned read-only, say).
std::string DroppedLog(const std::string &reason, std::size_t dropped);
// The registry opened but refuses writes (read-only, moved): said once at start.
std::string UnwritableLog(const std::string &reason);
// Whether the open file takes a write: one that changes nothing, in a
// transaction rolled back at once, so that a file opened for reading only,
// one replaced since it was opened and a folder where its journal cannot be
// made are all found. "" when it takes it (or is only busy now), else the
// engine's text.
std::string Unwritable(CDbConnection &db);
// The box when the window closes with writes that still cannot be written.
inline constexpr const char *kCloseCaption = "提示";
std::string CloseLostText(std::size_t pending, const std::string &reason);
} // namespace regwrite

class RegistryWriter {
public:
    static constexpr int kRetryMs = 2000;

    // retryTimerId: the loop timer id this writer may use.
    RegistryWriter(CDbConnection &db, Loop &loop, int retryTimerId);
    ~RegistryWriter();
    RegistryWriter(const RegistryWriter &) = delete;
    RegistryWriter &operator=(const RegistryWriter &) = delete;

    // Log lines for the operator, and the call made when Failing() changes.
    std::function<void(std::string_view)> onLog;
    std::function<void()> onStateChanged;

    // A receive pass: BeginBatch before its first report, Report for each,
    // EndBatch after the last. Kept writes go first, in the batch's
    // transaction.
    void BeginBatch();
    // The report's statement: 9, or 10 when the list did not show the device.
    // Rows written, or -1 when the write failed or is kept for later
    // (`inserted` false then: the row is not in the file yet).
    long Report(const DeviceRecord &record, bool insertIfMissing, bool *inserted = nullptr);
    // Commits; false when the batch's writes are not in the file (kept, or
    // refused for good).
    bool EndBatch();

    // One write in a batch of its own (or in the batch under way): rows
    // written, or -1 when it failed (for a cause that may pass it is kept).
    long Write(PendingWrite w);
    long MarkAllOffline() { return Write(PendingWrite::AllOffline()); }

    // Writes what is kept now, in one transaction; true when nothing is left.
    bool Retry();

    bool Failing() const { return m_failing || m_refusing; }
    // Writes refused for good and lost since the start, and why the last was.
    std::size_t LostCount() const { return m_lostTotal; }
    const std::string &LostReason() const { return m_lostReason; }
    std::size_t PendingCount() const { return m_pending.size(); }
    // The engine's text for why the kept writes could not be written.
    const std::string &Reason() const { return m_reason; }
    const PendingWrites &Pending() const { return m_pending; }

    // The rows as a reload would read them once the kept writes are in the
    // file (`rows` as read from it). Inside a batch whose transaction holds
    // them already, the rows read are that already.
    void ApplyPending(std::vector<DeviceRecord> &rows, const std::string *onlyMac = nullptr) const;

private:
    enum class Batch {
        None,
        Open,    // a transaction holds the kept writes and this batch's
        Blocked, // the file cannot be written now: everything is kept
        Plain,   // no transaction (not open): statements as they come
        Refused, // the file refuses every write (read-only, moved): each is lost
    };
    // A write failed: keep what the batch had written (rolled back) and
    // everything after it.
    void block(const std::string &reason);
    // A write of the batch failed: kept when its cause may pass.
    void failed(PendingWrite w);
    void dropped(std::size_t count, const std::string &reason);
    // Writes of this batch refused for good: lost.
    void lost(std::size_t count, const std::string &reason);
    // Failing() follows what is kept and what was refused; `written`: kept
    // writes the batch wrote; `wrote`: the batch put a write in the file.
    void settle(std::size_t written, bool wrote);
    // The line and the state for writes refused for good while none is kept.
    void refusals(std::size_t batchLost, bool wrote);

    CDbConnection &m_db;
    Loop &m_loop;
    int m_timerId;
    Batch m_batch = Batch::None;
    PendingWrites m_pending;
    // This batch's own writes, made in its transaction: kept if it rolls back.
    std::vector<PendingWrite> m_journal;
    std::size_t m_flushed = 0; // kept writes in the open transaction
    bool m_retrying = false;
    bool m_failing = false;
    std::string m_reason;
    // Kept writes refused for good since writing started failing.
    std::size_t m_dropped = 0;
    std::string m_droppedReason;
    // Writes refused for good: in this batch, since the last line about
    // them, and since the start.
    std::size_t m_batchLost = 0;
    std::size_t m_lostUnsaid = 0;
    std::size_t m_lostTotal = 0;
    std::string m_lostReason;
    std::string m_refusedReason; // why this batch is Refused
    bool m_batchWrote = false;
    bool m_refusing = false; // writes were lost, and none has taken since
};

} // namespace nw
