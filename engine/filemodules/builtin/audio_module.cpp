/*
 * Gives audio modules their file names and size limit: audio_store_name keeps a name's offset in
 * the span, and audio_add_named_file later turns that offset back into the name of the added file.
 */
#include "engine/filemodules/builtin/audio_module.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>

int audio_add_named_file(FilModule *m, SpanRecord *span, int32_t name_at, int32_t size,
                         const char *fallback) {
    char name[256];
    if (size > int32_t(sizeof name)) size = int32_t(sizeof name);
    const uint32_t offset = img_get_u32(span, name_at);
    // The fallback serves as a format string and needs exactly one %s, for the file number.
    if (offset == 0 || cbr_name_get(img_fs(m), offset, name, size) != 0 || !name[0])
        std::snprintf(name, size_t(size), fallback, fm_file_number(m->folder, span));
    return img_add_file(m, span, name, 0);
}

void audio_store_name(FilModule *m, SpanRecord *span, int32_t name_at, const char *name) {
    const int64_t offset = cbr_name_add(img_fs(m), name);
    // An offset that is not positive or does not fit 32 bits leaves the field as it was; zero
    // there means no name.
    if (offset > 0 && offset <= int64_t(UINT32_MAX)) img_put_u32(span, name_at, uint32_t(offset));
}

void audio_own_max_file_size(FilModule *m, FmInfoNode *node, int64_t dflt) {
    m->max_file_size =
        node ? fm_property_define_int(node, fm_desc(FmProp::max_file_size), dflt, 0) : dflt;
}
