// A Quick Scan of builder volumes end to end: the finished tree as the
// browser walks it and every file recovered byte for byte, against the
// builder's manifest; fork extraction failures on damaged images.
#include "tests/engine/filesystems/hfs/hfs_scan_fixture.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/recover/cat_recover.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"

#include "tests/support/recording_control.h"

#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// path -> sha256 of what a reader gets, for the live files and hard links
// the user made; dirlink and symlink paths with their type.
constexpr const char *kContent = R"(
import json, sys
m = json.load(open(sys.argv[1]))
for e in m["entries"]:
    if e.get("deleted") or e.get("role") not in ("user", "link", "dirlink", "symlink", "system"):
        continue
    if "HFS+ Private" in e["path"]:
        continue
    c = (e.get("content") or {}).get("sha256", "-")
    r = (e.get("rsrc") or {}).get("logical_size", 0)
    print(e["type"], c, r, e["path"], sep="\t")
)";

// Returns the 64 hex digits that start the output of sha256sum, or an empty string on failure,
// which equals no digest. The path is put between single quotes, so it must not contain one
// itself. A long path cut off by the buffer does no harm, as the digest comes first.
std::string sha256_of(const std::string &p) {
    const std::string cmd = "sha256sum '" + p + "' 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return "";
    char buf[128] = "";
    const bool got = fgets(buf, sizeof buf, f) != nullptr;
    pclose(f);
    return got ? std::string(buf).substr(0, 64) : "";
}

// The live tree as fls lists it at the volume's offset: names in NFC, the
// metadata files dropped, the private folders under the scanner's names.
std::set<std::string> fls_tree(const std::string &image, int64_t offset) {
    // fls takes the volume's start in 512-byte sectors, so the byte offset is divided: a volume at
    // byte 20480 is given as 40. With -r and -p it lists the whole tree, one full path per line.
    const std::string cmd = "fls -r -p -o " + std::to_string(offset / 512) + " '" + image + "'";
    std::set<std::string> out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const size_t tab = l.find('\t'), sp = l.find(' ');
        if (tab == std::string::npos || sp == std::string::npos) continue;
        // A line looks like "r/r 25:", a tab and the path, and a deleted entry has "*" before the
        // number. That star has to be ruled out before the number is read, since std::stoll would
        // throw on it.
        if (l.find('*') < tab) continue;  // deleted
        // HFS+ keeps ids below 16 for itself, so user files and folders start at 16. std::stoll
        // stops at the colon after the number.
        if (std::stoll(l.substr(sp + 1)) < 16) continue;
        std::string p = l.substr(tab + 1);
        // fls prints the control characters in these two names as "^". The four leading NULs
        // become "@@@@" and the carriage return ending the second name is put back, so both
        // prefixes match the names the scanner gives.
        const std::string priv = "^^^^HFS+ Private Data", dirs = ".HFS+ Private Directory Data^";
        if (p.rfind(priv, 0) == 0) p = "@@@@HFS+ Private Data" + p.substr(priv.size());
        if (p.rfind(dirs, 0) == 0) p = ".HFS+ Private Directory Data\r" + p.substr(dirs.size());
        out.insert(to_nfc(p));
    }
    pclose(f);
    return out;
}

// What the manifest promises for one path. sha is "-" where the manifest gives no content digest,
// and rsrc is the logical size of the resource fork, 0 without one.
struct Want {
    std::string type, sha;
    int64_t rsrc = 0;
};

class HfsRecoverTest : public HfsScanTest {
  protected:
    std::map<std::string, Want> content(const std::string &manifest) {
        const std::string py = path("content.py"), out = path("content.txt");
        // Written and closed in one statement, so Python finds the complete script.
        std::ofstream(py) << kContent;
        std::map<std::string, Want> m;
        // A failing script gives an empty map. Callers that depend on the result have to check for
        // that, or a loop over it would pass without testing anything.
        if (system(("python3 '" + py + "' '" + manifest + "' > '" + out + "'").c_str()) != 0)
            return m;
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::string cell;
            std::istringstream cs(line);
            while (std::getline(cs, cell, '\t')) f.push_back(cell);
            // The script prints type, digest, resource size and path, and lines without exactly
            // four cells are skipped. Paths are keyed in NFC, the form walk() and fls_tree() use,
            // so the three can be compared directly.
            if (f.size() == 4) m[to_nfc(f[3])] = {f[0], f[1], std::stoll(f[2])};
        }
        return m;
    }

    // Every node below the catalog root by path, as the browser lists them.
    void walk(int64_t keynum, const std::string &prefix, std::map<std::string, NodeInfo> *out,
              int depth = 0) {
        // A directory link lists the children of the folder it points to, so a link to a folder
        // around it, such as A/B/up to A, could repeat without end. The limit stops that and lies
        // well above the depth of the folders built here.
        if (depth > 16) return;
        MemBuf *mb = membuf_new();
        ASSERT_EQ(fs_children_info(fs_, keynum, mb), 0);
        std::vector<NodeInfo> kids(size_t(mb->count));
        // The children are copied out and the buffer freed before going deeper, so the recursion
        // holds no list buffers open.
        if (mb->count) memcpy(kids.data(), mb->data, kids.size() * sizeof(NodeInfo));
        membuf_free(mb);
        for (const NodeInfo &n : kids) {
            const std::string p = prefix.empty() ? n.name : prefix + "/" + n.name;
            (*out)[to_nfc(p)] = n;
            if (n.flags & NI_FOLDER) walk(n.keyref, p, out, depth + 1);
        }
    }
};

