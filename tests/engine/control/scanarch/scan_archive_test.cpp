// The archive "context" and the key files: the items and their order as our
// writer makes them, the reading back into a fresh slot, and damaged
// archives, each of which must leave the scan unused (readiness 0 or 4, no
// file systems).
#include "engine/control/scanarch/scan_archive.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"
#include "tests/support/archive_rewrite.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/log_capture.h"
#include "tests/support/pattern_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// Saves scans as "context" archives with key files beside them, then checks the written items, the
// reloaded fields and the refusal of damaged copies. make_scan fills a scan with recognisable
// values and ends it, which runs the installed writer; a test then lists the archive, or frees the
// slot and loads it again from its folder. For damage and older forms, reload_edited passes the
// archive through a list of edits between those two steps. The writer, the module hooks and the
// slot table are process-wide, so the fixture sets them up and takes them down around each test.
class ScanArchiveTest : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        // Only the FAT fake writes an item of its own, so each archive covers a module with extra
        // data and one without.
        fat_.archive_items = true;
        fs_register_type(as_module(&fat_), 4);
        fs_register_type(as_module(&ntfs_), 5);
        image_ = (images_.path() / "disk.img").string();
        ASSERT_TRUE(make_pattern_image(image_, 1 << 20, 4096));
        media_ = media_new(image_.c_str(), "Disk A", MEDIA_ATTACH_FILE, 0);
        ASSERT_NE(media_, nullptr);
        // scx_end_scan calls this writer, so whatever make_scan returns is already on disk.
        scx_set_context_writer(scx_write_context);
    }
    void TearDown() override {
        scx_set_context_writer(nullptr);
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        // Freed last, because contexts and their file systems, reloaded ones included, point to
        // this medium.
        media_free(&media_);
    }

    // A completed quick scan with a FAT-like (own item) and an NTFS-like
    // file system, every archived field set to something recognisable.
    ScanContext *make_scan(int n_fs = 2) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, media_, root_);
        EXPECT_NE(c, nullptr);
        c->start_pos = 512;
        c->stop_pos = 1 << 20;
        c->byte_pos = 4096;
        c->data_pos = 2048;
        c->postprocess_step = 1;
        c->status0 = -7;
        snprintf(c->suspend.checkpoint, sizeof c->suspend.checkpoint, "scx post");
        // One type per possible file system, so n_fs may be 0, 1 or 2; a larger value would read
        // past the array.
        const int types[2] = {4, 5};
        for (int i = 0; i < n_fs; ++i) {
            FileSystem *fs = fs_create_by_type(c, types[i]);
            EXPECT_NE(fs, nullptr);
            // Counts that depend on i differ between the two file systems (7 and 8), so a reload
            // that mixes them up is noticed.
            fs->n_keys_total = 7 + i;
            fs->n_files_total = 5;
            fs->user_abl = UserAbl{4096, 0, 1 << 20};
            fs->trx = 'x';
            snprintf(fs->target_dir, sizeof fs->target_dir, "target %d", i);
            fs->path_length = 4;
            snprintf(fs->path, sizeof fs->path, "path");
            snprintf(fs->orphans_name, sizeof fs->orphans_name, "Orphans");
            // The folder bit plus selection state 1; the selection test later stores state 2 in
            // the key file to tell the two sources apart.
            fs->fskey.flags = CK_FOLDER | (1u << CK_SELECT_SHIFT);
            fs->selected = TreeInfo{3, 2, 1000};
            fs->max_valence_sanity = 77;
            fs->prev_cat_loc = 12345;
            // The cast holds because the fake modules create these objects as FakeFs. Both get a
            // value, 42 and 43, but only the FAT one is archived.
            reinterpret_cast<FakeFs *>(fs)->extra = 42 + i;
        }
        // This comes last because it writes the archive. A field changed after make_scan returns
        // reaches the disk only through another scx_write_context or, for keys and selection,
        // scx_save_keys.
        scx_end_scan(c, 0);
        return c;
    }
    // Slot numbers are padded to two digits, so slot 1 gives "Scan.01/context" inside the
    // workspace.
    std::string context_path(int slot) const {
        char b[32];
        snprintf(b, sizeof b, "Scan.%02d/context", slot);
        return in_ws(b);
    }
    // Frees the slot and loads it again from its folder.
    ScanContext *reload(int slot) {
        // scx_free drops the context but leaves the folder of an ordinary scan, which
        // scx_load_slot then reads. Pointers to the old context and its file systems are dead
        // afterwards, so callers go on with the returned one.
        ScanContext *c = scx_get_slot(slot);
        scx_free(&c);
        return scx_load_slot(root_, slot);
    }
    // The slot's "context" replaced by an edited copy, then reloaded.
    ScanContext *reload_edited(int slot, const std::vector<ArchiveEdit> &edits) {
        std::string path = context_path(slot), copy = path + ".orig";
        // The archive is moved aside first because the rewrite reads one file and writes another.
        // The edited copy takes the original name, and the moved one is removed before the load.
        stdfs::rename(path, copy);
        EXPECT_TRUE(rewrite_archive(copy, path, edits));
        stdfs::remove(copy);
        return reload(slot);
    }

    FakeModule fat_{"FAT", "MSDOS Filesystem"};
    FakeModule ntfs_{"NTFS", "NTFS Filesystem"};
    // A directory apart from the workspace; the link test also keeps its target here.
    TempDir images_{"skimg"};
    std::string image_;
    Media *media_ = nullptr;
};

