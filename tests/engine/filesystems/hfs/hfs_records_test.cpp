/*
 * Runs the HFS+ leaf parsers over a whole volume made by the Python builder and compares what they
 * store with the builder's manifest. build() makes the image and flattens the manifest into Image,
 * tree_file() gathers each B-tree's bytes from the volume header, and
 * full_image_matches_manifest() feeds in the leaves and checks nodes, extents and attributes. The
 * catalog and attribute store must be open before the first leaf is parsed, and fs->nodesize must
 * be set anew for each tree.
 */
#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/foundation/membuf/membuf.h"

#include <utf8proc.h>

#include <map>
#include <sstream>

using namespace sktest;

namespace {

std::string repo_root() {
    return SKARVEL_SOURCE_DIR;
}

// HFS+ stores names decomposed while a manifest may hold them composed, so both sides are brought
// to NFC before comparing. utf8proc returns null for invalid UTF-8, in which case the name is
// compared as it stands. Its result is allocated and freed here.
std::string nfc(const std::string &s) {
    utf8proc_uint8_t *out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t *>(s.c_str()));
    if (!out) return s;
    std::string r(reinterpret_cast<char *>(out));
    free(out);
    return r;
}

// The live entries of a manifest, one tab-separated line each.
struct Entry {
    uint32_t cnid, parent;
    std::string type, name;
    int64_t modify, create;
    uint32_t uid, gid, mode;
    uint64_t size;
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    uint32_t finder_flags;
    int xattrs;
};

// Tree lines are separated by spaces, entry lines by tabs because names may hold spaces. An entry
// has 14 cells with the name last, and "-" stands for no extents so that the cell is not empty. A
// NUL in a name becomes "@", as the parser writes it.
const char *kFlatten = R"(
import json, sys
m = json.load(open(sys.argv[1]))
for k in ("catalog", "extents", "attributes"):
    t = m["trees"][k]
    print("tree", k, t["node_size"], " ".join(str(n) for n in t["leaf_nodes"]))
for e in m["entries"]:
    if e.get("deleted"): continue
    d = e.get("data") or {}
    ext = ",".join("%d:%d" % (s, c) for s, c in d.get("extents", []))
    dates = e.get("dates", {})
    print("entry", e["cnid"], e["parent_cnid"], e["type"], e.get("modify_date_raw", dates.get("modify") or 0),
          dates.get("create") or 0, e.get("uid", 0), e.get("gid", 0), e.get("mode", 0),
          d.get("logical_size", 0), ext or "-", e.get("finder_flags", 0), len(e.get("xattrs", {}) or {}),
          sep="\t", end="\t")
    print(e["name"].replace("\0", "@"))
)";

// trees maps a tree's name to its node size and the numbers of its leaf nodes, counted from the
// start of the tree file.
struct Image {
    std::vector<uint8_t> bytes;
    std::map<std::string, std::pair<uint32_t, std::vector<uint32_t>>> trees;
    std::vector<Entry> entries;
};

bool build(const std::string &dir, const std::string &desc, Image *out) {
    const std::string img = dir + "/v.img", man = dir + "/v.json", flat = dir + "/v.txt",
                      py = dir + "/flatten.py";
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Python runs it.
    std::ofstream(py) << kFlatten;
    const std::string builder = repo_root() + "/tests/fixtures/hfsplus/build_image.py";
    if (run("python3 " + builder + " " + desc + " " + img + " --manifest " + man) != 0)
        return false;
    if (system(("python3 " + py + " " + man + " > " + flat).c_str()) != 0) return false;
    out->bytes = read_file_bytes(img);
    std::ifstream in(flat);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        // Reading up to white space gives the kind for both line forms, as a tab also ends the
        // word.
        ls >> kind;
        if (kind == "tree") {
            std::string name;
            uint32_t ns, n;
            ls >> name >> ns;
            std::vector<uint32_t> leaves;
            while (ls >> n) leaves.push_back(n);
            out->trees[name] = {ns, leaves};
            continue;
        }
        std::vector<std::string> f;
        std::string cell;
        std::istringstream cs(line);
        while (std::getline(cs, cell, '\t')) f.push_back(cell);
        if (f.size() < 14) continue;
        Entry e{};
        e.cnid = uint32_t(std::stoul(f[1]));
        e.parent = uint32_t(std::stoul(f[2]));
        e.type = f[3];
        e.modify = std::stoll(f[4]);
        e.create = std::stoll(f[5]);
        e.uid = uint32_t(std::stoul(f[6]));
        e.gid = uint32_t(std::stoul(f[7]));
        e.mode = uint32_t(std::stoul(f[8]));
        e.size = std::stoull(f[9]);
        if (f[10] != "-") {
            std::istringstream xs(f[10]);
            std::string x;
            while (std::getline(xs, x, ','))
                e.extents.push_back({uint32_t(std::stoul(x.substr(0, x.find(':')))),
                                     uint32_t(std::stoul(x.substr(x.find(':') + 1)))});
        }
        e.finder_flags = uint32_t(std::stoul(f[11]));
        e.xattrs = std::stoi(f[12]);
        e.name = f[13];
        out->entries.push_back(e);
    }
    return !out->bytes.empty() && !out->entries.empty();
}

