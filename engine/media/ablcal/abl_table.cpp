#include "engine/media/ablcal/abl_table.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t source_bit(const char *source) {
    const int i = abl_source_index(source);
    return i < 0 ? 0 : uint64_t(1) << i;
}

bool has(uint16_t flags, uint16_t which) { return (flags & which) != 0; }

// The size and offset the new candidate sets are set in e with the same
// values; a new alignment equals e's, when e has one, and agrees with e's
// offset when e knows both size and offset.
bool same_candidate(const AblEntry &e, uint32_t bs, int32_t align, int64_t off, uint16_t f) {
    if (has(f, ABL_SET_SIZE) && !(has(e.set_flags, ABL_SET_SIZE) && e.block_size == bs))
        return false;
    if (has(f, ABL_SET_OFFSET) && !(has(e.set_flags, ABL_SET_OFFSET) && e.offset == off))
        return false;
    if (has(f, ABL_SET_ALIGNMENT)) {
        if (has(e.set_flags, ABL_SET_ALIGNMENT) && e.alignment != align) return false;
        if (has(e.set_flags, ABL_SET_SIZE) && has(e.set_flags, ABL_SET_OFFSET) &&
            is_pow2(e.block_size) && e.offset % int64_t(e.block_size) != align)
            return false;
    }
    return true;
}

// Every value e sets is set by the candidate with the same value; an
// alignment the candidate leaves out is accepted when the candidate cannot
// say otherwise or its own offset agrees.
bool subsumed(const AblEntry &e, uint32_t bs, int32_t align, int64_t off, uint16_t f) {
    if (has(e.set_flags, ABL_SET_SIZE) && !(has(f, ABL_SET_SIZE) && bs == e.block_size))
        return false;
    if (has(e.set_flags, ABL_SET_OFFSET) && !(has(f, ABL_SET_OFFSET) && off == e.offset))
        return false;
    if (has(e.set_flags, ABL_SET_ALIGNMENT)) {
        if (has(f, ABL_SET_ALIGNMENT)) return align == e.alignment;
        if (!has(f, ABL_SET_SIZE) || !has(f, ABL_SET_OFFSET) || !is_pow2(bs)) return true;
        return off % int64_t(bs) == e.alignment;
    }
    return true;
}

float ratio(int32_t score) { return float(abl_score_num(score)) / float(abl_score_den(score)); }

void add_masks(AblEntry &e, uint64_t bit, uint16_t f) {
    if (has(f, ABL_SET_SIZE)) e.size_sources |= bit;
    if (has(f, ABL_SET_OFFSET)) e.offset_sources |= bit;
    if (has(f, ABL_SET_ALIGNMENT)) e.align_sources |= bit;
}

void set_candidate(AblEntry &e, int32_t cls, int32_t score, uint32_t bs, int32_t align,
                   int64_t off, uint16_t f) {
    e.cls = cls;
    e.score = score;
    e.block_size = bs;
    e.alignment = align;
    e.offset = off;
    e.set_flags = f;
}

void sort_entries(AblEntry *first, AblEntry *last,
                  int (*cmp)(const AblEntry *, const AblEntry *)) {
    std::stable_sort(first, last,
                     [cmp](const AblEntry &a, const AblEntry &b) { return cmp(&a, &b) < 0; });
}

void format_mask(uint64_t mask, MemBuf *out) {
    if (!out) return;
    out->element_size = 1;
    out->count = 0;
    membuf_strcat(out, "");
    for (int i = 0; i < abl_source_count(); i++) {
        if (!(mask & (uint64_t(1) << i))) continue;
        if (out->count > 0) membuf_strcat(out, ", ");
        membuf_strcat(out, abl_source_name(i));
    }
}

// The names joined into a 128-byte buffer, cut at 127 characters.
const char *static_mask_text(uint64_t mask, char (&buf)[128]) {
    MemBuf *mb = membuf_new();
    format_mask(mask, mb);
    const size_t n = std::min<size_t>(size_t(mb->count), sizeof buf - 1);
    if (n) memcpy(buf, mb->data, n);
    buf[n] = '\0';
    membuf_free(mb);
    return buf;
}

}  // namespace

