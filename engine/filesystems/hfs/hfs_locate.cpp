// Where a volume lies: the normal chain check over the partition starts, the
// prescan of a range in 512-byte steps, the B-tree information readers and
// the volume name.
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filesystems/volread/vol_read.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/utf16.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

int module_debug() {
    const HfsModule *m = hfs_module();
    return m ? m->head.debug : 0;
}

bool power_of_two(uint64_t v) {
    return v && !(v & (v - 1));
}

// The header node's fields shared by both readers; the node size must be
// a power of two from 512 to 32768.
bool header_node(FileSystemHfs *fs, const uint8_t *node, size_t got, HfsBtreeInfo *out) {
    // Fields up to offset 40 are read, so callers make sure that at least 512 bytes were got
    // before coming here.
    if (hfs_points(hfs_btree_header_score(fs, node, got)) <= 0) return false;
    const uint32_t ns = be16(node + 32);
    if (ns < 512 || ns > uint32_t(kHfsMaxNode) || !power_of_two(ns)) return false;
    out->node_size = int32_t(ns);
    out->total_nodes = be32(node + 36);
    // With no leaf records the first leaf is reported as 0, which hfs_name_from_catalog takes as
    // an empty tree.
    out->first_leaf = be32(node + 20) ? be32(node + 24) : 0;
    out->max_key_length = be16(node + 34);
    return true;
}

// Holds up to eight volumes and drops further ones silently; hfs_ncc resets the count before a new
// check.
void record_volume(FileSystemHfs *fs, int64_t pos, int64_t catpos, int32_t type) {
    if (fs->ncc_n_volumes >= 8) return;
    const int i = fs->ncc_n_volumes++;
    fs->ncc_vh_pos[i] = pos;
    fs->ncc_catpos[i] = catpos;
    fs->ncc_vol_type[i] = type;
}

// The HFS+ part of a probe: journal recognition and the catalog location.
void check_hfsp(FileSystemHfs *fs, int64_t pos) {
    uint8_t vh[512];
    if (hfs_read_at(fs, vh, sizeof vh, pos) != 0) return;
    int64_t info_pos = 0, journal_pos = 0;
    // pos is the volume header, 1024 bytes into the volume, while the journal's offsets count from
    // the volume's start. On failure both positions are zero, which the test of journal_pos below
    // relies on.
    hfsp_journal_of(fs, vh, pos - 1024, &info_pos, &journal_pos);
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    if (ext && hfsp_read_btree_info(fs, pos, ext, &bti, 0) == 0) {
        // Volume type and subtype are numbered differently: HFS+ is type 1 and subtype 2, HFS is
        // type 0 and subtype 1.
        record_volume(fs, pos, bti.catpos, 1);
        fs->fs.subtype = 2;
        // The journal is stored once the catalog has been read successfully, and the first one
        // found is kept when several volumes carry one.
        if (journal_pos && fs->journal_pos == 0) {
            fs->journal_info_pos = info_pos;
            fs->journal_pos = journal_pos;
        }
    }
    membuf_destroy(&ext);
}

}  // namespace

// Follows the volume header to the journal info block and from there to the journal header. Both
// outputs are zero unless the whole chain holds, so a caller never sees an info position without
// its journal.
bool hfsp_journal_of(FileSystemHfs *fs, const uint8_t *vh, int64_t vstart, int64_t *info_pos,
                     int64_t *journal_pos) {
    *info_pos = *journal_pos = 0;
    const uint32_t bs = be32(vh + 40);
    // An info block number of 2 with 4096-byte blocks lies 8192 bytes into the volume. The product
    // of two 32-bit values fits in 64 bits, and the upper limit below leaves room for adding
    // vstart.
    const uint64_t info_off = uint64_t(be32(vh + 12)) * bs;
    if (!(be32(vh + 4) & 0x2000) || info_off <= 512 || info_off >= uint64_t(INT64_MAX / 2))
        return false;
    uint8_t info[512], jh[512];
    // The info block and its offset count from the volume's start.
    const int64_t ip = vstart + int64_t(info_off);
    if (hfs_read_at(fs, info, sizeof info, ip) != 0) return false;
    // In the info block the journal's offset follows 4 bytes of flags and a 32-byte device
    // signature, hence 36.
    const uint64_t jo = be64(info + 36);
    if (jo >= uint64_t(INT64_MAX / 2)) return false;
    const int64_t jp = vstart + int64_t(jo);
    if (hfs_read_at(fs, jh, sizeof jh, jp) != 0 || memcmp(jh, "xLNJ", 4) != 0) return false;
    *info_pos = ip;
    *journal_pos = jp;
    return true;
}

