// The QRBTDSK1 reader on images laid out by the test.
#include "tests/tools/vxdiskimager/diskimage/image_files.h"
#include "tools/vxdiskimager/diskimage/disk_image_quorbit.h"

#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace sktest;
using VX::DiskImageQuorbit;

// Lays out QRBTDSK1 images in memory and checks the sectors, failures and file reads that the
// reader produces from them. An image is a 16-byte header, the stored blocks, a table with one
// 32-bit entry per block, and a 12-byte trailer holding the sector and block counts. Blocks are
// compressed here with zlib or bzip2, written to a temporary file and opened through
// VX::DiskImage::open. The fixture keeps the counting stream that it hands to the reader, which
// lets tests prove when the cache is used and when the file is read again.
Bytes deflated(const Bytes &in) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress(out.data(), &n, in.data(), in.size());
    out.resize(n);
    return out;
}
Bytes bzipped(const Bytes &in) {
    // One percent plus 600 bytes over the input is the room bzip2 asks for in the worst case. The
    // variable n goes in as the capacity and comes back as the length written, hence the resize
    // below.
    unsigned int n = unsigned(in.size() + in.size() / 100 + 600);
    Bytes out(n);
    // The cast is needed because the bzip2 call takes a non-const source pointer, though it only
    // reads from it.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &n,
                             reinterpret_cast<char *>(const_cast<uint8_t *>(in.data())),
                             unsigned(in.size()), 9, 0, 0);
    out.resize(n);
    return out;
}

// Bytes that differ at every sector yet compress well, as disk blocks do
// (compressed random bytes would not fit in their block).
Bytes blockBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    // The step of 31 per sector is odd, so the base value repeats only after 256 sectors, twice
    // the 128 in a 64 KiB block. Every 13th byte adds a slowly rising amount, and the seed tells
    // blocks apart.
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t((i / 512) * 31 + seed * 7 + (i % 13 == 0 ? i / 13 : 0));
    return b;
}

// One block as the writer stores it.
struct Block {
    // 0 is a zero block, 1 a compressed one and 2 one stored as it is.
    uint32_t kind;
    // Empty for a zero block, which takes no room in the file.
    Bytes stored;
};

// The caller gives the sector count separately from the blocks, so a test can claim fewer sectors
// than the blocks hold, or more.
Bytes image(uint32_t blockSize, uint8_t compressor, uint8_t sectorCode,
            const std::vector<Block> &blocks, uint64_t sectors) {
    Bytes b = text_bytes("QRBTDSK1", false);
    b = cat({b, le32(blockSize), Bytes{compressor, sectorCode, 0, 0}});
    Bytes table;
    for (const Block &k : blocks) {
        b.insert(b.end(), k.stored.begin(), k.stored.end());
        // The kind takes the top 4 bits and the stored length the lower 28, so 256 bytes of kind 1
        // give 0x10000100. No offset is stored: a block's place is 16 plus the lengths of the
        // blocks before it.
        table = cat({table, le32(k.kind << 28 | uint32_t(k.stored.size()))});
    }
    // The counts come last, so the table is found by stepping back 12 bytes and then 4 for each
    // block.
    return cat({b, table, le64(sectors), le32(uint32_t(blocks.size()))});
}

class Quorbit : public ::testing::Test {
  protected:
    TempDir dir{"qrbt"};
    // The same stream the image reads from, kept so that tests can compare its counters before and
    // after a read. Each open replaces it.
    std::shared_ptr<CountingFile> file;
    std::shared_ptr<VX::DiskImage> open(const Bytes &b) {
        write_bytes(dir.path() / "q.img", b);
        file = open_file((dir.path() / "q.img").string());
        return VX::DiskImage::open(file);
    }
};

TEST_F(Quorbit, EveryKindWithBothCompressors) {
    const uint32_t bs = 65536;
    const Bytes b1 = blockBytes(bs, 1), b2 = blockBytes(bs, 2), b3 = blockBytes(bs, 3);
    for (uint8_t compressor : {0, 1}) {
        SCOPED_TRACE(int(compressor));
        const Bytes c = compressor ? bzipped(b1) : deflated(b1);
        // zero, compressed, stored, compressed again with other bytes; the
        // last block is half used.
        const Bytes c3 = compressor ? bzipped(b3) : deflated(b3);
        // A 64 KiB block holds 128 sectors, so 4 * 128 - 64 = 448 leaves the last block with 64
        // sectors in use, and the whole read must stop halfway through b3.
        auto img =
            open(image(bs, compressor, 0, {{0, {}}, {1, c}, {2, b2}, {1, c3}}, 4 * 128 - 64));
        ASSERT_TRUE(std::dynamic_pointer_cast<DiskImageQuorbit>(img));
        EXPECT_EQ(img->sectorSize(), 512u);
        EXPECT_EQ(img->sectorCount(), 448u);
        EXPECT_FALSE(img->verifyChecksum());
        Bytes all;
        ASSERT_TRUE(read_image(img, all));
        EXPECT_TRUE(all == cat({Bytes(bs, 0), b1, b2, Bytes(b3.begin(), b3.begin() + bs / 2)}));
    }
}

