#include "engine/media/raid/raid_header.h"

#include "tests/engine/media/raid/raid_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using rstest::Bytes;

namespace {

// The bytes in a buffer of exactly their length, so that a read past the
// view's end is caught by the sanitizer.
struct View {
    explicit View(const Bytes &b) : size(b.size()), data(new uint8_t[b.size()]) {
        memcpy(data.get(), b.data(), b.size());
    }
    View(const std::string &s) : View(Bytes(s.begin(), s.end())) {}
    int32_t length() const { return int32_t(size); }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

rstest::TextHeader three_members(int place) {
    rstest::TextHeader h;
    h.members = {"AAAA", "BBBB", "CCCC"};
    h.id = h.members[place];
    h.chunk_size = 0x8000;
    h.chunk_count = 40;
    return h;
}

TEST(RaidHeader, PlistIntegersTakeEveryBaseAndStayInsideTheView) {
    struct Case {
        const char *text;
        int result;
        int64_t value;
    } cases[] = {
        {"<key>K</key><integer>4096</integer>", 0, 4096},
        {"<key>K</key><integer size=\"64\">0x10000</integer>", 0, 0x10000},
        {"<key>K</key><integer>010</integer>", 0, 8},
        {"<key>K</key><integer>-3</integer>", 0, -3},
        {"<key>K</key><integer>77", 0, 77},             // digits run to the view's end
        {"<key>K</key><integer size=\"64\"", -1, 0},    // no '>' inside the view
        {"<key>K</key><integer></integer>", -1, 0},     // no digits
        {"<key>K</key><string>12</string>", -1, 0},     // not an integer
        {"<key>K</key> <integer>12</integer>", -1, 0},  // the tag must follow the key
        {"<key>K</key><integer>99999999999999999999</integer>", -1, 0},
    };
    for (const Case &c : cases) {
        View v{std::string(c.text)};
        int64_t value = 0;
        EXPECT_EQ(rs_plist_integer(v.data.get(), v.length(), "K", &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(RaidHeader, TextHeaderGivesPlaceKindAndDataStart) {
    for (int place = 0; place < 3; ++place) {
        View v{rstest::text_header_bytes(three_members(place))};
        RaidComponent m{};
        // 40 chunks of 32 KB before a header at 0x150200: 0x10200, rounded
        // down to whole chunks.
        ASSERT_EQ(rs_parse_plist_header(&m, v.data.get(), v.length(), 0x150200), 0);
        EXPECT_EQ(m.index, place);
        EXPECT_EQ(m.member_count, 3);
        EXPECT_EQ(m.kind, RAID_STRIPE);
        EXPECT_EQ(m.sequence, 7);
        EXPECT_EQ(m.chunk_size, 0x8000);
        EXPECT_EQ(m.chunk_count, 40);
        EXPECT_EQ(m.header_pos, 0x150200);
        EXPECT_EQ(m.data_start, 0x10000);
        EXPECT_STREQ(m.identifier, three_members(place).id.c_str());
    }
}

TEST(RaidHeader, TextHeaderFailures) {
    struct Case {
        const char *what;
        void (*change)(rstest::TextHeader &);
        int32_t kind;  // what the member's kind becomes
    } cases[] = {
        {"identifier not listed", [](rstest::TextHeader &h) { h.id = "DDDD"; }, RAID_STRIPE},
        {"identifier a prefix of a listed one", [](rstest::TextHeader &h) { h.id = "BBB"; },
         RAID_STRIPE},
        {"unknown level keeps the kind", [](rstest::TextHeader &h) { h.level = "RAID5"; }, 0},
        {"chunks reach before the member", [](rstest::TextHeader &h) { h.chunk_count = 1LL << 40; },
         RAID_STRIPE},
        {"negative chunk size", [](rstest::TextHeader &h) { h.chunk_size = -512; }, RAID_STRIPE},
    };
    for (const Case &c : cases) {
        rstest::TextHeader h = three_members(1);
        c.change(h);
        View v{rstest::text_header_bytes(h)};
        RaidComponent m{};
        const int r = rs_parse_plist_header(&m, v.data.get(), v.length(), 0x150200);
        EXPECT_EQ(m.kind, c.kind) << c.what;
        EXPECT_EQ(m.header_pos, 0x150200) << c.what;
        EXPECT_GE(m.data_start, 0) << c.what;
        if (std::string(c.what) == "unknown level keeps the kind")
            EXPECT_EQ(r, 0) << c.what;
        else
            EXPECT_EQ(r, -1) << c.what;
    }
}

TEST(RaidHeader, EveryCutOfTheTextHeaderStaysInsideItsView) {
    // The member's own identifier is the last one listed: every cut before
    // its last letter fails, every later one finds it.
    const Bytes full = rstest::text_header_bytes(three_members(2));
    const std::string text(full.begin(), full.end());
    const size_t whole_id = text.rfind("<string>CCCC") + 12;
    for (size_t n = 1; n <= full.size(); ++n) {
        View v{Bytes(full.begin(), full.begin() + n)};
        RaidComponent m{};
        const int r = rs_parse_plist_header(&m, v.data.get(), v.length(), 0x150200);
        EXPECT_EQ(r, n < whole_id ? -1 : 0) << n;
        if (r == 0) {
            EXPECT_EQ(m.index, 2);
        }
    }
}

TEST(RaidHeader, MemberListIsCapped) {
    rstest::TextHeader h = three_members(0);
    h.members.clear();
    for (int i = 0; i < 100; ++i) h.members.push_back("M" + std::to_string(i));
    for (const auto &[id, result, count] :
         {std::tuple{"M5", 0, kRaidHeaderMaxListed}, std::tuple{"M99", -1, kRaidHeaderMaxListed}}) {
        h.id = id;
        View v{rstest::text_header_bytes(h)};
        RaidComponent m{};
        EXPECT_EQ(rs_parse_plist_header(&m, v.data.get(), v.length(), 0x150200), result) << id;
        if (result == 0) {
            EXPECT_EQ(m.index, 5);
            EXPECT_EQ(m.member_count, count);
        }
    }
}

TEST(RaidHeader, OldHeaderLevelsAndRefusals) {
    struct Case {
        const char *what;
        rstest::OldHeader h;
        int result;
        int32_t kind;
    } cases[] = {
        {"stripe", {"old-a", 0, 0x1000, 3, 2, 0x10000, 50}, 0, RAID_STRIPE},
        {"mirror", {"old-a", 1, 0x1000, 2, 1, 0x8000, 50}, 0, RAID_MIRROR},
        {"concatenation", {"old-a", 256, 0x800, 2, 1, 0x8000, 50}, 0, RAID_CONCAT},
        {"unknown level", {"old-a", 5, 0x1000, 2, 1, 0x8000, 50}, -1, 0},
        {"other version", {"old-a", 0, 0x1000, 2, 1, 0x8000, 50, 0x20000}, -1, 0},
        {"chunk not whole KB", {"old-a", 0, 0x1000, 2, 1, 0x8200, 50}, -1, 0},
    };
    for (const Case &c : cases) {
        View v{rstest::old_header_bytes(c.h)};
        RaidComponent m{};
        ASSERT_EQ(rs_parse_old_header(&m, v.data.get(), v.length(), 0x600), c.result) << c.what;
        EXPECT_EQ(m.kind, c.kind) << c.what;
        if (c.result != 0) continue;
        EXPECT_EQ(m.member_count, int32_t(c.h.member_count));
        EXPECT_EQ(m.index, int32_t(c.h.index));
        EXPECT_EQ(m.sequence, int32_t(c.h.index));
        EXPECT_EQ(m.chunk_size, c.h.chunk_size);
        EXPECT_EQ(m.chunk_count, c.h.chunk_count);
        EXPECT_EQ(m.header_length, int32_t(c.h.header_length));
        EXPECT_EQ(m.header_pos, 0x600);
        EXPECT_EQ(m.data_start, 0x600 + int64_t(c.h.header_length));
        EXPECT_STREQ(m.identifier, "old-a");
    }
    const Bytes whole = rstest::old_header_bytes(cases[0].h);
    View short_view{Bytes(whole.begin(), whole.begin() + 95)};
    RaidComponent m{};
    EXPECT_EQ(rs_parse_old_header(&m, short_view.data.get(), short_view.length(), 0), -1);
}

// A GUID partition table header and entry table as sgdisk writes them.
struct Gpt {
    Bytes header = Bytes(512, 0);
    Bytes entries = Bytes(128 * 128, 0);
    Gpt(uint64_t own, uint64_t entry_block) {
        memcpy(header.data(), "EFI PART", 8);
        for (int i = 0; i < 8; ++i) header[24 + i] = uint8_t(own >> (8 * i));
        for (int i = 0; i < 8; ++i) header[72 + i] = uint8_t(entry_block >> (8 * i));
    }
    void entry(int i, const uint8_t type[16], uint64_t first) {
        memcpy(entries.data() + i * 128, type, 16);
        for (int b = 0; b < 8; ++b) entries[i * 128 + 32 + b] = uint8_t(first >> (8 * b));
    }
};

const uint8_t kRaidType[16] = {0x44, 0x49, 0x41, 0x52, 0x00, 0x00, 0xAA, 0x11,
                               0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
const uint8_t kOtherType[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

TEST(RaidHeader, BackupPartitionTableFindsTheRaidPartition) {
    // Backup header at block 9999, its entries at 9967.
    Gpt g(9999, 9967);
    View header{g.header};
    int64_t entries_at = 0;
    uint64_t own = 0;
    ASSERT_EQ(
        rs_gpt_backup_header(header.data.get(), header.length(), 9999 * 512, &entries_at, &own), 0);
    EXPECT_EQ(entries_at, 9967 * 512);
    EXPECT_EQ(own, 9999u);

    g.entry(0, kOtherType, 40);
    g.entry(3, kRaidType, 20000);  // starts past the header: not on this member
    g.entry(5, kRaidType, 2048);
    g.entry(6, kRaidType, 4096);
    View entries{g.entries};
    int64_t data_start = 0;
    ASSERT_EQ(
        rs_gpt_raid_partition(entries.data.get(), entries.length(), 9999 * 512, own, &data_start),
        0);
    EXPECT_EQ(data_start, 2048 * 512);

    // A cut entry table is read only as far as it goes.
    View cut{Bytes(g.entries.begin(), g.entries.begin() + 5 * 128 + 100)};
    EXPECT_EQ(rs_gpt_raid_partition(cut.data.get(), cut.length(), 9999 * 512, own, &data_start),
              -1);
}

TEST(RaidHeader, PrimaryOrMisplacedPartitionTableIsNoBackup) {
    struct Case {
        const char *what;
        uint64_t own, entries;
        int64_t view_offset;
    } cases[] = {
        {"primary header", 1, 2, 512},
        {"entries at the header", 50, 50, 50 * 512},
        {"entries before the member", 50, 2, 10 * 512},
        {"huge distance", ~0ull, 0, 1 << 20},
    };
    for (const Case &c : cases) {
        Gpt g(c.own, c.entries);
        View v{g.header};
        int64_t at = 0;
        uint64_t own = 0;
        EXPECT_EQ(rs_gpt_backup_header(v.data.get(), v.length(), c.view_offset, &at, &own), -1)
            << c.what;
    }
    Gpt g(100, 68);
    View shortv{Bytes(g.header.begin(), g.header.begin() + 80)};
    int64_t at = 0;
    uint64_t own = 0;
    EXPECT_EQ(rs_gpt_backup_header(shortv.data.get(), shortv.length(), 100 * 512, &at, &own), -1);
}

}  // namespace
