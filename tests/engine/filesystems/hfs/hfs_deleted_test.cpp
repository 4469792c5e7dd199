// The Deleted Files Scan of HFS+ volumes made by the image builder, through
// the engine thread: the walk visits exactly the sectors of free blocks, the
// journal gives back the deleted entries in their folders, a full volume
// still replays and parses, suspends in the walk and in the parsing resume
// to what an uninterrupted scan finds, a 4096-byte-sector device gives what
// the image file gives, and a workspace that refuses writes fails the scan.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/keyref/keyref.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filesystems/hfs/hfs_scan.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/loop_device.h"
#include "tests/support/toy_modules.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

std::string repo_root() {
    return SKARVEL_SOURCE_DIR;
}

// Builds full.json with volume overrides and extra entries; prints the facts
// the tests need, one per line.
constexpr const char *kBuild = R"(
import json, subprocess, sys
root, out, volume, extra = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4])
d = json.load(open(root + "/tests/fixtures/hfsplus/examples/full.json"))
d["volume"].update(volume)
d["entries"] += extra
json.dump(d, open(out + ".desc.json", "w"))
subprocess.run([sys.executable, root + "/tests/fixtures/hfsplus/build_image.py", out + ".desc.json",
                out, "--manifest", out + ".json"], check=True, capture_output=True)
m = json.load(open(out + ".json"))
v, a = m["volume"], m["system_files"]["allocation"]
print("V", m["image"]["hfsplus_offset"], v["block_size"], v["total_blocks"], a["start_block"])
by = {e["cnid"]: e for e in m["entries"]}
for e in m["entries"]:
    if e.get("deleted"):
        p = by.get(e["parent_cnid"])
        print("D", e["type"], int(bool(p and p.get("deleted"))), (p["name"] if p else "") + "/" + e["name"])
)";

// What the script printed about an image. The offset is in bytes, while alloc_start is a block
// number counted from the volume's start.
struct Volume {
    std::string image;
    int64_t offset = 0;
    int64_t block_size = 0, total_blocks = 0, alloc_start = 0;
    struct Deleted {
        std::string type, path;  // path: parent name (empty at the root) / name
        bool parent_deleted = false;
    };
    std::vector<Deleted> deleted;
};

// The sectors (512-byte units of the image) of the blocks the image's
// bitmap marks free.
std::vector<int64_t> free_sectors(const Volume &v) {
    std::ifstream in(v.image, std::ios::binary);
    // Rounded up to whole bytes: 2,047 blocks still need 256 bytes. The bitmap is read in one
    // piece, so it has to lie in consecutive blocks.
    std::vector<uint8_t> bits(size_t((v.total_blocks + 7) / 8));
    in.seekg(v.offset + v.alloc_start * v.block_size);
    in.read(reinterpret_cast<char *>(bits.data()), std::streamsize(bits.size()));
    std::vector<int64_t> out;
    const int64_t spb = v.block_size / 512;
    // The bitmap runs from the highest bit down, and a clear bit means free: block 10 is bit 0x20
    // of byte 1. With the volume at 1 MiB and 4,096-byte blocks, that block gives sectors 2,128 to
    // 2,135. The result is in rising order, as the walk has to be.
    for (int64_t b = 0; b < v.total_blocks; ++b)
        if (!(bits[size_t(b / 8)] & (0x80 >> (b % 8))))
            for (int64_t s = 0; s < spb; ++s) out.push_back(v.offset / 512 + b * spb + s);
    return out;
}

// What the recording module saw, and where it asks for a suspend.
std::vector<int64_t> g_visited;
// The progress (in sectors) at each visit, and the progress's maximum.
std::vector<int64_t> g_progress;
int64_t g_max_progress = 0;
// Counts visits from 1. The recorder compares it after adding the current visit, so -1 can't match
// and means no suspend.
int64_t g_suspend_at = -1;
bool g_accept_all = false;

