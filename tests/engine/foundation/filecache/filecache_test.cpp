/*
 * Runs a record cache against real temporary files and checks its answers, its counters and the
 * bytes left on disk. Records of 144 bytes are fetched by number through fc_get, 32 to a block;
 * the block number modulo 256 picks a bucket of four slots, and the quotient is the block's tag. A
 * changed record is announced with fc_mark_dirty, and its block reaches the file on eviction,
 * flush or close. The fixture owns one cache over one file, while later tests drive two caches
 * over equal files and compare them. Record contents derive from the record number, so a misplaced
 * block shows up.
 */
#include "engine/foundation/filecache/filecache.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/fault_file.h"
#include "tests/support/error_codes.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Room for the 8-byte number and a 136-byte body. A block of 32 records takes 4,608 bytes, and the
// file offsets below are multiples of this size.
constexpr int32_t kRs = 144;

// Record n holds n in its first 8 bytes and n's low byte everywhere else.
std::vector<uint8_t> record_of(int64_t n) {
    std::vector<uint8_t> r(kRs, uint8_t(n));
    memcpy(r.data(), &n, 8);
    return r;
}

// Records 256 apart have the same fill, so the first 8 bytes tell them apart: 0 and 8,192 are both
// filled with zero bytes. memcpy keeps the read valid whatever the pointer's alignment.
int64_t number_of(const void *p) {
    int64_t n;
    memcpy(&n, p, 8);
    return n;
}

// Opening the stream truncates what the path held before, so a test can call this again for the
// same file. extra_bytes leaves an incomplete record at the end.
void write_records(const fs::path &p, int64_t n, int extra_bytes = 0) {
    std::ofstream out(p, std::ios::binary);
    for (int64_t i = 0; i < n; i++) {
        auto r = record_of(i);
        out.write(reinterpret_cast<const char *>(r.data()), kRs);
    }
    out << std::string(size_t(extra_bytes), 'x');
}

class FileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        clear_engine_errors();
    }
    // Runs after a failed SetUp too, when c_ is still null, and after tests that have already
    // freed their cache through the same pointer.
    void TearDown() override { fc_free(&c_); }
    // Uses EXPECT because the ASSERT macros return without a value and so need a void function.
    // The cache is returned even when opening failed.
    FileCache *open_over(int64_t records) {
        write_records(path_, records);
        c_ = fc_new(path_.c_str(), kRs);
        EXPECT_NE(c_, nullptr);
        EXPECT_EQ(fc_open(c_), 0);
        return c_;
    }
    sktest::TempDir dir_{"fc"};
    // Members are initialised in the order they are declared, so dir_ has to stay above path_.
    fs::path path_ = dir_.path() / "keys";
    FileCache *c_ = nullptr;
};

TEST_F(FileCacheTest, BlocksOfOneBucketShareItsFourWaysInLruOrder) {
    open_over(5 * 8192);
    // Records 0 and 8,192 are blocks 0 and 256: bucket 0, tags 0 and 1.
    auto *r0 = static_cast<uint8_t *>(fc_get(c_, 0, 0, 0));
    auto *r8k = static_cast<uint8_t *>(fc_get(c_, 8192, 0, 0));
    ASSERT_TRUE(r0 && r8k);
    EXPECT_EQ(number_of(r0), 0);
    EXPECT_EQ(number_of(r8k), 8192);
    // A fresh bucket fills from its last way.
    EXPECT_EQ(c_->tags[3], 0u);
    EXPECT_EQ(c_->tags[2], 1u);
    // Ways of one bucket lie next to each other in the data area. Way 3 holds block 0 and way 2
    // holds block 256, so the distance is one block of 32 records.
    EXPECT_EQ(r0 - r8k, 32 * kRs);
    fc_get(c_, 2 * 8192, 0, 0);
    fc_get(c_, 3 * 8192, 0, 0);
    EXPECT_EQ(c_->misses, 4);
    fc_get(c_, 5, 0, 0);  // touch block 0: block 256 is now the oldest
    EXPECT_EQ(c_->misses, 4);
    // A fifth block takes the least recently used way (block 256's).
    auto *r4 = static_cast<uint8_t *>(fc_get(c_, 4 * 8192 + 7, 0, 0));
    ASSERT_NE(r4, nullptr);
    EXPECT_EQ(number_of(r4), 4 * 8192 + 7);
    EXPECT_EQ(r4, r8k + 7 * kRs);
    EXPECT_EQ(c_->misses, 5);
    EXPECT_EQ(number_of(fc_get(c_, 3, 0, 0)), 3);
    EXPECT_EQ(c_->misses, 5);
    // Block 256 was pushed out above, so this lookup is the sixth miss. The eight fc_get calls so
    // far give the access count below.
    EXPECT_EQ(number_of(fc_get(c_, 8192, 0, 0)), 8192);
    EXPECT_EQ(c_->misses, 6);
    EXPECT_EQ(c_->accesses, 8);
}

