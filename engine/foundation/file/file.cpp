/*
 * Gives the engine a single File handle over four ways of storing bytes: a raw descriptor, a stdio
 * stream, a block window and a gzip stream. Opening turns a mode string into open flags and a
 * stream mode, then builds the handle for the chosen type; transfers, seeks and size queries
 * switch on that type and keep a logical position in the File. A path can also carry a table of
 * operations (vf), and where the table has an entry for a call, that entry usually runs in place
 * of the built-in code. Closing keeps the record, with its path, mode and position, so that it can
 * be reopened; freeing closes whatever is still open and then destroys the record. A separate
 * process-wide flag remembers that a write has failed.
 */
#include "engine/foundation/file/file.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file_internal.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/fsutil/syscalls.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/device.h"
#include "engine/foundation/watchdog/sre.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// One flag for the whole process, so it tells that some write failed but not on which File. It
// stays set until file_clear_write_failed runs.
std::atomic<uint8_t> write_failed{0};

// Must fit in the int32_t length that file_write takes. Being a multiple of 2^28, it also keeps
// the pieces of a large write aligned to any smaller power-of-two block size.
constexpr int32_t kLargePiece = 0x70000000;
constexpr int32_t kZeroPiece = 32768;

// FILE_OPT_NOCACHE is a flag added to the type, so it is masked off before the comparison. Any
// other extra bit makes the type invalid, which lets the callers narrow the masked value to
// uint8_t without losing anything.
bool valid_type(uint32_t type) {
    switch (type & ~FILE_OPT_NOCACHE) {
        case FILE_TYPE_FD:
        case FILE_TYPE_STDIO:
        case FILE_TYPE_BLOCK:
        case FILE_TYPE_GZIP:
            return true;
        default:
            return false;
    }
}

