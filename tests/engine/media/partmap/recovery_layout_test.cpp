/*
 * Checks whether a drive is recognised as a recovery drive from its GUID partition table. Each
 * case builds a sparse image, has sgdisk write a table, optionally edits the raw bytes, and asks
 * the question through a loop device. The edits either reseal the primary table so that it stays
 * valid but differs from the alternate, or break its checksum so that only the alternate counts.
 * Tests that attach loop devices need root and are skipped without it; the last one runs anywhere.
 */
#include "engine/media/partmap/recovery_layout.h"

#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "engine/media/gpt/gpt.h"

#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;

// These names count together with their position: the boot name belongs to partition 2 and the
// destination name to partition 3. The same two names swapped must give false.
const char kBoot[] = "com.quorbitlabs.recoveryboot";
const char kDest[] = "com.quorbitlabs.recoverydest";

// The layout the recovery-drive builder leaves: an EFI partition, then the
// boot and the destination HFS+ partitions.
std::vector<std::string> layout(const char *second, const char *third, const char *second_type) {
    // sgdisk applies its options in order, so each -n has to create a partition before -t and -c
    // can set its type and name. A start of 0 takes the next free space.
    return {"-n", "1:0:+4M",
            "-t", "1:EF00",
            "-c", "1:EFI",
            "-n", "2:0:+8M",
            "-t", std::string("2:") + second_type,
            "-c", std::string("2:") + second,
            "-n", "3:0:+8M",
            "-t", "3:AF00",
            "-c", std::string("3:") + third};
}

