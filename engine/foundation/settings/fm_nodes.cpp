#include "engine/foundation/settings/fm_registry.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/fm_registry_internal.h"
#include "engine/foundation/settings/prefs.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

FmInfoNode g_root;
int32_t g_default_source = -1;
int32_t g_current_source = -1;
char g_path_buffer[kFmPathSize];

bool bad_source_index(int32_t index, int code) {
    if (index >= 0 && index < kFmSrcMax) return false;
    add_error(code);
    log_printf("Error: bad FM source index = %d", index);
    return true;
}

// Places child among parent's children before the first whose name compares
// greater without regard to case.
void link_child(FmInfoNode *parent, FmInfoNode *child) {
    FmInfoNode **link = &parent->first_child;
    while (*link && strcasecmp((*link)->name, child->name) <= 0) link = &(*link)->next_sibling;
    child->next_sibling = *link;
    *link = child;
    child->parent = parent;
}

FmInfoNode *find_child(const FmInfoNode *parent, const char *name) {
    for (FmInfoNode *c = parent->first_child; c; c = c->next_sibling)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

void mark_current(FmInfoNode *node) {
    if (g_current_source >= 0) fm_node_source_set(node, g_current_source);
}

void free_properties(FmInfoNode *node) {
    FmProperty *p = node->properties;
    node->properties = nullptr;
    while (p) {
        FmProperty *next = p->next;
        fm_entry_free(p);
        p = next;
    }
}

FmInfoNode *lookup_path(const char *path, int create, int32_t kind) {
    char parts[kFmPathComponents][kFmNameSize];
    int n = fm_path_split(path, parts, kFmPathComponents);
    if (n < 0) return nullptr;
    return fm_node_lookup(parts, n, create, kind);
}

}  // namespace

FmInfoNode *fm_root() {
    return &g_root;
}

int fm_path_split(const char *text, char (*components)[kFmNameSize], int count) {
    if (!text) return -1;
    if (!*text) return 0;
    int n = 0;
    for (const char *p = text;; ++n) {
        const char *slash = std::strchr(p, '/');
        size_t len = slash ? size_t(slash - p) : std::strlen(p);
        if (n >= count || len == 0 || len >= size_t(kFmNameSize)) return -1;
        std::memcpy(components[n], p, len);
        components[n][len] = 0;
        if (!slash) return n + 1;
        p = slash + 1;
    }
}

int fm_path_join(const char (*components)[kFmNameSize], int count, char *buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    size_t at = 0;
    buffer[0] = 0;
    for (int i = 0; i < count; ++i) {
        size_t len = strnlen(components[i], kFmNameSize - 1);
        if (at + (i ? 1 : 0) + len >= size) return -1;
        if (i) buffer[at++] = '/';
        std::memcpy(buffer + at, components[i], len);
        at += len;
        buffer[at] = 0;
    }
    return int(at);
}

FmInfoNode *fm_node_lookup(const char (*components)[kFmNameSize], int count, int create,
                           int32_t kind) {
    FmInfoNode *node = &g_root;
    for (int i = 0; i < count; ++i) {
        FmInfoNode *child = find_child(node, components[i]);
        if (child) {
            mark_current(child);
            child->kind |= kind;
        } else {
            if (!create) return nullptr;
            child = static_cast<FmInfoNode *>(std::calloc(1, sizeof(FmInfoNode)));
            if (!child) return nullptr;
            str_ncopy(child->name, components[i], kFmNameSize);
            child->kind = kind;
            link_child(node, child);
            mark_current(child);
        }
        node = child;
    }
    return node;
}

FmInfoNode *fm_node_get(const char *path, int32_t kind) {
    g_current_source = g_default_source;
    return lookup_path(path, 1, kind);
}

FmInfoNode *fm_node_get_for_source(const char *path, int32_t source, int32_t kind) {
    g_current_source = source;
    return lookup_path(path, 1, kind);
}

FmInfoNode *fm_node_find(const char *path) {
    char parts[kFmPathComponents][kFmNameSize];
    int n = fm_path_split(path, parts, kFmPathComponents);
    if (n < 0) return nullptr;
    FmInfoNode *node = &g_root;
    for (int i = 0; i < n && node; ++i) node = find_child(node, parts[i]);
    return node;
}

int fm_node_path_into(const FmInfoNode *node, char *buffer, size_t size) {
    if (!node || !buffer || size == 0) return -1;
    const FmInfoNode *chain[kFmPathComponents + 1];
    int depth = 0;
    for (const FmInfoNode *n = node; n && n->parent; n = n->parent) {
        if (depth == kFmPathComponents + 1) return -1;
        chain[depth++] = n;
    }
    char parts[kFmPathComponents + 1][kFmNameSize];
    for (int i = 0; i < depth; ++i) std::memcpy(parts[i], chain[depth - 1 - i]->name, kFmNameSize);
    return fm_path_join(parts, depth, buffer, size);
}

