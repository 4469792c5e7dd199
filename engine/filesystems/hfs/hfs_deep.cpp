// The HFS module's slots in a Deep Scan: the preliminary quick scan at
// attach, the block test, the parse of leaf spans and the block-size
// histograms at the end of span parsing.
#include "engine/filesystems/hfs/hfs_deep.h"

#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_hooks.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <cstring>

namespace {

// Finds HFS and HFS+ structures block by block, records them as spans and side-file records, and
// later parses the leaf spans into the catalog. Attaching creates or finds the file system that
// the other slots reach through module_fs, and a reset clears the pass state and reopens the side
// files. hfs_start_test then scores each candidate block and stores the node code, node size and
// group number in the span, from which hfs_parse restores them before it calls a leaf parser. The
// run state (last_hit_pos, leaf_run, cat_grp) ties neighbouring nodes into groups, so it depends
// on blocks arriving in order. hfs_parse_begin has to open the catalog and the attribute store
// before spans are parsed, and hfs_analyze_bs_histogram closes them and turns the block-size
// counts into scores.
FileSystemHfs *module_fs(FilModule *m) {
    return m && m->fs ? hfs_of(m->fs) : nullptr;
}

bool mul64(int64_t a, int64_t b, int64_t *out) {
    return !__builtin_mul_overflow(a, b, out);
}
bool add64(int64_t a, int64_t b, int64_t *out) {
    return !__builtin_add_overflow(a, b, out);
}

// a + b + c, false on overflow.
bool sum3(int64_t a, int64_t b, int64_t c, int64_t *out) {
    // A partial sum that overflows fails the whole, even if the third term would bring it back
    // into range.
    int64_t t;
    return add64(a, b, &t) && add64(t, c, out);
}

// The span's payload is addressed by byte offset, so memcpy is used to avoid any demand on
// alignment or type.
void set_u32(SpanRecord *s, size_t at, uint32_t v) {
    memcpy(reinterpret_cast<uint8_t *>(s) + at, &v, 4);
}
uint32_t get_u32(const SpanRecord *s, size_t at) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(s) + at, 4);
    return v;
}

bool append(File *f, const void *rec, int32_t size) {
    return f && file_write(f, rec, size) == size;
}

// Odd codes are the HFS+ leaves (1 catalog, 3 extents, 5 attributes) and 2 and 4 are their plain
// HFS counterparts, as the switch in hfs_parse shows.
bool is_hfsp_code(int32_t code) {
    return code == 1 || code == 3 || code == 5;
}

// The leaf run: consecutive B-tree nodes one node size apart.
void follow_run(FileSystemHfs *fs, int64_t pos) {
    // With 8192-byte nodes and the last hit at 0x10000, a node at 0x12000 extends the run, while
    // one anywhere else opens a new group. This has to run before last_hit_pos is moved to pos,
    // hence before write_hfs_span, which also stores the group number in the span.
    if (fs->last_hit_pos >= 0 && pos == fs->last_hit_pos + fs->nodesize) {
        ++fs->leaf_run;
    } else {
        ++fs->fs.cat_grp;
        fs->leaf_run = 0;
    }
}

int write_hfs_span(FilModule *m, FileSystemHfs *fs, int64_t pos, uint16_t subtype,
                   uint32_t score, uint32_t node_code) {
    fs->last_hit_pos = pos;
    FileSystem *cbr = m->scan ? m->scan->cbr : nullptr;
    SpanRecord *s = cbr_current_span(cbr);
    // The block still counts as a hit when there is no span to fill, so the caller sees 1 either
    // way.
    if (!s) return 1;
    s->start = s->end = pos;
    s->fm_id = m->fm_id;
    s->subtype = subtype;
    span_set_score(s, score);
    const bool node = subtype == HFS_SPAN_HEADER_NODE || subtype == HFS_SPAN_LEAF;
    // Volume headers get zeros here, so values left over from an earlier node cannot be taken for
    // theirs.
    set_u32(s, kHfsSpanNodeCode, node ? node_code : 0);
    set_u32(s, kHfsSpanNodeSize, node ? uint32_t(fs->nodesize) : 0);
    set_u32(s, kHfsSpanNonSeq, fs->fs.cat_grp);
    cbr_write_span(cbr);
    return 1;
}

