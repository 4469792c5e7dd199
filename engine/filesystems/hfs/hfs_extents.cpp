// Fork offsets through extent lists, further extents from the
// extents-overflow tree, and the allocation bitmap copied to "alloc".
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <cstring>
#include <vector>

namespace {

// Maps positions inside a fork to positions on the device and uses that to copy a volume's
// allocation bitmap into "alloc". Each of the two make_alloc functions finds a volume header,
// scores it, stores block size and start in fs, reports the sector range and then writes the
// bitmap. The HFS+ one collects the bitmap's extents in a list, which get_hfsp_ovf_extents can
// extend by walking the leaves of the overflow tree. That walk adds fs->hfsp_start to its read
// positions, so the start has to be stored before it runs.
bool power_of_two(uint64_t v) {
    return v && !(v & (v - 1));
}

// The first NCC volume of the type, or -1.
int64_t first_ncc(const FileSystemHfs *fs, int32_t type) {
    // The first -1 position ends the list, and the loop stops after eight slots even if
    // ncc_n_volumes is larger.
    for (int i = 0; i < fs->ncc_n_volumes && i < 8; ++i) {
        if (fs->ncc_vh_pos[i] == -1) break;
        if (fs->ncc_vol_type[i] == type) return fs->ncc_vh_pos[i];
    }
    return -1;
}

}  // namespace

// Adds up extent counts until the fork block lies below the sum, then shifts offset by the gap
// between device and fork blocks. With 4096-byte blocks and extents (100,2) and (500,3), offset
// 12288 is fork block 3; the sum reaches 5, so the result is 12288 + 4096 * (500 + 3 - 5) =
// 2052096, the start of block 501. The result is relative to the base the extents count from.
int64_t hfs_extent_offset(int64_t offset, int64_t block_size, const void *extents, int n,
                          int big_endian) {
    if (n <= 0 || !extents || block_size <= 0 || offset < 0) return -1;
    const uint64_t b64 = uint64_t(offset) / uint64_t(block_size);
    if (b64 > UINT32_MAX) return -1;
    const uint32_t b = uint32_t(b64);
    const uint8_t *p = static_cast<const uint8_t *>(extents);
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i, p += 8) {
        uint32_t start, count;
        if (big_endian) {
            start = be32(p);
            count = be32(p + 4);
        } else {
            memcpy(&start, p, 4);
            memcpy(&count, p + 4, 4);
        }
        // A zero start or count ends the list, so an offset beyond the mapped blocks gives -1.
        if (start == 0 || count == 0) return -1;
        sum += count;
        if (b < sum) return offset + block_size * (int64_t(start) + int64_t(count) - int64_t(sum));
    }
    return -1;
}

// Appends the data-fork extents of file_id to list in leaf order. Returns 0 when the leaf chain
// ends or the tree is empty, and -1 on failure; extents appended before a failure stay in the
// list.
int get_hfsp_ovf_extents(FileSystemHfs *fs, const uint8_t *header, MemBuf *list, uint32_t file_id) {
    const int64_t bs = be32(header + 40);
    if (!power_of_two(uint64_t(bs))) return -1;
    const uint8_t *xt = header + 208;  // the extents file's eight extents
    std::vector<uint8_t> node(kHfsMaxNode);
    if (hfs_read_some(fs, node.data(), kHfsMaxNode, int64_t(be32(xt)) * bs + fs->hfsp_start) < 512)
        return -1;
    // The scorer may retune the node size for the leaf readers; keep it.
    const int32_t saved = fs->nodesize;
    const uint32_t score = hfs_btree_header_score(fs, node.data(), node.size());
    fs->nodesize = saved;
    const uint32_t ns = be16(node.data() + 32);
    if (hfs_points(score) <= 0 || ns < 512 || ns > uint32_t(kHfsMaxNode) || !power_of_two(ns))
        return -1;
    if (be32(node.data() + 20) == 0 || be32(node.data() + 24) == 0) return 0;
    uint32_t n = be32(node.data() + 24);
    for (int count = 0;; ++count) {
        if (count >= kHfsLoopLimit) {
            log_printf("%s: loop protection n=%d", "get_hfsp_ovf_extents", count);
            return -1;
        }
        // Node numbers count from the start of the extents file, so each is mapped through that
        // file's own eight extents before the volume start is added.
        const int64_t at = hfs_extent_offset(int64_t(n) * ns, bs, xt, 8, 1);
        if (at < 0) return -1;
        if (hfs_read_at(fs, node.data(), int32_t(ns), at + fs->hfsp_start) != 0) return -1;
        const uint8_t *b = node.data();
        if (b[8] != 0xFF) return -1;
        const uint32_t records = be16(b + 10);
        // The 16 bytes are the 14-byte node descriptor and the two-byte free-space offset that
        // follows the record offsets.
        if (2 * size_t(records) + 16 > ns) return -1;
        const size_t table = ns - 2 * size_t(records);
        for (uint32_t j = 0; j < records; ++j) {
            // Record offsets run backwards from the node's end: in a 4096-byte node, record 0 has
            // its offset at byte 4094 and record 1 at 4092.
            const size_t o = be16(b + ns - 2 - 2 * j);
            // Key (12 bytes) and eight extents before the offset table.
            if (o < 14 || o + 12 + 64 > table) continue;
            if (be16(b + o) != 10 || b[o + 2] != 0 || be32(b + o + 4) != file_id) continue;
            for (int i = 0; i < 8; ++i) {
                const HfsExtent e{be32(b + o + 12 + 8 * i), be32(b + o + 16 + 8 * i)};
                if (!e.count) break;
                if (!membuf_append(list, &e, 1)) return -1;
            }
        }
        // The first four bytes link to the next leaf. Damaged links can form a cycle, which the
        // count limit above ends.
        n = be32(b);
        if (n == 0) return 0;
    }
}

