// The SQLite database module "sqlt": SQLite 3 files found by their header,
// ended at the next start in whole pages, and told apart by their schema
// (generic, QuickBooks releases, Address Book) while they lie on the medium.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/kind_modules.h"
#include "engine/filemodules/builtin/mail_modules.h"
#include "engine/filemodules/builtin/sqlt_media.h"
#include "engine/filemodules/builtin/sqlt_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <cstdio>
#include <cstring>

namespace {

struct SqltKindDesc {
    const char *display;
    const char *type_path;
    const char *prefix;
    const char *extension;
    const char *folder;
};

// The row order is the numbering of the kind constants, and the same index goes into the span's
// subtype and the registered type paths, so row 6 must stay the Address Book. Moving a row would
// give files the wrong name, folder and settings.
const SqltKindDesc kKinds[kSqltKinds] = {
    {"SQLite", "Documents/SQLite/SQLite.db", "SQL", "db", "SQLite"},
    {"QB2006", "Documents/QuickBooks/QB.qb2006", "QB", "qb2006", "QuickBooks"},
    {"QB2007", "Documents/QuickBooks/QB.qb2007", "QB", "qb2007", "QuickBooks"},
    {"QB2009", "Documents/QuickBooks/QB.qb2009", "QB", "qb2009", "QuickBooks"},
    {"QB2010", "Documents/QuickBooks/QB.qb2010", "QB", "qb2010", "QuickBooks"},
    {"QB2011", "Documents/QuickBooks/QB.qb2011", "QB", "qb2011", "QuickBooks"},
    {"AddressBook", "Documents/AddressBook/AB.abcddb", "AddressBook-v22", "abcddb", "AddressBook"},
};

// 500 MiB (500 x 1048576 bytes), the default for each kind's size preference.
constexpr int64_t kMaxFileSize = 524288000;

// The head must stay the first member, since sq() casts the FilModule pointer to this type. The
// arrays are indexed by kind.
struct SqltModule {
    FilModule head;
    uint8_t enabled[kSqltKinds];
    uint8_t folder_per_type[kSqltKinds];
    int32_t debug[kSqltKinds];
    int64_t max_file_size[kSqltKinds];
    uint32_t *counter[kSqltKinds];
    FmFolder *folder[kSqltKinds];
    uint32_t creator[kSqltKinds];
    uint32_t type[kSqltKinds];
};

// Valid only for a module registered with sizeof(SqltModule), as sqlt_register does; a smaller
// block would be overrun.
SqltModule *sq(FilModule *m) {
    return reinterpret_cast<SqltModule *>(m);
}

int64_t define(FmInfoNode *node, FmProp p, int64_t dflt, uint32_t flags) {
    return fm_property_define_int(node, fm_desc(p), dflt, flags);
}

// Runs at registration and again on each reset, so it must be repeatable: it overwrites the slots
// in place.
void read_prefs(FilModule *m) {
    SqltModule *s = sq(m);
    FmFolder *documents = fm_folder_documents();
    FmInfoNode *generic = fm_module_node(loc_str(kKinds[0].type_path));
    s->creator[0] = doc_code_setting(generic, "creator_code", fm_code("QB40"), 0);
    s->type[0] = doc_code_setting(generic, "type_code", fm_code("QBFF"), 0);
    // Cleared first, then set by whichever kind is on. The module can therefore be enabled while
    // the generic kind is off, for example with only QB2007 switched on.
    m->enabled = 0;
    for (int32_t k = 0; k < kSqltKinds; ++k) {
        const SqltKindDesc &d = kKinds[k];
        FmInfoNode *node = kind_node(d.type_path, "Built-in %s", d.display);
        // Without a node, the kind's slots keep the values they had.
        if (!node) continue;
        s->enabled[k] =
            uint8_t(define(node, FmProp::enabled, 1, FM_DEF_INHERIT) != 0 || fm_force_all_types());
        if (s->enabled[k]) m->enabled = 1;
        s->debug[k] = int32_t(define(node, FmProp::debug, 0, FM_DEF_INHERIT));
        s->max_file_size[k] = define(node, FmProp::max_file_size, kMaxFileSize, FM_DEF_INHERIT);
        s->folder_per_type[k] = uint8_t(define(node, FmProp::folder_per_type, 1, FM_DEF_INHERIT));
        s->counter[k] = kind_start_counter(d.display);
        s->folder[k] = documents ? fm_folder_child(documents, loc_str(d.folder), 1) : nullptr;
    }
    // The head carries the generic kind's limit and folder; the other kinds' values are reached
    // through the arrays.
    m->max_file_size = s->max_file_size[0];
    m->folder = s->folder[0];
}

void zero_counters(FilModule *m) {
    kind_zero_counters(sq(m)->counter, kSqltKinds);
}

// The preferences come first because they fetch the counter pointers that zero_counters then works
// on.
void reset(FilModule *m) {
    read_prefs(m);
    zero_counters(m);
}

void count(FilModule *m, MemBuf *list, void *) {
    kind_count(m, list, sq(m)->counter, kSqltKinds);
}

// Judges the current block by its header alone: 1 when the start is accepted, 0 when the module is
// off, there is no block or the score is refused.
int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    m->subtype = 0;
    if (!cbr_accept_start(m, sqlt_head_score(block, length))) return 0;
    // The kind is not known before the schema is read, so a start counts as generic whatever it
    // turns out to be. The pointer may be null.
    if (uint32_t *c = sq(m)->counter[0]) *c += 1;
    return 1;
}

