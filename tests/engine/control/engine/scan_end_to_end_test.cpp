// The whole path with the real reconstruction and toy content modules: an
// image, a Deep Scan through the engine thread, the found files browsed and
// recovered byte for byte, a preview and its removal; a suspended and
// resumed scan finds what an uninterrupted one finds.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/control/keyref/keyref.h"
#include "tests/support/toy_modules.h"

#include <openssl/evp.h>

#include <fstream>
#include <map>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// The block test of the real module list, with a stop asked at one block.
void (*g_real_detect)(FileSystem *) = nullptr;
// g_blocks counts the blocks tested so far. It starts at 0 and only grows, so a g_stop_at of -1
// never matches and the scan runs through.
int64_t g_blocks = 0, g_stop_at = -1;
bool g_abort = false;
// Stands in front of the real block test. The counter is compared before it is raised, so a stop
// at 2000 comes in the 2001st call, and only once. g_abort chooses between an abort and a suspend.
void counting_detect(FileSystem *cbr) {
    if (g_blocks++ == g_stop_at) {
        if (g_abort)
            bestatus()->abort_flag = 1;
        else
            bestatus_request_suspend();
    }
    // Also run for the block at which the stop is asked, so that block is tested like the others.
    if (g_real_detect) g_real_detect(cbr);
}

// A start of -1 means that no extent was found for the file.
struct FoundFile {
    std::string name;
    int64_t keyref = 0, size = 0, start = -1;
    uint32_t flags = 0;
};