TEST_F(FileCacheTest, PinnedBlocksStayUntilTheirHintMovesOn) {
    open_over(6 * 8192);
    // A nonzero hint pins the block it last fetched. Hints 1, 2 and 3 hold blocks 0, 256 and 512,
    // which leaves way 0 of the bucket for blocks 768, 1,024 and 1,280 in the loop.
    auto *a = static_cast<uint8_t *>(fc_get(c_, 0, 1, 0));
    auto *b = static_cast<uint8_t *>(fc_get(c_, 8192, 2, 0));
    auto *c = static_cast<uint8_t *>(fc_get(c_, 2 * 8192, 3, 0));
    ASSERT_TRUE(a && b && c);
    // Only one way is free: every further block of bucket 0 cycles through it.
    for (int i = 3; i < 6; i++) {
        auto *p = fc_get(c_, int64_t(i) * 8192, 0, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(number_of(p), int64_t(i) * 8192);
    }
    EXPECT_EQ(number_of(a), 0);
    EXPECT_EQ(number_of(b), 8192);
    EXPECT_EQ(number_of(c), 2 * 8192);
    // Hint 1 moves to another bucket's block: block 0 may go again.
    ASSERT_NE(fc_get(c_, 32, 1, 0), nullptr);
    // Block 0 is unpinned and the least recently used, so block 768 takes its slot. Block 1,024
    // then takes the slot of block 1,280, as the other two are still pinned. The old pointer a now
    // addresses record 24,576, which shows that a pointer is good only while its block stays
    // cached.
    fc_get(c_, 3 * 8192, 0, 0);
    fc_get(c_, 4 * 8192, 0, 0);
    EXPECT_EQ(fc_record_index(c_, a), 3 * 8192);
    EXPECT_EQ(number_of(b), 8192);
    EXPECT_EQ(number_of(c), 2 * 8192);
}

TEST_F(FileCacheTest, LastBlockIsPartialAndTheFileIsCutToItsCountOnClose) {
    open_over(1000);
    EXPECT_EQ(c_->count, 1000);
    // 1,000 records are 31 full blocks and 8 more, so the last block starts at record 992 and has
    // a fill of 8.
    auto *last = static_cast<uint8_t *>(fc_get(c_, 999, 0, 0));
    ASSERT_NE(last, nullptr);
    const int slot = 31 * kFcWays + 3;  // block 31: bucket 31, its first way used
    EXPECT_EQ(c_->fill[slot], 8);
    EXPECT_EQ(number_of(last - 7 * kRs), 992);
    EXPECT_EQ(fc_get(c_, 1000, 0, 0), nullptr);
    last[8] = 0xEE;
    EXPECT_EQ(fc_mark_dirty(c_, last), slot);
    // Flushing writes all 32 record places of block 31, which takes the file to 1,024 records
    // until the close cuts it back to 1,000. The close finds nothing left to write, so write_backs
    // stays at 1.
    ASSERT_EQ(fc_flush(c_), 0);
    // The block is written whole; closing removes what lies past the count.
    EXPECT_EQ(fs::file_size(path_), uint64_t(1024 * kRs));
    ASSERT_EQ(fc_close(c_), 0);
    EXPECT_EQ(fs::file_size(path_), uint64_t(1000 * kRs));
    std::string bytes = sktest::read_file(path_);
    EXPECT_EQ(uint8_t(bytes[999 * kRs + 8]), 0xEE);
    EXPECT_EQ(c_->write_backs, 1);
}

TEST_F(FileCacheTest, ChangedBlockIsWrittenBackBeforeItsSlotIsReused) {
    open_over(5 * 8192);
    auto *p = static_cast<uint8_t *>(fc_get(c_, 40, 0, 0));  // block 1
    memset(p + 8, 0x5A, kRs - 8);
    fc_mark_dirty(c_, p);
    // Records 8,224, 16,416, 24,608 and 32,800 are in blocks 257, 513, 769 and 1,025, which share
    // bucket 1 with block 1. The fourth finds the bucket full and evicts the changed block.
    for (int i = 1; i <= 4; i++) fc_get(c_, int64_t(i) * 8192 + 32, 0, 0);
    EXPECT_EQ(c_->write_backs, 1);
    std::string bytes = sktest::read_file(path_);
    // The first string is a slice of the file from byte 5,768, just past the number of record 40;
    // the second is 136 copies of 0x5A. The file is read while the cache is still open, so the
    // eviction alone must have written it.
    EXPECT_EQ(std::string(bytes, 40 * kRs + 8, kRs - 8), std::string(kRs - 8, 0x5A));
    EXPECT_EQ(number_of(fc_get(c_, 40, 0, 0)), 40);
    EXPECT_EQ(uint8_t(static_cast<uint8_t *>(fc_get(c_, 40, 0, 0))[8]), 0x5A);
}

TEST_F(FileCacheTest, RecordsKeptAsStoredStayAsTheFileHoldsThemWhenTheirBlockIsWritten) {
    open_over(40);
    // The predicate sees the changed record in memory. When it returns true, the bytes the file
    // already has for that record must survive the write of its block.
    fc_set_keep_stored(c_,
                       [](const void *r) { return static_cast<const uint8_t *>(r)[8] == 0xEE; });
    // Writes the number again because a grown record starts out zeroed, and fills the rest with
    // mark, whose first byte at offset 8 is what the predicate tests.
    auto change = [&](int64_t n, uint8_t mark, int grow) {
        auto *p = static_cast<uint8_t *>(fc_get(c_, n, 0, grow));
        ASSERT_NE(p, nullptr);
        memcpy(p, &n, 8);
        memset(p + 8, mark, kRs - 8);
        fc_mark_dirty(c_, p);
    };
    change(0, 0x11, 0);   // written
    change(1, 0xEE, 0);   // kept, first after a written one
    change(31, 0xEE, 0);  // kept, last of its block
    change(33, 0xEE, 0);  // kept, the first block that is not full
    change(45, 0xEE, 1);  // kept, but the file does not hold it yet
    ASSERT_EQ(fc_close(c_), 0);
    const std::string bytes = sktest::read_file(path_);
    ASSERT_EQ(bytes.size(), size_t(46) * kRs);
    auto stored = [&](int64_t n) { return std::string(bytes, size_t(n) * kRs, kRs); };
    auto as = [](const std::vector<uint8_t> &r) { return std::string(r.begin(), r.end()); };
    EXPECT_EQ(stored(0).substr(8), std::string(kRs - 8, 0x11));
    // Records 1, 31 and 33 were changed in memory but match the predicate, so the file still has
    // their first contents. The others are unchanged neighbours, which would show a write that
    // began or ended one record off.
    for (int64_t n : {1, 2, 30, 31, 32, 33, 39}) EXPECT_EQ(stored(n), as(record_of(n))) << n;
    // Record 45 matches the predicate too, but the file ended at record 39 and has nothing to
    // keep, so the new bytes are written. Record 44 lies in the gap and comes out as zeroes.
    EXPECT_EQ(stored(45).substr(8), std::string(kRs - 8, char(0xEE)));
    EXPECT_EQ(stored(44), std::string(kRs, 0));
    // Reopened, the cache reads the stored record again.
    ASSERT_EQ(fc_open(c_), 0);
    EXPECT_EQ(static_cast<uint8_t *>(fc_get(c_, 1, 0, 0))[8], 1);
}

TEST_F(FileCacheTest, GrowingAddsZeroedRecordsThatSurviveClose) {
    open_over(3);
    // Without the grow argument a number past the count is refused. With it the count jumps from 3
    // to 70,001, though just block 2,187, which has record 70,000, is loaded.
    EXPECT_EQ(fc_get(c_, 70000, 0, 0), nullptr);
    auto *p = static_cast<uint8_t *>(fc_get(c_, 70000, 0, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c_->count, 70001);
    EXPECT_EQ(fc_record_index(c_, p), 70000);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), kRs), std::string(kRs, 0));
    auto r = record_of(70000);
    memcpy(p, r.data(), kRs);
    fc_mark_dirty(c_, p);
    // The partial first block reads zeroes past the file's three records.
    auto *q = static_cast<uint8_t *>(fc_get(c_, 5, 0, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(q), kRs), std::string(kRs, 0));
    ASSERT_EQ(fc_close(c_), 0);
    EXPECT_EQ(fs::file_size(path_), uint64_t(70001) * kRs);
    ASSERT_EQ(fc_open(c_), 0);
    EXPECT_EQ(number_of(fc_get(c_, 70000, 0, 0)), 70000);
    // Block 0 was loaded again by the growing lookup of record 5, and its three original records
    // must still be there after the close.
    EXPECT_EQ(number_of(fc_get(c_, 2, 0, 0)), 2);
}