// Accepts the plus in both usual places, "r+b" and "rb+". The test on mode[0] keeps an empty
// string from being read past its terminator.
bool has_plus(const char *mode) {
    return mode[0] && (mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+'));
}

uint32_t flags_from_mode(const char *mode) {
    // -1 means that the mode has no plus, and each case then picks its own one-way access. For
    // example "w+" gives O_RDWR | O_CREAT | O_TRUNC, while "w" gives O_WRONLY with the same two
    // extras.
    const int access = has_plus(mode) ? O_RDWR : -1;
    switch (mode[0]) {
        case 'w':
            return uint32_t((access < 0 ? O_WRONLY : access) | O_CREAT | O_TRUNC);
        case 'a':
            return uint32_t((access < 0 ? O_WRONLY : access) | O_CREAT | O_APPEND);
        // The capital letters are this module's own: 'R' reads but creates a missing file, and 'W'
        // writes to an existing file without creating or truncating it.
        case 'R':
            return uint32_t((access < 0 ? O_RDONLY : access) | O_CREAT);
        case 'W':
            return uint32_t(access < 0 ? O_WRONLY : access);
        // An unknown letter or an empty mode falls back to reading, so a bad mode string cannot
        // truncate a file here.
        default:
            return uint32_t(access < 0 ? O_RDONLY : access);
    }
}

// Produces a mode that the C library and zlib understand, as neither knows 'R' or 'W': "R+"
// becomes "r+". At most three characters are copied, so out needs room for four bytes.
void make_stream_mode(const char *mode, char *out) {
    size_t n = strnlen(mode, 3);
    memcpy(out, mode, n);
    out[n] = 0;
    if (out[0] == 'R') out[0] = 'r';
    if (out[0] == 'W') out[0] = 'w';
}

bool is_write_only(const File *f) {
    return (f->open_flags & O_ACCMODE) == O_WRONLY;
}

// Only a file inside the workspace may be replaced when it cannot be
// written: elsewhere a protected file is the user's, and stays.
bool inside_workspace(const char *path) {
    char ws[PATH_MAX], dir[PATH_MAX];
    std::string root = std::string(be_workspace_location()) + "/" + be_workspace_name();
    // Both sides are resolved with realpath, so symbolic links and ".." cannot make an outside
    // directory look like an inside one. If either cannot be resolved, the answer is no.
    if (!realpath(root.c_str(), ws)) return false;
    std::string parent = path;
    size_t slash = parent.rfind('/');
    // The parent directory is tested rather than the file itself. A bare name has the parent ".",
    // and "/x" has the parent "/", which a plain substr would turn into an empty string.
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    if (!realpath(parent.c_str(), dir)) return false;
    size_t n = strlen(ws);
    // The character after the prefix must end the path or be a slash. With the workspace /a/ws,
    // the directory /a/ws2 matches the first five characters but is refused because the next one
    // is '2'.
    return strncmp(dir, ws, n) == 0 && (dir[n] == 0 || dir[n] == '/');
}

File *alloc_file() {
    File *f = new (std::nothrow) File();
    if (!f) return nullptr;
    f->magic = kFileMagic;
    // 0 is a valid descriptor, so a closed File is marked by -1; file_is_open and
    // file_close_status depend on this.
    f->fd = -1;
    return f;
}

// Frees the memory that belongs to the record but does not itself close the descriptor, stream or
// gzip handle. Call close_own first, or set fd to -1 when the descriptor belongs to the caller.
void release_record(File *f) {
    f->magic = 0;
    f->type = 0;
    sre_free(&f->sre);
    file_drop_watchdog(f);
    file_block_release(f);
    free(f->path);
    delete f;
}

const char *path_text(const File *f) {
    return f->path ? f->path : "(null)";
}

// 0, or -1 when the close reported that written data did not reach the file
// (a stream's or gzip's buffered tail, a delayed write error).
int close_own(File *f) {
    int r = 0;
    switch (f->type) {
        case FILE_TYPE_FD:
        case FILE_TYPE_BLOCK:
            // Pending blocks have to be flushed while the descriptor is still open. A failed flush
            // is remembered in r but does not stop the close, otherwise the descriptor would leak.
            if (f->type == FILE_TYPE_BLOCK && file_flush_blocks(f) != 0) r = -1;
            // EINTR is not counted as a failure and the close is not repeated: on Linux the
            // descriptor is already released by then, and a second close could hit a number that
            // another thread has just received.
            if (f->fd >= 0 && close(f->fd) != 0 && errno != EINTR) r = -1;
            break;
        case FILE_TYPE_STDIO:
            if (f->stream && fclose(f->stream) != 0) {
                log_printf("Can't close %s: %s", path_text(f), strerror(errno));
                r = -1;
            }
            // fclose has released the stream even when it reports an error, so the pointer is
            // dropped in both cases. A later close_own then finds nothing to close.
            f->stream = nullptr;
            break;
        case FILE_TYPE_GZIP:
            if (f->gz) {
                const int z = gzclose(f->gz);
                if (z != Z_OK) {
                    log_printf("gzclose failed");
                    r = -1;
                }
                // gzclose also closes the descriptor underneath, which is why the plain close
                // below is reached just when there is no gzip handle.
                f->gz = nullptr;
            } else if (f->fd >= 0 && close(f->fd) != 0 && errno != EINTR) {
                r = -1;
            }
            break;
        default:
            break;
    }
    f->fd = -1;
    return r;
}

// Type 3: the block size, then the window buffer.
bool setup_block_window(File *f, const char *path, int32_t block_size, bool stat_ok,
                        const struct stat &sb) {
    // The sources are tried in order until one gives a positive size: the caller's value, 512 for
    // a regular file, the size reported for the descriptor, a probe by path, and finally 512
    // again.
    int32_t bs = block_size;
    if (bs <= 0 && stat_ok && S_ISREG(sb.st_mode)) bs = 512;
    if (bs <= 0) {
        int64_t dev_bs = fd_block_size(f->fd);
        // The upper limit keeps the product bs * kFileWindowBlocks, computed below, within
        // int32_t.
        if (dev_bs > 0 && dev_bs <= INT32_MAX / kFileWindowBlocks) bs = int32_t(dev_bs);
    }
    // The probe needs a path, so a File made from a stdio stream skips it, as does a write-only
    // one.
    if (bs <= 0 && !is_write_only(f) && path) bs = dev_block_size_probe(path);
    if (bs <= 0) bs = 512;
    if (file_block_alloc(f, bs, bs * kFileWindowBlocks) != 0) return false;
    return true;
}

// Step 5 of the open: the descriptor, stream or gzip handle.
bool open_by_type(File *f, const char *path, const char *mode, int32_t block_size, int fd,
                  bool stat_ok, const struct stat &sb) {
    const uint8_t type = f->type;
    // Ownership rule for the whole method: a descriptor passed in as fd stays open and the
    // caller's when the open fails, while one opened here is closed again before returning false.
    if (type == FILE_TYPE_STDIO) {
        if (fd >= 0) {
            f->stream = fdopen(fd, f->stream_mode);
        } else if (mode[0] == 'W') {
            // fopen with "w" would truncate, which 'W' must not do. Opening the descriptor first
            // and wrapping it with fdopen avoids that, because fdopen does not truncate.
            int d = open_logged(path, int(f->open_flags), 0666);
            if (d >= 0) {
                f->stream = fdopen(d, f->stream_mode);
                if (!f->stream) close(d);
            }
        } else {
            f->stream = fopen_logged(path, f->stream_mode);
            // A write-protected file can be replaced by removing it and creating a new one, which
            // needs write access to the directory and not to the file. It is limited to plain "w"
            // and "wb", where the old contents were to be discarded anyway.
            if (!f->stream && errno == EACCES &&
                (strcmp(f->stream_mode, "w") == 0 || strcmp(f->stream_mode, "wb") == 0) &&
                inside_workspace(path) && unlink(path) == 0)
                f->stream = fopen_logged(path, f->stream_mode);
        }
        if (!f->stream) return false;
        f->fd = fileno(f->stream);
        // setvbuf has to come before the first read or write on the stream.
        setvbuf(f->stream, nullptr, _IOFBF, kFileStreamBuffer);
        if (mode[0] == 'a') f->position = ftello(f->stream);
        return true;
    }
    if (type == FILE_TYPE_GZIP) {
        f->fd = fd >= 0 ? fd : open_logged(path, int(f->open_flags), 0666);
        if (f->fd < 0) return false;
        f->gz = gzdopen(f->fd, f->stream_mode);
        if (!f->gz) {
            // A failed gzdopen leaves the descriptor open, so the one opened here must be closed
            // by hand.
            if (fd < 0) close(f->fd);
            f->fd = -1;
            return false;
        }
        return true;
    }
    f->fd = fd >= 0 ? fd : open_logged(path, int(f->open_flags), 0666);
    if (f->fd < 0) return false;
    // Appended data lands at the end of the file, so the logical position must start there and not
    // at 0.
    if (f->open_flags & O_APPEND) f->position = xlseek(f->fd, 0, SEEK_END);
    if (type == FILE_TYPE_BLOCK) {
        if (!setup_block_window(f, path, block_size, stat_ok, sb)) {
            if (fd < 0) close(f->fd);
            f->fd = -1;
            return false;
        }
    }
    file_update_direct(f);
    return true;
}

// The descriptor of a reopened File stands where the File says it is.
void restore_offset(File *f) {
    // Writes in append mode go to the end whatever the offset is, so the old position is replaced
    // by the current end, which may have moved while the File was closed.
    if (f->open_flags & O_APPEND) {
        f->position = f->type == FILE_TYPE_STDIO ? ftello(f->stream) : lseek(f->fd, 0, SEEK_END);
        return;
    }
    // A freshly opened descriptor already stands at 0, so there is nothing to move.
    if (f->position <= 0) return;
    // When the seek fails, position falls back to 0, where the new descriptor stands, so that the
    // two still agree.
    if (f->type == FILE_TYPE_FD && lseek(f->fd, f->position, SEEK_SET) < 0) f->position = 0;
    if (f->type == FILE_TYPE_STDIO && fseeko(f->stream, f->position, SEEK_SET) != 0)
        f->position = 0;
}

// Builds a mode for a descriptor that is already open. "w" for a write-only one truncates nothing,
// since no open follows from it in file_from_fd.
const char *mode_from_flags(int flags) {
    int acc = flags & O_ACCMODE;
    if (acc == O_WRONLY && (flags & O_APPEND)) return "a";
    if (acc == O_RDWR && (flags & O_APPEND)) return "a+";
    if (acc == O_RDONLY) return "r";
    if (acc == O_WRONLY) return "w";
    if (acc == O_RDWR) return "r+";
    return "";
}

bool path_of_fd(int fd, char *out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not add a terminator, so one byte is held back for it. For a pipe or socket
    // the link text is not a path in the file system.
    ssize_t n = readlink(link, out, size - 1);
    if (n <= 0) return false;
    out[n] = 0;
    return true;
}

void log_gz_failure(File *f, bool reading, int32_t length) {
    int errnum = 0;
    const char *msg = gzerror(f->gz, &errnum);
    // Z_ERRNO means that the cause lies in errno and not in zlib's own message. Other zlib errors
    // have no errno value, so last_error gets EIO for them.
    if (errnum == Z_ERRNO) {
        int e = errno;
        log_printf(reading ? "Can't gzread %d: errno=%d" : "Can't gzwrite %d: errno=%d", length, e);
        add_error_errno(reading ? 541 : 543);
        f->last_error = e;
    } else {
        log_printf(reading ? "Can't gzread %d: %s" : "Can't gzwrite %d: %s", length, msg);
        add_error(reading ? 542 : 544);
        f->last_error = EIO;
    }
}

int32_t read_fd(File *f, void *buf, int32_t length) {
    ssize_t n;
    // A match in the sre list makes the read fail with EIO without touching the descriptor; from
    // there it takes the same error path as a real failure.
    if (f->sre && sre_hit(f->sre, f->position, length)) {
        errno = EIO;
        n = -1;
    } else {
        // The watch covers the whole retry loop, including reads repeated after a signal.
        file_watch_start(f);
        do {
            n = read(f->fd, buf, size_t(length));
        } while (n < 0 && errno == EINTR);
        // errno is saved across file_watch_stop, and again across log_printf below, because either
        // call may overwrite the cause of the failure before it is recorded.
        int e = errno;
        file_watch_stop(f);
        errno = e;
    }
    if (n < 0) {
        int e = errno;
        log_printf("Can't read %d @ %llx from %s", length, (unsigned long long)f->position,
                   path_text(f));
        errno = e;
        add_error_errno(480);
        f->last_error = e;
        return -1;
    }
    // Runs with the position from before the read, as file_read advances it after this method
    // returns.
    file_nocache_done(f, f->position, n);
    return int32_t(n);
}

int32_t read_stream(File *f, void *buf, int32_t length) {
    size_t n = 0;
    bool failed;
    if (f->sre && sre_hit(f->sre, f->position, length)) {
        errno = EIO;
        failed = true;
    } else {
        file_watch_start(f);
        n = fread(buf, 1, size_t(length), f->stream);
        int e = errno;
        file_watch_stop(f);
        errno = e;
        // Bytes that arrived before an error are still handed to the caller. The call counts as
        // failed just when nothing was read and the stream's error mark is set, which tells an
        // error from a plain end of file.
        failed = n == 0 && ferror(f->stream);
    }
    if (failed) {
        int e = errno ? errno : EIO;
        log_printf("Can't read %d @ %llx", length, (unsigned long long)f->position);
        errno = e;
        add_error_errno(482);
        f->last_error = e;
        // The error mark on a stream is sticky; without clearing it, a later read that returns 0
        // at the end of the file would be taken for another failure.
        clearerr(f->stream);
        return -1;
    }
    return int32_t(n);
}

}  // namespace

