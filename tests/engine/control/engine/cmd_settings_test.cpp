// Settings, file-module and learned-type commands through the engine
// thread.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/notify/notify.h"
#include "engine/include/src_comm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// Reset before each row of the table below, so a row sees only the posts it caused itself.
int g_prefs_changed = 0;
void count_prefs(const char *, void *, void *) {
    ++g_prefs_changed;
}

int g_enable_calls = 0;
// Answers a test call with -21 and a real call with 0, so one node can show both a refused and an
// accepted change.
int refuse_on_test(FmInfoNode *, void *, int64_t, int test) {
    ++g_enable_calls;
    return test ? -21 : 0;
}

class SettingsCommands : public EngineTest {
  protected:
    // Runs the change on the engine thread and returns the engine's own answer. The reference
    // capture holds because call() waits until the command has run, so path and v outlive it.
    int set_property(const std::string &path, FmPropertyValue v, int test) {
        return link_->call([&](ScanEngine &e) { return e.set_fm_property(path, v, test); });
    }
    // The kind has to be set with the number: a value whose kind is OTHER is answered with -15 in
    // the table below.
    static FmPropertyValue integer(int64_t n) {
        FmPropertyValue v;
        v.kind = FmPropertyValue::INTEGER;
        v.integer = n;
        return v;
    }
};

TEST_F(SettingsCommands, ScanSettingsReachTheEngineFields) {
    start();
    EXPECT_EQ(set_property("Scanning/scan_loop_usleep", integer(500), 0), 0);
    EXPECT_EQ(set_property("Scanning/sim_rd_err_start", integer(4096), 0), 0);
    EXPECT_EQ(set_property("Scanning/sim_rd_err_cnt", integer(3), 0), 0);
    // A scan starts with a reread of the settings.
    auto fields = link_->call([](ScanEngine &e) {
        // The new values are expected in the fields only after this reread. sre_end was never set
        // through a command, so it is expected to be 0.
        e.reread_prefs();
        return std::vector<int64_t>{e.scan_usleep, e.sre_start, e.sre_count, e.sre_end};
    });
    EXPECT_EQ(fields, (std::vector<int64_t>{500, 4096, 3, 0}));
    // Stored in the file (the simulated errors are not).
    int64_t stored = 0;
    // A return of 0 means the key was found; DefaultSettingsKeepGlobal relies on the opposite, a
    // nonzero return for a key that is gone.
    EXPECT_EQ(prefs_get_int64("Scanning", "scan_loop_usleep", &stored), 0);
    EXPECT_EQ(stored, 500);
}

