// The TIFF family walk on bytes in memory: start scores, the finish
// conditions, subtypes, value checks, and hostile chains; the walk measures
// files made by ImageMagick, tiffcp and exiftool to their exact size.
#include "engine/filemodules/builtin/tiff_parse.h"
#include "engine/filemodules/builtin/exif_date.h"
#include "tests/support/raw_samples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using sktest::Bytes;
using sktest::make_tiff;
using sktest::tag_ascii;
using sktest::tag_long;
using sktest::tag_raw;
using sktest::tag_short;
using sktest::TiffSpec;

// Keeps the walk's return code beside the state it filled, because extent, entries and the keep
// decision are also checked when the result is not 0.
struct Walked {
    int result;
    std::unique_ptr<TiffWalk> w;
};

// The settings have to be in place before tiff_walk runs, as it takes them from the same struct it
// writes its findings to. A max_file_size of 0 does not cut the samples short. Without a
// next-start callback, a file that has no strips is taken to the medium's end.
Walked walk(const Bytes &b, int64_t max_file_size = 0, int rej = 0, int lenient = 1,
            tiff_next_fn next = nullptr, void *ctx = nullptr) {
    Walked out{0, std::make_unique<TiffWalk>()};
    out.w->max_file_size = max_file_size;
    out.w->rej_unk_tags = rej;
    out.w->lenient_ascii = lenient;
    out.w->next_start = next;
    out.w->next_ctx = ctx;
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    out.result = tiff_walk(&r, 0, out.w.get());
    return out;
}

// Pads with zeros to the 512 bytes that tiff_check_start is told it has, so a test can give just
// the bytes that matter. Whatever a row leaves out is therefore read as zero.
uint32_t start_score(const Bytes &b) {
    auto w = std::make_unique<TiffWalk>();
    Bytes block = b;
    block.resize(512, 0);
    return tiff_check_start(w.get(), block.data(), 512);
}

