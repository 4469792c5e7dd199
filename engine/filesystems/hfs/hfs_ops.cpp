// The operations particular to an HFS file system: copying a fork off the
// medium, the recognisers, the three catalog roots under the file-system
// root, fork extents, comparisons and extended attributes. Ordinary nodes go
// to the catalog services.
#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_decmpfs.h"
#include "engine/filesystems/hfs/hfs_finish.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/cat_analysis.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/recover/cat_recover.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Supplies the operations the engine calls on an HFS volume, gathered into one table by
// hfs_fill_ops. Keyrefs for the file-system root and its special roots are answered here or
// translated to real keynums, and ordinary ones go on to the catalog services. Queries on nodes
// and extents first bring the catalog into cached reading through hfs_read_mode. Copying a fork
// starts from the extents in the file's own record and then follows overflow records, found by the
// number of blocks already covered. Compressed files take a detour through the attribute store,
// which is opened for reading on demand.
constexpr int64_t kKnMask = kCatKnNone;  // the low 40 bits of a keyref

bool is_quick_or_deep(FileSystem *fs) {
    const int t = fs->scan ? fs->scan->scan_type : 0;
    return t == SCAN_QUICK || t == SCAN_DEEP;
}

// The keynum a special root stands for, or the keynum itself.
int64_t map_root(FileSystem *fs, int64_t keynum) {
    // Compares only the low 40 bits, so a full keyref works as well as a bare keynum. An ordinary
    // keynum comes back whole, high bits included. For a special root the result can be -1 when
    // the volume has no such root, so callers have to check it.
    switch (keynum & kKnMask) {
        case kCatKnCatalog:
            return fs->kn_catalog;
        case kCatKnOrphans:
            return fs->kn_orphans;
        case kCatKnCbr:
            return fs->kn_cbr;
        default:
            return keynum;
    }
}

bool is_fs_root(int64_t keynum) {
    return (keynum & kKnMask) == kCatKnFsRoot;
}

// Returns 0 once the catalog is open for cached reading, which mode 3 stands for. Another non-zero
// mode is first ended through hfs_cat_mode. Mode 3 alone is not enough: if cat_mode has changed
// meanwhile, the catalog is opened again.
int hfs_read_mode(FileSystem *fs) {
    if (fs->mode != 0 && fs->mode != 3) hfs_cat_mode(hfs_of(fs), 0);
    if (fs->mode == 3 && fs->cat_mode == CAT_READ_CACHED) return 0;
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r == 0) fs->mode = 3;
    return r;
}

HfsModule *mod() {
    return hfs_module();
}

// One path component from a name that may come from a saved file.
void component(const char *in, char *out, size_t size) {
    snprintf(out, size, "%s", in ? in : "");
    // With slashes replaced and the empty, "." and ".." names turned into "_", a name can neither
    // add a directory level nor climb out of one. For example "a/b" becomes "a_b".
    for (char *p = out; *p; ++p)
        if (*p == '/') *p = '_';
    if (!out[0] || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) snprintf(out, size, "_");
}

// A store open in another mode is destroyed and made anew, so a pointer to the old store must not
// be kept across this call. False means that no store could be made.
bool attrs_for_reading(FileSystemHfs *fs) {
    if (fs->attrs && hfs_attrs_mode(fs->attrs) != HFS_ATTRS_READ) {
        hfs_attrs_destroy(fs->attrs);
        fs->attrs = nullptr;
    }
    if (!fs->attrs) fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_READ);
    return fs->attrs != nullptr;
}

}  // namespace

// first_block is the block of the fork at which the wanted record begins, so callers pass the
// number of blocks they have already covered.
const CatExtentRec *hfs_find_ext_record(FileSystem *fs, uint32_t file_id, int fork,
                                        uint32_t first_block, int slot) {
    if (slot < 0 || slot > 1 || fs->n_ext_index == 0) return nullptr;
    // The HFS-standard mark of the record is not compared: a file system is
    // HFS or HFS+ throughout.
    return cat_get_ext(fs, file_id, uint8_t(fork), first_block, slot);
}

