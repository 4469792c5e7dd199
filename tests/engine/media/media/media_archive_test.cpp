/*
 * Checks how a media record is saved to an archive and rebuilt from it, and how records are
 * described in fixed binary layouts. The archive tests write a block to one file in the fixture's
 * directory, free the archive, and then open the same file again for reading. They cover a full
 * round trip, a path that has turned into a FIFO, a checksum refresh, and blocks with missing or
 * badly sized items. The description tests fill a record with distinct values and compare the
 * resulting structures with bytes put together by hand.
 */
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;
using sktest::MediaNotes;

class MediaArchive : public sktest::MediaTest {
  protected:
    // Writer and reader share this one path, so a test has to free the writing archive before it
    // reads the file back.
    std::string archive_path() const { return file_path("context"); }
    // Opens the archive for reading (second argument 1; the writers pass 0) and rebuilds one
    // record. The result is -99 if the archive did not open, which no case expects. The caller
    // frees the returned record, which is null after a failure.
    Media *unarchive_from(const std::string &path, int *result) {
        Archive *a = archive_new(path.c_str(), 1, 0);
        EXPECT_NE(a, nullptr);
        Media *m = nullptr;
        *result = a ? media_unarchive(a, &m) : -99;
        archive_free(&a);
        return m;
    }
};

