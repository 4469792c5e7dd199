/*
 * Turns the backend's raw answers into typed values, accepting a block only when its size matches
 * the record exactly.
 */
#include "gui/results/recovery/recovery_records.h"

#include <algorithm>
#include <cstring>

std::optional<RaidSetDescription> raidSetInfoRecord(const QByteArray &data) {
    if (data.size() != qsizetype(sizeof(RaidSetInfo))) return std::nullopt;
    RaidSetInfo r;
    memcpy(&r, data.constData(), sizeof r);
    RaidSetDescription d;
    d.name = QString::fromUtf8(r.name, qsizetype(strnlen(r.name, sizeof r.name)));
    d.type = r.type;
    d.blockSize = r.block_size;
    // The count comes from the data and indexes a fixed array, so it is clamped first: 12 reads
    // eight ids, -1 reads none.
    const int32_t n = std::clamp<int32_t>(r.n, 0, kRaidSetInfoMaxMembers);
    for (int32_t i = 0; i < n; i++) d.memberMediaIDs << r.media_id[i];
    return d;
}

std::optional<TreeInfo> treeInfoExactRecord(const QByteArray &data) {
    if (data.size() != qsizetype(sizeof(TreeInfo))) return std::nullopt;
    TreeInfo t;
    memcpy(&t, data.constData(), sizeof t);
    return t;
}
