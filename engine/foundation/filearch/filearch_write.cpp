/*
 * Packs files, folders and memory buffers into one container: a header, then tagged records that
 * carry their length, closed by an end record. The filearch_add_ functions that take a path
 * resolve it first and hand it to the filearch_put_ functions, which write records through the
 * writer's File. Member names are stored relative to the writer's resolved base folder. A
 * container is built in the order filearch_new, filearch_write_header, the adds, filearch_finish
 * and filearch_free. A failed add can leave a begun member in the container, since nothing here
 * rewinds it.
 */
#include "engine/foundation/filearch/filearch.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The length goes out highest byte first, whatever the machine's byte order: 300 ends in the bytes
// 1 and 44. The tag is copied as four bytes without a NUL, so it must have exactly four
// characters.
int put_record(FileArchWriter *w, const char tag[4], uint64_t length) {
    FileArchRecord r{};
    memcpy(r.blk, "Blk", 3);
    memcpy(r.tag, tag, 4);
    for (int i = 0; i < 8; i++) r.length_be[i] = uint8_t(length >> (56 - 8 * i));
    return file_write_full(w->file, &r, int32_t(sizeof r)) == 0 ? 0 : -1;
}

// A name record with the name's NUL.
int put_name(FileArchWriter *w, const char tag[4], const char *name) {
    size_t n = strlen(name) + 1;
    if (n > INT32_MAX || put_record(w, tag, n) != 0) return -1;
    return file_write_full(w->file, name, int32_t(n)) == 0 ? 0 : -1;
}

// A length of zero writes the record alone, and data may then be null. Longer data goes out in
// pieces that fit an int32_t: 3 GiB becomes one piece of 2147483647 bytes and one of 1073741825.
int put_data(FileArchWriter *w, const void *data, int64_t length) {
    if (put_record(w, "fdat", uint64_t(length)) != 0) return -1;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        int32_t piece = length > INT32_MAX ? INT32_MAX : int32_t(length);
        if (file_write_full(w->file, p, piece) != 0) return -1;
        p += piece;
        length -= piece;
    }
    return 0;
}

// "base/name" into buf: false when it does not fit.
bool in_base(const FileArchWriter *w, const char *name, char *buf, size_t size) {
    // snprintf returns the length it wanted to write, so a result of size or more means the path
    // was cut, and a cut path could name another file.
    int n = snprintf(buf, size, "%s/%s", w->base_dir, name ? name : "");
    return n >= 0 && size_t(n) < size;
}

// The path with its folder resolved and its last component kept as it is,
// so that a link there stays a link. False when it does not resolve or fit.
bool resolve_folder_of(const char *path, char *out, size_t size) {
    // Trailing slashes go first, so that "a/b/" splits into the folder "a" and the name "b" and
    // not into "a/b" and an empty name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The path "/" ends up with an empty name, while "." and ".." would put an unresolved step
    // back behind the resolved folder.
    if (name.empty() || name == "." || name == "..") return false;
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real)) return false;
    // The root already ends in a slash, so it is written as an empty prefix to get "/name" and not
    // "//name".
    const int n = snprintf(out, size, "%s/%s", strcmp(real, "/") == 0 ? "" : real, name.c_str());
    return n >= 0 && size_t(n) < size;
}

}  // namespace

const char *filearch_member_name(const char *base_dir, const char *path) {
    size_t n = base_dir ? strlen(base_dir) : 0;
    // The slash test keeps a sibling with the same beginning apart: with base "/srv/a", "/srv/a/x"
    // becomes "x", but "/srv/ab/x" becomes "srv/ab/x". A path outside the base keeps its folders
    // and loses its leading slashes, so no member name is absolute.
    if (n > 0 && strncmp(path, base_dir, n) == 0 && path[n] == '/') return path + n + 1;
    while (*path == '/') path++;
    return path;
}

