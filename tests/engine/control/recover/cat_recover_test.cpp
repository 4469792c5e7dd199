// Recovery of catalog nodes through a fake file-system type whose fork copy
// reads the runs of an image file: bytes, names, companions, links, the
// space check, selection afterwards, abort, and a hostile medium.
#include "engine/control/recover/cat_recover.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/filmodule/fil_module.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"
#include "tests/engine/control/catalog/tree_catalog.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/recording_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;
using sktest::SyntheticCatalog;

// The fake operations are plain function pointers and can't carry a context, so they get their
// input through these globals. Recover::SetUp sets each one afresh, or a value from one test would
// act in the next.
std::string g_image;       // the medium
int64_t g_bad_block = -1;  // a block that cannot be read
// Counts fork copies, not files: each call of fake_extract adds one.
int g_copies = 0;
int g_abort_after = -1;  // sets the abort flag after this many copies

// The fake type's fork copy: the run of fork 0 (or, for fork 1, the blocks
// after the data) from the image, at offset 0 of out.
int fake_extract(FileSystem *, File *out, CatKey *key, CatExtra *extra, int32_t fork, const char *,
                 int32_t *problems) {
    // The count is raised before it is compared, so -1 never matches. The flag is set at the start
    // of the chosen copy, yet that copy still runs to its end; the recovery has to notice the flag
    // afterwards.
    if (++g_copies == g_abort_after) bestatus_set_abort_flag();
    const int64_t data = int64_t(extra->file.data_size);
    const int64_t size = fork == 0 ? data : extra->file.rsrc_size;
    // The blocks of the fork in order: one run, or the descriptors.
    std::vector<int64_t> blocks;
    if (extra->extent_form & CE_EXTENT_RUN) {
        // Fork 1 begins at the first whole block after the data. With 5000 data bytes from block 3
        // the data takes (5000 + 511) / 512 = 10 blocks, so the fork would start at block 13. With
        // no data it starts at the run's own first block.
        const int64_t first = extra->file.run.start + (fork == 0 ? 0 : (data + 511) / 512);
        for (int64_t b = 0; b < (size + 511) / 512; b++) blocks.push_back(first + b);
    } else {
        // The pieces are taken in descriptor order, which is the order of the file's content and
        // need not be the order on the medium. The limit of 16 bounds the walk whatever count the
        // record gives.
        for (int i = 0; i < extra->file.data_extents && i < 16; i++)
            for (uint32_t b = 0; b < extra->file.desc[i].block_count; b++)
                blocks.push_back(int64_t(extra->file.desc[i].start_block) + b);
    }
    std::ifstream in(g_image, std::ios::binary);
    std::vector<char> block(512);
    int answer = 0;
    // The counter done is also the offset in the output. It moves on past a block that can't be
    // read, so the blocks after it keep their right places. The loop also ends when the blocks run
    // out before the size is reached.
    for (int64_t done = 0, i = 0; done < size && size_t(i) < blocks.size(); done += 512, i++) {
        const int64_t b = blocks[size_t(i)];
        // The last block is cut to what is left: 1300 bytes are copied as 512, 512 and 276.
        const int32_t n = int32_t(std::min<int64_t>(512, size - done));
        // Nothing is written for a bad block. The copy goes on with the next one, and the failure
        // is kept for the end in the answer and in *problems.
        if (b == g_bad_block) {
            *problems = 1;
            answer = -5;
            continue;
        }
        in.seekg(b * 512);
        in.read(block.data(), n);
        // A short write ends the copy at once, unlike a bad block, because later blocks would not
        // fit either.
        if (file_pwrite(out, block.data(), n, done) != n) return -28;
    }
    (void)key;
    return answer;
}

// Fork 0 as one run in 512-byte blocks (what link targets are read through).
MemBuf *run_extents(FileSystem *fs, int64_t keynum, int32_t fork) {
    // The result is null for a missing node, for another fork, and for a file described by pieces.
    const CatKey *k = cat_get_key_by_num(fs, keynum, 0);
    const CatExtra *e = k ? cat_get_extra(fs, k, 0) : nullptr;
    if (!e || fork != 0 || !(e->extent_form & CE_EXTENT_RUN)) return nullptr;
    MemBuf *mb = membuf_new();
    mb->element_size = 16;
    // One element is a start and a length in bytes, two int64_t and so 16 bytes. A run of one
    // block at block 1 gives {512, 512}. The length covers whole blocks, so it can be more than
    // the fork's size.
    const int64_t pair[2] = {e->file.run.start * 512, e->file.run.length * 512};
    membuf_append(mb, pair, 1);
    return mb;
}

// The free space the recovery is told about, in bytes. It starts huge, so the space check refuses
// only where a test lowers it.
int64_t g_free = 1LL << 40;
int64_t fake_free(const char *) {
    return g_free;
}

