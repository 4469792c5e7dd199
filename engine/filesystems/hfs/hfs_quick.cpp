// The quick scan: find the volume, walk every catalog node into the
// catalog, copy the extents-overflow records, the attributes and the
// journal, then hand the catalog to the finishing pass.
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kQuickScanScore = 6553700;  // 100 of 100

// Zero needs its own test, because 0 & (0 - 1) is 0 too. For 4096, 4096 & 4095 is 0 and it passes;
// for 6144, 6144 & 6143 leaves 4096 and it fails.
bool power_of_two(uint64_t v) {
    return v && !(v & (v - 1));
}

// hfs_rqs_scan sets this flag around its call of hfs_quick_scan. While it is set, the run skips
// hfs_cat_mode(fs, 1), the volume's directory entry, the attribute tree and fs_post_process.
bool in_deep_scan(const FileSystemHfs *fs) {
    return fs->fs.cat_flags & CAT_FLAG_QUICK_PASS;
}

// Header node of a tree at pos: its node size (a power of two from 512 to
// 32768), first leaf and total nodes, or false.
struct TreeHead {
    uint32_t node_size, first_leaf, leaf_records, total_nodes;
};
// The node buffer must hold kHfsMaxNode bytes, since the real node size is known only after this
// read. A shorter read is accepted from 512 bytes on, so a tree close to the end of the medium can
// still be recognised; the fields taken lie in the first 40 bytes.
bool read_tree_head(FileSystemHfs *fs, int64_t pos, std::vector<uint8_t> &node, TreeHead *out) {
    if (hfs_read_some(fs, node.data(), kHfsMaxNode, pos) < 512) return false;
    // The node size in fs is put back after the scoring, so that probing a header does not disturb
    // the value the leaf parsers work from.
    const int32_t saved = fs->nodesize;
    const uint32_t score = hfs_btree_header_score(fs, node.data(), size_t(kHfsMaxNode));
    fs->nodesize = saved;
    const uint32_t ns = be16(node.data() + 32);
    // Callers size buffers and compute node positions with this value, so a zero, odd or oversized
    // one has to stop here.
    if (hfs_points(score) <= 0 || ns < 512 || ns > uint32_t(kHfsMaxNode) || !power_of_two(ns))
        return false;
    *out = {ns, be32(node.data() + 24), be32(node.data() + 20), be32(node.data() + 36)};
    return true;
}

// The volume header at pos and the header node of the tree whose fork's
// first extent lies at extents_at in it; false when either is unusable.
bool fork_tree_head(FileSystemHfs *fs, int64_t pos, int extents_at, uint8_t *vh, int64_t *bs,
                    std::vector<uint8_t> &head, TreeHead *t) {
    // The block size is the big-endian word at 40 of the volume header. Node 0 of a tree is its
    // header node and lies at the very start of the fork, so the first extent alone is enough to
    // find it: start block 10 with 4096-byte blocks gives 40960 past hfsp_start.
    if (hfs_read_at(fs, vh, 512, pos) != 0) return false;
    *bs = be32(vh + 40);
    // This also rejects a block size of 0, which would place any tree at the volume start and
    // break later divisions.
    if (!power_of_two(uint64_t(*bs))) return false;
    head.resize(kHfsMaxNode);
    return read_tree_head(fs, int64_t(be32(vh + extents_at)) * *bs + fs->hfsp_start, head, t);
}

// HFS maps a fork offset through its three extents (a start of 0 is a real
// block there).
int64_t hfss_map(int64_t offset, int64_t bs, const HfsExtent *e, int n) {
    // Returns a position relative to the start of the allocation blocks, or -1 past the last
    // extent. With 4096-byte blocks and extents {10, 2} and {50, 3}, offset 12288 is fork block 3;
    // sum reaches 5 at the second extent, so the result is 12288 + 4096 * (50 + 3 - 5) = 208896,
    // which is block 51.
    if (bs <= 0 || offset < 0) return -1;
    const uint64_t b = uint64_t(offset) / uint64_t(bs);
    uint64_t sum = 0;
    for (int i = 0; i < n && e[i].count; ++i) {
        sum += e[i].count;
        if (b < sum) return offset + bs * (int64_t(e[i].start) + e[i].count - int64_t(sum));
    }
    return -1;
}

