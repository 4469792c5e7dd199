#include "engine/media/gpt/gpt.h"

#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "tests/support/image_stream.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace VX {
// Found by argument lookup, for failure messages.
std::ostream &operator<<(std::ostream &os, const GPT::Entry &e) {
    return os << "{" << e.type.toString() << " " << e.unique.toString() << " " << e.first << "-"
              << e.last << " '" << e.name << "'}";
}
std::ostream &operator<<(std::ostream &os, const GPT::Extent &e) {
    return os << "[" << e.start << ", " << e.end << "]";
}
}  // namespace VX

namespace {

using sktest::open_image;
using sktest::read_bytes;
using sktest::write_bytes;
using VX::GPT;
using Entries = std::vector<GPT::Entry>;

// The entry as sgdisk describes the partition.
void expect_like_tool(const GPT::Entry &e, const sktest::GuidPartition &p) {
    EXPECT_EQ(e.type.toString(), p.type);
    EXPECT_EQ(e.unique.toString(), p.unique);
    EXPECT_EQ(e.first, p.first);
    EXPECT_EQ(e.last, p.last);
    EXPECT_EQ(e.name, p.name);
}

// Edits the header at lba of an image; fixCRC keeps the header's own
// checksum right so that only the edited field is wrong.
void patch_header(const std::string &image, uint64_t lba,
                  const std::function<void(VX::GPTHeaderRecord &)> &edit, bool fixCRC = true) {
    std::vector<uint8_t> bytes = read_bytes(image, lba * 512, sizeof(VX::GPTHeaderRecord));
    VX::GPTHeaderRecord h;
    memcpy(&h, bytes.data(), sizeof h);
    edit(h);
    if (fixCRC) {
        h.headerCRC = 0;
        h.headerCRC = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(&h), sizeof h));
    }
    write_bytes(image, lba * 512, &h, sizeof h);
}

// An 8 MiB disk (16384 blocks) with three named partitions made by sgdisk.
class GuidImage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
        ASSERT_TRUE(dir.ok());
        image = (dir.path() / "gpt.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
        ASSERT_EQ(sktest::sgdisk(
                      {"-n", "1:2048:4095", "-t", "1:af00", "-c", "1:Mac HD", "-n", "2:4096:8191",
                       "-t", "2:ef00", "-c", "2:Données été", "-n", "3:8192:12000", "-t", "3:8300",
                       "-c", "3:a name of thirty-six characters, ok!"},
                      image),
                  0);
        for (int i = 1; i <= 3; ++i) tool.push_back(sktest::sgdisk_info(image, i));
        ASSERT_EQ(tool[2].name.size(), 36u);
    }

    void expect_tool_entries(const Entries &got) {
        ASSERT_EQ(got.size(), tool.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            expect_like_tool(got[i], tool[i]);
        }
    }

    static constexpr uint64_t kLastBlock = 16383;
    sktest::TempDir dir{"gpt"};
    std::string image;
    std::vector<sktest::GuidPartition> tool;
};

TEST_F(GuidImage, ReadsBothTablesAsTheToolWroteThem) {
    const std::string mark = "EFI partition";
    write_bytes(image, 4096 * 512, mark.data(), mark.size());
    auto stream = open_image(image);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(GPT::hasProtectiveMBR(stream));
    GPT gpt(stream);
    ASSERT_TRUE(gpt.isValid());
    EXPECT_FALSE(gpt.lastError());
    EXPECT_EQ(gpt.blockSize(), 512u);
    expect_tool_entries(gpt.primaryEntries());
    EXPECT_EQ(gpt.alternateEntries(), gpt.primaryEntries());
    EXPECT_EQ(gpt.primaryHeader().alternateLBA, kLastBlock);
    EXPECT_EQ(gpt.alternateHeader().myLBA, kLastBlock);

    const Entries entries = gpt.primaryEntries();
    EXPECT_EQ(entries[0].type, VX::kGuidHFSPlus);
    EXPECT_EQ(entries[1].type, VX::kGuidEFISystem);
    auto part = gpt.makeEntryStream(stream, entries[1]);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->length(), 4096u * 512);
    std::string back(mark.size(), '\0');
    EXPECT_EQ(part->readAt(0, back.data(), back.size()), int64_t(back.size()));
    EXPECT_EQ(back, mark);
}

