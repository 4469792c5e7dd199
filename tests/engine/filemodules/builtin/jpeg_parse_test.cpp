/*
 * Checks the JPEG head scorer, the segment walker and the EXIF date reader against images built in
 * memory and against sample files. Most walks go through parse(), which reads a byte array from
 * offset 0 and hands back the result code with the filled-in JpegParse. The tests then compare the
 * measured end, dimensions, flags, fence or error text. Synthetic images come from Parts, whose
 * segments can be swapped or patched one at a time, so a failure points at a single rule. Dates
 * are compared as UTC seconds, so the time zone has to be set before a date is read.
 */
#include "engine/filemodules/builtin/jpeg_parse.h"
#include "engine/filemodules/builtin/exif_date.h"

#include "tests/support/bytes.h"
#include "tests/support/image_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using sktest::be16;
using sktest::be32;
using sktest::Bytes;
using sktest::cat;
using sktest::ImageSamples;

namespace {

// The payload starts at index 4 of the result, after FF, the marker and a two-byte length. The
// patches below count from there: sof[4] is the precision and sof[9] the component count.
Bytes segment(uint8_t marker, const Bytes &payload) {
    return sktest::jpeg_segment(marker, payload);
}

// The parts of a small valid baseline image, replaced one at a time below.
struct Parts {
    Bytes soi = {0xFF, 0xD8};
    Bytes app0 =
        segment(0xE0, cat({sktest::text_bytes("JFIF", true), {1, 1, 0, 0, 1, 0, 1, 0, 0}}));
    // Info byte 0 means 8-bit values for table 0. The 64 values are 1 because a zero is rejected.
    Bytes dqt = segment(0xDB, cat({{0x00}, Bytes(64, 1)}));
    // Height comes before width: 0x0100 is 256 lines and 0x0140 is 320 columns. Then follow one
    // component, its id 1, sampling 0x11 and quantisation table 0.
    Bytes sof = segment(0xC0, {8, 0x01, 0x00, 0x01, 0x40, 1, 1, 0x11, 0});  // 320 x 256
    // Class 0, number 0, then sixteen counts, one per code length: a single code of length 1 and
    // fifteen zeros. The last byte is that code's value.
    Bytes dht = segment(0xC4, cat({{0x00}, {1}, Bytes(15, 0), {0}}));
    Bytes sos = segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    // Holds both FF pairs that may occur inside a scan, the stuffed FF 00 and the restart marker
    // FF D0. The walk must pass over them and stop only at FF D9.
    Bytes data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    Bytes eoi = {0xFF, 0xD9};

    Bytes file() const { return cat({soi, app0, dqt, sof, dht, sos, data, eoi}); }
};

struct Walk {
    // Held on the heap, so the JpegParse keeps its address when the Walk is returned or moved.
    std::unique_ptr<JpegParse> p = std::make_unique<JpegParse>();
    int result = 0;
};

// The default limit is 10 MiB. The block of 512 sets the read pieces, and the test of an end
// marker split between two pieces depends on that size.
Walk parse(const Bytes &file, int64_t max_file_size = 10485760, int32_t block = 512) {
    Walk w;
    *w.p = JpegParse{};
    const FmReader r = fmr_memory(file.data(), file.size(), block);
    w.result = jpeg_parse_file(w.p.get(), &r, 0, max_file_size);
    return w;
}

// A walk without an error has a null text pointer, which must not reach std::string, so it becomes
// an empty string.
std::string error_of(const Walk &w) {
    return w.p->error ? w.p->error : "";
}

class JpegParse_ : public ::testing::Test {
  protected:
    // EXIF dates carry no time zone, so the expected seconds hold only under a fixed one. The
    // setting is process-wide and stays in force after this suite.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(JpegParse_, HeadTestScoresJfifAndExifHeads) {
    struct Case {
        const char *name;
        Bytes head;
        uint32_t score;
        int32_t kind;
    } cases[] = {
        {"JFIF length 16", cat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, sktest::text_bytes("JFIF", true)}),
         kJpegScoreJfif, kJpegKindJfif},
        {"JFIF length 15", cat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 15}, sktest::text_bytes("JFIF", true)}),
         kJpegScoreNone, 0},
        {"Exif", cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34}, sktest::text_bytes("Exif", true)}),
         kJpegScoreExif, kJpegKindExif},
        {"APP1 without Exif",
         cat({{0xFF, 0xD8, 0xFF, 0xE1, 0, 16}, sktest::text_bytes("JFIF", true)}), kJpegScoreNone,
         0},
        {"APP2", cat({{0xFF, 0xD8, 0xFF, 0xE2, 0, 16}, sktest::text_bytes("JFIF", true)}),
         kJpegScoreNone, 0},
        {"short", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I'}, kJpegScoreNone, 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, a value no case expects, so a rejected head passes only if the scorer
        // itself writes 0.
        int32_t kind = -1;
        EXPECT_EQ(jpeg_head_score(c.head.data(), int64_t(c.head.size()), &kind), c.score) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    uint8_t flags[256];
    for (int position = 0; position < 8; ++position) {
        // Begin with all 256 byte values allowed and count those still set after the call.
        // Positions 0 to 2 leave one value each, position 3 leaves two, in line with the E0 and E1
        // heads accepted above, and later positions leave everything open.
        std::fill(flags, flags + 256, 1);
        jpeg_start_bytes(position, flags);
        const int allowed = int(std::count(flags, flags + 256, 1));
        const int expected[8] = {1, 1, 1, 2, 256, 256, 256, 256};
        EXPECT_EQ(allowed, expected[position]) << position;
    }
}

