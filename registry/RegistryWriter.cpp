#include "registry/RegistryWriter.h"

#include "platform/Loop.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <utility>

namespace nw {

namespace regwrite {

std::string FailingLog(const std::string &reason, std::size_t pending) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "注册表写入失败(%1)，待写入%2条"),
                      {reason, std::to_string(pending)});
}

std::string RecoveredLog(std::size_t written) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "注册表写入已恢复，已补写%1条"),
                      {std::to_string(written)});
}

std::string DroppedLog(const std::string &reason, std::size_t dropped) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "注册表拒绝写入(%1)，已放弃%2条"),
                      {reason, std::to_string(dropped)});
}

std::string UnwritableLog(const std::string &reason) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "注册表不能写入(%1)，设备的更改将不会保存"),
                      {reason});
}

std::string Unwritable(CDbConnection &db) {
    if (!db.IsOpen())
        return {};
    if (db.BeginTrans() < 0)
        return WriteMayPass(db.LastErrorCode()) ? std::string() : db.LastError();
    // The file's own user version written back as it is: the first page
    // changes, so the journal is made, and nothing is different after.
    const RecordSetPtr rs = db.Select("pragma user_version");
    const std::int32_t version = rs ? CDbConnection::GetFieldInt(rs, "user_version") : 0;
    std::string reason;
    if (db.Execute("pragma user_version = " + std::to_string(version)) < 0 &&
        !WriteMayPass(db.LastErrorCode()))
        reason = db.LastError();
    if (db.InTransaction())
        db.RollbackTrans();
    return reason;
}

std::string CloseLostText(std::size_t pending, const std::string &reason) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "有%1条设备更改未能写入注册表(%2)"),
                      {std::to_string(pending), reason});
}

} // namespace regwrite

RegistryWriter::RegistryWriter(CDbConnection &db, Loop &loop, int retryTimerId)
    : m_db(db), m_loop(loop), m_timerId(retryTimerId) {}

RegistryWriter::~RegistryWriter() {
    m_loop.killTimer(m_timerId);
}

void RegistryWriter::BeginBatch() {
    if (m_batch != Batch::None)
        return;
    m_journal.clear();
    m_flushed = 0;
    if (!m_db.IsOpen()) {
        m_batch = Batch::Plain;
        return;
    }
    // While writes are kept the file is known to be busy or full: a receive
    // pass tries it without waiting for a lock, and the retry timer waits.
    const bool wait = !m_failing || m_retrying;
    if (!wait)
        m_db.SetBusyTimeout(0);
    const long begun = m_db.BeginTrans();
    if (!wait)
        m_db.SetBusyTimeout(kDbBusyTimeoutMs);
    if (begun < 0) {
        if (WriteMayPass(m_db.LastErrorCode())) {
            m_batch = Batch::Blocked;
            m_reason = m_db.LastError();
        } else {
            // The file cannot take a transaction at all (read-only, moved,
            // not a database): what was kept will never go in; say so once.
            // A file that refuses writes takes none of this batch's either,
            // and must not get them outside a transaction.
            m_batch = FileRefusesWrites(m_db.LastErrorCode()) ? Batch::Refused : Batch::Plain;
            m_refusedReason = m_db.LastError();
            if (!m_pending.empty()) {
                dropped(m_pending.size(), m_db.LastError());
                m_pending.Clear();
            }
        }
        return;
    }
    m_batch = Batch::Open;
    if (m_pending.empty())
        return;
    const PendingWrites::Outcome out = m_pending.WriteTo(m_db);
    if (out.dropped > 0)
        dropped(out.dropped, out.droppedReason);
    if (!out.ok) {
        block(out.reason);
        return;
    }
    m_flushed = m_pending.size();
}

long RegistryWriter::Report(const DeviceRecord &record, bool insertIfMissing, bool *inserted) {
    if (inserted)
        *inserted = false;
    if (m_batch == Batch::None)
        return Write(PendingWrite::Report(record, insertIfMissing));
    if (m_batch == Batch::Blocked) {
        m_pending.Add(PendingWrite::Report(record, insertIfMissing));
        return -1;
    }
    if (m_batch == Batch::Refused) {
        lost(1, m_refusedReason);
        return -1;
    }
    bool ins = false;
    const long r = insertIfMissing
                       ? sql::UpsertReported(m_db, record.strIEEEAddr, record.strNetAddr,
                                             record.nOnlineFlag, record.nNodeType, &ins)
                       : sql::UpdateReported(m_db, record.strNetAddr, record.nNodeType,
                                             record.nOnlineFlag, record.strIEEEAddr);
    if (r >= 0) {
        m_batchWrote = true;
        if (m_batch == Batch::Open)
            m_journal.push_back(PendingWrite::Report(record, insertIfMissing));
        if (inserted)
            *inserted = ins;
        return r;
    }
    failed(PendingWrite::Report(record, insertIfMissing));
    return -1;
}

void RegistryWriter::failed(PendingWrite w) {
    if (WriteMayPass(m_db.LastErrorCode())) {
        block(m_db.LastError());
        m_pending.Add(std::move(w));
        return;
    }
    // Refused for good. By the file: a change lost, and told. By the
    // statement (a key already taken): the caller's to tell, as always.
    // Some faults also end the transaction, and what it had written is then
    // not in the file either (kept, and tried again).
    if (FileRefusesWrites(m_db.LastErrorCode()))
        lost(1, m_db.LastError());
    if (m_batch == Batch::Open && !m_db.InTransaction())
        block(m_db.LastError());
}