namespace {

// Context for cmp_write: the output file, and the file system whose tree_size counts the bytes
// written.
struct CmpOut {
    FileSystem *fs;
    File *out;
};
int cmp_read(void *ctx, uint8_t *buf, size_t length, uint64_t offset) {
    // Length and offset are checked against the signed types of the file call before they are
    // cast, since a larger value would turn negative.
    return length <= size_t(INT32_MAX) && offset <= uint64_t(INT64_MAX) &&
                   file_read_full_at(static_cast<File *>(ctx), buf, int32_t(length),
                                     int64_t(offset)) == 0
               ? 0
               : -1;
}
int cmp_write(void *ctx, const uint8_t *buf, size_t length) {
    auto *w = static_cast<CmpOut *>(ctx);
    if (length > size_t(INT32_MAX) || file_write_full(w->out, buf, int32_t(length)) != 0) return -1;
    // Progress counts decompressed bytes here, the same measure of output that plain forks use.
    w->fs->tree_size += int64_t(length);
    bestatus()->progress = w->fs->tree_size;
    return 0;
}

// A compressed file keeps an empty data fork: its data is decompressed from
// the compression attribute and, for the resource form, the resource fork.
int extract_compressed(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, const char *name,
                       int32_t *damaged) {
    FileSystemHfs *hfs = hfs_of(fs);
    // Every failure below ends here, so the damage mark, the user's message and the return code
    // stay together.
    auto fail = [&](int code) {
        if (damaged) *damaged = 1;
        cat_report_error(loc_str_format("Can't decompress file: %s"), name);
        return code;
    };
    int64_t length = 0;
    uint8_t *attr =
        attrs_for_reading(hfs)
            ? hfs_attrs_retrieve_attribute(hfs->attrs, uint32_t(key->id), kDecmpfsName, &length)
            : nullptr;
    HfsDecmpfsHeader h{};
    // attr is null when there is no store or no such attribute, and free accepts that.
    if (!attr || hfs_decmpfs_header(attr, size_t(length), &h) != 0) {
        free(attr);
        log_printf("Compressed file %s has no compression attribute", name);
        return fail(-35);
    }
    if (!hfs_decmpfs_supported(h.type)) {
        free(attr);
        log_printf("Compressed file %s: compression type %u cannot be decompressed here", name,
                   h.type);
        return fail(-35);
    }
    File *rsrc = nullptr;
    int64_t fork_size = 0;
    int32_t rsrc_damaged = 0;
    if (h.type == HFS_CMP_ZLIB_RSRC) {
        // The name is fixed within the folder and hfs_compressed_info uses it too, so each user
        // removes the file before it returns.
        rsrc = tf_open(fs->folder, "cmpf_rsrc", "w+b", FILE_TYPE_STDIO);
        if (!rsrc) {
            free(attr);
            return fail(-3);
        }
        // Fork 1 does not take the compressed path, so this call can't come back here. Decoding
        // goes ahead even if the fork has gaps, and rsrc_damaged marks the file at the end.
        hfs_extract_fork(fs, rsrc, key, extra, 1, name, &rsrc_damaged);
        fork_size = file_size(rsrc);
    }
    CmpOut w{fs, out};
    // A file size that could not be found is negative and is passed as an empty fork, because the
    // cast to unsigned would make it huge.
    const int r = hfs_decmpfs_decode(attr, size_t(length), uint64_t(fork_size < 0 ? 0 : fork_size),
                                     cmp_read, rsrc, cmp_write, &w);
    free(attr);
    if (rsrc) {
        file_free(&rsrc);
        tf_unlink(fs->folder, "cmpf_rsrc");
    }
    // A failed write is kept apart from bad data: -3 means the output could not be written, -35
    // that the compressed data is unusable.
    if (r == HFS_CMP_WRITE_FAILED) {
        add_error_errno(198);
        return fail(-3);
    }
    if (r != HFS_CMP_OK) {
        log_printf("Compressed file %s: its compressed data is damaged", name);
        return fail(-35);
    }
    if (rsrc_damaged && damaged) *damaged = 1;
    return 0;
}

}  // namespace