TEST(TiffStart, ScoresByWhatTheBlockHolds) {
    // One 12-byte little-endian IFD entry with count 1 and value 5. Tag and type are what the rows
    // vary.
    const auto entry = [](uint16_t tag, uint16_t type) {
        return sktest::cat({sktest::tiff16(false, tag), sktest::tiff16(false, type),
                            sktest::le32(1), sktest::le32(5)});
    };
    // The offset 8 puts the IFD directly behind the header, so a row continues with the entry
    // count and then the entries.
    const Bytes head = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // An offset of 00 04 00 00 is 1024, outside the 512-byte block, which leaves only the header
    // to judge. An unknown type refuses the block when it is in the first entry, but merely
    // changes the score when it is in the second.
    const struct {
        const char *what;
        Bytes block;
        uint32_t score;
    } cases[] = {
        {"IFD beyond the block", {'I', 'I', 42, 0, 0, 4, 0, 0}, kTiffHeaderOnly},
        {"one entry", sktest::cat({head, {1, 0}, entry(256, 4)}), kTiffOneEntry},
        {"two entries", sktest::cat({head, {2, 0}, entry(256, 4), entry(257, 4)}), kTiffTwoEntries},
        {"first entry type 0", sktest::cat({head, {2, 0}, entry(256, 0), entry(257, 4)}),
         kTiffRefused},
        {"first entry type 13", sktest::cat({head, {2, 0}, entry(256, 13), entry(257, 4)}),
         kTiffRefused},
        {"second entry type 13", sktest::cat({head, {2, 0}, entry(256, 4), entry(257, 13)}),
         kTiffSecondBad},
        {"entry count 0", sktest::cat({head, {0, 0}}), kTiffRefused},
        {"big-endian header alone", {'M', 'M', 0, 42, 0, 0, 4, 0}, kTiffHeaderOnly},
        {"MM with RO", {'M', 'M', 'O', 'R', 0, 0, 4, 0}, kTiffHeaderOnly},
        {"neither byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, kTiffRefused},
        {"bad magic", {'I', 'I', 43, 0, 8, 0, 0, 0}, kTiffRefused},
    };
    for (const auto &c : cases) EXPECT_EQ(start_score(c.block), c.score) << c.what;

    // The start-byte filter: MM 00 2A passes, MM 4F 52 does not.
    uint8_t f[4][256];
    // f[i][v] tells whether byte v may stand at position i. The positions are independent of each
    // other, so a mixture such as M, M, R, * passes the table and has to be sorted out by
    // tiff_check_start.
    for (int i = 0; i < 4; ++i) tiff_start_bytes(i, f[i]);
    EXPECT_TRUE(f[0]['M'] && f[1]['M'] && f[2][0] && f[3]['*']);
    EXPECT_TRUE(f[2]['R'] && f[2]['U'] && f[3]['O'] && f[3]['S']);
    EXPECT_FALSE(f[2]['O']);
    EXPECT_FALSE(f[0]['X'] || f[0][0] || f[1][0]);
}

TEST(TiffWalk, MeasuresLaidOutFilesInBothByteOrders) {
    for (bool be : {false, true}) {
        TiffSpec s;
        s.be = be;
        const Bytes b = make_tiff(s);
        const Walked r = walk(b);
        EXPECT_EQ(r.result, 0) << be;
        // Nothing follows the file here, and the extent must come out as its exact size in both
        // byte orders.
        EXPECT_EQ(r.w->extent, int64_t(b.size())) << be;
        EXPECT_EQ(r.w->max_width, 320u);
        EXPECT_EQ(r.w->max_length, 256u);
        EXPECT_EQ(r.w->subtype, TIFF_PLAIN);
        EXPECT_TRUE(r.w->flags & TIFF_END_FOUND);
        // The second argument is a least width; the laid-out image is 320 wide and so passes 256.
        EXPECT_TRUE(tiff_keep(r.w.get(), 256));
    }
}

TEST(TiffWalk, SubtypesFollowTheTagsInFileOrder) {
    const bool be = false;
    const Bytes dng = {1, 4, 0, 0};
    // Eight BYTE values do not fit the entry's four-byte value field, so the walk has to follow an
    // offset to read them. The four bytes of dng fit and stay inside the entry.
    const Bytes leaf = {'L', 'e', 'a', 'f', 0, 0, 0, 0};
    const struct {
        const char *what;
        std::vector<sktest::TiffTag> tags;
        bool strips;
        Bytes magic, after;
        // Part of the FFF test data, not just layout: the bytes compared begin with the header's
        // offset field at 4. Four offset bytes and nine behind the header make the 13 of the first
        // FFF row, four and two the 6 of the second. Another offset would spoil the match.
        uint32_t ifd_at;
        bool big;
        uint16_t subtype;
    } cases[] = {
        {"NEF compression", {tag_short(be, 259, 34713)}, true, {}, {}, 0, false, TIFF_NEF},
        {"NEF photometric", {tag_short(be, 262, 32803)}, true, {}, {}, 0, false, TIFF_NEF},
        {"DCR", {tag_short(be, 259, 65000)}, true, {}, {}, 0, false, TIFF_DCR},
        // 259 comes before 50706: DNGVersion wins.
        {"DNG after 34713",
         {tag_short(be, 259, 34713), tag_raw(50706, 1, 4, dng)},
         true,
         {},
         {},
         0,
         false,
         TIFF_DNG},
        {"MOS", {tag_raw(34310, 1, 8, leaf)}, true, {}, {}, 0, false, TIFF_MOS},
        {"CR2", {tag_ascii(272, "Canon EOS 5D")}, false, {}, {}, 0, false, TIFF_CR2},
        {"CR2 over MOS",
         {tag_ascii(272, "Canon EOS 5D"), tag_raw(34310, 1, 8, leaf)},
         false,
         {},
         {},
         0,
         false,
         TIFF_CR2},
        {"SRF", {tag_ascii(272, "DSC-F828")}, false, {}, {}, 0, false, TIFF_SRF},
        {"SRF leaves MOS",
         {tag_ascii(272, "DSC-F828"), tag_raw(34310, 1, 8, leaf)},
         false,
         {},
         {},
         0,
         false,
         TIFF_MOS},
        {"ARW", {tag_ascii(272, "DSLR-A100")}, false, {}, {}, 0, false, TIFF_ARW},
        {"ORF model", {tag_ascii(272, "E-300")}, false, {}, {}, 0, false, TIFF_ORF},
        {"ORF magic", {}, true, {'R', 'O'}, {}, 0, false, TIFF_ORF},
        {"ORF magic RS", {}, true, {'R', 'S'}, {}, 0, false, TIFF_ORF},
        {"RW2", {}, true, {'U', 0}, {}, 0, false, TIFF_RW2},
        {"FFF 13 bytes",
         {},
         true,
         {},
         {0x00, 0x1B, 0x00, 0xFE, 0x00, 0x04, 0x00, 0x01, 0x00},
         2048,
         false,
         TIFF_FFF},
        {"FFF 6 bytes", {}, true, {}, {0x00, 0x03}, 0x31712, true, TIFF_FFF},
    };
    for (const auto &c : cases) {
        TiffSpec s;
        s.be = c.big;
        s.tags = c.tags;
        s.strips = c.strips;
        s.magic = c.magic;
        s.after_header = c.after;
        s.ifd_at = c.ifd_at;
        const Bytes b = make_tiff(s);
        const Walked r = walk(b);
        EXPECT_EQ(r.result, 0) << c.what;
        // IFD entries are read in order, so a later tag can replace an earlier finding: DNGVersion
        // replaces NEF, and the Leaf tag replaces SRF. CR2 is the exception shown here, as the
        // same Leaf tag leaves it in place.
        EXPECT_EQ(r.w->subtype, c.subtype) << c.what;
        if (!c.strips) {
            // No strips: the file reaches the next start, here the medium's end.
            EXPECT_EQ(r.w->extent, int64_t(b.size())) << c.what;
        }
    }
    // Any other model in an IFD without strips is not this type.
    TiffSpec other;
    // Without strips the model name has to carry the decision, as it did for the CR2, SRF, ARW and
    // ORF rows above.
    other.strips = false;
    other.tags = {tag_ascii(272, "Pocket 1")};
    EXPECT_EQ(walk(make_tiff(other)).result, kTiffNotThis);
    EXPECT_STREQ(tiff_extension(TIFF_NEF), "nef");
    EXPECT_STREQ(tiff_extension(TIFF_RW2), "rw2");
    EXPECT_STREQ(tiff_extension(11), "tif");
}

TEST(TiffWalk, ValueChecks) {
    const bool be = false;
    // Five bytes, so the text lies outside its entry, and the lenient setting decides about it.
    // The inline row has three bytes inside the entry and is refused even with that setting on.
    const Bytes lenient_text = {'A', 'B', 'C', 0, 0xE9};
    const Bytes date20 = sktest::text_bytes("2010:05:17 08:30:00", true);
    // The 19 characters without their closing NUL. date17 below is the date cut after the minutes,
    // 16 characters, with a NUL added. The lengths 20 and 17 are accepted, 19 is not.
    const Bytes date19(date20.begin(), date20.end() - 1);
    Bytes date17(date20.begin(), date20.begin() + 16);
    date17.push_back(0);
    const struct {
        const char *what;
        std::vector<sktest::TiffTag> tags;
        // rej turns unknown tags into a refusal. Tag 275 fails with it and passes without it,
        // while 50721 and 50780 pass with it and so count as known.
        int rej, lenient;
        int result;
    } cases[] = {
        {"50721 known", {tag_short(be, 50721, 1)}, 1, 1, 0},
        {"50780 known", {tag_short(be, 50780, 1)}, 1, 1, 0},
        {"275 unknown refused", {tag_short(be, 275, 1)}, 1, 1, kTiffNotThis},
        {"275 without the setting", {tag_short(be, 275, 1)}, 0, 1, 0},
        {"lenient ASCII on", {tag_raw(270, 2, 5, lenient_text)}, 0, 1, 0},
        {"lenient ASCII off", {tag_raw(270, 2, 5, lenient_text)}, 0, 0, kTiffNotThis},
        {"inline ASCII high byte", {tag_raw(270, 2, 3, {'A', 0x90, 0})}, 0, 1, kTiffNotThis},
        {"DateTime 19", {tag_raw(306, 2, 19, date19)}, 0, 1, kTiffNotThis},
        {"DateTime 20", {tag_raw(306, 2, 20, date20)}, 0, 1, 0},
        {"DateTime 17", {tag_raw(306, 2, 17, date17)}, 0, 1, 0},
        {"compression unknown", {tag_short(be, 259, 11)}, 0, 1, kTiffNotThis},
        {"photometric unknown", {tag_short(be, 262, 7)}, 0, 1, kTiffNotThis},
        {"NewSubfileType 8", {tag_long(be, 254, 8)}, 0, 1, kTiffNotThis},
        {"orientation 10", {tag_short(be, 274, 10)}, 0, 1, kTiffNotThis},
        {"samples 9", {tag_short(be, 277, 9)}, 0, 1, kTiffNotThis},
        {"planar 3", {tag_short(be, 284, 3)}, 0, 1, kTiffNotThis},
        {"fill order 3", {tag_short(be, 266, 3)}, 0, 1, kTiffNotThis},
        {"strip offsets RATIONAL", {tag_raw(273, 5, 1, Bytes(8, 0))}, 0, 1, kTiffNotThis},
    };
    for (const auto &c : cases) {
        // Starts from the spec that walks with result 0 in the layout test, so a refusal comes
        // from the row's own tag or setting.
        TiffSpec s;
        s.tags = c.tags;
        const Walked r = walk(make_tiff(s), 0, c.rej, c.lenient);
        EXPECT_EQ(r.result, c.result) << c.what;
    }
    TiffSpec dated;
    dated.tags = {tag_raw(306, 2, 20, date20)};
    EXPECT_EQ(walk(make_tiff(dated)).w->date,
              uint32_t(tiff_exif_date(reinterpret_cast<const char *>(date20.data()))));
    EXPECT_NE(walk(make_tiff(dated)).w->date, 0u);
    // The short form passes the value check but yields no date: accepted and dated are separate
    // outcomes.
    dated.tags = {tag_raw(306, 2, 17, date17)};
    EXPECT_EQ(walk(make_tiff(dated)).w->date, 0u);
}

TEST(TiffWalk, FinishConditions) {
    // Fewer than 3 entries, 128 bytes or less, widths of 1 to 255.
    const Bytes two = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0, 1,  3, 0, 1, 0, 0, 0, 64,
                       0,   0,   0,  1, 1, 3, 0, 1, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0};
    // The two entries are width and height, both 64. Zeros up to 400 bytes keep the input itself
    // from being too short, so the entry count and the small extent are what tiff_keep has to
    // judge.
    Bytes padded = two;
    padded.resize(400, 0);
    Walked r = walk(padded);
    EXPECT_EQ(r.w->entries, 2u);
    EXPECT_FALSE(tiff_keep(r.w.get(), 0));
    TiffSpec small;
    small.width = 8, small.height = 8, small.rows = 8;
    r = walk(make_tiff(small));
    EXPECT_EQ(r.result, 0);
    // Nine entries from offset 8 end at 8 + 2 + 9 * 12 + 4 = 122, below 128; the other 64 allow
    // for the 8 by 8 pixels.
    EXPECT_LE(r.w->extent, 128 + 64);
    TiffSpec tiny;
    // 8 + 2 + 6 * 12 + 4 is 86. Six entries are enough for the entry rule and the least width is
    // 0, so it is the size that makes tiff_keep refuse this file.
    tiny.strips = false;  // six entries, 86 bytes
    r = walk(make_tiff(tiny));
    EXPECT_EQ(r.w->entries, 6u);
    EXPECT_LE(r.w->extent, 128);
    EXPECT_FALSE(tiff_keep(r.w.get(), 0));
    TiffSpec narrow;
    narrow.width = 200;
    r = walk(make_tiff(narrow));
    // The same walk is judged twice: a width of 200 fails against 256 and passes when the least
    // width is 0.
    EXPECT_FALSE(tiff_keep(r.w.get(), 256));
    EXPECT_TRUE(tiff_keep(r.w.get(), 0));
    // An IFD whose entry count is 0.
    Bytes zero = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    // Filled up to 300 bytes so that the refusal comes from the count and not from the end of the
    // input.
    zero.resize(300, 0);
    EXPECT_EQ(walk(zero).result, kTiffNotThis);
}

