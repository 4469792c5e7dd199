// Requests over real scans whose file systems are a catalog type: finding
// the file systems a keyref list names, ordering keyrefs, selection by
// keyrefs, recovery refusals, file-data reads from an image-file medium and
// preview names.
#include "engine/control/fsreq/fs_requests.h"

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"
#include "tests/support/catalog_scan.h"
#include "tests/support/control_workspace.h"
#include "tests/support/error_codes.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/synthetic_catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// The medium's size in 512-byte blocks: 64 * 512 = 32,768 bytes, so the last block is 63.
constexpr int64_t kImageBlocks = 64;

// Counts calls that reach the module. The operations are plain function pointers, so the counts
// live in a global that TearDown resets.
struct Calls {
    int recover = 0;
    int select_siblings = 0;
    int siblings_count = 0;
} g_calls;

int count_recover_scan(FileSystem *, const char *) {
    // The comma expression counts the call and then answers 0, so every recovery that gets this
    // far succeeds without writing a file.
    return ++g_calls.recover, 0;
}
int count_recover_list(FileSystem *, const int64_t *, int32_t, const char *) {
    return ++g_calls.recover, 0;
}
int count_recover_preview(FileSystem *, int64_t, const char *) {
    return ++g_calls.recover, 0;
}
// Compares rather than subtracts, since a 64-bit difference may not fit the int result. The last
// argument is ignored.
int compare_by_keynum(FileSystem *, int64_t a, int64_t b, int32_t) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// A catalog file-system type whose recovery only counts and whose nodes
// are ordered by keynum.
int catalog_init(FilModule *m, FileSystem *fs) {
    fs->ops.recover_scan = count_recover_scan;
    fs->ops.recover_list = count_recover_list;
    fs->ops.recover_for_preview = count_recover_preview;
    fs->ops.compare_nodes = compare_by_keynum;
    return catalog_module_init(m, fs);
}

// Creation and the current file system stay with the fakes, but init goes through catalog_init, so
// each file system has real catalog operations together with the counting recovery ones.
void install_catalog_hooks() {
    FsModuleHooks h{};
    h.create_fs = fake_create;
    h.init_fs = catalog_init;
    h.current_fs = fake_current;
    h.set_current_fs = fake_set_current;
    fs_set_module_hooks(&h);
}

