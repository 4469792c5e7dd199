#include "engine/foundation/settings/prefs.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/plist_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kBundleIdSize = 50;
// A settings file is a few kilobytes; anything this large is not one.
constexpr off_t kMaxFileSize = 64 << 20;
// Anomalous conditions: the file could not be written; a path did not fit.
constexpr int kWriteFailed = 489;
constexpr int kPathTooLong = 490;

struct Prefs {
    plist_t sections = nullptr;
    char path[kPathSize] = "";
    bool dirty = false;
    int defer_count = 0;
    bool home_set = false;
    char bundle_id[kBundleIdSize] = "";
};

std::mutex g_lock;
Prefs g_prefs;

plist_t sections() {
    if (!g_prefs.sections) g_prefs.sections = plist_new_dict();
    return g_prefs.sections;
}

void replace_sections(plist_t dict) {
    if (g_prefs.sections) plist_free(g_prefs.sections);
    g_prefs.sections = dict;
}

const char *bundle_id() {
    if (!g_prefs.bundle_id[0]) str_ncopy(g_prefs.bundle_id, be_app_name(), kBundleIdSize);
    return g_prefs.bundle_id;
}

plist_t section_dict(const char *section) {
    if (!section || !g_prefs.sections) return nullptr;
    plist_t s = plist_dict_get_item(g_prefs.sections, section);
    return PLIST_IS_DICT(s) ? s : nullptr;
}

plist_t value_of(const char *section, const char *key) {
    plist_t s = section_dict(section);
    return s && key ? plist_dict_get_item(s, key) : nullptr;
}

// Makes every missing folder above the file, each given to the real user.
// Runs as the real user, so existing folders (also links to folders) are used
// only as far as the user may use them.
void make_parent_dirs(const char *file) {
    std::string path(file);
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0700) != 0) continue;
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (fchown(fd, be_real_uid(), be_real_gid()) != 0 && geteuid() == 0)
            log_printf_errno("prefs: cannot give %s to the user", dir.c_str());
        close(fd);
    }
}

// A backend killed between making its temporary ("prefs.plist.XXXXXX") and
// the rename leaves it behind. Those of the real user's that no writer has
// touched for a minute are removed; a newer one may belong to a writer at work.
void remove_stale_temporaries(const char *file) {
    const char *slash = std::strrchr(file, '/');
    if (!slash) return;
    const std::string dir(file, size_t(slash - file));
    const std::string prefix = std::string(slash + 1) + ".";
    int dfd =
        open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    DIR *d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char *suffix = name + prefix.size();
        bool temporary = std::strlen(suffix) == 6;
        for (const char *c = suffix; temporary && *c; ++c)
            temporary =
                (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        struct stat st {};
        if (!temporary || fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != be_real_uid() || now - st.st_mtime < 60)
            continue;
        if (unlinkat(dfd, name, 0) == 0)
            log_printf("prefs: removed the stale temporary %s/%s", dir.c_str(), name);
    }
    closedir(d);
}

// "<home>/.config/<id>/prefs.plist" into the path; false when it does not fit.
bool set_path_for_home(const char *home) {
    const char *id = bundle_id();
    // The name becomes a folder of its own: never one elsewhere.
    if (!*id || std::strchr(id, '/') || std::strstr(id, "..")) {
        add_error(kPathTooLong);
        log_printf("prefs: application name \"%s\" cannot name a settings folder", id);
        return false;
    }
    if (!home || !*home) return false;
    char path[kPathSize];
    int n = std::snprintf(path, sizeof path, "%s/.config/%s/prefs.plist", home, bundle_id());
    if (n < 0 || size_t(n) >= sizeof path) {
        add_error(kPathTooLong);
        log_printf("prefs: settings path for home %s is too long", home);
        return false;
    }
    BeAsRealUser as_user;
    make_parent_dirs(path);
    remove_stale_temporaries(path);
    std::memcpy(g_prefs.path, path, size_t(n) + 1);
    return true;
}

void set_default_path_locked() {
    if (be_boot_environment() && !g_prefs.home_set) return;
    const char *home = be_user_home()[0] ? be_user_home() : be_real_home();
    if (!home || !*home) return;
    set_path_for_home(home);
}

bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The serialised settings in a new file beside the old one, synced and given
// to the real user, then renamed over it: a reader sees the old file or the
// new one, never a part.
bool write_file(const char *path, const char *data, size_t n) {
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, n) && fsync(fd) == 0;
    if (ok && fchown(fd, be_real_uid(), be_real_gid()) != 0 && geteuid() == 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path) != 0) ok = false;
    if (!ok) {
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    std::string dir = path;
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    int dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Inside the lock. 0 when written or nothing was to be done now, -1 when the
// file could not be written (dirty stays set).
int write_locked() {
    if (be_boot_environment() && !g_prefs.home_set) return 0;
    if (!g_prefs.path[0]) set_default_path_locked();
    if (g_prefs.defer_count > 0) return 0;
    if (!g_prefs.path[0]) {
        add_error(kWriteFailed);
        log_printf("prefs: no settings path (no home folder), settings not saved");
        return -1;
    }
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(sections(), &bin, &length);
    errno = 0;
    bool ok = false;
    if (bin) {
        BeAsRealUser as_user;
        ok = write_file(g_prefs.path, bin, length);
    }
    if (bin) plist_to_bin_free(bin);
    if (!ok) {
        add_error_errno(kWriteFailed);
        log_printf_errno("prefs: cannot write %s", g_prefs.path);
        return -1;
    }
    g_prefs.dirty = false;
    return 0;
}

// A file too large to be settings is kept for the user to look at, under a
// name of its own, instead of being replaced by the next write.
void move_aside(const char *path) {
    std::string aside = std::string(path) + ".toolarge";
    if (rename(path, aside.c_str()) == 0)
        log_printf("prefs: %s is too large for a settings file, moved to %s", path, aside.c_str());
    else
        log_printf_errno("prefs: %s is too large for a settings file", path);
}

// A file that is not settings is kept for the user under
// "prefs.plist.refused-<time>" (UTC) before anything is written in its place.
void move_refused_aside(const char *path) {
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string aside = std::string(path) + ".refused-" + stamp;
    if (rename(path, aside.c_str()) == 0)
        log_printf("prefs: %s is not a settings file, moved to %s, using empty settings", path,
                   aside.c_str());
    else
        log_printf_errno("prefs: %s is not a settings file, using empty settings", path);
}

// Inside the lock: the file's dictionary, or an empty one.
plist_t read_locked() {
    if (!g_prefs.path[0]) set_default_path_locked();
    plist_t result = nullptr;
    BeAsRealUser as_user;
    // Non-blocking: a FIFO planted at the name must not hang start-up.
    int fd = g_prefs.path[0]
                 ? open(g_prefs.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                 : -1;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxFileSize) {
        close(fd);
        fd = -1;
        move_aside(g_prefs.path);
    }
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= kMaxFileSize) {
        std::string data(size_t(st.st_size), '\0');
        size_t got = 0;
        while (got < data.size()) {
            ssize_t r = read(fd, data.data() + got, data.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        if (got == data.size()) {
            const int rc = plist_read_checked(data.data(), got, &result);
            if (rc != 0) log_printf("prefs: %s: %s", g_prefs.path, plist_refusal_text(rc));
        }
        if (result && !PLIST_IS_DICT(result)) {
            plist_free(result);
            result = nullptr;
        }
        if (!result) move_refused_aside(g_prefs.path);
    }
    if (fd >= 0) close(fd);
    return result ? result : plist_new_dict();
}

// True when the value nests no deeper than a file may (the writer and the
// copies recurse once per level). Walked without recursion.
bool shallow_enough(plist_t value) {
    struct Item {
        plist_t node;
        uint32_t depth;
    };
    std::vector<Item> todo{{value, 1}};
    while (!todo.empty()) {
        Item it = todo.back();
        todo.pop_back();
        const plist_type type = plist_get_node_type(it.node);
        if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
        // The settings' own two levels sit above every value.
        if (it.depth + 2 > kBplistMaxDepth) return false;
        if (type == PLIST_ARRAY) {
            const uint32_t n = plist_array_get_size(it.node);
            for (uint32_t i = 0; i < n; i++)
                todo.push_back({plist_array_get_item(it.node, i), it.depth + 1});
            continue;
        }
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(it.node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(it.node, iter, &key, &child);
            std::free(key);
            if (!child) break;
            todo.push_back({child, it.depth + 1});
        }
        std::free(iter);
    }
    return true;
}

}  // namespace

void prefs_set_default_path() {
    std::lock_guard<std::mutex> lock(g_lock);
    set_default_path_locked();
}

int prefs_set_home(const char *home) {
    if (!home) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    bundle_id();
    // Pending changes that cannot be written keep the current home: they
    // would be lost with the switch.
    if (g_prefs.dirty && g_prefs.path[0] && write_locked() != 0) return -1;
    if (!set_path_for_home(home)) return -1;
    plist_t old_global = section_dict("Global");
    old_global = old_global ? plist_copy(old_global) : nullptr;
    g_prefs.home_set = true;
    replace_sections(read_locked());
    g_prefs.dirty = false;
    plist_t global = section_dict("Global");
    global = global ? plist_copy(global) : plist_new_dict();
    if (old_global) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(old_global, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(old_global, it, &key, &value);
            if (!key || !value) {
                std::free(key);
                break;
            }
            if (!plist_dict_get_item(global, key))
                plist_dict_set_item(global, key, plist_copy(value));
            std::free(key);
        }
        std::free(it);
        plist_free(old_global);
    }
    plist_dict_set_item(sections(), "Global", global);
    g_prefs.dirty = true;
    return 0;
}

int prefs_home_was_set() {
    return g_prefs.home_set ? 1 : 0;
}

const char *prefs_path_cstring() {
    return g_prefs.path;
}

int prefs_load() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_prefs.dirty && write_locked() != 0) return -1;
    plist_t dict = read_locked();
    if (!dict) return -1;
    replace_sections(dict);
    g_prefs.dirty = false;
    return 0;
}

