// The module's part of the Deep Scan: the start test of every block, the
// parse that finds a file's end, its name, its counts and classification.
#include "engine/filemodules/gfm/gfm_module.h"

#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kParseHead = 65536;  // start offsets are 16-bit
constexpr int32_t kEndRead = 512;

// The id check is what makes the cast valid. Null or a record of another module gives null, and
// the callers turn that into their own refusal value.
GfmModule *gfm_of(FilModule *m) {
    return m && m->fm_id == kGfmFmId ? reinterpret_cast<GfmModule *>(m) : nullptr;
}

FileSystem *cbr_of(FilModule *m) {
    return m && m->scan ? m->scan->cbr : nullptr;
}

Media *media_of(FilModule *m) {
    return m && m->scan ? m->scan->media : nullptr;
}

// The end of the scanned range.
int64_t range_end(Media *md) {
    // A stop_pos of 0 or less means no stop was set, so the range runs to the end of the medium.
    if (!md) return 0;
    return md->stop_pos > 0 ? md->stop_pos : media_get_size(md);
}

// A null counter skips everything, the status update included; a negative found_var counts without
// touching the status.
void count_found(GfmDefinition *d) {
    if (!d->found_counter) return;
    *d->found_counter += 1;
    if (d->found_var >= 0) bestatus()->n_file_type = d->found_var;
}

// Every pair against bytes[0..n); pairs beyond n are not checked here.
bool pairs_hold_in(const GfmDefinition *d, const uint8_t *bytes, int32_t n, bool *beyond) {
    *beyond = false;
    // A mismatch inside the bytes rejects at once, whatever was noted in beyond. True with beyond
    // set is therefore only half an answer: with n = 512 and pairs at 0 and 600, the pair at 0 was
    // compared and the one at 600 was not.
    for (int32_t i = 0; i < d->n_start; ++i) {
        const uint16_t o = d->start_offsets[i];
        if (o >= n) {
            *beyond = true;
            continue;
        }
        if (bytes[o] != d->start_bytes[i]) return false;
    }
    return true;
}

// The pairs beyond the block, read from the medium without touching the
// scan's own buffer.
bool pairs_hold_on_medium(FilModule *m, const GfmDefinition *d, int64_t pos, int32_t in_block) {
    Media *md = media_of(m);
    File *f = md ? media_retain_fp(md) : nullptr;
    if (!f) return false;
    // Releasing the medium takes its position from the read: the block pass
    // goes on from where it was.
    const int64_t scan_pos = md->byte_pos;
    // Static, so one call at a time may use it. The highest 16-bit offset, 65535, makes need
    // 65536, which fills it exactly.
    static uint8_t buf[kParseHead];
    const int32_t need = int32_t(d->max_start_offset) + 1;
    // 0 when every byte came, not a count.
    const int32_t rc = file_read_full_at(f, buf, need, pos);
    media_release_fp(md);
    md->byte_pos = scan_pos;
    // A read that can't deliver all the bytes rejects the definition, so a start whose farthest
    // pair lies past the end of the medium doesn't match.
    if (rc != 0) return false;
    for (int32_t i = 0; i < d->n_start; ++i) {
        const uint16_t o = d->start_offsets[i];
        // Pairs inside the block were already compared by pairs_hold_in; only the rest are looked
        // at here.
        if (o >= in_block && buf[o] != d->start_bytes[i]) return false;
    }
    return true;
}

}  // namespace

