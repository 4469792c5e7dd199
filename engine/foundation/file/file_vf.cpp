// The process-wide registry of virtual-file names.
#include "engine/foundation/file/file.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex registry_mutex;
FileVfEntry *registry = nullptr;

FileVfEntry *find_locked(const char *name) {
    for (FileVfEntry *e = registry; e; e = e->next)
        if (strcmp(e->name, name) == 0) return e;
    return nullptr;
}

}  // namespace

FileVfEntry *file_vf_register(const char *name, const FileVfOps *ops, void *data) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(registry_mutex);
    FileVfEntry *e = find_locked(name);
    if (!e) {
        e = static_cast<FileVfEntry *>(calloc(1, sizeof(FileVfEntry)));
        if (!e) return nullptr;
        e->name = strdup(name);
        if (!e->name) {
            free(e);
            return nullptr;
        }
        e->next = registry;
        registry = e;
    }
    e->ops = ops;
    e->data = data;
    return e;
}

FileVfEntry *file_vf_find(const char *name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(registry_mutex);
    return find_locked(name);
}

void file_vf_unregister(const char *name) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (FileVfEntry **link = &registry; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, name) != 0) continue;
        FileVfEntry *e = *link;
        *link = e->next;
        free(e->name);
        free(e);
        return;
    }
}

int file_vf_attach(File *f, const char *name) {
    if (!f) return -1;
    FileVfEntry *e = file_vf_find(name);
    if (!e) return -1;
    if (f->vf && f->vf != e) return -1;
    f->vf = e;
    return 0;
}