// A file that can't be opened reads as an empty string, so a comparison with bytes that are not
// empty also proves that the file exists.
std::string slurp(const fsys::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture for a recovery from start to end: a synthetic catalog, an image file as its medium, a
// control that records what the user would be told, and a destination inside the temporary folder.
// Tests call make_image and then build_tree, in that order.
class Recover : public sktest::TreeCatalog {
  protected:
    void SetUp() override {
        // The base comes first because the paths below are made from its temporary folder.
        TreeCatalog::SetUp();
        fe_set_control(&control_, &control_, pthread_self());
        // Only the path is formed. Tests that need the folder beforehand create it themselves, and
        // others check that it was not created.
        dest_ = dir_.path() / "dest";
        g_image = (dir_.path() / "image").string();
        g_bad_block = -1;
        g_copies = 0;
        g_abort_after = -1;
        g_free = 1LL << 40;
        cat_recover_set_free_bytes(fake_free);
        cat_recover_set_settings(CatRecoverSettings{});
        // The abort flag is global, and one left set would stop the next recovery.
        bestatus()->abort_flag = 0;
    }
    void TearDown() override {
        // The medium is taken off the file system before it is freed, so the base's teardown never
        // sees a pointer to freed memory.
        fs()->media = nullptr;
        media_free(&media_);
        // The fake free-space function and the control are taken out again, since both were
        // installed globally and control_ dies with the fixture.
        cat_recover_set_free_bytes(nullptr);
        fe_set_control(nullptr, nullptr, pthread_self());
        TreeCatalog::TearDown();
    }
    // Image bytes: block b holds bytes of value (b * 7 + i) & 0xff.
    void make_image(int64_t blocks) {
        // The factor 7 gives neighbouring blocks different content: block 3 starts with 21 and
        // block 4 with 28. A copy from the wrong block therefore fails the comparison.
        std::ofstream out(g_image, std::ios::binary);
        for (int64_t b = 0; b < blocks; b++)
            for (int i = 0; i < 512; i++) out.put(char((b * 7 + i) & 0xff));
    }
    // The expected bytes come from the image itself, and the size may span blocks: block 3 with
    // 5000 bytes reaches into block 12.
    std::string image_bytes(int64_t block, int64_t size) {
        return slurp(g_image).substr(size_t(block * 512), size_t(size));
    }
    // A node with its own extra record (modes, link targets, forks).
    static int node(SyntheticCatalog &c, int64_t id, int64_t pid, const char *name, uint64_t size,
                    uint32_t rsize, int64_t start, uint16_t mode, uint32_t flags = 0) {
        CatKey key{};
        CatExtra extra{};
        key.id = id;
        key.pid = pid;
        key.kind = 1;
        key.flags = flags;
        // Zero is not the mark for a missing link between keys, so all three are set to kCatKnNone
        // by hand.
        key.parent_keynum = key.child_keynum = key.link_keynum = kCatKnNone;
        extra.bsd.file_mode = mode;
        extra.file.data_size = size;
        extra.file.rsrc_size = rsize;
        // A negative start leaves the record without a run, for entries that have no content at
        // all.
        if (start >= 0) {
            extra.extent_form = CE_EXTENT_RUN;
            extra.file.run.start = start;
            // The one run holds both forks, each rounded up to whole blocks: 5000 data bytes and
            // 100 resource bytes give 10 + 1 = 11.
            extra.file.run.length = int64_t((size + 511) / 512 + (rsize + 511) / 512);
        }
        return cat_write_node(c.fs(), name, &key, &extra);
    }
    // A file in several pieces: {start block, count} each.
    static int pieces(SyntheticCatalog &c, int64_t id, int64_t pid, const char *name, uint64_t size,
                      std::vector<CatDescriptor> desc) {
        CatKey key{};
        CatExtra extra{};
        key.id = id;
        key.pid = pid;
        key.kind = 1;
        key.parent_keynum = key.child_keynum = key.link_keynum = kCatKnNone;
        extra.bsd.file_mode = 0644;
        extra.file.data_size = size;
        extra.file.data_extents = uint8_t(desc.size());
        // No run flag is set here, so fake_extract goes by these descriptors. The caller must not
        // pass more pieces than the record has room for.
        for (size_t i = 0; i < desc.size(); i++) extra.file.desc[i] = desc[i];
        return cat_write_node(c.fs(), name, &key, &extra);
    }
    void build_tree(const std::function<void(SyntheticCatalog &)> &nodes) {
        // The catalog is built first, as the operations below are put on the file system that
        // comes out of it.
        build(nodes);
        fs()->ops.extract_fork = fake_extract;
        fs()->ops.node_info = cat_node_info;
        fs()->ops.file_extents = run_extents;
        // The medium is attached only if the image already exists, so make_image has to run before
        // this. A tree without content can do without one.
        if (fsys::exists(g_image)) {
            media_ = media_new(g_image.c_str(), "Disk image", MEDIA_ATTACH_FILE, 0);
            ASSERT_NE(media_, nullptr);
            fs()->media = media_;
        }
        fs()->ops.update_root_selection = [](FileSystem *) { return 0; };
    }
    // The keynum of node 2 under parent 1, the folder "T" that these trees start from. It is
    // looked up anew because it exists only after the tree is built.
    int64_t top() { return kn(1, 2); }
    // True if the user was shown any alert since the control was last cleared; the selector only
    // has to begin with "alert".
    bool alerted() {
        for (const auto &c : control_.calls())
            if (c.selector.rfind("alert", 0) == 0) return true;
        return false;
    }

    sktest::RecordingControl control_{"control"};
    Media *media_ = nullptr;
    fsys::path dest_;
};

TEST_F(Recover, FilesMatchTheMediumAndNamesStayUnique) {
    // The image has to reach past block 60, the highest one the pieces use.
    make_image(64);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        ASSERT_EQ(node(c, 20, 2, "big.bin", 5000, 0, 3, 0644), 0);  // ten blocks
        ASSERT_EQ(node(c, 21, 2, "a.txt", 700, 0, 20, 0644), 0);
        ASSERT_EQ(node(c, 22, 2, ".hidden", 10, 0, 30, 0644), 0);
        // This file has a resource fork and no data, so its fork starts at block 40 itself and its
        // content ends up in the companion "._r".
        ASSERT_EQ(node(c, 23, 2, "r", 0, 100, 40, 0644), 0);
        // The middle piece lies before the first on the medium, so a copy in disk order would give
        // wrong content.
        ASSERT_EQ(pieces(c, 24, 2, "pieces", 1300, {{50, 1}, {45, 1}, {60, 1}}), 0);
    });
    // The user's own a.txt stands there first. It must survive, and the recovered file has to take
    // the next free name.
    fsys::create_directories(dest_ / "T");
    { std::ofstream(dest_ / "T" / "a.txt") << "mine"; }
    ASSERT_EQ(cat_recover_list(fs(), std::vector<int64_t>{top()}.data(), 1, dest_.c_str()), 0);
    EXPECT_EQ(slurp(dest_ / "T" / "big.bin"), image_bytes(3, 5000));
    EXPECT_EQ(slurp(dest_ / "T" / "a.txt"), "mine");
    EXPECT_EQ(slurp(dest_ / "T" / "a-01.txt"), image_bytes(20, 700));
    // With the default settings the leading dot is dropped, which makes the file visible.
    EXPECT_EQ(slurp(dest_ / "T" / "hidden"), image_bytes(30, 10));
    // No Finder information: the dates (all unknown) at 50, the fork at 66.
    const std::string meta = slurp(dest_ / "T" / "._r");
    // The size adds up as 26 bytes of header, two entries of 12, 16 bytes of dates and the 100
    // bytes of the fork: 166.
    ASSERT_EQ(meta.size(), 166u);
    EXPECT_EQ(meta.substr(0, 8), std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
    EXPECT_EQ(meta.substr(8, 16), "Mac OS X        ");
    // The entry count 2, then the entries as id, offset and length, all big-endian. Id 8, the
    // dates, lies at 0x32 = 50 with 16 bytes. Id 2, the resource fork, lies at 0x42 = 66 with 0x64
    // = 100 bytes.
    EXPECT_EQ(meta.substr(24, 26),
              std::string("\x00\x02\x00\x00\x00\x08\x00\x00\x00\x32\x00\x00\x00\x10"
                          "\x00\x00\x00\x02\x00\x00\x00\x42\x00\x00\x00\x64",
                          26));
    // Four dates of 0x80000000 each, the AppleDouble value for an unknown date.
    EXPECT_EQ(meta.substr(50, 16), std::string("\x80\0\0\0\x80\0\0\0\x80\0\0\0\x80\0\0\0", 16));
    EXPECT_EQ(meta.substr(66), image_bytes(40, 100));
    // The file itself is still made, empty, beside its companion.
    EXPECT_EQ(fsys::file_size(dest_ / "T" / "r"), 0u);
    EXPECT_EQ(slurp(dest_ / "T" / "pieces"),
              image_bytes(50, 512) + image_bytes(45, 512) + image_bytes(60, 276));
    // Each file written is reported once, at the path it has (the user's
    // own a.txt and the companion "._r" are not).
    std::set<std::string> reported;
    for (const auto &c : control_.calls())
        if (c.selector == "recovered_file:") {
            EXPECT_NE(c.number, 0);
            // The insert fails for a path already in the set, so a file reported twice is caught
            // here and not hidden by the set.
            EXPECT_TRUE(reported.insert(c.texts[0]).second) << c.texts[0];
        }
    const std::string t = (dest_ / "T").string() + "/";
    EXPECT_EQ(reported, (std::set<std::string>{t + "big.bin", t + "a-01.txt", t + "hidden", t + "r",
                                               t + "pieces"}));

    // Again: the next free names.
    ASSERT_EQ(cat_recover_list(fs(), std::vector<int64_t>{top()}.data(), 1, dest_.c_str()), 0);
    // a.txt and a-01.txt are both taken by now, while big.bin is taken only once. The number goes
    // before the extension.
    EXPECT_EQ(slurp(dest_ / "T" / "a-02.txt"), image_bytes(20, 700));
    EXPECT_EQ(slurp(dest_ / "T" / "big-01.bin"), image_bytes(3, 5000));
}