// End of the readable range, lowered by a positive stop position that comes earlier; a stop of
// zero or less has no effect. Without a medium the end is 0.
int64_t hfs_medium_end(FileSystemHfs *fs) {
    Media *m = fs->fs.media;
    if (!m) return 0;
    const VolRange r = vr_medium_range(m, m->fp);
    int64_t end = r.end;
    if (media_get_stop(m) > 0 && media_get_stop(m) < end) end = media_get_stop(m);
    return end;
}

// Returns the bytes really read and zeroes the rest of buf, so a caller may examine the full
// length after a short read. A position at or past the end yields 0, not an error; -1 means that
// the read itself failed.
int32_t hfs_read_some(FileSystemHfs *fs, void *buf, int32_t length, int64_t pos) {
    Media *m = fs->fs.media;
    if (!m || length < 0 || pos < 0) return -1;
    // Callers keep the file retained for a whole pass; this only keeps a
    // lone read from failing.
    if (!media_retain_fp(m)) return -1;
    struct Release {
        Media *m;
        ~Release() { media_release_fp(m); }
    } release{m};
    const int64_t end = hfs_medium_end(fs);
    // With the end at 10000, a read of 512 bytes at 9728 asks for 272; the other 240 are zeroed
    // below.
    int32_t want = length;
    if (pos >= end)
        want = 0;
    else if (end - pos < want)
        want = int32_t(end - pos);
    int32_t got = 0;
    if (want > 0 && m->rd) {
        // A reader streams the medium for someone else: read beside it.
        got = file_read_at(m->fp, buf, want, pos);
    } else if (want > 0) {
        // Through the medium's position, which the catalog writer records.
        if (media_seek(m, pos) != 0) return -1;
        got = media_read_fp(m, buf, want);
    }
    if (got < 0) return -1;
    if (got < length) memset(static_cast<uint8_t *>(buf) + got, 0, size_t(length - got));
    return got;
}

// Turns a short read into a failure, for structures that must be present in full. Use
// hfs_read_some where a structure may lie close to the medium's end.
int hfs_read_at(FileSystemHfs *fs, void *buf, int32_t length, int64_t pos) {
    return hfs_read_some(fs, buf, length, pos) == length ? 0 : -1;
}

// Empties what one run accumulates before the next starts. A null fs still resets the module's
// counters; the table is left alone during a scan of type 3.
void hfs_clear_run_state(FileSystemHfs *fs) {
    HfsModule *m = hfs_module();
    if (m) {
        if (m->contributors) m->contributors->count = 0;
        for (uint32_t *c : m->counters)
            if (c) *c = 0;
    }
    const ScanContext *scan = fs ? fs->fs.scan : nullptr;
    if (fs && fs->fs.abl_table && (!scan || scan->scan_type != 3)) abl_clear(fs->fs.abl_table);
}