void file_note_write_failure() {
    write_failed.store(1);
}

int file_write_failed() {
    return write_failed.load();
}

void file_clear_write_failed() {
    write_failed.store(0);
}

// Makes a closed File with no type chosen yet. The path is copied, so the caller keeps its own
// string; null is accepted and leaves the File without a path.
File *file_new(const char *path) {
    File *f = alloc_file();
    if (f && path) {
        f->path = strdup(path);
        if (!f->path) {
            // Nothing but the record itself has been set up at this point, so a plain delete is
            // enough.
            delete f;
            return nullptr;
        }
    }
    return f;
}

// Common path behind the open calls and file_reopen. With existing set, the record is reused and
// survives a failure, still owned by the caller; a record created here is released when the open
// fails. A null path is allowed when fd is given.
File *file_open_internal(File *existing, const char *path, const char *mode, uint32_t type,
                         int32_t block_size, const FileVfOps *ops, void *data, int fd) {
    if (!mode || !valid_type(type)) return nullptr;
    if (!path && fd < 0) return nullptr;
    struct stat sb;
    bool stat_ok = path && stat(path, &sb) == 0;
    // The errno from stat is kept now because the calls that follow may overwrite it before the
    // 'R' check needs it.
    int stat_errno = stat_ok ? 0 : errno;
    File *f = existing ? existing : alloc_file();
    if (!f) return nullptr;
    snprintf(f->mode, sizeof f->mode, "%s", mode);
    make_stream_mode(mode, f->stream_mode);
    f->options = type;
    f->type = uint8_t(type & ~FILE_OPT_NOCACHE);
    f->nocache = (type & FILE_OPT_NOCACHE) ? 1 : 0;
    // file_reopen passes f->path itself. Comparing the pointers avoids a needless copy, and making
    // the copy before freeing the old path keeps that path intact if strdup fails.
    if (path && path != f->path) {
        char *copy = strdup(path);
        if (!copy) {
            if (!existing) release_record(f);
            return nullptr;
        }
        free(f->path);
        f->path = copy;
    }
    f->open_flags = flags_from_mode(mode);
    if (path) {
        // Operations given by the caller are registered for the path first and then attached.
        // Without them, a table registered earlier for the same path is picked up, unless the File
        // already has one.
        if (ops) {
            file_vf_register(path, ops, data);
            file_vf_attach(f, path);
        } else if (!f->vf && file_vf_find(path)) {
            file_vf_attach(f, path);
        }
        if (f->vf && f->vf->ops && f->vf->ops->open) {
            // The table's open takes over completely and its result is returned as it is, so the
            // built-in open and the watchdog setup below are skipped.
            File *r = f->vf->ops->open(f, mode, type);
            if (!r && !existing) release_record(f);
            return r;
        }
    }
    // The stream mode for 'R' is "r", and fopen with "r" does not create anything, so a missing
    // file is created first. The second stat then lets the block type see a regular file.
    if (mode[0] == 'R' && stat_errno == ENOENT && fd < 0) {
        int d = open_logged(path, O_WRONLY | O_CREAT, 0666);
        if (d >= 0) close(d);
        stat_ok = stat(path, &sb) == 0;
    }
    if (!open_by_type(f, f->path, mode, block_size, fd, stat_ok, sb)) {
        if (!existing) {
            release_record(f);
        } else {
            // Leaves a reused record in the closed state, so file_is_open answers 0 and another
            // file_reopen can be tried.
            f->fd = -1;
            f->stream = nullptr;
            f->gz = nullptr;
        }
        return nullptr;
    }
    file_setup_watchdog(f);
    return f;
}