class FsRequests : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_catalog_hooks();
        fs_register_type(as_module(&hfs_), 3);
        image_ = dir_.path() / "disk.img";
        std::string bytes(size_t(kImageBlocks * 512), '\0');
        // Adding the block number makes blocks differ: 512 * 7 is a multiple of 256, so block n
        // starts with byte n. Data read from a wrong block therefore fails the comparison.
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7 + i / 512);
        std::ofstream(image_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        image_bytes_ = bytes;
        media_ = media_new(image_.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(media_, nullptr);
        ASSERT_TRUE(media_is_attached(media_));
        // Errors recorded during set-up are dropped, so a later check for a code sees what the
        // test itself caused.
        clear_engine_errors();
    }
    void TearDown() override {
        // The base teardown comes first because the scans were created over media_ and use the
        // hooks; the medium is released once nothing of theirs should need it.
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        media_free(&media_);
        g_calls = Calls{};
    }
    // A completed, ready scan with one catalog file system: root(2) holds
    // a.txt (10 bytes at block 4), end.bin (2,048 bytes from block 62, past
    // the image's end) and notes (no dot, 3 bytes).
    // Files named by names get ids 100, 101, ...
    FileSystem *scan_with_catalog(ScanContext **out_scan = nullptr,
                                  const std::vector<std::string> &names = {}) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, media_, root_);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        FileSystem *fs = fs_create_by_type(c, 3);
        EXPECT_NE(fs, nullptr);
        if (!fs) return nullptr;
        {
            // The builder has a scope of its own, so it is gone before the finished catalog is
            // opened for cached reads.
            SyntheticCatalog cat(fs);
            EXPECT_EQ(cat.begin(), 0);
            EXPECT_EQ(cat.folder(2, 1, "root"), 0);
            SynthFile a;
            a.id = 20, a.pid = 2, a.name = "a.txt", a.data_size = 10, a.start = 4;
            EXPECT_EQ(cat.file(a), 0);
            SynthFile end;
            // 2,048 bytes are four blocks, but from block 62 the image has two left. The catalog
            // accepts such an entry; the shortfall shows up when its data is read.
            end.id = 21, end.pid = 2, end.name = "end.bin", end.data_size = 2048,
            end.start = kImageBlocks - 2;
            EXPECT_EQ(cat.file(end), 0);
            SynthFile notes;
            notes.id = 22, notes.pid = 2, notes.name = "notes", notes.data_size = 3,
            notes.start = 8;
            EXPECT_EQ(cat.file(notes), 0);
            for (size_t i = 0; i < names.size(); i++) {
                SynthFile f;
                f.id = int64_t(100 + i), f.pid = 2, f.name = names[i].c_str(), f.data_size = 1,
                f.start = 9;
                EXPECT_EQ(cat.file(f), 0);
            }
            EXPECT_EQ(cat.end(), 0);
            // Sorting by parent and name also renumbers the entries. Parent indices are added
            // after it, so they refer to the final numbers, and tests look keynums up by id
            // instead of assuming the order of insertion.
            EXPECT_GT(cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 0);
            EXPECT_EQ(cat_add_parent_indices(fs), 0);
        }
        EXPECT_EQ(cat_open(fs, CAT_READ_CACHED), 0);
        // No scanning is done here. State and readiness are set by hand because recovery asks for
        // both.
        c->state = SCX_COMPLETED;
        c->readiness = SCX_READY;
        if (out_scan) *out_scan = c;
        return fs;
    }
    // Turns a catalog id into its keynum after the sort. It searches folder 2, where all the test
    // files lie, and answers -1 if the id is not there.
    int64_t kn(FileSystem *fs, int64_t id) {
        CatKey *k = cat_find_entry(fs, 2, id, 0);
        return k ? cat_keynum(fs, k) : -1;
    }
    std::string image_slice(int64_t at, int64_t n) {
        return image_bytes_.substr(size_t(at), size_t(n));
    }
    static std::string bytes_of(const MemBuf *mb) {
        return std::string(mb->data, size_t(mb->count));
    }
    // Builds a list of 64-bit keyrefs, which the caller frees. The element size is set before the
    // first append, so that one element means eight bytes.
    static MemBuf *keyref_list(std::initializer_list<int64_t> krs) {
        MemBuf *mb = membuf_new();
        mb->element_size = 8;
        for (int64_t kr : krs) membuf_append(mb, &kr, 1);
        return mb;
    }
    // The list's elements are file-system pointers and count is a number of elements, not bytes,
    // so it serves directly as the end of the range.
    static std::vector<FileSystem *> fs_list(const MemBuf *mb) {
        FileSystem *const *p = reinterpret_cast<FileSystem *const *>(mb->data);
        return std::vector<FileSystem *>(p, p + mb->count);
    }

    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
    std::filesystem::path image_;
    std::string image_bytes_;
    Media *media_ = nullptr;
};

TEST_F(FsRequests, KeyrefListsNameFileSystemsOnceAndAllScansAsEveryOne) {
    ScanContext *one = nullptr, *two = nullptr;
    FileSystem *a = scan_with_catalog(&one);
    FileSystem *b = scan_with_catalog(&two);
    FileSystem *c = fs_create_by_type(two, 3);
    ASSERT_TRUE(a && b && c);
    // Expected lists keep the order in which file systems are first named: b, b, a gives {b, a}.
    // The all-scans keyref yields every file system, newest first, and the a named before it
    // appears once, in that order. Adding 9 << 40 to a keyref makes it name no file system, and
    // such keyrefs are passed over without an error.
    struct Row {
        const char *what;
        std::vector<int64_t> keyrefs;
        std::vector<FileSystem *> want;
    } rows[] = {
        {"a node and its file system once",
         {fs_keyref(b, 5), fs_keyref(b, 1), fs_keyref(a, 2)},
         {b, a}},
        {"a scan names its file systems", {scx_keyref(two)}, {b, c}},
        {"-2 after other keyrefs is every file system",
         {fs_keyref(a, 1), kKeyrefAllScans},
         {c, b, a}},
        {"keyrefs that name nothing", {kKeyrefInvalid, fs_keyref(a, 1) + (int64_t(9) << 40)}, {}},
    };
    for (const Row &r : rows) {
        MemBuf *in = membuf_new();
        in->element_size = 8;
        for (int64_t kr : r.keyrefs) membuf_append(in, &kr, 1);
        MemBuf *out = fs_list_for_keyrefs(in);
        EXPECT_EQ(fs_list(out), r.want) << r.what;
        membuf_free(out);
        membuf_free(in);
    }
    MemBuf *roots = membuf_new();
    ASSERT_EQ(fs_root_keyref_list(roots), 0);
    ASSERT_EQ(roots->count, 3);
    // The roots come newest first as well, so a, created before the other two, is the last of the
    // three.
    EXPECT_EQ(reinterpret_cast<int64_t *>(roots->data)[2], fs_keyref(a, kKnCatalog));
    membuf_free(roots);
}