uint32_t hfs_clamp_nodes(const char *what, uint32_t total, const HfsExtent *ext, int n,
                         int64_t block_size, int32_t node_size) {
    if (node_size <= 0 || block_size <= 0) return 0;
    uint64_t blocks = 0;
    // A count of zero ends the extent list. 100 and 50 blocks of 4096 bytes hold 75 nodes of 8192,
    // so a header claiming 80 is cut to 75 and one claiming 60 stands.
    for (int i = 0; i < n && ext[i].count; ++i) blocks += ext[i].count;
    const uint64_t room = blocks * uint64_t(block_size) / uint64_t(node_size);
    if (total <= room) return total;
    log_printf("%s: header claims %u nodes, extents hold %llu", what, total,
               (unsigned long long)room);
    return uint32_t(room);
}

// A clean entry earns 16 + 72 = 88. The type string outweighs the signature: alone it still gives
// 56, while the signature alone gives -56. Each nonzero word from 136 to 150 takes off 16.
int hfs_apple_pm_points(const uint8_t *b) {
    int p = b[0] == 'P' && b[1] == 'M' ? 16 : -16;
    if (be16(b + 2)) p -= 16;
    p += memcmp(b + 48, "Apple_HFS", 9) == 0 || memcmp(b + 48, "Hidden_HFS", 10) == 0 ? 72 : -72;
    for (int o = 136; o <= 150; o += 2)
        if (be16(b + o)) p -= 16;
    return p;
}

// Both the HFS master directory block and the HFS+ volume header lie 1024 bytes into a volume, so
// one read serves to tell them apart by signature.
void ncc_check_volume(FileSystemHfs *fs, int64_t start, int32_t) {
    uint8_t b[512];
    if (start < 0 || hfs_read_at(fs, b, sizeof b, start + 1024) != 0) {
        log_printf("%s: Couldn't read 512 bytes", "ncc_check_volume");
        return;
    }
    if (b[0] == 'B' && b[1] == 'D') {
        if (be16(b + 124) == 0x482B) {
            // An HFS wrapper gives the embedded volume in its own allocation blocks. With start 0,
            // block 10, 4096-byte blocks and the first block at sector 16, this is 1024 + 40960 +
            // 8192 = 50176, the embedded volume header.
            const int64_t pos =
                start + 1024 + int64_t(be16(b + 126)) * be32(b + 20) + int64_t(be16(b + 28)) * 512;
            uint8_t e[512];
            if (hfs_read_at(fs, e, sizeof e, pos) == 0 && e[0] == 'H' && e[1] == '+')
                log_printf("Embedded HFS+ volume hdr @%llx", (unsigned long long)pos);
            // Called whether or not the signature was seen, since that test just feeds the log;
            // check_hfsp scores the header itself.
            check_hfsp(fs, pos);
            return;
        }
        log_printf("HFS volume hdr @%llx", (unsigned long long)(start + 1024));
        MemBuf *ext = membuf_new();
        HfsBtreeInfo bti{};
        if (ext && hfss_read_btree_info(fs, start + 1024, ext, &bti) == 0) {
            record_volume(fs, start + 1024, bti.catpos, 0);
            fs->fs.subtype = 1;
        }
        membuf_destroy(&ext);
        return;
    }
    if (b[0] == 'H' && (b[1] == '+' || b[1] == 'X')) {
        log_printf("HFS+ volume hdr @%llx", (unsigned long long)(start + 1024));
        check_hfsp(fs, start + 1024);
    }
}

