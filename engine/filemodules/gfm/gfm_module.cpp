// Registration, settings, conflicts, the start index and the engine's
// commands of the definition-driven module.
#include "engine/filemodules/gfm/gfm_module.h"

#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_user_files.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/agfm_info.h"
#include "engine/include/be_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void gfm_set_scan_slots(FilModule *fm);

namespace {

std::string g_bundle_dir;
std::string g_user_dir;

GfmModule *registered() {
    FilModule *f = fm_find(kGfmFmId);
    return reinterpret_cast<GfmModule *>(f);
}

int64_t define(FmInfoNode *node, FmProp p, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(p), dflt, flags) : dflt;
}

void compute_user_dir() {
    g_user_dir.clear();
    if (be_boot_environment() && !prefs_home_was_set()) return;
    const char *support = be_app_support_dir();
    if (!support || !*support) return;
    std::string lang = "English";
    const char *loc = be_localized_dir();
    if (loc && *loc) {
        const char *slash = std::strrchr(loc, '/');
        std::string last = slash ? slash + 1 : loc;
        const std::string suffix = ".lproj";
        if (last.size() > suffix.size() &&
            last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0)
            lang = last.substr(0, last.size() - suffix.size());
    }
    g_user_dir = std::string(support) + "/" + lang + ".lproj";
}

void set_enabled_setting(GfmDefinition *d, int64_t value, int error_code) {
    d->enabled = int32_t(value);
    if (!d->node || fm_property_set_int(d->node, fm_desc(FmProp::enabled), value) != 0)
        add_error(error_code);
}

void list_definitions_in_log(GfmModule *m) {
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->title[0]) continue;
        log_printf("%3d: %s/%s/%s.%s \"%s\"", int(i), d->parent_folder, d->folder, d->name_base,
                   d->extension, d->title);
        char codes[9];
        for (int k = 0; k < 4; ++k) {
            const uint8_t c = uint8_t(d->creator >> (24 - 8 * k)),
                          t = uint8_t(d->type >> (24 - 8 * k));
            codes[k] = c >= 32 && c < 127 ? char(c) : '.';
            codes[4 + k] = t >= 32 && t < 127 ? char(t) : '.';
        }
        codes[8] = 0;
        log_printf(
            "  enabled=%d, creator/type=%s, excl_group=%d, n_start=%d, n_ltokens=%d, "
            "n_etokens=%d",
            d->enabled, codes, d->excl_group, d->n_start, d->n_ltokens, d->n_etokens);
    }
}

// Sorted (offset, byte) pairs of a definition, for the masking test.
void sorted_pairs(const GfmDefinition *d, std::vector<uint32_t> &out) {
    out.resize(size_t(d->n_start));
    for (int32_t i = 0; i < d->n_start; ++i)
        out[size_t(i)] = uint32_t(d->start_offsets[i]) << 8 | d->start_bytes[i];
    std::sort(out.begin(), out.end());
}

bool includes(const std::vector<uint32_t> &big, const std::vector<uint32_t> &small) {
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

bool same_pattern(const GfmDefinition *a, const GfmDefinition *b) {
    return a->n_start == b->n_start &&
           std::memcmp(a->start_bytes, b->start_bytes, size_t(a->n_start)) == 0 &&
           std::memcmp(a->start_offsets, b->start_offsets, sizeof(uint16_t) * size_t(a->n_start)) ==
               0;
}

void unload_source(GfmModule *m, FmSrc *src) {
    gfm_unload_source_defs(m, src->index);
    fm_remove_source(src->index);
    fm_src_release(src);
}

// Observed without user data: a harness may free the registry's records.
void on_home_dir(const char *, void *, void *) {
    GfmModule *m = registered();
    if (!m) return;
    compute_user_dir();
    MemBuf *list = fm_src_list_by_location(loc_str("Application Support"));
    FmSrc **srcs = reinterpret_cast<FmSrc **>(list->data);
    for (int32_t i = 0; i < list->count; ++i)
        if (!(srcs[i]->flags & FM_SRC_PERMANENT)) unload_source(m, srcs[i]);
    membuf_free(list);
    if (!g_user_dir.empty()) gfm_load_dir(m, g_user_dir.c_str(), GFM_KIND_USER);
    gfm_reload_prefs(m);
}

int on_property_change(FmInfoNode *node, void *, int64_t value, int test) {
    char path[384];
    if (fm_node_path_into(node, path, sizeof path) < 0) return 0;
    return gfm_enable_fm(path, value, test);
}

}  // namespace

