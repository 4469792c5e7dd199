/*
 * Checks the MBR reader and the protective-MBR writer against real bytes on disk images. Some
 * images are laid out by sfdisk and then patched; others are built sector by sector where the tool
 * would not produce the wanted shape. A test writes the image first, then opens a stream on it,
 * builds an MBR from that stream and compares entries(), isValid() and lastError() with what the
 * layout calls for. Entry positions and counts are in blocks of the stream, so the loop device
 * tests repeat the checks with 4096-byte blocks. Tests that need sfdisk or a loop device skip
 * themselves when these are missing.
 */
#include "engine/media/mbr/mbr.h"

#include "engine/foundation/misc/byteorder.h"
#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "tests/support/image_stream.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace VX {
// Found by argument lookup, for failure messages.
std::ostream &operator<<(std::ostream &os, const MBR::Entry &e) {
    // The cast to unsigned keeps the uint8_t type from printing as a character, and std::dec must
    // come before the start because std::hex sticks to the stream. A clipped entry prints like {83
    // 4096+4096 clipped}.
    return os << "{" << std::hex << unsigned(e.type) << std::dec << " " << e.start << "+" << e.count
              << (e.clipped ? " clipped" : "") << "}";
}
}  // namespace VX

namespace {

using sktest::open_image;
using sktest::read_bytes;
using sktest::write_bytes;
using VX::MBR;
using Entries = std::vector<MBR::Entry>;

// The reader's list as the tool sees the disk: primaries in table order, the
// extended one replaced by the logical partitions in chain order.
Entries expected_from(const std::vector<sktest::DosPartition> &parts) {
    // Numbers above 4 are logical partitions. For the DosImage layout the seven dumped parts
    // become six entries in the order p1, p5, p6, p7, p3, p4: the logical ones take the place of
    // p2, ahead of p3.
    Entries out;
    for (const auto &p : parts) {
        if (p.number > 4) continue;
        if (p.type != 5) {
            out.push_back({uint8_t(p.type), uint32_t(p.start), uint32_t(p.size)});
            continue;
        }
        for (const auto &q : parts) {
            if (q.number > 4) out.push_back({uint8_t(q.type), uint32_t(q.start), uint32_t(q.size)});
        }
    }
    return out;
}

// A 16 MiB disk with two primaries on each side of an extended partition
// holding three logical ones, as sfdisk lays it out.
class DosImage : public ::testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
    // ebrs holding three sectors and expected being filled.
    void SetUp() override {
        if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
        ASSERT_TRUE(dir.ok());
        image = (dir.path() / "dos.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(image, 16 << 20));
        // The extended partition spans sectors 8192 to 24575. p6 and p7 give no start, so the tool
        // places them; this is why the expected values come from a dump and not from this script.
        ASSERT_TRUE(sktest::sfdisk_write(image,
                                         "label: dos\n"
                                         "p1 : start=2048, size=4096, type=83, bootable\n"
                                         "p2 : start=8192, size=16384, type=5\n"
                                         "p3 : start=26624, size=2048, type=7\n"
                                         "p4 : start=28672, size=2048, type=83\n"
                                         "p5 : start=10240, size=2048, type=83\n"
                                         "p6 : size=2048, type=82\n"
                                         "p7 : size=2048, type=c\n"));
        parts = sktest::sfdisk_dump(image);
        ASSERT_EQ(parts.size(), 7u);
        expected = expected_from(parts);
        // The table sectors of the chain, followed as the tool linked them.
        for (uint64_t sector = kExtended; ebrs.size() < 8;) {
            // The limit of 8 tables ends this walk even if the links form a loop; the assertion
            // after it then fails on the count.
            ebrs.push_back(sector);
            std::vector<uint8_t> s = read_bytes(image, sector * 512, 512);
            // The link is the start field (offset 8) of the table's second 16-byte slot, so it
            // sits at byte 446 + 16 + 8 = 470. Zero there means no further table.
            const uint32_t link = get_u32_le(s.data() + 446 + 16 + 8);
            if (link == 0) break;
            // Links count from the start of the extended partition, not from the table that holds
            // them. Adding the link to the current sector would go wrong from the second link on.
            sector = kExtended + link;
        }
        ASSERT_EQ(ebrs.size(), 3u);
    }

    // One field of entry slot (0-3) of the table sector at sector.
    void patch_u32(uint64_t sector, int slot, int field, uint32_t value) {
        // The field argument is a byte offset within the 16-byte entry: 4 for the type, 8 for the
        // start, 12 for the count. Slot 1, field 8 of sector 8192 lands at 8192 * 512 + 470 =
        // 4194774.
        uint8_t le[4];
        memcpy(le, &value, 4);
        write_bytes(image, sector * 512 + 446 + 16 * slot + field, le, 4);
    }
    void patch_u8(uint64_t sector, int slot, int field, uint8_t value) {
        write_bytes(image, sector * 512 + 446 + 16 * slot + field, &value, 1);
    }

    // Must equal the start of p2 in the sfdisk script, since the links of the chain are resolved
    // against it.
    static constexpr uint64_t kExtended = 8192;
    sktest::TempDir dir{"mbr"};
    std::string image;
    std::vector<sktest::DosPartition> parts;
    // Absolute sectors of the chain's tables in link order; the first is the extended partition's
    // own first sector.
    std::vector<uint64_t> ebrs;
    Entries expected;
};

TEST_F(DosImage, ReadsPrimaryAndLogicalPartitionsAsTheToolLaidThemOut) {
    // A mark at the first sector of every partition shows each window starts
    // where it should (absolute starts for the logical ones).
    for (const auto &p : parts) {
        // The reader does not list the extended partition itself, so there is no window on it to
        // check.
        if (p.type == 5) continue;
        const std::string mark = "partition " + std::to_string(p.number);
        write_bytes(image, p.start * 512, mark.data(), mark.size());
    }
    auto stream = open_image(image);
    ASSERT_TRUE(stream);
    // No partition reaches past the end of the disk (p4 ends at 30720 of 32768 sectors), so
    // checking bounds must change nothing.
    for (bool checkBounds : {true, false}) {
        MBR mbr(stream, checkBounds);
        ASSERT_TRUE(mbr.isValid());
        EXPECT_EQ(mbr.entries(), expected);
        EXPECT_FALSE(mbr.lastError());
    }
    MBR mbr(stream, true);
    for (const MBR::Entry &e : mbr.entries()) {
        SCOPED_TRACE(testing::Message() << e);
        auto part = MBR::makeEntryStream(stream, e);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->length(), uint64_t(e.count) * 512);
        // An entry carries no partition number, so the number is looked up by start sector. The
        // starts are all different, the extended partition's included.
        const auto found = std::find_if(parts.begin(), parts.end(),
                                        [&](const auto &p) { return p.start == e.start; });
        ASSERT_NE(found, parts.end());
        const std::string mark = "partition " + std::to_string(found->number);
        std::string got(mark.size(), '\0');
        EXPECT_EQ(part->readAt(0, got.data(), got.size()), int64_t(got.size()));
        EXPECT_EQ(got, mark);
    }
}

