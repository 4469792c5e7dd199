#include "engine/foundation/fmsrc/fm_src.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/include/src_comm.h"

#include <cstdlib>
#include <cstring>

namespace {

struct SrcTable {
    int32_t count = 0;
    FmSrc *slots[kFmSrcMax] = {};
};

SrcTable g_table;
fm_reread_prefs_fn g_reread_hook = nullptr;

bool live(const FmSrc *src) {
    return src && src->index >= 0;
}

bool field_matches(const char *field, const char *wanted) {
    return !wanted || std::strcmp(field, wanted) == 0;
}

// A released slot cleared for reuse, else a new one; NULL when full.
FmSrc *take_slot() {
    for (int32_t i = 0; i < g_table.count; ++i) {
        FmSrc *src = g_table.slots[i];
        if (src->index < 0) {
            std::memset(src, 0, sizeof *src);
            src->index = i;
            return src;
        }
    }
    if (g_table.count >= kFmSrcMax) return nullptr;
    auto *src = static_cast<FmSrc *>(std::calloc(1, sizeof(FmSrc)));
    if (!src) return nullptr;
    src->index = g_table.count;
    g_table.slots[g_table.count++] = src;
    return src;
}

}  // namespace

// The table is static storage: nothing to make.
void fm_src_table_init() {}

FmSrc *fm_src_find_or_add(const char *name, int create) {
    if (!name) return nullptr;
    char key[sizeof FmSrc::name];
    str_ncopy(key, name, sizeof key);
    for (int32_t i = 0; i < g_table.count; ++i)
        if (live(g_table.slots[i]) && std::strcmp(g_table.slots[i]->name, key) == 0)
            return g_table.slots[i];
    if (!create) return nullptr;
    FmSrc *src = take_slot();
    if (!src) return nullptr;
    std::memcpy(src->name, key, sizeof key);
    int64_t enabled = 1;
    if (prefs_get_int64("FM_Src", key, &enabled) != 0 || enabled != 0) src->flags |= FM_SRC_ENABLED;
    return src;
}

FmSrc *fm_src_by_index(int32_t index) {
    if (index < 0 || index >= g_table.count) return nullptr;
    return live(g_table.slots[index]) ? g_table.slots[index] : nullptr;
}

FmSrc *fm_src_lookup(const char *location, const char *group, const char *name) {
    for (int32_t i = 0; i < g_table.count; ++i) {
        FmSrc *src = g_table.slots[i];
        if (live(src) && field_matches(src->location, location) &&
            field_matches(src->group, group) && field_matches(src->name, name))
            return src;
    }
    return nullptr;
}

void fm_src_release(FmSrc *src) {
    if (src) src->index = -1;
}

MemBuf *fm_src_list_by_location(const char *location) {
    MemBuf *list = membuf_new();
    list->element_size = sizeof(FmSrc *);
    for (int32_t i = 0; i < g_table.count; ++i) {
        FmSrc *src = g_table.slots[i];
        if (live(src) && field_matches(src->location, location)) membuf_append(list, &src, 1);
    }
    return list;
}

void fm_src_export(const FmSrc *src, MemBuf *out) {
    if (!live(src) || !out) return;
    if (out->count == 0) out->element_size = sizeof(SrcComm);
    if (out->element_size != int32_t(sizeof(SrcComm))) return;
    SrcComm rec = {};
    rec.index = src->index;
    rec.flags = uint32_t(src->flags);
    str_ncopy(rec.name, src->name, sizeof rec.name);
    str_ncopy(rec.group, src->group, sizeof rec.group);
    str_ncopy(rec.location, src->location, sizeof rec.location);
    if (src->file[0]) str_ncopy(rec.file, src->file, sizeof rec.file);
    membuf_append(out, &rec, 1);
}

void fm_src_append_by_name(const char *group, MemBuf *out) {
    if (!group || !out) return;
    for (int32_t i = 0; i < g_table.count; ++i) {
        FmSrc *src = g_table.slots[i];
        if (live(src) && std::strcmp(src->group, group) == 0) fm_src_export(src, out);
    }
}

int32_t fm_src_count() {
    return g_table.count;
}

void fm_set_reread_prefs_hook(fm_reread_prefs_fn hook) {
    g_reread_hook = hook;
}

void fm_reread_prefs_all() {
    prefs_defer_writes();
    if (g_reread_hook) g_reread_hook();
    prefs_resume_writes();
}