TEST(TiffWalk, StripBeyondTheLimitIsKeptDamaged) {
    TiffSpec s;
    const Bytes b = make_tiff(s);
    // The bound is 1000 bytes short of the file. The IFD near the start is still read, and it is
    // the strip data that crosses the bound.
    Walked r = walk(b, int64_t(b.size()) - 1000);
    EXPECT_EQ(r.result, kTiffBadStrip);
    EXPECT_TRUE(tiff_keep(r.w.get(), 256));  // written, marked damaged by the module
}

// Stands in for the search for the next file start: it ignores the positions asked about and
// returns the number ctx points to. That number must outlive the walk, and changing it between two
// walks is enough to move the next start.
int64_t next_at(void *ctx, int64_t, int64_t, int) {
    return *static_cast<int64_t *>(ctx);
}

TEST(TiffWalk, Rw2WithAFailingStripEndsAtTheNextStartAndItsJpeg) {
    const Bytes jpeg = sktest::read_bytes(sktest::ImageSamples::get().jpeg());
    ASSERT_FALSE(jpeg.empty());
    TiffSpec s;
    s.magic = {'U', 0};
    const Bytes base = make_tiff(s);
    // The strip runs past max_file_size; the JPEG of tag 46 lies after the image.
    s.tags = {tag_long(false, 46, uint32_t(base.size() + 16)), tag_long(false, 279, 0x7FFFFFF0)};
    s.height = 32;
    // Built once to learn the size with both extra tags present, since the JPEG's offset depends
    // on it. Setting the real offset afterwards does not move anything, because a single LONG is
    // stored inside its entry.
    Bytes b = make_tiff(s);
    const uint32_t jpeg_at = uint32_t(b.size() + 64);
    s.tags[0] = tag_long(false, 46, jpeg_at);
    b = make_tiff(s);
    b.resize(jpeg_at, 0);
    b = sktest::cat({b, jpeg, Bytes(512, 0)});
    // The last 512 bytes are zeros, so this is also the exact end of the JPEG and both possible
    // ends agree. The second walk below moves them apart.
    int64_t next = int64_t(b.size()) - 512;
    Walked r = walk(b, 4 << 20, 0, 1, next_at, &next);
    // A plain TIFF with such a strip gives kTiffBadStrip; here the RW2 subtype turns to the next
    // start instead and succeeds. The strip claims 0x7FFFFFF0 bytes against a bound of 4 MiB.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w->subtype, TIFF_RW2);
    EXPECT_EQ(r.w->extent, next);
    // A next start inside the JPEG: the JPEG's end wins.
    next = jpeg_at + 100;
    r = walk(b, 4 << 20, 0, 1, next_at, &next);
    EXPECT_EQ(r.w->extent, int64_t(jpeg_at + jpeg.size()));
}