TEST_F(FileCacheTest, PointersOutsideTheCacheAndClosedLookupsAreRefused) {
    open_over(10);
    uint8_t outside[kRs];
    EXPECT_EQ(fc_record_index(c_, outside), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(654));
    EXPECT_EQ(fc_mark_dirty(c_, outside), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(655));
    // The pointer lies inside the data area, in slot 15, but no block has been loaded yet. Being
    // in range is not enough; the slot must hold a block.
    EXPECT_EQ(fc_mark_dirty(c_, c_->data + 500 * kRs), -1);  // an empty slot
    EXPECT_EQ(c_->changed, 0);
    EXPECT_EQ(fc_get(c_, -1, 0, 0), nullptr);
    ASSERT_EQ(fc_close(c_), 0);
    // Drops what the earlier calls recorded, so that 656 below can come only from the lookup on
    // the closed cache.
    clear_engine_errors();
    EXPECT_EQ(fc_get(c_, 0, 0, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(656));
}

TEST_F(FileCacheTest, OpenCountsWholeRecordsAndReportsAPartialOne) {
    // Ten records and 100 bytes make 1,540 bytes; the incomplete eleventh record is reported but
    // does not stop the file from opening.
    write_records(path_, 10, 100);
    c_ = fc_new(path_.c_str(), kRs);
    ASSERT_EQ(fc_open(c_), 0);
    EXPECT_EQ(c_->count, 10);
    EXPECT_TRUE(sktest::engine_error_recorded(540));
    // TearDown frees just the cache c_ points to at the end, so the first one goes before c_ is
    // reassigned.
    fc_free(&c_);
    c_ = fc_new((dir_.path() / "no" / "such").c_str(), kRs);
    EXPECT_EQ(fc_open(c_), -4);
    EXPECT_TRUE(sktest::engine_error_recorded(45));
}

TEST_F(FileCacheTest, RecordsWrittenAtTheEndJoinTheCount) {
    open_over(33);
    auto *p = static_cast<uint8_t *>(fc_get(c_, 32, 0, 0));  // block 1, fill 1
    p[8] = 1;
    fc_mark_dirty(c_, p);
    ASSERT_EQ(fc_close(c_), 0);
    ASSERT_EQ(fc_open_at_end(c_), 0);
    // Brings block 1 into memory before the append. Otherwise the later lookup would read the new
    // record from the file, and the update of an already cached block would go untested.
    fc_get(c_, 32, 0, 0);
    auto r = record_of(33);
    ASSERT_EQ(fc_write_record(c_, r.data()), 0);
    EXPECT_EQ(c_->count, 34);
    // The cached block now holds the new record too, so writing it back
    // keeps that record.
    fc_mark_dirty(c_, fc_get(c_, 32, 0, 0));
    ASSERT_EQ(fc_close(c_), 0);
    EXPECT_EQ(fs::file_size(path_), uint64_t(34 * kRs));
    ASSERT_EQ(fc_open(c_), 0);
    EXPECT_EQ(number_of(fc_get(c_, 33, 0, 0)), 33);
    EXPECT_EQ(static_cast<uint8_t *>(fc_get(c_, 32, 0, 0))[8], 1);
}

TEST_F(FileCacheTest, SwitchingFilesWritesBackAndRefusesTheSamePath) {
    open_over(100);
    fs::path other = dir_.path() / "other";
    write_records(other, 40);
    auto *p = static_cast<uint8_t *>(fc_get(c_, 1, 0, 0));
    p[8] = 9;
    fc_mark_dirty(c_, p);
    // Switching to the path already in use is refused, and the cache stays open on it.
    EXPECT_EQ(fc_switch_file(c_, path_.c_str(), 0), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(662));
    EXPECT_TRUE(fc_is_open(c_));
    // The last argument of 1 removes the old file once the cache has moved to the new one.
    ASSERT_EQ(fc_switch_file(c_, other.c_str(), 1), 0);
    EXPECT_EQ(c_->count, 40);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(number_of(fc_get(c_, 39, 0, 0)), 39);
}

TEST_F(FileCacheTest, AFailedWriteBackKeepsTheChangedBlock) {
    // Every write to /dev/full fails; reads give zeroes.
    c_ = fc_new("/dev/full", kRs);
    // The count is passed in instead of being worked out from a file size, which a device such as
    // this does not offer.
    ASSERT_EQ(fc_open_count(c_, 0), 0);
    auto *p = static_cast<uint8_t *>(fc_get(c_, 0, 0, 1));
    ASSERT_NE(p, nullptr);
    p[0] = 0x77;
    fc_mark_dirty(c_, p);
    for (int i = 1; i <= 3; i++) ASSERT_NE(fc_get(c_, int64_t(i) * 8192, 0, 1), nullptr);
    // Blocks 0, 256, 512 and 768 fill bucket 0, so a fifth block needs the slot of block 0. That
    // block is changed and cannot be written, so the lookup fails and does not discard the change.
    EXPECT_EQ(fc_get(c_, 4 * 8192, 0, 1), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(39));
    EXPECT_EQ(c_->write_backs, 0);
    auto *again = static_cast<uint8_t *>(fc_get(c_, 0, 0, 0));
    ASSERT_EQ(again, p);
    EXPECT_EQ(p[0], 0x77);
    EXPECT_NE(c_->tags[3] & kFcDirty, 0u);
    clear_engine_errors();
    EXPECT_EQ(fc_flush(c_), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(44));
    EXPECT_EQ(fc_close(c_), -1);
}

TEST_F(FileCacheTest, UnreadableBlockIsZeroedOnlyWhenGrowing) {
    write_records(path_, 64);
    FaultFile *ff = faultfile_new("fault:fc", path_.c_str());
    ASSERT_NE(ff, nullptr);
    // The bad bytes, 4,608 up to 4,752, are record 32 alone. A miss reads a whole block, so record
    // 40 fails with it, while record 31 in block 0 is still readable.
    faultfile_add_error(ff, 32 * kRs, 33 * kRs, -1);  // inside block 1
    c_ = fc_new("fault:fc", kRs);
    ASSERT_EQ(fc_open(c_), 0);
    EXPECT_EQ(c_->count, 64);
    EXPECT_EQ(number_of(fc_get(c_, 31, 0, 0)), 31);
    EXPECT_EQ(fc_get(c_, 40, 0, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(42));
    EXPECT_TRUE(sktest::engine_error_recorded(47));
    // After the failed read the slot is marked empty, so a later lookup does not take it for a
    // cached block.
    EXPECT_EQ(c_->tags[1 * kFcWays + 3], kFcTagMask);
    auto *z = static_cast<uint8_t *>(fc_get(c_, 40, 0, 1));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(z), kRs), std::string(kRs, 0));
    // The cache is freed first because its open file goes through ff.
    fc_free(&c_);
    faultfile_free(&ff);
}

