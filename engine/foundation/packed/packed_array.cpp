#include "engine/foundation/packed/packed_array.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdlib>
#include <cstring>

namespace {

bool valid_width(int32_t bits) {
    switch (bits) {
        case 2:
        case 8:
        case 12:
        case 16:
        case 32:
            return true;
        default:
            return bits > 32 && bits % 8 == 0;
    }
}

// The byte offset of an entry that starts index * num / den bytes after
// the base, or -1 when it lies beyond what a file offset can hold.
int64_t entry_offset(const PackedArray *a, int64_t index, int64_t num, int64_t den) {
    if (index < 0 || index / den > (INT64_MAX - a->base) / num) return -1;
    int64_t bytes = index / den * num + index % den * num / den;
    return bytes > INT64_MAX - a->base ? -1 : a->base + bytes;
}

// Bytes that hold count entries (a partial last byte counts whole).
int64_t table_bytes(int64_t count, int32_t bits) {
    if (count < 0 || count > (INT64_MAX - 7) / bits) return -1;
    return (count * bits + 7) / 8;
}

int read_at(PackedArray *a, int64_t offset, uint8_t *b, int32_t n) {
    if (offset < 0) return -1;
    return file_read_full_at(a->file, b, n, offset);
}

int write_at(PackedArray *a, int64_t offset, const uint8_t *b, int32_t n) {
    if (offset < 0) return -1;
    int32_t w = file_write_at(a->file, b, n, offset);
    if (w < 0) return w;
    return w == n ? 0 : FILE_ERR_SHORT_WRITE;
}

int flush_cache(PackedArray *a) {
    if (!a->dirty || a->cache_offset < 0) return 0;
    // Only the bytes that exist or were set: the file never grows past them.
    int r = write_at(a, a->cache_offset, a->cache, a->cache_bytes);
    if (r == 0) a->dirty = 0;
    return r;
}

// The cached byte at offset o, loading the 16-byte window that starts there.
int cached_byte(PackedArray *a, int64_t o, uint8_t **byte) {
    if (o < 0) return -1;
    if (a->cache_offset < 0 || o < a->cache_offset || o >= a->cache_offset + kParrayCacheBytes) {
        int r = flush_cache(a);
        if (r != 0) return r;
        a->cache_offset = -1;
        int sk = file_seek(a->file, o, 0);
        if (sk < 0) return sk;
        int32_t n = file_read(a->file, a->cache, kParrayCacheBytes);
        if (n < 0) return n;
        // Bytes past the end of the file read as zero entries.
        memset(a->cache + n, 0, size_t(kParrayCacheBytes - n));
        a->cache_offset = o;
        a->cache_bytes = n;
    }
    *byte = a->cache + (o - a->cache_offset);
    return 0;
}

int64_t get2(PackedArray *a, int64_t index) {
    uint8_t *b;
    int r = cached_byte(a, entry_offset(a, index, 1, 4), &b);
    if (r != 0) return r;
    return (*b >> (2 * (index % 4))) & 3;
}

int set2(PackedArray *a, int64_t index, uint64_t value) {
    uint8_t *b;
    int r = cached_byte(a, entry_offset(a, index, 1, 4), &b);
    if (r != 0) return r;
    const int shift = int(2 * (index % 4));
    *b = uint8_t((*b & ~(3 << shift)) | (value & 3) << shift);
    a->dirty = 1;
    const int32_t used = int32_t(b - a->cache) + 1;
    if (used > a->cache_bytes) a->cache_bytes = used;
    return 0;
}

int64_t get8(PackedArray *a, int64_t index) {
    uint8_t b;
    int r = read_at(a, entry_offset(a, index, 1, 1), &b, 1);
    return r != 0 ? r : b;
}

int set8(PackedArray *a, int64_t index, uint64_t value) {
    uint8_t b = uint8_t(value);
    return write_at(a, entry_offset(a, index, 1, 1), &b, 1);
}

int64_t get12(PackedArray *a, int64_t index) {
    uint8_t b[2];
    int r = read_at(a, entry_offset(a, index, 3, 2), b, 2);
    if (r != 0) return r;
    const bool odd = index & 1;
    if (a->big_endian) return odd ? (b[0] & 0x0F) << 8 | b[1] : b[0] << 4 | b[1] >> 4;
    return odd ? b[0] >> 4 | b[1] << 4 : b[0] | (b[1] & 0x0F) << 8;
}

// The neighbour's four bits in the shared byte stay as they are.
int set12(PackedArray *a, int64_t index, uint64_t value) {
    const int64_t o = entry_offset(a, index, 3, 2);
    uint8_t b[2];
    int r = read_at(a, o, b, 2);
    if (r != 0) return r;
    const uint32_t v = uint32_t(value & 0xFFF);
    const bool odd = index & 1;
    if (a->big_endian) {
        if (odd) {
            b[0] = uint8_t((b[0] & 0xF0) | v >> 8);
            b[1] = uint8_t(v);
        } else {
            b[0] = uint8_t(v >> 4);
            b[1] = uint8_t((b[1] & 0x0F) | (v & 0x0F) << 4);
        }
    } else if (odd) {
        b[0] = uint8_t((b[0] & 0x0F) | (v & 0x0F) << 4);
        b[1] = uint8_t(v >> 4);
    } else {
        b[0] = uint8_t(v);
        b[1] = uint8_t((b[1] & 0xF0) | v >> 8);
    }
    return write_at(a, o, b, 2);
}

template <int N>
int64_t get_wide(PackedArray *a, int64_t index) {
    uint8_t b[N];
    int r = read_at(a, entry_offset(a, index, N, 1), b, N);
    if (r != 0) return r;
    uint64_t v = 0;
    for (int i = 0; i < N; i++) v |= uint64_t(b[a->big_endian ? N - 1 - i : i]) << (8 * i);
    return int64_t(v);
}

template <int N>
int set_wide(PackedArray *a, int64_t index, uint64_t value) {
    uint8_t b[N];
    for (int i = 0; i < N; i++) b[a->big_endian ? N - 1 - i : i] = uint8_t(value >> (8 * i));
    return write_at(a, entry_offset(a, index, N, 1), b, N);
}

bool index_ok(const PackedArray *a, int64_t index) {
    return index >= 0 && (a->count == 0 || index < a->count);
}

// Ranged transfers: byte offset and length, or false.
bool range(const PackedArray *a, int64_t first, int64_t n, int64_t *offset, int32_t *bytes) {
    if (a->bits < 8 || a->bits % 8 != 0 || !index_ok(a, first) || n < 0) return false;
    const int64_t size = a->bits / 8;
    if (n > INT32_MAX / size) return false;
    *offset = entry_offset(a, first, size, 1);
    *bytes = int32_t(n * size);
    return *offset >= 0;
}

int64_t range_result(const PackedArray *a, int32_t done, int32_t *partial) {
    if (done < 0) return done;
    const int32_t size = a->bits / 8;
    if (partial) *partial = done % size;
    return done / size;
}

// One read (into in) or one write (from out) of n whole entries.
int64_t transfer_range(PackedArray *a, int64_t first, void *in, const void *out, int64_t n,
                       int32_t *partial) {
    if (!a || (!in && !out)) return -1;
    if (first == -1) {
        a->next_index = 0;
        return 0;
    }
    int64_t offset;
    int32_t bytes;
    if (!range(a, first, n, &offset, &bytes)) return -1;
    int32_t done =
        in ? file_read_at(a->file, in, bytes, offset) : file_write_at(a->file, out, bytes, offset);
    return range_result(a, done, partial);
}

}  // namespace

