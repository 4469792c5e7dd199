// The QuickTime-family, RIFF, AVI, R3D and MXF walks on files made by real
// tools (ffmpeg, ImageMagick) and on the heads and chains no Debian tool
// writes, all in memory.
#include "engine/filemodules/builtin/video_parse.h"

#include "engine/control/filmodule/fil_module.h"

#include "tests/support/bytes.h"
#include "tests/support/video_samples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

namespace {

using sktest::atom;
using sktest::Bytes;
using sktest::cat;
using sktest::chunk;
using sktest::text_bytes;
using sktest::VideoSamples;

Bytes random_bytes(size_t n, uint32_t seed = 7) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (uint8_t &x : b) x = uint8_t(g());
    return b;
}

Bytes u32be(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

struct Walked {
    int result;
    QtimWalk w;
};

Walked walk_qt(const Bytes &b, int64_t limit = -1, int64_t qt_max = 1 << 30) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    Walked out{};
    out.result = qtim_walk(&r, 0, limit < 0 ? int64_t(b.size()) : limit, qt_max, &out.w);
    return out;
}

// A small movie of known atoms: ftyp (brand), moov with children, mdat.
Bytes toy_movie(const char brand[5] = "qt  ", const Bytes &udta = {}) {
    const Bytes moov = atom(
        "moov",
        cat({atom("mvhd", Bytes(100, 0)),
             atom("trak", cat({atom("tkhd", Bytes(84, 0)), atom("mdia", Bytes(16, 0))})), udta}));
    return cat({atom("ftyp", cat({text_bytes(brand), Bytes(4, 0), text_bytes(brand)})),
                atom("mdat", Bytes(3000, 0x5A)), moov});
}

}  // namespace

TEST(QtimAtoms, TableIsSortedWithItsContainers) {
    int32_t n = 0;
    const QtimKnownAtom *t = qtim_known_atoms(&n);
    ASSERT_EQ(n, 325);
    int containers = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i) {
            EXPECT_LT(t[i - 1].type, t[i].type);
        }
        containers += t[i].container;
    }
    EXPECT_EQ(containers, 42);
    EXPECT_TRUE(qtim_known(0));
    EXPECT_TRUE(qtim_known(103));
    EXPECT_FALSE(qtim_known(2));
    EXPECT_TRUE(qtim_known(fm_code("\xA9wrt")));
    EXPECT_TRUE(qtim_known(fm_code("stsd"))->container);
    EXPECT_FALSE(qtim_known(fm_code("mdat"))->container);
    EXPECT_FALSE(qtim_known(fm_code("\xA9nam")));
}

TEST(QtimAtoms, HeadScores) {
    Bytes b(16, 0);
    for (const char *t : {"ftyp", "mdat", "moov", "wide"}) {
        std::memcpy(b.data() + 4, t, 4);  // the size word (zero) is not checked
        EXPECT_EQ(qtim_head_score(b.data(), 16), kQtimScore) << t;
    }
    std::memcpy(b.data() + 4, "jP  ", 4);
    EXPECT_EQ(qtim_head_score(b.data(), 16), kQtimJp2Score);
    std::memcpy(b.data() + 4, "free", 4);
    EXPECT_EQ(qtim_head_score(b.data(), 16), 0u);
    EXPECT_EQ(qtim_brand_subtype(fm_code("M4A ")), QTIM_M4A);
    EXPECT_EQ(qtim_brand_subtype(fm_code("mp42")), QTIM_MP4);
    EXPECT_EQ(qtim_brand_subtype(fm_code("M4VP")), QTIM_M4V);
    EXPECT_EQ(qtim_brand_subtype(fm_code("qt  ")), -1);
}

