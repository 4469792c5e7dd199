/*
 * Checks how FAT12, FAT16, FAT32 and exFAT volumes are recognised and named, using images made by
 * the real formatting tools. A test builds an image, sometimes patches single bytes, and then
 * either probes it in one go or makes a file system object and calls its steps directly. Other
 * tests cover a volume inside a partition, the backup boot sector, the module registration and the
 * score given to a boot sector. Patches go in before the medium is opened, so that the code under
 * test reads the changed bytes.
 */
#include "engine/filesystems/fat/fat_fs.h"

#include "engine/foundation/file/file.h"
#include "tests/engine/filesystems/probe_fixture.h"
#include "tests/support/tool_pipe.h"

#include <functional>
#include <iterator>
#include <utility>

namespace {

using sktest::ProbeTest;

// The kind number of the FAT family, which covers exFAT too. The subtype tells the four formats
// apart.
constexpr int kFat = 4;

// Adds image builders to the probe fixture. They are public because the case tables call them
// through a FatProbe pointer from lambdas.
class FatProbe : public ProbeTest {
  public:
    // Size is in KiB and the cluster size in sectors. A null label leaves out -n, which gives a
    // volume without a label.
    std::string mkfs_fat(const std::string &name, int fat_bits, int cluster_sectors, int64_t kib,
                         const char *label) {
        const std::string p = blank(name, kib * 1024);
        std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(fat_bits), "-s",
                                         std::to_string(cluster_sectors)};
        if (label) argv.insert(argv.end(), {"-n", label});
        argv.push_back(p);
        tool(argv);
        return p;
    }
    std::string mkfs_exfat(const std::string &name, const char *cluster, int64_t size,
                           const char *label) {
        const std::string p = blank(name, size);
        std::vector<std::string> argv = {"mkfs.exfat", "-L", label};
        // Without a cluster size the tool picks its own default for the volume size.
        if (cluster) argv.insert(argv.end(), {"-c", cluster});
        argv.push_back(p);
        tool(argv);
        return p;
    }
    // The byte offset of the first root-directory entry whose attribute
    // marks a volume label, of a FAT12/16 volume.
    int64_t label_entry(const std::string &p) {
        const std::string bs = peek(p, 0, 512);
        // Little-endian. The bytes go through uint8_t because a plain char above 0x7F could turn
        // negative and spoil the sum.
        auto u16 = [&](int at) { return int64_t(uint8_t(bs[at]) | uint8_t(bs[at + 1]) << 8); };
        // The root directory follows the reserved sectors and all FAT copies. With 1 reserved
        // sector, 2 FATs of 9 sectors and 512-byte sectors it starts at (1 + 2 * 9) * 512 = 9728.
        // FAT32 keeps its FAT size elsewhere, so this does not work there.
        const int64_t root = (u16(14) + uint8_t(bs[16]) * u16(22)) * u16(11);
        for (int i = 0; i < 64; ++i) {
            const std::string e = peek(p, root + 32 * i, 32);
            // Entries of long file names have 0x0F in these bits, so testing bit 3 alone would
            // take them for a label.
            if ((uint8_t(e[11]) & 0x0F) == 0x08) return root + 32 * i;
        }
        return -1;
    }
};

// The image is made by a function, so it is built only when its case runs and can be patched by
// the same lambda.
struct Case {
    const char *what;
    std::function<std::string(FatProbe *)> make;
    int subtype;
    const char *name;  // "" for none
};

