/*
 * Exercises the small helpers the engine shares: disk-name comparison, the work folder, exact
 * reads, the tokenizer, type codes and version numbers. Disk names are resolved against a fake
 * sysfs tree, and file work happens in temporary folders, so no case depends on the machine's own
 * disks. The work-folder case is one long sequence in which each step relies on the folder and
 * files left by the step before.
 */
#include "engine/foundation/appc/appc.h"
#include "engine/foundation/appc/versions.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/support/temp_files.h"
#include "tests/support/version_cases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// sda/sdaa share a prefix, not a disk; nvme0n1p1 lies on nvme0n1.
class AppcDisks : public ::testing::Test {
  protected:
    // The tree is built in full before the device code is pointed at it.
    void SetUp() override {
        fs_.disk("pci0/ata1/block", "sda", "8:0");
        fs_.partition("pci0/ata1/block", "sda", "sda1", "8:1", 1);
        fs_.partition("pci0/ata1/block", "sda", "sda2", "8:2", 2);
        fs_.disk("pci0/usb2/block", "sdaa", "65:160");
        fs_.disk("pci1/nvme/nvme0", "nvme0n1", "259:0");
        fs_.partition("pci1/nvme/nvme0", "nvme0n1", "nvme0n1p1", "259:1", 1);
        dev_set_sysfs_root(fs_.root().c_str());
    }
    // Runs before fs_ is destroyed, so the device code is not left pointing at a removed tree.
    void TearDown() override { dev_set_sysfs_root(nullptr); }
    sktest::FakeSysfs fs_;
};