// Opens real_path into an existing File without changing f->path and without consulting f->vf. A
// table's own open can therefore call it without being called back. On failure the File is only
// marked closed and stays with the caller.
File *file_open_backing(File *f, const char *real_path, const char *mode, uint32_t type,
                        int32_t block_size) {
    if (!f || !real_path || !mode || !valid_type(type)) return nullptr;
    struct stat sb;
    bool stat_ok = stat(real_path, &sb) == 0;
    snprintf(f->mode, sizeof f->mode, "%s", mode);
    make_stream_mode(mode, f->stream_mode);
    f->options = type;
    f->type = uint8_t(type & ~FILE_OPT_NOCACHE);
    f->nocache = (type & FILE_OPT_NOCACHE) ? 1 : 0;
    f->open_flags = flags_from_mode(mode);
    if (!open_by_type(f, real_path, mode, block_size, -1, stat_ok, sb)) {
        f->fd = -1;
        f->stream = nullptr;
        f->gz = nullptr;
        return nullptr;
    }
    return f;
}

File *file_open(const char *path, const char *mode, uint32_t type) {
    return file_open_internal(nullptr, path, mode, type, 0, nullptr, nullptr, -1);
}

File *file_open_bs(const char *path, const char *mode, uint32_t type, int32_t block_size) {
    return file_open_internal(nullptr, path, mode, type, block_size, nullptr, nullptr, -1);
}

File *file_open_vf(const char *path, const char *mode, uint32_t type, int32_t block_size,
                   const FileVfOps *ops, void *data) {
    return file_open_internal(nullptr, path, mode, type, block_size, ops, data, -1);
}

File *file_open_in_dir(const char *folder, const char *name, const char *mode, uint32_t type) {
    char path[1024];
    int n = snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name ? name : "");
    // snprintf returns the length it wanted to write, so a result of 1024 or more means the path
    // was cut. Failing is better than opening a different, shortened name.
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return file_open(path, mode, type);
}

// On success the File takes over the descriptor and will close it; on failure the descriptor stays
// with the caller. The path comes from the process's own descriptor table.
File *file_from_fd(int fd) {
    if (fd < 0) return nullptr;
    char path[PATH_MAX];
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !path_of_fd(fd, path, sizeof path)) return nullptr;
    File *f = alloc_file();
    if (!f) return nullptr;
    f->path = strdup(path);
    if (!f->path) {
        delete f;
        return nullptr;
    }
    f->type = FILE_TYPE_FD;
    f->options = FILE_TYPE_FD;
    f->fd = fd;
    snprintf(f->mode, sizeof f->mode, "%s", mode_from_flags(flags));
    make_stream_mode(f->mode, f->stream_mode);
    // Creation and truncation bits are left out, so a later file_reopen with the same flags
    // neither creates nor empties the file.
    f->open_flags = uint32_t(flags & (O_ACCMODE | O_APPEND));
    // lseek fails on a pipe, and the position then starts at 0.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    f->position = pos > 0 ? pos : 0;
    return f;
}

File *file_mkstemp(const char *templ) {
    if (!templ) return nullptr;
    char *copy = strdup(templ);
    if (!copy) return nullptr;
    // mkostemp writes the chosen name into its argument, so it works on a copy and the caller's
    // template stays unchanged. The copy can be freed at once because file_from_fd finds the name
    // from the descriptor.
    int fd = mkostemp(copy, O_CLOEXEC);
    free(copy);
    if (fd < 0) return nullptr;
    File *f = file_from_fd(fd);
    if (!f) close(fd);
    return f;
}