// Goes depth first from a keyref. Scans, file-system roots and folders are entered but not listed;
// everything else becomes one FoundFile. It reads the engine's own structures, so found() runs it
// on the engine thread.
void walk(int64_t kr, int depth, std::vector<FoundFile> &out) {
    // Keeps a tree that loops back on itself from recursing without end.
    if (depth > 32) return;
    MemBuf *mb = membuf_new();
    if (fs_children_info_by_keyref(kr, mb) == 0) {
        std::vector<NodeInfo> kids(reinterpret_cast<NodeInfo *>(mb->data),
                                   reinterpret_cast<NodeInfo *>(mb->data) + mb->count);
        for (const NodeInfo &ni : kids) {
            if (ni.flags & NI_FOLDER || keyref_is_scan(ni.keyref) ||
                keyref_keynum(ni.keyref) == kKnFsRoot) {
                walk(ni.keyref, depth + 1, out);
                continue;
            }
            FoundFile f{ni.name, ni.keyref, ni.dsize, -1, ni.flags};
            FileSystem *fs = fs_find_by_keyref(ni.keyref);
            // Both a missing file system and a missing extent list end up as null here and leave
            // the start at -1.
            if (MemBuf *ext = fs ? fs_file_extents(fs, keyref_keynum(ni.keyref), 0) : nullptr) {
                // The first 8 bytes of the list are the start of the first extent. They are copied
                // with memcpy because the buffer is plain bytes.
                if (ext->count > 0) memcpy(&f.start, ext->data, 8);
                membuf_free(ext);
            }
            out.push_back(f);
        }
    }
    membuf_free(mb);
}

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEnd : public EngineTest {
  protected:
    void SetUp() override {
        // The base set-up leaves the fake module's hooks in place, so the real ones have to be
        // installed after it.
        EngineTest::SetUp();
        // The real module hooks, the reconstruction registered by fm_init.
        engine_install_hooks();
        fm_set_register_fn(fm_code("fat "), nullptr);
        fm_set_register_fn(fm_code("ntfs"), nullptr);
        fm_set_register_fn(fm_code("hfs "), nullptr);
        g_blocks = 0;
        g_stop_at = -1;
        g_abort = false;
        // Random bytes with three toy files at sector boundaries.
        image_ = (base_.path() / "toys.img").string();
        std::string bytes(4 << 20, '\0');
        // A fixed seed gives the same bytes in every run, so a chance match in the filling would
        // show up every time and not now and then.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = char(x);
        }
        // The files start at bytes 51200, 1536000 and 3072000. The largest, made with 70000, ends
        // long before the third begins, so none overwrites another.
        samples_ = {{100 * 512, toy_file("TOYA", 5000, "alpha")},
                    {3000 * 512, toy_file("TOYA", 70000, "beta")},
                    {6000 * 512, toy_file("TOYA", 1000, "gamma")}};
        for (const auto &[off, data] : samples_) bytes.replace(size_t(off), data.size(), data);
        std::ofstream(image_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void TearDown() override {
        // The engine thread must have ended before the toy modules it uses are forgotten. The base
        // class then finds no link to stop.
        stop();
        toy_forget_all();
        EngineTest::TearDown();
    }
    // Hides the base version, so the fake file-system module is not registered here.
    void start() {
        FmHooks h = *engine_fm_hooks();
        // The real test is saved before it is replaced. This relies on SetUp having just installed
        // the real hooks: a second start() without that would save counting_detect itself and make
        // it call itself.
        g_real_detect = h.detect_starts;
        h.detect_starts = counting_detect;
        engine_set_fm_hooks(&h);
        link_ = std::make_unique<EngineLink>(&control_);
        ASSERT_TRUE(link_->start());
        // Registered on the engine thread once it runs, since start-up sets up the module list
        // first.
        ASSERT_TRUE(link_->call([](ScanEngine &) {
            ToySpec spec;
            return toy_register(spec) != nullptr;
        }));
        m_ = medium("Toy Disk");
    }
    // Runs a command that reports its result by a completion instead of a return value. The empty
    // call waits for it, and reports arrive before that reply, so the completion is already
    // recorded. 99999 stands for "no such completion" and matches no expected result.
    int complete(const char *selector, std::function<void(ScanEngine &)> cmd) {
        control_.clear();
        link_->post(std::move(cmd));
        link_->call([](ScanEngine &) {});
        EXPECT_EQ(control_.count_of(selector), 1);
        for (const RecordedCall &c : control_.calls())
            if (c.selector == selector) return int(c.number);
        return 99999;
    }
    int deep_scan() {
        // The id is read here and captured by value; the command then has no need of the fixture.
        const int32_t id = media_get_id(m_);
        return complete("scan_complete:n_keys:",
                        [id](ScanEngine &e) { e.start_scan_type(SCAN_DEEP, id); });
    }
    std::vector<FoundFile> found() {
        return link_->call([](ScanEngine &) {
            std::vector<FoundFile> v;
            walk(kKeyrefAllScans, 0, v);
            return v;
        });
    }
    // Maps each name to "size@start", so alpha.toy ends in "@51200". Keyrefs are left out, which
    // lets the results of two different scans be compared.
    std::map<std::string, std::string> by_name(const std::vector<FoundFile> &files) {
        std::map<std::string, std::string> m;
        for (const FoundFile &f : files)
            m[f.name] = std::to_string(f.size) + "@" + std::to_string(f.start);
        return m;
    }

    std::vector<std::pair<int64_t, std::string>> samples_;
    Media *m_ = nullptr;
};

TEST_F(EndToEnd, DeepScanFindsRecoversAndPreviewsTheFiles) {
    start();
    ASSERT_EQ(deep_scan(), 0);
    EXPECT_GT(control_.n_keys, 0);
    const std::vector<FoundFile> files = found();
    const std::map<std::string, std::string> names = by_name(files);
    const char *expect[] = {"alpha.toy", "beta.toy", "gamma.toy"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i]);
        // Stops the test on a missing name, because at() below would throw.
        ASSERT_TRUE(names.count(expect[i]));
        EXPECT_EQ(names.at(expect[i]), std::to_string(samples_[i].second.size()) + "@" +
                                           std::to_string(samples_[i].first));
    }

    // Everything selected and recovered into the user's folder, beside the
    // image on its own file system.
    const std::string out = (base_.path() / "out").string();
    // The selection and the target folder must be set before recover_scan is queued, as that
    // command is given only the scan.
    link_->call([out](ScanEngine &e) {
        scx_select_all(1);
        e.set_recovery_dir(out);
    });
    const int64_t scan_kr = link_->call([](ScanEngine &) { return scx_keyref(scx_get_slot(1)); });
    EXPECT_EQ(
        complete("recover_complete:inf:", [scan_kr](ScanEngine &e) { e.recover_scan(scan_kr); }),
        0);
    // Compared with the number of files listed, so anything found besides the three toys has to be
    // recovered too.
    EXPECT_EQ(control_.last_recovered.files, int64_t(files.size()));
    std::map<std::string, std::string> recovered;
    for (auto &e : stdfs::recursive_directory_iterator(out))
        if (e.is_regular_file()) recovered[e.path().filename().string()] = slurp(e.path().string());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i]);
        ASSERT_TRUE(recovered.count(expect[i]));
        // Compared inside EXPECT_TRUE so that a failure does not print the whole content of both
        // files.
        EXPECT_TRUE(recovered.at(expect[i]) == samples_[i].second) << "bytes differ";
    }

    // A preview lands in the workspace's previews folder and goes again.
    int64_t alpha = 0;
    for (const FoundFile &f : files)
        if (f.name == "alpha.toy") alpha = f.keyref;
    control_.clear();
    link_->post([alpha](ScanEngine &e) { e.recover_file_for_preview_async(alpha); });
    link_->call([](ScanEngine &) {});
    ASSERT_EQ(control_.count_of("preview_recover_complete:"), 1);
    EXPECT_EQ(control_.last_preview.status, 0);
    const std::string preview = control_.last_preview.path;
    char name[64];
    // The preview is named after the keyref with bits 52 to 55 cleared, padded with zeros to 20
    // digits, which is enough for any 64-bit number.
    snprintf(name, sizeof name, "/Recovered Files/.Previews/%020llu.toy",
             static_cast<unsigned long long>(alpha & ~(int64_t(0xf) << 52)));
    EXPECT_NE(preview.find(name), std::string::npos) << preview;
    EXPECT_EQ(slurp(preview).size(), samples_[0].second.size());
    EXPECT_TRUE(slurp(preview) == samples_[0].second);
    link_->call([alpha](ScanEngine &e) { e.done_with_preview_file(alpha); });
    EXPECT_FALSE(stdfs::exists(preview));

    // Once the scan is deleted its nodes have no preview.
    EXPECT_EQ(link_->call([scan_kr](ScanEngine &e) { return e.delete_scan(scan_kr); }), 0);
    control_.clear();
    link_->post([alpha](ScanEngine &e) { e.recover_file_for_preview_async(alpha); });
    link_->call([](ScanEngine &) {});
    // The old keyref no longer leads to a node. A completion still arrives, with -7 and an empty
    // path.
    EXPECT_EQ(control_.last_preview.status, -7);
    EXPECT_STREQ(control_.last_preview.path, "");
}

