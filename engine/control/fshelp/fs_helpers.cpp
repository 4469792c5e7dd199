/*
 * Gives the file-system code its workspace file access, byte copying and pattern matching.
 * Workspace paths are first checked by real path and then opened one component at a time, and the
 * later steps work relative to the resulting folder descriptor. Files are written under a
 * temporary name and renamed into place, and a clean-up pass removes temporaries whose process is
 * gone. The rest is a mutex-guarded set of real paths, a chunked copy between File objects that
 * reports to the shared status record, a backtrace logger and a small holder for POSIX regular
 * expressions.
 */
#include "engine/control/fshelp/fs_helpers.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Leaves a lone "/" as it is. Callers compare the result with realpath output, which has no
// trailing slash.
std::string strip_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The remainder of path below the root, "" when path is not strictly below
// it by real path or when any component of path is a link.
std::string inside_remainder(const char *path, std::string &root_out) {
    char root[PATH_MAX];
    if (ws_root_real_path(root, sizeof root) != 0 || !path || path[0] != '/') return "";
    char real[PATH_MAX];
    if (!realpath(path, real)) return "";
    // A path whose real path differs from itself goes through a link or "..".
    if (strip_trailing_slashes(path) != real) return "";
    size_t n = strlen(root);
    // The character after the root must be a slash, or a sibling would pass: with root /tmp/ws,
    // /tmp/ws2/a is refused, while /tmp/ws/a/b yields "a/b". The root itself has nothing after it
    // and is refused too.
    if (strncmp(real, root, n) != 0 || real[n] != '/' || !real[n + 1]) return "";
    root_out = root;
    return real + n + 1;
}

// Guards g_path_set. Paths are resolved before the lock is taken, so no file access happens under
// it.
std::mutex g_path_set_mutex;
std::set<std::string> g_path_set;

}  // namespace

int ws_root_real_path(char *out, int size) {
    if (!out || size <= 0) return -1;
    // Emptied first, so a failure after this point leaves an empty string in out.
    out[0] = 0;
    std::string root;
    // An open workspace decides the root; the configured location and name serve only when there
    // is none.
    if (TempFiles *ws = tf_workspace(); ws && ws->path && ws->path[0]) {
        root = ws->path;
    } else {
        root = std::string(be_workspace_location()) + "/" + be_workspace_name();
    }
    char real[PATH_MAX];
    // "/" is refused because every absolute path would count as inside it. The length test leaves
    // room for the terminator, which the strcpy below relies on.
    if (!realpath(root.c_str(), real) || strlen(real) >= size_t(size) || strcmp(real, "/") == 0)
        return -1;
    strcpy(out, real);
    return 0;
}

int ws_path_is_inside(const char *path) {
    std::string root;
    return inside_remainder(path, root).empty() ? 0 : 1;
}

namespace {

// The folder root/rest opened by walking down one component at a time,
// following no link, so a component swapped for a link after the check is
// refused. -1 when any step fails.
int open_walk(const std::string &root, const std::string &rest) {
    // With an empty rest the loop does not run, and the descriptor of the root itself is returned.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    size_t start = 0;
    while (fd >= 0 && start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string comp = rest.substr(start, slash - start);
        // An empty component, as in "a//b", ends the walk with -1.
        int sub = comp.empty()
                      ? -1
                      : openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed whether or not the step worked, so the walk leaves just the final
        // descriptor open, and the caller must close it.
        close(fd);
        fd = sub;
        start = slash + 1;
    }
    return fd;
}

}  // namespace

