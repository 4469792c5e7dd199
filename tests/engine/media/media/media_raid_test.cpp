#include "engine/foundation/file/file.h"
#include "engine/media/media/media.h"
#include "engine/media/raid/raid_set.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MediaRaid : public sktest::MediaTest {
  protected:
    Media *member(const std::string &name, size_t size, uint32_t seed) {
        const std::string path = file_path(name);
        EXPECT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(size, seed)));
        return media_new(path.c_str(), name.c_str(), MEDIA_ATTACH_FILE, 0);
    }
    RaidSet *mirror(const char *name, std::initializer_list<Media *> members) {
        RaidSet *set = rs_new(name, 0, RAID_MIRROR);
        for (Media *m : members)
            rs_add_component(set, media_get_name(m), media_get_path(m), media_get_size(m), 0,
                             m->media_id);
        return set;
    }
};

TEST_F(MediaRaid, ASetRecordReadsTheVirtualFile) {
    Media *a = member("a.img", 1 << 20, 1), *b = member("b.img", 1 << 20, 1);
    RaidSet *set = mirror("Mirror A", {a, b});
    Media *m = media_new_raid(set);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(set->media_id, m->media_id);
    EXPECT_EQ(m->raid_set, set);
    EXPECT_STREQ(media_get_path(m), "Mirror A");
    EXPECT_STREQ(media_get_name(m), "Mirror A");
    EXPECT_TRUE(media_is_attached(m)) << "every member is attached";
    EXPECT_EQ(m->stop_pos, 1 << 20) << "the size comes from the set's file";
    EXPECT_EQ(m->ncs, 16);
    EXPECT_EQ(m->csum[5], a->csum[5]) << "a mirror reads like its members";

    MediaInfo info;
    media_get_info(m, &info);
    EXPECT_EQ(info.flags, uint32_t(MEDIA_INFO_RAID_SET));
    media_detach(m);
    media_get_info(m, &info);
    EXPECT_EQ(info.flags, 0x5u);

    // One member gone: a new record of the set is not attached.
    media_detach(b);
    RaidSet *later = mirror("Mirror B", {a, b});
    Media *n = media_new_raid(later);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(media_is_attached(n));
    RaidSet *empty = rs_new("Empty", 0, RAID_MIRROR);
    Media *e = media_new_raid(empty);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(media_is_attached(e));

    // A set whose virtual file has gone cannot be made.
    RaidSet *gone = rs_new("Gone", 0, RAID_MIRROR);
    rs_free(gone);
    EXPECT_EQ(media_new_raid(gone), nullptr);
    EXPECT_EQ(gone->media_id, 0);

    for (Media *r : {m, n, e}) media_free(&r);
    for (RaidSet *s : {set, later, empty}) rs_free(s);
}

TEST_F(MediaRaid, SetsShareTheStorageOfTheirMembers) {
    Media *a = member("a.img", 1 << 20, 1), *b = member("b.img", 1 << 20, 1);
    Media *c = member("c.img", 1 << 20, 2), *d = member("d.img", 1 << 20, 3);
    RaidSet *s1 = mirror("S1", {a, b}), *s2 = mirror("S2", {b, c}), *s3 = mirror("S3", {d});
    Media *r1 = media_new_raid(s1), *r2 = media_new_raid(s2), *r3 = media_new_raid(s3);
    // A set made of a set.
    RaidSet *s4 = mirror("S4", {r3});
    Media *r4 = media_new_raid(s4);
    ASSERT_TRUE(r1 && r2 && r3 && r4);
    // Another record of a member's file: the same storage under another id.
    Media *a_again = media_new(media_get_path(a), nullptr, MEDIA_ATTACH_FILE, 0);

    struct Case {
        const char *what;
        Media *x, *y;
        int overlaps;
    };
    const Case cases[] = {
        {"two sets with a member in common", r1, r2, 1},
        {"two sets apart", r1, r3, 0},
        {"a set and its member", r1, a, 1},
        {"a set and another record of a member's file", r1, a_again, 1},
        {"a set and a stranger", r1, c, 0},
        {"a set of a set and the inner set's member", r4, d, 1},
        {"a set of a set and a stranger", r4, a, 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(media_overlaps(cs.x, cs.y), cs.overlaps);
        EXPECT_EQ(media_overlaps(cs.y, cs.x), cs.overlaps);
    }
    for (Media *r : {r4, r3, r2, r1}) media_free(&r);
    for (RaidSet *s : {s4, s3, s2, s1}) rs_free(s);
}

}  // namespace