int hfss_make_alloc_file(FileSystemHfs *fs, int32_t *block_size, int64_t *start_sector,
                         int64_t *end_sector) {
    log_push_prefix("HFSALLOC");
    struct Pop {
        ~Pop() { log_pop_prefix(); }
    } pop;
    if (fs->fs.debug) log_printf("hfss_make_alloc_file: dev=%s", media_describe(fs->fs.media));
    hfs_clear_run_state(fs);
    if (hfs_ncc(fs) != 0) {
        log_printf("Problems with file system, alloc file not trustworthy");
        return add_error(415), -1;
    }
    const int64_t pos = first_ncc(fs, 0);
    if (pos < 0) {
        add_error(416);
        log_printf("Can't find HFS volume header");
        return -1;
    }
    uint8_t mdb[512];
    if (!media_retain_fp(fs->fs.media)) return add_error(417), -1;
    struct Release {
        Media *m;
        ~Release() { media_release_fp(m); }
    } release{fs->fs.media};
    if (hfs_read_at(fs, mdb, 162, pos) != 0) return add_error(418), -1;
    const uint32_t score = hfs_mdb_full_score(fs, mdb, pos, -2);
    const uint32_t bs = be32(mdb + 20);
    if (hfs_points(score) <= 0 || bs == 0 || bs % 512) return add_error(419), -1;
    fs->hfs_block_size = int32_t(bs);
    // The header lies 1024 bytes into the volume, and the field at 28 counts 512-byte sectors from
    // the volume start to the first allocation block. With pos 1024 and 16 sectors, start is 8192.
    int64_t start = pos + int64_t(be16(mdb + 28)) * 512 - 1024;
    if (start < 0) start = 0;
    fs->hfs_start = start;
    const uint32_t blocks = be16(mdb + 18);
    *block_size = int32_t(bs);
    *start_sector = start / 512;
    *end_sector = *start_sector + int64_t(blocks) * bs / 512;
    if (fs->fs.abl_table)
        abl_add_hfsp_size_offset(fs->fs.abl_table, "HFSS VH via NCC", int32_t(score), bs, start);
    File *out = tf_open(fs->fs.folder, "alloc", "wb", FILE_TYPE_STDIO);
    if (!out) return add_error(421), -1;
    const int64_t from = pos - 1024 + int64_t(be16(mdb + 14)) * 512;
    // One bitmap sector covers 4096 blocks, so 10000 blocks give 2 + 1 = 3 sectors.
    const uint32_t sectors = (blocks >> 12) + 1;
    uint8_t sector[512];
    for (uint32_t i = 0; i < sectors; ++i) {
        // From here on a read or write failure is recorded and ends the copy, while the return
        // value stays 0.
        if (hfs_read_at(fs, sector, 512, from + int64_t(i) * 512) != 0) {
            add_error(420);
            break;
        }
        if (file_write_full(out, sector, 512) != 0) {
            add_error(421);
            break;
        }
    }
    if (file_close_status(out) != 0) add_error(421);
    file_free(&out);
    return 0;
}

