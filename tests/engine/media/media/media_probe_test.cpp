#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"
#include "engine/media/media/media_hooks.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using sktest::MediaTest;

// The sum of the 1024 little-endian words of the 4096 bytes at offset (zeros
// past the end).
uint32_t sample_sum(const std::vector<uint8_t> &bytes, size_t offset) {
    uint32_t sum = 0;
    for (size_t w = 0; w < 1024; ++w) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) {
            size_t i = offset + 4 * w + k;
            if (i < bytes.size()) word |= uint32_t(bytes[i]) << (8 * k);
        }
        sum += word;
    }
    return sum;
}

class MediaProbe : public MediaTest {};

TEST_F(MediaProbe, ASmallFileGivesSixteenEqualSamples) {
    const std::string path = file_path("small.bin");
    const auto bytes = sktest::pattern_bytes(100, 7);
    ASSERT_TRUE(sktest::write_whole_file(path, bytes));
    Media *m = media_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MEDIA_TYPE_FILE);
    EXPECT_EQ(m->block_size, 1);
    EXPECT_EQ(m->io_block_size, 512);
    EXPECT_EQ(m->slice, -2);
    EXPECT_EQ(m->stop_pos, 100);
    EXPECT_EQ(m->orig_stop_pos, 100);
    EXPECT_STREQ(m->mode, "r");
    EXPECT_EQ(m->io_mode, 3);
    EXPECT_TRUE(m->cs_cached);
    ASSERT_EQ(m->ncs, 16);
    const uint32_t expected = sample_sum(bytes, 0);
    EXPECT_NE(expected, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m->csum[i], expected) << i;
}

TEST_F(MediaProbe, SamplesSpreadOverTheRangeAndAreTakenOnce) {
    const std::string path = file_path("big.bin");
    const size_t size = 1 << 20;
    auto bytes = sktest::pattern_bytes(size, 3);
    ASSERT_TRUE(sktest::write_whole_file(path, bytes));
    Media *m = media_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->ncs, 16);
    // 15 steps of a whole number of 512-byte units; the last sample ends
    // inside the file, less than one step from its end.
    const size_t step = (size - 4096) / 7680 * 512;
    EXPECT_LE(15 * step + 4096, size);
    EXPECT_GT(16 * step + 4096, size);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m->csum[i], sample_sum(bytes, i * step)) << i;

    // Probing again reads nothing until the cache flag is cleared.
    bytes[0] ^= 0xFF;
    ASSERT_TRUE(sktest::write_whole_file(path, bytes));
    const uint32_t before = m->csum[0];
    media_probe(m, 0);
    EXPECT_EQ(m->csum[0], before);
    m->cs_cached = 0;
    media_probe(m, 0);
    EXPECT_EQ(m->csum[0], sample_sum(bytes, 0));
    EXPECT_EQ(media_compute_checksums(m), 16);
    EXPECT_EQ(media_refresh_checksums(m), 0);
}

TEST_F(MediaProbe, LoopDevicesReportTheirSectorSize) {
    const std::string image = file_path("disk.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
    for (int sector : {512, 4096}) {
        SCOPED_TRACE(sector);
        sktest::LoopDevice loop(image, sector);
        if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
        Media *m = media_new(loop.path().c_str(), nullptr, MEDIA_ATTACH_PRESENT, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, MEDIA_TYPE_DRIVE);
        EXPECT_EQ(m->block_size, sector);
        EXPECT_EQ(m->io_block_size, sector);
        EXPECT_EQ(m->slice, 0);
        EXPECT_EQ(m->orig_stop_pos, 8 << 20);
        EXPECT_EQ(m->stop_pos, 8 << 20);
        EXPECT_EQ(m->ncs, 16);
        EXPECT_EQ(m->csum[0], 0u);
        EXPECT_STREQ(media_kind_name(m), "drive");
        media_free(&m);
    }
}

TEST_F(MediaProbe, ADeviceWithoutABlockSizeIsReadIn512ByteBlocks) {
    sktest::LogCapture log;
    Media *m = media_new("/dev/zero", nullptr, MEDIA_ATTACH_PRESENT, MEDIA_UNLISTED);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->block_size, 512);
    EXPECT_EQ(m->io_block_size, 512);
    EXPECT_EQ(m->orig_stop_pos, 0);
    const std::string text = log.text();
    const std::string line = "Forcing block size for " + std::string(media_describe(m));
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("Forcing block size"), text.rfind("Forcing block size"));
    media_free(&m);

    Media *gone = media_new(file_path("missing").c_str(), nullptr, 0, MEDIA_UNLISTED);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->type, MEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(gone->block_size, 512);
    EXPECT_EQ(gone->ncs, 0);
    EXPECT_TRUE(gone->cs_cached);
    EXPECT_EQ(media_compute_checksums(gone), -1);
    media_free(&gone);
}

