// MemBuf records, the two pools, allocation and growth.
#include "engine/foundation/membuf/membuf.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf_internal.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

int (*membuf_mapped_extend_hook)(MemBuf *mb, int32_t new_capacity) = nullptr;
void (*membuf_mapped_release_hook)(MemBuf *mb) = nullptr;

namespace {

std::mutex pool_mutex;
MemBuf *_mb_pool = nullptr;         // untagged buffers
MemBuf *_mb_tagged_pool = nullptr;  // tagged buffers, keyed by tag

// Fields every buffer handed out of a pool starts with.
void reset_handed_out(MemBuf *mb) {
    mb->next = nullptr;
    mb->error = 0;
    mb->count = 0;
    mb->position = 0;
    mb->limit = 0;
    mb->element_size = 1;
    mb->message_kind = 0;
    mb->message_word1 = 0;
    mb->message_word2 = 0;
}

MemBuf *new_record() {
    MemBuf *mb = static_cast<MemBuf *>(calloc(1, sizeof(MemBuf)));
    if (!mb) return nullptr;
    mb->element_size = 1;
    mb->quantum = MEMBUF_DEFAULT_QUANTUM;
    return mb;
}

// Callers of the pooled constructors never test for NULL: without memory
// for a 120-byte record the process cannot go on.
[[noreturn]] void out_of_records() {
    fputs("MemBuf: out of memory for a buffer record\n", stderr);
    abort();
}

MemBuf *unlink_head(MemBuf **list) {
    MemBuf *mb = *list;
    if (mb) *list = mb->next;
    return mb;
}

void dump_list(const char *name, MemBuf *list, int verbose) {
    printf("MemBuf %s:\n", name);
    int n = 0;
    long long na = 0, nu = 0;
    for (MemBuf *mb = list; mb; mb = mb->next) {
        long long used = membuf_used_bytes(mb);
        if (verbose > 0)
            printf("  %p data=%p na=%d nu=%d\n", static_cast<void *>(mb),
                   static_cast<void *>(mb->data), mb->capacity, int(used));
        n++;
        na += mb->capacity;
        nu += used;
    }
    printf("  %d MemBufs, total na=%lld, nu=%lld\n", n, na, nu);
}

}  // namespace

void membuf_record_error(int code) {
    add_error(code);
}

MemBuf *membuf_alloc(int32_t initial_bytes, int32_t quantum) {
    MemBuf *mb = new_record();
    if (!mb) {
        membuf_record_error(225);
        return nullptr;
    }
    if (quantum > 0) mb->quantum = quantum;
    if (initial_bytes > 0) {
        if (membuf_extend(mb, initial_bytes, 1) != 0) {
            membuf_record_error(536);
            free(mb);
            return nullptr;
        }
        if (!mb->data) {
            membuf_record_error(226);
            free(mb);
            return nullptr;
        }
    }
    return mb;
}

MemBuf *membuf_new() {
    MemBuf *mb;
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        mb = unlink_head(&_mb_pool);
        if (!mb) mb = unlink_head(&_mb_tagged_pool);
        if (mb) reset_handed_out(mb);
    }
    if (!mb) {
        mb = new_record();
        if (!mb) {
            membuf_record_error(225);
            out_of_records();
        }
    }
    mb->flags |= MEMBUF_POOLED;
    return mb;
}

MemBuf *membuf_new_sized(int32_t wanted_bytes) {
    MemBuf *mb = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        MemBuf **best = nullptr;
        int64_t best_diff = 0;
        for (MemBuf **link = &_mb_pool; *link; link = &(*link)->next) {
            int64_t diff = int64_t((*link)->capacity) - wanted_bytes;
            if (diff < 0) diff = -diff;
            if (!best || diff < best_diff) {
                best = link;
                best_diff = diff;
            }
        }
        if (best) {
            mb = *best;
            *best = mb->next;
            reset_handed_out(mb);
        } else {
            mb = new_record();
        }
    }
    if (!mb) {
        membuf_record_error(225);
        out_of_records();
    }
    mb->flags |= MEMBUF_POOLED;
    return mb;
}

MemBuf *membuf_get_tagged(const char *tag, int create) {
    if (!tag) return membuf_new();
    // Tags are kept to 15 characters, so a longer one is looked up by the
    // same 15 and finds the buffer it created.
    char key[MEMBUF_TAG_MAX + 1];
    strncpy(key, tag, MEMBUF_TAG_MAX);
    key[MEMBUF_TAG_MAX] = 0;
    MemBuf *mb = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        for (MemBuf **link = &_mb_tagged_pool; *link; link = &(*link)->next) {
            if (strcmp((*link)->tag, key) == 0) {
                mb = *link;
                *link = mb->next;
                reset_handed_out(mb);
                break;
            }
        }
    }
    if (!mb) {
        if (!create) return nullptr;
        mb = new_record();
        if (!mb) {
            membuf_record_error(225);
            return nullptr;
        }
        memcpy(mb->tag, key, sizeof key);
    }
    mb->flags |= MEMBUF_POOLED;
    return mb;
}

