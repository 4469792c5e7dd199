// The backend's records a recovery reads: the description of a RAID set
// (172 bytes) and a tree's totals (24 bytes), taken only as whole records.
#pragma once

#include "engine/include/node_info.h"
#include "engine/include/raid_set_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct RaidSetDescription {
    QString name;
    int32_t type = 0;
    int32_t blockSize = 0;
    QList<int32_t> memberMediaIDs;  // in set order, at most 8
};

// Nothing unless data is exactly one record; the name is read up to its
// NUL or the field's end, the member count is clamped to 0..8.
std::optional<RaidSetDescription> raidSetInfoRecord(const QByteArray &data);
// Nothing unless data is exactly one record (an empty answer is none).
std::optional<TreeInfo> treeInfoExactRecord(const QByteArray &data);
