// The "misc" module: keychains, BMP images, address-book data and ICNS
// icons, each with its own counter, folder and type path.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/misc_parse.h"
#include "engine/filemodules/builtin/video_module.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kMiscId = fm_code("misc");

struct MiscType {
    const char *type_path;
    const char *prefix;
    const char *extension;
    const char *glob;
    const char *counter;
    int32_t category;
    const char *folder;
};

const MiscType kTypes[kMiscSubtypes] = {
    {"Misc/MISC", "login", "keychain", "*.keychain", "misc starts", FM_CAT_MISC, "MISC"},
    {"Images/BMP", "B", "bmp", "*.bmp", "BMP starts", FM_CAT_IMAGES, "BMP"},
    {"Documents/AddressBook", "AddressBook", "data", "AddressBook.data", "ADDRBK starts",
     FM_CAT_DOCUMENTS, "AddressBook"},
    {"Images/ICNS", "Icon", "icns", "*.icns", "ICNS starts", FM_CAT_IMAGES, "ICNS"},
};

const FmModuleSettings kSettings = {"Misc/MISC/S.misc",
                                    "Built-in miscellaneous module",
                                    nullptr,
                                    nullptr,
                                    0xA00000,
                                    0,
                                    FM_CAT_MISC,
                                    "MISC"};

struct MiscModule {
    FilModule head;
    uint32_t *counters[kMiscSubtypes];
    FmFolder *folders[kMiscSubtypes];
    uint8_t keychain_on, addrbook_on;
    MiscId last;
};

MiscModule *mm(FilModule *m) {
    return reinterpret_cast<MiscModule *>(m);
}

MiscOptions options(const FilModule *m) {
    const MiscModule *x = reinterpret_cast<const MiscModule *>(m);
    MiscOptions o;
    o.keychain_on = x->keychain_on;
    o.addrbook_on = x->addrbook_on;
    o.max_file_size = m->max_file_size;
    return o;
}

void settings(FilModule *m) {
    MiscModule *x = mm(m);
    FmModuleSettings s = kSettings;
    s.type_path = loc_str(kSettings.type_path);
    fm_module_read_settings(m, &s);
    x->keychain_on = x->addrbook_on = 1;
    for (int i = 0; i < kMiscSubtypes; ++i) {
        x->counters[i] = fm_start_counter(loc_str(kTypes[i].counter));
        x->folders[i] = vid_folder(kTypes[i].category, kTypes[i].folder, m->folder_per_type);
    }
    m->starts = nullptr;
}

void zero_counters(FilModule *m) {
    for (uint32_t *c : mm(m)->counters)
        if (c) *c = 0;
}

void reset(FilModule *m) {
    settings(m);
    zero_counters(m);
}

uint32_t identify(FilModule *m, const uint8_t *bytes, int64_t length) {
    const MiscOptions o = options(m);
    const uint32_t score = misc_identify(&o, bytes, length, &mm(m)->last);
    if (mm(m)->last.raid_header) log_printf("Apple RAID Header");
    if (score & 0xFFFF) m->subtype = mm(m)->last.subtype;
    return score;
}

int start_test(FilModule *m) {
    if (!m->enabled || !m->scan || !m->scan->media) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    const uint32_t score = identify(m, block, length);
    if ((score & 0xFFFF) == 0) return 0;
    return mac_accept_start(m, score, mm(m)->counters[m->subtype]);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    span->flags = SPAN_KEEP | SPAN_MODULE_BIT;
    const FmReader r = img_reader(m);
    const int64_t start = span->start;
    int64_t limit = fmr_limit(&r, start, m->max_file_size);
    const int64_t next = img_next_start(m, start, limit);
    if (next > start && next < limit) limit = next;
    const MiscOptions o = options(m);
    MiscWalk w;
    const int result = misc_walk(&r, start, limit, &o, &w);
    if (result != 0) return result;
    span->end = w.end;
    span->subtype = uint16_t(w.subtype);
    if (w.damaged) span->flags |= SPAN_DAMAGED;
    if (w.fence > m->fence) m->fence = w.fence;
    cbr_write_span(img_fs(m));
    fm_count_start(mm(m)->counters[w.subtype]);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    if (span->subtype >= kMiscSubtypes) return -1;
    const MiscType &t = kTypes[span->subtype];
    FmFolder *folder = mm(m)->folders[span->subtype];
    char name[64];
    std::snprintf(name, sizeof name, "%s-%s.%s", t.prefix, fm_file_number(folder, span),
                  t.extension);
    return mac_add_file(folder, span, name);
}

void count(FilModule *m, MemBuf *list, void *) {
    if (!list) return;
    for (int i = 0; i < kMiscSubtypes; ++i) {
        const uint32_t *c = mm(m)->counters[i];
        if (!c || *c == 0) continue;
        const FmCountElem e = {m, uint32_t(i), *c};
        membuf_append(list, &e, 1);
    }
}

void name_globs(const FmCountElem *elem, MemBuf *patterns) {
    if (!elem || elem->zero >= uint32_t(kMiscSubtypes)) return;
    const char *const globs[] = {kTypes[elem->zero].glob, nullptr};
    img_add_globs(patterns, globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (identify(m, head, kMiscHeadBytes) & 0xFFFF)
        mac_classify(m, list, kTypes[m->subtype].type_path);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (img_any_sector(
            reader, [&](const uint8_t *p, int64_t n) { return (identify(m, p, n) & 0xFFFF) != 0; },
            true))
        mac_classify(m, list, kTypes[m->subtype].type_path);
}

}  // namespace

int mac_accept_start(FilModule *m, uint32_t score, uint32_t *counter) {
    uint32_t *own = m->starts;
    m->starts = counter;
    const int accepted = cbr_accept_start(m, score);
    m->starts = own;
    return accepted;
}

void mac_classify(FilModule *m, MemBuf *list, const char *path) {
    img_add_category(m, list, path);
}

int mac_add_file(FmFolder *folder, const SpanRecord *span, const char *name) {
    return vid_add_file(folder, span, name);
}

void misc_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kMiscId) return;
    FilModule *m = fm_register(kMiscId, sizeof(MiscModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = zero_counters;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = misc_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    for (int i = 0; i < kMiscSubtypes; ++i)
        fm_module_type_path(m, loc_str(kTypes[i].type_path), uint16_t(i));
    settings(m);
}