void gfm_set_bundle_dir(const char *path) {
    g_bundle_dir = path ? path : "";
}

const char *gfm_bundle_dir() {
    thread_local std::string dir;
    if (!g_bundle_dir.empty()) return g_bundle_dir.c_str();
    const char *loc = be_localized_dir();
    const char *slash = loc ? std::strrchr(loc, '/') : nullptr;
    dir = slash ? std::string(loc, size_t(slash - loc)) : ".";
    return dir.c_str();
}

const char *gfm_user_dir() {
    compute_user_dir();
    return g_user_dir.c_str();
}

GfmModule *gfm_module() {
    return registered();
}

void gfm_forget() {
    GfmModule *m = registered();
    if (!m) return;
    notify_unobserve("SetHomeDir", on_home_dir, nullptr);
    gfm_table_clear(m);
    m->reuse_slot = -1;
}

void gfm_register(int phase, uint32_t) {
    if (phase != 0) return;
    const bool fresh = fm_find(kGfmFmId) == nullptr;
    GfmModule *m = reinterpret_cast<GfmModule *>(fm_register(kGfmFmId, sizeof(GfmModule)));
    if (!m) return;
    if (fresh) m->reuse_slot = -1;
    gfm_set_scan_slots(&m->head);
    notify_observe("SetHomeDir", on_home_dir, nullptr);
    cbr_set_fmlist_lister(gfm_fmlist);

    FmInfoNode *group = fm_node_get(loc_str("File Modules"), FM_KIND_GROUP);
    m->head.debug = int32_t(define(group, FmProp::gfm_debug, 0, 0));
    m->debug_listing = m->head.debug;
    m->head.enabled = define(group, FmProp::disable_gfms, 0, FM_DEF_INHERIT) ? 0 : 1;
    // Declares the key's setting, so the application lists it.
    uint8_t key[kGfmKeyBytes];
    gfm_cipher_key(key);
    std::memset(key, 0, sizeof key);

    gfm_load_dir(m, gfm_bundle_dir(), GFM_KIND_BUNDLE);
    compute_user_dir();
    m->last_user_load_result =
        g_user_dir.empty() ? 0 : gfm_load_dir(m, g_user_dir.c_str(), GFM_KIND_USER);
    log_printf("GFM %d definitions loaded", int(m->count));
    gfm_apply_settings(m);
    gfm_find_conflicts(m);
    if (m->debug_listing) list_definitions_in_log(m);
    gfm_build_start_index(m);
}