// Partition-slice records of an image file made by sfdisk: one per entry,
// found again on the second listing, sampled over their own range.
TEST_F(MediaProbe, PartitionSlicesOfAnImage) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    const std::string image = file_path("mbr.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(image,
                                     "label: dos\nstart=2048, size=4096, type=83\n"
                                     "start=8192, size=4096, type=7\n"));
    // Recognisable bytes at the start of the second partition.
    const auto tag = sktest::pattern_bytes(4096, 11);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8192 * 512);
        f.write(reinterpret_cast<const char *>(tag.data()), std::streamsize(tag.size()));
    }
    Media *drive = media_new(image.c_str(), "image", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->partition_table.type, PT_TYPE_MBR);
    ASSERT_EQ(drive->content_type, PT_TYPE_MBR);
    ASSERT_EQ(media_partition_count(drive), 2);

    MemBuf *first = media_get_volumes(drive);
    ASSERT_EQ(first->count, 2);
    auto **v = reinterpret_cast<Media **>(first->data);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i]->type, MEDIA_TYPE_SLICE);
        EXPECT_EQ(v[i]->slice, i + 1);
        EXPECT_EQ(v[i]->start_pos, drive->partition_table.entries[i].start);
        EXPECT_EQ(v[i]->stop_pos - v[i]->start_pos, 4096 * 512);
        EXPECT_EQ(v[i]->orig_start_pos, v[i]->start_pos);
        EXPECT_EQ(v[i]->parent_media_id, drive->media_id);
        EXPECT_EQ(v[i]->attach, MEDIA_ATTACH_SLICE);
        EXPECT_FALSE(media_is_attached(v[i]));
        EXPECT_STREQ(media_get_name(v[i]), ("Volume " + std::to_string(i + 1)).c_str());
        EXPECT_STREQ(media_kind_name(v[i]), "volume");
    }
    EXPECT_EQ(v[1]->csum[0], sample_sum(tag, 0));
    EXPECT_EQ(drive->n_children, 2);

    MemBuf *second = media_get_volumes(drive);
    ASSERT_EQ(second->count, 2);
    EXPECT_EQ(reinterpret_cast<Media **>(second->data)[1], v[1]);
    EXPECT_EQ(drive->n_children, 2);
    membuf_free(first);
    membuf_free(second);
}

