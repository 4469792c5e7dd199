#include "engine/media/raid/raid_set.h"

#include "engine/foundation/file/file.h"
#include "engine/media/raid/raid_vf.h"

#include "tests/engine/media/raid/raid_images.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using rstest::Bytes;
using rstest::Style;

namespace {

constexpr int64_t KB = 1024, MB = 1024 * 1024;

// Adds the members of the images in the given order of their places.
RaidSet *set_from(const char *name, int32_t kind, const rstest::RaidImages &im,
                  const std::vector<int> &adding) {
    RaidSet *set = rs_new(name, 0, kind);
    for (int i : adding)
        rs_add_component(set, ("member " + std::to_string(i)).c_str(),
                         im.members[size_t(i)].c_str(), im.sizes[size_t(i)], 0, 10 + i);
    return set;
}

std::vector<int32_t> media_ids(const RaidSet *s) {
    std::vector<int32_t> v;
    for (int i = 0; i < s->count; ++i) v.push_back(s->members[i].media_id);
    return v;
}

std::vector<int32_t> indexes(const RaidSet *s) {
    std::vector<int32_t> v;
    for (int i = 0; i < s->count; ++i) v.push_back(s->members[i].index);
    return v;
}

TEST(RaidSetList, NewSetsGoFirstAndOwnTheirName) {
    RaidSet *a = rs_new("set a", 0, RAID_STRIPE);
    RaidSet *b = rs_new("set b", 0, RAID_MIRROR);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rs_list_head(), b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->magic, kRaidSetMagic);
    EXPECT_EQ(rs_find("set a"), a);
    EXPECT_EQ(rs_find("set c"), nullptr);
    FileVfEntry *e = file_vf_find("set b");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ops, rs_vf_ops(RAID_MIRROR));
    EXPECT_EQ(e->data, b);

    // A second set of the same name gets the name; removing it gives the
    // name back to the first.
    RaidSet *a2 = rs_new("set a", 0, RAID_CONCAT);
    EXPECT_EQ(file_vf_find("set a")->data, a2);
    EXPECT_EQ(rs_free(a2), 0);
    EXPECT_EQ(file_vf_find("set a")->data, a);
    EXPECT_EQ(file_vf_find("set a")->ops, rs_vf_ops(RAID_STRIPE));

    EXPECT_EQ(rs_free(a), 0);
    EXPECT_EQ(a->magic, 0u);  // zeroed, still readable
    EXPECT_EQ(rs_free(a), -23);
    EXPECT_EQ(file_vf_find("set a"), nullptr);
    EXPECT_EQ(rs_free_by_name("set a"), -23);
    EXPECT_EQ(rs_free_by_name("set b"), 0);
    EXPECT_EQ(rs_list_head(), nullptr);
    EXPECT_EQ(file_vf_find("set b"), nullptr);
    RaidSet unlisted{};
    EXPECT_EQ(rs_free(&unlisted), -23);
}

TEST(RaidSetList, MembersAreAppendedUpToEight) {
    RaidSet *s = rs_new("eight", 0, RAID_CONCAT);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(rs_add_component(s, "disk", "/dev/null", MB, 0x100 + i, i), 0);
    EXPECT_EQ(rs_add_component(s, "disk", "/dev/null", MB, 0, 8), -1);
    EXPECT_EQ(s->count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s->order[i], i);
        EXPECT_EQ(s->members[i].magic, kRaidComponentMagic);
        EXPECT_EQ(s->members[i].set, s);
        EXPECT_EQ(s->members[i].guid, uint64_t(0x100 + i));
        EXPECT_EQ(s->members[i].media_id, i);
    }
    RaidSet *t = rs_new("long", 0, RAID_CONCAT);
    EXPECT_EQ(rs_add_component(t, "disk", ("/" + std::string(63, 'd')).c_str(), MB, 0, 1), -1);
    EXPECT_EQ(rs_add_component(t, "disk", ("/" + std::string(62, 'd')).c_str(), MB, 0, 1), 0);
    EXPECT_EQ(t->count, 1);
    rs_free(s);
    rs_free(t);
}