// Each case builds the full example with one property changed: block size, case sensitivity, an
// HFS wrapper or a partition map. It then checks the scanned tree against both the manifest and
// fls, recovers everything and compares digests. The volume and partition texts start with a comma
// because they are spliced into existing JSON objects.
TEST_F(HfsRecoverTest, QuickScanTreeAndRecoveryEqualTheManifest) {
    struct Case {
        const char *what, *volume, *partition;
    } cases[] = {
        {"4096", "", ""},
        {"512", R"(, "block_size": 512)", ""},
        {"2048", R"(, "block_size": 2048)", ""},
        {"hfsx", R"(, "case_sensitive": true)", ""},
        {"wrapper", R"(, "wrapper": true)", ""},
        {"gpt", "", R"(, "partition": {"scheme": "gpt"})"},
        {"apple map", "", R"(, "partition": {"scheme": "apm"})"},
    };
    const std::string full = hfs_repo_root() + "/tests/fixtures/hfsplus/examples/full.json";
    std::ifstream fin(full);
    const std::string base((std::istreambuf_iterator<char>(fin)), std::istreambuf_iterator<char>());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string desc = base;
        // The example's volume object, with the case's keys added.
        const size_t at = desc.find("\"journal\"");
        ASSERT_NE(at, std::string::npos);
        // The first closing brace after "dates" ends that inner object, so text inserted right
        // behind it becomes further keys of the volume object. The partition key belongs to the
        // outermost object and goes in front of the last brace of the document.
        desc.insert(desc.find('}', desc.find("\"dates\"")) + 1, c.volume);
        if (*c.partition) desc.insert(desc.rfind('}'), c.partition);
        const std::string img = std::string("r-") + c.what;
        Manifest man;
        ASSERT_TRUE(build(img, desc, &man));
        const auto want = content(path(img + ".json"));
        ASSERT_FALSE(want.empty());
        ASSERT_NE(open(path(img)), nullptr);
        fs_->scan->scan_type = 1;
        ASSERT_EQ(hfs_quick_scan(fs_), 0);
        // Orphans get a root of their own beside the catalog, so the number of roots depends on
        // whether the scan found any.
        EXPECT_EQ(fs_root_count(fs_), fs_->n_orphans > 0 ? 2 : 1);

        std::map<std::string, NodeInfo> tree;
        walk(kCatKnCatalog, "", &tree);
        for (const auto &[p, w] : want) {
            SCOPED_TRACE(p);
            ASSERT_TRUE(tree.count(p));
            if (w.type == "folder") {
                EXPECT_TRUE(tree[p].flags & NI_FOLDER);
            }
        }
        // Live names only: nothing the user made is missing, nothing is
        // added outside the private folders and the linked folder.
        for (const auto &[p, n] : tree) {
            // Children of the linked folder are reachable under both paths, and the manifest does
            // not list them under each, so both prefixes are exempt. Entries replayed from the
            // journal are exempt too, because want holds live entries only.
            if (p.rfind("Backups/Latest/", 0) == 0 || p.rfind("Backups/2024-01/", 0) == 0) continue;
            if (p.find("HFS+ Private") != std::string::npos) continue;
            if (n.flags & NI_FROM_JOURNAL) continue;
            EXPECT_TRUE(want.count(p)) << "extra node " << p;
        }
        // The live tree equals the other reader's.
        std::set<std::string> live;
        for (const auto &[p, n] : tree)
            if (!(n.flags & NI_FROM_JOURNAL)) live.insert(p);
        // hfsplus_offset is where the HFS+ volume itself starts, inside a wrapper or partition if
        // there is one, so fls reads the same volume the scan found.
        EXPECT_EQ(live, fls_tree(path(img), man.hfsplus_offset));
        // The deleted entries the journal still holds come on top.
        std::set<std::string> replayed;
        // Replayed entries are gathered by name rather than path, so the check below does not
        // depend on the folder they are shown in.
        for (const auto &[p, n] : tree)
            if (n.flags & NI_FROM_JOURNAL) replayed.insert(n.name);
        for (const auto &e : man.entries) {
            // A deleted entry is expected back only if the manifest says the journal still holds
            // it.
            if (e.deleted && e.in_journal) {
                EXPECT_TRUE(replayed.count(to_nfc(e.name))) << e.name;
            }
        }
        // The directory link shows its folder's children.
        EXPECT_TRUE(tree.count("Backups/Latest/notes.txt"));

        // Everything recovered.
        ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
        fs_update_root_selection(fs_);
        const std::string dest = path(std::string("out-") + c.what);
        ASSERT_EQ(cat_recover_selected(fs_, dest.c_str()), 0);
        const std::string top = dest + "/" + man.name;
        ASSERT_TRUE(stdfs::is_directory(top)) << top;
        // What landed, by the names' composed form.
        std::map<std::string, stdfs::path> landed;
        // The real path is kept as the value because the name on disk may be in decomposed form,
        // while the lookup uses the composed key.
        for (const auto &f : stdfs::recursive_directory_iterator(top))
            landed[to_nfc(stdfs::relative(f.path(), top).string())] = f.path();
        for (const auto &[p, w] : want) {
            // Folders, symlinks and directory links have no digest to compare. A hard link is
            // compared like a file: its path must give the content of the inode file it shares.
            if ((w.type != "file" && w.type != "hardlink") || w.sha == "-") continue;
            SCOPED_TRACE(p);
            ASSERT_TRUE(landed.count(p));
            // Compressed files come back decompressed.
            EXPECT_EQ(sha256_of(landed[p].string()), w.sha);
            // The resource fork lands in an AppleDouble companion beside the file: "dir/a.txt"
            // gets "dir/._a.txt".
            if (w.rsrc > 0) {
                const stdfs::path f(p);
                const std::string dot = (f.parent_path() / ("._" + f.filename().string())).string();
                EXPECT_TRUE(landed.count(dot)) << dot;
            }
        }
    }
}