TEST_F(MediaArchive, ARecordComesBackFromItsArchive) {
    const std::string image = file_path("disk.img");
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(200000, 9)));
    Media *m = media_new(image.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    media_set_bus(m, "Disk Image");
    media_set_location(m, "File");
    media_set_virtual_path(m, "/images/source.dmg");
    // The three positions differ from each other and from zero, so a swapped or lost field shows
    // up after the round trip.
    m->start_pos = 1024;
    m->byte_pos = 4096;
    m->data_pos = 2048;
    m->partition_table.type = PT_TYPE_MBR;
    m->partition_table.count = 1;
    m->partition_table.entries[0] = {PART_KIND_MBR, 1, 1 << 20, 8 << 20};
    Archive *a = archive_new(archive_path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(media_archive(m, a, 0), 0);
    archive_free(&a);

    // Created after the original record, so the count covers the unarchiving alone: bringing a
    // record back must send no notifications.
    MediaNotes notes;
    int r = 0;
    Media *back = unarchive_from(archive_path(), &r);
    ASSERT_EQ(r, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(notes.total(), 0);
    // The restored record stays out of the list: it gets an id of its own, and even a lookup for
    // any kind of record does not find it.
    EXPECT_EQ(back->flags, MEDIA_UNLISTED);
    EXPECT_NE(back->media_id, m->media_id);
    EXPECT_EQ(media_find_by_id(back->media_id, MEDIA_WHICH_ANY), nullptr);
    EXPECT_STREQ(media_get_path(back), image.c_str());
    EXPECT_STREQ(back->name, "Disk image");
    EXPECT_STREQ(back->bus, "Disk Image");
    EXPECT_STREQ(back->location, "File");
    EXPECT_STREQ(back->virtual_path, "/images/source.dmg");
    EXPECT_EQ(back->start_pos, 1024);
    EXPECT_EQ(back->stop_pos, 200000);
    EXPECT_EQ(back->byte_pos, 4096);
    EXPECT_EQ(back->data_pos, 2048);
    // The original range is the whole file of 200000 bytes; moving start_pos to 1024 before saving
    // did not change it.
    EXPECT_EQ(back->orig_start_pos, 0);
    EXPECT_EQ(back->orig_stop_pos, 200000);
    EXPECT_STREQ(back->mode, "r");
    EXPECT_EQ(back->io_mode, 3);
    EXPECT_EQ(back->type, MEDIA_TYPE_FILE);
    EXPECT_EQ(back->slice, -2);
    EXPECT_EQ(back->ncs, m->ncs);
    EXPECT_EQ(memcmp(back->csum, m->csum, sizeof m->csum), 0);
    EXPECT_TRUE(back->cs_cached);
    EXPECT_EQ(memcmp(&back->partition_table, &m->partition_table, sizeof(PartitionTable)), 0);
    // The two records differ in id and flags, yet comparing them must give a full match.
    EXPECT_FLOAT_EQ(media_match_fraction(media_compare(m, back, nullptr)), 1.0f);
    media_free(&back);
}

// A saved path that names something other than a file or device now (a
// FIFO, a socket-like special file) is not opened for good: the record
// comes back, unprobed, at once.
TEST_F(MediaArchive, ASavedPathNamingAFifoDoesNotHang) {
    const std::string image = file_path("fifo.img");
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(4096, 3)));
    Media *m = media_new(image.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    Archive *a = archive_new(archive_path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(media_archive(m, a, 0), 0);
    archive_free(&a);
    // Replaces the image with a FIFO under the same name, so the saved path still exists but
    // opening it for reading would wait for a writer.
    ASSERT_EQ(unlink(image.c_str()), 0);
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);

    // The restore runs on its own thread, so a blocked open becomes a failed expectation after 30
    // seconds and does not hang the whole test run.
    auto done = std::async(std::launch::async, [&] {
        int r = 0;
        Media *back = unarchive_from(archive_path(), &r);
        media_free(&back);
        return r;
    });
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        // Let the hung open go so that the test ends.
        int w = open(image.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end lets a reader stuck in open() go on. With O_NONBLOCK this open
        // does not wait itself; if no reader is there it fails at once, which is why w may be
        // negative.
        if (w >= 0) close(w);
    }
    EXPECT_TRUE(returned) << "the probe opened the FIFO and waited for a writer";
    // Waits for the thread before the name is removed, since the restore may still be using the
    // path.
    done.wait();
    unlink(image.c_str());
}

TEST_F(MediaArchive, ARefreshSamplesTheMediumAsItIsNow) {
    const std::string image = file_path("disk.img");
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(50000, 1)));
    Media *m = media_new(image.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    const uint32_t before = m->csum[0];
    // Same length, other contents, so a changed checksum can come from the data alone.
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(50000, 2)));
    Archive *a = archive_new(archive_path().c_str(), 0, 0);
    ASSERT_EQ(media_archive(m, a, 1), 0);
    archive_free(&a);
    // A refresh also updates the live record, not just the archived copy; further down the two are
    // compared with each other.
    EXPECT_NE(m->csum[0], before);
    int r = 0;
    Media *back = unarchive_from(archive_path(), &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(back->csum[0], m->csum[0]);
    media_free(&back);

    // Without a path the refresh fails, but the block is written whole.
    sktest::LogCapture log;
    Media *pathless = media_new(nullptr, "x", 0, MEDIA_UNLISTED);
    a = archive_new(archive_path().c_str(), 0, 0);
    // The return value reports the failed refresh, but the block is complete all the same: the
    // read after it gives 0 and a record without a path.
    EXPECT_EQ(media_archive(pathless, a, 1), -1);
    archive_free(&a);
    EXPECT_TRUE(log.has("media_archive: can't refresh csum"));
    back = unarchive_from(archive_path(), &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(media_get_path(back), nullptr);
    media_free(&back);
    media_free(&pathless);
    EXPECT_EQ(media_archive(nullptr, nullptr, 0), -1);
}

// Blocks written item by item, one item changed per case: every missing
// item or wrong length gives -16 and no record, and the archive stays
// usable after the block.
TEST_F(MediaArchive, BrokenBlocksGiveNoRecord) {
    // The length matters for byte items alone; the other kinds have a size fixed by their type.
    struct Item {
        const char *name;
        char type;  // 's' text, 'q' 64-bit, 'l' 32-bit, 'b' bytes
        int32_t length;
    };
    // The cases refer to these items by name, so a case with a misspelt name would change nothing
    // and write a whole block. The 64 bytes of csum are 16 sums of 4 bytes each.
    const std::vector<Item> items = {
        {"media_path", 's', 0},    {"name", 's', 0},
        {"bus", 's', 0},           {"location", 's', 0},
        {"virtual_path", 's', 0},  {"start_pos", 'q', 0},
        {"stop_pos", 'q', 0},      {"byte_pos", 'q', 0},
        {"data_pos", 'q', 0},      {"orig_start_pos", 'q', 0},
        {"orig_stop_pos", 'q', 0}, {"mode", 'b', 8},
        {"io_mode", 'l', 0},       {"type", 'l', 0},
        {"slice", 'l', 0},         {"ncs", 'l', 0},
        {"csum", 'b', 64},         {"partition_table", 'b', 776},
    };
    struct Case {
        const char *what;
        const char *item;
        int32_t length;  // -1: left out
        int32_t value;   // for 32-bit items
        int result;
    };
    // Lengths are tried on both sides of the right one: 60 and 68 bytes are 15 and 17 sums where
    // 16 are required. The two ncs cases keep every item at its proper size and go wrong in the
    // value, with 17 being one more than the sums stored.
    const Case cases[] = {
        {"a whole block", nullptr, 0, 0, 0},
        {"a 60-byte csum", "csum", 60, 0, -16},
        {"a 68-byte csum", "csum", 68, 0, -16},
        {"no csum", "csum", -1, 0, -16},
        {"a 7-byte mode", "mode", 7, 0, -16},
        {"a short partition table", "partition_table", 775, 0, -16},
        {"no name", "name", -1, 0, -16},
        {"no type", "type", -1, 0, -16},
        {"17 checksums claimed", "ncs", 0, 17, -16},
        {"a negative count of checksums", "ncs", 0, -1, -16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive *a = archive_new(archive_path().c_str(), 0, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(archive_start_block(a, "media", 0), 0);
        for (const Item &it : items) {
            const bool changed = c.item && strcmp(c.item, it.name) == 0;
            // Leaves the item out altogether, which is not the same as writing it with length 0.
            if (changed && c.length < 0) continue;
            switch (it.type) {
                case 's':
                    archive_string(a, it.name, "");
                    break;
                case 'q':
                    archive_long(a, it.name, 0);
                    break;
                case 'l':
                    archive_int(a, it.name, changed ? c.value : 0);
                    break;
                case 'b': {
                    Bytes zero(size_t(changed ? c.length : it.length), 0);
                    archive_bytes(a, it.name, zero.data(), int32_t(zero.size()));
                    break;
                }
            }
        }
        ASSERT_EQ(archive_end_block(a, "media"), 0);
        // A second block behind the first shows where the reader stands after a refusal: reading
        // 42 from it proves that the rest of the broken block was skipped.
        archive_start_block(a, "next", 0);
        archive_int(a, "after", 42);
        archive_end_block(a, "next");
        archive_free(&a);

        a = archive_new(archive_path().c_str(), 1, 0);
        ASSERT_NE(a, nullptr);
        Media *m = nullptr;
        EXPECT_EQ(media_unarchive(a, &m), c.result);
        // On failure the output pointer must still be null, so no half-filled record reaches the
        // caller.
        EXPECT_EQ(m != nullptr, c.result == 0);
        int32_t after = 0;
        EXPECT_EQ(archive_start_block(a, "next", 0), 0);
        EXPECT_EQ(unarchive_int(a, "after", &after), 0);
        EXPECT_EQ(after, 42);
        archive_end_block(a, "next");
        archive_free(&a);
        media_free(&m);
    }
}

TEST_F(MediaArchive, APartitionCountBeyondTheTableIsRefused) {
    Media *m = media_new(nullptr, "x", 0, MEDIA_UNLISTED);
    m->partition_table.count = 33;
    Archive *a = archive_new(archive_path().c_str(), 0, 0);
    // Archiving takes the count as it stands and succeeds; the refusal comes when the block is
    // read.
    ASSERT_EQ(media_archive(m, a, 0), 0);
    archive_free(&a);
    int r = 0;
    EXPECT_EQ(unarchive_from(archive_path(), &r), nullptr);
    EXPECT_EQ(r, -16);
    media_free(&m);
}

// ---- Descriptions ----

Bytes text_field(const std::string &s, size_t width) {
    // At most width - 1 characters are copied, so the last byte stays zero as terminator. The
    // 40-character bus name in a 32-byte field ends after "over", its 31st character.
    Bytes b(width, 0);
    memcpy(b.data(), s.data(), std::min(s.size(), width - 1));
    return b;
}
Bytes le32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) out = sktest::cat({out, sktest::le32(v)});
    return out;
}

TEST_F(MediaArchive, MediaInfoGolden) {
    // The path has 67 characters. The 64-byte field keeps 63 of them and loses ".img", while the
    // 1024-byte field holds it whole.
    Media *m = media_new("/images/a-very-long-folder-name/with-more-folders-below-it/disk.img",
                         "Backup disk", 0, MEDIA_UNLISTED | MEDIA_RAID_MEMBER);
    media_set_bus(m, "Disk Image with a bus name over 31 chars");
    media_set_location(m, "File");
    media_set_virtual_path(m, "/images/source.dmg");
    m->type = MEDIA_TYPE_FILE;
    m->start_pos = 0x1000;
    // The description gives a length and not an end: 0x201000 - 0x1000 = 0x200000 is what the
    // expected bytes hold.
    m->stop_pos = 0x201000;
    m->parent_media_id = 7;
    m->n_children = 2;
    m->child_media_id[0] = 11;
    m->child_media_id[1] = 12;
    for (int i = 0; i < 16; ++i) m->csum[i] = 0x01020304u * uint32_t(i + 1);
    m->cs_cached = 1;
    MediaInfo info;
    // Filling with 0xEE first reveals any byte the call leaves unset, unused child slots and
    // trailing padding included.
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(media_get_info(m, &info), 0);

    const std::string path = media_get_path(m);
    Bytes children = le32s({11, 12});
    // Two ids take 8 bytes; the remaining 30 of the 32 slots must read as zero.
    children.resize(128, 0);
    Bytes csum;
    for (int i = 0; i < 16; ++i) csum = sktest::cat({csum, sktest::le32(m->csum[i])});
    const Bytes expected = sktest::cat({
        text_field("Backup disk", 128),
        text_field(path, 64),  // cut to 63 characters
        text_field("Disk Image with a bus name over 31 chars", 32),
        text_field("File", 32),
        sktest::le64(0x1000),
        sktest::le64(0x200000),
        le32s({uint32_t(m->media_id), 7, 0x1 | 0x8, 2}),
        children,
        text_field(path, 1024),
        text_field("/images/source.dmg", 1024),
        csum,
        Bytes{1, 0, 0, 0, 0, 0, 0, 0},
    });
    // Must hold before the loop, which reads as many bytes of info as expected has. It also
    // catches padding that the hand-made layout does not account for.
    ASSERT_EQ(expected.size(), sizeof(MediaInfo));
    const auto *got = reinterpret_cast<const uint8_t *>(&info);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "byte " << i;
    media_free(&m);
}

TEST_F(MediaArchive, ParamsGoldenAndNewRange) {
    Media *m = media_new("/dev/sdq3", nullptr, 0, MEDIA_UNLISTED | MEDIA_PARTITION_SLICE);
    m->block_size = 4096;
    m->fs_type = 3;
    m->fs_subtype = 1;
    m->assigned_fs_type = 4;
    m->orig_start_pos = 0x100000;
    m->orig_stop_pos = 0x900000;
    m->start_pos = 0x200000;
    m->stop_pos = 0x800000;
    MediaParamsInfo p;
    memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(media_get_params(m, &p), 0);
    // The record was made without a name, so the path fills both text fields. The assigned type 4
    // does not appear among the expected values; 0x31 reflects the type 3 and subtype 1 set above.
    const Bytes expected = sktest::cat({
        text_field("/dev/sdq3", 1024),
        text_field("/dev/sdq3", 1024),
        le32s({0, 4096, uint32_t(m->media_id), 0x31}),
        sktest::le64(0x100000),
        sktest::le64(0x900000),
        sktest::le64(0x200000),
        sktest::le64(0x800000),
    });
    ASSERT_EQ(expected.size(), sizeof(MediaParamsInfo));
    EXPECT_EQ(memcmp(&p, expected.data(), expected.size()), 0);

    p.effective_start = 0x300000;
    p.effective_end = 0x400000;
    // Applying the parameters moves the effective range alone. The original start keeps its
    // 0x100000, so the full extent is still known after narrowing.
    EXPECT_EQ(media_set_params(m, &p), 0);
    EXPECT_EQ(m->start_pos, 0x300000);
    EXPECT_EQ(m->stop_pos, 0x400000);
    EXPECT_EQ(m->orig_start_pos, 0x100000);
    // A null record still fills the structure, with a placeholder text as its name.
    media_get_params(nullptr, &p);
    EXPECT_STREQ(p.name, "(null)");
    media_free(&m);
}

TEST_F(MediaArchive, AllInfoFollowsTheList) {
    Media *a = media_new(nullptr, "first", MEDIA_ATTACH_PRESENT, 0);
    Media *b = media_new(nullptr, "second", 0, 0);
    // The buffer is handed to the caller, who frees it with membuf_free. It holds MediaInfo
    // structures back to back, so the element size is checked before the cast.
    MemBuf *all = media_get_all_info();
    ASSERT_EQ(all->element_size, int32_t(sizeof(MediaInfo)));
    // At least two, not exactly two, so other records in the list do no harm. The two made here
    // are the newest and come first.
    ASSERT_GE(all->count, 2);
    const auto *infos = reinterpret_cast<const MediaInfo *>(all->data);
    EXPECT_EQ(infos[0].media_id, b->media_id) << "newest first";
    // The second record was made without an attach flag and shows as detached; the first was made
    // as present and shows no flags.
    EXPECT_EQ(infos[0].flags, MEDIA_INFO_DETACHED);
    EXPECT_EQ(infos[1].media_id, a->media_id);
    EXPECT_EQ(infos[1].flags, 0u);
    EXPECT_STREQ(infos[1].name, "first");
    membuf_free(all);
}

}  // namespace