TEST(RaidSetList, SharedMedia) {
    RaidSet *a = rs_new("a", 0, RAID_STRIPE), *b = rs_new("b", 0, RAID_STRIPE),
            *e = rs_new("e", 0, RAID_STRIPE);
    rs_add_component(a, "x", "/dev/null", MB, 0, 3);
    rs_add_component(a, "y", "/dev/null", MB, 0, 5);
    rs_add_component(b, "z", "/dev/null", MB, 0, 4);
    EXPECT_EQ(rs_has_media(a, 5), 1);
    EXPECT_EQ(rs_has_media(a, 4), 0);
    EXPECT_EQ(rs_shares_media(a, b), 0);
    rs_add_component(b, "y", "/dev/null", MB, 0, 5);
    EXPECT_EQ(rs_shares_media(a, b), 1);
    EXPECT_EQ(rs_shares_media(b, a), 1);
    EXPECT_EQ(rs_shares_media(a, e), 0);
    EXPECT_EQ(rs_shares_media(e, a), 0);
    for (RaidSet *s : {a, b, e}) rs_free(s);
}

TEST(RaidSetJustify, SizesAreWhatTheReadsMap) {
    struct Member {
        int64_t size, data_start, chunk_size, chunk_count;
    };
    struct Case {
        const char *what;
        int32_t kind;
        std::vector<Member> members;
        int64_t size;
        int32_t block_size;
    } cases[] = {
        {"stripe: whole chunks of the smallest share",
         RAID_STRIPE,
         {{10 * MB, 0, 64 * KB, 0}, {9 * MB + 5000, 0, 64 * KB, 0}},
         2 * 9 * MB,
         64 * KB},
        {"stripe: the share begins at the data",
         RAID_STRIPE,
         {{4 * MB, MB, 32 * KB, 0}, {4 * MB, 0x1400, 32 * KB, 0}},
         2 * 3 * MB,
         32 * KB},
        {"mirror: smallest member",
         RAID_MIRROR,
         {{5 * MB, 0x1400, 0, 0}, {4 * MB, 0, 0, 0}},
         4 * MB,
         0},
        {"concatenation: sum of the segments",
         RAID_CONCAT,
         {{3 * MB, 0, 32 * KB, 64}, {3 * MB, 0x1400, 64 * KB, 16}},
         2 * MB + MB,
         0},
        {"concatenation: a segment ends with its member",
         RAID_CONCAT,
         {{MB + 0x1400, 0x1400, 32 * KB, 1000}, {MB, 0, 0, 0}},
         MB,
         0},
        {"concatenation: chunk numbers that overflow",
         RAID_CONCAT,
         {{MB, 0, INT64_MAX / 2, 7}, {MB, 0, 512, 2}},
         MB + 1024,
         0},
    };
    for (const Case &c : cases) {
        RaidSet *s = rs_new("sizes", 0, c.kind);
        for (const Member &m : c.members) {
            rs_add_component(s, "m", "/dev/null", m.size, 0, 1);
            RaidComponent &rc = s->members[s->count - 1];
            rc.data_start = m.data_start;
            rc.chunk_size = m.chunk_size;
            rc.chunk_count = m.chunk_count;
        }
        rs_justify(s, 0);
        EXPECT_EQ(s->size, c.size) << c.what;
        EXPECT_EQ(s->block_size, c.block_size) << c.what;
        EXPECT_EQ(rs_set_size(s), c.size) << c.what;
        rs_free(s);
    }
}

TEST(RaidSetJustify, StripeWithoutHeadersForces32K) {
    sktest::LogCapture log;
    RaidSet *s = rs_new("plain", 0, RAID_STRIPE);
    rs_add_component(s, "first", "/dev/sdx", 10 * MB, 0, 1);
    rs_add_component(s, "second", "/dev/sdy", 12 * MB, 0, 2);
    EXPECT_EQ(rs_order_members(s), -1);
    EXPECT_TRUE(log.has("setup_reader: Failed to open reader for /dev/sdx: "));
    rs_justify(s, 0);
    EXPECT_EQ(s->block_size, 32 * KB);
    EXPECT_EQ(s->size, 20 * MB);
    EXPECT_EQ(s->smallest_size, 10 * MB);
    EXPECT_TRUE(log.has("rs_justify: block size was 0, forcing to 32K"));
    EXPECT_TRUE(log.has("rs_justify: set \"plain\" comp=1 name=second dev=/dev/sdy bs=0 offset=0"));
    rs_free(s);
}