// 1, 2, ..., n: the progress of a walk over n sectors.
std::vector<int64_t> counting_to(size_t n) {
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int64_t(i + 1);
    return v;
}

// Runs on the engine's thread for each start offered to the recording module. Unless g_accept_all
// is set it declines, so it claims nothing itself. The progress read here already includes the
// sector being tested, which is why the first visit records 1 and not 0.
int recording_start_test(FilModule *m) {
    g_visited.push_back(m->cand_start / 512);
    g_progress.push_back(bestatus()->progress / 512);
    g_max_progress = bestatus()->max_progress;
    if (int64_t(g_visited.size()) == g_suspend_at) bestatus_request_suspend();
    return g_accept_all ? cbr_accept_start(m, 0x100010) : 0;
}

// Two small toy files the content module finds in a deleted file's data.
std::string toy_base64() {
    std::string raw = toy_file("TOYA", 3000, "kept toy");
    // Pads the first toy file so that the second begins at byte 4,096, a sector boundary. A start
    // test that looks at sector starts can then find both.
    raw.resize(4096, 'x');
    raw += toy_file("TOYA", 2000, "second toy");
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Missing bytes at the end count as zero in n, and the last one or two characters become "="
    // in their place. One byte left over gives two characters and "==".
    for (size_t i = 0; i < raw.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(raw[i])) << 16;
        if (i + 1 < raw.size()) n |= uint32_t(uint8_t(raw[i + 1])) << 8;
        if (i + 2 < raw.size()) n |= uint8_t(raw[i + 2]);
        out += t[n >> 18 & 63];
        out += t[n >> 12 & 63];
        out += i + 1 < raw.size() ? t[n >> 6 & 63] : '=';
        out += i + 2 < raw.size() ? t[n & 63] : '=';
    }
    return out;
}

// Ordering and equality both use path and size, so two sorted trees compare equal when they hold
// the same files with the same sizes.
struct Node {
    std::string path;
    int64_t size = 0;
    bool operator<(const Node &o) const {
        return path < o.path || (path == o.path && size < o.size);
    }
    bool operator==(const Node &o) const { return path == o.path && size == o.size; }
};

void walk(int64_t kr, const std::string &rel, int depth, std::vector<Node> &out) {
    // Bounds the recursion, so that a folder that leads back to itself can't keep the walk going.
    if (depth > 32) return;
    MemBuf *mb = membuf_new();
    if (fs_children_info_by_keyref(kr, mb) == 0) {
        // Copied out of the buffer before the walk goes down. Each level has a buffer of its own
        // and frees it on the way back; a folder whose children can't be read simply adds none.
        std::vector<NodeInfo> kids(reinterpret_cast<NodeInfo *>(mb->data),
                                   reinterpret_cast<NodeInfo *>(mb->data) + mb->count);
        for (const NodeInfo &ni : kids) {
            const std::string p = rel + "/" + ni.name;
            // Scans and file system roots are entered like folders even without the folder flag.
            // The trailing slash keeps a folder apart from a file of the same name.
            if (ni.flags & NI_FOLDER || keyref_is_scan(ni.keyref) ||
                keyref_keynum(ni.keyref) == kKnFsRoot) {
                out.push_back({p + "/", 0});
                walk(ni.keyref, p, depth + 1, out);
            } else {
                out.push_back({p, int64_t(ni.dsize)});
            }
        }
    }
    membuf_free(mb);
}