TEST_F(Quorbit, BlockOffsetsAndTheCache) {
    const uint32_t bs = 65536;
    // Entries 0x00000000, 0x10000100 and 0x20010000.
    const Bytes stored = blockBytes(bs, 5);
    // These 256 bytes are no zlib stream. They put a block that cannot be decompressed between two
    // good ones and move block 2 to 16 + 256 = 272.
    Bytes fake(256, 0x77);
    auto img = open(image(bs, 0, 0, {{0, {}}, {1, fake}, {2, stored}}, 3 * 128));
    ASSERT_TRUE(img);
    auto q = std::dynamic_pointer_cast<DiskImageQuorbit>(img);
    EXPECT_EQ(q->blockOffset(0), 16u);
    EXPECT_EQ(q->blockOffset(1), 16u);
    EXPECT_EQ(q->blockOffset(2), 272u);
    bool ok;
    // A stored block's sector is its bytes at the sector's offset.
    Bytes s = sector_of(img, 256 + 3, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), stored.begin() + 3 * 512));
    // A zero block touches no file.
    const uint64_t reads = file->reads;
    EXPECT_EQ(sector_of(img, 5, ok), Bytes(512, 0));
    EXPECT_TRUE(ok);
    EXPECT_EQ(file->reads, reads);
    // Block 1 does not decompress: fails, and leaves nothing cached, so
    // block 0's sector is served again and block 2 is read from the file anew.
    sector_of(img, 128, ok);
    EXPECT_FALSE(ok);
    const uint64_t before = file->bytesRead;
    s = sector_of(img, 256, ok);
    ASSERT_TRUE(ok);
    // Block 2 was cached before the failure, so a full block of new bytes proves that the failed
    // read dropped it.
    EXPECT_EQ(file->bytesRead - before, bs);
    // Two sectors of one block in a row: one read.
    sector_of(img, 257, ok);
    EXPECT_EQ(file->bytesRead - before, bs);
}

TEST_F(Quorbit, CompressedBlocksDecompressOnce) {
    const uint32_t bs = 65536;
    const Bytes b0 = blockBytes(bs, 9);
    auto img = open(image(bs, 0, 0, {{1, deflated(b0)}}, 128));
    ASSERT_TRUE(img);
    bool ok;
    // Taken after opening, so reads of the header, table and trailer do not count.
    const uint64_t before = file->reads;
    // The first, second and last sectors of the one block; the first of them pays for the read.
    for (uint64_t s : {0, 1, 127}) {
        Bytes got = sector_of(img, s, ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), b0.begin() + long(s * 512)));
    }
    EXPECT_EQ(file->reads - before, 1u);
}

TEST_F(Quorbit, FourKSectors) {
    const uint32_t bs = 65536;
    const Bytes b0 = blockBytes(bs, 1), b1 = blockBytes(bs, 2);
    auto img = open(image(bs, 1, 1, {{2, b0}, {1, bzipped(b1)}}, 32));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->sectorSize(), 4096u);
    bool ok;
    // With 4096-byte sectors a block holds 16, so sector 17 is the second of block 1, at byte
    // 4096.
    Bytes s = sector_of(img, 17, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), b1.begin() + 4096));
    Bytes all;
    ASSERT_TRUE(read_image(img, all));
    EXPECT_TRUE(all == cat({b0, b1}));
    // A length of 512 is taken: the first 512 bytes of the sector.
    Bytes small(512);
    EXPECT_TRUE(img->readSector(17, small.data(), 512));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), b1.begin() + 4096));
    EXPECT_FALSE(img->readSector(17, small.data(), 511));
    // A length reaching past the block fails.
    Bytes big(8192);
    // Sector 15 is the last of block 0. Reading 8192 bytes from it would run 4096 bytes into block
    // 1, and one call does not join blocks.
    EXPECT_FALSE(img->readSector(15, big.data(), big.size()));
}

