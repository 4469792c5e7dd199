/*
 * Builds three small file-system images with the real mkfs tools, has a Python script join them
 * into one GPT disk image, then probes the disk and each partition. The volumes table drives both
 * halves: it supplies the tool arguments and disk description first, and the expected kind,
 * subtype, name and byte range afterwards.
 */
#include "engine/filesystems/fat/fat_fs.h"
#include "engine/filesystems/volread/vol_read.h"

#include "tests/engine/filesystems/probe_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

using sktest::ProbeTest;

class PartitionedDisk : public ProbeTest {};

// A GUID-partitioned disk laid out by the fixture tool: every partition,
// probed as a medium of its own, gets its kind and name; the whole disk is
// none of them.
TEST_F(PartitionedDisk, EachPartitionIsProbedAsItsOwnMedium) {
    // One row is both recipe and expectation. The offset is in bytes from the start of the disk;
    // mkfs lacks the image path, which is appended later.
    struct Volume {
        const char *file;
        std::vector<std::string> mkfs;
        const char *type;
        int64_t offset;
        int kind, subtype;
        const char *name;
    };
    const int64_t mib = 1 << 20;
    // Each image is 32 MiB, so the partitions cover 1 to 33, 40 to 72 and 80 to 112 MiB and do not
    // overlap.
    const Volume volumes[] = {
        {"fat.img",
         {"mkfs.fat", "-F", "16", "-n", "DISK FAT"},
         "fat",
         1 * mib,
         4,
         FAT_TYPE_FAT16,
         "DISK FAT"},
        {"exfat.img",
         {"mkfs.exfat", "-L", "Clé exFAT"},
         "exfat",
         40 * mib,
         4,
         FAT_TYPE_EXFAT,
         "Clé exFAT"},
        {"ntfs.img",
         {"mkntfs", "-Q", "-F", "-L", "Disque NTFS"},
         "ntfs",
         80 * mib,
         5,
         1,
         "Disque NTFS"},
    };
    std::string desc = "{\"scheme\": \"gpt\", \"entries\": [";
    for (const Volume &v : volumes) {
        const std::string p = blank(v.file, 32 * mib);
        std::vector<std::string> argv = v.mkfs;
        argv.push_back(p);
        ASSERT_TRUE(tool(argv));
        // The address comparison spots the first row, which gets no leading comma. It works
        // because v is a reference into the array, not a copy.
        desc += std::string(&v == volumes ? "" : ", ") + "{\"image\": \"" + v.file +
                "\", \"offset\": " + std::to_string(v.offset) + ", \"type\": \"" + v.type + "\"}";
    }
    desc += "]}";
    // The temporary stream is destroyed at the end of this statement, so the description is
    // flushed and closed before the script reads it.
    std::ofstream(path("disk.json")) << desc;
    const std::string script =
        std::string(SKARVEL_SOURCE_DIR) + "/tests/fixtures/disk/compose_disk.py";
    ASSERT_TRUE(tool({"python3", script, path("disk.json"), path("disk.img"), "--manifest",
                      path("disk.manifest")}));

    const Probe whole = probe(path("disk.img"));
    EXPECT_EQ(whole.result, -1);
    EXPECT_EQ(whole.kind, 0) << "sector 0 holds the protective map";

    Media *drive = medium(path("disk.img"));
    ASSERT_NE(drive, nullptr);
    int number = 0;
    for (const Volume &v : volumes) {
        SCOPED_TRACE(v.name);
        // Partition numbers run 1, 2, 3 in table order; start and length are in bytes.
        const Part entry{0, ++number, v.offset, 32 * mib};
        Media *slice = media_find_or_add_volume(drive, &entry);
        ASSERT_NE(slice, nullptr);
        const VolRange range = vr_medium_range(slice, nullptr);
        EXPECT_EQ(range.start, v.offset);
        EXPECT_EQ(range.end, v.offset + 32 * mib);
        const Probe r = probe(slice);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.kind, v.kind);
        EXPECT_EQ(r.subtype, v.subtype);
        EXPECT_EQ(r.name, v.name);
    }
}

}  // namespace
