// Loading a reading archive: the block table behind a valid trailer, then
// every item into memory.
#include "engine/foundation/archive/archive_internal.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads within [position, limit): the file layer's short-read code when
// the bytes are not all there before the limit.
struct Reader {
    File *f;
    int64_t position;
    int64_t limit;
    int read(void *buf, int64_t n) {
        if (n < 0 || n > limit - position) return FILE_ERR_SHORT_READ;
        if (n == 0) return 0;
        int r = file_read_full(f, buf, int32_t(n));
        if (r != 0) return r < 0 ? r : FILE_ERR_SHORT_READ;
        position += n;
        return 0;
    }
};

void load_block_table(Archive *a) {
    const int64_t size = file_size(a->file);
    if (size - int64_t(sizeof(ArchiveTrailer)) <= 0) {
        archive_log_place("maybe_load_block_table", 38);
        return;
    }
    const int64_t end = size - int64_t(sizeof(ArchiveTrailer));
    ArchiveTrailer t;
    if (file_read_full_at(a->file, &t, int32_t(sizeof t), end) != 0) {
        archive_log_place("maybe_load_block_table", 44);
        return;
    }
    if (t.magic != kArchiveTrailerMagic || t.magic2 != kArchiveTrailerMagic) return;
    if (int32_t(t.count) < 0 || int64_t(t.table_offset) < 0 || int64_t(t.table_offset) > end) {
        archive_log_place("maybe_load_block_table", 57);
        return;
    }
    const int64_t bytes = int64_t(t.count) * int64_t(sizeof(ArchiveBlockEntry));
    if (int64_t(t.table_offset) + bytes != end) {
        archive_log_place("maybe_load_block_table", 61);
        return;
    }
    MemBuf *blocks = membuf_alloc(0, 0);
    if (blocks) blocks->element_size = int32_t(sizeof(ArchiveBlockEntry));
    if (!blocks || (bytes > 0 && (membuf_reserve(blocks, bytes) != 0 ||
                                  file_read_full_at(a->file, blocks->data, int32_t(bytes),
                                                    int64_t(t.table_offset)) != 0))) {
        archive_log_place("maybe_load_block_table", 75);
        membuf_destroy(&blocks);
        return;
    }
    blocks->count = int32_t(t.count);
    // The taken mark is the reader's own.
    auto *e = reinterpret_cast<ArchiveBlockEntry *>(blocks->data);
    for (int32_t i = 0; i < blocks->count; i++) e[i].taken = 0;
    a->blocks = blocks;
    a->table_offset = int64_t(t.table_offset);
}

bool known_type(uint8_t t) {
    return strchr("bcdfhlqs", t) && t != 0;
}

// One item: 0, 1 at the end of the items, or negative.
int read_item(Reader &r, ArchiveItem *item) {
    *item = ArchiveItem{};
    if (r.position >= r.limit) return 1;
    uint8_t tag;
    int rc = r.read(&tag, 1);
    if (rc != 0) return rc;
    if (tag != 'n') return -1;
    uint32_t n;
    if ((rc = r.read(&n, 4)) != 0) return rc;
    if (n > kArchiveLengthMax) return ARCHIVE_TOO_LONG;
    if (n > r.limit - r.position) return FILE_ERR_SHORT_READ;
    item->name = static_cast<char *>(malloc(size_t(n) + 1));
    if (!item->name) return FILE_ERR_NOMEM;
    if ((rc = r.read(item->name, n)) != 0) return rc;
    item->name[n] = 0;
    if ((rc = r.read(&item->type, 1)) != 0) return rc;
    if (!known_type(item->type)) return -1;
    switch (item->type) {
        case 'c':
            return r.read(&item->value.bits, 1);
        case 'h':
            return r.read(&item->value.bits, 2);
        case 'l':
        case 'f':
            return r.read(&item->value.bits, 4);
        case 'q':
        case 'd':
            return r.read(&item->value.bits, 8);
        default:
            break;
    }
    uint32_t length;
    if ((rc = r.read(&length, 4)) != 0) return rc;
    if (length > kArchiveLengthMax) return ARCHIVE_TOO_LONG;
    if (length > r.limit - r.position) return FILE_ERR_SHORT_READ;
    // One NUL past the bytes, so a text without its own NUL still ends.
    item->value.bytes = static_cast<uint8_t *>(malloc(size_t(length) + 1));
    if (!item->value.bytes) return FILE_ERR_NOMEM;
    item->value.bytes[length] = 0;
    item->size = int32_t(length);
    return r.read(item->value.bytes, length);
}

void free_item(ArchiveItem *item) {
    free(item->name);
    if (item->type == 's' || item->type == 'b') free(item->value.bytes);
    *item = ArchiveItem{};
}

// Each item gets the depth of the innermost block that holds it.
void assign_depths(Archive *a) {
    if (!a->blocks) return;
    auto *items = reinterpret_cast<ArchiveItem *>(a->items->data);
    const int32_t n = a->items->count;
    const auto *e = reinterpret_cast<const ArchiveBlockEntry *>(a->blocks->data);
    for (int32_t b = 0; b < a->blocks->count; b++) {
        if (e[b].end_item > n) break;
        for (int32_t i = e[b].first_item < 0 ? 0 : e[b].first_item; i < e[b].end_item; i++)
            if (items[i].depth < e[b].depth) items[i].depth = e[b].depth;
    }
}

}  // namespace

void archive_release_items(MemBuf *items) {
    auto *item = reinterpret_cast<ArchiveItem *>(items->data);
    for (int32_t i = 0; item && i < items->count; i++) free_item(&item[i]);
    items->count = 0;
}

int archive_load(Archive *a) {
    load_block_table(a);
    a->items = membuf_alloc(0, 0);
    if (!a->items) return FILE_ERR_NOMEM;
    a->items->element_size = int32_t(sizeof(ArchiveItem));
    a->items->release = archive_release_items;
    int rc = file_seek(a->file, int64_t(sizeof(ArchiveHeader)), 1);
    if (rc != 0) return rc;
    Reader r{a->file, int64_t(sizeof(ArchiveHeader)),
             a->blocks ? a->table_offset : file_size(a->file)};
    for (;;) {
        ArchiveItem item;
        rc = read_item(r, &item);
        if (rc == 1) break;
        if (rc == 0 && !membuf_push(a->items, &item)) rc = FILE_ERR_NOMEM;
        if (rc != 0) {
            free_item(&item);
            return rc;
        }
    }
    assign_depths(a);
    return 0;
}
