// RAID set commands over image files as members, through the engine thread.
#include "engine/include/raid_set_info.h"
#include "engine/media/raid/raid_set.h"
#include "tests/engine/control/engine/engine_fixture.h"

#include <cstring>

namespace sktest {
namespace {

class RaidCommands : public EngineTest {
  protected:
    // The images exist and are registered before the engine thread starts. ids_[i] belongs to
    // "Member i", and the tests pick members by that index.
    void SetUp() override {
        EngineTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            std::string p = (base_.path() / ("m" + std::to_string(i) + ".img")).string();
            ASSERT_TRUE(make_pattern_image(p, 1 << 20, 4096));
            Media *m =
                media_new(p.c_str(), ("Member " + std::to_string(i)).c_str(), MEDIA_ATTACH_FILE, 0);
            ASSERT_NE(m, nullptr);
            media_.push_back(m);
            ids_.push_back(media_get_id(m));
        }
        start();
    }
    void TearDown() override {
        // The engine stops first, because the loop walks the set list from the test's thread. The
        // loop ends only because rs_free takes the set off the list. The base class comes last,
        // when no set is left over its media.
        stop();
        // A set's medium reads through the set's virtual file: close the
        // medium before the set goes.
        while (RaidSet *s = rs_list_head()) {
            if (Media *m = media_find_by_id(s->media_id, MEDIA_WHICH_ALL)) media_free(&m);
            rs_free(s);
        }
        EngineTest::TearDown();
    }
    static MemBuf *list(std::vector<int32_t> ids) {
        MemBuf *mb = membuf_new();
        mb->element_size = 4;
        // memcpy knows nothing of the buffer's bookkeeping, so the room is reserved first and
        // count is set by hand afterwards.
        EXPECT_EQ(membuf_reserve(mb, int64_t(ids.size() * 4)), 0);
        std::memcpy(mb->data, ids.data(), ids.size() * 4);
        mb->count = int32_t(ids.size());
        return mb;
    }
    int32_t add(std::vector<int32_t> ids, const char *name = "Stripe A") {
        MemBuf *mb = list(ids);
        int32_t r =
            link_->call([&](ScanEngine &e) { return e.add_raid_set(mb, 0, RAID_STRIPE, name); });
        membuf_free(mb);  // the list stays the caller's
        return r;
    }
    int set(std::vector<int32_t> ids, int32_t type = RAID_STRIPE) {
        MemBuf *mb = list(ids);
        int r = link_->call(
            [&](ScanEngine &e) { return e.set_raid_set(mb, 0x10000, type, "Stripe A"); });
        membuf_free(mb);
        return r;
    }
    RaidSetInfo info(int *st = nullptr) {
        RaidSetInfo out;
        // Filled with 0xAB instead of zeros, so a field the command leaves unwritten cannot pass
        // for a zero. The fill is the same each time, which lets two records be compared byte for
        // byte.
        std::memset(&out, 0xAB, sizeof out);
        int r = link_->call([&](ScanEngine &e) { return e.get_raid_info("Stripe A", &out); });
        if (st) *st = r;
        return out;
    }
    std::vector<int32_t> ids_;
};

TEST_F(RaidCommands, StripeOfTwoImagesDescribesAndReordersRoundTrip) {
    int32_t id = add({ids_[0], ids_[1]});
    ASSERT_GT(id, 0);
    Media *set_medium = media_find_attached(id);
    ASSERT_NE(set_medium, nullptr);
    // Two members of 1 MiB each give 2 << 20 = 2097152 bytes.
    EXPECT_EQ(media_get_size(set_medium), 2 << 20);

    int st = -99;
    RaidSetInfo got = info(&st);
    ASSERT_EQ(st, 0);
    EXPECT_STREQ(got.name, "Stripe A");
    EXPECT_EQ(got.type, RAID_STRIPE);
    EXPECT_EQ(got.n, 2);
    EXPECT_EQ(got.media_id[0], ids_[0]);
    EXPECT_EQ(got.media_id[1], ids_[1]);

    // The record the application hands back is the record it reads again.
    RaidSetInfo want = got;
    // Block size, type and order all change together, so a field that set_raid_info drops shows up
    // in the memcmp.
    want.block_size = 0x4000;
    want.type = RAID_CONCAT;
    std::swap(want.media_id[0], want.media_id[1]);
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.set_raid_info("Stripe A", &want); }), 0);
    got = info();
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);

    // The list puts the order back, and the helper's other arguments overwrite the rest:
    // RAID_CONCAT becomes RAID_STRIPE and 0x4000 becomes 0x10000.
    EXPECT_EQ(set({ids_[0], ids_[1]}), 0);
    got = info();
    EXPECT_EQ(got.media_id[0], ids_[0]);
    EXPECT_EQ(got.media_id[1], ids_[1]);
    EXPECT_EQ(got.type, RAID_STRIPE);
    EXPECT_EQ(got.block_size, 0x10000);

    // The cast gives both list elements one type; a bare nullptr would stop the list's type from
    // being deduced.
    for (const char *name : {"No such set", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.get_raid_info(name, &got); }), -1);
        EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.set_raid_info(name, &want); }), -1);
    }
}