// Read-ahead changes where a miss's bytes come from, never what the cache
// does: each script runs on two copies of one file, one cache reading
// ahead, and every answer, counter and the closed file must agree.
TEST_F(FileCacheTest, ReadAheadAnswersAsBlockByBlockReads) {
    enum Kind { kGet, kChange, kGrow, kAppend, kFlush };
    struct Op {
        Kind kind;
        int64_t record;
        int hint;
    };
    // Visits one record in each successive block and moves one place further into it each time:
    // from 0 the records are 0, 33, 66 and so on. Offsets within the block wrap after 32 blocks.
    auto scan = [](std::vector<Op> &ops, int64_t from, int64_t blocks, Kind kind, int hint = 0) {
        for (int64_t b = 0; b < blocks; b++) ops.push_back({kind, from + b * 32 + b % 32, hint});
    };
    struct Script {
        const char *what;
        int64_t records;
        std::vector<Op> ops;
    };
    std::vector<Script> scripts;
    {
        Script s{"long scan, jumps back and a pinned block", 40000, {}};
        // Hint 1 pins block 0 for the whole script. The scan crosses 1,200 blocks, more than the
        // 1,024 slots, so blocks are evicted around the pinned one.
        s.ops.push_back({kGet, 5, 1});
        scan(s.ops, 0, 1200, kGet);
        for (int64_t r : {17, 31000, 9000, 39999, 100}) s.ops.push_back({kGet, r, 2});
        scripts.push_back(std::move(s));
    }
    {
        Script s{"changed blocks written back inside the read-ahead", 40000, {}};
        // The 1,100 changed blocks exceed the 1,024 slots, so the first 76 are written back during
        // this scan and must be read again with their changes by the next one.
        scan(s.ops, 0, 1100, kChange);
        scan(s.ops, 0, 300, kGet);
        s.ops.push_back({kFlush, 0, 0});
        scan(s.ops, 32 * 1000, 200, kGet);
        scripts.push_back(std::move(s));
    }
    {
        // Blocks 61 to 124 are read ahead by the scan; block 65 is changed,
        // pushed out of its bucket and read again.
        Script s{"a changed block read again from inside the read-ahead", 40000, {}};
        scan(s.ops, 0, 71, kGet);
        s.ops.push_back({kChange, 65 * 32 + 3, 0});
        for (int64_t k = 1; k <= 4; k++) s.ops.push_back({kGet, (65 + 256 * k) * 32, 0});
        // Block 1,089 was the fifth block of bucket 65 and evicted block 65 with its change. This
        // read must return the changed byte, not the older bytes fetched ahead by the scan.
        s.ops.push_back({kGet, 65 * 32 + 3, 0});
        scripts.push_back(std::move(s));
    }
    {
        Script s{"two streams in turn", 30000, {}};
        for (int64_t b = 0; b < 400; b++) {
            s.ops.push_back({kGet, b * 32, 1});
            // Record 15,000 is in block 468, so the streams cover blocks 0 to 399 and 468 to 867
            // and never meet.
            s.ops.push_back({kGet, 15000 + b * 32, 2});
        }
        scripts.push_back(std::move(s));
    }
    {
        Script s{"records appended and grown past the file's end", 3000, {}};
        // Block 93 ends at record 2,999, so the last lookup of the scan, record 3,005, must be
        // null in both caches. The appends then add records 3,000 and 3,001.
        scan(s.ops, 0, 94, kGet);
        s.ops.push_back({kAppend, 0, 0});
        s.ops.push_back({kAppend, 0, 0});
        s.ops.push_back({kGet, 3001, 0});
        s.ops.push_back({kGrow, 3100, 0});
        s.ops.push_back({kChange, 3100, 0});
        scan(s.ops, 8192 * 4, 4, kGet);  // bucket 0 again: the grown block goes
        scan(s.ops, 2900, 8, kGet);
        scripts.push_back(std::move(s));
    }
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.what);
        const fs::path paths[2] = {dir_.path() / "plain", dir_.path() / "ahead"};
        FileCache *caches[2] = {};
        for (int i = 0; i < 2; i++) {
            write_records(paths[i], script.records);
            caches[i] = fc_new(paths[i].c_str(), kRs);
            ASSERT_NE(caches[i], nullptr);
            ASSERT_EQ(fc_open(caches[i]), 0);
        }
        fc_set_read_ahead(caches[1], 1);
        for (size_t n = 0; n < script.ops.size(); n++) {
            const Op &op = script.ops[n];
            std::string got[2];
            for (int i = 0; i < 2; i++) {
                FileCache *c = caches[i];
                if (op.kind == kFlush) {
                    EXPECT_EQ(fc_flush(c), 0);
                    continue;
                }
                if (op.kind == kAppend) {
                    ASSERT_EQ(fc_open_at_end(c), 0);
                    auto r = record_of(c->count);
                    ASSERT_EQ(fc_write_record(c, r.data()), 0);
                    continue;
                }
                auto *p = static_cast<uint8_t *>(fc_get(c, op.record, op.hint, op.kind == kGrow));
                if (p && op.kind == kChange) {
                    p[8] = uint8_t(p[8] + 1);
                    fc_mark_dirty(c, p);
                }
                if (p) got[i].assign(reinterpret_cast<char *>(p), kRs);
            }
            // Compared after each operation, so a difference is reported where it first appears. A
            // null lookup leaves its string empty, which cannot equal a 144-byte record.
            ASSERT_EQ(got[0], got[1]) << "op " << n;
            ASSERT_EQ(caches[0]->accesses, caches[1]->accesses) << "op " << n;
            ASSERT_EQ(caches[0]->misses, caches[1]->misses) << "op " << n;
            ASSERT_EQ(caches[0]->write_backs, caches[1]->write_backs) << "op " << n;
            ASSERT_EQ(caches[0]->count, caches[1]->count) << "op " << n;
        }
        // Equal tags and order mean that both caches put the same blocks in the same slots and
        // would evict them in the same sequence.
        EXPECT_EQ(memcmp(caches[0]->tags, caches[1]->tags, sizeof caches[0]->tags), 0);
        EXPECT_EQ(memcmp(caches[0]->order, caches[1]->order, sizeof caches[0]->order), 0);
        for (FileCache *&c : caches) fc_free(&c);
        EXPECT_EQ(sktest::read_file(paths[0]), sktest::read_file(paths[1]));
    }
}

}  // namespace