TEST_F(FsRequests, KeyrefOrder) {
    ScanContext *one = nullptr, *two = nullptr;
    FileSystem *a = scan_with_catalog(&one);
    FileSystem *b = scan_with_catalog(&two);
    FileSystem *a2 = fs_create_by_type(one, 3);
    ASSERT_TRUE(a && b && a2);
    // Without this operation two nodes of a2 cannot be ordered, so 9 and 1 compare as equal below.
    a2->ops.compare_nodes = nullptr;
    // Keyrefs are ordered by scan, then by file system within the scan, then by the module. That
    // is why node 7 of the older scan comes before node 1 of the newer one. Where a keyref names
    // no usable scan, or one side has no file system to compare, the answer is 0, so 0 does not
    // mean that two keyrefs are the same.
    struct Row {
        const char *what;
        int64_t x, y;
        int want;
    } rows[] = {
        {"older scan first", fs_keyref(a, 7), fs_keyref(b, 1), -1},
        {"newer scan after", fs_keyref(b, 1), fs_keyref(a, 7), 1},
        {"a scan keyref by serial", scx_keyref(one), scx_keyref(two), -1},
        {"all scans", fs_keyref(a, 1), kKeyrefAllScans, 0},
        {"slot 0", fs_keyref(a, 1), 5, 0},
        {"a slot not in use", fs_keyref(a, 1), int64_t(9) << 56 | 1, 0},
        {"fs index order", fs_keyref(a, 9), fs_keyref(a2, 1), -1},
        {"module order within a file system", fs_keyref(a, 3), fs_keyref(a, 9), -1},
        {"module order, equal", fs_keyref(a, 3), fs_keyref(a, 3), 0},
        {"no comparison in the module", fs_keyref(a2, 9), fs_keyref(a2, 1), 0},
        {"same scan, no file system", scx_keyref(one), fs_keyref(a, 1), 0},
    };
    for (const Row &r : rows) EXPECT_EQ(scx_compare_keyrefs(r.x, r.y, 0), r.want) << r.what;
}

TEST_F(FsRequests, SelectionByKeyrefs) {
    FileSystem *fs = scan_with_catalog();
    ASSERT_NE(fs, nullptr);
    const int64_t a = kn(fs, 20), notes = kn(fs, 22);
    // Both keyrefs lie in one file system. As the module has no select_siblings yet, the call
    // selects the first and still answers 0.
    MemBuf *two = keyref_list({fs_keyref(fs, a), fs_keyref(fs, notes)});
    ASSERT_EQ(fs_select_keyrefs(fs, two, 1), 0);
    EXPECT_EQ(ck_select_state(cat_get_key_by_num(fs, a, 0)->flags), 1u);
    EXPECT_EQ(ck_select_state(cat_get_key_by_num(fs, notes, 0)->flags), 0u)
        << "only the first without siblings";
    EXPECT_EQ(fs->selected.files, 1);

    // A lambda without captures converts to the plain function pointer the slot needs. It records
    // the count and selects nothing.
    fs->ops.select_siblings = [](FileSystem *, MemBuf *, int32_t, int32_t count) {
        g_calls.select_siblings++;
        g_calls.siblings_count = count;
        return 0;
    };
    ASSERT_EQ(fs_select_keyrefs(fs, two, 1), 0);
    EXPECT_EQ(g_calls.select_siblings, 1);
    // With the operation present the module is called once with the whole list, not once for each
    // keyref.
    EXPECT_EQ(g_calls.siblings_count, 2);
    // An empty list is a request with nothing to do, not an error.
    MemBuf *empty = keyref_list({});
    EXPECT_EQ(fs_select_keyrefs(fs, empty, 1), 0);

    // Groups without siblings: the first keynum of each group in one list.
    fs->ops.select_siblings = nullptr;
    // A 0 separates groups, so this list holds two groups of one keyref each.
    MemBuf *groups = keyref_list({fs_keyref(fs, notes), 0, fs_keyref(fs, a)});
    ASSERT_EQ(fs_select_groups(fs, groups, 0, 0, 0, 0), 0);
    // The third argument was 0, which unselects. a.txt, selected earlier, was the first keynum of
    // the second group, so the count falls back to 0.
    EXPECT_EQ(fs->selected.files, 0);
    // Starting with the separator makes the first group empty, and the list is refused with -15.
    MemBuf *bad = keyref_list({0, fs_keyref(fs, a)});
    EXPECT_EQ(fs_select_groups(fs, bad, 1, 0, 0, 0), -15);

    // The command's request: a scan keyref, a node keyref, one naming none.
    EXPECT_EQ(fs_select_request(groups, 1), 0);
    EXPECT_EQ(ck_select_state(cat_get_key_by_num(fs, notes, 0)->flags), 1u);
    // This keyref's scan exists but its file system does not, so the request has nothing to act on
    // and answers -15 rather than 0.
    MemBuf *none = keyref_list({fs_keyref(fs, 1) + (int64_t(9) << 40)});
    EXPECT_EQ(fs_select_request(none, 1), -15);
    TreeInfo all{};
    EXPECT_EQ(fs_tree_info_selected_all(&all), 0);
    // One file of 3 bytes is notes. a.txt, which follows the separator in the same list, was not
    // selected by the request.
    EXPECT_EQ(all.files, 1);
    EXPECT_EQ(all.bytes, 3);
    for (MemBuf *mb : {two, empty, groups, bad, none}) membuf_free(mb);
}

