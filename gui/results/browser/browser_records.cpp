/*
 * Copies the backend's raw bytes into typed records after checking their length, and merges
 * readiness records into the per-slot table.
 */
#include "gui/results/browser/browser_records.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <cstring>

std::vector<ScanReadinessInfo> readinessRecords(const QByteArray &data) {
    std::vector<ScanReadinessInfo> out;
    // Integer division drops a partial tail: 30 bytes hold two 12-byte records, and the last 6 are
    // ignored.
    const size_t n = size_t(data.size()) / sizeof(ScanReadinessInfo);
    out.resize(n);
    if (n > 0) std::memcpy(out.data(), data.constData(), n * sizeof(ScanReadinessInfo));
    return out;
}

std::optional<TreeInfo> treeInfoRecord(const QByteArray &data) {
    if (size_t(data.size()) < sizeof(TreeInfo)) return std::nullopt;
    TreeInfo ti;
    std::memcpy(&ti, data.constData(), sizeof ti);
    return ti;
}

bool ReadinessTable::apply(const QByteArray &data) {
    bool changed = false;
    for (const ScanReadinessInfo &r : readinessRecords(data)) {
        // The slot is checked before it is used as an index into the table.
        if (!provided(r.scan_slot)) {
            VXLog("Ignoring readiness for scan slot %d", r.scan_slot);
            continue;
        }
        ScanReadinessInfo &e = table_[size_t(r.scan_slot)];
        // A record that repeats the stored values does not count as a change.
        if (e.state == r.state && e.readiness == r.readiness) continue;
        e.scan_slot = r.scan_slot;
        e.state = r.state;
        e.readiness = r.readiness;
        changed = true;
    }
    return changed;
}
