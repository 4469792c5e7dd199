// The Deep Scan's content pass over one KT medium gives the recorded
// outputs: every recovered file (path, size, sha256, start, marks) and the
// catalog's files, byte for byte as in the golden file. Speed work on the
// block pass, the start tests or the reader must leave it unchanged; the
// threaded reader and the reader without a thread give the same.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filesystems/hfs/hfs_fs.h"
#include "engine/foundation/misc/fourcc.h"
#include "tests/support/image_samples.h"
#include "tests/support/mac_samples.h"
#include "tests/support/mail_doc_samples.h"
#include "tests/support/run_program.h"
#include "tests/support/stream_video_samples.h"
#include "tests/support/video_samples.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace sktest {
namespace {

// Samples with fixed bytes, from the encoders of Python's standard library:
// the same bytes on every run and every machine of the distribution.
constexpr const char *kMakeSamples = R"PY(
import os, plistlib, struct, sys, wave, zipfile, zlib

d = sys.argv[1]

def png(name, w, h, seed):
    rows = b"".join(b"\0" + bytes(((x * seed + y * 7) ^ (x * y)) & 255 for x in range(w * 3))
                    for y in range(h))
    def chunk(t, data):
        return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data))
    body = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    open(os.path.join(d, name), "wb").write(body)

def wav(name, seconds, step):
    with wave.open(os.path.join(d, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", ((i * step) % 2000) - 1000)
                               for i in range(8000 * seconds)))

png("a.png", 200, 150, 3)
png("b.png", 97, 61, 11)
wav("tone.wav", 2, 37)
with zipfile.ZipFile(os.path.join(d, "pack.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(3):
        info = zipfile.ZipInfo("part%d.txt" % i, date_time=(2024, 1, 15, 10, 0, 0))
        z.writestr(info, ("line %d of part %d\n" % (i, i)) * (400 * (i + 1)), zipfile.ZIP_DEFLATED)
with open(os.path.join(d, "prefs.plist"), "wb") as f:
    plistlib.dump({"Items": ["item %d" % i for i in range(120)], "Count": 120}, f,
                  fmt=plistlib.FMT_BINARY, sort_keys=True)
with open(os.path.join(d, "page.html"), "w") as f:
    f.write("<!DOCTYPE html>\n<html><head><title>Page</title></head><body>\n")
    for i in range(600):
        f.write("<p>Paragraph %d of the page.</p>\n" % i)
    f.write("</body></html>\n")
with open(os.path.join(d, "mail.eml"), "w", newline="") as f:
    f.write("From: Someone <someone@example.org>\r\nTo: other@example.org\r\n"
            "Subject: Golden\r\nDate: Mon, 15 Jan 2024 10:00:00 +0000\r\n"
            "Message-ID: <golden@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n")
    for i in range(300):
        f.write("Line %d of the message body.\r\n" % i)
)PY";

// An HFS+ volume among the samples, so that its headers, header nodes and
// leaves meet the file-system start test.
constexpr const char *kVolume = R"({"volume": {"name": "Golden", "size": "4M"},
  "entries": [{"path": "notes.txt", "data": "alpha beta gamma\n"},
              {"path": "docs/readme.txt", "data": "the volume's second file\n"}]})";

class DeepManifestTest : public ModuleMediaTest {
  protected:
    void SetUp() override {
        ModuleMediaTest::SetUp();
        // The content tests leave file systems out; this one wants HFS too.
        fm_set_register_fn(fm_code("hfs "), hfs_register);
        hfs_register(0, fm_code("hfs "));
        hfs_register(1, fm_code("hfs "));
    }
    void TearDown() override {
        hfs_forget_module();
        ModuleMediaTest::TearDown();
    }

    // The samples of the golden manifest, made at test time.
    std::vector<MediaSample> golden_samples() {
        const std::string samples = path("samples");
        std::filesystem::create_directory(samples);
        std::ofstream(path("make_samples.py")) << kMakeSamples;
        EXPECT_EQ(run({"python3", path("make_samples.py"), samples}), 0);
        std::ofstream(path("volume.json")) << kVolume;
        EXPECT_EQ(run({"python3", SKARVEL_FIXTURES_DIR "/hfsplus/build_image.py",
                       path("volume.json"), samples + "/volume.hfs"}),
                  0);
        std::vector<MediaSample> list;
        for (const char *name : {"a.png", "tone.wav", "volume.hfs", "pack.zip", "prefs.plist",
                                 "b.png", "page.html", "mail.eml"})
            list.push_back({name, std::filesystem::path(samples) / name});
        return list;
    }