TEST_F(MediaProbe, AFileSystemProbeNamesSlices) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    const std::string image = file_path("one.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 4 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(image, "label: dos\nstart=2048, size=2048, type=83\n"));
    MediaFsHooks hooks = {};
    hooks.probe_media = [](Media *m) {
        media_set_determined_fs_type(m, 0x30);
        media_set_name(m, "Untitled");
        return 0;
    };
    media_set_fs_hooks(&hooks);
    Media *drive = media_new(image.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(drive, nullptr);
    media_add_volumes(drive);
    media_set_fs_hooks(nullptr);
    ASSERT_EQ(drive->n_children, 1);
    Media *v = media_find_by_id(drive->child_media_id[0], MEDIA_WHICH_ANY);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(media_get_name(v), "Untitled");
    EXPECT_EQ(media_get_packed_fs_type(v), 0x30);
}

// A fake disk with 33 partitions: the drive takes 32 children and says once
// that the 33rd does not fit.
TEST_F(MediaProbe, ADriveTakesAtMost32Children) {
    sktest::FakeSysfs fs;
    fs.disk("pci0/ata1/block", "sdq", "8:0");
    for (int i = 1; i <= 33; ++i)
        fs.partition("pci0/ata1/block", "sdq", "sdq" + std::to_string(i), "8:" + std::to_string(i),
                     i);
    dev_set_sysfs_root(fs.root().c_str());
    sktest::LogCapture log;
    std::vector<Media *> slices;
    for (int i = 1; i <= 33; ++i) {
        Media *s = media_new(("/dev/sdq" + std::to_string(i)).c_str(), nullptr, 0, 0);
        ASSERT_NE(s, nullptr);
        // The fake devices cannot be probed: what a probe of them would say.
        s->type = MEDIA_TYPE_VOLUME;
        s->slice = i;
        s->attached = 1;
        slices.push_back(s);
    }
    Media *drive = media_new("/dev/sdq", nullptr, 0, 0);
    ASSERT_NE(drive, nullptr);
    drive->type = MEDIA_TYPE_DRIVE;
    drive->attached = 1;
    media_link_family(drive);
    EXPECT_EQ(drive->n_children, 32);
    int parented = 0;
    for (Media *s : slices) parented += s->parent_media_id == drive->media_id;
    EXPECT_EQ(parented, 32);
    const std::string text = log.text();
    const std::string tail = "(/dev/sdq): too many children";
    ASSERT_NE(text.find(tail), std::string::npos) << text;
    EXPECT_EQ(text.find(tail), text.rfind(tail));

    // A slice linked on its own finds the drive; a full drive refuses it.
    EXPECT_EQ(media_add_child(drive, drive), -15);
    Media *late = nullptr;
    for (Media *s : slices)
        if (s->parent_media_id == 0) late = s;
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(media_add_child(drive, late), -1);
    Media *child = media_find_by_id(drive->child_media_id[0], MEDIA_WHICH_ANY);
    EXPECT_EQ(media_add_child(drive, child), 0) << "already a child";
    EXPECT_EQ(drive->n_children, 32);
    dev_set_sysfs_root(nullptr);
}

TEST_F(MediaProbe, ASliceFindsItsDriveAndNotARangeOfIt) {
    sktest::FakeSysfs fs;
    fs.disk("pci0/ata1/block", "sdq", "8:0");
    fs.partition("pci0/ata1/block", "sdq", "sdq2", "8:2", 2);
    dev_set_sysfs_root(fs.root().c_str());
    Media *drive = media_new("/dev/sdq", nullptr, 0, 0);
    drive->type = MEDIA_TYPE_DRIVE;
    drive->attached = 1;
    // A partition-slice record carries the drive's path; it is newer.
    Media *range = media_new("/dev/sdq", nullptr, 0, MEDIA_PARTITION_SLICE);
    range->type = MEDIA_TYPE_SLICE;
    Media *vol = media_new("/dev/sdq2", nullptr, 0, 0);
    vol->type = MEDIA_TYPE_VOLUME;
    vol->slice = 2;
    vol->attached = 1;
    media_link_family(vol);
    EXPECT_EQ(vol->parent_media_id, drive->media_id);
    EXPECT_EQ(range->n_children, 0);
    dev_set_sysfs_root(nullptr);
}

// Shared storage, on a fake disk sdq whose second partition holds the
// folder of the test's files (a fake mount table says so).
TEST_F(MediaProbe, OverlapsTable) {
    sktest::FakeSysfs fs;
    fs.disk("pci0/ata1/block", "sdq", "8:0");
    fs.partition("pci0/ata1/block", "sdq", "sdq1", "8:1", 1);
    fs.partition("pci0/ata1/block", "sdq", "sdq2", "8:2", 2);
    fs.disk("pci0/ata2/block", "sdr", "8:16");
    dev_set_sysfs_root(fs.root().c_str());
    struct stat st;
    ASSERT_EQ(stat(dir_.path().c_str(), &st), 0);
    const std::string mountinfo = file_path("mountinfo");
    std::ofstream(mountinfo) << "36 1 " << major(st.st_dev) << ":" << minor(st.st_dev) << " / "
                             << dir_.path().string() << " rw - ext4 /dev/sdq2 rw\n";
    fs_set_mountinfo_path(mountinfo.c_str());

    const std::string a = file_path("a.img"), b = file_path("b.img");
    ASSERT_TRUE(sktest::write_whole_file(a, sktest::pattern_bytes(1024)));
    ASSERT_TRUE(sktest::write_whole_file(b, sktest::pattern_bytes(1024)));
    auto file = [](const std::string &p) { return media_new(p.c_str(), nullptr, 0, 0); };
    auto dev = [](const char *p, int type, int slice) {
        Media *m = media_new(p, nullptr, 0, MEDIA_PARTITION_SLICE);
        m->type = type;
        m->slice = slice;
        return m;
    };
    Media *fa = file(a), *fa2 = file(a), *fb = file(b);
    Media *sdq = dev("/dev/sdq", MEDIA_TYPE_DRIVE, 0);
    Media *sdr = dev("/dev/sdr", MEDIA_TYPE_DRIVE, 0);
    Media *p1 = dev("/dev/sdq1", MEDIA_TYPE_VOLUME, 1);
    Media *p2 = dev("/dev/sdq2", MEDIA_TYPE_VOLUME, 2);
    Media *r1 = dev("/dev/sdq", MEDIA_TYPE_SLICE, 1);
    Media *r2 = dev("/dev/sdq", MEDIA_TYPE_SLICE, 2);
    r1->start_pos = 0;
    r1->stop_pos = 1000;
    r2->start_pos = 1000;
    r2->stop_pos = 2000;
    Media *r2b = dev("/dev/sdq", MEDIA_TYPE_SLICE, 3);
    r2b->start_pos = 1500;
    r2b->stop_pos = 2500;
    media_add_child(sdq, r1);
    media_add_child(sdq, r2);
    media_add_child(sdq, r2b);

    struct Case {
        const char *what;
        Media *x, *y;
        int overlaps;
    };
    const Case cases[] = {
        {"the same file twice", fa, fa2, 1},
        {"two files", fa, fb, 0},
        {"a file and its volume", fa, p2, 1},
        {"a file and another volume of its disk", fa, p1, 0},
        {"a file and the drive of its volume", fa, sdq, 1},
        {"a file and another drive", fb, sdr, 0},
        {"a file and a range of its drive", fa, r1, 1},
        {"a drive and its volume (no family link)", sdq, p2, 1},
        {"a drive and a volume of another drive", sdr, p1, 0},
        {"a drive and its own range", sdq, r2, 1},
        {"two drives", sdq, sdr, 0},
        {"a drive with itself", sdq, sdq, 1},
        {"two volumes of one drive", p1, p2, 0},
        {"two disjoint ranges", r1, r2, 0},
        {"two ranges that meet", r2, r2b, 1},
        {"a range and a volume of its drive", r1, p1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(media_overlaps(c.x, c.y), c.overlaps);
        EXPECT_EQ(media_overlaps(c.y, c.x), c.overlaps);
    }
    fs_set_mountinfo_path(nullptr);
    dev_set_sysfs_root(nullptr);
}

}  // namespace