uint32_t rd32(const uint8_t *p) {
    // The first byte is widened before the shift: 0x80 or more moved by 24 would not fit in an
    // int.
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The bytes of a tree file (fork data at vh_off of the volume header),
// through its eight extents.
std::vector<uint8_t> tree_file(const Image &img, size_t vh_off) {
    // The volume header lies 1024 bytes into the volume, with the block size at 40. In a fork's 80
    // bytes the extents start at 16, so the catalog's first extent is at 0x110 + 16. The image has
    // no partition map, so offsets count from byte 0.
    const uint8_t *vh = img.bytes.data() + 1024;
    const uint32_t bs = rd32(vh + 40);
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) {
        const uint32_t start = rd32(vh + vh_off + 16 + 8 * i),
                       count = rd32(vh + vh_off + 20 + 8 * i);
        if (!count) break;
        const size_t from = size_t(start) * bs, len = size_t(count) * bs;
        // An extent outside the image gives an empty result, which the caller's size check then
        // reports.
        if (from + len > img.bytes.size()) return {};
        out.insert(out.end(), img.bytes.begin() + from, img.bytes.begin() + from + len);
    }
    return out;
}

// Returns void because the ASSERT macros leave a function with a plain return.
void full_image_matches_manifest(HfsTest *t, TempFiles *root, const std::string &dir,
                                 bool case_sensitive) {
    std::string desc = repo_root() + "/tests/fixtures/hfsplus/examples/full.json";
    if (case_sensitive) {
        const std::string hx = dir + "/hx.json";
        const std::string cmd = "python3 -c \"import json,sys; d=json.load(open('" + desc +
                                "')); d['volume']['case_sensitive']=True; json.dump(d, open('" +
                                hx + "','w'))\"";
        ASSERT_EQ(system(cmd.c_str()), 0);
        desc = hx;
    }
    Image img;
    ASSERT_TRUE(build(dir, desc, &img)) << "builder failed";
    // The signature is "H+" for HFS+ and "HX" for HFSX, so its second byte shows whether the
    // builder honoured the flag.
    ASSERT_EQ(img.bytes[1025], case_sensitive ? 'X' : '+');

    HfsFs fs(root, case_sensitive ? "HFS.2" : "HFS.1");
    ASSERT_EQ(hfs_cat_mode(fs.get(), 1), 0);
    fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_WRITE);
    ASSERT_NE(fs->attrs, nullptr);
    const struct {
        const char *tree;
        size_t fork;
    } kTrees[] = {{"catalog", 0x110}, {"extents", 0xC0}, {"attributes", 0x160}};
    for (const auto &tr : kTrees) {
        const auto file = tree_file(img, tr.fork);
        const auto &[node_size, leaves] = img.trees.at(tr.tree);
        ASSERT_FALSE(leaves.empty()) << tr.tree;
        // The trees may differ in node size, and the parsers take it from fs, so it is set before
        // the first leaf of each tree.
        fs->nodesize = int32_t(node_size);
        for (uint32_t n : leaves) {
            ASSERT_LE((n + 1) * size_t(node_size), file.size());
            const uint8_t *node = file.data() + n * size_t(node_size);
            if (std::string(tr.tree) == "catalog")
                EXPECT_EQ(hfsp_parse_cat_leaf(fs.get(), node, node_size), 0);
            else if (std::string(tr.tree) == "extents")
                EXPECT_EQ(hfsp_parse_ext_leaf(fs.get(), node, node_size), 0);
            else
                EXPECT_EQ(hfsp_parse_attr_leaf(fs.get(), node, node_size, nullptr), 0);
        }
    }
    // The writing store is closed here so that the reading one opened on the same folder below
    // finds the finished data.
    hfs_attrs_destroy(fs->attrs);
    fs->attrs = nullptr;

    // One thread record per folder, the root's included.
    int folders = 1;
    for (const Entry &e : img.entries) folders += e.type == "folder";
    EXPECT_EQ(fs->n_threads, folders);

    std::map<uint32_t, HfsFs::Node> by_id;
    for (const auto &n : fs.nodes()) by_id[uint32_t(n.key.id)] = n;
    for (const Entry &e : img.entries) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(by_id.count(e.cnid)) << "cnid " << e.cnid;
        const HfsFs::Node &n = by_id[e.cnid];
        EXPECT_EQ(n.key.pid, e.parent);
        EXPECT_EQ(nfc(n.name), nfc(e.name));
        EXPECT_EQ(int64_t(n.key.modified_date), e.modify);
        EXPECT_EQ(int64_t(n.extra.created_date), e.create);
        // Link files keep their chain of link ids in the owner fields.
        if (e.type != "hardlink" && e.type != "dirlink") {
            EXPECT_EQ(n.extra.bsd.owner_id, e.uid);
            EXPECT_EQ(n.extra.bsd.group_id, e.gid);
        }
        EXPECT_EQ(n.extra.bsd.file_mode, e.mode);
        const bool folder = e.type == "folder";
        EXPECT_EQ(bool(n.key.flags & CK_FOLDER), folder);
        EXPECT_EQ(bool(n.key.flags & 0x8000), e.type == "hardlink");
        EXPECT_EQ(bool(n.key.flags & 0x10000), e.type == "inode");
        EXPECT_EQ(bool(n.key.flags & 0x100000), e.type == "dirlink");
        EXPECT_EQ(bool(n.key.flags & 0x800000), e.type == "symlink");
        EXPECT_EQ(bool(n.key.flags & 0x40000), folder && e.name.rfind("dir_", 0) == 0);
        // Checked one way: a leading dot or replaced NUL must hide the entry, but other entries
        // are allowed to carry the flag too.
        if (e.name[0] == '.' || e.name[0] == '@') {
            EXPECT_TRUE(n.key.flags & 0x1000000);
        }
        if (folder) continue;
        EXPECT_EQ(n.extra.file.data_size, e.size);
        // A catalog record has room for eight extents. A file with 12 shows 8 here, and the other
        // 4 are looked for in the extents file below.
        const size_t shown = std::min<size_t>(e.extents.size(), 8);
        ASSERT_EQ(n.extra.file.data_extents, shown);
        for (size_t i = 0; i < shown; ++i) {
            EXPECT_EQ(n.extra.file.desc[i].start_block, e.extents[i].first);
            EXPECT_EQ(n.extra.file.desc[i].block_count, e.extents[i].second);
        }
    }

    // The extents leaf holds the fragmented file's ninth and later extents.
    const Entry *frag = nullptr;
    for (const Entry &e : img.entries)
        if (e.extents.size() == 12) frag = &e;
    ASSERT_NE(frag, nullptr);
    File *ext = tf_open(fs->fs.folder, "extents", "rb", FILE_TYPE_STDIO);
    ASSERT_NE(ext, nullptr);
    CatExtentRec rec{};
    bool seen = false;
    // Records of other files and of resource forks (fork other than 0) are passed over. One
    // overflow record holds up to eight extents, so the remaining four come in a single record,
    // where ext[0] is the manifest's extent 8.
    while (file_read(ext, &rec, sizeof rec) == int32_t(sizeof rec)) {
        if (rec.file_id != frag->cnid || rec.fork != 0) continue;
        seen = true;
        ASSERT_EQ(rec.n_extents, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rec.ext[i].start_block, frag->extents[8 + i].first);
            EXPECT_EQ(rec.ext[i].block_count, frag->extents[8 + i].second);
        }
    }
    file_free(&ext);
    EXPECT_TRUE(seen);

    // Its attribute leaves filled the store.
    HfsAttrStore *r = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_READ);
    ASSERT_NE(r, nullptr);
    for (const Entry &e : img.entries) {
        if (!e.xattrs) continue;
        MemBuf *l = hfs_attrs_list(r, e.cnid);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->count, e.xattrs) << e.name;
        hfs_attrs_list_free(&l);
    }
    hfs_attrs_destroy(r);
    (void)t;
}

}  // namespace

TEST_F(HfsTest, BuilderImageLeavesGiveTheManifestEntries) {
    full_image_matches_manifest(this, root_, dir_.path().string(), false);
}

// The same volume with case-sensitive names.
TEST_F(HfsTest, BuilderImageLeavesGiveTheManifestEntriesHfsx) {
    full_image_matches_manifest(this, root_, dir_.path().string(), true);
}