// Follows a leaf chain from first: map(node number) gives a medium
// position or -1; parse gets each leaf. Stops at fLink 0, a node that is no
// leaf, a miss or after the loop limit (logged with what).
template <typename Map, typename Parse>
void follow_leaves(FileSystemHfs *fs, const char *what, uint32_t first, uint32_t ns, Map map,
                   Parse parse) {
    // One buffer serves the whole chain and is overwritten by the next read, so parse must be done
    // with the node when it returns.
    std::vector<uint8_t> node(ns);
    uint32_t n = first;
    for (int count = 0; n != 0; ++count) {
        // A damaged forward link can lead back to a leaf already seen; without this limit such a
        // chain would never end.
        if (count >= kHfsLoopLimit) {
            log_printf("%s: loop protection n=%d", what, count);
            return;
        }
        const int64_t at = map(n);
        if (at < 0 || hfs_read_at(fs, node.data(), int32_t(ns), at) != 0) return;
        // The kind byte is signed on disk, and 0xFF is -1, a leaf. An index, header or map node
        // here means the chain has gone astray.
        if (node[8] != 0xFF) return;
        // The leaf parsers take the node length from fs->nodesize, not from their length argument
        // alone, so it has to be set before the call.
        fs->nodesize = int32_t(ns);
        parse(node.data());
        // The forward link is the first word of the node descriptor. What parse returned is not
        // looked at, so one unusable leaf does not end the walk.
        n = be32(node.data());
    }
}

// The extents-overflow file has no overflow records of its own, so the eight extents in the volume
// header, from byte 208, map it completely.
void hfsp_copy_ext_ovf(FileSystemHfs *fs, int64_t pos) {
    uint8_t vh[512];
    int64_t bs = 0;
    std::vector<uint8_t> head;
    TreeHead t{};
    if (!fork_tree_head(fs, pos, 208, vh, &bs, head, &t)) return;
    // First leaf 0 would be the header node itself, so an empty tree ends here.
    if (!t.leaf_records || !t.first_leaf) return;
    follow_leaves(
        fs, "hfsp_copy_ext_ovf", t.first_leaf, t.node_size,
        [&](uint32_t n) {
            // The extents go in as raw big-endian bytes with a last argument of 1, while
            // hfsp_quick_attr_scan passes decoded ones with 0. The product is formed in 64 bits
            // because a node number times the node size can exceed 32.
            const int64_t at = hfs_extent_offset(int64_t(n) * t.node_size, bs, vh + 208, 8, 1);
            // A miss must stay negative: with the volume start added, -1 would look like a real
            // position to follow_leaves.
            return at < 0 ? at : at + fs->hfsp_start;
        },
        [&](const uint8_t *node) { hfsp_parse_ext_leaf(fs, node, t.node_size); });
}

