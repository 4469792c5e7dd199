#include "engine/control/catalog/cat_sort.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kKeySize = int32_t(sizeof(CatKey));
constexpr int32_t kExtSize = int32_t(sizeof(CatExtentRec));
constexpr int kSampleInterval = kFcBlockRecords;

const char *const kOrderKeys[5] = {"", "node ID", "parent node ID", "parent node ID and name",
                                   "starting block"};
const char *const kExtOrderKeys[3] = {"", "file ID", "starting block"};
char g_order_names[5][256];
char g_ext_order_names[3][256];

template <typename T>
int32_t cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

const CatKey *K(const void *p) {
    return static_cast<const CatKey *>(p);
}

int32_t by_id(void *, const void *pa, const void *pb) {
    const CatKey *a = K(pa), *b = K(pb);
    if (int32_t c = cmp(a->id, b->id)) return c;
    if (int32_t c = cmp(a->pid, b->pid)) return c;
    const bool qa = a->flags & CK_IN_QS_CAT, qb = b->flags & CK_IN_QS_CAT;
    if (qa != qb) return qa ? -1 : 1;
    if (int32_t c = cmp(b->total_size, a->total_size)) return c;
    return cmp(b->modified_date, a->modified_date);
}

int32_t by_pid(void *, const void *pa, const void *pb) {
    const CatKey *a = K(pa), *b = K(pb);
    if (int32_t c = cmp(a->pid, b->pid)) return c;
    return cmp(a->id, b->id);
}

int64_t form_size(const CatKey *k, const CatExtra &e) {
    if (k->kind == 5) return 0;
    if (k->kind == 4) return int64_t(e.short_b.size);
    return int64_t(e.file.data_size) + int64_t(e.file.rsrc_size);
}

int32_t by_pid_name(void *user, const void *pa, const void *pb) {
    const CatKey *a = K(pa), *b = K(pb);
    if (int32_t c = cmp(a->pid, b->pid)) return c;
    if (int c = memcmp(a->name_prefix, b->name_prefix, 4)) return c < 0 ? -1 : 1;
    if (int32_t c = cmp(a->name_hash, b->name_hash)) return c;
    FileSystem *fs = static_cast<FileSystem *>(user);
    // One entry of "names" is one name whatever its bytes, and one "extra"
    // record one date and size: keys sharing both (the sort compares a
    // record with its own copy at every partition) are equal without reads.
    const bool same_name = a->name_offset == b->name_offset;
    if (same_name && a->modified_date == b->modified_date && a->extra_index == b->extra_index &&
        a->kind == b->kind)
        return 0;
    if (fs && !same_name) {
        // Equal prefixes and hashes: nearly always the same name.
        uint8_t na[256], nb[256];
        const int la = cat_read_raw_name(fs->names_file, a->name_offset, na);
        const int lb = cat_read_raw_name(fs->names_file, b->name_offset, nb);
        if (la >= 0 && lb >= 0) {
            const int c = memcmp(na, nb, size_t(std::min(la, lb)));
            if (c) return c < 0 ? -1 : 1;
            if (la != lb) return la < lb ? -1 : 1;
        }
    }
    if (a->modified_date != b->modified_date)
        return int32_t(b->modified_date - a->modified_date) < 0 ? -1 : 1;
    if (!fs) return 0;
    CatExtra ea{}, eb{};
    const bool ha = cat_read_extra_into(fs, a, &ea) == 0, hb = cat_read_extra_into(fs, b, &eb) == 0;
    if (ha && hb && ea.created_date != eb.created_date)
        return int32_t(eb.created_date - ea.created_date) < 0 ? -1 : 1;
    if (ha && hb && !(a->flags & CK_FOLDER) && !(b->flags & CK_FOLDER))
        return cmp(form_size(b, eb), form_size(a, ea));
    return 0;
}

int32_t by_start(void *, const void *pa, const void *pb) {
    return cmp(K(pa)->start_block, K(pb)->start_block);
}

const CatExtentRec *E(const void *p) {
    return static_cast<const CatExtentRec *>(p);
}

int64_t ext_blocks(const CatExtentRec *r) {
    int64_t sum = 0;
    for (int i = 0; i < 8; i++) sum += r->ext[i].block_count;
    return sum;
}

