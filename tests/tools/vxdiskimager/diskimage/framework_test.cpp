// Detection, the image byte stream and the file byte stream.
#include "tests/tools/vxdiskimager/diskimage/image_files.h"
#include "tools/vxdiskimager/diskimage/disk_image_dc42.h"
#include "tools/vxdiskimager/diskimage/disk_image_udif.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace sktest;

// An image of numbered sectors that fails the sectors it is told to.
class NumberedImage : public VX::DiskImage {
  public:
    explicit NumberedImage(uint64_t sectors) : sectors_(sectors) {}
    uint64_t failAt = UINT64_MAX;
    uint64_t calls = 0;
    uint32_t sectorSize() override { return 512; }
    uint64_t sectorCount() override { return sectors_; }
    uint64_t imageSize() override { return sectors_ * 512; }
    bool verifyChecksum() override { return false; }
    bool readSector(uint64_t sector, void *buffer, uint64_t length) override {
        ++calls;
        if (sector == failAt || length != 512) return false;
        memset(buffer, int(sector & 0xFF), 512);
        return true;
    }

  private:
    uint64_t sectors_;
};

// The image stream with its raw read reachable.
class OpenImageStream : public VX::ByteStreamDiskImage {
  public:
    using VX::ByteStreamDiskImage::ByteStreamDiskImage;
    int64_t rawRead(void *dest, uint64_t count) { return doRead(dest, count); }
    bool rawSeek(uint64_t position) { return doSeek(position); }
};

TEST(DiskImageStream, PositionsAndTheirLines) {
    auto image = std::make_shared<NumberedImage>(16);
    OpenImageStream s(image);
    ASSERT_TRUE(s.open(VX::ByteStream::kRead));
    EXPECT_EQ(s.length(), 16u * 512);
    EXPECT_EQ(s.effectiveBlockSize(), 512u);
    EXPECT_EQ(s.alignment(), 512u);
    struct Case {
        uint64_t position;
        bool ok;
        const char *line;
    } cases[] = {
        {4097, false, "[2] dmgValidatePosition: Position is not sector aligned 4097\n"},
        {17 * 512, false, "[2] dmgValidatePosition: Out of range sector 17 for position 8704\n"},
        {16 * 512, true, ""},
        {512, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        testing::internal::CaptureStdout();
        const bool ok = s.rawSeek(c.position);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.line);
    }
}

TEST(DiskImageStream, Reads) {
    auto image = std::make_shared<NumberedImage>(16);
    OpenImageStream s(image);
    ASSERT_TRUE(s.open(VX::ByteStream::kRead));
    Bytes b(4096);
    // Only whole sectors directly; the buffered read serves any range.
    EXPECT_EQ(s.rawRead(b.data(), 1000), -1);
    ASSERT_TRUE(s.seek(512 + 100));
    EXPECT_EQ(s.readBuffered(b.data(), 1000), 1000);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[411], 1);
    EXPECT_EQ(b[412], 2);
    EXPECT_EQ(b[923], 2);
    EXPECT_EQ(b[924], 3);
    // A read across the end gives the sectors before it; at the end, 0.
    ASSERT_TRUE(s.seek(14 * 512));
    EXPECT_EQ(s.readBuffered(b.data(), 4096), 1024);
    EXPECT_EQ(b[1023], 15);
    EXPECT_EQ(s.readBuffered(b.data(), 4096), 0);
    ASSERT_TRUE(s.seek(0));
    EXPECT_EQ(s.rawRead(b.data(), 0), 0);
    // A failure in mid-read is -1, not the sectors before it.
    image->failAt = 5;
    ASSERT_TRUE(s.seek(2 * 512));
    EXPECT_EQ(s.readBuffered(b.data(), 4096), -1);
    ASSERT_TRUE(s.seek(0));
    EXPECT_EQ(s.readBuffered(b.data(), 4096), -1);
    // Read-only.
    EXPECT_EQ(s.write(b.data(), 512), -1);
}

class DiskImageDetection : public ::testing::Test {
  protected:
    TempDir dir{"detect"};
    std::string path(const char *name) { return (dir.path() / name).string(); }
};