TEST(TiffWalk, HostileChainsEndWithoutHanging) {
    TiffSpec s;
    Bytes loop = make_tiff(s);
    // The next pointer after the entries leads back to the first IFD.
    const size_t next = 8 + 2 + 12 * 9;
    // next is 118: 8 bytes of header, 2 of count and nine entries of 12. The pointer there is
    // little-endian and otherwise zero, so writing its low byte makes it 8, the first IFD's own
    // offset.
    loop[next] = 8;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(walk(loop).result, kTiffNotThis);
    // Two IFDs pointing at each other.
    Bytes pair = loop;
    // Appends a copy of the IFD with its pointer, bytes 8 to 121. The copy still points to 8, and
    // the loop below aims the first IFD at the copy, which closes the circle. Entry offsets count
    // from the file's start, so they hold in the copy too.
    pair.insert(pair.end(), loop.begin() + 8, loop.begin() + long(next) + 4);
    const uint32_t second = uint32_t(loop.size());
    for (int i = 0; i < 4; ++i) pair[next + size_t(i)] = uint8_t(second >> (8 * i));
    EXPECT_EQ(walk(pair).result, kTiffNotThis);
    // The time covers both looped walks. A steady clock keeps a change of the system time from
    // failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Huge counts and offsets stay inside the input.
    TiffSpec huge;
    // Neither tag brings the data it claims: nearly 4 GiB of text, and 200 LONGs or 800 bytes.
    // 0xFFFFFFF0 plus an offset of 16 or more no longer fits 32 bits, so a sum of that width would
    // wrap to a small number.
    huge.tags = {tag_raw(270, 2, 0xFFFFFFF0, {}), tag_raw(330, 4, 200, {})};
    huge.tags[0].value = Bytes(0);
    EXPECT_NE(walk(make_tiff(huge)).result, 0);
}

