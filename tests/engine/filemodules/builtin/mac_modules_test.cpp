// The miscellaneous, system-file, disk-image, resource-fork, PEF and Norton
// modules in a Deep Scan's content pass over KT media: BMPs and ICNS icons
// from real tools, HFS+ volumes and Apple-partitioned images from the HFS+
// builder, and the synthetic formats no Debian tool writes, each checked
// with the recovery checker and by its name, folder and end mark.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"
#include "tests/support/mac_samples.h"
#include "tests/support/program_run.h"

#include <iostream>

namespace {

using sktest::Bytes;
using sktest::CbrRecovered;
using sktest::kSplitGap;
using Sample = sktest::MediaSample;
using Layout = sktest::MediaLayout;
namespace mac = sktest::mac;

class MacModules : public sktest::ModuleMediaTest {
  protected:
    std::filesystem::path write(const std::string &name, const Bytes &b) {
        const std::filesystem::path p = path("samples/" + name);
        std::filesystem::create_directories(p.parent_path());
        sktest::write_bytes(p, b);
        return p;
    }
    std::filesystem::path tool(const std::vector<std::string> &argv, const std::string &name) {
        const sktest::ProgramRun r = sktest::run_program(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.status == 0 ? std::filesystem::path(path("samples/" + name))
                             : std::filesystem::path();
    }
    std::filesystem::path bmp(const std::string &name, const std::string &size) {
        std::filesystem::create_directories(path("samples"));
        return tool({"convert", "-size", size, "plasma:fractal", "-type", "TrueColor",
                     path("samples/" + name)},
                    name);
    }
    std::filesystem::path icns(const std::string &name, int side) {
        std::filesystem::create_directories(path("samples"));
        const std::string png = path("samples/" + name + ".png");
        const std::string g = std::to_string(side) + "x" + std::to_string(side);
        if (tool({"convert", "-size", g, "plasma:fractal", "-alpha", "on", png}, name + ".png")
                .empty())
            return {};
        return tool({"png2icns", path("samples/" + name), png}, name);
    }
    // An HFS+ volume (scheme "none") or an Apple-partitioned image ("apm")
    // from the HFS+ builder.
    // more: further files, {name: content}.
    std::filesystem::path hfs_image(const std::string &name, const std::string &scheme,
                                    const std::string &size,
                                    const std::vector<std::pair<std::string, Bytes>> &more = {}) {
        std::filesystem::create_directories(path("samples"));
        const std::string desc = path(name + ".json");
        std::ofstream out(desc);
        out << "{\"volume\": {\"name\": \"V\", \"size\": \"" << size
            << "\"}, \"partition\": {\"scheme\": \"" << scheme
            << "\"}, \"entries\": [{\"path\": \"a.txt\", \"data\": {\"pattern\": 3, "
               "\"size\": 70000}}";
        for (const auto &[file, bytes] : more) {
            out << ", {\"path\": \"" << file << "\", \"data\": {\"hex\": \"";
            for (uint8_t b : bytes) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
            out << "\"}}";
        }
        out << "]}";
        out.close();
        return tool({"python3", SKARVEL_FIXTURES_DIR "/hfsplus/build_image.py", desc,
                     path("samples/" + name), "--manifest", path(name + ".manifest.json")},
                    name);
    }

    // The recovered file whose name begins with prefix and lies in folder.
    static const CbrRecovered *named(const std::vector<CbrRecovered> &files,
                                     const std::string &folder, const std::string &prefix) {
        for (const CbrRecovered &f : files) {
            const size_t slash = f.path.rfind('/');
            const std::string dir = slash == std::string::npos ? "" : f.path.substr(0, slash);
            const std::string base = f.path.substr(slash + 1);
            if (dir.size() >= folder.size() &&
                dir.compare(dir.size() - folder.size(), folder.size(), folder) == 0 &&
                base.rfind(prefix, 0) == 0)
                return &f;
        }
        return nullptr;
    }
};

class MacModulesOnMedia : public MacModules, public ::testing::WithParamInterface<Layout> {};

}  // namespace

TEST_P(MacModulesOnMedia, SamplesComeBackIntactInTheirFolders) {
    const Layout layout = GetParam();
    const std::vector<Sample> samples = {
        {"b1.bmp", bmp("b1.bmp", "61x37")},
        {"i1.icns", icns("i1.icns", 32)},
        {"k1.keychain", write("k1.keychain", mac::keychain(9000))},
        {"a1.data", write("a1.data", mac::addrbook(1024, 3))},
        {"ds", write("ds", mac::dsstore(true))},
        {"r1.rsrc", write("r1.rsrc", mac::resource_fork(0x1F00, 0x60, mac::MapHead::copy))},
        {"p1.pef", write("p1.pef", mac::pef_container(
                                       {{124, 4000}, {4124, 3000, 0xFFFFFFFF, 2}, {7124, 76}}))},
        {"s1.sparseimage", write("s1.sparseimage", mac::sparse_image({1, 2}))},
        {"u1.dmg", write("u1.dmg", mac::udif_chunk(100000))},
        {"e1.dmg", write("e1.dmg", mac::encrypted2(4096, 20000, 24096))},
    };
    for (const Sample &s : samples) ASSERT_FALSE(s.file.empty()) << s.name;
    const std::string name = std::string("all-") + layout.fill;
    const std::string img = medium(name, samples, layout.fill, layout.align, 12 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check(name, img, int32_t(layout.align), samples);
    std::cout << last_table_;
    struct Where {
        const char *folder, *prefix;
        bool end_found;
    };
    for (const Where &w : {Where{"Images/BMP", "B-", false}, Where{"Images/ICNS", "Icon-", false},
                           Where{"Misc/MISC", "login-", false},
                           Where{"Documents/AddressBook", "AddressBook-", false},
                           Where{"Misc/ETC", ".DS_Store-", true}, Where{"Misc/RSRC", "R-", false},
                           Where{"Misc/PEF", "P-", false}, Where{"Archives/DMG", "D-", false},
                           Where{"Archives/DMG", "C-", false}}) {
        const CbrRecovered *f = named(files, w.folder, w.prefix);
        ASSERT_NE(f, nullptr) << w.folder << "/" << w.prefix;
        if (w.end_found) {
            EXPECT_TRUE(f->end_found) << f->path;
        }
        EXPECT_FALSE(f->bad) << f->path;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MacModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 4096}),
                         [](const auto &info) { return std::string(info.param.fill); });

// The disk images of the HFS+ builder: an Apple-partitioned image 1 MiB into
// the medium and a bare volume in an unlisted region, each whole from its
// first byte; the files inside them are finds of their own as well.
TEST_F(MacModules, BuilderImagesComeBackWhole) {
    // Plain text too: text inside a disk image is a file, not part of it.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Text/TXT/T.txt", "enabled", 1), 0);
    fm_reread_prefs_all_modules();
    const Bytes kc = mac::keychain(3000);
    std::string words;
    for (int i = 0; i < 100; ++i) words += "Line " + std::to_string(i) + " of some plain words.\n";
    const Bytes txt(words.begin(), words.end());
    const std::filesystem::path apm =
        hfs_image("apm.img", "apm", "2M", {{"k.keychain", kc}, {"n.txt", txt}});
    const std::filesystem::path bare =
        hfs_image("bare.img", "none", "2M", {{"k.keychain", kc}, {"n.txt", txt}});
    ASSERT_FALSE(apm.empty());
    ASSERT_FALSE(bare.empty());
    // parted's driver descriptor: block size 512, device type and id 0.
    const Bytes ddm = sktest::read_bytes(apm);
    ASSERT_GE(ddm.size(), 512u);
    EXPECT_EQ(ddm[0], 'E');
    EXPECT_EQ(ddm[1], 'R');
    EXPECT_EQ(ddm[2], 2);
    EXPECT_EQ(ddm[3], 0);
    for (int i : {8, 9, 10, 11}) EXPECT_EQ(ddm[size_t(i)], 0) << i;
    const std::vector<Sample> samples = {{"apm.dmg", apm}, {"bare.dmg", bare}};
    // The first sample lies at 1 MiB.
    const std::string img = medium("hfs", samples, "random", 1 << 20, 16 << 20);
    ASSERT_FALSE(img.empty());
    ASSERT_EQ(offsets_[0], 1 << 20);
    // 512-byte blocks: a bare volume's header lies 1024 bytes into it.
    unmatched_max_ = 4;  // the keychains and texts inside
    const auto files = recover_and_check("hfs", img, 512, samples);
    std::cout << last_table_;
    int images = 0, keychains = 0, texts = 0;
    for (const CbrRecovered &f : files) {
        images += f.path.find("Archives/DMG/D-") != std::string::npos;
        keychains += f.path.find("Misc/MISC/login-") != std::string::npos && f.size == 3000;
        texts += f.path.find("Text/TXT/") != std::string::npos && f.size == int64_t(txt.size());
    }
    EXPECT_EQ(images, 2);
    EXPECT_EQ(keychains, 2) << "the keychain in each image";
    EXPECT_EQ(texts, 2) << "the text in each image";
}

// A Norton volume item of 61,440 bytes keeps its length with another start
// inside, and the fence stops before it, so that file comes back too. Data
// and Index items, of unknown length, are kept but marked damaged; with
// max_file_size 0 nothing is written.
TEST_F(MacModules, NortonItems) {
    Bytes volume = mac::norton_item("VS", {{100, 20}}, 61440);
    const Bytes inner = mac::keychain(3000);
    std::copy(inner.begin(), inner.end(), volume.begin() + 8192);
    const std::vector<Sample> samples = {
        {"Norton FS Volume", write("nv", volume), "", "intact"},
        {"nd", write("nd", mac::norton_item("UN")), "", "damaged"},
    };
    const std::string img = medium("nfs", samples, "zeros", 512, 1 << 20);
    ASSERT_FALSE(img.empty());
    unmatched_max_ = 1;  // the keychain inside the volume
    const auto files = recover_and_check("nfs", img, 512, samples);
    std::cout << last_table_;
    EXPECT_NE(named(files, "Misc/Norton", "Norton FS Volume-"), nullptr);
    EXPECT_NE(named(files, "Misc/Norton", "Norton FS Data-"), nullptr);
    const CbrRecovered *kc = named(files, "Misc/MISC", "login-");
    ASSERT_NE(kc, nullptr);
    EXPECT_EQ(kc->start, offsets_[0] + 8192);
    EXPECT_EQ(kc->size, 3000);

    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Misc/Norton/Norton FS", "max_file_size", 0),
              0);
    fm_reread_prefs_all_modules();
    sktest::CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.run(), 0);
    for (const auto &f : sktest::catalog_files(pass.fs()))
        EXPECT_EQ(f.path.find("Norton"), std::string::npos) << f.path;
}

