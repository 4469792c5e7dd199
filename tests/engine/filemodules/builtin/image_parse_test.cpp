/*
 * Runs the GIF, PNG, ICO, PICT and PSD parsers on bytes in memory, either encoder samples or files
 * put together field by field, and checks where they say a file ends. The byte builders feed
 * walk(), which wraps the bytes in a memory reader, calls one walker and hands back its result
 * with the ImgWalk it filled. A result of 0 means an end was accepted, 1 that the bytes were
 * refused. Many good files get extra bytes behind them, so that an end taken from the medium's
 * size would show up. PICT goes without walk(): its start test and end rule are called directly.
 */
#include "engine/filemodules/builtin/image_parse.h"

#include "tests/support/bytes.h"
#include "tests/support/image_samples.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>

using sktest::be16;
using sktest::be32;
using sktest::Bytes;
using sktest::cat;
using sktest::ImageSamples;
using sktest::le32;

namespace {

// Keeps the low 16 bits and puts the low byte first: 300 (0x012C) becomes 2C 01.
Bytes le16(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes text(const char *s) {
    return sktest::text_bytes(s, false);
}

// The signature shared by the GIF, PNG, ICO and PSD walkers: reader, start offset, max_file_size
// and the walk to fill.
typedef int (*walk_fn)(const FmReader *, int64_t, int64_t, ImgWalk *);

struct Walked {
    int result;
    ImgWalk w;
};

// The reader is built and used within this call, so a temporary may be passed as file. The result
// starts value-initialised, which keeps one walk's values out of the next.
Walked walk(walk_fn fn, const Bytes &file, int64_t max_file_size, int64_t start = 0) {
    const FmReader r = fmr_memory(file.data(), file.size(), 512);
    Walked out{};
    out.result = fn(&r, start, max_file_size, &out.w);
    return out;
}

// An empty path is recorded as a failure but does not stop the test; it goes on with no bytes, so
// the checks after it may fail too.
Bytes sample(const std::filesystem::path &p) {
    EXPECT_FALSE(p.empty());
    return p.empty() ? Bytes() : ImageSamples::bytes(p);
}

// ---- GIF ----

// A screen of w x h, no colour tables, one image of iw x ih at (left, top).
Bytes small_gif(uint32_t w, uint32_t h, uint32_t left, uint32_t iw, uint32_t ih) {
    // 38 bytes: signature (6), logical screen (7), graphic control extension (8), image descriptor
    // (10), image data (6) and trailer (1). The image data are a code size, one sub-block of 3
    // bytes and the zero length that closes the list.
    return cat({text("GIF89a"),
                le16(w),
                le16(h),
                {0x00, 0, 0},
                {0x21, 0xF9, 4, 0, 0, 0, 0, 0},
                {0x2C},
                le16(left),
                le16(0),
                le16(iw),
                le16(ih),
                {0x00},
                {2, 3, 1, 2, 3, 0},
                {0x3B}});
}

}  // namespace

TEST(GifWalk, HeadTestTakesVersions87aAnd89aOnly) {
    // "GIF8" is handed over with its length of 4, so the score must also cope with a head shorter
    // than the six-byte signature.
    struct Case {
        const char *head;
        uint32_t score;
    } cases[] = {{"GIF87a", kGifScore}, {"GIF89a", kGifScore}, {"GIF88a", 0},
                 {"GIF89b", 0},         {"GIF8", 0},           {"GIF97a", 0}};
    for (const Case &c : cases) {
        const Bytes h = text(c.head);
        EXPECT_EQ(gif_head_score(h.data(), int64_t(h.size())), c.score) << c.head;
    }
}

TEST(GifWalk, EncodedSamplesEndAfterTheirTrailer) {
    ImageSamples &s = ImageSamples::get();
    for (const auto &path : {s.gif89(), s.gif87()}) {
        const Bytes file = sample(path);
        // The padding repeats the trailer byte 0x3B. A walker that looked for the last trailer, or
        // read on after the first, would end past file.size().
        const Walked r = walk(gif_walk, cat({file, Bytes(3000, 0x3B)}), 10485760);
        EXPECT_EQ(r.result, 0) << path;
        EXPECT_EQ(r.w.end, int64_t(file.size())) << path;
        EXPECT_EQ(r.w.fence, int64_t(file.size())) << path;
        EXPECT_EQ(r.w.width, 300u);
        EXPECT_EQ(r.w.height, 260u);
        EXPECT_EQ(r.w.flags, IMG_END_FOUND);
    }
}

TEST(GifWalk, BrokenWalksAreDamagedAndStopAtTheLimit) {
    // The image fills the screen exactly, 0 + 256 = 256, which is the largest that still fits.
    const Bytes fits = small_gif(256, 256, 0, 256, 256);
    Walked r = walk(gif_walk, fits, 1000);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(fits.size()));