// What the user set for the file system's module is what the recovery
// does; the defaults set through cat_recover_set_settings say otherwise.
TEST_F(Recover, TheModulesSettingsDecide) {
    // The settings hook is a lambda without captures, so the object it points to must be static.
    // It is reset on the next line because it outlives the test.
    static FsModuleSettings stored;
    stored = FsModuleSettings{};
    stored.make_items_visible = 0;
    stored.sim_rsrc_fork = 0;
    stored.perm_promote = 0;
    stored.omit_empty_files = 1;
    stored.chown = 1;
    // The hooks are copied by value, so the old set can be put back after the installed one is
    // replaced. Only the settings entry differs in the changed copy.
    const FsModuleHooks saved = *fs_module_hooks();
    FsModuleHooks hooks = saved;
    hooks.settings = [](FilModule *) -> const FsModuleSettings * { return &stored; };
    fs_set_module_hooks(&hooks);
    FilModule module{};
    make_image(64);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        ASSERT_EQ(node(c, 20, 2, ".hidden", 10, 0, 30, 0644), 0);
        ASSERT_EQ(node(c, 21, 2, "private", 10, 0, 31, 0600), 0);
        ASSERT_EQ(node(c, 22, 2, "r", 0, 100, 40, 0644), 0);
        // No content, no run and the CK_EMPTY flag: the one entry that omit_empty_files is meant
        // to leave out.
        ASSERT_EQ(node(c, 23, 2, "empty", 0, 0, -1, 0644, CK_EMPTY), 0);
    });
    // The settings are found through the file system's module, so without this link the defaults
    // would apply and the test would prove nothing.
    fs()->module = &module;
    fsys::create_directories(dest_);
    // The result is kept and checked only after the module and the hooks are put back. A failing
    // ASSERT returns at once and would leave the file system pointing at a local object.
    const int r = cat_recover_list(fs(), std::vector<int64_t>{top()}.data(), 1, dest_.c_str());
    fs()->module = nullptr;
    fs_set_module_hooks(&saved);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(slurp(dest_ / "T" / ".hidden"), image_bytes(30, 10));
    EXPECT_FALSE(fsys::exists(dest_ / "T" / "hidden"));
    // With perm_promote off the mode stays exactly as the catalog has it.
    EXPECT_EQ(fsys::status(dest_ / "T" / "private").permissions(), fsys::perms(0600));
    // "r" has no data either, but it has a resource fork and no CK_EMPTY flag, so it is recovered.
    // Its companion is missing because sim_rsrc_fork is off.
    EXPECT_TRUE(fsys::exists(dest_ / "T" / "r"));
    EXPECT_FALSE(fsys::exists(dest_ / "T" / "._r"));
    EXPECT_FALSE(fsys::exists(dest_ / "T" / "empty"));
}