// Here pos is the position of the master directory block. Its block size is at 20 and the three
// extents of the extents-overflow file are at 134, as pairs of 16-bit start and count.
void hfss_copy_ext_ovf(FileSystemHfs *fs, int64_t pos) {
    uint8_t mdb[162];
    if (hfs_read_at(fs, mdb, sizeof mdb, pos) != 0) return;
    const int64_t bs = be32(mdb + 20);
    // HFS allocation blocks are whole multiples of 512 bytes but need not be a power of two, so
    // the test differs from the HFS+ one.
    if (bs <= 0 || bs % 512) return;
    HfsExtent e[3];
    for (int i = 0; i < 3; ++i) e[i] = {be16(mdb + 134 + 4 * i), be16(mdb + 136 + 4 * i)};
    std::vector<uint8_t> head(kHfsMaxNode);
    TreeHead t{};
    if (!read_tree_head(fs, int64_t(e[0].start) * bs + fs->hfs_start, head, &t)) return;
    if (!t.leaf_records || !t.first_leaf) return;
    follow_leaves(
        fs, "hfs_copy_ext_ovf", t.first_leaf, t.node_size,
        [&](uint32_t n) {
            const int64_t at = hfss_map(int64_t(n) * t.node_size, bs, e, 3);
            return at < 0 ? at : at + fs->hfs_start;
        },
        [&](const uint8_t *node) { hfss_parse_ext_leaf(fs, node, t.node_size); });
}

// Sets the maximum that the node loop's progress counts towards, so it has to run after the node
// count is clamped. In the deep scan's pass the phase counter is also reset to a single phase.
void walk_status(FileSystemHfs *fs, uint32_t nodes) {
    BeStatus *st = bestatus();
    log_printf("# nodes in catalog = %x", nodes);
    bestatus_printf_msg("Quickscan found %u catalog nodes", nodes);
    st->max_progress = nodes;
    st->progress = 0;
    if (in_deep_scan(fs)) {
        bestatus_set_summary_fmt("Preparing deep scan.");
        st->progress_step = 0;
        st->n_progress_steps = 1;
        st->hideTimeRemaining = 1;
    } else {
        bestatus_set_summary_fmt("Processed %p of %P catalog items (phase %e of %E).");
    }
    bestatus_set_progress_fmt("Processed %p of %P catalog items");
}

// Polls the flags once per node: -5 after an abort (cleared), 1 for an
// early end, 0 to go on.
int poll_flags() {
    BeStatus *st = bestatus();
    // The abort request is consumed here, so it is reported once and does not hit the next scan.
    // The early-end flag stays set for others to see.
    if (st->abort_flag) {
        st->abort_flag = 0;
        return -5;
    }
    return st->early_end_flag ? 1 : 0;
}

}  // namespace

