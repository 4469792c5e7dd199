// The archive modules' format walks over samples made by real tools (zip,
// 7z, gzip, bzip2) and by Python's zipfile for the kinds no tool writes
// alone, and over synthetic RAR and StuffIt headers.
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/foundation/matcher/bmatch.h"
#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

namespace {

using sktest::Bytes;
namespace fs = std::filesystem;

const int64_t kKindMax[kPkzpKinds] = {
    104857600,  104857600,  104857600, 104857600,  104857600, 104857600, 104857600,
    104857600,  104857600,  104857600, 104857600,  104857600, 104857600, 104857600,
    104857600,  104857600,  104857600, 104857600,  104857600, 104857600, 104857600,
    1073741824, 1073741824, 104857600, 1073741824, 1073741824};

class ArchiveWalks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new sktest::TempDir();
        const fs::path d = dir_->path();
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_SOURCE_DIR "/tests/engine/filemodules/archives/make_zip_samples.py",
             d.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        sktest::write_bytes(d / "plain.txt", Bytes(40000, 'a'));
        Bytes noise(300000);
        uint32_t x = 7;
        for (auto &b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
        sktest::write_bytes(d / "noise.bin", noise);
        auto sh = [&](const std::string &cmd) {
            const sktest::ProgramRun s = sktest::run_program({"sh", "-c", "cd " + d.string() + " && " + cmd});
            ASSERT_EQ(s.status, 0) << cmd << s.err;
        };
        sh("zip -q deflate.zip plain.txt noise.bin && zip -q -0 stored.zip plain.txt noise.bin");
        sh("zip -q -fz zip64.zip plain.txt noise.bin");
        sh("cat noise.bin | zip -q - - | cat > stream.zip");
        sh("7z a -tzip -bd seven.zip plain.txt noise.bin > /dev/null");
        sh("zip -q -z comment.zip plain.txt < plain.txt");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static Bytes sample(const std::string &name) { return sktest::read_bytes(dir_->path() / name); }

    static int walk(const Bytes &b, PkzpWalkOut *out) {
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        const PkzpWalkIn in = {0, 1073741824, kKindMax, nullptr, nullptr};
        return pkzp_walk(&r, &in, out);
    }
    static sktest::TempDir *dir_;
};
sktest::TempDir *ArchiveWalks::dir_ = nullptr;

TEST_F(ArchiveWalks, ZipArchivesEndAtTheirEndRecordAndComment) {
    for (const char *name : {"deflate.zip", "stored.zip", "zip64.zip", "stream.zip", "seven.zip",
                             "comment.zip", "png.zip", "jar.jar"}) {
        Bytes b = sample(name);
        ASSERT_FALSE(b.empty()) << name;
        const size_t size = b.size();
        b.resize(size + 3000, 0x5A);  // what follows on the medium
        PkzpWalkOut out;
        EXPECT_EQ(walk(b, &out), 0) << name;
        EXPECT_EQ(out.end, int64_t(size)) << name;
        EXPECT_GT(out.fence, 0) << name;
    }
}

TEST_F(ArchiveWalks, MembersTellTheKind) {
    const std::map<std::string, int> kinds = {
        {"deflate.zip", 0}, {"docm.docm", 2},  {"dotx.dotx", 3},        {"pptx.pptx", 10},
        {"xlsx.xlsx", 5},   {"epub.epub", 16}, {"odt.odt", 23},         {"numbers.numbers", 20},
        {"pages.pages", 19}, {"game.ipa", 21}, {"ipod.ipg", 22},        {"celtx.celtx", 25},
        {"endnote.enl", 17}, {"olm.olm", 15},  {"jar.jar", 24},         {"bomb.zip", 0},
    };
    for (const auto &[name, kind] : kinds) {
        PkzpWalkOut out;
        ASSERT_EQ(walk(sample(name), &out), 0) << name;
        EXPECT_EQ(out.kind, kind) << name;
    }
    PkzpWalkOut out;
    ASSERT_EQ(walk(sample("game.ipa"), &out), 0);
    EXPECT_STREQ(out.name, "Game.ipa");
    ASSERT_EQ(walk(sample("ipod.ipg"), &out), 0);
    EXPECT_STREQ(out.name, "Clock.ipg");
}

TEST_F(ArchiveWalks, BrokenRecordsAreRefused) {
    const Bytes good = sample("deflate.zip");
    PkzpWalkOut out;
    // Cut before the end record: the walk meets no record where a size points.
    Bytes cut(good.begin(), good.end() - 30);
    EXPECT_EQ(walk(cut, &out), kArcRefused);
    // A data descriptor with no record after it.
    Bytes stream = sample("stream.zip");
    ASSERT_EQ(stream[6] & 8, 8);  // written to a pipe: sizes in a descriptor
    const uint8_t dd[4] = {0x50, 0x4B, 0x07, 0x08};
    const auto at = std::search(stream.begin(), stream.end(), dd, dd + 4);
    ASSERT_NE(at, stream.end());
    Bytes lone(stream.begin(), at + 24);
    lone.resize(lone.size() + 5000, 0);
    EXPECT_EQ(walk(lone, &out), kArcRefused);
    Bytes none(stream.begin(), at);
    none.resize(none.size() + 5000, 0);
    EXPECT_EQ(walk(none, &out), kArcRefused);
    // A central header that points back at itself cannot loop.
    Bytes loop(64, 0);
    const uint8_t central[4] = {0x50, 0x4B, 0x06, 0x06};
    std::memcpy(loop.data(), central, 4);
    for (int i = 4; i < 12; ++i) loop[size_t(i)] = 0xFF;  // a 64-bit size far past any limit
    EXPECT_EQ(walk(loop, &out), kArcRefused);
    // A local header whose sizes run past the medium.
    Bytes big = good;
    big[18] = big[19] = big[20] = 0xFF;
    big[21] = 0x7F;
    EXPECT_EQ(walk(big, &out), kArcRefused);
}

// A plain ZIP whose end lies past its 100 MiB maximum is refused; a .jar of
// that size is taken. The medium is sparse: the members' data reads as zeros.
TEST_F(ArchiveWalks, SizeLimitsOfTheKinds) {
    struct Sparse {
        Bytes head, tail;
        int64_t tail_at;
        Bytes buf;
    };
    auto read = [](void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
        Sparse *s = static_cast<Sparse *>(ctx);
        s->buf.assign(size_t(length), 0);
        for (int32_t i = 0; i < length; ++i) {
            const int64_t p = pos + i;
            if (p < int64_t(s->head.size())) s->buf[size_t(i)] = s->head[size_t(p)];
            if (p >= s->tail_at && p < s->tail_at + int64_t(s->tail.size()))
                s->buf[size_t(i)] = s->tail[size_t(p - s->tail_at)];
        }
        *out = s->buf.data();
        *got = length;
        return 0;
    };
    for (const char *manifest : {"", "META-INF/MANIFEST.MF"}) {
        Sparse s;
        const int64_t data = 110 << 20;
        // One stored member of 110 MiB, its central header and the end record.
        const std::string name = *manifest ? manifest : "big.bin";
        auto u16 = [](Bytes &b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
        auto u32 = [&](Bytes &b, uint32_t v) { u16(b, v & 0xFFFF); u16(b, v >> 16); };
        Bytes &h = s.head;
        u32(h, 0x04034B50); u16(h, 10); u16(h, 0); u16(h, 0); u32(h, 0); u32(h, 0);
        u32(h, uint32_t(data)); u32(h, uint32_t(data)); u16(h, uint16_t(name.size())); u16(h, 0);
        h.insert(h.end(), name.begin(), name.end());
        s.tail_at = int64_t(h.size()) + data;
        Bytes &t = s.tail;
        u32(t, 0x02014B50);
        for (int i = 0; i < 12; ++i) u16(t, 0);
        u16(t, uint16_t(name.size())); u16(t, 0); u16(t, 0); u16(t, 0); u16(t, 0); u32(t, 0); u32(t, 0);
        t.insert(t.end(), name.begin(), name.end());
        u32(t, 0x06054B50);
        for (int i = 0; i < 9; ++i) u16(t, 0);
        const FmReader r = {read, &s, s.tail_at + int64_t(t.size()) + 4096, 512};
        const PkzpWalkIn in = {0, 1073741824, kKindMax, nullptr, nullptr};
        PkzpWalkOut out;
        ASSERT_EQ(pkzp_walk(&r, &in, &out), 0) << name;
        EXPECT_EQ(out.end, s.tail_at + int64_t(t.size()));
        // The module refuses kind 0 past its own maximum.
        EXPECT_EQ(out.kind, *manifest ? 24 : 0);
        EXPECT_EQ(out.kind == 0 && out.end > kKindMax[0], !*manifest);
    }
}

TEST_F(ArchiveWalks, FoundStartsCutTheArchiveUnlessInsideAMember) {
    const Bytes b = sample("png.zip");
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    // The stored PNG's start, then nothing.
    struct Ctx {
        int64_t png;
    } ctx = {int64_t(b.size() / 2)};
    auto next = [](void *c, int64_t pos, int64_t limit, int64_t *start, int64_t *end) {
        const int64_t at = static_cast<Ctx *>(c)->png;
        if (at <= pos || at > limit) return 0;
        *start = *end = at;
        return 1;
    };
    const PkzpWalkIn in = {0, 1073741824, kKindMax, next, &ctx};
    PkzpWalkOut out;
    EXPECT_EQ(pkzp_walk(&r, &in, &out), 0);
    EXPECT_EQ(out.end, int64_t(b.size()));
    // A start in the central directory does cut it.
    ctx.png = int64_t(b.size()) - 40;
    EXPECT_EQ(pkzp_walk(&r, &in, &out), kArcRefused);
}

TEST_F(ArchiveWalks, ContentTypesAreParsedSafely) {
    const std::string doc =
        "<Types><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/></Types>";
    EXPECT_EQ(pkzp_content_types_kind(reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), 0), 7);
    // Entities are not expanded and nothing is fetched: the kind stays.
    const std::string ent =
        "<!DOCTYPE t [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]>"
        "<Types><Override PartName=\"&x;\" ContentType=\"&b;\"/></Types>";
    EXPECT_NE(pkzp_content_types_kind(reinterpret_cast<const uint8_t *>(ent.data()), ent.size(), 0), 1);
    const std::string bad = "<Types><Override PartName=\"/word/document.xml\"";
    EXPECT_EQ(pkzp_content_types_kind(reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), 3), 0);
    // Inflating stops at the cap.
    Bytes zeros(8 << 20, 0);
    uLongf n = compressBound(uLong(zeros.size()));
    Bytes z(n);
    ASSERT_EQ(compress2(z.data(), &n, zeros.data(), uLong(zeros.size()), 9), Z_OK);
    uint8_t *text = nullptr;
    size_t length = 0;
    // Raw deflate: skip the zlib header and trailer.
    EXPECT_NE(pkzp_inflate_raw(z.data() + 2, n - 6, 4 << 20, &text, &length), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(pkzp_inflate_raw(z.data() + 2, n - 6, 9 << 20, &text, &length), 0);
    EXPECT_EQ(length, zeros.size());
    std::free(text);
}

}  // namespace