AblTable *abl_new() { return static_cast<AblTable *>(calloc(1, sizeof(AblTable))); }

void abl_free(AblTable **table) {
    if (!table) return;
    free(*table);
    *table = nullptr;
}

void abl_clear(AblTable *table) {
    if (table) memset(table, 0, sizeof *table);
}

AblEntry *abl_add(AblTable *table, int32_t cls, const char *source, int32_t score,
                  uint32_t block_size, int32_t alignment, int64_t offset, uint16_t set_flags) {
    if (!table) return nullptr;
    const uint64_t bit = source_bit(source);
    const uint16_t f = set_flags;
    AblEntry *const end = table->entries + table->count;
    for (AblEntry *e = table->entries; e < end; e++) {
        if (same_candidate(*e, block_size, alignment, offset, f)) {
            if (e->set_flags == f && abl_score_den(e->score) != 0 && abl_score_den(score) != 0 &&
                ratio(score) > ratio(e->score))
                e->score = score;
            add_masks(*e, bit, f);
            return e;
        }
        if (subsumed(*e, block_size, alignment, offset, f)) {
            // The candidate takes e's place and keeps e's sources.
            set_candidate(*e, cls, score, block_size, alignment, offset, f);
            add_masks(*e, bit, f);
            return e;
        }
    }
    if (table->count >= kAblEntries) return nullptr;
    AblEntry fresh{};
    set_candidate(fresh, cls, score, block_size, alignment, offset, f);
    add_masks(fresh, bit, f);
    table->entries[table->count++] = fresh;
    if (table->count < 2) return &table->entries[0];
    sort_entries(table->entries, table->entries + table->count, abl_score_compare);
    for (int i = 0; i < table->count; i++)
        if (memcmp(&table->entries[i], &fresh, sizeof fresh) == 0) return &table->entries[i];
    return nullptr;  // not reached: the new entry is in the table
}

AblEntry *abl_add_hfs_size(AblTable *table, const char *source, int32_t score,
                           uint32_t block_size) {
    return abl_add(table, ABL_CLASS_HFS, source, score, block_size, 0, 0, ABL_SET_SIZE);
}

AblEntry *abl_add_hfsp_size(AblTable *table, const char *source, int32_t score,
                            uint32_t block_size) {
    return abl_add(table, ABL_CLASS_HFSP, source, score, block_size, 0, 0, ABL_SET_SIZE);
}

AblEntry *abl_add_hfsp_size_alignment(AblTable *table, const char *source, int32_t score,
                                      uint32_t block_size, int32_t alignment) {
    return abl_add(table, ABL_CLASS_HFSP, source, score, block_size, alignment, 0,
                   ABL_SET_SIZE | ABL_SET_ALIGNMENT);
}

AblEntry *abl_add_hfsp_size_offset(AblTable *table, const char *source, int32_t score,
                                   uint32_t block_size, int64_t offset) {
    return abl_add_sized(table, ABL_CLASS_HFSP, source, score, block_size, offset);
}

AblEntry *abl_add_hfs_size_offset(AblTable *table, const char *source, int32_t score,
                                  uint32_t block_size, int64_t offset) {
    return abl_add_sized(table, ABL_CLASS_HFS, source, score, block_size, offset);
}

AblEntry *abl_add_fat_size_offset(AblTable *table, const char *source, int32_t score,
                                  uint32_t block_size, int64_t offset) {
    return abl_add_sized(table, ABL_CLASS_FAT, source, score, block_size, offset);
}

AblEntry *abl_add_sized(AblTable *table, int32_t cls, const char *source, int32_t score,
                        uint32_t block_size, int64_t offset) {
    return abl_add(table, cls, source, score, block_size, 0, offset,
                   ABL_SET_SIZE | ABL_SET_OFFSET);
}