TEST_F(SettingsCommands, PropertyValuesByKind) {
    start();
    link_->call([](ScanEngine &) {
        FmInfoNode *n = fm_node_get("Scanning/Probe", 0);
        // The property starts at 1, so a row that must change nothing expects 1 afterwards and the
        // accepted change to 0 can be told apart.
        fm_property_define_int(n, fm_desc(FmProp::enabled), 1, 2);
        n->enable_callback = refuse_on_test;
    });
    notify_observe("PrefsChanged", count_prefs, nullptr);
    auto enabled = [this] {
        return link_->call([](ScanEngine &) {
            return fm_property_int_value(
                fm_property_entry(fm_node_find("Scanning/Probe"), fm_desc(FmProp::enabled)));
        });
    };
    FmPropertyValue other;
    other.kind = FmPropertyValue::OTHER;
    struct Case {
        const char *what;
        std::string path;
        FmPropertyValue value;
        int test;
        int want;
        int64_t enabled_after;
        bool posts;
    };
    // The accepted change has to stay last: it moves the stored value from 1 to 0, while the rows
    // before it expect to read 1. It is also the one row that must post PrefsChanged.
    const Case cases[] = {
        {"refused test call", "Scanning/Probe/enabled", integer(0), 1, -21, 1, false},
        {"unknown property", "Scanning/Probe/no_such_thing", integer(0), 0, -1, 1, false},
        {"a value of another kind", "Scanning/Probe/enabled", other, 0, -15, 1, false},
        {"accepted change", "Scanning/Probe/enabled", integer(0), 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_prefs_changed = 0;
        g_enable_calls = 0;
        EXPECT_EQ(set_property(c.path, c.value, c.test), c.want);
        EXPECT_EQ(enabled(), c.enabled_after);
        // Checks whether there was a post, not how many: one accepted change may post more than
        // once.
        EXPECT_EQ(g_prefs_changed > 0, c.posts);
    }
    // The observer is not tied to the fixture, so it is taken off here with the same name and
    // function it was added with.
    notify_unobserve("PrefsChanged", count_prefs, nullptr);
    EXPECT_TRUE(log_.has("set_fm_property: bad object class"));
}

TEST_F(SettingsCommands, DefaultSettingsKeepGlobal) {
    start();
    link_->call([](ScanEngine &) {
        prefs_set_int64("Global", "kept", 1);
        prefs_set_int64("Scanning", "scan_loop_usleep", 700);
        // Saved before the reset, so both keys are in the file and the later reload can show which
        // of them survived there.
        prefs_save();
    });
    EXPECT_EQ(set_property("Scanning/scan_loop_usleep", integer(700), 0), 0);
    int32_t usleep_after = link_->call([](ScanEngine &e) {
        e.set_default_prefs(false);
        return e.scan_usleep;
    });
    EXPECT_EQ(usleep_after, 0) << "back to the default";
    // Reloading replaces what is in memory with the file's content, so the checks below prove that
    // the reset was written and not only applied to the running engine.
    link_->call([](ScanEngine &) { prefs_load(); });
    int64_t v = 0;
    EXPECT_EQ(prefs_get_int64("Global", "kept", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_NE(prefs_get_int64("Scanning", "scan_loop_usleep", &v), 0) << v;
}

TEST_F(SettingsCommands, SourcesListLearnedThenDefinitionsThenBuiltIn) {
    start();
    link_->call([](ScanEngine &) {
        // The definition is added before the learned type, yet the learned one is expected first
        // in the list: the order comes from the kind of source and not from the order of adding.
        FmSrc *def = fm_src_find_or_add("defs.gfm", 1);
        snprintf(def->group, sizeof def->group, "Generic");
        FmSrc *learned = fm_src_find_or_add("My type", 1);
        snprintf(learned->group, sizeof learned->group, "Typelore");
    });
    auto groups = [this](int32_t flags) {
        MemBuf *mb = link_->call([flags](ScanEngine &e) { return e.get_fm_sources(flags); });
        std::vector<std::string> out;
        // The rows are read through a cast to SrcComm, which is right only if the engine built
        // them with that element size.
        EXPECT_EQ(mb->element_size, int32_t(sizeof(SrcComm)));
        auto *r = reinterpret_cast<SrcComm *>(mb->data);
        for (int i = 0; i < mb->count; ++i) out.push_back(r[i].group);
        // The buffer belongs to the caller once the command has answered, so the group names are
        // copied out before it is freed.
        membuf_free(mb);
        return out;
    };
    using G = std::vector<std::string>;
    // The flags are bits: 7 gives all three groups, 2 the definitions alone, and 5 (4 + 1) the
    // other two without them. With 0 the answer is still a buffer, with no rows, since the helper
    // reads it without a null check.
    EXPECT_EQ(groups(7), (G{"Typelore", "Generic", "Built-in"}));
    EXPECT_EQ(groups(2), (G{"Generic"}));
    EXPECT_EQ(groups(5), (G{"Typelore", "Built-in"}));
    EXPECT_EQ(groups(0), G{});
}

TEST_F(SettingsCommands, HomeMustBeTheUsersOwnFolder) {
    start();
    std::string fresh = (base_.path() / "newhome").string();
    std::string linked = (base_.path() / "linkhome").string();
    std::string target = (base_.path() / "linktarget").string();
    stdfs::create_directories(target);
    stdfs::create_directory_symlink(target, linked);
    std::string file = (base_.path() / "afile").string();
    std::ofstream(file) << "x";
    struct Case {
        const char *what;
        std::string home;
        int want;
    };
    // Each of these must be refused with -15. The last one is 1101 characters long, the slash and
    // 1100 letters.
    std::vector<Case> cases = {
        {"a link", linked, -15},
        {"a file", file, -15},
        {"relative", "relative/home", -15},
        {"too long", "/" + std::string(1100, 'h'), -15},
    };
    // Giving a folder to another user takes root, and with a real uid of 0 the owner 65534 is
    // surely somebody else. Without root the row is left out and the others still run.
    if (geteuid() == 0 && be_real_uid() == 0) {
        std::string theirs = (base_.path() / "theirs").string();
        stdfs::create_directories(theirs);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's folder", theirs, -15});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.set_home_dir(c.home.c_str()); }),
                  c.want);
        EXPECT_EQ(std::string(be_user_home()), home_) << "nothing changed";
    }
    EXPECT_TRUE(stdfs::is_empty(target)) << "nothing made through the link";

    // This folder does not exist yet, so the command has to create it as well as accept it.
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.set_home_dir(fresh.c_str()); }), 0);
    EXPECT_EQ(std::string(be_user_home()), fresh);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // The mask drops the file-type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(stdfs::is_directory(fresh + "/.config/" + be_app_name()));
    EXPECT_EQ(std::string(be_app_support_dir()), fresh + "/.config/" + be_app_name());
}

