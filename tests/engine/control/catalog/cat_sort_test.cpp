/*
 * Writes small synthetic catalogs, sorts them and checks what the sort leaves behind: the key
 * order, the sampled index used by lookups, the links between parents and children, and the bytes
 * on disk. Most tests follow the same path: begin, add records, end, sort, open, then read keys
 * back by number, id or parent. The order of the last sort decides which lookups are allowed, and
 * the link pass needs the sort by parent and name. Several tests close and reopen the catalog to
 * tell what was stored from what was only changed in the cache.
 */
#include "engine/control/catalog/cat_sort.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "tests/engine/control/catalog/catalog_fixture.h"
#include "tests/support/error_codes.h"
#include "tests/support/synthetic_catalog.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using sktest::SyntheticCatalog;
using sktest::SynthFile;

// EVP_Digest sets n to the digest length, 32 bytes for SHA-256, which gives 64 hex digits. The
// two-digit format keeps leading zeros, so byte 0x0a becomes "0a"; the third char of the buffer is
// for the terminator.
std::string sha256_hex(const std::filesystem::path &p) {
    const std::string bytes = sktest::read_file(p);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

class CatSort : public sktest::CatalogTest {
  protected:
    // Views the raw index as samples. The pointer is read afresh on each call, and only the first
    // n_key_index entries may be used.
    const SortSample *samples() { return reinterpret_cast<const SortSample *>(fs()->key_index); }
    SynthFile file(int64_t id, int64_t pid, const char *name) {
        SynthFile f;
        f.id = id;
        f.pid = pid;
        f.name = name;
        f.data_size = 100;
        // Gives each id its own starting block, 8 apart, so files made here never tie on their
        // position.
        f.start = id * 8;
        return f;
    }
};

TEST_F(CatSort, IdOrderSamplesEvery32ndKeyAndTheLast) {
    ASSERT_EQ(cat_->begin(), 0);
    // Written from the highest id down, so the sort has to reverse the whole catalog and cannot
    // pass by leaving it alone.
    for (int64_t i = 99; i >= 0; i--) ASSERT_EQ(cat_->file(file(i, 2, "f")), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_sort_with_options(fs(), CAT_ORDER_ID, CAT_SORT_RENUMBER), 100);
    ASSERT_EQ(fs()->n_key_index, 4u);
    // A full group of 32 is sampled at its last key, so the ordinals are 31, 63 and 95. The
    // closing sample is different: its key is 99, but its ordinal is the key count, 100, and not
    // the position of the last key.
    const SortSample want[] = {{31, 31}, {63, 63}, {95, 95}, {99, 100}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(samples()[i].key, want[i].key) << i;
        EXPECT_EQ(samples()[i].ordinal, want[i].ordinal) << i;
    }
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // Ids run from 0 to 99 without gaps, so after the sort an id equals its position. That lets
    // one loop check the lookup, the stored keynum and the number worked out from the key's
    // address in the cache.
    for (int64_t id = 0; id < 100; id++) {
        CatKey *k = cat_get_key_by_id(fs(), id, 1);
        ASSERT_NE(k, nullptr) << id;
        EXPECT_EQ(k->id, id);
        EXPECT_EQ(k->keynum, id);
        EXPECT_EQ(cat_keynum(fs(), k), id);
    }
    EXPECT_EQ(cat_get_key_by_id(fs(), 100, 1), nullptr);
    EXPECT_EQ(cat_get_key_by_id(fs(), -7, 1), nullptr);
    // 100 keys at 32 to a block fill blocks 0 to 3, so block 5 lies past the end and must be
    // refused with an error.
    EXPECT_EQ(load_cache_block(fs(), 5, 4), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(63));
}

TEST(CatIndexSearch, WhereReadingStarts) {
    // Each result that is not -1 names a sample whose key is below the value, so reading forward
    // from it cannot miss the first equal key. For 20 it is 0, since equal keys may begin before
    // the first sample holding 20. The result need not be the closest such sample: 21 gives 1
    // although sample 2 would also do, and 41, above every key, gives 0.
    const SortSample s[] = {{10, 31}, {20, 63}, {20, 95}, {30, 127}, {40, 130}};
    struct {
        int64_t value;
        int64_t want;
    } cases[] = {{5, -1}, {10, -1}, {11, 0}, {20, 0}, {21, 1},
                 {25, 1}, {30, 1},  {31, 3}, {40, 3}, {41, 0}};
    for (const auto &c : cases) EXPECT_EQ(cat_index_search(s, 5, c.value), c.want) << c.value;
    EXPECT_EQ(cat_index_search(s, 0, 5), -1);
}

TEST_F(CatSort, LookupsRefuseTheWrongOrder) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->generate(200), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_sort(fs(), CAT_ORDER_PID_NAME), 200);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // A lookup by id relies on keys sorted by id, so under the parent and name order it has to
    // fail with 158 and not search an index made for other values. The lookup by parent fails the
    // same way, with 642, once the catalog is sorted by id.
    EXPECT_EQ(cat_get_key_by_id(fs(), 2, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(158));
    EXPECT_NE(cat_get_key_by_pid(fs(), 2, 0), nullptr);
    ASSERT_EQ(cat_sort(fs(), CAT_ORDER_ID), 200);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    clear_engine_errors();
    EXPECT_EQ(cat_get_key_by_pid(fs(), 2, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(642));
    // Still sorted by id here, so the children of one folder do not lie together and the link pass
    // refuses to run.
    EXPECT_EQ(cat_add_parent_indices(fs()), -1);
    EXPECT_EQ(cat_sort_with_options(fs(), 0, 0), -1);
    EXPECT_EQ(cat_key_comparator(5), nullptr);
}

// Two keys as the comparison of an order sees them.
struct TiePair {
    const char *what;
    SynthFile a, b;
    int want;  // sign of compare(a, b)
};

SynthFile tie(int64_t id, int64_t pid, const char *name, uint32_t mdate, uint64_t size,
              uint32_t created = 0, uint32_t flags = 0) {
    SynthFile f;
    f.id = id;
    f.pid = pid;
    f.name = name;
    f.modified = mdate;
    f.data_size = size;
    f.created = created;
    f.flags = flags;
    f.start = 1;
    return f;
}

// Reduces a comparison result to its sign, so the tables do not depend on how large a difference a
// comparator returns.
int sign(int32_t v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST_F(CatSort, OrderOneAndOrderThreeTies) {
    // The keys of each pair agree on every field named in the rows before, so the field under test
    // decides. The dates 3 and 0x90000000 are compared as plain unsigned numbers: the second is
    // newer and sorts first.
    const TiePair order1[] = {
        {"id first", tie(5, 9, "a", 0, 0), tie(6, 1, "a", 0, 0), -1},
        {"then pid", tie(5, 1, "a", 0, 0), tie(5, 2, "a", 0, 0), -1},
        {"quick-scan catalog first", tie(5, 1, "a", 0, 10), tie(5, 1, "a", 0, 999, 0, CK_IN_QS_CAT),
         1},
        {"then the larger file", tie(5, 1, "a", 0, 10, 0, CK_IN_QS_CAT),
         tie(5, 1, "a", 0, 999, 0, CK_IN_QS_CAT), 1},
        {"then the newer", tie(5, 1, "a", 3, 10), tie(5, 1, "a", 0x90000000, 10), 1},
        {"equal", tie(5, 1, "a", 3, 10), tie(5, 1, "a", 3, 10), 0},
    };
    // Names are compared as unsigned bytes: 0xe9 is 233 and sorts after 'z' (122), while as a
    // signed char it would be negative and come first. Dates follow another rule than in order 1:
    // 0xF0000000 minus 0x10 is negative as a signed 32-bit number, so the first key counts as the
    // older one although its value is larger.
    const TiePair order3[] = {
        {"pid first", tie(9, 1, "zz", 0, 0), tie(1, 2, "aa", 0, 0), -1},
        {"prefix bytes unsigned", tie(1, 1, "\xe9t\xe9", 0, 0), tie(2, 1, "zeta", 0, 0), 1},
        {"full name after prefix", tie(1, 1, "abcdz", 0, 0), tie(2, 1, "abcdy", 0, 0),
         0},  // hash decides
        {"newer first", tie(1, 1, "same", 10, 0), tie(2, 1, "same", 20, 0), 1},
        {"dates differ as 32 bits", tie(1, 1, "same", 0xF0000000, 0), tie(2, 1, "same", 0x10, 0),
         1},
        {"created newer first", tie(1, 1, "same", 5, 0, 100), tie(2, 1, "same", 5, 0, 200), 1},
        {"larger file first", tie(1, 1, "same", 5, 10, 7), tie(2, 1, "same", 5, 900, 7), 1},
        {"equal", tie(1, 1, "same", 5, 10, 7), tie(2, 1, "same", 5, 10, 7), 0},
    };
    struct {
        int32_t order;
        const TiePair *pairs;
        size_t n;
    } orders[] = {{CAT_ORDER_ID, order1, std::size(order1)},
                  {CAT_ORDER_PID_NAME, order3, std::size(order3)}};
    ASSERT_EQ(cat_->begin(), 0);
    // Pairs are written back to back and the catalog is not sorted, so pair i of the first table
    // is keys 2i and 2i+1. The second table starts at key 12, which is why kn below runs on across
    // both tables.
    for (const auto &o : orders)
        for (size_t i = 0; i < o.n; i++) {
            ASSERT_EQ(cat_->file(o.pairs[i].a), 0);
            ASSERT_EQ(cat_->file(o.pairs[i].b), 0);
        }
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    int64_t kn = 0;
    for (const auto &o : orders) {
        sort_compare_fn compare = cat_key_comparator(o.order);
        for (size_t i = 0; i < o.n; i++, kn += 2) {
            SCOPED_TRACE(o.pairs[i].what);
            CatKey a = *cat_get_key_by_num(fs(), kn, 1);
            CatKey b = *cat_get_key_by_num(fs(), kn + 1, 2);
            int want = o.pairs[i].want;
            // The 0 in this row is only a placeholder. The hashes are known once the names have
            // been written, so the expected sign is taken from the stored keys.
            if (strcmp(o.pairs[i].what, "full name after prefix") == 0)
                want = a.name_hash < b.name_hash ? -1 : 1;
            EXPECT_EQ(sign(compare(fs(), &a, &b)), want);
            // Swapping the arguments must flip the sign; a comparator that breaks this gives an
            // order that depends on how the sort happens to pair the keys.
            EXPECT_EQ(sign(compare(fs(), &b, &a)), -want);
            if (o.order == CAT_ORDER_PID_NAME) {
                // The comparison by key number has to agree with the comparator, or keys looked at
                // through it would seem out of order.
                EXPECT_EQ(sign(cat_compare_keynum_names(fs(), kn, kn + 1)), want);
            }
        }
    }
}

// Keys that share one name entry (a record and its copy inside the sort,
// or keys written with one name) still order by every later field.
TEST_F(CatSort, KeysSharingANameEntryOrderByTheirOtherFields) {
    ASSERT_EQ(cat_->begin(), 0);
    SynthFile f = file(7, 1, "same");
    f.modified = 50;
    f.created = 60;
    ASSERT_EQ(cat_->file(f), 0);
    // The second file differs from the first in id and created date only. Its extra record, with
    // 90 against 60, is borrowed by one of the rows below.
    f.id = 8;
    f.created = 90;
    ASSERT_EQ(cat_->file(f), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    const CatKey k = *cat_get_key_by_num(fs(), 0, 1);
    const CatKey other_extra = *cat_get_key_by_num(fs(), 1, 2);
    // Changes one field in a copy of k, so the reference to the name entry stays the same and a
    // difference can only come from that field.
    auto with = [&](auto change) {
        CatKey c = k;
        change(c);
        return c;
    };
    struct {
        const char *what;
        CatKey b;
        int want;  // sign of compare(k, b)
    } rows[] = {
        {"its own copy", k, 0},
        {"another id only", with([](CatKey &c) { c.id = 99; }), 0},
        {"newer copy first", with([](CatKey &c) { c.modified_date = 51; }), 1},
        {"the created date of another extra record",
         with([&](CatKey &c) { c.extra_index = other_extra.extra_index; }), 1},
        {"an entry without data counts no size", with([](CatKey &c) { c.kind = 5; }), -1},
    };
    // The id takes no part in this order, so a copy with id 99 still compares equal. In the last
    // row the copy's size counts as nothing against the 100 bytes of k, and as the larger file
    // goes first, k sorts before it.
    sort_compare_fn compare = cat_key_comparator(CAT_ORDER_PID_NAME);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(sign(compare(fs(), &k, &r.b)), r.want);
        EXPECT_EQ(sign(compare(fs(), &r.b, &k)), -r.want);
    }
}

TEST_F(CatSort, ParentPassLinksChildrenAndRoots) {
    // After order 3: keys 0 and 1 the roots (pid 1), keys 2-9 under the
    // catalog root (one of them folder 100), keys 10-14 in folder 100, then
    // three in folder 500 and folder 500 itself under the orphans.
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(file(300, 100, "c3")), 0);
    ASSERT_EQ(cat_->file(file(301, 500, "x")), 0);
    ASSERT_EQ(cat_->folder(2, 1, "root"), 0);
    const char *top[] = {"a", "b", "d", "e", "f", "g", "h"};
    for (int i = 0; i < 7; i++) ASSERT_EQ(cat_->file(file(10 + i, 2, top[i])), 0);
    ASSERT_EQ(cat_->folder(100, 2, "c"), 0);
    // The ids are 310 plus the character code of the digit, so "c0" gets 310 + 48 = 358. With "c3"
    // written first of all, folder 100 ends up with five children.
    for (const char *n : {"c0", "c1", "c2", "c4"})
        ASSERT_EQ(cat_->file(file(310 + n[1], 100, n)), 0);
    ASSERT_EQ(cat_->file(file(302, 500, "y")), 0);
    ASSERT_EQ(cat_->folder(500, 0x100000000, "lost"), 0);
    ASSERT_EQ(cat_->file(file(303, 500, "z")), 0);
    ASSERT_EQ(cat_->folder(0x100000000, 1, "Orphans"), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_sort_with_options(fs(), CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 19);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // The fixed number for the catalog root cannot be resolved until the link pass has found which
    // key the root is.
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnCatalog, 0), nullptr);
    ASSERT_EQ(cat_add_parent_indices(fs()), 0);
    EXPECT_EQ(fs()->pid_keynums, 1);

    CatKey *root = cat_get_key_by_num(fs(), kCatKnCatalog, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->id, 2);
    EXPECT_EQ(root->parent_keynum, kCatKnFsRoot);
    EXPECT_EQ(root->child_keynum, 2);  // keys 0 and 1 have pid 1
    // Seven files and the folder "c" make eight children, at keys 2 to 9. A folder stores its
    // first child and a count, which works only because the sort puts children of one parent next
    // to each other.
    EXPECT_EQ(root->n_children, 8);
    CatKey *c = cat_get_key_by_pid(fs(), 100, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cat_keynum(fs(), c), 10);
    // The folder "c" sits among the root's children.
    CatKey *folder = cat_find_entry(fs(), 2, 100, 1);
    ASSERT_NE(folder, nullptr);
    const int64_t folder_kn = cat_keynum(fs(), folder);
    EXPECT_EQ(folder->child_keynum, 10);
    EXPECT_EQ(folder->n_children, 5);
    for (int64_t kn = 10; kn < 15; kn++) {
        CatKey *k = cat_get_key_by_num(fs(), kn, 2);
        EXPECT_EQ(k->pid, 100);
        EXPECT_EQ(k->parent_keynum, folder_kn) << kn;
        EXPECT_EQ(k->keynum, kn);
    }
    CatKey *orphans = cat_get_key_by_num(fs(), kCatKnOrphans, 0);
    ASSERT_NE(orphans, nullptr);
    EXPECT_EQ(orphans->id, 0x100000000);
    EXPECT_EQ(orphans->n_children, 1);
    CatKey *lost = cat_find_entry(fs(), 0x100000000, 500, 1);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->n_children, 3);
    EXPECT_EQ(lost->parent_keynum, fs()->kn_orphans);
    // 19 keys less the four folders: the two roots, 100 and 500.
    EXPECT_EQ(cat_file_count(fs()), 15);

    // The links survive closing and reopening.
    cat_close(fs());
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // Key 12 is one of the children of folder 100, so its parent number proves that the link
    // reached the file and was not just set in the cache.
    EXPECT_EQ(cat_get_key_by_num(fs(), 12, 0)->parent_keynum, folder_kn);
}

