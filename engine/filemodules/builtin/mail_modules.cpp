// The mail modules "endb" (Entourage databases and the messages inside
// them), "emlx" (Apple Mail message files) and "eml " (RFC 822 messages
// named after their Subject).
#include "engine/filemodules/builtin/mail_modules.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/mail_parse.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <cstring>

namespace {

// Place in the span record of the 32-bit offset into the name store. doc_name_offset and
// doc_store_name must use the same one.
constexpr int32_t kNameAt = 40;
// Size limit for scoring a head when no module is at hand to ask for its setting; equal to the
// default in kEmlxSettings, 50 MiB.
constexpr int64_t kEmlxClassifyMax = 52428800;

// ---- endb ----

const FmModuleSettings kEndbSettings = {
    "Mail/Entourage/Database",
    "Built-in Entourage module",
    "ENDB starts",
    "%lu",
    6442450944,
    0,
    FM_CAT_MAIL,
    "Entourage",
};
const char *const kEndbGlobs[] = {"Signatures", "Rules", "Database", nullptr};

// The size limit's default counts as the node's own: declared so before the
// common settings first read it.
void endb_declare_size() {
    if (FmInfoNode *own = fm_module_node(loc_str(kEndbSettings.type_path)))
        fm_property_define_int(own, fm_desc(FmProp::max_file_size), kEndbSettings.max_file_size,
                               FM_DEF_INHERIT | FM_DEF_OWN_DEFAULT);
}

// Serves registration, reset and reread_prefs alike, so on each of these paths the size is
// declared before img_settings runs.
void endb_settings(FilModule *m) {
    endb_declare_size();
    FmInfoNode *node = img_settings(m, &kEndbSettings);
    m->creator_code = doc_code_setting(node, "creator_code", fm_code("OPIM"), 0);
    m->type_code = doc_code_setting(node, "type_code", fm_code("OEDB"), 0);
}

uint32_t endb_class_head(const uint8_t *head, int64_t length) {
    return endb_db_score(head, length, nullptr);
}

// A database's head holds 0 or 1 in its second big-endian word, a
// message's begins "MSrc" (endb_head_score's first test).
void endb_start_bytes(int position, uint8_t *flags) {
    // Positions outside the word leave flags as they were. Of its four bytes the first three must
    // be 0, and just the last, at position 7, may also be 1.
    if (position < 4 || position > 7) return;
    std::memset(flags, 0, 256);
    flags[0] = 1;
    if (position == 7) flags[1] = 1;
}

void endb_message_start_bytes(int position, uint8_t *flags) {
    // Guards the index into "MSrc" as well as leaving other positions unrestricted.
    if (position < 0 || position > 3) return;
    std::memset(flags, 0, 256);
    flags[uint8_t("MSrc"[position])] = 1;
}

// Scores the block and remembers which type of Entourage data it found. A score whose low 16 bits
// are zero is no start.
int endb_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    int32_t subtype = 0;
    const uint32_t score = endb_head_score(block, length, &subtype);
    if (!(score & 0xFFFF)) return 0;
    // Handed on to endb_parse, which walks the data according to this subtype, so the start test
    // has to come first.
    m->subtype = subtype;
    if (SpanRecord *span = cbr_current_span(img_fs(m))) {
        span->creator_code = fm_code("OPIM");
        span->type_code = fm_code("OEDB");
    }
    return cbr_accept_start(m, score);
}

int endb_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    span->subtype = uint16_t(m->subtype);
    const FmReader r = img_reader(m);
    MailWalk w;
    const int rc = endb_walk(&r, span->start, m->subtype, m->max_file_size, &w);
    if (rc != 0) return rc;
    span->end = w.end;
    // The walk may settle on another subtype than the start test did; endb_make_name chooses the
    // file name by this one.
    span->subtype = uint16_t(w.subtype);
    span->flags |= uint8_t(w.flags);
    // A walk can succeed without reaching the end of the data, and the span is then kept but
    // marked damaged.
    if (!(span->flags & SPAN_END_FOUND)) span->flags |= SPAN_DAMAGED;
    span->creator_code = m->creator_code;
    span->type_code = m->type_code;
    // The fence is only ever raised here, so a short item cannot pull back what an earlier one
    // reached.
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return 0;
}