// One archived item as the writer should make it. The type letters are 'l' for 32-bit and 'q' for
// 64-bit numbers, 'c' for a character and 'b' for a block of bytes.
struct Expected {
    const char *block;
    const char *name;
    char type;
    int32_t size;  // byte blocks; 0 for numbers
};

// Block "scx" and block "fs", item by item.
const Expected kScx[] = {
    {"scx", "compat_version", 'l', 0},
    {"scx", "bits", 'l', 0},
    {"scx", "major_vers", 'l', 0},
    {"scx", "minor_vers", 'l', 0},
    {"scx", "build", 'l', 0},
    {"scx", "start_time", 'b', 16},
    {"scx", "stop_time", 'b', 16},
    {"scx", "scan_type", 'l', 0},
    {"scx", "scan_state", 'l', 0},
    {"scx", "start_pos", 'q', 0},
    {"scx", "stop_pos", 'q', 0},
    {"scx", "byte_pos", 'q', 0},
    {"scx", "data_pos", 'q', 0},
    {"scx", "suspend_context", 'b', 100},
    {"scx", "postprocess_step", 'l', 0},
    {"scx", "status0", 'l', 0},
    {"scx", "in_postprocess", 'l', 0},
    {"scx", "key", 'b', 144},
    {"scx", "n_fs_list", 'l', 0},
};

// The order matters as much as the content, since expect_items compares by position: a new field
// belongs at the place where the writer emits it. "_archive_end" closes the list, and only a
// module's own items may follow.
const Expected kFs[] = {
    {"fs", "fs_type", 'l', 0},
    {"fs", "index", 'l', 0},
    {"fs", "per_type_instance", 'l', 0},
    {"fs", "subtype", 'l', 0},
    {"fs", "n_orphans", 'q', 0},
    {"fs", "id_root", 'q', 0},
    {"fs", "id_catalog", 'q', 0},
    {"fs", "id_orphans", 'q', 0},
    {"fs", "id_cbr", 'q', 0},
    {"fs", "kn_catalog", 'q', 0},
    {"fs", "kn_orphans", 'q', 0},
    {"fs", "kn_cbr", 'q', 0},
    {"fs", "n_keys_total", 'q', 0},
    {"fs", "n_files_total", 'q', 0},
    {"fs", "n_dirs_total", 'q', 0},
    {"fs", "sort", 'l', 0},
    {"fs", "n_key_index", 'l', 0},
    {"fs", "n_ext_index", 'l', 0},
    {"fs", "n_cal", 'l', 0},
    {"fs", "user_abl", 'b', 24},
    {"fs", "current_abl_set", 'l', 0},
    {"fs", "ab_size", 'l', 0},
    {"fs", "catpos", 'q', 0},
    {"fs", "fskey", 'b', 144},
    {"fs", "fsextra", 'b', 224},
    {"fs", "verbose", 'l', 0},
    {"fs", "debug", 'l', 0},
    {"fs", "clone_strategy", 'l', 0},
    {"fs", "clone_segments", 'l', 0},
    {"fs", "max_dir_entries", 'q', 0},
    {"fs", "trx", 'c', 0},
    {"fs", "trx_id", 'q', 0},
    {"fs", "trx_pid", 'q', 0},
    {"fs", "trx_date", 'l', 0},
    {"fs", "mode", 'l', 0},
    {"fs", "scan_file_version", 'l', 0},
    {"fs", "cat_mode", 'l', 0},
    {"fs", "selected", 'b', 24},
    {"fs", "recovered", 'b', 24},
    {"fs", "tree_info_fetched", 'l', 0},
    {"fs", "biggest_id", 'q', 0},
    {"fs", "mean_id_conflict_block", 'q', 0},
    {"fs", "n_id_conflicts", 'l', 0},
    {"fs", "recurse_depth", 'l', 0},
    {"fs", "recurse_limit", 'l', 0},
    {"fs", "max_valence_sanity", 'l', 0},
    {"fs", "n_read_errors", 'l', 0},
    {"fs", "n_write_errors", 'l', 0},
    {"fs", "n_slow_reads", 'l', 0},
    {"fs", "filter", 'l', 0},
    {"fs", "options", 'l', 0},
    {"fs", "tree_info", 'b', 24},
    {"fs", "tree_size", 'q', 0},
    {"fs", "total_size", 'q', 0},
    {"fs", "pid_keynums", 'l', 0},
    {"fs", "target_dir", 'b', 1024},
    {"fs", "path", 'b', 1032},
    {"fs", "orphans_name", 'b', 256},
    {"fs", "postprocess_step", 'l', 0},
    {"fs", "in_postprocess", 'l', 0},
    {"fs", "cat_grp", 'l', 0},
    {"fs", "cat_loc", 'q', 0},
    {"fs", "log_recovered", 'l', 0},
    {"fs", "prev_cat_loc", 'q', 0},
    {"fs", "_archive_end", 'l', 0},
};

