#include "registry/PendingWrites.h"

#include "platform/Text.h"

#include "registry/DbConnection.h"
#include "registry/Statements.h"

#include <sqlite3.h>

#include <string_view>

namespace nw {

namespace {

// The registry's text readers trim both ends.
std::string trimmed(std::string_view s) {
    return std::string(TrimBlanks(s));
}

} // namespace

bool WriteMayPass(int engineCode) {
    switch (engineCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

bool FileRefusesWrites(int engineCode) {
    switch (engineCode & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

PendingWrite PendingWrite::Report(const DeviceRecord &r, bool insertIfMissing) {
    PendingWrite w;
    w.kind = Kind::Report;
    w.mac = r.strIEEEAddr;
    w.netAddr = r.strNetAddr;
    w.onlineFlag = r.nOnlineFlag;
    w.nodeType = r.nNodeType;
    w.insertIfMissing = insertIfMissing;
    return w;
}

PendingWrite PendingWrite::Insert(std::string mac, std::string name, std::string netAddr,
                                  std::string group) {
    PendingWrite w;
    w.kind = Kind::Insert;
    w.mac = std::move(mac);
    w.name = std::move(name);
    w.netAddr = std::move(netAddr);
    w.group = std::move(group);
    return w;
}

PendingWrite PendingWrite::Update(std::string name, std::string netAddr, std::string group,
                                  std::string mac) {
    PendingWrite w = Insert(std::move(mac), std::move(name), std::move(netAddr), std::move(group));
    w.kind = Kind::Update;
    return w;
}

PendingWrite PendingWrite::Delete(std::string mac) {
    PendingWrite w;
    w.kind = Kind::Delete;
    w.mac = std::move(mac);
    return w;
}

PendingWrite PendingWrite::AllOffline() {
    PendingWrite w;
    w.kind = Kind::MarkAllOffline;
    return w;
}

void PendingWrites::Add(PendingWrite w) {
    using Kind = PendingWrite::Kind;
    if (w.kind == Kind::MarkAllOffline) {
        // What it would do to the rows the entries write, done to the entries:
        // then it can run before all of them.
        for (PendingWrite &e : m_entries)
            if (e.kind == Kind::Report && e.onlineFlag > -1)
                e.onlineFlag = -1;
        m_allOffline = true;
        return;
    }
    if (w.kind == Kind::Report) {
        const auto it = m_ofMac.find(trimmed(w.mac));
        if (it != m_ofMac.end() && !it->second.empty()) {
            PendingWrite &last = m_entries[it->second.back()];
            if (last.kind == Kind::Report && last.mac == w.mac) {
                // The latest state of the device, where its first change stood.
                last.netAddr = std::move(w.netAddr);
                last.onlineFlag = w.onlineFlag;
                last.nodeType = w.nodeType;
                last.insertIfMissing = last.insertIfMissing || w.insertIfMissing;
                return;
            }
        }
    }
    m_ofMac[trimmed(w.mac)].push_back(m_entries.size());
    m_entries.push_back(std::move(w));
}

void PendingWrites::Append(const PendingWrites &later) {
    if (later.m_allOffline)
        Add(PendingWrite::AllOffline());
    for (const PendingWrite &w : later.m_entries)
        Add(w);
}

void PendingWrites::Clear() {
    m_entries.clear();
    m_ofMac.clear();
    m_allOffline = false;
}

void PendingWrites::rebuildIndex() {
    m_ofMac.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_ofMac[trimmed(m_entries[i].mac)].push_back(i);
}

long PendingWrites::Write(CDbConnection &db, const PendingWrite &w) {
    using Kind = PendingWrite::Kind;
    switch (w.kind) {
    case Kind::Report: {
        if (!w.insertIfMissing)
            return sql::UpdateReported(db, w.netAddr, w.nodeType, w.onlineFlag, w.mac);
        return sql::UpsertReported(db, w.mac, w.netAddr, w.onlineFlag, w.nodeType);
    }
    case Kind::Insert:
        return sql::InsertDevice(db, w.mac, w.name, w.netAddr, w.group);
    case Kind::Update:
        return sql::UpdateDevice(db, w.name, w.netAddr, w.group, w.mac);
    case Kind::Delete:
        return sql::DeleteDevice(db, w.mac);
    case Kind::MarkAllOffline:
        return sql::MarkAllOffline(db);
    }
    return -1;
}

PendingWrites::Outcome PendingWrites::WriteTo(CDbConnection &db) {
    Outcome out;
    const auto failed = [&db, &out]() {
        if (WriteMayPass(db.LastErrorCode())) {
            out.ok = false;
            out.code = db.LastErrorCode();
            out.reason = db.LastError();
            return true;
        }
        ++out.dropped;
        out.droppedReason = db.LastError();
        return false;
    };
    if (m_allOffline && sql::MarkAllOffline(db) < 0) {
        if (failed())
            return out;
        m_allOffline = false;
    }
    // The written ones stay until the caller's commit has them in the file.
    std::vector<bool> drop(m_entries.size(), false);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (Write(db, m_entries[i]) >= 0)
            continue;
        if (failed())
            break;
        drop[i] = true; // failed for good: dropped, as a write made at once would be
    }
    if (out.dropped > 0) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (!drop[i]) {
                if (kept != i)
                    m_entries[kept] = std::move(m_entries[i]);
                ++kept;
            }
        m_entries.resize(kept);
        rebuildIndex();
    }
    return out;
}

void PendingWrites::ApplyTo(std::vector<DeviceRecord> &rows, const std::string *onlyMac) const {
    if (empty())
        return;
    using Kind = PendingWrite::Kind;
    if (m_allOffline)
        for (DeviceRecord &r : rows)
            if (r.nOnlineFlag > -1)
                r.nOnlineFlag = -1;
    if (m_entries.empty())
        return;
    std::unordered_map<std::string, std::vector<std::size_t>> byMac;
    byMac.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        byMac[rows[i].strIEEEAddr].push_back(i);
    std::vector<bool> gone(rows.size(), false);
    const auto add = [&](DeviceRecord r) {
        byMac[r.strIEEEAddr].push_back(rows.size());
        rows.push_back(std::move(r));
        gone.push_back(false);
    };
    static const std::vector<std::size_t> kNone;
    const std::vector<std::size_t> *ofMac = nullptr;
    if (onlyMac) {
        const auto at = m_ofMac.find(*onlyMac);
        ofMac = at == m_ofMac.end() ? &kNone : &at->second;
    }
    const std::size_t count = ofMac ? ofMac->size() : m_entries.size();
    for (std::size_t k = 0; k < count; ++k) {
        const PendingWrite &w = m_entries[ofMac ? (*ofMac)[k] : k];
        const std::string mac = trimmed(w.mac);
        auto it = byMac.find(mac);
        const bool found = it != byMac.end() && !it->second.empty();
        switch (w.kind) {
        case Kind::Report:
            if (found) {
                for (std::size_t i : it->second) {
                    rows[i].strNetAddr = trimmed(w.netAddr);
                    rows[i].nNodeType = w.nodeType;
                    rows[i].nOnlineFlag = w.onlineFlag;
                }
            } else if (w.insertIfMissing) {
                add(DeviceRecord{w.nodeType, kUnknown, kUnknown, trimmed(w.netAddr), mac,
                                 w.onlineFlag});
            }
            break;
        case Kind::Insert:
            // The MAC is the table's key: a second row of it is refused.
            if (!found)
                add(DeviceRecord{-1, trimmed(w.name), trimmed(w.group), trimmed(w.netAddr), mac,
                                 -1});
            break;
        case Kind::Update:
            if (found)
                for (std::size_t i : it->second) {
                    rows[i].strDeviceName = trimmed(w.name);
                    rows[i].strNetAddr = trimmed(w.netAddr);
                    rows[i].strGroupName = trimmed(w.group);
                }
            break;
        case Kind::Delete:
            if (found) {
                for (std::size_t i : it->second)
                    gone[i] = true;
                it->second.clear();
            }
            break;
        case Kind::MarkAllOffline:
            break;
        }
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!gone[i]) {
            if (out != i)
                rows[out] = std::move(rows[i]);
            ++out;
        }
    rows.resize(out);
}

} // namespace nw