FileArchWriter *filearch_new(const char *container, const char *base_dir) {
    if (!container) return nullptr;
    char resolved[PATH_MAX];
    const char *base = base_dir && base_dir[0] && strcmp(base_dir, ".") != 0 ? base_dir : ".";
    // The base must be resolved because filearch_member_name compares it as text with paths that
    // realpath has resolved too.
    if (!realpath(base, resolved)) {
        log_printf_errno("filearch_new: can't resolve %s", base);
        return nullptr;
    }
    auto *w = static_cast<FileArchWriter *>(calloc(1, sizeof(FileArchWriter)));
    if (!w) return nullptr;
    w->base_dir = strdup(resolved);
    w->file = file_new(container);
    if (!w->base_dir || !w->file) {
        // The writer comes zeroed from calloc, so a member that could not be made is null here and
        // one call releases the rest.
        filearch_free(&w);
        return nullptr;
    }
    return w;
}

int filearch_write_header(FileArchWriter *w, uint32_t io_type, const char *kind) {
    if (!w || !w->file) return -1;
    file_close(w->file);
    // The container starts again at its first byte: a reopen would return
    // to where the last pass ended and leave a hole of zeros before it.
    w->file->position = 0;
    if (file_reopen(w->file, "w", io_type) != 0) return -1;
    return filearch_put_header(w, kind);
}

int filearch_put_header(FileArchWriter *w, const char *kind) {
    if (!w || !w->file) return -1;
    FileArchHeader h{};
    memcpy(h.magic, "FileArch", 8);
    h.version = kFileArchVersion;
    h.gzip = w->file->type == FILE_TYPE_GZIP ? 1 : 0;
    // The header starts as zeros and the copy stops one byte short, so a long kind is cut and
    // still ends in a NUL.
    if (kind) strncpy(h.kind, kind, sizeof h.kind - 1);
    return file_write_full(w->file, &h, int32_t(sizeof h)) == 0 ? 0 : -1;
}

// Null or empty data still gives a member, with a data record of length zero. An element size of
// zero or less counts as one byte: 3 elements of 8 bytes make 24, of size 0 they make 3.
int filearch_add_data(FileArchWriter *w, const char *name, const MemBuf *data) {
    if (!w || !name) return -1;
    int64_t length = 0;
    if (data && data->count > 0)
        length = int64_t(data->count) * (data->element_size > 0 ? data->element_size : 1);
    if (put_name(w, "fnam", name) != 0) return -1;
    return put_data(w, length ? data->data : nullptr, length);
}