TEST_F(DiskImageDetection, KolyWinsOverADiskCopyHeaderAndPlainFilesAreRaw) {
    // A valid DiskCopy 4.2 header in front of a UDIF image.
    Bytes dc(84, 0);
    dc[0] = 3;
    dc[65] = 0x06;  // data size 0x64000 (409,600)
    dc[66] = 0x40;
    dc[75] = 1;  // checksum 1
    dc[82] = 1;  // private 0x0100
    write_bytes(path("dc.hdr"), dc);
    const Bytes src = pattern_sectors(8);
    write_bytes(path("src.raw"), src);
    ASSERT_EQ(
        run({"python3", std::string(SKARVEL_FIXTURES_DIR) + "/udif/make_udif.py", path("src.raw"),
             path("both.img"), R"([[["zlib",8]]])", "--prefix", path("dc.hdr")}),
        0);
    auto image = VX::DiskImage::open(open_file(path("both.img")));
    ASSERT_TRUE(std::dynamic_pointer_cast<VX::DiskImageUDIF>(image));
    Bytes got;
    ASSERT_TRUE(read_image(image, got));
    EXPECT_TRUE(got == src);
    // Without its trailer the same file is a DiskCopy 4.2 image.
    Bytes b = read_bytes(path("both.img"));
    b[b.size() - 512] = 'K';
    write_bytes(path("dc.img"), b);
    EXPECT_TRUE(std::dynamic_pointer_cast<VX::DiskImageDC42>(
        VX::DiskImage::open(open_file(path("dc.img")))));

    // A plain file: no reader; the file stream then reads it from 0.
    write_bytes(path("plain.img"), src);
    auto file = open_file(path("plain.img"));
    EXPECT_FALSE(VX::DiskImage::open(file));
    ASSERT_TRUE(file->seek(0));
    Bytes raw(src.size() + 10);
    EXPECT_EQ(file->readBuffered(raw.data(), raw.size()), int64_t(src.size()));
    raw.resize(src.size());
    EXPECT_TRUE(raw == src);
    // Empty and tiny files, and no stream at all.
    for (size_t n : {0, 1, 83, 511}) {
        write_bytes(path("tiny.img"), Bytes(n, 0));
        EXPECT_FALSE(VX::DiskImage::open(open_file(path("tiny.img"))));
    }
    EXPECT_FALSE(VX::DiskImage::open(nullptr));
}

TEST_F(DiskImageDetection, FileStream) {
    // Mode 5 opens nothing and leaves the last error alone.
    VX::ByteStreamFile five{quorbit::u8string(path("x"))};
    EXPECT_FALSE(five.open(5));
    EXPECT_FALSE(five.lastError);
    // A missing file: the error from errno.
    VX::ByteStreamFile missing{quorbit::u8string(path("missing"))};
    EXPECT_FALSE(missing.open(VX::ByteStream::kRead));
    ASSERT_TRUE(missing.lastError);
    EXPECT_EQ(missing.lastError->code(), ENOENT);
    EXPECT_EQ(missing.length(), 0u);
    // The length counts bytes stdio still holds.
    VX::ByteStreamFile w{quorbit::u8string(path("w"))};
    ASSERT_TRUE(w.open(VX::ByteStream::kWrite));
    Bytes data(1000, 7);
    EXPECT_EQ(w.write(data.data(), data.size()), 1000);
    EXPECT_EQ(w.length(), 1000u);
    EXPECT_TRUE(w.doClose());
    EXPECT_TRUE(w.doClose());
    // Appending writes at the end.
    VX::ByteStreamFile a{quorbit::u8string(path("w"))};
    ASSERT_TRUE(a.open(VX::ByteStream::kAppend));
    EXPECT_EQ(a.write(data.data(), 24), 24);
    EXPECT_EQ(a.length(), 1024u);
}

TEST_F(DiskImageDetection, AFileReadErrorIsAFailureNotTheEnd) {
    // Reading a folder fails with EISDIR after a successful open.
    VX::ByteStreamFile folder{quorbit::u8string(dir.path().string())};
    ASSERT_TRUE(folder.open(VX::ByteStream::kRead));
    Bytes b(512);
    EXPECT_EQ(folder.readBuffered(b.data(), b.size()), -1);
    EXPECT_FALSE(
        VX::DiskImage::open(std::shared_ptr<VX::ByteStream>(&folder, [](VX::ByteStream *) {})));
}

}  // namespace
