// The HFS module inside a Deep Scan: a scan of an image whose reconstruction
// and HFS file system are attached as the engine attaches them, blocks handed
// to the block test one at a time, and the side files and spans read back.
#pragma once

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/filesystems/hfs/hfs_deep.h"
#include "engine/filesystems/hfs/hfs_hooks.h"
#include "engine/media/ablcal/abl_table.h"
#include "tests/engine/filesystems/hfs/hfs_fixture.h"
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"
#include "tests/support/cbr_pass.h"

#include <memory>

namespace sktest {

class HfsDeepTest : public HfsScanTest {
  protected:
    // The registry as the engine fills it: "cbr " first, then the modules.
    void SetUp() override {
        HfsScanTest::SetUp();
        hfs_forget_module();
        fm_registry_clear();
        fm_init_builtin_source();
        fm_init(0);
        fm_register_all(0);
        fm_register_all(1);
        ASSERT_NE(hfs_module(), nullptr);
    }
    void TearDown() override {
        hfs_set_scan_hooks(nullptr);
        pass_.reset();
        fm_tree_free(fm_current_tree());
        HfsScanTest::TearDown();
    }

  public:
    FilModule *mod() { return &hfs_module()->head; }
    FileSystemHfs *hfs() { return mod()->fs ? hfs_of(mod()->fs) : nullptr; }
    CbrPass &pass() { return *pass_; }

    // A Deep Scan of the image, attached (the preliminary quick scan ran)
    // and ready for blocks.
    bool begin(const std::string &image) {
        pass_ = std::make_unique<CbrPass>(root_, image);
        if (!pass_->ok()) return false;
        fm_attach_scan(pass_->scan());
        cbr_scan_reset(pass_->fs());
        cbr_scan_begin(pass_->fs());
        return hfs() != nullptr;
    }
    // A Deep Scan of the image that the caller runs (CbrPass's steps).
    CbrPass &whole_scan(const std::string &image) {
        pass_ = std::make_unique<CbrPass>(root_, image);
        return *pass_;
    }
    // The block test on bytes as if the block at pos held them.
    int feed(int64_t pos, std::vector<uint8_t> block) {
        block_ = std::move(block);
        Media *m = pass_->scan()->media;
        m->data = block_.data();
        m->max_read_got = int32_t(block_.size());
        m->data_pos = pos;
        memset(cbr_current_span(pass_->fs()), 0, sizeof(SpanRecord));
        mod()->cand_start = mod()->cand_pos = pos;
        return hfs_start_test(mod());
    }
    void end() {
        cbr_scan_end(pass_->fs());
        pass_->scan()->media->data = nullptr;
    }

    template <typename R>
    static std::vector<R> read_records(TempFiles *dir, const char *name) {
        std::vector<R> out;
        char p[4096];
        if (tf_path_into(dir, name, p, sizeof p) != 0) return out;
        std::ifstream in(p, std::ios::binary);
        R r;
        while (in.read(reinterpret_cast<char *>(&r), sizeof r)) out.push_back(r);
        return out;
    }
    std::vector<SpanRecord> spans() {
        return read_records<SpanRecord>(pass_->fs()->folder, "spans");
    }
    template <typename R>
    std::vector<R> side(const char *name) {
        return read_records<R>(hfs()->fs.folder, name);
    }
    template <typename R>
    void write_side(const char *name, const std::vector<R> &recs) {
        char p[4096];
        ASSERT_EQ(tf_path_into(hfs()->fs.folder, name, p, sizeof p), 0);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (const R &r : recs) out.write(reinterpret_cast<const char *>(&r), sizeof r);
    }
    static uint32_t payload(const SpanRecord &s, size_t at) {
        uint32_t v;
        memcpy(&v, reinterpret_cast<const uint8_t *>(&s) + at, 4);
        return v;
    }

    struct Candidate {
        std::string source;
        int32_t cls = 0;
        uint32_t block_size = 0;
        int64_t offset = 0;
        int32_t alignment = 0;
        int16_t num = 0, den = 0;
        uint16_t set = 0;
    };
    // The AblTable's entries, each with its first size source.
    std::vector<Candidate> candidates() {
        std::vector<Candidate> out;
        const AblTable *t = hfs() ? hfs()->fs.abl_table : nullptr;
        for (int i = 0; t && i < t->count; ++i) {
            const AblEntry &e = t->entries[i];
            Candidate c;
            const uint64_t mask = e.size_sources | e.offset_sources | e.align_sources;
            for (int b = 0; b < 64; ++b)
                if (mask >> b & 1) {
                    if (!c.source.empty()) c.source += ", ";
                    c.source += abl_source_name(b);
                }
            c.cls = e.cls;
            c.block_size = e.block_size;
            c.offset = e.offset;
            c.alignment = e.alignment;
            c.num = abl_score_num(e.score);
            c.den = abl_score_den(e.score);
            c.set = e.set_flags;
            out.push_back(c);
        }
        return out;
    }
    // Points into all: never a temporary.
    const Candidate *find(std::vector<Candidate> &&, const std::string &) = delete;
    const Candidate *find(const std::vector<Candidate> &all, const std::string &source) {
        for (const Candidate &c : all)
            if (c.source.find(source) != std::string::npos) return &c;
        return nullptr;
    }

  private:
    std::unique_ptr<CbrPass> pass_;
    std::vector<uint8_t> block_;
};

}  // namespace sktest
