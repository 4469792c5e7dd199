// The partition maps read back from a written disk: the MBR's status filter
// and extended chain, the GPT entry array's checks, partition device names,
// and the restore tool's progress lines.
#include "tools/vxdiskimager/configure/partition_map.h"
#include "tests/tools/vxdiskimager/memory_stream.h"
#include "tools/vxdiskimager/configure/configure_kvthumb.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using VX::MBRPartition;

// A disk in memory with 512-byte sectors, all zero at first. Tests lay out MBR records with
// entry(), and mbr() reads them back from sector 0 through the code under test, so the same object
// can be changed and read again.
struct Disk {
    std::vector<uint8_t> bytes;
    explicit Disk(size_t sectors) : bytes(sectors * 512, 0) {}
    // A record counts as one when it ends in 55 AA. entry() calls this itself, so a test that
    // wants an unsigned sector must spoil the bytes afterwards.
    void signature(uint64_t sector) {
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    // Fills slot i of the four 16-byte entries that start at byte 446: status at 0, type at 4,
    // first sector at 8, count at 12. The start and end CHS fields stay zero. The numbers are
    // copied in host order, which matches the on-disk format on a little-endian machine.
    void entry(uint64_t sector, int i, uint8_t status, uint8_t type, uint32_t first,
               uint32_t count) {
        uint8_t *e = bytes.data() + sector * 512 + 446 + 16 * i;
        e[0] = status;
        e[4] = type;
        memcpy(e + 8, &first, 4);
        memcpy(e + 12, &count, 4);
        signature(sector);
    }
    // kept receives the reader's own result, which the tests expect to be false when no entry
    // survives.
    std::vector<MBRPartition> mbr(bool *kept = nullptr) {
        sktest::MemoryStream s(bytes.data(), bytes.size());
        EXPECT_TRUE(s.open(VX::ByteStream::kRead));
        std::vector<MBRPartition> list;
        const bool k = VX::readMBRPartitions(s, 0, list);
        if (kept) *kept = k;
        return list;
    }
};

TEST(MBRPartitions, StatusCountsAndDiskBoundsFilterEntries) {
    Disk d(1000);
    d.entry(0, 0, 0x80, 0x07, 10, 100);
    d.entry(0, 1, 0x01, 0x07, 200, 10);   // status neither 0, 0x40 nor 0x80
    // The end is first plus count: 300 + 700 = 1000 just fits a disk of 1000 sectors, while 400 +
    // 601 = 1001 does not.
    d.entry(0, 2, 0x40, 0x83, 300, 700);  // ends exactly at the disk's end
    d.entry(0, 3, 0x00, 0x83, 400, 601);  // one sector past it
    bool kept = false;
    EXPECT_EQ(d.mbr(&kept), (std::vector<MBRPartition>{{0x07, 10, 100}, {0x83, 300, 700}}));
    EXPECT_TRUE(kept);

    Disk empty(10);
    empty.entry(0, 0, 0x00, 0xEE, 0, 9);  // no first sector
    EXPECT_TRUE(empty.mbr(&kept).empty());
    EXPECT_FALSE(kept);

    Disk unsigned_(10);
    unsigned_.entry(0, 0, 0x00, 0xEE, 1, 9);
    // Breaks the signature that entry() has just written. The entry itself is valid, so the
    // missing signature alone must empty the list.
    unsigned_.bytes[511] = 0;
    EXPECT_TRUE(unsigned_.mbr(&kept).empty());
    EXPECT_FALSE(kept);
}

TEST(MBRPartitions, ExtendedChainIsFollowedAndEndsOnALoop) {
    // Extended partition at 100; records at 100 and 300; the logical
    // entries are relative to their record, the links to the partition.
    Disk d(2000);
    d.entry(0, 0, 0x00, 0x05, 100, 1000);
    d.entry(100, 0, 0x00, 0x83, 10, 50);
    d.entry(100, 1, 0x00, 0x05, 200, 300);
    d.entry(300, 0, 0x00, 0x07, 20, 60);
    // The extended partition is listed first, then the logical ones: 100 + 10 = 110, and 320 from
    // the record at 100 + 200 = 300 plus 20. Taking the link relative to its own record would give
    // the same answer here, as the first record lies at the partition's start.
    const std::vector<MBRPartition> chain = {{0x05, 100, 1000}, {0x83, 110, 50}, {0x07, 320, 60}};
    EXPECT_EQ(d.mbr(), chain);

    // The last record points back to the first: each is read once.
    d.entry(300, 1, 0x00, 0x05, 0, 300);
    EXPECT_EQ(d.mbr(), chain);
    // A link past the disk's end ends the chain too.
    d.entry(300, 1, 0x00, 0x05, 5000, 300);
    EXPECT_EQ(d.mbr(), chain);

    // A chain of records each pointing to the next stops at the cap.
    Disk longChain(2 + 2 * 300);
    longChain.entry(0, 0, 0x00, 0x05, 1, 600);
    for (uint32_t r = 0; r < 300; ++r) {
        longChain.entry(1 + 2 * r, 0, 0x00, 0x83, 1, 1);
        longChain.entry(1 + 2 * r, 1, 0x00, 0x05, 2 * (r + 1), 2);
    }
    // One for the extended partition and one for each record read. The test needs more records
    // than the cap, so raising the cap to 300 or beyond calls for a longer chain.
    EXPECT_EQ(longChain.mbr().size(), size_t(1 + VX::kMaxExtendedRecords));
}

// A GPT entry array in a 64-sector stream, with its header kept apart and handed straight to the
// reader. The array takes 128 * 128 = 16384 bytes from byte 1024, sectors 2 to 33. Call seal()
// after the last put(), or the CRC no longer fits.
struct Array {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 512, 0);
    VX::GPTHeaderRecord header{};
    Array() {
        header.entryArrayLBA = 2;
        header.entryCount = 128;
        header.entrySize = 128;
    }
    // The first type byte is i + 1, so it is nonzero and the slot counts as used, and it also
    // tells which slot an entry came from. A name of 36 units fills its field and leaves no
    // terminator; shorter ones end in the zeros of the record.
    void put(int i, uint64_t first, uint64_t last, const char16_t *name) {
        VX::GPTEntryRecord r{};
        r.typeGUID[0] = uint8_t(i + 1);
        r.uniqueGUID[0] = uint8_t(0x40 + i);
        r.firstLBA = first;
        r.lastLBA = last;
        for (int u = 0; name[u] && u < 36; ++u) r.name[u] = uint16_t(name[u]);
        memcpy(bytes.data() + 1024 + i * header.entrySize, &r, sizeof r);
    }
    // The CRC covers all entryCount slots, empty ones included, as the header describes them at
    // the moment of the call.
    void seal() {
        header.entryArrayCRC =
            uint32_t(crc32_z(0, bytes.data() + 1024, size_t(header.entryCount) * header.entrySize));
    }
    bool read(std::vector<VX::GPTPartition> &list) {
        sktest::MemoryStream s(bytes.data(), bytes.size());
        EXPECT_TRUE(s.open(VX::ByteStream::kRead));
        return VX::readGPTPartitions(512, s, header, list);
    }
};

