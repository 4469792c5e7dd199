// The compound-file walk over synthetic files in memory: the length from the
// allocation table, the kind from the directory's names, and the damaged
// flag wherever the structure fails or the file is cut.
#include "engine/filemodules/builtin/ole_parse.h"

#include "tests/support/ole_samples.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;
using sktest::OleEntry;
using sktest::OleLayout;

struct Walked {
    int rc;
    OleWalk w;
};

Walked walk(const Bytes &b, int64_t max = 10485760, size_t pad = 8192) {
    Bytes m = b;
    m.resize(m.size() + pad, 0x5A);
    const FmReader r = fmr_memory(m.data(), m.size(), 512);
    Walked out{};
    out.rc = ole_walk(&r, 0, max, &out.w);
    return out;
}

OleLayout word() {
    return {{{"WordDocument", 2, 4096}, {"1Table", 2, 100}, {"\x05SummaryInformation", 2, 200}}};
}

TEST(OleWalk, LengthFromTheAllocationTableAndNotDamaged) {
    const Bytes doc = sktest::ole_file(word());
    EXPECT_EQ(ole_head_score(doc.data(), 8), 0x400040u);
    const Walked a = walk(doc);
    EXPECT_EQ(a.rc, 0) << a.w.step << ": " << a.w.reason;
    EXPECT_TRUE(a.w.written);
    EXPECT_EQ(a.w.kind, kOleWord);
    EXPECT_FALSE(a.w.damaged);
    EXPECT_EQ(a.w.end, int64_t(doc.size()));
    // The fence covers the directory's last used entry.
    EXPECT_EQ(a.w.fence, 2 * 512 + 4 * 128);

    // Highest sector 99 with 512-byte sectors: 101 sectors.
    OleLayout big = word();
    big.data_sectors = 98;
    const Walked b = walk(sktest::ole_file(big));
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.w.max_block, 99u);
    EXPECT_EQ(b.w.end, 51712);

    // 4096-byte sectors, a directory of two sectors.
    OleLayout wide = word();
    wide.sector_shift = 12;
    wide.dir_sectors = 2;
    const Bytes w4 = sktest::ole_file(wide);
    const Walked c = walk(w4);
    EXPECT_EQ(c.rc, 0) << c.w.step << ": " << c.w.reason;
    EXPECT_EQ(c.w.end, int64_t(w4.size()));
}

TEST(OleWalk, KindFromTheStreamNames) {
    struct Case {
        std::vector<OleEntry> entries;
        int32_t kind;
    };
    const Case cases[] = {
        {{{"Workbook", 2, 5000}, {"WordDocument", 2, 100}}, kOleWord},
        {{{"WordDocument", 2, 100}, {"Workbook", 2, 5000}}, kOleWord},
        {{{"Workbook", 2, 5000}}, kOleExcel},
        {{{"PowerPoint Document", 2, 5000}, {"Current User", 2, 60}}, kOlePowerPoint},
        {{{"Symbol 1", 2, 10}}, kOleFlash},
        {{{"Contents", 2, 10}, {"Workbook2", 2, 10}, {"XSymbol", 2, 10}}, kOleOther},
    };
    for (const Case &c : cases) {
        const Walked a = walk(sktest::ole_file({c.entries}));
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.w.kind, c.kind) << c.entries[0].name;
        EXPECT_FALSE(a.w.damaged);
    }
}

TEST(OleWalk, CutAndBrokenFilesAreDamagedOrNotWritten) {
    const Bytes doc = sktest::ole_file(word());
    // Over the maximum: cut there.
    Walked a = walk(doc, 2048);
    EXPECT_TRUE(a.w.written);
    EXPECT_TRUE(a.w.damaged);
    EXPECT_EQ(a.w.end, 2048);
    // The medium ends inside the file.
    a = walk(Bytes(doc.begin(), doc.end() - 512), 10485760, 0);
    EXPECT_EQ(a.rc, 0);
    EXPECT_TRUE(a.w.damaged);
    EXPECT_EQ(a.w.end, int64_t(doc.size()) - 512);
    // Sector shift 8 or 13: no sector size, nothing written.
    for (uint16_t shift : {8, 13}) {
        Bytes bad = doc;
        sktest::ole_put16(bad, 30, shift);
        a = walk(bad);
        EXPECT_EQ(a.rc, 2);
        EXPECT_FALSE(a.w.written);
        EXPECT_STREQ(a.w.reason, "bbs");
    }
    struct Case {
        size_t at;
        uint32_t value;
        bool wide;
        const char *reason;
    };
    const Case cases[] = {
        {32, 4, false, "sbs"},                // mini-sector shift
        {44, 131073, true, "n_bats"},         // FAT count over the bound
        {76, 0x7FFFFFFF, true, "seek4"},      // a FAT sector far past the bound
        {48, 0xFFFFFFFC, true, "bn"},         // a special directory sector
        {1024 + 128 + 66, 7, false, "type"},  // an entry of type 7
        {1024 + 128 + 67, 2, false, "color"},
        {1024 + 128 + 64, 66, false, "namelen"},
    };
    for (const Case &c : cases) {
        Bytes bad = doc;
        if (c.wide)
            sktest::ole_put32(bad, c.at, c.value);
        else
            bad[c.at] = uint8_t(c.value);
        a = walk(bad);
        EXPECT_EQ(a.rc, 2) << c.reason;
        EXPECT_STREQ(a.w.reason, c.reason);
        EXPECT_TRUE(a.w.written);
        EXPECT_TRUE(a.w.damaged);
    }
    // A failure after "WordDocument" keeps the kind found before it.
    Bytes late = doc;
    late[1024 + 2 * 128 + 66] = 9;
    a = walk(late);
    EXPECT_EQ(a.rc, 2);
    EXPECT_EQ(a.w.kind, kOleWord);
    // A name that scores 0 or less ends the walk.
    Bytes junk = doc;
    for (int i = 0; i < 64; ++i) junk[1024 + 3 * 128 + i] = 0xEE;
    sktest::ole_put16(junk, 1024 + 3 * 128 + 64, 64);
    a = walk(junk);
    EXPECT_STREQ(a.w.reason, "score");
    EXPECT_TRUE(a.w.damaged);
}

TEST(OleWalk, ChainsAreBounded) {
    OleLayout loop = word();
    loop.dir_sectors = 3;
    loop.dir_loop = true;
    const Walked a = walk(sktest::ole_file(loop));
    EXPECT_EQ(a.rc, 2);
    EXPECT_STREQ(a.w.reason, "PT_loop");
    EXPECT_TRUE(a.w.damaged);
    // Entries past the 109 in the header come from the DIFAT sectors, which
    // must lie inside the bound.
    Bytes far = sktest::ole_file(word());
    sktest::ole_put32(far, 44, 200);
    sktest::ole_put32(far, 72, 1);
    sktest::ole_put32(far, 68, 0xFFFFFFF0);
    for (int i = 1; i < 109; ++i) sktest::ole_put32(far, 76 + 4 * i, 0);
    const Walked b = walk(far);
    EXPECT_EQ(b.rc, 2);
    EXPECT_STREQ(b.w.reason, "seek3");
    EXPECT_TRUE(b.w.written);
    // More FAT sectors than the header and the DIFAT sectors can name.
    sktest::ole_put32(far, 72, 0);
    const Walked c = walk(far);
    EXPECT_STREQ(c.w.reason, "n");
}

}  // namespace
