// Clone commands on a real block device (a loop device over an image file):
// the target list of a partition-slice source and the same-drive question.
#include "engine/foundation/misc/sizes.h"
#include "engine/include/clone_target_info.h"
#include "engine/media/clone/clone.h"
#include "engine/media/raid/raid_set.h"
#include "tests/engine/control/engine/loop_disk_fixture.h"

#include <cstring>
#include <map>

namespace sktest {
namespace {

// Checks which media are offered as clone targets, which questions a clone asks, and which bytes
// of the disk it changes. The tests call make_records() first, then ask for a target list or start
// a clone on the engine thread. Answers to the questions are queued in control_.answers before the
// clone starts, and the alerts it raised are read back from the recorded calls. Disk ranges read
// before and after a clone show that nothing outside the target was written.
constexpr const char *kAlert = "alert_title:msg:defbutn:altbutn:otherbutn:";

class CloneDisk : public LoopDiskTest {
  protected:
    // The engine is stopped before the sets are taken apart. Each set's medium is looked up
    // through s->media_id, so it has to be freed before the set that holds the id. The loop reads
    // the list head afresh on each round, because rs_free ends the life of the current one.
    void TearDown() override {
        stop();
        while (RaidSet *s = rs_list_head()) {
            if (Media *m = media_find_by_id(s->media_id, MEDIA_WHICH_ALL)) media_free(&m);
            rs_free(s);
        }
        LoopDiskTest::TearDown();
    }
    // Flags 0 asks for usable targets and 1 for the unusable ones as well. The records are copied
    // into a map by media id, so the buffer can be freed here. A null buffer gives an empty map,
    // which a caller can't tell from an empty list.
    std::map<int32_t, CloneTargetInfo> targets(int32_t source, int32_t flags) {
        MemBuf *mb = link_->call(
            [&](ScanEngine &e) { return e.clone_target_list_for_source(source, flags); });
        std::map<int32_t, CloneTargetInfo> out;
        if (!mb) return out;
        EXPECT_EQ(mb->element_size, int32_t(sizeof(CloneTargetInfo)));
        const auto *r = reinterpret_cast<const CloneTargetInfo *>(mb->data);
        for (int32_t i = 0; i < mb->count; ++i) out[r[i].media_id] = r[i];
        membuf_free(mb);
        return out;
    }
    int32_t stripe_of_two() {
        MemBuf *ids = membuf_new();
        // Set before the first append, since membuf_append is given a number of elements and the
        // ids are 4 bytes long.
        ids->element_size = 4;
        for (int i = 0; i < 2; ++i) {
            const std::string p = (base_.path() / ("m" + std::to_string(i) + ".img")).string();
            EXPECT_TRUE(make_pattern_image(p, 16 << 20, 4096));
            Media *m = media_new(p.c_str(), "Member", MEDIA_ATTACH_FILE, 0);
            media_.push_back(m);
            const int32_t id = media_get_id(m);
            membuf_append(ids, &id, 1);
        }
        // Returns the id of the new set, which the target list test then looks up as a media id.
        const int32_t set = link_->call(
            [&](ScanEngine &e) { return e.add_raid_set(ids, 0, RAID_STRIPE, "Stripe B"); });
        membuf_free(ids);
        return set;
    }
    // Alerts pile up in the order they were raised, so back() is the latest one and a test with
    // several clones has to compare counts.
    std::vector<RecordedCall> alerts() {
        std::vector<RecordedCall> v;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == kAlert) v.push_back(c);
        return v;
    }
};

TEST_F(CloneDisk, TargetListOfAPartitionSlice) {
    make_records();
    Media *file = medium("Plain file");
    const int32_t raid = stripe_of_two();
    ASSERT_GT(raid, 0);
    const int32_t src = media_get_id(slice_[0]);

    // Usable only: the other partition of at least the source's size, with
    // the same-drive warning.
    auto usable = targets(src, 0);
    ASSERT_EQ(usable.count(media_get_id(slice_[1])), 1u);
    EXPECT_EQ(usable[media_get_id(slice_[1])].usability, kCloneTargetWarn);
    EXPECT_STREQ(usable[media_get_id(slice_[1])].message,
                 "The clone source and destination are on the same drive. Writing to the "
                 "destination might alter the source if the drive is unhealthy.");
    // With flags 0, a record of usability 0 must not be in the list at all.
    for (const auto &[id, rec] : usable) EXPECT_NE(rec.usability, 0) << id;

    auto all = targets(src, 1);
    // The expected text is built from the fixture's sizes, so it follows them if they change.
    const std::string smaller = std::string("The destination is smaller than the source by ") +
                                size_text(kSizes[0] - kSizes[2]) + ".";
    // Usability 0 marks a target that can't be used, and its message gives the reason. The drive
    // overlaps the source because the source partition lies inside it, although the two are
    // separate media.
    const struct {
        const char *what;
        int32_t id;
        int32_t usability;
        std::string message;
    } want[] = {
        {"the drive", media_get_id(drive_), 0,
         "The clone source and destination overlap, so writing to the destination could alter "
         "the source."},
        {"the source itself", src, 0,
         "The clone source and destination overlap, so writing to the destination could alter "
         "the source."},
        {"the other partition", media_get_id(slice_[1]), kCloneTargetWarn,
         usable[media_get_id(slice_[1])].message},
        {"the small partition", media_get_id(slice_[2]), 0, smaller},
        {"a plain file", media_get_id(file), 0,
         "The destination is a file configured as a scan source, and cannot be written to."},
        {"a RAID set", raid, 0,
         "The destination is a synthesized RAID set, and cannot be written to."},
    };
    for (const auto &w : want) {
        SCOPED_TRACE(w.what);
        ASSERT_EQ(all.count(w.id), 1u);
        EXPECT_EQ(all[w.id].usability, w.usability);
        EXPECT_EQ(std::string(all[w.id].message), w.message);
        // The two lists must agree: what the full list marks unusable is missing from the usable
        // one.
        if (w.usability == 0) {
            EXPECT_EQ(usable.count(w.id), 0u);
        }
    }

    // Once the drive is gone its slices are gone with it.
    media_detach(drive_);
    // Flag 1 would list even unusable targets, so an empty result shows that the detached source
    // no longer yields a list, not that its targets were filtered out.
    EXPECT_TRUE(targets(src, 1).empty());
}

// An image file as the source: the loop device over that file is the
// source itself; one over a spare file is a target like any disk.
TEST_F(CloneDisk, LoopDeviceOverTheSourceImageIsNoTarget) {
    make_records();
    const std::string spare_image = (base_.path() / "spare.img").string();
    // As large as the test disk, so the spare drive can't be turned down for its size.
    ASSERT_TRUE(make_sparse_image(spare_image, uint64_t(kDiskBytes)));
    LoopDevice spare(spare_image);
    if (!spare.ok()) GTEST_SKIP() << "no second free loop device";
    Media *spare_drive = media_new(spare.path().c_str(), "Spare disk", MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(spare_drive, nullptr);
    media_.push_back(spare_drive);
    // The same bytes are now known under two media, the image file and the loop device over it.
    // Their paths differ, so comparing paths alone would miss the overlap.
    Media *image = media_new(disk_image_.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(image, nullptr);
    media_.push_back(image);

    auto all = targets(media_get_id(image), 1);
    ASSERT_EQ(all.count(media_get_id(drive_)), 1u);
    EXPECT_EQ(all[media_get_id(drive_)].usability, 0);
    EXPECT_STREQ(all[media_get_id(drive_)].message,
                 "The clone source and destination overlap, so writing to the destination could "
                 "alter the source.");
    ASSERT_EQ(all.count(media_get_id(spare_drive)), 1u);
    // Fine rather than Warn: the spare disk shares no storage with the source, so there is nothing
    // to caution about.
    EXPECT_EQ(all[media_get_id(spare_drive)].usability, kCloneTargetFine);
}

TEST_F(CloneDisk, SameDriveQuestionThenClone) {
    make_records();
    const std::vector<uint8_t> before = read_disk(start_[1], kSizes[1]);
    // Cancel runs first, while the target still holds the bytes in before. After Continue they are
    // overwritten and the comparison would fail.
    struct Case {
        const char *what;
        int answer, want;
    } cases[] = {{"Cancel", 0, -5}, {"Continue", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted on each round, because the alerts of the earlier case are still recorded.
        const size_t asked = alerts().size();
        // Queued before the clone starts, since the question is asked while start_clone_to_media
        // runs.
        control_.answers.push_back(c.answer);
        EXPECT_EQ(link_->call([&](ScanEngine &e) {
            return e.start_clone_to_media(media_get_id(slice_[0]), media_get_id(slice_[1]));
        }),
                  c.want);
        const std::vector<RecordedCall> a = alerts();
        ASSERT_EQ(a.size(), asked + 1) << "one question: the target is large enough";
        EXPECT_EQ(a.back().texts[0], "Caution: You are attempting to clone from " + disk() + " (" +
                                         media_get_name(slice_[0]) + ") to " + disk() + " (" +
                                         media_get_name(slice_[1]) +
                                         ") which are on the same physical drive.");
        EXPECT_EQ(a.back().texts[2], "Cancel");
        EXPECT_EQ(a.back().texts[3], "Continue");
        // The whole target partition is read, not just the source's length, so that a write past
        // the copied bytes would show.
        const std::vector<uint8_t> after = read_disk(start_[1], kSizes[1]);
        if (c.want != 0) {
            EXPECT_TRUE(after == before) << "nothing written";
            continue;
        }
        EXPECT_TRUE(std::equal(source_bytes_.begin(), source_bytes_.end(), after.begin()))
            << "the source's bytes at the target's start";
        // The target may be larger than the source, and the rest of it from kSizes[0] on must keep
        // its old bytes.
        EXPECT_TRUE(std::equal(after.begin() + kSizes[0], after.end(), before.begin() + kSizes[0]))
            << "nothing past the source's length";
        EXPECT_TRUE(read_disk(start_[0], kSizes[0]) == source_bytes_) << "the source unchanged";
    }
}

// A partition onto the whole drive that holds it: the bytes written would
// miss the partition itself, but not the drive's partition map. Refused even
// after "Continue", with nothing written.
TEST_F(CloneDisk, PartitionOntoItsOwnDriveIsRefused) {
    make_records();
    // The range from byte 0 to the first partition holds the primary GPT, which a copy to the
    // start of the drive would overwrite.
    const std::vector<uint8_t> before = read_disk(0, start_[0]);
    control_.answers = {1};  // "Continue" to the same-drive question
    EXPECT_EQ(link_->call([&](ScanEngine &e) {
        return e.start_clone_to_media(media_get_id(slice_[0]), media_get_id(drive_));
    }),
              CLONE_ERR_SAME);
    EXPECT_TRUE(read_disk(0, start_[0]) == before) << "the drive's map was written";
    EXPECT_TRUE(gpt_verifies(disk()));
}

// The small partition of the same drive: the same-drive question, then the
// short one; "Proceed" copies exactly the target's length and nothing past it.
TEST_F(CloneDisk, SmallerPartitionTakesItsLengthOnly) {
    make_records();
    // The tail runs from the first byte after the target to the end of the disk, so it also covers
    // the backup GPT stored there.
    const int64_t tail_at = start_[2] + kSizes[2];
    const std::vector<uint8_t> tail = read_disk(tail_at, kDiskBytes - tail_at);
    // The answers are used in the order of the questions. The same-drive question comes first, as
    // the checks on a[0] and a[1] confirm.
    control_.answers = {1, 1};  // "Continue", "Proceed"
    EXPECT_EQ(link_->call([&](ScanEngine &e) {
        return e.start_clone_to_media(media_get_id(slice_[0]), media_get_id(slice_[2]));
    }),
              0);
    const std::vector<RecordedCall> a = alerts();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NE(a[0].texts[0].find("same physical drive"), std::string::npos);
    EXPECT_EQ(a[1].texts[0], "The clone source won't fit in the destination (" +
                                 std::to_string(kSizes[0] - kSizes[2]) + " bytes short).");
    EXPECT_EQ(a[1].texts[1],
              "If you proceed, only " + std::to_string(kSizes[2]) + " bytes will be copied.");
    // The target must hold the first kSizes[2] bytes of the source, the part that fits.
    const std::vector<uint8_t> got = read_disk(start_[2], kSizes[2]);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source_bytes_.begin()));
    EXPECT_TRUE(read_disk(tail_at, kDiskBytes - tail_at) == tail) << "nothing past the target";
    EXPECT_TRUE(gpt_verifies(disk()));
}

}  // namespace
}  // namespace sktest