TEST_F(Recover, FilesAndFoldersGetTheirCatalogTimes) {
    // The catalog keeps Unix seconds; 0 is an unknown date, which leaves the
    // time the entry was made. A reconstructed file has only its content's date.
    constexpr uint32_t k2009 = 1234567890, k2012 = 1330000000, k1999 = 930000000;
    // The text names the case in a failure and is also the name of the file in the tree.
    struct Case {
        const char *what;
        uint8_t kind;
        uint32_t modified, access;
    };
    const Case cases[] = {
        {"catalog file", 1, k2009, k2012},
        {"catalog file of 1999", 1, k1999, k2009},
        {"no access date", 1, k2012, 0},
        {"reconstructed file", 2, k2009, 0},
        {"reconstructed file without a date", 2, 0, 0},
    };
    make_image(8);
    build_tree([&](SyntheticCatalog &c) {
        // The folder is written by hand here because it needs dates of its own.
        CatKey folder{};
        CatExtra fe{};
        folder.id = 2;
        folder.pid = 1;
        folder.flags = CK_FOLDER;
        folder.parent_keynum = folder.child_keynum = folder.link_keynum = kCatKnNone;
        folder.modified_date = k1999;
        fe.access_date = k2012;
        fe.bsd.file_mode = 0755;
        ASSERT_EQ(cat_write_node(c.fs(), "T", &folder, &fe), 0);
        int64_t id = 20;
        for (const Case &t : cases) {
            CatKey key{};
            CatExtra extra{};
            key.id = id++;
            key.pid = 2;
            key.kind = t.kind;
            key.parent_keynum = key.child_keynum = key.link_keynum = kCatKnNone;
            key.modified_date = t.modified;
            extra.created_date = t.modified;
            extra.access_date = t.access;
            extra.bsd.file_mode = 0644;
            extra.file.data_size = 100;
            extra.extent_form = CE_EXTENT_RUN;
            // All the files share block 1, since only their times are compared.
            extra.file.run = {1, 1};
            ASSERT_EQ(cat_write_node(c.fs(), t.what, &key, &extra), 0);
        }
    });
    // Taken before the recovery starts. An entry whose date is unknown must have a time no older
    // than this, which tells it from one stamped with 1970.
    const time_t before = time(nullptr);
    const int64_t k = top();
    ASSERT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        struct stat st;
        ASSERT_EQ(stat((dest_ / "T" / t.what).c_str(), &st), 0);
        // Modification and access time are judged apart: a file can have the one from the catalog
        // and the other from the moment it was made.
        if (t.modified)
            EXPECT_EQ(st.st_mtime, time_t(t.modified));
        else
            EXPECT_GE(st.st_mtime, before);
        if (t.access)
            EXPECT_EQ(st.st_atime, time_t(t.access));
        else
            EXPECT_GE(st.st_atime, before);
    }
    // Making entries in a folder changes its modification time. The old date can only be there if
    // it is set after the folder's content has been written.
    struct stat st;
    ASSERT_EQ(stat((dest_ / "T").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, time_t(k1999));
    EXPECT_EQ(st.st_atime, time_t(k2012));
}

TEST_F(Recover, ShortSpaceIsRefusedBeforeAnythingIsWritten) {
    make_image(32);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        ASSERT_EQ(node(c, 20, 2, "f", 10000, 0, 0, 0644), 0);
    });
    const int64_t k = top();
    // The need is 10000 bytes of file plus a margin of 100 KB, 102400 bytes, together 112400. This
    // is one byte less, and the exact amount below must pass.
    g_free = 112399;
    EXPECT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), -11);
    EXPECT_TRUE(alerted());
    // The refusal names the margin: the files alone would fit.
    bool named = false;
    for (const auto &c : control_.calls())
        for (const std::string &t : c.texts)
            named = named || t.find(" plus a margin of 100.0KB") != std::string::npos;
    EXPECT_TRUE(named);
    // The refusal comes before even the destination folder is made.
    EXPECT_FALSE(fsys::exists(dest_));
    // The calls of the refused run are dropped, so the check below sees only the second run.
    control_.clear();
    g_free = 112400;
    EXPECT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    EXPECT_FALSE(alerted());
    EXPECT_EQ(fsys::file_size(dest_ / "T" / "f"), 10000u);
}