// The engine runs on its own thread, so the helpers reach its state through link_->call or a
// posted command. A test calls start() before it scans, and the helpers that look at a scan take
// it from slot 1, which is why tests with several scans call drop_scan in between.
class HfsDeletedScan : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_install_hooks();
        // Set before start() brings up the engine, so that the FAT and NTFS modules have no
        // register function by then.
        fm_set_register_fn(fm_code("fat "), nullptr);
        fm_set_register_fn(fm_code("ntfs"), nullptr);
        // These are globals that the recorder uses, so values from an earlier test would otherwise
        // carry over.
        g_visited.clear();
        g_suspend_at = -1;
        g_accept_all = false;
    }
    void TearDown() override {
        // The engine goes first, because its thread may still use the toy modules that are
        // forgotten next.
        stop();
        toy_forget_all();
        EngineTest::TearDown();
        // The settings keep the home they were given, which goes with this
        // test: the later tests of the program that set no home of their own
        // write theirs to one that lasts.
        static TempDir lasting("skhfsdel");
        prefs_set_home(lasting.path().c_str());
    }
    void start() {
        link_ = std::make_unique<EngineLink>(&control_);
        ASSERT_TRUE(link_->start());
        // The modules are registered on the engine's thread. The first is a toy whose start test
        // is replaced by the recorder, the second the toy format that toy_base64 writes.
        ASSERT_TRUE(link_->call([this](ScanEngine &) {
            ToySpec every;
            every.code = "recd";
            every.magic = "";
            every.start_bytes = false;
            ToyModule *r = toy_register(every);
            ToySpec toy;
            toy_ = toy_register(toy);
            if (!r || !toy_) return false;
            r->head.start_test = recording_start_test;
            return true;
        }));
    }

    Volume build(const std::string &name, const std::string &volume_json,
                 const std::string &extra_entries = "[]") {
        Volume v;
        v.image = (base_.path() / (name + ".img")).string();
        const std::string py = (base_.path() / "build.py").string();
        std::ofstream(py) << kBuild;
        // The arguments stand in single quotes for the shell, so the JSON must not contain a
        // single quote.
        const std::string cmd = "python3 '" + py + "' '" + repo_root() + "' '" + v.image + "' '" +
                                volume_json + "' '" + extra_entries + "'";
        const std::string out = run_output(cmd);
        std::istringstream lines(out);
        std::string tag;
        while (lines >> tag) {
            if (tag == "V") {
                lines >> v.offset >> v.block_size >> v.total_blocks >> v.alloc_start;
            } else if (tag == "D") {
                Volume::Deleted d;
                int pd = 0;
                lines >> d.type >> pd;
                // Takes the rest of the line, because a name such as "thrown away.txt" contains a
                // space that >> would stop at. The blank before the path is then removed.
                std::getline(lines, d.path);
                d.path.erase(0, d.path.find_first_not_of(' '));
                d.parent_deleted = pd != 0;
                v.deleted.push_back(d);
            }
        }
        // A script that failed prints no "V" line and leaves the block size at 0; its output then
        // appears in the message.
        EXPECT_GT(v.block_size, 0) << out;
        return v;
    }

    void set_int(const std::string &key, int64_t value) {
        FmPropertyValue v;
        v.kind = FmPropertyValue::INTEGER;
        v.integer = value;
        ASSERT_GE(link_->call([&](ScanEngine &e) {
            const int r = e.set_fm_property(key, v, 0);
            // Makes the engine take up the new value, so a scan started after this call sees it.
            e.reread_prefs();
            return r;
        }),
                  0);
    }
    int complete(std::function<void(ScanEngine &)> cmd) {
        control_.clear();
        link_->post(std::move(cmd));
        // Commands run in the order they were sent, so this empty call returns once the posted one
        // is done and its report has been recorded.
        link_->call([](ScanEngine &) {});
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "scan_complete:n_keys:") return int(c.number);
        // Stands for a command that ended without reporting a finished scan; no test expects this
        // number.
        return 99999;
    }
    int scan(Media *m) {
        const int32_t id = media_get_id(m);
        return complete([id](ScanEngine &e) { e.start_scan_type(SCAN_DELETED, id); });
    }
    // Resumes slot 1; reload: from its saved archive, as after a restart.
    int resume(bool reload = true) {
        const int64_t kr = link_->call([reload](ScanEngine &) {
            ScanContext *c = scx_get_slot(1);
            if (reload) c->need_init = 1;
            return scx_keyref(c);
        });
        return complete([kr](ScanEngine &e) { e.resume_scan(kr); });
    }
    int32_t ab_size() {
        return link_->call([](ScanEngine &) {
            ScanContext *c = scx_get_slot(1);
            return c && c->cbr ? c->cbr->ab_size : -1;
        });
    }
    void drop_scan() {
        const int64_t kr = link_->call([](ScanEngine &) { return scx_keyref(scx_get_slot(1)); });
        ASSERT_EQ(link_->call([kr](ScanEngine &e) { return e.delete_scan(kr); }), 0);
    }
    std::vector<Node> tree() {
        std::vector<Node> v = link_->call([](ScanEngine &) {
            std::vector<Node> out;
            walk(kKeyrefAllScans, "", 0, out);
            return out;
        });
        // The scan's own name changes from one scan to the next.
        for (Node &n : v) n.path = n.path.substr(n.path.find('/', 1));
        std::sort(v.begin(), v.end());
        return v;
    }
    // Names in the HFS catalog with their journal mark.
    std::map<std::string, bool> hfs_names() {
        return link_->call([](ScanEngine &) {
            std::map<std::string, bool> out;
            FileSystem *fs = scx_find_fs(scx_get_slot(1), kHfsFsType);
            if (!fs || cat_open(fs, CAT_READ_CACHED) != 0) return out;
            for (int64_t i = 0; i < cat_key_count(fs); ++i) {
                CatKey *k = cat_get_key_by_num(fs, i, 0);
                if (!k) break;
                char name[1024] = "";
                cat_get_name(fs, k, name, sizeof name);
                // One name can have several keys, and the mark holds if at least one of them
                // carries it.
                out[name] = out[name] || (k->flags & 0x400000);
            }
            cat_close(fs);
            return out;
        });
    }
    // Compares the end of the path, so callers need not know which scan and file system folders
    // stand above an entry.
    static bool has_suffix(const std::vector<Node> &t, const std::string &tail) {
        for (const Node &n : t)
            if (n.path.size() >= tail.size() &&
                n.path.compare(n.path.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }

    ToyModule *toy_ = nullptr;
};

TEST_F(HfsDeletedScan, WalksTheFreeSectorsAndReplaysTheJournal) {
    struct Case {
        const char *what, *volume;
    };
    const Case cases[] = {
        {"journaled, 4096-byte blocks", "{}"},
        {"journaled, 512-byte blocks", R"({"block_size": 512})"},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Volume v = build("vol", c.volume);
        g_visited.clear();
        g_progress.clear();
        ASSERT_EQ(scan(device_medium(v.image, "Vol")), 0);
        // Equality of the lists covers more than the set of sectors: none is missing, none is
        // tested twice, and they come in rising order. The expected list is read from the image's
        // bitmap, independent of the engine.
        EXPECT_EQ(g_visited, free_sectors(v));
        EXPECT_EQ(g_max_progress, int64_t(free_sectors(v).size()) * 512);
        EXPECT_EQ(g_progress, counting_to(g_visited.size()));
        EXPECT_EQ(ab_size(), v.block_size);
        const std::vector<Node> t = tree();
        const std::map<std::string, bool> names = hfs_names();
        // Makes sure that the loop below has something to check.
        ASSERT_GE(v.deleted.size(), 4u);
        for (const Volume::Deleted &d : v.deleted) {
            SCOPED_TRACE(d.path);
            const std::string name = d.path.substr(d.path.find('/') + 1);
            // From the replay alone, inside its folder; the root's under the journal's folder.
            EXPECT_TRUE(names.count(name) && names.at(name));
            // An entry of the root has an empty parent, so "/a.txt" is looked for as "/Files from
            // Journal/a.txt". Others keep their parent's name, such as "Trash/thrown away.txt".
            // Folders end in a slash, as walk writes them.
            const std::string tail = d.path[0] == '/' ? "/Files from Journal" + d.path : d.path;
            EXPECT_TRUE(has_suffix(t, d.type == "folder" ? tail + "/" : tail));
        }
        drop_scan();
    }
}

TEST_F(HfsDeletedScan, AFullVolumeStillReplaysTheJournal) {
    start();
    Volume v = build("full", "{}");
    // Every block marked used.
    {
        // The stream lives in this block alone, so the changed bitmap is written out before the
        // scan reads the image.
        std::fstream f(v.image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(v.offset + v.alloc_start * v.block_size);
        const std::string ones(size_t((v.total_blocks + 7) / 8), char(0xFF));
        f.write(ones.data(), std::streamsize(ones.size()));
    }
    ASSERT_EQ(scan(device_medium(v.image, "Full")), 0);
    // With no free block there is nothing to walk. What is found next has to come from the
    // journal, which is replayed all the same.
    EXPECT_TRUE(g_visited.empty());
    EXPECT_TRUE(has_suffix(tree(), "/Files from Journal/Trash/thrown away.txt"));
}

TEST_F(HfsDeletedScan, ResumedScansFindWhatAnUninterruptedOneFinds) {
    struct Case {
        const char *what, *volume;
        bool in_parsing;
        bool catalog_items;  // the HFS block test finds the leaves in free blocks
    };
    // A deleted file whose data holds the two toy files. They give the parsing step something to
    // find, and a place to be suspended in.
    const std::string extra =
        R"([{"path": "Documents/toy.bin", "deleted": true, "data": {"base64": ")" + toy_base64() +
        R"("}}])";
    const Case cases[] = {
        {"walk, journaled", "{}", false, false},
        {"walk, no journal, leaves in free blocks",
         R"({"journal": false, "stale_nodes": "free_space"})", false, true},
        {"parsing, journaled", "{}", true, false},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set in both directions for each case, because the setting stays in the engine from one
        // case to the next.
        set_int("Scanning/deleted_cat_items", c.catalog_items ? 1 : 0);
        const Volume v = build("vol", c.volume, extra);
        Media *m = device_medium(v.image, "Vol");
        g_visited.clear();
        ASSERT_EQ(scan(m), 0);
        // The uninterrupted scan is the yardstick for the visits and for the tree.
        const std::vector<int64_t> whole_walk = g_visited;
        const std::vector<Node> whole = tree();
        ASSERT_TRUE(has_suffix(whole, "/kept toy.toy")) << "the toy file is found";
        if (c.catalog_items) {
            EXPECT_TRUE(has_suffix(whole, "/Trash/thrown away.txt"));
        }
        drop_scan();

        g_visited.clear();
        g_progress.clear();
        // The count of parses has been running since the first scan, so the limit is set relative
        // to it and takes effect at this scan's first toy parse. Otherwise the suspend comes
        // halfway: a walk over 3,000 sectors stops at visit 1,500.
        if (c.in_parsing)
            toy_->suspend_after = toy_->parses + 1;
        else
            g_suspend_at = int64_t(whole_walk.size() / 2);
        ASSERT_EQ(scan(m), -21);
        EXPECT_EQ(ab_size(), v.block_size);
        // Both triggers are cleared, or they could suspend the resumed scan again.
        toy_->suspend_after = 0;
        g_suspend_at = -1;
        ASSERT_EQ(resume(), 0);
        EXPECT_EQ(ab_size(), v.block_size);
        // Each free sector tested once, in order; the resumed walk's progress
        // goes on from the sectors done before.
        EXPECT_EQ(g_visited, whole_walk);
        EXPECT_EQ(g_progress, counting_to(whole_walk.size()));
        EXPECT_EQ(g_max_progress, int64_t(whole_walk.size()) * 512);
        EXPECT_EQ(tree(), whole);
        drop_scan();
    }
}