// ffmpeg's files with what may follow them on a medium: each ends exactly
// at its last atom, of the subtype its brand gives.
TEST(QtimWalk, EncoderSamplesEndExactly) {
    VideoSamples &s = VideoSamples::get();
    struct Case {
        std::filesystem::path file;
        uint16_t subtype;
        const char *title;
    };
    const std::vector<Case> cases = {
        {s.movie("a.mov", "mov", {"-metadata", "title=Holiday"}), QTIM_MOV, ""},
        {s.movie("fs.mov", "mov", {"-movflags", "+faststart"}), QTIM_MOV, ""},
        {s.movie("b.mp4", "mp4", {"-metadata", "title=Clip"}), QTIM_MP4, "Clip"},
        {s.movie("fs.mp4", "mp4", {"-movflags", "+faststart"}), QTIM_MP4, ""},
        {s.aac("c.m4a", {"-metadata", "title=Song"}), QTIM_M4A, "Song"},
        {s.aac("fs.m4a", {"-movflags", "+faststart"}), QTIM_M4A, ""},
        {s.aac("d.m4b", {"-brand", "M4B "}), QTIM_M4B, ""},
        {s.movie("e.m4v", "mp4", {"-brand", "M4V "}), QTIM_M4V, ""},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.file.empty());
        const Bytes movie = VideoSamples::bytes(c.file);
        const Bytes second = VideoSamples::bytes(cases[2].file);
        for (const Bytes &after : {Bytes(4096, 0), random_bytes(4096), second}) {
            const Bytes b = cat({movie, after});
            const Walked w = walk_qt(b);
            EXPECT_EQ(w.result, 0) << c.file;
            EXPECT_EQ(w.w.end, int64_t(movie.size())) << c.file;
            EXPECT_EQ(w.w.subtype, c.subtype) << c.file;
            EXPECT_EQ(std::string(w.w.has_title ? w.w.title : ""), c.title) << c.file;
            EXPECT_EQ(w.w.drm, 0);
            EXPECT_LE(w.w.last_atom, w.w.end);
        }
        // Ending at the medium's end on an atom boundary is clean.
        const Walked w = walk_qt(movie);
        EXPECT_EQ(w.result, 0) << c.file;
        EXPECT_EQ(w.w.end, int64_t(movie.size()));
    }
}

TEST(QtimWalk, ProtectedEntryFound) {
    const Bytes m4a = sktest::with_drms_entry(
        VideoSamples::bytes(VideoSamples::get().aac("c.m4a", {"-metadata", "title=Song"})));
    ASSERT_FALSE(m4a.empty());
    const Walked w = walk_qt(cat({m4a, Bytes(1024, 0)}));
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.w.subtype, QTIM_M4A);
    EXPECT_EQ(w.w.drm, 1);
}

TEST(QtimWalk, Jp2EndsAtTheLimitAndKeepsItsFtyp) {
    const Bytes jp2 = VideoSamples::bytes(VideoSamples::get().jp2("h.jp2"));
    ASSERT_GE(jp2.size(), 40u);
    ASSERT_EQ(std::memcmp(jp2.data() + 4, "jP  ", 4), 0);
    const Bytes b = cat({jp2, Bytes(5000, 0)});
    const int64_t limit = int64_t(jp2.size()) + 1536;
    const Walked w = walk_qt(b, limit);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.w.subtype, QTIM_JP2);  // its "ftyp" after "jP  " did not end it
    EXPECT_EQ(w.w.end, limit);
    EXPECT_TRUE(w.w.end_found);
}

// The next file starts a few bytes after the JP2's last box, as it does on
// a medium when the JP2's size is just under a block's multiple: the bytes
// left before that start hold no header, the next file's must not be read
// as one.
TEST(QtimWalk, Jp2EndsAtANextStartFewerThanAHeaderAway) {
    const Bytes jp2 = VideoSamples::bytes(VideoSamples::get().jp2("h.jp2"));
    ASSERT_GE(jp2.size(), 40u);
    // An MXF's first bytes: no atom, and a size under 8 once shifted in.
    const Bytes next = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01};
    for (size_t pad : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(8), size_t(9)}) {
        SCOPED_TRACE("padding " + std::to_string(pad));
        const Bytes b = cat({jp2, Bytes(pad, 0), next, Bytes(600, 0x33)});
        const int64_t limit = int64_t(jp2.size() + pad);
        const Walked w = walk_qt(b, limit);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.w.subtype, QTIM_JP2);
        EXPECT_EQ(w.w.end, limit);
    }
}

