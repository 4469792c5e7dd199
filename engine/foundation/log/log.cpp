#include "engine/foundation/log/log.h"

#include "engine/foundation/globals/be_globals.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kLineSize = 65536;
constexpr int kMaxPrefixes = 6;

struct LogState {
    char path[kPathSize] = "";
    char program[kPathSize] = "";
    FILE *stream = nullptr;
    bool header = false;
    timeval start{};
    int32_t autoflush = 1;
    int32_t level = 0;
    const char *prefixes[kMaxPrefixes] = {};
    int count = 0;
    char line[kLineSize];
    char filename[kPathSize] = "";
    // The log's folder, opened with the real user's rights when the path was
    // set, and the file's name in it: whatever is renamed or planted along
    // the path later, the log stays in that folder.
    int dir_fd = -1;
    char leaf[kPathSize] = "";
};

LogState &st() {
    static LogState state;
    return state;
}

std::mutex log_mutex;

// Log calls sit between a failure and the add_error_errno that records it:
// they must leave errno as they found it.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

void copy_text(char *dst, size_t size, const char *src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memmove(dst, src, n);
    dst[n] = 0;
}

// Only a plain file with one name is written to or given away: a link
// planted under the log's name must not turn a root process into a writer or
// a chown of someone else's file.
// Nor is a file a third user made: it could hold it open for reading.
bool plain_single_file(int fd) {
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_nlink != 1) return false;
    return sb.st_uid == geteuid() || sb.st_uid == 0 || sb.st_uid == be_real_uid();
}

void give_to_real_user(int fd) {
    if (fchown(fd, be_real_uid(), be_real_gid()) != 0) {
        // Not permitted when we are not root; the file is ours anyway.
    }
}