TEST_F(Recover, LinksAndDamagedForks) {
    make_image(32);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        // A link by its mode, with a stored target of 1024 bytes of image pattern. No link may
        // come out of it.
        ASSERT_EQ(node(c, 20, 2, "long", 1024, 0, 0, 0120777), 0);
        ASSERT_EQ(node(c, 21, 2, "bad", 2048, 0, 4, 0644), 0);
    });
    // "bad" takes blocks 4 to 7, so its second block is the one that fails.
    g_bad_block = 5;
    const int64_t k = top();
    // One damaged file makes the whole call answer -5, although what could be read is still
    // written.
    EXPECT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), -5);
    // symlink_status looks at the entry itself, so a link that leads nowhere would count as
    // existing too.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(dest_ / "T" / "long")));
    // The readable blocks are kept, the unreadable one is not passed off
    // as data, and the file is marked and reported by name.
    const std::string got = slurp(dest_ / "T" / "bad");
    ASSERT_EQ(got.size(), 2048u);
    EXPECT_EQ(got.substr(0, 512), image_bytes(4, 512));
    // The skipped block reads as zeros because the blocks after it were written at their own
    // offsets.
    EXPECT_EQ(got.substr(512, 512), std::string(512, '\0'));
    EXPECT_EQ(got.substr(1024), image_bytes(6, 1024));
    const std::string meta = slurp(dest_ / "T" / "._bad");
    // Header 26, two entries of 12, dates 16 and Finder information 32, together 98 bytes. There
    // is no resource fork in it.
    ASSERT_EQ(meta.size(), 26u + 2 * 12 + 16 + 32);
    // The Finder information starts at 66, and its flags are the two bytes at 8 and 9, big-endian.
    // Bits 1 to 3 of the low byte hold the colour label, so label 6 reads as 6 << 1 = 0x0C.
    EXPECT_EQ(uint8_t(meta[66 + 9]) & 0x0E, 6 << 1);
    bool named = false;
    for (const auto &c : control_.calls())
        for (const auto &t : c.texts)
            named |= t.find("T/bad") != std::string::npos && t.find("damaged") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(Recover, FullDestinationIsAFailure) {
    make_image(400);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        // The file needs 153600 bytes, more than the small file system holds. The fake free space
        // is still huge, so the space check passes and it is the write itself that fails.
        ASSERT_EQ(node(c, 20, 2, "big", 300 * 512, 0, 0, 0644), 0);
    });
    const int64_t k = top();
    const std::string mnt = (dir_.path() / "small").string();
    // The callback answers a number and uses no EXPECT: 0 is success, and 1 to 4 tell which check
    // failed.
    const int r = sktest::in_small_tmpfs(mnt, 64, [&](const std::string &d) {
        const std::string to = d + "/dest";
        const int a = cat_recover_list(fs(), &k, 1, to.c_str());
        if (a >= 0) return 1;
        // Whatever stayed is named as damaged to the user.
        bool named = false;
        for (const auto &c : control_.calls())
            for (const auto &t : c.texts)
                named |=
                    t.find("T/big") != std::string::npos && t.find("damaged") != std::string::npos;
        // A partly written file may stay, but only if the user was told that it is damaged.
        if (!named && fsys::exists(to + "/T/big")) return 2;
        // Not reported as written, and named with the system's words.
        for (const auto &c : control_.calls())
            if (c.selector == "recovered_file:") return 3;
        // The text has to carry the full path and the system's own message for the failed write,
        // not just a general failure.
        const std::string why = "Can't write \"" + to + "/T/big\": No space left on device\n";
        return engine_error_texts().find(why) != std::string::npos ? 0 : 4;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "needs root and mount namespaces";
    EXPECT_EQ(r, 0);
}

TEST_F(Recover, LinksAreMadeAsStored) {
    make_image(4);
    const std::string target = "../elsewhere/x";
    {
        // Opened for reading and writing together, so the image is changed in place and not
        // emptied. Offset 512 is the start of block 1.
        std::fstream img(g_image, std::ios::in | std::ios::out | std::ios::binary);
        img.seekp(512);
        img.write(target.data(), std::streamsize(target.size()));
    }
    build_tree([&](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        // The node's size is the length of the text, 14 bytes, though its run is a whole block.
        // The link must end after those 14 bytes and not take in the pattern that follows.
        ASSERT_EQ(node(c, 20, 2, "ln", target.size(), 0, 1, 0120777), 0);
    });
    // A file of the user's already holds the name "ln", so the link has to become "ln-01".
    fsys::create_directories(dest_ / "T");
    { std::ofstream(dest_ / "T" / "ln") << "mine"; }
    const int64_t k = top();
    ASSERT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    // The target is compared as text. It is relative and leads nowhere, and is still kept as
    // stored.
    EXPECT_EQ(fsys::read_symlink(dest_ / "T" / "ln-01").string(), target);
    EXPECT_EQ(slurp(dest_ / "T" / "ln"), "mine");
}

TEST_F(Recover, EmptyLinkTargetIsSkipped) {
    // No image is made, so this runs without a medium: an empty target needs no read.
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        ASSERT_EQ(node(c, 20, 2, "empty", 0, 0, -1, 0120777), 0);
    });
    const int64_t k = top();
    // A link left out for lack of a target does not count as a failure.
    EXPECT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(dest_ / "T" / "empty")));
}

