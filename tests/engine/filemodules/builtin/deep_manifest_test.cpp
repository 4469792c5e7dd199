// The Deep Scan's content pass over one KT medium gives the recorded
// outputs: every recovered file (path, size, sha256, start, marks) and the
// catalog's files, byte for byte as in the golden file. Speed work on the
// block pass, the start tests or the reader must leave it unchanged; the
// threaded reader and the reader without a thread give the same.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filesystems/hfs/hfs_fs.h"
#include "tests/support/run_program.h"

#include <cstdio>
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
    const std::string samples = path("samples");
    std::filesystem::create_directory(samples);
    std::ofstream(path("make_samples.py")) << kMakeSamples;
    ASSERT_EQ(run({"python3", path("make_samples.py"), samples}), 0);
    std::ofstream(path("volume.json")) << kVolume;
    ASSERT_EQ(run({"python3", SKARVEL_FIXTURES_DIR "/hfsplus/build_image.py", path("volume.json"),
                   samples + "/volume.hfs"}),
              0);
    std::vector<MediaSample> list;
    for (const char *name : {"a.png", "tone.wav", "volume.hfs", "pack.zip", "prefs.plist",
                             "b.png", "page.html", "mail.eml"})
        list.push_back({name, std::filesystem::path(samples) / name});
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

}  // namespace
}  // namespace sktest