int endb_make_name(FilModule *m, SpanRecord *span) {
    char name[300];
    const char *number = fm_file_number(m->folder, span);
    switch (span->subtype) {
        case kEndbSignatures:
            std::snprintf(name, sizeof name, "Signatures-%s", number);
            break;
        case kEndbRules:
            std::snprintf(name, sizeof name, "Rules-%s", number);
            break;
        // A message is named by its stored name if it has one and by its number otherwise. Any
        // subtype without a case here is named as a database.
        case kEndbMessage:
            if (!doc_stored_name(m, span, name, 256))
                std::snprintf(name, sizeof name, "E%s.eml", number);
            break;
        default:
            std::snprintf(name, sizeof name, "Database-%s", number);
            break;
    }
    return img_add_file(m, span, name, 0);
}

// File names come from endb_make_name, which endb_register installs, so the prefix and extension
// are left empty.
const ImgModuleDesc kEndb = {
    .fm_id = fm_code("endb"),
    .settings = &kEndbSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Mail/Entourage",
    .globs = kEndbGlobs,
    .name_prefix = "",
    .name_extension = "",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = endb_class_head,
    .start_bytes = endb_start_bytes,
    .start_test = endb_start_test,
    .parse = endb_parse,
};

// ---- emlx ----

const FmModuleSettings kEmlxSettings = {
    "Mail/AppleMail/Mail.emlx",
    "Built-in AppleMail EMLX",
    "EMLX starts",
    "%lu",
    52428800,
    0,
    FM_CAT_MAIL,
    "AppleMail",
};
const char *const kEmlxGlobs[] = {"*.emlx", "*.EMLX", nullptr};

uint32_t emlx_class_head(const uint8_t *head, int64_t length) {
    return emlx_head_score(head, length, kEmlxClassifyMax, nullptr, nullptr);
}

// Unlike the Entourage test, this passes the score on without looking at it, so a zero score also
// reaches cbr_accept_start. The module's own size limit takes part in the score.
int emlx_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    return cbr_accept_start(m, emlx_head_score(block, length, m->max_file_size, nullptr, nullptr));
}

int emlx_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    MailWalk w;
    const int rc = emlx_walk(&r, span->start, m->max_file_size, &w);
    // On a nonzero result the span is neither changed nor written.
    if (rc != 0) return rc;
    span->end = w.end;
    span->flags |= uint8_t(w.flags);
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return 0;
}

// emlx_register adds no handlers of its own, so this table is the module's whole definition.
const ImgModuleDesc kEmlx = {
    .fm_id = fm_code("emlx"),
    .settings = &kEmlxSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Mail/AppleMail",
    .globs = kEmlxGlobs,
    .name_prefix = "",
    .name_extension = "emlx",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = emlx_class_head,
    .start_bytes = emlx_start_bytes,
    .start_test = emlx_start_test,
    .parse = emlx_parse,
};

// ---- eml ----

const FmModuleSettings kEmlSettings = {
    "Mail/EML/EML.EML", "Built-in EML module", "eml_starts", "%u", 10485760, 0, FM_CAT_MAIL, "EML",
};
const char *const kEmlGlobs[] = {"*.eml", "*.EML", nullptr};

// Bounds the message first, then walks it. The limit is the smallest of the size setting, the
// medium's end and the next start found.
int eml_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    // No special case for a size limit of 0: the message is empty then.
    int64_t limit = span->start + (m->max_file_size > 0 ? m->max_file_size : 0);
    if (limit > r.size) limit = r.size;
    // A message header gives no total length, so the next start cuts this one off: from 4096 with
    // a next start at 12288, at most 8192 bytes are walked.
    const int64_t next = img_next_start(m, span->start, limit);
    if (next > span->start && next < limit) limit = next;
    MailWalk w;
    const int rc = eml_walk(&r, span->start, limit, &w);
    if (rc != 0) return rc;
    span->end = w.end;
    // Has to come before img_write_span, because it puts the name's offset into the span record.
    if (w.name[0]) doc_store_name(m, span, w.name);
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return 0;
}

