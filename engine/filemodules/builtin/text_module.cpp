// The text module ("text"): XML, property lists, PostScript, RTF, HTML and
// plain text, one start per run of text blocks, ended by each kind's rule.
#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/text_parse.h"

#include "engine/control/scan/scan_context.h"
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

namespace {

// The enabled field is the default offered to the preferences, not the current state, which
// read_prefs keeps in TextConfig.
struct TextKindDesc {
    const char *folder;
    const char *extension;
    uint8_t enabled;
    const char *display;
};

// Rows are indexed by TextKind and the index is also the span's subtype, so their order must
// follow that enum.
const TextKindDesc kKinds[kTextKinds] = {
    {"TXT", "txt", 0, "Built-in text module"},
    {"XML", "xml", 1, "Built-in XML module"},
    {"PLIST", "plist", 1, "Built-in property list module"},
    {"Postscript", "ps", 0, "Built-in postscript module"},
    {"Rich Text", "rtf", 1, "Built-in rich text module"},
    {"HTML", "htm", 1, "Built-in HTML module"},
};

constexpr int64_t kMaxFileSize = 1048576;
constexpr int32_t kMinFileSize = 512;
constexpr int32_t kModuleNodeKind = 1;

// head has to stay the first member: tm() casts the FilModule pointer that the callbacks receive
// straight to this type.
struct TextModule {
    FilModule head;
    TextConfig config;
    int64_t max_file_size[kTextKinds];
    int64_t min_file_size[kTextKinds];
    FmFolder *folder[kTextKinds];
    // Room for eight characters and the terminator; snprintf cuts a longer extension from the
    // preferences.
    char extension[kTextKinds][9];
    // Nonzero while the block tested last was accepted as text, so a run of text blocks gives one
    // start.
    int32_t in_text;
};

TextModule *tm(FilModule *m) {
    return reinterpret_cast<TextModule *>(m);
}

int64_t define(FmInfoNode *node, FmProp p, int64_t dflt, uint32_t flags = FM_DEF_INHERIT) {
    return fm_property_define_int(node, fm_desc(p), dflt, flags);
}

// Runs at registration, on reset and when preferences are reread. Each kind gets its fallback
// values before its node is looked at, so a kind without a node is off and has the default size
// limits.
void read_prefs(FilModule *m) {
    TextModule *t = tm(m);
    FmInfoNode *top = fm_module_node(loc_str("Text"));
    int32_t folder_per_type = 1;
    t->config.max_bad_chars = 2;
    if (top) {
        define(top, FmProp::min_file_size, kMinFileSize);
        define(top, FmProp::max_file_size, kMaxFileSize);
        t->config.max_bad_chars = int32_t(define(top, FmProp::max_bad_chars, 2));
        folder_per_type = int32_t(define(top, FmProp::folder_per_type, 1));
    }
    FmFolder *text = fm_folder_text();
    // Recomputed from the kinds: the module counts as enabled as soon as one kind is.
    m->enabled = 0;
    for (int32_t k = 0; k < kTextKinds; ++k) {
        const TextKindDesc &d = kKinds[k];
        std::snprintf(t->extension[k], sizeof t->extension[k], "%s", d.extension);
        char path[160];
        std::snprintf(path, sizeof path, loc_str_format("Text/%s/T.%s"), d.folder, d.extension);
        FmInfoNode *node = fm_module_node(path);
        t->config.enabled[k] = 0;
        t->max_file_size[k] = kMaxFileSize;
        t->min_file_size[k] = kMinFileSize;
        if (node) {
            node->kind |= kModuleNodeKind;
            if (!node->display_name) fm_node_set_display_name(node, loc_str(d.display));
            // A kind off by default stays off until the user turns it on.
            const uint32_t flags = d.enabled ? FM_DEF_INHERIT : FM_DEF_OWN_DEFAULT;
            t->config.enabled[k] = uint8_t(define(node, FmProp::enabled, d.enabled, flags) != 0);
            t->max_file_size[k] = define(node, FmProp::max_file_size, kMaxFileSize);
            t->min_file_size[k] = define(node, FmProp::min_file_size, kMinFileSize);
            define(node, FmProp::max_bad_chars, 1);
            if (k == kTextHtml) {
                const char *ext =
                    fm_property_define_string(node, fm_desc(FmProp::extension), "htm", 1);
                if (ext && *ext) {
                    std::snprintf(t->extension[k], sizeof t->extension[k], "%s", ext);
                    // The extension becomes part of a file name, where a slash would separate
                    // directories, so "a/b" is stored as "a:b".
                    for (char *c = t->extension[k]; *c; ++c)
                        if (*c == '/') *c = ':';
                }
            }
        }
        if (t->config.enabled[k]) m->enabled = 1;
        // With folder_per_type off the kinds share the Text folder. If there is no Text folder the
        // pointer is null, and make_name answers -1.
        t->folder[k] = text && folder_per_type ? fm_folder_child(text, loc_str(d.folder), 1) : text;
    }
    // The score length must lie in 1..65535, which also makes the cast to 32 bits lossless. A
    // setting of 0 or 70000 falls back to 512, while 2048 is taken as it is.
    const int64_t plain_min = t->min_file_size[kTextPlain];
    t->config.plain_min_size =
        int32_t(plain_min > 0 && plain_min < 65536 ? plain_min : kMinFileSize);
    m->folder = t->folder[0];
}

// The one place that changes in_text, so that ask_next cannot drift away from it.
void set_in_text(TextModule *t, int32_t in_text) {
    t->in_text = in_text;
    // Inside a run the next block's test ends the run when that block is
    // no text, whatever its first byte.
    t->head.ask_next = in_text;
}

void reset(FilModule *m) {
    set_in_text(tm(m), 0);
    read_prefs(m);
}

// The text test with the run state: a start only where a run of text
// blocks begins.
uint32_t run_test(TextModule *t, const uint8_t *block, int32_t length, int32_t *kind) {
    // The result packs two 16-bit halves: strength above, achieved score below. An XML start gives
    // 0x400040, so both are 64; plain text whose characters sum to 5 gives 0x100005, strength 16
    // and achieved 5, and s becomes 5.
    const uint32_t score = text_test(block, length, &t->config, false, false, kind);
    const int16_t strength = int16_t(score >> 16), achieved = int16_t(score & 0xFFFF);
    const int16_t s = strength < achieved ? strength : achieved;
    if (s < 1) {
        // A block that is no text closes the run, so the next text block can be a start again.
        set_in_text(t, 0);
        return 0x100000;
    }
    // The achieved half is zero, which start_test reads as no start. This holds for typed openings
    // too: an XML header in the block right after a text block belongs to the run already open.
    if (t->in_text) return 0x100000;
    set_in_text(t, 1);
    return uint32_t(strength) << 16 | uint32_t(s);
}

// Depends on the state left by earlier calls, so the same block can be accepted once and refused
// the next time.
int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    // The view runs on past the block; a block is tested on its own bytes.
    const Media *medium = m->scan ? m->scan->media : nullptr;
    if (medium && medium->io_block_size > 0 && medium->io_block_size < length)
        length = medium->io_block_size;
    int32_t kind = 0;
    const uint32_t score = run_test(tm(m), block, length, &kind);
    if (!(score & 0xFFFF)) return 0;
    // parse takes the kind from here, so it is set before the start is handed on.
    m->subtype = kind;
    return cbr_accept_start(m, score);
}