    // One pixel off the logical screen.
    r = walk(gif_walk, small_gif(256, 256, 1, 256, 256), 1000);
    // 1 + 256 = 257 exceeds the screen width of 256. The width is still reported because the
    // screen is read before the image, while the fence stays at 0: nothing was confirmed.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.w.flags, IMG_DAMAGED);
    EXPECT_EQ(r.w.width, 256u);
    EXPECT_EQ(r.w.fence, 0);

    // Data sub-blocks that never end stop at start + max_file_size.
    Bytes endless = cat({text("GIF89a"), le16(300), le16(300), {0, 0, 0}, {0x21, 0xFE}});
    // Each pass adds a length byte of 200 and 200 data bytes, 402000 bytes in all, with no zero
    // length to close the list. That is far more than the limit of 50000, so the limit has to stop
    // the walk and not the medium's end.
    for (int i = 0; i < 2000; ++i) {
        endless.push_back(200);
        endless.insert(endless.end(), 200, 7);
    }
    r = walk(gif_walk, endless, 50000);
    EXPECT_EQ(r.result, 1);
    // An upper bound and not an exact value: the walk may give up before a sub-block that would
    // cross the limit.
    EXPECT_LE(r.w.end, 50000);
    EXPECT_EQ(r.w.flags, IMG_DAMAGED);

    // An unknown extension label or introducer.
    Bytes bad = small_gif(256, 256, 0, 256, 256);
    // Offset 13, after the signature and the screen, holds the extension introducer 0x21; offset
    // 14 is its label, changed here from 0xF9.
    bad[14] = 0x77;
    EXPECT_EQ(walk(gif_walk, bad, 1000).result, 1);
}

// ---- PNG ----

namespace {

Bytes chunk(const char *type, const Bytes &data) {
    // The CRC covers the type and the data but not the length, hence the joined copy. A chunk
    // takes 12 bytes more than its data.
    Bytes typed = cat({text(type), data});
    const uint32_t crc = uint32_t(crc32(0L, typed.data(), uInt(typed.size())));
    return cat({be32(uint32_t(data.size())), typed, be32(crc)});
}

const Bytes kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Always 25 bytes, 13 of data and 12 around them; the offsets in the bad CRC test count on that
// 25.
Bytes ihdr(uint32_t w, uint32_t h) {
    return chunk("IHDR", cat({be32(w), be32(h), {8, 2, 0, 0, 0}}));
}

}  // namespace

TEST(PngWalk, EncodedSampleEndsAfterIend) {
    const Bytes file = sample(ImageSamples::get().png());
    // The zeros after IEND must not be read as a further chunk.
    const Walked r = walk(png_walk, cat({file, Bytes(1000, 0)}), 10485760);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(file.size()));
    EXPECT_EQ(r.w.fence, int64_t(file.size()));
    EXPECT_EQ(r.w.width, 300u);
    EXPECT_EQ(r.w.height, 260u);
    EXPECT_EQ(r.w.flags, IMG_END_FOUND);
}

