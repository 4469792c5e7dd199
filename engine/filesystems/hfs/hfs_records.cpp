// Readers of catalog, extents-overflow and attribute leaf records: catalog
// nodes, extent records, thread records and attributes. A record is read
// only inside the bytes its node gives it.
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_decmpfs.h"
#include "engine/filesystems/hfs/hfs_fs.h"

#include "engine/control/catalog/catalog.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/utf16.h"
#include "engine/media/media/media.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxLinkNumber = 0x40000063;
constexpr uint32_t kFlagFromJournal = CK_FROM_JOURNAL;  // 0x400000
constexpr uint32_t kFlagHidden = CK_INVISIBLE;          // 0x1000000
constexpr uint32_t kFlagCompressed = CK_COMPRESSED;     // 0x2000000
constexpr uint32_t kFlagAlias = CK_LINKED_FOLDER;       // 0x20000
constexpr uint32_t kFlagLinkChain = 0x100000;
constexpr uint32_t kFlagHardLink = CK_LINKED_FILE;  // 0x8000
constexpr uint32_t kFlagInode = CK_SCANNER16;       // 0x10000
constexpr uint32_t kFlagDirTarget = CK_SCANNER18;   // 0x40000
constexpr uint32_t kFlagSymlink = CK_FILE_LINK;     // 0x800000
constexpr uint16_t kFinderInvisible = 0x4000;
constexpr uint16_t kFinderAlias = 0x8000;

// HFS dates count seconds from 1904, and 0 is used for a date that was not set. It stays 0 instead
// of turning into a date in 1904.
uint32_t date_or_zero(uint32_t d) {
    return d ? uint32_t(hfs_time_to_unix(d)) : 0;
}
// HFS stores local time where HFS+ stores UTC, hence the separate conversion for the HFS records.
uint32_t local_date_or_zero(uint32_t d) {
    return d ? uint32_t(hfs_local_time_to_unix(d)) : 0;
}

void key_defaults(CatKey *key) {
    key->parent_keynum = kCatKnNone;
    key->child_keynum = kCatKnNone;
}

// "<prefix><decimal n>" with n in 1..kMaxLinkNumber: n, else 0.
uint32_t numbered_name(const char *name, const char *prefix) {
    const size_t pl = strlen(prefix);
    if (strncmp(name, prefix, pl) != 0) return 0;
    const char *p = name + pl;
    if (!*p) return 0;
    uint64_t n = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + uint64_t(*p - '0');
        // Testing after each digit keeps n small, so a long row of digits cannot overflow it.
        // "iNode25" with prefix "iNode" gives 2, then 25; "iNode", "iNode0" and "iNode2a" give 0.
        if (n > kMaxLinkNumber) return 0;
    }
    return n >= 1 ? uint32_t(n) : 0;
}

// The HFS+ private-data folder's name: four NULs, then "HFS+ Private Data".
bool is_private_data_name(const uint8_t *units, size_t n) {
    static const char kRest[] = "HFS+ Private Data";
    // The length is 4 + 17 = 21 units. A name that starts with NULs would be an empty C string,
    // which is why callers replace it with a printable one.
    if (n != 4 + sizeof kRest - 1) return false;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = be16(units + 2 * i);
        if (c != (i < 4 ? 0 : uint8_t(kRest[i - 4]))) return false;
    }
    return true;
}

// Name of a key (u16 length at 6, UTF-16 from 8): 0, 1 for the private-data
// folder, -1 when it does not fit the key or cannot be converted.
int key_name(const uint8_t *key, size_t key_room, char *out, size_t size) {
    out[0] = 0;
    if (key_room < 8) return -1;
    const size_t k = be16(key);
    const size_t l = be16(key + 6);
    // k does not count its own two bytes. Parent ID and name length take 6 bytes of it, so a name
    // of 5 units needs a k of at least 16 and 18 bytes of room. An empty name passes here and is
    // left to the caller.
    if (2 * l + 6 > k || 8 + 2 * l > key_room) return -1;
    if (is_private_data_name(key + 8, l)) {
        snprintf(out, size, "@@@@HFS+ Private Data");
        return 1;
    }
    return utf16_name_to_utf8(key + 8, int32_t(l), out, size, 1) == 0 ? 0 : -1;
}