// Copies one fork to out and returns 0 or a negative code: -18 for an extent outside the medium,
// -34 for a failed read that was filled with zeros, -3 for a failed write, -35 for missing extents
// and -5 for an abort. The damaged flag is set for all of these except the abort. Bad arguments or
// a missing medium end the call before anything is copied.
int hfs_extract_fork(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork,
                     const char *name, int32_t *damaged) {
    if (damaged) *damaged = 0;
    if (!name) name = "";
    if (!key || !extra || !out || fork < 0 || fork > 1) return -1;
    if (fork == 0 && (key->flags & CK_COMPRESSED))
        return extract_compressed(fs, out, key, extra, name, damaged);
    auto bad = [&] {
        if (damaged) *damaged = 1;
    };
    const CatFileForm &f = extra->file;
    int64_t due = fork == 0 ? int64_t(f.data_size) : int64_t(f.rsrc_size);
    // Both forks share the 16 descriptors, data extents first. With 3 data extents the resource
    // fork starts at desc[3] and can have at most 13, and the limits keep the copy inside the
    // array.
    const int n_data = std::min<int>(f.data_extents, 16);
    int n_ext = fork == 0 ? n_data : std::min<int>(f.rsrc_extents, 16 - n_data);
    CatDescriptor ext[16];
    memcpy(ext, f.desc + (fork == 0 ? 0 : n_data), size_t(n_ext) * sizeof ext[0]);
    Media *m = fs->media;
    if (!m) return -7;
    MemBuf *buf = fs_new_copy_buffer(fs);
    if (!buf) return -1;
    // From here on the medium is held and must be released, which is why later errors jump to done
    // instead of returning.
    if (!media_retain_fp(m)) {
        membuf_free(buf);
        return -7;
    }
    int32_t bs = 4096;
    int64_t offset = 0;
    // Without a usable block size the copy falls back on 4096-byte blocks counted from the start
    // of the medium.
    if (fs_get_current_abl(fs, &bs, &offset) != 0 || bs <= 0) {
        bs = 4096;
        offset = 0;
    }
    FileSystemHfs *hfs = hfs_of(fs);
    const int64_t end = hfs_medium_end(hfs);
    uint8_t *data = reinterpret_cast<uint8_t *>(buf->data);
    // Rounded down to whole 512-byte sectors: a buffer of 1,000 bytes is used as 512.
    const int64_t chunk_max = std::max<int64_t>(512, (buf->count / 512) * 512);
    // A hard link's overflow records are filed under its inode's id.
    uint32_t file_id = uint32_t(key->id);
    if ((key->flags & CK_LINKED_FILE) && key->link_keynum >= 0 && key->link_keynum < kCatKnCbr)
        if (const CatKey *t = cat_get_key_by_num(fs, key->link_keynum, 3))
            file_id = uint32_t(t->id);
    BeStatus *st = bestatus();
    int result = 0;
    uint32_t blocks_done = 0;
    // An empty fork is complete at once and gives 0 without a read.
    bool finished = due <= 0;
    while (!finished) {
        for (int i = 0; i < n_ext && !finished; ++i) {
            // Widened to 64 bits before multiplying, since large volumes go past 32 bits: block
            // 2,000,000 of 4,096 bytes lies at 8,192,000,000 plus the offset.
            const int64_t pos = int64_t(ext[i].start_block) * bs + offset;
            const int64_t length = int64_t(ext[i].block_count) * bs;
            // Counted before the copy and in whole blocks, because the overflow lookup below needs
            // the fork's block number, not its bytes.
            blocks_done += ext[i].block_count;
            if (pos < 0) {
                add_error(465);
                cat_report_error(loc_str_format("Bad starting address for file: %s (error=%d)"),
                                 name, EINVAL);
                bad();
                result = -18;
                goto done;
            }
            // An extent needs at least one whole sector before the end of the medium, or nothing
            // in it can be read.
            if (pos > end - 512) {
                add_error(466);
                cat_report_error(loc_str_format("File extends beyond media: %s"), name);
                bad();
                result = -18;
                goto done;
            }
            for (int64_t at = 0; at < length && due > 0;) {
                int64_t chunk = std::min(chunk_max, length - at);
                // Cuts the read to the whole sectors that are left. With the end at 10,000 and the
                // read at 8,192, 1,808 bytes remain and 1,536 are read; the next pass has 272
                // left, gets 0 and stops below.
                if (pos + at + chunk > end) chunk = ((end - pos - at) / 512) * 512;
                if (chunk <= 0) {
                    // The medium ends inside the extent: what it held is
                    // written, and the file is marked as missing the rest.
                    add_error(466);
                    cat_report_error(loc_str_format("File extends beyond media: %s"), name);
                    bad();
                    result = -18;
                    goto done;
                }
                const int32_t got = hfs_read_some(hfs, data, int32_t(chunk), pos + at);
                if (got != int32_t(chunk)) {
                    // errno is saved first, before the reporting calls can change it.
                    const int err = errno;
                    bad();
                    add_error(197);
                    cat_report_error(loc_str_format("Read error in file: %s (error=%d)"), name,
                                     err);
                    // The whole chunk is written as zeros, even if part of it was read, so that
                    // later data keeps its place in the output. The copy goes on, and -34 is
                    // returned unless a later error replaces it.
                    memset(data, 0, size_t(chunk));
                    if (result == 0) result = -34;
                }
                // Reads cover whole chunks, but writes stop at the fork's size. With 100 bytes
                // due, a 4,096-byte chunk is read and 100 bytes are written.
                const int64_t n = std::min(chunk, due);
                if (file_write_full(out, data, int32_t(n)) != 0) {
                    const int err = errno;
                    bad();
                    cat_report_error(loc_str_format("Write error for file: %s (error=%d)"), name,
                                     err);
                    add_error_errno(198);
                    result = -3;
                    goto done;
                }
                fs->tree_size += n;
                st->progress = fs->tree_size;
                due -= n;
                at += chunk;
                // Checked after each chunk, so an abort leaves the part already written in out.
                if (st->abort_flag) {
                    result = -5;
                    goto done;
                }
            }
            if (due <= 0) finished = true;
        }
        if (finished) break;
        // The next record has to begin where the known extents end: after extents of 10 and 6
        // blocks it is looked up at block 16.
        const CatExtentRec *rec = hfs_find_ext_record(fs, file_id, fork, blocks_done, 0);
        if (!rec) {
            add_error(199);
            cat_report_error(
                loc_str_format("Missing %lld bytes of data in the %s fork of file: %s"),
                (long long)due, loc_str(fork ? "resource" : "data"), name);
            bad();
            result = -35;
            break;
        }
        // Limited to 8 descriptors, the number an HFS+ extent record holds.
        n_ext = std::min<int>(rec->n_extents, 8);
        if (n_ext == 0) break;
        memcpy(ext, rec->ext, size_t(n_ext) * sizeof ext[0]);
    }
done:
    media_release_fp(m);
    membuf_free(buf);
    return result;
}