// Walks the catalog file by node number instead of following the leaf chain, so a broken link or
// an unreadable node costs that node's records and not those behind it. Returns 0, -1 when the
// volume or its catalog tree cannot be used, -3 after a lost write and -5 after an abort.
int hfsp_quick_cat_scan(FileSystemHfs *fs, int64_t pos, int alternate) {
    Media *m = fs->fs.media;
    // From here on each way out has to give the media reference back.
    if (!m || !media_retain_fp(m)) return -1;
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    int r = 0;
    uint32_t walked = 0;
    if (!ext || hfsp_read_btree_info(fs, pos, ext, &bti, alternate) != 0) {
        add_error(343);
        membuf_destroy(&ext);
        media_release_fp(m);
        return -1;
    }
    if (fs->ncc_n_volumes > 0 && bti.catpos != fs->ncc_catpos[0])
        log_printf("NCC catpos mismatch, %llx != ncc %llx", (unsigned long long)bti.catpos,
                   (unsigned long long)fs->ncc_catpos[0]);
    if (fs->fs.abl_table)
        abl_add_hfsp_size_offset(fs->fs.abl_table, "Quickscan", kQuickScanScore,
                                 uint32_t(fs->hfsp_block_size), fs->hfsp_start);
    // e points into the buffer of ext, so ext has to live until the walk is over.
    const HfsExtent *e = reinterpret_cast<const HfsExtent *>(ext->data);
    const uint32_t total = hfs_clamp_nodes("hfsp_quick_cat_scan", bti.total_nodes, e, ext->count,
                                           fs->hfsp_block_size, bti.node_size);
    walk_status(fs, total);
    const int32_t ns = bti.node_size;
    std::vector<uint8_t> node(static_cast<size_t>(ns));
    // Node 0 is the header node and holds no catalog records, so the walk starts at 1.
    for (uint32_t i = 1; i < total; ++i) {
        bestatus()->progress = i;
        const int f = poll_flags();
        // An early end leaves r at 0. The extents, attributes and journal below are then still
        // read, whereas an abort skips them.
        if (f < 0) r = f;
        if (f) break;
        const int64_t at =
            hfs_extent_offset(int64_t(i) * ns, fs->hfsp_block_size, ext->data, ext->count, 0);
        // An unmapped, out-of-range or unreadable node is counted as an error and passed over.
        if (at < 0) {
            add_error(321);
            continue;
        }
        if (at + fs->hfsp_start >= hfs_medium_end(fs)) {
            add_error(322);
            continue;
        }
        if (hfs_read_at(fs, node.data(), ns, at + fs->hfsp_start) != 0) {
            add_error(323);
            continue;
        }
        ++walked;
        fs->nodesize = ns;
        // A negative result other than -3 means a damaged node and is ignored. -3 means the
        // workspace can't be written, and going on would be useless.
        if (hfsp_parse_cat_leaf(fs, node.data(), size_t(ns)) == -3) {
            r = -3;
            break;
        }
    }
    bestatus()->hideTimeRemaining = 1;
    if (r == 0) {
        hfsp_copy_ext_ovf(fs, pos);
        // Also without the attributes setting: compressed files keep their
        // data in one.
        if (!in_deep_scan(fs)) hfsp_quick_attr_scan(fs, pos);
        // hfs_quick_scan zeroes journal_pos at its start, so 0 stands for no journal found.
        if (fs->journal_pos) {
            int j = hfs_copy_journal(fs, fs->journal_pos, "j0");
            if (j == 0) j = hfs_parse_journal(fs, "j0");
            log_printf("copy_and_parse_journal returned %d", j);
            // A journal that cannot be copied or parsed does not spoil the catalog already read; a
            // lost write does.
            if (j == -3) r = -3;
        }
    }
    log_printf("hfsp_quick_cat_scan: %d nodes %s", int(walked), engine_errors_string());
    bestatus_set_msg("");
    membuf_destroy(&ext);
    media_release_fp(m);
    return r;
}

// Works on the first volume that hfs_ncc or ncc_check_volume recorded and fails without one.
// Result codes match those of hfsp_quick_cat_scan.
int hfss_quick_cat_scan(FileSystemHfs *fs) {
    if (fs->ncc_n_volumes <= 0) return -1;
    const int64_t pos = fs->ncc_vh_pos[0];
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    if (!ext || hfss_read_btree_info(fs, pos, ext, &bti) != 0) {
        add_error(410);
        membuf_destroy(&ext);
        return -1;
    }
    if (bti.catpos != fs->ncc_catpos[0])
        log_printf("NCC catpos mismatch, %llx != ncc %llx", (unsigned long long)bti.catpos,
                   (unsigned long long)fs->ncc_catpos[0]);
    if (fs->fs.abl_table)
        abl_add_hfs_size_offset(fs->fs.abl_table, "Quickscan", kQuickScanScore,
                                uint32_t(fs->hfs_block_size), fs->hfs_start);
    HfsExtent e[3];
    // The buffer holds 16-bit pairs here, not HfsExtent entries as for HFS+. They are widened into
    // e, which lets the buffer go before the walk.
    const uint16_t *x = reinterpret_cast<const uint16_t *>(ext->data);
    for (int i = 0; i < 3; ++i) e[i] = {x[2 * i], x[2 * i + 1]};
    membuf_destroy(&ext);
    const uint32_t total = hfs_clamp_nodes("hfss_quick_cat_scan", bti.total_nodes, e, 3,
                                           fs->hfs_block_size, bti.node_size);
    BeStatus *st = bestatus();
    log_printf("# nodes in catalog = %x", total);
    bestatus_printf_msg("Quickscan found %u catalog nodes", total);
    st->max_progress = total;
    bestatus_set_progress_fmt("Processed %p of %P catalog items");
    bestatus_set_summary_fmt("Processed %p of %P catalog items (phase %e of %E).");
    int r = 0;
    int walked = 0;
    uint8_t node[512];
    for (uint32_t j = 1; j < total; ++j) {
        st->progress = j;
        const int f = poll_flags();
        if (f < 0) r = f;
        if (f) break;
        // HFS catalog nodes are 512 bytes, so node 9 lies at fork offset 4608, which is in fork
        // block 1 when blocks have 4096 bytes.
        const int64_t at = hfss_map(int64_t(j) * 512, fs->hfs_block_size, e, 3);
        if (at < 0) {
            add_error(461);
            continue;
        }
        if (hfs_read_at(fs, node, 512, at + fs->hfs_start) != 0) {
            add_error(463);
            continue;
        }
        ++walked;
        fs->nodesize = 512;
        if (hfss_parse_cat_leaf(fs, node, 512) == -3) {
            r = -3;
            break;
        }
    }
    if (r == 0) hfss_copy_ext_ovf(fs, pos);
    log_printf("hfss_quick_cat_scan: %d nodes %s", walked, engine_errors_string());
    bestatus_set_msg("");
    fs->doing_ncc = 0;
    return r;
}