// Wraps a stream the caller already has. For the stdio type the stream is kept; for the other
// types just its descriptor is. No path is set, so file_reopen cannot bring this File back after a
// close.
File *file_from_stdio(FILE *stream, uint32_t type) {
    if (!stream || !valid_type(type)) return nullptr;
    int fd = fileno(stream);
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0) return nullptr;
    const char *mode = "";
    int acc = flags & O_ACCMODE;
    bool create = flags & O_CREAT, trunc = flags & O_TRUNC, append = flags & O_APPEND;
    if (acc == O_RDONLY)
        mode = create ? "R" : "r";
    else if (acc == O_WRONLY)
        mode = append ? "a" : trunc ? "w" : "W";
    else if (acc == O_RDWR)
        mode = append ? "a+" : trunc ? "w+" : create ? "R+" : "r+";
    File *f = alloc_file();
    if (!f) return nullptr;
    snprintf(f->mode, sizeof f->mode, "%s", mode);
    make_stream_mode(mode, f->stream_mode);
    f->options = type;
    f->type = uint8_t(type & ~FILE_OPT_NOCACHE);
    f->nocache = (type & FILE_OPT_NOCACHE) ? 1 : 0;
    f->open_flags = uint32_t(flags & (O_ACCMODE | O_APPEND));
    if (f->type == FILE_TYPE_STDIO) {
        f->stream = stream;
        f->fd = fd;
        return f;
    }
    struct stat sb;
    bool stat_ok = fstat(fd, &sb) == 0;
    if (f->type == FILE_TYPE_GZIP) {
        f->fd = fd;
        // The mode is empty when the access bits match none of the three usual values; gzip then
        // falls back to reading.
        f->gz = gzdopen(fd, f->stream_mode[0] ? f->stream_mode : "r");
        if (!f->gz) {
            // The descriptor belongs to the caller's stream, so it is detached before the record
            // is released. The block branch below does the same.
            f->fd = -1;
            release_record(f);
            return nullptr;
        }
        return f;
    }
    f->fd = fd;
    if (f->type == FILE_TYPE_BLOCK && !setup_block_window(f, nullptr, 0, stat_ok, sb)) {
        f->fd = -1;
        release_record(f);
        return nullptr;
    }
    file_update_direct(f);
    return f;
}

// ---- Transfers ----

int32_t file_read(File *f, void *buf, int32_t length) {
    if (!f) {
        log_printf("file_read f = 0");
        return -1;
    }
    if (f->vf) {
        // A table pointer without operations is logged, and the read then goes on with the
        // built-in code for the type.
        if (!f->vf->ops)
            log_printf("file_read f->vf->ops = 0, name=%s", path_text(f));
        else if (f->vf->ops->read)
            return f->vf->ops->read(f, buf, length);
    }
    if (!buf || length < 0 || f->position < 0) return -1;
    if (length == 0) return 0;
    int32_t n;
    switch (f->type) {
        case FILE_TYPE_FD:
            n = read_fd(f, buf, length);
            if (n < 0) return n;
            break;
        case FILE_TYPE_STDIO:
            n = read_stream(f, buf, length);
            if (n < 0) return n;
            break;
        case FILE_TYPE_GZIP:
            n = gzread(f->gz, buf, unsigned(length));
            if (n < 0) {
                log_gz_failure(f, true, length);
                return n;
            }
            break;
        case FILE_TYPE_BLOCK:
            // Returns at once, so the position and eof updates at the end of this method do not
            // apply to block reads.
            return file_block_read(f, buf, length);
        default:
            return FILE_ERR_UNSUPPORTED;
    }
    // A short count already marks the end. With 60 bytes left and 100 requested, the call returns
    // 60, sets eof and moves the position by 60; the next call returns 0.
    if (n < length) f->eof = 1;
    if (n <= 0) return 0;
    f->position += n;
    return n;
}

int32_t file_write(File *f, const void *data, int32_t length) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->write) return f->vf->ops->write(f, data, length);
    if (!data || length < 0) return -1;
    // gzwrite returns 0 for an error, so an empty write must not reach it. The block type is
    // exempt and passes a zero length on to file_block_write.
    if (length == 0 && f->type != FILE_TYPE_BLOCK) return 0;
    switch (f->type) {
        case FILE_TYPE_FD: {
            int64_t n = xwrite(f->fd, data, size_t(length));
            if (n < 0) {
                f->last_error = errno;
                file_note_write_failure();
                return int32_t(n);
            }
            file_nocache_done(f, f->position, n);
            f->position += n;
            return int32_t(n);
        }
        case FILE_TYPE_STDIO: {
            int64_t n = xfwrite(data, 1, size_t(length), f->stream);
            if (n < 0) {
                f->last_error = errno ? errno : EIO;
                // Clears the sticky error mark so that later calls on the stream are judged by
                // their own result; last_error keeps the cause.
                clearerr(f->stream);
                file_note_write_failure();
                return int32_t(n);
            }
            f->position += length;
            return length;
        }
        case FILE_TYPE_GZIP: {
            int n = gzwrite(f->gz, data, unsigned(length));
            if (n == 0) {
                log_gz_failure(f, false, length);
                return FILE_ERR_WRITE;
            }
            f->position += n;
            return n;
        }
        case FILE_TYPE_BLOCK:
            if (!f->block_buf) return FILE_ERR_UNSUPPORTED;
            return file_block_write(f, data, length);
        default:
            return FILE_ERR_UNSUPPORTED;
    }
}

// Returns 0 for success and not a byte count. If 60 of 100 bytes arrive, the result is
// FILE_ERR_SHORT_READ, yet those 60 are in the buffer and the position has moved past them.
int32_t file_read_full(File *f, void *buf, int32_t length) {
    int32_t n = file_read(f, buf, length);
    if (n < 0) return n;
    return n == length ? 0 : FILE_ERR_SHORT_READ;
}

int32_t file_write_full(File *f, const void *data, int32_t length) {
    int32_t n = file_write(f, data, length);
    if (n < 0) return n;
    return n == length ? 0 : FILE_ERR_SHORT_WRITE;
}

// Leaves the position after the data read; file_pread is the variant that puts it back.
int32_t file_read_at(File *f, void *buf, int32_t length, int64_t offset) {
    int r = file_seek(f, offset, 0);
    return r < 0 ? r : file_read(f, buf, length);
}

int32_t file_write_at(File *f, const void *data, int32_t length, int64_t offset) {
    int r = file_seek(f, offset, 0);
    return r < 0 ? r : file_write(f, data, length);
}

int32_t file_read_full_at(File *f, void *buf, int32_t length, int64_t offset) {
    int r = file_seek(f, offset, 0);
    return r < 0 ? r : file_read_full(f, buf, length);
}

// Built from seek, read and seek, so unlike the system call of similar name it moves the File's
// shared position for a moment. Threads using one File need their own lock around it.
int32_t file_pread(File *f, void *buf, int32_t length, int64_t offset) {
    int64_t here = file_tell(f);
    if (here < 0) return int32_t(here);
    int r = file_seek(f, offset, 0);
    if (r < 0) return r;
    int32_t n = file_read(f, buf, length);
    file_seek(f, here, 0);
    return n;
}