int hfs_recognise(FileSystem *fs) {
    Media *m = fs->media;
    if (!m || !media_retain_fp(m)) return 0;
    FileSystemHfs *hfs = hfs_of(fs);
    hfs_ncc(hfs);
    bool found = hfs->ncc_n_volumes > 0;
    // No volume at a partition's start: an HFS+ volume the Quick Scan's
    // header search finds (moved, or its primary header lost) counts too.
    if (!found) {
        HfsHeaderCandidate vh{}, best{};
        bool best_alt = false;
        found = hfs_search_headers(hfs, &vh, &best, &best_alt);
        if (found) fs->subtype = 2;
    }
    media_release_fp(m);
    return found ? 1 : 0;
}

// Scores the sector 1,024 bytes past the start of the partition, first as an HFS+ volume header
// and then, if that earns nothing, as an HFS one. Any score above zero is accepted and sets
// subtype, 2 for HFS+ and 1 for plain HFS.
int hfs_apt_fs(FileSystem *fs) {
    Media *m = fs->media;
    if (!m || !media_retain_fp(m)) return 0;
    FileSystemHfs *hfs = hfs_of(fs);
    const int64_t start = media_get_start(m);
    uint8_t b[512];
    int score = 0;
    if (hfs_read_at(hfs, b, 512, start + 1024) == 0) {
        score = hfs_points(hfsp_vh_score(b));
        log_printf("%s(%s, 0x%llx) hfsp vh score=%d", "hfs_apt_fs",
                   (m->fp && file_get_path(m->fp) ? file_get_path(m->fp) : ""),
                   (unsigned long long)start, score);
        if (score > 0) {
            fs->subtype = 2;
        } else {
            score = 0;
            if (b[0] == 'B' && b[1] == 'D') {
                const uint32_t abs =
                    uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
                // HFS fields are big-endian, hence the shifts. A block size of 4,096 earns 9, and
                // a 3 in bytes 14 and 15 raises that to 41. A size of 1,000 costs 9, which the 32
                // still outweighs, leaving 23; without the 32 the sector is turned down.
                score += (abs >= 512 && abs % 512 == 0) ? 9 : -9;
                if ((uint32_t(b[14]) << 8 | b[15]) == 3) score += 32;
            }
            log_printf("%s(%s, 0x%llx) hfs vh score=%d", "hfs_apt_fs",
                       (m->fp && file_get_path(m->fp) ? file_get_path(m->fp) : ""),
                       (unsigned long long)start, score);
            if (score > 0) {
                // "H+" in this field marks an HFS wrapper around an embedded HFS+ volume, so it is
                // treated as HFS+ with embedded set.
                if ((uint32_t(b[124]) << 8 | b[125]) == 0x482B) {
                    fs->subtype = 2;
                    hfs->embedded = 1;
                } else {
                    fs->subtype = 1;
                }
            }
        }
    }
    media_release_fp(m);
    return score > 0 ? 1 : 0;
}

int hfs_recover_scan(FileSystem *fs, const char *dest) {
    // With nothing selected there is no work, and that counts as success.
    if (ck_select_state(fs->fskey.flags) == 0) return 0;
    char scan_name[256], fs_name[256], path[1024];
    component(fs->scan ? fs->scan->name : "", scan_name, sizeof scan_name);
    component(fs_display_name(fs), fs_name, sizeof fs_name);
    const int n = snprintf(path, sizeof path, "%s/%s/%s", dest ? dest : "", scan_name, fs_name);
    // snprintf returns the length it needed, so a path that would have been cut short is refused
    // and files don't land in the wrong folder.
    if (n < 0 || size_t(n) >= sizeof path) return -1;
    return cat_recover_selected_below(fs, dest ? dest : "", path);
}