TEST(PngWalk, BadChunksEndTheWalkDamaged) {
    const Bytes second = chunk("gAMA", be32(45455));
    const Bytes third = chunk("IDAT", Bytes(3000, 0x41));
    const Bytes good = cat({kPngSignature, ihdr(300, 260), second, third, chunk("IEND", {})});
    EXPECT_EQ(walk(png_walk, good, 10485760).result, 0);

    // A wrong CRC in the third chunk: the fence stays after the second.
    Bytes bad_crc = good;
    // Index of the last CRC byte of the third chunk: 8 + 25 + 16 + 3012 - 1 = 3060. Flipping one
    // bit there leaves the lengths and the chunk layout intact, so the checksum alone is wrong.
    const size_t third_crc = kPngSignature.size() + 25 + second.size() + third.size() - 1;
    bad_crc[third_crc] ^= 1;
    Walked r = walk(png_walk, bad_crc, 10485760);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.w.flags, IMG_DAMAGED);
    // The two positions differ on purpose: the fence is 49, the end of the last chunk that checked
    // out, while end is 3061, behind the chunk that failed.
    EXPECT_EQ(r.w.fence, int64_t(kPngSignature.size() + 25 + second.size()));
    EXPECT_EQ(r.w.end, int64_t(third_crc + 1));
    EXPECT_EQ(r.w.width, 300u);

    // The limits are tight: 2999 is one less than the 3000 data bytes of IDAT. The length
    // 0x80000000 is negative as a signed 32-bit number, and cutting 20 bytes removes the 12 of
    // IEND and the last 8 of IDAT.
    struct Case {
        const char *name;
        Bytes file;
        int64_t max_file_size;
    } cases[] = {
        {"IHDR of length 12",
         cat({kPngSignature, be32(12), text("IHDR"), Bytes(16, 1), chunk("IEND", {})}), 10485760},
        {"chunk over max_file_size", good, 2999},
        {"any data with max_file_size 0", good, 0},
        {"negative length",
         cat({kPngSignature, ihdr(300, 260), be32(0x80000000), text("IDAT"), Bytes(8, 0)}),
         10485760},
        {"cut by the medium's end", Bytes(good.begin(), good.end() - 20), 10485760},
        {"bad signature", cat({{0x89, 'P', 'N', 'H'}, Bytes(good.begin() + 4, good.end())}),
         10485760},
    };
    for (const Case &c : cases) {
        r = walk(png_walk, c.file, c.max_file_size);
        EXPECT_EQ(r.result, 1) << c.name;
        // Tests the one bit, so that other flags may be set beside it; the walks above compare the
        // whole value.
        EXPECT_TRUE(r.w.flags & IMG_DAMAGED) << c.name;
    }
}

// ---- ICO ----

namespace {

// One 16-byte directory entry. The same byte serves as width and height, so a helper entry is
// always square; the "not square" case writes its entry by hand.
Bytes ico_entry(uint8_t size, uint32_t bytes, uint32_t offset) {
    return cat({{size, size, 0, 0}, le16(1), le16(32), le32(bytes), le32(offset)});
}

}  // namespace

TEST(IcoWalk, EncodedIconsEndAfterTheirLastImage) {
    ImageSamples &s = ImageSamples::get();
    for (const auto &path : {s.ico_convert(), s.ico_icotool()}) {
        const Bytes file = sample(path);
        EXPECT_EQ(ico_head_score(file.data(), int64_t(std::min<size_t>(file.size(), 512))),
                  kIcoScore)
            << path;
        // The zeros lie outside what the directory describes, so the end has to come from the
        // entries' offsets and lengths.
        const Walked r = walk(ico_walk, cat({file, Bytes(700, 0)}), 1048576);
        EXPECT_EQ(r.result, 0) << path;
        EXPECT_EQ(r.w.end, int64_t(file.size())) << path;
    }
}