int32_t ext_by_file(void *, const void *pa, const void *pb) {
    const CatExtentRec *a = E(pa), *b = E(pb);
    if (int32_t c = cmp(a->file_id, b->file_id)) return c;
    if (int32_t c = cmp(a->fork, b->fork)) return c;
    if (int32_t c = cmp(a->first_block, b->first_block)) return c;
    return cmp(ext_blocks(b), ext_blocks(a));
}

int32_t ext_by_start(void *, const void *pa, const void *pb) {
    const CatExtentRec *a = E(pa), *b = E(pb);
    if (int32_t c = cmp(a->first_block, b->first_block)) return c;
    if (int32_t c = cmp(a->file_id, b->file_id)) return c;
    return cmp(a->fork, b->fork);
}

// The key orders' leading fields (signed ones flipped into unsigned order).
uint64_t ordered(int64_t v) {
    return uint64_t(v) ^ (1ull << 63);
}

void id_prefix(const void *p, uint64_t w[2]) {
    w[0] = ordered(K(p)->id);
    w[1] = ordered(K(p)->pid);
}

void pid_prefix(const void *p, uint64_t w[2]) {
    w[0] = ordered(K(p)->pid);
    w[1] = ordered(K(p)->id);
}

void pid_name_prefix(const void *p, uint64_t w[2]) {
    const CatKey *k = K(p);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(k->name_prefix);
    // The four bytes in memcmp's order, then the hash.
    const uint64_t name = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
    w[0] = ordered(k->pid);
    w[1] = name << 32 | k->name_hash;
}

void start_prefix(const void *p, uint64_t w[2]) {
    w[0] = ordered(K(p)->start_block);
    w[1] = 0;
}

sort_prefix_fn key_prefix(int32_t order) {
    switch (order) {
        case CAT_ORDER_ID:
            return id_prefix;
        case CAT_ORDER_PID:
            return pid_prefix;
        case CAT_ORDER_PID_NAME:
            return pid_name_prefix;
        case CAT_ORDER_START:
            return start_prefix;
        default:
            return nullptr;
    }
}

int64_t key_id(const void *p) {
    return K(p)->id;
}
int64_t key_pid(const void *p) {
    return K(p)->pid;
}
int64_t ext_file_id(const void *p) {
    return int64_t(E(p)->file_id);
}

struct Renumber {
    int64_t counter;
};

void renumber(void *data, void *record) {
    Renumber *r = static_cast<Renumber *>(data);
    if (!record) {
        r->counter = 0;
        return;
    }
    static_cast<CatKey *>(record)->keynum = r->counter++;
}

const char *order_name(int32_t order) {
    if (order < 1 || order > 4) return "";
    return g_order_names[order][0] ? g_order_names[order] : kOrderKeys[order];
}

const SortSample *key_samples(const FileSystem *fs) {
    return reinterpret_cast<const SortSample *>(fs->key_index);
}

bool aborted() {
    return __atomic_load_n(&bestatus()->abort_flag, __ATOMIC_ACQUIRE) != 0;
}

// Marks the key's block dirty unless the key is changed in the cache only.
void dirty(FileSystem *fs, CatKey *key) {
    if (!(key->flags & CK_CACHE_ONLY)) fc_mark_dirty(fs->key_cache, key);
}

int64_t keys_in_cache(const FileSystem *fs) {
    return fs->key_cache ? fs->key_cache->count : 0;
}

}  // namespace

void cat_localise_order_names() {
    for (int i = 1; i < 5; i++)
        snprintf(g_order_names[i], sizeof g_order_names[i], "%s", loc_str(kOrderKeys[i]));
    for (int i = 1; i < 3; i++)
        snprintf(g_ext_order_names[i], sizeof g_ext_order_names[i], "%s",
                 loc_str(kExtOrderKeys[i]));
}

sort_compare_fn cat_key_comparator(int32_t order) {
    switch (order) {
        case CAT_ORDER_ID:
            return by_id;
        case CAT_ORDER_PID:
            return by_pid;
        case CAT_ORDER_PID_NAME:
            return by_pid_name;
        case CAT_ORDER_START:
            return by_start;
        default:
            return nullptr;
    }
}