// Folder and file records have the same layout from 32 to 47, so one reader serves both; rec needs
// at least 48 bytes.
void fill_bsd(CatExtra *e, const uint8_t *rec) {
    e->bsd.owner_id = be32(rec + 32);
    e->bsd.group_id = be32(rec + 36);
    e->bsd.admin_flags = rec[40];
    e->bsd.owner_flags = rec[41];
    e->bsd.file_mode = be16(rec + 42);
    e->bsd.special = be32(rec + 44);
}

// Extents {start u32, count u32} up to the first zero count; -1 for one
// with a count and no start.
int take_extents(const uint8_t *p, int max, CatDescriptor *out, int *n) {
    *n = 0;
    for (int i = 0; i < max; ++i) {
        const uint32_t start = be32(p + 8 * i), count = be32(p + 8 * i + 4);
        if (count == 0) break;
        if (start == 0) return -1;
        out[(*n)++] = {start, count};
    }
    return 0;
}

// Appends a folder's thread record to two files: the name to tnames_fp and a fixed-size record
// that points at it to thread_fp. Returns 0 also for a record it skips, and -3 when a write is
// lost, which ends the scan. In a thread record the key holds the item's own ID, and the parent's
// ID is in the data.
int write_thread(FileSystemHfs *fs, const uint8_t *key, const uint8_t *rec, size_t rec_room) {
    if (rec_room < 10) return 0;
    const size_t l = be16(rec + 8);
    if (10 + 2 * l > rec_room) return 0;
    char name[515];
    if (is_private_data_name(rec + 10, l))
        snprintf(name, sizeof name, "@@@@HFS+ Private Data");
    else if (utf16_name_to_utf8(rec + 10, int32_t(l), name, sizeof name, 1) != 0)
        return 0;
    name_replace_slashes(name);
    if (!name[0]) return 0;
    FileSystem *base = &fs->fs;
    // The thread files belong to the normal scan; the deep scan's pass and a journal replay must
    // not add to them.
    if (base->cat_flags & (CAT_FLAG_QUICK_PASS | CAT_FLAG_JOURNAL_REPLAY)) return 0;
    if (!fs->thread_fp || !fs->tnames_fp) return 0;
    HfsThreadRec r{};
    r.id = be32(key + 2);
    r.parent = be32(rec + 4);
    // Both files are only appended to, so the position is the size.
    const int64_t at = file_tell(fs->tnames_fp);
    r.name_offset = uint32_t(at < 0 ? 0 : at);
    const size_t len = strlen(name);
    memcpy(r.name7, name, std::min<size_t>(7, len));
    r.flags = 0x80000000u;
    if (base->trx && ((base->trace_name[0] && strcmp(name, base->trace_name) == 0) ||
                      r.id == uint64_t(base->trx_id) || r.parent == uint64_t(base->trx_pid))) {
        r.flags |= 0x20000000u;
        log_printf("TRX %s: %s, id=%u, pid=%u\n", "hfs_write_thread", name, r.id, r.parent);
    }
    uint8_t entry[1 + sizeof name];
    // An entry is the length byte, the name and its NUL: "abc" takes 5 bytes, which is len + 2.
    entry[0] = uint8_t(len);
    memcpy(entry + 1, name, len + 1);
    // The name goes out first, so a thread record that reaches its file refers to a name already
    // written.
    if (file_write_full(fs->tnames_fp, entry, int32_t(len + 2)) != 0) {
        add_error(427);
        return -3;
    }
    if (file_write_full(fs->thread_fp, &r, sizeof r) != 0) {
        add_error(428);
        return -3;
    }
    ++fs->n_threads;
    return 0;
}

