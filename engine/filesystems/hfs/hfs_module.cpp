// The "hfs " module record, its settings and counters, and the life of a
// FileSystemHfs.
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_deep.h"
#include "engine/filesystems/hfs/hfs_fs.h"
#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/catalog.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/ablcal/autocal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Registers the HFS file-system type with the engine's module registry and manages the life of its
// per-volume object. Registration fills one module record with callbacks, date limits, shared
// buffers, counter cells and settings, and g_module then gives other HFS code access to it.
// Settings are found by display name, so the name must be copied before they are read. A volume
// object starts in hfs_create_fs with its positions unset, gets its operations and root ids in
// hfs_init_fs, and gives up what it holds in hfs_destroy.
const char *const kHfsCounterNames[HFSC_COUNT] = {
    "hfs+ vol hdrs", "hfs vol hdrs",   "hfs hdr nodes", "hfs leafs",   "hfs+ leafs",
    "hfs+ pairs",    "hfs pairs",      "hfs+ folders",  "hfs folders", "hfs+ files",
    "hfs files",     "hfs+ extents",   "hfs extents",   "hfs+ links",  "hfs+ indirect",
    "hfs+ dlinks",   "hfs+ attributes"};

namespace {

HfsModule *g_module = nullptr;
// Kept outside the module record: a registry that is cleared and filled
// again (tests, a restarted registry) frees records, not what they point at.
MemBuf *g_contributors = nullptr;
MemBuf *g_name_patterns = nullptr;
char g_display_name[64];
int64_t (*g_clock)() = nullptr;
// Unix time 1985-01-01 06:00 UTC: older MDB dates earn nothing.
constexpr int64_t kDateMinUnix = 473407200;

FmInfoNode *settings_node() {
    // The name is empty before registration and after hfs_forget_module, so there is no settings
    // path to build.
    if (!g_display_name[0]) return nullptr;
    const std::string path = std::string(loc_str("Scanning")) + "/" + g_display_name;
    return fm_node_get(path.c_str(), 0);
}

int64_t define_int(FmInfoNode *node, const char *key, int64_t dflt) {
    const FmPropertyDesc *d = fm_property_desc_find(key);
    return d ? fm_property_define_int(node, d, dflt, 0) : dflt;
}

// The counter's place in the display-variable table, from its value's address.
int32_t display_index(const void *cell) {
    // The cell must be the u member of a table entry. Equal members of neighbouring entries lie
    // one entry size apart, so the third entry's cell gives 2.
    const BeStatus *st = bestatus();
    const char *first = reinterpret_cast<const char *>(&st->display_var[0].u);
    const ptrdiff_t at = static_cast<const char *>(cell) - first;
    return at >= 0 ? int32_t(at / ptrdiff_t(sizeof st->display_var[0])) : -1;
}

void hfs_count_starts(FilModule *m, MemBuf *list, void *arg) {
    fm_count_starts(m, list, arg);
}

}  // namespace

HfsModule *hfs_module() {
    return g_module;
}

// Must run while the module record is still alive, because it clears the record's pointers through
// g_module before it destroys the buffers. A second call finds no module and does nothing.
void hfs_forget_module() {
    if (!g_module) return;
    g_module->contributors = nullptr;
    g_module->name_patterns = nullptr;
    membuf_destroy(&g_contributors);
    membuf_destroy(&g_name_patterns);
    g_module = nullptr;
    g_display_name[0] = 0;
}

const char *hfs_module_name() {
    return g_display_name;
}

void hfs_set_clock(int64_t (*now)()) {
    g_clock = now;
}

void hfs_count(HfsCounter c, uint32_t by) {
    // A count made before registration, or for a counter whose display variable could not be
    // added, is dropped.
    if (!g_module || c < 0 || c >= HFSC_COUNT || !g_module->counters[c]) return;
    *g_module->counters[c] += by;
    bestatus()->n_file_type = g_module->counter_index[c];
}

void hfs_reread_settings(FilModule *fm) {
    HfsModule *m = reinterpret_cast<HfsModule *>(fm);
    FmInfoNode *node = settings_node();
    if (!m || !node) return;
    m->head.enabled = int32_t(define_int(node, "enabled", 1));
    m->hfs_qs_blocks = int32_t(define_int(node, "hfs_qs_blocks", 10000));
    m->hfs_ns_blocks = int32_t(define_int(node, "hfs_ns_blocks", 10000));
    m->head.debug = int32_t(define_int(node, "debug", 0));
    m->ncc = int32_t(define_int(node, "ncc", 1));
    m->prescan_search = int32_t(define_int(node, "prescan_search", 1));
    // Without a descriptor the threshold keeps its present value, whereas the integer settings
    // fall back on their defaults.
    if (const FmPropertyDesc *d = fm_property_desc_find("repartition_threshold"))
        m->repartition_threshold = fm_property_define_float(node, d, 0, 1.0f);
    m->reduce_cruft = int32_t(define_int(node, "reduce_cruft", 1));
    m->max_journal_size = define_int(node, "max_journal_size", 0x20000000);
    m->scan_journal = int32_t(define_int(node, "scan_journal", 1));
    m->hfss_encoding = int32_t(define_int(node, "hfss_encoding", 0));
    m->enable_hfsp_attrs = int32_t(define_int(node, "enable_hfsp_attrs", 0));
}