TEST_F(HfsDeletedScan, ASavedCursorThatDoesNotFitItsBitmapIsNotResumedAndTheScanStays) {
    // What a damaged saved scan could hold.
    struct Case {
        const char *what;
        // Each function damages one field of the saved position and leaves the rest, so the checks
        // are tried one by one.
        void (*spoil)(FileSystemHfs *fs);
    };
    const Case cases[] = {
        {"sector beyond the volume", [](FileSystemHfs *fs) { fs->bfc.sector = int64_t(1) << 40; }},
        {"another block size", [](FileSystemHfs *fs) { fs->bfc.block_size /= 2; }},
        {"bitmap position off by one", [](FileSystemHfs *fs) { fs->bfc.file_pos += 1; }},
        {"volume ending before it starts",
         [](FileSystemHfs *fs) { fs->bfc.end_sector = fs->bfc.start_sector - 1; }},
        {"next block outside the range", [](FileSystemHfs *fs) { fs->bn = fs->stop_block + 1; }},
    };
    start();
    const Volume v = build("vol", R"({"journal": false})");
    Media *m = device_medium(v.image, "Vol");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_visited.clear();
        g_suspend_at = 10;
        ASSERT_EQ(scan(m), -21);
        g_suspend_at = -1;
        link_->call([&c](ScanEngine &) {
            c.spoil(hfs_of(scx_find_fs(scx_get_slot(1), kHfsFsType)));
            // Ends the scan again with the code of a suspend, so that the damaged cursor is what
            // gets saved. resume() then reads it back from the archive.
            scx_end_scan(scx_get_slot(1), -21);
        });
        const std::vector<Node> before = tree();
        EXPECT_EQ(resume(), -1);
        // Still the ten visits from before the suspend: the cursor was refused before a sector was
        // tested.
        EXPECT_EQ(g_visited.size(), 10u);
        // The resume read nothing: the scan stays suspended with what it
        // found, and can be tried again.
        EXPECT_EQ(link_->call([](ScanEngine &) { return scx_slots_in_use(); }), 1);
        EXPECT_EQ(link_->call([](ScanEngine &) { return int(scx_get_slot(1)->state); }),
                  int(SCX_SUSPENDED));
        EXPECT_EQ(tree(), before);
        // The second try has to fail the same way, which shows that the first left the saved scan
        // as it was.
        EXPECT_EQ(resume(), -1);
        EXPECT_EQ(link_->call([](ScanEngine &) { return scx_slots_in_use(); }), 1);
        drop_scan();
    }
}

