#include "engine/control/keyref/keyref.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"

#include <cstring>

int keyref_is_scan(int64_t kr) {
    if (keyref_slot(kr) == 0) return 0;
    // The low 40 bits read as a signed 40-bit number.
    int64_t low = int64_t(uint64_t(kr) << 24) >> 24;
    return low == -3 ? 1 : 0;
}

int64_t scx_keyref(const ScanContext *c) { return scx_keyref_prefix(c) + kKnScan; }

int64_t scx_keyref_prefix(const ScanContext *c) { return c ? int64_t(uint64_t(uint32_t(c->slot) & 0xf) << 56) : 0; }

int64_t fs_keyref_prefix(const FileSystem *fs) {
    if (!fs) return 0;
    int slot = fs->scan ? fs->scan->slot : 0;
    uint32_t high = (uint32_t(fs->fs_type) << 12) | (uint32_t(slot) << 16) | uint32_t(fs->index);
    return int64_t(uint64_t(high) << 40);
}

int64_t fs_keyref_prefix_untyped(const FileSystem *fs) {
    if (!fs) return 0;
    int slot = fs->scan ? fs->scan->slot : 0;
    uint32_t high = (uint32_t(slot) << 16) | uint32_t(fs->index);
    return int64_t(uint64_t(high) << 40);
}

int64_t fs_keyref(const FileSystem *fs, int64_t keynum) {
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
    if (a->found || !fs->scan) return;
    if (fs->index == keyref_fs_index(a->keyref) && fs->scan->slot == keyref_slot(a->keyref)) a->found = fs;
}

int32_t scan_media_id(const ScanContext *c) { return c && c->media ? media_get_id(c->media) : 0; }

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
    int64_t high = keyref & kHighBits;
    out->keyref |= high;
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

MemBuf *fs_node_info_list(MemBuf *keyrefs) {
    MemBuf *out = membuf_new();
    out->element_size = sizeof(NodeInfo);
    if (!keyrefs) return out;
    const int64_t *krs = reinterpret_cast<const int64_t *>(keyrefs->data);
    int64_t bytes = int64_t(keyrefs->count) * (keyrefs->element_size > 0 ? keyrefs->element_size : 1);
    int32_t n = int32_t(bytes / 8);
    for (int32_t i = 0; i < n; ++i) {
        NodeInfo *ni = static_cast<NodeInfo *>(membuf_append(out, nullptr, 1));
        if (!ni) break;
        fs_node_info_by_keyref(krs[i], ni);
    }
    return out;
}