int hfs_root_count(FileSystem *fs) {
    // Quick and deep scans show a catalog root even with no keys yet; for other scans an empty
    // catalog has no roots.
    if (!is_quick_or_deep(fs) && fs->n_keys_total <= 0) return 0;
    // hfs_get_root_children and hfs_node_info use the same rule, and the three have to agree.
    return fs->n_orphans > 0 ? 2 : 1;
}

int hfs_select_node(FileSystem *fs, int64_t keynum, int32_t state) {
    if (is_fs_root(keynum)) {
        // The file-system root has no catalog key to select, so the state is passed to whichever
        // special roots exist.
        for (int64_t kn : {fs->kn_catalog, fs->kn_orphans, fs->kn_cbr})
            if (kn >= 0) cat_select_keynum(fs, kn, state);
        return 0;
    }
    return cat_select_keynum(fs, map_root(fs, keynum), state);
}

int hfs_select_siblings(FileSystem *fs, MemBuf *keyrefs, int32_t state, int32_t count) {
    if (keyrefs && keyrefs->count >= 1) {
        int64_t first;
        memcpy(&first, keyrefs->data, 8);
        const int64_t low = first & kKnMask;
        // The first entry decides: a list that begins with a root is handled as a selection of
        // that root alone.
        if (low == kCatKnFsRoot || low == kCatKnCatalog || low == kCatKnOrphans || low == kCatKnCbr)
            return hfs_select_node(fs, low, state);
    }
    (void)count;
    return cat_select_keynum_list(fs, keyrefs, state);
}

// Derives the root's select state from the special roots. If all agree, their state is taken; if
// any differ it becomes 3, so states 1 and 0 give 3. With no roots the state is 0.
int hfs_update_root_selection(FileSystem *fs) {
    uint32_t state = 0;
    bool any = false;
    for (int64_t kn : {fs->kn_catalog, fs->kn_orphans, fs->kn_cbr}) {
        if (kn < 0) continue;
        const CatKey *k = cat_get_key_by_num(fs, kn, 0);
        if (!k) continue;
        const uint32_t s = ck_select_state(k->flags);
        if (!any)
            state = s;
        else if (s != state)
            state = 3;
        any = true;
    }
    // Read before the flags are overwritten. The folder count changes only when the root goes
    // between zero and non-zero, so a move from 1 to 3 leaves it alone.
    const uint32_t before = ck_select_state(fs->fskey.flags);
    if (before == 0 && state != 0) ++fs->selected.folders;
    if (before != 0 && state == 0) --fs->selected.folders;
    fs->fskey.flags = (fs->fskey.flags & ~CK_SELECT_MASK) | (state << CK_SELECT_SHIFT);
    if (fs->scan) scx_update_select_state(fs->scan);
    return 0;
}

// Hands out special keyrefs, not real keynums; map_root translates them when they come back. The
// caller owns the array. A failed allocation gives a null array and 0.
int hfs_get_root_children(FileSystem *fs, int64_t keynum, int64_t **out) {
    if (!is_fs_root(keynum)) return cat_get_node_children(fs, map_root(fs, keynum), out);
    const int n = fs->n_orphans > 0 ? 2 : 1;
    *out = static_cast<int64_t *>(malloc(sizeof(int64_t) * size_t(n)));
    if (!*out) return 0;
    (*out)[0] = kCatKnCatalog;
    if (n == 2) (*out)[1] = kCatKnOrphans;
    return n;
}

int hfs_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent) {
    const int64_t low = keynum & kKnMask;
    // Answered here so that a walk upwards from a special root arrives at the root keyref the
    // other operations recognise.
    if (low == kCatKnCatalog || low == kCatKnOrphans || low == kCatKnCbr) {
        *parent = kCatKnFsRoot;
        return 0;
    }
    return cat_node_parent(fs, keynum, parent);
}

int hfs_get_children_keynums(FileSystem *fs, int64_t pid, int64_t **out, int32_t flags) {
    // Below the root this returns real keynums, unlike hfs_get_root_children, and includes the
    // kn_cbr root if there is one. It also counts the roots by select state in sel_info.
    if (pid != fs->id_root) return cat_get_children_keynums(fs, pid, out, flags);
    *out = nullptr;
    memset(&fs->sel_info, 0, sizeof fs->sel_info);
    const int64_t roots[3] = {fs->kn_catalog, fs->kn_orphans, fs->kn_cbr};
    int n = 0;
    for (int64_t kn : roots) n += kn != -1;
    // With no roots, *out stays null and 0 is returned, which is not an error.
    if (n == 0) return 0;
    *out = static_cast<int64_t *>(malloc(sizeof(int64_t) * size_t(n)));
    if (!*out) return -1;
    int i = 0;
    for (int64_t kn : roots) {
        if (kn == -1) continue;
        (*out)[i++] = kn;
        if (const CatKey *k = cat_get_key_by_num(fs, kn, 0))
            ++fs->sel_info.by_state[ck_select_state(k->flags) & 3];
    }
    return n;
}

