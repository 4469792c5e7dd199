/*
 * Writes keyed archives and opens them for reading, and keeps track of the open blocks in both
 * directions. A writer puts out the header at once, streams items through put_item and collects
 * block entries in memory until archive_free appends them with the trailer; an archive that is not
 * closed that way has no table. A reader has archive_load bring in the items, then closes the file
 * and works from memory. Both keep table indices of open blocks on block_stack, which
 * archive_start_block pushes and archive_end_block pops, so the two calls must stay paired even
 * after a failed start.
 */
#include "engine/foundation/archive/archive.h"

#include "engine/foundation/archive/archive_internal.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>

namespace {

// Stands on the block stack for a block the file being read does not have.
constexpr int32_t kMissingBlock = -2;

// The record kept in the free_callbacks list; data is handed back to the callback as it was given,
// and the archive does not free it.
struct FreeCallback {
    archive_free_fn callback;
    void *data;
};
static_assert(sizeof(FreeCallback) == 16);

// The addresses are compared as integers, because ordering unrelated pointers is not defined by
// the language. Their difference could not be returned instead: it may not fit an int.
int compare_shared(const void *key, const void *element) {
    auto k = reinterpret_cast<uintptr_t>(static_cast<const SharedPair *>(key)->key);
    auto e = reinterpret_cast<uintptr_t>(static_cast<const SharedPair *>(element)->key);
    return k < e ? -1 : k > e ? 1 : 0;
}

// The element size has to be set before the first push, since the lists are read back as arrays of
// whole records.
MemBuf *new_list(int32_t element_size) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb) mb->element_size = element_size;
    return mb;
}

// Frees without writing anything, so an archive that failed while being set up gets no block table
// or trailer. Finishing a written file is archive_free's work, done before it comes here.
void release(Archive *a) {
    membuf_destroy(&a->scratch);
    membuf_destroy(&a->block_stack);
    membuf_destroy(&a->shared);
    membuf_destroy(&a->free_callbacks);
    membuf_destroy(&a->items);
    membuf_destroy(&a->blocks);
    file_free(&a->file);
    free(a);
}

// Ends a failed opening: the archive and its File are gone afterwards, and the NULL lets a caller
// return the result directly.
Archive *fail(Archive *a, int place) {
    archive_log_place("archive_new", place);
    release(a);
    return nullptr;
}

int put(Archive *a, const void *data, size_t n) {
    return file_write_full(a->file, data, int32_t(n)) == 0 ? 0 : ARCHIVE_WRITE_FAILED;
}

// 'n', the name, the type letter, then the value's bytes and, for texts and
// byte blocks, the data after its 4-byte length.
int put_item(Archive *a, const char *name, char type, const void *value, size_t size,
             const void *data = nullptr, uint32_t data_length = 0) {
    if (!a) return -1;
    if (a->mode != ARCHIVE_MODE_WRITE) return ARCHIVE_WRONG_MODE;
    if (!name) return -1;
    const size_t n = strlen(name) + 1;
    // Longer items would make the whole archive unreadable.
    if (n > kArchiveLengthMax || data_length > kArchiveLengthMax) return ARCHIVE_TOO_LONG;
    // An int 7 named "size" becomes 'n', the length 5 in four bytes, "size" with its NUL, 'l' and
    // the four value bytes: 15 bytes in all.
    uint8_t head[5] = {'n'};
    const uint32_t n32 = uint32_t(n);
    memcpy(head + 1, &n32, 4);
    if (put(a, head, sizeof head) != 0 || put(a, name, n) != 0) return ARCHIVE_WRITE_FAILED;
    // Counted once the name is out, so an item whose value then fails to be written still has its
    // number. Block ranges are made of these numbers.
    a->item_count++;
    if (put(a, &type, 1) != 0 || put(a, value, size) != 0) return ARCHIVE_WRITE_FAILED;
    if (data_length > 0 && put(a, data, data_length) != 0) return ARCHIVE_WRITE_FAILED;
    return 0;
}