void close_side_file(File **f, bool keep) {
    if (!*f) return;
    // With keep the File object survives the close and its pointer stays set; otherwise it is
    // freed. A failed close is reported in both cases.
    if (keep) {
        if (file_close_status(*f) != 0) add_error_errno(593);
        return;
    }
    if (file_close_status(*f) != 0) add_error_errno(593);
    file_free(f);
}

}  // namespace

// A header does not tell whether it is the primary or the alternate copy, so positions are worked
// out for both readings. With 1000 blocks of 4096 bytes, a header at 1024 puts its alternate at
// 4094976; the header found there gives 1024 as primary_pos and 0 as vol_start_alt. Returns false
// if pos is below 1024 or a sum overflows, since the fields come straight from the disk.
bool hfs_fill_vh_record(HfsVhRecord *r, const uint8_t *b, int64_t pos, uint32_t score,
                        uint8_t trace) {
    memset(r, 0, sizeof *r);
    const uint32_t bs = be32(b + 40), total = be32(b + 44);
    int64_t size, alt, primary, start_alt, cat, ext;
    // The u32s at 288 and 208 are the first extent's start blocks of the catalog and extents
    // files, so cat and ext are byte positions that hold if this header is the primary one.
    if (pos < 1024 || !mul64(bs, total, &size) || !sum3(pos, size, -2048, &alt) ||
        !sum3(pos, -size, 2048, &primary) || !sum3(pos, -size, 1024, &start_alt) ||
        !mul64(int64_t(be32(b + 288)), bs, &cat) || !sum3(cat, pos, -1024, &cat) ||
        !mul64(int64_t(be32(b + 208)), bs, &ext) || !sum3(ext, pos, -1024, &ext))
        return false;
    r->score = score;
    r->pos = pos;
    r->alt_pos = alt;
    r->primary_pos = primary;
    r->vol_start = pos - 1024;
    r->vol_start_alt = start_alt;
    r->cat_pos = cat;
    r->ext_pos = ext;
    r->block_size = bs;
    r->total_blocks = total;
    r->is_hfsp = 1;
    r->signature = uint16_t(be16(b));
    r->trace = trace;
    memcpy(r->header, b, sizeof r->header);
    return true;
}

bool hfs_fill_mdb_record(HfsVhRecord *r, const uint8_t *b, int64_t pos, uint32_t score,
                         uint8_t trace) {
    memset(r, 0, sizeof *r);
    const int64_t bs = be32(b + 20), blocks = be16(b + 18), first = int64_t(be16(b + 28)) * 512;
    const int64_t area = bs * blocks;  // both below 2^32 and 2^16
    int64_t embedded;
    // This is where the volume header of an embedded HFS+ volume would lie. For an MDB at 1024, a
    // first allocation block at sector 16, 4096-byte blocks and an embedded start block of 2, it
    // gives 1024 + 8192 + 8192 = 17408, which is 1024 bytes into a volume starting at 16384.
    if (!mul64(int64_t(be16(b + 126)), bs, &embedded) ||
        !sum3(pos, first, embedded, &embedded))
        return false;
    int64_t alt, primary, start, start_alt;
    if (!sum3(pos - 1024, first, area, &alt) || !sum3(pos, -area, -first, &primary) ||
        !sum3(pos, first, -1024, &start) || !sum3(pos, -area, -1024, &start_alt))
        return false;
    r->score = score;
    r->pos = pos;
    r->alt_pos = alt;
    r->primary_pos = primary;
    // 0x482B is the "H+" signature; embedded_pos is filled in regardless and means something only
    // when this flag is 1.
    r->hfsp_embedded = be16(b + 124) == 0x482B ? 1 : 0;
    r->embedded_pos = embedded;
    r->vol_start = start;
    r->vol_start_alt = start_alt;
    r->block_size = uint32_t(bs);
    r->total_blocks = uint32_t(blocks);
    r->signature = uint16_t(be16(b));
    r->trace = trace;
    // Only the MDB's 162 bytes are copied; the rest of the header field stays zero from the
    // memset.
    memcpy(r->header, b, 162);
    return true;
}

void hfs_deep_fill_slots(FilModule *m) {
    m->start_test = hfs_start_test;
    m->parse_begin = hfs_parse_begin;
    m->parse = hfs_parse;
    m->parse_end = hfs_analyze_bs_histogram;
    m->scan_attach = hfs_scan_attach;
    m->reset = hfs_reset;
    m->scan_end = hfs_scan_end;
    m->post_scan = hfsp_analyze_starts;
}

