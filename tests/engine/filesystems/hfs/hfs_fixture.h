// What the HFS tests share: a FileSystemHfs with its own working folder,
// hand-made B-tree nodes, big-endian writers and real volumes made by the
// formatters of the system.
#pragma once

#include "engine/control/catalog/catalog.h"
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_fs.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace sktest {

inline void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}
inline void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
    put32(b, at, uint32_t(v >> 32));
    put32(b, at + 4, uint32_t(v));
}

// A B-tree node of size bytes: records are appended after the descriptor
// and the offset table is kept at the end.
class NodeBuilder {
  public:
    explicit NodeBuilder(size_t size, uint8_t kind = 0xFF, uint8_t height = 1)
        : b_(size, 0), size_(size) {
        b_[8] = kind;
        b_[9] = height;
        put16(b_, size_ - 2, 14);
    }
    void add(const std::vector<uint8_t> &rec) {
        memcpy(b_.data() + end_, rec.data(), rec.size());
        end_ += rec.size();
        ++n_;
        put16(b_, 10, n_);
        put16(b_, size_ - 2 - 2 * n_, uint32_t(end_));
    }
    void set_offset(int j, uint32_t o) { put16(b_, size_ - 2 - 2 * j, o); }
    std::vector<uint8_t> &bytes() { return b_; }

  private:
    std::vector<uint8_t> b_;
    size_t size_;
    size_t end_ = 14;
    uint32_t n_ = 0;
};

inline std::vector<uint8_t> utf16be(const std::u16string &s) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c));
    }
    return out;
}

// HFS+ catalog key: length, parent, name.
inline std::vector<uint8_t> hfsp_key(uint32_t parent, const std::u16string &name) {
    std::vector<uint8_t> k(8);
    put16(k, 0, uint32_t(6 + 2 * name.size()));
    put32(k, 2, parent);
    put16(k, 6, uint32_t(name.size()));
    const auto n = utf16be(name);
    k.insert(k.end(), n.begin(), n.end());
    return k;
}
inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<uint8_t> hfsp_folder_rec(uint32_t id) {
    std::vector<uint8_t> r(88);
    put16(r, 0, 1);
    put32(r, 8, id);
    return r;
}
inline std::vector<uint8_t> hfsp_file_rec(uint32_t id) {
    std::vector<uint8_t> r(248);
    put16(r, 0, 2);
    put32(r, 8, id);
    return r;
}

inline std::vector<uint8_t> read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline bool write_file_bytes(const std::string &path, const std::vector<uint8_t> &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return bool(out);
}
inline int run(const std::string &cmd) {
    return system((cmd + " >/dev/null 2>&1").c_str());
}

// A FileSystemHfs with a working folder of its own, outside any scan.
class HfsFs {
  public:
    explicit HfsFs(TempFiles *parent, const char *name = "HFS.1") {
        fs_ = hfs_of(hfs_create_fs(nullptr, nullptr, 0));
        fs_->fs.folder = tf_new(parent, name);
        fs_->fs.id_root = 1;
        fs_->fs.id_catalog = 2;
        fs_->nodesize = 4096;
    }
    ~HfsFs() {
        hfs_destroy(&fs_->fs);
        cat_free_indexes(&fs_->fs);
        if (fs_->fs.key_cache) fc_free(&fs_->fs.key_cache);
        tf_free(&fs_->fs.folder);
        free(fs_);
    }
    FileSystemHfs *operator->() const { return fs_; }
    FileSystemHfs *get() const { return fs_; }
    FileSystem *base() const { return &fs_->fs; }

    struct Node {
        CatKey key;
        CatExtra extra;
        std::string name;
    };
    // Closes the writer and reads every written key back.
    std::vector<Node> nodes() {
        std::vector<Node> out;
        if (hfs_cat_mode(fs_, 0) != 0 || cat_open(base(), CAT_READ_CACHED) != 0) return out;
        for (int64_t i = 0; i < cat_key_count(base()); ++i) {
            CatKey *k = cat_get_key_by_num(base(), i, 0);
            if (!k) break;
            Node n{*k, {}, {}};
            if (CatExtra *e = cat_get_extra(base(), k, 0)) n.extra = *e;
            char name[1024];
            if (cat_get_name(base(), k, name, sizeof name) >= 0) n.name = name;
            out.push_back(n);
        }
        cat_close(base());
        return out;
    }

  private:
    FileSystemHfs *fs_;
};

class HfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = tf_new(nullptr, dir_.path().c_str());
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override { tf_free(&root_); }
    std::string path(const std::string &name) const { return (dir_.path() / name).string(); }
    TempDir dir_{"skhfs"};
    TempFiles *root_ = nullptr;
};

// The start test's node-end check with marks carried across blocks
// (hfs_no_node_end_at) beside the plain one over medium: each step is a
// block's position and its view's length, as a scan hands them. Answers how
// many steps differ in the answer or in what is left in fs; *ends: the steps
// with a node end.
struct NodeEndStep {
    int64_t pos;
    size_t length;
};
inline int node_end_differences(TempFiles *root, const std::vector<uint8_t> &medium,
                                const std::vector<NodeEndStep> &steps, int *ends) {
    HfsFs carried(root, "carried"), plain(root, "plain");
    int differ = 0;
    *ends = 0;
    for (const NodeEndStep &s : steps) {
        const size_t length = std::min(s.length, medium.size() - size_t(s.pos));
        const uint8_t *b = medium.data() + s.pos;
        for (FileSystemHfs *fs : {carried.get(), plain.get()}) {
            fs->node_code = 5;
            fs->hfs_root_folder_flag = fs->hfsp_root_folder_flag = 1;
        }
        const bool a = hfs_no_node_end_at(carried.get(), b, length, s.pos);
        const bool want = hfs_no_node_end(plain.get(), b, length);
        if (!want) ++*ends;
        if (a != want || carried->node_code != plain->node_code ||
            carried->hfs_root_folder_flag != plain->hfs_root_folder_flag ||
            carried->hfsp_root_folder_flag != plain->hfsp_root_folder_flag) {
            if (++differ <= 5) ADD_FAILURE() << "block at " << s.pos << ", view of " << length;
        }
    }
    return differ;
}

}  // namespace sktest