// Returns 0 when at least one volume was recorded, -1 when none was or the check is disabled, and
// -7 without a usable medium. Once the log prefix is pushed, every exit has to pop it and clear
// doing_ncc.
int hfs_ncc(FileSystemHfs *fs) {
    Media *m = fs->fs.media;
    if (!m) {
        log_printf("No media for scan");
        return -7;
    }
    const HfsModule *mod = hfs_module();
    if (mod && !mod->ncc) {
        log_printf("NCC disabled");
        return -1;
    }
    log_push_prefix("NCC");
    log_printf("Checking %s", media_describe(m));
    fs->doing_ncc = 1;
    fs->ncc_n_volumes = 0;
    File *f = media_retain_fp(m);
    if (!f) {
        log_printf("NCC media could not be opened");
        fs->doing_ncc = 0;
        log_pop_prefix();
        return -7;
    }
    if (!media_is_volume(m)) {
        VolRange v[kVolRangesMax];
        const int n = vr_medium_volumes(m, f, v);
        // A whole disk with a partition table is checked at each of its volumes; without a table
        // the medium's own start is taken as one volume.
        if (m->partition_table.count > 0) {
            for (int i = 0; i < n; ++i) ncc_check_volume(fs, v[i].start, i);
        } else {
            ncc_check_volume(fs, vr_medium_range(m, f).start, 0);
        }
    } else if (m->partition_table.count <= 0) {
        ncc_check_volume(fs, vr_medium_range(m, f).start, 0);
    }
    fs->doing_ncc = 0;
    media_release_fp(m);
    log_printf("Found %d volumes", fs->ncc_n_volumes);
    log_pop_prefix();
    return fs->ncc_n_volumes > 0 ? 0 : -1;
}

// Reads the volume header at pos, gathers the catalog's extents and checks its header node. Block
// size, volume start and catalog position are also left in fs, where hfs_name_from_catalog picks
// them up, and they may have changed even when the result is -1.
int hfsp_read_btree_info(FileSystemHfs *fs, int64_t pos, MemBuf *extents, HfsBtreeInfo *out,
                         int alternate) {
    *out = HfsBtreeInfo{};
    extents->element_size = sizeof(HfsExtent);
    extents->count = 0;
    uint8_t vh[512];
    if (pos < 0) return add_error(334), -1;
    if (hfs_read_at(fs, vh, sizeof vh, pos) != 0) return add_error(335), -1;
    const uint32_t score = hfsp_vh_full_score(fs, vh, pos, -2);
    const uint32_t bs = be32(vh + 40);
    // A block size that cannot divide or map anything is refused whatever
    // the score says.
    if (hfs_points(score) <= 0 || !power_of_two(bs)) return add_error(336), -1;
    fs->hfsp_block_size = int32_t(bs);
    // The alternate header lies 1024 bytes before the volume's end, so the start is found by going
    // back over all blocks: at pos 4094976 with 1000 blocks of 4096 bytes it is 0.
    int64_t start = alternate ? pos + 1024 - int64_t(bs) * be32(vh + 44) : pos - 1024;
    if (start < 0) start = 0;
    fs->hfsp_start = start;
    if (fs->fs.abl_table)
        abl_add_hfsp_size_offset(fs->fs.abl_table, "HFSP VH via cat bti", int32_t(score), bs,
                                 start);
    HfsExtent e[8];
    for (int i = 0; i < 8; ++i) e[i] = {be32(vh + 288 + 8 * i), be32(vh + 292 + 8 * i)};
    if (!membuf_append(extents, e, 8)) return -1;
    // The volume header has room for eight extents, so a used eighth one means the catalog, file
    // id 4, may continue in the overflow tree. If that lookup fails, the error is recorded and the
    // eight extents are used.
    if (e[7].count && get_hfsp_ovf_extents(fs, vh, extents, 4) != 0) add_error(338);
    const int64_t catpos = int64_t(bs) * e[0].start + start;
    fs->fs.catpos = catpos;
    log_printf("catpos=%llx", (unsigned long long)catpos);
    std::vector<uint8_t> node(kHfsMaxNode);
    // The node size is not known yet, so the largest is requested. A catalog near the medium's end
    // may give less, and 512 bytes are enough for the header fields.
    const int32_t got = hfs_read_some(fs, node.data(), kHfsMaxNode, catpos);
    if (got < 0) return add_error(339), -1;
    if (got < 512) return add_error(340), -1;
    if (!header_node(fs, node.data(), size_t(got), out)) return add_error(341), -1;
    out->catpos = catpos;
    // HFS+ catalog nodes have at least 4096 bytes; this is narrower than the range header_node
    // accepts for both formats.
    if (out->node_size < 4096) return add_error(342), -1;
    if (fs->fs.debug)
        log_printf("BTI node_size=%d, first_leaf=%x, n_nodes=%x", out->node_size, out->first_leaf,
                   out->total_nodes);
    return 0;
}