// The end and kind of the candidate at cand_start: 0, or 2 when refused.
int parse0(FilModule *m, int32_t *kind) {
    SqltModule *s = sq(m);
    const FmReader r = img_reader(m);
    const uint8_t *h = nullptr;
    *kind = kSqltGeneric;
    // The header tests need 100 bytes, so a candidate that cannot supply them is refused; a read
    // error ends the same way.
    if (fmr_get(&r, m->cand_start, 100, &h) != 0) return 2;
    const int32_t page = sqlt_head_page_size(h, 100);
    if (!page) return 2;
    int64_t limit = r.size;
    // Zero or less means no limit but the medium's size. Slot 0 applies to every candidate,
    // because the kind is found only after the end. Comparing lengths avoids adding a huge
    // preference to the start.
    if (s->max_file_size[0] > 0 && s->max_file_size[0] < limit - m->cand_start)
        limit = m->cand_start + s->max_file_size[0];
    // A page count in force gives the size; else the file ends in whole
    // pages before the next start. Starts of other files may lie inside
    // a database (its blobs), so a known size is not cut at them.
    const int64_t known = sqlt_header_size(h, 100);
    int64_t end = -1;
    // With pages of 4096 and a count of 10 the size is 40960: at least the two-page minimum of
    // 8192, and used if it fits below the limit. A count that points past the limit falls through
    // to the estimate.
    if (known >= 2 * int64_t(page) && known <= limit - m->cand_start) {
        end = m->cand_start + known;
    } else {
        const int64_t next = img_next_start(m, m->cand_start, limit);
        if (next > m->cand_start && next < limit) limit = next;
        end = sqlt_end(m->cand_start, limit, page);
    }
    if (end < 0) return 2;
    // Hands the end to parse(), which copies it into the span.
    m->cand_pos = end;
    *kind = sqlt_kind(&r, m->cand_start, end);
    // Tested only here because the kind depends on the schema: a QB2007 file is refused when that
    // kind is off, even if the generic one is on.
    if (!s->enabled[*kind]) return 2;
    // Reached by accepted candidates only, and the fence never moves back.
    if (end > m->fence) m->fence = end;
    return 0;
}

// Fills the span and writes it only after parse0 has accepted the candidate; a refusal leaves the
// record's fields unset by this function and passes the 2 on. No span gives -1.
int parse(FilModule *m) {
    SqltModule *s = sq(m);
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    int32_t kind = 0;
    const int rc = parse0(m, &kind);
    if (rc != 0) return rc;
    span->end = m->cand_pos;
    span->subtype = uint16_t(kind);
    span->creator_code = s->creator[kind];
    span->type_code = s->type[kind];
    // All four fields must be in place before the record is written.
    cbr_write_span(img_fs(m));
    if (uint32_t *c = s->counter[kind]) *c += 1;
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    // The subtype comes from a stored record, so a value outside the table is treated as generic
    // instead of indexing past the arrays.
    const int32_t kind = span->subtype < kSqltKinds ? span->subtype : 0;
    FmFolder *folder = sq(m)->folder[kind];
    // The folder is null when there was no documents folder as the preferences were read.
    if (!folder) return -1;
    char name[300];
    // A stored name wins. Otherwise the name is prefix, file number and extension: number 12 gives
    // "SQL12.db", or "AddressBook-v22-12.abcddb" for the Address Book, the one kind with a dash
    // before the number.
    if (!doc_stored_name(m, span, name, 256)) {
        const SqltKindDesc &d = kKinds[kind];
        std::snprintf(name, sizeof name, "%s%s%s.%s", d.prefix, kind == kSqltAddressBook ? "-" : "",
                      fm_file_number(folder, span), d.extension);
    }
    // Octal mode of a regular file, rw-r--r--.
    const FmEntryAttrs attrs = {0100644, 0, 0};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}

// The head must hold 1024 readable bytes, as that length is passed without a check. A match is
// listed even when the generic kind is off, but then flagged as disabled. The list may be null.
void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (!sqlt_head_score(head, 1024)) return;
    m->subtype = 0;
    FmCatRecord r = {};
    std::snprintf(r.path, sizeof r.path, "%s", loc_str("Documents/SQLite"));
    r.flags = sq(m)->enabled[0] ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    if (list) membuf_append(list, &r, 1);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Documents/SQLite", sqlt_head_score);
}

// Adds nothing to the list, so this module contributes no name patterns.
void no_globs(const FmCountElem *, MemBuf *) {}

}  // namespace

// Acts only in phase 0 and for its own code. The VFS is registered here because sqlt_kind later
// opens databases through it.
void sqlt_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != fm_code("sqlt")) return;
    sqlt_media_register_vfs();
    FilModule *m = fm_register(fm_code("sqlt"), sizeof(SqltModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    // When this hook runs, the counts made by start_test are dropped, and parse() counts again by
    // the final kind.
    m->parse_begin = zero_counters;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = sqlt_start_bytes;
    m->count = count;
    m->name_globs = no_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    for (int32_t k = 0; k < kSqltKinds; ++k)
        fm_module_type_path(m, loc_str(kKinds[k].type_path), uint16_t(k));
    read_prefs(m);
}
