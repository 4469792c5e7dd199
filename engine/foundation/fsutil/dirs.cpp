#include "engine/foundation/fsutil/dirs.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/trace/trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The folder is opened without following a link, so a link planted under
// its name is never given away.
void give_dir(const char *path, mode_t mode, bool set_mode) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (fchown(fd, be_real_uid(), be_real_gid()) != 0) {
        // Not root: the folder stays ours, which is the real user already.
    }
    if (set_mode) fchmod(fd, mode);
    close(fd);
}

// One prefix of make_dirs: 0 when it is a folder now, -4 otherwise.
int ensure_dir(const char *prefix) {
    struct stat sb;
    if (stat(prefix, &sb) == 0) return S_ISDIR(sb.st_mode) ? 0 : -4;
    if (errno != ENOENT) return -4;
    if (mkdir(prefix, 0755) != 0) {
        if (errno == EEXIST && stat(prefix, &sb) == 0 && S_ISDIR(sb.st_mode)) return 0;
        return -4;
    }
    give_dir(prefix, 0, false);
    return 0;
}

bool dot_name(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool owner_may_write(const struct stat &sb) {
    uid_t euid = geteuid();
    if (euid == 0) return true;
    if (sb.st_uid == euid) return (sb.st_mode & 0700) == 0700;
    bool in_group = sb.st_gid == getegid();
    if (!in_group) {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> groups(static_cast<size_t>(n));
            n = getgroups(n, groups.data());
            for (int i = 0; i < n && !in_group; i++) in_group = groups[size_t(i)] == sb.st_gid;
        }
    }
    if (in_group) return (sb.st_mode & 0070) == 0070;
    return (sb.st_mode & 0007) == 0007;
}

// Empties the folder open at dfd: entries are looked at with lstat
// relative to it and folders are opened with O_NOFOLLOW, so nothing is
// reached through a link.
int remove_contents_at(int dfd) {
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return -1;
    }
    int result = 0;
    bool removed = true;
    while (removed && result == 0) {
        removed = false;
        rewinddir(dir);
        while (dirent *e = readdir(dir)) {
            if (dot_name(e->d_name)) continue;
            struct stat sb;
            if (fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                result = -1;
                break;
            }
            if (S_ISDIR(sb.st_mode)) {
                int sub = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0 || remove_contents_at(sub) != 0 ||
                    unlinkat(dfd, e->d_name, AT_REMOVEDIR) != 0) {
                    result = -1;
                    break;
                }
            } else if (unlinkat(dfd, e->d_name, 0) != 0) {
                result = -1;
                break;
            }
            removed = true;
        }
    }
    closedir(dir);
    return result;
}

}  // namespace

int path_join(char *buf, size_t size, const char *folder, const char *name) {
    if (!buf || size == 0) return -1;
    std::string joined = folder ? folder : "";
    if (name && *name) {
        if (!joined.empty()) joined += '/';
        joined += name;
    }
    size_t n = joined.size();
    int r = 0;
    if (n >= size) {
        n = size - 1;
        r = -1;
    }
    memcpy(buf, joined.data(), n);
    buf[n] = 0;
    return r;
}

int path_exists(const char *path) {
    struct stat sb;
    return path && stat(path, &sb) == 0 ? 1 : 0;
}

int path_exists_lstat(const char *path) {
    struct stat sb;
    return path && lstat(path, &sb) == 0 ? 1 : 0;
}

int make_dirs(const char *path, int last_is_file) {
    if (!path) return -1;
    size_t n = strlen(path);
    if (n > kPathBufSize - 1) return -1;
    if (n == 0) return 0;
    char buf[kPathBufSize];
    memcpy(buf, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/' || buf[i - 1] == '/') continue;
        buf[i] = 0;
        int r = ensure_dir(buf);
        buf[i] = '/';
        if (r != 0) return r;
    }
    if (last_is_file || buf[n - 1] == '/') return 0;
    return ensure_dir(buf);
}