TEST_F(FatProbe, RealVolumesGetTheirKindTypeAndLabel) {
    // Subtypes are 1 for FAT12, 2 for FAT16, 3 for FAT32 and 4 for exFAT. The last label has 22
    // bytes in UTF-8: the limit of 15 would split the eighth character, so seven characters, 14
    // bytes, remain.
    const Case cases[] = {
        {"FAT12, 1 sector a cluster",
         [](FatProbe *t) { return t->mkfs_fat("a", 12, 1, 1440, "FLOPPY"); }, 1, "FLOPPY"},
        {"FAT12, 4 sectors a cluster",
         [](FatProbe *t) { return t->mkfs_fat("b", 12, 4, 4096, "F12 S4"); }, 1, "F12 S4"},
        {"FAT16, 1 sector a cluster",
         [](FatProbe *t) { return t->mkfs_fat("c", 16, 1, 16384, "SIXTEEN"); }, 2, "SIXTEEN"},
        {"FAT16, 16 sectors a cluster",
         [](FatProbe *t) { return t->mkfs_fat("d", 16, 16, 65536, "HOLIDAY"); }, 2, "HOLIDAY"},
        {"FAT32, 1 sector a cluster",
         [](FatProbe *t) { return t->mkfs_fat("e", 32, 1, 40960, "THIRTY TWO"); }, 3, "THIRTY TWO"},
        {"FAT32, 8 sectors a cluster",
         [](FatProbe *t) { return t->mkfs_fat("f", 32, 8, 300 * 1024, "BIG32"); }, 3, "BIG32"},
        {"FAT16 without a label",
         [](FatProbe *t) { return t->mkfs_fat("g", 16, 4, 16384, nullptr); }, 2, ""},
        {"FAT32 without a label",
         [](FatProbe *t) { return t->mkfs_fat("h", 32, 1, 40960, nullptr); }, 3, ""},
        {"label set by mlabel",
         [](FatProbe *t) {
             std::string p = t->mkfs_fat("i", 16, 4, 16384, "OLD");
             t->tool({"mlabel", "-i", p, "::Holiday 24"});
             return p;
         },
         2, "HOLIDAY 24"},
        {"non-ASCII label in code page 850",
         [](FatProbe *t) {
             std::string p = t->mkfs_fat("j", 16, 4, 16384, nullptr);
             // mlabel needs a UTF-8 locale to read the argument as characters; the variable is
             // removed again right after the call.
             setenv("LC_ALL", "C.UTF-8", 1);
             t->tool({"mlabel", "-i", p, "::ÄRGER"});
             unsetenv("LC_ALL");
             // Makes sure that the image really holds the single byte 0x8E, so the probe has
             // something to convert.
             EXPECT_EQ(t->peek(p, t->label_entry(p), 5), "\x8eRGER")
                 << "mtools writes code page 850";
             return p;
         },
         2, "ÄRGER"},
        {"boot-sector label unlike the root entry: the entry wins",
         [](FatProbe *t) {
             std::string p = t->mkfs_fat("k", 16, 4, 16384, "ROOT SIDE");
             // Offset 43 is the 11-byte label field of a FAT12/16 boot sector, filled up with
             // spaces.
             t->patch(p, 43, "BOOT SIDE  ");
             return p;
         },
         2, "ROOT SIDE"},
        {"label entry marked deleted: the boot sector's label stands",
         [](FatProbe *t) {
             std::string p = t->mkfs_fat("l", 16, 4, 16384, "GONE");
             t->patch(p, 43, "BOOT SIDE  ");
             const int64_t e = t->label_entry(p);
             EXPECT_GT(e, 0);
             // 0xE5 as the first byte marks a deleted directory entry, so its label no longer
             // counts.
             t->patch(p, e, "\xe5");
             return p;
         },
         2, "BOOT SIDE"},
        {"label entry after the end mark is not read",
         [](FatProbe *t) {
             std::string p = t->mkfs_fat("m", 16, 4, 16384, "LATE");
             const int64_t e = t->label_entry(p);
             EXPECT_GT(e, 0);
             const std::string entry = t->peek(p, e, 32);
             // A zero first byte ends the directory. The saved entry is put back two slots further
             // on, where a reader that ignores the end mark would find it.
             t->patch(p, e, std::string(32, '\0'));
             t->patch(p, e + 64, entry);
             // "NO NAME" is the filler for a volume without a label, so it must not be reported as
             // a name.
             t->patch(p, 43, "NO NAME    ");
             return p;
         },
         2, ""},
        {"exFAT, 512-byte clusters",
         [](FatProbe *t) { return t->mkfs_exfat("n", "512", 16 << 20, "Ärger 512"); }, 4,
         "Ärger 512"},
        {"exFAT, 4 KiB clusters",
         [](FatProbe *t) { return t->mkfs_exfat("o", "4096", 16 << 20, "Café 4K"); }, 4, "Café 4K"},
        {"exFAT, 128 KiB clusters",
         [](FatProbe *t) { return t->mkfs_exfat("p", "128K", 64 << 20, "Größe 128K"); }, 4,
         "Größe 128K"},
        {"exFAT, 40 GiB at its default",
         [](FatProbe *t) { return t->mkfs_exfat("q", nullptr, int64_t(40) << 30, "Über 40 GiB"); },
         4, "Über 40 GiB"},
        {"exFAT label of 11 two-byte characters is cut to 15 bytes",
         [](FatProbe *t) { return t->mkfs_exfat("r", nullptr, 16 << 20, "ÄÖÜäöüßÄÖÜä"); }, 4,
         "ÄÖÜäöüß"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = c.make(this);
        const Probe r = probe(p);
        EXPECT_EQ(r.kind, kFat);
        EXPECT_EQ(r.subtype, c.subtype);
        // Without a label the medium keeps the name it had (its path).
        EXPECT_EQ(r.name, c.name[0] ? std::string(c.name) : p);
        // The result tells whether a name was found: recognition succeeds in every case, yet an
        // unnamed volume gives -1.
        EXPECT_EQ(r.result, c.name[0] ? 0 : -1);
    }
}

TEST_F(FatProbe, ZeroedPrimaryBootSectorIsFoundThroughItsBackup) {
    struct Backup {
        const char *what;
        std::function<std::string(FatProbe *)> make;
        int type;
        const char *name;
    };
    const Backup cases[] = {
        {"FAT32", [](FatProbe *t) { return t->mkfs_fat("a", 32, 1, 40960, "BACKED UP"); },
         FAT_TYPE_FAT32, "BACKED UP"},
        {"exFAT", [](FatProbe *t) { return t->mkfs_exfat("b", nullptr, 16 << 20, "Sauvegardé"); },
         FAT_TYPE_EXFAT, "Sauvegardé"},
    };
    for (const Backup &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = c.make(this);
        // Wipes only the first 512 bytes, so the backup further into the volume stays whole.
        patch(p, 0, std::string(512, '\0'));
        Media *m = medium(p);
        FileSystem *fs = make_fs(m, kFat);
        ASSERT_NE(fs, nullptr);
        // Recognition reads sector 0 only; the volume search takes the backup.
        EXPECT_EQ(fs_recognise_loose(fs), 0);
        auto *fat = reinterpret_cast<FileSystemFat *>(fs);
        EXPECT_EQ(fat_find_volumes(fat), 0);
        // The primary and its backup describe the same volume, so just one may be found.
        EXPECT_EQ(fat->n_volumes, 1);
        EXPECT_EQ(fat->fat_type, c.type);
        EXPECT_STREQ(fat->vol_label, c.name);
        drop(&fs);
    }
}

TEST_F(FatProbe, WholeDiskWithAPartitionMapIsNotFatButItsPartitionIs) {
    const std::string disk = blank("disk", 64 << 20);
    // One partition from sector 2048 with 65536 sectors of type 6, FAT16. That is 32 MiB, exactly
    // the size of the volume made next.
    ASSERT_EQ(sktest::run_piped({"/usr/sbin/sfdisk", "--quiet", disk}, "2048,65536,6\n"), 0);
    const std::string vol = mkfs_fat("vol", 16, 4, 32768, "INSIDE");
    {
        std::ifstream in(vol, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Puts the volume at the start of the partition, byte 1048576.
        patch(disk, 2048 * 512, bytes);
    }
    const Probe whole = probe(disk);
    EXPECT_NE(whole.kind, kFat);
    EXPECT_EQ(whole.result, -1);

    Media *drive = medium(disk);
    ASSERT_EQ(drive->partition_table.count, 1);
    // The slice is a medium of its own, so the probe sees the volume's boot sector as its sector
    // 0.
    Media *slice = media_find_or_add_volume(drive, &drive->partition_table.entries[0]);
    ASSERT_NE(slice, nullptr);
    const Probe part = probe(slice);
    EXPECT_EQ(part.kind, kFat);
    EXPECT_EQ(part.subtype, FAT_TYPE_FAT16);
    EXPECT_EQ(part.name, "INSIDE");
}

TEST_F(FatProbe, StartUpRegistersBothModulesForTheirKinds) {
    FilModule *fat = fm_find(fm_code("fat "));
    // The test registers neither module itself; both must be there from the start-up.
    FilModule *ntfs = fm_find(fm_code("ntfs"));
    ASSERT_TRUE(fat && ntfs);
    EXPECT_EQ(fs_type_entry(4)->module, fat);
    EXPECT_EQ(fs_type_entry(5)->module, ntfs);
    for (FilModule *m : {fat, ntfs}) {
        EXPECT_EQ(m->is_fs, 1);
        EXPECT_EQ(m->enabled, 0);
        EXPECT_EQ(m->make_name, nullptr);
    }
    ASSERT_NE(fat->start_test, nullptr);
    // Switched on by hand so that the reset has something to undo.
    fat->enabled = 1;
    fat->reset(fat);
    EXPECT_EQ(fat->enabled, 0) << "reset disables the module again";
    EXPECT_EQ(fat->start_test(fat), 0);
    // The NTFS module has no start test and no parser.
    EXPECT_EQ(ntfs->start_test, nullptr);
    EXPECT_EQ(ntfs->parse, nullptr);
    const int before = fm_module_count();
    fm_register_all(1);
    EXPECT_EQ(fm_module_count(), before) << "phase 1 registers nothing more";
}

TEST_F(FatProbe, ScansOfAFatFileSystemFailAtOnce) {
    Media *m = medium(mkfs_fat("a", 16, 4, 16384, "NOSCAN"));
    FileSystem *fs = make_fs(m, kFat);
    ASSERT_NE(fs, nullptr);
    // Recognition comes first and succeeds, so the failures that follow belong to the scans and
    // not to an unknown volume.
    EXPECT_EQ(fs_recognise(fs), 1);
    EXPECT_EQ(fs_quick_scan(fs), -1);
    EXPECT_EQ(fs_deleted_scan(fs), -1);
    EXPECT_EQ(fs->module->enabled, 0) << "the module finds no file starts";
    drop(&fs);
}

// Boot sectors of real volumes with single fields changed.
TEST_F(FatProbe, BootSectorScoreWeighsTheFields) {
    const std::string fat16 = peek(mkfs_fat("a", 16, 4, 16384, "SCORE"), 0, 512);
    const std::string exfat = peek(mkfs_exfat("b", "4096", 16 << 20, "Score"), 0, 512);
    // Each pair gives an offset and the bytes to put there; a case may change several places.
    struct Patch {
        const char *what;
        const std::string *sector;
        std::vector<std::pair<int, std::string>> bytes;
        bool accepted;
    };
    // The lengths are spelled out because the strings contain zero bytes. set32 fills the 32-bit
    // sector count at offset 32, while a volume this small already uses the 16-bit one, so both
    // are set.
    const std::string none("\0\0", 2), set32("\1\0\1\0", 4);
    // In the exFAT cases byte 108 is the sector shift and byte 109 the cluster shift. Their sum
    // may reach 25, 32 MiB: 9 + 16 and 12 + 13 pass, 9 + 17 and 12 + 14 fail.
    const Patch cases[] = {
        {"FAT16 as made", &fat16, {}, true},
        {"OEM name beginning with NTFS costs a point only", &fat16, {{3, "NTFS    "}}, true},
        {"no signature and both sector counts: 5 points", &fat16, {{510, none}, {32, set32}}, true},
        {"and no FATs as well",
         &fat16,
         {{510, none}, {32, set32}, {16, std::string(1, '\0')}},
         false},
        {"exFAT as made", &exfat, {}, true},
        {"exFAT cluster shift 16 on 512-byte sectors", &exfat, {{109, "\x10"}}, true},
        {"exFAT cluster shift 17 (clusters beyond 32 MiB)", &exfat, {{109, "\x11"}}, false},
        {"exFAT 4 KiB sectors with cluster shift 13", &exfat, {{108, "\x0c\x0d"}}, true},
        {"exFAT 4 KiB sectors with cluster shift 14", &exfat, {{108, "\x0c\x0e"}}, false},
    };
    for (const Patch &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that patches do not add up.
        std::string s = *c.sector;
        for (const auto &[at, bytes] : c.bytes) s.replace(size_t(at), bytes.size(), bytes);
        FileSystemFat fs{};
        const uint32_t score =
            fat_boot_sector_score(&fs, reinterpret_cast<const uint8_t *>(s.data()));
        // The low half is a signed 16-bit number, and only a value above zero accepts the sector.
        EXPECT_EQ(int16_t(score & 0xFFFF) > 0, c.accepted);
        if (c.accepted) {
            // An accepted sector gets the same fixed result, 0x20 in each half, however many
            // points it lost on the way.
            EXPECT_EQ(score, 0x200020u);
        }
    }
}

}  // namespace