int prefs_save() {
    std::lock_guard<std::mutex> lock(g_lock);
    return write_locked();
}

void prefs_defer_writes() {
    g_prefs.defer_count++;
}

int prefs_resume_writes() {
    if (g_prefs.defer_count <= 0) return 0;
    if (--g_prefs.defer_count > 0 || !g_prefs.dirty) return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    return write_locked();
}

int prefs_dirty() {
    return g_prefs.dirty ? 1 : 0;
}

void prefs_clear_all() {
    replace_sections(plist_new_dict());
    g_prefs.dirty = true;
}

void prefs_reset_keep_global() {
    plist_t global = section_dict("Global");
    plist_t dict = plist_new_dict();
    if (global) plist_dict_set_item(dict, "Global", plist_copy(global));
    replace_sections(dict);
    g_prefs.dirty = true;
}

void prefs_set_object(const char *section, const char *key, plist_t value) {
    if (!value) return;
    if (!section || !key || !shallow_enough(value)) {
        plist_free(value);
        return;
    }
    plist_t s = section_dict(section);
    bool changed = false;
    if (!s) {
        s = plist_new_dict();
        plist_dict_set_item(sections(), section, s);
        changed = true;
    }
    plist_t old = plist_dict_get_item(s, key);
    if (!changed && old && plist_compare_node_value(old, value)) {
        plist_free(value);
        return;
    }
    plist_dict_set_item(s, key, value);
    g_prefs.dirty = true;
}

void prefs_set_int64(const char *section, const char *key, int64_t value) {
    // Negative values keep their bit pattern and are written as signed integers.
    prefs_set_object(section, key, plist_new_uint(uint64_t(value)));
}

void prefs_set_float(const char *section, const char *key, float value) {
    prefs_set_object(section, key, plist_new_real(double(value)));
}

void prefs_set_string(const char *section, const char *key, const char *text) {
    prefs_set_object(section, key, plist_new_string(text ? text : ""));
}

void prefs_set_bytes(const char *section, const char *key, const void *bytes, size_t length) {
    if (!bytes && length) return;
    prefs_set_object(section, key,
                     plist_new_data(static_cast<const char *>(bytes), uint64_t(length)));
}

plist_t prefs_get_object(const char *section, const char *key, plist_type type) {
    plist_t v = value_of(section, key);
    return v && plist_get_node_type(v) == type ? v : nullptr;
}

namespace {

// A number of any kind: an integer (*real false) or a float.
bool number_of(const char *section, const char *key, int64_t *integer, double *real,
               bool *is_real) {
    plist_t v = value_of(section, key);
    *is_real = false;
    switch (v ? plist_get_node_type(v) : PLIST_NONE) {
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(v, &u);
            *integer = int64_t(u);  // signed values keep their bit pattern
            return true;
        }
        case PLIST_REAL:
            plist_get_real_val(v, real);
            *is_real = true;
            return true;
        case PLIST_BOOLEAN:
            *integer = plist_bool_val_is_true(v) ? 1 : 0;
            return true;
        default:
            return false;
    }
}

}  // namespace

int prefs_get_int64(const char *section, const char *key, int64_t *out) {
    int64_t i = 0;
    double d = 0;
    bool is_real;
    if (!number_of(section, key, &i, &d, &is_real)) return -1;
    if (is_real) {
        // Outside the integer range the number saturates; not a number is 0.
        i = std::isnan(d) ? 0 : d >= 0x1p63 ? INT64_MAX : d < -0x1p63 ? INT64_MIN : int64_t(d);
    }
    *out = i;
    return 0;
}

int prefs_get_float(const char *section, const char *key, float *out) {
    int64_t i = 0;
    double d = 0;
    bool is_real;
    if (!number_of(section, key, &i, &d, &is_real)) return -1;
    *out = is_real ? float(d) : float(i);
    return 0;
}

int prefs_get_string(const char *section, const char *key, char *buffer, size_t size) {
    plist_t v = prefs_get_object(section, key, PLIST_STRING);
    if (!v || !buffer || size == 0) return -1;
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(v, &length);
    // The reported length can run past a string that holds an escaped NUL:
    // the text ends at its first NUL.
    copy_bytes_cstr(buffer, size, text ? text : "", text ? strnlen(text, size_t(length)) : 0);
    return 0;
}

int prefs_get_bytes(const char *section, const char *key, void *buffer, size_t length) {
    plist_t v = prefs_get_object(section, key, PLIST_DATA);
    if (!v) return -1;
    uint64_t n = 0;
    const char *data = plist_get_data_ptr(v, &n);
    if (n != length || (length && !buffer)) return -1;
    if (length) std::memcpy(buffer, data, length);
    return 0;
}

void prefs_remove(const char *section, const char *key) {
    plist_t s = section_dict(section);
    if (!s || !key || !plist_dict_get_item(s, key)) return;
    plist_dict_remove_item(s, key);
    g_prefs.dirty = true;
}
