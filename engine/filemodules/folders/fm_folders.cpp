#include "engine/filemodules/folders/fm_folders.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/folders/fm_entry_name.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int32_t kNameMaxBytes = 127;
constexpr int32_t kDefaultMaxEntries = 10000;
constexpr int32_t kDefaultLeadingZeros = 5;
constexpr int32_t kMaxLeadingZeros = 8;

constexpr const char *kCategoryNames[FM_CAT_COUNT] = {
    "Archives", "Images", "Audio", "Movies", "Text", "Documents", "Mail", "Programming", "Misc"};

FmFolderTree *g_tree = nullptr;
FmFolder *g_categories[FM_CAT_COUNT] = {};
char g_cbr_name[kNameMaxBytes + 1];
bool g_cbr_name_set = false;

FmInfoNode *scanning_cbr_node() {
    char path[kFmPathSize];
    const int n = std::snprintf(path, sizeof path, "%s/%s", loc_str("Scanning"), cbr_get_name());
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return fm_node_get(path, FM_KIND_FILESYSTEM);
}

FmInfoNode *file_modules_node() {
    return fm_node_get(loc_str("File Modules"), FM_KIND_GROUP);
}

int64_t define(FmInfoNode *node, FmProp prop, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(prop), dflt, flags) : dflt;
}

void reset_below(FmFolder *folder) {
    for (FmFolder *c = folder->first_child; c; c = c->next_sibling) {
        c->next_number = 1;
        c->entries = 0;
        c->continuation = 0;
        c->materialised = 0;
        reset_below(c);
    }
}

void free_below(FmFolder *folder) {
    FmFolder *c = folder->first_child;
    while (c) {
        FmFolder *next = c->next_sibling;
        free_below(c);
        if (c->allocated) std::free(c);
        c = next;
    }
    folder->first_child = nullptr;
}

int materialise(FmFolder *folder) {
    if (folder->materialised) return 0;
    if (folder->parent) {
        const int rc = materialise(folder->parent);
        if (rc != 0) return rc;
    }
    if (folder->tree && folder->tree->folder_callback) {
        const int rc = folder->tree->folder_callback(folder);
        if (rc != 0) return rc < 0 ? rc : -1;
    }
    folder->materialised = 1;
    return 0;
}

}  // namespace

const char *fm_category_name(int32_t category) {
    return category >= 0 && category < FM_CAT_COUNT ? kCategoryNames[category] : nullptr;
}

FmFolderTree *fm_tree_new() {
    auto *tree = static_cast<FmFolderTree *>(std::calloc(1, sizeof(FmFolderTree)));
    if (!tree) return nullptr;
    tree->root.tree = tree;
    tree->root.is_root = 1;
    tree->root.materialised = 1;
    tree->root.next_number = 1;
    tree->root.catalog_id = -1;
    tree->root.catalog_parent_id = -1;
    g_tree = tree;
    std::memset(g_categories, 0, sizeof g_categories);
    fm_tree_read_settings(tree);
    return tree;
}

FmFolderTree *fm_current_tree() {
    return g_tree;
}

void fm_tree_set_callbacks(FmFolderTree *tree, fm_folder_fn folder_callback,
                           fm_file_fn file_callback) {
    if (!tree) return;
    tree->folder_callback = folder_callback;
    tree->file_callback = file_callback;
}

void fm_tree_read_settings(FmFolderTree *tree) {
    if (!tree) return;
    const int64_t max_entries =
        define(scanning_cbr_node(), FmProp::max_dir_entries, kDefaultMaxEntries, FM_DEF_INHERIT);
    // A limit below 1 would open a new folder for every file.
    tree->max_entries = max_entries < 1           ? 1
                        : max_entries > INT32_MAX ? INT32_MAX
                                                  : int32_t(max_entries);
    FmInfoNode *modules = file_modules_node();
    int64_t zeros = define(modules, FmProp::leading_zeros, kDefaultLeadingZeros, FM_DEF_CARRY);
    zeros = zeros < 0 ? 0 : zeros > kMaxLeadingZeros ? kMaxLeadingZeros : zeros;
    tree->leading_zeros = int32_t(zeros);
    tree->synth_name_number = int32_t(define(modules, FmProp::synth_name_number, 0, FM_DEF_CARRY));
    if (tree->synth_name_number == 1)
        str_ncopy(tree->number_format, "%012llX", sizeof tree->number_format);
    else if (tree->synth_name_number == 2)
        str_ncopy(tree->number_format, "%014lld", sizeof tree->number_format);
    else if (tree->leading_zeros == 0)
        str_ncopy(tree->number_format, "%d", sizeof tree->number_format);
    else
        std::snprintf(tree->number_format, sizeof tree->number_format, "%%0%dd",
                      tree->leading_zeros);
}

void fm_define_folder_props() {
    define(scanning_cbr_node(), FmProp::max_dir_entries, kDefaultMaxEntries, FM_DEF_INHERIT);
    FmInfoNode *modules = file_modules_node();
    define(modules, FmProp::leading_zeros, kDefaultLeadingZeros, FM_DEF_CARRY);
    define(modules, FmProp::synth_name_number, 0, FM_DEF_CARRY);
}

void fm_tree_reset_numbering(FmFolderTree *tree) {
    if (!tree) return;
    reset_below(&tree->root);
    fm_tree_read_settings(tree);
}

void fm_tree_free(FmFolderTree *tree) {
    if (!tree) return;
    free_below(&tree->root);
    if (g_tree == tree) {
        g_tree = nullptr;
        std::memset(g_categories, 0, sizeof g_categories);
    }
    std::free(tree);
}

