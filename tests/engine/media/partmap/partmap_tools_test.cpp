// Partition maps written by real tools the way other systems leave them:
// Windows boot code in front of a DOS table, extended chains of logical
// partitions, GUID tables with large arrays, huge counts, cut-short images
// and damaged primary copies. Each is compared with what sfdisk, mmls or
// sgdisk say of the same image.
#include "engine/media/devlist/media_registry.h"
#include "engine/media/gpt/gpt.h"
#include "engine/media/mbr/mbr.h"
#include "engine/media/media/media.h"
#include "engine/media/partmap/partmap.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/engine/media/partmap/partmap_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/image_stream.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sktest::entries;
using sktest::Entry;
using sktest::read_map;

constexpr char kMmls[] = "/usr/bin/mmls";
constexpr char kMkntfs[] = "/usr/sbin/mkntfs";

// One allocated partition as mmls lists it (containers left out).
struct ToolPart {
    uint64_t start, length;
    unsigned type;
    bool operator==(const ToolPart &) const = default;
};
std::ostream &operator<<(std::ostream &os, const ToolPart &p) {
    return os << "{" << p.start << "+" << p.length << " type " << std::hex << p.type << std::dec
              << "}";
}

bool is_container(unsigned type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// Rows of mmls's listing: "NNN:  SSS:EEE  start end length Text (0xTT)".
std::vector<ToolPart> mmls_parts(const std::string &image) {
    std::string out;
    std::vector<ToolPart> parts;
    if (sktest::run_piped({kMmls, "-t", "dos", image}, "", &out) != 0) return parts;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        char slot[32];
        unsigned long long start, end, length;
        if (sscanf(line.c_str(), "%*u: %31s %llu %llu %llu", slot, &start, &end, &length) != 4)
            continue;
        if (!strchr(slot, ':')) continue;  // Meta and unallocated rows
        const size_t paren = line.rfind("(0x");
        if (paren == std::string::npos) continue;
        const unsigned type = unsigned(strtoul(line.c_str() + paren + 3, nullptr, 16));
        if (is_container(type)) continue;
        parts.push_back({start, length, type});
    }
    std::sort(parts.begin(), parts.end(),
              [](const ToolPart &a, const ToolPart &b) { return a.start < b.start; });
    return parts;
}

std::vector<ToolPart> reader_parts(const std::string &image) {
    std::vector<ToolPart> parts;
    VX::MBR mbr(sktest::open_image(image), true);
    for (const VX::MBR::Entry &e : mbr.entries()) parts.push_back({e.start, e.count, e.type});
    std::sort(parts.begin(), parts.end(),
              [](const ToolPart &a, const ToolPart &b) { return a.start < b.start; });
    return parts;
}

std::vector<ToolPart> table_parts(const PartitionTable &t) {
    std::vector<ToolPart> parts;
    for (const Entry &e : entries(t))
        parts.push_back({uint64_t(e.start) / 512, uint64_t(e.size) / 512, 0});
    std::sort(parts.begin(), parts.end(),
              [](const ToolPart &a, const ToolPart &b) { return a.start < b.start; });
    return parts;
}

std::vector<ToolPart> without_types(std::vector<ToolPart> v) {
    for (ToolPart &p : v) p.type = 0;
    return v;
}

class PartitionMapTools : public sktest::MediaTest {
  protected:
    std::string image_path(const char *name) { return (dir_.path() / name).string(); }
    sktest::TempDir dir_{"partmaptools"};
};

// Windows writes boot code that the old boot-byte score counted against the
// table; its disks must still show their partitions and volumes.
TEST_F(PartitionMapTools, WindowsBootCodeWithTwoNtfsPartitions) {
    if (!sktest::have_tool(sktest::kSfdisk) || !sktest::have_tool(kMkntfs))
        GTEST_SKIP() << "needs sfdisk and mkntfs";
    const std::string image = image_path("windows.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(
        image,
        "label: dos\nstart=2048, size=40960, type=7, bootable\nstart=43008, size=40960, "
        "type=7\n"));
    for (uint64_t start : {2048u, 43008u}) {
        const std::string vol = image_path("ntfs.img");
        ASSERT_TRUE(sktest::make_sparse_image(vol, 40960 * 512));
        ASSERT_EQ(sktest::run_quiet(std::string(kMkntfs) + " -Q -F -q -p " + std::to_string(start) +
                                    " " + vol),
                  0);
        ASSERT_EQ(sktest::run_quiet("dd if=" + vol + " of=" + image + " bs=512 seek=" +
                                    std::to_string(start) + " conv=notrunc,sparse status=none"),
                  0);
    }
    // The code area as Windows leaves it: its first instructions, the rest
    // non-zero.
    sktest::Bytes b = sktest::read_bytes(image);
    const uint8_t code[] = {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C};
    for (size_t i = 0; i < 440; ++i) b[i] = uint8_t(0x41 + i % 23);
    memcpy(b.data(), code, sizeof code);
    sktest::write_bytes(image, b);

    const PartitionTable t = read_map(image);
    EXPECT_EQ(t.type, PT_TYPE_MBR);
    const std::vector<Entry> want = {{PART_KIND_MBR, 1, 2048 * 512, 40960 * 512},
                                     {PART_KIND_MBR, 2, 43008 * 512, 40960 * 512}};
    EXPECT_EQ(entries(t), want);

    // The volumes of the image's record follow the table.
    Media *m = media_new(image.c_str(), "Windows disk", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->partition_table.count, 2);
    MemBuf *vols = media_get_volumes(m);
    ASSERT_EQ(vols->count, 2);
    for (int i = 0; i < 2; ++i) {
        const Media *v = reinterpret_cast<Media **>(vols->data)[i];
        EXPECT_EQ(v->start_pos, want[size_t(i)].start);
        EXPECT_EQ(v->stop_pos, want[size_t(i)].start + want[size_t(i)].size);
    }
    membuf_free(vols);
}