TEST_F(Quorbit, ShortBlocksFail) {
    const uint32_t bs = 65536;
    const Bytes full = blockBytes(bs, 4);
    // 32,768 bytes are 64 sectors, so sector 63 is the last one present and 64 the first one
    // missing.
    const Bytes half(full.begin(), full.begin() + bs / 2);
    struct Case {
        const char *what;
        Block block;
        uint64_t goodSector;  // UINT64_MAX: none
        uint64_t badSector;
    } cases[] = {
        {"stored block of half its size", {2, half}, 63, 64},
        {"compressed block of half its size", {1, deflated(half)}, 63, 64},
        {"compressed block cut short",
         {1,
          [&] {
              Bytes c = deflated(full);
              c.resize(c.size() - 10);
              return c;
          }()},
         UINT64_MAX,
         0},
        {"stored length over the block size", {2, cat({full, Bytes{1}})}, UINT64_MAX, 0},
        {"compressed block twice its size",
         {1, deflated(cat({full, full, Bytes{1}}))},
         UINT64_MAX,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto img = open(image(bs, 0, 0, {c.block}, 128));
        ASSERT_TRUE(img);
        bool ok;
        if (c.goodSector != UINT64_MAX) {
            Bytes s = sector_of(img, c.goodSector, ok);
            EXPECT_TRUE(ok);
            // Half is the front of full, so full serves as the expected bytes for both half-size
            // cases.
            EXPECT_TRUE(std::equal(s.begin(), s.end(), full.begin() + long(c.goodSector * 512)));
        }
        // Never the bytes an earlier block left behind.
        sector_of(img, c.badSector, ok);
        EXPECT_FALSE(ok);
    }
    // A file shorter than the running offsets: the read fails.
    Bytes b = image(bs, 0, 0, {{2, full}}, 128);
    // Keeps the header, 1000 bytes of the block, and the last 16 bytes, which are the one table
    // entry and the trailer. The image opens, but its entry promises 65,536 bytes.
    Bytes cut = cat({Bytes(b.begin(), b.begin() + 16 + 1000), Bytes(b.end() - 16, b.end())});
    auto img = open(cut);
    ASSERT_TRUE(img);
    bool ok;
    sector_of(img, 0, ok);
    EXPECT_FALSE(ok);
    // A sector whose block is beyond the table fails.
    img = open(image(bs, 0, 0, {{0, {}}}, 1000));
    ASSERT_TRUE(img);
    sector_of(img, 127, ok);
    EXPECT_TRUE(ok);
    // One block covers sectors 0 to 127, although the trailer claims 1000.
    sector_of(img, 128, ok);
    EXPECT_FALSE(ok);
}

TEST_F(Quorbit, HeaderAndTrailerEdges) {
    // Two zero blocks store nothing, so the whole file is 16 + 8 + 12 = 36 bytes and offsets are
    // easy to check by hand.
    const Bytes good = image(65536, 0, 0, {{0, {}}, {0, {}}}, 256);
    ASSERT_TRUE(open(good));
    struct Case {
        const char *what;
        size_t at;  // from the end when negative
        Bytes value;
        bool opens;
    } cases[] = {
        {"magic", 7, {'2'}, false},
        {"compressor 2", 12, {2}, false},
        {"sector size code 2", 13, {2}, false},
        {"reserved byte 14", 14, {1}, false},
        {"reserved byte 15", 15, {1}, false},
        {"block size 0", 8, le32(0), false},
        {"block size 1000", 8, le32(1000), false},
        {"block size over the cap", 8, le32(DiskImageQuorbit::kMaxBlockSize * 2), false},
        {"block size 4096 with 4096-byte sectors", 8, le32(4096), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        std::copy(c.value.begin(), c.value.end(), b.begin() + long(c.at));
        EXPECT_EQ(bool(std::dynamic_pointer_cast<DiskImageQuorbit>(open(b))), c.opens);
    }
    struct Tail {
        const char *what;
        uint64_t sectors;
        uint32_t count;
        bool opens;
    } tails[] = {
        {"sector count 0", 0, 2, false},
        {"N 0", 256, 0, false},
        {"N beyond the file", 256, 1000, false},
        {"N over the cap", 256, DiskImageQuorbit::kMaxBlockCount + 1, false},
        {"N of 0xFFFFFFFF", 256, 0xFFFFFFFF, false},
        {"sector count whose bytes overflow", 1ull << 60, 2, false},
        {"N 1: one zero block", 256, 1, true},
    };
    for (const Tail &t : tails) {
        SCOPED_TRACE(t.what);
        // Drops the 12-byte trailer and leaves both table entries in place, so that only the
        // counts vary.
        Bytes b(good.begin(), good.end() - 12);
        b = cat({b, le64(t.sectors), le32(t.count)});
        EXPECT_EQ(bool(std::dynamic_pointer_cast<DiskImageQuorbit>(open(b))), t.opens);
    }
    // Entries of kind 3 and the largest of kind 2.
    Bytes k3 = image(65536, 0, 0, {{0, {}}}, 128);
    // The only entry sits 16 bytes from the end, 4 for itself and 12 for the trailer. The
    // temporary from le32 lives until the end of this statement, so its iterator stays valid for
    // the copy.
    std::copy_n(le32(0x30000000).begin(), 4, k3.end() - 16);
    EXPECT_FALSE(std::dynamic_pointer_cast<DiskImageQuorbit>(open(k3)));
    std::copy_n(le32(0x2FFFFFFF).begin(), 4, k3.end() - 16);
    // Kind 2 with a length of 268,435,455 bytes opens though the file holds no such block: stored
    // lengths are not held against the file size at opening.
    EXPECT_TRUE(std::dynamic_pointer_cast<DiskImageQuorbit>(open(k3)));
    EXPECT_FALSE(open(Bytes(good.begin(), good.begin() + 11)));
}

}  // namespace
