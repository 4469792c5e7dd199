/*
 * Resolves keyrefs to scans, file systems and catalog nodes, and answers node records whose
 * keyrefs are complete. A request is split by kind first: -2 and scan keyrefs go to the scx_
 * functions, the rest are matched by slot and fs index in fs_find_by_keyref. The file system's ops
 * then work on the bare keynum, and the request's high bits are put back on the records they fill.
 * Pages of a big folder share a FolderCursor held by the caller, so that one walk serves later
 * pages, with the whole listing as the fallback.
 */
#include "engine/control/keyref/keyref.h"

#include "engine/control/catalog/cat_records.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstring>

int keyref_is_scan(int64_t kr) {
    // A scan needs its slot: kKnScan on its own, which scx_keyref gives for a null scan, is
    // refused here. For 0x010000FFFFFFFFFD the shifts drop the top 24 bits and leave -3, so it
    // names a scan; -2 passes the slot test but leaves -2, so it does not.
    if (keyref_slot(kr) == 0) return 0;
    // The low 40 bits read as a signed 40-bit number.
    int64_t low = int64_t(uint64_t(kr) << 24) >> 24;
    return low == -3 ? 1 : 0;
}

int64_t scx_keyref(const ScanContext *c) { return scx_keyref_prefix(c) + kKnScan; }

// The low 56 bits stay clear, so a keynum can be added or or-ed in. Slot 3 gives
// 0x0300000000000000.
int64_t scx_keyref_prefix(const ScanContext *c) { return c ? int64_t(uint64_t(uint32_t(c->slot) & 0xf) << 56) : 0; }

int64_t fs_keyref_prefix(const FileSystem *fs) {
    if (!fs) return 0;
    int slot = fs->scan ? fs->scan->slot : 0;
    // These are the keyref's top 24 bits before the shift by 40. Type 2, slot 1 and index 5 give
    // 0x12005, and so the prefix 0x0120050000000000. A file system without a scan gets slot 0,
    // which fs_find_by_keyref never matches.
    uint32_t high = (uint32_t(fs->fs_type) << 12) | (uint32_t(slot) << 16) | uint32_t(fs->index);
    return int64_t(uint64_t(high) << 40);
}

// The type bits stay 0. Lookups compare the slot and index alone, so this form and the typed one
// find the same file system, yet the two values differ when compared as numbers.
int64_t fs_keyref_prefix_untyped(const FileSystem *fs) {
    if (!fs) return 0;
    int slot = fs->scan ? fs->scan->slot : 0;
    uint32_t high = (uint32_t(slot) << 16) | uint32_t(fs->index);
    return int64_t(uint64_t(high) << 40);
}

int64_t fs_keyref(const FileSystem *fs, int64_t keynum) {
    // A negative keynum has its high bits set and would overwrite the whole prefix in the or.
    if (!fs || keynum < 0) return kKeyrefInvalid;
    return fs_keyref_prefix(fs) | keynum;
}

int64_t fs_keyref_untyped(const FileSystem *fs, int64_t keynum) {
    if (!fs || keynum < 0) return kKeyrefInvalid;
    return fs_keyref_prefix_untyped(fs) | keynum;
}

int64_t fs_root_keyref(FileSystem *fs) {
    if (!fs || !fs->ops.root_keyrefs) return kKeyrefInvalid;
    int64_t kn = fs->ops.root_keyrefs(fs);
    if (kn < 0) return kKeyrefInvalid;
    return kn | fs_keyref_prefix(fs);
}

namespace {

struct FindArg {
    int64_t keyref;
    FileSystem *found;
};

void match_keyref(FileSystem *fs, void *p) {
    FindArg *a = static_cast<FindArg *>(p);
    // Once a match is held, the rest of the walk leaves it alone, so the first match in list order
    // wins.
    if (a->found || !fs->scan) return;
    if (fs->index == keyref_fs_index(a->keyref) && fs->scan->slot == keyref_slot(a->keyref)) a->found = fs;
}

int32_t scan_media_id(const ScanContext *c) { return c && c->media ? media_get_id(c->media) : 0; }

// The slot, type and index bits, all that a keyref holds above its keynum.
constexpr int64_t kHighBits = int64_t(0xFFFFFF0000000000ULL);

}  // namespace