// Runs hfs_prescan over the range and turns the positions it leaves in fs into scored candidates.
// A pos of -1 means not found. Points may be 0 or less even for a found header, so callers must
// look at them for the MDB.
void hfss_find_headers(FileSystemHfs *fs, int64_t start, int64_t length, int32_t window,
                       HfsHeaderCandidate *vh, HfsHeaderCandidate *mdb) {
    // The caller reuses the same two candidates for several ranges, so old results are wiped
    // before anything can fail.
    vh->pos = mdb->pos = -1;
    if (hfs_prescan(fs, start, start + length, window) != 0) {
        add_error(312);
        return;
    }
    if (fs->hfsp_vh_pos != -1) {
        *vh = fs->vh;
        vh->pos = fs->hfsp_vh_pos;
        const uint32_t s = hfsp_vh_full_score(fs, vh->block, vh->pos, 0);
        vh->points = hfs_points(s);
        vh->possible = hfs_possible(s);
    } else if (fs->hfsp_embedded_offset != -1 && fs->hfs_vh_pos != -1) {
        // An HFS wrapper gives the place of the HFS+ volume inside it, so the embedded header is
        // looked for relative to the MDB, and only when no header was found directly.
        const int64_t at = fs->hfs_vh_pos + fs->hfsp_embedded_offset;
        fs->hfsp_embedded_vh_pos = fs->hfsp_vh_pos = at;
        uint32_t s = 0;
        if (hfs_read_at(fs, fs->vh.block, 512, at) == 0)
            s = hfsp_vh_full_score(fs, fs->vh.block, at, 0);
        if (hfs_points(s) > 0) {
            *vh = fs->vh;
            vh->pos = at;
            vh->points = hfs_points(s);
            vh->possible = hfs_possible(s);
        } else {
            // The position was entered before the header was read. It is withdrawn when the header
            // does not score, so that nothing later takes it as found.
            fs->hfsp_vh_pos = -1;
        }
    }
    if (fs->hfs_vh_pos != -1) {
        *mdb = fs->mdb;
        mdb->pos = fs->hfs_vh_pos;
        const uint32_t s = hfs_mdb_full_score(fs, mdb->block, mdb->pos, 0);
        mdb->points = hfs_points(s);
        mdb->possible = hfs_possible(s);
    }
}

