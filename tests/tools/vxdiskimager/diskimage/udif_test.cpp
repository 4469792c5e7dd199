// The UDIF reader against images from the test-only writer, with dmg2img as
// the independent decoder.
#include "tests/tools/vxdiskimager/diskimage/image_files.h"
#include "tools/vxdiskimager/diskimage/disk_image_udif.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace sktest;
using VX::DiskImageUDIF;

// Checks the UDIF reader from three sides, each fixture building on the one before. The first runs
// a Python script that turns a chunk plan and source bytes into an image, and compares what is
// read with the source and, where it is installed, with the output of dmg2img. The second patches
// trailer fields in one good image from that script. The third assembles chunk tables, property
// list and trailer in memory to reach overlaps, broken tables and odd lists. Some faults must stop
// the image from opening, others only fail the sectors they touch, and the tests keep the two
// apart.
const std::string kWriter = std::string(SKARVEL_FIXTURES_DIR) + "/udif/make_udif.py";

// A source whose zero and ignored chunks hold zeros; the plan's chunk list.
struct Plan {
    // Passed to the script as it stands: a list of tables, each a list of chunk kinds with their
    // sector counts.
    const char *json;
    // The same chunks flattened for source_for. Nothing parses the JSON here, so the two must be
    // kept in step by hand.
    std::vector<std::pair<std::string, uint64_t>> chunks;  // in order
};

// Two tables with every kind the reader decodes.
const Plan kAllKinds = {
    R"([[["zero",8],["raw",8],["ignored",4],["zlib",64]],[["bzip2",32],["zlib",16],["zero",4]]])",
    {{"zero", 8},
     {"raw", 8},
     {"ignored", 4},
     {"zlib", 64},
     {"bzip2", 32},
     {"zlib", 16},
     {"zero", 4}}};

Bytes source_for(const Plan &plan) {
    Bytes src;
    uint32_t seed = 1;
    for (const auto &[kind, n] : plan.chunks) {
        // The seed moves on only when a data chunk is made, so each of them gets its own pattern
        // and swapped chunks would show.
        Bytes part =
            kind == "zero" || kind == "ignored" ? Bytes(n * 512, 0) : pattern_sectors(n, seed++);
        src.insert(src.end(), part.begin(), part.end());
    }
    return src;
}

class Udif : public ::testing::Test {
  protected:
    TempDir dir{"udif"};
    std::string path(const char *name) { return (dir.path() / name).string(); }

    // Writes the image; the path, or "" when the writer failed.
    std::string make(const Plan &plan, const Bytes &src, const std::string &name,
                     std::vector<std::string> extra = {}) {
        const std::string in = path("src.raw"), out = path(name.c_str());
        write_bytes(in, src);
        // The order is source, output, plan and then options; only the plan's JSON is used here,
        // not its chunk list.
        std::vector<std::string> argv{"python3", kWriter, in, out, plan.json};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Callers test for the empty string before they open the path, so a failed script shows up
        // as such and not as a reader fault.
        return run(argv) == 0 ? out : "";
    }
    std::string make(const Plan &plan, const std::string &name) {
        return make(plan, source_for(plan), name);
    }
};

TEST_F(Udif, DecodesToTheSourceAndToWhatDmg2imgWrites) {
    const Bytes src = source_for(kAllKinds);
    // Both ways of giving chunk offsets must decode to the same bytes.
    for (bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "offsets from each table's data offset"
                              : "offsets from the file's start");
        const std::string img =
            make(kAllKinds, src, relative ? "rel.dmg" : "abs.dmg",
                 relative ? std::vector<std::string>{"--relative"} : std::vector<std::string>{});
        ASSERT_FALSE(img.empty());
        auto file = open_file(img);
        auto image = VX::DiskImage::open(file);
        ASSERT_TRUE(image);
        ASSERT_TRUE(std::dynamic_pointer_cast<DiskImageUDIF>(image));
        EXPECT_EQ(image->sectorSize(), 512u);
        // The plan adds up to 136 sectors, 84 in the first table and 52 in the second.
        EXPECT_EQ(image->sectorCount(), src.size() / 512);
        EXPECT_FALSE(image->verifyChecksum());
        EXPECT_EQ(std::dynamic_pointer_cast<DiskImageUDIF>(image)->tables().size(), 2u);
        Bytes got;
        ASSERT_TRUE(read_image(image, got));
        EXPECT_TRUE(got == src);
        // A machine without dmg2img skips this comparison and still passes on the source bytes
        // alone.
        if (!relative && have_tool("dmg2img")) {
            ASSERT_EQ(run({"dmg2img", "-s", img, path("dmg2img.raw")}), 0);
            EXPECT_TRUE(read_bytes(path("dmg2img.raw")) == got);
        }
    }
}

