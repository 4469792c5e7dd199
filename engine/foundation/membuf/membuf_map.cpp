// MemBufs whose data is a shared mapping of a File: the file grows with the
// buffer and is cut back to the used part when the mapping is released.
#include "engine/foundation/membuf/membuf_io.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf_internal.h"

#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int64_t page_size() {
    static const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? size : 4096;
}

bool file_writable(const File *f) {
    return (f->open_flags & O_ACCMODE) != O_RDONLY;
}

// The whole file is lengthened with zeros before the mapping covers the new
// range: a page of the mapping beyond the end of the file would fault, and
// bytes stored past the end in its last page would not be kept.
int extend_mapped(MemBuf *mb, int32_t new_capacity) {
    const int64_t old_capacity = mb->capacity;
    if (old_capacity < 0 || new_capacity < 0) {
        log_printf("_extend_mapped botched assumption");
        return -1;
    }
    if (new_capacity <= old_capacity && mb->data) return 0;
    File *f = mb->file;
    if (!f || !file_writable(f)) return -1;
    if (file_seek_to(f, old_capacity) != 0 || file_write_zeros(f, new_capacity - old_capacity) != 0 ||
        file_flush(f) != 0) {
        add_error_errno(537);
        file_truncate(f, old_capacity);
        return -1;
    }
    void *p = mb->data ? mremap(mb->data, size_t(old_capacity), size_t(new_capacity), MREMAP_MAYMOVE)
                       : mmap(nullptr, size_t(new_capacity), PROT_READ | PROT_WRITE, MAP_SHARED,
                              file_fileno(f), 0);
    if (p == MAP_FAILED) {
        // The old mapping is still whole: the buffer keeps it.
        add_error_errno(537);
        file_truncate(f, old_capacity);
        return -1;
    }
    mb->data = static_cast<char *>(p);
    mb->capacity = new_capacity;
    return 0;
}

void release_mapped(MemBuf *mb) {
    if (mb->data && mb->capacity > 0) munmap(mb->data, size_t(mb->capacity));
    File *f = mb->file;
    if (f && file_writable(f)) file_truncate(f, membuf_used_bytes(mb));
    if (mb->flags & MEMBUF_OWNS_FILE) {
        file_free(&f);
        mb->flags &= ~uint32_t(MEMBUF_OWNS_FILE);
    }
    mb->file = nullptr;
}

}  // namespace

int membuf_map_file(MemBuf *mb, File *f) {
    if (!mb || !f || !file_is_open(f)) return -1;
    static const bool hooked = [] {
        membuf_mapped_extend_hook = extend_mapped;
        membuf_mapped_release_hook = release_mapped;
        return true;
    }();
    (void)hooked;
    membuf_free_data(mb);
    const int64_t length = file_size(f);
    const int fd = file_fileno(f);
    if (length < 0 || length > INT32_MAX || fd < 0) return -1;
    void *p = nullptr;
    // An empty file has nothing to map yet; the first growth maps it.
    if (length > 0) {
        const int prot = PROT_READ | (file_writable(f) ? PROT_WRITE : 0);
        p = mmap(nullptr, size_t(length), prot, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            log_printf_errno("Can't map %lld bytes of %s", (long long)length,
                             file_get_path(f) ? file_get_path(f) : "(null)");
            return -1;
        }
    }
    mb->data = static_cast<char *>(p);
    mb->capacity = int32_t(length);
    mb->count = int32_t(length / membuf_esize(mb));
    mb->file = f;
    mb->flags |= MEMBUF_MAPPED;
    const int64_t page = page_size();
    int64_t quantum = mb->quantum > 0 ? mb->quantum : MEMBUF_DEFAULT_QUANTUM;
    quantum = (quantum + page - 1) / page * page;
    mb->quantum = int32_t(quantum);
    return 0;
}

int membuf_map_path(MemBuf *mb, const char *path, const char *mode) {
    if (!mb || !path || !mode) return -1;
    File *f = file_open(path, mode, FILE_TYPE_FD);
    if (!f) return -1;
    if (membuf_map_file(mb, f) != 0) {
        file_free(&f);
        return -1;
    }
    mb->flags |= MEMBUF_OWNS_FILE;
    return 0;
}

MemBuf *membuf_new_map_path(const char *path, const char *mode) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    if (membuf_map_path(mb, path, mode) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}

void membuf_unmap(MemBuf *mb) {
    if (mb && (mb->flags & MEMBUF_MAPPED)) membuf_free_data(mb);
}
