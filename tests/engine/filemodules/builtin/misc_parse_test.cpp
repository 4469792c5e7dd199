// The "misc" and "etc " formats on bytes in memory: BMPs from ImageMagick
// and ICNS icons from png2icns measured exactly, synthetic keychains,
// address-book data, .DS_Store files and hot-file B-trees, and the limits.
#include "engine/filemodules/builtin/misc_parse.h"

#include "tests/support/bytes.h"
#include "tests/support/mac_samples.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;
namespace mac = sktest::mac;

class MiscFormats : public ::testing::Test {
  protected:
    // A file made by a tool; empty when the tool failed.
    Bytes made(const std::vector<std::string> &argv, const std::string &out) {
        const sktest::ProgramRun r = sktest::run_program(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.status == 0 ? sktest::read_bytes(dir_.path() / out) : Bytes{};
    }
    // format "" (the current BMP header) or "BMP3:" (the 54-byte one).
    Bytes bmp(const std::string &name, const std::string &size, const std::string &type,
              const std::string &format = "") {
        const std::string out = format + (dir_.path() / name).string();
        return made(
            {"convert", "-size", size, "plasma:fractal", "-colors", "16", "-type", type, out},
            name);
    }
    Bytes icns(const std::string &name, int side) {
        const std::string png = (dir_.path() / (name + ".png")).string();
        const std::string geometry = std::to_string(side) + "x" + std::to_string(side);
        if (made({"convert", "-size", geometry, "plasma:fractal", "-alpha", "on", png},
                 name + ".png")
                .empty())
            return {};
        return made({"png2icns", (dir_.path() / name).string(), png}, name);
    }

    sktest::TempDir dir_{"skmisc"};
};

// Bytes followed by filler, walked from 0 with the given limit.
int walk(const Bytes &file, int64_t limit, MiscWalk *w, const MiscOptions &o = {}) {
    Bytes medium = file;
    const Bytes tail = mac::filler(4096);
    medium.insert(medium.end(), tail.begin(), tail.end());
    const FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    return misc_walk(&r, 0, limit, &o, w);
}

}  // namespace

TEST_F(MiscFormats, ToolMadeBmpAndIcnsAreMeasuredExactly) {
    struct Case {
        const char *name;
        Bytes file;
        int32_t subtype;
    };
    const std::vector<Case> cases = {
        {"truecolor.bmp", bmp("truecolor.bmp", "37x23", "TrueColor"), MISC_BMP},
        {"palette.bmp", bmp("palette.bmp", "33x17", "Palette"), MISC_BMP},
        {"gray.bmp", bmp("gray.bmp", "64x48", "Grayscale"), MISC_BMP},
        {"bmp3.bmp", bmp("bmp3.bmp", "31x9", "TrueColor", "BMP3:"), MISC_BMP},
        {"bmp3-palette.bmp", bmp("bmp3-palette.bmp", "30x20", "Palette", "BMP3:"), MISC_BMP},
        {"small.icns", icns("small.icns", 16), MISC_ICNS},
        {"large.icns", icns("large.icns", 128), MISC_ICNS},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        MiscId id;
        const MiscOptions o;
        EXPECT_EQ(misc_identify(&o, c.file.data(), int64_t(c.file.size()), &id), 0x200020u)
            << c.name;
        MiscWalk w;
        ASSERT_EQ(walk(c.file, 1 << 30, &w), 0) << c.name;
        EXPECT_EQ(w.subtype, c.subtype) << c.name;
        EXPECT_EQ(w.end, int64_t(c.file.size())) << c.name;
        EXPECT_EQ(w.damaged, 0) << c.name;
    }
}