TEST_F(FsRequests, RecoveryRefusesScansNotCompletedAndReady) {
    ScanContext *c = nullptr;
    FileSystem *fs = scan_with_catalog(&c);
    ASSERT_NE(fs, nullptr);
    const int64_t a = kn(fs, 20);
    const int64_t kr = fs_keyref(fs, a);
    // Seven ways into recovery, by file system, by scan and by keyref. The same closures run first
    // while the scan refuses and then while it allows, so one list proves both.
    const std::vector<std::pair<const char *, std::function<int()>>> entries = {
        {"fs_recover_scan", [&] { return fs_recover_scan(fs, "/nowhere"); }},
        {"fs_recover_list", [&] { return fs_recover_list(fs, &a, 1, "/nowhere"); }},
        {"fs_recover_for_preview", [&] { return fs_recover_for_preview(fs, a, "/nowhere"); }},
        {"scx_recover", [&] { return scx_recover(c, "/nowhere", nullptr); }},
        {"scx_recover_by_keyref",
         [&] { return scx_recover_by_keyref(scx_keyref(c), "/nowhere", nullptr); }},
        {"fs_recover_keyrefs", [&] { return fs_recover_keyrefs(&kr, 1, "/nowhere", nullptr); }},
        {"fs_recover_preview_by_keyref",
         [&] { return fs_recover_preview_by_keyref(kr, "/nowhere", 0); }},
    };
    // Each row breaks one of the two conditions and keeps the other, so a check that looked at
    // state alone or readiness alone would let a row through.
    const struct {
        int32_t state, readiness;
    } refused[] = {{SCX_SCANNING, SCX_READY},
                   {SCX_COMPLETED, SCX_NO_MEDIA},
                   {SCX_ABORTED, SCX_READY},
                   {SCX_SUSPENDED, SCX_READY}};
    for (const auto &s : refused) {
        c->state = s.state;
        c->readiness = s.readiness;
        for (const auto &[name, call] : entries)
            EXPECT_EQ(call(), -1) << name << " state " << s.state;
        TreeInfo t{};
        // Recovering everything passes over a scan that is not fit and answers 0, where the direct
        // calls above answer -1. The untouched counter shows that nothing reached the module
        // either way.
        EXPECT_EQ(fs_recover_all("/nowhere", &t), 0);
        EXPECT_EQ(g_calls.recover, 0);
    }
    c->state = SCX_COMPLETED;
    c->readiness = SCX_READY;
    for (const auto &[name, call] : entries) EXPECT_EQ(call(), 0) << name;
    // Each of the seven entries must reach the module exactly once; a route that called it twice
    // would make the total too high.
    EXPECT_EQ(g_calls.recover, int(entries.size()));
    // The scan is now fit for recovery, so this refusal comes from the keyref itself.
    EXPECT_EQ(fs_recover_keyrefs(&kKeyrefInvalid, 1, "/nowhere", nullptr), -1);
}