const char *cat_sort_order_name(int32_t order) {
    return order_name(order);
}

sort_compare_fn cat_ext_comparator(int32_t order) {
    return order == CAT_EXT_ORDER_FILE    ? ext_by_file
           : order == CAT_EXT_ORDER_START ? ext_by_start
                                          : nullptr;
}

const char *cat_ext_order_name(int32_t order) {
    if (order < 1 || order > 2) return "";
    return g_ext_order_names[order][0] ? g_ext_order_names[order] : kExtOrderKeys[order];
}

int64_t cat_sort_with_options(FileSystem *fs, int32_t order, int32_t options) {
    if (!fs) return -1;
    sort_compare_fn compare = cat_key_comparator(order);
    if (!compare) {
        add_error(155);
        return -1;
    }
    const char *name = order_name(order);
    log_printf("Sorting catalog keys by %s", name);
    fe_status(0, loc_str_format("Sorting catalog keys by %s"), name);
    if (cat_open(fs, CAT_READ_NO_KEYS) != 0) {
        add_error(153);
        return -1;
    }
    free(fs->key_index);
    fs->key_index = nullptr;
    fs->n_key_index = 0;
    const int64_t n = fs->n_keys_total;
    sort_key_fn key_of = order == CAT_ORDER_ID      ? key_id
                         : order == CAT_ORDER_START ? nullptr
                                                    : key_pid;
    const int64_t capacity = key_of ? (n - 1) / kSampleInterval + 1 : 0;
    SortSample *samples = nullptr;
    if (capacity > 0) {
        samples = static_cast<SortSample *>(calloc(size_t(capacity), sizeof(SortSample)));
        if (!samples) {
            add_error(154);
            return -1;
        }
    }
    MemBuf *buf = new_sort_buffer();
    if (!buf) {
        free(samples);
        add_error(154);
        return -1;
    }
    SortSpec sort_spec{};
    sort_spec.items = buf->data;
    sort_spec.buffer_records = int32_t(buf->capacity / kKeySize);
    sort_spec.count = n;
    sort_spec.record_size = kKeySize;
    sort_spec.compare = compare;
    sort_spec.prefix_of = key_prefix(order);
    sort_spec.user_data = fs;
    sort_spec.dir = fs->folder;
    sort_spec.key_of = key_of;
    sort_spec.samples = samples;
    sort_spec.sample_capacity = int32_t(capacity);
    sort_spec.sample_interval = kSampleInterval;
    snprintf(sort_spec.title, sizeof sort_spec.title, loc_str_format("Sorting keys by %s"), name);
    Renumber counter{0};
    if (options & CAT_SORT_RENUMBER) {
        sort_spec.visitor = renumber;
        sort_spec.visitor_data = &counter;
        // Key numbers are no part of any order, and each pass numbers anew.
        sort_spec.flags |= SORT_VISITOR_LAST_PASS;
    }
    const int64_t sorted = merge_sort_file(&sort_spec, "keys", "keys");
    membuf_free(buf);
    if (sorted < 0) {
        free(samples);
        add_error(155);
        return -1;
    }
    fs->key_index = reinterpret_cast<FsIndexElement *>(samples);
    fs->n_key_index = uint32_t(sort_spec.sample_count);
    fs->pid_keynums = 0;
    fs->sort = order;
    fe_status_text("");
    log_printf("Cat sort complete");
    return sorted;
}

int64_t cat_sort(FileSystem *fs, int32_t order) {
    return cat_sort_with_options(fs, order, 0);
}

