// Scanning real HFS and HFS+ images: the engine's hooks and modules as the
// start-up function installs them, an HFS file system over an image file,
// volumes from the builder (with their manifests), the formatters and
// partitioning tools, and the catalog read back.
#pragma once

#include "engine/control/catalog/catalog.h"
#include "engine/filesystems/hfs/hfs_scan.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/engine/filesystems/probe_fixture.h"

#include <utf8proc.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sktest {

inline std::string hfs_repo_root() {
    return SKARVEL_SOURCE_DIR;
}

inline std::string to_nfc(const std::string &s) {
    utf8proc_uint8_t *out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t *>(s.c_str()));
    if (!out) return s;
    std::string r(reinterpret_cast<char *>(out));
    free(out);
    return r;
}

// What a builder manifest says, as the scan tests need it.
struct Manifest {
    struct Entry {
        uint32_t cnid = 0, parent = 0;
        std::string type, name;
        bool deleted = false;
        bool in_journal = false;  // a deleted entry the journal still holds
        bool in_tree = false;     // a deleted entry left in a free tree node
    };
    std::vector<Entry> entries;
    int64_t hfsplus_offset = 0;
    uint32_t block_size = 0, total_blocks = 0;
    uint32_t alloc_start = 0, alloc_blocks = 0;
    std::vector<std::pair<uint32_t, uint32_t>> alloc_extents;
    int64_t journal_offset = -1, journal_size = 0, journal_start = 0, journal_header = 0;
    std::string name;
};

// One line per fact, tab-separated.
constexpr const char *kManifestLines = R"(
import json, sys
m = json.load(open(sys.argv[1]))
v = m["volume"]
a = m["system_files"]["allocation"]
print("V", m["image"]["hfsplus_offset"], v["block_size"], v["total_blocks"], a["start_block"],
      a["blocks"], sep="\t", end="\t")
print(v["name"])
for s, c in a.get("extents", [[a["start_block"], a["blocks"]]]):
    print("X", s, c, sep="\t")
j = m.get("journal")
if j:
    print("J", j["offset"], j["size"], j["start"], j["header_size"], sep="\t")
for e in m["entries"]:
    s = e.get("survives") or []
    print("E", e["cnid"], e["parent_cnid"], e["type"], int(bool(e.get("deleted"))),
          int(any(x.get("in") == "journal" for x in s)),
          int(any(x.get("in") in ("tree", "unused_node") for x in s)), sep="\t", end="\t")
    print(e["name"].replace("\0", "@"))
)";

class HfsScanTest : public ProbeTest {
  protected:
    void SetUp() override {
        ProbeTest::SetUp();
        clear_errors(0);
        ASSERT_NE(hfs_module(), nullptr);
        // Every test starts from the defaults.
        setting("prescan_search", 1);
        setting("scan_journal", 1);
        setting("enable_hfsp_attrs", 0);
        setting("max_journal_size", 0x20000000);
    }
    // Sets a module setting as the user would; the scans reread them.
    static void setting(const char *key, int64_t value) {
        const std::string node = std::string(loc_str("Scanning")) + "/" + hfs_module_name();
        fm_property_set_int_by_path(node.c_str(), key, value);
        hfs_reread_settings(&hfs_module()->head);
    }
    void TearDown() override {
        if (fs_) drop(&fs_);
        bestatus()->abort_flag = 0;
        bestatus()->early_end_flag = 0;
        // The registry is cleared next, and the module's record with it.
        hfs_forget_module();
        ProbeTest::TearDown();
    }

