/*
 * Exercises the folder tree that sorts files into category folders, numbers them and reports both
 * to catalog callbacks. The tree tests store their settings first, build the tree with make_tree,
 * add files, and then compare what record_folder and record_file wrote into the Recorder behind
 * g_rec. Cases that run in a loop must free their tree and reset the shared state themselves,
 * because the fixture does so just once per test.
 */
#include "engine/filemodules/folders/fm_folders.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/folders/fm_entry_name.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The catalog as the callbacks saw it: folders in materialisation order and
// files with the folder path they landed in.
struct Recorder {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // Starts well away from -1, the value record_file takes to mean that a folder is not in the
    // catalog.
    int64_t next_id = 100;
    // How many of the coming folder callbacks fail; record_folder counts it down, so a later retry
    // succeeds.
    int fail_folders = 0;
};
// The callbacks have no context argument, so they reach the running test's recorder through this
// pointer.
Recorder *g_rec = nullptr;

// Walks the parent links upwards and puts each name in front, stopping at the root, which adds
// nothing. It uses the display name, so a continued folder shows its number, as in "Images/JPEG1".
std::string display_path(const FmFolder *f) {
    std::string path;
    for (; f && !f->is_root; f = f->parent)
        path = std::string(fm_folder_display_name(f)) + (path.empty() ? "" : "/" + path);
    return path;
}

// A parent must be reported before its children, since its catalog_id is copied here as their
// parent id. A forced failure returns before anything is recorded or any id is assigned.
int record_folder(FmFolder *f) {
    if (g_rec->fail_folders > 0) {
        --g_rec->fail_folders;
        return -3;
    }
    g_rec->folders.push_back(display_path(f));
    f->catalog_parent_id = f->parent ? f->parent->catalog_id : -1;
    f->catalog_id = g_rec->next_id++;
    return 0;
}

int record_file(FmFolder *f, const char *name, const SpanRecord *, const FmEntryAttrs *attrs) {
    EXPECT_NE(f->catalog_id, -1) << "file written under a folder the catalog lacks";
    EXPECT_EQ(attrs->mode, 0644u);
    g_rec->files.push_back(display_path(f) + "/" + name);
    return 0;
}

class FmFoldersTest : public sktest::RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        g_rec = &rec;
    }
    // Undoes SetUp in reverse, with the base class last. The tree pointer is null here if a test
    // built no tree or already freed it. The slash replacement is put back because one test
    // changes it.
    void TearDown() override {
        fm_tree_free(tree);
        set_slash_replacement(0);
        g_rec = nullptr;
        RegistryTest::TearDown();
    }
    // A tree with its category folders and recording callbacks, after the
    // given settings were stored.
    FmFolderTree *make_tree() {
        tree = fm_tree_new();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns a pointer.
        EXPECT_NE(tree, nullptr);
        EXPECT_EQ(fm_make_category_folders(tree), 0);
        fm_tree_set_callbacks(tree, record_folder, record_file);
        return tree;
    }
    static void store(const char *section, const char *key, int64_t v) {
        prefs_set_int64(section, key, v);
    }
    // Adds a file named after its number, as a module's make_name does.
    static int add_numbered(FmFolder *f, const char *prefix = "J", int64_t start = 0) {
        SpanRecord span = {};
        span.start = start;
        // The number text is fetched before the file is added, so the first file of a fresh folder
        // becomes J00001.jpg under the default settings.
        std::string name = std::string(prefix) + fm_file_number(f, &span) + ".jpg";
        return fm_folder_add_entry(f, name.c_str(), &span, 0644);
    }

    Recorder rec;
    FmFolderTree *tree = nullptr;
};

}  // namespace