// The HFS counterpart of hfsp_read_btree_info. Extents are pairs of 16-bit start and count, hence
// an element size of 4, and there are three of them at offset 150, which is why 162 bytes are
// read.
int hfss_read_btree_info(FileSystemHfs *fs, int64_t pos, MemBuf *extents, HfsBtreeInfo *out) {
    *out = HfsBtreeInfo{};
    extents->element_size = 4;
    extents->count = 0;
    uint8_t mdb[512];
    if (pos < 0) return add_error(374), -1;
    if (hfs_read_at(fs, mdb, 162, pos) != 0) return add_error(375), -1;
    const uint32_t score = hfs_mdb_full_score(fs, mdb, pos, -2);
    const uint32_t bs = be32(mdb + 20);
    // HFS block sizes are multiples of 512 but need not be powers of two, unlike those of HFS+.
    if (hfs_points(score) <= 0 || bs == 0 || bs % 512 != 0) return add_error(376), -1;
    fs->hfs_block_size = int32_t(bs);
    // This is where allocation block 0 lies, not the volume's start: with pos 1024 and a first
    // block at sector 16 it is 8192.
    int64_t start = pos + int64_t(be16(mdb + 28)) * 512 - 1024;
    if (start < 0) start = 0;
    fs->hfs_start = start;
    if (fs->fs.abl_table)
        abl_add_hfsp_size_offset(fs->fs.abl_table, "HFSS VH via cat bti", int32_t(score), bs,
                                 start);
    uint16_t e[6];
    for (int i = 0; i < 6; ++i) e[i] = be16(mdb + 150 + 2 * i);
    if (!membuf_append(extents, e, 3)) return -1;
    const int64_t catpos = int64_t(e[0]) * bs + start;
    fs->fs.catpos = catpos;
    std::vector<uint8_t> node(kHfsMaxNode);
    const int32_t got = hfs_read_some(fs, node.data(), kHfsMaxNode, catpos);
    if (got < 0) return add_error(377), -1;
    if (got < 512) return add_error(378), -1;
    if (!header_node(fs, node.data(), size_t(got), out)) return add_error(379), -1;
    out->catpos = catpos;
    if (out->node_size != 512) return add_error(380), -1;
    if (module_debug())
        log_printf("BTI node_size=%d, first_leaf=%x, n_nodes=%x", out->node_size, out->first_leaf,
                   out->total_nodes);
    return 0;
}