int32_t file_pwrite(File *f, const void *data, int32_t length, int64_t offset) {
    int64_t here = file_tell(f);
    if (here < 0) return int32_t(here);
    int r = file_seek(f, offset, 0);
    if (r < 0) return r;
    int32_t n = file_write(f, data, length);
    file_seek(f, here, 0);
    return n;
}

int32_t file_pread_full(File *f, void *buf, int32_t length, int64_t offset) {
    int32_t n = file_pread(f, buf, length, offset);
    if (n < 0) return n;
    return n == length ? 0 : FILE_ERR_SHORT_READ;
}

int64_t file_writev(File *f, const struct iovec *iov, int count) {
    if (!f) return FILE_ERR_NULL;
    if (!iov || count < 0) return -1;
    // A plain descriptor takes the whole list in a single writev, whose count may be less than the
    // sum of the pieces. Other types, and Files with a vf, go through file_write one piece at a
    // time.
    if (f->type == FILE_TYPE_FD && !f->vf) {
        ssize_t n;
        do {
            n = writev(f->fd, iov, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            f->last_error = errno;
            file_note_write_failure();
            return -1;
        }
        f->position += n;
        return n;
    }
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        // file_write takes an int32_t length. Pieces before an oversized or failing one have
        // already been written when the error is returned.
        if (iov[i].iov_len > size_t(INT32_MAX)) return -1;
        int32_t n = file_write(f, iov[i].iov_base, int32_t(iov[i].iov_len));
        if (n < 0) return n;
        total += n;
    }
    return total;
}

int32_t file_write_large(File *f, const void *data, int64_t length) {
    if (length <= 0) return 0;
    const char *p = static_cast<const char *>(data);
    // Splits what an int32_t cannot hold. For 3,000,000,000 bytes, one piece of 1,879,048,192 is
    // written here and the remaining 1,120,951,808 by the call after the loop.
    while (length > INT32_MAX) {
        int32_t n = file_write(f, p, kLargePiece);
        if (n < 0) return n;
        if (n != kLargePiece) return FILE_ERR_SHORT_WRITE;
        p += kLargePiece;
        length -= kLargePiece;
    }
    int32_t n = file_write(f, p, int32_t(length));
    if (n < 0) return n;
    return n == length ? 0 : FILE_ERR_SHORT_WRITE;
}

int32_t file_write_direct(File *f, const void *data, int32_t length) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->write_direct)
        return f->vf->ops->write_direct(f, data, length);
    if (!data || length < 0) return -1;
    if (f->type == FILE_TYPE_FD) {
        // One bare write, with no retry and without going through xwrite as file_write does. A
        // short count is returned as it is, and the position moves by just that much.
        ssize_t n = write(f->fd, data, size_t(length));
        if (n < 0) {
            f->last_error = errno;
            return -1;
        }
        f->position += n;
        return int32_t(n);
    }
    if (f->type == FILE_TYPE_STDIO) {
        size_t n = fwrite(data, 1, size_t(length), f->stream);
        if (n < size_t(length)) {
            f->last_error = errno ? errno : EIO;
            return -1;
        }
        return int32_t(n);
    }
    return FILE_ERR_UNSUPPORTED;
}

// Returns 0 when done, not a count. For 100,000 bytes it writes three pieces of 32,768 and one of
// 1,696, all from the same zeroed buffer.
int32_t file_write_zeros(File *f, int64_t count) {
    if (!f) return FILE_ERR_NULL;
    if (count <= 0) return 0;
    char *zeros = static_cast<char *>(calloc(1, kZeroPiece));
    if (!zeros) return FILE_ERR_NOMEM;
    int32_t r = 0;
    while (count > 0) {
        int32_t piece = count > kZeroPiece ? kZeroPiece : int32_t(count);
        if (file_write(f, zeros, piece) != piece) {
            r = FILE_ERR_WRITE;
            break;
        }
        count -= piece;
    }
    free(zeros);
    return r;
}

int32_t file_printf(File *f, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    // vsnprintf reports the length of the full text, even when it did not fit. Text of 2,000
    // characters is cut to the 1,023 that the buffer holds beside its terminator.
    if (size_t(n) >= sizeof buf) n = int(sizeof buf) - 1;
    return file_write(f, buf, n);
}

int file_getc(File *f) {
    // Unsigned, so that the byte 0xFF comes back as 255 and cannot be confused with the -1 that
    // stands for end or error.
    unsigned char c;
    return file_read(f, &c, 1) == 1 ? c : -1;
}

int file_putc(File *f, int c) {
    unsigned char b = static_cast<unsigned char>(c);
    return file_write(f, &b, 1) == 1 ? b : -1;
}