void RegistryWriter::block(const std::string &reason) {
    if (m_batch == Batch::Open) {
        if (m_db.InTransaction())
            m_db.RollbackTrans();
        for (PendingWrite &w : m_journal)
            m_pending.Add(std::move(w));
    }
    m_journal.clear();
    m_flushed = 0;
    m_batch = Batch::Blocked;
    m_reason = reason;
}

bool RegistryWriter::EndBatch() {
    const Batch batch = std::exchange(m_batch, Batch::None);
    std::size_t written = 0;
    bool committed = true;
    if (batch == Batch::Open) {
        if (m_db.CommitTrans() == 0) {
            written = m_flushed;
            m_pending.Clear();
        } else if (WriteMayPass(m_db.LastErrorCode())) {
            // Rolled back: nothing of the batch is in the file.
            for (PendingWrite &w : m_journal)
                m_pending.Add(std::move(w));
            m_reason = m_db.LastError();
            committed = false;
        } else {
            // A file that cannot take a commit at all: as any write refused
            // for good, nothing is kept, and the batch's own writes are
            // lost with the kept ones.
            if (m_flushed > 0)
                dropped(m_flushed, m_db.LastError());
            if (!m_journal.empty())
                lost(m_journal.size(), m_db.LastError());
            m_pending.Clear();
            committed = false;
        }
    } else if (batch == Batch::Blocked) {
        committed = false;
    }
    if (m_batchLost > 0)
        committed = false;
    const bool wrote = committed && std::exchange(m_batchWrote, false);
    m_batchWrote = false;
    m_journal.clear();
    m_flushed = 0;
    settle(written, wrote);
    return committed;
}

long RegistryWriter::Write(PendingWrite w) {
    const bool own = m_batch == Batch::None;
    if (own)
        BeginBatch();
    long r = -1;
    if (m_batch == Batch::Blocked) {
        m_pending.Add(std::move(w));
    } else if (m_batch == Batch::Refused) {
        lost(1, m_refusedReason);
    } else {
        r = PendingWrites::Write(m_db, w);
        if (r >= 0) {
            m_batchWrote = true;
            if (m_batch == Batch::Open)
                m_journal.push_back(std::move(w));
        } else {
            failed(std::move(w));
        }
    }
    if (own && !EndBatch() && r >= 0)
        r = -1; // the commit did not take it: kept, or refused
    return r;
}

bool RegistryWriter::Retry() {
    if (m_batch != Batch::None)
        return false;
    if (!m_pending.empty()) {
        m_retrying = true;
        BeginBatch();
        m_retrying = false;
        EndBatch();
    } else {
        settle(0, false);
    }
    return m_pending.empty();
}

void RegistryWriter::dropped(std::size_t count, const std::string &reason) {
    m_dropped += count;
    m_droppedReason = reason;
    m_lostTotal += count;
    m_lostReason = reason;
}

void RegistryWriter::lost(std::size_t count, const std::string &reason) {
    m_batchLost += count;
    m_lostTotal += count;
    m_lostReason = reason;
}

void RegistryWriter::settle(std::size_t written, bool wrote) {
    const std::size_t batchLost = std::exchange(m_batchLost, 0);
    // While writes are kept, what the file refuses meanwhile is told with
    // the line that ends the wait, as kept writes refused later are.
    if (batchLost > 0 && (m_failing || !m_pending.empty())) {
        m_dropped += batchLost;
        m_droppedReason = m_lostReason;
    }
    if (!m_pending.empty()) {
        if (m_failing)
            return;
        m_failing = true;
        m_loop.setTimer(m_timerId, kRetryMs, [this] { Retry(); });
        if (onLog)
            onLog(regwrite::FailingLog(m_reason, m_pending.size()));
        if (onStateChanged)
            onStateChanged();
        return;
    }
    if (!m_failing) {
        refusals(batchLost, wrote);
        return;
    }
    m_failing = false;
    m_loop.killTimer(m_timerId);
    // Kept writes that the file then refused for good are lost, not "补写":
    // the operator is told so instead of being told all is well.
    if (onLog && (written > 0 || m_dropped == 0))
        onLog(regwrite::RecoveredLog(written));
    if (onLog && m_dropped > 0)
        onLog(regwrite::DroppedLog(m_droppedReason, m_dropped));
    m_dropped = 0;
    if (onStateChanged)
        onStateChanged();
}

void RegistryWriter::refusals(std::size_t batchLost, bool wrote) {
    if (batchLost > 0) {
        if (m_refusing) {
            m_lostUnsaid += batchLost; // said when a write takes again
            return;
        }
        m_refusing = true;
        if (onLog)
            onLog(regwrite::DroppedLog(m_lostReason, batchLost));
        if (onStateChanged)
            onStateChanged();
        return;
    }
    if (!m_refusing || !wrote)
        return;
    m_refusing = false;
    if (onLog && m_lostUnsaid > 0)
        onLog(regwrite::DroppedLog(m_lostReason, m_lostUnsaid));
    m_lostUnsaid = 0;
    if (onStateChanged)
        onStateChanged();
}

void RegistryWriter::ApplyPending(std::vector<DeviceRecord> &rows,
                                  const std::string *onlyMac) const {
    // An open batch has written the kept ones in its transaction, where the
    // rows were read.
    if (m_batch == Batch::Open)
        return;
    m_pending.ApplyTo(rows, onlyMac);
}

} // namespace nw