TEST_F(EndToEnd, ResumeFindsWhatAnUninterruptedScanFinds) {
    start();
    ASSERT_EQ(deep_scan(), 0);
    const std::map<std::string, std::string> whole = by_name(found());
    ASSERT_EQ(whole.size(), 3u);
    const int64_t kr1 = link_->call([](ScanEngine &) { return scx_keyref(scx_get_slot(1)); });
    // Frees slot 1, where the next scan is then looked up.
    ASSERT_EQ(link_->call([kr1](ScanEngine &e) { return e.delete_scan(kr1); }), 0);

    // Suspended between the first and the second file, then resumed.
    g_blocks = 0;
    g_stop_at = 2000;
    // A suspended scan completes with -21 and keeps its slot, which is where the keyref for
    // resuming comes from.
    ASSERT_EQ(deep_scan(), -21);
    const int64_t kr = link_->call([](ScanEngine &) { return scx_keyref(scx_get_slot(1)); });
    // Switched off so that the resumed part runs to its end.
    g_stop_at = -1;
    EXPECT_EQ(complete("scan_complete:n_keys:", [kr](ScanEngine &e) { e.resume_scan(kr); }), 0);
    // The file found before the stop and those found after it must together equal the full result,
    // each once and at the same place.
    EXPECT_EQ(by_name(found()), whole);
    ASSERT_EQ(link_->call([kr](ScanEngine &e) { return e.delete_scan(kr); }), 0);

    // An abort leaves nothing.
    g_blocks = 0;
    g_stop_at = 2000;
    g_abort = true;
    // The same stop with g_abort set completes with -5, and unlike the suspended scan it must give
    // up its slot.
    EXPECT_EQ(deep_scan(), -5);
    EXPECT_EQ(scx_slots_in_use(), 0);
    EXPECT_TRUE(found().empty());
}

}  // namespace