  public:
    // Builds the description into name; the manifest into *out.
    bool build(const std::string &name, const std::string &desc, Manifest *out = nullptr) {
        const std::string img = path(name), d = path(name + ".desc.json"),
                          man = path(name + ".json"), lines = path(name + ".txt"),
                          py = path("manifest_lines.py");
        std::ofstream(d) << desc;
        std::ofstream(py) << kManifestLines;
        if (run({"python3", hfs_repo_root() + "/tests/fixtures/hfsplus/build_image.py", d, img,
                 "--manifest", man}) != 0)
            return false;
        if (!out) return true;
        if (system(("python3 '" + py + "' '" + man + "' > '" + lines + "'").c_str()) != 0)
            return false;
        std::ifstream in(lines);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::string cell;
            std::istringstream cs(line);
            while (std::getline(cs, cell, '\t')) f.push_back(cell);
            if (f.empty()) continue;
            if (f[0] == "V" && f.size() >= 7) {
                out->hfsplus_offset = std::stoll(f[1]);
                out->block_size = uint32_t(std::stoul(f[2]));
                out->total_blocks = uint32_t(std::stoul(f[3]));
                out->alloc_start = uint32_t(std::stoul(f[4]));
                out->alloc_blocks = uint32_t(std::stoul(f[5]));
                out->name = f[6];
            } else if (f[0] == "X" && f.size() >= 3) {
                out->alloc_extents.push_back(
                    {uint32_t(std::stoul(f[1])), uint32_t(std::stoul(f[2]))});
            } else if (f[0] == "J" && f.size() >= 5) {
                out->journal_offset = std::stoll(f[1]);
                out->journal_size = std::stoll(f[2]);
                out->journal_start = std::stoll(f[3]);
                out->journal_header = std::stoll(f[4]);
            } else if (f[0] == "E" && f.size() >= 8) {
                Manifest::Entry e;
                e.cnid = uint32_t(std::stoul(f[1]));
                e.parent = uint32_t(std::stoul(f[2]));
                e.type = f[3];
                e.deleted = f[4] == "1";
                e.in_journal = f[5] == "1";
                e.in_tree = f[6] == "1";
                e.name = f[7];
                out->entries.push_back(e);
            }
        }
        return !out->entries.empty();
    }

    // An HFS file system over the image (a fresh scan context).
    FileSystemHfs *open(const std::string &image) {
        if (fs_) drop(&fs_);
        Media *m = medium(image);
        if (!m) return nullptr;
        fs_ = make_fs(m, kHfsFsType);
        return fs_ ? hfs_of(fs_) : nullptr;
    }

    struct Node {
        CatKey key;
        std::string name;
    };
    // Every key of the catalog, with its name.
    std::vector<Node> nodes() {
        std::vector<Node> out;
        if (!fs_ || cat_open(fs_, CAT_READ_CACHED) != 0) return out;
        for (int64_t i = 0; i < cat_key_count(fs_); ++i) {
            CatKey *k = cat_get_key_by_num(fs_, i, 0);
            if (!k) break;
            char name[1024] = "";
            cat_get_name(fs_, k, name, sizeof name);
            out.push_back({*k, name});
        }
        cat_close(fs_);
        return out;
    }

    // The catalog's records (not from the journal) by id.
    std::map<uint32_t, Node> catalog_by_id() {
        std::map<uint32_t, Node> by_id;
        for (const Node &n : nodes())
            if (!(n.key.flags & 0x400000) && !by_id.count(uint32_t(n.key.id)))
                by_id[uint32_t(n.key.id)] = n;
        return by_id;
    }

    // Every entry the manifest lists as live is in the catalog with its
    // parent and name.
    void expect_live_entries(const Manifest &man) {
        auto by_id = catalog_by_id();
        int checked = 0;
        for (const auto &e : man.entries) {
            if (e.deleted) continue;
            SCOPED_TRACE(e.name);
            ASSERT_TRUE(by_id.count(e.cnid)) << "cnid " << e.cnid;
            EXPECT_EQ(by_id[e.cnid].key.pid, e.parent);
            if (e.name.find('/') == std::string::npos) {
                EXPECT_EQ(to_nfc(by_id[e.cnid].name), to_nfc(e.name));
            }
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }

    static void patch_bytes(const std::string &p, int64_t at, const std::vector<uint8_t> &b) {
        patch(p, at, std::string(b.begin(), b.end()));
    }
    static std::vector<uint8_t> bytes_at(const std::string &p, int64_t at, size_t n) {
        const std::string s = peek(p, at, n);
        return {s.begin(), s.end()};
    }
    static uint32_t be32_at(const std::string &p, int64_t at) {
        const auto b = bytes_at(p, at, 4);
        return b.size() < 4 ? 0 : uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    }
    static uint32_t be16_at(const std::string &p, int64_t at) {
        const auto b = bytes_at(p, at, 2);
        return b.size() < 2 ? 0 : uint32_t(b[0]) << 8 | b[1];
    }
    static std::vector<uint8_t> be16v(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
    static std::vector<uint8_t> be32v(uint32_t v) {
        return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }

    // An hformat volume of size KiB with the given name, folders and files
    // (":A:b" paths); empty when the tools are missing.
    std::string hformat(const std::string &name, int kib, const std::string &label,
                        const std::vector<std::string> &folders = {},
                        const std::vector<std::string> &files = {}) {
        const std::string img = path(name), home = path("home-" + name), src = path("src.txt");
        std::ofstream(src) << "hello from an HFS volume\n";
        if (run({"mkdir", "-p", home}) != 0) return "";
        if (run({"dd", "if=/dev/zero", "of=" + img, "bs=1k", "count=" + std::to_string(kib)}) != 0)
            return "";
        const std::string env = "HOME=" + home + " ";
        auto sh = [&](const std::string &c) {
            return system((env + c + " >/dev/null 2>&1").c_str());
        };
        if (sh("hformat -l '" + label + "' " + img) != 0) return "";
        for (const auto &f : folders) sh("hmkdir '" + f + "'");
        for (const auto &f : files) sh("hcopy -r " + src + " '" + f + "'");
        sh("humount");
        return img;
    }

    // A blank image with a GPT of the given partitions (start sector,
    // sectors, type code).
    std::string gpt(const std::string &name, int64_t size,
                    const std::vector<std::tuple<int64_t, int64_t, std::string>> &parts) {
        const std::string p = blank(name, size);
        std::vector<std::string> argv = {"sgdisk"};
        int i = 1;
        for (const auto &[start, count, type] : parts) {
            argv.push_back("-n");
            argv.push_back(std::to_string(i) + ":" + std::to_string(start) + ":" +
                           std::to_string(start + count - 1));
            argv.push_back("-t");
            argv.push_back(std::to_string(i) + ":" + type);
            ++i;
        }
        argv.push_back(p);
        return run(argv) == 0 ? p : "";
    }
    // Copies the file into the image at offset.
    static bool place(const std::string &file, const std::string &image, int64_t offset) {
        return run({"dd", "if=" + file, "of=" + image, "bs=512",
                    "seek=" + std::to_string(offset / 512), "conv=notrunc"}) == 0;
    }
    std::string mkfs_hfsplus(const std::string &name, int64_t size, const std::string &label,
                             const std::vector<std::string> &opts = {}) {
        const std::string p = blank(name, size);
        std::vector<std::string> argv = {"mkfs.hfsplus"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back("-v");
        argv.push_back(label);
        argv.push_back(p);
        return run(argv) == 0 ? p : "";
    }

    // The whole of a file in the file system's folder ("" when missing).
    std::string ws_file(const std::string &name) {
        char p[4096];
        if (!fs_ || tf_path_into(fs_->folder, name.c_str(), p, sizeof p) != 0) return "";
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    FileSystem *fs_ = nullptr;
};

}  // namespace sktest