TEST(TiffWalk, ToolSamplesMeasuredToTheirSize) {
    sktest::RawSamples &s = sktest::RawSamples::get();
    // The layouts are uneven on purpose of the size check: 256 rows in strips of 7 make 37 strips,
    // the last with 4 rows, and tiles 48 high need 6 rows of tiles, the last padded to full
    // height. Compressed strips have lengths that cannot be worked out from width and height.
    const std::vector<std::pair<std::string, std::filesystem::path>> samples = {
        {"convert", s.tiff()},
        {"lzw", s.tiffcp("lzw.tif", {"-c", "lzw"})},
        {"zip big-endian", s.tiffcp("zipbe.tif", {"-c", "zip", "-B"})},
        {"jpeg", s.tiffcp("jpeg.tif", {"-c", "jpeg", "-r", "16"})},
        {"rows 7", s.tiffcp("rows.tif", {"-r", "7", "-L"})},
        {"tiles", s.tiffcp("tiles.tif", {"-t", "-w", "64", "-l", "64"})},
        {"tiles lzw big-endian",
         s.tiffcp("tilesbe.tif", {"-t", "-w", "32", "-l", "48", "-c", "lzw", "-B"})},
        {"exiftool", s.tiff_exif()},
    };
    for (const auto &[what, path] : samples) {
        // An empty path means the sample could not be made, and the test stops there instead of
        // walking nothing.
        ASSERT_FALSE(path.empty()) << what;
        const Bytes b = sktest::read_bytes(path);
        // With zeros behind the file, the right size has to come from its tags, since the medium's
        // end lies 4096 bytes further on.
        Bytes on_medium = sktest::cat({b, Bytes(4096, 0)});
        const Walked r = walk(on_medium);
        EXPECT_EQ(r.result, 0) << what;
        EXPECT_EQ(r.w->extent, int64_t(b.size())) << what;
        EXPECT_EQ(r.w->max_width, 320u) << what;
        EXPECT_EQ(r.w->max_length, 256u) << what;
    }
    for (const auto &[kind, subtype] :
         {std::pair<std::string, uint16_t>{"dng", TIFF_DNG}, {"mos", TIFF_MOS}}) {
        const std::filesystem::path path = s.tifffile(kind);
        ASSERT_FALSE(path.empty()) << kind;
        const Bytes b = sktest::read_bytes(path);
        const Walked r = walk(sktest::cat({b, Bytes(4096, 0)}));
        EXPECT_EQ(r.result, 0) << kind;
        // The extent is held to the exact size for these subtypes as well, so recognising DNG or
        // MOS must not change how the data is measured.
        EXPECT_EQ(r.w->extent, int64_t(b.size())) << kind;
        EXPECT_EQ(r.w->subtype, subtype) << kind;
    }
    const Walked dated = walk(sktest::read_bytes(s.tiff_exif()));
    EXPECT_NE(dated.w->date, 0u);
    // An appended JPEG extends the file.
    const Bytes jpeg = sktest::read_bytes(sktest::ImageSamples::get().jpeg());
    const Bytes tif = sktest::read_bytes(s.tiff());
    // The JPEG starts at the very byte where the TIFF ends, and no tag refers to it. The zeros
    // behind it show that the added length is the JPEG's own and not the rest of the medium.
    const Bytes both = sktest::cat({tif, jpeg, Bytes(4096, 0)});
    const Walked r = walk(both);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w->extent, int64_t(tif.size() + jpeg.size()));
}

}  // namespace