TEST_F(JpegParse_, SmallImageWalksToItsEndMarker) {
    const Parts parts;
    // The trailing bytes belong to no image. An end taken from the size of the input would be 100
    // too large.
    const Bytes file = cat({parts.file(), Bytes(100, 0xAB)});
    const Walk w = parse(file);
    ASSERT_EQ(w.result, 0) << error_of(w);
    EXPECT_EQ(w.p->img.end, int64_t(parts.file().size()));
    EXPECT_EQ(w.p->img.width, 320u);
    EXPECT_EQ(w.p->img.height, 256u);
    EXPECT_EQ(w.p->img.flags, JPEG_KEEP | JPEG_RECOGNISED | JPEG_END_FOUND);
    // The fence covers the headers up to the scan's entropy-coded data.
    const Parts p;
    EXPECT_EQ(w.p->img.fence, int64_t(cat({p.soi, p.app0, p.dqt, p.sof, p.dht, p.sos}).size()));
}

TEST_F(JpegParse_, BadSegmentsFailWithTheirText) {
    struct Case {
        const char *name;
        void (*change)(Parts &);
        const char *error;
    } cases[] = {
        {"SOF5", [](Parts &p) { p.sof[1] = 0xC5; }, "Unsupported or illegal segment type 0xc5"},
        {"DHT with 257 codes",
         [](Parts &p) {
             // 15 x 17 + 2 = 257 codes, one more than the 256 values a byte can take. All 257
             // value bytes are present, so the total is what fails, not the length.
             p.dht = segment(0xC4, cat({{0x00}, Bytes(15, 17), {2}, Bytes(257, 0)}));
         },
         "Bad DHT Li total"},
        {"DHT class 2", [](Parts &p) { p.dht[4] = 0x20; }, "Bad DHT Tc"},
        {"DHT number 4", [](Parts &p) { p.dht[4] = 0x04; }, "Bad DHT Th"},
        {"DHT two codes of length 1",
         [](Parts &p) {
             // Two codes of length 1 use up both 0 and 1, so the all-ones code, which JPEG
             // reserves, would be assigned.
             p.dht = segment(0xC4, cat({{0x00}, {2}, Bytes(15, 0), {0, 1}}));
         },
         "Bad DHT value list"},
        {"DHT values past the payload",
         [](Parts &p) {
             // The counts promise one value, but the payload ends right after them.
             p.dht = segment(0xC4, cat({{0x00}, {1}, Bytes(15, 0)}));
         },
         "Bad DHT table length"},
        {"DQT zero value", [](Parts &p) { p.dqt[20] = 0; }, "Zero DQT value"},
        {"DQT precision 2", [](Parts &p) { p.dqt[4] = 0x20; }, "Bad DQT precision"},
        {"DQT number 4", [](Parts &p) { p.dqt[4] = 0x04; }, "Bad DQT info byte"},
        {"DQT short",
         [](Parts &p) {
             // 63 values where an 8-bit table needs 64.
             p.dqt = segment(0xDB, cat({{0x00}, Bytes(63, 1)}));
         },
         "DQT size mismatch"},
        {"SOF precision 7", [](Parts &p) { p.sof[4] = 7; }, "Bad SOF precision"},
        {"SOF no components", [](Parts &p) { p.sof[9] = 0; }, "Bad SOF Nf"},
        {"SOF table 4", [](Parts &p) { p.sof[12] = 4; }, "Bad SOF Tqi"},
        {"SOF twice", [](Parts &p) { p.dht = p.sof; }, "Duplicate SOF"},
        {"SOS unknown component", [](Parts &p) { p.sos[5] = 9; }, "Bad SOS Csi"},
        {"SOS before SOF", [](Parts &p) { std::swap(p.sof, p.sos); }, "Bad SOS Csi"},
        {"SOS zero Ns", [](Parts &p) { p.sos[4] = 0; }, "SOS zero Ns"},
        {"segment length 1",
         [](Parts &p) {
             // The length field counts its own two bytes, so 2 is the smallest valid length.
             p.dqt = {0xFF, 0xDB, 0x00, 0x01};
         },
         "Bad segment length"},
        {"RST before SOS",
         [](Parts &p) {
             p.dht = {0xFF, 0xD3};
         },
         "RST not after SOS"},
        {"SOI twice",
         [](Parts &p) {
             p.dht = {0xFF, 0xD8};
         },
         "Duplicate SOI"},
        {"no FF", [](Parts &p) { p.dht[0] = 0xFE; }, "No FF where expected"},
        {"DRI of length 5",
         [](Parts &p) {
             // Three payload bytes plus the two of the length field make 5, while a restart
             // interval segment has a length of exactly 4.
             p.dht = segment(0xDD, {0, 4, 0});
         },
         "Bad DRI"},
        {"EOI first",
         [](Parts &p) {
             p.soi = {0xFF, 0xD9};
         },
         "EOI with no SOI"},
        {"DHT before SOI", [](Parts &p) { p.soi = p.dht; }, "DHT doesn't follow SOI"},
    };
    for (const Case &c : cases) {
        // Built afresh for each case, so that one patch can't leak into the next.
        Parts parts;
        c.change(parts);
        const Walk w = parse(parts.file());
        EXPECT_EQ(w.result, kJpegBad) << c.name;
        // The text is compared as well as the code, since every case returns kJpegBad and a patch
        // could otherwise pass by tripping a different check.
        EXPECT_EQ(error_of(w), c.error) << c.name;
    }
}