// A new Deep Scan creates its file system and runs the quick scan at once. A suspended one has to
// find the file system it already had, and it skips the quick scan; creating another would
// separate the module from its earlier results.
void hfs_scan_attach(FilModule *m) {
    ScanContext *scan = m ? m->scan : nullptr;
    if (!scan || scan->scan_type != SCAN_DEEP) return;
    if (scan->state == SCX_SUSPENDED) {
        FileSystem *fs = scx_find_fs(scan, kHfsFsType);
        if (!fs) {
            add_error(601);
            return;
        }
        m->fs = fs;
        scan->state = SCX_SCANNING;
        return;
    }
    FileSystem *fs = fs_create_by_type(scan, kHfsFsType);
    if (!fs) {
        log_printf("hfs_scan_attach: can't create the HFS file system");
        return;
    }
    m->fs = fs;
    hfs_rqs_scan(fs);
}

void hfs_reset(FilModule *m) {
    FileSystemHfs *fs = module_fs(m);
    // The held node-end marks belong to a position of the previous pass, so they are dropped even
    // when resuming, before the early return.
    if (fs) fs->end_bits_pos = -1;
    // A resumed pass keeps its counts and side files; going on would reopen the files with "w" and
    // empty them.
    if (!fs || sr_is_resuming()) return;
    HfsModule *hm = hfs_module();
    // The pass starts its own counts; what the earlier passes found of
    // extents and pairs stays shown.
    uint32_t kept[HFSC_COUNT] = {};
    const HfsCounter keep[] = {HFSC_HFSP_EXTENTS, HFSC_HFS_EXTENTS, HFSC_HFSP_PAIRS,
                               HFSC_HFS_PAIRS};
    if (hm)
        for (HfsCounter c : keep)
            if (hm->counters[c]) kept[c] = *hm->counters[c];
    hfs_clear_run_state(fs);
    if (hm)
        for (HfsCounter c : keep)
            if (hm->counters[c]) *hm->counters[c] = kept[c];
    hfs_reread_settings(m);
    cat_load_settings(&fs->fs);
    fs->fs.cat_grp = 0;
    fs->fs.cat_loc = 0;
    fs->last_hit_pos = -1;
    fs->leaf_run = 0;
    fs->n_hdr_nodes = fs->n_hfsp_vhs = fs->n_hfs_vhs = 0;
    fs->n_hfs_leafs = fs->n_hfsp_leafs = 0;
    TempFiles *dir = fs->fs.folder;
    file_free(&fs->fp_hdr_node);
    file_free(&fs->fp_hfsp_hdr);
    file_free(&fs->fp_hfs_hdr);
    fs->fp_hdr_node = tf_open(dir, "bt_hnodes", "w", FILE_TYPE_STDIO);
    fs->fp_hfsp_hdr = tf_open(dir, "hfsp_vh", "w", FILE_TYPE_STDIO);
    fs->fp_hfs_hdr = tf_open(dir, "hfs_vh", "w", FILE_TYPE_STDIO);
    // A failed open is only reported. append then refuses the null file, so the scan goes on and
    // writes spans without these records.
    if (!fs->fp_hdr_node || !fs->fp_hfsp_hdr || !fs->fp_hfs_hdr) add_error_errno(593);
    fm_add_type_path("hfs", fm_type_key(m->fm_id, 0), 0);
}

