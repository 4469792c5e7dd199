#include "engine/foundation/archive/archive.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/ablcal/abl_table.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::le32;
using sktest::le64;

Bytes text(const std::string &s, bool nul = true) { return sktest::text_bytes(s, nul); }
Bytes zeros(size_t n) { return Bytes(n, 0); }
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes item(const char *name, char type, const Bytes &value) {
    return cat({{'n'}, le32(uint32_t(strlen(name) + 1)), text(name), {uint8_t(type)}, value});
}
Bytes string_item(const char *name, const std::string &s) {
    return item(name, 's', cat({le32(uint32_t(s.size() + 1)), text(s)}));
}
Bytes block(const char *name, int32_t first, int32_t end) {
    Bytes n = text(name, false);
    n.resize(16, 0);
    return cat({text("blk0", false), zeros(4), le32(1), le16(1), zeros(2), n,
                le32(uint32_t(first)), le32(uint32_t(end)), zeros(8)});
}
Bytes trailer(uint32_t count, uint64_t offset) {
    return cat({le32(0xacb1acb1), le32(count), le64(offset), zeros(4), le32(0xacb1acb1)});
}
const Bytes kHeader = {'a', 'r', 'c', 'h', 1, 0, 0x33, 0x11};

struct Fields {
    int32_t cls;
    int32_t score;
    uint64_t size_src, off_src, align_src;
    uint32_t bs;
    int64_t off;
    int32_t align;
    uint16_t flags;
};

// An entry laid out by hand: the current form (56 bytes) or the older one
// (52 bytes, offset at byte 36).
Bytes entry_bytes(const Fields &f, bool older) {
    Bytes head = cat({le32(uint32_t(f.cls)), le32(uint32_t(f.score)), le64(f.size_src),
                      le64(f.off_src), le64(f.align_src), le32(f.bs)});
    if (older)
        return cat({head, le64(uint64_t(f.off)), le32(uint32_t(f.align)), le16(f.flags), zeros(2)});
    return cat({head, zeros(4), le64(uint64_t(f.off)), le32(uint32_t(f.align)), le16(f.flags),
                zeros(2)});
}

Bytes table_bytes(const std::vector<Fields> &entries, bool older, int32_t count) {
    Bytes out;
    for (const Fields &f : entries) out = cat({out, entry_bytes(f, older)});
    out.resize(size_t(kAblEntries) * (older ? kAblEntryV1Size : sizeof(AblEntry)), 0);
    out = cat({out, le32(uint32_t(count))});
    if (!older) out = cat({out, zeros(4)});
    return out;
}

class AblArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        abl_sources_forget();
        ASSERT_TRUE(dir.ok());
        path = (dir.path() / "context").string();
    }
    // An archive holding the given name list and one table block of raw bytes.
    void write_raw(const std::vector<std::string> &names, int32_t n, const Bytes &table) {
        Archive *a = archive_new(path.c_str(), 0, 0);
        ASSERT_NE(a, nullptr);
        archive_start_block(a, "abl_sources", 1);
        archive_int(a, "n", n);
        for (const std::string &s : names) archive_string(a, "source", s.c_str());
        archive_end_block(a, "abl_sources");
        archive_start_block(a, kAblArchiveName, 1);
        archive_char(a, "exist", 1);
        archive_bytes(a, "AblTable", table.data(), int32_t(table.size()));
        archive_end_block(a, kAblArchiveName);
        archive_free(&a);
    }
    int read_back(AblTable **out, const char *name = kAblArchiveName) {
        Archive *a = archive_new(path.c_str(), 1, 0);
        if (!a) return -99;
        const int rc = abl_unarchive(a, name, out);
        archive_free(&a);
        return rc;
    }
    sktest::TempDir dir{"skablarch"};
    std::string path;
};