TEST_F(RaidCommands, BadMemberListsChangeNothing) {
    ASSERT_GT(add({ids_[0], ids_[1]}), 0);
    const RaidSetInfo before = info();
    struct Case {
        const char *what;
        std::vector<int32_t> ids;
        int want;
    } cases[] = {
        {"a non-member", {ids_[0], ids_[2]}, -1},
        {"an id twice", {ids_[0], ids_[0]}, -1},
        {"a member left out", {ids_[1]}, -1},
        {"an unknown medium", {ids_[0], 9999}, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The set is a stripe, so asking for RAID_MIRROR would reveal a command that stores the
        // type before it has checked the ids.
        EXPECT_EQ(set(c.ids, RAID_MIRROR), c.want);
        RaidSetInfo now = info();
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    }
    MemBuf *mb = list({ids_[1], ids_[0]});
    EXPECT_EQ(
        link_->call([&](ScanEngine &e) { return e.set_raid_set(mb, 0, RAID_STRIPE, "Nope"); }), -1);
    membuf_free(mb);
}

TEST_F(RaidCommands, AddRefusesRepeatedOrUnknownMembers) {
    EXPECT_EQ(add({ids_[0], ids_[0]}), -1);
    EXPECT_EQ(add({ids_[0], 9999}), -7);
    // A detached medium is refused like one that never existed: -7, the same as for 9999.
    media_detach(media_find_attached(ids_[2]));
    EXPECT_EQ(add({ids_[0], ids_[2]}), -7);
    // No refused call may leave a half-built set behind, or the add below would meet a name
    // already taken and answer -1.
    EXPECT_EQ(rs_list_head(), nullptr);
    ASSERT_GT(add({ids_[0], ids_[1]}), 0);
    EXPECT_EQ(add({ids_[0], ids_[1]}), -1) << "a second set of the same name";
}

TEST_F(RaidCommands, DeleteDetachesThenAnswersNoSuchSet) {
    int32_t id = add({ids_[0], ids_[1]});
    ASSERT_GT(id, 0);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.delete_raid_set_by_name("Stripe A"); }), 0);
    EXPECT_EQ(media_find_attached(id), nullptr);
    EXPECT_EQ(rs_find("Stripe A"), nullptr);
    // A name that is gone and a null name get the same answer, -23, unlike the -1 of get_raid_info
    // and set_raid_info.
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.delete_raid_set_by_name("Stripe A"); }),
              -23);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.delete_raid_set_by_name(nullptr); }), -23);
    // Members stay usable for a new set.
    EXPECT_GT(add({ids_[1], ids_[0]}), 0);
}

}  // namespace
}  // namespace sktest