// Returns -1 without a span, 2 when the bytes are not this type, a negative read error, or the
// result of the scan.
int parse(FilModule *m) {
    TextModule *t = tm(m);
    const int32_t kind = m->subtype >= 0 && m->subtype < kTextKinds ? m->subtype : -1;
    // Cleared on entry because several returns follow; whichever is taken, the block tested next
    // is judged as outside a run.
    set_in_text(t, 0);
    SpanRecord *span = img_parse_span(m);
    if (!span || kind < 0) return span ? 2 : -1;
    // Text inside a document (its text stream, its strings) is part of it.
    if (span->start < cbr_document_end(img_fs(m))) return 2;
    const FmReader r = img_reader(m);
    const uint8_t *block = nullptr;
    const int32_t got =
        fmr_get_some(&r, span->start, r.block_size > 0 ? r.block_size : 512, &block);
    if (got < 0) return got;
    int32_t found = 0;
    // The start is read again and tested with text_test itself, not run_test, so the run state
    // plays no part in this check.
    if (got == 0 || !(text_test(block, got, &t->config, false, false, &found) & 0xFFFF)) return 2;
    const int64_t max = t->max_file_size[kind];
    // A maximum of zero or less means the medium's end is the limit. Comparing max with the bytes
    // left avoids an overflowing sum. With start 4096 and max 1048576 on a larger medium the limit
    // is 1052672.
    const int64_t limit = max > 0 && max < r.size - span->start ? span->start + max : r.size;
    TextScan s;
    const int rc = text_scan(&r, span->start, kind, limit, t->config.max_bad_chars, &s);
    // s.end is valid even when the scan failed, so text read before the error is kept if it is
    // long enough. The length must exceed the minimum: 512 bytes with a minimum of 512 are not
    // written, and the fence then stays where it was.
    if (s.end - span->start > t->min_file_size[kind]) {
        span->end = s.end;
        span->subtype = uint16_t(kind);
        span->flags |= uint8_t(s.flags);
        if (s.end > m->fence) m->fence = s.end;
        cbr_write_span(img_fs(m));
    }
    set_in_text(t, 0);
    return rc;
}