// HFS names carry no mark of their encoding, so it comes from the settings: 2 selects Japanese,
// and anything else, or no module, gives Roman.
uint32_t hfss_encoding() {
    const HfsModule *m = hfs_module();
    return m && m->hfss_encoding == 2 ? TEXT_ENCODING_MAC_JAPANESE : TEXT_ENCODING_MAC_ROMAN;
}

// Counts one more sighting of block size v. With counts 5, 3, 3, a hit on the third makes it 4 and
// moves it past the 3 but not past the 5. On equal counts the latest hit goes in front.
void hfs_bs_count(FileSystemHfs *fs, uint32_t v) {
    HfsBsEntry *h = fs->hfs_bs_histogram;
    for (int i = 0; i < fs->n_hfs_bs_histogram; ++i) {
        if (h[i].block_size != v) continue;
        ++h[i].count;
        // Keep the table ordered by count, largest first.
        for (int j = i; j > 0 && h[j].count >= h[j - 1].count; --j) std::swap(h[j], h[j - 1]);
        return;
    }
    // A new entry starts at 1 and goes last, which keeps the order. Once 31 sizes are known,
    // further ones are dropped.
    if (fs->n_hfs_bs_histogram < 31) h[fs->n_hfs_bs_histogram++] = {v, 1};
}

// 0 stands for an unknown size, and the callers then leave out their size check.
int64_t medium_size(const FileSystemHfs *fs) {
    return fs->fs.media ? media_get_size(fs->fs.media) : 0;
}

}  // namespace

// Orders pairs of host-order words by the first, then the second. The words are compared, not
// subtracted, since an unsigned difference would wrap; the copies allow unaligned input.
int hfs_u32pair_compare(const void *a, const void *b) {
    uint32_t x[2], y[2];
    memcpy(x, a, 8);
    memcpy(y, b, 8);
    if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
    if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
    return 0;
}

// Returns 0 when written, -1 for a record that makes no sense, or the negative result of
// cat_write_node. rec_room must cover the full 88 bytes of an HFS+ folder record.
int hfsp_write_folder(FileSystemHfs *fs, const uint8_t *key, size_t key_room, const uint8_t *rec,
                      size_t rec_room, int journal) {
    if (key_room < 8 || rec_room < 88) return -1;
    CatKey k{};
    CatExtra e{};
    key_defaults(&k);
    k.id = be32(rec + 8);
    k.pid = be32(key + 2);
    // ID 1 is reserved for the parent of the root folder, so a record with that ID and a real
    // parent is damaged.
    if (k.id == 1 && k.pid != 0) return -1;
    if (journal) k.flags |= kFlagFromJournal;
    char name[515];
    const int kind = key_name(key, key_room, name, sizeof name);
    if (kind < 0) return -1;
    // The private-data folder holds the targets of hard links and is not meant for users, so it is
    // kept but hidden.
    if (kind == 1)
        k.flags |= kFlagHidden;
    else if (!name[0])
        return -1;
    k.flags |= CK_FOLDER;
    k.modified_date = date_or_zero(be32(rec + 16));
    e.record_type = be16(rec + 2);
    e.created_date = date_or_zero(be32(rec + 12));
    e.date2 = date_or_zero(be32(rec + 28));
    e.access_date = date_or_zero(be32(rec + 24));
    fill_bsd(&e, rec);
    e.text_encoding = be32(rec + 4);  // the valence
    memcpy(e.folder.dinfo, rec + 48, 16);
    memcpy(e.folder.dxinfo, rec + 64, 16);
    // The Finder flags are at 8 in the Finder information, which starts at 48.
    if ((be16(rec + 56) & kFinderInvisible) || name[0] == '.') k.flags |= kFlagHidden;
    // "dir_25" is the target folder of a directory hard link. Its number is kept in link_keynum,
    // where the link itself has the same number.
    if (const uint32_t n = numbered_name(name, "dir_")) {
        k.flags |= kFlagDirTarget;
        k.link_keynum = n;
    }
    const int r = cat_write_node(&fs->fs, name, &k, &e);
    if (r < 0) {
        add_error(276);
        return r;
    }
    hfs_count(HFSC_HFSP_FOLDERS);
    return 0;
}