// Follows the leaf chain of the attributes tree, whose extents start at 368 in the volume header,
// and stores the attributes through hfsp_parse_attr_leaf. Failures end the scan quietly, as the
// catalog is usable without attributes.
void hfsp_quick_attr_scan(FileSystemHfs *fs, int64_t pos) {
    uint8_t vh[512];
    int64_t bs = 0;
    std::vector<uint8_t> head;
    TreeHead t{};
    if (!fork_tree_head(fs, pos, 368, vh, &bs, head, &t)) return;
    HfsExtent ae[8];
    for (int i = 0; i < 8; ++i) ae[i] = {be32(vh + 368 + 8 * i), be32(vh + 372 + 8 * i)};
    const uint32_t nodes =
        hfs_clamp_nodes("hfsp_quick_attr_scan", t.total_nodes, ae, 8, bs, int32_t(t.node_size));
    BeStatus *st = bestatus();
    bestatus_set_summary_fmt("Processed %v0 of %v1 attributes (phase %e of %E).");
    bestatus_printf_msg("Processing %u attributes", nodes);
    bestatus_set_progress_fmt("Processed %v0 of %v1 attributes");
    st->display_var[0].u.u8 = 0;
    st->display_var[1].u.u8 = nodes;
    // hfsp_parse_attr_leaf writes into fs->attrs, so the store has to exist before the first leaf.
    if (!fs->attrs) fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_WRITE);
    if (fs->attrs && nodes && t.first_leaf) {
        std::vector<uint8_t> node(t.node_size);
        uint32_t n = t.first_leaf;
        // The chain cannot hold more leaves than the tree has nodes, so the node count doubles as
        // loop protection. The abort flag is only read here, not cleared.
        for (uint32_t count = 0; n && count < nodes && !st->abort_flag; ++count) {
            const int64_t at = hfs_extent_offset(int64_t(n) * t.node_size, bs, ae, 8, 0);
            if (at < 0 || hfs_read_at(fs, node.data(), int32_t(t.node_size), at + fs->hfsp_start))
                break;
            fs->nodesize = int32_t(t.node_size);
            uint32_t next = 0;
            if (hfsp_parse_attr_leaf(fs, node.data(), t.node_size, &next) != 0) break;
            ++st->display_var[0].u.u8;
            n = next;
        }
    }
    bestatus_set_summary_fmt("Processing %v1 attributes (phase %e of %E).");
    hfs_attrs_destroy(fs->attrs);
    // The pointer is reset so that a later run opens a new store instead of using the destroyed
    // one.
    fs->attrs = nullptr;
}

