// The content modules' recovery tests over KT media: samples placed on an
// image by the medium builder, the Deep Scan's content pass with the
// engine's modules, every kept file extracted and compared with the recovery
// checker, and the catalog's files (codes and sizes) kept for the test.
#pragma once

#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/control/catalog/cat_records.h"
#include "tests/support/program_run.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sktest {

// The gap of a sample in two pieces.
constexpr int64_t kSplitGap = 8192;

struct MediaSample {
    std::string name;  // with the extension the recovered file must have
    std::filesystem::path file;
    std::string recovered_name = "";  // "" when not checked
    std::string expect = "";          // "" intact, "next" complete to the next start, a class
    std::string pieces = "";          // JSON pieces of a fragmented sample
    bool end_found = true;            // the end mark of the recovered file
};

struct CatalogFile {
    std::string path;
    int64_t size;
    uint32_t type_code, creator_code;
};

// The catalog's files without extracting them.
inline std::vector<CatalogFile> catalog_files(FileSystem *f) {
    std::vector<CatalogFile> out;
    if (!f || cat_open(f, CAT_READ_CACHED) != 0) return out;
    const int64_t n = f->key_cache ? f->key_cache->count : 0;
    for (int64_t kn = 0; kn < n; ++kn) {
        CatKey *key = cat_get_key_by_num(f, kn, 0);
        if (!key || (key->flags & CK_FOLDER)) continue;
        CatKey k = *key;
        CatExtra *e = cat_get_extra(f, &k, 0);
        char rel[2048];
        if (!e || cat_key_path(f, &k, rel, int32_t(sizeof rel)) < 0) continue;
        std::string p = rel;
        while (!p.empty() && p[0] == '/') p.erase(0, 1);
        out.push_back({p, int64_t(e->file.data_size), e->file.type_code, e->file.creator_code});
    }
    cat_close(f);
    return out;
}

// The recovered file of that name (last path component), or NULL.
inline const CbrRecovered *recovered_by_name(const std::vector<CbrRecovered> &files,
                                             const std::string &name) {
    for (const CbrRecovered &f : files)
        if (f.path.substr(f.path.rfind('/') + 1) == name) return &f;
    return nullptr;
}

// A medium's fill and the samples' alignment (also the scan's block size).
struct MediaLayout {
    const char *fill;
    int64_t align;
};

class ModuleMediaTest : public CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        fm_register_all(0);
        fm_register_all(1);
    }

    // Samples at the given alignment, one block of fill between each and the
    // next (none with back_to_back); the image is built and its manifest
    // kept. "" on failure.
    std::string medium(const std::string &name, const std::vector<MediaSample> &samples,
                       const std::string &fill, int64_t align, int64_t size,
                       bool back_to_back = false) {
        std::string body = "{\"image\": {\"size\": " + std::to_string(size) + ", \"fill\": \"" +
                           fill + "\", \"seed\": 5},\n \"samples\": [";
        offsets_.clear();
        int64_t at = align;
        for (size_t i = 0; i < samples.size(); ++i) {
            const MediaSample &s = samples[i];
            offsets_.push_back(at);
            body += (i ? ",\n  " : "\n  ") + std::string("{\"name\": \"") + s.name +
                    "\", \"file\": \"" + s.file.string() +
                    "\", \"align\": " + std::to_string(align) +
                    ", \"offset\": " + std::to_string(at);
            const int64_t extent =
                int64_t(std::filesystem::file_size(s.file)) + (s.pieces.empty() ? 0 : kSplitGap);
            at = (at + extent + align - 1) / align * align + (back_to_back ? 0 : align);
            if (!s.recovered_name.empty())
                body += ", \"recovered_name\": \"" + s.recovered_name + "\"";
            if (!s.pieces.empty()) body += ", \"pieces\": " + s.pieces;
            body += "}";
        }
        body += "]}\n";
        std::ofstream(path(name + ".json")) << body;
        const std::string img = path(name + ".img");
        const ProgramRun r =
            run_program({"python3", SKARVEL_FIXTURES_DIR "/medium/build_medium.py",
                         path(name + ".json"), img, "--manifest", path(name + ".manifest.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? img : "";
    }

    // The content pass with scan blocks of block bytes, every kept file
    // extracted and checked; the checker's table is in last_table_ and the
    // catalog's files in last_catalog_.
    std::vector<CbrRecovered> recover_and_check(const std::string &name, const std::string &img,
                                                int32_t block,
                                                const std::vector<MediaSample> &samples) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        if (!pass.ok()) return {};
        pass.media()->io_block_size = block;
        EXPECT_EQ(pass.run(), 0);
        const std::string out = path(name + ".out");
        const auto files = pass.extract_all(out);
        last_catalog_ = catalog_files(pass.fs());
        EXPECT_TRUE(CbrPass::write_manifest(files, out + "/recovered.json"));
        std::string expect =
            "{\"unmatched_max\": " + std::to_string(unmatched_max_) + ", \"samples\": {";
        bool first = true;
        for (size_t i = 0; i < samples.size(); ++i) {
            const MediaSample &s = samples[i];
            std::string value = s.expect.empty()                           ? "\"intact\""
                                : s.expect[0] == '{' || s.expect[0] == '[' ? s.expect
                                                                           : "\"" + s.expect + "\"";
            if (s.expect == "next" && i + 1 < offsets_.size())
                value = "{\"class\": \"complete\", \"length\": " +
                        std::to_string(offsets_[i + 1] - offsets_[i]) + "}";
            expect += (first ? "" : ", ") + std::string("\"") + s.name + "\": " + value;
            first = false;
        }
        expect += "}}\n";
        std::ofstream(path(name + ".expect.json")) << expect;
        const ProgramRun r = run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/check_recovery.py",
             path(name + ".manifest.json"), out + "/recovered.json", path(name + ".expect.json")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        last_table_ = r.out;
        return files;
    }

    int unmatched_max_ = 0;  // files that start at no sample the checker lets pass
    std::string last_table_;
    std::vector<CatalogFile> last_catalog_;
    std::vector<int64_t> offsets_;
};

}  // namespace sktest