int abl_score_compare(const AblEntry *a, const AblEntry *b) {
    const int16_t da = abl_score_den(a->score), db = abl_score_den(b->score);
    if ((da < 1) != (db < 1)) return da < 1 ? 1 : -1;
    if (da < 1) {
        const int16_t na = abl_score_num(a->score), nb = abl_score_num(b->score);
        return na > nb ? -1 : na < nb ? 1 : 0;
    }
    const float ra = ratio(a->score), rb = ratio(b->score);
    return ra > rb ? -1 : ra < rb ? 1 : 0;
}

int abl_candidate_compare(const AblEntry *a, const AblEntry *b) {
    const bool pa = is_pow2(a->block_size), pb = is_pow2(b->block_size);
    if (pa != pb) return pa ? -1 : 1;
    const bool na = a->offset < 0, nb = b->offset < 0;
    if (na != nb) return na ? 1 : -1;
    return abl_score_compare(a, b);
}

MemBuf *abl_sorted_entries(const AblTable *table, int32_t cls, MemBuf *out) {
    if (!out) {
        if (!table) return nullptr;
        out = membuf_new();
    }
    out->element_size = sizeof(AblEntry);
    out->count = 0;
    if (!table) return out;
    for (int i = 0; i < table->count; i++)
        if (cls == 0 || table->entries[i].cls == cls) membuf_append(out, &table->entries[i], 1);
    auto *first = reinterpret_cast<AblEntry *>(out->data);
    if (out->count > 1) sort_entries(first, first + out->count, abl_candidate_compare);
    return out;
}

MemBuf *abl_sorted_hfs_entries(const AblTable *table, MemBuf *out) {
    return abl_sorted_entries(table, ABL_CLASS_HFS, out);
}

MemBuf *abl_sorted_hfsp_entries(const AblTable *table, MemBuf *out) {
    return abl_sorted_entries(table, ABL_CLASS_HFSP, out);
}

int abl_get_choice(const AblTable *table, uint32_t *block_size, int64_t *offset, int32_t index) {
    if (!table || index < 0 || index >= table->count) return -1;
    MemBuf *sorted = abl_sorted_entries(table, 0, nullptr);
    const auto *e = reinterpret_cast<const AblEntry *>(sorted->data) + index;
    if (block_size) *block_size = e->block_size;
    if (offset) *offset = e->offset;
    membuf_free(sorted);
    return 0;
}

void abl_format_size_sources(const AblEntry *entry, MemBuf *out) {
    format_mask(entry ? entry->size_sources : 0, out);
}

void abl_format_offset_sources(const AblEntry *entry, MemBuf *out) {
    format_mask(entry ? entry->offset_sources : 0, out);
}

void abl_format_alignment_sources(const AblEntry *entry, MemBuf *out) {
    format_mask(entry ? entry->align_sources : 0, out);
}

const char *abl_size_sources(const AblEntry *entry) {
    static char buf[128];
    return static_mask_text(entry ? entry->size_sources : 0, buf);
}

const char *abl_offset_sources(const AblEntry *entry) {
    static char buf[128];
    return static_mask_text(entry ? entry->offset_sources : 0, buf);
}

const char *abl_alignment_sources(const AblEntry *entry) {
    static char buf[128];
    return static_mask_text(entry ? entry->align_sources : 0, buf);
}

void abl_dump(const AblTable *table) {
    if (!table) return;
    for (int i = 0; i < table->count; i++) {
        const AblEntry &e = table->entries[i];
        log_printf("  [%d] score=%d/%d:", i, abl_score_num(e.score), abl_score_den(e.score));
        if (has(e.set_flags, ABL_SET_SIZE))
            log_printf("     bs=%d from %s", int(e.block_size), abl_size_sources(&e));
        if (has(e.set_flags, ABL_SET_OFFSET))
            log_printf("     offset=%llx from %s", (unsigned long long)e.offset,
                       abl_offset_sources(&e));
        if (has(e.set_flags, ABL_SET_ALIGNMENT))
            log_printf("     alignment=%d from %s", e.alignment, abl_alignment_sources(&e));
    }
}