PackedArray *parray_new_on_file_in_dir(TempFiles *dir, File *f, int64_t base, int32_t bits,
                                       int64_t count) {
    if (!f || !valid_width(bits) || base < 0 || count < 0) return nullptr;
    auto *a = static_cast<PackedArray *>(calloc(1, sizeof(PackedArray)));
    if (!a) return nullptr;
    a->file = f;
    a->bits = bits;
    a->dir = dir;
    a->base = base;
    a->count = count;
    a->cache_offset = -1;
    a->mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    switch (bits) {
        case 2:
            a->get = get2;
            a->set = set2;
            break;
        case 8:
            a->get = get8;
            a->set = set8;
            break;
        case 12:
            a->get = get12;
            a->set = set12;
            break;
        case 16:
            a->get = get_wide<2>;
            a->set = set_wide<2>;
            break;
        case 32:
            a->get = get_wide<4>;
            a->set = set_wide<4>;
            break;
        default:
            break;
    }
    return a;
}

PackedArray *parray_new_on_file(File *f, int64_t base, int32_t bits, int64_t count) {
    return parray_new_on_file_in_dir(nullptr, f, base, bits, count);
}

PackedArray *parray_open(const char *path, const char *mode, uint32_t io_type, int64_t base,
                         int32_t bits, int64_t count) {
    File *f = file_open(path, mode, io_type);
    if (!f) return nullptr;
    if (count == 0 && valid_width(bits)) {
        int64_t size = file_size(f);
        if (size > base && base >= 0)
            count = (size - base) / bits * 8 + (size - base) % bits * 8 / bits;
    }
    PackedArray *a = parray_new_on_file(f, base, bits, count);
    if (!a) {
        file_free(&f);
        return nullptr;
    }
    a->owns_file = 1;
    return a;
}