    // The block pass alone: the spans file's bytes and what the file-system
    // start test counted and wrote. With every_block, no module has start
    // bytes nor keeps quiet, so every module is asked at every block.
    struct Found {
        std::string spans, hfs;
    };
    static std::map<FilModule *, fm_start_test_fn> &tests() {
        static std::map<FilModule *, fm_start_test_fn> t;
        return t;
    }
    static int never_quiet(FilModule *m) {
        const int r = tests().at(m)(m);
        m->quiet_until = 0;
        return r;
    }
    Found block_pass(const std::string &img, bool every_block) {
        std::map<FilModule *, fm_start_bytes_fn> saved;
        tests().clear();
        if (every_block)
            for (FilModule *m = fm_list_head(); m; m = m->next) {
                saved[m] = m->start_bytes;
                m->start_bytes = nullptr;
                if (m->start_test) {
                    tests()[m] = m->start_test;
                    m->start_test = never_quiet;
                }
            }
        Found out;
        {
            CbrPass pass(root_, img);
            EXPECT_TRUE(pass.ok());
            if (pass.ok()) {
                pass.delete_on_exit();
                pass.media()->io_block_size = 512;
                EXPECT_EQ(pass.scan_blocks(), 0);
                out.spans = file_text(pass.fs(), "spans");
                FileSystem *base = hfs_module() ? hfs_module()->head.fs : nullptr;
                EXPECT_NE(base, nullptr);
                if (base) {
                    const FileSystemHfs *h = hfs_of(base);
                    std::ostringstream s;
                    s << h->n_hfsp_vhs << " " << h->n_hfs_vhs << " " << h->n_hdr_nodes
                      << " " << h->n_hfsp_leafs << " " << h->n_hfs_leafs << " " << h->nodesize << " "
                      << h->n_hfsp_extents_ovf << " " << h->n_hfs_extents_ovf << " "
                      << h->n_hfsp_root_folders << " " << h->n_hfs_root_folders << " "
                      << h->last_hit_pos << " " << h->leaf_run << " " << h->fs.cat_grp;
                    for (int i = 0; i < 7; ++i) s << " " << h->nodesize_count[i];
                    for (int i = 0; i < 4; ++i)
                        s << " " << h->n_hfsp_cat_records[i] << " " << h->n_hfs_cat_records[i];
                    out.hfs = s.str();
                    for (const char *name : {"bt_hnodes", "hfsp_vh", "hfs_vh"})
                        out.hfs += std::string("\n") + name + " " + file_text(base, name);
                }
            }
        }
        for (auto &[m, fn] : saved) m->start_bytes = fn;
        for (auto &[m, fn] : tests()) m->start_test = fn;
        return out;
    }