// Every entry below root, seen with lstat: inside, no link followed, no
// set-id or sticky bit.
void expect_contained(const fsys::path &root, const fsys::path &outside) {
    // The iterator does not follow links to folders by default, so a link to outside is examined
    // as an entry and not walked into.
    for (auto it = fsys::recursive_directory_iterator(root);
         it != fsys::recursive_directory_iterator(); ++it) {
        struct stat st;
        ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07000, 0u) << it->path();
        const std::string rel = it->path().lexically_relative(root).string();
        // The test is on the text of the path, so any name with two dots in a row would fail it
        // too.
        EXPECT_EQ(rel.find(".."), std::string::npos) << rel;
    }
    // The second half of the proof: nothing was written through a link into the other folder.
    EXPECT_TRUE(fsys::is_empty(outside));
}

TEST_F(Recover, HostileMediumStaysInsideTheDestination) {
    make_image(16);
    const fsys::path outside = dir_.path() / "outside";
    fsys::create_directories(outside);
    const std::string target = outside.string();
    struct Case {
        const char *name;
        bool folder;
        uint16_t mode;
    };
    // Folder "d" comes after a link "d" to outside (same name, later id).
    const std::vector<Case> cases = {
        {"...", false, 0644}, {"..", false, 0644}, {"", false, 0644},  {"a/b", false, 0644},
        {"s", false, 04755},  {".", true, 0755},   {"..", true, 0755},
    };
    build_tree([&](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        int64_t id = 20;
        // Ids are given out from 20 in table order. They matter because a name with nothing usable
        // left is replaced by a number.
        for (const Case &k : cases) {
            if (k.folder)
                ASSERT_EQ(c.folder(id++, 2, k.name), 0);
            else
                ASSERT_EQ(node(c, id++, 2, k.name, 3, 0, 0, k.mode), 0);
        }
        // The link's text is the full path of the outside folder. If the folder "d" were entered
        // through this link, "inner" would land outside.
        ASSERT_EQ(node(c, 40, 2, "d", uint64_t(target.size()), 0, 1, 0120777), 0);
        ASSERT_EQ(c.folder(41, 2, "d"), 0);
        ASSERT_EQ(node(c, 42, 41, "inner", 3, 0, 0, 0644), 0);
    });
    // The link's target text, in block 1 of the image.
    {
        std::fstream img(g_image, std::ios::in | std::ios::out | std::ios::binary);
        img.seekp(512);
        img.write(target.data(), std::streamsize(target.size()));
    }
    // Links to outside already stand where the folder and a file go (an
    // earlier recovery's or the user's).
    fsys::create_directories(dest_ / "T");
    // Set up before the run, so neither making the folder "d" nor writing the file "s" may go
    // through what already has that name.
    fsys::create_directory_symlink(outside, dest_ / "T" / "d");
    fsys::create_symlink(outside / "planted", dest_ / "T" / "s");
    const int64_t k = top();
    // The answer is not looked at; the test is about where the entries end up.
    cat_recover_list(fs(), &k, 1, dest_.c_str());
    expect_contained(dest_, outside);
    // The medium's own link "d" and the planted one both stand, renamed.
    int links = 0;
    for (auto &e : fsys::directory_iterator(dest_ / "T")) links += e.is_symlink();
    // Three links in all: the two planted before the run and the one from the medium.
    EXPECT_EQ(links, 3);
    EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(dest_ / "T" / "s-01")));
    // The folder "d" was made in place of whatever stood there, and holds
    // its file.
    EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(dest_ / "T" / "d" / "inner")));
    // The mode on the medium is 04755, and only the permission bits may arrive.
    EXPECT_EQ(fsys::symlink_status(dest_ / "T" / "s-01").permissions(), fsys::perms(0755));
    // "..." loses its dot and becomes ".."; it is renamed like the others.
    int files = 0;
    for (auto &e : fsys::directory_iterator(dest_ / "T")) files += e.is_regular_file();
    // The five plain files of the table. "inner" is not among them, because this iterator does not
    // go into subfolders.
    EXPECT_GE(files, 5);
}

