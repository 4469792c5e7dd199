// Scan-management commands through the engine thread: moving the
// workspace, scan files written and read back, resume information.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/foundation/notify/notify.h"
#include "engine/include/resume_info.h"
#include "tests/support/full_tmpfs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

int g_workspace_changes = 0;
void count_change(const char *, void *, void *) {
    ++g_workspace_changes;
}

std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> out;
    for (auto &e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class ScanCommands : public EngineTest {
  protected:
    std::string workspace_location() {
        MemBuf *mb = link_->call([](ScanEngine &e) { return e.get_workspace_location(); });
        std::string s = mb && mb->data ? mb->data : "(none)";
        membuf_free(mb);
        return s;
    }
    int set_location(const std::string &where) {
        return link_->call([where](ScanEngine &e) { return e.set_workspace_location(where); });
    }
    int save(const std::string &path, std::vector<int64_t> keyrefs) {
        control_.clear();
        link_->post([path, keyrefs](ScanEngine &e) {
            MemBuf *mb = membuf_new();
            mb->element_size = 8;
            membuf_append(mb, keyrefs.data(), int32_t(keyrefs.size()));
            e.save_scan_file(path, mb);
        });
        link_->call([](ScanEngine &) {});
        EXPECT_EQ(control_.count_of("save_scan_file_complete:"), 1);
        return int(control_.last().number);
    }
};

TEST_F(ScanCommands, WorkspaceMovesOnceToOneFolder) {
    start();
    notify_observe("WorkspaceChanged", count_change, nullptr);
    g_workspace_changes = 0;
    EXPECT_EQ(workspace_location(), location_);

    // The folder it already uses, with and without the final "/".
    control_.clear();
    for (std::string where : {location_, location_ + "/"}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(set_location(where), 0);
    }
    EXPECT_EQ(g_workspace_changes, 0);
    EXPECT_EQ(control_.count_of("notify_control:"), 0);

    std::string other = (base_.path() / "other").string();
    stdfs::create_directories(other);
    for (std::string where : {other + "/", other}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(set_location(where), 0);
        EXPECT_EQ(workspace_location(), other);
        // What the erase, clone and recovery guards read.
        EXPECT_EQ(std::string(be_workspace_location()), other);
    }
    EXPECT_EQ(g_workspace_changes, 1) << "the second call named the same folder";
    EXPECT_EQ(control_.count_of("notify_control:"), 1);
    EXPECT_EQ(entries(other), (std::set<std::string>{"SkarvelWorkspace"}));
    EXPECT_TRUE(stdfs::is_directory(other + "/SkarvelWorkspace/Recovered Files/RFTemp"));
    EXPECT_TRUE(stdfs::exists(other + "/SkarvelWorkspace/ScanEngineLog.txt"));
    struct stat st;
    ASSERT_EQ(stat((other + "/SkarvelWorkspace").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    notify_unobserve("WorkspaceChanged", count_change, nullptr);
}

TEST_F(ScanCommands, RefusedWorkspaceChangesNothing) {
    start();
    std::string target = (base_.path() / "target").string();
    stdfs::create_directories(target);
    std::string linked = (base_.path() / "linked").string();
    stdfs::create_directories(linked);
    stdfs::create_directory_symlink(target, linked + "/SkarvelWorkspace");
    std::string file_loc = (base_.path() / "file").string();
    std::ofstream(file_loc) << "x";

    struct Case {
        const char *what;
        std::string where;
    };
    std::vector<Case> cases = {
        {"a link at the workspace folder", linked},
        {"a file as location", file_loc},
        {"a location that cannot be made", file_loc + "/below"},
    };
    if (geteuid() == 0) {
        // Another user's private folder, made by that user.
        std::string theirs = (base_.path() / "theirs").string();
        stdfs::create_directories(theirs + "/SkarvelWorkspace");
        ASSERT_EQ(chown((theirs + "/SkarvelWorkspace").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((theirs + "/SkarvelWorkspace").c_str(), 0700), 0);
        cases.push_back({"another user's folder", theirs});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set_location(c.where), -4);
        EXPECT_EQ(workspace_location(), location_);
    }
    EXPECT_TRUE(stdfs::is_empty(target)) << "nothing made through the link";
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
}

TEST_F(ScanCommands, SavedScansLoadIntoAFreshWorkspaceAlike) {
    saved_scans(2);
    start();
    std::vector<ScanInfo> before = scans_info();
    ASSERT_EQ(before.size(), 2u);
    // Saved in slot order: a load hands out free slots in the file's order,
    // so the slots come back as they were whatever the stop times.
    std::vector<ScanInfo> by_slot = before;
    std::sort(by_slot.begin(), by_slot.end(),
              [](const ScanInfo &a, const ScanInfo &b) { return a.slot < b.slot; });
    std::vector<int64_t> keyrefs = {by_slot[0].keyref, by_slot[1].keyref};

    std::string files = (base_.path() / "files").string();
    stdfs::create_directories(files);
    std::string path = files + "/two.skscan";
    EXPECT_EQ(save(path, keyrefs), 0);
    EXPECT_EQ(entries(files), (std::set<std::string>{"two.skscan"})) << "no temporary left";
    EXPECT_GT(bestatus()->max_progress, 0);

    std::string fresh = (base_.path() / "fresh").string();
    stdfs::create_directories(fresh);
    ASSERT_EQ(set_location(fresh), 0);
    EXPECT_TRUE(scans_info().empty());

    control_.clear();
    link_->post([path](ScanEngine &e) { e.load_scans_from_file(path, ""); });
    link_->call([](ScanEngine &) {});
    ASSERT_EQ(control_.count_of("load_scans_from_file_complete:"), 1);
    EXPECT_EQ(control_.last().number, 0);

    std::vector<ScanInfo> after = scans_info();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        // Serials, their names and media ids are handed out anew by every
        // load; what describes the scan is kept.
        EXPECT_EQ(after[i].slot, before[i].slot);
        EXPECT_EQ(after[i].keyref, before[i].keyref);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].state, before[i].state);
        EXPECT_EQ(after[i].start_time, before[i].start_time);
        EXPECT_EQ(after[i].stop_time, before[i].stop_time);
        EXPECT_STREQ(after[i].media_name, before[i].media_name);
        EXPECT_EQ(after[i].readiness, before[i].readiness);
        EXPECT_EQ(after[i].flags, before[i].flags);
    }

    // The list of a scan file is read back without loading it.
    MemBuf *list =
        link_->call([path](ScanEngine &e) { return e.get_scans_info_from_file(path.c_str()); });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(int64_t(list->count) * std::max(list->element_size, 1),
              int64_t(2 * sizeof(ScanInfo)));
    membuf_free(list);
}