// Besides copying the record, this sorts out links, their targets, aliases and symbolic links, and
// checks sizes and extents before anything is written. A journal replay passes journal_entry and
// gets the file ID back in its second word.
int hfsp_write_file(FileSystemHfs *fs, const uint8_t *key, size_t key_room, const uint8_t *rec,
                    size_t rec_room, uint32_t *journal_entry, int journal) {
    if (key_room < 8 || rec_room < 248) return -1;
    CatKey k{};
    CatExtra e{};
    key_defaults(&k);
    k.id = be32(rec + 8);
    k.pid = be32(key + 2);
    // ID 2 is the root folder and can't belong to a file.
    if (k.id == 2 || (k.id == 1 && k.pid != 0)) return -1;
    char name[513];
    if (key_name(key, key_room, name, sizeof name) < 0) return -1;
    k.modified_date = date_or_zero(be32(rec + 16));
    if (journal) k.flags |= kFlagFromJournal;
    e.record_type = be16(rec + 2);
    e.created_date = date_or_zero(be32(rec + 12));
    e.date2 = date_or_zero(be32(rec + 28));
    e.access_date = date_or_zero(be32(rec + 24));
    fill_bsd(&e, rec);
    CatFileForm &f = e.file;
    f.type_code = be32(rec + 48);
    f.creator_code = be32(rec + 52);
    f.finder_flags = be16(rec + 56);
    f.location[0] = int16_t(be16(rec + 58));
    f.location[1] = int16_t(be16(rec + 60));
    f.folder = int16_t(be16(rec + 62));
    memcpy(f.fxinfo, rec + 64, 16);
    // The alias test comes first, so an alias is not marked hidden here, even when its name starts
    // with a dot.
    if (f.finder_flags & kFinderAlias)
        k.flags |= kFlagAlias;
    else if ((f.finder_flags & kFinderInvisible) || name[0] == '.')
        k.flags |= kFlagHidden;
    // 0x20 is the BSD flag for a compressed file, whose contents are kept in an attribute or the
    // resource fork.
    if (e.bsd.owner_flags & 0x20) k.flags |= kFlagCompressed;
    const uint32_t special = e.bsd.special;
    // A hard link is a small file with this type and creator; the special field of its permissions
    // holds the number n of the "iNode<n>" file with the contents.
    if (f.type_code == fm_code("hlnk") && f.creator_code == fm_code("hfs+") && special != 0 &&
        special <= kMaxLinkNumber) {
        k.flags |= kFlagHardLink;
        k.link_keynum = special;
        hfs_count(HFSC_HFSP_LINKS);
    } else if (f.type_code == fm_code("fdrp") && f.creator_code == fm_code("MACS") &&
               special <= kMaxLinkNumber) {
        k.flags |= kFlagAlias;
        // An alias to a folder has the same type and creator as a directory hard link. Only the
        // link-chain bit in the record flags makes special a "dir_" number.
        if (e.record_type & 0x20) {
            k.flags |= kFlagLinkChain;
            k.link_keynum = special;
            hfs_count(HFSC_HFSP_DLINKS);
        }
    } else if (const uint32_t n = numbered_name(name, "iNode")) {
        k.flags |= kFlagInode;
        k.link_keynum = n;
        hfs_count(HFSC_HFSP_INDIRECT);
    }
    // 0xF000 masks the file type out of the mode, and 0xA000 is a symbolic link.
    if ((e.bsd.file_mode & 0xF000) == 0xA000) k.flags |= kFlagSymlink;
    const uint64_t data_size = be64(rec + 88), rsrc_size = be64(rec + 168);
    const int64_t limit = medium_size(fs);
    // The resource size is tested against what the data size leaves, so the sum in the last test
    // cannot overflow.
    if (data_size > uint64_t(INT64_MAX) || rsrc_size > uint64_t(INT64_MAX) - data_size ||
        (limit > 0 && data_size + rsrc_size > uint64_t(limit)))
        return -1;
    f.data_size = data_size;
    f.rsrc_size = uint32_t(rsrc_size);
    int nd = 0, nr = 0;
    if (take_extents(rec + 104, 8, f.desc, &nd) != 0) return -1;
    // Both forks share one array: resource extents follow directly after the nd data extents, so a
    // reader needs data_extents to find them.
    if (take_extents(rec + 184, 8, f.desc + nd, &nr) != 0) return -1;
    f.data_extents = uint8_t(nd);
    f.rsrc_extents = uint8_t(nr);
    if (journal_entry) {
        journal_entry[1] = uint32_t(k.id);
    } else {
        const uint32_t blocks = be32(rec + 100);
        // Estimates the volume's block size from this file. The last block is usually not full, so
        // size divided by blocks comes out at or a little below the block size: 20000 bytes in 5
        // blocks give 4000, and the first step not below that is 4096, entry 3. Small files would
        // be too inexact, and a block count of 0 would divide by zero.
        if (data_size >= 16384 && blocks) {
            const uint64_t q = data_size / blocks;
            for (int i = 0; i < 6; ++i)
                if (q <= (uint64_t(512) << i)) {
                    ++fs->hfsp_bs_histogram[i];
                    break;
                }
        }
    }
    const int r = cat_write_node(&fs->fs, name, &k, &e);
    if (r < 0) {
        add_error(278);
        return r;
    }
    hfs_count(HFSC_HFSP_FILES);
    return 0;
}