// With "Misc/ETC/dsstore" off no .DS_Store start is reported while the
// other types of the module still are (a hot-file tree handed over by the
// HFS scanner's block test, here a stand-in module that does what it does).
TEST_F(MacModules, DsStoreSwitchAndHotFileTreesFromTheHfsBlockTest) {
    FilModule *hfs = fm_register(fm_code("hfsT"), sizeof(FilModule));
    ASSERT_NE(hfs, nullptr);
    hfs->enabled = 1;
    hfs->start_test = [](FilModule *m) {
        int32_t n = 0;
        const uint8_t *b = cbr_block_view(m->scan ? m->scan->cbr : nullptr, &n);
        static const uint8_t kZero[8] = {};
        if (!b || n < 512 || std::memcmp(b, kZero, 8) != 0 || b[8] != 1) return 0;
        return etc_start_from_hfs();
    };
    const std::vector<Sample> samples = {
        {"ds", write("ds", mac::dsstore(true))},
        // The checker takes what follows the last dot for the extension.
        {"tree.btree-00002", write("tree", mac::hotfile_tree(512, 16))},
        {"broken.btree-00003", write("broken", mac::hotfile_tree(512, 16, 9))},
    };
    const std::string img = medium("etc", samples, "zeros", 512, 1 << 20);
    ASSERT_FALSE(img.empty());
    auto files = recover_and_check("etc", img, 512, samples);
    std::cout << last_table_;
    const CbrRecovered *tree = named(files, "Misc/ETC", ".hotfiles.btree-");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->end_found);
    int unmarked = 0;
    for (const CbrRecovered &f : files)
        unmarked += f.path.find(".hotfiles.btree-") != std::string::npos && !f.end_found;
    EXPECT_EQ(unmarked, 1);

    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Misc/ETC/dsstore", "enabled", 0), 0);
    fm_reread_prefs_all_modules();
    const std::vector<Sample> again = {
        {"ds", samples[0].file, "", "missing"},
        {"tree.btree-00001", samples[1].file},
        {"broken.btree-00002", samples[2].file},
    };
    const std::string img2 = medium("etc2", again, "zeros", 512, 1 << 20);
    ASSERT_FALSE(img2.empty());
    files = recover_and_check("etc2", img2, 512, again);
    std::cout << last_table_;
    EXPECT_EQ(named(files, "Misc/ETC", ".DS_Store-"), nullptr);
    EXPECT_NE(named(files, "Misc/ETC", ".hotfiles.btree-"), nullptr);
}