// Starts from the mask of all indexed definitions, lets each indexed byte position strike out
// those its byte excludes, then checks the survivors pair by pair. Returns 2 for a foreign or
// unattached module, 0 for no match, else the result of cbr_accept_start.
int gfm_start_test(FilModule *fm) {
    GfmModule *m = gfm_of(fm);
    if (!m || !media_of(fm)) return 2;
    if (!fm->enabled) return 0;
    FileSystem *fs = cbr_of(fm);
    int32_t n = 0;
    const uint8_t *block = cbr_block_view(fs, &n);
    if (!block || n <= 0) return 0;

    uint64_t cand[kGfmMaskWords];
    const int32_t words = m->n_words;
    uint64_t any = 0;
    for (int32_t w = 0; w < words; ++w) any |= cand[w] = m->all_mask[w];
    for (int32_t p = 0; p < m->n_positions && any; ++p) {
        const GfmIndexPosition &pos = m->positions[p];
        // A position past the block can't narrow anything. Its definitions stay candidates and are
        // settled by the full pair check below.
        if (pos.offset >= n) continue;
        const uint64_t *mask = pos.masks[block[pos.offset]];
        any = 0;
        // any is rebuilt from the narrowed words, so the loop over positions stops once no
        // candidate is left. For example, candidates 0110 and mask 0011 leave 0010.
        for (int32_t w = 0; w < words; ++w) any |= cand[w] &= mask[w];
    }
    if (!any) return 0;

    // One walk in table order; the first match of the highest priority wins.
    GfmDefinition *best = nullptr;
    int32_t best_index = -1;
    for (int32_t w = 0; w < words; ++w) {
        uint64_t bits = cand[w];
        while (bits) {
            // The lowest set bit gives the table index, and the next line clears that bit. Bit 3
            // of word 1 is definition 67.
            const int32_t i = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const uint16_t q = m->quick_offset[i];
            // One byte compare drops most false candidates before the table entry is touched. An
            // offset outside the block decides nothing here.
            if (q < n && block[q] != m->quick_byte[i]) continue;
            GfmDefinition *d = &m->table[i];
            // The <= keeps the earlier table entry when priorities are equal, and spares the pair
            // check for entries that could not win.
            if (!d->installed || (best && d->priority <= best->priority)) continue;
            bool beyond = false;
            if (!pairs_hold_in(d, block, n, &beyond)) continue;
            // The medium is read only after every pair inside the block has held, since this is
            // the costly step.
            if (beyond && !pairs_hold_on_medium(fm, d, fm->cand_start, n)) continue;
            best = d;
            best_index = i;
            // Priority 2 or more ends the search. This break leaves only the inner loop; the test
            // after it leaves the outer one.
            if (d->priority >= 2) break;
        }
        if (best && best->priority >= 2) break;
    }
    if (!best) return 0;
    count_found(best);
    // Strength 0 never becomes a candidate: the return comes before subtype is set and the start
    // is accepted.
    if (best->strength == 0) return 0;
    // The table index travels in subtype; gfm_parse picks its definition by it.
    fm->subtype = best_index;
    // The strength fills both 16-bit halves: 3 gives 0x00030003.
    const uint32_t score = uint32_t(best->strength) << 16 | best->strength;
    return cbr_accept_start(fm, score);
}