int eml_make_name(FilModule *m, SpanRecord *span) {
    // The settings are read first when no folder is set, since the file number below is taken for
    // m->folder.
    if (!m->folder) img_settings(m, &kEmlSettings);
    char name[300];
    if (!doc_stored_name(m, span, name, 256))
        std::snprintf(name, sizeof name, "M%s.eml", fm_file_number(m->folder, span));
    return img_add_file(m, span, name, 0);
}

const ImgModuleDesc kEml = {
    .fm_id = fm_code("eml "),
    .settings = &kEmlSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Mail/EML",
    .globs = kEmlGlobs,
    .name_prefix = "",
    .name_extension = "",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 0,
    .head = mail_header_score,
    .start_bytes = mail_start_bytes,
    .start_test = nullptr,
    .parse = eml_parse,
};

}  // namespace

// An offset of 0 means that no name is stored.
uint32_t doc_name_offset(const SpanRecord *span) {
    return img_get_u32(span, kNameAt);
}

void doc_store_name(FilModule *m, SpanRecord *span, const char *name) {
    if (!name || !name[0]) return;
    const int64_t off = cbr_name_add(img_fs(m), name);
    // A failed add, or an offset that does not fit 32 bits, leaves the field as it was.
    if (off > 0 && off <= int64_t(UINT32_MAX)) img_put_u32(span, kNameAt, uint32_t(off));
}

// Returns 1 with the name in buffer, or 0 with an empty string, so buffer is terminated either
// way; size must be at least 1.
int doc_stored_name(FilModule *m, const SpanRecord *span, char *buffer, int32_t size) {
    buffer[0] = 0;
    const uint32_t off = doc_name_offset(span);
    if (off == 0 || cbr_name_get(img_fs(m), off, buffer, size) != 0 || !buffer[0]) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

uint32_t doc_code_setting(FmInfoNode *node, const char *name, uint32_t dflt, uint32_t flags) {
    const FmPropertyDesc *d = fm_property_desc_find(name);
    if (!node || !d) return dflt;
    // The code passes through the signed 64-bit property and back unchanged: 0x80000000 goes in as
    // -2147483648 and the cast returns 0x80000000.
    return uint32_t(fm_property_define_int(node, d, int64_t(int32_t(dflt)), flags));
}

void doc_classify(FilModule *m, uint32_t score, MemBuf *list, const char *path) {
    // The low 16 bits carry what was achieved; zero there means no match, whatever the upper half
    // holds.
    if (score & 0xFFFF) img_add_category(m, list, path);
}

void endb_register(int phase, uint32_t fm_id) {
    // Runs before img_register_module, so the default is declared by the time the common settings
    // read it. It does not depend on fm_id.
    if (phase == 0) endb_declare_size();
    FilModule *m = img_register_module(phase, fm_id, &kEndb);
    if (!m) return;
    // These subtypes get type paths of their own; they are the same values endb_make_name switches
    // on.
    fm_module_type_path(m, "Mail/Entourage/E.eml", kEndbMessage);
    fm_module_type_path(m, "Mail/Entourage/Signatures", kEndbSignatures);
    fm_module_type_path(m, "Mail/Entourage/Rules", kEndbRules);
    m->make_name = endb_make_name;
    m->start_bytes_alt = endb_message_start_bytes;
    m->reread_prefs = endb_settings;
    // Replaces the module's reset so that the Entourage codes are read again along with the common
    // settings before the starts are zeroed.
    m->reset = [](FilModule *x) {
        endb_settings(x);
        img_zero_starts(x);
    };
    // Fills the creator and type codes that endb_parse copies into a span.
    endb_settings(m);
}

void emlx_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kEmlx);
}

void eml_register(int phase, uint32_t fm_id) {
    FilModule *m = img_register_module(phase, fm_id, &kEml);
    // m is NULL when nothing was registered for this phase and id.
    if (m) m->make_name = eml_make_name;
}
