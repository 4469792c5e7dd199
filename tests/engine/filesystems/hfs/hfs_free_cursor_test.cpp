// The free-block cursor of the Deleted Files Scan over crafted bitmaps: it
// stops on exactly the sectors of free blocks, in order, and never past the
// volume's end, whatever the bitmap holds beyond it.
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/tempfiles/tempfiles.h"

using namespace sktest;

namespace {

// A crafted bitmap and the geometry it is read under: block_size in bytes, start_sector in
// 512-byte sectors, and blocks, which may be more or fewer than the bitmap's bits.
struct CursorCase {
    const char *what;
    std::vector<uint8_t> bitmap;
    int32_t block_size;
    int64_t start_sector, blocks;
};

// What the cursor should visit: every sector of every clear bit below the end.
std::vector<int64_t> free_sectors(const CursorCase &c) {
    std::vector<int64_t> out;
    const int64_t spb = c.block_size / 512;
    for (int64_t b = 0; b < c.blocks; ++b) {
        if (size_t(b / 8) >= c.bitmap.size()) break;
        // The highest bit of a byte is its lowest block, so 0x81 marks blocks 0 and 7 used and
        // leaves 1 to 6 free.
        if (c.bitmap[size_t(b / 8)] & (0x80 >> (b % 8))) continue;
        // Sectors count from block 0, without start_sector: with 1536-byte blocks, free block 2
        // gives sectors 6, 7 and 8.
        for (int64_t s = 0; s < spb; ++s) out.push_back(b * spb + s);
    }
    return out;
}

class FreeCursor : public HfsScanTest {};

TEST_F(FreeCursor, VisitsExactlyTheSectorsOfFreeBlocks) {
    const std::vector<CursorCase> cases = {
        {"all used", {0xFF, 0xFF, 0xFF}, 4096, 0, 24},
        {"all free", {0x00, 0x00}, 4096, 0, 16},
        {"used bytes between free ones", {0x00, 0xFF, 0xFF, 0x0F, 0xFF, 0xF0}, 4096, 40, 48},
        {"single bits", {0x81, 0x7E, 0x55, 0xAA}, 512, 3, 32},
        {"first and last block free", {0x7F, 0xFE}, 2048, 0, 16},
        {"bits past the volume's end are ignored", {0xFF, 0xC0}, 4096, 0, 10},
        {"a bitmap shorter than the volume ends the walk", {0xF0}, 1024, 8, 64},
        {"blocks of 1536 bytes", {0x5A, 0xFF, 0x00}, 1536, 2, 20},
    };
    FileSystemHfs *fs = hfs_of(make_fs(medium(blank("blank.img", 1 << 20)), kHfsFsType));
    ASSERT_NE(fs, nullptr);
    fs_ = &fs->fs;
    for (const CursorCase &c : cases) {
        SCOPED_TRACE(c.what);
        File *f = tf_open(fs->fs.folder, "alloc", "wb", FILE_TYPE_STDIO);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(file_write_full(f, c.bitmap.data(), int32_t(c.bitmap.size())), 0);
        file_free(&f);
        // The end is exclusive: 48 blocks of 4096 bytes from sector 40 end at 40 + 48 * 8 = 424.
        const int64_t end = c.start_sector + c.blocks * (c.block_size / 512);
        ASSERT_EQ(hfs_free_cursor_begin(fs, c.block_size, c.start_sector, end), 0);
        std::vector<int64_t> got;
        // Begin already stands on the first free sector, so it is recorded before the first step.
        // The guard turns a cursor that never reaches -1 into a mismatch instead of a hang.
        for (int guard = 0; fs->bfc.sector >= 0 && guard < 100000; ++guard) {
            got.push_back(fs->bfc.sector);
            hfs_next_free_block(fs, 0);
        }
        EXPECT_EQ(got, free_sectors(c));
        EXPECT_EQ(hfs_next_free_block(fs, 0), -1);
        // The test closes the cursor's bitmap file itself, before the next case writes its own
        // "alloc".
        file_free(&fs->bfc.alloc);
    }
}

TEST_F(FreeCursor, RefusesBlockSizesThatAreNotWholeSectors) {
    FileSystemHfs *fs = hfs_of(make_fs(medium(blank("blank.img", 1 << 20)), kHfsFsType));
    ASSERT_NE(fs, nullptr);
    fs_ = &fs->fs;
    File *f = tf_open(fs->fs.folder, "alloc", "wb", FILE_TYPE_STDIO);
    ASSERT_NE(f, nullptr);
    file_free(&f);
    // 256 is less than a sector, 1000 is no multiple of one, and -4096 divides evenly but is
    // negative.
    for (int32_t bs : {0, 256, 1000, -4096}) {
        SCOPED_TRACE(bs);
        EXPECT_EQ(hfs_free_cursor_begin(fs, bs, 0, 64), -1);
        EXPECT_EQ(fs->bfc.alloc, nullptr);
    }
}

}  // namespace