int remove_scan_folder(const char *path) {
    std::string root;
    std::string rest = inside_remainder(path, root);
    if (rest.empty()) return -1;
    // The parent is opened apart from the last component because the removal needs it: "a/b/c"
    // gives the parent "a/b" and the last part "c", and a plain "c" has the root as parent.
    size_t slash = rest.rfind('/');
    std::string last = slash == std::string::npos ? rest : rest.substr(slash + 1);
    int fd = open_walk(root, slash == std::string::npos ? std::string() : rest.substr(0, slash));
    if (fd < 0) return -1;
    int sub = openat(fd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int result = -1;
    // The contents go first, since AT_REMOVEDIR removes only an empty folder. It works from the
    // parent's descriptor, so the full path is not looked up again.
    if (sub >= 0 && remove_tree_contents_fd(sub) == 0 &&
        unlinkat(fd, last.c_str(), AT_REMOVEDIR) == 0)
        result = 0;
    close(fd);
    return result;
}

int ws_open_dir(const char *path) {
    std::string root;
    std::string rest = inside_remainder(path, root);
    return rest.empty() ? -1 : open_walk(root, rest);
}

int ws_open_dir_below(const char *root, const char *path) {
    char real[PATH_MAX], rp[PATH_MAX];
    if (!root || !path || !realpath(root, real) || strcmp(real, "/") == 0 || !realpath(path, rp))
        return -1;
    // No link and no ".." anywhere in path, and strictly below the root.
    if (strip_trailing_slashes(path) != rp) return -1;
    size_t n = strlen(real);
    if (strncmp(rp, real, n) != 0 || rp[n] != '/' || !rp[n + 1]) return -1;
    return open_walk(real, rp + n + 1);
}

// Returns an open descriptor that the caller must close, with the chosen name in tmp_name. For the
// name "cat" in process 812 with the counter at 5, that is ".cat.tmp.812.5", the form temp_owner
// parses.
int ws_create_temp(int dfd, const char *name, char *tmp_name, int size) {
    if (dfd < 0 || !name || !tmp_name || size <= 0) return -1;
    // Shared by all threads, so two saves of the same file in one process get different temporary
    // names.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        int n = snprintf(tmp_name, size_t(size), ".%s.tmp.%d.%u", name, int(getpid()),
                         counter.fetch_add(1));
        if (n < 0 || n >= size) return -1;
        // O_EXCL makes the call fail on an existing entry instead of reusing it, which the retry
        // below depends on.
        int fd = openat(dfd, tmp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The workspace is the real user's: so are the files in it.
        if (fd >= 0 && fchown(fd, be_real_uid(), be_real_gid()) != 0) {
            // Not root: the file is the real user's already.
        }
        // Only a name that is already taken is worth another try with the next counter value;
        // other errors return -1 at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

namespace {

// The process number of a ".<name>.tmp.<pid>.<n>" name, or 0.
pid_t temp_owner(const char *entry) {
    if (entry[0] != '.') return 0;
    const char *tmp = strstr(entry + 1, ".tmp.");
    const char *last = nullptr;
    // The last ".tmp." counts, because the file's own name may contain one: ".a.tmp.b.tmp.812.5"
    // belongs to process 812.
    for (const char *t = tmp; t; t = strstr(t + 1, ".tmp.")) last = t;
    if (!last || last == entry + 1) return 0;
    const char *p = last + 5;
    char *end = nullptr;
    const long pid = strtol(p, &end, 10);
    // Zero and negative numbers must not get through: kill would take them as process groups, not
    // as one process.
    if (end == p || *end != '.' || pid <= 0) return 0;
    const char *n = end + 1;
    if (!*n) return 0;
    for (; *n; ++n)
        if (*n < '0' || *n > '9') return 0;
    return pid_t(pid);
}

// True when entry is ".<name>.tmp.<pid>.<n>" of exactly that name.
bool temp_of(const char *entry, const char *name) {
    // The last condition keeps longer names apart: ".a.tmp.b.tmp.812.5" is a temporary of
    // "a.tmp.b", not of "a".
    const size_t len = strlen(name);
    return entry[0] == '.' && strncmp(entry + 1, name, len) == 0 &&
           strncmp(entry + 1 + len, ".tmp.", 5) == 0 &&
           !strstr(entry + 1 + len + 5, ".tmp.");
}

// only: when given, just the temporary files of that name.
int remove_stale_at(int dfd, int depth, const char *only = nullptr) {
    // Takes over dfd: closedir releases it at the end, and a failed fdopendir closes it by hand.
    // Callers must not use the descriptor afterwards.
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return 0;
    }
    int removed = 0;
    while (dirent *e = readdir(dir)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st;
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // depth counts the folder levels still to enter: 1 covers the folder and its direct
        // subfolders, 0 the folder alone.
        if (S_ISDIR(st.st_mode) && depth > 0) {
            const int sub = openat(dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) removed += remove_stale_at(sub, depth - 1);
            continue;
        }
        const pid_t owner = S_ISREG(st.st_mode) ? temp_owner(n) : 0;
        // Files of this process are kept, as another thread may still be writing them.
        if (owner == 0 || owner == getpid()) continue;
        if (only && !temp_of(n, only)) continue;
        // Signal 0 sends nothing and only tests for the process. A failure with EPERM means it
        // exists under another user, so only ESRCH marks the file as left over.
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;
        if (unlinkat(dirfd(dir), n, 0) == 0) {
            log_printf("Removed %s left by a save that did not finish", n);
            removed++;
        }
    }
    closedir(dir);
    return removed;
}

}  // namespace

int ws_remove_stale_temps(const char *dir) {
    if (!dir) return 0;
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return dfd < 0 ? 0 : remove_stale_at(dfd, 1);
}

int ws_remove_stale_temps_of(int dfd, const char *name) {
    if (dfd < 0 || !name || !*name) return 0;
    // remove_stale_at closes the descriptor it gets, so it works on a duplicate and the caller's
    // dfd stays open.
    const int own = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    return own < 0 ? 0 : remove_stale_at(own, 0, name);
}

int ws_commit_temp(int dfd, int fd, const char *tmp_name, const char *name) {
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file with incomplete contents. A failed sync gives -3, a failed rename -1.
    int result = fsync(fd) == 0 ? 0 : -3;
    if (result == 0 && renameat(dfd, tmp_name, dfd, name) != 0) result = -1;
    // On failure the temporary is removed and a file already under the final name stays as it was.
    // On success the folder is synced as well, so that the rename itself lasts. The caller still
    // has to close fd.
    if (result != 0)
        unlinkat(dfd, tmp_name, 0);
    else
        fsync(dfd);
    return result;
}

int ws_write_file_at(int dfd, const char *name, const void *data, size_t size) {
    if (dfd < 0) return -1;
    char tmp[256];
    int fd = ws_create_temp(dfd, name, tmp, sizeof tmp);
    if (fd < 0) return -1;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    int result = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated.
    while (done < size) {
        ssize_t w = write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            result = -3;
            break;
        }
        done += size_t(w);
    }
    if (result == 0)
        result = ws_commit_temp(dfd, fd, tmp, name);
    else
        unlinkat(dfd, tmp, 0);
    close(fd);
    return result;
}