// Needs fs->nodesize set to the node's size beforehand. Returns -1 for a node that is no valid
// B-tree node, -3 when a write was lost, else 0, also for nodes that are no leaves.
int hfsp_parse_cat_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length) {
    const size_t t = size_t(fs->nodesize);
    if (!node || t < 512 || t > length || t > size_t(kHfsMaxNode)) return -1;
    const size_t n = be16(node + 10);
    const int8_t kind = int8_t(node[8]);
    if (t < 2 * n || kind < -1 || kind > 2) return -1;
    fs_set_cat_loc(&fs->fs, int32_t(t));
    if (kind != -1 || n == 0) return 0;
    for (size_t j = 0; j < n; ++j) {
        // Stops before the offset table would run into the start of the node, which also keeps the
        // unsigned subtraction below from wrapping.
        if (t < 2 + 2 * j + 16) break;
        // Record offsets are stored backwards from the end of the node: in a 4096-byte node,
        // record 0 has its offset at 4094 and record 1 at 4092.
        const size_t entry = t - 2 - 2 * j;
        const size_t o = be16(node + entry);
        // The node descriptor takes the first 14 bytes, so no record can start before that. A bad
        // record is passed over and the rest are still read.
        if (o < 14 || o + 2 > entry) continue;
        const size_t k = be16(node + o);
        // A key holds at least parent ID and name length, 6 bytes, and at most 255 name units
        // more, 6 + 510 = 516.
        if (k < 6 || k > 516) continue;
        // Data starts at the next even offset after the key: for o = 14 and k = 16 that is 33
        // rounded down, 32.
        const size_t d = (o + k + 2 + 1) & ~size_t(1);
        if (d + 2 > entry) continue;
        const unsigned type = be16(node + d);
        int r = 0;
        const uint8_t *key = node + o, *rec = node + d;
        // A record ends at its offset entry at the latest.
        const size_t key_room = std::min(k + 2, entry - o), rec_room = entry - d;
        if (type == 1)
            r = hfsp_write_folder(fs, key, key_room, rec, rec_room, 0);
        else if (type == 2)
            r = hfsp_write_file(fs, key, key_room, rec, rec_room, nullptr, 0);
        else if (type == 3)
            r = write_thread(fs, key, rec, rec_room);
        // -1 from a writer is about that one record, so the loop goes on; -3 ends the node and the
        // walk.
        if (r == -3) return -3;
    }
    return 0;
}

