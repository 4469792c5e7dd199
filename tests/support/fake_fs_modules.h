// Fake file-system modules for the control layer's tests: each stands in
// for a module record registered under a type key, makes real FileSystem
// objects (with folders in the scan) and answers the trials as told.
#pragma once

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace sktest {

// Every live fake, so the hooks can hand a real module (one fm_init
// registers itself) to the real hooks instead of taking it for a fake.
inline std::set<const void *> &live_fakes() {
    static std::set<const void *> s;
    return s;
}

struct FakeModule {
    FakeModule(std::string n = "", std::string l = "") : name(std::move(n)), long_name(std::move(l)) {
        live_fakes().insert(this);
    }
    FakeModule(const FakeModule &o) : FakeModule() { *this = o; }
    FakeModule &operator=(const FakeModule &) = default;
    ~FakeModule() { live_fakes().erase(this); }
    std::string name;       // "HFS", "FAT", ...
    std::string long_name;  // names the settings groups
    int recognise = 0;
    int recognise_loose = 0;
    int quick_result = 1;        // a type that does not apply
    bool has_quick = true;
    std::string volume;          // "" leaves volume_name empty
    int fail_init = 0;
    int32_t post_result = 0;     // answer of post_process
    FileSystem *current = nullptr;
    std::vector<int> *trials = nullptr;    // type keys in the order made
    std::vector<int> *post_calls = nullptr;  // fs indexes post-processed
    int destroyed = 0;
    bool archive_items = false;  // archive_save/_load of one item, and the scan-file part
};

// The module's own part after the common one, as a real module has.
struct FakeFs {
    FileSystem common;
    FakeModule *owner;
    int64_t extra;
};

inline bool is_fake(const FilModule *m) { return live_fakes().count(m) != 0; }

// The hooks that were installed before the fakes' (the start-up function's).
inline FsModuleHooks &real_module_hooks() {
    static FsModuleHooks h{};
    return h;
}

inline FakeModule *fake_of(FileSystem *fs) { return reinterpret_cast<FakeFs *>(fs)->owner; }

inline int fake_recognise(FileSystem *fs) { return fake_of(fs)->recognise; }
inline int fake_recognise_loose(FileSystem *fs) { return fake_of(fs)->recognise_loose; }
inline int fake_quick(FileSystem *fs) { return fake_of(fs)->quick_result; }
inline int fake_volume(FileSystem *fs, char *buf, int32_t size) {
    if (fake_of(fs)->volume.empty()) return -1;
    snprintf(buf, size_t(size), "%s", fake_of(fs)->volume.c_str());
    return 0;
}
inline int fake_post(FileSystem *fs) {
    if (fake_of(fs)->post_calls) fake_of(fs)->post_calls->push_back(fs->index);
    return fake_of(fs)->post_result;
}
inline void fake_destroy(FileSystem *fs) { ++fake_of(fs)->destroyed; }
inline int fake_archive_save(FileSystem *fs, Archive *a) {
    return archive_long(a, "fake_extra", reinterpret_cast<FakeFs *>(fs)->extra);
}
inline int fake_archive_load(FileSystem *fs, Archive *a) {
    return unarchive_long(a, "fake_extra", &reinterpret_cast<FakeFs *>(fs)->extra);
}
// The file system's folder as a whole, as a catalog-based module adds it.
inline int fake_save_to_scan_file(FileSystem *fs, FileArchWriter *w) {
    return fs->folder ? filearch_add_dir(w, fs->folder->path, 1) : -1;
}

inline FileSystem *fake_create(FilModule *m, ScanContext *scan, FsTypeEntry *entry, int32_t index) {
    if (!is_fake(m)) {
        const FsModuleHooks &r = real_module_hooks();
        return r.create_fs ? r.create_fs(m, scan, entry, index) : nullptr;
    }
    FakeModule *fm = reinterpret_cast<FakeModule *>(m);
    if (fm->trials) fm->trials->push_back(entry->type_key);
    FakeFs *f = static_cast<FakeFs *>(calloc(1, sizeof(FakeFs)));
    f->owner = fm;
    return &f->common;
}

inline int fake_init(FilModule *m, FileSystem *fs) {
    if (!is_fake(m)) {
        const FsModuleHooks &r = real_module_hooks();
        return r.init_fs ? r.init_fs(m, fs) : 0;
    }
    FakeModule *fm = reinterpret_cast<FakeModule *>(m);
    if (fm->fail_init) return 1;
    snprintf(fs->name, sizeof fs->name, "%s", fm->name.c_str());
    snprintf(fs->long_name, sizeof fs->long_name, "%s", fm->long_name.c_str());
    fs->ops.destroy = fake_destroy;
    fs->ops.recognise = fake_recognise;
    fs->ops.recognise_loose = fake_recognise_loose;
    if (fm->has_quick) fs->ops.quick_scan = fake_quick;
    fs->ops.volume_name = fake_volume;
    fs->ops.post_process = fake_post;
    if (fm->archive_items) {
        fs->ops.archive_save = fake_archive_save;
        fs->ops.archive_load = fake_archive_load;
        fs->ops.save_to_scan_file = fake_save_to_scan_file;
    }
    return fs_attach(fs);
}

inline FileSystem *fake_current(FilModule *m) {
    if (!is_fake(m)) {
        const FsModuleHooks &r = real_module_hooks();
        return r.current_fs ? r.current_fs(m) : nullptr;
    }
    return reinterpret_cast<FakeModule *>(m)->current;
}
inline void fake_set_current(FilModule *m, FileSystem *fs) {
    if (!is_fake(m)) {
        const FsModuleHooks &r = real_module_hooks();
        if (r.set_current_fs) r.set_current_fs(m, fs);
        return;
    }
    reinterpret_cast<FakeModule *>(m)->current = fs;
}
inline void fake_store_settings(FilModule *m, const FsModuleSettings *s) {
    const FsModuleHooks &r = real_module_hooks();
    if (!is_fake(m) && r.store_settings) r.store_settings(m, s);
}
inline int32_t fake_log_recovered(FilModule *m) {
    const FsModuleHooks &r = real_module_hooks();
    return !is_fake(m) && r.log_recovered ? r.log_recovered(m) : 0;
}
inline int32_t fake_copy_size(FilModule *m) {
    const FsModuleHooks &r = real_module_hooks();
    return !is_fake(m) && r.copy_size ? r.copy_size(m) : 0;
}

inline void install_fake_module_hooks() {
    const FsModuleHooks *cur = fs_module_hooks();
    if (cur && cur->create_fs != fake_create) real_module_hooks() = *cur;
    FsModuleHooks h{};
    h.create_fs = fake_create;
    h.init_fs = fake_init;
    h.current_fs = fake_current;
    h.set_current_fs = fake_set_current;
    h.store_settings = fake_store_settings;
    h.log_recovered = fake_log_recovered;
    h.copy_size = fake_copy_size;
    fs_set_module_hooks(&h);
}

inline FilModule *as_module(FakeModule *m) { return reinterpret_cast<FilModule *>(m); }

}  // namespace sktest