// Returns true when an HFS+ volume header was found. On false, best_out may still hold a plain HFS
// MDB, so the caller has to check both. fs->alternate tells whether the last range searched was an
// end, where the alternate headers lie.
bool hfs_search_headers(FileSystemHfs *fs, HfsHeaderCandidate *vh_out, HfsHeaderCandidate *best_out,
                        bool *best_alt_out) {
    const HfsModule *mod = hfs_module();
    Media *m = fs->fs.media;
    vh_out->pos = best_out->pos = -1;
    *best_alt_out = false;
    if (!mod || !m) return false;
    // Header search: the first blocks, the partition the prescan saw,
    // then the ends of the partition and of the medium.
    fs->alternate = 0;
    log_printf("Looking for volume headers on %s", media_describe(m));
    const int64_t span = int64_t(mod->hfs_qs_blocks) * 512;
    const int64_t size = hfs_medium_end(fs);
    HfsHeaderCandidate vh{}, mdb{}, best{};
    best.pos = -1;
    bool best_alt = false;
    auto keep_mdb = [&](bool alt) {
        // An equal score does not replace the earlier find, so a header at the front wins over an
        // equally good one at the end.
        if (mdb.pos != -1 && mdb.points > 0 && (best.pos == -1 || mdb.points > best.points)) {
            best = mdb;
            best_alt = alt;
        }
    };
    hfss_find_headers(fs, 0, std::min(span, size), kHfsMaxNode, &vh, &mdb);
    keep_mdb(false);
    // The partition start is something the prescan left in fs, so this step depends on the search
    // before it.
    if (vh.pos == -1 && fs->hfs_part_start != -1) {
        const int64_t ps = fs->hfs_part_start, psize = fs->hfs_part_size;
        log_push_prefix("Part");
        log_printf("Using partition information for partition @%llx", (unsigned long long)ps);
        hfss_find_headers(fs, ps, std::min(span, size - ps), kHfsMaxNode, &vh, &mdb);
        keep_mdb(false);
        if (vh.pos == -1 && psize > 0) {
            log_printf("Looking for alternate headers at end of partition @%llx",
                       (unsigned long long)ps);
            const int64_t len = std::min(span, psize);
            fs->alternate = 1;
            // Searches the last len bytes of the partition: for a start of 1000000, a size of
            // 500000 and a len of 100000, the range begins at 1400000.
            hfss_find_headers(fs, ps + psize - len, len, 512, &vh, &mdb);
            keep_mdb(true);
            // Without a find, the mark for alternate headers must not outlive this search.
            if (vh.pos == -1) fs->alternate = 0;
        }
        log_pop_prefix();
    }
    if (vh.pos == -1) {
        fs->alternate = 1;
        log_printf("Looking for alternate headers at end of media @%llx",
                   (unsigned long long)size);
        const int64_t len = std::min(span, size);
        hfss_find_headers(fs, size - len, len, 512, &vh, &mdb);
        keep_mdb(true);
    }
    *vh_out = vh;
    *best_out = best;
    *best_alt_out = best_alt;
    return vh.pos != -1;
}

// Tries the volume recorded by hfs_ncc first and searches for headers only if that walk fails for
// a reason other than a lost write or an abort. The loop runs once; its breaks lead to the shared
// clean-up. Returns -9 when disabled and -7 without usable media, otherwise the result of the walk
// or of fs_post_process.
int hfs_quick_scan(FileSystem *base) {
    FileSystemHfs *fs = hfs_of(base);
    hfs_clear_run_state(fs);
    fs->journal_info_pos = fs->journal_pos = 0;
    HfsModule *mod = hfs_module();
    if (mod) hfs_reread_settings(&mod->head);
    cat_load_settings(base);
    prefs_resume_writes();
    if (base->debug) log_printf("hfs_quick_scan: dev=%s", media_describe(base->media));
    if (!mod || !mod->head.enabled) {
        log_printf("hfs_quick_scan: disabled");
        return -9;
    }
    Media *m = base->media;
    if (!m || !media_retain_fp(m)) return -7;
    base->prev_cat_loc = -1;
    // The mark is shared state: a failure left from earlier work would otherwise be charged to
    // this run.
    file_clear_write_failed();
    const bool deep = in_deep_scan(fs);
    BeStatus *st = bestatus();
    int r = 0;
    bool ok = false;
    do {
        if (!deep) {
            const char *name = media_get_name(m);
            if (hfs_cat_mode(fs, 1) != 0 ||
                cat_write_dir(base, name && name[0] ? name : fs_display_name(base),
                              base->id_catalog, base->id_root, 0) != 0) {
                add_error(573);
                r = -3;
                break;
            }
        }
        hfs_ncc(fs);
        if (fs->ncc_n_volumes == 0) {
            fs->doing_ncc = 1;
            ncc_check_volume(fs, kHfsFixedPartitionStart, 0);
            fs->doing_ncc = 0;
        }
        if (fs->ncc_n_volumes > 0) {
            fs->doing_ncc = 1;
            // Volume type 1 is walked as HFS+, any other as HFS.
            r = fs->ncc_vol_type[0] == 1 ? hfsp_quick_cat_scan(fs, fs->ncc_vh_pos[0], 0)
                                         : hfss_quick_cat_scan(fs);
            fs->doing_ncc = 0;
            if (r == 0) ok = true;
            if (r == 0 || r == -3 || r == -5) break;
        }
        HfsHeaderCandidate vh{}, best{};
        bool best_alt = false;
        hfs_search_headers(fs, &vh, &best, &best_alt);
        if (vh.pos == -1) {
            // With nothing but an MDB, it is kept in fs->mdb and the run counts as successful,
            // without a catalog walk.
            if (best.pos != -1 && best.points > 0) {
                fs->mdb = best;
                fs->alternate = best_alt;
                r = 0;
                ok = true;
                break;
            }
            log_printf("hfs_quick_scan: Can't locate any volume headers to use.");
            add_error(370);
            // Finding no volume is no failure in a normal run, which goes on to the finishing pass
            // with what there is. The deep scan's pass reports it, keeping an earlier error code
            // if there is one.
            if (!deep) {
                r = 0;
                ok = true;
            } else if (r == 0) {
                r = -1;
            }
            break;
        }
        fs->vh = vh;
        fs->hfsp_vh_pos = vh.pos;
        if (fs->ncc_n_volumes > 0 && vh.pos != fs->ncc_vh_pos[0])
            log_printf("NCC vol hdr pos mismatch, %llx != ncc %llx", (unsigned long long)vh.pos,
                       (unsigned long long)fs->ncc_vh_pos[0]);
        log_printf("Using volume header at %llx", (unsigned long long)vh.pos);
        r = hfsp_quick_cat_scan(fs, vh.pos, fs->alternate);
        ok = r == 0;
    } while (false);
    // A lost workspace write (also one that shows only when the files are
    // closed) is a failure whatever the walk returned.
    const int closed = hfs_cat_mode(fs, 0);
    if (ok && (closed != 0 || file_write_failed())) {
        r = -3;
        ok = false;
    }
    file_clear_write_failed();
    if (ok) {
        ++st->progress_step;
        bestatus_set_summary_fmt("Finishing (phase %e of %E).");
        st->hideTimeRemaining = 1;
        r = deep ? 0 : fs_post_process(base);
    } else {
        add_error(572);
    }
    media_release_fp(m);
    bestatus_set_msg("");
    return r;
}