TEST(IcoWalk, DirectoriesThatDoNotAddUpAreRefused) {
    // Six bytes of header and two entries of 16 make 38, the first offset at which image data may
    // start.
    const uint32_t dir = 6 + 2 * 16;
    const Bytes head = cat({le16(0), le16(1), le16(2)});
    const Bytes good =
        cat({head, ico_entry(32, 100, dir), ico_entry(32, 200, dir + 100), Bytes(300, 0x55)});
    Walked r = walk(ico_walk, good, 1048576);
    EXPECT_EQ(r.result, 0);
    // 38 + 100 + 200 = 338, the end of the second image.
    EXPECT_EQ(r.w.end, dir + 300);

    // Each case departs from the good file in one respect. With the first image at 42 instead of
    // 38, 304 data bytes follow so that both images still fit and the gap alone is refused. A
    // limit of 338 equal to the end is refused as well: the end must lie below max_file_size.
    struct Case {
        const char *name;
        Bytes file;
        int64_t max_file_size;
    } cases[] = {
        {"first image not after the directory",
         cat({head, ico_entry(32, 100, dir + 4), ico_entry(32, 200, dir + 104), Bytes(304, 0)}),
         1048576},
        {"not square",
         cat({head,
              {32, 16, 0, 0, 1, 0, 32, 0},
              le32(100),
              le32(dir),
              ico_entry(32, 200, dir + 100),
              Bytes(300, 0)}),
         1048576},
        {"odd size",
         cat({head, ico_entry(31, 100, dir), ico_entry(32, 200, dir + 100), Bytes(300, 0)}),
         1048576},
        {"end at max_file_size", good, dir + 300},
        {"max_file_size 0", good, 0},
        {"past the medium's end", Bytes(good.begin(), good.end() - 1), 1048576},
    };
    for (const Case &c : cases)
        EXPECT_EQ(walk(ico_walk, c.file, c.max_file_size).result, 1) << c.name;

    // 65535 entries: all are read, within bounds.
    Bytes many = cat({le16(0), le16(1), le16(65535)});
    // The directory alone takes 6 + 1048560 = 1048566 bytes, already more than the 1048576-byte
    // limit used above leaves room for, so this walk gets four times that limit.
    const uint32_t many_dir = 6 + 16 * 65535;
    for (uint32_t i = 0; i < 65535; ++i) {
        // The images are 10 bytes each and lie back to back; the last one ends at 1048566 + 655350
        // = 1703916, the size of the whole file.
        const Bytes e = ico_entry(16, 10, many_dir + 10 * i);
        many.insert(many.end(), e.begin(), e.end());
    }
    many.resize(many.size() + 10 * 65535, 0);
    r = walk(ico_walk, many, 4 * 1048576);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(many.size()));
}

// ---- PICT ----

TEST(PictStart, HeaderAfterAZeroBlockOrInsideOne) {
    const Bytes file = sample(ImageSamples::get().pict());
    // Stops the test here if the sample is too short, because the checks below read the 512 bytes
    // at offset 512.
    ASSERT_GT(file.size(), 1024u);
    EXPECT_TRUE(pict_zero_head(file.data(), 512));
    // 512-byte blocks: the block after the zero header.
    EXPECT_EQ(pict_start_kind(file.data() + 512, 512, 1), kPictHeaderBefore);
    // The same bytes as above with 0 as the last argument: a header block is no start unless the
    // caller says that the zero block came before it.
    EXPECT_EQ(pict_start_kind(file.data() + 512, 512, 0), kPictNone);
    // 4096-byte blocks: the file starts with the block.
    EXPECT_EQ(pict_start_kind(file.data(), 4096, 0), kPictHeaderInside);
    Bytes not_zero(file.begin(), file.begin() + 4096);
    // One non-zero byte within the first 512 is enough to reject the block, though the header
    // behind it is unchanged.
    not_zero[100] = 1;
    EXPECT_EQ(pict_start_kind(not_zero.data(), 4096, 0), kPictNone);

    const Bytes medium(10000, 0);
    const FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    // The end is the smallest of the next start, start plus limit (1000 + 4000 = 5000) and the
    // medium's end; -1 stands for no next start.
    EXPECT_EQ(pict_end(&r, 1000, 4000, 3000), 3000);  // the next start
    EXPECT_EQ(pict_end(&r, 1000, 4000, 6000), 5000);  // the size limit
    EXPECT_EQ(pict_end(&r, 1000, 4000, -1), 5000);
    EXPECT_EQ(pict_end(&r, 8000, 4000, -1), 10000);  // never past the medium
    EXPECT_EQ(pict_end(&r, 1000, 0, 3000), 1000);    // no size: no file
}

