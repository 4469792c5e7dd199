// The backend's readiness and marked-totals records, taken only as whole
// records, and the readiness table of the scan slots.
#pragma once

#include "engine/include/node_info.h"
#include "engine/include/scan_info.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Whole 12-byte records, in order; a trailing partial record is ignored.
std::vector<ScanReadinessInfo> readinessRecords(const QByteArray &data);
// The first 24 bytes; nothing when there are fewer.
std::optional<TreeInfo> treeInfoRecord(const QByteArray &data);

// One entry per slot; slots the backend can hold are 1 to 15, entry 0 and
// any other slot stay unprovided (never ready, no text).
class ReadinessTable {
  public:
    static constexpr int kSlots = 16;
    // True when an entry changed. Records for other slots are logged and
    // ignored.
    bool apply(const QByteArray &data);
    bool provided(int slot) const { return slot >= 1 && slot < kSlots; }
    // 0 (scan invalid) for an unprovided slot.
    int32_t readiness(int slot) const { return provided(slot) ? table_[slot].readiness : 0; }
    int32_t state(int slot) const { return provided(slot) ? table_[slot].state : 0; }
    bool isReady(int slot) const { return readiness(slot) == 1; }

  private:
    std::array<ScanReadinessInfo, kSlots> table_{};
};