int cat_ext_sort(FileSystem *fs, int32_t order) {
    if (!fs) return -1;
    sort_compare_fn compare = cat_ext_comparator(order);
    if (!compare) {
        add_error(149);
        return -1;
    }
    fe_status(0, loc_str_format("Sorting extents file by %s"), cat_ext_order_name(order));
    file_free(&fs->extents_file);
    tf_touch(fs->folder, "extents");
    free(fs->ext_index);
    fs->ext_index = nullptr;
    fs->n_ext_index = 0;
    const int64_t size = tf_file_size(fs->folder, "extents");
    const int64_t n = size / kExtSize;
    const int64_t interval = std::max<int64_t>(1, size / (64 * kExtSize));
    const int64_t capacity = n > 0 ? (n - 1) / interval + 1 : 0;
    SortSample *samples = nullptr;
    if (capacity > 0 &&
        !(samples = static_cast<SortSample *>(calloc(size_t(capacity), sizeof(SortSample))))) {
        add_error(151);
        return -1;
    }
    MemBuf *buf = new_sort_buffer();
    int64_t sorted = -1;
    if (buf) {
        SortSpec sort_spec{};
        sort_spec.items = buf->data;
        sort_spec.buffer_records = int32_t(buf->capacity / kExtSize);
        sort_spec.count = n;
        sort_spec.record_size = kExtSize;
        sort_spec.compare = compare;
        sort_spec.dir = fs->folder;
        sort_spec.key_of = ext_file_id;
        sort_spec.samples = samples;
        sort_spec.sample_capacity = int32_t(capacity);
        sort_spec.sample_interval = int32_t(interval);
        snprintf(sort_spec.title, sizeof sort_spec.title, "%s", loc_str("Sorting extents"));
        sorted = merge_sort_file(&sort_spec, "extents", "extents");
        if (sorted >= 0) fs->n_ext_index = uint32_t(sort_spec.sample_count);
        membuf_free(buf);
    }
    fe_status_text("");
    if (sorted < 0) {
        free(samples);
        fs->n_ext_index = 0;
        add_error(152);
        cat_reopen_extents(fs);
        return -1;
    }
    fs->ext_index = reinterpret_cast<FsIndexElement *>(samples);
    // Only file-id order makes the index usable for lookups.
    if (order != CAT_EXT_ORDER_FILE) fs->n_ext_index = 0;
    cat_reopen_extents(fs);
    return 0;
}

int cat_filter_overflow_extents(FileSystem *fs) {
    if (!fs) return -1;
    fe_status(0, "%s", loc_str("Filtering overflow extents"));
    const int64_t n = cat_file_records(fs, "extents", kExtSize);
    if (n < 2) return 0;
    BeStatus *st = bestatus();
    st->max_progress = n;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str("Filtered %p of %P records"));
    file_free(&fs->extents_file);
    File *in = tf_open(fs->folder, "extents", "r", FILE_TYPE_STDIO);
    CatExtentRec held{}, next{};
    if (!in || file_read_full(in, &held, kExtSize) != 0) {
        file_free(&in);
        cat_reopen_extents(fs);
        return -1;
    }
    File *out = tf_open(fs->folder, "fextents", "w", FILE_TYPE_STDIO);
    if (!out) {
        file_free(&in);
        cat_reopen_extents(fs);
        return -3;
    }
    int64_t kept = 0;
    bool failed = false;
    for (int64_t i = 1; i < n; i++) {
        st->progress = i;
        if (file_read_full(in, &next, kExtSize) != 0) break;
        if (next.file_id == held.file_id && next.fork == held.fork &&
            next.first_block == held.first_block)
            continue;
        if (file_write(out, &held, kExtSize) != kExtSize) {
            failed = true;
            break;
        }
        kept++;
        held = next;
    }
    if (!failed) {
        if (file_write(out, &held, kExtSize) != kExtSize)
            failed = true;
        else
            kept++;
    }
    if (file_flush(out) != 0) failed = true;
    file_free(&in);
    file_free(&out);
    if (failed) {
        add_error(167);
        tf_unlink(fs->folder, "fextents");
        cat_reopen_extents(fs);
        return -3;
    }
    if (tf_rename(fs->folder, "fextents", "extents") != 0) {
        cat_reopen_extents(fs);
        return -3;
    }
    log_printf("Filtered overflow extents: %lld --> %lld", (long long)n, (long long)kept);
    cat_reopen_extents(fs);
    return 0;
}

