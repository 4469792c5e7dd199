// The content checks in a Deep Scan over KT media: each format's sample
// placed whole, cut short, and split in two pieces around random bytes,
// zeros or the start of another sample of the format. Only the whole sample
// may come back marked good; a split one is damaged, at or after the end
// of its first piece.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/checks/span_checks.h"
#include "tests/support/audio_samples.h"
#include "tests/support/bytes.h"
#include "tests/support/image_samples.h"
#include "tests/support/log_capture.h"
#include "tests/support/mail_doc_samples.h"

#include <iostream>
#include <regex>
#include <sstream>

namespace {

using sktest::AudioSamples;
using sktest::Bytes;
using sktest::CbrPass;
using sktest::CbrRecovered;
using sktest::ImageSamples;
using sktest::MediaSample;

enum class Mark { good, none, damaged, not_good };

const char *mark_text(Mark m) {
    switch (m) {
    case Mark::good:
        return "good";
    case Mark::none:
        return "none";
    case Mark::damaged:
        return "damaged";
    default:
        return "not good";
    }
}

struct Format {
    const char *name;  // also the module's code in the log
    const char *extension;
    std::filesystem::path sample, other;
    int64_t split;     // length of the first piece
    Mark split_mark = Mark::damaged;
    Mark whole_mark = Mark::good;
    int64_t unit = 512;  // a damaged file is told at the start of the unit the break is in
};

struct Row {
    const char *kind;  // whole, cut, random, zeros, other
    Mark want;
};

class ContentChecks : public sktest::ModuleMediaTest {
  protected:
    // A database of rows made by sqlite3.
    std::filesystem::path database(const std::string &name, int rows) {
        std::filesystem::create_directories(path("db"));
        sktest::MailDocSamples tools(path("db"));
        const std::string sql =
            "PRAGMA page_size=1024; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); "
            "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(rows) + ") INSERT INTO t SELECT x, 'row ' || x || ' of " + name +
            "' FROM c;";
        const Bytes b = tools.sqlite(name + ".sqlite", sql);
        const std::filesystem::path out = path(name + ".sqlite");
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return b.empty() ? std::filesystem::path() : out;
    }
    // A page that begins as today's pages do.
    std::filesystem::path page(const std::string &name, int paragraphs) {
        std::string text = "<!DOCTYPE html>\n<html><head><title>" + name + "</title></head><body>\n";
        for (int i = 0; i < paragraphs; ++i)
            text += "<p>Paragraph " + std::to_string(i) + " of " + name + ".</p>\n";
        text += "</body></html>\n";
        const std::filesystem::path out = path(name + ".html");
        std::ofstream(out, std::ios::binary) << text;
        return out;
    }

    void SetUp() override {
        ModuleMediaTest::SetUp();
        // The first piece of a split recording is shorter than the default
        // least duration: keep it, to see its mark.
        ASSERT_EQ(fm_property_set_int_by_path("File Modules/Audio/MP3", "min_duration", 0), 0);
        fm_reread_prefs_all_modules();
    }
};

// Where the log says the file at start was found damaged, or -1.
int64_t damaged_at(const std::string &log, const char *code, int64_t start) {
    char head[96];
    std::snprintf(head, sizeof head, "Content check: %s @ %llx damaged at ", code,
                  (unsigned long long)start);
    const size_t at = log.find(head);
    if (at == std::string::npos) return -1;
    return std::strtoll(log.c_str() + at + std::strlen(head), nullptr, 16);
}

