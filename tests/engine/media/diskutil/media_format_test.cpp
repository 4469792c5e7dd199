#include "engine/media/diskutil/media_format.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"
#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/engine/media/diskutil/loop_image.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr uint64_t kDiskBytes = sktest::LoopImageTest::kDiskBytes;
constexpr uint64_t kMiB = 1 << 20;

struct Result {
    int32_t status;
    std::string text;
};

Result take(MemBuf *mb) {
    Result r{mb->error, mb->count ? std::string(mb->data, size_t(mb->count)) : std::string()};
    membuf_free(mb);
    return r;
}

TEST(MediaFormat, RecordsThatAreNotErased) {
    sktest::TempDir dir("fmt");
    const std::string file = (dir.path() / "image.dmg").string();
    ASSERT_TRUE(sktest::make_sparse_image(file, 1 << 20));
    Media *plain = media_new(file.c_str(), "image", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->type, MEDIA_TYPE_FILE);

    Result gone = take(media_format(nullptr, "x"));
    EXPECT_EQ(gone.status, -12);
    EXPECT_EQ(gone.text, "The drive to be erased is no longer available.");
    Result not_volume = take(media_format(plain, "x"));
    EXPECT_EQ(not_volume.status, -12);
    EXPECT_EQ(not_volume.text, "A software error occurred. " + file + " is not a volume.");
    Result not_drive = take(media_format_whole(plain, "x"));
    EXPECT_EQ(not_drive.status, -12);
    EXPECT_EQ(not_drive.text, "A software error occurred.  " + file + " is not a whole drive.");
    EXPECT_TRUE(media_is_attached(plain));

    // The drive holding "/" is refused before its records are touched.
    const char *root = boot_raw_device();
    ASSERT_NE(root, nullptr);
    Media *boot = media_new(root, "boot", MEDIA_ATTACH_PRESENT, MEDIA_UNLISTED);
    ASSERT_NE(boot, nullptr);
    ASSERT_EQ(boot->type, MEDIA_TYPE_DRIVE);
    Result refused = take(media_format(boot, "x"));
    EXPECT_EQ(refused.status, -12);
    EXPECT_NE(refused.text.find("cannot be erased"), std::string::npos) << refused.text;
    EXPECT_TRUE(media_is_attached(boot));
    media_free(&boot);
}

using MediaFormatDisk = sktest::LoopImageTest;

// The drive, then its one volume: each erase detaches the records of what it
// erases, and only those.
TEST_F(MediaFormatDisk, DriveThenVolume) {
    const std::string disk = this->disk();
    Media *drive = media_new(disk.c_str(), "drive", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->type, MEDIA_TYPE_DRIVE);
    Result whole = take(media_format(drive, "Rescue"));
    ASSERT_EQ(whole.status, 0) << whole.text;
    EXPECT_FALSE(media_is_attached(drive));
    EXPECT_TRUE(sktest::gpt_verifies(disk));
    sktest::GuidPartition p = sktest::sgdisk_info(disk, 1);
    // The size given is the drive's less 2 MiB.
    EXPECT_EQ((p.last - p.first + 1) * 512, kDiskBytes - 2 * kMiB);
    EXPECT_EQ(sktest::check_hfs(disk, p.first * 512, kDiskBytes - 2 * kMiB).name, "Rescue");

    Media *again = media_new(disk.c_str(), "drive", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->content_type, 2);  // the new GUID map
    ASSERT_EQ(media_partition_count(again), 1);
    Part entry = again->partition_table.entries[0];
    Media *volume = media_find_or_add_volume(again, &entry);
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->type, MEDIA_TYPE_SLICE);

    // A slice whose range is not a partition of the map is not erased.
    Part narrowed = entry;
    narrowed.number = 7;
    narrowed.start += 4096;
    narrowed.size -= 4096;
    Media *odd = media_find_or_add_volume(again, &narrowed);
    ASSERT_NE(odd, nullptr);
    Result refused = take(media_format(odd, "x"));
    EXPECT_EQ(refused.status, -12);
    EXPECT_EQ(refused.text, "This volume cannot be formatted without formatting the entire drive.");

    media_set_name(volume, "Volume 1");
    Result one = take(media_format(volume, "-Second"));
    ASSERT_EQ(one.status, 0) << one.text;
    EXPECT_FALSE(media_is_attached(volume));
    EXPECT_TRUE(media_is_attached(again));
    sktest::HfsCheck hfs = sktest::check_hfs(disk, uint64_t(entry.start), uint64_t(entry.size));
    EXPECT_TRUE(hfs.fsck_ok);
    EXPECT_EQ(hfs.name, "-Second");
    EXPECT_TRUE(sktest::gpt_verifies(disk));
}

}  // namespace