CatKey *load_cache_block(FileSystem *fs, int64_t value, int hint) {
    if (!fs) return nullptr;
    if (hint < 0 || hint >= 4) {
        log_printf("Programming error");
        add_error(63);
        return nullptr;
    }
    if (!fs->key_index || fs->n_key_index == 0) {
        add_error(64);
        return nullptr;
    }
    const SortSample *s = key_samples(fs);
    const int64_t n = fs->n_key_index;
    int64_t chosen;
    if (s[n - 1].key < value) {
        chosen = n - 1;
    } else if (s[0].key >= value) {
        chosen = 0;
    } else {
        chosen = cat_first_sample_not_below(s, n, value);
    }
    const int64_t first = (s[chosen].ordinal / kSampleInterval) * kSampleInterval;
    if (first < 0 || first >= keys_in_cache(fs)) return nullptr;
    CatKey *k = cat_get_key_by_num(fs, first, hint);
    if (!k && keys_in_cache(fs) > 0) add_error(62);
    return k;
}

namespace {

// The keys of the block starting at first and their number.
int64_t block_len(const FileSystem *fs, const CatKey *block) {
    const int64_t first = fc_record_index(fs->key_cache, block);
    if (first < 0) return 0;
    return std::min<int64_t>(kSampleInterval - (first % kSampleInterval),
                             keys_in_cache(fs) - first);
}

}  // namespace

CatKey *cat_get_key_by_id(FileSystem *fs, int64_t id, int hint) {
    if (!fs) return nullptr;
    if (fs->sort != CAT_ORDER_ID) {
        log_printf("%s: keys not sorted properly", "cat_get_key_by_id");
        add_error(158);
        return nullptr;
    }
    CatKey *block = load_cache_block(fs, id, hint);
    if (!block) {
        add_error(159);
        return nullptr;
    }
    const int64_t len = block_len(fs, block);
    for (int64_t i = 0; i < len; i++) {
        CatKey *k = block + i;
        if (k->flags & CK_SYNTHETIC) continue;
        if (k->id == id) return k;
        if (k->id > id) break;
    }
    return nullptr;
}

CatKey *cat_get_key_by_pid(FileSystem *fs, int64_t pid, int hint) {
    if (!fs) return nullptr;
    if (fs->sort != CAT_ORDER_PID && fs->sort != CAT_ORDER_PID_NAME) {
        log_printf("%s: keys not sorted properly", "cat_get_key_by_pid");
        add_error(642);
        return nullptr;
    }
    if (keys_in_cache(fs) <= 0) return nullptr;
    CatKey *block = load_cache_block(fs, pid, hint);
    if (!block) {
        add_error(160);
        return nullptr;
    }
    const int64_t len = block_len(fs, block);
    for (int64_t i = 0; i < len; i++) {
        CatKey *k = block + i;
        if (k->flags & CK_SYNTHETIC) continue;
        if (k->pid == pid) return k;
        if (k->pid > pid) break;
    }
    return nullptr;
}

CatKey *cat_find_entry(FileSystem *fs, int64_t pid, int64_t id, int hint) {
    CatKey *k = cat_get_key_by_pid(fs, pid, hint);
    if (!k) return nullptr;
    for (int64_t kn = cat_keynum(fs, k); k && k->pid == pid; k = cat_get_key_by_num(fs, ++kn, hint))
        if (k->id == id) return k;
    return nullptr;
}

namespace {

int64_t g_link_memory = -1;

int64_t link_memory() {
    if (g_link_memory >= 0) return g_link_memory;
    FILE *f = fopen("/proc/meminfo", "re");
    long long kib = 0;
    if (f) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
        fclose(f);
    }
    return kib > 0 ? int64_t(kib) * 1024 / 4 : 0;
}

int link_keys(FileSystem *fs, int64_t n);

}  // namespace

void cat_set_link_memory(int64_t bytes) {
    g_link_memory = bytes < 0 ? -1 : bytes;
}

int cat_add_parent_indices(FileSystem *fs) {
    if (!fs) return -1;
    log_printf("Adding parent indices");
    fe_status(0, "%s", loc_str("Adding parent indices, pass 0"));
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r != 0) return r;
    if (fs->sort != CAT_ORDER_PID_NAME) {
        // Children are found by parent order; any other order links nothing.
        log_printf("%s: keys not sorted properly", "cat_add_parent_indices");
        add_error(642);
        return -1;
    }
    // The children of consecutive folders lie anywhere in "keys": through
    // the block cache nearly every block is read and written on its own.
    if (fc_hold_resident(fs->key_cache, link_memory()) < 0) return -1;
    int linked = link_keys(fs, keys_in_cache(fs));
    if (fc_release_resident(fs->key_cache) != 0) linked = -1;
    return linked;
}