// HFS keys are in bytes, not UTF-16, and records have other layouts, but the offset table works as
// in HFS+. fs->nodesize must be set first.
int hfss_parse_cat_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length) {
    const size_t t = size_t(fs->nodesize);
    if (!node || t < 512 || t > length || t > size_t(kHfsMaxNode)) return -1;
    // The cap bounds a damaged record count: a 512-byte node gives at most 51 entries, so the
    // offset table stays within the node.
    const size_t n = std::min<size_t>(be16(node + 10), t / 10);
    if (t < 2 * n) return -1;
    fs_set_cat_loc(&fs->fs, int32_t(t));
    int last = 0;
    const uint32_t encoding = hfss_encoding();
    for (size_t j = 0; j < n; ++j) {
        const size_t entry = t - 2 - 2 * j;
        const size_t o = be16(node + entry);
        if (o < 14 || o + 8 > entry) continue;
        const size_t m = node[o];
        // 6 is the key length without a name (a reserved byte, the parent ID and the name length),
        // and 37 allows for 31 name bytes.
        if (m < 6 || m > 37) continue;
        // The length byte is not counted in m. With o = 14, m = 9 ends the key at 24 and d is 24;
        // m = 10 ends it at 25 and d is 26.
        const size_t d = (o + m + 2) & ~size_t(1);
        if (d < 14 || d + 2 > entry) continue;
        const unsigned type = be16(node + d);
        if (type != 0x100 && type != 0x200) continue;
        const uint8_t *rec = node + d;
        const size_t room = entry - d;
        const size_t nl = node[o + 6];
        if (nl + 1 > m - 5 || o + 7 + nl > entry) continue;  // the name lies in the key
        char name[515];
        if (cfstr_bytes_to_utf8(node + o + 7, nl, encoding, name, type == 0x100 ? 67 : 515) != 0 ||
            !name[0])
            continue;
        CatKey k{};
        CatExtra e{};
        key_defaults(&k);
        k.pid = be32(node + o + 2);
        // HFS has no owners or modes, so the items get the user running the scan and common
        // default modes.
        e.bsd.owner_id = uint32_t(getuid());
        e.bsd.group_id = uint32_t(getgid());
        if (type == 0x100) {
            if (room < 70) continue;
            k.id = be32(rec + 6);
            k.modified_date = local_date_or_zero(be32(rec + 14));
            k.flags = CK_FOLDER;
            e.record_type = be16(rec + 2);
            e.created_date = local_date_or_zero(be32(rec + 10));
            e.date2 = local_date_or_zero(be32(rec + 18));
            e.bsd.file_mode = 0755;
            e.text_encoding = be16(rec + 4);
            memcpy(e.folder.dinfo, rec + 22, 16);
            memcpy(e.folder.dxinfo, rec + 38, 16);
            last = cat_write_node(&fs->fs, name, &k, &e);
            if (last < 0)
                add_error(275);
            else
                hfs_count(HFSC_HFS_FOLDERS);
            continue;
        }
        if (room < 102) continue;
        k.id = be32(rec + 20);
        if (k.id == 2 || (k.id == 1 && k.pid != 0)) continue;
        const uint64_t lg = be32(rec + 26), py = be32(rec + 30);
        const uint64_t rlg = be32(rec + 36), rpy = be32(rec + 40);
        const int64_t limit = medium_size(fs);
        // A fork cannot use more bytes than are allocated to it, so a logical size above the
        // physical one marks a damaged record.
        if ((limit > 0 && lg + rlg > uint64_t(limit)) || lg > py || rlg > rpy) continue;
        k.modified_date = local_date_or_zero(be32(rec + 48));
        e.record_type = rec[2];
        e.created_date = local_date_or_zero(be32(rec + 44));
        e.date2 = local_date_or_zero(be32(rec + 52));
        e.bsd.file_mode = 0644;
        CatFileForm &f = e.file;
        f.type_code = be32(rec + 4);
        f.creator_code = be32(rec + 8);
        f.finder_flags = be16(rec + 12);
        f.location[0] = int16_t(be16(rec + 14));
        f.location[1] = int16_t(be16(rec + 16));
        f.folder = int16_t(be16(rec + 18));
        memcpy(f.fxinfo, rec + 56, 16);
        f.data_size = lg;
        f.rsrc_size = uint32_t(rlg);
        auto fork = [&](size_t st, size_t ext, CatDescriptor *out) {
            int c = 0;
            // A non-zero first block describes the whole fork as one run. Its length isn't in the
            // record, hence the largest count.
            if (const uint16_t first = be16(rec + st)) {
                out[c++] = {first, 0xFFFFFFFFu};
                return c;
            }
            for (int i = 0; i < 3; ++i) {
                const uint16_t s = be16(rec + ext + 4 * i), cnt = be16(rec + ext + 4 * i + 2);
                // Here just a count of 0 ends the list. Block 0 is a valid start in HFS, unlike in
                // take_extents.
                if (cnt == 0) break;
                out[c++] = {s, cnt};
            }
            return c;
        };
        const int nd = fork(24, 74, f.desc);
        const int nr = fork(34, 86, f.desc + nd);
        f.data_extents = uint8_t(nd);
        f.rsrc_extents = uint8_t(nr);
        // If the extents are one block each, the last sector, nb, lies in the last of kx blocks.
        // nb / kx + 1 is the smallest block size that allows this and nb / (kx - 1) the largest;
        // when they agree, the size is certain. 1536 bytes in 2 extents give nb = 2 and 2 on both
        // sides, so 1024 is counted.
        if (nd == 2 || nd == 3) {
            const uint32_t nb = uint32_t(lg / 512) - 1, kx = uint32_t(nd);
            const uint32_t v = nb / kx + 1;
            // v is in sectors; the table holds block sizes in bytes.
            if (v == nb / (kx - 1) && v <= UINT32_MAX / 512) hfs_bs_count(fs, v * 512);
        }
        last = cat_write_node(&fs->fs, name, &k, &e);
        if (last < 0)
            add_error(277);
        else
            hfs_count(HFSC_HFS_FILES);
    }
    return last == -3 ? -3 : 0;
}

