/*
 * Copies catalog nodes into a destination folder in two passes over the same walk. prepare first
 * runs it with CAT_FLAG_MEASURE set to add up sizes, checks the free space and opens the target;
 * copy_pass then runs it again to write. cat_recover_subtree hooks recover_node and
 * recover_folder_finish into the walk: entering a folder pushes its descriptor on g_stack, files
 * are created relative to the top one, and finishing a folder pops it. Settings, stack and target
 * descriptor are file-wide state, so one recovery runs at a time. The code -5 means the user
 * aborted and ends both passes.
 */
#include "engine/control/recover/cat_recover.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/engine/status_text.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/misc/arith.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/trace/trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

CatRecoverSettings g_settings;
// Null stands for default_free_bytes; prepare picks between the two.
cat_free_bytes_fn g_free_bytes = nullptr;

// Free bytes of the nearest existing folder at or above path.
int64_t default_free_bytes(const char *path) {
    std::string p = path ? path : "";
    while (!p.empty()) {
        // For "/a/b/c" with only "/a" present, the name is cut to "/a/b" and then to "/a", which
        // is measured. Cutting "/a" itself leaves an empty string, and the root is measured after
        // the loop.
        struct stat st;
        if (stat(p.c_str(), &st) == 0) return fs_free_bytes(p.c_str());
        const size_t cut = p.find_last_of('/');
        if (cut == std::string::npos) return fs_free_bytes(".");
        p.resize(cut);
    }
    return fs_free_bytes("/");
}

// One open folder of the copying walk: its descriptor and the path
// buffer's length before its name.
struct Level {
    int fd;
    int32_t path_len;
    bool made;  // made by this recovery: only then are its owner and mode set
};

// The copying walk's open folders, the destination's first.
std::vector<Level> g_stack;

// The target folder of the copying walk, opened and checked once by
// prepare (-1 outside a recovery), and whether the folder the user chose is
// shared: not the real user's own, or writable by others. What a shared
// destination receives stays private to the real user (0600, 0700).
int g_target_fd = -1;
bool g_shared = false;
// Bytes of the target that name the folder the user chose; the folders
// below it are made here or checked (0: the target is the chosen folder).
size_t g_chosen_len = 0;

// A folder the recovery may enter: one it has just made, or one that the
// real user (or root) owns and nobody else may write in. Anything else could
// be swapped or filled under the recovery by another user.
bool usable_folder(int fd, bool made) {
    // The open descriptor is examined, not the name, so the folder checked is the folder entered.
    // The owner is tested even for a folder just made, because mkdirat and openat are separate
    // steps and the name could have changed hands between them. 022 is write permission for group
    // or others.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != be_real_uid() && st.st_uid != 0) return false;
    return made || (st.st_mode & 022) == 0;
}

int refuse_folder(const std::string &shown) {
    log_printf("Recovery stopped: \"%s\" belongs to another user or others may write in it",
               shown.c_str());
    cat_report_error(loc_str_format("Recovery stopped: the folder \"%s\" belongs to another "
                                    "user or can be written by others. Choose another "
                                    "destination."),
                     shown.c_str());
    // Set after the reporting calls, which may change errno, so that the recorded error reads as a
    // permission failure.
    errno = EPERM;
    return add_error_ret_errno(-1, 250);
}

int move_aside(int pfd, const char *name);

// Makes the folder name in pfd as the real user, or enters the one that
// stands there when it is usable (anything else but a folder is moved out of
// the way first). The open folder, or a negative code (reported).
int cant_make_folder(const std::string &shown);

