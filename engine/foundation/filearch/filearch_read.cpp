#include "engine/foundation/filearch/filearch.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kTopBit = uint64_t(1) << 63;

bool read_header(File *f, FileArchHeader *h) {
    return file_read_full(f, h, int32_t(sizeof *h)) == 0 && h->version == kFileArchVersion;
}

// A name payload of 1 to kFileArchNameMax bytes into out (kFileArchNameMax
// + 1 bytes), always NUL-terminated.
int read_name(File *f, uint64_t length, char *out) {
    if (length == 0 || length > kFileArchNameMax) return -1;
    if (file_read_full(f, out, int32_t(length)) != 0) return -1;
    out[length] = 0;
    return 0;
}

int skip_payload(File *f, uint64_t length) {
    int64_t pos = file_tell(f);
    if (pos < 0 || length > uint64_t(INT64_MAX - pos)) return -1;
    return length == 0 ? 0 : file_skip(f, int64_t(length));
}

bool ends_with(const char *text, const char *suffix) {
    size_t t = strlen(text), s = strlen(suffix);
    return t >= s && memcmp(text + t - s, suffix, s) == 0;
}

// Opens the folder chain rel[0..n) below the folder open at base, making
// missing folders (0755, given to the real user). Links are never followed.
// A new descriptor, or -1.
int open_dirs_at(int base, const char *rel, size_t n) {
    int fd = dup(base);
    char part[NAME_MAX + 1];
    size_t i = 0;
    while (fd >= 0 && i < n) {
        size_t j = i;
        while (j < n && rel[j] != '/') j++;
        size_t len = j - i;
        if (len > NAME_MAX) {
            close(fd);
            return -1;
        }
        memcpy(part, rel + i, len);
        part[len] = 0;
        i = j + 1;
        if (len == 0 || strcmp(part, ".") == 0) continue;
        if (mkdirat(fd, part, 0755) == 0) {
            int made = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made >= 0 && fchown(made, be_real_uid(), be_real_gid()) != 0) {
                // Not root: the folder is the real user's already.
            }
            if (made >= 0) close(made);
        } else if (errno != EEXIST) {
            close(fd);
            return -1;
        }
        int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

struct Extraction {
    File *in = nullptr;
    int dest_fd = -1;
    char dest[kFileArchPathSize] = {};
    size_t dest_len = 0;
    char path[kFileArchPathSize] = {};
    char name[kFileArchNameMax + 1] = {};
    char *buffer = nullptr;
    ~Extraction() {
        file_free(&in);
        if (dest_fd >= 0) close(dest_fd);
        free(buffer);
    }
};

// The member below the destination that path names now (after the
// callback), or null when it left the destination.
const char *member_of(const Extraction &x) {
    if (strncmp(x.path, x.dest, x.dest_len) != 0 || x.path[x.dest_len] != '/') return nullptr;
    const char *rel = x.path + x.dest_len + 1;
    return path_is_contained_name(rel) ? rel : nullptr;
}

// Reads a name record into x.path as "destination/name".
int take_name(Extraction &x, uint64_t length) {
    if (length > kFileArchNameMax || x.dest_len + 1 + length > kFileArchPathSize - 1) return -1;
    if (read_name(x.in, length, x.name) != 0) return -1;
    if (!path_is_contained_name(x.name)) {
        log_printf("FileArch: member name refused: %s", x.name);
        return -1;
    }
    memcpy(x.path, x.dest, x.dest_len);
    x.path[x.dest_len] = '/';
    strcpy(x.path + x.dest_len + 1, x.name);
    return 0;
}

int make_dir(Extraction &x) {
    const char *rel = member_of(x);
    if (!rel) return -1;
    int fd = open_dirs_at(x.dest_fd, rel, strlen(rel));
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int write_all(int fd, const char *p, int32_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        n -= int32_t(w);
    }
    return 0;
}

// A new, unused name beside leaf in dir for the member while it is written;
// the descriptor, or -1.
int open_part_file(int dir, const char *leaf, char *name, size_t size) {
    for (int i = 0; i < 100; i++) {
        snprintf(name, size, ".%.200s.%d.part", leaf, i);
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The member is written under a temporary name and takes its own only when
// whole: a container that ends inside it leaves no cut file passing for
// the member.
int write_member(Extraction &x, uint64_t length) {
    const char *rel = member_of(x);
    if (!rel) return -1;
    const char *slash = strrchr(rel, '/');
    const char *leaf = slash ? slash + 1 : rel;
    int dir = open_dirs_at(x.dest_fd, rel, slash ? size_t(slash - rel) : 0);
    if (dir < 0) return -1;
    // A link planted at the member's name is refused, as it always was.
    struct stat sb;
    char part[256];
    const bool link = leaf[0] && fstatat(dir, leaf, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(sb.st_mode);
    int fd = leaf[0] && !link ? open_part_file(dir, leaf, part, sizeof part) : -1;
    if (fd < 0) {
        log_printf_errno("FileArch: can't create %s", x.path);
        close(dir);
        return -1;
    }
    int result = 0;
    while (length > 0 && result == 0) {
        int32_t want =
            length > uint64_t(kFileArchCopyBuffer) ? kFileArchCopyBuffer : int32_t(length);
        int32_t n = file_read(x.in, x.buffer, want);
        // The container ends inside the member: a damaged file, never a
        // complete member.
        if (n <= 0)
            result = -1;
        else if (write_all(fd, x.buffer, n) != 0)
            result = -1;
        else
            length -= uint64_t(n);
    }
    if (close(fd) != 0) result = -1;
    if (result == 0 && renameat(dir, part, dir, leaf) != 0) {
        log_printf_errno("FileArch: can't create %s", x.path);
        result = -1;
    }
    if (result != 0) unlinkat(dir, part, 0);
    close(dir);
    return result;
}

int callback_result(int32_t r) {
    return int(int16_t(uint16_t(uint32_t(r) & 0xffff)));
}

int run_extraction(Extraction &x, filearch_extract_fn callback, void *user) {
    bool pending = false;
    for (;;) {
        int32_t kind;
        uint64_t length;
        if (filearch_read_record(x.in, &kind, &length) != 0) return -1;
        switch (kind) {
            case FILEARCH_EOF:
                return 0;
            case FILEARCH_DIR: {
                if (take_name(x, length) != 0) return -1;
                int32_t r =
                    callback ? callback(user, x.path, kFileArchPathSize, FILEARCH_DIR, 0) : 0;
                if (r & FILEARCH_ABORT) return callback_result(r);
                if (r & FILEARCH_SKIP_DIR) break;
                if (make_dir(x) != 0) return -1;
                if (r & FILEARCH_STOP) return callback_result(r);
                break;
            }
            case FILEARCH_NAME:
                if (take_name(x, length) != 0) return -1;
                pending = true;
                break;
            case FILEARCH_DATA: {
                if (!pending) return -1;
                int32_t r = callback ? callback(user, x.path, kFileArchPathSize, FILEARCH_DATA,
                                                int64_t(length))
                                     : 0;
                if (r & FILEARCH_ABORT) return callback_result(r);
                if (r & FILEARCH_SKIP_DATA) {
                    if (skip_payload(x.in, length) != 0) return -1;
                    break;
                }
                if (write_member(x, length) != 0) return -1;
                if (r & FILEARCH_STOP) return callback_result(r);
                break;
            }
            default:
                return -1;
        }
    }
}

int32_t match_named(void *user, char *path, int32_t, int32_t, int64_t) {
    return ends_with(path, static_cast<const char *>(user))
               ? FILEARCH_STOP | 1
               : FILEARCH_SKIP_DATA | FILEARCH_SKIP_DIR;
}

}  // namespace

File *filearch_open(const char *container, uint8_t *reserved) {
    if (!container) return nullptr;
    FileArchHeader h;
    for (uint32_t type : {uint32_t(FILE_TYPE_STDIO), uint32_t(FILE_TYPE_GZIP)}) {
        File *f = file_open(container, "r", type);
        if (!f) continue;
        if (read_header(f, &h)) {
            if (reserved) *reserved = h.reserved[0];
            return f;
        }
        file_free(&f);
    }
    return nullptr;
}

int filearch_read_kind(const char *container, char *out) {
    if (!container || !out) return -1;
    FileArchHeader h;
    for (uint32_t type : {uint32_t(FILE_TYPE_STDIO), uint32_t(FILE_TYPE_GZIP)}) {
        File *f = file_open(container, "r", type);
        if (!f) continue;
        bool ok = read_header(f, &h);
        file_free(&f);
        if (ok) {
            memcpy(out, h.kind, 8);
            out[8] = 0;
            return 0;
        }
    }
    return -1;
}

int filearch_read_record(File *f, int32_t *kind, uint64_t *length) {
    FileArchRecord r;
    if (file_read_full(f, &r, int32_t(sizeof r)) != 0) return -1;
    if (memcmp(r.blk, "Blk", 3) != 0 || r.zero != 0) return -1;
    uint64_t n = 0;
    for (int i = 0; i < 8; i++) n = n << 8 | r.length_be[i];
    if (n & kTopBit) return -1;
    int32_t k;
    if (memcmp(r.tag, "dnam", 4) == 0)
        k = FILEARCH_DIR;
    else if (memcmp(r.tag, "fnam", 4) == 0)
        k = FILEARCH_NAME;
    else if (memcmp(r.tag, "fdat", 4) == 0)
        k = FILEARCH_DATA;
    else if (memcmp(r.tag, "eof ", 4) == 0)
        k = FILEARCH_EOF;
    else
        return -1;
    if (kind) *kind = k;
    if (length) *length = n;
    return 0;
}

int filearch_extract(const char *container, const char *destination, filearch_extract_fn callback,
                     void *user) {
    // Without a destination the names would be rooted at "/".
    if (!destination || !destination[0]) {
        log_printf("FileArch: no destination for %s", container ? container : "(null)");
        return -1;
    }
    Extraction x;
    x.in = filearch_open(container, nullptr);
    if (!x.in) return -1;
    x.buffer = static_cast<char *>(malloc(kFileArchCopyBuffer));
    char real[PATH_MAX];
    if (!x.buffer || !realpath(destination, real) || strlen(real) >= sizeof x.dest) return -1;
    strcpy(x.dest, real);
    x.dest_len = strlen(real);
    // "/" as the destination: members go directly below it.
    if (x.dest_len == 1) x.dest_len = 0;
    x.dest_fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (x.dest_fd < 0) return -1;
    return run_extraction(x, callback, user);
}

int filearch_extract_all(const char *container, const char *destination) {
    return filearch_extract(container, destination, nullptr, nullptr);
}

int filearch_extract_named(const char *container, const char *destination, const char *name) {
    if (!name) return -1;
    return filearch_extract(container, destination, match_named, const_cast<char *>(name));
}

MemBuf *filearch_extract_member(const char *container, const char *name, MemBuf *mb) {
    File *in = filearch_open(container, nullptr);
    if (!in && !mb) return nullptr;
    if (!mb) mb = membuf_new();
    mb->element_size = 1;
    mb->count = 0;
    if (!in || !name) {
        file_free(&in);
        return mb;
    }
    char member[kFileArchNameMax + 1];
    bool named = false;
    for (;;) {
        int32_t kind;
        uint64_t length;
        if (filearch_read_record(in, &kind, &length) != 0 || kind == FILEARCH_EOF) break;
        if (kind == FILEARCH_NAME) {
            if (read_name(in, length, member) != 0) break;
            named = true;
            continue;
        }
        if (kind == FILEARCH_DATA && named && ends_with(member, name)) {
            if (length > 0 && length <= kFileArchMemberMax &&
                membuf_reserve(mb, int64_t(length)) == 0 &&
                file_read_full(in, mb->data, int32_t(length)) == 0)
                mb->count = int32_t(length);
            break;
        }
        if (skip_payload(in, length) != 0) break;
    }
    file_free(&in);
    return mb;
}