TEST_F(ContentChecks, OnlyWholeSamplesAreMarkedGood) {
    ImageSamples &img = ImageSamples::get();
    AudioSamples &aud = AudioSamples::get();
    const std::filesystem::path other_jpeg =
        img.convert("other.jpg", img.source(320, 256, 7), {"-quality", "90"});
    const std::vector<Format> formats = {
        {"jpeg", "jpg", img.jpeg(), other_jpeg, 4096},
        {"jpeg", "jpg", img.jpeg_progressive(), other_jpeg, 4096},
        {"jpeg", "jpg", img.jpeg_restart(), other_jpeg, 4096},
        {"jpeg", "jpg", img.jpeg_exif_thumbnail(), other_jpeg, 8192},
        {"png ", "png", img.png(), img.convert("other.png", img.source(300, 260, 7), {}), 0},
        {"gif ", "gif", img.gif89(), img.convert("other.gif", img.source(300, 260, 7), {}), 0},
        // The frame chain breaks in the gap: the walk finds no end.
        {"mp3 ", "mp3", aud.lame("checks.mp3", {"--id3v1-only", "--tt", "Checked"}),
         aud.lame("other.mp3", {"-b", "64"}), 0, Mark::none},
        {"wav ", "wav", aud.tone(12), aud.tone(6, 22050), 0},
        // A quiet channel beside a loud one: the noise shows in the quiet one.
        {"wav ", "wav", aud.stereo_one_loud(12), aud.tone(6, 22050), 0},
        // A database has no end mark of its own; its header's page count
        // gives its size, and its b-trees tell the gap inside it.
        {"sqlt", "sqlite", database("checks", 3000), database("other", 1000), 0, Mark::damaged,
         Mark::none, 1024},
        {"text", "html", page("checks", 400), page("other", 100), 0, Mark::damaged},
    };
    // The cut sample goes last: a header that claims the whole length
    // reaches over what follows it. "good" and "damaged" stand for the
    // format's whole and split marks.
    const std::vector<Row> rows = {
        {"whole", Mark::good},    {"random", Mark::damaged}, {"zeros", Mark::damaged},
        {"other", Mark::damaged}, {"cut", Mark::not_good},
    };
    int index = 0;
    std::string table;
    for (const Format &f : formats) {
        ASSERT_FALSE(f.sample.empty()) << f.name;
        ASSERT_FALSE(f.other.empty()) << f.name;
        const Bytes bytes = ImageSamples::bytes(f.sample);
        const int64_t size = int64_t(bytes.size());
        const int64_t split = f.split > 0 ? f.split : size / 2 / 512 * 512;
        ASSERT_LT(split, size);
        const std::string tag = std::string(f.extension) + std::to_string(index++);
        const Bytes cut(bytes.begin(), bytes.begin() + long(split + 1000));
        const std::filesystem::path cut_file = path(tag + "-cut." + f.extension);
        std::ofstream(cut_file, std::ios::binary)
            .write(reinterpret_cast<const char *>(cut.data()), std::streamsize(cut.size()));
        const std::string other_name = tag + "-other-sample." + f.extension;
        std::vector<MediaSample> samples;
        auto pieces = [&](const std::string &fill) {
            return "[{\"length\": " + std::to_string(split) + ", \"gap\": " +
                   std::to_string(sktest::kSplitGap) + ", \"gap_fill\": " + fill + "}, {}]";
        };
        samples.push_back({other_name, f.other});
        for (const Row &row : rows) {
            MediaSample s{tag + "-" + row.kind + "." + f.extension, f.sample};
            if (std::string(row.kind) == "cut") s.file = cut_file;
            if (std::string(row.kind) == "random") s.pieces = pieces("\"random\"");
            if (std::string(row.kind) == "zeros") s.pieces = pieces("\"zeros\"");
            if (std::string(row.kind) == "other")
                s.pieces = pieces("{\"sample\": \"" + other_name + "\"}");
            samples.push_back(s);
        }
        const std::string image = medium(tag, samples, "zeros", 512, 16 << 20);
        ASSERT_FALSE(image.empty());
        sktest::LogCapture log;
        CbrPass pass(root_, image);
        ASSERT_TRUE(pass.ok());
        pass.media()->io_block_size = 512;
        ASSERT_EQ(pass.run(), 0);
        const std::vector<CbrRecovered> files = pass.extract_all(path(tag + ".out"));
        const std::string text = log.text();
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row &row = rows[i];
            const int64_t start = offsets_[i + 1];
            const CbrRecovered *got = nullptr;
            for (const CbrRecovered &r : files)
                if (r.start == start) got = &r;
            const Mark mark = !got            ? Mark::none
                              : got->bad       ? Mark::damaged
                              : got->end_found ? Mark::good
                                               : Mark::none;
            const int64_t at = damaged_at(text, f.name, start);
            char line[160];
            std::snprintf(line, sizeof line, "%-24s %-8s %-8s %s\n", samples[i + 1].name.c_str(),
                          mark_text(row.want == Mark::damaged ? f.split_mark
                          : row.want == Mark::good  ? f.whole_mark
                                                    : row.want),
                          got ? mark_text(mark) : "dropped",
                          at >= 0 ? std::to_string(at - start).c_str() : "");
            table += line;
            const std::string what = samples[i + 1].name + " in " + f.sample.filename().string();
            const Mark want = row.want == Mark::damaged ? f.split_mark
                              : row.want == Mark::good  ? f.whole_mark
                                                        : row.want;
            if (want == Mark::not_good)
                EXPECT_NE(mark, Mark::good) << what;
            else
                EXPECT_EQ(mark, want) << what;
            if (mark == Mark::damaged) {
                // A walk that failed ends the file where it broke; a check
                // says where. Not before the first piece's end (the sector
                // it ends in, for the sector-wise audio test, or the page of
                // a database; the bytes the JPEG decoder holds ahead of the
                // bit it is at).
                const int64_t where = at >= 0 ? at : got->start + got->size;
                EXPECT_GE(where, start + split / f.unit * f.unit - 32) << what;
                EXPECT_LE(where, got->start + got->size) << what;
            }
        }
    }
    std::cout << "sample                   expected got      damaged at (from the start)\n"
              << table;
}