// On success the caller owns the descriptor and *made tells whether the folder is new, which later
// decides if its owner, mode and times may be set. Failures have been reported by the time this
// returns.
int make_or_enter(int pfd, const char *name, const std::string &shown, bool *made) {
    int fd;
    {
        BeAsRealUser as_user;
        *made = mkdirat(pfd, name, 0700) == 0;
        if (!*made) {
            struct stat st;
            // The link itself is examined, so a symbolic link to a folder counts as something else
            // than a folder: it is renamed out of the way and a real folder takes its name.
            if (errno == EEXIST && fstatat(pfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(st.st_mode)) {
                if (move_aside(pfd, name) != 0) {
                    log_printf("Can't rename_to_unique(%s)", shown.c_str());
                    return add_error_ret_errno(-1, 625);
                }
                if (mkdirat(pfd, name, 0700) != 0) {
                    log_printf("Can't mkdir(%s)", shown.c_str());
                    return add_error_ret_errno(-1, 626);
                }
                *made = true;
            } else if (errno != EEXIST) {
                log_printf("Can't mkdir \"%s\": %s", shown.c_str(), strerror(errno));
                return cant_make_folder(shown);
            }
        }
        // O_NOFOLLOW and O_DIRECTORY make the open fail if the name has meanwhile become a link or
        // a file.
        fd = openat(pfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        log_printf("Can't mkdir \"%s\": %s", shown.c_str(), strerror(errno));
        return cant_make_folder(shown);
    }
    if (!usable_folder(fd, *made)) {
        close(fd);
        return refuse_folder(shown);
    }
    return fd;
}

// The chosen folder as the real user reaches it; a link at its name (one
// another user planted in a shared folder) is refused, not followed.
int open_chosen_folder(const char *path) {
    // Trailing slashes are cut because with "link/" the system would resolve the link in spite of
    // O_NOFOLLOW. A lone "/" is kept.
    std::string name(path);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    BeAsRealUser as_user;
    return open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the target once for the copying walk: the chosen folder as the
// real user names it, then each folder below it made or checked, never
// through a link. 0, or a negative code with nothing written.
int open_target(const char *target) {
    const size_t n = strlen(target);
    // With the chosen folder "/media/disk" (11 bytes) and the target "/media/disk/Out/Vol", the
    // first 11 bytes are opened as the user's choice, and "Out" and "Vol" are then made or checked
    // one by one. A length of 0, or one beyond the target, makes the whole target the chosen
    // folder.
    const size_t chosen_len = g_chosen_len > 0 && g_chosen_len <= n ? g_chosen_len : n;
    const std::string chosen(target, chosen_len);
    int fd;
    {
        BeAsRealUser as_user;
        const int r = make_dir_path(chosen.c_str());
        if (r != 0) {
            add_error_textf_errno(0, errno, "Can't make the folder \"%s\"", chosen.c_str());
            return r;
        }
    }
    fd = open_chosen_folder(chosen.c_str());
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        log_printf_errno("Can't open \"%s\"", chosen.c_str());
        if (fd >= 0) close(fd);
        return add_error_ret_errno(-1, 250);
    }
    // A folder of mode 0775 counts as shared even when the real user owns it, since its group may
    // write.
    g_shared = st.st_uid != be_real_uid() || (st.st_mode & 022) != 0;
    std::string shown = chosen;
    for (size_t at = chosen_len; at < n;) {
        while (at < n && target[at] == '/') at++;
        const size_t end = std::min(n, size_t(strchrnul(target + at, '/') - target));
        if (end == at) break;
        const std::string name(target + at, end - at);
        shown += "/" + name;
        at = end;
        bool made = false;
        // "." and ".." are refused, as they would stay in place or climb out of the chosen folder
        // instead of going down one level.
        const int next = name == "." || name == ".."
                             ? refuse_folder(shown)
                             : make_or_enter(fd, name.c_str(), shown, &made);
        // The parent is closed whether or not the step worked, so just one descriptor is open at a
        // time and the last one becomes g_target_fd.
        close(fd);
        if (next < 0) return next;
        fd = next;
    }
    g_target_fd = fd;
    return 0;
}

// May be called with nothing open. prepare calls it before opening a target and the entries call
// it when they end, so neither the descriptor nor g_shared carries over into the next recovery.
void close_target() {
    if (g_target_fd >= 0) close(g_target_fd);
    g_target_fd = -1;
    g_shared = false;
}

// A walk that stops early leaves folders on the stack that recover_folder_finish has not popped;
// their descriptors are closed here without setting owner, mode or times.
void close_stack() {
    for (const Level &l : g_stack) close(l.fd);
    g_stack.clear();
}

bool aborted() {
    return __atomic_load_n(&bestatus()->abort_flag, __ATOMIC_ACQUIRE) != 0;
}

// The flag outlives the recovery it stopped, so whoever acts on it must reset it, or the next
// recovery would end at once.
void clear_abort() {
    __atomic_store_n(&bestatus()->abort_flag, 0, __ATOMIC_RELEASE);
}

bool measuring(const FileSystem *fs) {
    return fs->cat_flags & CAT_FLAG_MEASURE;
}

int64_t keyref_of(FileSystem *fs, const CatKey *key) {
    return cat_keynum(fs, key) | fs_keyref_prefix(fs);
}

// The path buffer followed by name, for messages and for the status.
std::string shown_path(const FileSystem *fs, const char *name) {
    std::string s(fs->path, strnlen(fs->path, sizeof fs->path));
    return s + name;
}

// Big-endian whatever the host's byte order, as AppleDouble wants it: 0x00051607 is stored as 00
// 05 16 07.
void put_be16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool write_all(int fd, const void *buf, size_t n, off_t at) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n) {
        const ssize_t w = pwrite(fd, p, n, at);
        // An interrupted call is repeated, and a short write continues behind the bytes already
        // taken. A write of zero bytes sets no errno, so ENOSPC is put in to give callers that
        // return -errno a real failure code.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// "/proc/self/fd/N": a path to exactly the entry opened, for the path-based
// module operations (no component of the destination is walked again).
std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Nothing but holes: no byte was written after the file was extended.
bool nothing_written(int fd) {
    const off_t d = lseek(fd, 0, SEEK_DATA);
    // ENXIO alone counts. Where holes are not tracked the seek finds data at 0, and where it is
    // not supported it fails otherwise; both answer false, so the file is then kept.
    return d < 0 && errno == ENXIO;
}

// Runs a module's fork copy into the descriptor. The copy's answer
// (negative on failure), problems set when unreadable blocks were filled,
// *write_err the errno of a failed write into fd (0 when every write took).
int copy_fork(FileSystem *fs, int fd, CatKey *key, CatExtra *extra, int32_t fork, const char *name,
              int32_t *problems, int *write_err = nullptr) {
    // The File gets a descriptor of its own, because closing it must not close fd: the caller
    // still sets owner, mode and times through it.
    const int dfd = dup(fd);
    if (dfd < 0) return -errno;
    File *out = file_from_fd(dfd);
    if (!out) {
        close(dfd);
        return -1;
    }
    int r = fs_extract_fork(fs, out, key, extra, fork, name, problems);
    int werr = out->last_error;
    // A delayed write error can first show up at the close, so a close that fails turns a
    // successful copy into -3. An error code the copy already gave is kept.
    if (file_close_status(out) != 0) {
        if (!werr) werr = errno ? errno : EIO;
        if (r == 0) r = -3;
    }
    if (write_err) *write_err = werr;
    file_free(&out);
    // Keeps the promise of 0 or a negative answer, on which the callers' tests rely.
    if (r > 0) r = -1;
    return r;
}

// The Finder information as it goes to disk: 0 when the node has none.
bool finder_info(const CatKey *key, const CatExtra *extra, int32_t colour, uint8_t out[32]) {
    memset(out, 0, 32);
    // Nodes of these two kinds are not read through extra->file; they get Finder information only
    // to carry a colour label.
    if (key->kind == 4 || key->kind == 5) {
        if (colour <= 0) return false;
        put_be16(out + 8, uint16_t((colour & 7) << 1));
        return true;
    }
    const CatFileForm &f = extra->file;
    uint16_t flags = f.finder_flags;
    // The label sits in bits 1 to 3 and the other flags are kept. Flags 0x4002 with colour 3
    // become 0x4006, and when items are to be made visible 0x4000 is cleared as well, leaving
    // 0x0006.
    if (colour > 0) flags = uint16_t((flags & ~0x000E) | ((colour & 7) << 1));
    if (g_settings.make_items_visible) flags &= uint16_t(~0x4000);
    if (g_settings.clear_lock) flags &= uint16_t(~0x1000);
    put_be32(out, f.type_code);
    put_be32(out + 4, f.creator_code);
    put_be16(out + 8, flags);
    put_be16(out + 10, uint16_t(f.location[0]));
    put_be16(out + 12, uint16_t(f.location[1]));
    put_be16(out + 14, uint16_t(f.folder));
    memcpy(out + 16, f.fxinfo, 16);
    // A block of zeros says nothing, so false spares the file a companion made for its sake alone.
    for (int i = 0; i < 32; i++)
        if (out[i]) return true;
    return false;
}

// The catalog keeps Unix seconds (converted once, when the key was made);
// 0 means the date is unknown and the entry keeps the time it was made.
uint32_t access_date_of(const CatKey *key, const CatExtra *extra) {
    return key->kind == 4 ? extra->short_b.access_date : extra->access_date;
}

void set_times(int fd, const CatKey *key, const CatExtra *extra) {
    struct timespec ts[2];
    const uint32_t access = access_date_of(key, extra);
    ts[0].tv_sec = time_t(access);
    ts[1].tv_sec = time_t(key->modified_date);
    // UTIME_OMIT leaves an unknown date as it is; a plain 0 would stamp the entry with 1 January
    // 1970.
    ts[0].tv_nsec = access ? 0 : UTIME_OMIT;
    ts[1].tv_nsec = key->modified_date ? 0 : UTIME_OMIT;
    futimens(fd, ts);
}

// AppleDouble dates: signed seconds from 2000-01-01 UTC; unknown is the
// format's earliest value.
uint32_t double_date(uint32_t unix_seconds) {
    constexpr int64_t k2000 = 946684800;
    // 946684801, one second into 2000, becomes 1, and the second before 2000 becomes 0xFFFFFFFF,
    // which is -1 in two's complement.
    return unix_seconds ? uint32_t(int32_t(int64_t(unix_seconds) - k2000)) : 0x80000000u;
}

// The AppleDouble companion "._" + name beside the file: the dates, Finder
// information (when given) and the resource fork. 0 or negative; on failure nothing of
// it is left.
int write_companion(FileSystem *fs, int pfd, const char *name, CatKey *key, CatExtra *extra,
                    uint32_t rsize, const uint8_t *info, bool *damaged) {
    if (strlen(name) > 251) {
        log_printf("recover_file: Name too long to prepend ._ \"%s\"", name);
        add_error(608);
        return -1;
    }
    const std::string meta = std::string("._") + name;
    int fd;
    {
        BeAsRealUser as_user;
        // O_EXCL means a companion that already exists is left alone, and the call ends in -32.
        fd = openat(pfd, meta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log_printf("recover_file: Can't create meta file \"%s\": %s", meta.c_str(),
                   strerror(errno));
        return -32;
    }
    // The dates entry keeps the creation and backup dates, which a Linux
    // destination cannot hold.
    const uint16_t entries = uint16_t(1 + (info ? 1 : 0) + (rsize ? 1 : 0));
    // Room for the fixed header, three 12-byte descriptors, the dates and the Finder block. The
    // data starts behind the descriptors really used: with all three entries the dates are at 62,
    // the Finder block at 78 and the resource fork at 110; with dates alone they start at 38.
    uint8_t head[26 + 3 * 12 + 16 + 32] = {};
    put_be32(head, 0x00051607);
    put_be32(head + 4, 0x00020000);
    memcpy(head + 8, "Mac OS X        ", 16);
    put_be16(head + 24, entries);
    uint32_t at = 26 + 12u * entries;
    uint8_t *e = head + 26;
    put_be32(e, 8);
    put_be32(e + 4, at);
    put_be32(e + 8, 16);
    put_be32(head + at, double_date(extra->created_date));
    put_be32(head + at + 4, double_date(key->modified_date));
    put_be32(head + at + 8, double_date(extra->date2));
    put_be32(head + at + 12, double_date(access_date_of(key, extra)));
    at += 16;
    e += 12;
    if (info) {
        put_be32(e, 9);
        put_be32(e + 4, at);
        put_be32(e + 8, 32);
        memcpy(head + at, info, 32);
        at += 32;
        e += 12;
    }
    if (rsize) {
        put_be32(e, 2);
        put_be32(e + 4, at);
        put_be32(e + 8, rsize);
    }
    int r = 0;
    if (!write_all(fd, head, at, 0)) r = -errno;
    if (r == 0 && rsize) {
        // The module copies a fork from offset 0 of its output: copy into an
        // unnamed scratch file, then behind the header.
        int tmp = memfd_create("rsrc", MFD_CLOEXEC);
        // The scratch file gets its full length first, so a copy that stops short still reads back
        // as rsize bytes, with zeros at the end, and matches the length in the descriptor.
        if (tmp < 0 || ftruncate(tmp, off_t(rsize)) != 0) {
            r = -errno;
        } else {
            int32_t problems = 0;
            r = copy_fork(fs, tmp, key, extra, 1, name, &problems);
            if (r != 0) {
                log_printf("Can't copy rsrc fork for \"%s\"", name);
                add_error(254);
            }
            // Blocks that could not be read don't fail the companion; they mark the whole file as
            // damaged through the caller's flag.
            if (problems) *damaged = true;
            std::vector<uint8_t> buf(size_t(rsize) < (1u << 20) ? size_t(rsize) : (1u << 20));
            for (uint32_t done = 0; r == 0 && done < rsize;) {
                const size_t n = std::min<size_t>(buf.size(), rsize - done);
                const ssize_t got = pread(tmp, buf.data(), n, done);
                if (got <= 0) {
                    r = -1;
                    break;
                }
                if (!write_all(fd, buf.data(), size_t(got), off_t(at) + done)) r = -errno;
                done += uint32_t(got);
            }
        }
        if (tmp >= 0) close(tmp);
    }
    // The stored owner is applied only when the settings ask for it and the process is root.
    // Otherwise the companion stays with the real user who created it.
    if (r == 0 && g_settings.chown == 0 && geteuid() == 0) {
        if (fchown(fd, extra->bsd.owner_id, extra->bsd.group_id) != 0) r = -errno;
    }
    if (close(fd) != 0 && r == 0) r = -errno;
    if (r != 0) {
        log_printf("recover_file: Can't create meta file \"%s\": %s", meta.c_str(),
                   strerror(r < 0 ? -r : EIO));
        BeAsRealUser as_user;
        // The header may already promise a fork that was not copied, so a partial companion is
        // removed.
        unlinkat(pfd, meta.c_str(), 0);
    }
    return r;
}

// Owner and group for a recovered entry; false when they stay as made.
bool owner_for(const CatExtra *extra, uid_t *uid, gid_t *gid) {
    // With the chown setting the real user gets the entry, without it the ids stored in the
    // catalog are used. Both cases depend on root, because changing an owner needs that right.
    if (g_settings.chown) {
        *uid = be_real_uid();
        *gid = be_real_gid();
        return geteuid() == 0;
    }
    *uid = extra->bsd.owner_id;
    *gid = extra->bsd.group_id;
    return geteuid() == 0;
}

// Splits at the last "." (a leading one is part of the base).
void split_name(const std::string &name, std::string *base, std::string *ext, bool *dot) {
    // "a.tar.gz" splits into "a.tar" and "gz"; ".profile" stays whole with *dot false; "name."
    // gives the base "name", an empty extension and *dot true, so the dot is put back later.
    const size_t p = name.find_last_of('.');
    *dot = p != std::string::npos && p > 0;
    *base = *dot ? name.substr(0, p) : name;
    *ext = *dot ? name.substr(p + 1) : "";
}

// The n-th candidate "base-NN.ext", cut to 255 bytes.
std::string candidate(const std::string &base0, const std::string &ext0, bool dot, int n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "-%02d", n);
    std::string base = base0, ext = ext0;
    // "photo.jpg" with n 3 gives "photo-03.jpg". When the result is too long the base is cut
    // first: a base of 250 bytes with "-01" and ".jpg" leaves 248 bytes of it. If the extension
    // alone fills the name, one byte of the base and the tail of the extension are kept.
    const size_t fixed = strlen(suffix) + (dot ? 1 : 0);
    if (base.size() + fixed + ext.size() > 255) {
        if (fixed + ext.size() < 255) {
            base.resize(255 - fixed - ext.size());
        } else {
            base.resize(base.empty() ? 0 : 1);
            ext = ext.substr(ext.size() - (255 - fixed - base.size()));
        }
    }
    return base + suffix + (dot ? "." : "") + ext;
}

// Makes a new entry under a free name: make(name) answers 0, or -1 with
// errno. The name used in *used; -37 when none is free.
template <typename Make>
int make_unique(const char *name, std::string *used, bool replace, Make make) {
    if (make(name) == 0) {
        *used = name;
        return 0;
    }
    // Only a taken name is worth another try; a full disk or a missing permission would fail for
    // the next name too. With replace set, the first name is the only one tried.
    if (errno != EEXIST || replace) return -1;
    std::string base, ext;
    bool dot;
    split_name(name, &base, &ext, &dot);
    for (int n = 1; n <= 4998; n++) {
        const std::string c = candidate(base, ext, dot, n);
        if (make(c.c_str()) == 0) {
            *used = c;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    log_printf("%s: too many renames for %s", "recover_file_contents", name);
    errno = EEXIST;
    return -37;
}

// Reads errno for the recorded error, so callers set it first when the failure did not come from a
// system call.
int symlink_failed(const char *shown) {
    cat_report_error(loc_str_format("Could not create symbolic link \"%s\""), shown);
    log_printf("Could not create symbolic link \"%s\"", shown);
    add_error_errno(646);
    return -36;
}

int recover_symlink(FileSystem *fs, int pfd, CatKey *key, const char *name, int64_t length) {
    const std::string shown = shown_path(fs, name);
    // An empty link is skipped as a success and is not counted in fs->recovered.files.
    if (length == 0) {
        log_printf("Warning: ignoring empty symlink: %s", shown.c_str());
        return 0;
    }
    if (length < 0 || length > 1023) {
        log_printf("Bad length for symbolic length contents: %lld", (long long)length);
        errno = ENAMETOOLONG;
        return symlink_failed(shown.c_str());
    }
    // The link's target path is the content of its data fork, read like the data of a file.
    MemBuf *mb = fs_file_data(fs, cat_keynum(fs, key), 0, length, 0);
    if (!mb) {
        log_printf("fs_file_data returned 0 for symbolic link");
        errno = EIO;
        return symlink_failed(shown.c_str());
    }
    if (mb->error != 0) {
        log_printf("Can't get file data for symbolic link code=%d", mb->error);
        membuf_free(mb);
        errno = EIO;
        return symlink_failed(shown.c_str());
    }
    std::string target(static_cast<const char *>(mb->data), size_t(mb->count));
    membuf_free(mb);
    // symlinkat takes a C string, so the text ends at the first zero byte. The path is stored as
    // it was, and what it points to need not exist at the destination.
    target.resize(strnlen(target.c_str(), target.size()));
    if (target.empty()) {
        log_printf("Warning: ignoring empty symlink: %s", shown.c_str());
        return 0;
    }
    std::string used;
    int r;
    {
        BeAsRealUser as_user;
        r = make_unique(name, &used, false,
                        [&](const char *n) { return symlinkat(target.c_str(), pfd, n); });
    }
    if (r == -37) return r;
    if (r != 0) {
        log_printf_errno("symlink( \"%s\", \"%s\") failed", target.c_str(), shown.c_str());
        return symlink_failed(shown.c_str());
    }
    fs->recovered.files++;
    return 0;
}

void log_recovering(FileSystem *fs, const CatKey *key, const CatExtra *extra, const char *shown) {
    (void)key;
    // 0 logs nothing, a positive value counts down and a negative one has no limit. Starting at 2,
    // two files are logged, and the second one also brings the message that the limit is reached.
    if (fs->log_recovered == 0) return;
    log_printf(loc_str_format("Recovering \"%s\""), shown);
    cat_report(loc_str_format("Recovering \"%s\""), shown);
    if (g_settings.cat_debug >= 2)
        log_printf("Recovering \"%s\" length=%lld/%d", shown, (long long)extra->file.data_size,
                   int(extra->file.rsrc_size));
    if (fs->log_recovered > 0 && --fs->log_recovered == 0) {
        log_printf("%s", loc_str("(Reached the limit for logging recovered files)"));
        cat_report("%s", loc_str("(Reached the limit for logging recovered files)"));
        log_printf("(Reached file logging limit)");
    }
}

// In the measuring pass this only adds up sizes. In the copying pass it creates the file in the
// top folder of g_stack, copies the data fork, writes the companion when one is needed, and sets
// owner, mode, attributes and times through the open descriptor. The first copying failure is
// returned, but a partly copied file still goes through the remaining steps and stays at the
// destination.
int recover_one_file(FileSystem *fs, CatKey *key) {
    char stored[kCatNameMax + 1];
    // Taken before a link is followed, so the keyref reported to the user interface and the
    // fallback name belong to the node the walk met and not to the link's target.
    int64_t keyref = keyref_of(fs, key);
    if (fs->cat_flags & CAT_FLAG_PREVIEW_NAMES) {
        if (fs_preview_name(fs, stored, sizeof stored, cat_keynum(fs, key)) < 0)
            return add_error_ret(-1, 611);
    } else if (cat_get_name(fs, key, stored, sizeof stored) < 0) {
        return add_error_ret(-1, 251);
    }
    // Name and keyref stay those of the link, while sizes, data and properties come from the key
    // it leads to.
    if (key->flags & CK_LINKED_FILE) {
        key = cat_link_target(fs, key);
        if (!key || (key->flags & CK_FOLDER)) return -1;
    }
    CatExtra *extra = cat_get_extra(fs, key, 0);
    if (!extra) return add_error_ret(-1, 252);
    int64_t dsize = 0;
    uint32_t rsize = 0;
    if (key->kind == 4) {
        dsize = extra->short_b.size;
    } else if (key->kind != 5) {
        dsize = int64_t(extra->file.data_size);
        rsize = extra->file.rsrc_size;
    }
    // A compressed file's data fork is empty: the file system's fork copy
    // decompresses its data, whose resource fork is no fork of its own.
    // One that cannot be decompressed keeps its resource fork and is marked.
    const bool compressed = (key->flags & CK_COMPRESSED) && key->kind != 4 && key->kind != 5;
    bool undecodable = false;
    if (compressed) {
        // The keynum carries the node across fs_compressed_info: key and extra are looked up again
        // afterwards and the old pointers are not used any more.
        const int64_t kn = cat_keynum(fs, key);
        int64_t sizes[2] = {0, 0};
        const bool known = fs_compressed_info(fs, kn, sizes, 1) == 0 && sizes[1] >= 0;
        key = cat_get_key_by_num(fs, kn, 0);
        extra = key ? cat_get_extra(fs, key, 0) : nullptr;
        if (!extra) return add_error_ret(-1, 252);
        if (known) {
            dsize = sizes[1];
            rsize = 0;
        } else {
            undecodable = true;
        }
    }
    // Tested before the measuring branch, so that both passes leave out the same files and the
    // estimate matches what is copied.
    if (g_settings.omit_empty_files && (key->flags & CK_EMPTY)) return 0;
    if (measuring(fs)) {
        // Nothing is created while measuring. The file count made here is thrown away when prepare
        // resets fs->recovered.
        fs->total_size = wrap_add64(fs->total_size, wrap_add64(dsize, int64_t(rsize)));
        fs->recovered.files++;
        return 0;
    }
    if (g_stack.empty()) return -1;
    const int pfd = g_stack.back().fd;
    char name[kCatNameMax + 1];
    cat_recover_safe_name(stored, keyref, g_settings.make_items_visible != 0, name, sizeof name);
    const std::string shown = shown_path(fs, name);
    {
        char *shown_name = bestatus()->file_name;
        const size_t n = strnlen(name, sizeof bestatus()->file_name - 1);
        memcpy(shown_name, name, n);
        shown_name[n] = 0;
    }
    trace_record(58, "s", name);
    log_recovering(fs, key, extra, shown.c_str());

    // 0xA000 in the top four mode bits is the Unix type of a symbolic link, whose data is a path
    // and not file content.
    if ((extra->bsd.file_mode & 0xF000) == 0xA000)
        return recover_symlink(fs, pfd, key, name, dsize);

    const bool replace = fs->cat_flags & CAT_FLAG_PREVIEW_NAMES;
    std::string used;
    int fd = -1;
    int r;
    {
        BeAsRealUser as_user;
        // A preview copy overwrites an earlier one of the same name. Other recoveries use O_EXCL,
        // so make_unique moves on to a numbered name and leaves the existing file alone. The mode
        // stays 0600 until the data is in place.
        const int oflags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
        r = make_unique(name, &used, replace, [&](const char *n) {
            fd = openat(pfd, n, oflags, 0600);
            return fd < 0 ? -1 : 0;
        });
    }
    if (r == -37) return r;
    if (r != 0) {
        log_printf("recover_file: Can't open \"%s\": %s", shown.c_str(), strerror(errno));
        add_error_textf_errno(368, errno, "Can't write \"%s\"", shown.c_str());
        return -1;
    }
    const std::string used_shown = shown_path(fs, used.c_str());
    int copy = 0;
    bool write_failed = false;  // then the file is not reported as written
    bool damaged = (key->flags & CK_BAD) != 0 || undecodable;
    if (dsize > 0) {
        int32_t problems = 0;
        // The file gets its full size before the copy. Parts that are never written remain holes,
        // which lets nothing_written tell a copy that failed at once from one that got part of the
        // way.
        if (ftruncate(fd, off_t(dsize)) != 0) {
            copy = -errno;
            write_failed = true;
            add_error_textf_errno(253, errno, "Can't write \"%s\"", used_shown.c_str());
        } else {
            int werr = 0;
            copy = copy_fork(fs, fd, key, extra, 0, used.c_str(), &problems, &werr);
            if (werr) {
                write_failed = true;
                add_error_textf_errno(253, werr, "Can't write \"%s\"", used_shown.c_str());
            }
        }
        if (problems) damaged = true;
        if (copy != 0) {
            log_printf("Can't copy data fork for \"%s\": %d", used_shown.c_str(), copy);
            // Else reading the medium failed.
            if (!write_failed)
                add_error_textf(253, "Can't copy the data of \"%s\": %s", used_shown.c_str(),
                                engine_status_string(copy).c_str());
            // With no data written the new file is removed and the failure returned before the
            // file is counted. If some data arrived, the file is kept and marked as damaged.
            if (nothing_written(fd)) {
                // A compressed file stays, marked, without passing off zeros
                // as its data.
                if (compressed && ftruncate(fd, 0) == 0) {
                    damaged = true;
                } else {
                    close(fd);
                    BeAsRealUser as_user;
                    unlinkat(pfd, used.c_str(), 0);
                    return copy;
                }
            }
            damaged = true;
        }
    }
    const bool data_copied = copy == 0;
    // The same sum that the measuring pass added to total_size, so progress and its maximum are in
    // the same units. It advances even when the copy failed.
    bestatus()->progress += dsize + rsize;
    const int32_t colour = damaged ? g_settings.bad_color : 0;
    uint8_t info[32];
    const bool has_info = finder_info(key, extra, colour, info);
    if (rsize > 0 || has_info) {
        // With sim_rsrc_fork off, a file with a 500-byte resource fork and no Finder information
        // gets no companion; with Finder information it gets one holding that alone, as the fork's
        // size is passed as 0.
        if (rsize == 0 || g_settings.sim_rsrc_fork || has_info) {
            const int m = write_companion(fs, pfd, used.c_str(), key, extra,
                                          g_settings.sim_rsrc_fork ? rsize : 0,
                                          has_info ? info : nullptr, &damaged);
            if (m != 0 && copy == 0) copy = m;
            if (m == 0 && g_settings.sim_rsrc_fork)
                fs->recovered.bytes = wrap_add64(fs->recovered.bytes, int64_t(rsize));
        }
    }
    fs->recovered.files++;
    mode_t mode = extra->bsd.file_mode & 0777;
    // Setting 1 repairs only a mode of 0, which becomes 0644; 0400 stays. Setting 2 adds 0644 to
    // any mode, so 0400 becomes 0644. A shared destination then cuts 0644 down to 0600.
    if (g_settings.perm_promote == 1 && mode == 0) mode = 0644;
    if (g_settings.perm_promote == 2) mode |= 0644;
    if (g_shared) mode &= 0700;
    uid_t uid;
    gid_t gid;
    if (owner_for(extra, &uid, &gid) && fchown(fd, uid, gid) != 0)
        log_printf("Can't set extra properties for %s: %s", used_shown.c_str(), strerror(errno));
    if (fchmod(fd, mode) != 0 && geteuid() == 0)
        log_printf("Can't set extra properties for %s: %s", used_shown.c_str(), strerror(errno));
    fs_xattr_restore(fs, key, extra, fd_path(fd).c_str());
    // The times are set once the data is written, because writing would move the modification time
    // to the present.
    set_times(fd, key, extra);
    const bool closed = close(fd) == 0;
    if (!closed) {
        const int err = errno;
        if (copy == 0) copy = -err;
        write_failed = true;
        add_error_textf_errno(253, err, "Can't write \"%s\"", used_shown.c_str());
    }
    // Reported under the name really used, which may carry a number added by make_unique. A file
    // with unreadable parts is reported as well; one whose writing failed is not.
    if (!write_failed) fe_recovered_file(keyref, used_shown.c_str());
    // The totals count what reached the destination whole, once.
    if (data_copied && closed && !write_failed)
        fs->recovered.bytes = wrap_add64(fs->recovered.bytes, dsize);
    // Damage and failure are separate: when unreadable blocks were filled but the copy ran to its
    // end, the file is announced as damaged here while the answer can still be 0.
    if (damaged) {
        log_printf("Damaged file recovered: %s", used_shown.c_str());
        cat_report_error(loc_str_format("Recovered \"%s\" with damaged or missing data"),
                         used_shown.c_str());
    }
    return copy;
}

// Moves a non-folder entry out of a folder's way: "base-NN.ext", 01..99.
int move_aside(int pfd, const char *name) {
    std::string base, ext;
    bool dot;
    split_name(name, &base, &ext, &dot);
    for (int n = 1; n <= 99; n++) {
        const std::string c = candidate(base, ext, dot, n);
        // RENAME_NOREPLACE tests and renames in one step, so an existing entry is not overwritten.
        // A file "Photos" in the way of a folder becomes "Photos-01", or "Photos-02" if that name
        // is taken.
        if (renameat2(pfd, name, pfd, c.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int cant_make_folder(const std::string &shown) {
    // Uses errno as the reason, so it has to be called while errno still holds the failure.
    add_error_textf_errno(250, errno, "Can't make the folder \"%s\"", shown.c_str());
    return -1;
}

int recover_folder(FileSystem *fs, CatKey *key) {
    // Counted in both passes; prepare clears the totals between them, so each folder counts once
    // in the result.
    fs->recovered.folders++;
    if (measuring(fs)) return 0;
    char stored[kCatNameMax + 1];
    if (cat_get_name(fs, key, stored, sizeof stored) < 0) return add_error_ret(-1, 248);
    char name[kCatNameMax + 1];
    cat_recover_safe_name(stored, keyref_of(fs, key), g_settings.make_items_visible != 0, name,
                          sizeof name);
    if (g_settings.cat_debug && strcmp(stored, name) != 0)
        log_printf("Renaming %s to %s to make visible", stored, name);
    CatExtra *extra = cat_get_extra(fs, key, 0);
    if (!extra) return add_error_ret(-1, 249);
    if (g_stack.empty()) return -1;
    const int pfd = g_stack.back().fd;
    // The length of the parent's path, kept in the Level so that recover_folder_finish can cut
    // fs->path back when the folder is done.
    const int32_t len = fs->path_length;
    const std::string shown = shown_path(fs, name);
    if (shown.size() > 1022) {
        errno = ENAMETOOLONG;
        log_printf("Can't mkdir \"%s\": %s", shown.c_str(), strerror(errno));
        return cant_make_folder(shown);
    }
    bool made = false;
    const int fd = make_or_enter(pfd, name, shown, &made);
    if (fd < 0) return fd;
    fs_xattr_restore(fs, key, extra, fd_path(fd).c_str());
    // From here on the stack owns the descriptor, and the entries the walk meets next are created
    // in this folder. The final owner, mode and times wait for recover_folder_finish, since a
    // stored mode such as 0555 could block the creation of the children.
    g_stack.push_back(Level{fd, len, made});
    snprintf(fs->path, sizeof fs->path, "%s", shown.c_str());
    fs->path_length = int32_t(shown.size());
    return 0;
}

int recover_node(FileSystem *fs, void *arg) {
    CatKey *key = static_cast<CatKey *>(arg);
    return (key->flags & CK_FOLDER) ? recover_folder(fs, key) : recover_one_file(fs, key);
}

int recover_folder_finish(FileSystem *fs, void *arg) {
    CatKey *key = static_cast<CatKey *>(arg);
    // The bottom level is the target itself. It is not popped here, so its owner, mode and times
    // stay untouched; close_stack closes it.
    if (g_stack.size() < 2) return 0;
    const Level l = g_stack.back();
    // Stack and path are put back before anything that can fail, so an error with this folder's
    // name or record does not shift its siblings into the wrong place.
    g_stack.pop_back();
    fs->path[l.path_len] = 0;
    fs->path_length = l.path_len;
    char stored[kCatNameMax + 1];
    int r = 0;
    if (cat_get_name(fs, key, stored, sizeof stored) < 0) r = add_error_ret(-1, 355);
    CatExtra *extra = r == 0 ? cat_get_extra(fs, key, 0) : nullptr;
    if (r == 0 && !extra) r = add_error_ret(-1, 356);
    // A folder that stood there already keeps its owner, mode and times.
    if (r == 0 && l.made) {
        const uint32_t stored_mode = extra->bsd.file_mode & 0777;
        mode_t mode = stored_mode;
        // Setting 1 gives 0755 to a mode of 0 owned by id 0 and otherwise adds the owner's missing
        // rights: 0555 becomes 0755, and 0 with another owner becomes 0700. Setting 2 adds 0755 in
        // every case. Without either, the stored mode is used.
        if (g_settings.perm_promote == 1) {
            if (stored_mode == 0 && extra->bsd.owner_id == 0)
                mode = 0755;
            else if ((stored_mode & 0700) != 0700)
                mode |= 0700;
        } else if (g_settings.perm_promote == 2) {
            mode |= 0755;
        }
        if (g_shared) mode &= 0700;
        uid_t uid;
        gid_t gid;
        if (owner_for(extra, &uid, &gid) && fchown(l.fd, uid, gid) != 0) r = -1;
        // Each entry created in the folder renewed its modification time, so the stored times can
        // be set only now that the children are done.
        set_times(l.fd, key, extra);
        if (fchmod(l.fd, mode) != 0) r = -1;
    }
    close(l.fd);
    return r;
}

// The recovery settings the user last gave the file system's module; the
// ones set here stand for a module that has none.
void take_module_settings(FileSystem *fs) {
    const FsModuleHooks *h = fs_module_hooks();
    const FsModuleSettings *s = fs->module && h->settings ? h->settings(fs->module) : nullptr;
    // Without module settings the values already in g_settings stay in force.
    if (!s) return;
    g_settings.make_items_visible = s->make_items_visible;
    g_settings.clear_lock = s->clear_lock;
    g_settings.sim_rsrc_fork = s->sim_rsrc_fork;
    g_settings.perm_promote = s->perm_promote;
    g_settings.chown = s->chown;
    g_settings.bad_color = s->bad_color;
    g_settings.omit_empty_files = s->omit_empty_files;
    g_settings.cat_debug = fs->debug;
}

// The visible top nodes: count, with the keynums in *out (malloc'd).
int top_nodes(FileSystem *fs, int64_t **out) {
    // The caller frees *out, also when the count is 0 or negative.
    return cat_get_children_keynums(fs, fs->id_root, out, CAT_CHILDREN_VISIBLE);
}

// The measuring pass, abort handling, space check, destination and
// progress set-up shared by the three entries. 0 to go on.
int prepare(FileSystem *fs, const int64_t *kn, int32_t count, const char *target) {
    fs->cat_flags |= CAT_FLAG_MEASURE;
    fs->total_size = 0;
    for (int32_t i = 0; i < count; i++)
        if (cat_recover_subtree(fs, kn[i], target) == -5) break;
    fs->cat_flags &= ~uint32_t(CAT_FLAG_MEASURE);
    if (aborted()) {
        clear_abort();
        log_printf("User abort");
        return -5;
    }
    // The measuring walk went through the same counters, so they start again from zero for the
    // copy.
    fs->recovered = TreeInfo{};
    // Folders, attribute files and the file system's own blocks need room
    // beyond the files' bytes.
    constexpr int64_t kMargin = 102400;
    // For files of 5,000,000 bytes in all, 5,102,400 bytes must be free.
    const int64_t need = fs->total_size + kMargin;
    int64_t free_bytes;
    {
        BeAsRealUser as_user;
        free_bytes = (g_free_bytes ? g_free_bytes : default_free_bytes)(target);
    }
    if (free_bytes < need) {
        const std::string total = size_text(fs->total_size), margin = size_text(kMargin);
        ui_alertf(loc_str_format("Estimated size required for recovery is %s plus a margin of %s, "
                                 "and free space on your target volume is "
                                 "only %s.  Free up space or choose a different target volume."),
                  total.c_str(), margin.c_str(), size_text(free_bytes));
        add_error_textf_errno(0, ENOSPC,
                              "Not enough free space in \"%s\": the recovery needs %s plus a "
                              "margin of %s, %s is free",
                              target, total.c_str(), margin.c_str(), size_text(free_bytes));
        return -11;
    }
    close_target();
    // The target is opened only after the space check has passed, so a refused recovery leaves no
    // new folders behind.
    const int r = open_target(target);
    if (r != 0) return r;
    BeStatus *st = bestatus();
    st->max_progress = fs->total_size;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str("Recovered %z of %Z"));
    bestatus_set_summary_fmt(loc_str("Recovered %z of %Z."));
    fe_status_text(loc_str("Recovering files"));
    fs->tree_size = fs->total_size;
    return 0;
}

int copy_pass(FileSystem *fs, const int64_t *kn, int32_t count, const char *target) {
    // One failed node does not stop the rest, and the first failure is the answer: results of 0,
    // -1 and -36 give -1. An abort returns at once.
    int answer = 0;
    for (int32_t i = 0; i < count; i++) {
        const int r = cat_recover_subtree(fs, kn[i], target);
        if (r == -5) return -5;
        if (r != 0 && answer == 0) answer = r;
    }
    return answer;
}

void log_errors(int r) {
    if (r == -5) {
        log_printf("Abort during recovery");
        return;
    }
    MemBuf *t = engine_errors_text();
    log_printf("Errors during recovery: %.*s", t ? int(t->count) : 0,
               t ? static_cast<const char *>(t->data) : "");
    if (t) membuf_free(t);
}

}  // namespace

void cat_recover_set_settings(const CatRecoverSettings &s) {
    // cat_recover_subtree lets the settings of the file system's module take the place of these.
    g_settings = s;
}
const CatRecoverSettings &cat_recover_settings() {
    return g_settings;
}
void cat_recover_set_free_bytes(cat_free_bytes_fn fn) {
    g_free_bytes = fn;
}

size_t cat_recover_safe_name(const char *name, int64_t id, bool make_visible, char *out,
                             size_t size) {
    if (!out || size == 0) return 0;
    const char *n = name ? name : "";
    // With make_visible ".hidden" becomes "hidden", but just one dot goes: ".." turns into ".",
    // which is no usable name. Such names, empty ones and those that don't fit in size bytes are
    // replaced by the decimal id, so the node is still recovered.
    if (make_visible && n[0] == '.') n++;
    const bool bad = !*n || !strcmp(n, ".") || !strcmp(n, "..") || strlen(n) >= size;
    if (bad)
        snprintf(out, size, "%" PRId64, id);
    else
        snprintf(out, size, "%s", n);
    // A "/" would name a folder: it is replaced, and the rest of the name kept.
    for (char *p = out; *p; ++p)
        if (*p == '/') *p = '_';
    return strlen(out);
}

int cat_recover_subtree(FileSystem *fs, int64_t keynum, const char *target) {
    if (!fs || !target) return -1;
    cat_load_settings(fs);
    take_module_settings(fs);
    const int n = snprintf(fs->path, sizeof fs->path, "%s/", target);
    if (n <= 0 || n >= 1024) return -1;
    fs->path_length = n;
    // The walk calls whatever these two fields hold, so their old values are put back on each way
    // out from here. While measuring there is no finish callback, because no folder has been
    // pushed.
    const fs_recover_file_fn saved_node = fs->recover_file;
    const fs_file_callback_fn saved_after = fs->file_callback;
    fs->recover_file = recover_node;
    fs->file_callback = measuring(fs) ? nullptr : recover_folder_finish;
    close_stack();
    if (!measuring(fs)) {
        int fd;
        if (g_target_fd >= 0) {
            // A duplicate goes on the stack, since close_stack closes it after this subtree while
            // g_target_fd must stay open for the next one.
            fd = fcntl(g_target_fd, F_DUPFD_CLOEXEC, 0);
        } else {
            // Called outside a recovery, the target has to exist already; it is opened but not
            // made.
            fd = open_chosen_folder(target);
        }
        if (fd < 0) {
            log_printf_errno("Can't open \"%s\"", target);
            add_error_textf_errno(250, errno, "Can't open the folder \"%s\"", target);
            fs->recover_file = saved_node;
            fs->file_callback = saved_after;
            return -1;
        }
        g_stack.push_back(Level{fd, n, false});
    }
    int r = cat_apply_downward(fs, keynum);
    close_stack();
    fs->recover_file = saved_node;
    fs->file_callback = saved_after;
    fs->path[n] = 0;
    fs->path_length = n;
    return r;
}

int cat_recover_selected(FileSystem *fs, const char *target) {
    if (!fs || !target) return -1;
    fs->recovered = TreeInfo{};
    bestatus_set_progress_fmt("");
    bestatus_set_summary_fmt(loc_str("Calculating space."));
    int64_t *top = nullptr;
    const int count = top_nodes(fs, &top);
    if (count <= 0) {
        free(top);
        log_printf("cat_recover_selected: Nothing to recover.");
        return -1;
    }
    log_printf("Recovering selected files to \"%s\"", target);
    fe_status_text(loc_str("Calculating space"));
    // The walk may change the selection counts. They are saved before measuring and restored
    // before the copy, so that both passes start from the same numbers.
    const SelInfo saved = fs->sel_info;
    const int32_t mode = fs->walk_mode;
    fs->walk_mode = CAT_WALK_SELECTED;
    fs->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
    int r = prepare(fs, top, count, target);
    if (r == 0) {
        fs->sel_info = saved;
        // Set for the copying pass alone: if the measuring pass cleared the selection, nothing
        // would be left to copy.
        fs->cat_flags |= CAT_FLAG_CLEAR_SELECTION;
        r = copy_pass(fs, top, count, target);
        fs->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
        // The root takes the state its top nodes now give it.
        const SelInfo &s = fs->sel_info;
        // State 3 means partly selected. Counts by state of {4,2,0,0} give 3, {0,5,0,0} give 1 and
        // {4,0,0,0} give 0; a single top node in state 2 or 3 is enough for 3.
        const int32_t part = s.by_state[2] + s.by_state[3];
        const uint32_t now = part > 0 ? 3 : s.by_state[1] > 0 ? (s.by_state[0] > 0 ? 3 : 1) : 0;
        const uint32_t old = ck_select_state(fs->fskey.flags);
        // selected.folders changes only when the root goes between unselected and any selected
        // state; a change between 1 and 3 leaves it as it is.
        if ((old == 0) != (now == 0)) fs->selected.folders += now ? 1 : -1;
        fs->fskey.flags = (fs->fskey.flags & ~CK_SELECT_MASK) | (now << CK_SELECT_SHIFT);
        if (r != 0) log_errors(r);
    }
    close_target();
    fs->walk_mode = mode;
    free(top);
    // An abort that arrives late, even after the last file, still makes the answer -5, and the
    // flag is cleared for the next request.
    if (aborted()) {
        clear_abort();
        log_printf("User abort");
        r = -5;
    }
    return r;
}

int cat_recover_selected_below(FileSystem *fs, const char *dest, const char *target) {
    if (!dest || !target) return -1;
    const size_t n = strlen(dest);
    // The byte after the prefix must end a path component: "/a/b" is a parent of "/a/b/c" but not
    // of "/a/bc". If dest does not match, 0 makes open_target treat the whole target as the chosen
    // folder.
    g_chosen_len = strncmp(dest, target, n) == 0 && (target[n] == '/' || !target[n]) ? n : 0;
    const int r = cat_recover_selected(fs, target);
    // Reset on success and failure alike, because the other entries rely on 0.
    g_chosen_len = 0;
    return r;
}

int cat_recover_list(FileSystem *fs, const int64_t *keynums, int32_t count, const char *target) {
    // An empty list may come with a null pointer; the target folder is then still made and opened.
    if (!fs || !target || (count > 0 && !keynums)) return -1;
    log_printf("Recovering list of files to \"%s\"", target);
    fs->recovered = TreeInfo{};
    const int32_t mode = fs->walk_mode;
    // The keynums given decide what is copied, so the selected-only walk is off, and the selection
    // is not cleared. The caller's mode is put back at the end.
    fs->walk_mode = 0;
    fs->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
    int r = prepare(fs, keynums, count, target);
    if (r == 0) {
        r = copy_pass(fs, keynums, count, target);
        if (r != 0 && r != -5) log_errors(r);
    }
    close_target();
    fs->walk_mode = mode;
    if (aborted()) {
        clear_abort();
        log_printf("User abort");
        r = -5;
    }
    return r;
}

int cat_recover_for_preview(FileSystem *fs, int64_t keynum, const char *target) {
    if (!fs || !target) return -1;
    const int32_t mode = fs->walk_mode;
    const uint32_t flags = fs->cat_flags;
    fs->walk_mode = 0;
    fs->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
    // The copy is named as the previewer looks for it (fs_preview_path).
    fs->cat_flags |= CAT_FLAG_PREVIEW_NAMES;
    int r = prepare(fs, &keynum, 1, target);
    if (r == 0) r = copy_pass(fs, &keynum, 1, target);
    close_target();
    fs->walk_mode = mode;
    // Only the preview bit goes back to its earlier state. The other flags keep what the walk made
    // of them, so the saved word is not restored as a whole.
    fs->cat_flags = (fs->cat_flags & ~uint32_t(CAT_FLAG_PREVIEW_NAMES)) | (flags & CAT_FLAG_PREVIEW_NAMES);
    if (aborted()) {
        clear_abort();
        log_printf("User abort");
        r = -5;
    }
    return r;
}

void cat_recover_install(FileSystemOps *ops) {
    if (!ops) return;
    // Only the three recovery entries are filled in; the rest of the table is left as it was.
    ops->recover_scan = cat_recover_selected;
    ops->recover_list = cat_recover_list;
    ops->recover_for_preview = cat_recover_for_preview;
}