TEST_F(AppcDisks, WholeDiskAndSliceTests) {
    // disk is 1 when both names lie on one known disk; slice is 1 only when both also name the
    // same partition. Two different partitions of sda therefore give 1 and 0.
    struct Case {
        const char *a, *b;
        int disk, slice;
    } cases[] = {
        {"/dev/sda", "/dev/sda1", 1, 0},
        {"/dev/sda1", "/dev/sda2", 1, 0},
        {"/dev/sda1", "/dev/sda1", 1, 1},
        {"/dev/sda", "/dev/sda", 1, 0},  // a whole disk has no slice
        {"/dev/sda", "/dev/sdaa", 0, 0},
        {"/dev/nvme0n1p1", "/dev/nvme0n1", 1, 0},
        // Folders and unknown names are on no known disk: never "the same
        // drive", not even as each other.
        {"/home/user", "/tmp", 0, 0},
        {"/home/user", "/dev/sda", 0, 0},
        {"/dev/sdz9", "/dev/sdz9", 0, 0},
        {nullptr, "/dev/sda", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(same_whole_disk(c.a, c.b), c.disk) << (c.a ? c.a : "null") << " " << c.b;
        EXPECT_EQ(same_disk_slice(c.a, c.b), c.slice) << (c.a ? c.a : "null") << " " << c.b;
    }
}

TEST(AppcWorkFolder, ScratchAndNamedFiles) {
    sktest::TempDir dir;
    const std::string base = dir.path().string() + "/work";
    // Setting the base or the sub-folder also creates it on disk, as the directory checks show.
    ASSERT_EQ(ws_set_base(base.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base));
    ASSERT_EQ(ws_set_subdir("sub"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/sub"));

    char path[2048];
    ASSERT_EQ(ws_tmp_path(3, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), base + "/sub/tmp.3");
    // Index 16 is out of range. The buffer is emptied as well, so the path from the call before
    // cannot be mistaken for a result.
    EXPECT_EQ(ws_tmp_path(16, path, sizeof path), -1);
    EXPECT_STREQ(path, "");
    ws_file_path("a/b", path, sizeof path);  // a name with "/" skips the sub-folder
    EXPECT_EQ(std::string(path), base + "/a/b");

    std::ofstream(base + "/sub/tmp.3") << "12345";
    EXPECT_EQ(ws_rename_tmp(3, "kept"), 0);
    EXPECT_EQ(ws_file_size("kept"), 5);
    EXPECT_EQ(ws_rename_file("kept", "kept2"), 0);
    // A missing file reads as size 0, so a size of 0 does not tell a missing file from an empty
    // one.
    EXPECT_EQ(ws_file_size("kept"), 0);
    EXPECT_EQ(ws_unlink_file("kept2"), 0);
    EXPECT_EQ(ws_unlink_file("kept2"), -1);
    EXPECT_EQ(ws_unlink_tmp(16), 0);  // out of range: nothing done
    EXPECT_EQ(ws_unlink_tmp(4), -1);  // no such file
    EXPECT_EQ(ws_rename_tmp(16, "x"), -1);

    // Null drops the sub-folder, and scratch files then sit directly in the base.
    ASSERT_EQ(ws_set_subdir(nullptr), 0);
    ws_tmp_path(0, path, sizeof path);
    EXPECT_EQ(std::string(path), base + "/tmp.0");
    EXPECT_STRNE(ws_start_dir(), "");
    // Only the parent folders are made; the last component is taken as the file's own name and is
    // left uncreated.
    EXPECT_EQ(make_file_dirs((base + "/x/y/file").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/x/y"));
    EXPECT_FALSE(std::filesystem::exists(base + "/x/y/file"));
}

TEST(AppcNumbers, RoundUpAndExactReads) {
    // Rounds up to a multiple of the first argument: 1000 becomes 2 * 512 = 1024, while exact
    // multiples, 0 included, stay as they are.
    EXPECT_EQ(round_up_to(512, 1000), 1024);
    EXPECT_EQ(round_up_to(512, 1024), 1024);
    EXPECT_EQ(round_up_to(512, 0), 0);

    sktest::TempDir dir;
    const std::string p = dir.path().string() + "/f";
    std::ofstream(p) << "0123456789";
    File *f = file_open(p.c_str(), "r", 1);
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // The length comes before the offset: 4 bytes from offset 2 are "2345". The later read wants
    // bytes 6 to 13 of a 10-byte file, and a short read counts as failure.
    EXPECT_EQ(file_pread_exact(f, buf, 4, 2), 0);
    EXPECT_EQ(std::string(buf, 4), "2345");
    EXPECT_EQ(file_pread_exact(f, buf, 8, 6), -20);  // the file ends first
    file_free(&f);

    char text[32] = "one two two";
    EXPECT_EQ(str_replace_first("two", "2", text, sizeof text), 1);
    EXPECT_STREQ(text, "one 2 two");

    MemBuf *mb = membuf_new();
    // A size other than 1 is set on purpose, to show that starting the text switches the buffer to
    // single bytes. The count of 3 is then the length of the mark in bytes.
    mb->element_size = 4;
    ASSERT_EQ(membuf_start_utf8_bom(mb), 0);
    EXPECT_EQ(mb->element_size, 1);
    ASSERT_EQ(mb->count, 3);
    EXPECT_EQ(std::string(mb->data, 3), "\xEF\xBB\xBF");
    membuf_free(mb);
}

TEST(AppcTokens, QuotesEscapesCommentsAndGrowth) {
    MemBuf *mb = membuf_new();
    // Both comments yield no token, which leaves six: key, =, the double-quoted text, ;, the
    // single-quoted text and the joined word.
    const char *text = "key = \"a \\\"q\\\"\" ; // line\n/* block */ 'x y' w\\\nz";
    const int n = membuf_tokenize_table(text, "=;", " \t\n", "//", "/*", "*/", mb, 0);
    ASSERT_EQ(n, 6);
    const auto *t = reinterpret_cast<const MembufToken *>(mb->data);
    // A kind of 0 marks a plain word. A separator has its own character as kind, and quoted text
    // has its opening quote, so "x y" and a bare word stay distinguishable.
    EXPECT_EQ(t[0].kind, 0);
    EXPECT_STREQ(t[0].text, "key");
    EXPECT_EQ(t[1].kind, '=');
    EXPECT_EQ(t[2].kind, '"');
    EXPECT_STREQ(t[2].text, "a \"q\"");
    EXPECT_EQ(t[3].kind, ';');
    EXPECT_EQ(t[4].kind, '\'');
    EXPECT_STREQ(t[4].text, "x y");
    EXPECT_STREQ(t[5].text, "wz");  // an escaped newline joins the lines
    EXPECT_EQ(mb->element_size, 16);

    // Keeping escapes keeps the backslash.
    ASSERT_EQ(membuf_tokenize_table("\"a\\\"b\"", "", " ", "", "", "", mb, 1), 1);
    EXPECT_STREQ(reinterpret_cast<const MembufToken *>(mb->data)[0].text, "a\\\"b");

    // A 33rd token grows the table; every text still reads right.
    std::string many;
    for (int i = 0; i < 40; i++) many += "w" + std::to_string(i) + " ";
    ASSERT_EQ(membuf_tokenize_table(many.c_str(), "", " ", "", "", "", mb, 0), 40);
    // The pointer is taken again because the table was rebuilt and may have moved while growing.
    t = reinterpret_cast<const MembufToken *>(mb->data);
    for (int i = 0; i < 40; i++) EXPECT_EQ(std::string(t[i].text), "w" + std::to_string(i));
    membuf_free(mb);
}

TEST(AppcTypeCodes, PrintableAndNot) {
    // The four bytes are read from the highest down: 4A 50 45 47 spell J P E G. One unprintable
    // byte turns the whole code into hex.
    EXPECT_STREQ(ostype_string(0x4A504547), "JPEG");
    EXPECT_STREQ(ostype_string(0x00010203), "0x00010203");
    EXPECT_STREQ(ostype_string(0xC1424344), "ABCD");  // masked to 7 bits first
    // Masking leaves 0x7F unchanged, and that is a control character, so the hex form is used even
    // though the other three bytes are letters.
    EXPECT_STREQ(ostype_string(0x7F414243), "0x7f414243");
}

TEST(AppcVersions, PackedNumbers) {
    for (const sktest::VersionCase &c : sktest::kVersionCases) {
        EXPECT_EQ(VXBundleVersionNumber(c.text), c.bundle) << c.text;
        EXPECT_EQ(VXMarketingVersionNumber(c.text), c.marketing) << c.text;
        // The system number is the marketing number with its lowest byte cleared.
        EXPECT_EQ(VXSystemVersionNumber(c.text), c.marketing & 0xFFFFFF00u) << c.text;
    }
    // Dots and letters both end a component, and the letter itself is dropped. A trailing letter
    // still opens a component, hence the empty third entry for "3.1a".
    EXPECT_EQ(VXVersionComponents("2.0b4"), (std::vector<std::string>{"2", "0", "4"}));
    EXPECT_EQ(VXVersionComponents("3.1a"), (std::vector<std::string>{"3", "1", ""}));
    EXPECT_TRUE(VXVersionComponents(nullptr).empty());
    EXPECT_EQ(VXBundleVersionNumber(nullptr), 0u);
    EXPECT_EQ(VXSystemVersionNumber("10.9"), 0x0A090000u);
}

TEST(AppcVersions, SystemVersionOfAVolume) {
    sktest::TempDir dir;
    const auto folder = dir.path() / "System/Library/CoreServices";
    std::filesystem::create_directories(folder);
    // The folder exists but the list does not, which gives 0.
    EXPECT_EQ(VXSystemVersionOfVolume(dir.path().c_str()), 0u);
    std::ofstream(folder / "SystemVersion.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>ProductVersion</key><string>10.13.6</string></dict></plist>\n";
    // One byte per component from the top: 10, 13, 6 become 0A, 0D, 06, with a zero low byte.
    EXPECT_EQ(VXSystemVersionOfVolume(dir.path().c_str()), 0x0A0D0600u);
    // A binary list that points outside itself is refused before parsing.
    std::ofstream(folder / "SystemVersion.plist", std::ios::binary | std::ios::trunc)
        << std::string("bplist00\x08", 9) << std::string(23, '\xFF') << std::string(9, '\0');
    // The refusal gives the same 0 as a missing list or a null path.
    EXPECT_EQ(VXSystemVersionOfVolume(dir.path().c_str()), 0u);
    EXPECT_EQ(VXSystemVersionOfVolume(nullptr), 0u);
}

}  // namespace