// The Parts' edge cases on atoms built here.
TEST(QtimWalk, EndsLimitsAndRefusals) {
    const Bytes movie = toy_movie();
    // A zero size ends the movie where that header begins.
    Walked w = walk_qt(cat({movie, Bytes(64, 0)}));
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.w.end, int64_t(movie.size()));
    EXPECT_TRUE(w.w.end_found);
    // An unknown header after enough atoms and a moov: ends there too.
    w = walk_qt(cat({movie, atom("zzzz", Bytes(8, 1))}));
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.w.end, int64_t(movie.size()));
    EXPECT_EQ(w.w.last_atom, int64_t(movie.size()));
    // The next found start ends it at an atom boundary.
    w = walk_qt(cat({movie, random_bytes(512)}), int64_t(movie.size()));
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.w.end, int64_t(movie.size()));
    // An mdat reaching past the limit: refused, stopped at the limit.
    Bytes big = movie;
    const size_t mdat = 20;
    ASSERT_EQ(std::memcmp(big.data() + mdat + 4, "mdat", 4), 0);
    sktest::set_be32(big, mdat, 100000);
    w = walk_qt(cat({big, random_bytes(8192)}), 6000);
    EXPECT_EQ(w.result, kVideoRejected);
    EXPECT_EQ(w.w.pos, 6000);
    EXPECT_EQ(w.w.known, 2u);  // ftyp and mdat only
    // An unknown atom too early, a 64-bit mdat above the maximum.
    w = walk_qt(cat({atom("ftyp", Bytes(8, 0)), atom("zzzz", Bytes(8, 0))}));
    EXPECT_EQ(w.result, kVideoRejected);
    EXPECT_EQ(w.w.pos, 16);
    Bytes large = cat({atom("ftyp", Bytes(8, 0)), u32be(1), text_bytes("mdat"), u32be(1), u32be(0),
                       Bytes(64, 0)});
    w = walk_qt(large, -1, int64_t(1) << 32);
    EXPECT_EQ(w.result, kVideoRejected);
    // Both maxima 0: the limit is the start, nothing beyond it.
    w = walk_qt(movie, 0);
    EXPECT_EQ(w.w.pos, 0);
    // A truncated header at the medium's end is a read error.
    w = walk_qt(cat({movie, Bytes{0, 0, 0}}));
    EXPECT_LT(w.result, 0);
}

TEST(QtimWalk, TitlesOfEveryLength) {
    auto ilst_movie = [](size_t item_size, const Bytes &extra_meta) {
        Bytes text(item_size - 24, 'T');
        const Bytes nam =
            cat({u32be(uint32_t(item_size)), text_bytes("\xA9nam"), u32be(uint32_t(item_size - 8)),
                 text_bytes("data"), u32be(1), u32be(0), text});
        const Bytes meta = atom("meta", cat({u32be(0), extra_meta, atom("ilst", nam)}));
        return toy_movie("M4A ", atom("udta", meta));
    };
    // The search stops where twice an item's size would pass the limit.
    const Bytes room(4096, 0);
    Walked w = walk_qt(cat({ilst_movie(254, {}), Bytes(64, 0)}));
    EXPECT_FALSE(w.w.has_title);
    w = walk_qt(cat({ilst_movie(254, {}), room}));
    EXPECT_EQ(w.result, 0);
    ASSERT_TRUE(w.w.has_title);
    EXPECT_EQ(std::strlen(w.w.title), 230u);  // at most 238; the text ends with the item
    w = walk_qt(cat({ilst_movie(255, {}), room}));
    EXPECT_EQ(w.result, 0);
    EXPECT_FALSE(w.w.has_title);
    // Items below 8 bytes inside "meta" end the search instead of looping;
    // an empty 8-byte item is stepped over.
    for (uint32_t size : {1u, 4u, 7u, 8u}) {
        const Bytes item = cat({u32be(size), text_bytes("hdlr")});
        w = walk_qt(cat({ilst_movie(40, item), room}));
        EXPECT_EQ(w.result, 0) << size;
        EXPECT_EQ(w.w.has_title, size == 8) << size;
    }
}