// Settles the file's end in steps: range end or maximum size, then the next recognised start, then
// the minimum size, and last the end pattern if the definition has one. Returns 2 when the
// candidate is rejected, and passes on a failing head read's code.
int gfm_parse(FilModule *fm) {
    GfmModule *m = gfm_of(fm);
    FileSystem *fs = cbr_of(fm);
    SpanRecord *span = cbr_current_span(fs);
    if (!m || !span) return 2;
    const int64_t cand_start = fm->cand_start;
    span->start = cand_start;
    span->end = 0;
    span->fm_id = kGfmFmId;
    span->flags = SPAN_KEEP | SPAN_MODULE_BIT;
    if (fm->subtype < 0 || fm->subtype >= m->count) return 2;
    GfmDefinition *d = &m->table[fm->subtype];
    if (!d->installed || d->n_start <= 0) return 2;

    const uint8_t *head = nullptr;
    // Offsets count from 0, so one more byte than the highest offset is needed to reach the last
    // pair.
    int rc = cbr_read(fs, cand_start, int32_t(d->max_start_offset) + 1, &head);
    if (rc != 0) return rc;
    for (int32_t i = 0; i < d->n_start; ++i)
        if (head[d->start_offsets[i]] != d->start_bytes[i]) return 2;

    fm->fence = cand_start;
    fm->type_code = d->type;
    fm->creator_code = d->creator;
    const int64_t end_of_range = range_end(media_of(fm));
    int64_t limit = end_of_range;
    // The cap applies only if it falls inside the range: start 1000 and maximum 5000 in a range
    // ending at 4000 leave the limit at 4000. A maximum of 0 means no cap.
    if (d->max_file_size > 0 && cand_start + d->max_file_size < limit)
        limit = cand_start + d->max_file_size;
    int64_t floor = cand_start + d->min_capture_size;
    if (d->max_file_size != 0 && floor > limit) floor = limit;

    int64_t last = 0;
    const SpanRecord *next =
        cbr_next_span(fs, d->ignore_types, floor, limit, 28, &last, d->end_on_zeros);
    // The file ends where the next one begins, provided that start lies strictly between this
    // start and the limit.
    if (next && next->start > cand_start && next->start < limit) limit = next->start;
    if (d->min_capture_size != 0) {
        if (fm->fence < floor) fm->fence = floor;
        // The minimum size outranks a nearer next start: with the file at 0, a minimum of 4096 and
        // a limit of 2048, the limit becomes 4096.
        if (limit < floor) limit = floor;
    }

    if (d->end_count > 0) {
        int64_t from = int64_t(d->max_start_offset) + 1;
        // The search skips the start pattern and the guaranteed minimum. With a highest start
        // offset of 7 it begins at +8, or at +100 if the minimum is 100.
        if (d->min_capture_size != 0 && d->min_capture_size > from) from = d->min_capture_size;
        int64_t pos = cand_start + from;
        Bmatch8 *matcher = bmatch8_new();
        if (!matcher ||
            bmatch8_set_pattern(matcher, d->end_bytes, d->end_mask, d->end_count) != 0) {
            bmatch8_free(&matcher);
            return 2;
        }
        bool found = false;
        while (pos < limit) {
            const int32_t want = int32_t(limit - pos < kEndRead ? limit - pos : kEndRead);
            const uint8_t *buf = nullptr;
            // A failed read leaves found false, so the matcher is still freed below and the
            // candidate is then rejected.
            if (cbr_read(fs, pos, want, &buf) != 0) break;
            const int32_t at = bmatch8_search(matcher, buf, want);
            if (at > 0) {
                // The match result counts from pos and marks the file's end: pos 5000 and at 20
                // end the file at 5020.
                limit = pos + at;
                fm->fence = limit;
                found = true;
                break;
            }
            pos += want;
        }
        bmatch8_free(&matcher);
        // A definition with an end pattern needs it before the limit; the limit is no substitute
        // for a missing pattern.
        if (!found) return 2;
    }
    count_found(d);
    span->end = limit;
    // gfm_make_name finds the definition again through this index.
    span->subtype = uint16_t(fm->subtype);
    span->type_code = fm->type_code;
    span->creator_code = fm->creator_code;
    cbr_write_span(fs);
    return 0;
}

int gfm_make_name(FilModule *fm, SpanRecord *span) {
    GfmModule *m = gfm_of(fm);
    if (!m || !span || span->subtype >= m->count) return 0;
    GfmDefinition *d = &m->table[span->subtype];
    // Without an output folder there is nowhere to add an entry, so this is an error, unlike the 0
    // for a span that fits no definition.
    if (!d->output_folder) return -1;
    char ext[18] = "";
    if (d->extension[0]) std::snprintf(ext, sizeof ext, ".%s", d->extension);
    char name[272];
    // Base "Track", number "12" and extension "wav" give "Track-12.wav"; with no extension the dot
    // goes too.
    std::snprintf(name, sizeof name, "%s-%s%s", d->name_base,
                  fm_file_number(d->output_folder, span), ext);
    return fm_folder_add_entry(d->output_folder, name, span, 0644);
}