FmHooks g_fake{};
int32_t fake_new() {
    return 41;
}
// Knows only the id that fake_new hands out. It fills the whole block, so the test can look at the
// last byte to see that all of it came through.
int fake_get_info(int32_t id, void *info) {
    if (id != 41) return -15;
    memset(info, 0x5A, kAgfmInfoSize);
    return 0;
}
// Starts at -1, which no real count can be, so a 3 afterwards shows that the call reached the
// fake.
int g_seen_count = -1;
int fake_delete_sources(const int32_t *, int32_t count) {
    g_seen_count = count;
    return 0;
}

TEST_F(SettingsCommands, ModuleWrappersPassThroughOrAnswerNothingRegistered) {
    start();
    // With no hooks each wrapper has its own answer for "nothing there": -1 for a new id,
    // kFmhNotRegistered for a load, null for a buffer and 0 for the disabled question.
    engine_set_fm_hooks(nullptr);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.new_agfm(); }), -1);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.load_gfm_file("/x.gfm", 0); }),
              kFmhNotRegistered);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.get_agfm_info(1); }), nullptr);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.fms_auto_disabled(0); }), 0);

    // Emptied first, so every hook that is not assigned below is null.
    g_fake = FmHooks{};
    g_fake.agfm_new = fake_new;
    g_fake.agfm_get_info = fake_get_info;
    g_fake.gfm_delete_sources = fake_delete_sources;
    engine_set_fm_hooks(&g_fake);
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.new_agfm(); }), 41);
    MemBuf *info = link_->call([](ScanEngine &e) { return e.get_agfm_info(41); });
    ASSERT_NE(info, nullptr);
    // Compares bytes, not rows: an element size of 0 is taken as 1, so a plain byte buffer passes
    // too.
    EXPECT_EQ(int64_t(info->count) * std::max(info->element_size, 1), kAgfmInfoSize);
    EXPECT_EQ(uint8_t(info->data[kAgfmInfoSize - 1]), 0x5A);
    membuf_free(info);
    // The fake answers -15 for id 7, and the wrapper turns that failure into a null buffer.
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.get_agfm_info(7); }), nullptr);
    int32_t idx[3] = {1, 2, 3};
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.delete_sources_by_index(idx, 3); }), 0);
    EXPECT_EQ(g_seen_count, 3);
    engine_set_fm_hooks(nullptr);
}

TEST_F(SettingsCommands, ErrorListIsNullWhenEmpty) {
    start();
    // Start-up may have added errors of its own, so the list is emptied before it is expected to
    // be null.
    link_->call([](ScanEngine &) { clear_engine_errors(); });
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.error_list_str(); }), nullptr);
    link_->call([](ScanEngine &) { add_error(77); });
    // The text is read after the command has returned, so it must be used before the list is next
    // changed, which here is the clear at the end.
    const char *text = link_->call([](ScanEngine &e) { return e.error_list_str(); });
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "77"), nullptr) << text;
    link_->call([](ScanEngine &) { clear_engine_errors(); });
}

}  // namespace