void gfm_apply_settings(GfmModule *m) {
    if (!m) return;
    prefs_defer_writes();
    FmFolder *root = fm_root_folder();
    for (int32_t i = 0; i < m->count; ++i) {
        GfmDefinition *d = &m->table[i];
        if (d->source_index < 0 || !d->title[0]) {
            d->installed = 0;
            continue;
        }
        d->installed = 1;
        fm_module_type_path(&m->head, gfm_fm_path(d, 1), uint16_t(i));
        FmInfoNode *node =
            fm_node_get_for_source(gfm_fm_path(d, 0), d->source_index, d->source_kind);
        if (!node) {
            add_error(306);
            break;
        }
        d->node = node;
        node->enable_callback = on_property_change;
        node->user_data = m;
        if (!node->display_name) fm_node_set_display_name(node, d->title);
        node->kind |= 1;
        node->excl_group = d->excl_group;
        const int32_t f = d->line_flags;
        d->enabled = int32_t(define(node, FmProp::enabled, (f & GFM_LINE_DISABLED) ? 0 : 1,
                                    FM_DEF_INHERIT)) ||
                     fm_force_all_types();
        const int64_t per_type = define(node, FmProp::folder_per_type, 1, FM_DEF_INHERIT);
        d->debug = int32_t(define(node, FmProp::debug, 0, FM_DEF_INHERIT));
        d->type = uint32_t(define(node, FmProp::type_code, int32_t(d->line_type), 0));
        d->creator = uint32_t(define(node, FmProp::creator_code, int32_t(d->line_creator), 0));
        d->max_file_size = (f & GFM_LINE_MAX_SIZE)
                               ? define(node, FmProp::max_file_size, d->line_max_file_size, 0)
                               : define(node, FmProp::max_file_size, 0x400000, FM_DEF_INHERIT);
        d->min_capture_size = (f & GFM_LINE_MIN_CAPTURE) ? define(node, FmProp::min_capture_size,
                                                                  d->line_min_capture_size, 0)
                                                         : 0;
        d->min_file_size = (f & GFM_LINE_MIN_SIZE)
                               ? define(node, FmProp::min_file_size, d->line_min_file_size, 0)
                               : 0;
        d->start_repeats =
            (f & GFM_LINE_START_REPEATS) ? int32_t(define(node, FmProp::start_repeats, 1, 0)) : 0;
        d->end_on_zeros = (f & GFM_LINE_END_ON_ZEROS)
                              ? int32_t(define(node, FmProp::end_on_zeros, d->line_end_on_zeros, 0))
                              : 0;
        if (d->max_file_size < 0) d->max_file_size = 0;
        if (d->min_capture_size < 0) d->min_capture_size = 0;
        FmFolderPath path{};
        str_ncopy(path.names[path.count++], d->parent_folder, 32);
        if (per_type) str_ncopy(path.names[path.count++], d->folder, 32);
        d->output_folder = root ? fm_folder_get(root, &path, 1) : nullptr;
        void *value = nullptr;
        d->found_counter = nullptr;
        d->found_var = -1;
        if (find_add_display_var(d->title, kDvU4, "GFM", "%lu", &value) == 0 && value) {
            d->found_counter = static_cast<uint32_t *>(value);
            const auto *first = reinterpret_cast<const uint8_t *>(bestatus()->display_var);
            const auto *at = static_cast<const uint8_t *>(value);
            if (at >= first && at < first + sizeof bestatus()->display_var)
                d->found_var = int32_t((at - first) / sizeof(DisplayVar));
        }
    }
    prefs_resume_writes();
}

void gfm_find_conflicts(GfmModule *m) {
    if (!m) return;
    for (int32_t i = 0; i < m->count; ++i) m->table[i].excl_group = 0;
    int32_t groups = 0;
    std::vector<std::vector<uint32_t>> pairs(size_t(m->count));
    for (int32_t i = 0; i < m->count; ++i)
        if (m->table[i].installed) sorted_pairs(&m->table[i], pairs[size_t(i)]);
    auto join = [&](GfmDefinition *a, GfmDefinition *b) {
        if (!a->excl_group) a->excl_group = ++groups;
        b->excl_group = a->excl_group;
        if (a->node) a->node->excl_group = a->excl_group;
        if (b->node) b->node->excl_group = b->excl_group;
    };
    for (int32_t i = 0; i < m->count; ++i) {
        GfmDefinition *a = &m->table[i];
        if (!a->installed) continue;
        for (int32_t k = i + 1; k < m->count; ++k) {
            GfmDefinition *b = &m->table[k];
            if (!b->installed) continue;
            if (same_pattern(a, b)) {
                join(a, b);
                if (a->enabled && b->enabled) {
                    fe_error(
                        "File Modules Warning: Duplicate start patterns for \"%s/%s/%s\" and "
                        "\"%s/%s/%s\"",
                        a->parent_folder, a->folder, a->name_base, b->parent_folder, b->folder,
                        b->name_base);
                    set_enabled_setting(b, 0, 488);
                    ++m->auto_disabled;
                }
                continue;
            }
            if (a->n_start < 4 || !includes(pairs[size_t(k)], pairs[size_t(i)])) continue;
            if (a->priority == b->priority) join(a, b);
            if (!(a->enabled && b->enabled)) continue;
            const GfmDefinition *first = b->priority > a->priority ? b : a;
            const GfmDefinition *second = first == a ? b : a;
            fe_anomalous_conditions(
                "File Modules Note: Start pattern for \"%s/%s/%s\" may mask "
                "that for \"%s/%s/%s\"",
                first->parent_folder, first->folder, first->name_base, second->parent_folder,
                second->folder, second->name_base);
            if (a->priority == b->priority) {
                set_enabled_setting(b, 0, 488);
                ++m->auto_disabled;
            }
        }
        const int s = fm_pattern_strength(a->start_bytes, size_t(a->n_start));
        a->strength = uint16_t(s < 0 ? 0 : s);
        if (s < 32)
            fe_anomalous_conditions("Warning: Inadequate starting pattern for definition %s",
                                    a->title);
    }
    m->n_conflict_groups = groups;
}

