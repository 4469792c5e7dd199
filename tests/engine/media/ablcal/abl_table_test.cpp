#include "engine/media/ablcal/abl_table.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

struct Add {
    int32_t cls;
    const char *source;
    int32_t score;
    uint32_t bs;
    int32_t align;
    int64_t off;
    uint16_t flags;
};

struct Want {
    uint32_t bs;
    int64_t off;
    int32_t align;
    uint16_t flags;
    const char *size_src;
    const char *off_src;
    const char *align_src;
    int32_t score;
};

class AblTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        abl_sources_forget();
        table = abl_new();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override { abl_free(&table); }
    AblTable *table = nullptr;
};

const int32_t kScore = abl_score(10, 20);

TEST_F(AblTableTest, CandidatesMergeOrStayApart) {
    struct Case {
        const char *what;
        std::vector<Add> adds;
        std::vector<Want> want;  // table order
    };
    const int32_t S = ABL_SET_SIZE, O = ABL_SET_OFFSET, A = ABL_SET_ALIGNMENT;
    const std::vector<Case> cases = {
        {"one size from two sources",
         {{2, "A", kScore, 4096, 0, 0, S}, {2, "B", kScore, 4096, 0, 0, S}},
         {{4096, 0, 0, S, "A, B", "", "", kScore}}},
        {"a size is refined by size and offset",
         {{2, "A", kScore, 4096, 0, 0, S}, {2, "B", kScore, 4096, 0, 0x2000, S | O}},
         {{4096, 0x2000, 0, S | O, "A, B", "B", "", kScore}}},
        {"size and offset is found again by size alone",
         {{2, "A", kScore, 4096, 0, 0x2000, S | O}, {2, "B", kScore, 4096, 0, 0, S}},
         {{4096, 0x2000, 0, S | O, "A, B", "A", "", kScore}}},
        {"an alignment is refined by an agreeing offset",
         {{2, "A", kScore, 4096, 0x200, 0, S | A}, {2, "B", kScore, 4096, 0, 0x2200, S | O}},
         {{4096, 0x2200, 0, S | O, "A, B", "B", "A", kScore}}},
        {"an offset that disagrees with the alignment is a new candidate",
         {{2, "A", abl_score(1, 2), 4096, 0x200, 0, S | A},
          {2, "B", abl_score(3, 4), 4096, 0, 0x2400, S | O}},
         {{4096, 0x2400, 0, S | O, "B", "B", "", abl_score(3, 4)},
          {4096, 0, 0x200, S | A, "A", "", "A", abl_score(1, 2)}}},
        {"an alignment agreeing with a known offset joins it",
         {{2, "A", kScore, 4096, 0, 0x2200, S | O}, {2, "B", kScore, 4096, 0x200, 0, S | A}},
         {{4096, 0x2200, 0, S | O, "A, B", "A", "B", kScore}}},
        {"an alignment on a lone size only adds its source",
         {{2, "A", kScore, 4096, 0, 0, S}, {2, "B", kScore, 4096, 0x200, 0, S | A}},
         {{4096, 0, 0, S, "A, B", "", "B", kScore}}},
        {"the same candidate takes a better score",
         {{2, "A", abl_score(1, 4), 512, 0, 0, S}, {2, "B", abl_score(3, 4), 512, 0, 0, S},
          {2, "C", abl_score(2, 4), 512, 0, 0, S}},
         {{512, 0, 0, S, "A, B, C", "", "", abl_score(3, 4)}}},
        {"a score without denominator is never taken over",
         {{2, "A", abl_score(1, 4), 512, 0, 0, S}, {2, "B", abl_score(9, 0), 512, 0, 0, S}},
         {{512, 0, 0, S, "A, B", "", "", abl_score(1, 4)}}},
        {"different sizes are different candidates, best score first",
         {{1, "A", abl_score(1, 4), 512, 0, 0, S}, {2, "B", abl_score(3, 4), 4096, 0, 0, S}},
         {{4096, 0, 0, S, "B", "", "", abl_score(3, 4)},
          {512, 0, 0, S, "A", "", "", abl_score(1, 4)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        abl_clear(table);
        for (const Add &a : c.adds)
            ASSERT_NE(abl_add(table, a.cls, a.source, a.score, a.bs, a.align, a.off, a.flags),
                      nullptr);
        ASSERT_EQ(table->count, int(c.want.size()));
        for (size_t i = 0; i < c.want.size(); i++) {
            const AblEntry &e = table->entries[i];
            const Want &w = c.want[i];
            EXPECT_EQ(e.block_size, w.bs) << i;
            EXPECT_EQ(e.offset, w.off) << i;
            EXPECT_EQ(e.alignment, w.align) << i;
            EXPECT_EQ(e.set_flags, w.flags) << i;
            EXPECT_STREQ(abl_size_sources(&e), w.size_src) << i;
            EXPECT_STREQ(abl_offset_sources(&e), w.off_src) << i;
            EXPECT_STREQ(abl_alignment_sources(&e), w.align_src) << i;
            EXPECT_EQ(e.score, w.score) << i;
        }
    }
}

TEST_F(AblTableTest, WrappersSetClassAndFlags) {
    struct Case {
        AblEntry *(*add)(AblTable *);
        int32_t cls;
        uint16_t flags;
    };
    const Case cases[] = {
        {[](AblTable *t) { return abl_add_hfs_size(t, "s", kScore, 512); }, 1, 1},
        {[](AblTable *t) { return abl_add_hfsp_size(t, "s", kScore, 512); }, 2, 1},
        {[](AblTable *t) { return abl_add_hfsp_size_alignment(t, "s", kScore, 512, 0); }, 2, 5},
        {[](AblTable *t) { return abl_add_hfsp_size_offset(t, "s", kScore, 512, 0); }, 2, 3},
        {[](AblTable *t) { return abl_add_hfs_size_offset(t, "s", kScore, 512, 0); }, 1, 3},
        {[](AblTable *t) { return abl_add_fat_size_offset(t, "s", kScore, 512, 0); }, 4, 3},
        {[](AblTable *t) { return abl_add_sized(t, 4, "s", kScore, 512, 0); }, 4, 3},
    };
    for (const Case &c : cases) {
        abl_clear(table);
        const AblEntry *e = c.add(table);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->cls, c.cls);
        EXPECT_EQ(e->set_flags, c.flags);
    }
}

TEST_F(AblTableTest, FullTableAndFullNameListDropQuietly) {
    for (uint32_t i = 0; i < kAblEntries; i++)
        ASSERT_NE(abl_add_hfsp_size(table, "s", kScore, 512 * (i + 1)), nullptr);
    EXPECT_EQ(abl_add_hfsp_size(table, "s", kScore, 1), nullptr);
    EXPECT_EQ(table->count, kAblEntries);

    abl_clear(table);
    EXPECT_EQ(table->count, 0);
    abl_sources_forget();
    for (int i = 0; i < kAblSources; i++)
        ASSERT_EQ(abl_source_index(("src" + std::to_string(i)).c_str()), i);
    const AblEntry *e = abl_add_hfsp_size(table, "one too many", kScore, 4096);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size_sources, 0u);
    EXPECT_EQ(abl_source_count(), kAblSources);
    EXPECT_EQ(abl_source_find("one too many"), -1);
}

TEST_F(AblTableTest, ScoreAndCandidateOrder) {
    abl_add_hfsp_size(table, "a", abl_score(40, 56), 4096);
    abl_add_hfsp_size(table, "b", abl_score(5, 0), 8192);
    abl_add_hfsp_size(table, "c", abl_score(30, 41), 2048);
    abl_add_hfsp_size(table, "d", abl_score(7, 0), 1024);
    ASSERT_EQ(table->count, 4);
    const uint32_t table_order[] = {2048, 4096, 1024, 8192};
    for (int i = 0; i < 4; i++) EXPECT_EQ(table->entries[i].block_size, table_order[i]) << i;

    // Sorted views put power-of-two sizes first, then non-negative offsets.
    abl_clear(table);
    abl_add_sized(table, 2, "a", abl_score(9, 10), 3000, 0);
    abl_add_sized(table, 2, "b", abl_score(8, 10), 4096, -512);
    abl_add_sized(table, 2, "c", abl_score(1, 10), 512, 0);
    abl_add_hfs_size(table, "d", abl_score(5, 10), 1024);
    MemBuf *all = abl_sorted_entries(table, 0, nullptr);
    ASSERT_EQ(all->count, 4);
    const auto *e = reinterpret_cast<const AblEntry *>(all->data);
    const uint32_t view[] = {1024, 512, 4096, 3000};
    for (int i = 0; i < 4; i++) EXPECT_EQ(e[i].block_size, view[i]) << i;
    MemBuf *hfs = abl_sorted_hfs_entries(table, all);
    EXPECT_EQ(hfs, all);
    EXPECT_EQ(all->count, 1);
    abl_sorted_hfsp_entries(table, all);
    EXPECT_EQ(all->count, 3);
    membuf_free(all);

    struct Choice {
        int32_t index;
        int rc;
        uint32_t bs;
        int64_t off;
    };
    for (const Choice &c : {Choice{0, 0, 1024, 0}, Choice{2, 0, 4096, -512},
                            Choice{3, 0, 3000, 0}, Choice{4, -1, 0, 0}, Choice{-1, -1, 0, 0}}) {
        uint32_t bs = 0;
        int64_t off = 0;
        EXPECT_EQ(abl_get_choice(table, &bs, &off, c.index), c.rc) << c.index;
        EXPECT_EQ(bs, c.bs) << c.index;
        EXPECT_EQ(off, c.off) << c.index;
    }
    EXPECT_EQ(abl_get_choice(nullptr, nullptr, nullptr, 0), -1);
}

TEST_F(AblTableTest, SourceTextsAndDump) {
    const std::string long_name(63, 'x');
    abl_add_sized(table, 2, "catalog", abl_score(30, 41), 4096, 0x2000);
    abl_add_hfsp_size(table, "volume header", abl_score(30, 41), 4096);
    abl_add_hfsp_size(table, long_name.c_str(), abl_score(30, 41), 4096);
    abl_add_hfsp_size(table, (long_name + "y").c_str(), abl_score(30, 41), 4096);
    ASSERT_EQ(table->count, 1);
    const AblEntry *e = &table->entries[0];

    MemBuf *mb = membuf_new();
    membuf_strcat(mb, "old text");
    abl_format_size_sources(e, mb);
    const std::string full = "catalog, volume header, " + long_name;
    EXPECT_EQ(std::string(mb->data, size_t(mb->count)), full);
    abl_format_offset_sources(e, mb);
    EXPECT_EQ(std::string(mb->data, size_t(mb->count)), "catalog");
    abl_format_alignment_sources(e, mb);
    EXPECT_EQ(mb->count, 0);
    membuf_free(mb);
    EXPECT_EQ(std::string(abl_size_sources(e)), full);

    // A name cut to 63 characters is the same source; the static text is
    // cut at 127 characters.
    for (int i = 0; i < 3; i++)
        abl_add_hfsp_size(table, (std::string(40, char('a' + i)) + "!").c_str(), kScore, 4096);
    EXPECT_EQ(strlen(abl_size_sources(e)), 127u);
    EXPECT_EQ(std::string(abl_size_sources(e)), (full + ", " + std::string(40, 'a')).substr(0, 127));

    sktest::TempDir dir("skabl");
    const std::string log = (dir.path() / "log.txt").string();
    log_set_path(log.c_str());
    abl_clear(table);
    abl_add_sized(table, 2, "catalog", abl_score(30, 41), 4096, 0x2000);
    abl_add_hfsp_size_alignment(table, "journal", abl_score(1, 2), 512, 0x200);
    abl_dump(table);
    log_close();
    const std::string text = sktest::read_file(log);
    for (const char *line : {"  [0] score=30/41:", "     bs=4096 from catalog",
                             "     offset=2000 from catalog", "  [1] score=1/2:",
                             "     bs=512 from journal", "     alignment=512 from journal"})
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
    EXPECT_EQ(text.find("alignment=0 "), std::string::npos);
}

}  // namespace