// Scores a block as a B-tree node from its descriptor and its record offset table. An index node
// of height 2 whose table fits the known node size at an aligned position gets 4 + 4 + 16 + 4 = 28
// points. Fewer than 14 bytes, the size of the descriptor, give -32.
int hfs_index_map_points(FileSystemHfs *fs, const uint8_t *b, size_t length, int64_t pos) {
    if (length < 14) return -32;
    int points = 0;
    const uint8_t kind = b[8], height = b[9];
    points += kind == 1 || kind == 2 || kind == 0xFF ? 8 : kind == 0 ? 4 : -8;
    if (kind == 1 || kind == 2)
        points -= 8;
    else if (kind == 0xFF)
        points += height == 1 ? 8 : -8;
    else
        points += height < 2 ? -8 : height < 16 ? 4 : -4;
    if (be16(b + 12)) points -= 16;
    // A record takes at least 10 bytes here, 8 of data and 2 for its offset, so the largest size
    // tried, 32768, holds no more than 3276.
    const unsigned records = be16(b + 10);
    if (records == 0 || records > 3276)
        points -= 32;
    else if (fs->nodesize > 0 && records > unsigned(fs->nodesize) / 10 && fs->leaf_run > 0)
        points -= 8;
    const size_t m = records < 3276 ? records : 3276;
    size_t fit = 0;
    // The node size is unknown, so sizes from 512 to 32768 are tried in turn. The offset table
    // grows backwards from the node's end: its last u16 has to be 14, the first byte after the
    // descriptor.
    for (int i = 0; i < 7 && !fit; ++i) {
        const size_t t = size_t(512) << i;
        if (t > length || 2 + 2 * m > t) break;
        if (be16(b + t - 2) != 14) continue;
        size_t prev = 14;
        bool ok = true;
        // The loop includes m itself because one more offset, that of the free space, follows
        // those of the records. Each offset has to lie at least 8 bytes after the one before it
        // and may not run past its own table entry.
        for (size_t j = 1; j <= m && ok; ++j) {
            const size_t entry = t - 2 - 2 * j;
            const size_t o = be16(b + entry);
            ok = o >= prev + 8 && o <= entry;
            prev = o;
        }
        if (ok) fit = t;
    }
    if (!fit) {
        points -= 32;
    } else if (int64_t(fit) == fs->nodesize) {
        points += 16;
        points += pos % int64_t(fit) == 0 ? 4 : -4;
    } else if (fs->leaf_run > 0) {
        points -= 8;
    }
    // Index and map nodes get no span but still carry the run on, so that leaves on either side of
    // them stay in one group.
    if (points > 0 && (kind == 0 || kind == 2)) {
        follow_run(fs, pos);
        fs->last_hit_pos = pos;
    }
    return points;
}

// Returns the first position after pos that needs a real test again, or pos itself if nothing can
// be skipped. A block is skipped only when no node size ends in a plausible mark there and both
// volume header forms are refused by size, which are the tests hfs_start_test would apply.
int64_t hfs_quiet_end(FileSystemHfs *fs, const uint8_t *view, size_t got, int64_t pos,
                      int64_t size_limit) {
    constexpr size_t kNode = size_t(kHfsMaxNode);
    if (size_limit <= 0 || got < kNode + 512) return pos;
    // The last block after pos's whose every node end the view holds.
    const size_t last = (got - kNode) / 512;
    // The node-end marks of the block at b (view + 512 * k).
    const uint8_t *b = view + 512;
    // Marks held for exactly this position are stepped on by one block; otherwise they are worked
    // out afresh, because marks of another position would say nothing about this block.
    uint64_t bits = fs && fs->end_bits_held && fs->end_bits_pos == pos
                        ? hfs_node_end_bits_after(fs->end_bits, b)
                        : hfs_node_end_bits(b);
    size_t k = 1;
    uint64_t refused_bits = bits;  // the marks of the last block refused
    for (;;) {
        if ((bits & kHfsNodeEndSizes) || !hfsp_vh_size_refused(b, size_limit) ||
            !hfs_mdb_size_refused(b, size_limit))
            break;
        refused_bits = bits;
        if (++k > last) break;
        b += 512;
        bits = hfs_node_end_bits_after(bits, b);
    }
    if (k == 1) return pos;
    // The next block asked is, in a pass of 512-byte steps, the one after
    // the last refused here: its marks follow from that block's.
    if (fs) {
        fs->end_bits = refused_bits;
        fs->end_bits_pos = pos + int64_t(512 * (k - 1));
        fs->end_bits_held = 1;
    }
    // If blocks 1 and 2 are refused and block 3 is not, k ends at 3: the result is pos + 1536 and
    // the marks are kept for pos + 1024.
    return pos + int64_t(512 * k);
}