MemBuf *membuf_tagged(const char *tag) {
    return membuf_get_tagged(tag, 1);
}

MemBuf *membuf_tagged_find(const char *tag) {
    return membuf_get_tagged(tag, 0);
}

void membuf_free(MemBuf *mb) {
    if (!mb) return;
    if (!(mb->flags & MEMBUF_POOLED)) {
        membuf_free_data(mb);
        free(mb);
        return;
    }
    // A pool keeps heap data only: a mapping goes back to its file first.
    if (mb->flags & MEMBUF_MAPPED) membuf_free_data(mb);
    if (mb->release) {
        membuf_release_fn release = mb->release;
        mb->release = nullptr;
        release(mb);
    }
    mb->compare = nullptr;
    free(mb->message);
    mb->message = nullptr;
    std::lock_guard<std::mutex> lock(pool_mutex);
    MemBuf **list = mb->tag[0] ? &_mb_tagged_pool : &_mb_pool;
    mb->next = *list;
    *list = mb;
}

void membuf_destroy(MemBuf **mbp) {
    if (!mbp) return;
    MemBuf *mb = *mbp;
    *mbp = nullptr;
    membuf_free(mb);
}

void membuf_free_data(MemBuf *mb) {
    if (!mb) return;
    if (mb->release) {
        membuf_release_fn release = mb->release;
        mb->release = nullptr;
        release(mb);
    }
    free(mb->message);
    mb->message = nullptr;
    if (mb->flags & MEMBUF_MAPPED) {
        if (membuf_mapped_release_hook) membuf_mapped_release_hook(mb);
        mb->flags &= ~uint32_t(MEMBUF_MAPPED);
    } else {
        free(mb->data);
    }
    mb->data = nullptr;
    mb->count = 0;
    mb->capacity = 0;
}

void membuf_wipe(MemBuf *mb) {
    if (!mb) return;
    free(mb->message);
    mb->message = nullptr;
    if (mb->data && mb->capacity > 0) memset(mb->data, 0, size_t(mb->capacity));
    mb->count = 0;
}

int membuf_extend(MemBuf *mb, int64_t bytes, int exact) {
    if (mb->quantum <= 0) mb->quantum = MEMBUF_DEFAULT_QUANTUM;
    const int64_t quantum = mb->quantum;
    if (bytes < 1) bytes = 1;
    int64_t q = (bytes - 1) / quantum + 1;
    if (!exact) {
        int64_t c = mb->capacity / quantum;
        if (q - c < c / 4) q = c + c / 4;
        // Near the 32-bit ceiling the quarter is dropped, not the request.
        if (q * quantum > INT32_MAX) q = (bytes - 1) / quantum + 1;
    }
    const int64_t new_capacity = q * quantum;
    if (new_capacity > INT32_MAX) return -1;
    if (new_capacity <= mb->capacity && mb->data) return 0;
    if (mb->flags & MEMBUF_MAPPED) {
        if (!membuf_mapped_extend_hook) return -1;
        return membuf_mapped_extend_hook(mb, int32_t(new_capacity));
    }
    char *grown = static_cast<char *>(realloc(mb->data, size_t(new_capacity)));
    mb->data = grown;
    if (grown) mb->capacity = int32_t(new_capacity);
    return 0;
}

int membuf_grow(MemBuf *mb, int64_t bytes, int exact) {
    if (bytes <= mb->capacity) return 0;
    char *old = mb->data;
    if (membuf_extend(mb, bytes, exact) != 0) {
        membuf_record_error(538);
        return -1;
    }
    if (!mb->data) {
        mb->data = old;
        membuf_record_error(224);
        return -10;
    }
    return 0;
}

int membuf_reserve(MemBuf *mb, int64_t bytes) {
    return membuf_grow(mb, bytes, 1);
}

int membuf_reserve_zeroed(MemBuf *mb, int64_t bytes) {
    const int32_t old_capacity = mb->data ? mb->capacity : 0;
    int rc = membuf_grow(mb, bytes, 1);
    if (rc == 0 && mb->capacity > old_capacity)
        memset(mb->data + old_capacity, 0, size_t(mb->capacity - old_capacity));
    return rc;
}

void membuf_pool_dump(int verbose) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    dump_list("_mb_pool", _mb_pool, verbose);
    dump_list("_mb_tagged_pool", _mb_tagged_pool, verbose);
    fflush(stdout);
}