int make_dir_path(const char *path) {
    return make_dirs(path, 0);
}

int make_parent_dirs(const char *path) {
    return make_dirs(path, 1);
}

namespace {

// A working folder root may use: a real folder (not a link) that only root
// or the real user owns and nobody else may write in. Anything else was
// made or opened up by someone who could swap what root writes there.
bool foreign_work_dir(const char *path, const struct stat &sb) {
    if (sb.st_uid != 0 && sb.st_uid != be_real_uid() && sb.st_uid != geteuid()) {
        log_printf("%s belongs to another user (%u).", path, unsigned(sb.st_uid));
        return true;
    }
    if (sb.st_mode & 0022) {
        log_printf("%s can be written by other users.", path);
        return true;
    }
    return false;
}

// The write test on the folder open at dfd: the test file is made new,
// never through a link, and removed. 0 or -4.
int write_test_at(int dfd, const char *path) {
    static const char kName[] = "0";
    // A leftover test file goes first; a link under the name is removed,
    // not followed.
    if (unlinkat(dfd, kName, 0) != 0 && errno != ENOENT) {
        log_printf("Can't delete files from %s: %s", path, strerror(errno));
        add_error(29);
        return -4;
    }
    int fd = openat(dfd, kName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_printf("Can't create files in %s: %s", path, strerror(errno));
        add_error(27);
        return -4;
    }
    static const char kText[] = "This is a test.";
    ssize_t n = write(fd, kText, sizeof kText);
    int e = errno;
    if (close(fd) != 0 && n == ssize_t(sizeof kText)) {
        n = -1;
        e = errno;
    }
    if (n != ssize_t(sizeof kText)) {
        log_printf("Can't write to tmp file 0 in %s: %s", path, strerror(n < 0 ? e : ENOSPC));
        add_error(28);
        unlinkat(dfd, kName, 0);
        return -4;
    }
    if (unlinkat(dfd, kName, 0) != 0) {
        log_printf("Can't delete files from %s: %s", path, strerror(errno));
        add_error(29);
        return -4;
    }
    return 0;
}

}  // namespace

int check_work_dir(const char *path) {
    if (!path) return -4;
    trace_record(82, "s", path);
    struct stat sb;
    if (lstat(path, &sb) != 0) {
        if (errno != 0 && errno != ENOENT) {
            log_printf("stat returns negative for \"%s\": %d (%s)", path, errno, strerror(errno));
            add_error(24);
            return -4;
        }
        if (mkdir(path, 0700) != 0 && errno != EEXIST) {
            log_printf("Can't create directory %s: %s", path, strerror(errno));
            add_error(25);
            return -4;
        }
    } else if (!S_ISDIR(sb.st_mode)) {
        log_printf("%s already exists, but is not a directory.", path);
        add_error(26);
        return -4;
    }
    // Everything from here works on the folder that was checked, whatever
    // is renamed or planted under its path meanwhile.
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0 || fstat(dfd, &sb) != 0) {
        log_printf("%s already exists, but is not a directory.", path);
        add_error(26);
        if (dfd >= 0) close(dfd);
        return -4;
    }
    if (foreign_work_dir(path, sb)) {
        add_error(26);
        close(dfd);
        return -4;
    }
    int r = write_test_at(dfd, path);
    if (r == 0) {
        if (fchown(dfd, be_real_uid(), be_real_gid()) != 0) {
            // Not root: the folder is ours already.
        }
        fchmod(dfd, 0700);
    }
    close(dfd);
    return r;
}

int check_dir_writable(const char *path) {
    if (!path || strlen(path) >= kPathBufSize) return -1;
    struct stat sb;
    if (stat(path, &sb) != 0) {
        if (errno != ENOENT) return -1;
        std::string parent = path;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "." : parent.substr(0, slash);
        if (parent.empty()) return -1;
        return check_dir_writable(parent.c_str()) == -1 ? -1 : 1;
    }
    if (S_ISDIR(sb.st_mode) && volume_is_writable(path) && owner_may_write(sb)) return 0;
    return -1;
}

