#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/file/file.h"
#include "engine/media/media/media.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using sktest::MediaNotes;
using sktest::MediaTest;

class MediaRecords : public MediaTest {};

TEST_F(MediaRecords, UnlistedRecordIsNeverFoundAndPostsNothing) {
    const std::string path = file_path("image.bin");
    ASSERT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(4096)));
    MediaNotes notes;
    Media *hidden = media_new(path.c_str(), "hidden", MEDIA_ATTACH_PRESENT, MEDIA_UNLISTED);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(media_is_attached(hidden));
    EXPECT_EQ(notes.total(), 0);
    EXPECT_EQ(media_find_by_id(hidden->media_id, MEDIA_WHICH_ANY), nullptr);
    EXPECT_EQ(media_find_attached(hidden->media_id), nullptr);
    EXPECT_EQ(media_find_by_path(path.c_str()), nullptr);
    for (Media *m : sktest::media_list_snapshot()) EXPECT_NE(m, hidden);

    // A lookup by its path makes a listed record of its own.
    Media *listed = media_find_or_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(listed, nullptr);
    EXPECT_NE(listed, hidden);
    EXPECT_EQ(notes.count("NewMedia", listed), 1);
    EXPECT_EQ(notes.count("NewMedia", hidden), 0);
    EXPECT_EQ(media_find_by_path(path.c_str()), listed);
    media_free(&hidden);
    EXPECT_EQ(hidden, nullptr);
}

TEST_F(MediaRecords, IdsStayUniqueAfterFrees) {
    std::set<int32_t> seen;
    int32_t last = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<Media *> made;
        for (int i = 0; i < 4; ++i) {
            Media *m = media_new(nullptr, "x", 0, round == 1 ? MEDIA_UNLISTED : 0);
            ASSERT_NE(m, nullptr);
            EXPECT_GT(m->media_id, last);
            last = m->media_id;
            EXPECT_TRUE(seen.insert(m->media_id).second);
            made.push_back(m);
        }
        // Free every other one, listed or not, before the next round.
        for (size_t i = 0; i < made.size(); i += 2) media_free(&made[i]);
        if (round == 1)
            for (size_t i = 1; i < made.size(); i += 2) media_free(&made[i]);
    }
    EXPECT_EQ(media_get_id(nullptr), 0);
}

TEST_F(MediaRecords, FindOrNewAttachesTheKnownRecord) {
    const std::string path = file_path("scan.img");
    MediaNotes notes;
    // The file is not there yet: the record stays detached.
    Media *m = media_find_or_new(path.c_str(), "scan", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(media_is_attached(m));
    EXPECT_EQ(notes.count("MediaChanged", m), 0);
    ASSERT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(512)));
    EXPECT_EQ(media_find_or_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0), m);
    EXPECT_TRUE(media_is_attached(m));
    EXPECT_EQ(notes.count("MediaChanged", m), 1);
    EXPECT_EQ(m->attach, MEDIA_ATTACH_FILE);
    // Only drives are asked for: a file record does not answer.
    Media *other = media_find_or_new(path.c_str(), nullptr, 0, MEDIA_DRIVES_ONLY);
    EXPECT_NE(other, m);
    EXPECT_EQ(notes.count("NewMedia", other), 1);
}

TEST_F(MediaRecords, AccessorsOfTextsAndTypes) {
    const std::string path = file_path("a.bin");
    ASSERT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(1000)));
    Media *m = media_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(media_get_name(m), path.c_str());
    EXPECT_STREQ(media_get_name(nullptr), "(null)");
    EXPECT_STREQ(media_describe(nullptr), "(null)");
    EXPECT_EQ(std::string(media_describe(m)),
              "id=" + std::to_string(m->media_id) + ", path=" + path + ", name=" + path);
    media_set_name(m, "Disk");
    media_set_name(m, nullptr);
    EXPECT_STREQ(media_get_name(m), "Disk");
    EXPECT_STREQ(media_kind_name(m), "file");
    EXPECT_TRUE(media_is_file(m));
    EXPECT_EQ(media_get_size(m), 1000);
    m->stop_pos = 0;
    EXPECT_EQ(media_get_size(m), 1000) << "a stop of 0 falls back to the path's size";
    m->start_pos = 100;
    m->stop_pos = 301;
    EXPECT_EQ(media_get_middle(m), 200);
    EXPECT_TRUE(media_contains_range(m, 100, 301));
    EXPECT_FALSE(media_contains_range(m, 99, 200));
    EXPECT_FALSE(media_contains_range(m, 200, 200));

    media_set_determined_fs_type(m, 0x31);
    EXPECT_EQ(media_get_fs_type(m), 3);
    EXPECT_EQ(media_get_packed_fs_type(m), 0x31);
    media_assign_fs_type(m, 0x40);
    EXPECT_EQ(media_get_fs_type(m), 4);
    EXPECT_EQ(media_get_fs_subtype(m), 1) << "a zero assigned subtype leaves the determined one";
    EXPECT_EQ(media_get_packed_fs_type(m), 0x41);
    EXPECT_EQ(media_get_determined_fs_type(m), 0x31);
    EXPECT_EQ(media_get_assigned_fs_type(m), 0x40);
}

