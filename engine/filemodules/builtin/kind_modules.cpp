/*
 * Finds a kind's settings node and starts counter by name, then zeroes or reports counters through
 * the caller's array, in which the index is the kind and a NULL entry is passed over.
 */
#include "engine/filemodules/builtin/kind_modules.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>

namespace {
constexpr int32_t kModuleNodeKind = 1;
}

FmInfoNode *kind_node(const char *type_path, const char *name_format, const char *display) {
    FmInfoNode *node = fm_module_node(loc_str(type_path));
    if (!node) return nullptr;
    node->kind |= kModuleNodeKind;
    // A name already on the node is kept, so this default does not replace it.
    if (!node->display_name) {
        char text[96];
        std::snprintf(text, sizeof text, loc_str_format(name_format), display);
        fm_node_set_display_name(node, text);
    }
    return node;
}

uint32_t *kind_start_counter(const char *display) {
    char counter[96];
    std::snprintf(counter, sizeof counter, loc_str_format("%s_starts"), display);
    return fm_start_counter(counter);
}

void kind_zero_counters(uint32_t *const *counters, int32_t kinds) {
    for (int32_t k = 0; k < kinds; ++k)
        if (counters[k]) *counters[k] = 0;
}

void kind_count(FilModule *m, MemBuf *list, uint32_t *const *counters, int32_t kinds) {
    if (!list) return;
    for (int32_t k = 0; k < kinds; ++k) {
        const uint32_t *c = counters[k];
        // Kinds without starts add no record, so each record carries its own k: counters of 3, 0
        // and 5 give records for kinds 0 and 2.
        if (!c || *c == 0) continue;
        const FmCountElem e = {m, uint32_t(k), *c};
        membuf_append(list, &e, 1);
    }
}
