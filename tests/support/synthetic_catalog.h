// Synthetic catalogs written through the catalog's own writer: a FileSystem
// record with a folder in a workspace, folders, files (kinds 1-5), duplicate
// names, hard links and extents placed in a given image. Used by the
// catalog's tests and benchmarks; no test framework needed.
#pragma once

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sktest {

struct SynthFile {
    int64_t id = 0;
    int64_t pid = 0;
    const char *name = "";
    uint8_t kind = 1;
    uint32_t flags = 0;
    uint32_t modified = 0;
    uint32_t created = 0;
    uint64_t data_size = 0;
    uint32_t rsrc_size = 0;
    int64_t start = -1;  // first 512-byte block; -1: no extent
    int64_t link = -1;   // hard links: keynum of the target
};

class SyntheticCatalog {
  public:
    // A file system named name ("HFS", "Macintosh Filesystem") in parent.
    explicit SyntheticCatalog(TempFiles *parent, const char *folder = "HFS.1",
                              const char *long_name = "Macintosh Filesystem") {
        fs_ = static_cast<FileSystem *>(calloc(1, sizeof(FileSystem)));
        snprintf(fs_->name, sizeof fs_->name, "HFS");
        snprintf(fs_->long_name, sizeof fs_->long_name, "%s", long_name);
        snprintf(fs_->display_name, sizeof fs_->display_name, "%s", long_name);
        fs_->folder = tf_new(parent, folder);
        fs_->id_root = 1;
        fs_->id_catalog = 2;
        fs_->id_orphans = 0x100000000LL;
        fs_->id_cbr = 0x200000000LL;
        fs_->kn_catalog = fs_->kn_orphans = fs_->kn_cbr = -1;
        fs_->fskey.flags = CK_FOLDER | CK_ENGINE_MADE | CK_CACHE_ONLY;
    }
    // Writes the catalog of a file system made elsewhere (fs_create), which
    // stays its maker's to destroy.
    explicit SyntheticCatalog(FileSystem *existing) : fs_(existing), owned_(false) {}
    ~SyntheticCatalog() {
        cat_close(fs_);
        if (!owned_) return;
        cat_free_indexes(fs_);
        if (fs_->key_cache) fc_free(&fs_->key_cache);
        tf_free(&fs_->folder);
        free(fs_);
    }
    SyntheticCatalog(const SyntheticCatalog &) = delete;
    SyntheticCatalog &operator=(const SyntheticCatalog &) = delete;

    FileSystem *fs() const { return fs_; }
    bool ok() const { return fs_ && fs_->folder; }

    int begin(int32_t mode = CAT_CREATE) { return cat_open(fs_, mode); }
    int end() { return cat_close(fs_); }

    int folder(int64_t id, int64_t pid, const char *name, uint32_t modified = 0,
               uint32_t flags = 0) {
        CatKey key{};
        CatExtra extra{};
        key.id = id;
        key.pid = pid;
        key.flags = CK_FOLDER | flags;
        key.modified_date = modified;
        key.start_block = -1;
        key.parent_keynum = key.child_keynum = key.link_keynum = kCatKnNone;
        return cat_write_node(fs_, name, &key, &extra);
    }

    int file(const SynthFile &f) {
        CatKey key{};
        CatExtra extra{};
        key.id = f.id;
        key.pid = f.pid;
        key.kind = f.kind;
        key.flags = f.flags;
        key.modified_date = f.modified;
        key.parent_keynum = key.child_keynum = kCatKnNone;
        key.link_keynum = f.link >= 0 ? f.link : kCatKnNone;
        if (f.link >= 0) key.flags |= CK_LINKED_FILE;
        extra.created_date = f.created;
        if (f.kind == 4) {
            extra.short_b.size = uint32_t(f.data_size);
            extra.short_b.first_cluster = uint32_t(f.start + 2);
        } else if (f.kind != 5) {
            extra.file.data_size = f.data_size;
            extra.file.rsrc_size = f.rsrc_size;
            if (f.start >= 0) {
                extra.extent_form = CE_EXTENT_RUN;
                extra.file.run.start = f.start;
                extra.file.run.length = int64_t((f.data_size + 511) / 512);
                extra.file.data_extents = 1;
            }
        }
        return cat_write_node(fs_, f.name, &key, &extra);
    }

    // A file whose data lies next in an image of 512-byte blocks (the
    // cursor starts at block first).
    int file_in_image(int64_t id, int64_t pid, const char *name, uint64_t size) {
        SynthFile f;
        f.id = id;
        f.pid = pid;
        f.name = name;
        f.data_size = size;
        f.start = image_cursor_;
        image_cursor_ += int64_t((size + 511) / 512);
        return file(f);
    }
    void set_image_cursor(int64_t block) { image_cursor_ = block; }

    int extent(uint32_t file_id, uint8_t fork, uint32_t first_block, uint32_t start, uint32_t count,
               uint32_t second_count = 0) {
        CatExtentRec r{};
        r.file_id = file_id;
        r.first_block = first_block;
        r.fork = fork;
        r.n_extents = second_count ? 2 : 1;
        r.ext[0] = {start, count};
        if (second_count) r.ext[1] = {start + count, second_count};
        return cat_write_ext(fs_, &r);
    }

    // A tree of n nodes below the catalog root (id 2, parent 1): every
    // fanout-th node a folder, the others files under the latest folders,
    // ids permuted so that scan order is not id order. Names repeat every
    // dup nodes (0: never). -1 on the first failed write.
    int generate(int64_t n, int fanout = 16, int dup = 0) {
        if (folder(2, 1, "root") != 0) return -1;
        int64_t recent[8] = {2, 2, 2, 2, 2, 2, 2, 2};
        char name[32];
        for (int64_t i = 1; i < n; i++) {
            const int64_t id = permuted_id(i);
            const int64_t pid = recent[i % 8];
            snprintf(name, sizeof name, "n%lld", (long long)(dup ? i % dup : i));
            int r;
            if (i % fanout == 0) {
                r = folder(id, pid, name, uint32_t(i));
                recent[(i / fanout) % 8] = id;
            } else {
                SynthFile f;
                f.id = id;
                f.pid = pid;
                f.name = name;
                f.modified = uint32_t(i);
                f.data_size = uint64_t(i % 9000);
                f.start = f.data_size ? i * 16 : -1;
                r = file(f);
            }
            if (r != 0) return -1;
        }
        return 0;
    }
    // Distinct ids above the special ones, in no sorted order.
    static int64_t permuted_id(int64_t i) {
        return 16 + int64_t((uint64_t(i) * 2654435761u) & 0xFFFFFFFFu);
    }

  private:
    FileSystem *fs_ = nullptr;
    int64_t image_cursor_ = 0;
    bool owned_ = true;
};

}  // namespace sktest