// With a maximum of 2, JPEG takes files 1 and 2, JPEG1 takes 3 and 4, and JPEG2 takes 5 and 6. The
// first JPEG does not count as an entry of Images, but its continuations do, so JPEG1 and JPEG2
// fill Images and file 7 opens Images1. The folder suffix runs on there, giving JPEG3.
TEST_F(FmFoldersTest, FullFoldersContinueInNumberedIncarnations) {
    struct Case {
        const char *what;
        int max_entries;
        int files;
        std::vector<std::string> folders;
        // Just the tail of the recorded files, so a case need not list them all.
        std::vector<std::string> last_files;
    } cases[] = {
        {"max 3, seven files",
         3,
         7,
         {"Images", "Images/JPEG", "Images/JPEG1", "Images/JPEG2"},
         {"Images/JPEG/J00003.jpg", "Images/JPEG1/J00004.jpg", "Images/JPEG1/J00005.jpg",
          "Images/JPEG1/J00006.jpg", "Images/JPEG2/J00007.jpg"}},
        // The category fills up too: its third entry opens Images1.
        {"max 2, seven files",
         2,
         7,
         {"Images", "Images/JPEG", "Images/JPEG1", "Images/JPEG2", "Images1", "Images1/JPEG3"},
         {"Images/JPEG1/J00004.jpg", "Images/JPEG2/J00005.jpg", "Images/JPEG2/J00006.jpg",
          "Images1/JPEG3/J00007.jpg"}},
        {"max 1",
         1,
         3,
         {"Images", "Images/JPEG", "Images/JPEG1", "Images1", "Images1/JPEG2"},
         {"Images/JPEG/J00001.jpg", "Images/JPEG1/J00002.jpg", "Images1/JPEG2/J00003.jpg"}},
        {"max 0 counts as 1",
         0,
         2,
         {"Images", "Images/JPEG", "Images/JPEG1"},
         {"Images/JPEG/J00001.jpg", "Images/JPEG1/J00002.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place, so g_rec still points at the right object.
        rec = Recorder{};
        prefs_clear_all();
        fm_node_free(fm_root());
        store("Scanning/Reconstructed Files", "max_dir_entries", c.max_entries);
        make_tree();
        EXPECT_EQ(tree->max_entries, c.max_entries < 1 ? 1 : c.max_entries);
        FmFolder *jpeg = fm_folder_child(fm_folder_images(), "JPEG", 1);
        ASSERT_NE(jpeg, nullptr);
        for (int i = 0; i < c.files; ++i) ASSERT_EQ(add_numbered(jpeg), 0);
        EXPECT_EQ(rec.folders, c.folders);
        // Guards the iterator arithmetic below, which would otherwise step back past the beginning
        // of the vector.
        ASSERT_GE(rec.files.size(), c.last_files.size());
        EXPECT_EQ(
            std::vector<std::string>(rec.files.end() - long(c.last_files.size()), rec.files.end()),
            c.last_files);
        fm_tree_free(tree);
        // Keeps TearDown from freeing the same tree again.
        tree = nullptr;
    }
}

TEST_F(FmFoldersTest, FourthFileMakesJpeg1OneEntryOfImages) {
    store("Scanning/Reconstructed Files", "max_dir_entries", 3);
    make_tree();
    FmFolder *jpeg = fm_folder_child(fm_folder_images(), "JPEG", 1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(add_numbered(jpeg), 0);
    // The same FmFolder object goes on to stand for the new incarnation; only its display name
    // changes.
    EXPECT_STREQ(fm_folder_display_name(jpeg), "JPEG1");
    // Counts the current incarnation alone: file 4 is in it, files 1 to 3 belong to the earlier
    // one.
    EXPECT_EQ(jpeg->entries, 1);
    EXPECT_EQ(fm_folder_images()->entries, 1);
    EXPECT_EQ(jpeg->next_number, 5u) << "numbers go on across incarnations";
    EXPECT_EQ(rec.files.back(), "Images/JPEG1/J00004.jpg");
}

// Without synth_name_number the running number is padded to leading_zeros digits, at most 8. With
// 1 or 2 the span's start is used instead: 663040 is 0xA1E00, padded to 12 hex digits or 14
// decimal digits. In the last case the literal is 0x123456789A with the suffix LL.
TEST_F(FmFoldersTest, NumberTextFollowsTheSettings) {
    struct Case {
        const char *what;
        int64_t leading_zeros;  // -100: not stored
        int64_t synth;          // -100: not stored
        int64_t start;
        const char *number;
    } cases[] = {
        {"defaults", -100, -100, 0, "00001"},
        {"leading_zeros 12 behaves as 8", 12, -100, 0, "00000001"},
        {"leading_zeros 0: plain", 0, -100, 0, "1"},
        {"negative leading_zeros: plain", -4, -100, 0, "1"},
        {"hex start", -100, 1, 663040, "0000000A1E00"},
        {"decimal start", -100, 2, 663040, "00000000663040"},
        {"hex start ignores leading_zeros", 3, 1, 0x123456789ALL, "00123456789A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prefs_clear_all();
        fm_node_free(fm_root());
        if (c.leading_zeros != -100) store("File Modules", "leading_zeros", c.leading_zeros);
        if (c.synth != -100) store("File Modules", "synth_name_number", c.synth);
        make_tree();
        SpanRecord span = {};
        span.start = c.start;
        EXPECT_STREQ(fm_file_number(fm_folder_images(), &span), c.number);
        fm_tree_free(tree);
        tree = nullptr;
    }
}

// A file in GIF materialises its ancestors first, so Images gets id 100 and GIF refers to it as
// parent. MP3 exists in the tree but stays empty, so neither it nor Audio is reported.
TEST_F(FmFoldersTest, OnlyFoldersThatReceiveFilesReachTheCatalog) {
    make_tree();
    FmFolder *gif = fm_folder_child(fm_folder_images(), "GIF", 1);
    fm_folder_child(fm_folder_audio(), "MP3", 1);
    ASSERT_EQ(add_numbered(gif, "G"), 0);
    EXPECT_EQ(rec.folders, (std::vector<std::string>{"Images", "Images/GIF"}));
    EXPECT_EQ(fm_folder_audio()->materialised, 0u);
    EXPECT_EQ(fm_folder_archives()->materialised, 0u);
    EXPECT_EQ(fm_folder_images()->catalog_id, 100);
    EXPECT_EQ(gif->catalog_parent_id, 100);
}

// The reset keeps the folder objects, so jpeg stays usable, but forgets that they were reported.
// The recorder is not cleared, which is why both folders appear twice.
TEST_F(FmFoldersTest, ResetStartsNumberingAndCatalogAgain) {
    make_tree();
    FmFolder *jpeg = fm_folder_child(fm_folder_images(), "JPEG", 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(add_numbered(jpeg), 0);
    fm_tree_reset_numbering(tree);
    EXPECT_EQ(jpeg->next_number, 1u);
    EXPECT_EQ(fm_folder_images()->materialised, 0u);
    ASSERT_EQ(add_numbered(jpeg), 0);
    EXPECT_EQ(rec.files.back(), "Images/JPEG/J00001.jpg");
    EXPECT_EQ(rec.folders,
              (std::vector<std::string>{"Images", "Images/JPEG", "Images", "Images/JPEG"}));
}

TEST_F(FmFoldersTest, CallbackFailuresAreReported) {
    make_tree();
    FmFolder *png = fm_folder_child(fm_folder_images(), "PNG", 1);
    // Hits the callback for Images, the first folder reported, so PNG is never tried in that call.
    rec.fail_folders = 1;
    EXPECT_EQ(add_numbered(png, "P"), -3) << "the folder callback's failure";
    EXPECT_TRUE(rec.files.empty()) << "no file under a folder the catalog lacks";
    EXPECT_EQ(add_numbered(png, "P"), 0) << "the next file materialises the folders";
    EXPECT_EQ(rec.folders, (std::vector<std::string>{"Images", "Images/PNG"}));

    // The folders are already in the catalog by now, so the missing file callback alone causes the
    // -1.
    fm_tree_set_callbacks(tree, record_folder, nullptr);
    EXPECT_EQ(add_numbered(png, "P"), -1);
    EXPECT_EQ(fm_folder_add_entry(nullptr, "x", nullptr, 0644), -1);
}

// Controls are dropped, and each byte of a malformed sequence becomes one U+FFFD. Names that end
// up empty, "." or ".." fall back to the file number. Cutting at 255 bytes never splits a
// character: 127 two-byte characters give 254 bytes, and a four-byte one after 253 letters is left
// out whole.
TEST_F(FmFoldersTest, EveryEntryNameIsCleaned) {
    const std::string e_acute = "\xC3\xA9";
    std::string long_text;
    for (int i = 0; i < 150; ++i) long_text += e_acute;  // 300 bytes
    std::string four_byte_tail(253, 'a');
    four_byte_tail += "\xF0\x9F\x98\x80";  // would end at byte 257
    struct Case {
        const char *what;
        // Some literals below are split after a hex escape, because a following letter such as b
        // would be read as another hex digit.
        std::string name;
        // Zero selects the default replacement, an underscore.
        char slash;
        std::string expected;
    } cases[] = {
        {"parent reference", "../x", 0, ".._x"},
        {"slash", "a/b", 0, "a_b"},
        {"slash replacement set", "a/b", ':', "a:b"},
        {"empty", "", 0, "00001"},
        {"dot", ".", 0, "00001"},
        {"dot dot", "..", 0, "00001"},
        {"only slashes become a name", "/", 0, "_"},
        {"control characters",
         "a\x01"
         "b\x1b[0m\x7f"
         "c\n",
         0, "ab[0mc"},
        {"C1 control",
         "a\xC2\x85"
         "b",
         0, "ab"},
        {"nothing left but controls", "\x01\x02", 0, "00001"},
        {"invalid byte",
         "a\xFF"
         "b",
         0,
         "a\xEF\xBF\xBD"
         "b"},
        {"overlong encoding", "\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut sequence", "ab\xE2\x82", 0, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"300 bytes of two-byte characters", long_text, 0, long_text.substr(0, 254)},
        {"four-byte character at the limit", four_byte_tail, 0, std::string(253, 'a')},
    };
    make_tree();
    FmFolder *text = fm_folder_child(fm_folder_text(), "TXT", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_slash_replacement(c.slash);
        rec.files.clear();
        // Restarts the numbers so that the fallback name is 00001 in every case.
        fm_tree_reset_numbering(tree);
        SpanRecord span = {};
        ASSERT_EQ(fm_folder_add_entry(text, c.name.c_str(), &span, 0644), 0);
        ASSERT_EQ(rec.files.size(), 1u);
        EXPECT_EQ(rec.files[0], "Text/TXT/" + c.expected);
        // 9 is the length of "Text/TXT/", leaving just the file name to measure.
        EXPECT_LE(rec.files[0].size() - 9, 255u);
    }
}

// The length is passed explicitly, since a NUL inside the name would end a C string early. In the
// second call a 4-byte buffer leaves room for three characters and the terminator.
TEST_F(FmFoldersTest, CleaningDropsInnerNul) {
    char out[64];
    EXPECT_EQ(fm_clean_name("a\0b", 3, out, sizeof out, 255), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(fm_clean_name("abcdef", 6, out, 4, 255), 3u) << "bounded by the buffer";
    EXPECT_STREQ(out, "abc");
}

TEST_F(FmFoldersTest, FolderNamesAreCleanedAndFoundAgain) {
    make_tree();
    FmFolder *images = fm_folder_images();
    const std::string long_name(40, 'x');
    FmFolder *cut = fm_folder_child(images, long_name.c_str(), 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut->name), std::string(31, 'x'));
    // Lookup has to shorten the name in the same way as creation, or the 40-character name would
    // miss its 31-character folder.
    EXPECT_EQ(fm_folder_child(images, long_name.c_str(), 0), cut);
    FmFolder *slashed = fm_folder_child(images, "a/b", 1);
    ASSERT_NE(slashed, nullptr);
    EXPECT_STREQ(slashed->name, "a_b");
    // Unlike file names, folder names with nothing usable left are refused, not replaced by a
    // number.
    for (const char *bad : {"", ".", "..", "\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fm_folder_child(images, bad, 1), nullptr);
    }

    FmFolderPath path = {};
    path.count = 3;
    std::strcpy(path.names[0], "Images");
    std::strcpy(path.names[1], "Camera");
    std::strcpy(path.names[2], "Raw");
    EXPECT_EQ(fm_tree_folder(tree, &path, 0), nullptr) << "missing without create";
    FmFolder *raw = fm_tree_folder(tree, &path, 1);
    ASSERT_NE(raw, nullptr);
    // The path reuses the existing Images category and creates just Camera and Raw below it.
    EXPECT_EQ(raw->parent->parent, images);
    EXPECT_EQ(images->first_child, raw->parent) << "newest child first";
    EXPECT_EQ(fm_tree_folder(tree, &path, 0), raw);
    // One component too many is refused even with create set.
    path.count = kFmFolderPathMax + 1;
    EXPECT_EQ(fm_tree_folder(tree, &path, 1), nullptr);
}

// Both arrays follow the category index order and must hold FM_CAT_COUNT items, since the loop
// indexes them by it.
TEST_F(FmFoldersTest, NineCategoriesInOrder) {
    make_tree();
    const char *names[] = {"Archives",  "Images", "Audio",       "Movies", "Text",
                           "Documents", "Mail",   "Programming", "Misc"};
    FmFolder *(*accessors[])() = {fm_folder_archives, fm_folder_images,      fm_folder_audio,
                                  fm_folder_movies,   fm_folder_text,        fm_folder_documents,
                                  fm_folder_mail,     fm_folder_programming, fm_folder_misc};
    for (int i = 0; i < FM_CAT_COUNT; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_NE(accessors[i](), nullptr);
        EXPECT_STREQ(accessors[i]()->name, names[i]);
        EXPECT_EQ(accessors[i](), fm_folder_category(i));
        EXPECT_EQ(accessors[i]()->parent, fm_root_folder());
    }
    // Inserted newest first: the last category heads the root's children.
    EXPECT_EQ(fm_root_folder()->first_child, fm_folder_misc());
    // The root is a member of the tree, so pointers to it are valid only until the tree is freed.
    EXPECT_EQ(fm_root_folder(), &tree->root);
    EXPECT_EQ(fm_folder_category(FM_CAT_COUNT), nullptr);
}

// Null gives an empty name, and a 200-character name is cut to 127.
TEST_F(FmFoldersTest, ReconstructedFilesName) {
    const std::string long_name(200, 'r');
    struct Case {
        const char *set;
        std::string expected;
    } cases[] = {
        {"Rebuilt", "Rebuilt"},
        {nullptr, ""},
        {long_name.c_str(), std::string(127, 'r')},
    };
    for (const Case &c : cases) {
        cbr_set_name(c.set);
        EXPECT_EQ(std::string(cbr_get_name()), c.expected);
    }
    // The name is not part of the fixture's cleanup, so the last case's value would otherwise stay
    // set for later tests.
    cbr_set_name("Reconstructed Files");
}
