/*
 * Formats scratch images with mkntfs, damages chosen bytes, and checks whether the engine
 * recognises and names the NTFS volume. The fixture works out where the $Volume record lies from
 * the boot sector, then edits it with the update sequence undone and redone around the change, so
 * that only the intended damage is seen. Table rows build their image when they are run, and the
 * probe's kind, subtype, result and name are compared with the row. A last test needs no volume:
 * it builds single records in memory and passes them straight to the fix-up routine.
 */
#include "engine/filesystems/ntfs/ntfs_fs.h"

#include "tests/engine/filesystems/probe_fixture.h"
#include "tests/support/partition_tools.h"
#include "tests/support/tool_pipe.h"

#include <cstring>
#include <functional>

namespace {

using sktest::ProbeTest;

// The kind as probe() unpacks it from the packed type: kind 5 with subtype 1 is 0x51.
constexpr int kNtfs = 5;

// These four helpers copy in the machine's own byte order, which matches the little-endian disk
// only on a little-endian machine. None checks its range: the caller keeps the offset plus the
// width inside the string.
uint32_t u32(const std::string &s, size_t at) {
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t u16(const std::string &s, size_t at) {
    uint16_t v = 0;
    memcpy(&v, s.data() + at, 2);
    return v;
}
void put16(std::string &s, size_t at, uint16_t v) {
    memcpy(s.data() + at, &v, 2);
}
void put32(std::string &s, size_t at, uint32_t v) {
    memcpy(s.data() + at, &v, 4);
}

class NtfsProbe : public ProbeTest {
  public:
    std::string mkntfs(const std::string &name, const char *label, int sector = 512) {
        const std::string p = blank(name, 16 << 20);
        // -Q skips clearing the volume and -F lets the tool format a plain file that is not a
        // block device.
        tool({"mkntfs", "-Q", "-F", "-s", std::to_string(sector), "-L", label, p});
        return p;
    }

    // Where the $Volume record lies (in the table, or in its mirror) and how
    // large records are, from the volume's own boot sector.
    void volume_record(const std::string &p, int64_t *at, int32_t *size, bool mirror = false) {
        // Reads the primary boot sector, so it has to be called before a row zeroes that sector.
        const std::string bs = peek(p, 0, 512);
        const int64_t cluster = int64_t(u16(bs, 11)) * uint8_t(bs[13]);
        int64_t mft = 0;
        memcpy(&mft, bs.data() + (mirror ? 56 : 48), 8);
        // A positive code counts clusters per record; a negative one is a power of two, so 0xF6 is
        // -10 and gives 1 << 10 = 1024 bytes. $Volume is record 3, hence the three record sizes
        // added to the table's start.
        const int8_t code = int8_t(bs[64]);
        *size = code > 0 ? int32_t(code * cluster) : 1 << -code;
        *at = mft * cluster + 3 * int64_t(*size);
    }

    // Edits the $Volume record and its mirror between undoing and redoing
    // their fix-ups; ntfs-3g must still take the volume.
    void edit_volume_record(const std::string &p, const std::function<void(std::string &)> &edit) {
        for (bool mirror : {false, true}) {
            int64_t at = 0;
            int32_t size = 0;
            volume_record(p, &at, &size, mirror);
            std::string rec = peek(p, at, size_t(size));
            // The count includes the sequence number itself, so a 1024-byte record has 3: the
            // number, then the saved bytes of two sectors, which belong at 510 and 1022.
            const uint16_t usa = u16(rec, 4), count = u16(rec, 6);
            for (int i = 1; i < count; ++i)
                rec.replace(size_t(i * 512 - 2), 2, rec.substr(usa + 2 * i, 2));
            // The edit must keep the record's length and leave the update sequence where it is,
            // because its offset and count were read beforehand.
            edit(rec);
            // The sector's real last bytes are saved into the array before the sequence number is
            // written over them; the other way round they would be lost.
            for (int i = 1; i < count; ++i) {
                rec.replace(usa + 2 * i, 2, rec.substr(size_t(i * 512 - 2), 2));
                rec.replace(size_t(i * 512 - 2), 2, rec.substr(usa, 2));
            }
            patch(p, at, rec);
        }
    }

    // The label as ntfs-3g reads it.
    static std::string label_by_tool(const std::string &p) {
        std::string out;
        EXPECT_EQ(sktest::run_piped({"/usr/sbin/ntfslabel", p}, "", &out), 0)
            << "ntfs-3g refuses the volume";
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The offset of the record's volume-name attribute, or 0.
    static size_t name_attribute(const std::string &rec) {
        // Starts at the first attribute's offset and steps by each attribute's length until the
        // 0xFFFFFFFF end mark. The bound keeps both the type and the length inside the record.
        for (size_t a = u16(rec, 20); a + 8 <= rec.size() && u32(rec, a) != 0xFFFFFFFF;
             a += u32(rec, a + 4)) {
            if (u32(rec, a) == 0x60) return a;
            // A zero length would keep the loop on the same attribute for ever.
            if (u32(rec, a + 4) == 0) break;
        }
        return 0;
    }

    // Takes the attribute out, moving the rest of the record up.
    static void remove_name(std::string &rec) {
        const size_t a = name_attribute(rec);
        ASSERT_GT(a, 0u);
        const uint32_t len = u32(rec, a + 4), used = u32(rec, 24);
        rec.erase(a, len);
        // Zeros go in behind the moved end mark, so the record keeps its size. With 400 bytes used
        // and a 40-byte attribute, they are inserted at 360, which becomes the new used size.
        rec.insert(used - len, std::string(len, '\0'));
        put32(rec, 24, used - len);
    }
};

struct Case {
    const char *what;
    std::function<std::string(NtfsProbe *)> make;
    int result;
    const char *name;  // the medium's name; null: its path
};

TEST_F(NtfsProbe, RealVolumesAreRecognisedAndNamed) {
    const Case cases[] = {
        {"512-byte sectors", [](NtfsProbe *t) { return t->mkntfs("a", "Données"); }, 0, "Données"},
        {"4 KiB sectors and records",
         [](NtfsProbe *t) { return t->mkntfs("b", "Quatre Kio", 4096); }, 0, "Quatre Kio"},
        {"primary boot sector zeroed",
         [](NtfsProbe *t) {
             std::string p = t->mkntfs("c", "Réserve");
             t->patch(p, 0, std::string(512, '\0'));
             return p;
         },
         0, "Réserve"},
        {"primary boot sector zeroed, 4 KiB sectors",
         [](NtfsProbe *t) {
             std::string p = t->mkntfs("d", "Réserve 4K", 4096);
             t->patch(p, 0, std::string(4096, '\0'));
             return p;
         },
         0, "Réserve 4K"},
        {"volume name removed",
         [](NtfsProbe *t) {
             std::string p = t->mkntfs("e", "Vanished");
             t->edit_volume_record(p, remove_name);
             EXPECT_EQ(label_by_tool(p), "");
             return p;
         },
         -1, nullptr},
        {"a sector of $Volume failing its update-sequence check",
         [](NtfsProbe *t) {
             std::string p = t->mkntfs("f", "Torn");
             int64_t at = 0;
             int32_t size = 0;
             t->volume_record(p, &at, &size);
             // Changes the check bytes of the first sector in the table's copy only. The mirror
             // stays whole, yet the row expects no name.
             t->patch(p, at + 510, "\x77\x77");
             return p;
         },
         -1, nullptr},
        {"name length beyond its attribute",
         [](NtfsProbe *t) {
             std::string p = t->mkntfs("g", "Overlong");
             t->edit_volume_record(p, [](std::string &rec) {
                 const size_t a = name_attribute(rec);
                 // Overwrites the length of the attribute's value. Adding an offset of 16 or more
                 // to 0x7FFFFFF0 exceeds a signed 32-bit integer, so this also tries the bounds
                 // arithmetic.
                 put32(rec, a + 16, 0x7FFFFFF0);
             });
             return p;
         },
         -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = c.make(this);
        const Probe r = probe(p);
        EXPECT_EQ(r.kind, kNtfs);
        EXPECT_EQ(r.subtype, 1);
        EXPECT_EQ(r.result, c.result);
        // Where no name can be read, the volume still counts as NTFS and the medium goes by its
        // path.
        EXPECT_EQ(r.name, c.name ? std::string(c.name) : p);
    }
}

TEST_F(NtfsProbe, VolumeWithoutANameIsRecognisedLooselyAndNamedUnknown) {
    const std::string p = mkntfs("a", "Vanished");
    edit_volume_record(p, remove_name);
    EXPECT_EQ(label_by_tool(p), "");
    FileSystem *fs = make_fs(medium(p), kNtfs);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs_recognise_loose(fs), 1);
    EXPECT_EQ(fs_recognise(fs), 0);
    // Filled beforehand to show that the call replaces the buffer's text even when it returns -1.
    char name[64] = "stale";
    EXPECT_EQ(fs_volume_name(fs, name, sizeof name), -1);
    EXPECT_STREQ(name, "Unknown NTFS volume");
    EXPECT_EQ(fs_quick_scan(fs), -1);
    EXPECT_EQ(fs_deleted_scan(fs), -1);
    drop(&fs);
}

// A volume in a partition of a disk image is recognised and named as on a
// bare image, also where it is not the last partition (its backup boot
// sector is then not the disk's last sector); what a scan finds names it.
TEST_F(NtfsProbe, VolumeInAPartitionMapIsRecognisedAsOnABareImage) {
    const std::string volume = peek(mkntfs("v", "Partition"), 0, 16 << 20);
    // peek() returns fewer bytes when the file is short, which would put a truncated volume into
    // the disk.
    ASSERT_EQ(volume.size(), size_t(16 << 20));
    struct Layout {
        const char *what;
        const char *script;  // the partition map, as sfdisk takes it
        int64_t at;          // the volume's first sector
    };
    // 16 MiB is 32768 sectors, so a partition at 2048 ends where 34816 begins, and the next one
    // starts at 67584.
    const Layout layouts[] = {
        {"the second of three partitions",
         "label: dos\nstart=2048, size=16M, type=83\nstart=34816, size=16M, type=7\n"
         "start=67584, type=83\n",
         34816},
        {"the first of two partitions",
         "label: dos\nstart=2048, size=16M, type=7\nstart=34816, type=83\n", 2048},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.what);
        const std::string disk = blank("disk", 48 << 20);
        ASSERT_TRUE(sktest::sfdisk_write(disk, l.script));
        const int64_t at = l.at * 512;
        patch(disk, at, volume);
        Media *m = medium(disk);
        FileSystem *fs = make_fs(m, kNtfs);
        ASSERT_NE(fs, nullptr);
        EXPECT_EQ(fs_recognise_loose(fs), 1);
        // Releases the scan context too; the next make_fs() overwrites the fixture's pointer to
        // it.
        drop(&fs);
        const FsScanFindings f = fs_scan_findings(m, false);
        bool named = false;
        for (const std::string &v : f.others)
            named |= v.find("NTFS volume \"Partition\"") != std::string::npos;
        EXPECT_TRUE(named) << "the scan's message names the volume";
        const Probe r = probe(m);
        EXPECT_EQ(r.kind, kNtfs);
        EXPECT_EQ(r.name, "Partition");
        // The next layout rewrites the same disk file, so its medium is released here, and the
        // list is emptied to keep TearDown from freeing it again.
        for (Media *&x : media_) media_free(&x);
        media_.clear();
    }
}

TEST_F(NtfsProbe, NameIsCutOnACharacterBoundary) {
    FileSystem *fs = make_fs(medium(mkntfs("a", "Données")), kNtfs);
    ASSERT_NE(fs, nullptr);
    // The size counts the terminating zero. At 6 there is room for five bytes, "Donn" and half of
    // the two-byte é, so the é is dropped whole; at 5 "Donn" fits exactly.
    struct Cut {
        int32_t size;
        const char *expect;
    };
    for (const Cut &c : {Cut{64, "Données"}, Cut{6, "Donn"}, Cut{5, "Donn"}, Cut{1, ""}}) {
        char name[64];
        EXPECT_EQ(fs_volume_name(fs, name, c.size), 0);
        EXPECT_STREQ(name, c.expect) << c.size;
    }
    drop(&fs);
}

// Records of the kind the master file table holds, made here.
TEST(NtfsFixups, RecordsMustPassTheirUpdateSequence) {
    auto record = [](int32_t size, uint16_t count) {
        std::string rec(size_t(size), '\0');
        memcpy(rec.data(), "FILE", 4);
        put16(rec, 4, 48);
        put16(rec, 6, count);
        put16(rec, 48, 0x0102);
        // The second condition stops a count too large for the record from writing past its end:
        // with 1024 bytes and a count of 4, sector 3 would end at 1536.
        for (int i = 1; i < count && i * 512 <= size; ++i) {
            put16(rec, size_t(48 + 2 * i), uint16_t(0xA000 + i));
            put16(rec, size_t(i * 512 - 2), 0x0102);
        }
        return rec;
    };
    struct Row {
        const char *what;
        int32_t size;
        uint16_t count;
        int tear;  // sector whose check bytes are changed, 0 none
        int expect;
    };
    const Row rows[] = {
        {"1 KiB record", 1024, 3, 0, 0},
        {"4 KiB record", 4096, 9, 0, 0},
        {"torn second sector", 1024, 3, 2, -1},
        {"torn last sector of 4 KiB", 4096, 9, 8, -1},
        {"count too small for the record", 1024, 2, 0, -1},
        {"count too large for the record", 1024, 4, 0, -1},
        {"no sequence", 1024, 0, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string rec = record(r.size, r.count);
        if (r.tear) put16(rec, size_t(r.tear * 512 - 2), 0x7777);
        EXPECT_EQ(ntfs_apply_fixups(reinterpret_cast<uint8_t *>(rec.data()), r.size), r.expect);
        if (r.expect == 0) {
            // Success also means the saved bytes are back in place: a 4 KiB record with count 9
            // ends in 0xA008.
            EXPECT_EQ(u16(rec, 510), 0xA001);
            EXPECT_EQ(u16(rec, size_t(r.size - 2)), 0xA000 + r.count - 1);
        }
    }
}

}  // namespace