TEST_F(Udif, ImageSizeCountsXmlAndTrailer) {
    const std::string img = make(kAllKinds, "a.dmg");
    auto image = VX::DiskImage::open(open_file(img));
    ASSERT_TRUE(image);
    // The writer puts the property list right before the trailer.
    EXPECT_EQ(image->imageSize(), std::filesystem::file_size(img));
}

TEST_F(Udif, DecodesEachChunkOnceInASequentialRead) {
    const std::string img = make(kAllKinds, "a.dmg");
    auto file = open_file(img);
    auto image = VX::DiskImage::open(file);
    ASSERT_TRUE(image);
    // Reading the trailer and the property list at opening has already moved the counter, so the
    // count starts from here.
    const uint64_t atOpening = file->bytesRead;
    Bytes got;
    ASSERT_TRUE(read_image(image, got));
    // The stored bytes are everything before the property list (whose
    // offset the trailer holds); each is read exactly once.
    const Bytes whole = read_bytes(img);
    // Gathers the 8-byte big-endian value at 0xD8 of the trailer. The data starts at byte 0, so
    // the list's offset is also the number of stored bytes.
    uint64_t dataEnd = 0;
    for (int i = 0; i < 8; ++i)
        dataEnd = dataEnd << 8 | whole[whole.size() - 512 + 0xD8 + size_t(i)];
    // A larger number would mean that a chunk was fetched again for a later sector. Zero and
    // ignored chunks add nothing to either side.
    EXPECT_EQ(file->bytesRead - atOpening, dataEnd);
}

TEST_F(Udif, SectorsAcrossChunksAndTheRememberedChunk) {
    const Bytes src = source_for(kAllKinds);
    const std::string img = make(kAllKinds, src, "a.dmg");
    auto file = open_file(img);
    auto image = VX::DiskImage::open(file);
    ASSERT_TRUE(image);
    bool ok;
    // A zlib sector, then a zero-fill one, then the zlib chunk again: the
    // zero chunk leaves the remembered chunk alone, so no read happens.
    Bytes s30 = sector_of(image, 30, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(s30.begin(), s30.end(), src.begin() + 30 * 512));
    const uint64_t reads = file->bytesRead;
    Bytes s2 = sector_of(image, 2, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s2, Bytes(512, 0));
    Bytes s31 = sector_of(image, 31, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(s31.begin(), s31.end(), src.begin() + 31 * 512));
    EXPECT_EQ(file->bytesRead, reads);
    // Past the end, a null buffer and a length other than 512 fail.
    Bytes b(512);
    // The sector count is itself the first number out of range.
    EXPECT_FALSE(image->readSector(image->sectorCount(), b.data(), 512));
    EXPECT_FALSE(image->readSector(0, nullptr, 512));
    EXPECT_FALSE(image->readSector(0, b.data(), 1024));
}