TEST_F(HfsDeletedScan, A4096ByteSectorDeviceGivesWhatTheImageGives) {
    if (!have_root()) GTEST_SKIP() << "loop devices need root";
    start();
    const Volume v = build("vol", "{}");
    ASSERT_EQ(scan(device_medium(v.image, "Vol")), 0);
    const std::vector<Node> from_file = tree();
    // Kept before the list is cleared for the second scan. The recorder counts in 512-byte units
    // on both media, so the lists can be compared directly although the device has 4,096-byte
    // sectors.
    const std::vector<int64_t> walk_file = g_visited;
    drop_scan();
    // Declared before the second scan and alive until the test returns, so the device is there
    // until drop_scan has run.
    LoopDevice loop(v.image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    g_visited.clear();
    ASSERT_EQ(scan(device_medium(loop.path(), "Vol")), 0);
    EXPECT_EQ(g_visited, walk_file);
    EXPECT_EQ(tree(), from_file);
    drop_scan();
}

TEST_F(HfsDeletedScan, AWorkspaceThatRefusesWritesFailsTheScan) {
    const Volume v = build("vol", R"({"journal": false})");
    const std::string ws = (base_.path() / "small").string();
    const int r = in_small_tmpfs(ws, 192, [&](const std::string &dir) {
        // Set before start(), so that the engine comes up with its workspace in the small file
        // system.
        be_set_workspace_location(dir.c_str());
        start();
        // A start at every free sector: the spans outgrow the workspace.
        g_accept_all = true;
        const int s = scan(device_medium(v.image, "Vol"));
        // The engine has to be down before the directory it works in goes away. The scan's code is
        // then handed back negated: the 3 expected below is a scan that ended with -3.
        stop();
        return -s;
    });
    if (r == kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(r, 3);
}

}  // namespace