TEST_F(HfsRecoverTest, FormattedVolumesEqualTheOtherReaders) {
    // An empty formatted HFS+ volume: the tree is what fls lists.
    const std::string plus = mkfs_hfsplus("m.img", 8 << 20, "Formatted", {"-J"});
    ASSERT_FALSE(plus.empty());
    ASSERT_NE(open(plus), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    std::map<std::string, NodeInfo> tree;
    walk(kCatKnCatalog, "", &tree);
    std::set<std::string> live;
    for (const auto &[p, n] : tree)
        if (!(n.flags & NI_FROM_JOURNAL)) live.insert(p);
    EXPECT_EQ(live, fls_tree(plus, 0));
    EXPECT_EQ(fs_root_count(fs_), 1);

    // An HFS volume made by hformat and filled by hcopy, against hls -R.
    const std::string std_img = hformat("h.img", 4096, "Classic", {":Folder", ":Folder:Inner"},
                                        {":Folder:one.txt", ":Folder:Inner:two.txt", ":top.txt"});
    ASSERT_FALSE(std_img.empty());
    ASSERT_NE(open(std_img), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // walk() adds to the map it is given, so the HFS+ entries have to go first.
    tree.clear();
    walk(kCatKnCatalog, "", &tree);
    std::set<std::string> got;
    for (const auto &[p, n] : tree) got.insert(p);
    EXPECT_EQ(got, (std::set<std::string>{"Folder", "Folder/Inner", "Folder/Inner/two.txt",
                                          "Folder/one.txt", "top.txt"}));
    // hls agrees on the top level.
    const std::string home = path("home-h.img");
    const std::string cmd = "HOME='" + home + "' sh -c \"hmount '" + std_img +
                            "' >/dev/null && hls -1 && humount >/dev/null\"";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::set<std::string> top;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (!l.empty()) top.insert(l);
    }
    pclose(f);
    EXPECT_EQ(top, (std::set<std::string>{"Folder", "top.txt"}));
}

// Calls hfs_extract_fork directly with altered copies of a file's catalog data, one for each way a
// fork can run out: no overflow record, an extent beyond the medium, and one that crosses its end.
// Each checks the return code, the damaged mark and the number of bytes still written.
TEST_F(HfsRecoverTest, ForkExtractionFailures) {
    const std::string desc = R"({"volume": {"name": "F", "size": "8M"}, "entries": [
        {"path": "big.bin", "data": {"pattern": "big", "size": 200000}, "fragments": 12},
        {"path": "tail.bin", "data": {"pattern": "tail", "size": 40000}}]})";
    Manifest man;
    ASSERT_TRUE(build("f.img", desc, &man));
    ASSERT_NE(open(path("f.img")), nullptr);
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    ASSERT_EQ(cat_open(fs_, CAT_READ_CACHED), 0);
    // Names are compared one key at a time in key order. The pointer returned belongs to the open
    // catalog, so the test copies the key and its extra data before changing them.
    auto find = [&](const char *name) -> CatKey * {
        for (int64_t i = 0; i < cat_key_count(fs_); ++i) {
            CatKey *k = cat_get_key_by_num(fs_, i, 0);
            char n[256];
            if (k && cat_get_name(fs_, k, n, sizeof n) >= 0 && strcmp(n, name) == 0) return k;
        }
        return nullptr;
    };
    CatKey *k = find("big.bin");
    ASSERT_NE(k, nullptr);
    CatKey key = *k;
    CatExtra extra = *cat_get_extra(fs_, &key, 0);
    // The file has 12 fragments, so its catalog record is full at eight and the last four are
    // reached through the overflow records.
    ASSERT_EQ(extra.file.data_extents, 8);
    const std::string out_path = path("big.out");
    // The extra data is taken by value, so each case alters its own copy, while key is captured by
    // reference, so the changed id below takes effect. Opening with "w" empties the file left by
    // the previous call, and file_free comes before file_size so that buffered bytes are counted.
    auto extract = [&](CatExtra e, int64_t *written) {
        File *out = file_open(out_path.c_str(), "w", FILE_TYPE_STDIO);
        int32_t damaged = 0;
        const int r = hfs_extract_fork(fs_, out, &key, &e, 0, "big.bin", &damaged);
        file_free(&out);
        *written = int64_t(stdfs::file_size(out_path));
        return std::make_pair(r, damaged);
    };
    int64_t written = 0;
    auto [ok, ok_damaged] = extract(extra, &written);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ok_damaged, 0);
    EXPECT_EQ(written, 200000);

    // No overflow record: what the eight extents hold, then -35.
    int32_t bs = 0;
    int64_t off = 0;
    ASSERT_EQ(cat_get_current_abl(fs_, &bs, &off), 0);
    int64_t in_record = 0;
    // The bytes the eight extents cover: with 4096-byte blocks, eight extents of four blocks would
    // give 131072.
    for (int i = 0; i < 8; ++i) in_record += int64_t(extra.file.desc[i].block_count) * bs;
    const uint32_t id = uint32_t(key.id);
    // Overflow extents are looked up by file id. Under an unused id the search after the eighth
    // extent finds nothing, so the fork stops short with all the data from the record itself
    // written.
    key.id = 0x7FFFFF;  // no record is filed under this id
    auto [missing, missing_damaged] = extract(extra, &written);
    EXPECT_EQ(missing, -35);
    EXPECT_EQ(missing_damaged, 1);
    EXPECT_EQ(written, in_record);
    key.id = id;

    // An extent that starts past the medium's end.
    CatExtra past = extra;
    past.file.data_extents = 1;
    // The valid block numbers end at total_blocks - 1, so a start ten blocks beyond leaves nothing
    // of this extent to read.
    past.file.desc[0] = {man.total_blocks + 10, 2};
    auto [beyond, beyond_damaged] = extract(past, &written);
    EXPECT_EQ(beyond, -18);
    EXPECT_EQ(beyond_damaged, 1);

    // A last extent cut by the medium's end: written up to the end, and
    // the fork is marked as missing the rest.
    CatExtra cut = extra;
    cut.file.data_extents = 1;
    cut.file.data_size = 8 * uint64_t(bs);
    // The extent asks for eight blocks but starts two before the end of the volume, so two can be
    // read and six cannot. data_size is set to the same eight blocks, so the fork really is short
    // by six.
    cut.file.desc[0] = {man.total_blocks - 2, 8};
    auto [tail, tail_damaged] = extract(cut, &written);
    EXPECT_EQ(tail, -18);
    EXPECT_EQ(tail_damaged, 1);
    EXPECT_EQ(written, 2 * int64_t(bs));
    cat_close(fs_);
}

