/*
 * Supplies what the modules share for recognising, measuring and naming files found by a scan. A
 * module joins through img_register_module, which stores a descriptor that the table functions
 * read back, or through img_set_slots with functions of its own. During a parse, img_parse_span
 * prepares the current span, a walk measures the data through img_reader, and img_write_span
 * records the span and counts it. The current span is shared state, so it must be prepared before
 * it is filled and written.
 */
#include "engine/filemodules/builtin/image_module.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/builtin/image_parse.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Field offsets are counted from the start of the span record, whose payload begins at 36; the
// width at 40 therefore lies at payload + 4.
constexpr int32_t kPayloadOffset = 36;
constexpr int32_t kSector = 512;
constexpr int32_t kPatternSize = 16;
constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kNextStartScore = 32;
constexpr int32_t kWidthAt = 40, kHeightAt = 44;

}  // namespace

// The settings table is constant, so the path is translated in a local copy.
FmInfoNode *img_settings(FilModule *m, const FmModuleSettings *s) {
    FmModuleSettings local = *s;
    local.type_path = loc_str(s->type_path);
    return fm_module_read_settings(m, &local);
}

FmInfoNode *img_settings_with_duration(FilModule *m, const FmModuleSettings *s, int32_t dflt) {
    FmInfoNode *node = img_settings(m, s);
    // Without a node there is nowhere to read the property from, and the default is used directly.
    m->min_duration = node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::min_duration),
                                                            dflt, FM_DEF_INHERIT))
                           : dflt;
    return node;
}

FilModule *img_register(uint32_t fm_id, size_t size, const FmModuleSettings *s) {
    FilModule *m = fm_register(fm_id, size);
    if (m) fm_module_type_path(m, loc_str(s->type_path), 0);
    return m;
}

// A module without a scan or medium gets an empty reader, through which reads fail instead of
// reaching a null medium.
FmReader img_reader(const FilModule *m) {
    return fmr_media(m && m->scan ? m->scan->media : nullptr);
}

int img_start_test(FilModule *m, img_head_fn head) {
    if (!m || !m->enabled || !head) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    return cbr_accept_start(m, head(block, length));
}

// Call this before filling the span: it takes the start from the current candidate and overwrites
// the end, subtype and flags. The payload is not cleared.
SpanRecord *img_parse_span(FilModule *m) {
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return nullptr;
    span->start = m->cand_start;
    span->end = 0;
    span->fm_id = m->fm_id;
    span->subtype = 0;
    span->flags = SPAN_KEEP | SPAN_MODULE_BIT;
    return span;
}

void img_zero_starts(FilModule *m) {
    if (m->starts) *m->starts = 0;
}

// A nonzero walk result does not stop the span from being written. A GIF cut short after a valid
// 640 by 480 header is still recorded and counted, with its damage flag, and the walk's result is
// returned.
int img_parse_sized(FilModule *m, img_walk_fn walk) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ImgWalk w;
    const int result = walk(&r, span->start, m->max_file_size, &w);
    img_put_u32(span, kWidthAt, w.width);
    img_put_u32(span, kHeightAt, w.height);
    span->end = w.end;
    span->flags |= uint8_t(w.flags);
    // A negative minimum counts as 0, but a width or height of 0 is rejected whatever the setting.
    const uint32_t least = uint32_t(m->min_image_dim > 0 ? m->min_image_dim : 0);
    if (w.width == 0 || w.height == 0 || w.width < least || w.height < least) return 1;
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return result;
}

// Copying the bytes avoids any need for the payload field to be aligned. The offset must be at
// least 36.
void img_put_u32(SpanRecord *span, int32_t record_offset, uint32_t value) {
    std::memcpy(span->payload + (record_offset - kPayloadOffset), &value, 4);
}

uint32_t img_get_u32(const SpanRecord *span, int32_t record_offset) {
    uint32_t v = 0;
    std::memcpy(&v, span->payload + (record_offset - kPayloadOffset), 4);
    return v;
}

// This also counts the start, so a parse should call it once for a span it keeps.
void img_write_span(FilModule *m) {
    cbr_write_span(img_fs(m));
    if (m->starts) *m->starts += 1;
}

// Gives the start of the next span found between pos and limit, or -1 if there is none.
int64_t img_next_start(FilModule *m, int64_t pos, int64_t limit) {
    int64_t last = -1;
    const SpanRecord *next =
        cbr_next_span(img_fs(m), nullptr, pos, limit, kNextStartScore, &last, 0);
    return next ? next->start : -1;
}

int img_add_file(FilModule *m, const SpanRecord *span, const char *name, int64_t date) {
    // A date of 0 means unknown, and the file then gets the current time.
    const FmEntryAttrs attrs = {kFileMode, 0, date != 0 ? date : int64_t(std::time(nullptr))};
    return fm_folder_add_entry_at(m->folder, name, span, &attrs);
}

void img_add_category(FilModule *m, MemBuf *list, const char *path) {
    if (!list) return;
    FmCatRecord r = {};
    std::snprintf(r.path, sizeof r.path, "%s", loc_str(path));
    // The category of a disabled module is still listed, but marked, so that the reader of the
    // list can tell.
    r.flags = m->enabled ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    membuf_append(list, &r, 1);
}