TEST(QtimWalk, DeepNestingIsBounded) {
    Bytes inner = atom("drms", Bytes(8, 0));
    for (int i = 0; i < 40; ++i) inner = atom("trak", inner);
    const FmReader r = fmr_memory(inner.data(), inner.size(), 512);
    int32_t drm = 0;
    qtim_drm_scan(&r, 0, int64_t(inner.size()), &drm);
    EXPECT_EQ(drm, 0);  // below the depth bound
    Bytes shallow = atom("drms", Bytes(8, 0));
    for (int i = 0; i < 10; ++i) shallow = atom("trak", shallow);
    const FmReader r2 = fmr_memory(shallow.data(), shallow.size(), 512);
    qtim_drm_scan(&r2, 0, int64_t(shallow.size()), &drm);
    EXPECT_EQ(drm, 1);
}

// ---- RIFF ----

TEST(RiffWalk, HeadsAndChains) {
    const int64_t no_max[4] = {0, 0, 0, 0};
    const Bytes list = chunk("LIST", cat({text_bytes("INFO"), chunk("ISFT", text_bytes("x"))}));
    struct Case {
        const char *what;
        Bytes file;
        uint32_t score;
        int result;
        uint16_t subtype;
    };
    Bytes overshoot = sktest::riff_file("RIFF", "ABCD", {chunk("data", Bytes(5, 1))});
    sktest::set_le32(overshoot, 4, uint32_t(overshoot.size() - 9));  // without the pad byte
    overshoot.pop_back();
    const std::vector<Case> cases = {
        {"riff", sktest::riff_file("RIFF", "ABCD", {chunk("data", Bytes(7, 1)), list}), 0x400040, 0,
         RIFF_PLAIN},
        {"rifx", sktest::riff_file("RIFX", "ABCD", {chunk("data", Bytes(300, 1), true)}, true),
         0x400040, 0, RIFF_PLAIN},
        {"aep", sktest::riff_file("RIFX", "Egg!", {chunk("LIST", Bytes(40, 2), true)}, true),
         0x400040, 0, RIFF_AEP},
        {"avi", sktest::riff_file("RIFF", "AVI ", {chunk("LIST", Bytes(4, 0))}), 0x400000,
         kVideoNotFound, 0},
        {"wave", sktest::riff_file("RIFF", "WAVE", {chunk("fmt ", Bytes(16, 0))}), 0x400000,
         kVideoNotFound, 0},
        {"pad overshoot", overshoot, 0x400040, kVideoNotFound, 0},
    };
    for (const Case &c : cases) {
        const Bytes b = cat({c.file, Bytes(600, 0)});
        EXPECT_EQ(riff_head(b.data(), int64_t(b.size()), no_max).score, c.score) << c.what;
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        ChunkWalk w;
        EXPECT_EQ(riff_walk(&r, 0, no_max, &w), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(w.end, int64_t(c.file.size())) << c.what;
            EXPECT_EQ(w.subtype, c.subtype) << c.what;
        }
    }
    // A maximum below the file's size refuses it.
    const int64_t small[4] = {100, 0, 0, 0};
    EXPECT_EQ(riff_head(cases[1].file.data(), 400, small).score, 0x400000u);
    // A WebP by cwebp.
    const Bytes webp = VideoSamples::bytes(VideoSamples::get().webp("a.webp"));
    ASSERT_FALSE(webp.empty());
    const Bytes b = cat({webp, random_bytes(512)});
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    ChunkWalk w;
    EXPECT_EQ(riff_walk(&r, 0, no_max, &w), 0);
    EXPECT_EQ(w.end, int64_t(webp.size()));
}

// ---- AVI ----

