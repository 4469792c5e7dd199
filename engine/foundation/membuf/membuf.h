// MemBuf: the engine's one dynamic buffer. The same record is a growing byte
// string, an array of fixed-size records, a pointer or offset list, an I/O
// buffer and a sorted set. Short-lived buffers come from a process-wide pool
// that keeps their allocation; named ("tagged") buffers keep large
// allocations between uses.
#pragma once

#include <cstdint>

struct File;
struct MemBuf;

// Three-way comparison: key first, element second.
typedef int (*membuf_compare_fn)(const void *key, const void *element);
// Run once before the data is released or the buffer returns to a pool.
typedef void (*membuf_release_fn)(MemBuf *mb);

enum : uint32_t {
    MEMBUF_POOLED = 1,     // goes back to a pool when freed
    MEMBUF_MAPPED = 2,     // data is a memory mapping of file
    MEMBUF_OWNS_FILE = 4,  // file is freed when the mapping is released
};

enum { MEMBUF_DEFAULT_QUANTUM = 128, MEMBUF_TAG_MAX = 15 };

struct MemBuf {
    MemBuf *next;               // pool link while pooled; NULL while in use
    char tag[16];               // empty for an untagged buffer
    int32_t capacity;           // bytes allocated at data
    int32_t quantum;            // growth reaches whole multiples of this
    int32_t count;              // elements in use
    int32_t position;           // read and search position (element index)
    int32_t limit;              // largest count appends and inserts may reach; 0: none
    int32_t element_size;       // bytes per element; 0 or negative count as 1
    char *data;                 // NULL exactly when capacity is 0
    membuf_compare_fn compare;  // NULL: byte comparison of element_size bytes
    membuf_release_fn release;
    File *file;            // the File whose contents data maps
    uint32_t flags;        // MEMBUF_POOLED | MEMBUF_MAPPED | MEMBUF_OWNS_FILE
    int32_t error;         // status word; 0 when handed out by membuf_new
    char *message;         // owned text or NULL
    uint8_t message_kind;  // travels with the buffer as a message
    int32_t message_word1;
    int32_t message_word2;
};

// ---- Creation and release ----

// Unpooled buffer, element size 1, quantum 128 when 0; initial > 0 allocates
// exactly the whole quanta that hold it. NULL on failure.
MemBuf *membuf_alloc(int32_t initial_bytes, int32_t quantum);
// Pooled buffer: never NULL (the process stops when memory is exhausted).
MemBuf *membuf_new();
// Pooled buffer from the untagged pool whose capacity is closest to wanted.
MemBuf *membuf_new_sized(int32_t wanted_bytes);
// NULL tag: membuf_new. Otherwise the pooled buffer of that tag, created when
// none is pooled and create is set; NULL when none and !create.
MemBuf *membuf_get_tagged(const char *tag, int create);
MemBuf *membuf_tagged(const char *tag);
MemBuf *membuf_tagged_find(const char *tag);

void membuf_free(MemBuf *mb);
void membuf_destroy(MemBuf **mbp);
void membuf_free_data(MemBuf *mb);
void membuf_wipe(MemBuf *mb);

// Grows the allocation to hold bytes (whole quanta; non-exact adds at least a
// quarter). 0, or -1 when the size cannot be had (mapped buffer, or beyond
// the 32-bit capacity). After a failed reallocation data is NULL and the
// caller restores it: use membuf_reserve unless you mean exactly that.
int membuf_extend(MemBuf *mb, int64_t bytes, int exact);
// capacity >= bytes with exact growth: 0, -1 (code 538) or -10 (code 224).
int membuf_reserve(MemBuf *mb, int64_t bytes);
// As membuf_reserve, and zeroes the bytes between the old and new capacity.
int membuf_reserve_zeroed(MemBuf *mb, int64_t bytes);

// Prints both pools to standard output (one line per buffer when verbose > 0).
void membuf_pool_dump(int verbose);

// ---- Element operations (n, index in elements; NULL src means zeroes) ----

void *membuf_append(MemBuf *mb, const void *src, int32_t n);
// Byte buffers only: zero bytes up to a multiple of alignment, then n bytes.
void *membuf_append_aligned(MemBuf *mb, const void *src, int32_t n, int32_t alignment);
void *membuf_push(MemBuf *mb, const void *src);
void *membuf_push_ptr(MemBuf *mb, uint64_t value);
// 1 and the last element copied to dst (when given), or 0 when empty.
int membuf_pop(MemBuf *mb, void *dst);
// Elements pushed past the limit are dropped from the end.
void *membuf_insert(MemBuf *mb, const void *src, int32_t index, int32_t n);
// Number of elements removed (copied to dst when given).
int32_t membuf_remove(MemBuf *mb, void *dst, int32_t index, int32_t n);
void *membuf_set_element(MemBuf *mb, const void *src, int32_t index);
void *membuf_dup_element(MemBuf *mb, int32_t index);
// dst takes src's element size and elements: 0, or negative when dst cannot grow.
int membuf_copy(MemBuf *dst, const MemBuf *src);
MemBuf *membuf_new_copy(const MemBuf *src);
MemBuf *membuf_dup(const MemBuf *src);

// ---- Sorted arrays and sets (compare, else bytes of element_size) ----

void *membuf_find_or_insert(MemBuf *mb, const void *key);
void *membuf_find_or_append(MemBuf *mb, const void *key);
int32_t membuf_bsearch_index(const MemBuf *mb, const void *key);
int32_t membuf_sorted_remove(MemBuf *mb, const void *key);
void membuf_sort(MemBuf *mb);
void membuf_uniq(MemBuf *mb);
int32_t membuf_next_duplicate(MemBuf *mb);

// ---- Sort-buffer settings of the external merge sort ----

typedef MemBuf *(*sort_buffer_provider_fn)();
// Sets the size of the sort's run buffer; answers the previous size.
int64_t sort_set_buffer_size(int64_t bytes);
int64_t sort_buffer_size();
// A provider hands the sort its run buffer instead of the tagged "sort"
// buffer; NULL restores the tagged buffer.
void sort_set_buffer_provider(sort_buffer_provider_fn provider);
sort_buffer_provider_fn sort_buffer_provider();