// Returns 1 when the block became a hit and 0 when it did not, except that a hot-files tree
// returns what its hook answers. The tests run from volume headers to header nodes, leaves and
// finally index or map nodes, and the first one with points decides.
int hfs_start_test(FilModule *m) {
    FileSystemHfs *fs = module_fs(m);
    HfsModule *hm = hfs_module();
    if (!fs || !m->enabled || !m->scan) return 0;
    const int64_t pos = m->cand_start;
    const int64_t trace_loc = cbr_trace_media_loc();
    const uint8_t trace = trace_loc > 0 && trace_loc == pos ? 1 : 0;
    if (hm) hm->trace = trace;
    int32_t got = 0;
    const uint8_t *view = cbr_block_view(m->scan->cbr, &got);
    if (!view || got <= 0) return 0;
    const size_t length = got < kHfsMaxNode ? size_t(got) : size_t(kHfsMaxNode);
    // The header scorers read 512 bytes: a short last block is padded.
    uint8_t padded[512];
    const uint8_t *head = view;
    if (length < sizeof padded) {
        memset(padded, 0, sizeof padded);
        memcpy(padded, view, length);
        head = padded;
    }

    // Most blocks give no header a volume size it could take: the scores'
    // date tests are left out for them.
    const int64_t size_limit = hfs_quiet_size_limit(fs, hm);
    const bool vh_refused = hfsp_vh_size_refused(head, size_limit);
    uint32_t score = vh_refused ? 0 : hfsp_vh_full_score(fs, head, pos, 0);
    if (hfs_points(score) > 0) {
        HfsVhRecord r;
        // If the positions overflow, only the side-file record is dropped; the span is still
        // written and the hit is still counted.
        if (hfs_fill_vh_record(&r, head, pos, score, trace)) {
            log_printf("TRACE HFSP VH offset=%llx, cat=%llx, ext=%llx, alt=%llx, neg_offset=%llx, "
                       "bs=0x%x",
                       (unsigned long long)r.vol_start, (unsigned long long)r.cat_pos,
                       (unsigned long long)r.ext_pos, (unsigned long long)r.alt_pos,
                       (unsigned long long)r.vol_start_alt, r.block_size);
            // n_hfsp_vhs counts the records that reached the file, while the HFSC_HFSP_VHS counter
            // below counts the hits.
            if (append(fs->fp_hfsp_hdr, &r, int32_t(sizeof r))) ++fs->n_hfsp_vhs;
        }
        hfs_count(HFSC_HFSP_VHS);
        fs->leaf_run = 0;
        return write_hfs_span(m, fs, pos, HFS_SPAN_VH, score, 0);
    }
    const bool mdb_refused = hfs_mdb_size_refused(head, size_limit);
    score = mdb_refused ? 0 : hfs_mdb_full_score(fs, head, pos, 0);
    if (hfs_points(score) > 0) {
        HfsVhRecord r;
        if (hfs_fill_mdb_record(&r, head, pos, score, trace)) {
            log_printf("TRACE HFS VH offset=%llx, alt=%llx, hfsp_embed=%d, neg_offset=%llx, bs=0x%x",
                       (unsigned long long)r.vol_start, (unsigned long long)r.alt_pos,
                       r.hfsp_embedded, (unsigned long long)r.vol_start_alt, r.block_size);
            if (append(fs->fp_hfs_hdr, &r, int32_t(sizeof r))) ++fs->n_hfs_vhs;
        }
        hfs_count(HFSC_HFS_VHS);
        fs->leaf_run = 0;
        return write_hfs_span(m, fs, pos, HFS_SPAN_MDB, score, 0);
    }
    // What the header score tests first, without the call.
    score = hfs_header_descriptor_may_pass(head) ? hfs_btree_header_score(fs, view, length) : 0;
    if (hfs_points(score) > 0) {
        static const char kHotFiles[] = "CLUSTERED HOT FILES B-TREE";
        // The length is checked first, as the comparison reads up to byte 178. This tree is handed
        // on before it could be recorded as a header node or touch the run state.
        if (length >= 152 + sizeof kHotFiles - 1 &&
            memcmp(view + 152, kHotFiles, sizeof kHotFiles - 1) == 0) {
            const HfsScanHooks *hooks = hfs_scan_hooks();
            return hooks && hooks->etc_start_from_hfs ? hooks->etc_start_from_hfs() : 0;
        }
        HfsHdrNodeRecord r{};
        r.score = score;
        r.pos = pos;
        memcpy(r.node, view, length < sizeof r.node ? length : sizeof r.node);
        r.trace = trace;
        if (append(fs->fp_hdr_node, &r, int32_t(sizeof r))) {
            ++fs->n_hdr_nodes;
        } else {
            add_error_errno(593);
        }
        hfs_count(HFSC_HDR_NODES);
        follow_run(fs, pos);
        return write_hfs_span(m, fs, pos, HFS_SPAN_HEADER_NODE, score, 0);
    }
    if (hfs_no_node_end_at(fs, view, length, pos)) {
        // Such a block leaves only what the no-end check set, the same at
        // every block: the run of blocks like it that the view shows needs
        // no test. A header node ends as other nodes do.
        if (vh_refused && mdb_refused && trace_loc <= 0 && length >= size_t(kHfsMaxNode))
            m->quiet_until = hfs_quiet_end(fs, view, size_t(got), pos, size_limit);
        return 0;
    }
    score = hfs_leaf_score(fs, view, length);
    if (hfs_points(score) > 0) {
        if (is_hfsp_code(fs->node_code)) {
            ++fs->n_hfsp_leafs;
            hfs_count(HFSC_HFSP_LEAFS);
        } else {
            ++fs->n_hfs_leafs;
            hfs_count(HFSC_HFS_LEAFS);
        }
        follow_run(fs, pos);
        return write_hfs_span(m, fs, pos, HFS_SPAN_LEAF, score, uint32_t(fs->node_code));
    }
    // The points are not used; the call is made for its effect on the run state.
    hfs_index_map_points(fs, view, length, pos);
    return 0;
}