int volume_is_writable(const char *path) {
    int64_t flags = fs_flags(path);
    return flags >= 0 && !(flags & FS_FLAG_RDONLY) ? 1 : 0;
}

int remove_tree(const char *path) {
    if (remove_tree_contents(path) != 0) return -1;
    return rmdir(path) == 0 ? 0 : -1;
}

int remove_tree_contents(const char *path) {
    if (!path) return 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    return remove_contents_at(fd);
}

int remove_tree_contents_fd(int dfd) { return dfd < 0 ? -1 : remove_contents_at(dfd); }

void remove_dir_files(const char *path) {
    if (!path) return;
    DIR *dir = opendir(path);
    if (dir) {
        bool removed = true;
        while (removed) {
            removed = false;
            rewinddir(dir);
            while (dirent *e = readdir(dir)) {
                if (dot_name(e->d_name)) continue;
                if (unlinkat(dirfd(dir), e->d_name, 0) == 0) {
                    removed = true;
                    continue;
                }
                int err = errno;
                std::string entry = std::string(path) + "/" + e->d_name;
                trace_record(116, "Ess", err, entry.c_str(), strerror(err));
            }
        }
        closedir(dir);
    }
    if (rmdir(path) != 0) {
        int err = errno;
        trace_record(117, "Ess", err, path, strerror(err));
    }
}

void glob_append(MemBuf *list, const char *pattern) {
    if (!list || !pattern) return;
    strptr_list_own(list);
    std::string pat = pattern;
    std::string suffix;
    size_t bar = pat.find('|');
    bool with_suffix = bar != std::string::npos;
    if (with_suffix) {
        suffix = pat.substr(bar + 1);
        pat.erase(bar, 1);
    }
    glob_t g;
    memset(&g, 0, sizeof g);
    if (glob(pat.c_str(), 0, nullptr, &g) != 0) {
        globfree(&g);
        return;
    }
    if (!with_suffix) {
        for (size_t i = 0; i < g.gl_pathc; i++) strptr_list_add(list, g.gl_pathv[i]);
        globfree(&g);
        return;
    }
    std::vector<std::string> found;
    for (size_t i = 0; i < g.gl_pathc; i++) {
        std::string m = g.gl_pathv[i];
        if (!suffix.empty() && m.size() >= suffix.size() &&
            m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0)
            m.erase(m.size() - suffix.size());
        found.push_back(m);
    }
    globfree(&g);
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::string &m : found) strptr_list_add(list, m.c_str());
}

MemBuf *glob_list(const char *pattern) {
    MemBuf *list = strptr_list_new();
    glob_append(list, pattern);
    return list;
}

void dir_list(MemBuf *list, const char *folder, const char *regex, uint32_t flags) {
    if (!list || !folder) return;
    strptr_list_own(list);
    regex_t re;
    if (regex && regcomp(&re, regex, REG_NOSUB) != 0) return;
    DIR *dir = opendir(folder);
    if (dir) {
        while (dirent *e = readdir(dir)) {
            if (!(flags & DIR_LIST_DOTS) && dot_name(e->d_name)) continue;
            if (regex && regexec(&re, e->d_name, 0, nullptr, 0) != 0) continue;
            if (flags & DIR_LIST_NAMES) {
                strptr_list_add(list, e->d_name);
            } else {
                std::string p = std::string(folder) + "/" + e->d_name;
                strptr_list_add(list, p.c_str());
            }
        }
        closedir(dir);
    }
    if (regex) regfree(&re);
}

MemBuf *dir_list_new(const char *folder, const char *regex, uint32_t flags) {
    MemBuf *list = strptr_list_new();
    dir_list(list, folder, regex, flags);
    return list;
}
