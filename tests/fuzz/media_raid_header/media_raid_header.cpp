// RAID headers from a member: every parser stays inside the view it is
// given, whatever the plist text, old header or GUID table holds.
#include "engine/media/raid/raid_header.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(kRaidViewSize)) size = size_t(kRaidViewSize);
    // A copy of exactly the input, so that a read past it is seen.
    std::vector<uint8_t> view(data, data + size);
    const int32_t length = int32_t(size);
    const int64_t view_offset = 0x2000000;
    RaidComponent m;
    memset(&m, 0, sizeof m);
    int64_t value = 0;
    rs_plist_integer(view.data(), length, "AppleRAID-ChunkSize", &value);
    if (rs_is_plist_header(view.data(), length))
        rs_parse_plist_header(&m, view.data(), length, view_offset);
    memset(&m, 0, sizeof m);
    rs_parse_old_header(&m, view.data(), length, view_offset);
    int64_t entries_offset = 0, data_start = 0;
    uint64_t own_block = 0;
    rs_gpt_backup_header(view.data(), length, view_offset, &entries_offset, &own_block);
    rs_gpt_raid_partition(view.data(), length, view_offset, own_block, &data_start);
    return 0;
}