FileSystem *fs_find_by_keyref(int64_t keyref) {
    // The reserved top bits are set only in -1 and -2, which name no file system.
    if (keyref_slot(keyref) == 0 || (uint64_t(keyref) >> 60)) return nullptr;
    FindArg a{keyref, nullptr};
    fs_list_locked(match_keyref, &a);
    return a.found;
}

int fs_node_info_by_keyref(int64_t keyref, NodeInfo *out) {
    if (!out) return -1;
    if (keyref == kKeyrefAllScans) {
        scx_root_node_info(out);
        return 0;
    }
    if (keyref_is_scan(keyref)) return scx_scan_node_info(keyref, out);
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs || !fs->ops.node_info) return -1;
    int rc = fs->ops.node_info(fs, keyref_keynum(keyref), out);
    if (rc != 0) return rc;
    if (fs->scan && fs->scan->media) out->media_id = scan_media_id(fs->scan);
    // The high bits come from the request and not from the file system, so a caller that asks with
    // an untyped keyref gets untyped keyrefs back.
    int64_t high = keyref & kHighBits;
    out->keyref |= high;
    // The parent is the scan itself: only the slot bits are kept, so that the value equals
    // scx_keyref. With type and index left in, it would differ from the scan's own keyref.
    if (out->parent_keyref == kKnScan)
        out->parent_keyref = (keyref & 0x0F00000000000000LL) | kKnScan;
    else
        out->parent_keyref = high | out->parent_keyref;
    return 0;
}

int fs_children_info_by_keyref(int64_t keyref, MemBuf *out) {
    if (!out) return -1;
    out->count = 0;
    out->element_size = sizeof(NodeInfo);
    if (keyref == kKeyrefAllScans) return scx_children_of_root(out);
    if (keyref_is_scan(keyref)) {
        ScanContext *c = scx_from_keyref(keyref);
        if (!c) return -1;
        return scx_children_of_scan(c, out);
    }
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs || !fs->ops.children_info) return -1;
    int rc = fs->ops.children_info(fs, keyref_keynum(keyref), out);
    if (rc != 0) return rc;
    int64_t high = keyref & kHighBits;
    NodeInfo *ni = reinterpret_cast<NodeInfo *>(out->data);
    for (int32_t i = 0; i < out->count; ++i) {
        ni[i].keyref |= high;
        ni[i].parent_keyref |= high;
    }
    return 0;
}

namespace {

// A page from the cursor's list, the records built as the listing builds
// them. false when the cursor does not hold this folder or a child can no
// longer be looked up (then the caller lists the folder whole).
bool page_from_cursor(FileSystem *fs, int64_t keyref, int32_t start, int32_t count, MemBuf *out,
                      const FolderCursor &cur) {
    // The key total serves as the list's version: a catalog that has gained or lost keys since the
    // walk makes the cursor stale.
    if (cur.keyref != keyref || cur.fs != fs || cur.n_keys != fs->n_keys_total ||
        !fs->ops.node_info)
        return false;
    const int64_t total = int64_t(cur.keyrefs.size());
    // The sum is taken in 64 bits because start may be close to the int32 limit. A start past the
    // end leaves the loop idle and answers true with no records.
    const int64_t end = std::min<int64_t>(total, int64_t(start) + count);
    const int64_t high = keyref & kHighBits;
    for (int64_t i = start; i < end; ++i) {
        auto *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        if (!ni || fs->ops.node_info(fs, keyref_keynum(cur.keyrefs[size_t(i)]), ni) != 0) {
            // The records already appended are dropped, since the caller goes on to fill the same
            // buffer from the whole listing.
            out->count = 0;
            return false;
        }
        ni->keyref |= high;
        ni->parent_keyref |= high;
    }
    return true;
}

// The children of an ordinary catalog folder, walked once from the
// catalog's child links without building their records: both catalog
// modules list such a folder this way. Children the listing leaves out
// (empty files when the module omits them) are left out here too.
bool cursor_from_catalog(FileSystem *fs, int64_t keyref, FolderCursor *cur) {
    int64_t kn = keyref_keynum(keyref);
    // The catalog, orphans and found-by-content roots are their folders'
    // keys (the folder whose id the root names); the file system's root is
    // listed whole.
    if (kn >= kKnCbr) {
        kn = kn == kKnCatalog ? fs->kn_catalog
             : kn == kKnOrphans ? fs->kn_orphans
             : kn == kKnCbr     ? fs->kn_cbr
                                : -1;
        if (kn < 0 || kn >= kKnCbr) return false;
    }
    if (!cur || !fs->ops.children_info || !fs->ops.node_info) return false;
    if (cat_open(fs, CAT_READ_CACHED) != 0) return false;
    int64_t *kids = nullptr;
    const int n = cat_get_node_children(fs, kn, &kids);
    cur->keyrefs.clear();
    cur->keyrefs.reserve(size_t(std::max(n, 0)));
    const int64_t high = keyref & ~kKeynumMask;
    for (int i = 0; i < n; ++i) {
        // Keys are looked up only when empty files must be left out; otherwise the child links
        // alone make the list.
        if (fs->omit_empty_files) {
            const CatKey *k = cat_get_key_by_num(fs, kids[i], 0);
            if (!k || (k->flags & CK_EMPTY)) continue;
        }
        cur->keyrefs.push_back(high | (kids[i] & kKeynumMask));
    }
    free(kids);
    cur->keyref = keyref;
    cur->fs = fs;
    cur->n_keys = fs->n_keys_total;
    return true;
}

}  // namespace

