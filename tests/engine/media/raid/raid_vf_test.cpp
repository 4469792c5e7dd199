#include "engine/media/raid/raid_vf.h"

#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/raid/raid_set.h"

#include "tests/engine/media/raid/raid_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using rstest::Bytes;
using rstest::Style;

namespace {

constexpr int64_t KB = 1024, MB = 1024 * 1024;

std::vector<RaidPiece> pieces_of(int (*fn)(const RaidSet *, int64_t, int32_t, MemBuf *),
                                 const RaidSet *set, int64_t position, int32_t count) {
    MemBuf *mb = membuf_new();
    EXPECT_EQ(fn(set, position, count, mb), 0);
    std::vector<RaidPiece> v(reinterpret_cast<RaidPiece *>(mb->data),
                             reinterpret_cast<RaidPiece *>(mb->data) + mb->count);
    membuf_free(mb);
    return v;
}

struct Piece {
    int32_t slot;
    int64_t offset;
    int32_t length;
};

void expect_pieces(const std::vector<RaidPiece> &got, const std::vector<Piece> &want,
                   const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].slot, want[i].slot) << what << " piece " << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << what << " piece " << i;
        EXPECT_EQ(got[i].length, want[i].length) << what << " piece " << i;
    }
}

// A set whose members' header fields are given directly.
struct HandSet {
    RaidSet *set;
    HandSet(int32_t kind, int32_t block_size, int members) {
        set = rs_new("hand", block_size, kind);
        for (int i = 0; i < members; ++i) rs_add_component(set, "m", "/nonexistent", 64 * MB, 0, i);
        set->block_size = block_size;
    }
    ~HandSet() { rs_free(set); }
};

TEST(RaidPieces, StripeMapsChunksRoundTheMembersInOrder) {
    HandSet h(RAID_STRIPE, 64 * KB, 2);
    RaidSet *s = h.set;
    s->order[0] = 1;
    s->order[1] = 0;
    expect_pieces(pieces_of(rs_stripe_pieces, s, 96 * KB, 100 * KB),
                  {{0, 32 * KB, 32 * KB}, {1, 64 * KB, 64 * KB}, {0, 64 * KB, 4 * KB}},
                  "100 KB at 96 KB");
    s->members[1].offset = 0x1400;
    expect_pieces(pieces_of(rs_stripe_pieces, s, 5, 10), {{1, 5 + 0x1400, 10}},
                  "inside one chunk, offset");
    expect_pieces(pieces_of(rs_stripe_pieces, s, 0, 0), {}, "nothing");
}

TEST(RaidPieces, ConcatenationSplitsAtSegmentEndsAndStopsAfterTheLast) {
    HandSet h(RAID_CONCAT, 0, 2);
    RaidSet *s = h.set;
    s->members[0].chunk_size = s->members[1].chunk_size = 0x8000;
    s->members[0].chunk_count = MB / 0x8000;
    s->members[1].chunk_count = 2 * MB / 0x8000;
    expect_pieces(pieces_of(rs_concat_pieces, s, MB - 8, 16), {{0, MB - 8, 8}, {1, 0, 8}},
                  "across the seam");
    expect_pieces(pieces_of(rs_concat_pieces, s, 3 * MB - 4, 16), {{1, 2 * MB - 4, 4}},
                  "past the end");
    expect_pieces(pieces_of(rs_concat_pieces, s, 3 * MB, 16), {}, "at the end");
    s->order[0] = 1;
    s->order[1] = 0;
    s->members[0].offset = 0x1400;
    expect_pieces(pieces_of(rs_concat_pieces, s, 2 * MB - 1, 2),
                  {{1, 2 * MB - 1, 1}, {0, 0x1400, 1}}, "in set order, member offset");
    s->members[0].chunk_count = s->members[1].chunk_count = 0;
    expect_pieces(pieces_of(rs_concat_pieces, s, 0, 16), {}, "no header data");
}