bool same_block_name(const ArchiveBlockEntry *e, const char *name) {
    // A name read from a file may fill all 16 bytes without a NUL, so it is compared through a
    // copy one byte longer. A NULL name equals the empty one.
    char stored[sizeof e->name + 1];
    memcpy(stored, e->name, sizeof e->name);
    stored[sizeof e->name] = 0;
    return strcmp(stored, name ? name : "") == 0;
}

Archive *begin_writing(Archive *a, int version);

Archive *open_for_writing(Archive *a, const char *path, int version) {
    a->file = file_open(path, "w", FILE_TYPE_STDIO);
    if (!a->file) return fail(a, 139);
    return begin_writing(a, version);
}

Archive *begin_writing(Archive *a, int version) {
    ArchiveHeader h{};
    memcpy(h.magic, "arch", 4);
    // open_for_reading accepts kArchiveVersion only, so an archive begun with another number is
    // not opened by it.
    h.version = uint8_t(version == 0 ? kArchiveVersion : version);
    h.check = kArchiveCheck;
    if (put(a, &h, sizeof h) != 0) return fail(a, 150);
    // Made before any block can start, because archive_start_block uses these lists in write mode
    // without testing them.
    a->blocks = new_list(int32_t(sizeof(ArchiveBlockEntry)));
    a->shared = new_list(int32_t(sizeof(SharedPair)));
    a->block_stack = new_list(int32_t(sizeof(int32_t)));
    if (!a->blocks || !a->shared || !a->block_stack) return fail(a, 158);
    a->shared->compare = compare_shared;
    return a;
}

Archive *open_for_reading(Archive *a, const char *path) {
    struct stat sb;
    if (stat(path, &sb) != 0) return fail(a, 108);
    a->file = file_open(path, "r", FILE_TYPE_STDIO);
    ArchiveHeader h;
    if (!a->file || file_read_full(a->file, &h, int32_t(sizeof h)) != 0) return fail(a, 113);
    if (memcmp(h.magic, "arch", 4) != 0 || h.version != kArchiveVersion || h.zero != 0)
        return fail(a, 117);
    if (h.check != kArchiveCheck) return fail(a, 122);
    a->shared = new_list(int32_t(sizeof(SharedPair)));
    a->block_stack = new_list(int32_t(sizeof(int32_t)));
    if (!a->shared || !a->block_stack) return fail(a, 158);
    a->shared->compare = compare_shared;
    // No block list is made above: blocks stays NULL when the trailer is not valid, and the block
    // functions then only count depth.
    if (archive_load(a) != 0) return fail(a, 133);
    file_free(&a->file);
    return a;
}

}  // namespace

// place is a fixed number that marks the failing spot in the log; it does not change when code
// moves.
void archive_log_place(const char *function, int place) {
    log_printf("%s: error on line %d", function, place);
}

ArchiveBlockEntry *archive_current_block(Archive *a) {
    if (!a->blocks || a->blocks->count == 0 || !a->block_stack || a->block_stack->count == 0)
        return nullptr;
    int32_t index;
    // The stack holds indices and not pointers, so they stay right when the table grows and its
    // storage moves. For the same reason the returned entry should not be kept across another
    // block start.
    memcpy(&index, a->block_stack->data + (a->block_stack->count - 1) * int64_t(sizeof index),
           sizeof index);
    if (index == kMissingBlock) return nullptr;  // inside a block the file lacks
    if (index < 0 || index >= a->blocks->count) {
        archive_log_place("current_block", 1370);
        return nullptr;
    }
    return reinterpret_cast<ArchiveBlockEntry *>(a->blocks->data) + index;
}

Archive *archive_new(const char *path, int read, int version) {
    // Zeroed memory matters: members not made yet must be NULL, since release and the tests on
    // blocks and free_callbacks go by that.
    auto *a = static_cast<Archive *>(calloc(1, sizeof(Archive)));
    if (!a) {
        archive_log_place("archive_new", 89);
        return nullptr;
    }
    a->mode = read ? ARCHIVE_MODE_READ : ARCHIVE_MODE_WRITE;
    a->scratch = membuf_alloc(0, 0);
    if (!a->scratch || !path) return fail(a, 158);
    return read ? open_for_reading(a, path) : open_for_writing(a, path, version);
}