    static std::string file_text(FileSystem *fs, const char *name) {
        std::ifstream in(std::string(fs->folder->path) + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The recovered files and the catalog's files as lines, from one pass.
    std::string manifest(const std::string &img, bool threaded, const std::string &out) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        if (!pass.ok()) return "";
        pass.delete_on_exit();
        if (threaded) pass.use_reader_thread();
        EXPECT_EQ(pass.run(), 0);
        std::ostringstream s;
        for (const CbrRecovered &f : pass.extract_all(out))
            s << "file " << f.path << " " << f.size << " " << f.sha256 << " " << f.start
              << (f.bad ? " bad" : "") << (f.end_found ? " end" : "") << "\n";
        char codes[32];
        for (const CatalogFile &c : catalog_files(pass.fs())) {
            snprintf(codes, sizeof codes, "%08x %08x", c.type_code, c.creator_code);
            s << "catalog " << c.path << " " << c.size << " " << codes << "\n";
        }
        // What the file-system start test found, and the volume rebuilt from it.
        FileSystem *base = hfs_module() ? hfs_module()->head.fs : nullptr;
        EXPECT_NE(base, nullptr);
        if (!base) return s.str();
        const FileSystemHfs *h = hfs_of(base);
        s << "hfs headers " << h->n_hfsp_vhs << " pairs " << h->n_hfsp_pairs << " header nodes "
          << h->n_hdr_nodes << " leaves " << h->n_hfsp_leafs << " node size " << h->nodesize
          << "\n";
        for (const CatalogFile &c : catalog_files(base))
            s << "hfs catalog " << c.path << " " << c.size << "\n";
        return s.str();
    }
};

TEST_F(DeepManifestTest, OutputsEqualTheGoldenManifest) {
    const std::vector<MediaSample> list = golden_samples();
    ASSERT_FALSE(HasFailure());
    const std::string img = medium("golden", list, "random", 4096, 24 << 20);
    ASSERT_FALSE(img.empty());

    const std::string threaded = manifest(img, true, path("out.threaded"));
    const std::string plain = manifest(img, false, path("out.plain"));
    EXPECT_EQ(threaded, plain);
    ASSERT_NE(threaded.find("file "), std::string::npos);

    const std::string golden =
        SKARVEL_SOURCE_DIR "/tests/engine/filemodules/builtin/golden/deep_manifest.txt";
    std::ifstream in(golden);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // gtest shows the lines that differ; where a change of outputs is meant,
    // the new lines are the new golden file.
    EXPECT_EQ(threaded, want);
}

// The start bytes only spare the modules blocks they would refuse: a pass
// that asks every module at every block writes the same spans, byte for
// byte, and the file-system test counts and writes the same, over samples
// of the modules whose tests run on most blocks, made by real tools, on
// a random and a zero fill. Each sample's own module starts at it.
TEST_F(DeepManifestTest, AskingEveryModuleAtEveryBlockFindsTheSame) {
    std::vector<MediaSample> list = golden_samples();
    ASSERT_FALSE(HasFailure());
    // QuickCeph is off unless its rows are switched on.
    for (const char *row : {"QC2000.qc", "QCPro.qc"})
        ASSERT_EQ(fm_property_set_int_by_path(
                      (std::string("File Modules/Documents/QuickCeph/") + row).c_str(), "enabled", 1),
                  0);
    auto write = [&](const std::string &name, const Bytes &b) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return std::filesystem::path(path(name));
    };
    // The sample caches are shared by the program's tests: names of our own.
    StreamVideoSamples &sv = StreamVideoSamples::get();
    VideoSamples &v = VideoSamples::get();
    ImageSamples &im = ImageSamples::get();
    const std::string rtf = "{\\rtf1\\ansi " + std::string(3000, 'w') + "}";
    const std::string xml = "<?xml version=\"1.0\"?>\n<notes>" + std::string(3000, 'n') + "</notes>\n";
    // Two pages one block apart: the block between, which no text start can
    // begin, ends the first page's run, so the second page starts a file.
    auto block = [](std::string text) {
        text.resize(512, ' ');
        return text;
    };
    const std::string pages =
        block("<html><p>one") + block("between the pages") + block("<html><p>two");
    const std::vector<std::pair<MediaSample, uint32_t>> more = {
        {{"ps1.mpg", sv.ps1("pre_ps1.mpg", 1)}, fm_code("mpeg")},
        {{"t188.m2t", sv.ts("pre_t188.ts", 3)}, fm_code("mpeg")},
        {{"es.mpg", sv.es("pre_es.m1v", 1, 320, 240)}, fm_code("mpeg")},
        {{"a.mov", v.movie("pre_a.mov", "mov")}, fm_code("qtim")},
        {{"b.mp4", v.movie("pre_b.mp4", "mp4", {"-movflags", "+faststart"})}, fm_code("qtim")},
        {{"c.pct", im.pict()}, fm_code("pict")},
        {{"r.rsrc", write("r.rsrc", mac::resource_fork(0x1F00, 0x60, mac::MapHead::copy))}, fm_code("rsrc")},
        {{"s.qcp", write("s.qcp", qcph(0, qcph_fields("Smith", "qcp", "x")))}, fm_code("qcph")},
        {{"rules", write("rules", entourage_db(4, 8192, {"Head", "MSrc", "TOC "}))}, fm_code("endb")},
        {{"msg", write("msg", entourage_msg(500, 500))}, fm_code("endb")},
        {{"c.pano", write("c.pano", pano("Clients", 6000))}, fm_code("pano")},
        {{"n.rtf", write("n.rtf", Bytes(rtf.begin(), rtf.end()))}, fm_code("text")},
        {{"n.xml", write("n.xml", Bytes(xml.begin(), xml.end()))}, fm_code("text")},
        {{"pages.html", write("pages.html", Bytes(pages.begin(), pages.end()))}, fm_code("text")},
    };
    std::map<std::string, uint32_t> starter = {{"page.html", fm_code("text")},
                                               {"pack.zip", fm_code("pkzp")}};
    for (const auto &[sample, code] : more) {
        ASSERT_FALSE(sample.file.empty()) << sample.name;
        list.push_back(sample);
        starter[sample.name] = code;
    }
    for (const char *fill : {"random", "zeros"}) {
        SCOPED_TRACE(fill);
        const std::string img = medium(std::string("every_") + fill, list, fill, 512, 32 << 20);
        ASSERT_FALSE(img.empty());
        const Found preselected = block_pass(img, false);
        const Found every = block_pass(img, true);
        EXPECT_TRUE(preselected.spans == every.spans);
        EXPECT_EQ(preselected.hfs, every.hfs);
        std::map<int64_t, std::vector<uint32_t>> starts;
        const auto *s = reinterpret_cast<const SpanRecord *>(preselected.spans.data());
        for (size_t i = 0; (i + 1) * sizeof *s <= preselected.spans.size(); ++i)
            starts[s[i].start].push_back(s[i].fm_id);
        EXPECT_GT(starts.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const auto it = starter.find(list[i].name);
            if (it == starter.end()) continue;
            const std::vector<uint32_t> &at = starts[offsets_[i]];
            EXPECT_NE(std::find(at.begin(), at.end(), it->second), at.end())
                << list[i].name << " at " << offsets_[i];
            if (list[i].name == "pages.html") {
                const std::vector<uint32_t> &second = starts[offsets_[i] + 1024];
                EXPECT_NE(std::find(second.begin(), second.end(), fm_code("text")), second.end());
            }
        }
    }
}

}  // namespace
}  // namespace sktest
