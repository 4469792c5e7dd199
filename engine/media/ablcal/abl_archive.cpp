// Saving and loading candidate tables. The masks of a saved table refer to
// the name list saved once per archive; loading maps them onto this
// process's list. Saved scans are outside input: counts are checked first.
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/log/log.h"
#include "engine/media/ablcal/abl_table.h"

#include <cstdlib>
#include <cstring>

namespace {

// Key of the per-archive name list in the archive's shared-object map.
const char kSourcesKey = 0;
const char *const kSourcesBlock = "abl_sources";

// The names of one archive being read, freed with the archive.
struct ArchivedSources {
    int status;  // result of reading them, passed to every later table
    int count;
    char names[kAblSources][kAblSourceName];
};

void abl_sources_free(Archive *, void *data) { free(data); }

int write_sources(Archive *a) {
    if (archive_lookup_shared(a, &kSourcesKey)) return 0;
    archive_store_shared(a, &kSourcesKey, const_cast<char *>(&kSourcesKey));
    int rc = archive_start_block(a, kSourcesBlock, 1);
    if (rc == 0) rc = archive_int(a, "n", abl_source_count());
    for (int i = 0; rc == 0 && i < abl_source_count(); i++)
        rc = archive_string(a, "source", abl_source_name(i));
    const int end = archive_end_block(a, kSourcesBlock);
    return rc ? rc : end;
}

ArchivedSources *read_sources(Archive *a) {
    if (auto *known = static_cast<ArchivedSources *>(archive_lookup_shared(a, &kSourcesKey)))
        return known;
    auto *list = static_cast<ArchivedSources *>(calloc(1, sizeof(ArchivedSources)));
    if (!list) return nullptr;
    archive_store_shared(a, &kSourcesKey, list);
    archive_add_free_callback(a, abl_sources_free, list);

    int rc = archive_start_block(a, kSourcesBlock, 1);
    int32_t n = 0;
    if (rc == 0) rc = unarchive_int(a, "n", &n);
    if (rc == 0 && (n < 0 || n > kAblSources)) {
        log_printf("abl_unarchive: %d source names", n);
        rc = kAblMalformed;
    }
    for (int i = 0; rc == 0 && i < n; i++) {
        const char *text = nullptr;
        int32_t length = 0;
        rc = unarchive_string_ref(a, "source", &text, &length);
        if (rc) break;
        strncpy(list->names[i], text, kAblSourceName - 1);
        list->count = i + 1;
        abl_source_index(list->names[i]);
    }
    const int end = archive_end_block(a, kSourcesBlock);
    list->status = rc ? rc : end;
    return list;
}

// Bit i of mask names archived source i; the result uses this process's bits.
uint64_t remap_mask(uint64_t mask, const ArchivedSources &list) {
    uint64_t out = 0;
    for (int i = 0; i < list.count; i++) {
        if (!(mask & (uint64_t(1) << i))) continue;
        const int j = abl_source_index(list.names[i]);
        if (j >= 0) out |= uint64_t(1) << j;
    }
    return out;
}

// The older form, whose offset field is not 8-byte aligned.
int convert_v1(const uint8_t *bytes, AblTable *table) {
    int32_t count;
    memcpy(&count, bytes + ABL_V1_COUNT, sizeof count);
    if (count < 0 || count > kAblEntries) return kAblMalformed;
    for (int i = 0; i < count; i++) {
        const uint8_t *src = bytes + i * kAblEntryV1Size;
        AblEntry &e = table->entries[i];
        memcpy(&e.cls, src + ABL_V1_CLASS, 4);
        memcpy(&e.score, src + ABL_V1_SCORE, 4);
        memcpy(&e.size_sources, src + ABL_V1_SIZE_SOURCES, 8);
        memcpy(&e.offset_sources, src + ABL_V1_OFFSET_SOURCES, 8);
        memcpy(&e.align_sources, src + ABL_V1_ALIGN_SOURCES, 8);
        memcpy(&e.block_size, src + ABL_V1_BLOCK_SIZE, 4);
        memcpy(&e.offset, src + ABL_V1_OFFSET, 8);
        memcpy(&e.alignment, src + ABL_V1_ALIGNMENT, 4);
        memcpy(&e.set_flags, src + ABL_V1_SET_FLAGS, 2);
    }
    table->count = count;
    return 0;
}

int read_table(Archive *a, AblTable *table) {
    const void *data = nullptr;
    int32_t length = 0;
    int rc = unarchive_bytes_ref(a, "AblTable", &data, &length);
    if (rc) return rc;
    if (length == kAblTableSize) {
        memcpy(table, data, sizeof *table);
        return table->count < 0 || table->count > kAblEntries ? kAblMalformed : 0;
    }
    if (length == kAblTableV1Size) return convert_v1(static_cast<const uint8_t *>(data), table);
    return kAblMalformed;
}

}  // namespace

int abl_archive(Archive *archive, const char *name, const AblTable *table) {
    if (!archive || !name) return ARCHIVE_WRONG_MODE;
    int rc = write_sources(archive);
    if (rc) return rc;
    rc = archive_start_block(archive, name, 1);
    if (rc == 0) rc = archive_char(archive, "exist", table ? 1 : 0);
    if (rc == 0 && table) rc = archive_bytes(archive, "AblTable", table, sizeof *table);
    const int end = archive_end_block(archive, name);
    return rc ? rc : end;
}

int abl_unarchive(Archive *archive, const char *name, AblTable **out) {
    if (!out) return ARCHIVE_NOT_FOUND;
    *out = nullptr;
    if (!archive || !name) return ARCHIVE_WRONG_MODE;
    const ArchivedSources *sources = read_sources(archive);
    if (!sources) return kAblMalformed;
    if (sources->status) return sources->status;

    AblTable *table = nullptr;
    int rc = archive_start_block(archive, name, 1);
    int8_t exist = 0;
    if (rc == 0) rc = unarchive_char(archive, "exist", &exist);
    if (rc == 0 && exist) {
        table = abl_new();
        rc = table ? read_table(archive, table) : kAblMalformed;
        if (rc == kAblMalformed) log_printf("abl_unarchive: malformed table in %s", name);
    }
    const int end = archive_end_block(archive, name);
    if (rc == 0) rc = end;
    if (rc) {
        abl_free(&table);
        return rc;
    }
    if (table) {
        for (int i = 0; i < table->count; i++) {
            AblEntry &e = table->entries[i];
            e.size_sources = remap_mask(e.size_sources, *sources);
            e.offset_sources = remap_mask(e.offset_sources, *sources);
            e.align_sources = remap_mask(e.align_sources, *sources);
        }
    }
    *out = table;
    return 0;
}