namespace {

// Holding every record in memory changes how "keys" is read and written,
// never what it holds: the same changes on two copies, one held, one through
// the blocks, close to the same bytes.
TEST(FileCacheHeld, ClosesToTheBytesTheBlocksWouldWrite) {
    sktest::TempDir dir{"fcheld"};
    ASSERT_TRUE(dir.ok());
    clear_engine_errors();
    const int64_t n = 40000;  // more than the slots hold
    FileCache *c[2] = {};
    for (int i = 0; i < 2; i++) {
        const fs::path p = dir.path() / (i ? "held" : "blocks");
        write_records(p, n);
        c[i] = fc_new(p.c_str(), kRs);
        ASSERT_NE(c[i], nullptr);
        ASSERT_EQ(fc_open(c[i]), 0);
        fc_set_keep_stored(
            c[i], [](const void *r) { return static_cast<const uint8_t *>(r)[8] == 0xEE; });
    }
    // The second argument is a limit in bytes. The records need exactly 5,760,000; one byte less
    // declines the hold with 0, and the exact amount is accepted.
    EXPECT_EQ(fc_hold_resident(c[1], n * kRs - 1), 0);
    ASSERT_EQ(fc_hold_resident(c[1], n * kRs), 1);
    const int64_t misses = c[1]->misses;
    for (FileCache *cache : c) {
        // Runs of changed blocks, lone ones, kept records amid written ones
        // and a last block that is not full.
        for (int64_t r = 0; r < n; r += (r / 32) % 3 == 0 ? 1 : 97) {
            auto *p = static_cast<uint8_t *>(fc_get(cache, r, 1, 0));
            ASSERT_NE(p, nullptr) << r;
            // Each fifth record number gets 0xEE and is kept as stored, so the full runs mix kept
            // and written records.
            memset(p + 8, r % 5 == 0 ? 0xEE : 0x33, kRs - 8);
            fc_mark_dirty(cache, p);
            EXPECT_EQ(fc_record_index(cache, p), r);
        }
    }
    // Holding the records has already read them in, so none of the lookups above may count as a
    // miss.
    EXPECT_EQ(c[1]->misses, misses);
    EXPECT_EQ(fc_get(c[1], n, 0, 0), nullptr);
    EXPECT_EQ(fc_get(c[1], n, 0, 1), nullptr);  // growing past the held records
    EXPECT_TRUE(sktest::engine_error_recorded(656));
    for (FileCache *&cache : c) {
        EXPECT_EQ(fc_close(cache), 0);
        fc_free(&cache);
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing two strings of 5.76 million
    // bytes.
    EXPECT_TRUE(sktest::read_file(dir.path() / "held") == sktest::read_file(dir.path() / "blocks"));
}

TEST(FileCacheHeld, AppendingReleasesAndAFailedWriteBackIsReported) {
    sktest::TempDir dir{"fcheld"};
    ASSERT_TRUE(dir.ok());
    clear_engine_errors();
    const fs::path p = dir.path() / "keys";
    write_records(p, 100);
    FileCache *c = fc_new(p.c_str(), kRs);
    ASSERT_EQ(fc_open(c), 0);
    ASSERT_EQ(fc_hold_resident(c, int64_t(1) << 30), 1);
    auto *r5 = static_cast<uint8_t *>(fc_get(c, 5, 0, 0));
    r5[8] = 0x55;
    fc_mark_dirty(c, r5);
    ASSERT_EQ(fc_open_at_end(c), 0);
    ASSERT_EQ(fc_write_record(c, record_of(100).data()), 0);
    // Appending ends the hold. The change to record 5 was made in the held memory, so it must
    // reach the file as well, which is checked after the close.
    EXPECT_EQ(c->resident, nullptr);
    EXPECT_EQ(number_of(fc_get(c, 100, 0, 0)), 100);
    EXPECT_EQ(fc_close(c), 0);
    const std::string bytes = sktest::read_file(p);
    ASSERT_EQ(bytes.size(), size_t(101) * kRs);
    EXPECT_EQ(uint8_t(bytes[5 * kRs + 8]), 0x55);
    fc_free(&c);

    // Every write to /dev/full fails.
    c = fc_new("/dev/full", kRs);
    ASSERT_EQ(fc_open_count(c, 64), 0);
    ASSERT_EQ(fc_hold_resident(c, int64_t(1) << 30), 1);
    auto *q = static_cast<uint8_t *>(fc_get(c, 40, 0, 0));
    ASSERT_NE(q, nullptr);
    q[0] = 1;
    fc_mark_dirty(c, q);
    EXPECT_EQ(fc_flush(c), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(39));
    EXPECT_TRUE(sktest::engine_error_recorded(44));
    // The release reports that the changed record could not be written, but the held memory is
    // given up all the same.
    EXPECT_EQ(fc_release_resident(c), -1);
    EXPECT_EQ(c->resident, nullptr);
    fc_free(&c);
}

}  // namespace