// Reads byte by byte through file_read, so it also works for gzip and block Files. The newline is
// kept, as with fgets. If the input ends in mid-line, the part already read is returned; null
// means that no byte was stored.
char *file_gets(File *f, char *buf, int32_t size) {
    if (!f || !buf || size <= 0) return nullptr;
    int32_t n = 0;
    while (n < size - 1) {
        char c;
        if (file_read(f, &c, 1) != 1) break;
        buf[n++] = c;
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n > 0 ? buf : nullptr;
}

// Stream-only counterpart of file_gets that removes the newline and returns the length. An empty
// line gives 0, while end of file or an error gives -1.
int32_t file_read_line(File *f, char *buf, int32_t size) {
    if (!f) {
        log_printf("file_read_line f = 0");
        return -1;
    }
    if (f->vf) {
        if (!f->vf->ops)
            log_printf("file_read_line f->vf->ops = 0, name=%s", path_text(f));
        else if (f->vf->ops->read_line)
            return f->vf->ops->read_line(f, buf, size);
    }
    if (!buf || size <= 0) return -1;
    buf[0] = 0;
    if (f->type != FILE_TYPE_STDIO || !f->stream) return -1;
    if (!fgets(buf, size, f->stream)) {
        buf[0] = 0;
        return -1;
    }
    size_t n = strlen(buf);
    // The position is advanced before the newline is removed, since that byte was consumed too:
    // for "abc" and a newline the position grows by 4 and the result is 3.
    f->position += int64_t(n);
    if (n > 0 && buf[n - 1] == '\n') buf[--n] = 0;
    return int32_t(n);
}

// ---- Position and size ----

int file_seek(File *f, int64_t offset, int force) {
    if (!f || offset < 0) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->seek) return f->vf->ops->seek(f, offset);
    // Skipping the seek is limited to plain read-only Files, whose flags are 0 on Linux. A stream
    // open for both reading and writing needs a positioning call when it switches between the two,
    // even if the offset is unchanged. The shortcut also leaves eof as it was.
    if (offset == f->position && !force && f->open_flags == 0) return 0;
    switch (f->type) {
        case FILE_TYPE_FD: {
            int64_t r = xlseek(f->fd, offset, SEEK_SET);
            if (r < 0) return int(r);
            break;
        }
        case FILE_TYPE_STDIO: {
            int r = fseeko(f->stream, offset, SEEK_SET);
            if (r < 0) return r;
            break;
        }
        case FILE_TYPE_BLOCK:
            // No system call is needed here: for the block type, seeking just changes the logical
            // position.
            break;
        case FILE_TYPE_GZIP:
            if (gzseek(f->gz, offset, SEEK_SET) == -1) return FILE_ERR_GZSEEK;
            break;
        default:
            return FILE_ERR_UNSUPPORTED;
    }
    f->position = offset;
    f->eof = 0;
    return 0;
}

int file_seek_to(File *f, int64_t offset) {
    return file_seek(f, offset, 0);
}

int file_seek_force(File *f, int64_t offset) {
    return file_seek(f, offset, 1);
}

int file_skip(File *f, int64_t count) {
    if (!f) return FILE_ERR_NULL;
    return file_seek(f, f->position + count, 0);
}

int file_seek_from_end(File *f, int64_t offset) {
    if (!f) return FILE_ERR_NULL;
    // The offset counts back from the end, so it is zero or negative: with a size of 1,000, -100
    // leads to 900. A result before the start is refused.
    if (offset > 0) return -1;
    int64_t size = file_size(f);
    if (size < 0 || size + offset < 0) return -1;
    return file_seek(f, size + offset, 0);
}

int64_t file_tell(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->tell) return f->vf->ops->tell(f);
    switch (f->type) {
        case FILE_TYPE_FD:
        case FILE_TYPE_STDIO:
        case FILE_TYPE_BLOCK:
        case FILE_TYPE_GZIP:
            // Answers from the tracked position without a system call, so moving the descriptor
            // from outside goes unnoticed.
            return f->position;
        default:
            return FILE_ERR_UNSUPPORTED;
    }
}

int64_t file_size(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->size) return f->vf->ops->size(f);
    // A closed File can still report a size through its path, or -1 when it has none.
    if (!file_is_open(f)) return f->path ? path_size(f->path) : -1;
    // Bytes still in the stream's buffer are not yet part of the file, so they are pushed out
    // before the descriptor is asked.
    if (f->type == FILE_TYPE_STDIO && f->stream) fflush(f->stream);
    return fd_size(f->fd);
}

int file_truncate(File *f, int64_t length) {
    if (!f) return FILE_ERR_NULL;
    switch (f->type) {
        case FILE_TYPE_STDIO:
            // Buffered data has to go out before the cut; written later, it could extend the file
            // again past the new end. The position is not changed by a truncation, so it may lie
            // beyond the end afterwards.
            if (f->stream) fflush(f->stream);
            [[fallthrough]];
        case FILE_TYPE_FD:
            return ftruncate(f->fd, length) == 0 ? 0 : -1;
        case FILE_TYPE_BLOCK:
            if (file_flush_blocks(f) != 0) return -1;
            return ftruncate(f->fd, length) == 0 ? 0 : -1;
        default:
            return FILE_ERR_UNSUPPORTED;
    }
}

int64_t file_volume_free_bytes(File *f) {
    if (!f) return 0;
    if (f->fd >= 0) return fd_free_bytes(f->fd);
    return f->path ? fs_free_bytes(f->path) : 0;
}

// ---- State ----

int file_flush(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->type == FILE_TYPE_STDIO && f->stream) return fflush(f->stream) == 0 ? 0 : -1;
    if (f->type == FILE_TYPE_BLOCK) return file_flush_blocks(f);
    // gzip keeps the compressed tail in memory until flushed: a full volume
    // shows only here (or at the close).
    if (f->type == FILE_TYPE_GZIP && f->gz && std::strpbrk(f->stream_mode, "wa"))
        return gzflush(f->gz, Z_SYNC_FLUSH) == Z_OK ? 0 : -1;
    // A raw descriptor has no buffer in this layer, so there is nothing to push out. This method
    // does not ask the kernel to sync to disk.
    return 0;
}

int32_t file_get_error(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->last_error) return f->vf->ops->last_error(f);
    return f->last_error;
}

// Resets the state of this File alone; the process-wide write_failed flag is not touched.
void file_clear_error(File *f) {
    if (!f) return;
    f->last_error = 0;
    f->eof = 0;
}

int file_eof(File *f) {
    return f ? f->eof : 0;
}

const char *file_get_path(File *f) {
    return f ? f->path : nullptr;
}

int file_fileno(File *f) {
    if (!f) return FILE_ERR_NULL;
    switch (f->type) {
        case FILE_TYPE_FD:
        case FILE_TYPE_BLOCK:
        case FILE_TYPE_GZIP:
            return f->fd;
        case FILE_TYPE_STDIO:
            return f->stream ? fileno(f->stream) : -1;
        default:
            return FILE_ERR_UNSUPPORTED;
    }
}

int file_is_open(File *f) {
    if (!f) return 0;
    if (f->vf && f->vf->ops && f->vf->ops->is_open) return f->vf->ops->is_open(f);
    return f->fd != -1 ? 1 : 0;
}