int hfs_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out) {
    if (!out || hfs_read_mode(fs) != 0) return -1;
    if (is_fs_root(keynum)) {
        memset(out, 0, sizeof *out);
        out->keyref = kCatKnFsRoot;
        out->parent_keyref = kCatKnScan;
        out->id = fs->id_root;
        snprintf(out->name, sizeof out->name, "%s", fs_display_name(fs));
        out->flags = (fs->fskey.flags & CK_SELECT_MASK) | 0x30;
        // The root has no dates of its own, so the scan's date is used for all three.
        const uint32_t t = fs->scan ? fs->scan->key.modified_date : 0;
        out->modified_date = out->created_date = out->access_date = t;
        out->n_children = fs->n_orphans > 0 ? 2 : 1;
        return 0;
    }
    const int64_t low = keynum & kKnMask;
    if (low == kCatKnCatalog || low == kCatKnOrphans || low == kCatKnCbr) {
        const int64_t want = low == kCatKnCatalog   ? fs->id_catalog
                             : low == kCatKnOrphans ? fs->id_orphans
                                                    : fs->id_cbr;
        // Looks for the special root by id among the children of id_root. It starts at the first
        // such key and steps through keynums until the parent changes, so it relies on keys with
        // the same parent lying next to each other.
        CatKey *k = cat_get_key_by_pid(fs, fs->id_root, 1);
        for (int64_t kn = k ? cat_keynum(fs, k) : -1; k && k->pid == fs->id_root;
             k = cat_get_key_by_num(fs, ++kn, 1))
            if (k->id == want) return cat_node_info(fs, kn, out);
        return -1;
    }
    return cat_node_info(fs, keynum, out);
}

int hfs_children_info(FileSystem *fs, int64_t keynum, MemBuf *out) {
    if (hfs_read_mode(fs) != 0) return -1;
    if (!is_fs_root(keynum)) return cat_node_children_info(fs, map_root(fs, keynum), out);
    out->element_size = int32_t(sizeof(NodeInfo));
    for (int64_t special : {kCatKnCatalog, kCatKnOrphans, kCatKnCbr}) {
        NodeInfo info;
        // A special root without a key makes the call fail and is left out of the list.
        if (hfs_node_info(fs, special, &info) == 0) membuf_append(out, &info, 1);
    }
    return 0;
}

int hfs_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *info, int32_t flags) {
    if (!is_quick_or_deep(fs)) return 0;
    if (is_fs_root(keynum)) {
        for (int64_t special : {kCatKnCatalog, kCatKnOrphans, kCatKnCbr})
            if (map_root(fs, special) >= 0) hfs_tree_info(fs, special, info, flags);
        // The root itself counts as a folder, unless bit 0 of flags is set and its select state is
        // 0.
        if (!((flags & 1) && ck_select_state(fs->fskey.flags) == 0)) ++info->folders;
        return 0;
    }
    const int64_t kn = map_root(fs, keynum);
    if (kn == -1 || (kn & kKnMask) == kCatKnNone) return -1;
    if (const int r = hfs_read_mode(fs); r != 0) return r;
    return cat_tree_info(fs, kn, info, flags);
}

