#include "engine/foundation/tempfiles/tempfiles.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/copy.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_io.h"
#include "engine/foundation/membuf/membuf_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Nodes are made and freed by the engine thread only.
TempFiles *g_workspace = nullptr;

constexpr size_t kPathMax = 1024;

// The resolved form of path in a new heap copy, or null.
char *resolve(const char *path) {
    char buf[PATH_MAX];
    if (!realpath(path, buf) || strlen(buf) >= kPathMax) return nullptr;
    return strdup(buf);
}

struct NumberName {
    char text[16];
    explicit NumberName(int n) { snprintf(text, sizeof text, "%d", n); }
};

}  // namespace

TempFiles *tf_new(TempFiles *parent, const char *name) {
    if (!name || (parent ? name[0] == '/' : name[0] != '/')) {
        add_error(560);
        return nullptr;
    }
    size_t n = strlen(name);
    if (n > 1 && name[n - 1] == '/') {
        add_error(560);
        return nullptr;
    }
    char full[kPathMax];
    if (parent) {
        if (!parent->path || n + strlen(parent->path) + 1 >= kPathMax) {
            add_error(561);
            return nullptr;
        }
        const size_t pn = strlen(parent->path);
        memcpy(full, parent->path, pn);
        full[pn] = '/';
        memcpy(full + pn + 1, name, n + 1);
    } else {
        if (n >= kPathMax) {
            add_error(561);
            return nullptr;
        }
        memcpy(full, name, n + 1);
    }
    struct stat before;
    const bool made = lstat(full, &before) != 0;
    make_dir_path(full);
    char *resolved = resolve(full);
    if (!resolved) {
        add_error(562);
        return nullptr;
    }
    if (!parent && made) {
        // A root made here holds the engine's scratch data: nobody else
        // looks in. A folder that existed keeps its mode.
        int dfd = open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd >= 0) {
            fchmod(dfd, 0700);
            close(dfd);
        }
    }
    auto *node = static_cast<TempFiles *>(calloc(1, sizeof(TempFiles)));
    if (!node) {
        free(resolved);
        add_error(225);
        return nullptr;
    }
    node->parent = parent;
    node->path = resolved;
    if (!parent && !g_workspace) g_workspace = node;
    return node;
}

void tf_free(TempFiles **node) {
    if (!node || !*node) return;
    TempFiles *t = *node;
    *node = nullptr;
    if (g_workspace == t) g_workspace = nullptr;
    free(t->path);
    free(t);
}

int ws_set_location(TempFiles *root, const char *path) {
    if (!root || !path || path[0] != '/' || root->parent) {
        add_error(563);
        return -1;
    }
    char *resolved = resolve(path);
    if (!resolved) {
        add_error(564);
        return -1;
    }
    free(root->path);
    root->path = resolved;
    return 0;
}

int tf_path_into(const TempFiles *node, const char *name, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = 0;
    if (!node || !node->path) return -1;
    int n = name ? snprintf(buf, size, "%s/%s", node->path, name)
                 : snprintf(buf, size, "%s", node->path);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        add_error(561);
        return -1;
    }
    return 0;
}

MemBuf *tf_path(const TempFiles *node, const char *name) {
    if (!node || !node->path) return nullptr;
    MemBuf *mb = membuf_new();
    char *text =
        name ? membuf_printf(mb, "%s/%s", node->path, name) : membuf_printf(mb, "%s", node->path);
    if (!text) membuf_destroy(&mb);
    return mb;
}

MemBuf *tf_own_path(const TempFiles *node) {
    return tf_path(node, nullptr);
}

int tf_numbered_path_into(const TempFiles *node, int number, char *buf, size_t size) {
    return tf_path_into(node, NumberName(number).text, buf, size);
}

MemBuf *tf_numbered_path(const TempFiles *node, int number) {
    return tf_path(node, NumberName(number).text);
}

File *tf_open(const TempFiles *node, const char *name, const char *mode, uint32_t type) {
    char path[kPathMax];
    if (tf_path_into(node, name, path, sizeof path) != 0) return nullptr;
    return file_open(path, mode, type);
}

File *tf_open_numbered(const TempFiles *node, int number, const char *mode) {
    return tf_open(node, NumberName(number).text, mode, FILE_TYPE_STDIO);
}

int tf_unlink(const TempFiles *node, const char *name) {
    char path[kPathMax];
    if (!name || !name[0] || tf_path_into(node, name, path, sizeof path) != 0) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

int tf_unlink_numbered(const TempFiles *node, int number) {
    return tf_unlink(node, NumberName(number).text);
}

int tf_rename(const TempFiles *node, const char *old_name, const char *new_name) {
    char from[kPathMax], to[kPathMax];
    if (!old_name || !old_name[0] || !new_name || !new_name[0]) return -1;
    if (tf_path_into(node, old_name, from, sizeof from) != 0 ||
        tf_path_into(node, new_name, to, sizeof to) != 0)
        return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

int tf_rename_numbered(const TempFiles *node, int number, const char *new_name) {
    return tf_rename(node, NumberName(number).text, new_name);
}

int tf_copy(const TempFiles *src, const char *src_name, const TempFiles *dst,
            const char *dst_name) {
    char from[kPathMax], to[kPathMax];
    if (!src_name || !dst_name || tf_path_into(src, src_name, from, sizeof from) != 0 ||
        tf_path_into(dst, dst_name, to, sizeof to) != 0)
        return -1;
    int r = copy_file(from, to, 0, 0);
    // A source that does not open is a missing file here.
    return r == -4 ? -1 : r;
}

int64_t tf_file_size(const TempFiles *node, const char *name) {
    char path[kPathMax];
    struct stat sb;
    if (tf_path_into(node, name, path, sizeof path) != 0 || stat(path, &sb) != 0) return 0;
    return int64_t(sb.st_size);
}

int tf_touch(const TempFiles *node, const char *name) {
    char path[kPathMax];
    if (tf_path_into(node, name, path, sizeof path) != 0) return -1;
    // The final name is never followed: a link planted there is refused.
    struct stat sb;
    if (lstat(path, &sb) == 0) return S_ISLNK(sb.st_mode) ? -1 : 0;
    if (errno != ENOENT) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Made meanwhile by someone else: fine unless it is a link.
        if (errno == EEXIST && lstat(path, &sb) == 0 && !S_ISLNK(sb.st_mode)) return 0;
        return -1;
    }
    close(fd);
    return 0;
}

MemBuf *tf_read_file(const TempFiles *node, const char *name) {
    if (!node || !node->path) return nullptr;
    return membuf_new_read_file_in_dir(node->path, name);
}

MemBuf *tf_read_file_unpooled(const TempFiles *node, const char *name) {
    if (!node || !node->path) return nullptr;
    return membuf_alloc_read_file_in_dir(node->path, name);
}

TempFiles *tf_workspace() {
    return g_workspace;
}

void tf_set_workspace(TempFiles *node) {
    g_workspace = node;
}

TempFiles *tf_root(const TempFiles *node) {
    if (!node) return nullptr;
    while (node->parent) node = node->parent;
    return const_cast<TempFiles *>(node);
}

const char *tf_root_path(const TempFiles *node) {
    const TempFiles *root = tf_root(node);
    return root && root->path ? root->path : "";
}