// ---- PSD ----

namespace {

Bytes psd_header(uint32_t version, uint32_t channels, uint32_t height, uint32_t width,
                 uint32_t depth, uint32_t mode = 3) {
    // 26 bytes, the numbers high byte first. No range is checked, so that the tests can build
    // headers that must be refused.
    return cat({text("8BPS"), be16(version), Bytes(6, 0), be16(channels), be32(height), be32(width),
                be16(depth), be16(mode)});
}

// Header, no colour data, one resource block, no layers, then the image data.
Bytes small_psd(uint32_t version, uint32_t channels, uint32_t height, uint32_t width,
                uint32_t depth, uint16_t compression, const Bytes &data) {
    // The data length says 3 but four bytes follow: odd data are padded to an even length, and a
    // walker that skipped only 3 would miss the section's end. The resource takes 16 bytes.
    const Bytes resource = cat({text("8BIM"), be16(1005), {0, 0}, be32(3), {1, 2, 3, 0}});
    // The layer section's length field is 8 bytes wide in version 2 and 4 in version 1, so a zero
    // length has a different size in each.
    const Bytes layers = version == 2 ? Bytes(8, 0) : Bytes(4, 0);
    return cat({psd_header(version, channels, height, width, depth), be32(0),
                be32(uint32_t(resource.size())), resource, layers, be16(compression), data});
}

}  // namespace

TEST(PsdWalk, HeaderTestLimitsBySize) {
    // The pairs sit on both sides of the bound: 30000 is the widest for version 1, 300000 for
    // version 2. The version returned is 0 for a refused header.
    struct Case {
        const char *name;
        Bytes head;
        int32_t version;
    } cases[] = {
        {"v1 30000", psd_header(1, 3, 100, 30000, 8), 1},
        {"v1 30001", psd_header(1, 3, 100, 30001, 8), 0},
        {"v2 30001", psd_header(2, 3, 100, 30001, 8), 2},
        {"v2 300001", psd_header(2, 3, 100, 300001, 8), 0},
        {"depth 4", psd_header(1, 3, 100, 100, 4), 0},
        {"mode 10", psd_header(1, 3, 100, 100, 8, 10), 0},
        {"no channels", psd_header(1, 0, 100, 100, 8), 0},
        {"version 3", psd_header(3, 3, 100, 100, 8), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psd_head_version(c.head.data(), int64_t(c.head.size())), c.version) << c.name;
}

TEST(PsdWalk, EncodedDocumentsEndAfterTheirImageData) {
    ImageSamples &s = ImageSamples::get();
    // ImageMagick deflates only the layers of "-compress Zip": its merged
    // image data stay PackBits, so the end is known.
    for (const auto &path : {s.psd_raw(), s.psd_rle(), s.psd_zip(), s.psb()}) {
        const Bytes file = sample(path);
        // The limit is 2^32, which does not fit in 32 bits, so it also shows that sizes are kept
        // in 64.
        const Walked r = walk(psd_walk, cat({file, Bytes(2000, 0)}), 4294967296);
        EXPECT_EQ(r.result, 0) << path;
        EXPECT_EQ(r.w.end, int64_t(file.size())) << path;
        EXPECT_EQ(r.w.end_at_next_start, 0) << path;
    }
    // Deflated merged data end at the next start, or at the limit.
    const Bytes zip = small_psd(1, 1, 300, 300, 8, 2, Bytes(900, 0x78));
    Walked r = walk(psd_walk, cat({zip, Bytes(2000, 0)}), 4294967296);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end_at_next_start, 1);
    EXPECT_EQ(r.w.end, int64_t(zip.size() + 2000));  // the medium's end
    // The medium has 56 + 900 + 2000 = 2956 bytes, so a limit of 1500 comes first. Reaching it is
    // no error here, since the deflated data carry no length to contradict it.
    r = walk(psd_walk, cat({zip, Bytes(2000, 0)}), 1500);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, 1500);
}