Archive *archive_new_on_file(File *f, int version) {
    if (!f) return nullptr;
    auto *a = static_cast<Archive *>(calloc(1, sizeof(Archive)));
    if (!a) {
        // The File belongs to the archive from the call on, so it is freed here too. Once it is
        // stored in the archive, fail takes care of it.
        file_free(&f);
        return nullptr;
    }
    a->mode = ARCHIVE_MODE_WRITE;
    a->file = f;
    a->scratch = membuf_alloc(0, 0);
    if (!a->scratch) return fail(a, 158);
    return begin_writing(a, version);
}

Archive *archive_new_in_dir(const TempFiles *node, const char *name, int read) {
    char path[1024];
    if (!node || tf_path_into(node, name, path, sizeof path) != 0) return nullptr;
    return archive_new(path, read, 0);
}

void archive_free(Archive **ap) {
    if (!ap || !*ap) return;
    // The caller's pointer is cleared before the callbacks run; they get the archive through their
    // own argument.
    Archive *a = *ap;
    *ap = nullptr;
    if (a->mode == ARCHIVE_MODE_WRITE && a->file) {
        // Taken before the table is written, as the trailer must say where the table begins. Two
        // blocks add 96 bytes of table and 24 of trailer, so the file ends 120 bytes past this
        // offset; with no blocks it is the trailer's own place.
        const int64_t offset = file_tell(a->file);
        const int32_t count = a->blocks ? a->blocks->count : 0;
        if (count > 0 && put(a, a->blocks->data, size_t(count) * sizeof(ArchiveBlockEntry)) != 0)
            archive_log_place("archive_free", 219);
        ArchiveTrailer t{kArchiveTrailerMagic, uint32_t(count), uint64_t(offset), 0,
                         kArchiveTrailerMagic};
        if (put(a, &t, sizeof t) != 0 || file_flush(a->file) != 0)
            archive_log_place("archive_free", 223);
    }
    if (a->free_callbacks) {
        auto *cb = reinterpret_cast<FreeCallback *>(a->free_callbacks->data);
        // The callbacks run before release, so the archive's members can still be used in them. A
        // callback added twice runs twice.
        for (int32_t i = 0; i < a->free_callbacks->count; i++) cb[i].callback(a, cb[i].data);
    }
    release(a);
}

void archive_add_free_callback(Archive *a, archive_free_fn callback, void *data) {
    if (!a || !callback) return;
    if (!a->free_callbacks) {
        a->free_callbacks = membuf_alloc(64, 0);
        if (!a->free_callbacks) return;
        a->free_callbacks->element_size = int32_t(sizeof(FreeCallback));
    }
    FreeCallback cb{callback, data};
    membuf_push(a->free_callbacks, &cb);
}

int archive_start_block(Archive *a, const char *name, int32_t flag) {
    if (!a) return -1;
    if (a->mode == ARCHIVE_MODE_WRITE) {
        // The zeroed entry keeps the name NUL-terminated, since strncpy fills at most 15 of its 16
        // bytes. end_item stays 0 until archive_end_block sets it.
        ArchiveBlockEntry e{};
        memcpy(e.magic, "blk0", 4);
        e.flag = flag;
        if (name) strncpy(e.name, name, kArchiveBlockNameMax);
        e.first_item = a->item_count;
        e.depth = int16_t(a->depth + 1);
        // The count before the push is the index the new entry will get.
        int32_t index = a->blocks->count;
        if (!membuf_push(a->blocks, &e)) return -1;
        membuf_push(a->block_stack, &index);
        a->depth = e.depth;
        return 0;
    }
    // Depth rises even without a block table or a match, so that the paired archive_end_block has
    // a level to close.
    a->depth++;
    if (!a->blocks) return 0;
    auto *entries = reinterpret_cast<ArchiveBlockEntry *>(a->blocks->data);
    for (int32_t i = 0; i < a->blocks->count; i++) {
        // The first untaken entry in table order wins, so of two blocks with the same name the one
        // written first opens first, and the next start finds the second.
        if (entries[i].taken || !same_block_name(&entries[i], name)) continue;
        entries[i].taken = 1;
        membuf_push(a->block_stack, &i);
        return 0;
    }
    archive_log_place("archive_start_block", 1304);
    // The missing block still takes its place on the stack, so that its end
    // closes it and not the block around it.
    const int32_t missing = kMissingBlock;
    membuf_push(a->block_stack, &missing);
    return ARCHIVE_NOT_FOUND;
}