// Runs the quick scan as a preparation for the deep scan: with FS_OPT_TRACE_CAT_READS set, and
// with the "rqs" data set in base->cat_loc_trace to receive the trace. The data set stays there
// afterwards and is freed at the start of the next call.
int hfs_rqs_scan(FileSystem *base) {
    base->cat_flags |= CAT_FLAG_QUICK_PASS;
    ds_free(&base->cat_loc_trace);
    DataSet *rqs = ds_new_in_dir(base->folder, "rqs", DS_REMOVE_EXISTING);
    if (rqs) {
        ds_set_record_size(rqs, int32_t(sizeof(CatQsArea)));
        ds_set_compare(
            rqs,
            [](void *, const void *a, const void *b) -> int32_t {
                // Records are ordered by their leading 64-bit value. It is copied out because the
                // record pointers need not be aligned, and compared instead of subtracted because
                // a difference might not fit the 32-bit result.
                int64_t x, y;
                memcpy(&x, a, 8);
                memcpy(&y, b, 8);
                return x < y ? -1 : x > y ? 1 : 0;
            },
            nullptr);
        if (ds_open_write(rqs) != 0) ds_free(&rqs);
    }
    base->cat_loc_trace = rqs;
    // Options and flag are restored whatever the scan returned, since in_deep_scan would otherwise
    // stay true for a later normal run.
    const int32_t options = base->options;
    base->options |= FS_OPT_TRACE_CAT_READS;
    const int r = hfs_quick_scan(base);
    base->options = options;
    base->cat_flags &= ~uint32_t(CAT_FLAG_QUICK_PASS);
    if (rqs) {
        if (r == 0) {
            ds_sort_titled(rqs, "rqs", 0);
        } else {
            ds_close(rqs);
        }
    }
    return r;
}