// Three primaries and an extended chain: every logical partition is listed,
// whichever container type the table names.
TEST_F(PartitionMapTools, LogicalPartitionsOfEveryContainerTypeMatchMmls) {
    if (!sktest::have_tool(sktest::kSfdisk) || !sktest::have_tool(kMmls))
        GTEST_SKIP() << "needs sfdisk and mmls";
    const std::string image = image_path("chain.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(image,
                                     "label: dos\n"
                                     "start=2048, size=8192, type=83\n"
                                     "start=10240, size=8192, type=7\n"
                                     "start=18432, size=8192, type=c\n"
                                     "start=26624, size=100000, type=5\n"
                                     "start=28672, size=8192, type=83\n"
                                     "start=38912, size=16384, type=7\n"
                                     "start=57344, size=4096, type=b\n"));
    const sktest::Bytes made = sktest::read_bytes(image);
    for (uint8_t container : {0x05, 0x0F, 0x85}) {
        SCOPED_TRACE(int(container));
        sktest::Bytes b = made;
        b[446 + 3 * 16 + 4] = container;  // the fourth primary entry
        sktest::write_bytes(image, b);
        const std::vector<ToolPart> tool = mmls_parts(image);
        ASSERT_EQ(tool.size(), 6u);
        EXPECT_EQ(reader_parts(image), tool);
        const PartitionTable t = read_map(image);
        EXPECT_EQ(t.type, PT_TYPE_MBR);
        EXPECT_EQ(table_parts(t), without_types(tool));
    }
}

// A partition running past the end of a cut-short image keeps what the
// image has of it, marked.
TEST_F(PartitionMapTools, APartitionPastTheEndOfACutImageIsClipped) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    const std::string image = image_path("cut.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    ASSERT_TRUE(sktest::sfdisk_write(
        image, "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=100000, type=7\n"));
    ASSERT_EQ(truncate(image.c_str(), 40 << 20), 0);
    VX::MBR mbr(sktest::open_image(image), true);
    ASSERT_TRUE(mbr.isValid());
    const uint32_t left = (40 << 11) - 22528;
    EXPECT_EQ(mbr.entries(),
              (std::vector<VX::MBR::Entry>{{0x83, 2048, 20480, false}, {0x07, 22528, left, true}}));
    EXPECT_EQ(entries(read_map(image)),
              (std::vector<Entry>{{PART_KIND_MBR, 1, 2048 * 512, 20480 * 512},
                                  {PART_KIND_MBR, 2, 22528 * 512, int64_t(left) * 512}}));
}

struct GptCase {
    const char *what;
    uint64_t bytes;
    std::vector<std::string> sgdisk;
    void (*edit)(const std::string &image);
    bool primary_valid;
};