TEST(RaidSetOrder, MembersTakeTheirPlacesFromTheHeaders) {
    sktest::TempDir dir("rsorder");
    const rstest::RaidImages im = rstest::stripe_images(dir, 3, 64 * KB, 6, Style::Text);
    ASSERT_FALSE(im.members.empty());
    RaidSet *s = set_from("ordered", RAID_STRIPE, im, {2, 0, 1});
    EXPECT_EQ(media_ids(s), (std::vector<int32_t>{12, 10, 11}));
    EXPECT_EQ(rs_order_members(s), 0);
    EXPECT_EQ(media_ids(s), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(indexes(s), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(s->kind, RAID_STRIPE);
    EXPECT_EQ(s->block_size, 64 * KB);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->members[i].member_count, 3);
        EXPECT_EQ(s->members[i].header_pos, 6 * 64 * KB);
        EXPECT_EQ(s->members[i].data_start, 0);
        EXPECT_STREQ(s->members[i].identifier, rstest::member_id(i).c_str());
    }
    rs_free(s);
}

TEST(RaidSetOrder, DisagreeingHeaders) {
    sktest::TempDir dir("rsdis");
    // Old headers whose indexes are 0, 0, 1.
    std::vector<std::string> paths;
    for (uint32_t index : {0u, 1u, 0u}) {
        rstest::OldHeader h{"old", 0, 0x1000, 3, index, 0x10000, 8};
        const Bytes hb = rstest::old_header_bytes(h);
        paths.push_back((dir.path() / ("dup" + std::to_string(paths.size()))).string());
        ASSERT_TRUE(rstest::write_sparse(paths.back(), 2 * MB, {{0, &hb}}));
    }
    RaidSet *s = rs_new("dup", 0, RAID_STRIPE);
    for (size_t i = 0; i < paths.size(); ++i)
        rs_add_component(s, "m", paths[i].c_str(), 2 * MB, 0, int32_t(i));
    EXPECT_EQ(rs_order_members(s), -1);
    EXPECT_EQ(indexes(s), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(media_ids(s), (std::vector<int32_t>{0, 2, 1}));
    rs_free(s);

    // Chunk sizes 65536 and 32768: the first member's is kept.
    sktest::LogCapture log;
    const std::vector<std::string> ids = {rstest::member_id(0), rstest::member_id(1)};
    paths.clear();
    for (int i = 0; i < 2; ++i) {
        rstest::TextHeader h{ids[size_t(i)], "Stripe", 7, i == 0 ? 0x10000 : 0x8000, 16, ids};
        const Bytes hb = rstest::text_header_bytes(h);
        paths.push_back((dir.path() / ("bs" + std::to_string(i))).string());
        ASSERT_TRUE(rstest::write_sparse(paths.back(), 2 * MB, {{MB, &hb}}));
    }
    s = rs_new("chunks", 0, RAID_STRIPE);
    rs_add_component(s, "m1", paths[1].c_str(), 2 * MB, 0, 1);
    rs_add_component(s, "m0", paths[0].c_str(), 2 * MB, 0, 0);
    EXPECT_EQ(rs_order_members(s), -1);
    rs_justify(s, 0);
    EXPECT_EQ(s->block_size, 65536);
    EXPECT_TRUE(log.has("Block size mismatch, using 65536"));
    rs_free(s);

    // A member without any header: nothing is reordered.
    const rstest::RaidImages im = rstest::stripe_images(dir, 2, 64 * KB, 4, Style::Text);
    s = set_from("missing", RAID_STRIPE, im, {1, 0});
    rs_add_component(s, "blank", paths[0].c_str(), MB, 0, 77);  // header beyond its size
    EXPECT_EQ(rs_order_members(s), -1);
    EXPECT_EQ(media_ids(s), (std::vector<int32_t>{11, 10, 77}));
    rs_free(s);
}

TEST(RaidSetOrder, OldHeaderAtLevel256MakesAConcatenation) {
    sktest::TempDir dir("rs256");
    const rstest::RaidImages im =
        rstest::concat_images(dir, {512 * KB, 256 * KB}, 64 * KB, Style::Old);
    ASSERT_FALSE(im.members.empty());
    for (const auto &[kind, result] : {std::pair{RAID_CONCAT, 0}, std::pair{RAID_STRIPE, -1}}) {
        RaidSet *s = set_from("old concat", kind, im, {1, 0});
        EXPECT_EQ(rs_order_members(s), result);
        EXPECT_EQ(s->kind, RAID_CONCAT);
        EXPECT_EQ(s->members[0].kind, RAID_CONCAT);
        EXPECT_EQ(s->members[0].header_pos, 1024);
        EXPECT_EQ(s->members[0].header_length, 0x1000);
        EXPECT_EQ(s->members[0].data_start, 0x1400);
        rs_justify(s, 0);
        EXPECT_EQ(file_vf_find("old concat")->ops, rs_vf_ops(RAID_CONCAT));
        EXPECT_EQ(s->size, 768 * KB);
        rs_free(s);
    }
}

TEST(RaidSetOrder, GptMemberIndexFollowsTheVolumeHeader) {
    sktest::TempDir dir("rsgpt");
    const rstest::RaidImages im = rstest::stripe_images(dir, 2, 32 * KB, 8, Style::Gpt);
    ASSERT_FALSE(im.members.empty()) << "sgdisk";
    for (bool hook : {true, false}) {
        rs_set_vh_score_hook(hook ? rstest::fake_vh_score : nullptr);
        RaidSet *s = set_from("gpt", RAID_STRIPE, im, {1, 0});
        rs_order_members(s);
        if (hook) {
            EXPECT_EQ(media_ids(s), (std::vector<int32_t>{10, 11}));
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(s->members[i].kind, RAID_STRIPE);
            EXPECT_EQ(s->members[i].chunk_size, 32 * KB);
            EXPECT_EQ(s->members[i].data_start, MB);
        }
        rs_free(s);
    }
    rs_set_vh_score_hook(nullptr);
}

TEST(RaidSetDump, Lines) {
    sktest::TempDir dir("rsdump");
    const rstest::RaidImages im = rstest::stripe_images(dir, 2, 64 * KB, 4, Style::Text);
    RaidSet *s = set_from("dumped", RAID_STRIPE, im, {1, 0});
    ASSERT_EQ(rs_order_members(s), 0);
    s->order[0] = 1;
    s->order[1] = 0;
    rs_justify(s, 0);
    sktest::LogCapture log;
    rs_dump(s);
    for (const std::string &line : std::vector<std::string>{
             "dumped: type=STRIPE, size=80000, order=1 0 ",
             "RAID comp[0]: type=STRIPE, " + im.members[0] + " (member 0):",
             "     start=10000, offset=0, size=48000, bs=10000, bc=4, ndx=0, hdr=40000",
             "RAID comp[1]: type=STRIPE, " + im.members[1] + " (member 1):",
             "     start=0, offset=0, size=48000, bs=10000, bc=4, ndx=1, hdr=40000",
         })
        EXPECT_TRUE(log.has(" " + line + "\n")) << line << "\n" << log.text();
    EXPECT_STREQ(rs_kind_name(0), "UNKNOWN");
    EXPECT_STREQ(rs_kind_name(RAID_MIRROR), "MIRROR");
    EXPECT_STREQ(rs_kind_name(RAID_CONCAT), "CONCAT");
    rs_free(s);
}

TEST(RaidSetInfoRecord, Golden) {
    RaidSet *s = rs_new("Stripe 7+9", 0, RAID_STRIPE);
    rs_add_component(s, "nine", "/dev/null", 4 * MB, 0, 9);
    rs_add_component(s, "seven", "/dev/null", 4 * MB, 0, 7);
    s->order[0] = 1;  // seven first in set order
    s->order[1] = 0;
    rs_justify(s, 0);
    RaidSetInfo info;
    memset(&info, 0xee, sizeof info);
    ASSERT_EQ(rs_get_info("Stripe 7+9", &info), 0);
    uint8_t bytes[172];
    memcpy(bytes, &info, sizeof bytes);
    uint8_t want[172] = {};
    memcpy(want, "Stripe 7+9", 10);
    const uint8_t words[] = {11, 0, 0, 0, 0x00, 0x80, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
    memcpy(want + 128, words, sizeof words);
    EXPECT_EQ(0, memcmp(bytes, want, sizeof want));
    EXPECT_EQ(rs_get_info("none", &info), -1);

    // Read back: the record swaps the order and the chunk size.
    bytes[132] = 0x00;
    bytes[133] = 0x00;
    bytes[134] = 0x01;  // 64 KB
    bytes[140] = 9;
    bytes[144] = 7;
    RaidSetInfo in;
    memcpy(&in, bytes, sizeof in);
    ASSERT_EQ(rs_set_info(&in), 0);
    EXPECT_EQ(s->order[0], 0);
    EXPECT_EQ(s->order[1], 1);
    EXPECT_EQ(s->block_size, 64 * KB);
    RaidSetInfo out;
    ASSERT_EQ(rs_get_info("Stripe 7+9", &out), 0);
    EXPECT_EQ(0, memcmp(&out, bytes, sizeof out));
    rs_free(s);
}

TEST(RaidSetInfoRecord, AppliedOnlyWhenItFitsTheSet) {
    RaidSet *s = rs_new("three", 0, RAID_CONCAT);
    for (int id : {4, 5, 6}) rs_add_component(s, "m", "/dev/null", MB, 0, id);
    RaidSetInfo good{};
    strcpy(good.name, "three");
    good.type = RAID_CONCAT;
    good.n = 3;
    good.media_id[0] = 6;
    good.media_id[1] = 4;
    good.media_id[2] = 5;
    struct Case {
        const char *what;
        void (*change)(RaidSetInfo &);
    } refusals[] = {
        {"unknown set", [](RaidSetInfo &i) { strcpy(i.name, "four"); }},
        {"unknown kind", [](RaidSetInfo &i) { i.type = 14; }},
        {"negative chunk size", [](RaidSetInfo &i) { i.block_size = -512; }},
        {"no members", [](RaidSetInfo &i) { i.n = 0; }},
        {"more members than the set", [](RaidSetInfo &i) { i.n = 4; }},
        {"medium not a member", [](RaidSetInfo &i) { i.media_id[1] = 8; }},
        {"medium named twice", [](RaidSetInfo &i) { i.media_id[1] = 6; }},
        {"name without its end", [](RaidSetInfo &i) { memset(i.name, 'x', sizeof i.name); }},
    };
    for (const Case &c : refusals) {
        RaidSetInfo bad = good;
        c.change(bad);
        EXPECT_EQ(rs_set_info(&bad), -1) << c.what;
        EXPECT_EQ(s->count, 3) << c.what;
        EXPECT_EQ(s->order[0], 0) << c.what;
    }
    ASSERT_EQ(rs_set_info(&good), 0);
    EXPECT_EQ((std::vector<int32_t>{s->order[0], s->order[1], s->order[2]}),
              (std::vector<int32_t>{2, 0, 1}));

    // Fewer members keep the named ones, in set order.
    RaidSetInfo two = good;
    two.type = RAID_MIRROR;
    two.n = 2;
    two.media_id[0] = 6;
    two.media_id[1] = 5;
    two.media_id[2] = 0;
    ASSERT_EQ(rs_set_info(&two), 0);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(media_ids(s), (std::vector<int32_t>{6, 5}));
    EXPECT_EQ(s->kind, RAID_MIRROR);
    EXPECT_EQ(file_vf_find("three")->ops, rs_vf_ops(RAID_MIRROR));
    RaidSetInfo out;
    ASSERT_EQ(rs_get_info("three", &out), 0);
    EXPECT_EQ(0, memcmp(&out, &two, sizeof out));
    rs_free(s);
}

}  // namespace