TEST_F(MiscFormats, HeaderRulesAndLimits) {
    const MiscOptions o;
    MiscId id;
    // A BMP whose header matches its geometry but says 100 bytes: found, not accepted.
    Bytes tiny = bmp("tiny.bmp", "3x3", "TrueColor", "BMP3:");
    ASSERT_FALSE(tiny.empty());
    ASSERT_LT(tiny.size(), 128u);
    EXPECT_EQ(misc_identify(&o, tiny.data(), int64_t(tiny.size()), &id), 0x200000u);

    // A keychain: strength and achieved 0x30, the file ends at size + 24.
    const Bytes kc = mac::keychain(5000);
    EXPECT_EQ(misc_identify(&o, kc.data(), int64_t(kc.size()), &id), 0x300030u);
    EXPECT_EQ(id.subtype, MISC_KEYCHAIN);
    MiscWalk w;
    ASSERT_EQ(walk(kc, 1 << 30, &w), 0);
    EXPECT_EQ(w.end, 5000);

    // Cut at the next start and marked damaged; past max_file_size refused.
    ASSERT_EQ(walk(kc, 3000, &w), 0);
    EXPECT_EQ(w.end, 3000);
    EXPECT_EQ(w.damaged, 1);
    MiscOptions small;
    small.max_file_size = 4096;
    EXPECT_EQ(walk(kc, 1 << 30, &w, small), 2);
    // A keychain header claiming 4 GiB is refused by the default limit.
    Bytes huge = kc;
    mac::put_be32(huge, 20, 0xFFFFFFF0);
    EXPECT_EQ(walk(huge, int64_t(1) << 40, &w), 2);
    MiscOptions no_keychain;
    no_keychain.keychain_on = 0;
    EXPECT_EQ(misc_identify(&no_keychain, kc.data(), int64_t(kc.size()), &id), kMiscRefused);

    // An ICNS over 2 MiB is refused even with a larger max_file_size.
    Bytes big_icns = icns("big.icns", 16);
    ASSERT_FALSE(big_icns.empty());
    mac::put_be32(big_icns, 4, 2097153);
    MiscOptions large;
    large.max_file_size = int64_t(1) << 30;
    EXPECT_EQ(misc_identify(&large, big_icns.data(), 16, &id), kMiscRefused);
    mac::put_be32(big_icns, 4, 2097152);
    EXPECT_EQ(misc_identify(&large, big_icns.data(), 16, &id), 0x200020u);
}

TEST_F(MiscFormats, IcnsSplitInsideItsElementsIsDropped) {
    const Bytes file = icns("split.icns", 32);
    ASSERT_GT(file.size(), 200u);
    Bytes split(file.begin(), file.begin() + 100);
    const Bytes gap = mac::filler(8192);
    split.insert(split.end(), gap.begin(), gap.end());
    split.insert(split.end(), file.begin() + 100, file.end());
    MiscWalk w;
    EXPECT_EQ(walk(split, 1 << 30, &w), 2);
}

TEST_F(MiscFormats, AddressBookRecords) {
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        int64_t end;
    };
    Bytes bad_trailer = mac::addrbook(256, 2);
    bad_trailer[64] = 0x81;
    Bytes bad_second = mac::addrbook(256, 2);
    bad_second[256 + 2] = 0x1A;
    std::vector<Case> cases = {
        {"three records", mac::addrbook(256, 2), 0, 768},
        {"one record", mac::addrbook(300, 0), 0, 300},
        {"trailer mark missing", bad_trailer, 2, 0},
        {"second record not a continuation", bad_second, 0, 256},
    };
    for (const Case &c : cases) {
        MiscWalk w;
        EXPECT_EQ(walk(c.bytes, 1 << 20, &w), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(w.end, c.end) << c.what;
            EXPECT_EQ(w.subtype, MISC_ADDRBOOK) << c.what;
        }
    }
    // Records past the limit are not part of the file.
    MiscWalk w;
    EXPECT_EQ(walk(mac::addrbook(256, 2), 600, &w), 0);
    EXPECT_EQ(w.end, 512);
}