void hfs_parse_begin(FilModule *m) {
    FileSystemHfs *fs = module_fs(m);
    if (!fs || !m->scan || (m->scan->scan_type != SCAN_QUICK && m->scan->scan_type != SCAN_DEEP))
        return;
    const bool resuming = sr_is_resuming() != 0;
    // A resumed parse keeps the type and group state it had and appends to the catalog instead of
    // creating it.
    if (!resuming) {
        fs->fs.prev_cat_loc = -1;
        fs->fs.cat_grp = 0;
        fs->n_hfs_items = fs->n_hfs_extents_ovf;
        fs->n_hfsp_items = fs->n_hfsp_extents_ovf;
        for (int i = 0; i < 4; ++i) {
            fs->n_hfs_items += fs->n_hfs_cat_records[i];
            fs->n_hfsp_items += fs->n_hfsp_cat_records[i];
        }
        // The type follows the larger number of items, a tie going to 2: 10 HFS items against 200
        // HFS+ items give 2. With no more than 4 of either, the evidence is too thin and the type
        // becomes 0.
        fs->hfs_type = fs->n_hfs_items > fs->n_hfsp_items ? 1 : 2;
        if (fs->n_hfs_items <= 4 && fs->n_hfsp_items <= 4) fs->hfs_type = 0;
    }
    if (hfs_cat_mode(fs, resuming ? 2 : 1) != 0) add_error(574);
    // The previous store is destroyed before the new one opens, since both would use the same
    // database in the folder.
    hfs_attrs_destroy(fs->attrs);
    fs->attrs = nullptr;
    fs->attrs = hfs_attrs_new(fs->fs.folder, 1);
}

// Reads the node a leaf span points to and hands it to the parser for its code. Spans of other
// kinds return 0 after the seek, having only updated cat_loc.
int hfs_parse(FilModule *m) {
    FileSystemHfs *fs = module_fs(m);
    if (!fs || !m->scan) return -1;
    Media *media = fs->fs.media;
    if (!media) return -7;
    const SpanRecord *s = cbr_current_span(m->scan->cbr);
    if (!s) return -1;
    HfsModule *hm = hfs_module();
    const bool traced = (s->flags & SPAN_TRACED) != 0;
    if (hm) hm->trace = traced ? 1 : 0;
    if (traced) log_printf("TRX: hfs_parse");
    const int sought = media_seek(media, s->start);
    if (sought != 0) {
        add_error(279);
        return sought;
    }
    fs->fs.cat_loc = s->start;
    if (s->subtype != HFS_SPAN_LEAF) return 0;
    const uint32_t code = get_u32(s, kHfsSpanNodeCode), size = get_u32(s, kHfsSpanNodeSize);
    // The payload may come from a saved scan: only a node size a tree can have.
    if (size < 512 || size > uint32_t(kHfsMaxNode) || (size & (size - 1)) != 0) {
        log_printf("hfs_parse: node size %u at %llx refused", size, (unsigned long long)s->start);
        return -1;
    }
    // The scan has moved on since this span was written, so the node's code, size and group are
    // put back before the parsers run.
    fs->node_code = int32_t(code);
    fs->nodesize = int32_t(size);
    fs->fs.cat_grp = get_u32(s, kHfsSpanNonSeq);
    const uint8_t *node = nullptr;
    const int r = media_get_bytes_full(media, &node, int32_t(size));
    if (r != 0) return r;
    if (!node) return -1;
    switch (code) {
        case 1: return hfsp_parse_cat_leaf(fs, node, size);
        case 2: return hfss_parse_cat_leaf(fs, node, size);
        case 3: return hfsp_parse_ext_leaf(fs, node, size);
        case 4: return hfss_parse_ext_leaf(fs, node, size);
        case 5: return hfsp_parse_attr_leaf(fs, node, size, nullptr);
        default: return 0;
    }
}