int fs_children_page_by_keyref(int64_t keyref, int32_t start, int32_t count, MemBuf *out,
                               FolderCursor *cursor) {
    if (!out) return -1;
    out->count = 0;
    out->element_size = sizeof(NodeInfo);
    if (start < 0 || count < 1 || count > kMaxChildrenPage) return -15;
    FileSystem *fs = nullptr;
    if (keyref != kKeyrefAllScans && !keyref_is_scan(keyref)) {
        fs = fs_find_by_keyref(keyref);
        if (!fs) return -1;
        NodeInfo self;
        const int rc = fs_node_info_by_keyref(keyref, &self);
        if (rc != 0) return rc < 0 ? rc : -1;
        if (!(self.flags & NI_FOLDER)) return -1;
        // The first page walks the folder; later ones reuse the walk.
        if (cursor && start > 0 && page_from_cursor(fs, keyref, start, count, out, *cursor))
            return int(cursor->keyrefs.size());
        // cursor may be null: cursor_from_catalog then answers false, and the dereference after it
        // is not reached.
        if (cursor_from_catalog(fs, keyref, cursor) &&
            page_from_cursor(fs, keyref, start, count, out, *cursor))
            return int(cursor->keyrefs.size());
    }
    MemBuf *all = membuf_new();
    if (!all) return -11;
    const int rc = fs_children_info_by_keyref(keyref, all);
    if (rc != 0) {
        membuf_free(all);
        return rc < 0 ? rc : -1;
    }
    const auto *ni = reinterpret_cast<const NodeInfo *>(all->data);
    const int32_t total = all->count;
    if (cursor) {
        cursor->keyref = keyref;
        cursor->fs = fs;
        cursor->n_keys = fs ? fs->n_keys_total : -1;
        cursor->keyrefs.resize(size_t(total));
        for (int32_t i = 0; i < total; ++i) cursor->keyrefs[size_t(i)] = ni[i].keyref;
        // Scans and the scan list are short and change without the catalog.
        if (!fs) cursor->keyrefs.clear(), cursor->keyref = 0;
    }
    // The last page may be short: of 2500 children, start 2000 and count 1000 give 500 records.
    // They must be in out before the listing is freed.
    if (start < total) membuf_append(out, ni + start, std::min(count, total - start));
    membuf_free(all);
    return total;
}

MemBuf *fs_node_info_list(MemBuf *keyrefs) {
    MemBuf *out = membuf_new();
    out->element_size = sizeof(NodeInfo);
    if (!keyrefs) return out;
    const int64_t *krs = reinterpret_cast<const int64_t *>(keyrefs->data);
    // The length is worked out in bytes, so a buffer of 16 one-byte elements and one of 2
    // eight-byte elements both give 2 keyrefs.
    int64_t bytes = int64_t(keyrefs->count) * (keyrefs->element_size > 0 ? keyrefs->element_size : 1);
    int32_t n = int32_t(bytes / 8);
    for (int32_t i = 0; i < n; ++i) {
        NodeInfo *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        if (!ni) break;
        // The result is not checked: a keyref that can't be resolved still takes up its record,
        // which keeps record i in step with keyref i.
        fs_node_info_by_keyref(krs[i], ni);
    }
    return out;
}