MemBuf *hfs_file_extents(FileSystem *fs, int64_t keynum, int32_t fork) {
    if (hfs_read_mode(fs) != 0) return nullptr;
    int32_t bs = 0;
    int64_t offset = 0;
    if (cat_get_current_abl(fs, &bs, &offset) != 0 || bs <= 0) return nullptr;
    if (fork < 0 || fork > 1) {
        add_error(602);
        return nullptr;
    }
    const CatKey *k = cat_get_key_by_num(fs, keynum & kKnMask, 0);
    if (!k) {
        add_error(604);
        return nullptr;
    }
    // The key and the file form are copied, so the loop below doesn't depend on catalog pointers
    // while it makes further catalog calls.
    const CatKey key = *k;
    const CatExtra *e = cat_get_extra(fs, &key, 0);
    if (!e) {
        add_error(605);
        return nullptr;
    }
    const CatFileForm f = e->file;
    MemBuf *out = membuf_new();
    if (!out) return nullptr;
    out->element_size = 16;
    // An HFS record has room for 3 extents and an HFS+ record for 8. A record with fewer is taken
    // as the fork's last, which saves an overflow lookup.
    const int full = fs->subtype == 1 ? 3 : 8;
    const int n_data = std::min<int>(f.data_extents, 16);
    int n = fork == 0 ? n_data : std::min<int>(f.rsrc_extents, 16 - n_data);
    CatDescriptor ext[16];
    memcpy(ext, f.desc + (fork == 0 ? 0 : n_data), size_t(n) * sizeof ext[0]);
    uint32_t blocks = 0;
    // Bounded: every record must move the fork forward.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        for (int i = 0; i < n; ++i) {
            // Each element is a byte position and a byte length: start block 10 and 2 blocks of
            // 4,096 bytes with offset 0 give 40,960 and 8,192.
            const int64_t pair[2] = {offset + int64_t(bs) * ext[i].start_block,
                                     int64_t(bs) * ext[i].block_count};
            membuf_append(out, pair, 1);
            blocks += ext[i].block_count;
        }
        if (n < full) break;
        const CatExtentRec *rec = hfs_find_ext_record(fs, uint32_t(key.id), fork, blocks, 0);
        if (!rec || rec->n_extents == 0) break;
        n = std::min<int>(rec->n_extents, 8);
        memcpy(ext, rec->ext, size_t(n) * sizeof ext[0]);
    }
    return out;
}