void patch(const std::string &image, uint64_t at, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseeko(f, off_t(at), SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

template <typename T>
void put(sktest::Bytes &b, size_t at, T v) {
    memcpy(b.data() + at, &v, sizeof v);
}

// Grows sgdisk's 128-entry arrays to 100,000 entries in both copies, with
// usable bounds and checksums as a tool writing such a table sets them
// (sgdisk itself takes minutes to write one). The partitions must start
// past the larger array.
void widen_to_100000_entries(const std::string &image) {
    constexpr uint32_t kEntries = 100000, kBlocks = kEntries * 128 / 512;
    sktest::Bytes b = sktest::read_bytes(image);
    const uint64_t n = b.size() / 512;
    sktest::Bytes array(size_t(kEntries) * 128, 0);
    memcpy(array.data(), b.data() + 2 * 512, 128 * 128);
    const uint32_t array_crc = uint32_t(crc32(0, array.data(), uInt(array.size())));
    memcpy(b.data() + 2 * 512, array.data(), array.size());
    memcpy(b.data() + (n - 1 - kBlocks) * 512, array.data(), array.size());
    for (uint64_t lba : {uint64_t(1), n - 1}) {
        const size_t h = size_t(lba) * 512;
        put<uint64_t>(b, h + 40, 2 + kBlocks);      // first usable
        put<uint64_t>(b, h + 48, n - 2 - kBlocks);  // last usable
        put<uint64_t>(b, h + 72, lba == 1 ? 2 : n - 1 - kBlocks);
        put<uint32_t>(b, h + 80, kEntries);
        put<uint32_t>(b, h + 88, array_crc);
        put<uint32_t>(b, h + 16, 0);
        put<uint32_t>(b, h + 16, uint32_t(crc32(0, b.data() + h, 92)));
    }
    sktest::write_bytes(image, b);
}

// The tables sgdisk writes that the reader used to refuse, and a damaged
// primary copy that leaves the alternate one: every reader lists the
// partitions sgdisk lists.
TEST_F(PartitionMapTools, GuidTablesMatchSgdisk) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    const std::vector<std::string> three = {"-n", "1:0:+4M", "-t", "1:AF00",  "-n", "2:0:+8M",
                                            "-t", "2:8300",  "-n", "3:0:+4M", "-t", "3:AF00"};
    const std::vector<std::string> late = {"-n", "1:32768:+4M", "-t", "1:AF00",  "-n", "2:0:+8M",
                                           "-t", "2:8300",      "-n", "3:0:+4M", "-t", "3:AF00"};
    const GptCase cases[] = {
        {"as written", 64 << 20, three, nullptr, true},
        {"protective size 0xFFFFFFFF", 64 << 20, three,
         [](const std::string &image) {
             patch(image, 446 + 12, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         true},
        {"100,000 entries", 64 << 20, late, widen_to_100000_entries, true},
        {"image cut short", 64 << 20, three,
         [](const std::string &image) { ASSERT_EQ(truncate(image.c_str(), 32 << 20), 0); }, true},
        {"primary array damaged", 64 << 20, three,
         [](const std::string &image) {
             patch(image, 2 * 512 + 40, {0x12, 0x34});
         },
         false},
        {"primary header gone", 64 << 20, three,
         [](const std::string &image) { patch(image, 512, std::vector<uint8_t>(92, 0)); }, false},
    };
    for (const GptCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = image_path("gpt.img");
        ASSERT_TRUE(sktest::make_sparse_image(image, c.bytes));
        ASSERT_EQ(sktest::sgdisk(c.sgdisk, image), 0);
        std::vector<sktest::GuidPartition> tool;
        for (int n = 1; n <= 3; ++n) tool.push_back(sktest::sgdisk_info(image, n));
        if (c.edit) c.edit(image);
        if (c.edit == widen_to_100000_entries) {
            // sfdisk checks both copies' checksums (sgdisk -v takes minutes).
            const std::string said =
                sktest::run_output(std::string(sktest::kSfdisk) + " --verify " + image + " 2>&1");
            EXPECT_NE(said.find("Using 3 out of 100000 partitions"), std::string::npos) << said;
            EXPECT_EQ(said.find("corrupt"), std::string::npos) << said;
        }

        VX::GPT gpt(sktest::open_image(image));
        EXPECT_EQ(gpt.isValid(), c.primary_valid);
        ASSERT_TRUE(gpt.hasTable());
        const std::vector<VX::GPT::Entry> got = gpt.entries();
        ASSERT_EQ(got.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].first, tool[i].first);
            EXPECT_EQ(got[i].last, tool[i].last);
        }
        // The device list's map reads the same table.
        const std::vector<RegMapEntry> map = media_registry_read_map(image.c_str(), 512);
        ASSERT_EQ(map.size(), 3u);
        EXPECT_EQ(map[1].start, tool[1].first * 512);
        EXPECT_EQ(map[1].size, (tool[1].last - tool[1].first + 1) * 512);

        if (c.primary_valid) {
            // The scan's reader lists the HFS+ partitions.
            const PartitionTable t = read_map(image);
            EXPECT_EQ(t.type, PT_TYPE_GPT);
            EXPECT_EQ(entries(t),
                      (std::vector<Entry>{{PART_KIND_HFS, 1, int64_t(tool[0].first) * 512,
                                           int64_t(tool[0].last - tool[0].first + 1) * 512},
                                          {PART_KIND_HFS, 3, int64_t(tool[2].first) * 512,
                                           int64_t(tool[2].last - tool[2].first + 1) * 512}}));
        }
    }
}

// An entry count of 0xFFFFFFFF must not walk a large disk entry by entry.
TEST_F(PartitionMapTools, AHugeEntryCountReturnsAtOnce) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    const std::string image = image_path("big.img");
    ASSERT_TRUE(sktest::make_sparse_image(image, 64ull << 30));
    ASSERT_EQ(sktest::sgdisk({"-n", "1:0:+4M", "-t", "1:AF00"}, image), 0);
    patch(image, 512 + 80, {0xFF, 0xFF, 0xFF, 0xFF});
    const auto start = std::chrono::steady_clock::now();
    const PartitionTable t = read_map(image);
    VX::GPT gpt(sktest::open_image(image));
    const auto took = std::chrono::steady_clock::now() - start;
    // Well under a second on an idle machine; the bound leaves room for a
    // loaded one and still catches a walk (minutes for 64 GiB).
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(t.type, PT_TYPE_GPT);
    EXPECT_EQ(t.count, 1);
    EXPECT_FALSE(gpt.isValid());
    EXPECT_TRUE(gpt.hasTable());  // the alternate copy
    EXPECT_EQ(gpt.entries().size(), 1u);
}

}  // namespace
