// The DiskCopy 4.2 reader on images laid out by the test.
#include "tests/tools/vxdiskimager/diskimage/image_files.h"
#include "tools/vxdiskimager/diskimage/disk_image_dc42.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace sktest;
using VX::DiskImageDC42;

// Builds DiskCopy 4.2 files in memory, an 84-byte big-endian header followed by data and then tag
// bytes, and checks what the reader makes of them. Each image is written to a temporary file and
// opened through VX::DiskImage::open, so detection is tested along with reading. One builder makes
// the good images, and the tests then patch header fields, flip payload bytes or cut the file
// short. The expected checksums are constants, so they do not depend on the reader's own sum.
void putBe(Bytes &b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (size - 1 - i)));
}

// The data byte i % 251 and tag bytes 0xEE: an image with its header.
Bytes dc42(uint32_t dataSize, uint32_t tagSize, uint32_t checksum) {
    // The whole buffer starts as 0xEE and the header and data are then written over it, so what
    // keeps that value is the tag area at the end.
    Bytes b(84 + dataSize + tagSize, 0xEE);
    std::fill(b.begin(), b.begin() + 84, 0);
    b[0] = 5;
    memcpy(b.data() + 1, "Disk1", 5);
    // A period of 251 does not divide 512, so neighbouring sectors start at different values:
    // sector 1 starts at 512 % 251 = 10. A read from the wrong sector shows.
    for (uint32_t i = 0; i < dataSize; ++i) b[84 + i] = uint8_t(i % 251);
    putBe(b, 64, dataSize, 4);
    putBe(b, 68, tagSize, 4);
    putBe(b, 72, checksum, 4);
    b[80] = 2;
    b[81] = 0x22;
    putBe(b, 82, 0x0100, 2);
    return b;
}

class Dc42 : public ::testing::Test {
  protected:
    TempDir dir{"dc42"};
    std::shared_ptr<VX::DiskImage> open(const Bytes &b) {
        // Each call writes the same d.img, so finish reading one image before opening the next.
        write_bytes(dir.path() / "d.img", b);
        return VX::DiskImage::open(open_file((dir.path() / "d.img").string()));
    }
};

TEST_F(Dc42, ChecksumVectors) {
    // Sums worked out apart from the reader, over i % 251 data.
    struct Case {
        // The first and third cases share a sum although only one has tags: the data checksum
        // leaves tag bytes out.
        uint32_t dataSize, tagSize, sum;
    } cases[] = {{819200, 19200, 0xFFFFBEF3}, {409600, 9600, 0x36DDA899}, {819200, 0, 0xFFFFBEF3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataSize);
        auto image = open(dc42(c.dataSize, c.tagSize, c.sum));
        ASSERT_TRUE(std::dynamic_pointer_cast<DiskImageDC42>(image));
        EXPECT_TRUE(image->verifyChecksum());
    }
    Bytes ff(512, 0xFF);
    Bytes one(512, 0);
    one[0] = 1;
    // A word rotated 256 times (a multiple of 32) is back in place.
    EXPECT_EQ(DiskImageDC42::checksum(0, one.data()), 0x0100u);
    one[511] = 1;
    // The last word, 0x0001, is added and then rotated right once, which carries bit 0 to bit 31.
    EXPECT_EQ(DiskImageDC42::checksum(0, one.data()), 0x0100u + 0x80000000u);
    // 1600 sectors of 0xFF bytes, in a second vector.
    uint32_t s = 0;
    // The running sum goes back in as the first argument, which is how a sum spans many sectors.
    for (int i = 0; i < 1600; ++i) s = DiskImageDC42::checksum(s, ff.data());
    EXPECT_EQ(s, 0xCE01FFFDu);
}

TEST_F(Dc42, The800KGeometry) {
    Bytes b = dc42(819200, 19200, 0xFFFFBEF3);
    auto image = open(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->sectorSize(), 512u);
    EXPECT_EQ(image->sectorCount(), 1600u);
    // 84 + 819,200 + 19,200: the image size counts header and tags, while the sectors cover the
    // data alone.
    EXPECT_EQ(image->imageSize(), 838484u);
    bool ok;
    // Sector 1599 starts at 84 + 1599 * 512 = 818,772 in the file.
    Bytes last = sector_of(image, 1599, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), b.begin() + 818772));
    sector_of(image, 1600, ok);
    EXPECT_FALSE(ok);
    Bytes all;
    ASSERT_TRUE(read_image(image, all));
    EXPECT_TRUE(std::equal(all.begin(), all.end(), b.begin() + 84));
    EXPECT_EQ(all.size(), 819200u);
    // A data byte changed fails the checksum; a tag byte does not.
    Bytes data = b, tag = b;
    data[84 + 1000] ^= 1;
    tag[84 + 819200 + 5] ^= 1;
    EXPECT_FALSE(open(data)->verifyChecksum());
    EXPECT_TRUE(open(tag)->verifyChecksum());
    // Cut inside its data: it opens, sectors past the cut fail, and so
    // does the checksum.
    Bytes cut(b.begin(), b.begin() + 84 + 512 * 100 + 7);
    // Sectors 0 to 99 are whole and sector 100 has 7 bytes left, so 99 is the last that can be
    // read.
    image = open(cut);
    ASSERT_TRUE(image);
    sector_of(image, 99, ok);
    EXPECT_TRUE(ok);
    sector_of(image, 100, ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(image->verifyChecksum());
    EXPECT_FALSE(read_image(image, all));
}

TEST_F(Dc42, HeaderEdges) {
    const Bytes good = dc42(409600, 0, 0x36DDA899);
    ASSERT_TRUE(open(good));
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        int size;
        bool opens;
    } cases[] = {
        {"name length 63", 0, 63, 1, true},
        {"name length 64", 0, 64, 1, false},
        {"name length 255", 0, 255, 1, false},
        {"private field 0x0001", 82, 0x0001, 2, false},
        {"data checksum 0", 72, 0, 4, false},
        {"data size 1,474,561", 64, 1474561, 4, false},
        {"data size 737,280", 64, 737280, 4, true},
        {"tag size 9,601", 68, 9601, 4, false},
        {"tag size 19,200", 68, 19200, 4, true},
        {"disk format and format byte are not read", 80, 0xFFFF, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        // Each case patches one field of a fresh copy. The payload keeps its 409,600 bytes, so the
        // accepted larger data and tag sizes show that opening does not need the file to hold
        // them.
        putBe(b, c.at, c.value, c.size);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<DiskImageDC42>(open(b))), c.opens);
    }
    EXPECT_FALSE(
        std::dynamic_pointer_cast<DiskImageDC42>(open(Bytes(good.begin(), good.begin() + 83))));
}

}  // namespace