void hfs_register(int phase, uint32_t) {
    if (phase != 0) return;
    // Asking for the size of HfsModule is what lets the returned pointer be used as the larger
    // record below.
    FilModule *fm = fm_register(fm_code("hfs "), sizeof(HfsModule));
    if (!fm) return;
    HfsModule *m = reinterpret_cast<HfsModule *>(fm);
    g_module = m;
    fm->is_fs = 1;
    fm->create_fs = hfs_create_fs;
    fm->init_fs = hfs_init_fs;
    fm->make_name = nullptr;
    fm->count = hfs_count_starts;
    fm->reread_prefs = hfs_reread_settings;
    hfs_deep_fill_slots(fm);
    fs_register_type(fm, kHfsFsType);
    // The time is read once, here. A clock given to hfs_set_clock later has no effect until the
    // next registration.
    const int64_t now = g_clock ? g_clock() : now_sec();
    m->date_now = unix_to_hfs_local_time(now);
    m->date_min = unix_to_hfs_local_time(kDateMinUnix);
    if (!g_contributors) g_contributors = membuf_new();
    if (!g_name_patterns) g_name_patterns = membuf_new();
    m->contributors = g_contributors;
    m->name_patterns = g_name_patterns;
    snprintf(g_display_name, sizeof g_display_name, "%s", loc_str("Macintosh Filesystem"));
    // Names and counters share this index, so kHfsCounterNames has to stay in the order of
    // HfsCounter.
    for (int i = 0; i < HFSC_COUNT; ++i) {
        void *cell = nullptr;
        const int r = find_add_display_var(loc_str(kHfsCounterNames[i]), 0, "HFS", "%lu", &cell);
        m->counters[i] = r == 0 ? static_cast<uint32_t *>(cell) : nullptr;
        m->counter_index[i] = r == 0 ? display_index(cell) : -1;
    }
    m->tail = kHfsTail;
    autocal_init();
    // Comes after g_display_name is filled; with an empty name there is no settings node and the
    // fields would stay unset.
    hfs_reread_settings(fm);
}

FileSystem *hfs_create_fs(ScanContext *, FsTypeEntry *, int32_t) {
    FileSystemHfs *fs = static_cast<FileSystemHfs *>(calloc(1, sizeof(FileSystemHfs)));
    if (!fs) return nullptr;
    // Zero is a possible position on a medium, so the zeros from calloc can't mean "not found"; -1
    // does.
    fs->hfs_vh_pos = fs->hfsp_vh_pos = fs->hfs_hdr_node_pos = fs->hfs_root_pos = -1;
    fs->hfs_part_start = -1;
    fs->last_hit_pos = -1;
    fs->end_bits_pos = -1;
    fs->_hfs_archive_end = kHfsTail;
    return &fs->fs;
}

// Releases what the object holds, but not the object itself.
void hfs_destroy(FileSystem *base) {
    FileSystemHfs *fs = hfs_of(base);
    if (!fs) return;
    if (fs->thread_fp) file_free(&fs->thread_fp);
    if (fs->tnames_fp) file_free(&fs->tnames_fp);
    if (fs->fp_hdr_node) file_free(&fs->fp_hdr_node);
    if (fs->fp_hfsp_hdr) file_free(&fs->fp_hfsp_hdr);
    if (fs->fp_hfs_hdr) file_free(&fs->fp_hfs_hdr);
    if (fs->pairs_fp) file_free(&fs->pairs_fp);
    file_free(&fs->bfc.alloc);
    ds_free(&fs->ds_inodes);
    ds_free(&fs->ds_pvt_dirs);
    ds_free(&base->cat_loc_trace);
    cat_close(base);
    base->mode = 0;
    abl_free(&base->abl_table);
    hfs_attrs_destroy(fs->attrs);
    fs->attrs = nullptr;
}

int hfs_init_fs(FileSystem *fs) {
    hfs_fill_ops(&fs->ops);
    // These entries are set after the general table is filled, so nothing in that table can
    // replace them.
    fs->ops.destroy = hfs_destroy;
    fs->ops.quick_scan = hfs_quick_scan;
    fs->ops.deleted_scan = hfs_deleted_scan;
    fs->ops.volume_name = hfs_name_from_volume;
    fs->abl_table = abl_new();
    snprintf(fs->name, sizeof fs->name, "%s", "HFS");
    snprintf(fs->long_name, sizeof fs->long_name, "%s", g_display_name);
    fs->id_root = 1;
    fs->id_catalog = 2;
    // HFS catalog ids are 32 bits wide, so ids from 2^32 up can't collide with one read from the
    // volume.
    fs->id_orphans = 0x100000000LL;
    fs->id_cbr = 0x200000000LL;
    // The readers store names already converted to UTF-8.
    fs->name_encoding = 0;
    // On failure the parts made so far stay in fs, and hfs_destroy is what releases them.
    if (fs_attach(fs) != 0) return -1;
    if (fs_open_key_cache(fs) != 0) return -1;
    fs->fskey.flags |= CK_FOLDER | CK_ENGINE_MADE | CK_CACHE_ONLY;
    fs->fskey.id = fs->id_root;
    fs->fskey.pid = 0;
    snprintf(fs->orphans_name, sizeof fs->orphans_name, "%s", loc_str("Orphans Folder"));
    return 0;
}
