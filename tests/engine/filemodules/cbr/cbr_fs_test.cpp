/*
 * Takes images through scan, post-processing and extraction, and checks the recovered files by
 * path and SHA-256, by byte comparison or with an outside checker script. Other tests save and
 * reload a pass halfway, feed altered archive blocks to the reader, compare two scans of one
 * image, or call the classifiers directly. Modules have to be registered before the pass scans,
 * and post-processing relies on a finished scan. The toy modules' suspend switches, the status
 * block, g_fmlist and g_seen outlive a single pass, so the tests that use them reset them
 * themselves.
 */
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/filemodules/cbr/cbr_internal.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/fault_file.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/compare_report.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_order.h"

#include <functional>
#include <map>

namespace {

using sktest::CbrPass;
using sktest::CbrRecovered;
using sktest::toy_file;
using sktest::ToyModule;
using sktest::toy_register;

// Lets binary samples travel inside JSON. Three bytes become four characters, and a short tail is
// padded with '=': "TOYA" gives "VE9ZQQ==".
std::string base64(const std::string &in) {
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Each char goes through uint8_t first; a byte of 0x80 or more could otherwise be
        // sign-extended and overwrite the bits of its neighbours.
        const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
    }
    // One byte left: its 8 bits fill two characters, the second padded with four zero bits. An
    // input length divisible by three takes neither branch.
    if (i + 1 == in.size()) {
        const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Adds the helpers for tests that go beyond detection: media built by the fixture script, a
// standard set of toys, and extraction into a named folder.
class CbrFs : public sktest::CbrTest {
  protected:
    // A KT medium of random data with toy samples; the manifest beside it.
    std::string kt_medium(const std::string &name, const std::vector<std::string> &sample_json) {
        const std::string desc = path(name + ".json");
        std::string body = "{\"image\": {\"size\": 1048576, \"fill\": \"random\", \"seed\": 7},\n \"samples\": [";
        for (size_t i = 0; i < sample_json.size(); ++i) body += (i ? ",\n  " : "\n  ") + sample_json[i];
        body += "]}\n";
        // The temporary stream closes at the end of this statement, so the script started below
        // reads a complete description.
        std::ofstream(desc) << body;
        const std::string img = path(name + ".img");
        const int rc = sktest::run({"python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                                    desc, img, "--manifest", path(name + ".manifest.json")});
        // An empty path reports that the script failed, and callers have to check for it before
        // opening a pass.
        return rc == 0 ? img : "";
    }
    // The names are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
    // recovered_name is left out when empty, not written as an empty string.
    static std::string sample(const std::string &name, const std::string &bytes, int64_t offset,
                              const std::string &recovered_name = "") {
        std::string s = "{\"name\": \"" + name + "\", \"data\": {\"base64\": \"" + base64(bytes) +
                        "\"}, \"offset\": " + std::to_string(offset);
        if (!recovered_name.empty()) s += ", \"recovered_name\": \"" + recovered_name + "\"";
        return s + "}";
    }
    // The first two toys differ in category and folder, so their files land in different places.
    // toyn does not keep its spans: it is recognised but should leave no file.
    void register_toys() {
        toy_register({.code = "toya", .magic = "TOYA", .category = FM_CAT_MISC, .folder = "Toy"});
        toy_register({.code = "toyi", .magic = "TOYI", .category = FM_CAT_IMAGES, .folder = "ToyImage"});
        toy_register({.code = "toyn", .magic = "TOYN", .keep = false});
    }
    std::vector<CbrRecovered> recover(CbrPass &pass, const std::string &out) {
        return pass.extract_all(path(out));
    }
};

// The bad mark is part of the value, so a file with the right bytes but the wrong mark still
// differs. Files sharing a path would collapse into one entry.
std::map<std::string, std::string> by_path(const std::vector<CbrRecovered> &files) {
    std::map<std::string, std::string> m;
    for (const CbrRecovered &r : files) m[r.path] = r.sha256 + (r.bad ? " bad" : "");
    return m;
}

TEST_F(CbrFs, ToySamplesComeBackWholeNamedAndInTheirFolders) {
    register_toys();
    const std::string a = toy_file("TOYA", 5000, "hello");
    // This sample carries no name of its own. It is the second one on the medium and is expected
    // back as 00002.toy.
    const std::string b = toy_file("TOYA", 700, "");
    const std::string i = toy_file("TOYI", 3000, "picture");
    // The last argument marks the sample as damaged. It should still be recovered byte for byte,
    // with the bad mark set.
    const std::string d = toy_file("TOYA", 1500, "broken", true);
    const std::string n = toy_file("TOYN", 900, "unkept");
    const std::string img = kt_medium("m", {sample("hello.toy", a, 4096, "hello"), sample("b.toy", b, 65536),
                                            sample("picture.toy", i, 131072, "picture"),
                                            sample("broken.toy", d, 262144, "broken"),
                                            sample("unkept.toy", n, 393216)});
    ASSERT_FALSE(img.empty());
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.run(), 0);
    const auto files = recover(pass, "out");
    const std::string root = std::string(cbr_get_name()) + "/";
    std::map<std::string, std::string> want = {
        {root + "Misc/Toy/hello.toy", sktest::sha256_hex(a)},
        {root + "Misc/Toy/00002.toy", sktest::sha256_hex(b)},
        {root + "Images/ToyImage/picture.toy", sktest::sha256_hex(i)},
        {root + "Misc/Toy/broken.toy", sktest::sha256_hex(d) + " bad"},
    };
    EXPECT_EQ(by_path(files), want) << "no node for the span without the keep flag";
    for (const CbrRecovered &r : files) EXPECT_EQ(r.result, 0) << r.path;
    ASSERT_TRUE(CbrPass::write_manifest(files, path("out/recovered.json")));
    // Tells the checker which samples may deviate from the medium's manifest, and how: one comes
    // back damaged, one not at all.
    std::ofstream(path("expect.json")) << "{\"samples\": {\"broken.toy\": \"damaged\", \"unkept.toy\": \"missing\"}}\n";
    EXPECT_EQ(sktest::run({"python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/check_recovery.py",
                           path("m.manifest.json"), path("out/recovered.json"), path("expect.json")}),
              0);
}

TEST_F(CbrFs, ExtractionChecksTheMediumAndGoesOnAfterReadErrors) {
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string a = toy_file("TOYA", 200000, "big", false, 'q');
    const std::string img = image("x.img", 1 << 20, {{8192, a}});
    // Wraps the image under a name of its own. No error is set yet, so the pass below runs on the
    // plain image, and the fault comes in for one case only.
    FaultFile *ff = faultfile_new("fault:cbrdisk", img.c_str());
    ASSERT_NE(ff, nullptr);
    {
        CbrPass pass(root_, img);
        ASSERT_EQ(pass.run(), 0);
        ASSERT_EQ(cat_open(pass.fs(), CAT_READ_CACHED), 0);
        CatKey key{};
        CatExtra extra{};
        bool found = false;
        // Takes the first key that is not a folder. Key and extra are copied by value because they
        // are used after the catalog is closed.
        for (int64_t kn = 0; kn < pass.fs()->key_cache->count && !found; ++kn) {
            CatKey *k = cat_get_key_by_num(pass.fs(), kn, 0);
            if (k && !(k->flags & CK_FOLDER)) {
                key = *k;
                extra = *cat_get_extra(pass.fs(), k, 0);
                found = true;
            }
        }
        cat_close(pass.fs());
        ASSERT_TRUE(found);
        media_retain_fp(pass.media());
        struct Case {
            const char *name;
            std::function<void(CatExtra *)> change;
            bool fault;
            int result;
            int32_t problems;
            int64_t size;
        };
        // The medium has 1048576 / 512 = 2048 sectors. A run starting at 2040 leaves 8 sectors, or
        // 4096 bytes, far too few for 200000, so extraction is expected to refuse before writing a
        // byte.
        const Case cases[] = {
            {"the whole file", [](CatExtra *) {}, false, 0, 0, 200000},
            {"sectors past the medium: nothing written", [](CatExtra *e) { e->file.run.start = 2040; },
             false, 238, 1, 0},
            {"a read error inside: zeros there, the rest copied", [](CatExtra *) {}, true, 222, 1, 200000},
            {"the resource fork is not served", [](CatExtra *) {}, false, -15, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Each case edits its own copy, so the moved run of one case does not reach the next.
            CatExtra e = extra;
            c.change(&e);
            if (c.fault) {
                // The sample starts at 8192, so the unreadable range covers its bytes 65536 to
                // 66047. The medium stays on the fault file afterwards, which is why the case that
                // expects a clean read comes earlier in the table.
                faultfile_add_error(ff, 8192 + 65536, 8192 + 65536 + 512, -1);
                media_set_path(pass.media(), "fault:cbrdisk");
                media_retain_fp(pass.media());
            }
            const std::string out = path("one.bin");
            File *o = file_open(out.c_str(), "w", FILE_TYPE_STDIO);
            ASSERT_NE(o, nullptr);
            // Starts at -1 so that a call which never sets the count fails the check instead of
            // passing as zero.
            int32_t problems = -1;
            // The fork number follows from the expected result: the -15 case asks for fork 1, the
            // others for the data fork 0.
            const int32_t fork = c.result == -15 ? 1 : 0;
            EXPECT_EQ(cbr_extract_file(pass.fs(), o, &key, &e, fork, "big.toy", &problems), c.result);
            // Freed before the output is read back, so buffered bytes have reached the file.
            file_free(&o);
            EXPECT_EQ(problems, c.problems);
            const std::string got = sktest::read_file(out);
            EXPECT_EQ(int64_t(got.size()), c.size);
            if (c.fault) {
                // The three checks meet without a gap: bytes up to 65536 are intact, 512 zeros
                // follow, and from 66048 on the data is intact again and still at its right
                // offset.
                EXPECT_EQ(got.substr(0, 65536), a.substr(0, 65536));
                EXPECT_EQ(got.substr(65536, 512), std::string(512, '\0'));
                EXPECT_EQ(got.substr(66048), a.substr(66048));
            } else if (c.result == 0) {
                EXPECT_EQ(got, a);
            }
        }
        media_release_fp(pass.media());
    }
    // Comes after the inner block, so the pass and its medium are gone before the fault file they
    // were reading from.
    faultfile_free(&ff);
}

TEST_F(CbrFs, ASuspendAtAnyStepResumesToTheSameFiles) {
    register_toys();
    std::vector<std::pair<int64_t, std::string>> pieces;
    // Twelve files, 16384 bytes apart, all of different sizes. Every third is TOYI, starting with
    // k = 0, and k = 0, 4 and 8 carry names. The rest depend on generated names, so a resume that
    // lost the numbering would change the paths.
    for (int k = 0; k < 12; ++k)
        pieces.push_back({int64_t(k) * 16384, toy_file(k % 3 ? "TOYA" : "TOYI", 3000 + 100 * k,
                                                        k % 4 ? "" : "n" + std::to_string(k))});
    const std::string img = image("s.img", 256 * 1024, pieces);
    std::map<std::string, std::string> whole;
    {
        CbrPass pass(root_, img);
        ASSERT_EQ(pass.run(), 0);
        whole = by_path(recover(pass, "whole"));
        ASSERT_EQ(whole.size(), 12u);
    }
    auto *toya = reinterpret_cast<ToyModule *>(fm_find(fm_code("toya")));
    // The name is more than a label: it is compared with the checkpoint the suspend reports, and
    // it decides whether the scan has to be finished first.
    struct Case {
        const char *name;
        std::function<int(CbrPass &)> until_suspend;
    };
    const Case cases[] = {
        {"scan", [](CbrPass &p) { return p.scan_blocks(20); }},
        {"parse",
         [toya](CbrPass &p) {
             // The scan runs to its end first, so the suspend falls into post while files are
             // being parsed.
             toya->suspend_after = 3;
             const int rc = p.scan_blocks();
             return rc != 0 ? rc : p.post();
         }},
        {"cbr post",
         [toya](CbrPass &p) {
             toya->suspend_at_parse_end = true;
             const int rc = p.scan_blocks();
             return rc != 0 ? rc : p.post();
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The toys are registered once for all cases, so switches and the parse count left by the
        // case before are cleared here.
        toya->suspend_after = 0;
        toya->suspend_at_parse_end = false;
        toya->parses = 0;
        bestatus()->suspend_flag = 0;
        CbrPass pass(root_, img);
        ASSERT_EQ(c.until_suspend(pass), -21);
        // Cleared again after the expected stop, or the resumed run would be suspended a second
        // time.
        toya->suspend_after = 0;
        toya->suspend_at_parse_end = false;
        bestatus()->suspend_flag = 0;
        EXPECT_STREQ(sr_checkpoint_name(), c.name);
        // Saving and loading at the checkpoint makes the resumed run depend on what the archive
        // holds. The number n is advanced only in the last statement of the loop, so archive and
        // output folder of a case share it.
        ASSERT_EQ(pass.archive_roundtrip(path("arch" + std::to_string(n))), 0);
        int rc = 0;
        // Only a pass stopped in the scan has blocks left to read; the other two go straight on
        // with post.
        if (std::string(c.name) == "scan") rc = pass.scan_blocks();
        if (rc == 0) rc = pass.post();
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(by_path(recover(pass, "resumed" + std::to_string(n++))), whole);
    }
}

// The lister hook is a plain function without a context argument, so the list it returns has to
// live at file level.
MemBuf *g_fmlist = nullptr;
// Hands out a copy, so set_list can refill the original without changing a list already given
// away.
MemBuf *list_copy() {
    return g_fmlist ? membuf_new_copy(g_fmlist) : nullptr;
}
void set_list(std::initializer_list<CbrFmListEntry> entries) {
    if (!g_fmlist) g_fmlist = membuf_new();
    g_fmlist->count = 0;
    // The element size is set while the list is empty and before the appends, which count in
    // elements and not in bytes.
    g_fmlist->element_size = int32_t(sizeof(CbrFmListEntry));
    for (const CbrFmListEntry &e : entries) membuf_append(g_fmlist, &e, 1);
}
// Value-initialised, so the bytes after a short path are zero. A path too long for the field is
// cut but still terminated.
CbrFmListEntry entry(const char *path, const char *code, uint16_t subtype) {
    CbrFmListEntry e{};
    std::snprintf(e.path, sizeof e.path, "%s", path);
    e.fm_id = uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
              uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
    e.subtype = subtype;
    return e;
}

TEST_F(CbrFs, RenumberedDefinitionsAreTranslatedOnLoad) {
    sktest::LogCapture log;
    // The saved scan knew the definition as "gdf1"; this session calls it "gdf2".
    toy_register({.code = "gdf1", .magic = "TOYA", .parse = sktest::TOY_REJECT});
    // Its start bytes do not occur in the image, so the scan itself can only credit the span to
    // gdf1.
    toy_register({.code = "gdf2", .magic = "TOYB", .folder = "Generic"});
    cbr_set_fmlist_lister(list_copy);
    set_list({entry("Misc/Gone", "gdf9", 1), entry("Misc/Def", "gdf1", 0)});
    const std::string img = image("t.img", 65536, {{0, toy_file("TOYA", 2000, "def")}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    ASSERT_EQ(pass.archive_save(path("t.arch")), 0);
    // The path is what ties old and new together: "Misc/Def" keeps its path and changes code,
    // while "Misc/Gone" is absent and can only be reported.
    set_list({entry("Misc/Def", "gdf2", 0)});
    ASSERT_EQ(pass.archive_load(path("t.arch")), 0);
    EXPECT_TRUE(log.has("Archived FM path Misc/Gone (fm_id=gdf9 subtype=1) does not exist in the "
                        "current program session"));
    EXPECT_TRUE(log.has("Archived FM path Misc/Def: adding translation from fm_id=gdf1, subtype=0 "
                        "to fm_id=gdf2, subtype=0"));
    ASSERT_EQ(pass.post(), 0);
    const auto files = recover(pass, "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "Reconstructed Files/Misc/Generic/def.toy") << "parsed and named by the current code";
    // The lister is removed before its buffer is freed, so no later call can reach the old list.
    cbr_set_fmlist_lister(nullptr);
    membuf_free(g_fmlist);
    g_fmlist = nullptr;
}

TEST_F(CbrFs, HostileCbrBlocksAreRefused) {
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string img = image("h.img", 65536, {{0, toy_file("TOYA", 2000, "")}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    FileSystemCbr *c = pass.cbr();
    struct Case {
        const char *name;
        std::function<void(Archive *, const char *item, bool *handled)> write;
        const char *item;
    };
    // Writes the block as cbr_archive_write does, with one item replaced.
    auto write_block = [&](const std::string &p, const char *bad_item, std::function<void(Archive *)> bad) {
        Archive *a = archive_new(p.c_str(), 0, 0);
        auto item = [&](const char *name, std::function<void()> good) {
            if (bad_item && std::strcmp(bad_item, name) == 0)
                bad(a);
            else
                good();
        };
        archive_start_block(a, "cbr", 1);
        item("_cbr_archive_start", [&] { archive_int(a, "_cbr_archive_start", 0); });
        item("n_spans", [&] { archive_long(a, "n_spans", c->n_spans); });
        item("span", [&] { archive_bytes(a, "span", &c->span, 64); });
        item("preselect_array", [&] { archive_bytes(a, "preselect_array", c->preselect, 16384); });
        item("_clear", [&] { archive_int(a, "_clear", 0); });
        item("n_strong_fils", [&] { archive_int(a, "n_strong_fils", 0); });
        item("fence", [&] { archive_long(a, "fence", 0); });
        item("start_bin", [&] { archive_bytes(a, "start_bin", c->start_bin, 256); });
        item("bn0", [&] { archive_long(a, "bn0", -1); });
        item("span_cache", [&] { archive_bytes(a, "span_cache", c->span_cache, 102400); });
        item("sc_r", [&] { archive_int(a, "sc_r", 0); });
        item("sc_w", [&] { archive_int(a, "sc_w", 0); });
        item("i_span", [&] { archive_long(a, "i_span", 0); });
        item("zspan_start", [&] { archive_long(a, "zspan_start", -1); });
        item("_cbr_archive_end", [&] { archive_int(a, "_cbr_archive_end", int32_t(kCbrArchiveEnd)); });
        for (int k = 0; k < 4; ++k) archive_file_state_in_dir(a, "fp", nullptr, pass.fs()->folder);
        archive_start_block(a, "fmlist", 1);
        // The "data" case needs n to be 1: with a size of 264 the list then promises 264 bytes
        // while the item that follows holds one. Otherwise the list is empty and no data item is
        // written.
        item("n", [&] { archive_int(a, "n", bad_item && std::strcmp(bad_item, "data") == 0 ? 1 : 0); });
        item("size", [&] { archive_int(a, "size", 264); });
        if (bad_item && std::strcmp(bad_item, "data") == 0) bad(a);
        archive_end_block(a, "fmlist");
        archive_end_block(a, "cbr");
        archive_free(&a);
    };
    struct Bad {
        const char *item;
        std::function<void(Archive *)> write;
    };
    // The values sit just outside what fits: kCbrRingSlots is one past the last ring slot, 263 is
    // one byte short of an entry, and -9 stands where the good block has -1. An i_span of 2 or a
    // million spans is more than the scan of this one-sample image recorded.
    const Bad bad[] = {
        {"sc_r", [](Archive *a) { archive_int(a, "sc_r", kCbrRingSlots); }},
        {"sc_w", [](Archive *a) { archive_int(a, "sc_w", -1); }},
        {"i_span", [](Archive *a) { archive_long(a, "i_span", 2); }},
        {"n_spans", [](Archive *a) { archive_long(a, "n_spans", 1000000); }},
        {"fence", [](Archive *a) { archive_long(a, "fence", -5); }},
        {"bn0", [](Archive *a) { archive_long(a, "bn0", -9); }},
        {"span", [](Archive *a) { archive_bytes(a, "span", "short", 5); }},
        {"span_cache", [](Archive *a) { archive_bytes(a, "span_cache", "x", 1); }},
        {"_cbr_archive_end", [](Archive *a) { archive_int(a, "_cbr_archive_end", 7); }},
        {"n", [](Archive *a) { archive_int(a, "n", kCbrMaxFmList + 1); }},
        {"size", [](Archive *a) { archive_int(a, "size", 263); }},
        // n says one entry, the data holds one byte.
        {"data", [](Archive *a) { archive_bytes(a, "data", "x", 1); }},
    };
    // The block written whole loads.
    write_block(path("good.arch"), nullptr, nullptr);
    {
        // The control case: if the unaltered block did not load, the refusals below would prove
        // nothing about the altered items.
        Archive *a = archive_new(path("good.arch").c_str(), 1, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(cbr_archive_read(pass.fs(), a), 0);
        archive_free(&a);
    }
    const int64_t spans_before = c->n_spans;
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.item);
        const std::string p = path(std::string("bad-") + b.item + ".arch");
        write_block(p, b.item, b.write);
        Archive *a = archive_new(p.c_str(), 1, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(cbr_archive_read(pass.fs(), a), -1);
        archive_free(&a);
        // The fmlist items are read after the counters, so the reader may not store n_spans until
        // the whole block has been checked.
        EXPECT_EQ(c->n_spans, spans_before) << "nothing taken from a refused block";
    }
}

TEST_F(CbrFs, ComparingWithAnotherKindIsRefused) {
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string img = image("c.img", 65536, {{0, toy_file("TOYA", 2000, "")}});
    CbrPass one(root_, img), two(root_, img);
    ASSERT_EQ(one.run(), 0);
    ASSERT_EQ(two.run(), 0);
    FileSystem other{};
    // A bare record with a valid magic but the toy's module, so the refusal is about the kind of
    // file system and not about a malformed one.
    other.magic = kFsMagic;
    other.module = fm_find(fm_code("toya"));
    const std::string report = path("cmp.txt");
    File *out = file_open(report.c_str(), "w", FILE_TYPE_STDIO);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cbr_compare_report(one.fs(), &other, 0, nullptr, 0, nullptr, out), -15);
    EXPECT_EQ(cbr_compare_report(one.fs(), two.fs(), 0, nullptr, 0, nullptr, out), 0);
    // Closed before the report is read, so that all of its text is on disk.
    file_free(&out);
    const std::string text = sktest::read_file(report);
    EXPECT_NE(text.find("Equivalent comparison of"), std::string::npos);
    EXPECT_EQ(text.find(".toy"), std::string::npos) << "the same files on both sides";
}

TEST(CbrCompare, TheEquivalenceOrderIsStrictOverFilesWhoseExtraFailedToRead) {
    auto named = [](const char *n) {
        CbrEquivKey k;
        k.named = true;
        k.name = n;
        return k;
    };
    // A key whose extra failed to read. With the argument true it is flagged as named but given no
    // name, which covers the mixed case.
    auto missing = [](bool named_too = false) {
        CbrEquivKey k;
        k.named = named_too;
        return k;
    };
    // Has an extra but no extent, so the size is all there is to compare. run below adds start and
    // count.
    auto other_kind = [](uint64_t size) {
        CbrEquivKey k;
        k.has_extra = true;
        k.size = size;
        return k;
    };
    auto run = [](uint64_t size, int64_t start, int64_t count) {
        CbrEquivKey k;
        k.has_extra = k.extent = true;
        k.size = size;
        k.start = start;
        k.count = count;
        return k;
    };
    // Duplicates test that equal keys compare equal in both directions. The sizes and starts pull
    // against each other, as in run(20, 1, 1) and run(5, 99, 9), so an order that mixed up its
    // criteria would contradict itself somewhere.
    const std::vector<CbrEquivKey> keys = {
        named("a"),     named("b"),     named("a"),     missing(true), missing(),     missing(),
        other_kind(10), other_kind(10), other_kind(20), run(10, 5, 1), run(10, 5, 1), run(10, 5, 2),
        run(10, 6, 1),  run(20, 1, 1),  run(5, 99, 9),  run(0, 0, 0),
    };
    EXPECT_EQ(sktest::strict_weak_order_fault(keys, cbr_compare_equiv), "");
    // Files whose extras failed are one class, apart from every file that has them.
    EXPECT_EQ(cbr_compare_equiv(missing(), missing()), 0);
    // If a missing extra compared equal to everything, run(10, 5, 1) and a run of size 20 would
    // both equal it while differing from each other. Equality would not be transitive, and sorting
    // by such an order is undefined.
    for (const CbrEquivKey &k : {other_kind(10), run(10, 5, 1), run(0, 0, 0)}) {
        EXPECT_LT(cbr_compare_equiv(missing(), k), 0);
        EXPECT_GT(cbr_compare_equiv(k, missing()), 0);
    }
    EXPECT_EQ(cbr_compare_equiv(named("a"), missing(true)), 1) << "a named key needs no extra";
    EXPECT_EQ(cbr_compare_equiv(run(10, 5, 1), run(10, 5, 1)), 0);
    // The same size is not enough: a key with an extent and one without must stay apart.
    EXPECT_NE(cbr_compare_equiv(other_kind(10), run(10, 5, 1)), 0);
}

TEST_F(CbrFs, AFileWhoseExtraCannotBeReadIsListedOnBothSides) {
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string img = image("m.img", 131072,
                                  {{4096, toy_file("TOYA", 1000, "")},
                                   {16384, toy_file("TOYA", 3000, "")},
                                   {32768, toy_file("TOYA", 2000, "")},
                                   {65536, toy_file("TOYA", 5000, "")}});
    CbrPass one(root_, img), two(root_, img);
    ASSERT_EQ(one.run(), 0);
    ASSERT_EQ(two.run(), 0);
    // The file of the second scan whose extra record comes last loses it.
    FileSystem *fs = two.fs();
    ASSERT_EQ(cat_open(fs, CAT_READ_CACHED), 0);
    // Index 0 is a possible extra record, so the search starts below it. The loop ends with the
    // file key of the highest extra_index and its path.
    int64_t last = -1;
    std::string lost;
    for (int64_t kn = 0; kn < fs->key_cache->count; ++kn) {
        const CatKey *key = cat_get_key_by_num(fs, kn, 0);
        if (!key || (key->flags & CK_FOLDER) || key->extra_index <= last) continue;
        char p[2048];
        ASSERT_GE(cat_key_path(fs, key, p, int32_t(sizeof p)), 0);
        last = key->extra_index;
        lost = p;
    }
    cat_close(fs);
    // With an index above 0, cutting the file still leaves the records in front of it.
    ASSERT_GT(last, 0);
    char extra[4096];
    ASSERT_GE(tf_path_into(fs->folder, "extra", extra, sizeof extra), 0);
    // Keeps records 0 to last - 1: if last is 4, four records remain and record 4 is gone. The
    // other files keep their extras, and the catalog was closed before the cut.
    std::filesystem::resize_file(extra, uint64_t(last) * sizeof(CatExtra));

    const std::string report = path("cmp.txt");
    File *out = file_open(report.c_str(), "w", FILE_TYPE_STDIO);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cbr_compare_report(one.fs(), two.fs(), 0, nullptr, 0, nullptr, out), 0);
    file_free(&out);
    // Nothing else is paired off against it, nor taken as different.
    const auto [only_one, only_two] = sktest::unmatched_paths(sktest::read_file(report));
    // The path shows up on both sides because the second scan's file has no extra to match by,
    // which leaves the first scan's copy without a partner.
    EXPECT_EQ(only_one, std::vector<std::string>{lost});
    EXPECT_EQ(only_two, std::vector<std::string>{lost});
}

// What the two classify hooks saw. The hooks are plain function pointers, so they report through
// the global below.
struct Seen {
    int heads = 0;
    std::vector<std::pair<int64_t, int32_t>> sectors;  // data_pos, bytes
    int32_t buffer_bytes = 0;
};
Seen g_seen;

void seen_head(FilModule *, const uint8_t *, MemBuf *) {
    ++g_seen.heads;
}
// Appends exactly one record per call, so the length of the resulting list shows how often a
// module was asked.
void seen_sectors(FilModule *, Media *reader, MemBuf *list, void *) {
    g_seen.sectors.push_back({reader->data_pos, reader->max_read_got});
    FmCatRecord r{};
    std::snprintf(r.path, sizeof r.path, "%s", "Misc/Toy");
    membuf_append(list, &r, 1);
}

TEST_F(CbrFs, AFileOfSixHundredBytesIsClassifiedOverItsLastEightyEight) {
    FilModule *m = fm_register(fm_code("clsf"), sizeof(FilModule));
    m->classify_head = seen_head;
    m->classify_sectors = seen_sectors;
    FilModule *fsm = fm_register(fm_code("fsmd"), sizeof(FilModule));
    // Has the same sector hook as the first module, so asking it would add a second entry to
    // g_seen and to the list.
    fsm->is_fs = 1;
    fsm->classify_sectors = seen_sectors;
    g_seen = {};
    const std::string f = image("six.bin", 600, {{0, "head"}});
    MemBuf *heads = fm_classify_head(f.c_str());
    MemBuf *sectors = fm_classify_sectors(f.c_str(), nullptr);
    EXPECT_EQ(g_seen.heads, 1);
    ASSERT_EQ(g_seen.sectors.size(), 1u) << "one buffer, file-system modules skipped";
    // The first 512 bytes are not part of the sector pass: its buffer starts at 512 and gets 600 -
    // 512 = 88 bytes.
    EXPECT_EQ(g_seen.sectors[0].first, 512);
    EXPECT_EQ(g_seen.sectors[0].second, 88);
    EXPECT_EQ(sectors->count, 1);
    EXPECT_EQ(sectors->element_size, 260);
    membuf_free(heads);
    membuf_free(sectors);
    g_seen = {};
    // A file of 400 bytes ends before offset 512, so no hook runs. The result is still a list,
    // empty but not null, and has to be freed like the others.
    MemBuf *none = fm_classify_sectors(image("small.bin", 400, {}).c_str(), nullptr);
    EXPECT_EQ(none->count, 0);
    EXPECT_TRUE(g_seen.sectors.empty());
    membuf_free(none);
}

}  // namespace