// A set made from member images as the engine makes it: members added in
// the given order of their places, then ordered by their headers.
struct ImageSet {
    RaidSet *set = nullptr;
    int ordered = 0;
    ImageSet(const char *name, int32_t kind, const rstest::RaidImages &im,
             const std::vector<int> &adding) {
        set = rs_new(name, 0, kind);
        for (int i : adding)
            rs_add_component(set, ("member " + std::to_string(i)).c_str(),
                             im.members[size_t(i)].c_str(), im.sizes[size_t(i)], 0, 10 + i);
        ordered = rs_order_members(set);
        rs_justify(set, 0);
    }
    ~ImageSet() { rs_free(set); }
};

// Reads the whole set in stretches of uneven lengths, then at uneven
// places, and compares with the reference.
void expect_reads_reference(const char *name, const Bytes &ref, uint32_t type = 1) {
    File *f = file_open(name, "r", type);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(file_size(f), int64_t(ref.size())) << name;
    Bytes got(ref.size() + 100000);
    const int32_t steps[] = {1, 511, 4097, 65537, 100003, 3, 32768};
    size_t at = 0;
    for (int i = 0; at < ref.size(); ++i) {
        const int32_t n = steps[i % 7];
        const int32_t r = file_read(f, got.data() + at, n);
        ASSERT_GT(r, 0) << name << " at " << at;
        ASSERT_EQ(size_t(r), std::min<size_t>(size_t(n), ref.size() - at)) << name << " at " << at;
        at += size_t(r);
        ASSERT_EQ(file_tell(f), int64_t(at));
    }
    EXPECT_EQ(file_read(f, got.data(), 10), 0) << name << ": nothing past the end";
    got.resize(ref.size());
    EXPECT_TRUE(got == ref) << name;
    for (size_t p : {size_t(7), ref.size() / 3 + 1, ref.size() / 2 - 12345, ref.size() - 70001}) {
        Bytes part(70000);
        ASSERT_EQ(file_seek_to(f, int64_t(p)), 0);
        ASSERT_EQ(file_read(f, part.data(), 70000), 70000) << name << " at " << p;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), ref.begin() + int64_t(p)))
            << name << " at " << p;
    }
    file_free(&f);
}

TEST(RaidVirtualFile, EveryKindReadsAsItsReferenceImage) {
    struct Case {
        const char *name;
        int32_t kind;
        std::vector<int> adding;
        rstest::RaidImages (*make)(const sktest::TempDir &);
    } cases[] = {
        {"stripe of text headers",
         RAID_STRIPE,
         {2, 0, 1},
         [](const sktest::TempDir &d) {
             return rstest::stripe_images(d, 3, 64 * KB, 20, Style::Text);
         }},
        {"stripe of old headers",
         RAID_STRIPE,
         {1, 0},
         [](const sktest::TempDir &d) {
             return rstest::stripe_images(d, 2, 32 * KB, 24, Style::Old);
         }},
        {"concatenation of text headers",
         RAID_CONCAT,
         {1, 2, 0},
         [](const sktest::TempDir &d) {
             return rstest::concat_images(d, {MB, 2 * MB, 96 * KB}, 32 * KB, Style::Text);
         }},
        {"concatenation of old headers",
         RAID_CONCAT,
         {1, 0},
         [](const sktest::TempDir &d) {
             return rstest::concat_images(d, {640 * KB, MB}, 64 * KB, Style::Old);
         }},
        {"mirror",
         RAID_MIRROR,
         {1, 0},
         [](const sktest::TempDir &d) { return rstest::mirror_images(d, 2, MB + 64 * KB); }},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("rsvf");
        const rstest::RaidImages im = c.make(dir);
        ASSERT_FALSE(im.members.empty()) << c.name;
        ImageSet s(c.name, c.kind, im, c.adding);
        EXPECT_EQ(s.ordered, 0) << c.name;
        EXPECT_EQ(s.set->size, int64_t(im.reference.size())) << c.name;
        expect_reads_reference(c.name, im.reference);
    }
}