TEST_F(AblArchiveTest, ArchiveFileIsByteExact) {
    AblTable *t = abl_new();
    abl_add_hfsp_size_offset(t, "hdr", abl_score(30, 41), 4096, 0x2000);
    abl_add_hfsp_size(t, "cat", abl_score(1, 2), 4096);
    Archive *a = archive_new(path.c_str(), 0, 0);
    ASSERT_EQ(abl_archive(a, kAblArchiveName, t), 0);
    archive_free(&a);
    abl_free(&t);

    const Bytes table = table_bytes({{2, abl_score(30, 41), 3, 1, 0, 4096, 0x2000, 0, 3}}, false, 1);
    ASSERT_EQ(table.size(), size_t(kAblTableSize));
    const Bytes items = cat({item("n", 'l', le32(2)), string_item("source", "hdr"),
                             string_item("source", "cat"), item("exist", 'c', {1}),
                             item("AblTable", 'b', cat({le32(kAblTableSize), table}))});
    const Bytes want = cat({kHeader, items, block("abl_sources", 0, 3), block("abl_table", 3, 5),
                            trailer(2, kHeader.size() + items.size())});
    EXPECT_EQ(sktest::read_bytes(path), want);
}

TEST_F(AblArchiveTest, RoundTripMapsSourcesOntoThisProcess) {
    AblTable *t = abl_new();
    abl_add_sized(t, 2, "catalog", abl_score(30, 41), 4096, 0x2000);
    abl_add_hfsp_size(t, "volume header", abl_score(30, 41), 4096);
    abl_add_hfsp_size_alignment(t, "journal", abl_score(1, 3), 512, 0x200);
    abl_add_fat_size_offset(t, "boot sector", abl_score(2, 3), 2048, -1024);
    Archive *a = archive_new(path.c_str(), 0, 0);
    ASSERT_EQ(abl_archive(a, "t1", t), 0);
    ASSERT_EQ(abl_archive(a, "t2", nullptr), 0);
    ASSERT_EQ(abl_archive(a, "t3", t), 0);
    archive_free(&a);

    // The names are saved once per archive.
    MemBuf *items = archive_read_items(path.c_str());
    int names = 0;
    for (int i = 0; i < items->count; i++)
        names += strcmp(reinterpret_cast<ArchiveItem *>(items->data)[i].name, "n") == 0;
    membuf_free(items);
    EXPECT_EQ(names, 1);

    std::vector<std::string> texts;
    for (int i = 0; i < t->count; i++)
        for (const char *s : {abl_size_sources(&t->entries[i]), abl_offset_sources(&t->entries[i]),
                              abl_alignment_sources(&t->entries[i])})
            texts.push_back(s);

    // Another process knows other names first.
    abl_sources_forget();
    abl_source_index("earlier");
    abl_source_index("journal");
    a = archive_new(path.c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    AblTable *back = nullptr, *none = t, *again = nullptr;
    ASSERT_EQ(abl_unarchive(a, "t1", &back), 0);
    ASSERT_EQ(abl_unarchive(a, "t2", &none), 0);
    ASSERT_EQ(abl_unarchive(a, "t3", &again), 0);
    archive_free(&a);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(memcmp(back, again, sizeof *back), 0);
    ASSERT_EQ(back->count, t->count);
    EXPECT_EQ(abl_source_find("catalog"), 2);
    for (int i = 0; i < t->count; i++) {
        const AblEntry &x = t->entries[i], &y = back->entries[i];
        EXPECT_EQ(y.block_size, x.block_size);
        EXPECT_EQ(y.offset, x.offset);
        EXPECT_EQ(y.alignment, x.alignment);
        EXPECT_EQ(y.set_flags, x.set_flags);
        EXPECT_EQ(y.score, x.score);
        EXPECT_EQ(y.cls, x.cls);
        EXPECT_EQ(abl_size_sources(&y), texts[size_t(3 * i)]);
        EXPECT_EQ(abl_offset_sources(&y), texts[size_t(3 * i + 1)]);
        EXPECT_EQ(abl_alignment_sources(&y), texts[size_t(3 * i + 2)]);
    }
    abl_free(&t);
    abl_free(&back);
    abl_free(&again);
}

TEST_F(AblArchiveTest, OlderFormIsConverted) {
    // Offsets beyond 4 GiB and 2 GiB, and a negative one, in the unaligned field.
    const std::vector<Fields> old = {
        {2, abl_score(30, 41), 1, 1, 0, 4096, 0x123456789a, 0, 3},
        {1, abl_score(5, 9), 2, 0, 2, 512, 0x80000000, 0x200, 5},
        {4, abl_score(1, 0), 3, 2, 0, 2048, -4096, 0, 3},
    };
    const Bytes bytes = table_bytes(old, true, 3);
    ASSERT_EQ(bytes.size(), size_t(kAblTableV1Size));
    write_raw({"hdr", "cat"}, 2, bytes);
    abl_sources_forget();
    abl_source_index("other");
    abl_source_index("cat");

    AblTable *t = nullptr;
    ASSERT_EQ(read_back(&t), 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 3);
    const uint64_t hdr = 1u << 2, cat_bit = 1u << 1;  // "hdr" appended, "cat" known
    const uint64_t mapped[][3] = {{hdr, hdr, 0}, {cat_bit, 0, cat_bit}, {hdr | cat_bit, cat_bit, 0}};
    for (int i = 0; i < 3; i++) {
        const AblEntry &e = t->entries[i];
        EXPECT_EQ(e.cls, old[i].cls) << i;
        EXPECT_EQ(e.score, old[i].score) << i;
        EXPECT_EQ(e.block_size, old[i].bs) << i;
        EXPECT_EQ(e.offset, old[i].off) << i;
        EXPECT_EQ(e.alignment, old[i].align) << i;
        EXPECT_EQ(e.set_flags, old[i].flags) << i;
        EXPECT_EQ(e.size_sources, mapped[i][0]) << i;
        EXPECT_EQ(e.offset_sources, mapped[i][1]) << i;
        EXPECT_EQ(e.align_sources, mapped[i][2]) << i;
    }
    AblEntry zero{};
    EXPECT_EQ(memcmp(&t->entries[3], &zero, sizeof zero), 0);
    uint32_t bs = 0;
    int64_t off = 0;
    EXPECT_EQ(abl_get_choice(t, &bs, &off, 0), 0);
    EXPECT_EQ(off, 0x123456789a);
    abl_free(&t);
}

TEST_F(AblArchiveTest, MalformedTablesAndNameListsAreRefused) {
    const Fields one = {2, abl_score(1, 2), 1, 0, 0, 4096, 0, 0, 1};
    struct Case {
        const char *what;
        int32_t names;
        Bytes table;
    };
    Bytes short_table = table_bytes({one}, false, 1);
    short_table.resize(7000);
    const std::vector<Case> cases = {
        {"negative count", 1, table_bytes({one}, false, -1)},
        {"count above 128", 1, table_bytes({one}, false, 129)},
        {"older form, negative count", 1, table_bytes({one}, true, -5)},
        {"older form, count above 128", 1, table_bytes({one}, true, 200)},
        {"neither size", 1, short_table},
        {"name count above 64", 65, table_bytes({one}, false, 1)},
        {"negative name count", -1, table_bytes({one}, false, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_raw({"a"}, c.names, c.table);
        AblTable sentinel;
        AblTable *t = &sentinel;
        EXPECT_EQ(read_back(&t), kAblMalformed);
        EXPECT_EQ(t, nullptr);
    }
    // No saved table block at all.
    write_raw({"a"}, 1, table_bytes({one}, false, 1));
    AblTable *t = nullptr;
    EXPECT_EQ(read_back(&t, "other_table"), ARCHIVE_NOT_FOUND);
    EXPECT_EQ(t, nullptr);
}

TEST_F(AblArchiveTest, FullNameListSurvivesSaveAndReload) {
    std::vector<std::string> names;
    for (int i = 0; i < kAblSources; i++) names.push_back("source number " + std::to_string(i));
    AblTable *t = abl_new();
    for (int i = 0; i < kAblSources; i++)
        abl_add_hfsp_size(t, names[size_t(i)].c_str(), abl_score(1, 2), 512u << (i % 8));
    Archive *a = archive_new(path.c_str(), 0, 0);
    ASSERT_EQ(abl_archive(a, kAblArchiveName, t), 0);
    archive_free(&a);

    abl_sources_forget();
    AblTable *back = nullptr;
    ASSERT_EQ(read_back(&back), 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(abl_source_count(), kAblSources);
    for (int i = 0; i < kAblSources; i++) EXPECT_EQ(abl_source_name(i), names[size_t(i)]);
    ASSERT_EQ(back->count, 8);
    for (int i = 0; i < back->count; i++)
        EXPECT_EQ(back->entries[i].size_sources, t->entries[i].size_sources) << i;
    abl_free(&t);
    abl_free(&back);
}

}  // namespace