void gfm_build_start_index(GfmModule *m) {
    if (!m) return;
    std::memset(m->all_mask, 0, sizeof m->all_mask);
    int32_t last = -1;
    static int32_t counts[kGfmIndexSpan];
    std::memset(counts, 0, sizeof counts);
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed) continue;
        last = i;
        if (!d->enabled) continue;
        m->all_mask[i / 64] |= uint64_t(1) << (i % 64);
        for (int32_t k = 0; k < d->n_start; ++k)
            if (d->start_offsets[k] < kGfmIndexSpan) ++counts[d->start_offsets[k]];
    }
    m->n_words = last < 0 ? 1 : last / 64 + 1;
    std::vector<int32_t> order;
    for (int32_t o = 0; o < kGfmIndexSpan; ++o)
        if (counts[o]) order.push_back(o);
    std::stable_sort(order.begin(), order.end(),
                     [](int32_t a, int32_t b) { return counts[a] > counts[b]; });
    if (order.size() > size_t(kGfmIndexPositions)) order.resize(kGfmIndexPositions);
    std::fill(std::begin(m->position_of_offset), std::end(m->position_of_offset), int16_t(-1));
    m->n_positions = int32_t(order.size());
    for (int32_t p = 0; p < m->n_positions; ++p) {
        GfmIndexPosition &pos = m->positions[p];
        pos.offset = uint16_t(order[size_t(p)]);
        m->position_of_offset[pos.offset] = int16_t(p);
        for (int b = 0; b < 256; ++b) std::memcpy(pos.masks[b], m->all_mask, sizeof m->all_mask);
    }
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed || !d->enabled) continue;
        int32_t quick = 0;
        for (int32_t k = 0; k < d->n_start; ++k) {
            const uint16_t o = d->start_offsets[k];
            if (o >= kGfmIndexSpan || m->position_of_offset[o] < 0) {
                quick = k;
                break;
            }
        }
        m->quick_offset[i] = d->n_start ? d->start_offsets[quick] : 0;
        m->quick_byte[i] = d->n_start ? d->start_bytes[quick] : 0;
        const uint64_t bit = uint64_t(1) << (i % 64);
        for (int32_t k = 0; k < d->n_start; ++k) {
            const uint16_t o = d->start_offsets[k];
            if (o >= kGfmIndexSpan || m->position_of_offset[o] < 0) continue;
            GfmIndexPosition &pos = m->positions[m->position_of_offset[o]];
            for (int b = 0; b < 256; ++b)
                if (b != d->start_bytes[k]) pos.masks[b][i / 64] &= ~bit;
        }
    }
}

void gfm_reload_prefs(GfmModule *m) {
    if (!m) return;
    log_printf("GFM reload prefs");
    gfm_apply_settings(m);
    gfm_find_conflicts(m);
    if (m->debug_listing) list_definitions_in_log(m);
    gfm_build_start_index(m);
}