namespace {

// Every installed definition whose pairs all lie in bytes[0..n) and hold.
void classify_bytes(GfmModule *m, const uint8_t *bytes, int32_t n, MemBuf *list) {
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed || d->n_start <= 0) continue;
        bool beyond = false;
        if (!pairs_hold_in(d, bytes, n, &beyond) || beyond) continue;
        FmCatRecord r{};
        std::snprintf(r.path, sizeof r.path, "%s/%s", d->parent_folder, d->folder);
        r.flags = d->enabled ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
        list->element_size = sizeof r;
        membuf_push(list, &r);
    }
}

}  // namespace

void gfm_classify_head(FilModule *fm, const uint8_t *head, MemBuf *list) {
    GfmModule *m = gfm_of(fm);
    // The caller must supply at least 1024 readable bytes, as no length is passed.
    if (m && head && list) classify_bytes(m, head, 1024, list);
}

namespace {

void gfm_classify_sectors(FilModule *fm, Media *reader, MemBuf *list, void *) {
    if (!reader || !reader->data || reader->max_read_got <= 0 || !list) return;
    GfmModule *m = gfm_of(fm);
    if (!m) return;
    const int32_t n = reader->max_read_got;
    // Tries each whole 512-byte sector as a start and stops at the first that adds a record. The
    // window is 1024 bytes, cut at the end of the data: at 1536 of 2048 it is 512.
    for (int32_t at = 0; at + 512 <= n; at += 512) {
        const int32_t before = list->count;
        classify_bytes(m, reader->data + at, n - at < 1024 ? n - at : 1024, list);
        if (list->count != before) break;
    }
}

void zero_counters(GfmModule *m) {
    for (int32_t i = 0; i < m->count; ++i)
        if (m->table[i].installed && m->table[i].found_counter) *m->table[i].found_counter = 0;
}

void gfm_parse_begin(FilModule *fm) {
    // A resumed scan keeps its counts and goes on adding to them.
    if (GfmModule *m = gfm_of(fm); m && !sr_is_resuming()) zero_counters(m);
}

void gfm_reset(FilModule *fm) {
    GfmModule *m = gfm_of(fm);
    if (!m) return;
    // Settings come first so that the index is built from their current state.
    gfm_apply_settings(m);
    gfm_build_start_index(m);
    if (!sr_is_resuming()) zero_counters(m);
}

// A start matches every pair of its definition: at each of the first eight
// positions, the bytes of the definitions in the start index (any byte
// where one has no pair there).
void gfm_start_bytes(int position, uint8_t *flags) {
    GfmModule *m = gfm_module();
    if (!m || position < 0 || position > 7) return;
    // All zero means no byte can start a file; that is the answer for a disabled module. A
    // position outside 0 to 7 returns earlier and leaves flags untouched.
    std::memset(flags, 0, 256);
    if (!m->head.enabled) return;
    for (int32_t i = 0; i < m->n_words * 64 && i < m->count; ++i) {
        if (!(m->all_mask[i / 64] >> (i % 64) & 1)) continue;
        const GfmDefinition *d = &m->table[i];
        int32_t k = 0;
        while (k < d->n_start && d->start_offsets[k] != position) ++k;
        if (k == d->n_start) {
            // One definition without a pair here admits every byte, so the others can add nothing
            // more.
            std::memset(flags, 1, 256);
            return;
        }
        flags[d->start_bytes[k]] = 1;
    }
}

void gfm_count(FilModule *fm, MemBuf *list, void *arg) {
    GfmModule *m = gfm_of(fm);
    if (!m || !list || arg) return;
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition *d = &m->table[i];
        if (!d->installed || !d->found_counter || *d->found_counter == 0) continue;
        FmCountElem e{fm, uint32_t(i), *d->found_counter};
        list->element_size = sizeof e;
        membuf_push(list, &e);
    }
}