// Keyrefs that name no scan save nothing: a failure, and no file that
// would look like a saved scan (no keyrefs at all stand for every scan).
TEST_F(ScanCommands, KeyrefsOfNoScanSaveNothing) {
    saved_scans(1);
    start();
    std::string files = (base_.path() / "files").string();
    stdfs::create_directories(files);
    for (const std::vector<int64_t> &refs :
         {std::vector<int64_t>{987654321}, std::vector<int64_t>{987654321, 123456789}}) {
        SCOPED_TRACE(refs.size());
        EXPECT_EQ(save(files + "/none.skscan", refs), -1);
        EXPECT_FALSE(stdfs::exists(files + "/none.skscan"));
    }
    EXPECT_TRUE(stdfs::is_empty(files)) << "a temporary file stayed";
}

TEST_F(ScanCommands, ScanFileOverALinkIsReplacedNotFollowed) {
    saved_scans(1);
    start();
    std::vector<ScanInfo> scans = scans_info();
    ASSERT_EQ(scans.size(), 1u);
    std::string files = (base_.path() / "files").string();
    stdfs::create_directories(files);
    std::string victim = (base_.path() / "victim").string();
    std::ofstream(victim) << "precious";
    stdfs::create_symlink(victim, files + "/s.skscan");
    EXPECT_EQ(save(files + "/s.skscan", {scans[0].keyref}), 0);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "precious");
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(files + "/s.skscan")));
}

// A save outside the workspace killed before its rename left its temporary
// file beside the scan file: the next save of that file removes those of
// processes that are gone, and nothing else in the user's folder.
TEST_F(ScanCommands, SavingBesideStaleTemporariesRemovesThem) {
    saved_scans(1);
    start();
    std::vector<ScanInfo> scans = scans_info();
    ASSERT_EQ(scans.size(), 1u);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string g = std::to_string(gone), live = std::to_string(getppid());
    const std::string files = (base_.path() / "files").string();
    stdfs::create_directories(files);
    const std::vector<std::pair<std::string, bool>> left = {
        {".s.skscan.tmp." + g + ".0", false},
        {".s.skscan.tmp." + live + ".1", true},    // a save still running
        {".other.skscan.tmp." + g + ".0", true},   // another file's
        {".s.skscan.tmp.x.tmp." + g + ".2", true}, // of the file "s.skscan.tmp.x"
        {"s.skscan.tmp." + g + ".0", true},
    };
    for (const auto &[name, kept] : left) std::ofstream(files + "/" + name) << "x";
    EXPECT_EQ(save(files + "/s.skscan", {scans[0].keyref}), 0);
    for (const auto &[name, kept] : left) EXPECT_EQ(stdfs::exists(files + "/" + name), kept) << name;
    EXPECT_TRUE(stdfs::is_regular_file(files + "/s.skscan"));
}

