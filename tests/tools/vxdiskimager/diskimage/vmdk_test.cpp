// The VMDK reader against sparse extents that qemu-img writes, with
// qemu-img's own raw conversion as the independent decoder.
#include "tests/tools/vxdiskimager/diskimage/image_files.h"
#include "tools/vxdiskimager/diskimage/disk_image_vmdk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace sktest;
using VX::DiskImageVMDK;

class Vmdk : public ::testing::Test {
  protected:
    TempDir dir{"vmdk"};
    Bytes src;
    std::string img;

    std::string path(const char *name) { return (dir.path() / name).string(); }

    // 8 MiB (two grain tables of 64 KiB grains) with holes that qemu-img
    // leaves unallocated.
    void SetUp() override {
        if (!have_tool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
        src = pattern_bytes(8 << 20, 11);
        std::fill(src.begin() + (1 << 20), src.begin() + (3 << 20), 0);
        std::fill(src.begin() + (7 << 20), src.begin() + (7 << 20) + 4096, 0);
        write_bytes(path("src.raw"), src);
        img = path("disk.vmdk");
        ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                       "subformat=monolithicSparse", path("src.raw"), img}),
                  0);
    }
    std::shared_ptr<VX::DiskImage> openBytes(const Bytes &b) {
        write_bytes(path("p.vmdk"), b);
        return VX::DiskImage::open(open_file(path("p.vmdk")));
    }
};

TEST_F(Vmdk, DecodesToTheSourceAndToQemuImgsRawConversion) {
    auto file = open_file(img);
    auto image = VX::DiskImage::open(file);
    ASSERT_TRUE(image);
    auto vmdk = std::dynamic_pointer_cast<DiskImageVMDK>(image);
    ASSERT_TRUE(vmdk);
    EXPECT_EQ(image->sectorCount(), src.size() / 512);
    EXPECT_EQ(image->imageSize(), std::filesystem::file_size(img));
    ASSERT_EQ(vmdk->extents().size(), 1u);
    EXPECT_EQ(vmdk->extents()[0].tables.size(), 1u);  // 8 MiB < 512 grains of 64 KiB: one table
    Bytes got;
    ASSERT_TRUE(read_image(image, got));
    EXPECT_TRUE(got == src);
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", img, path("back.raw")}), 0);
    EXPECT_TRUE(read_bytes(path("back.raw")) == got);
}