int hfsp_make_alloc_file(FileSystemHfs *fs, int32_t *block_size, int64_t *start_sector,
                         int64_t *end_sector) {
    log_push_prefix("ALLOC");
    struct Pop {
        ~Pop() { log_pop_prefix(); }
    } pop;
    if (fs->fs.debug) log_printf("hfsp_make_alloc_file: dev=%s", media_describe(fs->fs.media));
    hfs_clear_run_state(fs);
    const bool ncc = hfs_ncc(fs) == 0;
    int64_t pos = ncc ? first_ncc(fs, 1) : -1;
    bool alternate = false;
    if (pos < 0) {
        // As the Quick Scan does: the header search, an alternate header too.
        HfsHeaderCandidate vh{}, best{};
        bool best_alt = false;
        if (hfs_search_headers(fs, &vh, &best, &best_alt)) {
            pos = vh.pos;
            alternate = fs->alternate != 0;
            log_printf("Using %s volume header at %llx", alternate ? "alternate" : "moved",
                       (unsigned long long)pos);
        } else if (!ncc) {
            log_printf("Problems with file system, alloc file not trustworthy");
            return add_error(389), -1;
        }
    }
    if (pos < 0) {
        add_error(390);
        log_printf("Can't find HFS+ volume header");
        return -1;
    }
    MemBuf *list = membuf_new();
    if (!list) return add_error(313), -1;
    // Frees the list on each return below. retained stays false until media_retain_fp succeeds, so
    // a failed retain is not followed by a release.
    struct Free {
        MemBuf **l;
        Media *m;
        bool retained;
        ~Free() {
            membuf_destroy(l);
            if (retained) media_release_fp(m);
        }
    } guard{&list, fs->fs.media, false};
    list->element_size = sizeof(HfsExtent);
    if (!media_retain_fp(fs->fs.media)) return add_error(358), -1;
    guard.retained = true;
    uint8_t vh[512];
    if (hfs_read_at(fs, vh, sizeof vh, pos) != 0) return add_error(359), -1;
    const uint32_t score = hfsp_vh_full_score(fs, vh, pos, -2);
    const uint32_t bs = be32(vh + 40);
    if (hfs_points(score) <= 0 || !power_of_two(bs)) return add_error(360), -1;
    fs->hfsp_block_size = int32_t(bs);
    const int64_t volume_bytes = int64_t(be32(vh + 44)) * bs;
    if (alternate && pos + 1024 < volume_bytes) return add_error(360), -1;
    // The alternate header sits 1024 bytes before the volume's end, so the start is found by going
    // back the whole volume size. With 1000 blocks of 4096 bytes and the alternate at 5143552,
    // start is 5143552 + 1024 - 4096000 = 1048576. The check above rejects a size that would make
    // it negative.
    const int64_t start = alternate ? pos + 1024 - volume_bytes : pos < 1024 ? 0 : pos - 1024;
    fs->hfsp_start = start;
    // A volume found by the header search has not had its journal looked for.
    int64_t info_pos = 0, journal_pos = 0;
    if (fs->journal_pos == 0 && hfsp_journal_of(fs, vh, start, &info_pos, &journal_pos)) {
        fs->journal_info_pos = info_pos;
        fs->journal_pos = journal_pos;
    }
    *block_size = int32_t(bs);
    *start_sector = start / 512;
    *end_sector = *start_sector + int64_t(be32(vh + 44)) * bs / 512;
    if (fs->fs.abl_table)
        abl_add_hfsp_size_offset(fs->fs.abl_table, "HFSP VH via NCC", int32_t(score), bs, start);
    if (membuf_reserve(list, 8 * sizeof(HfsExtent)) != 0) return add_error(393), -1;
    int used = 0;
    for (int i = 0; i < 8; ++i) {
        const HfsExtent e{be32(vh + 128 + 8 * i), be32(vh + 132 + 8 * i)};
        if (!e.count) break;
        if (!membuf_append(list, &e, 1)) return add_error(393), -1;
        ++used;
    }
    // Eight used extents mean the bitmap, file id 6, may continue in the overflow tree. The result
    // is not checked: if the list stays too short, the copy loop runs out of extents and records
    // 362.
    if (used == 8) get_hfsp_ovf_extents(fs, vh, list, 6);
    std::vector<uint8_t> block;
    try {
        block.resize(bs);
    } catch (...) {
        log_printf("%s: Can't allocation %d bytes\n", "hfsp_make_alloc_file", int(bs));
        return -10;
    }
    File *out = tf_open(fs->fs.folder, "alloc", "wb", FILE_TYPE_STDIO);
    if (!out) return add_error(365), -1;
    const uint32_t total = be32(vh + 124);
    const HfsExtent *e = reinterpret_cast<const HfsExtent *>(list->data);
    int k = 0;
    uint64_t summed = e && list->count ? e[0].count : 0;
    for (uint32_t j = 0; j < total; ++j) {
        // summed is the fork block just past extent k. With extents (10,2) and (50,3), j = 2 moves
        // on to the second one, summed becomes 5, and the block read is 2 + 50 + 3 - 5 = 50.
        while (k < list->count && j >= summed) {
            ++k;
            if (k < list->count) summed += e[k].count;
        }
        if (k >= list->count) {
            add_error(362);
            break;
        }
        const int64_t at =
            (int64_t(j) + e[k].start + e[k].count - int64_t(summed)) * int64_t(bs) + start;
        const int32_t got = hfs_read_some(fs, block.data(), int32_t(bs), at);
        if (got < 0) {
            add_error(363);
            break;
        }
        if (got != int32_t(bs)) {
            add_error(364);
            break;
        }
        if (file_write_full(out, block.data(), int32_t(bs)) != 0) {
            add_error(365);
            break;
        }
    }
    if (file_close_status(out) != 0) add_error(365);
    file_free(&out);
    return 0;
}