TEST(EtcFormats, IdentifyScoresAndSwitches) {
    const EtcOptions on;
    int32_t subtype = 0;
    const Bytes ds = mac::dsstore(true);
    EXPECT_EQ(etc_identify(&on, ds.data(), int64_t(ds.size()), &subtype), 0x600060u);
    EXPECT_EQ(subtype, ETC_DSSTORE);
    const Bytes unequal = mac::dsstore(false);
    EXPECT_EQ(etc_identify(&on, unequal.data(), int64_t(unequal.size()), &subtype), 0x600020u);
    Bytes one_test = mac::dsstore(false);
    mac::put_be32(one_test, 0, 2);
    subtype = 0;
    EXPECT_EQ(etc_identify(&on, one_test.data(), int64_t(one_test.size()), &subtype), kEtcRefused);
    EXPECT_EQ(subtype, 0);

    Bytes journal(512, 0);
    mac::put_text(journal, 0, "xLNJ");
    mac::put_text(journal, 4, "xV4\x12");
    const Bytes tree = mac::hotfile_tree(512, 4);
    EtcOptions no_ds;
    no_ds.dsstore_on = 0;
    EXPECT_EQ(etc_identify(&no_ds, ds.data(), 512, &subtype), kEtcRefused);
    EXPECT_EQ(etc_identify(&no_ds, journal.data(), 512, &subtype), 0x400040u);
    EXPECT_EQ(subtype, ETC_JOURNAL);
    EXPECT_EQ(etc_identify(&no_ds, tree.data(), 512, &subtype), 0x400040u);
    EXPECT_EQ(subtype, ETC_HOTFILE);
    EtcOptions no_tree;
    no_tree.hotfile_on = 0;
    EXPECT_EQ(etc_identify(&no_tree, tree.data(), 512, &subtype), kEtcRefused);

    // The start-byte masks let a .DS_Store and a journal header through,
    // never a hot-file tree (it begins with eight zero bytes... and a 0x00 at 3).
    uint8_t flags[8][256];
    for (int p = 0; p < 8; ++p) {
        std::memset(flags[p], 1, 256);
        etc_start_bytes(p, flags[p]);
    }
    auto passes = [&](const Bytes &b) {
        for (int p = 0; p < 8; ++p)
            if (!flags[p][b[size_t(p)]]) return false;
        return true;
    };
    EXPECT_TRUE(passes(ds));
    EXPECT_TRUE(passes(journal));
    EXPECT_FALSE(passes(tree));
}

TEST(EtcFormats, DsStoreWalk) {
    Bytes medium = mac::dsstore(true);
    const Bytes tail = mac::filler(4096);
    medium.insert(medium.end(), tail.begin(), tail.end());
    FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    EtcWalk w;
    ASSERT_EQ(etc_dsstore_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.end, 0x2004);
    EXPECT_EQ(w.end_found, 1);
    EXPECT_EQ(w.fence, 3093);
    // Failures: no directory entry, too many blocks, a block past 1 MiB,
    // the file past the medium.
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    };
    for (const Case &c : {Case{"no DSDB", 3089, 0x44534442 ^ 1}, Case{"129 blocks", 4 + 0x800, 129},
                          Case{"block past 1 MiB", 4 + 0x800 + 12, 0x00100014}}) {
        Bytes bad = medium;
        mac::put_be32(bad, c.at, c.value);
        r = fmr_memory(bad.data(), bad.size(), 512);
        EXPECT_EQ(etc_dsstore_walk(&r, 0, &w), 2) << c.what;
    }
    r = fmr_memory(medium.data(), 0x2000, 512);
    EXPECT_EQ(etc_dsstore_walk(&r, 0, &w), 2);
}

TEST(EtcFormats, HotFileTreeWalk) {
    const Bytes whole = mac::hotfile_tree(512, 8);
    Bytes medium = whole;
    medium.resize(whole.size() + 4096, 0x55);
    FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    EtcWalk w;
    ASSERT_EQ(etc_hotfile_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.end, 4096);
    EXPECT_EQ(w.end_found, 1);
    EXPECT_EQ(w.last_node, 7 * 512);

    // A broken node: the tree keeps its declared end, the fence stops at the
    // last good node, no end mark.
    Bytes broken = mac::hotfile_tree(512, 8, 5);
    broken.resize(whole.size() + 4096, 0x55);
    r = fmr_memory(broken.data(), broken.size(), 512);
    ASSERT_EQ(etc_hotfile_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.end, 4096);
    EXPECT_EQ(w.end_found, 0);
    EXPECT_EQ(w.fence, 4 * 512);

    // Node sizes and counts out of range, or a tree past the medium.
    struct Case {
        const char *what;
        uint32_t node_size, nodes;
    };
    for (const Case &c :
         {Case{"node size 256", 256, 8}, Case{"node size 768", 768, 8}, Case{"no nodes", 512, 0},
          Case{"past the medium", 512, 100}, Case{"over 1 GiB", 32768, 40000}}) {
        Bytes bad = medium;
        mac::put_be16(bad, 32, c.node_size);
        mac::put_be32(bad, 36, c.nodes);
        r = fmr_memory(bad.data(), bad.size(), 512);
        EXPECT_EQ(etc_hotfile_walk(&r, 0, &w), 2) << c.what;
    }
}