TEST_F(ScanCommands, FailedWriteOnAFullDiskLeavesNoFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    saved_scans(2);
    std::string dir = (base_.path() / "small").string();
    int rc = in_small_tmpfs(dir, 256, [this](const std::string &d) {
        start();
        std::vector<ScanInfo> scans = scans_info();
        if (scans.size() != 2) return 10;
        if (!fill_leaving(d, 0)) return 11;
        int st = save(d + "/full.skscan", {scans[0].keyref, scans[1].keyref});
        std::set<std::string> left = entries(d);
        link_->quit();
        link_.reset();
        if (st >= 0) return 12;
        return left == std::set<std::string>{".filler"} ? 0 : 13;
    });
    if (rc == kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(rc, 0);
}

TEST_F(ScanCommands, ResumeInfoNamesADetachedMedium) {
    saved_scans(1);
    start();
    std::vector<ScanInfo> scans = scans_info();
    ASSERT_EQ(scans.size(), 1u);
    int64_t keyref = scans[0].keyref;
    auto resume = [&](int64_t k) {
        ResumeInfo ri{};
        link_->call([&](ScanEngine &e) {
            MemBuf *mb = membuf_new();
            e.get_resume_info_for_scan(k, mb);
            EXPECT_EQ(mb->count, 1);
            EXPECT_EQ(mb->element_size, int32_t(sizeof(ResumeInfo)));
            memcpy(&ri, mb->data, sizeof ri);
            membuf_free(mb);
        });
        return ri;
    };
    link_->call([](ScanEngine &e) { e.devices_refreshed(); });
    ResumeInfo ready = resume(keyref);
    EXPECT_EQ(ready.status, 0);
    EXPECT_EQ(ready.scan_type, SCAN_QUICK);
    EXPECT_EQ(ready.media_id, media_get_id(media_[0]));
    EXPECT_STREQ(ready.message, "");

    ResumeInfo none = resume((int64_t(9) << 56) | 0xFFFFFFFFFD);
    EXPECT_EQ(none.status, -15);
    EXPECT_STREQ(none.message, "Can't find scan");
    ResumeInfo not_a_scan = resume((int64_t(1) << 56) | 0x10);
    EXPECT_EQ(not_a_scan.status, -15) << "a node keyref is no scan keyref";

    // The registry has marked the drive gone.
    link_->call([this](ScanEngine &) { media_[0]->attached = 0; });
    ResumeInfo gone = resume(keyref);
    EXPECT_EQ(gone.status, -7);
    EXPECT_NE(strstr(gone.message, "Disk A"), nullptr) << gone.message;

    // The removal arrives on the main thread; the detach runs on the engine
    // thread and the refresh finds no attached medium for the scan.
    control_.clear();
    link_->devices_removed({image_}, 4);
    link_->call([](ScanEngine &) {});
    ResumeInfo no_medium = resume(keyref);
    EXPECT_EQ(no_medium.status, -15);
    // The scan was made of an image file: the user is told which to add.
    EXPECT_EQ(std::string(no_medium.message),
              "The disk image file " + image_ +
                  " needed for this scan is not available. Add it with File > Add File as Scan "
                  "Target and try again.");
    EXPECT_EQ(control_.count_of("set_scans_readiness:"), 1);
}

TEST_F(ScanCommands, DeleteAndSlots) {
    saved_scans(1);
    start();
    struct Case {
        const char *what;
        int64_t keyref;
        int want;
    };
    std::vector<ScanInfo> scans = scans_info();
    ASSERT_EQ(scans.size(), 1u);
    const Case cases[] = {
        {"empty slot", (int64_t(7) << 56) | 0xFFFFFFFFFD, -12},
        {"the scan", scans[0].keyref, 0},
        {"the same scan again", scans[0].keyref, -12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bestatus()->abort_flag = 1;
        EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.delete_scan(c.keyref); }), c.want);
        EXPECT_EQ(bestatus()->abort_flag, 0) << "the frame closed";
    }
    EXPECT_TRUE(link_->call([](ScanEngine &e) { return e.is_scan_slot_available(); }));
    EXPECT_TRUE(scans_info().empty());
}

// A Deep Scan killed while it ran (kill -9) leaves its folder with the
// scan's work files and no archive: after a restart it is listed as
// interrupted, the user is told that nothing can be resumed, and the folder
// stays until the user deletes the scan.
TEST_F(ScanCommands, KilledScanComesBackAsInterrupted) {
    const std::string folder = ws_path_ + "/Scan.01";
    stdfs::create_directories(folder + "/HFS+.0");
    std::ofstream(folder + "/HFS+.0/keys") << "partial";
    start();
    const std::vector<ScanInfo> scans = scans_info();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].state, SCX_ABORTED);
    EXPECT_EQ(scans[0].readiness, SCX_BAD);
    EXPECT_EQ(scans[0].flags & kScanInfoInterrupted, kScanInfoInterrupted);
    auto told = [&] {
        bool found = false;
        for (const RecordedCall &c : control_.calls())
            for (const std::string &t : c.texts)
                found |=
                    t.find(std::string(scans[0].name) + " was interrupted") != std::string::npos &&
                    t.find("cannot be resumed") != std::string::npos;
        return found;
    };
    EXPECT_TRUE(told()) << "no message about the interrupted scan";
    // Told again to an application that attaches later.
    control_.clear();
    link_->call([](ScanEngine &e) { e.tell_scan_notes(); });
    EXPECT_TRUE(told()) << "the scan does not carry its message";
    EXPECT_TRUE(stdfs::exists(folder + "/HFS+.0/keys")) << "removed without the user";
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.delete_scan(scans[0].keyref); }), 0);
    EXPECT_FALSE(stdfs::exists(folder));
}

}  // namespace