TEST_F(Recover, SafeNames) {
    // The number 77 is passed as the node's id and becomes the name when nothing usable is left.
    // "..." made visible loses one dot, and the ".." that remains is refused, giving 77. "..x"
    // loses just one dot as well and stays as ".x". Slashes turn into underscores, so "x/../y.jpg"
    // is one name and not a path.
    struct Case {
        const char *in;
        bool visible;
        const char *out;
    } cases[] = {
        {"a.txt", true, "a.txt"},
        {".hidden", true, "hidden"},
        {".hidden", false, ".hidden"},
        {"...", true, "77"},
        {"..", false, "77"},
        {".", true, "77"},
        {"", false, "77"},
        {"a/b", false, "a_b"},
        {"..x", true, ".x"},
        {"x/../y.jpg", false, "x_.._y.jpg"},
        {"/", false, "_"},
    };
    for (const Case &c : cases) {
        char out[256];
        cat_recover_safe_name(c.in, 77, c.visible, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// Adds a small tree with a nested folder, "T" with f1, f2 and S, and f3 inside S. It starts with
// "T" selected.
class RecoverSelection : public Recover {
  protected:
    void SetUp() override {
        Recover::SetUp();
        make_image(16);
        build_tree([](SyntheticCatalog &c) {
            ASSERT_EQ(c.folder(2, 1, "T"), 0);
            ASSERT_EQ(node(c, 20, 2, "f1", 10, 0, 0, 0644), 0);
            ASSERT_EQ(node(c, 21, 2, "f2", 10, 0, 1, 0644), 0);
            ASSERT_EQ(c.folder(11, 2, "S"), 0);
            ASSERT_EQ(node(c, 22, 11, "f3", 10, 0, 2, 0644), 0);
        });
        // Selecting the folder selects what lies below it, so the tests begin with all three files
        // chosen.
        ASSERT_EQ(cat_select_keynum(fs(), top(), 1), 0);
    }
};

TEST_F(RecoverSelection, RecoveredFilesLoseTheirSelection) {
    ASSERT_EQ(cat_recover_selected(fs(), dest_.c_str()), 0);
    EXPECT_TRUE(fsys::exists(dest_ / "T" / "S" / "f3"));
    // The folders have to lose their state along with the files, including the nested one and the
    // top.
    EXPECT_EQ(state(kn(2, 20)), 0u);
    EXPECT_EQ(state(kn(11, 22)), 0u);
    EXPECT_EQ(state(kn(2, 11)), 0u);
    EXPECT_EQ(state(top()), 0u);
    // Folders are not counted, only the three files.
    EXPECT_EQ(fs()->recovered.files, 3);
    // Nothing is selected any more: a second run copies nothing new.
    cat_recover_selected(fs(), dest_.c_str());
    // If a file were still selected, the second run would have made it again under the next free
    // name.
    EXPECT_FALSE(fsys::exists(dest_ / "T" / "f1-01"));
}

TEST_F(RecoverSelection, ListKeepsTheSelectionAndAbortAnswersMinus5) {
    const int64_t k = top();
    ASSERT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    // Recovery by list takes its nodes from the caller and leaves the selection alone, which the
    // selected recovery below depends on.
    EXPECT_EQ(state(kn(2, 20)), 1u);
    EXPECT_EQ(state(top()), 1u);
    // The first run has made three copies, so the flag is set during the fourth, the first copy of
    // the next run.
    g_abort_after = g_copies + 1;
    EXPECT_EQ(cat_recover_selected(fs(), (dest_ / "again").c_str()), -5);
    // The flag is cleared by the recovery that obeyed it, or the next one would stop at once.
    EXPECT_EQ(bestatus()->abort_flag, 0);
    // Children go in name order (S, f1, f2): the abort lands after the first copy.
    EXPECT_TRUE(fsys::exists(dest_ / "again" / "T" / "S" / "f3"));
    EXPECT_FALSE(fsys::exists(dest_ / "again" / "T" / "f2"));
}

TEST_F(RecoverSelection, AsRootFilesBelongToTheRealUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // pkexec gives the id of the calling user in PKEXEC_UID. The engine takes it over only when
    // be_init_real_user runs, so each change of the variable is followed by that call.
    setenv("PKEXEC_UID", "65534", 1);
    be_init_real_user();
    fsys::create_directories(dest_);
    // The temporary folder must let the other user pass through, or the paths inside it could not
    // be reached with that user's rights.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(chown(dest_.c_str(), 65534, 65534), 0);
    // The result is kept until the variable and the real user are put back, since a failing ASSERT
    // would skip that.
    const int r = cat_recover_selected(fs(), dest_.c_str());
    unsetenv("PKEXEC_UID");
    be_init_real_user();
    ASSERT_EQ(r, 0);
    for (auto &e : fsys::recursive_directory_iterator(dest_)) {
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << e.path();
    }
}

// A folder other users may write (a shared folder, /tmp without its sticky
// bit, a stick mounted 0777), as root for the real user 65534: a planted
// link, or a folder another user made first, stops the recovery before a
// byte is written and is left as it was; what is recovered is private.
TEST_F(RecoverSelection, SharedDestinationIsCheckedAndKeptPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    constexpr uid_t kUser = 65534, kOther = 12345;
    const fsys::path shared = dir_.path() / "shared", elsewhere = dir_.path() / "elsewhere";
    fsys::create_directories(shared);
    fsys::create_directories(elsewhere);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    // The link's target belongs to the real user, so ordinary permissions would allow writing
    // there. If it stays empty, it is because the link was not followed.
    ASSERT_EQ(chown(elsewhere.c_str(), kUser, kUser), 0);
    const fsys::path scan = shared / "Scan 1", found = scan / "Found Files";
    // The planting runs just before each recovery, and refused tells whether it must stop or go
    // through without touching the link's target.
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool refused;
    };
    const Case cases[] = {
        {"a link in a folder another user made",
         [&] {
             // The link sits in a folder owned by a third user and open to all, so its owner can
             // change what the path means at any time.
             fsys::create_directories(scan);
             ASSERT_EQ(chown(scan.c_str(), kOther, kOther), 0);
             ASSERT_EQ(chmod(scan.c_str(), 0777), 0);
             fsys::create_directory_symlink(elsewhere, found);
         },
         true},
        {"a folder another user made, open to all",
         [&] {
             // Here there is no link, and the folders above belong to the real user. The foreign
             // owner of the inner "T" is enough for a refusal.
             fsys::create_directories(found / "T");
             ASSERT_EQ(chown(scan.c_str(), kUser, kUser), 0);
             ASSERT_EQ(chown(found.c_str(), kUser, kUser), 0);
             ASSERT_EQ(chown((found / "T").c_str(), kOther, kOther), 0);
             ASSERT_EQ(chmod((found / "T").c_str(), 0777), 0);
         },
         true},
        {"a link in the user's own folder",
         [&] {
             // The same link, but in a private folder of the real user. The recovery goes ahead
             // and still must not write through it.
             fsys::create_directories(scan);
             ASSERT_EQ(chown(scan.c_str(), kUser, kUser), 0);
             ASSERT_EQ(chmod(scan.c_str(), 0700), 0);
             fsys::create_directory_symlink(elsewhere, found);
         },
         false},
        {"nothing planted", [] {}, false},
    };
    setenv("PKEXEC_UID", "65534", 1);
    be_init_real_user();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins without the scan folder, so nothing from the case before is left.
        fsys::remove_all(scan);
        c.plant();
        // A recovery that succeeds clears the selection, so it is made anew for each case.
        ASSERT_EQ(cat_select_keynum(fs(), top(), 1), 0);
        // Owner and mode of every entry are noted with lstat, so for a link they are the link's
        // own.
        std::vector<std::pair<fsys::path, struct stat>> before;
        for (auto &e : fsys::recursive_directory_iterator(shared)) {
            struct stat st;
            ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
            before.emplace_back(e.path(), st);
        }
        // The shared folder is the one that was chosen, and the found files go to a path below it.
        const int r = cat_recover_selected_below(fs(), shared.c_str(), found.c_str());
        EXPECT_TRUE(fsys::is_empty(elsewhere)) << "written through the link";
        if (c.refused) {
            EXPECT_LT(r, 0);
            size_t now = 0;
            for (auto &e : fsys::recursive_directory_iterator(shared)) {
                (void)e;
                ++now;
            }
            // The count must not change, so not even an empty folder was made before the refusal.
            EXPECT_EQ(now, before.size()) << "something was made";
            for (const auto &[path, st] : before) {
                struct stat again;
                ASSERT_EQ(lstat(path.c_str(), &again), 0);
                // Handing the new files to the real user must not extend to entries that were
                // there before.
                EXPECT_EQ(again.st_uid, st.st_uid) << path << " was given away";
                EXPECT_EQ(again.st_mode, st.st_mode) << path;
            }
            continue;
        }
        ASSERT_EQ(r, 0);
        ASSERT_TRUE(fsys::is_regular_file(found / "T" / "S" / "f3"));
        for (auto &e : fsys::recursive_directory_iterator(found)) {
            struct stat st;
            ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kUser) << e.path();
            // The shared folder is open to everyone, so what is made in it must have no group or
            // other bits of its own.
            EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " is open to others";
        }
    }
    unsetenv("PKEXEC_UID");
    be_init_real_user();
}

