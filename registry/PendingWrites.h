#pragma once
// Device changes the registry file could not take when they were made (the
// file locked by another program, the disk full), kept to be written when it
// can take them again. A status report keeps only the latest state of its
// device: a sweep of the whole network while the file is locked holds one
// entry per MAC, not one per report. Entries are written oldest first; the
// rows a reload would read are the file's rows with the entries applied
// (ApplyTo), so the device list can show what will be written.
//
// "Every device offline" (leaving the management state, closing) is not an
// entry of its own place in the order: it is folded into the flags of the
// entries kept before it and then runs first, so it never lands on a report
// that came after it.
//
// Thread rules: loop thread only (as the connection).

#include "registry/DeviceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nw {

class CDbConnection;

// Whether a write that failed with this engine result code may succeed when
// tried again: the file busy or locked, the disk full, an I/O error, memory
// short. A file that is gone, not a database, read-only or damaged, or a
// statement the table refuses, stays failed.
bool WriteMayPass(int engineCode);
// Whether a write that failed with this code was refused by the file itself
// (opened read-only, replaced while open, its journal impossible to make,
// not a database or damaged) rather than by the statement (a key already
// taken): every write to it will fail alike, and each is a change lost.
bool FileRefusesWrites(int engineCode);

struct PendingWrite {
    enum class Kind : std::uint8_t {
        Report,         // statement 9, or 10 when insertIfMissing
        Insert,         // statement 6 (the device editor)
        Update,         // statement 7 (the device editor)
        Delete,         // statement 8
        MarkAllOffline, // statement 11
    };
    Kind kind = Kind::Report;
    std::string mac;
    std::string netAddr;
    std::string name;  // Insert, Update
    std::string group; // Insert, Update
    std::int32_t onlineFlag = -1;
    std::int32_t nodeType = -1;
    bool insertIfMissing = false; // Report: the device was not listed

    static PendingWrite Report(const DeviceRecord &r, bool insertIfMissing);
    static PendingWrite Insert(std::string mac, std::string name, std::string netAddr,
                               std::string group);
    static PendingWrite Update(std::string name, std::string netAddr, std::string group,
                               std::string mac);
    static PendingWrite Delete(std::string mac);
    static PendingWrite AllOffline();
};

class PendingWrites {
public:
    void Add(PendingWrite w);
    // `later` kept after everything here, as if each of its writes were added in turn.
    void Append(const PendingWrites &later);

    // Device changes waiting: every entry, and "every device offline" as one.
    std::size_t size() const { return m_entries.size() + (m_allOffline ? 1 : 0); }
    bool empty() const { return m_entries.empty() && !m_allOffline; }
    bool allOffline() const { return m_allOffline; }
    const std::vector<PendingWrite> &entries() const { return m_entries; }
    void Clear();

    struct Outcome {
        bool ok = true; // every write ran, or failed for good and was dropped
        std::size_t dropped = 0;
        std::string droppedReason; // why the last of them was refused
        int code = 0; // the write that may pass: its engine code and text
        std::string reason;
    };
    // Runs the writes oldest first on `db` (the caller holds the transaction).
    // A write that fails for good is dropped; the first that fails for a
    // cause that may pass stops the run with ok false, and the caller rolls
    // back and keeps the rest.
    Outcome WriteTo(CDbConnection &db);
    // One write as its statement runs it: rows written, -1 on failure.
    static long Write(CDbConnection &db, const PendingWrite &w);

    // The rows as a reload reads them once the writes are in the file:
    // `rows` holds the file's rows in table order; new devices come last, in
    // the order they were added. With `onlyMac`, `rows` are the file's rows
    // of that MAC and only its writes apply.
    void ApplyTo(std::vector<DeviceRecord> &rows, const std::string *onlyMac = nullptr) const;

private:
    void rebuildIndex();

    std::vector<PendingWrite> m_entries;
    // The entries of each MAC as the registry's readers show it (trimmed),
    // in order: a report merges into the last when that is a report of the
    // same key, and a reader of one device's rows applies only these.
    std::unordered_map<std::string, std::vector<std::size_t>> m_ofMac;
    bool m_allOffline = false;
};

} // namespace nw
