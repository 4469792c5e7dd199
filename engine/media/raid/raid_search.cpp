// Finding a member's RAID header: short-lived unthreaded readers stream the
// places a header can lie, one 16 KB view every 512 bytes.
#include "engine/foundation/log/log.h"
#include "engine/media/raid/raid_header.h"
#include "engine/media/raid/raid_set.h"
#include "engine/media/readahead/readahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int32_t kBlock = 512;
constexpr int64_t kEndWindow = 0xa00000;       // the last 10 MB of a member
constexpr int64_t kStartWindowBlocks = 61440;  // the first 30 MB

rs_vh_score_fn vh_score = nullptr;

RdReader *open_reader(const RaidComponent *m, int64_t first_block, int64_t end_block) {
    RdParams p{};
    p.path = m->dev;
    p.block_size = kBlock;
    p.first_block = first_block;
    p.end_block = end_block;
    p.lookahead_size = 102400;
    p.buffer_size = 0x40000;
    p.buffer_count = 8;
    p.threaded = 0;
    p.stdio = 1;
    errno = 0;
    RdReader *rd = rd_new(&p);
    if (!rd) log_printf("setup_reader: Failed to open reader for %s: %s", m->dev, strerror(errno));
    return rd;
}

void close_reader(RdReader *rd) {
    rd_close_files(rd);
    rd_free(rd);
}

// One view at the reader's position; NULL (logged) when none can be had.
const uint8_t *view_at(RdReader *rd, const char *who, const RaidComponent *m, int64_t at,
                       int32_t *length) {
    *length = 0;
    const uint8_t *v = static_cast<const uint8_t *>(rd_get(rd, kRaidViewSize, length));
    if (v && *length > 0) return v;
    const int e = rd_errno(rd);
    log_printf("%s: rd_get can't read %s at %llx: %s", who, m->dev, (unsigned long long)at,
               strerror(e ? e : EIO));
    return nullptr;
}

// A backup partition table at `at`: takes the member as a stripe member
// when its entries list a RAID partition. 0 when they do.
int take_gpt_member(RdReader *rd, RaidComponent *m, int64_t at, int64_t entries_at,
                    uint64_t own_block) {
    if (rd_seek(rd, entries_at) != 0) return -1;
    int32_t n = 0;
    const uint8_t *entries = view_at(rd, "rs_search_info_end", m, entries_at, &n);
    int64_t data_start = 0;
    if (!entries || rs_gpt_raid_partition(entries, n, at, own_block, &data_start) != 0) return -1;
    m->kind = RAID_STRIPE;
    m->chunk_size = kRaidDefaultChunk;
    m->data_start = data_start;
    // The first member of a striped HFS+ volume holds its volume header.
    uint8_t block[kBlock];
    int16_t points = 0;
    if (vh_score && rd_seek_direct(rd, data_start + 1024) == 0 &&
        rd_read_direct(rd, block, kBlock) == kBlock)
        points = int16_t(vh_score(block) & 0xffff);
    m->index = points < 1 ? 1 : 0;
    return 0;
}

}  // namespace

void rs_set_vh_score_hook(rs_vh_score_fn fn) {
    vh_score = fn;
}

rs_vh_score_fn rs_vh_score_hook() {
    return vh_score;
}

int rs_search_info_end(RaidComponent *m) {
    if (!m || m->size <= 0) return -1;
    const int64_t end = m->size / kBlock * kBlock;
    int64_t start = std::max<int64_t>(std::max<int64_t>(m->offset, 0), end - kEndWindow);
    start -= start % kBlock;
    if (start >= end) return -1;
    RdReader *rd = open_reader(m, start / kBlock, end / kBlock);
    if (!rd) return -1;
    int result = -1;
    for (int64_t at = start; at < end; at += kBlock) {
        int32_t n = 0;
        const uint8_t *v = view_at(rd, "rs_search_info_end", m, at, &n);
        if (!v) break;
        if (rs_is_plist_header(v, n)) {
            result = rs_parse_plist_header(m, v, n, at);
            break;
        }
        int64_t entries_at = 0;
        uint64_t own_block = 0;
        if (rs_gpt_backup_header(v, n, at, &entries_at, &own_block) == 0) {
            if (take_gpt_member(rd, m, at, entries_at, own_block) == 0) {
                result = 0;
                break;
            }
            if (rd_seek(rd, at + kBlock) != 0) break;
            continue;
        }
        rd_advance(rd, kBlock);
    }
    close_reader(rd);
    return result;
}

int rs_search_info_start(RaidComponent *m) {
    if (!m) return -1;
    int64_t end_block = kStartWindowBlocks;
    if (m->size > 0) end_block = std::min<int64_t>(end_block, m->size / kBlock);
    if (end_block <= 0) return -1;
    RdReader *rd = open_reader(m, 0, end_block);
    if (!rd) return -1;
    int result = -1;
    for (int64_t at = 0; at < end_block * kBlock; at += kBlock) {
        int32_t n = 0;
        const uint8_t *v = view_at(rd, "rs_search_info_start", m, at, &n);
        if (!v) break;
        if (rs_parse_old_header(m, v, n, at) == 0) {
            result = 0;
            break;
        }
        rd_advance(rd, kBlock);
    }
    close_reader(rd);
    return result;
}