uint32_t le32_at(const Bytes &b, size_t at) {
    // The casts come before the shifts: a byte of 0x80 or more, promoted to signed int, would
    // overflow when shifted by 24. Bytes 00 02 00 00 give 512. The caller keeps at + 4 within the
    // buffer.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
void put_le32(Bytes &b, size_t at, uint32_t v) {
    memcpy(b.data() + at, sktest::le32(v).data(), 4);
}

// Changes the unique GUID of the second primary entry and seals the primary
// table again with valid checksums: the alternate copy no longer agrees.
void change_primary_only(const std::string &image) {
    Bytes b = sktest::read_bytes(image);
    const size_t header = 512;
    // The field holds 64 bits; its low half is enough for a 32 MiB image, which has 65536 sectors.
    const uint64_t array_lba = le32_at(b, header + 72);
    const uint32_t n = le32_at(b, header + 80), size = le32_at(b, header + 84);
    const size_t array = size_t(array_lba) * 512;
    // Skipping one entry reaches the second, whose unique GUID starts at offset 16. With the array
    // at sector 2 and 128-byte entries that is byte 1024 + 128 + 16 = 1168.
    b[array + size + 16] ^= 0xFF;
    // The array checksum goes in first because it lies inside the header, whose own checksum
    // covers it.
    put_le32(b, header + 88, uint32_t(crc32(0, b.data() + array, n * size)));
    const uint32_t header_size = le32_at(b, header + 12);
    // The header checksum is computed with its own field set to zero, so the old value has to be
    // cleared first.
    put_le32(b, header + 16, 0);
    put_le32(b, header + 16, uint32_t(crc32(0, b.data() + header, header_size)));
    sktest::write_bytes(image, b);
}

// A damaged primary entry array (its checksum no longer holds): only the
// alternate table is left to say what the drive is.
void damage_primary_array(const std::string &image) {
    Bytes b = sktest::read_bytes(image);
    // Byte 1192 is the low byte of the second entry's last sector. Flipping a bit guarantees a
    // change, and no checksum is renewed.
    b[2 * 512 + 128 + 40] ^= 0x01;
    sktest::write_bytes(image, b);
}

TEST(RecoveryLayout, DrivesTable) {
    if (!sktest::have_root() || !sktest::have_tool(sktest::kSgdisk))
        GTEST_SKIP() << "needs root, loop devices and sgdisk";
    struct Case {
        const char *what;
        std::vector<std::string> sgdisk;  // empty: no partition map at all
        std::function<void(const std::string &image)> after;
        bool recovery;
        // Compared only when recovery is true.
        uint32_t count;
        bool primary_damaged = false;
    };
    std::vector<std::string> four = layout(kBoot, kDest, "AF00");
    four.insert(four.end(), {"-n", "4:0:+4M", "-t", "4:8300"});
    const Case cases[] = {
        {"the builder's layout", layout(kBoot, kDest, "AF00"), nullptr, true, 3},
        {"a fourth partition", four, nullptr, true, 4},
        {"the names swapped", layout(kDest, kBoot, "AF00"), nullptr, false, 0},
        {"the boot partition not HFS+", layout(kBoot, kDest, "8300"), nullptr, false, 0},
        {"two partitions",
         {"-n", "1:0:+4M", "-t", "1:EF00", "-n", "2:0:+8M", "-t", "2:AF00", "-c",
          std::string("2:") + kBoot},
         nullptr,
         false,
         0},
        {"the alternate table left behind", layout(kBoot, kDest, "AF00"), change_primary_only,
         false, 0},
        {"no partition map", {}, nullptr, false, 0},
        {"the primary array damaged: the alternate table", layout(kBoot, kDest, "AF00"),
         damage_primary_array, true, 3, true},
    };
    sktest::TempDir dir("recovery");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = (dir.path() / "drive.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(image, 32 << 20));
        if (!c.sgdisk.empty()) {
            ASSERT_EQ(sktest::sgdisk(c.sgdisk, image), 0);
        }
        // Edits go into the image file before the loop device is attached, so the device shows the
        // finished bytes.
        if (c.after) c.after(image);
        sktest::LoopDevice loop(image);
        ASSERT_TRUE(loop.ok());
        // A resealed primary still passes here, which shows that the mismatch with the alternate,
        // not a bad checksum, causes the refusal.
        if (!c.sgdisk.empty() && !c.primary_damaged) {
            // Every table read is valid: the answer comes from the layout.
            auto stream = std::make_shared<VX::ByteStreamRawDisk>(loop.path());
            ASSERT_TRUE(stream->open(VX::ByteStream::kRead));
            EXPECT_TRUE(VX::GPT(stream).isValid());
        }
        // 99 is a marker no case expects as a count: a negative answer must leave the caller's
        // variable untouched.
        uint32_t count = 99;
        EXPECT_EQ(VX::IsRecoveryDiskLayout(loop.path(), &count), c.recovery);
        EXPECT_EQ(count, c.recovery ? c.count : 99u);
        EXPECT_EQ(IsRecoveryDisk(loop.path().c_str()), c.recovery);
        // A bare device name stands for the device.
        EXPECT_EQ(VX::IsRecoveryDiskLayout(loop.name(), nullptr), c.recovery);
    }
}

TEST(RecoveryLayout, FourKilobyteSectors) {
    if (!sktest::have_root() || !sktest::have_tool(sktest::kSgdisk))
        GTEST_SKIP() << "needs root, loop devices and sgdisk";
    sktest::TempDir dir("recovery");
    const std::string image = (dir.path() / "drive.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    sktest::LoopDevice loop(image, 4096);
    ASSERT_TRUE(loop.ok());
    // Partitions the tool announces to the kernel go before the device.
    struct DropPartitions {
        std::string dev;
        // Locals are destroyed in reverse order, so declaring this after the loop device makes it
        // run first, also when an ASSERT leaves the test early.
        ~DropPartitions() { sktest::run_quiet("partx -d " + dev); }
    } drop{loop.path()};
    // sgdisk writes to the device rather than the image so that it uses 4096-byte sectors. The
    // primary header then sits at byte 4096, not 512.
    ASSERT_EQ(sktest::sgdisk(layout(kBoot, kDest, "AF00"), loop.path()), 0);
    uint32_t count = 0;
    EXPECT_TRUE(VX::IsRecoveryDiskLayout(loop.path(), &count));
    EXPECT_EQ(count, 3u);
}

TEST(RecoveryLayout, WhatCannotBeOpenedIsNoRecoveryDrive) {
    sktest::TempDir dir("recovery");
    const std::string file = (dir.path() / "plain.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(file, 1 << 20));
    EXPECT_FALSE(VX::IsRecoveryDiskLayout("/dev/no-such-disk", nullptr));
    EXPECT_FALSE(VX::IsRecoveryDiskLayout(file, nullptr));
    // The C-string entry point has to answer false for a null path as well as an empty one.
    EXPECT_FALSE(IsRecoveryDisk(nullptr));
    EXPECT_FALSE(IsRecoveryDisk(""));
}

}  // namespace