void file_set_caching(File *f, int enable) {
    if (!f) return;
    f->nocache = enable ? 0 : 1;
    file_update_direct(f);
}

// Closes the handle but keeps the record, which file_reopen needs and which must still be released
// with file_free. Closing an already closed File returns 0, and the result tells whether buffered
// data reached the file.
int file_close_status(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->magic != kFileMagic) {
        log_printf("file_close bad magic");
        return -1;
    }
    if (f->vf && f->vf->ops && f->vf->ops->close) {
        f->vf->ops->close(f);
        return 0;
    }
    if (f->fd == -1) return 0;
    int r = close_own(f);
    file_drop_watchdog(f);
    f->fd = -1;
    return r;
}

void file_close(File *f) {
    file_close_status(f);
}

int file_reopen(File *f, const char *mode, uint32_t type) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->reopen) return f->vf->ops->reopen(f, mode, type);
    if (f->fd != -1) {
        log_printf("file_reopen: already open");
        return FILE_ERR_OPEN;
    }
    if (mode) {
        // A full open on the same record, reusing the known block size. If it fails, the File
        // stays closed but can be tried again.
        if (!file_open_internal(f, f->path, mode, type, f->block_size, nullptr, nullptr, -1))
            return -1;
        // A truncating mode starts a new file: going back to the old position
        // would leave a hole of zeros before the new data.
        if (f->type == FILE_TYPE_GZIP || (f->open_flags & O_TRUNC)) f->position = 0;
        restore_offset(f);
        return 0;
    }
    if (!f->path) return -1;
    // The same file again: what was written before the close is kept.
    const int flags = int(f->open_flags & ~uint32_t(O_TRUNC | O_EXCL));
    switch (f->type) {
        case FILE_TYPE_FD:
        case FILE_TYPE_BLOCK:
            f->fd = open_logged(f->path, flags, 0666);
            if (f->fd < 0) return -1;
            if (f->type == FILE_TYPE_BLOCK) {
                // The buffer from before the close is kept, but its contents may be out of date,
                // so the window is emptied. Block Files start again at 0, while the raw descriptor
                // and stream types return to their old position.
                f->position = f->win_start = f->win_end = 0;
            } else {
                restore_offset(f);
            }
            break;
        case FILE_TYPE_STDIO: {
            int d = open_logged(f->path, flags, 0666);
            if (d < 0) return -1;
            // The stream mode may still be "w". Wrapping a descriptor opened without O_TRUNC keeps
            // the contents, which a new fopen with that mode would destroy.
            f->stream = fdopen(d, f->stream_mode);
            if (!f->stream) {
                close(d);
                return -1;
            }
            setvbuf(f->stream, nullptr, _IOFBF, kFileStreamBuffer);
            f->fd = d;
            restore_offset(f);
            break;
        }
        case FILE_TYPE_GZIP: {
            bool reading = (f->open_flags & O_ACCMODE) == O_RDONLY;
            // A gzip file may consist of several compressed parts in a row, so writing continues
            // as a new part at the end. Without O_APPEND the new data would overwrite the start of
            // the file.
            int d = open_logged(f->path, reading ? flags : flags | O_APPEND, 0666);
            if (d < 0) return -1;
            f->gz = gzdopen(d, reading ? "rb" : "ab");
            if (!f->gz) {
                close(d);
                return -1;
            }
            f->fd = d;
            // A reader starts again from the beginning, while a writer's position goes on counting
            // from where it stood.
            if (reading) f->position = 0;
            break;
        }
        default:
            return FILE_ERR_UNSUPPORTED;
    }
    file_update_direct(f);
    file_setup_watchdog(f);
    return 0;
}

// Skips both the free lock and the table's free operation, so such an operation can call it to
// finish the job without being entered again. The close result is dropped; call file_close_status
// first if it matters.
void file_free_own(File **fp) {
    if (!fp || !*fp) return;
    File *f = *fp;
    close_own(f);
    release_record(f);
    *fp = nullptr;
}

void file_free(File **fp) {
    if (!fp || !*fp) return;
    File *f = *fp;
    // A locked File is left as it is, and so is *fp; a caller can tell from the non-null pointer
    // that nothing was freed.
    if (f->free_owner) {
        log_printf("can't free file");
        return;
    }
    if (f->vf && f->vf->ops && f->vf->ops->free) {
        // The operation receives fp itself, so clearing the caller's pointer is its task.
        f->vf->ops->free(fp);
        return;
    }
    file_free_own(fp);
}

int file_unlink(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (!f->path) return -1;
    return unlink(f->path) == 0 ? 0 : -1;
}

void file_delete(File **fp) {
    if (!fp || !*fp) return;
    // The name must be removed first, because the path is freed together with the record. An open
    // file can be unlinked on POSIX systems; its data lives on until the last descriptor closes.
    file_unlink(*fp);
    file_free(fp);
}

// The owner pointer serves as a token and is compared but not dereferenced. A second lock is
// refused, even from the same owner, and a null owner leaves the File unlocked.
void file_free_lock(File *f, const void *owner) {
    if (!f) return;
    if (f->free_owner) {
        log_printf("file already free locked");
        return;
    }
    f->free_owner = owner;
}

void file_free_locked(File **fp, const void *owner) {
    if (!fp || !*fp) return;
    File *f = *fp;
    if (f->free_owner && f->free_owner != owner) {
        log_printf("file bad free lock");
        return;
    }
    // The lock has to be lifted before file_free, which would otherwise refuse. A File that was
    // not locked at all passes the check above and is freed as well.
    f->free_owner = nullptr;
    file_free(fp);
}

// Takes ownership of the list, which is why it is freed even when there is no File to hold it. A
// null list removes the current one.
void file_set_sre(File *f, SreList *list) {
    if (!f) {
        sre_free(&list);
        return;
    }
    // Setting the same list again must not free it, or the File would be left holding a dangling
    // pointer.
    if (f->sre != list) sre_free(&f->sre);
    f->sre = list;
}