int gfm_get_fm_conflicts(MemBuf *out) {
    GfmModule *m = registered();
    if (!m || !out || m->n_conflict_groups <= 0) return 0;
    out->element_size = 1;
    const int32_t base = out->count;
    int32_t zero = 0, written = 0;
    membuf_append(out, &zero, 4);
    for (int32_t g = 1; g <= m->n_conflict_groups; ++g) {
        int32_t members = 0, first_enabled = -1;
        for (int32_t i = 0; i < m->count; ++i) {
            const GfmDefinition *d = &m->table[i];
            if (d->excl_group != g) continue;
            if (first_enabled < 0 && d->enabled) first_enabled = members;
            ++members;
        }
        if (!members) continue;
        ++written;
        membuf_append(out, &members, 4);
        membuf_append(out, &first_enabled, 4);
        for (int32_t i = 0; i < m->count; ++i) {
            const GfmDefinition *d = &m->table[i];
            if (d->excl_group != g) continue;
            FmConflictEntry e{};
            str_ncopy(e.title, d->title, sizeof e.title);
            str_ncopy(e.fm_path, gfm_fm_path(d, 0), sizeof e.fm_path);
            e.group = g;
            membuf_append(out, &e, int32_t(sizeof e));
        }
    }
    std::memcpy(out->data + base, &written, 4);
    return 0;
}

int gfm_enable_fm(const char *fm_path, int64_t value, int test) {
    GfmModule *m = registered();
    GfmDefinition *d = nullptr;
    for (int32_t i = 0; m && fm_path && i < m->count && !d; ++i)
        if (m->table[i].node && std::strcmp(gfm_fm_path(&m->table[i], 0), fm_path) == 0)
            d = &m->table[i];
    if (!d) {
        add_error(486);
        return 0;
    }
    int others = 0;
    if (test) {
        if (d->excl_group == 0) return 0;
        for (int32_t i = 0; i < m->count; ++i)
            if (&m->table[i] != d && m->table[i].excl_group == d->excl_group && m->table[i].enabled)
                ++others;
        return others;
    }
    ++m->enable_nesting;
    d->enabled = int32_t(value);
    if (fm_property_set_int_by_path(fm_path, "enabled", value) != 0) add_error(487);
    if (d->excl_group != 0)
        for (int32_t i = 0; i < m->count; ++i) {
            GfmDefinition *o = &m->table[i];
            if (o == d || o->excl_group != d->excl_group || !o->enabled) continue;
            set_enabled_setting(o, 0, 488);
            ++others;
        }
    --m->enable_nesting;
    gfm_build_start_index(m);
    return others;
}

MemBuf *gfm_get_info_by_fmpath(const char *fm_path) {
    GfmModule *m = registered();
    if (!m || !fm_path) return nullptr;
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->title[0] || std::strcmp(gfm_fm_path(d, 0), fm_path) != 0) continue;
        const int32_t size = int32_t(sizeof(AutoGfmInfo) + sizeof(AutoGfmTechInfo));
        MemBuf *out = membuf_alloc(size, 0);
        if (!out) return nullptr;
        out->element_size = 1;
        char *p = static_cast<char *>(membuf_append(out, nullptr, size));
        if (!p) {
            membuf_free(out);
            return nullptr;
        }
        std::memset(p, 0, size_t(size));
        gfm_fill_info(d, p, p + sizeof(AutoGfmInfo));
        return out;
    }
    return nullptr;
}

int32_t gfm_fms_auto_disabled(int clear) {
    GfmModule *m = registered();
    if (!m) return 0;
    const int32_t n = m->auto_disabled;
    if (clear) m->auto_disabled = 0;
    return n;
}