// The subtype indexes the folder and extension tables, so a value outside them is turned away with
// 0 first.
int make_name(FilModule *m, SpanRecord *span) {
    if (span->subtype >= kTextKinds) return 0;
    FmFolder *folder = tm(m)->folder[span->subtype];
    if (!folder) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "T%s.%s", fm_file_number(folder, span),
                  tm(m)->extension[span->subtype]);
    // The mode is octal: a regular file, readable by everyone and writable by its owner.
    const FmEntryAttrs attrs = {0100644, 0, 0};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}

// A disabled kind is still listed, marked FM_CAT_MODULE_DISABLED, because classification tests
// kinds without regard to their enabled flags.
void add_category(FilModule *m, MemBuf *list, int32_t kind) {
    if (!list) return;
    FmCatRecord r = {};
    std::snprintf(r.path, sizeof r.path, "%s/%s", loc_str("Text"), loc_str(kKinds[kind].folder));
    r.flags = tm(m)->config.enabled[kind] ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    membuf_append(list, &r, 1);
}

// The caller must supply at least 1024 readable bytes, since that length is passed on unchecked.
void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    int32_t kind = 0;
    if (text_test(head, 1024, &tm(m)->config, true, false, &kind) & 0xFFFF)
        add_category(m, list, kind);
}

// Tests typed openings at 512-byte steps and stops at the first hit, so at most one category is
// added per call. The character score is left out here.
void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (!reader || !reader->data) return;
    const int64_t length = reader->max_read_got;
    for (int64_t off = 0; off + 512 < length; off += 512) {
        int32_t kind = 0;
        // The test sees up to 64 KiB beyond the sector's start, because the property list doctype
        // may lie well behind the XML header.
        const int32_t rest = int32_t(length - off < 65536 ? length - off : 65536);
        if (text_test(reader->data + off, rest, &tm(m)->config, true, true, &kind) & 0xFFFF) {
            add_category(m, list, kind);
            return;
        }
    }
}

void parse_begin(FilModule *) {}

// Without the plain-text kind only a typed start passes, and each begins
// with one of three bytes; any block may be plain text.
void start_bytes(int position, uint8_t *flags) {
    // The callback gets no module pointer, so the module is looked up by its id.
    auto *t = reinterpret_cast<TextModule *>(fm_find(fm_code("text")));
    // Returning here leaves the caller's flags untouched, so this module rules out no byte at that
    // position.
    if (!t || position != 0 || t->config.enabled[kTextPlain]) return;
    std::memset(flags, 0, 256);
    // With the table cleared and the module disabled, no first byte is left that could begin a
    // start.
    if (!t->head.enabled) return;
    // These must stay the same three bytes that text_test accepts as typed_first; a typed kind
    // with another first byte needs both places changed.
    for (uint8_t first : {'<', '%', '{'}) flags[first] = 1;
}

}  // namespace

void text_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != fm_code("text")) return;
    FilModule *m = fm_register(fm_code("text"), sizeof(TextModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = read_prefs;
    m->parse = parse;
    m->parse_begin = parse_begin;
    m->reset = reset;
    m->start_bytes = start_bytes;
    // The loop index becomes the subtype tied to the path, the same number that parse writes into
    // the span and make_name uses as an index.
    for (int32_t k = 0; k < kTextKinds; ++k) {
        char path[160];
        std::snprintf(path, sizeof path, loc_str_format("Text/%s/T.%s"), kKinds[k].folder,
                      kKinds[k].extension);
        fm_module_type_path(m, path, uint16_t(k));
    }
    read_prefs(m);
}
