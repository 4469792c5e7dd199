// The state of an open File in a block "fp", and the reader of whole
// item lists.
#include "engine/foundation/archive/archive_internal.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <sys/stat.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int first_failure(int rc, int next) {
    return rc != 0 ? rc : next;
}

// r w a R W, then only '+' and 'b': the modes the File layer knows.
bool known_mode(const char *mode) {
    if (!mode[0] || !strchr("rwaRW", mode[0])) return false;
    for (const char *p = mode + 1; *p; p++)
        if (*p != '+' && *p != 'b') return false;
    return true;
}

bool below(const char *resolved, const char *root) {
    size_t n = strlen(root);
    return strncmp(resolved, root, n) == 0 && (resolved[n] == 0 || resolved[n] == '/' || n == 1);
}

// The folder holding path, and path itself when it exists, resolve inside
// base: a link cannot lead the open out of it.
bool resolves_inside(const char *base, const char *path) {
    char root[PATH_MAX], dir[PATH_MAX], real[PATH_MAX];
    if (!realpath(base, root)) return false;
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (!slash) return false;
    *slash = 0;
    if (!realpath(dir[0] ? dir : "/", real) || !below(real, root)) return false;
    struct stat sb;
    if (lstat(path, &sb) != 0) return true;
    return realpath(path, real) && below(real, root) && strcmp(real, root) != 0;
}

// Opens the saved File once the items have been read.
int reopen(const char *mode_item, int32_t io_type, int64_t pos, const char *name, const char *base,
           File **out) {
    char mode[8];
    snprintf(mode, sizeof mode, "%s", mode_item);
    char path[1024];
    if (!base || !base[0] || !path_is_contained_name(name) || !known_mode(mode)) {
        log_printf("unarchive_file_state: refused %s", name);
        return -1;
    }
    int n = snprintf(path, sizeof path, "%s/%s", base, name);
    if (n < 0 || size_t(n) >= sizeof path || !resolves_inside(base, path)) {
        log_printf("unarchive_file_state: refused %s", name);
        return -1;
    }
    if (mode[0] == 'w') mode[0] = 'W';
    File *f = file_open(path, mode, uint32_t(io_type));
    if (!f) return -1;
    if (file_seek(f, pos, 0) != 0) {
        file_free(&f);
        return -1;
    }
    *out = f;
    return 0;
}

}  // namespace

int archive_file_state(Archive *a, const char *, File *f, const char *base) {
    const char *name = f ? file_get_path(f) : nullptr;
    if (!name) name = "";
    if (base && base[0]) {
        size_t n = strlen(base);
        if (strncmp(name, base, n) == 0 && name[n] == '/') name += n + 1;
    }
    int rc = archive_start_block(a, "fp", 1);
    rc = first_failure(rc, archive_char(a, "fp_exist", f ? 1 : 0));
    if (f) {
        rc = first_failure(rc, archive_string(a, "mode", f->mode));
        rc = first_failure(rc, archive_int(a, "io_type", int32_t(f->options)));
        rc = first_failure(rc, archive_long(a, "pos", file_tell(f)));
        rc = first_failure(rc, archive_string(a, "name", name));
    }
    return first_failure(rc, archive_end_block(a, "fp"));
}

int archive_file_state_in_dir(Archive *a, const char *name, File *f, const TempFiles *node) {
    return archive_file_state(a, name, f, node ? node->path : nullptr);
}

int unarchive_file_state(Archive *a, const char *, File **out, const char *base) {
    if (out) *out = nullptr;
    int rc = archive_start_block(a, "fp", 1);
    int8_t exists = 0;
    if (rc == 0) rc = unarchive_char(a, "fp_exist", &exists);
    if (rc == 0 && exists) {
        char mode[8] = {};
        int32_t io_type = 0;
        int64_t pos = 0;
        rc = unarchive_string(a, "mode");
        if (rc == 0) snprintf(mode, sizeof mode, "%s", a->scratch->data);
        rc = first_failure(rc, unarchive_int(a, "io_type", &io_type));
        rc = first_failure(rc, unarchive_long(a, "pos", &pos));
        rc = first_failure(rc, unarchive_string(a, "name"));
        File *f = nullptr;
        if (rc == 0) rc = reopen(mode, io_type, pos, a->scratch->data, base, &f);
        if (out)
            *out = f;
        else
            file_free(&f);
    }
    int end = archive_end_block(a, "fp");
    if (rc == 0 && end != 0 && out) file_free(out);
    return first_failure(rc, end);
}

int unarchive_file_state_in_dir(Archive *a, const char *name, File **out, const TempFiles *node) {
    return unarchive_file_state(a, name, out, node ? node->path : nullptr);
}

MemBuf *archive_read_items(const char *path) {
    Archive *a = archive_new(path, 1, 0);
    MemBuf *items = a ? a->items : nullptr;
    if (a) a->items = nullptr;
    archive_free(&a);
    if (items) return items;
    items = membuf_alloc(0, 0);
    if (!items) return nullptr;
    items->element_size = int32_t(sizeof(ArchiveItem));
    items->error = -1;
    items->message = str_printf_alloc("Couldn't open archive file %s", path ? path : "(null)");
    return items;
}