int ws_write_file(const char *dir, const char *name, const void *data, size_t size) {
    int dfd = ws_open_dir(dir);
    if (dfd < 0) return -1;
    int result = ws_write_file_at(dfd, name, data, size);
    close(dfd);
    return result;
}

// Succeeds only when size bytes could be read. A shorter file gives -2, with buf possibly filled
// in part; a longer one gives its first size bytes and 0.
int ws_read_file_at(int dfd, const char *name, void *buf, size_t size) {
    if (dfd < 0) return -1;
    int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat sb;
    size_t done = 0;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        char *p = static_cast<char *>(buf);
        while (done < size) {
            ssize_t r = read(fd, p + done, size - done);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += size_t(r);
        }
    }
    close(fd);
    return done == size ? 0 : -2;
}

int ws_read_file(const char *dir, const char *name, void *buf, size_t size) {
    int dfd = ws_open_dir(dir);
    if (dfd < 0) return -1;
    int result = ws_read_file_at(dfd, name, buf, size);
    close(dfd);
    return result;
}

// Returns 1 for a new path, 0 for one already in the set and -1 when it cannot be resolved. The
// path must exist, since realpath fails otherwise.
int path_set_add(const char *path) {
    char real[PATH_MAX];
    if (!path || !realpath(path, real)) {
        add_error_errno(621);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_path_set_mutex);
    return g_path_set.insert(real).second ? 1 : 0;
}

int ws_register_location(const char *path) {
    return path_set_add(path);
}

int path_set_contains(const char *path) {
    char real[PATH_MAX];
    // A path that no longer exists answers 0, even if it was added earlier.
    if (!path || !realpath(path, real)) return 0;
    std::lock_guard<std::mutex> lock(g_path_set_mutex);
    return g_path_set.count(real) ? 1 : 0;
}

void path_set_clear() {
    std::lock_guard<std::mutex> lock(g_path_set_mutex);
    g_path_set.clear();
}

