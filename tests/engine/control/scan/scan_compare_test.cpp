// Comparing two scans: file systems paired by display name, each pair
// handed to the module's comparison with the report and the open file.
#include "engine/control/scan/scan_compare.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// Runs exact and equivalence comparisons of scans filled with fake file systems, whose compare
// operations only log what they are handed. scan() builds a scan with the wanted display names and
// returns its keyref, compare() packs keyrefs into a list and starts the run, and record_compare
// leaves a trace of each call in g_compared, the report and the output file. Most tests check
// those traces; one inspects the list of pairs directly. g_compared outlives each test, so SetUp
// has to clear it.
struct Compared {
    FileSystem *a, *b;
    int32_t mode, index;
};
std::vector<Compared> g_compared;

// What a module's comparison does: a line in the report and in the file.
int record_compare(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *, int32_t index,
                   MemBuf *report, File *out) {
    g_compared.push_back({fs, other, mode, index});
    // A space comes between words but not before the first: indices 3 and 4 leave "pair3 pair4".
    membuf_printf_word(report, "pair%d", index);
    file_printf(out, "%s=%s\n", fs->display_name, other->display_name);
    return 0;
}

// The read is bounded by count and also stops at a terminator, so the data needs no trailing zero;
// a null buffer or one without data gives "".
std::string text_of(const MemBuf *mb) {
    return mb && mb->data ? std::string(mb->data, strnlen(mb->data, size_t(mb->count))) : "";
}

class ScanCompare : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        // Type 4 is the number scan() asks for, so this must be registered before any scan is
        // filled.
        fs_register_type(as_module(&module_), 4);
        image_ = dir_.path() / "disk.img";
        // The stream is a temporary: the file is flushed and closed when this statement ends,
        // before its path goes to media_new.
        std::ofstream(image_) << std::string(4096, 'x');
        media_ = media_new(image_.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(media_, nullptr);
        g_compared.clear();
    }
    void TearDown() override {
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        // Freed last because the scans made during the test were given this same pointer.
        media_free(&media_);
    }
    // A scan showing these file systems; its keyref.
    int64_t scan(const std::vector<std::string> &shown) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, media_, root_);
        // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void.
        EXPECT_NE(c, nullptr);
        for (const std::string &name : shown) {
            FileSystem *fs = fs_create_by_type(c, 4);
            EXPECT_NE(fs, nullptr);
            snprintf(fs->display_name, sizeof fs->display_name, "%s", name.c_str());
            // Both operations share one recorder, so g_compared alone can't tell an exact run from
            // an equivalence run; the report text does.
            fs->ops.compare_exact = record_compare;
            fs->ops.compare_equiv = record_compare;
        }
        return scx_keyref(c);
    }
    static MemBuf *list(const std::vector<int64_t> &krs) {
        MemBuf *mb = membuf_new();
        // Set before the first append, so that a count of 1 means one whole eight-byte keyref.
        mb->element_size = 8;
        for (int64_t kr : krs) membuf_append(mb, &kr, 1);
        return mb;
    }
    // The mode is fixed at 9 and should arrive unchanged in Compared::mode. base is both the index
    // of the first pair and the number in the output file's name. The key list is freed here,
    // while the report stays with the caller.
    int compare(const std::vector<int64_t> &krs, bool exact, MemBuf *report, int32_t base = 3) {
        MemBuf *mb = list(krs);
        const int r = exact ? scx_compare_exact(mb, 9, root_, base, report)
                            : scx_compare_equiv(mb, 9, root_, base, report);
        membuf_free(mb);
        return r;
    }
    std::vector<std::string> pairs() {
        std::vector<std::string> v;
        for (const Compared &c : g_compared)
            v.push_back(std::string(c.a->display_name) + "=" + c.b->display_name);
        return v;
    }

    FakeModule module_{"FAT", "MSDOS Filesystem"};
    std::filesystem::path image_;
    Media *media_ = nullptr;
};