// Opens the file name in the log's folder for writing without following a
// symbolic link; truncates only after the file has been checked.
int open_for_writing(int dfd, const char *name, bool truncate) {
    if (dfd < 0) return -1;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if (!truncate) flags |= O_APPEND;
    int fd = openat(dfd, name, flags, 0644);
    if (fd < 0) return -1;
    // The log holds paths and names of the user's data: for the user only.
    if (!plain_single_file(fd) || fchmod(fd, 0600) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

void close_stream(LogState &s) {
    if (s.stream) {
        fclose(s.stream);
        s.stream = nullptr;
    }
}

void write_header(LogState &s) {
    struct stat sb;
    if (stat(s.program, &sb) != 0) std::memset(&sb, 0, sizeof sb);
    gettimeofday(&s.start, nullptr);
    s.header = true;
    time_t now = s.start.tv_sec;
    char when[32] = "";
    if (!ctime_r(&now, when)) copy_text(when, sizeof when, "?\n");
    fprintf(s.stream, "Log started at %s", when);
    fprintf(s.stream, "Program=\"%s\"\n", s.program);
    fprintf(s.stream, "Owner=%d, group=%d, mode=%o\n", int(sb.st_uid), int(sb.st_gid),
            unsigned(sb.st_mode));
    fprintf(s.stream, "UID=%d, GID=%d, EUID=%d, EGID=%d\n", int(getuid()), int(getgid()),
            int(geteuid()), int(getegid()));
}

// Opens the stream when needed, gives the file to the real user and writes
// the header once per log start. Caller holds the mutex.
bool open_stream(LogState &s, bool truncate) {
    if (!s.path[0]) return false;
    if (!s.stream) {
        int fd = open_for_writing(s.dir_fd, s.leaf, truncate);
        if (fd < 0) return false;
        s.stream = fdopen(fd, truncate ? "w" : "a");
        if (!s.stream) {
            close(fd);
            return false;
        }
    }
    give_to_real_user(fileno(s.stream));
    if (!s.header) write_header(s);
    return true;
}

void after_write(LogState &s) {
    if (s.autoflush) close_stream(s);
}

// Formats into the line buffer, keeping `reserve` bytes free at its end; a
// text that did not fit ends in "***". Returns the length kept.
size_t format_line(LogState &s, size_t reserve, const char *fmt, va_list ap) {
    size_t limit = kLineSize - reserve;
    int n = vsnprintf(s.line, limit, fmt, ap);
    if (n < 0) {
        s.line[0] = 0;
        return 0;
    }
    if (size_t(n) < limit) return size_t(n);
    size_t kept = limit - 1;
    std::memcpy(s.line + kept - 3, "***", 3);
    return kept;
}

void write_stamp_and_prefixes(LogState &s) {
    timeval now;
    gettimeofday(&now, nullptr);
    long secs = long(now.tv_sec - s.start.tv_sec);
    long usecs = long(now.tv_usec - s.start.tv_usec);
    if (usecs < 0) {
        secs -= 1;
        usecs += 1000000;
    }
    fprintf(s.stream, "%6d.%03d ", int(secs), int(usecs / 1000));
    for (int i = 0; i < s.count && s.prefixes[i]; i++) {
        fputs(s.prefixes[i], s.stream);
        fputc(' ', s.stream);
    }
}

// One stamped line; error_text (may be null) follows ": ". Caller holds the
// mutex; the stream is left open for the caller's after_write.
bool emit_line(LogState &s, const char *error_text, const char *fmt, va_list ap) {
    size_t error_len = error_text ? strlen(error_text) : 0;
    size_t reserve = error_text ? error_len + 3 : 0;
    if (!open_stream(s, false)) return false;
    size_t len = format_line(s, reserve, fmt, ap);
    if (error_text) {
        std::memcpy(s.line + len, ": ", 2);
        std::memcpy(s.line + len + 2, error_text, error_len);
        len += 2 + error_len;
        s.line[len] = 0;
    }
    write_stamp_and_prefixes(s);
    fwrite(s.line, 1, len, s.stream);
    fputc('\n', s.stream);
    return true;
}

void vlog_line(int saved_errno, bool with_errno, const char *fmt, va_list ap) {
    char error_buf[256];
    const char *error_text = nullptr;
    if (with_errno && saved_errno != 0) error_text = strerror_r(saved_errno, error_buf, sizeof error_buf);
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (emit_line(s, error_text, fmt, ap)) after_write(s);
}

void log_line_locked(LogState &s, const char *fmt, ...) LOG_PRINTF_LIKE(2, 3);

void log_line_locked(LogState &s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_line(s, nullptr, fmt, ap);
    va_end(ap);
}

// The folder of path: the text before its last "/", "/" when that is the
// first character, "." when there is none.
void folder_of(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    if (!slash) {
        copy_text(out, size, ".");
    } else if (slash == path) {
        copy_text(out, size, "/");
    } else {
        size_t n = size_t(slash - path);
        if (n >= size) n = size - 1;
        std::memcpy(out, path, n);
        out[n] = 0;
    }
}

// Old log number n of path: "-n" before the extension of the last component,
// or appended when it has none.
void old_log_name(const char *path, int n, char *out, size_t size) {
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *dot = strrchr(base, '.');
    if (!dot) {
        snprintf(out, size, "%s-%d", path, n);
    } else {
        snprintf(out, size, "%.*s-%d%s", int(dot - path), path, n, dot);
    }
}

void copy_file_contents(int from_dfd, const char *from, int to_dfd, const char *to) {
    if (from_dfd < 0) return;
    int in = openat(from_dfd, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return;
    int out = open_for_writing(to_dfd, to, true);
    if (out >= 0) {
        give_to_real_user(out);
        char buf[65536];
        ssize_t got;
        while ((got = read(in, buf, sizeof buf)) > 0) {
            ssize_t done = 0;
            while (done < got) {
                ssize_t w = write(out, buf + done, size_t(got - done));
                if (w <= 0) break;
                done += w;
            }
            if (done < got) break;
        }
        close(out);
    }
    close(in);
}

void give_path_to_real_user(int dfd, const char *name) {
    if (dfd < 0) return;
    int fd = openat(dfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    if (plain_single_file(fd)) give_to_real_user(fd);
    close(fd);
}

// The folder of the log at path (made when missing), opened with the real
// user's rights, so that root acting for a user makes and opens nothing
// there the user could not; then only a folder of that user is taken. The
// file's name goes to leaf. The descriptor, or -1: the log is off.
int open_log_folder(const char *path, char *leaf, size_t size) {
    char work[kPathSize];
    copy_text(work, sizeof work, path);
    size_t n = strlen(work);
    while (n > 1 && work[n - 1] == '/') work[--n] = 0;
    char folder[kPathSize];
    folder_of(work, folder, sizeof folder);
    const char *slash = strrchr(work, '/');
    copy_text(leaf, size, slash ? slash + 1 : work);
    int fd;
    {
        BeAsRealUser as_user;
        struct stat sb;
        if (stat(folder, &sb) != 0) mkdir(folder, 0700);
        fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat sb;
    const bool for_other = geteuid() == 0 && be_real_uid() != 0;
    if (fstat(fd, &sb) != 0 || (for_other && sb.st_uid != be_real_uid())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Caller holds the mutex.
void set_path_locked(LogState &s, const char *path) {
    if (s.dir_fd >= 0) close(s.dir_fd);
    s.dir_fd = -1;
    s.leaf[0] = 0;
    copy_text(s.path, kPathSize, path);
    if (s.path[0]) s.dir_fd = open_log_folder(s.path, s.leaf, sizeof s.leaf);
}

}  // namespace

void log_set_program(const char *path) { copy_text(st().program, kPathSize, path); }

void log_set_path(const char *path) {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    set_path_locked(st(), path ? path : "");
}

int log_rotate(const char *path, int keep) {
    ErrnoKeeper keep_errno;
    // Renames in the real user's folder, with no more rights than theirs.
    BeAsRealUser as_user;
    struct stat sb;
    if (!path || lstat(path, &sb) != 0) return 0;
    char n1[kPathSize], n2[kPathSize];
    old_log_name(path, 1, n1, sizeof n1);
    old_log_name(path, 2, n2, sizeof n2);
    unlink(n2);
    // An old log that cannot be kept is lost; the new one starts anyway.
    if (keep >= 2) {
        (void)!link(n1, n2);
        unlink(n1);
        (void)!link(path, n1);
    } else if (keep == 1) {
        unlink(n1);
        (void)!link(path, n1);
    } else {
        unlink(n1);
    }
    unlink(path);
    return 0;
}

void log_move(const char *new_path) {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    bool had_header = s.header;
    if (s.stream) {
        close_stream(s);
        s.header = false;
    }
    char leaf[kPathSize];
    const int dfd = new_path && new_path[0] ? open_log_folder(new_path, leaf, sizeof leaf) : -1;
    if (s.path[0] && had_header && dfd >= 0) {
        if (strcmp(s.path, new_path) != 0) {
            copy_file_contents(s.dir_fd, s.leaf, dfd, leaf);
        } else {
            give_path_to_real_user(dfd, leaf);
        }
    }
    if (dfd >= 0) close(dfd);
    set_path_locked(s, new_path ? new_path : "");
}

void log_flush() {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (!s.stream) return;
    close_stream(s);
    open_stream(s, false);
}

void log_close() {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    close_stream(st());
}

void log_restart() {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    close_stream(s);
    s.header = false;
    if (open_stream(s, true)) after_write(s);
}

void log_set_autoflush(int32_t flag) {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    s.autoflush = flag;
    if (flag) close_stream(s);
}

char *log_get_dir(char *out, size_t size) {
    if (!out || size == 0) return out;
    std::lock_guard<std::mutex> lock(log_mutex);
    folder_of(st().path, out, size);
    return out;
}

const char *log_get_filename(int n) {
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (n <= 0) return s.path;
    old_log_name(s.path, n, s.filename, sizeof s.filename);
    return s.filename;
}

void log_set_level(int32_t level) { st().level = level; }

void log_vprintf(const char *fmt, va_list ap) {
    ErrnoKeeper keep_errno;
    vlog_line(keep_errno.saved, false, fmt, ap);
}

void log_vprintf_errno(const char *fmt, va_list ap) {
    ErrnoKeeper keep_errno;
    vlog_line(keep_errno.saved, true, fmt, ap);
}

void log_vprintf_raw(const char *fmt, va_list ap) {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (!open_stream(s, false)) return;
    size_t len = format_line(s, 0, fmt, ap);
    fwrite(s.line, 1, len, s.stream);
    fputc('\n', s.stream);
    after_write(s);
}

void log_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(fmt, ap);
    va_end(ap);
}

void log_printf_errno(const char *fmt, ...) {
    ErrnoKeeper keep_errno;
    va_list ap;
    va_start(ap, fmt);
    vlog_line(keep_errno.saved, true, fmt, ap);
    va_end(ap);
}

void log_printf_raw(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vprintf_raw(fmt, ap);
    va_end(ap);
}

void log_debug(const char *fmt, ...) {
    if (st().level <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(fmt, ap);
    va_end(ap);
}

void log_verbose(const char *fmt, ...) {
    if (st().level <= 1) return;
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(fmt, ap);
    va_end(ap);
}

void log_level_printf(int32_t min_level, const char *fmt, ...) {
    if (st().level < min_level) return;
    va_list ap;
    va_start(ap, fmt);
    log_vprintf(fmt, ap);
    va_end(ap);
}

void log_push_prefix(const char *text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (s.count >= kMaxPrefixes) return;
    s.prefixes[s.count++] = text;
}

void log_pop_prefix() {
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    if (s.count > 0) s.count--;
}

void log_set_prefix(int depth, const char *text) {
    if (depth < 0 || depth >= kMaxPrefixes) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    s.prefixes[depth] = text;
    for (int i = depth + 1; i < kMaxPrefixes; i++) s.prefixes[i] = nullptr;
    s.count = depth + 1;
}

int log_prefix_count() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return st().count;
}

void log_hex_dump_at(const char *title, const void *data, uint64_t label_start, size_t length) {
    ErrnoKeeper keep_errno;
    std::lock_guard<std::mutex> lock(log_mutex);
    LogState &s = st();
    log_line_locked(s, "%s", title && *title ? title : "Hex dump:");
    if (!s.stream) return;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (!bytes) length = 0;
    size_t rows = (length + 15) / 16;
    bool eliding = false;
    for (size_t r = 0; r < rows; r++) {
        size_t off = r * 16;
        size_t n = length - off < 16 ? length - off : 16;
        if (r != 0 && r + 1 != rows) {
            unsigned char prev = bytes[off - 1];
            bool same = true;
            for (size_t i = 0; i < 16 && same; i++) same = bytes[off + i] == prev;
            if (same) {
                if (!eliding) fputs("...\t...\t...\t...\n", s.stream);
                eliding = true;
                continue;
            }
        }
        eliding = false;
        fprintf(s.stream, "%08lx", (unsigned long)(label_start + off));
        for (size_t i = 0; i < n; i++) fprintf(s.stream, " %02x", bytes[off + i]);
        for (size_t i = n; i < 16; i++) fputs("   ", s.stream);
        fputs("   ", s.stream);
        for (size_t i = 0; i < n; i++) {
            unsigned char c = bytes[off + i];
            fputc(isprint(c) ? c : '.', s.stream);
        }
        fputc('\n', s.stream);
    }
    fputc('\n', s.stream);
    after_write(s);
}

void log_hex_dump(const char *title, const void *data, size_t length) {
    log_hex_dump_at(title, data, uint64_t(reinterpret_cast<uintptr_t>(data)), length);
}