TEST(PsdWalk, SizesComeFromRowsAndStayWithinTheLimit) {
    // 1 bit, width 10: 2 bytes a row.
    Bytes one_bit = small_psd(1, 1, 300, 10, 1, 0, Bytes(600, 0xAA));
    // Bytes behind the image data, so that the expected end differs from the medium's end.
    one_bit.resize(one_bit.size() + 512, 0);
    // (10 + 7) / 8 = 2 bytes a row, times 300 rows and one channel, gives the 600 bytes; rounding
    // down would give 300.
    Walked r = walk(psd_walk, one_bit, 4294967296);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(one_bit.size() - 512));

    // PackBits: two channels of 3 rows, v1 16-bit and v2 32-bit counts.
    const Bytes counts1 = cat({be16(5), be16(6), be16(7), be16(5), be16(6), be16(7)});
    // The counts add up to 36, the number of bytes that follow the table. The end is thus the
    // table's end plus 36, before the 600 zeros.
    Bytes rle1 = cat({small_psd(1, 2, 3, 300, 8, 1, counts1), Bytes(36, 1), Bytes(600, 0)});
    r = walk(psd_walk, rle1, 4294967296);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(rle1.size() - 600));
    const Bytes counts2 = cat({be32(5), be32(6), be32(7), be32(5), be32(6), be32(7)});
    // Same counts, but four bytes each: a walker that read them as 16-bit numbers would take a
    // table of 12 bytes for one of 24.
    Bytes rle2 = cat({small_psd(2, 2, 3, 300, 8, 1, counts2), Bytes(36, 1), Bytes(600, 0)});
    r = walk(psd_walk, rle2, 4294967296);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w.end, int64_t(rle2.size() - 600));

    // Several cases aim at arithmetic. The version 2 raw size, 65535 * 300000 * 300000 * 4, is
    // about 2.4 * 10^16, and two counts of 0xFFFFFFF0 add up to 8589934560; both would wrap in 32
    // bits. The PackBits table of 65535 * 30000 * 2 = 3932100000 bytes is below the limit, so the
    // medium's size must refuse it. A length of 2^63 does not fit a signed 64-bit number. The last
    // resource uses up its 12-byte section with its header, leaving its 2 data bytes outside.
    struct Case {
        const char *name;
        Bytes file;
        int64_t max_file_size;
    } cases[] = {
        {"raw beyond max_file_size", one_bit, 600},
        {"raw beyond the medium", small_psd(1, 3, 300, 300, 8, 0, Bytes(600, 0)), 4294967296},
        {"v2 products beyond max_file_size",
         small_psd(2, 65535, 300000, 300000, 32, 0, Bytes(600, 0)), 4294967296},
        {"PackBits counts beyond max_file_size",
         cat({small_psd(2, 1, 2, 300, 8, 1, cat({be32(0xFFFFFFF0), be32(0xFFFFFFF0)})),
              Bytes(600, 0)}),
         4294967296},
        {"PackBits table beyond the medium", small_psd(1, 65535, 30000, 300, 8, 1, Bytes(600, 0)),
         4294967296},
        {"compression 4", small_psd(1, 1, 300, 10, 1, 4, Bytes(600, 0)), 4294967296},
        {"max_file_size 0", one_bit, 0},
        {"v2 layers of 2^63 bytes",
         cat({psd_header(2, 1, 300, 10, 1), be32(0), be32(0), sktest::be64(uint64_t(1) << 63),
              Bytes(600, 0)}),
         4294967296},
        {"resource without 8BIM",
         cat({psd_header(1, 1, 300, 10, 1), be32(0), be32(12), text("8BIX"), Bytes(8, 0),
              Bytes(600, 0)}),
         4294967296},
        {"resource past its section",
         cat({psd_header(1, 1, 300, 10, 1),
              be32(0),
              be32(12),
              text("8BIM"),
              be16(1),
              {0, 0},
              be32(2),
              Bytes(600, 0)}),
         4294967296},
    };
    for (const Case &c : cases)
        EXPECT_EQ(walk(psd_walk, c.file, c.max_file_size).result, 1) << c.name;
}