// Compares position by position, so one missing item shows up as a count mismatch. The ASSERT
// leaves this helper before an index can run past the shorter list, but the calling test carries
// on.
void expect_items(const std::vector<const ArchivedItem *> &got, const std::vector<Expected> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i]->name, want[i].name);
        EXPECT_EQ(got[i]->type, want[i].type);
        if (want[i].size) {
            EXPECT_EQ(int32_t(got[i]->bytes.size()), want[i].size);
        }
    }
}

// Finds the match numbered nth, counting from 0, or returns null. The countdown sits last in the
// condition, so it runs only when block and name fit: with nth 1, "fs_type" in "scx" skips the 4
// and returns the item holding 5.
const ArchivedItem *find_item(const ArchiveListing &l, const std::string &block,
                              const std::string &name, int nth = 0) {
    for (auto &it : l.items)
        if (it.block == block && it.name == name && nth-- == 0) return &it;
    return nullptr;
}

TEST_F(ScanArchiveTest, ContextHoldsTheScanAndEachFileSystemItemByItem) {
    ScanContext *c = make_scan();
    ASSERT_EQ(c->slot, 1);
    ArchiveListing l;
    ASSERT_TRUE(list_archive(context_path(1), &l));

    // Blocks in the order they were started: the medium inside "scx", then
    // per file system its allocation-block table and four file states.
    const std::vector<std::string> blocks = {"scx",       "media", "fs", "abl_sources", "abl_table",
                                             "fp",        "fp",    "fp", "fp",          "fs",
                                             "abl_table", "fp",    "fp", "fp",          "fp"};
    EXPECT_EQ(l.blocks, blocks);

    std::vector<const ArchivedItem *> scx, fs1, fs2, between;
    for (auto &it : l.items) {
        if (it.block == "scx") scx.push_back(&it);
        // Both file systems use the block name "fs", so the name cannot separate them. Items go to
        // fs1 until its last one is "fake_extra", which ends the FAT part; from then on they go to
        // fs2.
        if (it.block == "fs")
            (fs2.empty() && (fs1.empty() || fs1.back()->name != "fake_extra") ? fs1 : fs2)
                .push_back(&it);
    }
    // After "n_fs_list" come "fs_type" and "fs_index" of each file system.
    std::vector<Expected> want_scx(std::begin(kScx), std::end(kScx));
    // With two file systems this adds four items, a type and an index for each, in alternation.
    for (int i = 0; i < 2; ++i) {
        want_scx.push_back({"scx", "fs_type", 'l', 0});
        want_scx.push_back({"scx", "fs_index", 'l', 0});
    }
    expect_items(scx, want_scx);
    // The module's own item follows the "fp" blocks (only FAT has one).
    std::vector<Expected> want_fs(std::begin(kFs), std::end(kFs));
    std::vector<Expected> want_fs1 = want_fs;
    // The extra item is still in block "fs", though other blocks were written between it and
    // "_archive_end".
    want_fs1.push_back({"fs", "fake_extra", 'q', 0});
    expect_items(fs1, want_fs1);
    expect_items(fs2, want_fs);

    EXPECT_EQ(scx[0]->number, kScanCompatVersion);
    EXPECT_EQ(scx[1]->number, 64);
    EXPECT_EQ(find_item(l, "scx", "n_fs_list")->number, 2);
    EXPECT_EQ(find_item(l, "scx", "fs_type", 0)->number, 4);
    EXPECT_EQ(find_item(l, "scx", "fs_type", 1)->number, 5);
    EXPECT_EQ(find_item(l, "scx", "fs_index", 1)->number, 2);
    // The marker is above 0x7fffffff, so as a 32-bit number it reads back negative; the cast gives
    // the expected value the same sign.
    EXPECT_EQ(find_item(l, "fs", "_archive_end")->number, int32_t(0xaeb0a0b0));
    // user_abl: the 16-byte field, then 8 zero bytes.
    const ArchivedItem *abl = find_item(l, "fs", "user_abl");
    int32_t bs;
    int64_t off;
    // The block size fills bytes 0 to 3 and the offset bytes 8 to 15. memcpy is used because a
    // byte vector cannot simply be read as wider integers.
    memcpy(&bs, abl->bytes.data(), 4);
    memcpy(&off, abl->bytes.data() + 8, 8);
    EXPECT_EQ(bs, 4096);
    EXPECT_EQ(off, 1 << 20);
    EXPECT_EQ(std::vector<uint8_t>(abl->bytes.begin() + 16, abl->bytes.end()),
              std::vector<uint8_t>(8, 0));
    // The timeval: seconds, microseconds, 4 zero bytes.
    const ArchivedItem *st = find_item(l, "scx", "start_time");
    int64_t sec;
    memcpy(&sec, st->bytes.data(), 8);
    EXPECT_EQ(sec, c->start_time.sec);
    // Seconds take bytes 0 to 7 and microseconds 8 to 11; the rest must be zero so that no stray
    // memory ends up in the archive.
    EXPECT_EQ(std::vector<uint8_t>(st->bytes.begin() + 12, st->bytes.end()),
              std::vector<uint8_t>(4, 0));
    const ArchivedItem *path = find_item(l, "fs", "path");
    int32_t plen;
    // The block starts with a 4-byte length and the text follows at byte 4, which leaves 1028 of
    // the 1032 bytes for it.
    memcpy(&plen, path->bytes.data(), 4);
    EXPECT_EQ(plen, 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(path->bytes.data() + 4), "path");

    // Key files beside it.
    EXPECT_EQ(stdfs::file_size(in_ws("Scan.01/key")), 144u);
    EXPECT_EQ(stdfs::file_size(in_ws("Scan.01/FAT.1/key")), 144u);
    // The folder number is the index within the scan, not the count per type: this is the first
    // NTFS file system but the second overall, hence "NTFS.2".
    EXPECT_EQ(stdfs::file_size(in_ws("Scan.01/NTFS.2/treeinfo")), 24u);
    // No temporary file is left behind.
    for (auto &e : stdfs::directory_iterator(in_ws("Scan.01")))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(ScanArchiveTest, ReloadGivesTheSameFields) {
    ScanContext *c = make_scan();
    // These are copies because reload frees the context that c points to.
    const ScxTime start = c->start_time, stop = c->stop_time;
    const CatKey key = c->key;
    ScanContext *r = reload(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, SCX_COMPLETED);
    EXPECT_EQ(r->scan_type, SCAN_QUICK);
    EXPECT_EQ(r->start_time.sec, start.sec);
    EXPECT_EQ(r->start_time.usec, start.usec);
    EXPECT_EQ(r->stop_time.sec, stop.sec);
    EXPECT_EQ(r->start_pos, 512);
    EXPECT_EQ(r->stop_pos, 1 << 20);
    EXPECT_EQ(r->byte_pos, 4096);
    EXPECT_EQ(r->data_pos, 2048);
    EXPECT_EQ(r->postprocess_step, 1);
    EXPECT_EQ(r->status0, -7);
    EXPECT_STREQ(r->suspend.checkpoint, "scx post");
    // Loading sets bit 0x80000 whatever was saved, so it is added to the expected flags; the same
    // holds for fskey below.
    EXPECT_EQ(r->key.flags, key.flags | 0x80000);
    EXPECT_EQ(r->key.modified_date, key.modified_date);
    EXPECT_EQ(r->need_init, 0);
    // The medium is matched again: the image is attached.
    EXPECT_EQ(r->readiness, SCX_READY);
    EXPECT_EQ(r->media, media_);
    ASSERT_NE(r->archived_media, nullptr);
    ASSERT_EQ(scx_fs_count(r), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        FileSystem *fs = scx_fs_at(r, i);
        EXPECT_EQ(fs->fs_type, i == 0 ? 4 : 5);
        EXPECT_EQ(fs->index, i + 1);
        EXPECT_EQ(fs->n_keys_total, 7 + i);
        EXPECT_EQ(fs->user_abl.block_size, 4096);
        EXPECT_EQ(fs->user_abl.offset, 1 << 20);
        EXPECT_EQ(fs->trx, 'x');
        EXPECT_EQ(std::string(fs->target_dir), "target " + std::to_string(i));
        EXPECT_STREQ(fs->path, "path");
        EXPECT_EQ(fs->path_length, 4);
        EXPECT_STREQ(fs->orphans_name, "Orphans");
        EXPECT_EQ(fs->max_valence_sanity, 77);
        EXPECT_EQ(fs->prev_cat_loc, 12345);
        EXPECT_EQ(fs->fskey.flags, CK_FOLDER | (1u << CK_SELECT_SHIFT) | 0x80000);
        EXPECT_EQ(fs->selected.files, 3);
        EXPECT_EQ(fs->selected.bytes, 1000);
        EXPECT_EQ(fs->media, media_);
    }
    // Only the FAT module archives its extra value, so there is nothing to compare for the second
    // file system.
    EXPECT_EQ(reinterpret_cast<FakeFs *>(scx_fs_at(r, 0))->extra, 42);
}

// Shows which source wins when the two disagree: the archive still holds state 1 and the counts 3,
// 2 and 1000, while the key files carry the newer values.
TEST_F(ScanArchiveTest, SelectionStateComesFromTheKeyFiles) {
    make_scan();
    ScanContext *c = scx_get_slot(1);
    // Released with a new selection: only the key files are rewritten.
    scx_fs_at(c, 0)->fskey.flags = CK_FOLDER | (2u << CK_SELECT_SHIFT);
    // Two negative counts beside a valid byte total show that each field is corrected on its own:
    // files and folders become 0 and the 50 bytes stay.
    scx_fs_at(c, 0)->selected = TreeInfo{-4, -1, 50};
    ASSERT_EQ(scx_save_keys(c), 0);
    ScanContext *r = reload(1);
    ASSERT_EQ(scx_fs_count(r), 2);
    EXPECT_EQ(ck_select_state(scx_fs_at(r, 0)->fskey.flags), 2u);
    // Negative counts from a key file are taken as 0.
    EXPECT_EQ(scx_fs_at(r, 0)->selected.files, 0);
    EXPECT_EQ(scx_fs_at(r, 0)->selected.folders, 0);
    EXPECT_EQ(scx_fs_at(r, 0)->selected.bytes, 50);
}

// An empty list of file systems is a valid archive, so the scan must come back ready and not be
// taken for a damaged one.
TEST_F(ScanArchiveTest, ScanWithoutFileSystemsStillWritesItsKey) {
    make_scan(0);
    ArchiveListing l;
    ASSERT_TRUE(list_archive(context_path(1), &l));
    EXPECT_EQ(find_item(l, "scx", "n_fs_list")->number, 0);
    EXPECT_EQ(stdfs::file_size(in_ws("Scan.01/key")), 144u);
    ScanContext *r = reload(1);
    EXPECT_EQ(r->readiness, SCX_READY);
    EXPECT_EQ(scx_fs_count(r), 0);
}

TEST_F(ScanArchiveTest, KeyWithoutFolderBitIsRepairedAndLogged) {
    ScanContext *c = make_scan(0);
    c->key.flags &= ~CK_FOLDER;
    // make_scan has already written the intact key, so the changed one needs a second write to
    // reach the disk.
    ASSERT_EQ(scx_write_context(c), 0);
    // The capture has to exist before the reload, which is when the message is logged.
    LogCapture log;
    ScanContext *r = reload(1);
    EXPECT_EQ(r->readiness, SCX_READY);
    EXPECT_EQ(r->key.flags & 0x80011, 0x80011u);
    EXPECT_TRUE(log.has("Bad archived key for scan " + std::string(r->name) +
                        ". Substituted something reasonable."));
}

// Accepted variants of older or other writers.
TEST_F(ScanArchiveTest, OlderFormsOfItemsLoad) {
    // An accepted variation: the edits that turn a current archive into it, and a check on the
    // reloaded scan.
    struct Case {
        const char *what;
        std::vector<ArchiveEdit> edits;
        std::function<void(ScanContext *)> check;
    };
    ArchiveEdit time8;
    time8.name = "start_time";
    time8.op = ArchiveEdit::Patch;
    // Packs the 16-byte time into two 32-bit numbers, seconds then microseconds. Both are read out
    // first because assign overwrites the buffer.
    time8.patch = [](std::vector<uint8_t> &v) {
        int64_t s;
        int32_t us;
        memcpy(&s, v.data(), 8);
        memcpy(&us, v.data() + 8, 4);
        int32_t s32 = int32_t(s);
        v.assign(8, 0);
        memcpy(v.data(), &s32, 4);
        memcpy(v.data() + 4, &us, 4);
    };
    ArchiveEdit abl16;
    abl16.name = "user_abl";
    abl16.op = ArchiveEdit::Patch;
    // Cuts the 24 bytes down to the 16 that carry data; the tail holds only zeros, so no value is
    // lost.
    abl16.patch = [](std::vector<uint8_t> &v) { v.resize(16); };
    // An edit given only a name removes that item.
    ArchiveEdit no_valence{"max_valence_sanity"};
    // make_scan stores 12345 here, so the -1 seen after loading is the default for a missing item
    // and not a saved value.
    ArchiveEdit no_prev{"prev_cat_loc"};
    const Case cases[] = {
        {"8-byte start_time",
         {time8},
         [](ScanContext *r) { EXPECT_EQ(r->start_time.sec, r->stop_time.sec); }},
        {"16-byte user_abl",
         {abl16},
         [](ScanContext *r) { EXPECT_EQ(scx_fs_at(r, 0)->user_abl.block_size, 4096); }},
        {"no max_valence_sanity",
         {no_valence},
         [](ScanContext *r) { EXPECT_EQ(scx_fs_count(r), 2); }},
        {"no prev_cat_loc",
         {no_prev},
         [](ScanContext *r) { EXPECT_EQ(scx_fs_at(r, 0)->prev_cat_loc, -1); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScanContext *c = make_scan();
        // Start and stop in the same second: the 8-byte form must keep it.
        c->stop_time = c->start_time;
        ASSERT_EQ(scx_write_context(c), 0);
        ScanContext *r = reload_edited(1, k.edits);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->readiness, SCX_READY);
        ASSERT_EQ(scx_fs_count(r), 2);
        k.check(r);
        // Deleting the scan gives back slot 1 together with its folder; the next round relies on
        // getting that slot again.
        scx_delete(&r);
    }
}

// For 32-bit items. nth counts from 0 among items of the same name: set_int("fs_index", 1, 1)
// gives the second file system index 1, which the first already holds.
ArchiveEdit set_int(const char *name, int64_t v, int nth = 0) {
    ArchiveEdit e{name, nth, ArchiveEdit::Int, v};
    return e;
}
// The counterpart for 64-bit items such as "n_keys_total".
ArchiveEdit set_long(const char *name, int64_t v, int nth = 0) {
    ArchiveEdit e{name, nth, ArchiveEdit::Long, v};
    return e;
}
// Hands the item's bytes to fn, which may change their number as well as their content; the cases
// use this for wrong lengths and for text without an end.
ArchiveEdit patch(const char *name, std::function<void(std::vector<uint8_t> &)> fn, int nth = 0) {
    ArchiveEdit e{name, nth, ArchiveEdit::Patch};
    e.patch = std::move(fn);
    return e;
}
// Leaves the operation at its default, which is removal.
ArchiveEdit drop(const char *name, int nth = 0) {
    return ArchiveEdit{name, nth};
}

// Every check a saved scan must pass; none of these may be used.
TEST_F(ScanArchiveTest, DamagedArchivesAreRefused) {
    // Builds a patch that overwrites a whole block with one byte. Used on a text field, it leaves
    // no terminating zero anywhere, so a reader that trusted the text would run past the block.
    auto fill = [](uint8_t c) {
        return [c](std::vector<uint8_t> &v) { std::fill(v.begin(), v.end(), c); };
    };
    // Puts another item in front of "compat_version". The version is still present and correct,
    // but it is no longer first, and that alone must make the archive incompatible.
    ArchiveEdit first_other{"compat_version", 0, ArchiveEdit::InsertBefore};
    first_other.insert_name = "bits0";
    struct Case {
        const char *what;
        std::vector<ArchiveEdit> edits;
        int32_t readiness;
        int result;  // 0: any negative
    };
    // Problems with the version item end as SCX_INCOMPATIBLE, the others as SCX_BAD. Edits name an
    // item without its block, so occurrence 1 of "fs_type" is the one inside the first "fs" block:
    // set to 5, it contradicts the 4 announced before it.
    const Case cases[] = {
        {"compat_version 3", {set_int("compat_version", 3)}, SCX_INCOMPATIBLE, -25},
        {"first item not compat_version", {first_other}, SCX_INCOMPATIBLE, -25},
        {"no compat_version", {drop("compat_version")}, SCX_INCOMPATIBLE, -25},
        {"20-byte user_abl",
         {patch("user_abl", [](std::vector<uint8_t> &v) { v.resize(20); })},
         SCX_BAD,
         0},
        {"12-byte start_time",
         {patch("start_time", [](std::vector<uint8_t> &v) { v.resize(12); })},
         SCX_BAD,
         0},
        {"99-byte suspend_context",
         {patch("suspend_context", [](std::vector<uint8_t> &v) { v.resize(99); })},
         SCX_BAD,
         0},
        {"suspend name unterminated",
         {patch("suspend_context",
                [](std::vector<uint8_t> &v) { std::fill(v.begin() + 4, v.begin() + 68, 'n'); })},
         SCX_BAD,
         0},
        {"143-byte key",
         {patch("key", [](std::vector<uint8_t> &v) { v.resize(143); })},
         SCX_BAD,
         0},
        {"n_fs_list 256", {set_int("n_fs_list", 256)}, SCX_BAD, 0},
        {"n_fs_list -1", {set_int("n_fs_list", -1)}, SCX_BAD, 0},
        {"n_fs_list above the blocks", {set_int("n_fs_list", 3)}, SCX_BAD, 0},
        {"fs_index 0", {set_int("fs_index", 0)}, SCX_BAD, 0},
        {"fs_index 256", {set_int("fs_index", 256)}, SCX_BAD, 0},
        {"fs_index taken twice", {set_int("fs_index", 1, 1)}, SCX_BAD, 0},
        {"fs_type unregistered", {set_int("fs_type", 9)}, SCX_BAD, 0},
        {"block fs_type differs", {set_int("fs_type", 5, 1)}, SCX_BAD, 0},
        {"no _archive_end", {drop("_archive_end")}, SCX_BAD, 0},
        {"wrong _archive_end", {set_int("_archive_end", 1)}, SCX_BAD, 0},
        {"no n_keys_total", {drop("n_keys_total")}, SCX_BAD, 0},
        {"mis-typed n_files_total", {patch("n_files_total", fill(1))}, SCX_BAD, 0},
        {"target_dir unterminated", {patch("target_dir", fill('t'))}, SCX_BAD, 0},
        {"path unterminated", {patch("path", fill('p'))}, SCX_BAD, 0},
        {"orphans_name unterminated", {patch("orphans_name", fill('o'))}, SCX_BAD, 0},
        {"fskey short",
         {patch("fskey", [](std::vector<uint8_t> &v) { v.resize(100); })},
         SCX_BAD,
         0},
        {"keys beyond the keys file",
         {set_int("cat_mode", 3), set_long("n_keys_total", 1000)},
         SCX_BAD,
         0},
        {"negative key count", {set_int("cat_mode", 3), set_long("n_keys_total", -5)}, SCX_BAD, 0},
        {"catalog file outside the folder",
         {patch(
             "name",
             [](std::vector<uint8_t> &v) {
                 std::string s = "../../../escape";
                 // The terminating zero is copied too, so the name is well formed and can be
                 // refused only for where it leads.
                 v.assign(s.c_str(), s.c_str() + s.size() + 1);
             },
             1)},
         SCX_BAD,
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScanContext *c = make_scan();
        // One catalog file open, so that a block "fp" names a file.
        File *f = tf_open(scx_fs_at(c, 0)->folder, "extra", "w", FILE_TYPE_STDIO);
        ASSERT_NE(f, nullptr);
        scx_fs_at(c, 0)->extra_file = f;
        // make_scan wrote the archive before the catalog file was open, so it is written again to
        // record the file's name.
        ASSERT_EQ(scx_write_context(c), 0);
        // Closed before the reload, which frees the file system that holds it.
        file_free(&scx_fs_at(c, 0)->extra_file);
        ScanContext *r = reload_edited(1, k.edits);
        // A refused archive still yields a context; only its readiness tells that the scan cannot
        // be used.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->readiness, k.readiness);
        // A fault found late, such as in the second file system, must also undo those already
        // loaded, so nothing half-read remains.
        EXPECT_EQ(scx_fs_count(r), 0);
        EXPECT_EQ(r->cbr, nullptr);
        EXPECT_FALSE(stdfs::exists(in_ws("escape")));
        EXPECT_FALSE(stdfs::exists(images_.path().parent_path() / "escape"));
        scx_delete(&r);
    }
}

// Loads into a context already in use instead of a fresh slot. The version must be checked before
// anything is replaced, so after the refusal the context still has its two file systems and its
// medium.
TEST_F(ScanArchiveTest, IncompatibleArchiveKeepsWhatTheContextHad) {
    make_scan();
    std::string path = context_path(1), copy = path + ".orig";
    stdfs::rename(path, copy);
    ASSERT_TRUE(rewrite_archive(copy, path, {set_int("compat_version", 3)}));
    Archive *a = archive_new(path.c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    ScanContext *c = scx_get_slot(1);
    LogCapture log;
    // The edited archive says 3 where the engine expects 4, and the log line must give both
    // numbers.
    EXPECT_EQ(scx_load_archive(c, a), -25);
    archive_free(&a);
    EXPECT_EQ(c->readiness, SCX_INCOMPATIBLE);
    EXPECT_EQ(scx_fs_count(c), 2);
    EXPECT_EQ(c->media, media_);
    EXPECT_TRUE(log.has(
        "Scan archive version doesn't match. Current scan compat version = 4, archive = 3"));
}

// A mismatched index length drops the table quietly: the scan loads.
TEST_F(ScanArchiveTest, IndexOfTheWrongLengthIsDropped) {
    ScanContext *c = make_scan();
    FileSystem *fs = scx_fs_at(c, 0);
    fs->n_key_index = 2;
    fs->key_index = static_cast<FsIndexElement *>(calloc(2, sizeof(FsIndexElement)));
    // Marks the second of the two elements, so finding the 9 again shows that the table came back
    // beyond its first entry.
    fs->key_index[1].bytes[0] = 9;
    ASSERT_EQ(scx_write_context(c), 0);
    ScanContext *r = reload(1);
    ASSERT_EQ(scx_fs_count(r), 2);
    ASSERT_EQ(scx_fs_at(r, 0)->n_key_index, 2u);
    ASSERT_NE(scx_fs_at(r, 0)->key_index, nullptr);
    EXPECT_EQ(scx_fs_at(r, 0)->key_index[1].bytes[0], 9);

    ASSERT_EQ(scx_write_context(r), 0);
    // The count now says 3 while the block still holds two elements.
    r = reload_edited(1, {set_int("n_key_index", 3)});
    EXPECT_EQ(r->readiness, SCX_READY);
    ASSERT_EQ(scx_fs_count(r), 2);
    // Count and pointer are dropped together; a count left at 3 with no table behind it would lead
    // later code to read through null.
    EXPECT_EQ(scx_fs_at(r, 0)->n_key_index, 0u);
    EXPECT_EQ(scx_fs_at(r, 0)->key_index, nullptr);
}

TEST_F(ScanArchiveTest, MissingKeyFileFailsTheLoad) {
    make_scan();
    // Only the second file system loses its key file, yet the first is not kept either: the scan
    // loads completely or not at all.
    stdfs::remove(in_ws("Scan.01/NTFS.2/key"));
    ScanContext *r = reload(1);
    EXPECT_EQ(r->readiness, SCX_BAD);
    EXPECT_EQ(scx_fs_count(r), 0);
}

TEST_F(ScanArchiveTest, KeyFileThatIsALinkIsNotFollowed) {
    make_scan(0);
    std::string outside = (images_.path() / "key").string();
    // The target is an exact copy of the valid key, so the refusal must come from the link and not
    // from the content.
    stdfs::copy_file(in_ws("Scan.01/key"), outside);
    stdfs::remove(in_ws("Scan.01/key"));
    stdfs::create_symlink(outside, in_ws("Scan.01/key"));
    ScanContext *r = reload(1);
    EXPECT_EQ(r->readiness, SCX_BAD);
    // Saving the keys replaces the link, never writes through it.
    r->readiness = SCX_READY;
    ASSERT_EQ(scx_save_keys(r), 0);
    EXPECT_FALSE(stdfs::is_symlink(in_ws("Scan.01/key")));
    EXPECT_EQ(stdfs::file_size(outside), 144u);
}

TEST_F(ScanArchiveTest, FailedWriteKeepsThePreviousArchive) {
    ScanContext *c = make_scan();
    const auto before = stdfs::file_size(context_path(1));
    // A file system whose module fails its own items.
    FileSystem *bad = scx_fs_at(c, 1);
    // The failure is placed in the second file system, after the first has been handled, so the
    // write breaks off when it is well under way.
    bad->ops.archive_save = [](FileSystem *, Archive *) { return -3; };
    // The module's own code comes back unchanged, so the caller can see the cause.
    EXPECT_EQ(scx_write_context(c), -3);
    EXPECT_EQ(stdfs::file_size(context_path(1)), before);
    for (auto &e : stdfs::directory_iterator(in_ws("Scan.01")))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

}  // namespace