TEST_F(Vmdk, EachGrainIsReadOnceAndAbsentGrainsTouchNothing) {
    auto file = open_file(img);
    auto image = VX::DiskImage::open(file);
    ASSERT_TRUE(image);
    bool ok;
    const uint64_t before = file->bytesRead;
    for (uint64_t s : {0, 1, 127}) {
        Bytes b = sector_of(image, s, ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(std::equal(b.begin(), b.end(), src.begin() + long(s * 512)));
    }
    EXPECT_EQ(file->bytesRead - before, 128u * 512);
    // A sector in the hole: zeros, no read.
    Bytes z = sector_of(image, (2 << 20) / 512, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(z, Bytes(512, 0));
    EXPECT_EQ(file->bytesRead - before, 128u * 512);
    Bytes b(512);
    EXPECT_FALSE(image->readSector(image->sectorCount(), b.data(), 512));
    EXPECT_FALSE(image->readSector(0, b.data(), 4096));
    EXPECT_FALSE(image->readSector(0, nullptr, 512));
}

TEST_F(Vmdk, ZeroedDirectoryAndTableEntriesReadAsZeros) {
    // 1 GiB holds 8 grain tables; qemu-img allocates only those it writes.
    ASSERT_EQ(run({"qemu-img", "create", "-f", "vmdk", "-o", "subformat=monolithicSparse",
                   path("big.vmdk"), "1G"}),
              0);
    ASSERT_EQ(run({"qemu-io", "-f", "vmdk", "-c", "write -P 0x5a 0 1M", "-c",
                   "write -P 0xa5 300M 1M", path("big.vmdk")}),
              0);
    Bytes b = read_bytes(path("big.vmdk"));
    const uint64_t gd = le_at(b, 56) * 512;
    // A table spans 512 grains of 64 KiB: the second write is in table 9.
    const uint64_t table = (300ull << 20) / (32ull << 20);
    ASSERT_NE(le32_at(b, gd + 4 * table), 0u);
    auto image = openBytes(b);
    ASSERT_TRUE(image);
    bool ok;
    EXPECT_EQ(sector_of(image, (300ull << 20) / 512, ok), Bytes(512, 0xa5));
    EXPECT_EQ(std::dynamic_pointer_cast<DiskImageVMDK>(image)->extents()[0].tables.size(), 32u);
    // Directory entry of that table zeroed: its whole span reads as zeros,
    // the rest is untouched.
    for (int i = 0; i < 4; ++i) b[gd + 4 * table + size_t(i)] = 0;
    image = openBytes(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(sector_of(image, (300ull << 20) / 512, ok), Bytes(512, 0));
    EXPECT_TRUE(ok);
    EXPECT_EQ(sector_of(image, 0, ok), Bytes(512, 0x5a));
    // A grain table entry of 1 reads as zeros too.
    const uint64_t t0 = le32_at(b, gd) * 512ull;
    b[t0] = 1, b[t0 + 1] = b[t0 + 2] = b[t0 + 3] = 0;
    image = openBytes(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(sector_of(image, 0, ok), Bytes(512, 0));
    EXPECT_TRUE(ok);
}

TEST_F(Vmdk, StreamOptimizedIsRefused) {
    ASSERT_EQ(run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                   "subformat=streamOptimized", path("src.raw"), path("so.vmdk")}),
              0);
    EXPECT_FALSE(VX::DiskImage::open(open_file(path("so.vmdk"))));
    // The descriptor alone refuses it as well.
    Bytes b = read_bytes(img);
    std::string text(b.begin() + 512, b.begin() + 512 * 21);
    const size_t at = text.find("\"monolithicSparse\"");
    ASSERT_NE(at, std::string::npos);
    memcpy(b.data() + 512 + at, "\"streamOptimized\" ", 18);
    EXPECT_FALSE(openBytes(b));
}

TEST_F(Vmdk, HeaderEdges) {
    const Bytes good = read_bytes(img);
    ASSERT_TRUE(openBytes(good));
    struct Case {
        const char *what;
        size_t at;
        uint64_t value;
        int size;
        bool opens;
    } cases[] = {
        {"magic", 0, 0x564D444C, 4, false},
        {"version 2", 4, 2, 4, false},
        {"version 3", 4, 3, 4, false},
        {"capacity not whole grains", 12, 16383, 8, false},
        {"grainSize 4", 20, 4, 8, false},
        {"grainSize 9", 20, 9, 8, false},
        {"grainSize over the cap", 20, DiskImageVMDK::kMaxGrainSize * 2, 8, false},
        {"numGTEsPerGT 256", 44, 256, 4, false},
        {"singleEndLineChar", 73, 0x0D, 1, false},
        {"doubleEndLineChar1 and 2 swapped", 75, 0x0A, 1, false},
        {"compressAlgorithm 1", 77, 1, 2, false},
        {"descriptor past the file", 28, 1ull << 40, 8, false},
        {"descriptorOffset near 2^64", 28, ~0ull / 256, 8, false},
        {"descriptor over the cap", 36, DiskImageVMDK::kMaxDescriptorSectors + 1, 8, false},
        {"directory past the file", 56, 1ull << 30, 8, false},
        {"directory over the cap", 12, (DiskImageVMDK::kMaxDirectoryEntries + 1) * 512 * 128, 8,
         false},
        {"capacity near 2^64", 12, ~0ull - 127, 8, false},
        {"no descriptor: nothing to check", 36, 0, 8, true},
        {"flags and rgdOffset are not read", 8, 0xFFFFFFFF, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        for (int i = 0; i < c.size; ++i) b[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(bool(openBytes(b)), c.opens);
    }
    // A short file.
    EXPECT_FALSE(openBytes(Bytes(good.begin(), good.begin() + 511)));
}

// A header, a directory of `entries` entries at sector 1 that all name the one
// grain table after it (zeros: every grain reads as zeros).
Bytes sharedTableImage(uint32_t entries) {
    const uint64_t tableSector = 1 + (uint64_t(entries) * 4 + 511) / 512;
    Bytes b((tableSector + 4) * 512, 0);
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    memcpy(b.data(), "KDMV", 4);
    put(4, 1, 4);
    put(12, uint64_t(entries) * 512 * 128, 8);  // capacity: one table span per entry
    put(20, 128, 8);
    put(44, 512, 4);
    put(56, 1, 8);
    b[73] = 0x0A, b[74] = 0x20, b[75] = 0x0D, b[76] = 0x0A;
    for (uint32_t i = 0; i < entries; ++i) put(512 + 4 * size_t(i), tableSector, 4);
    return b;
}

// Entries sharing a table would let a small file fill memory with copies of
// it: the tables may not take more than the file holds.
TEST(VmdkDirectory, TablesFollowTheFilesSize) {
    TempDir dir("vmdk-shared");
    const auto opens = [&](const Bytes &b) {
        write_bytes((dir.path() / "s.vmdk").string(), b);
        return bool(VX::DiskImage::open(open_file((dir.path() / "s.vmdk").string())));
    };
    const Bytes one = sharedTableImage(1);
    ASSERT_TRUE(opens(one));
    bool ok = false;
    auto image = VX::DiskImage::open(open_file((dir.path() / "s.vmdk").string()));
    EXPECT_EQ(sector_of(image, 5, ok), Bytes(512, 0));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(opens(sharedTableImage(2)));  // 3 KiB file, 4 KiB of tables
    // Thousands of entries on one table in a 19 KiB file: 8 MiB of tables.
    EXPECT_FALSE(opens(sharedTableImage(4096)));
}

TEST(VmdkDescriptor, Lines) {
    struct Case {
        const char *what;
        std::string text;
        bool accepted;
        bool throws;
    } cases[] = {
        {"monolithicSparse", "createType=\"monolithicSparse\"\nRW 16 SPARSE \"a.vmdk\"\n", true,
         false},
        {"two gigabyte sparse naming another file",
         "createType=\"twoGbMaxExtentSparse\"\nRW 16 SPARSE \"a-s001.vmdk\"\n", true, false},
        {"2Gb spelling, CR LF, spaces",
         "  createType = 2GbMaxExtentSparse \r\nRDONLY 16 FLAT \"a b.vmdk\" 0\r\n", true, false},
        {"streamOptimized", "createType=\"streamOptimized\"\nRW 16 SPARSE \"a.vmdk\"\n", false,
         false},
        {"no createType", "RW 16 SPARSE \"a.vmdk\"\n", false, false},
        {"no extent line", "createType=\"monolithicSparse\"\n", false, false},
        {"three tokens are skipped", "createType=\"monolithicSparse\"\nRW 16 SPARSE\n", false,
         false},
        {"an open quote is skipped", "createType=\"monolithicSparse\"\nRW 16 SPARSE \"a.vmdk\n",
         false, false},
        {"VMFS rejects", "createType=\"monolithicSparse\"\nRW 16 VMFS \"a.vmdk\"\n", false, true},
        {"two = signs are ignored", "createType=monolithicSparse=x\nRW 16 SPARSE a\n", false,
         false},
        {"the later value wins",
         "createType=\"monolithicSparse\"\ncreateType=\"vmfs\"\nRW 16 SPARSE a\n", false, false},
        {"a commented line", "#createType=\"monolithicSparse\"\nRW 16 SPARSE a\n", false, false},
        {"text after the last line feed", "RW 16 SPARSE a\ncreateType=\"monolithicSparse\"", false,
         false},
        {"NUL padding after the lines",
         std::string("createType=\"monolithicSparse\"\nRW 16 SPARSE a\n\0\0\0", 48), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string &text = c.text;
        if (c.throws) {
            EXPECT_THROW(DiskImageVMDK::descriptorAccepted(text), std::invalid_argument);
        } else {
            EXPECT_EQ(DiskImageVMDK::descriptorAccepted(text), c.accepted);
        }
    }
}

}  // namespace