int hfs_compare_nodes(FileSystem *fs, int64_t a, int64_t b, int32_t) {
    if (a == b) return 0;
    // Roots sort ahead of ordinary nodes in this fixed order, and names are compared only between
    // two ordinary nodes.
    auto rank = [](int64_t k) {
        switch (k & kKnMask) {
            case kCatKnFsRoot:
                return 0;
            case kCatKnCatalog:
                return 1;
            case kCatKnCbr:
                return 2;
            case kCatKnOrphans:
                return 3;
            default:
                return 4;
        }
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    // Equal ranks below 4 mean the same root, even if the high bits of the two keyrefs differ.
    if (ra < 4) return 0;
    return cat_compare_keynum_names(fs, a, b);
}

int hfs_save_to_scan_file(FileSystem *fs, FileArchWriter *w) {
    hfs_cat_mode(hfs_of(fs), 0);
    return fs->folder ? filearch_add_dir(w, fs->folder->path, 1) : -1;
}

int hfs_check_catalog(FileSystem *fs, int32_t, MemBuf *report) {
    hfs_cat_mode(hfs_of(fs), 0);
    return cat_check_tree(fs, report);
}

// Null can mean that attributes are switched off, or that the catalog, the key or the store could
// not be had; the caller can't tell these apart.
MemBuf *hfs_xattr_list(FileSystem *fs, int64_t keynum) {
    if (!mod() || !mod()->enable_hfsp_attrs) return nullptr;
    if (hfs_read_mode(fs) != 0) return nullptr;
    const CatKey *k = cat_get_key_by_num(fs, keynum & kKnMask, 0);
    if (!k) return nullptr;
    const uint32_t id = uint32_t(k->id);
    FileSystemHfs *hfs = hfs_of(fs);
    if (!attrs_for_reading(hfs)) return nullptr;
    return hfs_attrs_list(hfs->attrs, id);
}

int hfs_xattr_restore(FileSystem *fs, CatKey *key, CatExtra *, const char *path) {
    // With attributes switched off there is nothing to restore, and that is reported as success.
    if (!mod() || !mod()->enable_hfsp_attrs) return 0;
    if (!key || !path) return -1;
    FileSystemHfs *hfs = hfs_of(fs);
    if (!attrs_for_reading(hfs)) return -1;
    return hfs_attrs_restore(hfs->attrs, uint32_t(key->id), path) == 0 ? 0 : -1;
}

// Puts the stored size in out[0] and the decompressed size in out[1]. Both count only when 0 is
// returned, since out[1] may already be set when the stored size can't be found.
int hfs_compressed_info(FileSystem *fs, int64_t keynum, int64_t *out, int64_t word) {
    if (!out) return -1;
    // A recovery asks in the middle of its walk: the catalog it reads stays open.
    if ((word & 1) ? fs->cat_mode != CAT_READ_CACHED : hfs_read_mode(fs) != 0) return -1;
    const CatKey *k = cat_get_key_by_num(fs, keynum & kKnMask, 0);
    if (!k || !(k->flags & CK_COMPRESSED)) return -1;
    const CatKey key = *k;
    FileSystemHfs *hfs = hfs_of(fs);
    if (!attrs_for_reading(hfs)) return -1;
    int64_t length = 0;
    uint8_t *v =
        hfs_attrs_retrieve_attribute(hfs->attrs, uint32_t(key.id), "com.apple.decmpfs", &length);
    if (!v) return -1;
    int r = -1;
    uint32_t magic = 0, type = 0;
    uint64_t size = 0;
    // The header takes 16 bytes: magic, type and decompressed size. A shorter attribute leaves the
    // result at -1.
    if (length >= 16) {
        memcpy(&magic, v, 4);
        memcpy(&type, v + 4, 4);
        memcpy(&size, v + 8, 8);
    }
    if (length >= 16 && magic == HFS_CMP_MAGIC && !hfs_decmpfs_supported(type))
        log_printf("Compressed file %u: compression type %u cannot be decompressed here",
                   uint32_t(key.id), type);
    // The size is unsigned on disk but returned as signed, so a value above INT64_MAX is refused.
    if (length >= 16 && magic == HFS_CMP_MAGIC && hfs_decmpfs_supported(type) &&
        size <= uint64_t(INT64_MAX)) {
        out[1] = int64_t(size);
        // Bit 0 of word: only the size once decompressed is wanted.
        if (word & 1) {
            out[0] = -1;
            r = 0;
        } else if (type == 3) {
            // Type 3 keeps its data in the attribute behind the 16-byte header, so a 1,016-byte
            // attribute holds 1,000 bytes.
            out[0] = length - 16;
            r = 0;
        } else if (type == 4) {
            const CatExtra *e = cat_get_extra(fs, &key, 0);
            const int64_t rsize = e ? int64_t(e->file.rsrc_size) : 0;
            // The fork is read into memory in one piece, so its size is limited to 64 MiB; a
            // larger or empty one gives -1.
            if (e && rsize > 0 && rsize <= (64 << 20)) {
                CatExtra extra = *e;
                CatKey kcopy = key;
                File *tmp = tf_open(fs->folder, "cmpf_rsrc", "w+b", FILE_TYPE_STDIO);
                if (tmp) {
                    int32_t damaged = 0;
                    std::vector<uint8_t> fork(static_cast<size_t>(rsize));
                    // The sizes are inside the fork, so it has to be complete. For fork 1 each
                    // damage mark comes with a non-zero result, and checking the return value is
                    // enough.
                    if (hfs_extract_fork(fs, tmp, &kcopy, &extra, 1, "", &damaged) == 0 &&
                        file_read_full_at(tmp, fork.data(), int32_t(rsize), 0) == 0) {
                        out[0] = rsrc_cmpf_size(fork.data(), fork.size(), 0x636d7066);
                        r = 0;
                    }
                    file_free(&tmp);
                    tf_unlink(fs->folder, "cmpf_rsrc");
                }
            }
        }
    }
    free(v);
    return r;
}

void hfs_fill_ops(FileSystemOps *ops) {
    // Goes first because it works on the same table; the assignments below then have the last
    // word. hfs_init_fs adds the destroy, scan and volume-name entries after this function
    // returns.
    cat_recover_install(ops);
    ops->post_process = hfs_initial_pass;
    ops->extract_fork = hfs_extract_fork;
    ops->recognise = hfs_recognise;
    ops->recognise_loose = hfs_apt_fs;
    ops->recover_scan = hfs_recover_scan;
    ops->select_node = hfs_select_node;
    ops->select_list = cat_select_list;
    ops->select_siblings = hfs_select_siblings;
    ops->update_root_selection = hfs_update_root_selection;
    ops->get_root_children = hfs_get_root_children;
    ops->node_parent = hfs_node_parent;
    ops->unselect_all = cat_unselect_all;
    ops->root_count = hfs_root_count;
    ops->node_info = hfs_node_info;
    ops->children_info = hfs_children_info;
    ops->tree_info = hfs_tree_info;
    ops->tree_info_selected = cat_tree_info_selected;
    ops->tree_info_list = cat_tree_info_list;
    ops->fork_start = cat_fork_start;
    ops->file_extents = hfs_file_extents;
    ops->get_current_abl = cat_get_current_abl;
    ops->abl_info = cat_abl_info;
    ops->save_to_scan_file = hfs_save_to_scan_file;
    ops->archive_save = hfs_archive_save;
    ops->archive_load = hfs_archive_load;
    ops->get_children_keynums = hfs_get_children_keynums;
    ops->compare_nodes = hfs_compare_nodes;
    ops->compare_exact = hfs_compare_exact;
    ops->compare_equiv = hfs_compare_equiv;
    ops->check_catalog = hfs_check_catalog;
    ops->xattr_list = hfs_xattr_list;
    ops->xattr_restore = hfs_xattr_restore;
    ops->compressed_info = hfs_compressed_info;
}