TEST_F(DosImage, BrokenExtendedChainsEndCleanly) {
    const uint64_t last = ebrs[2], middle = ebrs[1];
    // Removing by type takes out exactly one partition because 0x82 (p6) and 0x0C (p7) each occur
    // once. It would not do for 0x83, which p1, p4 and p5 share.
    auto without = [this](uint8_t type) {
        Entries e = expected;
        e.erase(std::remove_if(e.begin(), e.end(),
                               [type](const MBR::Entry &x) { return x.type == type; }),
                e.end());
        return e;
    };
    struct Case {
        const char *what;
        uint64_t sector;
        int slot;
        // What the start is relative to depends on the slot: slot 0, the logical partition, counts
        // from the table that holds it; slot 1, the link, counts from kExtended.
        uint32_t relativeStart, count;
        bool checkBounds;
        Entries expect;
        int error;  // 0: none
    };
    // The disk has 32768 sectors. A logical start of 30000 would fit if taken as absolute, but the
    // middle table lies beyond 8192, so the real start is above 38192 and the entry is dropped
    // while p7 behind it is still found. The link of 40000 leads to sector 48192, where the
    // unchecked read fails with EIO. When a link returns to a visited table, the partitions
    // already found stay listed once.
    const Case cases[] = {
        {"the last link comes back to the middle table", last, 1, uint32_t(middle - kExtended), 1,
         true, expected, ELOOP},
        {"the last link points at its own table", last, 1, uint32_t(last - kExtended), 1, true,
         expected, ELOOP},
        // The third table is never reached.
        {"the middle link points at its own table, unchecked", middle, 1,
         uint32_t(middle - kExtended), 1, false, without(0x0C), ELOOP},
        // Inside the disk counted from its table, past it counted absolutely.
        {"a logical partition past the disk's end", middle, 0, 30000, 2048, true, without(0x82), 0},
        {"a link past the disk's end, unchecked", last, 1, 40000, 1, false, expected, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the table as sfdisk wrote it. It is put back at the end of the round, so each case
        // differs from the tool's layout in one slot.
        std::vector<uint8_t> saved = read_bytes(image, c.sector * 512, 512);
        // The last table's link slot is empty, so it needs an extended type as well as a start to
        // count as a link. Slot 0 keeps its type, because the case without 0x82 relies on p6 being
        // the one dropped.
        if (c.slot == 1) patch_u8(c.sector, 1, 4, 0x05);
        patch_u32(c.sector, c.slot, 8, c.relativeStart);
        patch_u32(c.sector, c.slot, 12, c.count);
        auto stream = open_image(image);
        ASSERT_TRUE(stream);
        MBR mbr(stream, c.checkBounds);
        // A broken chain does not make the whole table invalid: the partitions read before the
        // break stay available, and lastError() tells why the walk ended.
        EXPECT_TRUE(mbr.isValid());
        EXPECT_EQ(mbr.entries(), c.expect);
        if (c.error) {
            ASSERT_TRUE(mbr.lastError());
            EXPECT_EQ(mbr.lastError()->code(), c.error);
            EXPECT_EQ(mbr.lastError()->domain(), "VX::SYSTEM");
        } else {
            EXPECT_FALSE(mbr.lastError());
        }
        write_bytes(image, c.sector * 512, saved.data(), saved.size());
    }
}

TEST(MBR, TableSectorAcceptanceAndBounds) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    sktest::TempDir dir("mbr");
    const std::string image = (dir.path() / "one.img").string();
    const uint32_t blocks = 8192;  // 4 MiB
    ASSERT_TRUE(sktest::make_sparse_image(image, uint64_t(blocks) * 512));
    ASSERT_TRUE(sktest::sfdisk_write(image, "label: dos\nstart=2048, size=2048, type=83\n"));
    // The type byte 0x83 in the first slot comes from this sector and is not touched by the cases,
    // so the expected entry can name it directly.
    const std::vector<uint8_t> sector0 = read_bytes(image, 0, 512);

    struct Case {
        const char *what;
        uint8_t sig510, sig511, status;
        uint32_t start, count;
        bool checkBounds, valid;
        int error;
    };
    // Two kinds of refusal are told apart: EINVAL for a sector that is no table at all, ENOENT for
    // a signed table without a usable entry. One signature byte is enough to pass. In the wrap
    // case 0xFFFFFFFF + 2 is 1 in 32 bits, which would seem to lie well inside the disk.
    const Case cases[] = {
        {"both signature bytes", 0x55, 0xAA, 0x00, 2048, 2048, true, true, 0},
        {"only byte 510 of the signature", 0x55, 0x00, 0x00, 2048, 2048, true, true, 0},
        {"only byte 511 of the signature", 0x00, 0xAA, 0x00, 2048, 2048, true, true, 0},
        {"no signature", 0x00, 0x00, 0x00, 2048, 2048, true, false, EINVAL},
        {"status 0x40", 0x55, 0xAA, 0x40, 2048, 2048, true, true, 0},
        {"status 0x80", 0x55, 0xAA, 0x80, 2048, 2048, true, true, 0},
        {"status 0x01", 0x55, 0xAA, 0x01, 2048, 2048, true, false, ENOENT},
        {"ends at the last block", 0x55, 0xAA, 0x00, 4096, blocks - 4096, true, true, 0},
        // An image cut short keeps what it has of the partition.
        {"ends a block later: clipped", 0x55, 0xAA, 0x00, 4096, blocks - 4095, true, true, 0},
        {"starts at the end", 0x55, 0xAA, 0x00, blocks, 10, true, false, ENOENT},
        {"ends a block later, unchecked", 0x55, 0xAA, 0x00, 4096, blocks - 4095, false, true, 0},
        {"would wrap in 32 bits", 0x55, 0xAA, 0x00, 0xFFFFFFFF, 2, true, false, ENOENT},
        {"starts at sector 0", 0x55, 0xAA, 0x00, 0, 2048, true, false, ENOENT},
        {"no sectors", 0x55, 0xAA, 0x00, 2048, 0, true, false, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the tool's sector in each round, so nothing carries over from the case
        // before.
        std::vector<uint8_t> s = sector0;
        s[510] = c.sig510;
        s[511] = c.sig511;
        s[446] = c.status;
        memcpy(&s[446 + 8], &c.start, 4);
        memcpy(&s[446 + 12], &c.count, 4);
        write_bytes(image, 0, s.data(), s.size());
        auto stream = open_image(image);
        ASSERT_TRUE(stream);
        MBR mbr(stream, c.checkBounds);
        EXPECT_EQ(mbr.isValid(), c.valid);
        if (c.valid) {
            // The sum is taken in 64 bits so that it cannot wrap. For start 4096 and count 4097 it
            // is 8193, one past 8192, so the expected count shrinks to 8192 - 4096 = 4096 and the
            // entry is marked clipped. Without bounds checking the 4097 stays.
            const bool clip = c.checkBounds && uint64_t(c.start) + c.count > blocks;
            EXPECT_EQ(mbr.entries(),
                      (Entries{{0x83, c.start, clip ? blocks - c.start : c.count, clip}}));
            EXPECT_FALSE(mbr.lastError());
        } else {
            EXPECT_TRUE(mbr.entries().empty());
            ASSERT_TRUE(mbr.lastError());
            EXPECT_EQ(mbr.lastError()->code(), c.error);
        }
    }

    // A medium shorter than one sector.
    const std::string tiny = (dir.path() / "tiny.img").string();
    // With 300 bytes there is no whole sector to read, and the reader reports that with EINVAL, as
    // for a missing signature. A null stream is different: there the constructor throws.
    ASSERT_TRUE(sktest::make_sparse_image(tiny, 300));
    MBR none(open_image(tiny), true);
    EXPECT_FALSE(none.isValid());
    ASSERT_TRUE(none.lastError());
    EXPECT_EQ(none.lastError()->code(), EINVAL);
    EXPECT_THROW(MBR(nullptr, true), std::invalid_argument);
}

TEST(MBR, EndlessExtendedChainStopsAtTheTableLimit) {
    // Every table holds one logical partition and a link to a fresh table
    // further on, never repeating, longer than the limit.
    sktest::TempDir dir("mbr");
    const std::string image = (dir.path() / "chain.img").string();
    // Forty tables more than the limit, so the walk must be ended by the limit and not by the end
    // of the chain.
    const uint32_t base = 64, tables = uint32_t(MBR::kMaxExtendedTables) + 40;
    ASSERT_TRUE(sktest::make_sparse_image(image, 1 << 20));
    // Slot 0 is always filled; slot 1 becomes a link of one sector when start1 is not zero. A
    // start1 of zero leaves a table without a link, as the disk's first sector needs.
    auto table = [](uint32_t type0, uint32_t start0, uint32_t count0, uint32_t start1) {
        std::vector<uint8_t> s(512, 0);
        s[446 + 4] = uint8_t(type0);
        memcpy(&s[446 + 8], &start0, 4);
        memcpy(&s[446 + 12], &count0, 4);
        if (start1) {
            uint32_t one = 1;
            s[446 + 16 + 4] = 0x05;
            memcpy(&s[446 + 16 + 8], &start1, 4);
            memcpy(&s[446 + 16 + 12], &one, 4);
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        return s;
    };
    auto mbr0 = table(0x05, base, 2 * tables + 2, 0);
    write_bytes(image, 0, mbr0.data(), 512);
    for (uint32_t k = 0; k < tables; ++k) {
        // Tables and partitions alternate: table k sits at base + 2k and its partition one sector
        // later. For k = 3 the table is at 70, the partition at 71, and the link of 8 leads to the
        // next table at 72.
        auto s = table(0x83, 1, 1, 2 * (k + 1));
        write_bytes(image, uint64_t(base + 2 * k) * 512, s.data(), 512);
    }
    MBR mbr(open_image(image), true);
    ASSERT_TRUE(mbr.isValid());
    const Entries got = mbr.entries();
    // Each table gives one partition, so the number of entries equals the number of tables read
    // before the walk stopped.
    ASSERT_EQ(got.size(), MBR::kMaxExtendedTables);
    for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], (MBR::Entry{0x83, uint32_t(base + 2 * k + 1), 1})) << k;
    }
    // The entries found up to the limit are kept, and EMLINK sets this ending apart from the ELOOP
    // of a chain that repeats.
    ASSERT_TRUE(mbr.lastError());
    EXPECT_EQ(mbr.lastError()->code(), EMLINK);
}