// Scores every 512-byte step of the range as each kind of structure and keeps the best position of
// each. Returns 0, -5 when aborted or -1 on error. The fields are reset first, with -1 standing
// for a position not found.
int hfs_prescan(FileSystemHfs *fs, int64_t start, int64_t end, int32_t window) {
    fs->hfs_part_start = fs->hfs_root_pos = fs->hfs_hdr_node_pos = -1;
    fs->hfsp_vh_pos = fs->hfs_vh_pos = fs->hfsp_embedded_offset = -1;
    fs->hfsp_embedded = fs->n_hfs_root_folders = fs->n_hfsp_root_folders = 0;
    fs->hfs_root_folder_score = fs->hfsp_root_folder_score = 0;
    BeStatus *st = bestatus();
    Media *m = fs->fs.media;
    if (window < 512 || window > kHfsMaxNode || window % 512 || !m) return add_error(273), -1;
    // A sliding window over a larger buffer: at l it holds [l, l + window).
    constexpr int32_t kChunk = 256 * 1024;
    std::vector<uint8_t> buf;
    buf.resize(size_t(window) + kChunk);
    int64_t base = start;
    // One sector less than a window is loaded, so the first step of the loop already refills the
    // buffer through the common path.
    int32_t have = hfs_read_some(fs, buf.data(), window - 512, start);
    if (have < 0) return add_error(274), -1;
    st->max_progress = end - start;
    bestatus_set_progress_fmt("Prescanned %z of %Z");
    bestatus_printf_msg("Prescanning media %s", media_get_name(m) ? media_get_name(m) : "");
    const int debug = module_debug();
    int best_mdb = -1, best_vh = -1, best_leaf = -1, best_hdr = -1;
    int64_t best_embedded = -1;
    int r = 0;
    for (int64_t l = start;; l += 512) {
        st->progress = l - start;
        if (st->abort_flag) {
            r = -5;
            break;
        }
        if (l >= end) break;
        if (l + window > base + have) {
            // keep is the part of the window already in memory. It is smaller than window, so
            // kChunk more bytes fit behind it. The move has to come before base changes, because
            // its source is counted from the old base.
            const int32_t keep = int32_t(base + have - l);
            if (keep > 0) memmove(buf.data(), buf.data() + (l - base), size_t(keep));
            base = l;
            have = keep > 0 ? keep : 0;
            const int32_t got = hfs_read_some(fs, buf.data() + have, kChunk, base + have);
            if (got > 0) have += got;
            // The pass ends when a whole window can no longer be filled, so the scorers are not
            // given stale bytes.
            if (l + window > base + have) break;
        }
        const uint8_t *w = buf.data() + (l - base);
        const uint32_t ms = hfs_mdb_full_score(fs, w, l, 0);
        if (hfs_points(ms) > 0) {
            if (debug) log_printf("HFS VH @%llx, points=%d", (unsigned long long)l, hfs_points(ms));
            // The comparison is strict, so of equally good candidates the first on the medium is
            // kept; the same holds for the other three kinds.
            if (hfs_points(ms) > best_mdb) {
                best_mdb = hfs_points(ms);
                fs->hfs_vh_pos = l;
                fs->mdb = HfsHeaderCandidate{};
                fs->mdb.points = hfs_points(ms);
                fs->mdb.possible = hfs_possible(ms);
                fs->mdb.pos = l;
                memcpy(fs->mdb.block, w, 162);
                // Scoring a later MDB can change the embedded offset, so it is copied while it
                // still belongs to this one.
                best_embedded = fs->hfsp_embedded ? fs->hfsp_embedded_offset : -1;
            }
        }
        const uint32_t vs = hfsp_vh_full_score(fs, w, l, 0);
        if (hfs_points(vs) > 0) {
            if (debug)
                log_printf("HFSP VH @%llx, points=%d", (unsigned long long)l, hfs_points(vs));
            if (hfs_points(vs) > best_vh) {
                best_vh = hfs_points(vs);
                fs->hfsp_vh_pos = l;
                fs->vh.points = hfs_points(vs);
                fs->vh.possible = hfs_possible(vs);
                fs->vh.pos = l;
                memcpy(fs->vh.block, w, 512);
            }
        }
        // Besides its points, the scorer leaves volume names and root folder scores in fs, and
        // hfs_name_from_volume uses those after the pass.
        const uint32_t ls = hfs_leaf_score(fs, w, size_t(window));
        if (hfs_points(ls) > 0) {
            if (debug > 1)
                log_printf("Leaf node @%llx, points=%d", (unsigned long long)l, hfs_points(ls));
            if (hfs_points(ls) > best_leaf) {
                best_leaf = hfs_points(ls);
                fs->hfs_root_pos = l;
            }
        }
        const uint32_t hs = hfs_btree_header_score(fs, w, size_t(window));
        if (hfs_points(hs) > 0) {
            if (debug > 1)
                log_printf("Header node @%llx, points=%d", (unsigned long long)l, hfs_points(hs));
            if (hfs_points(hs) > best_hdr) {
                best_hdr = hfs_points(hs);
                fs->hfs_hdr_node_pos = l;
            }
        }
        const int pm = hfs_apple_pm_points(w);
        if (pm > 0) {
            // The map entry counts in 512-byte blocks: a start of 64 gives 32768. The last
            // matching entry wins here, not the best one.
            fs->hfs_part_start = int64_t(be32(w + 8)) * 512;
            fs->hfs_part_size = int64_t(be32(w + 12)) * 512;
            if (debug > 1)
                log_printf("Apple HFS partition @%llx, points=%d, start=%llx",
                           (unsigned long long)l, pm, (unsigned long long)fs->hfs_part_start);
        }
    }
    // The wrapper's offset belongs to the best MDB, not the last one scored.
    fs->hfsp_embedded_offset = fs->hfs_vh_pos >= 0 ? best_embedded : -1;
    fs->hfsp_embedded = fs->hfsp_embedded_offset >= 0;
    // The abort has been turned into the return value; a flag left up would stop the next prescan
    // at its first step.
    st->abort_flag = 0;
    bestatus_set_msg("");
    return r;
}