// The chosen folder's own name is a link another user planted in a shared
// folder (like /tmp) before the user chose it: nothing is written through
// it, however the name is spelled.
TEST_F(RecoverSelection, LinkAtTheChosenFoldersNameIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    constexpr uid_t kOther = 12345;
    const fsys::path shared = dir_.path() / "shared", theirs = dir_.path() / "theirs";
    fsys::create_directories(shared);
    fsys::create_directories(theirs);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
    // The target is open to all, so permissions would not stop a write that follows the link.
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    const fsys::path chosen = shared / "Recovered";
    fsys::create_directory_symlink(theirs, chosen);
    // lchown changes the owner of the link itself; chown would follow it to the folder.
    ASSERT_EQ(lchown(chosen.c_str(), kOther, kOther), 0);
    setenv("PKEXEC_UID", "65534", 1);
    be_init_real_user();
    // With a slash at the end, path resolution follows the link even where the bare name would not
    // be followed. Both spellings have to be refused.
    for (const std::string &name : {chosen.string(), chosen.string() + "/"}) {
        EXPECT_LT(cat_recover_selected(fs(), name.c_str()), 0) << name;
        const int64_t k = top();
        EXPECT_LT(cat_recover_list(fs(), &k, 1, name.c_str()), 0) << name;
        EXPECT_TRUE(fsys::is_empty(theirs)) << name;
    }
    unsetenv("PKEXEC_UID");
    be_init_real_user();
    // The refusal leaves the link in place and does not replace it.
    EXPECT_TRUE(fsys::is_symlink(chosen));
}

// The totals are the bytes that reached the destination, once: after a
// whole recovery, and after one that ran out of room.
TEST_F(Recover, TotalsCountTheBytesWritten) {
    make_image(400);
    build_tree([](SyntheticCatalog &c) {
        ASSERT_EQ(c.folder(2, 1, "T"), 0);
        ASSERT_EQ(node(c, 20, 2, "a", 10000, 0, 0, 0644), 0);
        ASSERT_EQ(node(c, 21, 2, "b", 6, 0, 30, 0644), 0);
        // In name order "big" comes last, so on the small file system "a" and "b" are written
        // before the room runs out.
        ASSERT_EQ(node(c, 22, 2, "big", 300 * 512, 0, 40, 0644), 0);
    });
    const int64_t k = top();
    ASSERT_EQ(cat_recover_list(fs(), &k, 1, dest_.c_str()), 0);
    // 10000 + 6 + 153600 = 163606 bytes, each counted once and without rounding up to blocks.
    EXPECT_EQ(fs()->recovered.bytes, 10000 + 6 + 300 * 512);

    const std::string mnt = (dir_.path() / "small").string();
    const int r = sktest::in_small_tmpfs(mnt, 64, [&](const std::string &d) {
        const std::string to = d + "/dest";
        // The same file system object is used again, so the total must start over with this run
        // and not add to the first.
        if (cat_recover_list(fs(), &k, 1, to.c_str()) >= 0) return 1;
        // "a" and "b" fit whole; "big" does not.
        int64_t whole = 0;
        for (const char *name : {"a", "b"})
            if (fsys::exists(to + "/T/" + name))
                whole += int64_t(fsys::file_size(to + "/T/" + name));
        if (whole != 10006) return 2;
        // The part of "big" that was written before the failure must not be in the total: just the
        // 10006 bytes of the two whole files.
        return fs()->recovered.bytes == whole ? 0 : 3;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "needs root and mount namespaces";
    EXPECT_EQ(r, 0);
}

}  // namespace