bool img_any_sector(const Media *reader, const std::function<bool(const uint8_t *, int64_t)> &found,
                    bool last_whole) {
    if (!reader || !reader->data) return false;
    const int64_t length = reader->max_read_got;
    // Without last_whole, a sector that ends exactly at the end of the data is left out: 1024
    // bytes give a test at offset 0 only, with last_whole at 0 and 512. The callback gets all the
    // bytes left, not just one sector.
    const int64_t last = last_whole ? length : length - 1;
    for (int64_t off = 0; off + kSector <= last; off += kSector)
        if (found(reader->data + off, length - off)) return true;
    return false;
}

void img_classify_sectors(FilModule *m, Media *reader, MemBuf *list, const char *path,
                          img_head_fn head) {
    // The search stops at the first match, so the category is added at most once per call.
    if (head && img_any_sector(reader, [&](const uint8_t *p, int64_t n) {
            return (head(p, n) & 0xFFFF) != 0;
        }))
        img_add_category(m, list, path);
}

// The list must end with a null pointer. A pattern has room for 15 characters and a NUL; a longer
// glob would be cut short.
void img_add_globs(MemBuf *patterns, const char *const *globs) {
    if (!patterns) return;
    for (; *globs; ++globs) {
        char pattern[kPatternSize] = {};
        std::snprintf(pattern, sizeof pattern, "%s", *globs);
        membuf_append(patterns, pattern, 1);
    }
}

namespace {

// Valid only for records made by img_register_module; others have no descriptor behind the common
// fields.
const ImgModuleDesc *desc_of(const FilModule *m) {
    return reinterpret_cast<const ImgModule *>(m)->desc;
}

void table_settings(FilModule *m) {
    img_settings(m, desc_of(m)->settings);
}

void table_reset(FilModule *m) {
    table_settings(m);
    img_zero_starts(m);
}

int table_start_test(FilModule *m) {
    return img_start_test(m, desc_of(m)->head);
}

// The size in the name is read back from the span's payload, so a descriptor with name_has_size
// needs a parse that stored it there, as img_parse_sized does.
int table_make_name(FilModule *m, SpanRecord *span) {
    const ImgModuleDesc *d = desc_of(m);
    char name[96];
    if (d->name_has_size)
        std::snprintf(name, sizeof name, "%s%ux%u-%s.%s", d->name_prefix,
                      img_get_u32(span, kWidthAt), img_get_u32(span, kHeightAt),
                      fm_file_number(m->folder, span), d->name_extension);
    else
        std::snprintf(name, sizeof name, "%s%s.%s", d->name_prefix, fm_file_number(m->folder, span),
                      d->name_extension);
    return img_add_file(m, span, name, 0);
}

void table_name_globs(const FmCountElem *elem, MemBuf *patterns) {
    if (elem && elem->module) img_add_globs(patterns, desc_of(elem->module)->globs);
}

void table_classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    const ImgModuleDesc *d = desc_of(m);
    // The head must have 1024 readable bytes, and only the low 16 bits of the score count as a
    // match.
    if (d->head(head, 1024) & 0xFFFF) img_add_category(m, list, d->class_path);
}

void table_classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    const ImgModuleDesc *d = desc_of(m);
    img_classify_sectors(m, reader, list, d->class_path, d->head);
}

}  // namespace

namespace {

// Works through the reread_prefs slot, so one function serves all modules set up by img_set_slots;
// that slot must never be null when a reset runs.
void reset_with_settings(FilModule *m) {
    m->reread_prefs(m);
    img_zero_starts(m);
}

}  // namespace

void img_set_slots(FilModule *m, const ImgSlots &slots) {
    m->make_name = slots.make_name;
    m->start_test = slots.start_test;
    m->parse = slots.parse;
    m->parse_begin = img_zero_starts;
    m->reset = reset_with_settings;
    m->start_bytes = slots.start_bytes;
    m->name_globs = slots.name_globs;
    m->classify_head = slots.classify_head;
    m->classify_sectors = slots.classify_sectors;
    m->reread_prefs = slots.settings;
    // The settings function is called through slots without a test, so it is mandatory. The count
    // slot is not touched and stays the caller's task.
    slots.settings(m);
}

// The descriptor is kept by pointer and not copied, so it must live as long as the module. Returns
// null in other phases, for another id, or when registration fails.
FilModule *img_register_module(int phase, uint32_t fm_id, const ImgModuleDesc *d) {
    if (phase != 0 || fm_id != d->fm_id) return nullptr;
    // The record must at least hold the descriptor pointer, so a smaller record_size is raised.
    const size_t size = d->record_size > sizeof(ImgModule) ? d->record_size : sizeof(ImgModule);
    FilModule *m = img_register(d->fm_id, size, d->settings);
    if (!m) return nullptr;
    // This must come before table_settings below, which finds its settings through the descriptor.
    reinterpret_cast<ImgModule *>(m)->desc = d;
    m->make_name = table_make_name;
    // A descriptor's own start test replaces the common one, which only scores the block with
    // head.
    m->start_test = d->start_test ? d->start_test : table_start_test;
    m->parse = d->parse;
    if (d->with_reset) {
        m->parse_begin = img_zero_starts;
        m->reset = table_reset;
    }
    if (d->with_count) m->count = fm_count_starts;
    m->start_bytes = d->start_bytes;
    m->name_globs = table_name_globs;
    m->classify_head = table_classify_head;
    m->classify_sectors = table_classify_sectors;
    m->reread_prefs = table_settings;
    table_settings(m);
    return m;
}