int hfsp_parse_ext_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length) {
    const size_t t = size_t(fs->nodesize);
    if (!node || t > length || t < 14) return -1;
    const size_t n = be16(node + 10);
    // Records have a fixed size here, a 12-byte key and 64 bytes of extents, so the offset table
    // isn't read. Each record needs 76 bytes and 2 in the table, hence 78.
    if (n == 0 || t < n * 78 + 14) return -1;
    for (size_t j = 0; j < n; ++j) {
        const uint8_t *r = node + 14 + 76 * j;
        CatExtentRec x{};
        x.file_id = be32(r + 4);
        x.first_block = be32(r + 8);
        // The fork byte is 0xFF for the resource fork and 0 for the data fork.
        x.fork = r[2] == 0xFF ? 1 : 0;
        for (int i = 0; i < 8; ++i) {
            const uint32_t count = be32(r + 12 + 8 * i + 4);
            if (count == 0) break;
            x.ext[x.n_extents++] = {be32(r + 12 + 8 * i), count};
        }
        const int w = cat_write_ext(&fs->fs, &x);
        if (w < 0) return w;
    }
    hfs_count(HFSC_HFSP_EXTENTS);
    return 0;
}

int hfss_parse_ext_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length) {
    const size_t t = size_t(fs->nodesize);
    if (!node || t > length || t < 14) return -1;
    const size_t n = be16(node + 10);
    // Same scheme with an 8-byte key and three 4-byte extents: 20 bytes and 2 in the table. A
    // 512-byte node holds up to 22 records, since 22 * 22 + 14 is 498.
    if (n == 0 || t < n * 22 + 14) return -1;
    for (size_t j = 0; j < n; ++j) {
        const uint8_t *r = node + 14 + 20 * j;
        CatExtentRec x{};
        x.file_id = be32(r + 2);
        x.first_block = be16(r + 6);
        x.fork = r[1] == 0xFF ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            const uint16_t count = be16(r + 8 + 4 * i + 2);
            if (count == 0) break;
            x.ext[x.n_extents++] = {be16(r + 8 + 4 * i), count};
        }
        if (cat_write_ext(&fs->fs, &x) < 0) return -1;
    }
    hfs_count(HFSC_HFS_EXTENTS);
    return 0;
}