TEST_F(FsRequests, FileDataReadsOnlyWhatTheForkAndMediumHold) {
    FileSystem *fs = scan_with_catalog();
    ASSERT_NE(fs, nullptr);
    const int64_t a = kn(fs, 20), end = kn(fs, 21);
    EXPECT_EQ(fs_fork_size(fs, a, 0), 10);

    MemBuf *mb = fs_file_data(fs, a, 0, 10, 0);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->error, 0);
    // The file starts at block 4, which is byte 4 * 512 = 2048 of the image.
    EXPECT_EQ(bytes_of(mb), image_slice(4 * 512, 10));
    membuf_free(mb);

    // The request is far larger than the file. From offset 3 of 10 bytes 7 remain, and the buffer
    // must be sized by those and not by the 1 << 40 asked for.
    mb = fs_file_data(fs, a, 3, int64_t(1) << 40, 0);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->capacity, 7) << "no more than the fork's remaining bytes";
    EXPECT_EQ(bytes_of(mb), image_slice(4 * 512 + 3, 7));
    membuf_free(mb);

    // A read with nothing to return gives a null pointer, not an empty buffer, so callers have to
    // test for null before they look at the error field.
    EXPECT_EQ(fs_file_data(fs, a, 10, 5, 0), nullptr) << "at the fork's end";
    EXPECT_EQ(fs_file_data(fs, a, 0, 0, 0), nullptr);
    EXPECT_EQ(fs_file_data(fs, a, 0, 5, 1), nullptr) << "no resource extents";

    // The fork runs from byte 31,744 to 33,792, while the image ends at 32,768. The buffer is
    // still returned, with the 1,024 bytes that exist and the error set, so a partial result has
    // to be told apart by its error field.
    mb = fs_file_data(fs, end, 0, 2048, 0);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->error, -18);
    EXPECT_TRUE(engine_error_recorded(653));
    EXPECT_EQ(bytes_of(mb), image_slice((kImageBlocks - 2) * 512, 1024))
        << "the bytes before the medium's end";
    membuf_free(mb);

    // The catalog entry is still there after the detach, but without the medium no data can be
    // read, and the answer is null.
    media_detach(media_);
    EXPECT_EQ(fs_file_data(fs, a, 0, 10, 0), nullptr) << "a detached medium";
}

TEST_F(FsRequests, PreviewNames) {
    // The suffix runs from the last dot to the end of the name, dot included: "archive.tar.gz"
    // gives ".gz". A final dot is kept as it is, and a name whose one dot comes first is all
    // suffix.
    struct Row {
        const char *name, *suffix;
    } rows[] = {{"a.txt", ".txt"},
                {"archive.tar.gz", ".gz"},
                {"README", ""},
                {"dot.", "."},
                {".profile", ".profile"}};
    std::vector<std::string> names;
    for (const Row &r : rows) names.push_back(r.name);
    FileSystem *fs = scan_with_catalog(nullptr, names);
    ASSERT_NE(fs, nullptr);
    std::string last;
    for (size_t i = 0; i < names.size(); i++) {
        const int64_t k = kn(fs, int64_t(100 + i));
        char digits[32];
        // Twenty digits hold the largest unsigned 64-bit number, so zero padding gives each name
        // the same length before the suffix.
        snprintf(digits, sizeof digits, "%020llu", (unsigned long long)fs_keyref_untyped(fs, k));
        ASSERT_EQ(strlen(digits), 20u);
        char buf[256];
        ASSERT_EQ(fs_preview_name(fs, buf, sizeof buf, k), 0) << rows[i].name;
        EXPECT_EQ(std::string(buf), std::string(digits) + rows[i].suffix) << rows[i].name;
        last = buf;
    }
    char path[1024];
    // The path is asked for with the typed keyref, while the file name is built from the untyped
    // one. last holds the name from the final row, ".profile".
    ASSERT_EQ(
        fs_preview_path(fs_keyref(fs, kn(fs, int64_t(100 + names.size() - 1))), path, sizeof path),
        0);
    EXPECT_EQ(std::string(path), ws_path_ + "/Recovered Files/.Previews/" + last);
    // No catalog entry has keynum 9999, so there is no file name to take a suffix from and the
    // call fails.
    EXPECT_EQ(fs_preview_name(fs, path, sizeof path, 9999), -1);
    EXPECT_EQ(fs_preview_path(kKeyrefInvalid, path, sizeof path), -1);
    // A refused keyref leaves an empty string in the buffer, not part of a path.
    EXPECT_STREQ(path, "");
}

}  // namespace