// abl_score takes 16-bit values, so both numbers are halved together until the total fits, which
// keeps their ratio up to rounding. 30000 out of 100000 becomes 7500 out of 25000. The count
// should not exceed the total, as only the total is tested.
int32_t hfs_count_score(int64_t total, int64_t count) {
    while (total > 0x7FFF) {
        total /= 2;
        count /= 2;
    }
    return abl_score(int16_t(count), int16_t(total));
}

// Closes the catalog first, then scores the block sizes seen. The attribute store is destroyed on
// a resumed run too, although the histograms are then left alone.
void hfs_analyze_bs_histogram(FilModule *m, int) {
    FileSystemHfs *fs = module_fs(m);
    if (!fs || !m->scan || (m->scan->scan_type != SCAN_QUICK && m->scan->scan_type != SCAN_DEEP))
        return;
    hfs_cat_mode(fs, 0);
    if (fs->fs.cat_loc_trace)
        ds_delete(&fs->fs.cat_loc_trace);
    else
        tf_unlink(fs->fs.folder, "rqs");
    AblTable *table = fs->fs.abl_table;
    if (!sr_is_resuming()) {
        log_printf("Analyzing HFSP BS histogram");
        const int32_t *h = fs->hfsp_bs_histogram;
        int p = 0;
        int64_t total = 0;
        // Bucket i stands for 512 << i, from 512 to 16384 bytes. The strict comparison lets the
        // smaller size win a tie.
        for (int i = 0; i < 6; ++i) {
            total += h[i];
            if (h[i] > h[p]) p = i;
        }
        int s = -1;
        for (int i = 0; i < 6; ++i)
            if (i != p && (s < 0 || h[i] > h[s])) s = i;
        abl_add_hfsp_size(table, "HFSP BS histogram primary", hfs_count_score(total, h[p]),
                          512u << p);
        fs->hfsp_primary_block_size = 512 << p;
        if (s >= 0 && h[s] != 0) {
            abl_add_hfsp_size(table, "HFSP BS histogram secondary", hfs_count_score(total, h[s]),
                              512u << s);
            // The runner-up is kept as the secondary size only if it reaches a twentieth of the
            // winner: against 1000 it needs 50. The 64-bit product keeps large counts from
            // overflowing.
            if (20 * int64_t(h[s]) >= h[p]) fs->hfsp_secondary_block_size = 512 << s;
        }
        log_printf("Analyzing HFSP BS histogram complete");
        log_printf("Analyzing HFS BS histogram");
        const int n = fs->n_hfs_bs_histogram < 32 ? fs->n_hfs_bs_histogram : 32;
        if (n > 0) {
            const HfsBsEntry *e = fs->hfs_bs_histogram;
            int64_t sum = 0;
            for (int i = 0; i < n; ++i) sum += e[i].count;
            // Entries 0 and 1 are taken as first and second without a search, so the list has to
            // arrive with its most frequent sizes in front.
            abl_add_hfs_size(table, "hfs_analyze_bs_histogram primary",
                             hfs_count_score(sum, e[0].count), e[0].block_size);
            fs->hfs_primary_block_size = int32_t(e[0].block_size);
            if (n >= 2)
                abl_add_hfs_size(table, "hfs_analyze_bs_histogram secondary",
                                 hfs_count_score(sum, e[1].count), e[1].block_size);
        }
        log_printf("Analyzing HFS BS histogram complete");
    }
    hfs_attrs_destroy(fs->attrs);
    fs->attrs = nullptr;
}

void hfs_close_side_files(FileSystemHfs *fs, bool keep) {
    close_side_file(&fs->fp_hdr_node, keep);
    close_side_file(&fs->fp_hfsp_hdr, keep);
    close_side_file(&fs->fp_hfs_hdr, keep);
}