FmFolder *fm_folder_child(FmFolder *folder, const char *name, int create) {
    if (!folder || !name) return nullptr;
    char clean[kFmFolderNameSize];
    fm_clean_name(name, std::strlen(name), clean, sizeof clean, kFmFolderNameSize - 1);
    if (fm_name_is_reserved(clean)) return nullptr;
    for (FmFolder *c = folder->first_child; c; c = c->next_sibling)
        if (std::strcmp(c->name, clean) == 0) return c;
    if (!create) return nullptr;
    auto *child = static_cast<FmFolder *>(std::calloc(1, sizeof(FmFolder)));
    if (!child) return nullptr;
    std::memcpy(child->name, clean, sizeof clean);
    child->parent = folder;
    child->tree = folder->tree;
    child->next_number = 1;
    child->allocated = 1;
    child->catalog_id = -1;
    child->catalog_parent_id = -1;
    child->next_sibling = folder->first_child;
    folder->first_child = child;
    return child;
}

FmFolder *fm_folder_get(FmFolder *folder, const FmFolderPath *path, int create) {
    if (!folder || !path || path->count < 0 || path->count > kFmFolderPathMax) return nullptr;
    for (int32_t i = 0; i < path->count && folder; ++i) {
        char name[kFmFolderNameSize];
        str_ncopy(name, path->names[i], sizeof name);
        folder = fm_folder_child(folder, name, create);
    }
    return folder;
}

FmFolder *fm_tree_folder(FmFolderTree *tree, const FmFolderPath *path, int create) {
    return tree ? fm_folder_get(&tree->root, path, create) : nullptr;
}

FmFolder *fm_root_folder() {
    return g_tree ? &g_tree->root : nullptr;
}

int fm_make_category_folders(FmFolderTree *tree) {
    if (!tree) return -1;
    for (int32_t i = 0; i < FM_CAT_COUNT; ++i) {
        FmFolder *folder = fm_folder_child(&tree->root, loc_str(kCategoryNames[i]), 1);
        if (!folder) return -1;
        if (tree == g_tree) g_categories[i] = folder;
    }
    return 0;
}

FmFolder *fm_folder_category(int32_t category) {
    return category >= 0 && category < FM_CAT_COUNT ? g_categories[category] : nullptr;
}

FmFolder *fm_folder_archives() {
    return g_categories[FM_CAT_ARCHIVES];
}
FmFolder *fm_folder_images() {
    return g_categories[FM_CAT_IMAGES];
}
FmFolder *fm_folder_audio() {
    return g_categories[FM_CAT_AUDIO];
}
FmFolder *fm_folder_movies() {
    return g_categories[FM_CAT_MOVIES];
}
FmFolder *fm_folder_text() {
    return g_categories[FM_CAT_TEXT];
}
FmFolder *fm_folder_documents() {
    return g_categories[FM_CAT_DOCUMENTS];
}
FmFolder *fm_folder_mail() {
    return g_categories[FM_CAT_MAIL];
}
FmFolder *fm_folder_programming() {
    return g_categories[FM_CAT_PROGRAMMING];
}
FmFolder *fm_folder_misc() {
    return g_categories[FM_CAT_MISC];
}

const char *fm_file_number(const FmFolder *folder, const SpanRecord *span) {
    static char text[64];
    text[0] = 0;
    if (!folder || !folder->tree) return text;
    const FmFolderTree *tree = folder->tree;
    // The formats are our own three shapes, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (tree->synth_name_number == 1 || tree->synth_name_number == 2)
        std::snprintf(text, sizeof text, tree->number_format, (long long)(span ? span->start : 0));
    else
        std::snprintf(text, sizeof text, tree->number_format, int(folder->next_number));
#pragma GCC diagnostic pop
    return text;
}

int fm_folder_add_entry(FmFolder *folder, const char *name, const SpanRecord *span, uint32_t mode) {
    const FmEntryAttrs attrs = {mode, 0, int64_t(std::time(nullptr))};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}

int fm_folder_add_entry_at(FmFolder *folder, const char *name, const SpanRecord *span,
                           const FmEntryAttrs *attrs) {
    if (!folder || !folder->tree) return -1;
    FmFolderTree *tree = folder->tree;
    for (FmFolder *f = folder; f && !f->is_root; f = f->parent) {
        if (f->entries++ < tree->max_entries) break;
        f->materialised = 0;
        f->entries = 1;
        f->continuation += 1;
    }
    // A file must never be written under a folder the catalog lacks.
    const int rc = materialise(folder);
    if (rc != 0) return rc;
    char clean[kFmEntryNameMax + 1];
    fm_clean_name(name, name ? std::strlen(name) : 0, clean, sizeof clean, kFmEntryNameMax);
    if (fm_name_is_reserved(clean)) str_ncopy(clean, fm_file_number(folder, span), sizeof clean);
    folder->next_number += 1;
    if (!tree->file_callback) return -1;
    const FmEntryAttrs none = {};
    return tree->file_callback(folder, clean, span, attrs ? attrs : &none);
}

const char *fm_folder_display_name(const FmFolder *folder) {
    static char text[38];
    text[0] = 0;
    if (!folder) return text;
    if (folder->continuation != 0)
        std::snprintf(text, sizeof text, "%s%d", folder->name, int(folder->continuation));
    else
        str_ncopy(text, folder->name, sizeof text);
    return text;
}

void cbr_set_name(const char *text) {
    str_ncopy(g_cbr_name, text ? text : "", sizeof g_cbr_name);
    g_cbr_name_set = true;
}

const char *cbr_get_name() {
    return g_cbr_name_set ? g_cbr_name : loc_str("Reconstructed Files");
}