// Scans a complete image, then shortens the medium before recovering, so the catalog is whole and
// the loss falls on a single file. The other two files must come back unharmed, and the run as a
// whole must still report failure.
TEST_F(HfsRecoverTest, AMediumEndingInsideAFileGivesThatFileDamagedAndTheOthersWhole) {
    const std::string desc = R"({"volume": {"name": "Cut", "size": "8M"}, "entries": [
        {"path": "first.bin", "data": {"pattern": "first", "size": 30000}},
        {"path": "second.txt", "data": "second file\n"},
        {"path": "last.bin", "data": {"pattern": "last", "size": 300000}, "fragments": 4}]})";
    Manifest man;
    ASSERT_TRUE(build("cut.img", desc, &man));
    std::ifstream in(path("cut.img"), std::ios::binary);
    // The whole image is kept in memory, so the expected contents come straight from its blocks
    // and not through the code under test.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(open(path("cut.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // Each file's bytes on the image, and where the last file's third
    // extent starts: the medium will end one block into it.
    std::map<std::string, std::string> want;
    int64_t cut_at = -1;
    size_t held = 0;  // bytes of the last file before the medium's end
    for (const Node &n : nodes()) {
        if (n.name != "first.bin" && n.name != "second.txt" && n.name != "last.bin") continue;
        ASSERT_EQ(cat_open(fs_, CAT_READ_CACHED), 0);
        // Copied out because the catalog is closed again on the next line.
        const CatExtra e = *cat_get_extra(fs_, &n.key, 0);
        cat_close(fs_);
        std::string &w = want[n.name];
        // The file's blocks are joined in extent order. Extents cover whole blocks, so the resize
        // afterwards trims the unused tail of the last one.
        for (int i = 0; i < e.file.data_extents; ++i)
            w += bytes.substr(
                size_t(man.hfsplus_offset) + size_t(e.file.desc[i].start_block) * man.block_size,
                size_t(e.file.desc[i].block_count) * man.block_size);
        w.resize(size_t(e.file.data_size));
        if (n.name == "last.bin") {
            ASSERT_EQ(e.file.data_extents, 4);
            // The medium ends one block into the third extent. If the first two extents had 19
            // blocks each, held would be 19 + 19 + 1 = 39 blocks. This counts on the builder
            // placing the first two extents, and the other two files, before that point.
            cut_at =
                man.hfsplus_offset + (int64_t(e.file.desc[2].start_block) + 1) * man.block_size;
            held = size_t(e.file.desc[0].block_count + e.file.desc[1].block_count + 1) *
                   man.block_size;
        }
    }
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(want["second.txt"], "second file\n");
    ASSERT_GT(cut_at, 0);
    std::map<std::string, NodeInfo> tree;
    walk(kCatKnCatalog, "", &tree);
    ASSERT_TRUE(tree.count("last.bin"));
    ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
    fs_update_root_selection(fs_);
    // Set after the scan and the selection, so that just the recovery runs into the shortened end.
    fs_->media->stop_pos = cut_at;

    sktest::RecordingControl control("control");
    // From here the messages of the recovery go to the recording control. It is a local object, so
    // it is taken out again before it is destroyed.
    fe_set_control(&control, &control, pthread_self());
    const std::string dest = path("cut-out");
    EXPECT_NE(cat_recover_selected(fs_, dest.c_str()), 0);
    fe_set_control(nullptr, nullptr, pthread_self());
    auto slurp = [](const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string top = dest + "/Cut/";
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
    EXPECT_TRUE(slurp(top + "first.bin") == want["first.bin"]);
    EXPECT_TRUE(slurp(top + "second.txt") == want["second.txt"]);
    EXPECT_FALSE(stdfs::exists(top + "._first.bin"));
    // The cut file: what the medium holds, the rest not passed off as
    // data; marked in red and named as damaged.
    const std::string last = slurp(top + "last.bin");
    ASSERT_GE(last.size(), held);
    EXPECT_TRUE(last.substr(0, held) == want["last.bin"].substr(0, held));
    const std::string meta = slurp(top + "._last.bin");
    // The AppleDouble header takes 26 bytes and its two entries 12 each. With 16 more bytes the
    // Finder info starts at 66, and its 32 bytes end at 98, the least size the companion can have.
    ASSERT_GE(meta.size(), 26u + 2 * 12 + 16 + 32);
    // The Finder flags are bytes 8 and 9 of the Finder info, and the label colour is in bits 1 to
    // 3 of the second. Label 6 is red, stored as 6 << 1 = 0x0C, and the mask 0x0E leaves the other
    // flags out.
    EXPECT_EQ(uint8_t(meta[66 + 9]) & 0x0E, 6 << 1);
    bool named = false;
    // The path and the word must occur in the same text, so a message about damage to some other
    // file does not count.
    for (const auto &c : control.calls())
        for (const auto &t : c.texts)
            named |= t.find("Cut/last.bin") != std::string::npos &&
                     t.find("damaged") != std::string::npos;
    EXPECT_TRUE(named);
}

