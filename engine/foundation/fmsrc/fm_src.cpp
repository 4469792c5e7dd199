#include "engine/foundation/fmsrc/fm_src.h"

#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/prefs.h"

#include <cstdlib>
#include <cstring>

namespace {

struct SrcTable {
    int32_t count = 0;
    FmSrc *slots[kFmSrcMax] = {};
};

SrcTable g_table;
fm_reread_prefs_fn g_reread_hook = nullptr;

}  // namespace

// The table is static storage: nothing to make.
void fm_src_table_init() {}

FmSrc *fm_src_find_or_add(const char *name, int create) {
    if (!name) return nullptr;
    char key[sizeof FmSrc::name];
    str_ncopy(key, name, sizeof key);
    for (int32_t i = 0; i < g_table.count; ++i)
        if (std::strcmp(g_table.slots[i]->name, key) == 0) return g_table.slots[i];
    if (!create || g_table.count >= kFmSrcMax) return nullptr;
    auto *src = static_cast<FmSrc *>(std::calloc(1, sizeof(FmSrc)));
    if (!src) return nullptr;
    src->index = g_table.count;
    std::memcpy(src->name, key, sizeof key);
    int64_t enabled = 1;
    if (prefs_get_int64("FM_Src", key, &enabled) != 0 || enabled != 0) src->flags |= FM_SRC_ENABLED;
    g_table.slots[g_table.count++] = src;
    return src;
}

FmSrc *fm_src_by_index(int32_t index) {
    if (index < 0 || index >= g_table.count) return nullptr;
    return g_table.slots[index];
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