const char *fm_node_path(const FmInfoNode *node) {
    if (fm_node_path_into(node, g_path_buffer, sizeof g_path_buffer) < 0) g_path_buffer[0] = 0;
    return g_path_buffer;
}

void fm_node_set_display_name(FmInfoNode *node, const char *text) {
    if (!node) return;
    std::free(node->display_name);
    node->display_name = text ? strdup(text) : nullptr;
}

void fm_node_source_set(FmInfoNode *node, int32_t index) {
    if (!node || bad_source_index(index, 478)) return;
    node->source_mask[index / 8] |= uint8_t(1u << (index % 8));
}

void fm_node_source_clear(FmInfoNode *node, int32_t index) {
    if (!node || bad_source_index(index, 479)) return;
    node->source_mask[index / 8] &= uint8_t(~(1u << (index % 8)));
}

int fm_node_source_test(const FmInfoNode *node, int32_t index) {
    if (!node || index < 0 || index >= kFmSrcMax) return 0;
    return (node->source_mask[index / 8] >> (index % 8)) & 1;
}

int fm_node_source_count(const FmInfoNode *node) {
    int n = 0;
    for (uint8_t byte : node->source_mask) n += __builtin_popcount(byte);
    return n;
}

int fm_node_source_mask_len(const FmInfoNode *node) {
    for (int i = kFmSourceMaskBytes; i > 0; --i)
        if (node->source_mask[i - 1]) return i;
    return 0;
}

int fm_node_unlink(FmInfoNode *node) {
    if (!node || !node->parent) return -1;
    for (FmInfoNode **link = &node->parent->first_child; *link; link = &(*link)->next_sibling) {
        if (*link != node) continue;
        *link = node->next_sibling;
        node->next_sibling = nullptr;
        node->parent = nullptr;
        return 0;
    }
    return -1;
}

void fm_node_free(FmInfoNode *node) {
    if (!node) return;
    FmInfoNode *child = node->first_child;
    node->first_child = nullptr;
    while (child) {
        FmInfoNode *next = child->next_sibling;
        fm_node_free(child);
        child = next;
    }
    free_properties(node);
    fm_node_set_display_name(node, nullptr);
    if (node != &g_root) std::free(node);
}

void fm_node_remove(FmInfoNode *node) {
    if (!node || node == &g_root) return;
    FmInfoNode *parent = node->parent;
    if (fm_node_unlink(node) != 0) return;
    fm_node_free(node);
    if (parent && parent != &g_root && !parent->first_child && fm_node_unlink(parent) == 0)
        fm_node_free(parent);
}

void fm_remove_source_in(FmInfoNode *node, int32_t index) {
    if (!node) return;
    FmInfoNode *child = node->first_child;
    while (child) {
        FmInfoNode *next = child->next_sibling;
        fm_remove_source_in(child, index);
        if (fm_node_source_mask_len(child) == 0 && fm_node_unlink(child) == 0) fm_node_free(child);
        child = next;
    }
    fm_node_source_clear(node, index);
}

void fm_remove_source(int32_t index) {
    fm_remove_source_in(&g_root, index);
}

void fm_remove_source_modules(int32_t index) {
    fm_remove_source_in(fm_node_get(loc_str("File Modules"), FM_KIND_GROUP), index);
}

int fm_source_set_enabled(void *, int32_t index, int enable) {
    FmSrc *src = fm_src_by_index(index);
    if (!src) return -1;
    if (enable) {
        src->flags |= FM_SRC_ENABLED;
        prefs_set_int64("FM_Src", src->name, 1);
        fm_reread_prefs_all();
    } else {
        src->flags &= ~FM_SRC_ENABLED;
        prefs_set_int64("FM_Src", src->name, 0);
        fm_remove_source_modules(index);
    }
    return 0;
}

void fm_init_builtin_source() {
    if (g_default_source >= 0) return;
    fm_src_table_init();
    FmSrc *src = fm_src_find_or_add("", 1);
    if (!src) return;
    g_default_source = src->index;
    FmInfoNode *general = fm_node_get(loc_str("General"), FM_KIND_GROUP);
    loc_set_marking(
        int(fm_property_define_int(general, fm_desc(FmProp::mark_trans_str), 0, FM_DEF_CARRY)));
    str_ncopy(src->group, loc_str("Built-in"), sizeof src->group);
    str_ncopy(src->location, loc_str("Application code"), sizeof src->location);
    src->flags |= FM_SRC_PERMANENT;
    if (!(src->flags & FM_SRC_ENABLED)) log_printf("Built-in FMs disabled by user preference");
    FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(FmProp::fm_debug), 0, 0);
}

int32_t fm_default_source() {
    return g_default_source;
}