namespace {

// The caller owns the buffer and returns it with membuf_free. A size of zero or less, or a failed
// reserve, gives null.
MemBuf *tagged_buffer(const char *tag, int64_t size) {
    if (size <= 0) return nullptr;
    MemBuf *mb = membuf_get_tagged(tag, 1);
    if (!mb) return nullptr;
    if (membuf_reserve(mb, size) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    mb->element_size = 1;
    mb->count = int32_t(size);
    return mb;
}

}  // namespace

MemBuf *new_sort_buffer() {
    return tagged_buffer("sort", get_sort_size());
}

MemBuf *new_copy_buffer() {
    return tagged_buffer("copy", get_copy_size());
}

// Copies count bytes from the current positions of both files. On an error the bytes already
// written stay in dst; a count of zero or less copies nothing and returns 0.
int _fp_copy_bytes(File *src, File *dst, int64_t count, int progress) {
    MemBuf *buf = new_copy_buffer();
    if (!buf) return -1;
    int result = 0;
    int64_t left = count;
    while (left > 0) {
        // Checked before each chunk, so an abort takes effect once the chunk in hand is done.
        if (__atomic_load_n(&bestatus()->abort_flag, __ATOMIC_ACQUIRE)) {
            add_error(68);
            result = -5;
            break;
        }
        // With a capacity of 131072, a count of 300000 is copied as 131072, 131072 and 37856
        // bytes.
        int32_t chunk = int32_t(std::min<int64_t>(left, buf->capacity));
        int32_t got = file_read(src, buf->data, chunk);
        // A short read is an error, not an end of file: the caller promised count bytes. The trace
        // keeps the wanted and the received size.
        if (got != chunk) {
            add_error(69);
            trace_record(103, "nn", chunk, got);
            result = -34;
            break;
        }
        int32_t put = file_write(dst, buf->data, chunk);
        // Added before the short-write test, so the progress includes the part of a failing chunk
        // that was written.
        if (progress && put > 0)
            __atomic_add_fetch(&bestatus()->progress, int64_t(put), __ATOMIC_RELAXED);
        if (put != chunk) {
            add_error(70);
            trace_record(104, "nn", chunk, put);
            result = -3;
            break;
        }
        left -= chunk;
    }
    membuf_free(buf);
    return result;
}

int fp_copy_bytes(File *src, File *dst, int64_t count) {
    return _fp_copy_bytes(src, dst, count, 0);
}

int fp_copy_bytes_plain(File *src, File *dst, int64_t count) {
    return _fp_copy_bytes(src, dst, count, 0);
}

int fp_copy_bytes_progress(File *src, File *dst, int64_t count) {
    // Starts the progress afresh with count as its maximum, so it suits a copy that is an
    // operation of its own.
    __atomic_store_n(&bestatus()->progress, int64_t(0), __ATOMIC_RELAXED);
    __atomic_store_n(&bestatus()->max_progress, count, __ATOMIC_RELAXED);
    bestatus_set_progress_fmt(loc_str("Copied %z of %Z"));
    return _fp_copy_bytes(src, dst, count, 1);
}

int fp_copy_bytes_show(File *src, File *dst, int64_t count) {
    // Leaves progress and maximum alone, so several copies can add up towards a maximum the caller
    // has set.
    bestatus_set_progress_fmt(loc_str("Copied %z of %Z"));
    return _fp_copy_bytes(src, dst, count, 1);
}

void log_backtrace(const char *title) {
    void *frames[10];
    int n = backtrace(frames, 10);
    log_printf("%s backtrace:", title ? title : "");
    char **names = backtrace_symbols(frames, n);
    // Starts at 1 to leave out this function's own frame. When the names could not be allocated,
    // each frame prints as "?".
    for (int i = 1; i < n; ++i) log_printf("  %s", names ? names[i] : "?");
    // backtrace_symbols returns one block that includes the strings, so only the array is freed.
    free(names);
}

RegexHolder *regex_new() {
    // The zero fill matters: flags of 0 mean that no compiled pattern is held yet.
    RegexHolder *r = static_cast<RegexHolder *>(calloc(1, sizeof(RegexHolder)));
    if (r) r->messages = membuf_new();
    return r;
}

int regex_compile(RegexHolder *r, const char *pattern, uint32_t flags) {
    if (!r || !pattern) return -1;
    // The flag value 2 records that compiled holds a pattern. It is cleared along with the old
    // pattern, so if the new one fails to compile, regex_match answers -1 and regex_free does not
    // free it twice.
    if (r->flags & 2) {
        regfree(&r->compiled);
        r->flags &= ~2u;
    }
    // The flag value 4 asks for matching without regard to case. REG_NOSUB fits because
    // regex_match wants only a yes or no, not positions.
    int cflags = REG_EXTENDED | REG_NOSUB | ((flags & 4) ? REG_ICASE : 0);
    int rc = regcomp(&r->compiled, pattern, cflags);
    if (rc != 0) {
        char text[256];
        regerror(rc, &r->compiled, text, sizeof text);
        membuf_printf(r->messages, "regcomp error: %s", text);
        return -1;
    }
    r->flags = flags | 2;
    return 0;
}

// Returns 1 for a match, 0 for none and -1 when there is no compiled pattern or regexec fails; in
// the latter case the text goes to messages.
int regex_match(RegexHolder *r, const char *text) {
    if (!r || !(r->flags & 2) || !text) return -1;
    int rc = regexec(&r->compiled, text, 0, nullptr, 0);
    if (rc == 0) return 1;
    if (rc == REG_NOMATCH) return 0;
    char msg[256];
    regerror(rc, &r->compiled, msg, sizeof msg);
    membuf_printf(r->messages, "regexec error: %s", msg);
    return -1;
}

void regex_free(RegexHolder *r) {
    if (!r) return;
    membuf_free(r->messages);
    // regfree may run only on a pattern that compiled, which the flag value 2 tells.
    if (r->flags & 2) regfree(&r->compiled);
    free(r);
}