// Stands for a disk of 2^33 blocks: nothing is stored but the first sector
// written.
class HugeDisk : public VX::ByteStream {
  public:
    std::vector<uint8_t> written;

  protected:
    // 2^42 bytes divided by 512 gives 2^33 blocks, more than a 32-bit count can hold.
    uint64_t doLength() override { return uint64_t(1) << 42; }
    bool doSeek(uint64_t) override { return true; }
    int64_t doWrite(const void *src, uint64_t count, uint64_t &) override {
        // Each write replaces what was kept before, so a match with a 512-byte sector also shows
        // that the last write had exactly that size.
        written.assign(static_cast<const uint8_t *>(src),
                       static_cast<const uint8_t *>(src) + count);
        return int64_t(count);
    }
};

std::vector<uint8_t> protective_sector(uint32_t count) {
    std::vector<uint8_t> s(512, 0);
    // One entry of type 0xEE starting at block 1, with the six cylinder/head/sector bytes all at
    // 0xFF. The count is stored low byte first: 16383 is 0x3FFF and becomes FF 3F 00 00.
    const uint8_t entry[16] = {0x00,
                               0xFF,
                               0xFF,
                               0xFF,
                               0xEE,
                               0xFF,
                               0xFF,
                               0xFF,
                               1,
                               0,
                               0,
                               0,
                               uint8_t(count),
                               uint8_t(count >> 8),
                               uint8_t(count >> 16),
                               uint8_t(count >> 24)};
    memcpy(&s[446], entry, 16);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(MBR, ProtectiveMBRCoversTheDisk) {
    sktest::TempDir dir("mbr");
    const std::string image = (dir.path() / "pmbr.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
    auto stream = open_image(image, VX::ByteStream::kReadWrite);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->seek(0));
    EXPECT_TRUE(MBR::writeProtectiveMBR(*stream));
    // 8 MiB is 16384 blocks; the entry begins after block 0, so it covers 16383.
    EXPECT_EQ(read_bytes(image, 0, 512), protective_sector(16383));
    MBR back(stream, true);
    EXPECT_EQ(back.entries(), (Entries{{0xEE, 1, 16383}}));

    HugeDisk huge;
    ASSERT_TRUE(huge.open(VX::ByteStream::kReadWrite));
    // The true count would be 2^33 - 1. It has to stop at 0xFFFFFFFF, not lose its upper bits.
    EXPECT_TRUE(MBR::writeProtectiveMBR(huge));
    EXPECT_EQ(huge.written, protective_sector(0xFFFFFFFF));

    auto readOnly = open_image(image, VX::ByteStream::kRead);
    // A stream opened for reading makes the writer return false; no exception is expected.
    EXPECT_FALSE(MBR::writeProtectiveMBR(*readOnly));
}

TEST(MBR, FourKSectorDiskOnALoopDevice) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    sktest::TempDir dir("mbr4k");
    const std::string image = (dir.path() / "4k.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    sktest::LoopDevice loop(image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    // sfdisk takes the sector size from the device.
    ASSERT_TRUE(sktest::sfdisk_write(loop.path(),
                                     "label: dos\n"
                                     "p1 : start=256, size=1024, type=83\n"
                                     "p2 : start=2048, size=8192, type=5\n"
                                     "p3 : start=12288, size=256, type=7\n"
                                     "p5 : start=2304, size=512, type=83\n"
                                     "p6 : size=512, type=b\n"));
    const auto parts = sktest::sfdisk_dump(loop.path());
    ASSERT_EQ(parts.size(), 5u);
    const std::string mark = "fourth partition";
    for (const auto &p : parts) {
        // The mark goes in through the image file at a 4096-byte scale, before the stream on the
        // device is opened. Read back through the window, it shows that the start was scaled by
        // the device's block size and not by 512.
        if (p.number == 6) write_bytes(image, p.start * 4096, mark.data(), mark.size());
    }

    auto stream = std::make_shared<VX::ByteStreamRawDisk>(loop.path());
    ASSERT_TRUE(stream->open(VX::ByteStream::kRead));
    ASSERT_EQ(stream->effectiveBlockSize(), 4096u);
    MBR mbr(stream, true);
    ASSERT_TRUE(mbr.isValid());
    const Entries got = mbr.entries();
    EXPECT_EQ(got, expected_from(parts));
    // The order is p1, p5, p6, p3, so got[2] is p6, the one holding the mark. Its 512 blocks make
    // a window of 2 MiB.
    ASSERT_EQ(got.size(), 4u);
    auto part = MBR::makeEntryStream(stream, got[2]);
    EXPECT_EQ(part->length(), uint64_t(got[2].count) * 4096);
    std::string back(mark.size(), '\0');
    EXPECT_EQ(part->readAt(0, back.data(), back.size()), int64_t(back.size()));
    EXPECT_EQ(back, mark);
}

TEST(MBR, ProtectiveMBRKeepsTheRestOfABigFirstBlock) {
    // A raw 4K-sector disk takes whole blocks only: the 512-byte sector goes
    // in without disturbing the other 3.5 KB of block 0.
    sktest::TempDir dir("mbr4k");
    const std::string image = (dir.path() / "4k.img").string();
    const std::vector<uint8_t> pattern = sktest::pattern_bytes(1 << 20, 9);
    ASSERT_TRUE(sktest::write_whole_file(image, pattern));
    {
        sktest::LoopDevice loop(image, 4096);
        if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
        VX::ByteStreamRawDisk disk(loop.path());
        ASSERT_TRUE(disk.open(VX::ByteStream::kReadWrite));
        ASSERT_TRUE(disk.seek(0));
        EXPECT_TRUE(MBR::writeProtectiveMBR(disk));
        // The sync and the end of this scope come before the read below: the disk object goes
        // first, then the loop device, and after that the image file is read directly.
        EXPECT_TRUE(disk.rawDisk().fullSync());
    }
    const std::vector<uint8_t> after = read_bytes(image, 0, 8192);
    // The count is in the device's own blocks: 1 MiB holds 256 blocks of 4096 bytes, less block 0
    // gives 255. Counting in 512-byte sectors would give 2047.
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 512), protective_sector(255));
    // Compares 7680 bytes: the rest of block 0 and the whole of block 1, so a write that spilled
    // into the next block would show too.
    EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), pattern.begin() + 512));
}

}  // namespace