TEST_F(Udif, RefusesAdcAndUnknownTypesWithTheirLines) {
    struct Case {
        const char *json;
        uint64_t sectors;
        const char *line;
    } cases[] = {
        {R"([[["zlib",4],["adc",4]]])", 8, "[2] UDIF: ADC compression images not supported\n"},
        {R"([[["zlib",4],["type:0x80000007",4]]])", 8, "[2] UDIF: Unknown type 0x80000007\n"},
        {R"([[["type:0x00000003",4]]])", 4, "[2] UDIF: Unknown type 0x00000003\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // The source is passed in directly below, so the chunk list here has no effect on the
        // image.
        const Plan plan{c.json, {{"raw", 8}}};
        const std::string img = make(plan, pattern_sectors(c.sectors), "x.dmg");
        ASSERT_FALSE(img.empty());
        // Capturing starts once the script has finished, so the text holds only what opening
        // prints.
        testing::internal::CaptureStdout();
        auto image = VX::DiskImage::open(open_file(img));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(image);
        // Looks for the line inside the output, so other lines around it are allowed.
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST_F(Udif, ChunksThatDoNotDecodeToTheirSectorsFailTheRead) {
    // The chunk under test covers sectors 4 to 11; sectors 0 to 3 are fine.
    const char *plans[] = {
        R"([[["raw",4],["zlib-cut",8]]])",
        R"([[["raw",4],["zlib-short",8]]])",
        R"([[["raw",4],["raw-short",8]]])",
        R"([[["raw",4],["comment",8]]])",
    };
    for (const char *json : plans) {
        SCOPED_TRACE(json);
        const Plan plan{json, {{"raw", 12}}};
        const std::string img = make(plan, pattern_sectors(12), "x.dmg");
        ASSERT_FALSE(img.empty());
        auto image = VX::DiskImage::open(open_file(img));
        // These images open: a chunk's bad contents come to light only when one of its sectors is
        // read.
        ASSERT_TRUE(image);
        bool ok;
        // Sector 3 is the last of the good chunk, which shows that the fault stays within its own
        // chunk.
        sector_of(image, 3, ok);
        EXPECT_TRUE(ok);
        // The first sector of the chunk would be there even in a short one.
        sector_of(image, 4, ok);
        EXPECT_FALSE(ok);
        sector_of(image, 11, ok);
        EXPECT_FALSE(ok);
        // Reading the whole image must report failure and not pass off the four good sectors as a
        // short image.
        Bytes all;
        EXPECT_FALSE(read_image(image, all));
    }
}

// Trailer and table fields patched in a good image.
class UdifPatched : public Udif {
  protected:
    Bytes good;
    // Runs before every test of this fixture and of the one derived from it, so both need the
    // Python script to work. A fatal failure here keeps the test body from running.
    void SetUp() override {
        const std::string img =
            make({R"([[["zlib",8]],[["raw",8]]])", {{"raw", 16}}}, pattern_sectors(16), "g.dmg");
        ASSERT_FALSE(img.empty());
        good = read_bytes(img);
    }
    bool opens(const Bytes &b) {
        write_bytes(path("p.dmg"), b);
        return VX::DiskImage::open(open_file(path("p.dmg"))) != nullptr;
    }
    // Takes 64-bit values for the wide trailer and table fields. It is static because the table
    // and image builders below are static too.
    static void putBe(Bytes &b, size_t at, uint64_t v, int size) {
        for (int i = 0; i < size; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (size - 1 - i)));
    }
};

TEST_F(UdifPatched, TrailerEdges) {
    ASSERT_TRUE(opens(good));
    // The trailer is the last 512 bytes, and the offsets in the cases count from its start.
    const size_t k = good.size() - 512;
    struct Case {
        const char *what;
        size_t at;
        uint64_t value;
        int size;
    } cases[] = {
        {"signature", 0, 0x6B6F6C7A, 4},  // "kolz"
        {"version 3", 4, 3, 4},
        {"header size 0x1FC", 8, 0x1FC, 4},
        {"XML offset 0", 0xD8, 0, 8},
        {"XML length 0", 0xE0, 0, 8},
        {"sector count 0", 0x1EC, 0, 8},
        {"XML past the file", 0xE0, 1ull << 20, 8},
        {"XML length over the cap", 0xE0, DiskImageUDIF::kMaxXmlLength + 1, 8},
        {"XML offset near 2^64", 0xD8, ~0ull - 10, 8},
        {"sector count whose bytes overflow", 0x1EC, 1ull << 55, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from the good bytes each time leaves one wrong field per case. Two of them aim
        // at wrapped sums: 2^55 sectors of 512 bytes are exactly 2^64, and an offset 10 below the
        // 64-bit limit wraps once the list's length is added.
        Bytes b = good;
        putBe(b, k + c.at, c.value, c.size);
        EXPECT_FALSE(opens(b));
    }
    // Shorter than a trailer, and a trailer not at the very end.
    EXPECT_FALSE(opens(Bytes(good.end() - 511, good.end())));
    Bytes longer = good;
    // One extra byte moves the signature away from 512 bytes before the end, where the reader
    // expects it.
    longer.push_back(0);
    EXPECT_FALSE(opens(longer));
}

// The tables in plists of our own making around good chunk bytes.
class UdifTables : public UdifPatched {
  protected:
    // A mish table over sectors [first, first + count) with the entries given.
    struct Entry {
        uint32_t type;
        // First and count are in sectors, with first counted from the start of the table; offset
        // and length are in bytes of the file.
        uint64_t first, count, offset, length;
    };
    static Bytes mish(uint64_t first, uint64_t count, const std::vector<Entry> &entries) {
        // A 204-byte header and 40 bytes for each entry, so a table with one entry has 244. Fields
        // not set below stay zero.
        Bytes t(204 + 40 * entries.size(), 0);
        memcpy(t.data(), "mish", 4);
        putBe(t, 4, 1, 4);
        putBe(t, 8, first, 8);
        putBe(t, 16, count, 8);
        // The entry count is the last field of the header, right before the entries.
        putBe(t, 200, entries.size(), 4);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t e = 204 + 40 * i;
            putBe(t, e, entries[i].type, 4);
            putBe(t, e + 8, entries[i].first, 8);
            putBe(t, e + 16, entries[i].count, 8);
            putBe(t, e + 24, entries[i].offset, 8);
            putBe(t, e + 32, entries[i].length, 8);
        }
        return t;
    }
    static std::string b64(const Bytes &b) {
        static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string s;
        for (size_t i = 0; i < b.size(); i += 3) {
            // Packs three bytes into 24 bits, with zeros for those past the end: "mis" is 0x6D6973
            // and comes out as "bWlz".
            uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                         (i + 2 < b.size() ? b[i + 2] : 0);
            s += a[v >> 18 & 63];
            s += a[v >> 12 & 63];
            // One leftover byte ends in two padding signs and two leftover bytes in one. A table
            // of 244 bytes is 81 groups of three and one byte over, so it ends in two.
            s += i + 1 < b.size() ? a[v >> 6 & 63] : '=';
            s += i + 2 < b.size() ? a[v & 63] : '=';
        }
        return s;
    }
    // An image of data bytes, then a plist of the tables, then the trailer.
    static Bytes build(const Bytes &data, const std::vector<Bytes> &tables, uint64_t sectors,
                       const std::string &xmlOverride = "") {
        std::string xml = xmlOverride;
        // A caller that passes its own property list replaces the generated one whole, and the
        // tables argument then has no effect.
        if (xml.empty()) {
            xml =
                "<?xml version=\"1.0\"?>\n<plist "
                "version=\"1.0\"><dict><key>resource-fork</key><dict>"
                "<key>blkx</key><array>";
            for (const Bytes &t : tables)
                xml += "<dict><key>Data</key><data>" + b64(t) + "</data></dict>";
            xml += "</array></dict></dict></plist>\n";
        }
        Bytes b = data;
        b.insert(b.end(), xml.begin(), xml.end());
        Bytes k(512, 0);
        memcpy(k.data(), "koly", 4);
        putBe(k, 4, 4, 4);
        putBe(k, 8, 512, 4);
        // The list starts where the data ends, so data must not be empty: an offset of 0 is
        // refused.
        putBe(k, 0xD8, data.size(), 8);
        putBe(k, 0xE0, xml.size(), 8);
        putBe(k, 0x1EC, sectors, 8);
        b.insert(b.end(), k.begin(), k.end());
        return b;
    }
    // Each call writes the same t.dmg, so the sectors of one image are read before the next is
    // opened.
    std::shared_ptr<VX::DiskImage> open(const Bytes &b) {
        write_bytes(path("t.dmg"), b);
        return VX::DiskImage::open(open_file(path("t.dmg")));
    }
};

TEST_F(UdifTables, FirstMatchServesOverlapsAndBrokenTablesAreRefused) {
    const Bytes a = pattern_sectors(4, 1), b = pattern_sectors(4, 2);
    // Pattern a fills bytes 0 to 2047 and b bytes 2048 to 4095, so the bytes returned tell which
    // chunk served a sector.
    const Bytes data = cat({a, b});
    bool ok;
    // Two tables over sectors 0-3: the first in "blkx" order serves them.
    auto image = open(
        build(data, {mish(0, 4, {{1, 0, 4, 0, 2048}}), mish(0, 4, {{1, 0, 4, 2048, 2048}})}, 4));
    ASSERT_TRUE(image);
    // The second table would have given b's bytes for this sector.
    EXPECT_TRUE(sector_of(image, 1, ok) == Bytes(a.begin() + 512, a.begin() + 1024));
    // Overlapping chunks of one table: the first entry wins.
    image = open(build(data, {mish(0, 4, {{1, 2, 2, 2048, 1024}, {1, 0, 4, 0, 2048}})}, 4));
    ASSERT_TRUE(image);
    // Both entries cover sector 2, and the one listed first points at b. Sector 1 lies only in the
    // second entry, so it comes from a.
    EXPECT_TRUE(sector_of(image, 2, ok) == Bytes(b.begin(), b.begin() + 512));
    EXPECT_TRUE(sector_of(image, 1, ok) == Bytes(a.begin() + 512, a.begin() + 1024));
    // Tables listed out of sector order still serve their own sectors.
    image = open(
        build(data, {mish(2, 2, {{1, 0, 2, 3072, 1024}}), mish(0, 2, {{1, 0, 2, 0, 1024}})}, 4));
    ASSERT_TRUE(image);
    // Sector 3 is sector 1 of the table that starts at 2, so it lies at 3072 + 512 = 3584, which
    // is byte 1536 of b.
    EXPECT_TRUE(sector_of(image, 3, ok) == Bytes(b.begin() + 1536, b.begin() + 2048));
    EXPECT_TRUE(sector_of(image, 0, ok) == Bytes(a.begin(), a.begin() + 512));
    // A zlib chunk of length 0, and a raw chunk longer than its sectors,
    // fail to read.
    image = open(build(data, {mish(0, 4, {{0x80000005, 0, 2, 0, 0}, {1, 2, 2, 0, 1025}})}, 4));
    // Neither chunk stops the image from opening. The raw one claims 1025 bytes for two sectors,
    // which hold 1024.
    ASSERT_TRUE(image);
    sector_of(image, 0, ok);
    EXPECT_FALSE(ok);
    sector_of(image, 2, ok);
    EXPECT_FALSE(ok);
    // An empty "blkx" opens; every sector then fails.
    image = open(build(data, {}, 4));
    ASSERT_TRUE(image);
    sector_of(image, 0, ok);
    EXPECT_FALSE(ok);
    // A table holding an end-of-table entry over sectors fails them.
    image = open(build(data, {mish(0, 4, {{0xFFFFFFFF, 0, 4, 0, 0}})}, 4));
    ASSERT_TRUE(image);
    sector_of(image, 0, ok);
    EXPECT_FALSE(ok);

    // Unlike the chunks above, these tables must stop the image from opening at all.
    struct Refused {
        const char *what;
        Bytes table;
    } refused[] = {
        {"one byte more than its entries", cat({mish(0, 4, {{1, 0, 4, 0, 2048}}), Bytes{0}})},
        {"one byte less than its header",
         [] {
             Bytes t = mish(0, 4, {});
             // Leaves 203 bytes, one short of the fixed header.
             t.pop_back();
             return t;
         }()},
        {"no mish signature",
         [] {
             Bytes t = mish(0, 4, {});
             t[0] = 'M';
             return t;
         }()},
        {"entry count beyond its bytes",
         [] {
             Bytes t = mish(0, 4, {});
             // Claims 4,294,967,295 entries in a table that ends right after its header.
             putBe(t, 200, 0xFFFFFFFF, 4);
             return t;
         }()},
        {"raw chunk past the file", mish(0, 4, {{1, 0, 4, 0, 1ull << 30}})},
        {"raw chunk offset near 2^64", mish(0, 4, {{1, 0, 4, ~0ull - 100, 2048}})},
        {"chunk over the decode cap",
         mish(0, DiskImageUDIF::kMaxChunkSectors + 1,
              {{0x80000005, 0, DiskImageUDIF::kMaxChunkSectors + 1, 0, 100}})},
        {"chunk range that wraps", mish(~0ull - 2, 2, {{0, 1, ~0ull, 0, 0}})},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        // The data is 4096 bytes and the image claims 4 sectors in each case, so the table is the
        // only thing that differs.
        EXPECT_FALSE(open(build(data, {r.table}, 4)));
    }
}

TEST_F(UdifTables, PropertyListShapes) {
    const Bytes data = pattern_sectors(4);
    // One raw chunk over all four sectors, used where the list is expected to open.
    const std::string good = b64(mish(0, 4, {{1, 0, 4, 0, 2048}}));
    struct Case {
        const char *what;
        std::string xml;
        bool opens;
        // Compared in full, so a case that leaves it empty also requires that opening prints
        // nothing.
        std::string reported = "";  // on standard output
    } cases[] = {
        {"a bare dict root",
         "<dict><key>resource-fork</key><dict><key>blkx</key><array><dict><key>Data</key><data>" +
             good + "</data></dict></array></dict></dict>",
         true},
        {"no resource-fork", "<plist><dict><key>other</key><dict/></dict></plist>", false},
        {"blkx not an array",
         "<plist><dict><key>resource-fork</key><dict><key>blkx</key><dict/></dict></dict></plist>",
         false},
        {"Data not data",
         "<plist><dict><key>resource-fork</key><dict><key>blkx</key><array><dict><key>Data</key>"
         "<string>x</string></dict></array></dict></dict></plist>",
         false},
        {"element not a dict",
         "<plist><dict><key>resource-fork</key><dict><key>blkx</key><array><string/></array>"
         "</dict></dict></plist>",
         false},
        {"root an array", "<plist><array/></plist>", false},
        // The parser's own throw is no standard exception: refused, and said.
        {"not XML", "<plist><dict>", false, "Unknown exception @ 1531\n"},
        {"an entity bomb",
         "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;\">]><plist>&b;</plist>",
         false, "Unknown exception @ 1531\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only one capture of standard output can run at a time. The checks below are EXPECT and
        // not ASSERT, so each pass reaches the call that ends it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(bool(open(build(data, {}, 4, c.xml))), c.opens);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.reported);
    }
}

}  // namespace