TEST(RaidVirtualFile, GptMembersReadAsTheirReferenceImage) {
    sktest::TempDir dir("rsgpt");
    const rstest::RaidImages im = rstest::stripe_images(dir, 2, 32 * KB, 64, Style::Gpt);
    ASSERT_FALSE(im.members.empty()) << "sgdisk";
    rs_set_vh_score_hook(rstest::fake_vh_score);
    ImageSet s("gpt stripe", RAID_STRIPE, im, {1, 0});
    EXPECT_EQ(s.set->members[0].media_id, 10) << "the HFS+ member comes first";
    EXPECT_EQ(s.set->block_size, 32 * KB);
    expect_reads_reference("gpt stripe", im.reference, 3);
    rs_set_vh_score_hook(nullptr);
}

TEST(RaidVirtualFile, MirrorReadsWholeWhileOneMemberFails) {
    sktest::TempDir dir("rsmir");
    const rstest::RaidImages im = rstest::mirror_images(dir, 2, 2 * MB);
    ASSERT_FALSE(im.members.empty());
    // Both members serve the first image (their headers would differ).
    FaultFile *ff[2] = {faultfile_new("fault:mirror0", im.members[0].c_str()),
                        faultfile_new("fault:mirror1", im.members[0].c_str())};
    // A mirror reads its members from their start: no headers needed.
    RaidSet *set = rs_new("failing mirror", 0, RAID_MIRROR);
    rs_add_component(set, "m0", "fault:mirror0", im.sizes[0], 0, 1);
    rs_add_component(set, "m1", "fault:mirror1", im.sizes[1], 0, 2);
    // Member 0 fails at the start, in the middle and at the end.
    faultfile_add_error(ff[0], 0, 4096, -1);
    faultfile_add_error(ff[0], 700 * KB, 900 * KB, -1);
    faultfile_add_error(ff[0], int64_t(im.reference.size()) - 10, int64_t(im.reference.size()), -1);
    expect_reads_reference("failing mirror", im.reference);
    EXPECT_GT(faultfile_counts(ff[0]).failed, 3);
    EXPECT_GT(faultfile_counts(ff[1]).bytes, 200 * KB);

    // Where every member fails, the read fails: no bytes pass for data.
    faultfile_add_error(ff[1], 800 * KB, 801 * KB, -1);
    File *f = file_open("failing mirror", "r", 1);
    ASSERT_NE(f, nullptr);
    Bytes buf(4096);
    ASSERT_EQ(file_seek_to(f, 800 * KB), 0);
    EXPECT_EQ(file_read(f, buf.data(), 4096), -1);
    EXPECT_EQ(file_tell(f), 800 * KB);
    file_free(&f);
    rs_free(set);
    faultfile_free(&ff[0]);
    faultfile_free(&ff[1]);
}

TEST(RaidVirtualFile, ShortReadsAdvanceByWhatArrived) {
    // Mirror members that end early (cut after the set was made): what one
    // cannot give the next one is asked for, and the position moves by
    // what arrived.
    sktest::TempDir dir("rsshort");
    const rstest::RaidImages im = rstest::mirror_images(dir, 2, MB);
    ImageSet s("short mirror", RAID_MIRROR, im, {0, 1});
    ASSERT_EQ(truncate(im.members[0].c_str(), 600 * KB), 0);
    File *f = file_open("short mirror", "r", 1);
    ASSERT_NE(f, nullptr);
    Bytes buf(100 * KB);
    ASSERT_EQ(file_seek_to(f, 550 * KB), 0);
    ASSERT_EQ(file_read(f, buf.data(), 100 * KB), 100 * KB);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), im.reference.begin() + 550 * KB));
    EXPECT_EQ(file_tell(f), 650 * KB);
    ASSERT_EQ(truncate(im.members[1].c_str(), 600 * KB), 0);
    ASSERT_EQ(file_seek_to(f, 550 * KB), 0);
    ASSERT_EQ(file_read(f, buf.data(), 100 * KB), 50 * KB);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50 * KB, im.reference.begin() + 550 * KB));
    EXPECT_EQ(file_tell(f), 600 * KB);
    EXPECT_EQ(file_read(f, buf.data(), 100 * KB), 0);
    EXPECT_EQ(file_tell(f), 600 * KB);
    file_free(&f);

    // A stripe member that ends early: the read stops after its bytes, and
    // nothing of a later member lands in their place.
    sktest::TempDir dir2("rsshort2");
    const rstest::RaidImages st = rstest::stripe_images(dir2, 2, 64 * KB, 4, Style::Text);
    ImageSet t("short stripe", RAID_STRIPE, st, {0, 1});
    ASSERT_EQ(truncate(st.members[0].c_str(), 64 * KB + 1000), 0);
    f = file_open("short stripe", "r", 1);
    ASSERT_NE(f, nullptr);
    Bytes all(4 * 64 * KB);
    const int32_t r = file_read(f, all.data(), int32_t(all.size()));
    EXPECT_EQ(r, 2 * 64 * KB + 1000);
    EXPECT_EQ(file_tell(f), r);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + r, st.reference.begin()));
    file_free(&f);
}