int filearch_add_file(FileArchWriter *w, const char *path) {
    char real[PATH_MAX];
    if (!w || !path || !resolve_folder_of(path, real, sizeof real)) return -1;
    // As inside a folder: a link is not followed (put_file opens with
    // O_NOFOLLOW and checks the descriptor).
    struct stat sb;
    if (lstat(real, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        if (S_ISLNK(sb.st_mode)) log_printf("filearch: link %s not packed\n", real);
        return -1;
    }
    return filearch_put_file(w, real);
}

int filearch_add_file_in_base(FileArchWriter *w, const char *name) {
    char path[kFileArchPathSize];
    if (!w || !in_base(w, name, path, sizeof path)) return -1;
    return filearch_add_file(w, path);
}

// realpath follows a link given as the folder itself, unlike the links met inside it. The folder's
// own record goes before its contents.
int filearch_add_dir(FileArchWriter *w, const char *path, int recursive) {
    char real[PATH_MAX];
    if (!w || !path || !realpath(path, real)) return -1;
    if (filearch_put_dir(w, real) != 0) return -1;
    return recursive ? filearch_put_dir_contents(w, real) : 0;
}

int filearch_add_dir_in_base(FileArchWriter *w, const char *name, int recursive) {
    char path[kFileArchPathSize];
    if (!w || !in_base(w, name, path, sizeof path)) return -1;
    return filearch_add_dir(w, path, recursive);
}

// lstat does not follow a link, so a path that is itself a link is refused here, even when it
// leads to a folder that filearch_add_dir would take.
int filearch_add_path(FileArchWriter *w, const char *path, int recursive) {
    struct stat sb;
    if (!w || !path || lstat(path, &sb) != 0) return -1;
    if (S_ISREG(sb.st_mode)) return filearch_add_file(w, path);
    if (S_ISDIR(sb.st_mode)) return filearch_add_dir(w, path, recursive);
    return -1;
}

int filearch_add_path_in_base(FileArchWriter *w, const char *name, int recursive) {
    char path[kFileArchPathSize];
    if (!w || !in_base(w, name, path, sizeof path)) return -1;
    return filearch_add_path(w, path, recursive);
}

int filearch_put_file(FileArchWriter *w, const char *real_path) {
    struct stat sb;
    if (!w || !real_path || lstat(real_path, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
    const int64_t size = int64_t(sb.st_size);
    // A counting pass adds up the sizes without opening the files, which gives a total to measure
    // progress against.
    if (w->count_only) {
        w->total += uint64_t(size);
        return 0;
    }
    // Never through a link: a file swapped for one after the folder walk saw
    // it would pack the link's target (as root, any file of the machine).
    int fd = open(real_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat fsb;
    // Device and inode must match the earlier lstat, so that the size recorded below belongs to
    // the file actually opened.
    if (fstat(fd, &fsb) != 0 || !S_ISREG(fsb.st_mode) || fsb.st_dev != sb.st_dev ||
        fsb.st_ino != sb.st_ino) {
        close(fd);
        return -1;
    }
    // From here on the File owns the descriptor, and file_free is the one release; only a failed
    // wrap closes fd by hand.
    File *in = file_from_fd(fd);
    if (!in) {
        close(fd);
        return -1;
    }
    int result = -1;
    if (put_name(w, "fnam", filearch_member_name(w->base_dir, real_path)) == 0 &&
        put_record(w, "fdat", uint64_t(size)) == 0) {
        // The record already promises size bytes, so a file that has grown since is packed only up
        // to that length.
        int64_t left = size;
        while (left > 0) {
            int32_t want = left > kFileArchCopyBuffer ? kFileArchCopyBuffer : int32_t(left);
            int32_t n = file_read(in, w->copy_buffer, want);
            // A file that shrank since its status would leave the member
            // short of its recorded length.
            if (n <= 0) break;
            if (file_write_full(w->file, w->copy_buffer, n) != 0) break;
            if (w->progress) *w->progress += uint64_t(n);
            left -= n;
        }
        if (left == 0) result = 0;
    }
    file_free(&in);
    return result;
}

int filearch_put_dir(FileArchWriter *w, const char *real_path) {
    struct stat sb;
    if (!w || !real_path || stat(real_path, &sb) != 0) return -1;
    return put_name(w, "dnam", filearch_member_name(w->base_dir, real_path));
}

// Walks depth first in the order readdir gives and stops at the first failure. Each level keeps
// its folder open and a path buffer on the stack while it recurses. Sockets, devices and FIFOs are
// passed over without an error.
int filearch_put_dir_contents(FileArchWriter *w, const char *dir) {
    if (!w || !dir) return -1;
    DIR *d = opendir(dir);
    if (!d) return -1;
    int result = 0;
    while (result == 0) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero before the call.
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            if (errno != 0) result = -1;
            break;
        }
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        char path[kFileArchPathSize];
        int len = snprintf(path, sizeof path, "%s/%s", dir, n);
        struct stat sb;
        if (len < 0 || size_t(len) >= sizeof path) {
            result = -1;
        } else if (lstat(path, &sb) != 0) {
            continue;  // gone since the listing
        } else if (S_ISLNK(sb.st_mode)) {
            // Links inside a packed folder are not followed: the folder may be
            // writable by a user who could point one at any file.
            log_printf("filearch: link %s not packed\n", path);
        } else if (S_ISREG(sb.st_mode)) {
            result = filearch_put_file(w, path);
        } else if (S_ISDIR(sb.st_mode)) {
            result = filearch_put_dir(w, path);
            if (result == 0) result = filearch_put_dir_contents(w, path);
        }
    }
    closedir(d);
    return result;
}

int filearch_put_eof(FileArchWriter *w) {
    if (!w || !w->file) return -1;
    return put_record(w, "eof ", 0);
}

// Each step runs even when an earlier one failed, so the file is closed in any case and a write
// error that shows up late still reaches the result. The writer itself stays until filearch_free.
int filearch_finish(FileArchWriter *w) {
    if (!w || !w->file) return -1;
    int result = filearch_put_eof(w);
    if (file_flush(w->file) != 0) result = -1;
    if (file_close_status(w->file) != 0) result = -1;
    return result;
}

void filearch_free(FileArchWriter **w) {
    if (!w || !*w) return;
    FileArchWriter *p = *w;
    *w = nullptr;
    file_free(&p->file);
    free(p->base_dir);
    free(p);
}