// Split files: an ICNS split inside its elements is dropped, and so is a
// bare volume pulled apart by a gap (its alternate header is no longer at
// its end); a keychain or BMP split anywhere comes back at its full
// measured size (these formats cannot tell), never intact.
TEST_F(MacModules, FragmentedSamples) {
    auto pieces = [](int first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    const std::vector<Sample> samples = {
        {"i.icns", icns("fi.icns", 128), "", "dropped", pieces(2048)},
        {"k.keychain", write("fk.keychain", mac::keychain(20000)), "", any, pieces(8192)},
        {"b.bmp", bmp("fb.bmp", "200x100"), "", any, pieces(16384)},
        {"v.dmg", hfs_image("fv.dmg", "none", "2M"), "", "dropped", pieces(65536)},
    };
    for (const Sample &s : samples) ASSERT_FALSE(s.file.empty()) << s.name;
    const std::string img = medium("frag", samples, "random", 512, 8 << 20);
    ASSERT_FALSE(img.empty());
    unmatched_max_ = 4;
    const auto files = recover_and_check("frag", img, 512, samples);
    std::cout << last_table_;
    EXPECT_EQ(named(files, "Images/ICNS", "Icon-"), nullptr);
    EXPECT_EQ(named(files, "Archives/DMG", "D-"), nullptr);
}

// A version-1 encrypted image is found by its trailer and measured back
// from it: the stored 10,000 rounds to 12,288, plus 1,276 bytes.
TEST_F(MacModules, EncryptedImageFoundByItsTrailer) {
    Bytes image = mac::filler(13564, 11);
    const Bytes trailer = mac::encrypted1_trailer(10000);
    std::copy(trailer.begin(), trailer.begin() + 252, image.end() - 252);
    const std::vector<Sample> samples = {{"e.dmg", write("e1.dmg", image)}};
    const std::string img = medium("enc", samples, "zeros", 512, 1 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("enc", img, 512, samples);
    std::cout << last_table_;
    const CbrRecovered *f = named(files, "Archives/DMG", "C-");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->start, offsets_[0]);
}

TEST_F(MacModules, ClassificationAndSlots) {
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {bmp("c.bmp", "40x30"), "Images/BMP"},
        {icns("c.icns", 16), "Images/ICNS"},
        {write("c.keychain", mac::keychain(2000)), "Misc/MISC"},
        {write("c.rsrc", mac::resource_fork(1000, 100, mac::MapHead::zeros)), "Misc/RSRC"},
        {write("c.pef", mac::pef_container({{68, 600}})), "Misc/ETC"},
        {write("c.nfs", mac::norton_item("VS")), "Misc/Norton"},
        {write("c.dmg", mac::udif_chunk(4096)), "Archives/DMG"},
    };
    for (const auto &[file, type] : cases) {
        ASSERT_FALSE(file.empty()) << type;
        MemBuf *head = fm_classify_head(file.c_str());
        ASSERT_NE(head, nullptr);
        EXPECT_TRUE(sktest::lists_category(head, type)) << file;
        membuf_free(head);
        // The same file between sectors of other data.
        Bytes outer(1024, 0x33);
        const Bytes inner = sktest::read_bytes(file);
        outer.insert(outer.end(), inner.begin(), inner.end());
        outer.resize(outer.size() + 512, 0x33);  // the last sector is not tested
        MemBuf *sectors = fm_classify_sectors(write("wrapped.bin", outer).c_str(), nullptr);
        ASSERT_NE(sectors, nullptr);
        EXPECT_TRUE(sktest::lists_category(sectors, type)) << file << " behind other data";
        membuf_free(sectors);
    }
    // The always-on modules and the slots the others fill.
    struct Slots {
        uint32_t code;
        bool always_on, start_bytes, globs, classify;
    };
    for (const Slots &s : {Slots{fm_code("misc"), false, true, true, true},
                           Slots{fm_code("etc "), true, true, true, false},
                           Slots{fm_code("dmg "), false, true, true, true},
                           Slots{fm_code("rsrc"), false, true, false, true},
                           Slots{fm_code("pef "), false, true, false, true},
                           Slots{fm_code("nfs "), false, true, true, true}}) {
        const FilModule *m = fm_find(s.code);
        ASSERT_NE(m, nullptr) << s.code;
        EXPECT_EQ(m->always_on != 0, s.always_on) << s.code;
        EXPECT_EQ(m->start_bytes != nullptr, s.start_bytes) << s.code;
        EXPECT_EQ(m->name_globs != nullptr, s.globs) << s.code;
        EXPECT_EQ(m->classify_head != nullptr, s.classify) << s.code;
        EXPECT_NE(m->parse, nullptr) << s.code;
    }
}