// The checks themselves on a whole sample in memory, and on every prefix
// cut at a sector: never good before the end. (An MP3 cut between frames
// is a sound stream: its walk finds no end without the closing tag.)
TEST_F(ContentChecks, PrefixesOfASampleAreNeverGood) {
    ImageSamples &img = ImageSamples::get();
    const std::vector<std::pair<std::filesystem::path, span_check_fn>> cases = {
        {img.jpeg(), jpeg_check},  {img.jpeg_progressive(), jpeg_check},
        {img.png(), png_check},    {img.gif89(), gif_check},
    };
    for (const auto &[file, check] : cases) {
        const Bytes b = ImageSamples::bytes(file);
        ASSERT_FALSE(b.empty()) << file;
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        const int64_t end = int64_t(b.size());
        EXPECT_EQ(check(&r, 0, end, end).verdict, SPAN_CHECK_GOOD) << file;
        for (int64_t cut = 512; cut < end; cut += 512) {
            const FmReader part = fmr_memory(b.data(), size_t(cut), 512);
            EXPECT_NE(check(&part, 0, cut, cut).verdict, SPAN_CHECK_GOOD) << file << " at " << cut;
        }
        // A limit below the end leaves the file unchecked, never good.
        EXPECT_EQ(check(&r, 0, end, end / 2).verdict, SPAN_CHECK_UNCHECKED) << file;
    }
}

}  // namespace

namespace {

// With the default keep_bad_files 0 a file found damaged is left out of
// the results, and the log says how many were.
TEST_F(ContentChecks, DroppedDamagedFilesAreCounted) {
    ImageSamples &img = ImageSamples::get();
    const std::string pieces = "[{\"length\": 4096, \"gap\": " +
                               std::to_string(sktest::kSplitGap) +
                               ", \"gap_fill\": \"random\"}, {}]";
    const std::vector<MediaSample> samples = {
        {"whole.jpg", img.jpeg()},
        {"split.jpg", img.jpeg(), "", "", pieces},
        {"split.png", img.png(), "", "", "[{\"length\": 2048, \"gap\": 8192}, {}]"},
    };
    const std::string image = medium("dropped", samples, "random", 512, 4 << 20);
    ASSERT_FALSE(image.empty());
    sktest::LogCapture log;
    CbrPass pass(root_, image);
    ASSERT_TRUE(pass.ok());
    pass.media()->io_block_size = 512;
    ASSERT_EQ(pass.scan_blocks(), 0);
    ASSERT_EQ(pass.post(0), 0);
    const auto files = pass.extract_all(path("dropped.out"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].start, offsets_[0]);
    EXPECT_TRUE(files[0].end_found);
    EXPECT_EQ(pass.fs()->n_bad_omitted, 2);
    EXPECT_TRUE(log.has("2 files found damaged were left out (keep_bad_files is off)")) << log.text();
}

}  // namespace