TEST_F(ScanCompare, AScanWithItselfPairsEveryFileSystemWithItself) {
    const int64_t a = scan({"Found Files", "MSDOS Filesystem"});
    ScanContext *c = scx_from_keyref(a);
    MemBuf *p = scx_common_file_systems(c, c);
    // count is in pairs, not pointers: two pairs make four pointers, with pair i at fs[2i] and
    // fs[2i+1].
    ASSERT_EQ(p->count, 2);
    FileSystem *const *fs = reinterpret_cast<FileSystem *const *>(p->data);
    EXPECT_EQ(fs[0], scx_fs_at(c, 0));
    EXPECT_EQ(fs[1], scx_fs_at(c, 0));
    EXPECT_EQ(fs[2], scx_fs_at(c, 1));
    EXPECT_EQ(fs[3], scx_fs_at(c, 1));
    membuf_free(p);
}

TEST_F(ScanCompare, OnlyFileSystemsOfTheSameNameArePaired) {
    const int64_t a = scan({"Found Files", "Reconstructed Files"});
    const int64_t b = scan({"Found Files"});
    MemBuf *report = membuf_new();
    EXPECT_EQ(compare({a, b}, true, report), -1);
    EXPECT_EQ(pairs(), (std::vector<std::string>{"Found Files=Found Files"}));
    ASSERT_EQ(g_compared.size(), 1u);
    // Both sides carry the same name, so only the pointers show that the first scan's file system
    // comes first.
    EXPECT_EQ(g_compared[0].a, scx_fs_at(scx_from_keyref(a), 0));
    EXPECT_EQ(g_compared[0].b, scx_fs_at(scx_from_keyref(b), 0));
    membuf_free(report);
}

TEST_F(ScanCompare, ARunAnswersMinusOneWithItsReportAndFile) {
    const int64_t a = scan({"Found Files", "MSDOS Filesystem"});
    // The same names in reverse order: pairing goes by name, and the pairs come out in the first
    // scan's order.
    const int64_t b = scan({"MSDOS Filesystem", "Found Files"});
    MemBuf *report = membuf_new();
    EXPECT_EQ(compare({a, b}, true, report, 3), -1);
    EXPECT_EQ(text_of(report), "pair3 pair4");
    ASSERT_EQ(g_compared.size(), 2u);
    EXPECT_EQ(g_compared[0].mode, 9);
    // One file serves the whole run: it is named after base 3 and also holds the line for pair 4.
    std::ifstream in(ws_path_ + "/scan-compare-3.txt");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), "Found Files=Found Files\nMSDOS Filesystem=MSDOS Filesystem\n");

    // The equivalence comparison names the file first.
    membuf_free(report);
    report = membuf_new();
    EXPECT_EQ(compare({a, b}, false, report, 5), -1);
    EXPECT_EQ(text_of(report), "[" + ws_path_ + "/scan-compare-5.txt] pair5 pair6");
    membuf_free(report);
}

TEST_F(ScanCompare, BadListsMissingScansAndNothingInCommon) {
    const int64_t a = scan({"Found Files"});
    const int64_t b = scan({"MSDOS Filesystem"});
    // One keyref too few and one too many are both refused with -15, leaving the report empty.
    for (const std::vector<int64_t> &bad : {std::vector<int64_t>{a}, std::vector<int64_t>{a, b, a}}) {
        MemBuf *report = membuf_new();
        EXPECT_EQ(compare(bad, true, report), -15);
        EXPECT_EQ(text_of(report), "");
        membuf_free(report);
    }
    MemBuf *report = membuf_new();
    EXPECT_EQ(compare({a, kKeyrefAllScans}, true, report), -7);
    EXPECT_EQ(text_of(report), "One or both scans to be compared do not exist.");
    membuf_free(report);
    report = membuf_new();
    // The result is -1 as after a run that compared pairs, so only the message, the empty record
    // and the absent file tell the two apart.
    EXPECT_EQ(compare({a, b}, true, report), -1);
    EXPECT_EQ(text_of(report), "The selected scans had no filesystems in common to compare.");
    EXPECT_TRUE(g_compared.empty());
    // The 3 matches compare()'s default base; with another number this check would pass without
    // proving anything.
    EXPECT_FALSE(std::filesystem::exists(ws_path_ + "/scan-compare-3.txt"));
    membuf_free(report);
}

}  // namespace