TEST(RaidVirtualFile, OpenCloseReopenAndRefusals) {
    sktest::TempDir dir("rsopen");
    const rstest::RaidImages im = rstest::stripe_images(dir, 2, 32 * KB, 4, Style::Text);
    ImageSet s("open stripe", RAID_STRIPE, im, {0, 1});
    File *f = file_open("open stripe", "r", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_is_open(f), 1);
    EXPECT_EQ(file_write(f, "x", 1), -1);
    EXPECT_EQ(file_read(f, nullptr, 0), -1);
    Bytes buf(100);
    EXPECT_EQ(file_read(f, buf.data(), 0), 0);
    EXPECT_EQ(file_tell(f), 0);
    EXPECT_EQ(file_get_error(f), 0);
    file_close(f);
    EXPECT_EQ(file_is_open(f), 0);
    EXPECT_EQ(file_reopen(f, "r", 1), 0);
    EXPECT_EQ(file_is_open(f), 1);
    EXPECT_EQ(file_reopen(f, "r", 1), FILE_ERR_OPEN);  // already open
    ASSERT_EQ(file_seek_to(f, 40 * KB + 3), 0);
    ASSERT_EQ(file_read(f, buf.data(), 100), 100);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), im.reference.begin() + 40 * KB + 3));
    file_free(&f);

    // A member that cannot be opened fails the whole open.
    ASSERT_EQ(rs_add_component(s.set, "gone", (dir.path() / "gone.img").c_str(), MB, 0, 99), 0);
    EXPECT_EQ(file_open("open stripe", "r", 1), nullptr);

    // A kind without a table refuses, and never opens a file of the set's name.
    const std::string real = (dir.path() / "odd").string();
    ASSERT_TRUE(sktest::write_whole_file(real, Bytes(10, 1)));
    RaidSet *odd = rs_new(real.c_str(), 0, 14);
    EXPECT_EQ(file_open(real.c_str(), "r", 1), nullptr);
    rs_free(odd);
}

TEST(RaidVirtualFile, SetsOfSetsOpenAndSelfReferenceIsRefused) {
    sktest::TempDir dir("rsnest");
    const rstest::RaidImages im = rstest::mirror_images(dir, 2, 256 * KB);
    ImageSet inner("inner", RAID_MIRROR, im, {0, 1});
    RaidSet *outer = rs_new("outer", 0, RAID_MIRROR);
    rs_add_component(outer, "inner", "inner", inner.set->size, 0, 50);
    File *f = file_open("outer", "r", 1);
    ASSERT_NE(f, nullptr);
    Bytes buf(1000);
    ASSERT_EQ(file_read(f, buf.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), im.reference.begin()));
    file_free(&f);
    rs_add_component(outer, "outer", "outer", inner.set->size, 0, 51);
    EXPECT_EQ(file_open("outer", "r", 1), nullptr);
    rs_free(outer);
}

}  // namespace