TEST(AviWalk, ChainsExtensionsAndTail) {
    const Bytes avi = VideoSamples::bytes(VideoSamples::get().avi("f.avi"));
    ASSERT_FALSE(avi.empty());
    auto walk = [](const Bytes &b, int64_t max, ChunkWalk *w) {
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        return avi_walk(&r, 0, max, w);
    };
    ChunkWalk w;
    EXPECT_EQ(avi_head_score(avi.data(), 16, 0), 0x600060u);
    EXPECT_EQ(avi_head_score(avi.data(), 16, 1000), 0x600000u);
    EXPECT_EQ(walk(cat({avi, random_bytes(2048)}), 0, &w), 0);
    EXPECT_EQ(w.end, int64_t(avi.size()));
    // OpenDML: a RIFF AVIX extension after the first RIFF is taken too.
    const Bytes avix = sktest::riff_file(
        "RIFF", "AVIX", {chunk("LIST", cat({text_bytes("movi"), chunk("00dc", Bytes(100, 3))}))});
    EXPECT_EQ(walk(cat({avi, avix, Bytes(2048, 0)}), 0, &w), 0);
    EXPECT_EQ(w.end, int64_t(avi.size() + avix.size()));
    // ... but not beyond the maximum.
    EXPECT_EQ(walk(cat({avi, avix, Bytes(2048, 0)}), int64_t(avi.size() + 10), &w), 0);
    EXPECT_EQ(w.end, int64_t(avi.size()));
    // 78 56 34 12 within 1024 bytes after the chain ends the file after them.
    Bytes tail(300, 0);
    const uint8_t mark[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(tail.data() + 200, mark, 4);
    EXPECT_EQ(walk(cat({avi, tail, Bytes(1024, 0)}), 0, &w), 0);
    EXPECT_EQ(w.end, int64_t(avi.size() + 204));
    // Without idx1: refused.
    Bytes no_idx =
        sktest::riff_file("RIFF", "AVI ",
                          {chunk("LIST", cat({text_bytes("hdrl"), chunk("avih", Bytes(56, 0))})),
                           chunk("LIST", cat({text_bytes("movi"), chunk("00dc", Bytes(10, 0))}))});
    EXPECT_EQ(walk(cat({no_idx, Bytes(1024, 0)}), 0, &w), kVideoNotFound);
    const Bytes with_idx =
        sktest::riff_file("RIFF", "AVI ",
                          {chunk("LIST", cat({text_bytes("hdrl"), chunk("avih", Bytes(56, 0))})),
                           chunk("LIST", cat({text_bytes("movi"), chunk("00dc", Bytes(10, 0))})),
                           chunk("idx1", Bytes(16, 0))});
    EXPECT_EQ(walk(cat({with_idx, Bytes(1024, 0)}), 0, &w), 0);
    EXPECT_EQ(w.end, int64_t(with_idx.size()));
}

// ---- R3D ----

TEST(R3dWalk, ClipsNamesAndLimits) {
    const Bytes clip = sktest::r3d_clip("A001/C002", {4096, 1001, 2048});
    const Bytes b = cat({clip, random_bytes(1024)});
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    R3dWalk w;
    EXPECT_EQ(r3d_head_score(b.data(), 8), 0x200020u);
    EXPECT_EQ(r3d_walk(&r, 0, int64_t(1) << 40, &w), 0);
    EXPECT_EQ(w.end, int64_t(clip.size()));
    EXPECT_STREQ(w.name, "A001/C002");
    EXPECT_EQ(r3d_walk(&r, 0, 0, &w), kVideoNotFound);  // a maximum of 0 refuses every clip
    EXPECT_EQ(r3d_walk(&r, 0, int64_t(clip.size()) - 1, &w), kVideoNotFound);
    Bytes zero = clip;
    sktest::set_be32(zero, 512, 0);
    const FmReader rz = fmr_memory(zero.data(), zero.size(), 512);
    EXPECT_EQ(r3d_walk(&rz, 0, int64_t(1) << 40, &w), kVideoNotFound);
}

// ---- MXF ----

namespace {

Bytes klv(const Bytes &key10, const Bytes &length, size_t value) {
    Bytes k = key10;
    k.resize(16, 0x01);
    return cat({k, length, Bytes(value, 0x33)});
}
const Bytes kPartition = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01};
const Bytes kEssence = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01};

int mxf(const Bytes &b, MxfWalk *w, int64_t limit = -1) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    return mxf_walk(&r, 0, limit < 0 ? int64_t(b.size()) : limit, w);
}

}  // namespace