PackedArray *parray_open_in_dir(TempFiles *dir, const char *name, const char *mode,
                                uint32_t io_type, int64_t base, int32_t bits, int64_t count) {
    char path[1024];
    if (!name || strchr(name, '/') || tf_path_into(dir, name, path, sizeof path) != 0)
        return nullptr;
    PackedArray *a = parray_open(path, mode, io_type, base, bits, count);
    if (a) a->dir = dir;
    return a;
}

PackedArray *parray_open_in_workspace(const char *name, const char *mode, uint32_t io_type,
                                      int64_t base, int32_t bits, int64_t count) {
    return parray_open_in_dir(tf_workspace(), name, mode, io_type, base, bits, count);
}

PackedArray *parray_new_in_dir(TempFiles *dir, const char *name, int32_t bits, int64_t count) {
    if (!dir) dir = tf_workspace();
    char path[1024];
    const int64_t bytes = table_bytes(count, bits);
    if (!valid_width(bits) || bytes < 0 || !name || tf_path_into(dir, name, path, sizeof path) != 0)
        return nullptr;
    File *f = file_open(path, "w+", FILE_TYPE_STDIO | FILE_OPT_NOCACHE);
    if (!f) return nullptr;
    PackedArray *a = parray_new_on_file_in_dir(dir, f, 0, bits, count);
    if (!a) {
        file_free(&f);
        return nullptr;
    }
    a->owns_file = 1;
    if (file_write_zeros(f, bytes) != 0 || file_flush(f) != 0) {
        log_printf("parray_new_in_dir: can't fill %s", path);
        parray_delete(&a);
        return nullptr;
    }
    return a;
}

PackedArray *parray_new_in_workspace(const char *name, int32_t bits, int64_t count) {
    return parray_new_in_dir(nullptr, name, bits, count);
}

void parray_set_big_endian(PackedArray *a, int flag) {
    if (a) a->big_endian = flag ? 1 : 0;
}

int64_t parray_get(PackedArray *a, int64_t index) {
    if (!a) return -1;
    if (index == -1) {
        a->next_index = 0;
        return 0;
    }
    if (!index_ok(a, index) || a->bits > 63) return -1;
    return a->get ? a->get(a, index) : 0;
}

int parray_set(PackedArray *a, int64_t index, uint64_t value) {
    if (!a || !index_ok(a, index) || a->bits > 63) return -1;
    return a->set ? a->set(a, index, value & a->mask) : -1;
}

int64_t parray_get_next(PackedArray *a) {
    if (!a || a->next_index > uint64_t(INT64_MAX)) return -1;
    int64_t v = parray_get(a, int64_t(a->next_index));
    if (v >= 0) a->next_index++;
    return v;
}

int64_t parray_read_range(PackedArray *a, int64_t first, void *buf, int64_t n, int32_t *partial) {
    return transfer_range(a, first, buf, nullptr, n, partial);
}

int64_t parray_write_range(PackedArray *a, int64_t first, const void *buf, int64_t n,
                           int32_t *partial) {
    return transfer_range(a, first, nullptr, buf, n, partial);
}

int parray_fill_zero(PackedArray *a) {
    if (!a) return -1;
    const int64_t bytes = table_bytes(a->count, a->bits);
    return bytes < 0 ? -1 : file_write_zeros(a->file, bytes);
}

void parray_free(PackedArray **a) {
    if (!a || !*a) return;
    PackedArray *p = *a;
    *a = nullptr;
    if (flush_cache(p) != 0) log_printf("parray_free: can't write back %s", file_get_path(p->file));
    if (p->owns_file)
        file_free(&p->file);
    else
        file_flush(p->file);
    free(p);
}

int parray_delete(PackedArray **a) {
    if (!a || !*a || !(*a)->owns_file) return 0;
    file_unlink((*a)->file);
    (*a)->dirty = 0;
    parray_free(a);
    return 0;
}