namespace {

// An image too large to decode within the check's memory (its frame header
// patched to 60000 x 60000) is left unchecked, never called damaged.
TEST(JpegCheck, ImagesTooLargeToDecodeAreUnchecked) {
    Bytes b = ImageSamples::bytes(ImageSamples::get().jpeg());
    ASSERT_FALSE(b.empty());
    size_t sof = 0;
    for (size_t i = 2; i + 9 < b.size() && !sof; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) sof = i;
    ASSERT_NE(sof, 0u);
    for (size_t at : {sof + 5, sof + 7}) {
        b[at] = 60000 >> 8;
        b[at + 1] = 60000 & 0xFF;
    }
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    const SpanCheck c = jpeg_check(&r, 0, int64_t(b.size()), int64_t(b.size()));
    EXPECT_EQ(c.verdict, SPAN_CHECK_UNCHECKED) << c.why;
    EXPECT_STREQ(c.why, "not decodable here");
}

}  // namespace

namespace {

// A multi-picture file is checked image by image: whole it is good, with a
// byte of its second image's scan data changed it is damaged there, and
// with other bytes after its last image its end is not confirmed.
TEST(JpegCheck, MultiPictureFilesAreCheckedImageByImage) {
    ImageSamples &img = ImageSamples::get();
    const Bytes a = ImageSamples::bytes(img.jpeg());
    const Bytes b = ImageSamples::bytes(img.jpeg_progressive());
    ASSERT_FALSE(a.empty() || b.empty());
    const Bytes pair = sktest::mpf_pair(a, b);
    const auto check = [](const Bytes &bytes) {
        const FmReader r = fmr_memory(bytes.data(), bytes.size(), 512);
        return jpeg_check(&r, 0, int64_t(bytes.size()), int64_t(bytes.size()));
    };
    EXPECT_EQ(check(pair).verdict, SPAN_CHECK_GOOD) << check(pair).why;
    Bytes broken = pair;
    const size_t second = pair.size() - b.size();
    for (size_t i = second + b.size() / 2; i < second + b.size() / 2 + 64; ++i) broken[i] ^= 0x5A;
    const SpanCheck c = check(broken);
    EXPECT_EQ(c.verdict, SPAN_CHECK_DAMAGED);
    EXPECT_GE(c.at, int64_t(second + b.size() / 2) - 32);
    Bytes more = pair;
    more.insert(more.end(), 3000, 0x37);
    EXPECT_EQ(check(more).verdict, SPAN_CHECK_UNCHECKED);
}

}  // namespace

namespace {

// A GIF's walk reads the file in pieces that end on the medium's blocks:
// wherever a piece ends (inside a colour table, an extension, an image's
// data), a valid file is good.
TEST(GifCheck, AValidFileIsGoodWhereverAReadEnds) {
    const Bytes gif = ImageSamples::bytes(ImageSamples::get().gif_animated());
    ASSERT_FALSE(gif.empty());
    constexpr int64_t kBlock = 65536;
    const int64_t size = int64_t(gif.size());
    Bytes medium(size_t(kBlock + size), 0);
    int failures = 0;
    // The file placed so that the first piece ends `first` bytes into it.
    for (int64_t first = 1; first < size && failures < 5; ++first) {
        const int64_t start = kBlock - first;
        std::fill(medium.begin(), medium.end(), 0);
        std::copy(gif.begin(), gif.end(), medium.begin() + start);
        const FmReader r = fmr_memory(medium.data(), size_t(start + size), int32_t(kBlock));
        const SpanCheck c = gif_check(&r, start, start + size, start + size);
        if (c.verdict != SPAN_CHECK_GOOD) {
            ++failures;
            ADD_FAILURE() << "a read ending " << first << " bytes in: " << c.why;
        }
    }
}

}  // namespace