TEST(MxfWalk, TripletsEndsAndLengths) {
    MxfWalk w;
    const Bytes body = cat({klv(kPartition, {0x83, 0x00, 0x01, 0x00}, 256),
                            klv(kEssence, {0x20}, 32), klv(kPartition, {0x81, 0x40}, 64)});
    // A footer followed by an unknown key ends at that key.
    EXPECT_EQ(mxf(cat({body, Bytes(600, 0xEE)}), &w), 0);
    EXPECT_EQ(w.end, int64_t(body.size()));
    EXPECT_FALSE(w.end_found);
    EXPECT_FALSE(w.damaged);
    EXPECT_EQ(w.triplets, 3u);
    // The end pattern before an unknown key marks the end.
    const Bytes pattern = {0x3F, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
                           0x3F, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};
    Bytes ended = cat({klv(kPartition, {0x10}, 0), pattern});
    ended[16] = 0x10;  // the value is the pattern
    EXPECT_EQ(mxf(cat({ended, Bytes(600, 0xEE)}), &w), 0);
    EXPECT_TRUE(w.end_found);
    EXPECT_EQ(w.end, int64_t(ended.size()));
    // Too few triplets, length bytes beyond 64 bits, a length past the limit.
    EXPECT_EQ(mxf(cat({klv(kPartition, {0x04}, 4), Bytes(600, 0xEE)}), &w), kVideoNotFound);
    for (uint8_t l : {uint8_t(0x89), uint8_t(0x8F), uint8_t(0x90), uint8_t(0xFF)}) {
        Bytes b = cat({body, klv(kEssence, {l}, 600)});
        EXPECT_EQ(mxf(b, &w), 0) << int(l);
        EXPECT_TRUE(w.damaged) << int(l);
        EXPECT_EQ(w.end, int64_t(body.size())) << int(l);
    }
    Bytes huge =
        cat({body, klv(kEssence, {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 16),
             Bytes(600, 0)});
    EXPECT_EQ(mxf(huge, &w), 0);
    EXPECT_TRUE(w.damaged);
    EXPECT_EQ(w.end, int64_t(huge.size()));  // the limit
}

TEST(MxfWalk, KnownKeys) {
    struct Case {
        Bytes key;
        bool known;
    } const cases[] = {
        {kPartition, true},
        {kEssence, true},
        // A label's version byte (7) does not change what it names: ffmpeg's
        // KLV fill items carry 02 there.
        {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01}, true},
        {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0D, 0x01}, true},
        // The metadata sets of a system item.
        {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01}, true},
        {{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x63, 0x01, 0x01, 0x0D, 0x01}, false},
        {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01}, false},
        {{0x06, 0x0E, 0x2B, 0x35, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01}, false},
        // Private keys are exact, byte 7 included.
        {{0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04, 0xB3, 0xB3}, true},
        {{0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x05, 0xB3, 0xB3}, false},
    };
    for (const Case &c : cases) {
        Bytes key = c.key;
        key.resize(16, 0x01);
        EXPECT_EQ(mxf_known_key(key.data()), c.known) << int(c.key[5]) << "/" << int(c.key[7]);
    }
}

// ffmpeg's MXF: every key it writes is known, and the walk measures the file
// to its last byte.
TEST(MxfWalk, EncoderSample) {
    const Bytes file = VideoSamples::bytes(VideoSamples::get().mxf("g.mxf"));
    ASSERT_FALSE(file.empty());
    std::vector<std::string> outside;
    for (size_t p = 0; p + 17 <= file.size();) {
        if (!mxf_known_key(file.data() + p)) {
            char hex[64];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X @%zu",
                          file[p], file[p + 1], file[p + 2], file[p + 3], file[p + 4], file[p + 5],
                          file[p + 6], file[p + 7], file[p + 8], file[p + 9], p);
            outside.push_back(hex);
        }
        const uint8_t l = file[p + 16];
        uint64_t len = l;
        size_t n = 0;
        if (l >= 0x80) {
            n = l - 0x80;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | file[p + 17 + i];
        }
        p += 17 + n + len;
    }
    EXPECT_EQ(outside, std::vector<std::string>{});
    MxfWalk w;
    const Bytes b = cat({file, Bytes(1024, 0)});
    EXPECT_EQ(mxf(b, &w), 0);
    EXPECT_EQ(w.end, int64_t(file.size()));
    EXPECT_FALSE(w.damaged);
    EXPECT_GE(w.triplets, 3u);
}