void gfm_name_globs(const FmCountElem *elem, MemBuf *patterns) {
    GfmModule *m = elem ? gfm_of(elem->module) : nullptr;
    // The field zero serves as the table index here, hence the bound check.
    if (!m || !patterns || elem->zero >= uint32_t(m->count)) return;
    const GfmDefinition *d = &m->table[elem->zero];
    if (!d->extension[0]) return;
    char upper[16], lower[16];
    for (size_t i = 0; i < sizeof upper; ++i) {
        // The cast matters: toupper and tolower are undefined for negative char values other than
        // EOF.
        upper[i] = char(std::toupper(uint8_t(d->extension[i])));
        lower[i] = char(std::tolower(uint8_t(d->extension[i])));
    }
    // 16-byte pattern strings: a long extension is cut.
    patterns->element_size = 16;
    // "jpg" gives "*.JPG" and "*.jpg"; an extension without letters gives the same pattern twice.
    for (const char *ext : {upper, lower}) {
        char glob[16] = "*.";
        str_ncopy(glob + 2, ext, int(sizeof glob - 2));
        membuf_push(patterns, glob);
    }
}

void gfm_dump(FilModule *fm, const char *pattern) {
    GfmModule *m = gfm_of(fm);
    // A null result covers a foreign module, a missing pattern and a failed allocation in one
    // test.
    RegexHolder *re = m && pattern ? regex_new() : nullptr;
    if (!re) return;
    if (regex_compile(re, pattern, 0) == 0) {
        for (int32_t i = 0; i < m->count; ++i) {
            const GfmDefinition *d = &m->table[i];
            // Slots without a title are skipped, but titled ones that aren't installed are still
            // printed.
            if (!d->title[0]) continue;
            if (regex_match(re, d->folder) != 1 && regex_match(re, d->parent_folder) != 1 &&
                regex_match(re, d->name_base) != 1 && regex_match(re, d->title) != 1)
                continue;
            log_printf_raw("\ngfm title: %s", d->title);
            log_printf_raw("  path: %s", gfm_fm_path(d, 0));
            log_printf_raw("  installed=%d enabled=%d", d->installed, d->enabled);
            if (const FmSrc *src = fm_src_by_index(d->source_index)) {
                log_printf_raw("  src %s/%s/%s", src->location, src->group, src->name);
                log_printf_raw("      file=%s", src->file);
            } else {
                log_printf_raw("  src: None");
            }
            std::string ignore = "  ignore:";
            if (d->ignore_types) {
                FmTypeEntry **e = reinterpret_cast<FmTypeEntry **>(d->ignore_types->data);
                for (int32_t k = 0; k < d->ignore_types->count; ++k)
                    ignore += std::string(" ") + e[k]->path;
            }
            log_printf_raw("%s", ignore.c_str());
        }
    }
    regex_free(re);
}

void gfm_reread(FilModule *fm) {
    GfmModule *m = gfm_of(fm);
    // While enable_nesting is nonzero the request is dropped here, not kept for later.
    if (m && !m->enable_nesting) gfm_reload_prefs(m);
}

}  // namespace

void gfm_set_scan_slots(FilModule *fm);
// The slot functions in the unnamed namespaces can be reached from other sources only through
// these pointers.
void gfm_set_scan_slots(FilModule *fm) {
    fm->is_generic = 1;
    fm->make_name = gfm_make_name;
    fm->start_test = gfm_start_test;
    fm->parse_begin = gfm_parse_begin;
    fm->parse = gfm_parse;
    fm->reset = gfm_reset;
    fm->start_bytes = gfm_start_bytes;
    fm->count = gfm_count;
    fm->name_globs = gfm_name_globs;
    fm->classify_head = gfm_classify_head;
    fm->classify_sectors = gfm_classify_sectors;
    fm->reread_prefs = gfm_reread;
    fm->dump = gfm_dump;
}