TEST_F(JpegParse_, ProgressiveFramesAndRestartIntervalsAreAccepted) {
    Parts parts;
    parts.sof[1] = 0xC2;
    // The restart interval segment goes before the scan. Its payload 00 04 is big-endian, giving
    // an interval of 4.
    parts.dht = cat({parts.dht, segment(0xDD, {0, 4})});
    const Walk w = parse(parts.file());
    EXPECT_EQ(w.result, 0) << error_of(w);
    EXPECT_EQ(w.p->img.restart_interval, 4);
}

TEST_F(JpegParse_, EndMarkerIsFoundAcrossReadPieces) {
    // The scan data's FF is the last byte of a 512-byte piece, D9 the first
    // of the next.
    const Parts parts;
    const Bytes head = cat({parts.soi, parts.app0, parts.dqt, parts.sof, parts.dht, parts.sos});
    // Pads headers and data to 1023 bytes, so the FF lands at offset 1023, the last byte of the
    // second piece, and D9 at 1024. The end is one past it, 1025.
    Bytes data(1023 - head.size(), 0x11);
    data.push_back(0xFF);
    const Bytes file = cat({head, data, {0xD9}, Bytes(600, 0x22)});
    const Walk w = parse(file);
    ASSERT_EQ(w.result, 0) << error_of(w);
    EXPECT_EQ(w.p->img.end, 1025);
}

TEST_F(JpegParse_, SearchStopsAfterMaxFileSizeOrAtTheMediumsEnd) {
    const Parts parts;
    const Bytes head = cat({parts.soi, parts.app0, parts.dqt, parts.sof, parts.dht, parts.sos});
    const Bytes file = cat({head, Bytes(5000, 0x11)});
    Walk w = parse(file, 1000);
    EXPECT_EQ(w.result, kJpegBad);
    EXPECT_EQ(error_of(w), "Too large");
    EXPECT_FALSE(w.p->img.flags & JPEG_END_FOUND);
    // A limit of 0 means no limit here: the same bytes that were too large at 1000 are now
    // searched until the reader runs out.
    w = parse(file, 0);
    EXPECT_EQ(w.result, kFmrBeyondEnd);
    EXPECT_EQ(w.p->pos, int64_t(file.size()));
    // A segment cut by the medium's end is a read error too.
    const Bytes whole = parts.file();
    // Thirty bytes take in SOI and APP0 and stop inside the DQT segment.
    w = parse(Bytes(whole.begin(), whole.begin() + 30));
    EXPECT_EQ(w.result, kFmrBeyondEnd);
}