int gfm_load_file(const char *path, int overwrite) {
    GfmModule *m = registered();
    if (!m || !path) return -1;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = std::strrchr(name, '.');
    if (!*name || std::strlen(name) > 255 || !dot || dot == name || std::strcmp(name, "..") == 0)
        return -1;
    compute_user_dir();
    if (g_user_dir.empty()) return -1;
    const std::string dest = g_user_dir + "/" + name;
    bool same;
    {
        BeAsRealUser as_user;
        same = path_same_file(path, dest.c_str()) != 0;
    }
    if (!same) {
        log_printf("gfm_load_file: Copying %s to %s", path, dest.c_str());
        int replace = overwrite ? 1 : 0;
        if (!overwrite && gfm_user_exists(dest.c_str())) {
            const std::string base(name, size_t(dot - name));
            char title[512];
            std::snprintf(title, sizeof title,
                          loc_str_format("There is already a File Modules file named %s loaded."),
                          base.c_str());
            const int reply = ui_alert_title(
                title,
                loc_str(
                    "Do you wish to overwrite the existing File Modules file with the new one?"),
                loc_str("Cancel"), loc_str("Choose again"), loc_str("Overwrite"));
            if (reply == 0) return -13;
            if (reply == 1) return -14;
            replace = 1;
        }
        MemBuf *data = membuf_alloc(0, 0);
        int rc = data ? gfm_user_read_file(path, kGfmMaxFileBytes, data) : -4;
        if (rc == 0) rc = gfm_user_make_dirs(g_user_dir.c_str());
        if (rc == 0)
            rc = gfm_user_write_file(dest.c_str(), data->data, size_t(data->count), replace);
        membuf_free(data);
        if (rc != 0) {
            log_printf("copy_file failed: %d", rc);
            return rc;
        }
    }
    m->last_user_load_result = 0;
    gfm_register(0, kGfmFmId);
    return m->last_user_load_result;
}

int gfm_delete_source(int32_t index) {
    GfmModule *m = registered();
    FmSrc *src = fm_src_by_index(index);
    if (!m || !src || (src->flags & FM_SRC_PERMANENT)) return -1;
    const std::string file = src->file;
    gfm_unload_source_defs(m, src->index);
    fm_remove_source(src->index);
    if (!file.empty() && gfm_user_unlink(file.c_str()) != 0)
        log_printf("gfm_delete_source: can't remove %s", file.c_str());
    fm_src_release(src);
    gfm_build_start_index(m);
    return 0;
}

int gfm_delete_sources(const int32_t *indexes, int32_t n) {
    int result = 0;
    for (int32_t i = 0; indexes && i < n; ++i) {
        int rc = gfm_delete_source(indexes[i]);
        if (rc != 0) result = rc;
    }
    return result;
}

void gfm_list_definitions(GfmModule *m, MemBuf *out, int flags) {
    if (!m || !out) return;
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed && !(flags & 4)) continue;
        CbrFmListEntry e{};
        str_ncopy(e.path, gfm_fm_path(d, flags & 3), sizeof e.path);
        e.fm_id = kGfmFmId;
        e.subtype = uint16_t(i);
        if (out->element_size <= 1) out->element_size = sizeof e;
        char *slot = static_cast<char *>(membuf_push(out, nullptr));
        if (!slot) return;
        std::memset(slot, 0, size_t(out->element_size));
        std::memcpy(slot, &e, std::min(sizeof e, size_t(out->element_size)));
    }
}

MemBuf *gfm_fmlist() {
    GfmModule *m = registered();
    if (!m || m->count == 0) return nullptr;
    std::vector<CbrFmListEntry> list;
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed) continue;
        CbrFmListEntry e{};
        str_ncopy(e.path, gfm_fm_path(d, 0), sizeof e.path);
        e.fm_id = kGfmFmId;
        e.subtype = uint16_t(i);
        list.push_back(e);
    }
    if (list.empty()) return nullptr;
    std::stable_sort(list.begin(), list.end(),
                     [](const CbrFmListEntry &a, const CbrFmListEntry &b) {
                         return std::strcmp(a.path, b.path) < 0;
                     });
    MemBuf *out = membuf_alloc(int32_t(list.size() * sizeof(CbrFmListEntry)), 0);
    if (!out) return nullptr;
    out->element_size = sizeof(CbrFmListEntry);
    for (size_t i = 0; i < list.size(); ++i)
        if (i == 0 || std::strcmp(list[i].path, list[i - 1].path) != 0) membuf_push(out, &list[i]);
    return out;
}