TEST_F(GuidImage, DamagedCopiesAreRefusedOneByOne) {
    const std::vector<uint8_t> original = read_bytes(image, 0, 8 << 20);
    ASSERT_EQ(original.size(), 8u << 20);
    const uint64_t altArray = kLastBlock - 32;
    struct Case {
        const char *what;
        std::function<void()> damage;
        bool primary, alternate;
        int error;
    };
    const Case cases[] = {
        {"primary signature wiped", [&] { write_bytes(image, 512, "\0\0\0\0\0\0\0\0", 8); }, false,
         true, EINVAL},
        {"a name in the primary entry array changed",
         [&] { write_bytes(image, 1024 + 128 + 56, "X", 1); }, false, true, EINVAL},
        {"primary entry count of 2^32 - 1",
         [&] { patch_header(image, 1, [](auto &h) { h.entryCount = 0xFFFFFFFF; }); }, false, true,
         EFBIG},
        {"primary entries of 64 bytes",
         [&] { patch_header(image, 1, [](auto &h) { h.entrySize = 64; }); }, false, true, EINVAL},
        {"no protective MBR", [&] { write_bytes(image, 446, std::string(64, '\0').data(), 64); },
         false, true, EINVAL},
        {"alternate entry array changed", [&] { write_bytes(image, altArray * 512 + 60, "X", 1); },
         true, false, EINVAL},
        {"alternate entry array past the end",
         [&] {
             patch_header(image, kLastBlock, [](auto &h) { h.entryArrayLBA = kLastBlock - 3; });
         },
         true, false, EINVAL},
        {"alternate header points past the end",
         [&] { patch_header(image, 1, [](auto &h) { h.alternateLBA = uint64_t(1) << 60; }); }, true,
         false, EINVAL},
        {"both headers wiped",
         [&] {
             write_bytes(image, 512, "\0\0\0\0\0\0\0\0", 8);
             write_bytes(image, kLastBlock * 512, "\0\0\0\0\0\0\0\0", 8);
         },
         false, false, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(image, 0, original.data(), original.size());
        c.damage();
        GPT gpt(open_image(image));
        EXPECT_EQ(gpt.isValid(), c.primary);
        if (c.primary) {
            expect_tool_entries(gpt.primaryEntries());
        } else {
            EXPECT_TRUE(gpt.primaryEntries().empty());
        }
        if (c.alternate) {
            expect_tool_entries(gpt.alternateEntries());
        } else {
            EXPECT_TRUE(gpt.alternateEntries().empty());
        }
        ASSERT_TRUE(gpt.lastError());
        EXPECT_EQ(gpt.lastError()->code(), c.error);
        EXPECT_EQ(gpt.lastError()->domain(), "VX::SYSTEM");
    }
}

TEST(GPT, PrimaryArrayAwayFromLBA2IsNotValid) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    sktest::TempDir dir("gpt");
    const std::string image = (dir.path() / "moved.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
    // A valid table for the tool, with its checksums right.
    ASSERT_EQ(sktest::sgdisk({"-j", "4", "-n", "1:2048:4095", "-c", "1:moved"}, image), 0);
    ASSERT_EQ(sktest::sgdisk({"-v"}, image), 0);
    GPT gpt(open_image(image));
    EXPECT_FALSE(gpt.isValid());
    EXPECT_TRUE(gpt.primaryEntries().empty());
    ASSERT_EQ(gpt.alternateEntries().size(), 1u);
    EXPECT_EQ(gpt.alternateEntries()[0].name, "moved");
    ASSERT_TRUE(gpt.lastError());
    EXPECT_EQ(gpt.lastError()->code(), EINVAL);

    // A DOS-partitioned disk has no protective MBR.
    const std::string dos = (dir.path() / "dos.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(dos, 4 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(dos, "label: dos\nstart=2048, type=83\n"));
    auto stream = open_image(dos);
    EXPECT_FALSE(GPT::hasProtectiveMBR(stream));
    EXPECT_FALSE(GPT(stream).isValid());
    EXPECT_THROW(GPT(nullptr), std::invalid_argument);
}

// Where a written table goes: a plain image, or a raw disk of 512- or
// 4096-byte blocks, which takes whole blocks only.
struct Medium {
    const char *what;
    bool loop;
    unsigned block;
};

void PrintTo(const Medium &m, std::ostream *os) {
    *os << m.what;
}

class WrittenTable : public ::testing::TestWithParam<Medium> {};

TEST_P(WrittenTable, PassesTheToolsVerificationAndReadsBack) {
    const Medium m = GetParam();
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    sktest::TempDir dir("gptw");
    const std::string image = (dir.path() / "w.img").string();
    // Old contents everywhere: the blocks of the headers keep theirs past
    // the 92 header bytes.
    const std::vector<uint8_t> old = sktest::pattern_bytes(16 << 20, 4);
    ASSERT_TRUE(sktest::write_whole_file(image, old));
    std::unique_ptr<sktest::LoopDevice> loop;
    std::shared_ptr<VX::ByteStream> stream;
    std::string device = image;
    if (m.loop) {
        loop = std::make_unique<sktest::LoopDevice>(image, m.block);
        if (!loop->ok()) GTEST_SKIP() << "needs root and loop devices";
        device = loop->path();
        stream = std::make_shared<VX::ByteStreamRawDisk>(device);
        ASSERT_TRUE(stream->open(VX::ByteStream::kReadWrite));
    } else {
        stream = open_image(image, VX::ByteStream::kReadWrite);
    }
    ASSERT_TRUE(stream);
    const uint64_t b = m.block, n = (16u << 20) / b, mib = (1u << 20) / b;

    const VX::Guid fixed(std::string("0123456789abcdef").data(), 16);
    const std::string surrogateAtTheEnd = std::string(35, 'x') + "\xF0\x9F\x98\x80";
    const Entries given = {
        {VX::kGuidEFISystem, VX::kGuidNull, mib, 2 * mib - 1, "EFI System Partition"},
        {VX::kGuidHFSPlus, fixed, 2 * mib, 6 * mib - 1, "Données été"},
        {VX::kGuidAppleBoot, VX::kGuidNull, 6 * mib, 7 * mib - 1,
         "forty characters of name, cut after 36."},
        {VX::kGuidHFSPlus, VX::kGuidNull, 7 * mib, 8 * mib - 1, surrogateAtTheEnd},
    };
    std::shared_ptr<VX::Error> error;
    ASSERT_TRUE(GPT::writeGPT(stream, given, &error));
    EXPECT_FALSE(error);

    std::string report;
    EXPECT_EQ(sktest::sgdisk({"-v"}, device, &report), 0);
    EXPECT_NE(report.find("No problems found"), std::string::npos) << report;

    GPT gpt(stream);
    ASSERT_TRUE(gpt.isValid());
    const Entries got = gpt.primaryEntries();
    EXPECT_EQ(gpt.alternateEntries(), got);
    ASSERT_EQ(got.size(), given.size());
    const std::string names[] = {"EFI System Partition", "Données été",
                                 "forty characters of name, cut after ", std::string(35, 'x')};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, given[i].type);
        EXPECT_EQ(got[i].first, given[i].first);
        EXPECT_EQ(got[i].last, given[i].last);
        EXPECT_EQ(got[i].name, names[i]);
        EXPECT_FALSE(got[i].unique.isNull());
        expect_like_tool(got[i], sktest::sgdisk_info(device, int(i) + 1));
    }
    EXPECT_EQ(got[1].unique, fixed);
    EXPECT_NE(got[0].unique, got[2].unique);
    EXPECT_EQ(gpt.primaryHeader().firstUsableLBA, GPT::entryArrayBlocks(m.block) + 2);
    EXPECT_EQ(gpt.alternateHeader().myLBA, n - 1);

    stream.reset();
    loop.reset();
    for (uint64_t lba : {uint64_t(1), n - 1}) {
        SCOPED_TRACE(lba);
        const std::vector<uint8_t> rest = read_bytes(image, lba * b + 92, b - 92);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), old.begin() + lba * b + 92));
    }
}