// Stores the inline attributes of one leaf in fs->attrs and hands back the forward link in next.
// Returns -1 for a node that is no filled leaf; the caller's walk ends there.
int hfsp_parse_attr_leaf(FileSystemHfs *fs, const uint8_t *node, size_t size, uint32_t *next) {
    if (!node || size < 14 || node[8] != 0xFF) return -1;
    const size_t n = be16(node + 10);
    if (n == 0) return -1;
    if (next) *next = be32(node);
    // Without the attributes setting only the compression attribute is kept.
    const HfsModule *m = hfs_module();
    const bool all = !m || m->enable_hfsp_attrs;
    // Records lie between the descriptor and the offset table.
    if (2 * (n + 1) + 14 > size) return -1;
    // The table has n offsets and one more for the free space: with 8192 bytes and 3 records it
    // starts at 8184.
    const size_t table = size - 2 * (n + 1);
    size_t processed = 0, prev = 0;
    for (size_t j = 0; j < n; ++j) {
        const size_t o = be16(node + size - 2 - 2 * j);
        // Offsets must start right after the descriptor and rise. Once one breaks this order, the
        // ends derived from later ones mean nothing, so the loop stops instead of skipping.
        if ((j == 0 && o != 14) || (j > 0 && o <= prev) || o >= table) break;
        prev = o;
        // A record ends where the next begins. If that offset is unusable, the start of the table
        // is the limit.
        size_t end = j + 1 < n ? be16(node + size - 4 - 2 * j) : table;
        if (end > table || end <= o) end = table;
        const uint8_t *r = node + o;
        const size_t len = end - o;
        if (len < 14) continue;
        const size_t k = be16(r);
        // 12 bytes of key come before the name and 127 units are its maximum, so the upper bound
        // is 12 + 254 = 266.
        if (k < 12 || k > 266 || k + 2 > len) continue;
        const size_t nl = be16(r + 12);
        if (nl < 1 || nl > 127 || 14 + 2 * nl > k + 2) continue;
        char name[515];
        if (utf16_to_utf8(r + 14, int32_t(nl), name, sizeof name, 1) != 0 || !name[0]) continue;
        if (k + 6 > len) continue;
        const uint32_t type = be32(r + k + 2);
        if (type == 0x30) {
            log_printf("Unhandled kHFSPlusAttrExtents record.\n");
        } else if (type == 0x20) {
            log_printf("Unhandled kHFSPlusAttrForkData record.\n");
        } else if (type == 0x10) {
            if (!all && strcmp(name, kDecmpfsName) != 0) {
                // A record left out on purpose counts as processed, so the warning at the end
                // stays quiet about it.
                ++processed;
                continue;
            }
            // Inline data has its length at 14 and its bytes at 18, counted from k. If even that
            // header does not fit, the length is set to the largest value and shows up so in the
            // log.
            const uint32_t dlen = k + 18 <= len ? be32(r + k + 14) : UINT32_MAX;
            if (k + 18 <= len && dlen <= len - (k + 18)) {
                hfs_attrs_store(fs->attrs, be32(r + 4), name, r + k + 18, dlen);
                ++processed;
            } else {
                log_printf("Bad attribute data length: bytes_len=%u name=%s\n", dlen, name);
            }
        }
    }
    if (processed < n)
        log_printf("Warning: Only %u out of %u attribute records processed.\n", unsigned(processed),
                   unsigned(n));
    hfs_count(HFSC_HFSP_ATTRIBUTES);
    return 0;
}