namespace {

// Databases of several shapes made by sqlite3 are good whole; with any one
// page zeroed, the check calls the file damaged at that page exactly when
// sqlite3's own integrity check finds its structure broken (a page no tree
// names, such as a free page, does not matter to either). What only a
// comparison of rows with their index shows (an overflow page's bytes), and
// pointer-map pages of an auto-vacuum file, are not judged.
TEST(SqliteCheck, APageOutOfPlaceIsDamagedWhereSqliteFindsIt) {
    sktest::TempDir dir("sk-sqlite-check");
    sktest::MailDocSamples tools(dir.path());
    const std::string rows =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) ";
    const struct {
        const char *name;
        std::string sql;
        bool pointer_maps;
    } cases[] = {
        {"rows", "PRAGMA page_size=1024; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); " + rows +
                     "INSERT INTO t SELECT x, 'row ' || x FROM c;",
         false},
        // Long keys in an index spill into overflow pages; deleted rows
        // leave free pages.
        {"index", "PRAGMA page_size=512; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); "
                  "CREATE INDEX tv ON t(v); "
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 80) "
                  "INSERT INTO t SELECT x, printf('%0300d', x) FROM c; "
                      "DELETE FROM t WHERE k % 5 = 0;",
         false},
        {"blobs", "PRAGMA page_size=1024; CREATE TABLE b(k INTEGER PRIMARY KEY, v BLOB); "
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 12) "
                  "INSERT INTO b SELECT x, randomblob(5000) FROM c;",
         false},
        {"tables", "PRAGMA page_size=512; " + [] {
             std::string s;
             for (int i = 0; i < 40; ++i)
                 s += "CREATE TABLE table_with_a_long_name_" + std::to_string(i) +
                      "(a INTEGER, b TEXT, c BLOB); INSERT INTO table_with_a_long_name_" +
                      std::to_string(i) + " VALUES (1, 'x', NULL); ";
             return s;
         }(),
         false},
        {"without rowid", "PRAGMA page_size=1024; CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT "
                          "ROWID; " + rows + "INSERT INTO w SELECT printf('key%05d', x), x FROM c;",
         false},
        {"auto vacuum", "PRAGMA auto_vacuum=FULL; PRAGMA page_size=1024; CREATE TABLE t(k INTEGER "
                        "PRIMARY KEY, v TEXT); " + rows +
                            "INSERT INTO t SELECT x, printf('%0100d', x) FROM c; "
                            "DELETE FROM t WHERE k % 3 = 0;",
         true},
    };
    for (const auto &c : cases) {
        const Bytes db = tools.sqlite(std::string(c.name) + ".sqlite", c.sql);
        ASSERT_GT(db.size(), 2048u) << c.name;
        const int64_t page = int64_t(db[16] << 8 | db[17]);
        const int64_t size = int64_t(db.size());
        const FmReader whole = fmr_memory(db.data(), db.size(), 512);
        const SpanCheck good = sqlite_check(&whole, 0, size, size);
        EXPECT_EQ(good.verdict, SPAN_CHECK_GOOD) << c.name << ": " << good.why;
        int found = 0, broken = 0;
        for (int64_t at = page; at < size; at += page) {
            Bytes hurt = db;
            std::fill(hurt.begin() + at, hurt.begin() + at + page, 0);
            const std::filesystem::path file = dir.path() / "hurt.sqlite";
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(hurt.data()), std::streamsize(hurt.size()));
            const std::string said = sktest::MailDocSamples::integrity(file);
            const bool sqlite_ok = said == "ok";
            // Lines about rows and their index only: the content, not the pages.
            bool structure = false;
            std::istringstream lines(said);
            for (std::string line; !sqlite_ok && std::getline(lines, line);)
                structure |= !(line.rfind("row ", 0) == 0 &&
                               line.find(" missing from index ") != std::string::npos) &&
                             line.rfind("wrong # of entries in index ", 0) != 0 &&
                             line.rfind("non-unique entry in index ", 0) != 0;
            const FmReader r = fmr_memory(hurt.data(), hurt.size(), 512);
            const SpanCheck got = sqlite_check(&r, 0, size, size);
            const std::string what = std::string(c.name) + ", page at " + std::to_string(at);
            broken += structure;
            if (got.verdict == SPAN_CHECK_DAMAGED) {
                ++found;
                EXPECT_FALSE(sqlite_ok) << what << ": " << got.why;
                EXPECT_EQ(got.at, at) << what << ": " << got.why;
            } else {
                EXPECT_EQ(got.verdict, SPAN_CHECK_GOOD) << what;
                if (!c.pointer_maps) {
                    EXPECT_FALSE(structure) << what << ": " << said;
                }
            }
        }
        EXPECT_GT(found, 0) << c.name;
        std::cout << c.name << ": " << found << " pages found damaged, " << broken
                  << " of them broken in structure for sqlite3\n";
    }
}

}  // namespace