INSTANTIATE_TEST_SUITE_P(Media, WrittenTable,
                         ::testing::Values(Medium{"image", false, 512}, Medium{"raw512", true, 512},
                                           Medium{"raw4096", true, 4096}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(GPT, FourKDiskFromTheToolOnALoopDevice) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    sktest::TempDir dir("gpt4k");
    const std::string image = (dir.path() / "4k.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 16 << 20));
    sktest::LoopDevice loop(image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "needs root and loop devices";
    ASSERT_EQ(sktest::sgdisk({"-n", "1:256:1023", "-t", "1:af00", "-c", "1:Four K", "-n",
                              "2:1024:2047", "-c", "2:second"},
                             loop.path()),
              0);
    auto stream = std::make_shared<VX::ByteStreamRawDisk>(loop.path());
    ASSERT_TRUE(stream->open(VX::ByteStream::kRead));
    GPT gpt(stream);
    ASSERT_TRUE(gpt.isValid());
    EXPECT_EQ(gpt.blockSize(), 4096u);
    const Entries got = gpt.primaryEntries();
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expect_like_tool(got[i], sktest::sgdisk_info(loop.path(), int(i) + 1));
    }
    EXPECT_EQ(gpt.alternateEntries(), got);
    EXPECT_EQ(gpt.alternateHeader().myLBA, 4095u);
    EXPECT_EQ(gpt.makeEntryStream(stream, got[0])->length(), 768u * 4096);
}

TEST(GPT, RefusedWritesLeaveTheDiskAlone) {
    sktest::TempDir dir("gptw");
    auto entry = [](uint64_t first, uint64_t last) {
        return GPT::Entry{VX::kGuidHFSPlus, VX::kGuidNull, first, last, "p"};
    };
    struct Case {
        const char *what;
        uint64_t blocks;
        Entries entries;
        bool written;
        int error;
    };
    const Case cases[] = {
        {"66 blocks", 66, {}, false, ENOSPC},
        {"67 blocks", 67, {}, true, 0},
        {"129 partitions", 20000, Entries(129, entry(100, 100)), false, E2BIG},
        {"before the first usable block", 1000, {entry(33, 100)}, false, EINVAL},
        {"past the last usable block", 1000, {entry(40, 967)}, false, EINVAL},
        {"inverted", 1000, {entry(200, 100)}, false, EINVAL},
        {"overlapping", 1000, {entry(40, 100), entry(300, 400), entry(100, 200)}, false, EINVAL},
        {"the whole usable range", 1000, {entry(34, 966)}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = (dir.path() / "r.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(image, c.blocks * 512));
        auto stream = open_image(image, VX::ByteStream::kReadWrite);
        std::shared_ptr<VX::Error> error;
        EXPECT_EQ(GPT::writeGPT(stream, c.entries, &error), c.written);
        if (c.written) {
            EXPECT_FALSE(error);
            GPT back(stream);
            EXPECT_TRUE(back.isValid());
            EXPECT_EQ(back.primaryEntries().size(), c.entries.size());
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.error);
            const std::vector<uint8_t> bytes = read_bytes(image, 0, c.blocks * 512);
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
        }
    }
}

TEST(GPT, NamesWithANulOrNotUTF8) {
    sktest::TempDir dir("gptw");
    const std::string image = (dir.path() / "n.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 1 << 20));
    auto stream = open_image(image, VX::ByteStream::kReadWrite);
    const Entries bad = {{VX::kGuidHFSPlus, VX::kGuidNull, 100, 200, "ok \xC3\x28"}};
    EXPECT_THROW(GPT::writeGPT(stream, bad), utf8::invalid_utf8);
    const std::vector<uint8_t> bytes = read_bytes(image, 0, 1 << 20);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));

    const Entries nul = {
        {VX::kGuidHFSPlus, VX::kGuidNull, 100, 200, std::string("front\0back", 10)}};
    ASSERT_TRUE(GPT::writeGPT(stream, nul));
    GPT back(stream);
    ASSERT_EQ(back.primaryEntries().size(), 1u);
    EXPECT_EQ(back.primaryEntries()[0].name, "front");
}

TEST(GPT, ANameWithALoneSurrogateReadsAsNoNameAndWritesBack) {
    sktest::TempDir dir("gptw");
    const std::string image = (dir.path() / "s.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 1 << 20));
    auto stream = open_image(image, VX::ByteStream::kReadWrite);
    ASSERT_TRUE(GPT::writeGPT(stream, {{VX::kGuidHFSPlus, VX::kGuidNull, 100, 200, "abc"}}));
    // The first entry's name becomes 'a', D800, 'c', as another tool may
    // leave it; the primary header's checksums follow.
    const uint16_t units[3] = {'a', 0xD800, 'c'};
    write_bytes(image, 2 * 512 + 56, units, sizeof units);
    const std::vector<uint8_t> array = read_bytes(image, 2 * 512, 16384);
    patch_header(image, 1, [&](VX::GPTHeaderRecord &h) {
        h.entryArrayCRC = uint32_t(crc32(0, array.data(), uInt(array.size())));
    });
    GPT back(stream);
    ASSERT_TRUE(back.isValid());
    ASSERT_EQ(back.primaryEntries().size(), 1u);
    EXPECT_EQ(back.primaryEntries()[0].name, "");
    EXPECT_EQ(back.alternateEntries()[0].name, "abc");
    EXPECT_NO_THROW(EXPECT_TRUE(GPT::writeGPT(stream, back.primaryEntries())));
}

TEST(GPT, FreeExtentsBetweenPartitions) {
    auto at = [](uint64_t first, uint64_t last) { return GPT::Entry{{}, {}, first, last, ""}; };
    using Extents = std::vector<GPT::Extent>;
    struct Case {
        const char *what;
        GPT::Geometry geometry;
        Entries entries;
        Extents expect;
    };
    const Case cases[] = {
        {"one partition", {512, 1000}, {at(40, 900)}, {{34, 39}, {901, 966}}},
        {"starting at the first usable block", {512, 1000}, {at(34, 900)}, {{901, 966}}},
        {"no partitions", {512, 1000}, {}, {{34, 966}}},
        {"unsorted", {512, 1000}, {at(500, 600), at(40, 100)}, {{34, 39}, {101, 499}, {601, 966}}},
        {"adjacent", {512, 1000}, {at(40, 100), at(101, 200)}, {{34, 39}, {201, 966}}},
        {"nested", {512, 1000}, {at(40, 900), at(100, 200)}, {{34, 39}, {901, 966}}},
        {"past the last usable block", {512, 1000}, {at(40, 990)}, {{34, 39}}},
        {"reaching into the reserved start", {512, 1000}, {at(10, 20), at(30, 100)}, {{101, 966}}},
        {"the whole usable range", {512, 1000}, {at(34, 966)}, {}},
        {"4 KB blocks", {4096, 4096}, {at(256, 1023)}, {{6, 255}, {1024, 4090}}},
        {"67 blocks", {512, 67}, {}, {}},
        {"too small to hold the tables", {512, 10}, {}, {}},
        {"no block size", {0, 1000}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GPT::freeExtents(c.entries, c.geometry), c.expect);
    }
}

}  // namespace