// Detaching follows the disks of sysfs, never the names: sdq and sdqa,
// loop203 and loop2030 are different disks.
TEST_F(MediaRecords, DetachByPathTakesTheDiskAndItsPartitionsOnly) {
    sktest::FakeSysfs fs;
    fs.disk("pci0/ata1/block", "sdq", "8:0");
    fs.partition("pci0/ata1/block", "sdq", "sdq1", "8:1", 1);
    fs.partition("pci0/ata1/block", "sdq", "sdq2", "8:2", 2);
    fs.disk("pci0/usb2/block", "sdqa", "65:160");
    fs.partition("pci0/usb2/block", "sdqa", "sdqa1", "65:161", 1);
    fs.disk("virtual/block", "loop203", "7:203");
    fs.partition("virtual/block", "loop203", "loop203p1", "259:7", 1);
    fs.disk("virtual/block", "loop2030", "7:2030");
    dev_set_sysfs_root(fs.root().c_str());

    struct Case {
        const char *path;
        bool gone_with_sdq, gone_with_loop203;
    };
    const Case cases[] = {
        {"/dev/sdq", true, false},       {"/dev/sdq1", true, false},
        {"/dev/sdq2", true, false},      {"/dev/sdqa", false, false},
        {"/dev/sdqa1", false, false},    {"/dev/loop203", false, true},
        {"/dev/loop203p1", false, true}, {"/dev/loop2030", false, false},
    };
    std::vector<Media *> records;
    for (const Case &c : cases) {
        // Slice records: the fake devices are not probed.
        records.push_back(media_new(c.path, nullptr, MEDIA_ATTACH_PRESENT, MEDIA_PARTITION_SLICE));
        ASSERT_NE(records.back(), nullptr);
        ASSERT_TRUE(media_is_attached(records.back()));
    }
    MediaNotes notes;
    EXPECT_EQ(media_detach_by_path("/dev/sdq"), 0);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(!media_is_attached(records[i]), cases[i].gone_with_sdq);
        EXPECT_EQ(notes.count("MediaChanged", records[i]), cases[i].gone_with_sdq ? 1 : 0);
    }
    media_detach_by_path("/dev/loop203");
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(!media_is_attached(records[i]),
                  cases[i].gone_with_sdq || cases[i].gone_with_loop203);
        EXPECT_EQ(records[i]->attach & MEDIA_ATTACH_PRESENT, media_is_attached(records[i]));
    }
    // A detached record keeps its id and is found as detached only.
    EXPECT_EQ(media_find_by_id(records[0]->media_id, MEDIA_WHICH_DETACHED), records[0]);
    EXPECT_EQ(media_find_by_id(records[0]->media_id, MEDIA_WHICH_ATTACHED), nullptr);
    EXPECT_EQ(media_find_by_id(records[3]->media_id, MEDIA_WHICH_DETACHED), nullptr);
    EXPECT_EQ(media_find_by_path("/dev/sdq1"), nullptr);
    EXPECT_EQ(media_find_by_path("/dev/sdqa1"), records[4]);
    dev_set_sysfs_root(nullptr);
}

// Drives are known by a hash of their world-wide id, else of their serial
// number; the partitions of a drive share its number.
TEST_F(MediaRecords, DriveIdentityFromSysfs) {
    sktest::FakeSysfs fs;
    fs.disk("pci0/ata1/block", "sdq", "8:0");
    fs.partition("pci0/ata1/block", "sdq", "sdq1", "8:1", 1);
    fs.attr("sdq", "device/wwid", "naa.5000c500a1b2c3d4  ");
    fs.attr("sdq", "device/serial", "S123");
    fs.disk("pci0/ata2/block", "sdr", "8:16");
    fs.attr("sdr", "device/wwid", "");
    fs.attr("sdr", "device/serial", "S123");
    fs.disk("pci1/virtio/block", "vdq", "252:0");
    fs.attr("vdq", "serial", "S123");
    fs.disk("pci2/nvme/nvme0", "nvme9n1", "259:0");
    fs.attr("nvme9n1", "wwid", "eui.0025388b71b12345");
    fs.disk("virtual/block", "loop203", "7:203");
    dev_set_sysfs_root(fs.root().c_str());
    const int64_t sdq = media_device_guid("/dev/sdq");
    EXPECT_NE(sdq, 0);
    EXPECT_EQ(media_device_guid("/dev/sdq1"), sdq);
    const int64_t sdr = media_device_guid("/dev/sdr");
    EXPECT_NE(sdr, 0) << "an empty world-wide id falls back to the serial";
    EXPECT_NE(sdr, sdq) << "the world-wide id comes first";
    EXPECT_EQ(media_device_guid("/dev/vdq"), sdr) << "the same serial, the same drive";
    const int64_t nvme = media_device_guid("/dev/nvme9n1");
    EXPECT_NE(nvme, 0);
    EXPECT_NE(nvme, sdq);
    EXPECT_EQ(media_device_guid("/dev/loop203"), 0);
    EXPECT_EQ(media_device_guid("/dev/sdzz"), 0);
    EXPECT_EQ(media_device_guid("/tmp/disk.img"), 0);
    EXPECT_EQ(media_device_guid(nullptr), 0);
    dev_set_sysfs_root(nullptr);
}

}  // namespace