namespace {

// A WAV whose middle a JPEG and then a ZIP were written over: the WAV is
// damaged where its audio breaks, and the two files past the break are
// found and recovered whole on their own; with the default keep_bad_files 0
// the WAV itself is left out.
TEST_F(ContentChecks, FilesWrittenOverADamagedFileAreRecoveredOnTheirOwn) {
    const Bytes wav = ImageSamples::bytes(AudioSamples::get().tone(12));
    const Bytes jpeg = ImageSamples::bytes(ImageSamples::get().jpeg());
    {
        std::ofstream text(path("inner.txt"));
        for (int i = 0; i < 2000; ++i) text << "line " << i << " of the archived text\n";
    }
    const std::string zip = path("inner.zip");
    ASSERT_EQ(sktest::run_program({"zip", "-q", "-j", zip, path("inner.txt")}).status, 0);
    const Bytes archive = ImageSamples::bytes(zip);
    ASSERT_FALSE(wav.empty() || jpeg.empty() || archive.empty());
    constexpr int64_t kWavAt = 8192;
    const int64_t jpeg_at = kWavAt + int64_t(wav.size()) / 2 / 512 * 512;
    const int64_t zip_at = (jpeg_at + int64_t(jpeg.size()) + 511) / 512 * 512;
    ASSERT_LT(zip_at + int64_t(archive.size()), kWavAt + int64_t(wav.size()));
    Bytes image(size_t(2 << 20), 0);
    std::copy(wav.begin(), wav.end(), image.begin() + kWavAt);
    std::copy(jpeg.begin(), jpeg.end(), image.begin() + jpeg_at);
    std::copy(archive.begin(), archive.end(), image.begin() + zip_at);
    const std::string file = path("overwritten.img");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));

    sktest::LogCapture log;
    CbrPass pass(root_, file);
    ASSERT_TRUE(pass.ok());
    pass.media()->io_block_size = 512;
    ASSERT_EQ(pass.scan_blocks(), 0);
    ASSERT_EQ(pass.post(0), 0);
    const std::vector<CbrRecovered> files = pass.extract_all(path("overwritten.out"));
    auto sha = [](const Bytes &b) {
        return sktest::sha256_hex(std::string(b.begin(), b.end()));
    };
    const CbrRecovered *got_jpeg = nullptr, *got_zip = nullptr;
    for (const CbrRecovered &r : files) {
        EXPECT_NE(r.start, kWavAt) << r.path;
        if (r.start == jpeg_at) got_jpeg = &r;
        if (r.start == zip_at) got_zip = &r;
    }
    ASSERT_NE(got_jpeg, nullptr) << log.text();
    ASSERT_NE(got_zip, nullptr) << log.text();
    EXPECT_EQ(got_jpeg->sha256, sha(jpeg));
    EXPECT_FALSE(got_jpeg->bad);
    EXPECT_EQ(got_zip->sha256, sha(archive));
    EXPECT_FALSE(got_zip->bad);
    const int64_t at = damaged_at(log.text(), "wav ", kWavAt);
    EXPECT_GE(at, jpeg_at);
    EXPECT_LE(at, jpeg_at + 512);
}

}  // namespace
