#include "engine/filemodules/builtin/video_module.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"

#include <ctime>

namespace {

int64_t define(FmInfoNode *node, FmProp prop, int64_t dflt, uint32_t flags) {
    return node ? fm_property_define_int(node, fm_desc(prop), dflt, flags) : dflt;
}

}  // namespace

FmInfoNode *vid_group(VidGroup *g, const VidGroupDesc *d) {
    FmInfoNode *node = fm_module_node(loc_str(d->path));
    if (node && !node->display_name && d->text) fm_node_set_display_name(node, d->text);
    g->enabled = int32_t(define(node, FmProp::enabled, 1, FM_DEF_INHERIT)) || fm_force_all_types();
    if (d->with_debug) g->debug = int32_t(define(node, FmProp::debug, 0, FM_DEF_INHERIT));
    g->max_file_size = define(node, FmProp::max_file_size, d->max_file_size, d->max_flags);
    g->folder_per_type =
        d->folder_property ? int32_t(define(node, FmProp::folder_per_type, 1, FM_DEF_INHERIT)) : 1;
    g->starts = nullptr;
    if (d->counter) {
        void *value = nullptr;
        if (find_add_display_var(d->counter, kDvU4,
                                 d->counter_group ? d->counter_group : cbr_get_name(), "%lu",
                                 &value) == 0)
            g->starts = static_cast<uint32_t *>(value);
    }
    g->folder = vid_folder(d->category, d->folder, g->folder_per_type);
    return node;
}

FmFolder *vid_folder(int32_t category, const char *name, int32_t per_type) {
    FmFolder *folder = fm_folder_category(category);
    if (folder && per_type && name) {
        if (FmFolder *f = fm_folder_child(folder, loc_str(name), 1)) folder = f;
    }
    return folder;
}

int vid_add_file(FmFolder *folder, const SpanRecord *span, const char *name) {
    const FmEntryAttrs attrs = {0100644, 0, int64_t(std::time(nullptr))};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}