int archive_end_block(Archive *a, const char *name) {
    if (!a) return ARCHIVE_WRONG_MODE;
    if (a->depth <= 0) {
        archive_log_place("archive_end_block", 1397);
        return ARCHIVE_WRONG_MODE;
    }
    if (!a->blocks) {
        a->depth--;
        return 0;
    }
    // Read before the pop discards it: archive_current_block gives NULL both for a missing block
    // and for a bad index, and only this value tells them apart.
    int32_t top = -1;
    if (a->block_stack && a->block_stack->count > 0)
        memcpy(&top, a->block_stack->data + (a->block_stack->count - 1) * int64_t(sizeof top),
               sizeof top);
    ArchiveBlockEntry *e = archive_current_block(a);
    // The level is closed before the checks below, so a wrong name returns an error but does not
    // leave the block open.
    a->depth--;
    membuf_pop(a->block_stack, nullptr);
    if (top == kMissingBlock) return ARCHIVE_WRONG_MODE;  // it never opened
    if (!e) {
        archive_log_place("archive_end_block", 1409);
        return ARCHIVE_WRONG_MODE;
    }
    if (!same_block_name(e, name)) {
        archive_log_place("archive_end_block", 1413);
        return ARCHIVE_WRONG_MODE;
    }
    if (a->mode == ARCHIVE_MODE_WRITE) {
        // A block started when 3 items were written and ended after two more has first_item 3 and
        // end_item 5, so it holds items 3 and 4.
        e->end_item = a->item_count;
    } else {
        e->taken = 1;
        e->depth = -1;
    }
    return 0;
}

// The number writers store no length, so the size passed must agree with the type letter: 1 byte
// for 'c', 2 for 'h', 4 for 'l' and 'f', 8 for 'q' and 'd'.
int archive_char(Archive *a, const char *name, int8_t value) {
    return put_item(a, name, 'c', &value, 1);
}

int archive_short(Archive *a, const char *name, int16_t value) {
    return put_item(a, name, 'h', &value, 2);
}

int archive_int(Archive *a, const char *name, int32_t value) {
    return put_item(a, name, 'l', &value, 4);
}

int archive_long(Archive *a, const char *name, int64_t value) {
    return put_item(a, name, 'q', &value, 8);
}

int archive_float(Archive *a, const char *name, float value) {
    return put_item(a, name, 'f', &value, 4);
}

int archive_double(Archive *a, const char *name, double value) {
    return put_item(a, name, 'd', &value, 8);
}

int archive_string(Archive *a, const char *name, const char *text) {
    if (!text) text = "";
    // The NUL is stored and counted, so "scan" has length 5 and an empty text 1. The length is
    // capped before it is narrowed: 4 GiB plus 5 would otherwise wrap to 5 and pass the limit.
    const size_t n = strlen(text) + 1;
    // Too long a text is refused by put_item before anything is written.
    const uint32_t n32 = n > kArchiveLengthMax ? kArchiveLengthMax + 1 : uint32_t(n);
    return put_item(a, name, 's', &n32, 4, text, n32);
}

int archive_bytes(Archive *a, const char *name, const void *data, int32_t length) {
    // A negative length must be stopped before the conversion to unsigned. Length 0 is a valid
    // item whose length field has no data after it.
    if (length < 0 || (!data && length != 0)) return -1;
    const uint32_t n32 = uint32_t(length);
    return put_item(a, name, 'b', &n32, 4, data, n32);
}