// The 41 keys fill block 0 (keys 0 to 31) and part of block 1. The cases put the cache-only key in
// a block of its own, next to keys that are written back, and at the block's edge, where a write
// of the whole block would carry it along.
TEST_F(CatSort, MarksClearedAndCacheOnlyKeysNotWrittenBack) {
    // Key 0 in block 0 is written back; a key changed in the cache only keeps
    // its stored mark wherever it lies.
    const struct {
        const char *where;
        int64_t cache_only;
    } cases[] = {
        {"alone in block 1", 40},
        {"beside key 0 in block 0", 1},
        {"last of block 0", 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(cat_->begin(), 0);
        for (int64_t i = 0; i <= 40; i++) {
            SynthFile f = file(10 + i, 2, "f");
            if (i == 0 || i == 2) f.flags = CK_MARK;
            if (i == c.cache_only) f.flags = CK_MARK | CK_CACHE_ONLY;
            ASSERT_EQ(cat_->file(f), 0);
        }
        ASSERT_EQ(cat_->end(), 0);
        cat_clear_key_mark(fs());
        // While the catalog is open all marks read as cleared, the cache-only one too. The
        // difference appears only after the close and reopen below, when the keys come from the
        // file again.
        for (int64_t kn : {int64_t(0), int64_t(2), c.cache_only})
            EXPECT_FALSE(cat_get_key_by_num(fs(), kn, 0)->flags & CK_MARK) << kn;
        cat_close(fs());
        ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
        EXPECT_FALSE(cat_get_key_by_num(fs(), 0, 0)->flags & CK_MARK);
        EXPECT_FALSE(cat_get_key_by_num(fs(), 2, 0)->flags & CK_MARK);
        EXPECT_TRUE(cat_get_key_by_num(fs(), c.cache_only, 0)->flags & CK_MARK);
        EXPECT_EQ(cat_key_count(fs()), 41);
        cat_close(fs());
    }
}

TEST_F(CatSort, ExtentsSortedFilteredAndFound) {
    ASSERT_EQ(cat_->begin(), 0);
    struct {
        uint32_t file, first, start, count, second;
        uint8_t fork;
    } recs[] = {
        {7, 8, 100, 4, 0, 0}, {3, 0, 50, 2, 0, 1},
        {7, 8, 200, 4, 4, 0},  // the fuller of the two stays
        {3, 0, 60, 2, 0, 0},  {9, 16, 70, 1, 0, 0},
        {7, 0, 10, 8, 0, 0},
    };
    for (const auto &r : recs)
        ASSERT_EQ(cat_->extent(r.file, r.fork, r.first, r.start, r.count, r.second), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_ext_sort(fs(), 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(149));
    ASSERT_EQ(cat_ext_sort(fs(), CAT_EXT_ORDER_FILE), 0);
    // Runs after the sort by file, which brings the two records for file 7, fork 0, first block 8
    // together. The one starting at 200 has a second extent of 4 blocks and stays, so five of the
    // six records remain.
    ASSERT_EQ(cat_filter_overflow_extents(fs()), 0);
    const std::string bytes = file_bytes("extents");
    ASSERT_EQ(bytes.size(), 5 * sizeof(CatExtentRec));
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (size_t i = 0; i < 5; i++) {
        CatExtentRec r;
        // Copied out because the bytes of a string carry no promise of being aligned for the
        // record type.
        memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
        order.push_back({r.file_id, r.ext[0].start_block});
    }
    // File 3 shows that the fork is compared after the file id: fork 0 at 60 comes before fork 1
    // at 50, although it was written later and starts further on. File 7 shows the first block
    // compared next.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {3, 60}, {3, 50}, {7, 10}, {7, 200}, {9, 70}};
    EXPECT_EQ(order, want);
    ASSERT_EQ(cat_open(fs(), CAT_READ_NO_KEYS), 0);
    CatExtentRec *hit = cat_get_ext(fs(), 7, 0, 8, 0);
    CatExtentRec *other = cat_get_ext(fs(), 3, 1, 0, 1);
    ASSERT_NE(hit, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(hit->ext[0].start_block, 200u);
    EXPECT_EQ(hit->n_extents, 2);
    EXPECT_EQ(other->ext[0].start_block, 50u);
    clear_engine_errors();
    // The other fork of file 7 has no record, file 10 lies past the last id, and the record found
    // above with 0 as the last argument is not found with 2.
    EXPECT_EQ(cat_get_ext(fs(), 7, 1, 8, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(61));
    EXPECT_EQ(cat_get_ext(fs(), 10, 0, 0, 0), nullptr);
    EXPECT_EQ(cat_get_ext(fs(), 7, 0, 8, 2), nullptr);
}

TEST_F(CatSort, FileLocationsSortedByStartAndEmptyForFolders) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->folder(2, 1, "root"), 0);
    SynthFile a = file(10, 2, "a"), b = file(11, 2, "b"), c = file(12, 2, "c");
    a.start = 500;
    b.start = 20;
    // A file without a starting block still gets a record. The starts are compared as signed
    // numbers, so -1 sorts ahead of 20.
    c.start = -1;
    ASSERT_EQ(cat_->file(a), 0);
    ASSERT_EQ(cat_->file(b), 0);
    ASSERT_EQ(cat_->file(c), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_sort_with_options(fs(), CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 4);
    cat_close(fs());
    ASSERT_EQ(fs_make_file_locations(fs()), 0);
    const std::string bytes = file_bytes("locs");
    // Four keys but three records, as the root folder gets none. Each record points back to its
    // file by key number, which is why the catalog is renumbered in the sort first.
    ASSERT_EQ(bytes.size(), 3 * sizeof(CatLocRec));
    CatLocRec recs[3];
    memcpy(recs, bytes.data(), sizeof recs);
    // Keys in order 3: root (0), a (1), b (2), c (3).
    EXPECT_EQ(recs[0].start, -1);
    EXPECT_EQ(recs[0].keynum, 3);
    EXPECT_EQ(recs[1].start, 20);
    EXPECT_EQ(recs[1].keynum, 2);
    EXPECT_EQ(recs[2].start, 500);
    EXPECT_EQ(recs[2].keynum, 1);

    SyntheticCatalog folders(root_, "HFS.2");
    ASSERT_EQ(folders.begin(), 0);
    ASSERT_EQ(folders.folder(2, 1, "root"), 0);
    ASSERT_EQ(folders.folder(3, 2, "sub"), 0);
    ASSERT_EQ(folders.end(), 0);
    ASSERT_EQ(fs_make_file_locations(folders.fs()), 0);
    // With folders alone the file must still be made, with no bytes in it. Its existence is
    // checked apart from its size, so a missing file cannot pass as an empty one.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "HFS.2" / "locs"));
    EXPECT_EQ(sktest::read_file(dir_.path() / "HFS.2" / "locs").size(), 0u);
}

TEST_F(CatSort, GeneratedCatalogLinksEveryNodeOnce) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->generate(5000, 16, 700), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_sort(fs(), CAT_ORDER_ID), 5000);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // Looks up every 37th generated id; permuted_id gives the id that the generator used for node
    // i.
    for (int64_t i = 1; i < 5000; i += 37)
        ASSERT_NE(cat_get_key_by_id(fs(), SyntheticCatalog::permuted_id(i), 0), nullptr) << i;
    ASSERT_EQ(cat_sort_with_options(fs(), CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 5000);
    ASSERT_EQ(cat_add_parent_indices(fs()), 0);
    int64_t children = 0, linked = 0;
    // Counts the tree from both ends: the children that folders claim, and the keys that name a
    // parent. Every node but the root must appear once in each, so both sums are 5000 - 1 = 4999;
    // a child counted twice or left out would upset one of them.
    for (int64_t kn = 0; kn < 5000; kn++) {
        CatKey *k = cat_get_key_by_num(fs(), kn, 1);
        ASSERT_NE(k, nullptr);
        if (k->flags & CK_FOLDER) children += k->n_children;
        if (k->parent_keynum != kCatKnNone && k->parent_keynum != kCatKnFsRoot) {
            ++linked;
            CatKey *p = cat_get_key_by_num(fs(), k->parent_keynum, 2);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->id, k->pid);
        }
    }
    EXPECT_EQ(children, 4999);
    EXPECT_EQ(linked, 4999);
}

TEST_F(CatSort, SortedAndLinkedCatalogKeepsItsBytes) {
    // Hashes recorded before the link pass could hold "keys" in memory: both
    // ways of reaching the keys must write these files. 100,000 nodes are
    // three times what the block cache holds; names repeat, so the sort
    // reads "names"; a key changed in the cache only is linked but keeps its
    // stored bytes.
    const struct {
        const char *how;
        int64_t memory;
    } cases[] = {{"held in memory", -1}, {"through the block cache", 0}};
    // The hashes cover the complete files, so a change to the generated data, the record layout or
    // the sort order alters them even where the links are still right.
    const struct {
        const char *file, *sha256;
    } golden[] = {
        {"keys", "b917bc45ea83e3b0e489c67e1352d092df075e5fcf41a7d6c103dc08fef76fe5"},
        {"extra", "2b3855d3ec6d87ece6191fa07eae10a069e69b7f55caffdbc2692845dece36b2"},
        {"names", "bbe5c2244228ddedeb117544c489b0733b719a22556232061ea609c855f1af9d"},
        {"extents", "6c6bba4e1b9c7fc823ccc3c3da20eb82318d2babe1163659d4c0d28050280059"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Each way writes to its own folder, HFS.link0 for memory 0 and HFS.link1 for -1, so the
        // second run cannot find files left by the first.
        const std::string folder = std::string("HFS.link") + (c.memory == 0 ? "0" : "1");
        SyntheticCatalog cat(root_, folder.c_str());
        ASSERT_TRUE(cat.ok());
        FileSystem *f = cat.fs();
        ASSERT_EQ(cat.begin(), 0);
        ASSERT_EQ(cat.generate(100000, 16, 700), 0);
        ASSERT_EQ(cat.folder(0x100000000, 1, "Orphans"), 0);
        ASSERT_EQ(cat.folder(77, 0x100000000, "lost"), 0);
        SynthFile kept = file(78, 77, "kept");
        // Linked like its neighbour "written", but its new parent number must not reach the file.
        // A link pass that writes out whole blocks would change the hash of "keys".
        kept.flags = CK_CACHE_ONLY;
        ASSERT_EQ(cat.file(kept), 0);
        ASSERT_EQ(cat.file(file(79, 77, "written")), 0);
        ASSERT_EQ(cat.extent(79, 0, 1, 5000, 8), 0);
        ASSERT_EQ(cat.end(), 0);
        // Runs of 7,281 keys: written runs and one held in the buffer.
        const int32_t sort_size = get_sort_size();
        // At 7,281 keys to a run, the 100,004 keys make 13 full runs and 5,351 keys over, so the
        // sort has to merge. The old size is put back before the first assertion, since a failure
        // there would leave the small size to the tests that follow.
        set_sort_size(1 << 20);
        const int64_t by_id = cat_sort(f, CAT_ORDER_ID);
        const int64_t by_name = cat_sort_with_options(f, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER);
        set_sort_size(sort_size);
        ASSERT_EQ(by_id, 100004);
        ASSERT_EQ(by_name, 100004);
        cat_set_link_memory(c.memory);
        const int linked = cat_add_parent_indices(f);
        // Back to the default before the result is checked, for the same reason as the sort size.
        cat_set_link_memory(-1);
        ASSERT_EQ(linked, 0);
        // Includes the two files added by hand, which leaves 93,750 files among the 100,000
        // generated nodes.
        EXPECT_EQ(cat_file_count(f), 93752);
        // Closed before hashing, so that changes still held by the open catalog have gone to the
        // files.
        ASSERT_EQ(cat_close(f), 0);
        for (const auto &g : golden)
            EXPECT_EQ(sha256_hex(dir_.path() / folder / g.file), g.sha256) << g.file;
    }
}

}  // namespace