TEST(GPTPartitions, UsedEntriesInTableOrderWithNames) {
    Array a;
    a.put(0, 40, 100, u"EFI");
    a.put(1, 0, 10, u"unused");       // first LBA 0
    a.put(2, 300, 200, u"inverted");  // first past last
    a.put(3, 101, 101, u"one block");
    a.put(5, 200, 250, u"a name of exactly thirty-six units!!");  // no terminator
    a.seal();
    std::vector<VX::GPTPartition> list;
    ASSERT_TRUE(a.read(list));
    // Slots 0, 3 and 5 remain. A partition with equal first and last blocks is one block long and
    // valid, and the empty slot 4 does not end the scan.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "EFI");
    EXPECT_EQ(list[0].firstLBA, 40u);
    EXPECT_EQ(list[0].unique.bytes()[0], 0x40);
    EXPECT_EQ(list[1].name, "one block");
    EXPECT_EQ(list[1].firstLBA, 101u);
    EXPECT_EQ(list[2].name, "a name of exactly thirty-six units!!");
    EXPECT_EQ(list[2].type.bytes()[0], 6);

    // A lone surrogate does not convert: the name stays empty.
    Array bad;
    bad.put(0, 40, 100, u"\xD800x");
    bad.seal();
    // The unreadable name costs the partition its name but not its place, so the cleared list must
    // hold one entry again.
    list.clear();
    ASSERT_TRUE(bad.read(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "");
}

TEST(GPTPartitions, RefusedHeaders) {
    struct Case {
        const char *name;
        void (*spoil)(Array &);
    };
    // Each case spoils one thing. The 64-byte entry size is sealed again, so the size is at fault
    // and not the CRC. LBA 64 is the stream's end, and 40 + 32 sectors pass it. 0x10000 entries of
    // 128 bytes make 8 MiB; sealing those would read past the buffer. UINT64_MAX / 256 is 2^56 -
    // 1, and times 512 that wraps to 2^64 - 512.
    const Case cases[] = {
        {"array CRC", [](Array &a) { a.header.entryArrayCRC ^= 1; }},
        {"entry size below 128",
         [](Array &a) {
             a.header.entrySize = 64;
             a.seal();
         }},
        {"array beyond the stream", [](Array &a) { a.header.entryArrayLBA = 64; }},
        {"array running past the end", [](Array &a) { a.header.entryArrayLBA = 40; }},
        {"array above the cap",
         [](Array &a) {
             a.header.entryCount = 0x10000;
             a.header.entrySize = 128;
         }},
        {"offset that wraps", [](Array &a) { a.header.entryArrayLBA = UINT64_MAX / 256; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Array a;
        a.put(0, 40, 100, u"x");
        a.seal();
        // Runs after seal(), so the array was acceptable until this call; a fresh Array each time
        // keeps one case from spoiling the next.
        c.spoil(a);
        std::vector<VX::GPTPartition> list;
        EXPECT_FALSE(a.read(list));
        // A refusal must leave no partial entries behind for a caller to pick up.
        EXPECT_TRUE(list.empty());
    }
}

TEST(PartitionNames, TheKernelsWay) {
    EXPECT_EQ(VX::partitionPath("/dev/sdb", 4), "/dev/sdb4");
    // A disk name that ends in a digit gets a "p" before the number; without it, partition 1 of
    // loop12 would read as loop121.
    EXPECT_EQ(VX::partitionPath("/dev/nvme0n1", 4), "/dev/nvme0n1p4");
    EXPECT_EQ(VX::partitionPath("/dev/loop12", 1), "/dev/loop12p1");
    EXPECT_EQ(VX::partitionPath("/dev/mmcblk0", 2), "/dev/mmcblk0p2");
}

TEST(KestraneImageNames, PrefixAndExtensionAsWritten) {
    // The match is on the last path component and is case-sensitive. Nothing is needed between
    // prefix and extension, a directory called Kestrane_ does not count, and .dmg must be the very
    // end of the name.
    const std::pair<const char *, bool> cases[] = {
        {"/x/Kestrane_x.dmg", true},   {"Kestrane_.dmg", true},
        {"/x/Kestrane_x.DMG", false},  {"/x/kestrane_x.dmg", false},
        {"/x/Kestrane_x", false},      {"/x/Kestrane_x.dmg.zip", false},
        {"/Kestrane_/x.dmg", false},   {"/x/Kestrane_a.b.dmg", true},
        {"/x/Kestrane_x.dmg.", false},
    };
    for (const auto &[path, kestrane] : cases)
        EXPECT_EQ(VX::isKestraneImageName(path), kestrane) << path;
}

// The restore tool's lines, fed in the pieces given; the values reported.
std::vector<double> parse(const std::vector<std::string> &pieces) {
    std::vector<double> reported;
    VX::RestoreProgressParser parser([&](double v) {
        reported.push_back(v);
        return false;  // the answer is not used
    });
    for (const std::string &p : pieces) EXPECT_TRUE(parser(p.data(), p.size()));
    EXPECT_TRUE(parser("", 0));
    return reported;
}

TEST(RestoreProgress, LinesTable) {
    constexpr size_t kMax = VX::RestoreProgressParser::kMaxLine;
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<double> reported;
    };
    // A share is worth half: 25 of 100 gives 12.5, or 62.5 once a verify line has added 50.
    // "PINF\t1\t2\t" is 9 characters, so kMax - 9 more reach the limit exactly and one more drops
    // the line. After an overlong line the rest up to its line feed is skipped too, which is why
    // the "PINF\t1\t2\tx" in the last case reports nothing and the following 1 of 1 gives 50.
    const std::vector<Case> cases = {
        {"restore phase", {"PINF\t25\t100\trestore\n"}, {12.5}},
        {"after the verify phase starts", {"XSTA\tverify\n", "PINF\t25\t100\tverify\n"}, {62.5}},
        {"no total", {"PINF\t25\t0\tx\n"}, {-1.0}},
        {"negative share", {"PINF\t-5\t100\tx\n"}, {-1.0}},
        {"three fields", {"PINF\t25\t100\n", "PINF\t25\t100\t\n"}, {}},
        {"five fields", {"PINF\t25\t100\tx\ty\n"}, {}},
        {"empty field between tabs counts", {"PINF\t\t25\t100\n"}, {}},
        {"leading tab does not make a field", {"\tPINF\t25\t100\tx\n"}, {12.5}},
        {"line in two pieces", {"PINF\t5", "0\t100\tx\n"}, {25.0}},
        {"no line feed yet", {"PINF\t50\t100\tx"}, {}},
        {"CR LF", {"PINF\t50\t100\tx\r\n"}, {25.0}},
        {"verify with a third field is no phase", {"XSTA\tverify\tx\n", "PINF\t1\t2\tx\n"}, {25.0}},
        {"not numbers are skipped",
         {"PINF\tabc\t100\tx\n", "PINF\t1\t99999999999\tx\n", "PINF\t1\t2\tx\n"},
         {25.0}},
        {"several lines in one piece",
         {"PINF\t1\t4\tx\nXSTA\tverify\nPINF\t1\t1\tx\n"},
         {12.5, 100.0}},
        {"other lines", {"\n", "hello\n", "PINF\n"}, {}},
        {"line at the length limit", {"PINF\t1\t2\t" + std::string(kMax - 9, 'x') + "\n"}, {25.0}},
        {"longer line dropped, the next read",
         {"PINF\t1\t2\t" + std::string(kMax - 8, 'x') + "\nPINF\t1\t4\tx\n"},
         {12.5}},
        {"long line in pieces dropped up to its line feed",
         {std::string(kMax / 2, 'a'), std::string(kMax, 'a'), "PINF\t1\t2\tx", "\nPINF\t1\t1\tx\n"},
         {50.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Order and number of reports count as well as the values. All expected figures have exact
        // binary forms, so plain equality of doubles is enough.
        EXPECT_EQ(parse(c.pieces), c.reported);
    }
}

}  // namespace