// The log_recovered setting caps the per-file lines in the log. With three files, 16 is never
// reached, 2 gives two lines and a notice, -1 means no limit, and 0 logs no file and gives no
// notice either. The files are recovered whichever value is set.
TEST_F(HfsRecoverTest, LogRecoveredItemsLimitsTheRecoveringLines) {
    const std::string desc = R"({"volume": {"name": "Logged", "size": "8M"}, "entries": [
        {"path": "a.txt", "data": "a\n"}, {"path": "b.txt", "data": "b\n"},
        {"path": "c.txt", "data": "c\n"}]})";
    ASSERT_TRUE(build("log.img", desc));
    ASSERT_NE(open(path("log.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // The scan is marked complete and ready before fs_recover_list is called. The tests that
    // recover through cat_recover_selected do not set these fields.
    fs_->scan->state = SCX_COMPLETED;
    fs_->scan->readiness = SCX_READY;
    const std::string group = std::string(loc_str("Recovery")) + "/" + hfs_module_name();
    struct Case {
        int64_t setting;
        int lines;  // "Recovering" lines of the three files
        bool limit_line;
    } cases[] = {{16, 3, false}, {2, 2, true}, {-1, 3, false}, {0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        // The setting is stored under the HFS module's group, and fs_read_settings then has to
        // load it into fs_, so both calls are repeated for every case.
        ASSERT_EQ(fm_property_set_int_by_path(group.c_str(), "log_recovered", c.setting), 0);
        ASSERT_EQ(fs_read_settings(fs_), 0);
        sktest::RecordingControl control("control");
        fe_set_control(&control, &control, pthread_self());
        // Each case writes to its own folder, so no files from an earlier case are in the way.
        const std::string dest = path("log-out-" + std::to_string(c.setting));
        const int64_t top = kCatKnCatalog;
        EXPECT_EQ(fs_recover_list(fs_, &top, 1, dest.c_str()), 0);
        fe_set_control(nullptr, nullptr, pthread_self());
        int lines = 0;
        bool limit = false;
        for (const auto &call : control.calls())
            for (const auto &t : call.texts) {
                // Both conditions are needed: folders may be logged with the same opening words,
                // and the .txt ending limits the count to the three files.
                lines += t.rfind("Recovering \"", 0) == 0 && t.find(".txt\"") != std::string::npos;
                limit |= t.find("Reached the limit for logging") != std::string::npos;
            }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(limit, c.limit_line);
    }
    // Removed so that tests run later in the same process see the default again.
    fm_property_remove_setting(group.c_str(), "log_recovered");
}

// A wrapped volume must be reported under the name of the HFS+ volume inside, and plain HFS, HFS+
// and wrapped volumes all under the same file system type.
TEST_F(HfsRecoverTest, ProbingNamesHfsVolumes) {
    Manifest man;
    ASSERT_TRUE(
        build("p.img", R"({"volume": {"name": "Probe Me", "size": "8M"}, "entries": []})", &man));
    ASSERT_TRUE(build(
        "w.img", R"({"volume": {"name": "Wrapped", "size": "8M", "wrapper": true}, "entries": []})",
        &man));
    const Probe plus = probe(path("p.img"));
    EXPECT_EQ(plus.kind, kHfsFsType);
    EXPECT_EQ(plus.name, "Probe Me");
    const Probe wrapped = probe(path("w.img"));
    EXPECT_EQ(wrapped.kind, kHfsFsType);
    EXPECT_EQ(wrapped.name, "Wrapped");
    const std::string std_img = hformat("h.img", 2048, "Classic");
    // hformat may not be installed, in which case the classic HFS part is left out and the rest of
    // the test still counts.
    if (!std_img.empty()) {
        const Probe classic = probe(std_img);
        EXPECT_EQ(classic.kind, kHfsFsType);
        EXPECT_EQ(classic.name, "Classic");
    }
}

}  // namespace

namespace {

// Checks extended attributes in the scanned catalog and again on the recovered file, and the sizes
// reported for compressed files. "zlib" keeps the compressed data in an attribute and "zlib_rsrc"
// in the resource fork, so both places are covered.
TEST_F(HfsRecoverTest, AttributesAndCompressionInfo) {
    // Attributes are off by default, as the next compression test relies on, so the setting is
    // made before the volume is opened and scanned, and put back on both ways out at the end.
    setting("enable_hfsp_attrs", 1);
    const std::string desc = R"({"volume": {"name": "Attrs", "size": "8M"}, "entries": [
        {"path": "tagged.txt", "data": "tagged\n",
         "xattrs": {"com.apple.TextEncoding": "utf-8;134217984", "org.skarvel.tag": {"hex": "00ff10"}}},
        {"path": "inline.txt", "data": {"repeat": "compressible line\n", "size": 20000},
         "compression": "zlib"},
        {"path": "forked.txt", "data": {"repeat": "another compressible line\n", "size": 90000},
         "compression": "zlib_rsrc"}]})";
    Manifest man;
    ASSERT_TRUE(build("x.img", desc, &man));
    ASSERT_NE(open(path("x.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    std::map<std::string, NodeInfo> tree;
    walk(kCatKnCatalog, "", &tree);
    ASSERT_TRUE(tree.count("tagged.txt") && tree.count("inline.txt") && tree.count("forked.txt"));

    MemBuf *list = fs_xattr_list(fs_, tree["tagged.txt"].keyref);
    ASSERT_NE(list, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < list->count; ++i)
        names.insert(reinterpret_cast<XattrEntry *>(list->data)[i].name);
    hfs_attrs_list_free(&list);
    EXPECT_EQ(names, (std::set<std::string>{"com.apple.TextEncoding", "org.skarvel.tag"}));

    int64_t sizes[2] = {0, 0};
    // sizes[0] receives the compressed size and sizes[1] the size after decompression. The text
    // repeats, so the first must be smaller: above 0 and below 20000 here.
    ASSERT_EQ(fs_compressed_info(fs_, tree["inline.txt"].keyref, sizes, 0), 0);
    EXPECT_EQ(sizes[1], 20000);
    EXPECT_GT(sizes[0], 0);
    EXPECT_LT(sizes[0], 20000);
    ASSERT_EQ(fs_compressed_info(fs_, tree["forked.txt"].keyref, sizes, 0), 0);
    EXPECT_EQ(sizes[1], 90000);
    EXPECT_GT(sizes[0], 0);
    EXPECT_LT(sizes[0], 90000);
    // tagged.txt is not compressed, and the call reports that with -1.
    EXPECT_EQ(fs_compressed_info(fs_, tree["tagged.txt"].keyref, sizes, 0), -1);

    // Recovered, the attributes come back as user. attributes where the
    // folder's file system keeps them.
    ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
    const std::string dest = path("xout");
    ASSERT_EQ(cat_recover_selected(fs_, dest.c_str()), 0);
    const std::string f = dest + "/Attrs/tagged.txt";
    ASSERT_TRUE(stdfs::exists(f));
    char buf[64];
    // Linux lets ordinary users set attributes only in the "user." namespace, so the recovered
    // name carries that prefix. Just the two "not supported" errors lead to a skip, and any other
    // failure is caught by the length check below.
    const ssize_t n = getxattr(f.c_str(), "user.org.skarvel.tag", buf, sizeof buf);
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        setting("enable_hfsp_attrs", 0);
        GTEST_SKIP() << "no user attributes on this file system";
    }
    ASSERT_EQ(n, 3);
    // The value starts with a NUL byte, so it is compared by length and not as a string.
    EXPECT_EQ(memcmp(buf, "\x00\xff\x10", 3), 0);
    setting("enable_hfsp_attrs", 0);
}

}  // namespace

namespace {

// Compressed resource forks are divided into blocks of 64 KiB of original data. 30000 bytes make
// one block, 70000 make two (65536 + 4464) and 200000 make four, which lets the last block be
// shorter than the others in each of the longer files.
TEST_F(HfsRecoverTest, CompressedFilesComeBackDecompressedOrMarked) {
    // Both zlib forms, with data zlib shrinks and data it does not (which the
    // system stores as it is), and the inline LZVN and LZFSE forms, which
    // this system cannot decompress. The default settings: other attributes off.
    const std::string desc = R"({"volume": {"name": "Packed", "size": "16M"}, "entries": [
        {"path": "inline.txt", "data": {"repeat": "compressible line\n", "size": 20000},
         "compression": "zlib"},
        {"path": "stored.bin", "data": {"pattern": "stored", "size": 900}, "compression": "zlib"},
        {"path": "one block.txt", "data": {"repeat": "another line\n", "size": 30000},
         "compression": "zlib_rsrc"},
        {"path": "blocks.bin", "data": {"pattern": "blocks", "size": 200000},
         "compression": "zlib_rsrc", "rsrc_fragments": 3},
        {"path": "mixed.bin", "data": {"repeat": "mixed", "size": 70000},
         "compression": "zlib_rsrc"},
        {"path": "empty.txt", "data": "", "compression": "zlib_rsrc"},
        {"path": "lzvn.txt", "data": "lzvn data\n", "compression": "lzvn"},
        {"path": "lzfse.txt", "data": "lzfse data\n", "compression": "lzfse"},
        {"path": "lost fork.bin", "data": {"repeat": "lost", "size": 40000},
         "compression": "zlib_rsrc"}]})";
    Manifest man;
    ASSERT_TRUE(build("c.img", desc, &man));
    // Taken from the manifest before the image is altered, so the digests describe the files as
    // they were built.
    const auto want = content(path("c.img.json"));
    // One file's resource fork overwritten: its header is still there.
    const std::string where = path("lost.txt");
    // Prints the extents of the resource fork as a flat row of numbers, start and count in turn,
    // which the loop below reads in pairs.
    ASSERT_EQ(system(("python3 -c \"import json,sys; m=json.load(open(sys.argv[1])); "
                      "e=[x for x in m['entries'] if x['name']=='lost fork.bin'][0]; "
                      "print(*[v for x in e['rsrc']['extents'] for v in x])\" '" +
                      path("c.img.json") + "' > '" + where + "'")
                         .c_str()),
              0);
    {
        std::ifstream in(where);
        uint64_t start = 0, count = 0;
        // Each extent is filled with NUL bytes over its full length. Block numbers count from the
        // start of the HFS+ volume, so its offset in the image is added.
        while (in >> start >> count)
            patch(path("c.img"), man.hfsplus_offset + int64_t(start) * man.block_size,
                  std::string(size_t(count) * man.block_size, '\0'));
    }
    // Opened after the patch, so that the scan and the recovery both see the altered fork.
    ASSERT_NE(open(path("c.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    std::map<std::string, NodeInfo> tree;
    walk(kCatKnCatalog, "", &tree);
    ASSERT_TRUE(tree.count("lzvn.txt") && tree.count("lzfse.txt"));
    ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
    fs_update_root_selection(fs_);
    sktest::RecordingControl control("control");
    fe_set_control(&control, &control, pthread_self());
    const std::string dest = path("c-out");
    // What cannot be decompressed is recovered as stored and marked; a
    // compressed file whose data is lost is a failure too.
    EXPECT_NE(cat_recover_selected(fs_, dest.c_str()), 0);
    fe_set_control(nullptr, nullptr, pthread_self());
    const std::string top = dest + "/Packed/";
    for (const char *name :
         {"inline.txt", "stored.bin", "one block.txt", "blocks.bin", "mixed.bin", "empty.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(want.count(name));
        // The digest is that of the uncompressed content, so a file written out as stored would
        // fail here.
        EXPECT_EQ(sha256_of(top + name), want.at(name).sha);
        // The resource fork held the compressed data: no companion keeps it.
        EXPECT_FALSE(stdfs::exists(top + "._" + name));
    }
    // LZVN, LZFSE and the lost fork: kept, marked in red and named, never
    // passed off as good.
    EXPECT_EQ(stdfs::file_size(top + "lost fork.bin"), 0u);
    for (const char *name : {"lzvn.txt", "lzfse.txt", "lost fork.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(stdfs::exists(top + name));
        std::ifstream meta(top + "._" + name, std::ios::binary);
        const std::string m((std::istreambuf_iterator<char>(meta)), {});
        // The same layout as for the file cut off by the medium's end: Finder info at 66, with the
        // label colour in its tenth byte.
        ASSERT_GE(m.size(), 26u + 2 * 12 + 16 + 32);
        EXPECT_EQ(uint8_t(m[66 + 9]) & 0x0E, 6 << 1);
        bool named = false;
        for (const auto &c : control.calls())
            for (const auto &t : c.texts)
                named |= t.find(std::string("Packed/") + name) != std::string::npos &&
                         t.find("damaged") != std::string::npos;
        EXPECT_TRUE(named);
    }
}

// A directory link is recovered as a copy of the folder it points to. The second link, A/B/up,
// points to the folder it lies in, so following it blindly would nest A inside itself without end.
TEST_F(HfsRecoverTest, FolderLinksRecoverTheFolderTheyLinkTo) {
    const std::string desc = R"({"volume": {"name": "Links", "size": "8M"}, "entries": [
        {"path": "Backups/2024-01", "type": "folder"},
        {"path": "Backups/2024-01/notes.txt", "data": "kept in a linked folder\n"},
        {"path": "Backups/2024-01/sub/deeper.txt", "data": "deeper\n"},
        {"path": "Backups/Latest", "type": "dirlink", "target": "Backups/2024-01"},
        {"path": "A/f.txt", "data": "in A\n"},
        {"path": "A/B/up", "type": "dirlink", "target": "A"}]})";
    ASSERT_TRUE(build("links.img", desc));
    ASSERT_NE(open(path("links.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    std::map<std::string, NodeInfo> tree;
    walk(kCatKnCatalog, "", &tree);
    ASSERT_TRUE(tree.count("Backups/Latest") && tree.count("A/B/up"));
    auto slurp = [](const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };

    // One linked folder alone: the folder it links to, under its own name.
    const std::string one = path("links-one");
    // cat_recover_list takes plain catalog key numbers, so the other bits of the keyref are masked
    // off first.
    const int64_t latest = tree["Backups/Latest"].keyref & kCatKnNone;
    ASSERT_EQ(cat_recover_list(fs_, &latest, 1, one.c_str()), 0);
    EXPECT_EQ(slurp(one + "/Latest/notes.txt"), "kept in a linked folder\n");
    EXPECT_EQ(slurp(one + "/Latest/sub/deeper.txt"), "deeper\n");
    // The copy is named after the link, and the target's own name must not turn up beside it.
    EXPECT_FALSE(stdfs::exists(one + "/2024-01"));

    // Everything: both paths of the folder get a copy; a link to a folder
    // around it is made but not walked again.
    ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
    fs_update_root_selection(fs_);
    const std::string all = path("links-all");
    ASSERT_EQ(cat_recover_selected(fs_, all.c_str()), 0);
    const std::string top = all + "/Links/";
    for (const char *p : {"Backups/2024-01/", "Backups/Latest/"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(slurp(top + p + "notes.txt"), "kept in a linked folder\n");
        EXPECT_EQ(slurp(top + p + "sub/deeper.txt"), "deeper\n");
    }
    EXPECT_EQ(slurp(top + "A/f.txt"), "in A\n");
    // The folder is there, so the link is not lost, but it is empty because A is already being
    // recovered at that point.
    EXPECT_TRUE(stdfs::is_directory(top + "A/B/up"));
    EXPECT_TRUE(stdfs::is_empty(top + "A/B/up"));
}

// hfs_recover_scan builds its folders from the scan's name and the volume's display name, and both
// can come from a saved file. The test gives each a value made of parent-folder steps and expects
// one plain folder name from each.
TEST_F(HfsRecoverTest, RecoverScanKeepsSavedNamesToOneComponent) {
    Manifest man;
    ASSERT_TRUE(build("n.img",
                      R"({"volume": {"name": "Named", "size": "8M"},
                          "entries": [{"path": "a.txt", "data": "alpha\n"}]})",
                      &man));
    ASSERT_NE(open(path("n.img")), nullptr);
    fs_->scan->scan_type = 1;
    ASSERT_EQ(hfs_quick_scan(fs_), 0);
    // Nothing selected: nothing to do.
    const std::string dest = path("scan-out");
    // Without a selection the call succeeds and does not even create the destination folder.
    EXPECT_EQ(hfs_recover_scan(fs_, dest.c_str()), 0);
    EXPECT_FALSE(stdfs::exists(dest));
    ASSERT_EQ(fs_select_node(fs_, kCatKnFsRoot, 1), 0);
    fs_update_root_selection(fs_);
    // A scan name from a saved file that would climb out of the folder.
    char *saved = fs_->scan->name;
    char evil[] = "../../escaped";
    fs_->scan->name = evil;
    snprintf(fs_->display_name, sizeof fs_->display_name, "%s", "..");
    const int r = hfs_recover_scan(fs_, dest.c_str());
    fs_->scan->name = saved;
    ASSERT_EQ(r, 0);
    EXPECT_FALSE(stdfs::exists(path("escaped")));
    // The slashes of "../../escaped" become underscores, giving ".._.._escaped", which is a single
    // component. A display name of ".." becomes "_". The volume folder "Named" follows, so the
    // file ends up inside the destination.
    EXPECT_TRUE(stdfs::exists(dest + "/.._.._escaped/_/Named/a.txt"));
}

}  // namespace