TEST_F(JpegParse_, SamplesOfRealEncodersWalkToTheirEnd) {
    ImageSamples &s = ImageSamples::get();
    const std::filesystem::path samples[] = {
        s.jpeg(),           s.jpeg_progressive(), s.jpeg_restart(), s.jpeg_jpegtran_progressive(),
        s.jpeg_exif_date(), s.jpeg_exif_first(),
    };
    for (const auto &path : samples) {
        ASSERT_FALSE(path.empty());
        // The zeros after each sample make the walker find the end from the image's own markers,
        // as the input no longer stops there.
        const Bytes file = cat({ImageSamples::bytes(path), Bytes(4096, 0)});
        const Walk w = parse(file);
        EXPECT_EQ(w.result, 0) << path << ": " << error_of(w);
        EXPECT_EQ(w.p->img.end, int64_t(std::filesystem::file_size(path))) << path;
        EXPECT_EQ(w.p->img.width, 320u) << path;
        EXPECT_EQ(w.p->img.height, 256u) << path;
    }
    // 3000 needs both bytes of the height field, and the unequal sides would show up swapped
    // dimensions.
    const Bytes tall = ImageSamples::bytes(s.convert("tall.jpg", s.source(200, 3000), {}));
    const Walk w = parse(tall);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.p->img.width, 200u);
    EXPECT_EQ(w.p->img.height, 3000u);
}

TEST_F(JpegParse_, ExifDateComesFromIfd0DateTime) {
    ImageSamples &s = ImageSamples::get();
    const Bytes exif = ImageSamples::bytes(s.jpeg_exif_date());
    const Bytes first = ImageSamples::bytes(s.jpeg_exif_first());
    ASSERT_FALSE(exif.empty());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(parse(exif).p->img.date, 1274085000);   // 2010-05-17 08:30:00 UTC
    EXPECT_EQ(parse(first).p->img.date, 1296705906);  // 2011-02-03 04:05:06
    int32_t kind = 0;
    // This sample opens with its Exif segment directly after SOI, so the head scorer must also
    // recognise it as the Exif kind.
    EXPECT_EQ(jpeg_head_score(first.data(), int64_t(first.size()), &kind), kJpegScoreExif);
    EXPECT_EQ(kind, kJpegKindExif);
    // An image without an EXIF date reports 0.
    EXPECT_EQ(parse(ImageSamples::bytes(s.jpeg())).p->img.date, 0);
}

TEST(TiffExifDate, ReadsColonDatesOnly) {
    // Set again because this is a plain TEST, which doesn't run the fixture's set-up and may be
    // run alone.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char *name;
        std::string text;
        int64_t date;
    } cases[] = {
        {"date", std::string("2010:05:17 08:30:00", 20), 1274085000},
        {"byte 19 not NUL", std::string("2010:05:17 08:30:00X"), 0},
        {"dashes", std::string("2010-05-17 08:30:00", 20), 0},
        {"blank", std::string(19, ' ') + std::string(1, '\0'), 0},
    };
    // The field is 20 bytes: 19 characters and a NUL at index 19. The explicit length 20 makes the
    // string include the literal's terminator.
    for (const Case &c : cases) EXPECT_EQ(tiff_exif_date(c.text.data()), c.date) << c.name;
    EXPECT_EQ(tiff_exif_date(nullptr), 0);
}

TEST_F(JpegParse_, MpfPairEndsAfterTheSecondImage) {
    ImageSamples &s = ImageSamples::get();
    const Bytes a = ImageSamples::bytes(s.jpeg());
    const Bytes b = ImageSamples::bytes(s.convert("second.jpg", s.source(320, 256, 2), {}));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Bytes pair = sktest::mpf_pair(a, b);
    const Walk w = parse(cat({pair, Bytes(2000, 0x5A)}));
    ASSERT_EQ(w.result, 0) << error_of(w);
    EXPECT_EQ(w.p->img.end, int64_t(pair.size()));
    // For a listed pair the fence covers both images whole, unlike the single image above, where
    // it stops at the start of the scan data.
    EXPECT_EQ(w.p->img.fence, int64_t(pair.size()));
    EXPECT_EQ(w.p->img.mpf_count, 2);
    EXPECT_TRUE(w.p->img.flags & JPEG_END_FOUND);
    EXPECT_EQ(w.p->img.width, 320u);

    // Joined without the list, the first image ends at its own EOI.
    const Walk plain = parse(cat({a, b}));
    EXPECT_EQ(plain.p->img.end, int64_t(a.size()));

    // A second image said to reach past the limit is not in the list.
    const Bytes beyond = sktest::mpf_pair(a, b, 1 << 20);
    // The second image claims to reach about 1 MiB, while the limit lies only 1000 bytes past the
    // real pair. The walk still succeeds, with the first image alone.
    const Walk cut = parse(cat({beyond, Bytes(2000, 0x5A)}), int64_t(beyond.size()) + 1000);
    ASSERT_EQ(cut.result, 0) << error_of(cut);
    EXPECT_EQ(cut.p->img.mpf_count, 1);
    // Subtracting b from the pair leaves the first image together with the list inserted into it,
    // so the end is not simply a.size().
    EXPECT_EQ(cut.p->img.end, int64_t(beyond.size() - b.size()));
}