// Takes the volume name from the root folder's key. Its parent id is 1, the lowest in use, so it
// is the first record of the first leaf and one node has to be read. Returns 0 or -1.
int hfs_name_from_catalog(FileSystemHfs *fs, int64_t pos, char *name, int32_t size) {
    if (name && size > 0) name[0] = 0;
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    int r = -1;
    std::vector<uint8_t> node;
    do {
        if (!ext || hfsp_read_btree_info(fs, pos, ext, &bti, 0) != 0) {
            add_error(345);
            break;
        }
        if (bti.total_nodes == 0 || bti.first_leaf == 0) {
            add_error(350);
            break;
        }
        // Node numbers count within the catalog file, which may be fragmented: node 3 of 8192
        // bytes is file offset 24576, and the extents map that to a place in the volume.
        const int64_t at = hfs_extent_offset(int64_t(bti.node_size) * bti.first_leaf,
                                             fs->hfsp_block_size, ext->data, ext->count, 0);
        if (at < 0) {
            add_error(344);
            break;
        }
        const int32_t ns = bti.node_size;
        node.resize(size_t(ns));
        if (hfs_read_at(fs, node.data(), ns, at + fs->hfsp_start) != 0) {
            add_error(347);
            break;
        }
        // The last two bytes of a node hold the offset of its first record.
        const size_t o = be16(node.data() + ns - 2);
        if (o < 14 || o > size_t(ns) - 7) {
            add_error(469);
            break;
        }
        const uint8_t *k = node.data() + o;
        if (be32(k + 2) != 1) {
            add_error(349);
            break;
        }
        const size_t kl = be16(k);
        if (kl < 6 || kl > size_t(bti.max_key_length)) {
            add_error(352);
            break;
        }
        // The name lies in its key and in the node's record area.
        const size_t units = be16(k + 6);
        if (6 + 2 * units > kl || o + 8 + 2 * units > size_t(ns) - 2) {
            add_error(352);
            break;
        }
        if (utf16_to_utf8(k + 8, int32_t(units), name, size_t(size), 1) != 0) {
            add_error(351);
            break;
        }
        r = 0;
    } while (false);
    membuf_destroy(&ext);
    return r;
}