namespace {

int link_keys(FileSystem *fs, int64_t n) {
    BeStatus *st = bestatus();
    st->max_progress = n;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    for (int64_t i = 0; i < n; i++) {
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        if (k->parent_keynum != kCatKnNone) {
            k->parent_keynum = kCatKnNone;
            dirty(fs, k);
        }
        if ((i & 0xFFF) == 0) {
            st->progress = i;
            if (aborted()) {
                add_error(130);
                return -1;
            }
        }
    }
    fe_status(0, "%s", loc_str("Adding parent indices, pass 1"));
    fs->n_files_total = 0;
    fs->kn_catalog = fs->kn_orphans = fs->kn_cbr = -1;
    for (int64_t i = 0; i < n; i++) {
        if ((i & 0xFFF) == 0) {
            st->progress = i;
            if (aborted()) {
                add_error(131);
                return -1;
            }
        }
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        const bool traced = k->flags & CK_TRACED;
        if (traced) log_printf("TRX %lld parent", (long long)i);
        if (!(k->flags & CK_FOLDER)) {
            fs->n_files_total++;
            continue;
        }
        int64_t parent = k->parent_keynum;
        if (k->id == fs->id_catalog) {
            parent = kCatKnFsRoot;
            fs->kn_catalog = i;
        } else if (k->id == fs->id_orphans) {
            parent = kCatKnFsRoot;
            fs->kn_orphans = i;
        } else if (k->id == fs->id_cbr) {
            parent = kCatKnFsRoot;
            fs->kn_cbr = i;
        }
        if (k->pid == fs->id_root) parent = kCatKnFsRoot;
        if (parent != k->parent_keynum) {
            k->parent_keynum = parent;
            dirty(fs, k);
        }
        CatKey *c = cat_get_key_by_pid(fs, k->id, 2);
        if (!c) continue;
        int64_t kn = cat_keynum(fs, c);
        if (k->child_keynum != kn) {
            if (traced) log_printf("TRX %lld parent keynum", (long long)i);
            k->child_keynum = kn;
            dirty(fs, k);
        }
        int32_t count = 0;
        const int64_t id = k->id;
        for (; kn < n; kn++) {
            c = cat_get_key_by_num(fs, kn, 2);
            if (!c || c->pid != id) break;
            if ((c->flags & CK_TRACED) && fs->trx) log_printf("TRX %lld set pid", (long long)kn);
            if (c->parent_keynum != i) {
                c->parent_keynum = i;
                dirty(fs, c);
            }
            count++;
        }
        // The child walk may have moved the folder's block out of the cache.
        k = cat_get_key_by_num(fs, i, 1);
        if (!k) return -1;
        if (k->n_children != count) {
            if (traced) log_printf("TRX %lld set n_children", (long long)i);
            k->n_children = count;
            dirty(fs, k);
        }
    }
    st->progress = n;
    fs->pid_keynums = 1;
    fe_status(0, "%s", loc_str("Done"));
    return 0;
}

}  // namespace

void cat_clear_key_mark(FileSystem *fs) {
    if (!fs || cat_open(fs, CAT_READ_CACHED) != 0) return;
    const int64_t n = keys_in_cache(fs);
    for (int64_t i = 0; i < n; i++) {
        CatKey *k = cat_get_key_by_num(fs, i, 1);
        if (!k) return;
        if (k->flags & CK_MARK) {
            k->flags &= ~uint32_t(CK_MARK);
            dirty(fs, k);
        }
    }
}

int cat_compare_keynum_names(FileSystem *fs, int64_t a, int64_t b) {
    if (!fs) return 0;
    if (fs->cat_mode != CAT_READ_CACHED && cat_open(fs, CAT_READ_CACHED) != 0) {
        add_error(635);
        return 0;
    }
    CatKey *ka = cat_get_key_by_num(fs, a, 1);
    CatKey *kb = cat_get_key_by_num(fs, b, 2);
    if (!ka || !kb) {
        add_error(636);
        return 0;
    }
    return by_pid_name(fs, ka, kb);
}