// Looks for a name in order of cost: the volumes found by hfs_ncc, then a prescan from the
// medium's start, then one from the Apple partition that the first prescan came across. The medium
// is retained by hand, so each return from here on must release it.
int hfs_name_from_volume(FileSystem *base, char *name, int32_t size) {
    FileSystemHfs *fs = hfs_of(base);
    if (!name || size <= 0) return -1;
    name[0] = 0;
    HfsModule *mod = hfs_module();
    if (mod) hfs_reread_settings(&mod->head);
    if (module_debug()) log_printf("hfs_name_from_volume: dev=%s", media_describe(base->media));
    hfs_clear_run_state(fs);
    Media *m = base->media;
    if (!m || !media_retain_fp(m)) return -1;
    bool found = false, converted = false;
    int last = 0;
    bool called = false;
    // Remembers that a catalog was tried and with what result, for the return value when no name
    // is found.
    auto from_catalog = [&](int64_t pos) {
        called = true;
        last = hfs_name_from_catalog(fs, pos, name, size);
        return last == 0;
    };
    if (hfs_ncc(fs) == 0 && from_catalog(fs->ncc_vh_pos[0])) {
        found = converted = true;
    }
    // Length of one prescan; without a module it is 10000 * 512 = 5120000 bytes.
    const int64_t span = int64_t(mod ? mod->hfs_ns_blocks : 10000) * 512;
    int64_t from = 0;
    for (int pass = 0; !found && pass < 2; ++pass) {
        if (mod && !mod->prescan_search) {
            log_printf("Prescan search disabled by user preference");
            media_release_fp(m);
            return -1;
        }
        if (be_ctrl_launch()) {
            log_printf("Prescan search disabled by user control key launch");
            media_release_fp(m);
            return -1;
        }
        // An aborted prescan ends the search just as a failed one does; there is no second pass.
        if (hfs_prescan(fs, from, from + span, kHfsMaxNode) != 0) {
            log_printf("Can't find structures for volume name on %s: %s", media_get_path(m),
                       strerror(errno));
            add_error(332);
            media_release_fp(m);
            return -1;
        }
        if (hfs_points(fs->hfsp_root_folder_score) > 0) {
            const uint8_t *v = fs->hfsp_vol_name;
            // The stored length comes from the medium, so it is limited to the units that fit
            // behind the length word.
            const size_t units = std::min<size_t>(be16(v), (sizeof fs->hfsp_vol_name - 2) / 2);
            if (utf16_to_utf8(v + 2, int32_t(units), name, size_t(size), 1) == 0 && name[0]) {
                found = converted = true;
                break;
            }
        }
        if (fs->hfsp_vh_pos != -1 && from_catalog(fs->hfsp_vh_pos)) {
            found = converted = true;
            break;
        }
        if (hfs_points(fs->hfs_root_folder_score) > 0) {
            if (fs->hfsp_embedded_offset != -1) {
                // The offset counts from the wrapper's MDB. The embedded catalog is tried before
                // the wrapper's own name, which serves when that catalog gives none.
                fs->hfsp_embedded_vh_pos = fs->hfs_vh_pos + fs->hfsp_embedded_offset;
                if (from_catalog(fs->hfsp_embedded_vh_pos)) {
                    found = converted = true;
                    break;
                }
            }
            const uint8_t *v = fs->hfs_vol_name;
            const size_t len = std::min<size_t>(v[0], sizeof fs->hfs_vol_name - 1);
            const uint32_t enc = mod && mod->hfss_encoding == 2 ? TEXT_ENCODING_MAC_JAPANESE
                                                                : TEXT_ENCODING_MAC_ROMAN;
            if (cfstr_bytes_to_utf8(v + 1, len, enc, name, size_t(size)) == 0 && name[0]) {
                // converted stays false for a plain HFS name, so its slashes are left as they are
                // at the end.
                found = true;
                break;
            }
        }
        // A second pass needs a partition start found by the first; otherwise it would read the
        // same range again.
        if (pass == 0 && fs->hfs_part_start != -1) {
            log_printf("Using partition information, partition @%llx",
                       (unsigned long long)fs->hfs_part_start);
            from = fs->hfs_part_start;
        } else {
            break;
        }
    }
    if (!found) {
        name[0] = 0;
        log_printf("Can't determine volume name for %s", media_get_path(m));
        add_error(333);
        media_release_fp(m);
        // With no name found the result is that of the last catalog read, or 0 if none was tried,
        // so 0 can come with an empty name.
        return called ? last : 0;
    }
    if (converted) name_replace_slashes(name);
    media_release_fp(m);
    log_printf("Volume name for %s = \"%s\"", media_get_path(m), name);
    return 0;
}
